// CPXApp: the broker program with its window: start, the main frame, the broker on its IO thread, end.
#pragma once

#include <memory>

#include "framework/gui_queue.hpp"
#include "runtime/broker_runtime.hpp"
#include "window/main_frame.hpp"
#include "window/window_bridge.hpp"

namespace px::window {

class CPXApp {
public:
    /// A Qt application must exist on this thread.
    CPXApp();
    ~CPXApp();
    CPXApp(const CPXApp&) = delete;
    CPXApp& operator=(const CPXApp&) = delete;

    /// Program start: the main frame with its child frame and views, the broker
    /// (`mode` 1 local, 0 remote, -1 the setting) with the tree view, then the tray
    /// icon and the hidden window. A broker already running gives "This postman
    /// doesn't ring twice" (stop icon) and AlreadyRunning.
    BrokerRuntime::StartResult Start(int mode, bool startHidden);
    /// Program end: the window's queue is closed first (nothing more reaches the
    /// views), then the broker stops, then the frame goes.
    void Shutdown();

    [[nodiscard]] CMainFrame* Frame() const { return m_frame.get(); }
    /// A stop signal: the broker stops at once, naming the signal in its log, and the window closes.
    void StopForSignal(int signal);
    [[nodiscard]] BrokerRuntime& Runtime() { return *m_runtime; }
    [[nodiscard]] orvek::framework::GuiQueue& Queue() { return m_queue; }

private:
    orvek::framework::GuiQueue m_queue;
    std::unique_ptr<BrokerRuntime> m_runtime;
    WindowBridge m_bridge;
    std::unique_ptr<CMainFrame> m_frame;
    bool m_started = false;
};

/// Runs the program with its window until the frame closes; the exit code.
int RunWindowed(int argc, char** argv, int mode);

}  // namespace px::window
