// Shared pieces of the host's tests that run the main window over the sonar plug-in and a simulated
// head: the event loop run until a condition, the sensor options dialog answered, the head's pings.
#pragma once

#include <errno.h>  // program_invocation_short_name

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "benthix/benthix_app.hpp"
#include "benthix/sensor_dlg.hpp"
#include "head_sim.hpp"
#include "test_support.hpp"

namespace bxtest {

/// The test program's application, made on first use and kept to the end of the process; closing
/// the last window does not end its event loop (the tests open and close main windows in turn).
inline QApplication& qt() {
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    static auto* app = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return *app;
}

/// Runs the event loop until `done` (false when it did not come within `ms`).
inline bool pump_until(const std::function<bool()>& done, int ms = 20000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        }
    });
    check.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return ok;
}

/// The sensor options dialog answered with the sonar head "SONAR  KQA001".
struct ChoosingUi : benthix::HostUi {
    bool RunSensorDialog(benthix::CSensorDlg& d) override {
        d.Open();
        d.ChooseType("SONAR  KQA001");
        d.Ok();
        return true;
    }
};

/// The pings the simulated head was asked for (requests with command 12).
inline int pings(const headsim::Head& head) {
    return static_cast<int>(std::count_if(head.requests.begin(), head.requests.end(), [](const headsim::Request& r) {
        return std::find(r.ids.begin(), r.ids.end(), 12) != r.ids.end();
    }));
}

/// The sonar program's frame over the real sonar plug-in and a simulated head, run from a folder of
/// the test's own (where "Benthix.ini" lies, the sonar keeping its keys there too, as in the
/// program). A test's SetUp makes its Qt application, then calls StartSonar.
class SonarFrame : public ::testing::Test {
protected:
    explicit SonarFrame(const char* what) : folder(what) {}
    void StartSonar() {
        pty.map_ports(2);
        sim.add_head();
        sim.start();
        std::ofstream(ini) << "[System]\nSensor=SONAR\n";
        std::filesystem::current_path(folder.path);
        app.SetIniPath(ini);
        app.LoadHostSettings();
        app.SetUi(&ui);
        ASSERT_EQ(app.LoadLibs(), 1);
    }
    void TearDown() override {
        app.SetUi(nullptr);
        std::filesystem::current_path(before);
        sim.stop();
    }
    /// The control panel sheet (a top-level window of the plug-in).
    static QWidget* panel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle().contains("Control Panel")) return w;
        return nullptr;
    }

    MessageRecord boxes;
    Pty pty;
    headsim::HeadSim sim{pty.master, false};
    TempFolder folder;
    const std::string ini = folder.path + "/Benthix.ini";
    const std::string before = std::filesystem::current_path().string();
    benthix::CBenthixApp app;
    ChoosingUi ui;
};

}  // namespace bxtest
