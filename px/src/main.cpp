// orvek-px, the message broker program: runs the broker until its last client has gone (or it is told to stop).
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/object_root.hpp"
#include "platform/program_options.hpp"
#include "runtime/broker_runtime.hpp"
#ifdef ORVEK_PX_WINDOW
#include "framework/app_shell.hpp"
#include "window/px_app.hpp"
#endif

namespace {
const orvek::ProgramUsage kUsage{
    "orvek-px",
    "[l | r]",
    "Runs the message broker, with its window where there is a display, until its last client has\n"
    "gone or it is told to stop (SIGTERM, SIGINT, SIGHUP). A client starts it when none runs.\n"
    "  l  local only: no link to the brokers of other hosts\n"
    "  r  remote: linked with the brokers of the other hosts of the network (UDP 3333, TCP 3334)\n"
    "Without either the stored setting \"PX/LocalOnly\" decides (none stored: local only). Any other\n"
    "word ends the program with status 2.\n",
    {},
    true};

px::BrokerRuntime* g_runtime = nullptr;
extern "C" void OnStopSignal(int signal) {
    if (g_runtime != nullptr) g_runtime->RequestStop(signal);
}
}  // namespace

int main(int argc, char** argv) {
    if (auto end = orvek::answer_standard_options(argc, argv, kUsage)) return *end;
    orvek::platform::object_root_notice_in_log();  // its log lines say it
    // Every thread allocates from the one main heap. The IO thread's records (clients, their
    // publications and subscriptions) grow a few hundred bytes at a time: in a heap of its own
    // each step past the top is an mprotect of the next page, in the main heap a step takes the
    // room the last growth padded in. Declaring 10,000 keys runs about a third faster so.
    mallopt(M_ARENA_MAX, 1);
    // The word after the options (Qt's own left aside) chooses the mode: "l" local, "r" remote,
    // none the setting. Any other word ends the program before it starts anything: a mistyped
    // word must not run the broker in a mode nobody chose.
    const std::optional<int> chosen = px::BrokerRuntime::ModeFromArguments(orvek::program_arguments(argc, argv, kUsage));
    if (!chosen) {
        orvek::print_usage(stderr, kUsage);
        return 2;
    }
    const int mode = *chosen;
    std::string headless;  // why a display that is named is not used
#ifdef ORVEK_PX_WINDOW
    // With a display the broker runs with its window (hidden in the tray); without one, and with
    // one that cannot be opened or painted (a stale DISPLAY after a remote session), as below.
    const orvek::framework::DisplayCheck display = orvek::framework::CheckDisplay();
    if (display.verdict == orvek::framework::DisplayCheck::Verdict::Usable)
        return px::window::RunWindowed(argc, argv, mode);
    if (display.verdict == orvek::framework::DisplayCheck::Verdict::Unusable)
        headless = display.reason + ": the broker runs without its window";
#endif
    px::BrokerRuntime runtime;
    if (!headless.empty()) runtime.AddStartNotice(headless);
    switch (runtime.Start(mode, nullptr)) {
    case px::BrokerRuntime::StartResult::Started: break;
    case px::BrokerRuntime::StartResult::AlreadyRunning:
        std::fprintf(stderr, "This postman doesn't ring twice\n");
        return 1;
    case px::BrokerRuntime::StartResult::Failed: std::fprintf(stderr, "PX: the broker could not start\n"); return 2;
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
