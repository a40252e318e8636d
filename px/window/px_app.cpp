// CPXApp: start and end of the broker program with its window.
#include "window/px_app.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "framework/app_shell.hpp"
#include "framework/message_box.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"

namespace px::window {

namespace fw = orvek::framework;

CPXApp::CPXApp() : m_runtime(std::make_unique<BrokerRuntime>()), m_bridge(m_queue) {}

CPXApp::~CPXApp() { Shutdown(); }

BrokerRuntime::StartResult CPXApp::Start(int mode, bool startHidden) {
    Services services;
    BrokerRuntime* runtime = m_runtime.get();
    services.toIo = [runtime](std::function<void(CBroker&)> fn) { runtime->Post(std::move(fn)); };
    services.toGui = &m_queue;
    // Whether the network is there shows with the first snapshot (the broker then runs remote).
    m_frame = std::make_unique<CMainFrame>(services, false);
    m_bridge.Attach(m_frame.get());
    auto r = m_runtime->Start(mode, &m_bridge);
    if (r == BrokerRuntime::StartResult::AlreadyRunning) {
        fw::MessageBox(nullptr, "This postman doesn't ring twice", "PXgui", fw::MB_OK | fw::MB_ICONSTOP);
        return r;
    }
    if (r != BrokerRuntime::StartResult::Started) return r;
    m_started = true;
    m_frame->StartUp(startHidden);
    m_frame->Refresh();
    return r;
}

void CPXApp::StopForSignal(int signal) {
    if (m_started) m_runtime->RequestStop(signal);
    if (m_frame) m_frame->CloseNow();
}

void CPXApp::Shutdown() {
    m_queue.Close();
    if (m_started) {
        m_runtime->Stop();
        m_started = false;
    }
    m_frame.reset();
}

int RunWindowed(int argc, char** argv, int mode) {
    // A display that cannot be reached must not keep the broker from starting: Qt then falls
    // back to the offscreen platform (the broker runs, its window unseen). A platform chosen in
    // the environment is kept, and the programs the broker starts see the environment unchanged.
    const bool platformSet = std::getenv("QT_QPA_PLATFORM") != nullptr;
    if (!platformSet) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", wayland != nullptr && *wayland != '\0' ? "wayland;xcb;offscreen" : "xcb;offscreen",
               1);
    }
    fw::QuietPlatformNotices();
    QApplication app(argc, argv);
    if (!platformSet) unsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName("PXgui");
    QApplication::setQuitOnLastWindowClosed(false);
    fw::SetApplicationCaption("PXgui");
    // On a platform nobody looks at (offscreen, minimal) a box would wait for ever:
    // without a script of their own, boxes take their default answer there.
    const QString platform = QGuiApplication::platformName();
    const char* script = std::getenv(orvek::settings::kMsgBoxScript);
    if ((platform == "offscreen" || platform == "minimal") && (script == nullptr || *script == '\0'))
        setenv(orvek::settings::kMsgBoxScript, "/dev/null", 1);
    std::signal(SIGPIPE, SIG_IGN);
    CPXApp px;
    auto r = px.Start(mode, orvek::started_hidden());
    if (r == BrokerRuntime::StartResult::AlreadyRunning) return 1;
    if (r != BrokerRuntime::StartResult::Started) {
        std::fprintf(stderr, "PX: the broker could not start\n");
        return 2;
    }
    px.Frame()->OnClosed([] { QApplication::quit(); });
    // A stop signal ends the program at once, as without a window (nobody may be there to answer a question).
    fw::StopSignals stop([&px](int signal) { px.StopForSignal(signal); });
    int rc = app.exec();
    px.Shutdown();
    return rc;
}

}  // namespace px::window
