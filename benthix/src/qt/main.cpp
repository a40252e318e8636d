// Benthix: the sonar control and display program.
#include <unistd.h>

#include <QApplication>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benthix/app_shell.hpp"
#include "benthix/benthix_app.hpp"
#include "channel/object_names.hpp"
#include "framework/app_shell.hpp"
#include "host_windows.hpp"
#include "platform/ini_file.hpp"
#include "platform/named_event.hpp"
#include "platform/program_options.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"
#include "sensor/ui_services.hpp"

namespace {

const orvek::ProgramUsage kUsage{
    "benthix",
    "[FILE.bx] [move<X>x<Y>] [resize<W>x<H>] [show] [hide] [shutdown]",
    "The sonar control and display program. Opens the document FILE.bx, else the most recent one, else\n"
    "a new one. While one runs, a second start hands its keywords to the running window and ends:\n"
    "  move<X>x<Y>      move the main window to X, Y (move100x50)\n"
    "  resize<W>x<H>    give it that size (resize800x600)\n"
    "  show, hide       show or hide it\n"
    "  shutdown         close it (it asks to save its documents first)\n"
    "Settings in \"Benthix.ini\" of the current folder; sensor interface libraries from the plug-in\n"
    "folder of the installation (ORVEK_BENTHIX_PLUGIN_DIR names another).\n",
    {},
    true};

/// Why the windows cannot be shown, or empty when they can: a display must be named (in the
/// environment, or a Qt platform or X display on the command line), open, and paintable.
std::string NoDisplay(int argc, char** argv) {
    const char* xDisplay = nullptr;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--", 2) == 0) ++a;
        if (std::strcmp(a, "-platform") == 0 || std::strncmp(a, "-platform=", 10) == 0) return {};
        if (std::strcmp(a, "-display") == 0 && i + 1 < argc) xDisplay = argv[i + 1];
    }
    using Verdict = orvek::framework::DisplayCheck::Verdict;
    if (xDisplay == nullptr && !orvek::framework::DisplayAvailable())
        return "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";
    const orvek::framework::DisplayCheck display = orvek::framework::CheckDisplay(xDisplay);
    if (display.verdict == Verdict::Unusable) return display.reason;
    if (display.verdict == Verdict::None) return "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";
    return {};
}

/// Exit's broker client "EDIT": registered and unregistered at once, results ignored. Only while a
/// broker runs: registering would otherwise start one (and with it the time service) just to close it.
void TouchBroker() {
    if (!orvek::platform::NamedEvent::exists(orvek::channel::kRunningEventName)) return;
    (void)PX_RegisterClient("EDIT", nullptr, PX_NO_THREAD, 0);
    (void)PX_UnregisterClient();
}

}  // namespace

int main(int argc, char** argv) {
    if (auto end = orvek::answer_standard_options(argc, argv, kUsage)) return *end;
    if (const std::string why = NoDisplay(argc, argv); !why.empty()) {
        std::fprintf(stderr, "benthix: %s\n", why.c_str());
        return 1;
    }
    orvek::framework::QuietPlatformNotices();
    // The file name and keywords, read before Qt takes its own options out of the command line.
    benthix::CBXCmdLineInfo cmd;
    for (const std::string& arg : orvek::program_arguments(argc, argv, kUsage)) cmd.ParseParam(arg);
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Benthix");

    benthix::CBenthixApp app;
    char cwd[PATH_MAX] = ".";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '.', cwd[1] = '\0';
    app.SetIniPath(std::string(cwd) + "/Benthix.ini");

    // One program looks for the main window at a time, until it has registered its own.
    benthix::InstanceGuard guard;
    if (benthix::ForwardToRunningInstance(cmd)) return 0;

    int rc = 0;
    {
        benthix::ProgramUi ui(app);
        benthix::MainWindow window(app);
        ui.SetParent(&window);
        window.RegisterMainWindow();
        guard.Release();
        window.RecentFiles().ReadList(app.IniPath());
        // LoadSettings: the host's keys (sensor filter, port, control unit type, ping synchronisation),
        // the window's keys and the bus trace.
        app.LoadHostSettings();
        benthix::WindowSettings placement;
        placement.Load(app.IniPath());
        if (orvek::GetPrivateProfileInt("System", "TraceIO", 0, app.IniPath().c_str())) CSensor::EnableTracing();
        app.LoadLibs();
        // A document named on the command line is what was asked for; otherwise the most recent one,
        // and without one (or when it fails) a new document.
        bool opened = false;
        if (!cmd.FileName().empty()) {
            opened = window.OpenDocument(cmd.FileName());
        } else {
            if (!window.RecentFiles().Entries().empty())
                opened = window.OpenDocument(window.RecentFiles().Entries().front());
            if (!opened) opened = window.NewDocument();
        }
        if (!opened) {
            window.CloseAll();
            rc = 1;  // no document could be opened
        } else {
            window.ApplyWindowSettings(placement);
            if (const char* picture = std::getenv(orvek::settings::kBenthixPicture); picture && *picture) {
                window.SetPictureFile(picture);
            }
            // The sensor objects go before the application object and the plug-ins' windows.
            QObject::connect(&qt, &QCoreApplication::aboutToQuit, &window, [&window] { window.CloseAll(); });
            window.SetOnClosed([] { QCoreApplication::quit(); });
            rc = QApplication::exec();
        }
        window.RecentFiles().WriteList(app.IniPath());
        ui.SetParent(nullptr);
    }
    if (CSensor::IsMultiDrop() && CSensor::MultiDropPort()->m_bOpen) CSensor::MultiDropPort()->Close();
    TouchBroker();
    return rc;
}
