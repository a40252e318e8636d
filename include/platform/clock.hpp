// Clock: the monotonic high-resolution counter, and the one interface that reads and sets the PC clock.
//
// The counter stands in for QueryPerformanceCounter (nanoseconds of
// CLOCK_MONOTONIC). Setting the PC clock goes only through pc_clock(); the real
// clock refuses with EPERM unless ORVEK_CLOCK_SET is "1" (and the process has
// the right to set the time). Tests install a fake with set_pc_clock_for_testing
// and never set the real clock.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/expected.hpp"
#include "platform/export.hpp"

namespace orvek {

/// Counts per second of performance_counter().
inline constexpr int64_t kPerformanceFrequency = 1'000'000'000;
/// A monotonic counter with nanosecond resolution; never goes back, not tied to the PC clock.
[[nodiscard]] ORVEK_PLATFORM_API int64_t performance_counter() noexcept;
/// Resolution of the counter in seconds (as the system reports it).
[[nodiscard]] ORVEK_PLATFORM_API double performance_resolution() noexcept;

/// The PC's system clock (UTC).
class ORVEK_PLATFORM_API PcClock {
public:
    virtual ~PcClock();
    /// The current time.
    [[nodiscard]] virtual timespec now() const noexcept = 0;
    /// Sets the clock; errors are errno values (EPERM when setting is not enabled).
    virtual Expected<void, int> set(const timespec& utc) noexcept = 0;
};

/// True when ORVEK_CLOCK_SET is "1".
[[nodiscard]] ORVEK_PLATFORM_API bool pc_clock_setting_enabled() noexcept;

/// The PC clock in use: the real one unless a test installed another.
[[nodiscard]] ORVEK_PLATFORM_API PcClock& pc_clock() noexcept;

/// Installs a clock for tests (nullptr: the real one again); returns the one it replaces.
ORVEK_PLATFORM_API PcClock* set_pc_clock_for_testing(PcClock* clock) noexcept;

/// A settable clock for tests: it starts at the real time and moves with it
/// from the offset that set() gives it.
class ORVEK_PLATFORM_API FakePcClock : public PcClock {
public:
    [[nodiscard]] timespec now() const noexcept override;
    Expected<void, int> set(const timespec& utc) noexcept override;
    [[nodiscard]] int setCount() const noexcept { return m_sets; }
    [[nodiscard]] timespec lastSet() const noexcept { return m_last; }

private:
    int64_t m_offsetNs = 0;
    int m_sets = 0;
    timespec m_last{};
};

}  // namespace orvek
