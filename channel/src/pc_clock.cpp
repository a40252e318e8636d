// The PC-clock substitutes for the time library.
#include "channel/pc_clock.hpp"

#include <cmath>
#include <ctime>

namespace orvek::channel {

double PcClockEpoch() {
    static const double epoch = [] {
        std::tm t{};
        t.tm_year = 80;
        t.tm_mon = 0;
        t.tm_mday = 6;
        t.tm_isdst = 0;
        return static_cast<double>(std::mktime(&t));
    }();
    return epoch;
}

double PcClockSeconds() {
    // One reading for seconds and milliseconds, so the value never steps back at a second boundary.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long ms = ts.tv_nsec / 1000000;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ms) * 0.001 - PcClockEpoch();
}

void PcClockGpsToDMYHMS(double seconds, int* day, int* month, int* year, int* hour, int* minute, double* second) {
    const double t = PcClockEpoch() + seconds;
    std::tm u{};
    // A value far outside the calendar gives the epoch rather than undefined conversions.
    const bool usable = std::isfinite(t) && std::fabs(t) < 1e15;
    const double whole = usable ? std::floor(t) : 0.0;
    const auto tt = static_cast<std::time_t>(whole);
    ::gmtime_r(&tt, &u);
    if (day != nullptr) *day = u.tm_mday;
    if (month != nullptr) *month = u.tm_mon + 1;
    if (year != nullptr) *year = u.tm_year + 1900;
    if (hour != nullptr) *hour = u.tm_hour;
    if (minute != nullptr) *minute = u.tm_min;
    if (second != nullptr) *second = usable ? std::fmod(t, 60.0) : 0.0;
}

}  // namespace orvek::channel
