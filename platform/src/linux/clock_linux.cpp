// Clock on Linux: CLOCK_MONOTONIC as the performance counter, CLOCK_REALTIME as the PC clock (set only when enabled).
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.hpp"
#include "platform/settings.hpp"

namespace orvek {

namespace {

// Supplies a monotonic counter in nanoseconds and a replaceable wall clock. pc_clock hands out the
// clock in g_current, or g_real while that is null; FakePcClock keeps an offset to g_real instead
// of changing the system's time.
class RealPcClock final : public PcClock {
public:
    [[nodiscard]] timespec now() const noexcept override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return ts;
    }
    Expected<void, int> set(const timespec& utc) noexcept override {
        // Tested first, so a disabled clock answers EPERM even for an invalid time.
        if (!pc_clock_setting_enabled()) return unexpected(EPERM);  // the clock stays untouched
        if (utc.tv_nsec < 0 || utc.tv_nsec >= 1'000'000'000 || utc.tv_sec < 0) return unexpected(EINVAL);
        if (::clock_settime(CLOCK_REALTIME, &utc) != 0) return unexpected(errno);
        return {};
    }
};

RealPcClock g_real;
std::atomic<PcClock*> g_current{nullptr};

int64_t ns_of(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }

timespec ts_of(int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division rounds toward zero, so a negative time may leave negative nanoseconds: -1 becomes
    // second -1 plus 999999999.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1'000'000'000;
        --ts.tv_sec;
    }
    return ts;
}

}  // namespace

ORVEK_PLATFORM_API int64_t performance_counter() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ns_of(ts);
}

ORVEK_PLATFORM_API double performance_resolution() noexcept {
    timespec ts{};
    if (::clock_getres(CLOCK_MONOTONIC, &ts) != 0) return 1e-9;
    return static_cast<double>(ns_of(ts)) * 1e-9;
}

PcClock::~PcClock() = default;

ORVEK_PLATFORM_API bool pc_clock_setting_enabled() noexcept {
    // Read at each call, and only the exact text "1" enables setting.
    const char* v = std::getenv(settings::kClockSetEnable);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

ORVEK_PLATFORM_API PcClock& pc_clock() noexcept {
    PcClock* c = g_current.load(std::memory_order_acquire);
    return c != nullptr ? *c : g_real;
}

// Only the pointer is kept, so the clock must outlive its use. Passing nullptr selects the real
// clock again.
ORVEK_PLATFORM_API PcClock* set_pc_clock_for_testing(PcClock* clock) noexcept {
    PcClock* old = g_current.exchange(clock, std::memory_order_acq_rel);
    return old != nullptr ? old : &g_real;
}

// Reads g_real directly: through pc_clock an installed fake would call itself. The fake time keeps
// running with the real one.
timespec FakePcClock::now() const noexcept { return ts_of(ns_of(g_real.now()) + m_offsetNs); }

Expected<void, int> FakePcClock::set(const timespec& utc) noexcept {
    if (utc.tv_nsec < 0 || utc.tv_nsec >= 1'000'000'000) return unexpected(EINVAL);
    m_offsetNs = ns_of(utc) - ns_of(g_real.now());
    m_last = utc;
    ++m_sets;
    return {};
}

}  // namespace orvek
