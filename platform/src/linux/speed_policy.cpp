// The process's speed policy: its setting, the CPUs it may use, and the yield of a look.
#include "platform/speed_policy.hpp"

#include "platform/settings.hpp"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvek::platform {

namespace {

unsigned usable_cpus() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;  // unknown: no look can pay
    const int n = CPU_COUNT(&cpus);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

bool policy_on() noexcept {
    const char* v = std::getenv(settings::kSpeedPolicy);
    return v == nullptr || std::strcmp(v, "0") != 0;
}

}  // namespace

SpeedPolicy& SpeedPolicy::process() noexcept {
    // Never destroyed: threads of the process may ask it while static objects go at exit.
    alignas(SpeedPolicy) static unsigned char storage[sizeof(SpeedPolicy)];
    static SpeedPolicy* const policy = new (storage) SpeedPolicy(policy_on(), usable_cpus());
    return *policy;
}

void SpeedPolicy::yield() noexcept {
    // On a quiet machine the partner a wake-up queued on this CPU runs now, for microseconds. Beside
    // busy programs the yield hands the CPU to one of them for its whole slice, while the event
    // looked for comes and wakes nobody: the looks then go on without yielding for a while.
    const std::uint64_t start = now();
    ::sched_yield();
    const std::uint64_t end = now();
    if (end - start >= speed::kCrowdedNs) m_noYieldUntil.store(end + speed::kNoYieldHoldNs, std::memory_order_relaxed);
}

}  // namespace orvek::platform
