// Clock, CPU count and yield for looks before a sleep.
#include "platform/look_before_sleep.hpp"

#include <sched.h>
#include <time.h>

namespace orvek::platform {

std::uint64_t look_clock_ns() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec) + 1;
}

bool look_worthwhile() noexcept {
    static const bool several = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
    }();
    return several;
}

void look_yield() noexcept { ::sched_yield(); }

}  // namespace orvek::platform
