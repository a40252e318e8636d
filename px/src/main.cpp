// orvek-px, the message broker program: runs the broker until its last client has gone (or it is told to stop).
#include <malloc.h>

#include <csignal>
#include <cstdio>

#include "runtime/broker_runtime.hpp"
#ifdef ORVEK_PX_WINDOW
#include "framework/app_shell.hpp"
#include "window/px_app.hpp"
#endif

namespace {
px::BrokerRuntime* g_runtime = nullptr;
extern "C" void OnStopSignal(int) {
    if (g_runtime != nullptr) g_runtime->RequestStop();
}
}  // namespace

int main(int argc, char** argv) {
    // Every thread allocates from the one main heap. The IO thread's records (clients, their
    // publications and subscriptions) grow a few hundred bytes at a time: in a heap of its own
    // each step past the top is an mprotect of the next page, in the main heap a step takes the
    // room the last growth padded in. Declaring 10,000 keys runs about a third faster so.
    mallopt(M_ARENA_MAX, 1);
    // The first character of the command line chooses the mode: "l" local, "r" remote, else the setting.
    int mode = px::BrokerRuntime::ModeFromCommandLine(argc > 1 ? argv[1] : nullptr);
#ifdef ORVEK_PX_WINDOW
    // With a display the broker runs with its window (hidden in the tray); without one, as below.
    if (orvek::framework::DisplayAvailable()) return px::window::RunWindowed(argc, argv, mode);
#endif
    px::BrokerRuntime runtime;
    switch (runtime.Start(mode, nullptr)) {
        case px::BrokerRuntime::StartResult::Started:
            break;
        case px::BrokerRuntime::StartResult::AlreadyRunning:
            std::fprintf(stderr, "This postman doesn't ring twice\n");
            return 1;
        case px::BrokerRuntime::StartResult::Failed:
            std::fprintf(stderr, "PX: the broker could not start\n");
            return 2;
    }
    g_runtime = &runtime;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    runtime.WaitIoThread();
    runtime.Stop();
    g_runtime = nullptr;
    return 0;
}
