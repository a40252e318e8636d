// Readings of the current master time in calendar form.
#include "time/calendar.hpp"
#include "time/master_clock.hpp"

#include <cmath>
#include <limits>

namespace {

// Turns the running master time into calendar fields, seconds of day or week, and whole seconds.
// Each reading takes timeGetSeconds once and derives its results from that single sample, so the
// fields of one call agree with each other, while two separate calls may fall on either side of
// midnight. The int conversion gives 0 for NaN and clamps at both ends, because casting an
// out-of-range double is undefined.
int SaturatingInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

void timeGetMaster(TimeMasterRecord* out) { orvek::time::MasterRecordOf(timeGetSeconds(), out); }

double timeGetSecondsOfWeek() {
    const double t = timeGetSeconds();
    // Floor, unlike fmod, keeps the result non-negative before the epoch: -1.0 gives 604799.0.
    return t - 604800.0 * std::floor(t / 604800.0);
}

double timeGetSecondsOfDay() {
    const double t = timeGetSeconds();
    return t - 86400.0 * std::floor(t / 86400.0);
}

int timeGetSecondsSince1980() { return SaturatingInt(std::trunc(timeGetSeconds() + 0.5)); }

int timeGetWeekNumber() {
    TimeMasterRecord r{};
    timeGetMaster(&r);
    return r.week;
}

int timeGetJulianDay() {
    TimeMasterRecord r{};
    timeGetMaster(&r);
    return r.dayOfYear;
}

int timeGetModJulianDay() {
    TimeMasterRecord r{};
    timeGetMaster(&r);
    return r.mjd;
}

void timeGetDMYHMS(int* day, int* month, int* year, int* hour, int* minute, double* second) {
    timeGpsSecondstoDMYHMS(timeGetSeconds(), day, month, year, hour, minute, second);
}

void timeGetHMS(int* hour, int* minute, double* second) {
    timeSecsToHMSdecimal(timeGetSecondsOfDay(), hour, minute, second);
}

void timeGetDMY(int* day, int* month, int* year) {
    timeGpsSecondstoDMYHMS(timeGetSeconds(), day, month, year, nullptr, nullptr, nullptr);
}
