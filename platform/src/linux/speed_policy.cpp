// The process's speed policy: its setting, the CPUs it may use, the yield of a look, and the thread that defers to its wakers.
#include "platform/speed_policy.hpp"

#include "platform/settings.hpp"

#include "platform/sys_call.hpp"

#include "sched_attr.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace

unsigned SpeedPolicy::parse(const char* value) noexcept {
    if (value == nullptr || std::strcmp(value, "1") == 0) return kAll;
    struct Name {
        const char* text;
        Mechanism mechanism;
    };
    static constexpr Name kNames[] = {{"looks", kLooks}, {"batches", kBatches}, {"defer", kDefer}, {"slices", kSlices}};
    unsigned on = 0;
    for (const char* p = value; *p != '\0';) {
        const char* end = std::strchr(p, ',');
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        for (const Name& name : kNames)
            if (std::strlen(name.text) == n && std::strncmp(p, name.text, n) == 0) on |= name.mechanism;
        p += n;
        if (*p == ',') ++p;
    }
    return on;
}

SpeedPolicy& SpeedPolicy::process() noexcept {
    // Never destroyed: threads of the process may ask it while static objects go at exit.
    alignas(SpeedPolicy) static unsigned char storage[sizeof(SpeedPolicy)];
    static SpeedPolicy* const policy = new (storage) SpeedPolicy(parse(std::getenv(settings::kSpeedPolicy)), usable_cpus());
    return *policy;
}

void SpeedPolicy::yield() noexcept { ::sched_yield(); }

namespace {

// The thread's time on the run queue and the times it was run, from its schedstat line
// ("<on the CPU> <waiting on a run queue> <times run>", nanoseconds).
bool read_schedstat(int fd, std::uint64_t& delay, std::uint64_t& runs) noexcept {
    char buf[96];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return false;
    buf[n] = '\0';
    char* p = buf;
    std::uint64_t v[3];
    for (std::uint64_t& x : v) {
        char* end = nullptr;
        x = std::strtoull(p, &end, 10);
        if (end == p) return false;
        p = end;
    }
    delay = v[1];
    runs = v[2];
    return true;
}

}  // namespace

WakeDeferral::~WakeDeferral() {
    if (m_deferring) (void)set_deferring(false);
    if (m_fd >= 0) (void)sys_call_once([&] { return ::close(m_fd); });
}

void WakeDeferral::begin() noexcept {
    if (m_fd >= 0) return;
    auto fd = sys_call([] { return ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC); });
    if (!fd.ok()) return;
    m_fd = fd.value;
    if (!read_schedstat(m_fd, m_delay, m_runs) || !set_deferring(true)) {
        (void)sys_call_once([&] { return ::close(m_fd); });
        m_fd = -1;
        return;
    }
    m_nextLook = SpeedPolicy::now() + speed::kDeferWindowNs;
}

bool WakeDeferral::set_deferring(bool on) noexcept {
    // The policy changes; the nice value and the slice stay as they are.
    detail::SchedAttr a{};
    if (detail::get_sched_attr(0, a) != 0) return false;
    a.policy = on ? detail::kPolicyBatch : detail::kPolicyOther;
    a.flags = 0;
    if (detail::set_sched_attr(0, a) != 0) return false;
    m_deferring = on;
    return true;
}

void WakeDeferral::look(std::uint64_t now) noexcept {
    m_nextLook = now + speed::kDeferWindowNs;
    std::uint64_t delay = 0, runs = 0;
    if (!read_schedstat(m_fd, delay, runs)) return;
    const std::uint64_t waited = delay - m_delay, ran = runs - m_runs;
    m_delay = delay;
    m_runs = runs;
    if (!m_deferring) {
        if (now >= m_resumeAt) (void)set_deferring(true);
        return;
    }
    if (waited <= ran * speed::kDeferRunNs + speed::kDeferExcessNs) {
        // Deferring paid for a whole window (of enough wake-ups to tell).
        m_strikes = 0;
        if (ran >= speed::kDeferWindowRuns) m_hold = speed::kDeferHoldNs;
        return;
    }
    // Busy programs keep the woken thread waiting for their slices: woken at once for a while,
    // once that is no burst.
    if (++m_strikes < speed::kDeferStrikes) return;
    m_strikes = 0;
    if (set_deferring(false)) {
        m_resumeAt = now + m_hold;
        m_hold = std::min(m_hold * 2, speed::kDeferHoldMostNs);
    }
}

}  // namespace orvek::platform
