// Traffic statistics of a broker record: counts, bytes, buffer use, rates since the last reset.
#pragma once

#include <cstdint>
#include <string>

namespace px {

/// Accumulates messages since its last reset. Times are seconds on the
/// broker's time scale (seconds since 1980-01-06, 0 without a time function).
class CTrafficStats {
public:
    /// Size of the record that command replies carry: five doubles.
    static constexpr uint32_t kRecordSize = 40;

    void Reset(double now) noexcept;
    void Add(double bytes, double bufferUse) noexcept;

    [[nodiscard]] double Count() const noexcept { return m_count; }
    [[nodiscard]] double Bytes() const noexcept { return m_bytes; }
    [[nodiscard]] double ResetTime() const noexcept { return m_resetTime; }
    /// bytes / count, -1.0 when nothing was counted.
    [[nodiscard]] double AverageSize() const noexcept;
    /// count / (now - reset time), -1.0 only when no time has passed.
    [[nodiscard]] double MessageRate(double now) const noexcept;
    /// bytes / (now - reset time), -1.0 only when no time has passed.
    [[nodiscard]] double DataRate(double now) const noexcept;
    /// buffer use sum / count, -1.0 when nothing was counted.
    [[nodiscard]] double AverageBufferUse() const noexcept;

    /// Writes count, average size, message rate, data rate and average
    /// buffer use as five doubles in the machine's byte order.
    void Record(double now, void* out) const noexcept;

    /// One summary line ("    name   count msgs, size bytes, rate msg/s, ...\n"),
    /// or nothing when the count is 0.
    [[nodiscard]] std::string Line(double now, const std::string& name) const;

private:
    double m_resetTime = 0.0;
    double m_count = 0.0;
    double m_bytes = 0.0;
    double m_bufferUse = 0.0;
};

/// Broken-down time: day 1-31, month 1-12, four-digit year, hour, minute, seconds with fraction.
struct DayTime {
    int day = 6, month = 1, year = 1980, hour = 0, minute = 0;
    double second = 0.0;
};

/// The reset time as "year/month/day hour:minute:seconds.mmm" ("%02d/%02d/%02d %02d:%02d:%06.3f").
[[nodiscard]] std::string ResetTimeText(const DayTime& t);

}  // namespace px
