// CPU count and yield for looks before a sleep.
#include "platform/look_before_sleep.hpp"

#include <sched.h>

namespace orvek::platform {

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
