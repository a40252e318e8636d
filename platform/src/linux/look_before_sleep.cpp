// CPU count and yield for looks before a sleep.
#include "platform/look_before_sleep.hpp"

#include <sched.h>

#include <cstdint>

namespace orvek::platform {

bool look_worthwhile() noexcept {
    static const bool several = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
    }();
    return several;
}

namespace {
/// A yield that took this long gave the CPU to another thread for its time slice: the CPU is
/// shared (the machine is busy), where a partner queued behind the looking thread would be back
/// within microseconds.
constexpr std::uint64_t kCrowdedYieldNs = 1000000;
/// How long a thread that found its CPU shared looks without yielding before it tries again.
constexpr std::uint64_t kUncrowdedAfterNs = 1000000000;
thread_local std::uint64_t t_noYieldUntil = 0;
}  // namespace

void look_yield() noexcept {
    // On a quiet machine the thread a signal woke is often queued on the signaller's CPU, and
    // the signaller that looks must step aside for it. On a busy one a yield hands the CPU to
    // any other thread for a whole time slice (milliseconds), while the event looked for comes
    // and wakes nobody (the looker is not asleep): there the look goes on without yielding,
    // and ends at its budget in a sleep that the event's wake-up ends at once.
    const std::uint64_t start = look_clock_ns();
    if (start < t_noYieldUntil) return;
    ::sched_yield();
    const std::uint64_t end = look_clock_ns();
    if (end - start >= kCrowdedYieldNs) t_noYieldUntil = end + kUncrowdedAfterNs;
}

}  // namespace orvek::platform
