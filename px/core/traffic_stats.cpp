// Traffic statistics: derived values, the 40-byte record and the summary line.
#include "core/traffic_stats.hpp"

#include <cstdio>
#include <cstring>

namespace px {

// Until the next Add both averages give -1.0 and Line returns an empty string.
void CTrafficStats::Reset(double now) noexcept {
    m_resetTime = now;
    m_count = m_bytes = m_bufferUse = 0.0;
}

// Each call counts as one message, so one of 0 bytes still lowers the average size.
void CTrafficStats::Add(double bytes, double bufferUse) noexcept {
    m_count += 1.0;
    m_bytes += bytes;
    m_bufferUse += bufferUse;
}

double CTrafficStats::AverageSize() const noexcept { return m_count == 0.0 ? -1.0 : m_bytes / m_count; }

double CTrafficStats::MessageRate(double now) const noexcept {
    // `now` must be on the time scale given to Reset; 10 messages in 5 seconds give 2.0.
    double dt = now - m_resetTime;
    return dt == 0.0 ? -1.0 : m_count / dt;
}

double CTrafficStats::DataRate(double now) const noexcept {
    double dt = now - m_resetTime;
    return dt == 0.0 ? -1.0 : m_bytes / dt;
}

double CTrafficStats::AverageBufferUse() const noexcept { return m_count == 0.0 ? -1.0 : m_bufferUse / m_count; }

void CTrafficStats::Record(double now, void* out) const noexcept {
    // The order here is the record's layout; five 8-byte doubles make kRecordSize, and `out` needs
    // room for all 40 bytes.
    const double v[5] = {m_count, AverageSize(), MessageRate(now), DataRate(now), AverageBufferUse()};
    std::memcpy(out, v, sizeof v);
}

std::string CTrafficStats::Line(double now, const std::string& name) const {
    if (m_count == 0.0) return {};
    char buf[256];
    std::string s;
    // %-20.20s pads or cuts the name to 20 characters, keeping the columns aligned.
    std::snprintf(buf, sizeof buf, "    %-20.20s %10.0f msgs, %5.0f bytes, %6.1f msg/s, ", name.c_str(), m_count,
                  AverageSize(), MessageRate(now));
    s += buf;
    double rate = DataRate(now);
    // Exactly 1024 still prints as "1024 bytes/s"; 2048 prints as 2.0 kB/s.
    if (rate > 1024.0) std::snprintf(buf, sizeof buf, "%7.1f kB/s", rate / 1024.0);
    else std::snprintf(buf, sizeof buf, "%4.0f bytes/s", rate);
    s += buf;
    // The count is not 0 here, so only a buffer use sum of zero or less drops this part.
    if (AverageBufferUse() > 0.0) {
        std::snprintf(buf, sizeof buf, ", %5.0f bytes", AverageBufferUse());
        s += buf;
    }
    s += "\n";
    return s;
}

std::string ResetTimeText(const DayTime& t) {
    char buf[64];
    // %06.3f pads the seconds to two whole digits: 5.25 becomes "05.250".
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%06.3f", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

}  // namespace px
