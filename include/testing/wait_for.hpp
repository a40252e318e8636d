// Test support: waiting for a condition with a generous bound, never for a fixed time.
//
// Header only, for test binaries.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace orvek::testing {

/// Waits until `pred` holds, at most `ms` milliseconds (looking every 20 ms).
inline bool WaitFor(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

/// The kernel's state letter of process or thread `id` ('R' running, 'S' asleep, 'T' stopped, 'Z'
/// ended, not yet reaped); '?' when there is none.
inline char TaskState(pid_t id) {
    std::ifstream in("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

/// Whether thread `tid` (of this or another process) sleeps in the kernel, as a thread blocked in a
/// wait does: a test that must act only once a waiter has gone to sleep waits for this, not for a
/// fixed time.
inline bool ThreadAsleep(pid_t tid) { return TaskState(tid) == 'S'; }

/// Whether every thread of process `pid` is stopped (SIGSTOP, a debugger): a test that stops a
/// process waits for this before it counts on the process doing nothing.
inline bool ProcessStopped(pid_t pid) {
    std::error_code ec;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        any = true;
        const char state = TaskState(static_cast<pid_t>(std::stol(task.path().filename().string())));
        if (state != 'T' && state != 't') return false;
    }
    return any && !ec;
}

/// Whether every thread of process `pid` sleeps in the kernel.
inline bool AllThreadsAsleep(pid_t pid) {
    std::error_code ec;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        any = true;
        if (!ThreadAsleep(static_cast<pid_t>(std::stol(task.path().filename().string())))) return false;
    }
    return any && !ec;
}

}  // namespace orvek::testing
