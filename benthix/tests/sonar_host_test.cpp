// The host drives the sonar plug-in against the simulated head: scan, selection, sensor object, view and timer 101.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "benthix/benthix_app.hpp"
#include "benthix/sensor_dlg.hpp"
#include "framework/window_timer.hpp"
#include "head_sim.hpp"
#include "host_windows.hpp"
#include "frame_support.hpp"
#include "test_support.hpp"

using benthix::CBenthixApp;

namespace {

// Built on the first call and then shared by the tests of this process, since Qt allows one
// application object at a time. QApplication keeps references to argc and argv, so both are static
// too.
QApplication& qt() {
    static int argc = 1;
    static char name[] = "benthix_sonar_host_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Stands in for the operator: `choose` works the dialog, and its result decides between OK and
// cancel. With no `choose` set, the dialog counts as cancelled.
struct ChoosingUi : benthix::HostUi {
    std::function<bool(benthix::CSensorDlg&)> choose;
    bool RunSensorDialog(benthix::CSensorDlg& d) override {
        d.Open();
        if (!choose || !choose(d)) return false;
        d.Ok();
        return true;
    }
};

using bxtest::pings;

class SonarHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt();
        // These lists are static, so identifiers left by an earlier test in the same process would
        // otherwise show up here.
        CSensor::m_arrSensorIDs.clear();
        CSensor::m_arrFreeSensorIDs.clear();
        CSensor::EnablePingSync(1);
        app.SetUi(&ui);
    }
    void TearDown() override {
        // The window goes first, so its sensors close while the simulated head is still running.
        window.reset();
        if (sim) sim->stop();
        // Static settings as well, and SetUp does not reset them, so they are put back to 0 here
        // for the next test.
        CSensor::EnableMultiDrop(0);
        CSensor::SetSCUType(0);
        CSensor::m_arrSensorIDs.clear();
        CSensor::m_arrFreeSensorIDs.clear();
    }
    // The file lives as long as the fixture or until the next call. A second call writes its new
    // file before the old one is unlinked, which works because each IniFile name carries its own
    // number.
    void use_ini(const std::string& text) {
        ini = std::make_unique<bxtest::IniFile>(text);
        app.SetIniPath(ini->path);
        app.LoadHostSettings();
    }
    /// Runs the window's event loop until `done` (at most 20 s).
    static bool run_until(const std::function<bool()>& done) { return bxtest::pump_until(done); }

    // Members are destroyed in reverse order: the terminal outlives the simulator using its master
    // descriptor, and `ui` outlives the app that was given its address.
    bxtest::Pty pty;
    bxtest::MessageRecord boxes;
    std::unique_ptr<bxtest::IniFile> ini;
    std::unique_ptr<headsim::HeadSim> sim;
    ChoosingUi ui;
    CBenthixApp app;
    std::unique_ptr<benthix::MainWindow> window;
};

}  // namespace

TEST_F(SonarHostTest, ASingleHeadIsPingedFromTimer101) {
    // The program's own plug-in folder: "../lib/orvek/plugins" beside the folder of the test program.
    EXPECT_EQ(app.PluginFolder(),
              std::filesystem::canonical(std::string(BX_BUILD_DIR) + "/lib/orvek/plugins").string());
    use_ini("[System]\n");
    ASSERT_EQ(app.LoadLibs(), 1);
    ASSERT_EQ(app.m_mapLibs.count("SONAR"), 1u);

    // With 2 the map reads "COM1=<name>;COM2=<name>", both naming the same terminal.
    pty.map_ports(2);  // the head's receive and transmit ports are the one line of the simulator
    sim = std::make_unique<headsim::HeadSim>(pty.master, false);
    sim->add_head();
    sim->start();
    ui.choose = [](benthix::CSensorDlg& d) {
        d.ChooseType("SONAR  KQA001");
        return true;
    };
    window = std::make_unique<benthix::MainWindow>(app);
    ASSERT_TRUE(window->NewDocument());
    EXPECT_EQ(app.m_nOpenSensors, 1);
    EXPECT_EQ(window->Documents().DocumentCount(), 1u);
    EXPECT_EQ(window->IoTimerPeriod(), orvek::framework::MinimumTimerPeriod());  // re-armed at 0 ms: 10 ms

    ASSERT_TRUE(run_until([&] { return pings(sim->heads().at(0)) >= 3; }));
    // A copy, so the checks below look at one fixed state of the head.
    const auto head = sim->heads().at(0);
    EXPECT_EQ(head.requests.front().ids.size(), 18u);  // the head's full command list first
    EXPECT_EQ(sim->bad_frames(), 0u);
    EXPECT_TRUE(boxes.lines().empty());
    window->CloseAll();
    EXPECT_EQ(app.m_nOpenSensors, 0);
}

TEST_F(SonarHostTest, AHeadFoundOnTheBusIsAddressedAndPinged) {
    use_ini("[System]\nType=M3A0\nSensor=SONAR\n");
    ASSERT_EQ(app.LoadLibs(), 1);
    pty.map_ports(1);
    sim = std::make_unique<headsim::HeadSim>(pty.master, true);
    sim->add_head(0, "SONAR0007");
    sim->start();

    // Detection has to precede the dialog, because it fills the identifier list from which
    // SONAR0007 is chosen.
    ASSERT_EQ(app.DetectSensors(), 1);
    ASSERT_EQ(CSensor::m_arrSensorIDs, (std::vector<std::string>{"SONAR0007"}));
    ui.choose = [](benthix::CSensorDlg& d) {
        d.ChooseType("SONAR  KQB006");
        d.SelectId("SONAR0007", true);
        // If the selection did not enable OK, this cancels the dialog and the NewDocument
        // assertion below fails.
        return d.OkEnabled();
    };
    window = std::make_unique<benthix::MainWindow>(app);
    ASSERT_TRUE(window->NewDocument());
    EXPECT_EQ(app.m_pCurrentLib->m_strConfig, "SONAR  KQB006,0,SONAR0007");
    EXPECT_EQ(CSensor::IsSensorInUse("SONAR0007"), 1);
    EXPECT_EQ(sim->heads().at(0).address, 1);  // the sonar gave its head the bus address

    ASSERT_TRUE(run_until([&] { return pings(sim->heads().at(0)) >= 3; }));
    const auto heads = sim->heads();
    for (const auto& r : heads.at(0).requests) {
        // Guards the index below: a shorter body ends the test here instead of being read past its
        // end.
        ASSERT_GE(r.body.size(), 2u);
        EXPECT_EQ(r.body[1], 1);  // every request to the head's own address
    }
    window->CloseAll();
    EXPECT_EQ(CSensor::IsSensorInUse("SONAR0007"), 0);
}
