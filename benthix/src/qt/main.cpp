// Benthix: the sonar control and display program.
#include <unistd.h>

#include <QApplication>

#include <climits>
#include <string>

#include "benthix/app_shell.hpp"
#include "benthix/benthix_app.hpp"
#include "host_windows.hpp"
#include "platform/ini_file.hpp"
#include "platform/window_table.hpp"
#include "sensor/ui_services.hpp"

namespace {

/// Another Benthix runs: its main window takes this command line's requests. Non-zero when it
/// acknowledged at least one, and this instance then ends.
int ForwardToRunningInstance(const benthix::CBXCmdLineInfo& cmd) {
    const auto running = orvek::platform::find_window(benthix::kMainWindowClass, "");
    if (!running) return 0;
    int acknowledged = 0;
    for (const auto& item : cmd.Items()) {
        const auto reply = orvek::platform::send_window_message(*running, item.message, item.wparam, item.lparam, 5000);
        if (reply && *reply == static_cast<int64_t>(item.message)) acknowledged = 1;
    }
    return acknowledged;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Benthix");

    benthix::CBenthixApp app;
    char cwd[PATH_MAX] = ".";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '.', cwd[1] = '\0';
    app.SetIniPath(std::string(cwd) + "/Benthix.ini");

    benthix::CBXCmdLineInfo cmd;
    for (int i = 1; i < argc; ++i) cmd.ParseParam(argv[i]);
    if (ForwardToRunningInstance(cmd)) return 0;

    benthix::FrameworkSensorUi sensorUi;
    orvek::sensor::set_ui(&sensorUi);
    benthix::QtHostUi ui(app);
    app.SetUi(&ui);

    int rc = 0;
    {
        benthix::MainWindow window(app);
        ui.SetParent(&window);
        window.RegisterMainWindow();
        window.RecentFiles().ReadList(app.IniPath());
        // LoadSettings: the host's keys, the window's keys and the bus trace.
        app.LoadHostSettings();
        benthix::WindowSettings placement;
        placement.Load(app.IniPath());
        if (orvek::GetPrivateProfileInt("System", "TraceIO", 0, app.IniPath().c_str())) CSensor::EnableTracing();
        app.LoadLibs();
        // The most recent document first; otherwise the command line (a file, or a new document).
        bool opened = false;
        if (!window.RecentFiles().Entries().empty()) opened = window.OpenDocument(window.RecentFiles().Entries().front());
        if (!opened) opened = cmd.FileName().empty() ? window.NewDocument() : window.OpenDocument(cmd.FileName());
        if (!opened) {
            window.CloseAll();
        } else {
            window.ApplyWindowSettings(placement);
            // The sensor objects go before the application object and the plug-ins' windows.
            QObject::connect(&qt, &QCoreApplication::aboutToQuit, &window, [&window] { window.CloseAll(); });
            rc = QApplication::exec();
        }
        window.RecentFiles().WriteList(app.IniPath());
        ui.SetParent(nullptr);
    }
    app.SetUi(nullptr);
    orvek::sensor::set_ui(nullptr);
    if (CSensor::IsMultiDrop() && CSensor::MultiDropPort()->m_bOpen) CSensor::MultiDropPort()->Close();
    return rc;
}
