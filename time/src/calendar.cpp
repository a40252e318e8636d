// Calendar arithmetic of the time library: proleptic Gregorian dates, MJD, day of year and GPS weeks.
//
// Day counts run in 64 bits with division rounded downwards, so every day of the 32-bit MJD range
// converts exactly and negative time values land on the day they belong to; whole numbers handed
// back in 32 bits saturate instead of wrapping.
#include "time/calendar.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using orvek::time::kMjdOfEpoch;
using orvek::time::kMjdToDayNumber;
using std::int64_t;

constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 604800;

constexpr const char* kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kShortDayNames[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr const char* kLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kShortMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr int kDaysToEndOfMonth[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kDaysOfMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int64_t FloorDiv(int64_t a, int64_t b) noexcept {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t FloorMod(int64_t a, int64_t b) noexcept { return a - FloorDiv(a, b) * b; }

constexpr int Saturate(int64_t v) noexcept {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

/// The two-digit-year rule on a copy.
constexpr int64_t Y2K(int64_t year) noexcept {
    if (year < 70) return year + 2000;
    if (year < 100) return year + 1900;
    return year;
}

/// Gregorian leap year of a full year number (no two-digit rule).
constexpr bool IsLeap(int64_t year) noexcept {
    if (FloorMod(year, 4) != 0) return false;
    const int64_t r = FloorMod(year, 400);
    return r != 100 && r != 200 && r != 300;
}

/// Days of the years 1 to year - 1 (negative for years before 1): day number of 1 January is this + 1.
constexpr int64_t DaysBeforeYear(int64_t year) noexcept {
    const int64_t p = year - 1;
    return 365 * p + FloorDiv(p, 4) - FloorDiv(p, 100) + FloorDiv(p, 400);
}

/// Year and day of year (1-366) of a day number counted from 0001-01-01 = 1.
void YearOfDayNumber(int64_t dayNumber, int64_t* year, int64_t* dayOfYear) noexcept {
    // Estimate as the calendar's mean year length gives it, then correct the estimate so the
    // day falls inside the year (the estimate alone misses some 1 January dates far from today).
    int64_t y = static_cast<int64_t>(std::floor(static_cast<double>(dayNumber) / 365.2425)) + 1;
    while (dayNumber <= DaysBeforeYear(y)) --y;
    while (dayNumber > DaysBeforeYear(y + 1)) ++y;
    *year = y;
    *dayOfYear = dayNumber - DaysBeforeYear(y);
}

/// Day of year of a date, 0 when the month or the day is outside the calendar.
int64_t DayOfYear(int64_t day, int64_t month, int64_t year) noexcept {
    if (month < 1 || month > 12) return 0;
    const bool leap = IsLeap(year);
    const int64_t length = kDaysOfMonth[month - 1] + ((leap && month == 2) ? 1 : 0);
    if (day < 1 || day > length) return 0;
    return (month > 1 ? kDaysToEndOfMonth[month - 2] : 0) + day + ((leap && month >= 3) ? 1 : 0);
}

/// Day and month of a day of year, both 0 when the day is outside the year.
void DateOfDayOfYear(int64_t dayOfYear, int64_t year, int* day, int* month) noexcept {
    const bool leap = IsLeap(year);
    if (dayOfYear < 1 || dayOfYear > (leap ? 366 : 365)) {
        *day = 0;
        *month = 0;
        return;
    }
    if (leap && dayOfYear == 60) {
        *day = 29;
        *month = 2;
        return;
    }
    if (leap && dayOfYear > 60) --dayOfYear;
    int m = 1;
    while (kDaysToEndOfMonth[m - 1] < dayOfYear) ++m;
    *month = m;
    *day = static_cast<int>(dayOfYear - (m > 1 ? kDaysToEndOfMonth[m - 2] : 0));
}

/// MJD of a day of year of a full year.
constexpr int64_t MjdOf(int64_t dayOfYear, int64_t year) noexcept {
    return dayOfYear + DaysBeforeYear(year) - kMjdToDayNumber;
}

/// Time value kept inside the range in which every day of it has a 32-bit MJD; NaN becomes 0.
double ClampSeconds(double seconds) noexcept {
    constexpr double kLimit = 2147483647.0 * 86400.0 * 0.5;  // about 2.9 million years either side
    if (std::isnan(seconds)) return 0.0;
    if (seconds > kLimit) return kLimit;
    if (seconds < -kLimit) return -kLimit;
    return seconds;
}

/// Splits a time value into a day (days since 1980-01-06) and the seconds of that day, [0, 86400).
void SplitDay(double seconds, int64_t* day, double* secondsOfDay) noexcept {
    seconds = ClampSeconds(seconds);
    int64_t d = static_cast<int64_t>(std::floor(seconds / 86400.0));
    double r = seconds - static_cast<double>(d) * 86400.0;
    if (r < 0.0) {
        r += 86400.0;
        --d;
    }
    if (r >= 86400.0) {
        r -= 86400.0;
        ++d;
    }
    *day = d;
    *secondsOfDay = r;
}

void HmsOfSecondsOfDay(double r, int* hour, int* minute, double* second) noexcept {
    const int h = static_cast<int>(r / 3600.0);
    const int m = static_cast<int>((r - 3600.0 * h) / 60.0);
    if (hour) *hour = h;
    if (minute) *minute = m;
    if (second) *second = r - 3600.0 * h - 60.0 * m;
}

}  // namespace

void timeCheckYearForY2K(int* year) {
    if (year) *year = static_cast<int>(Y2K(*year));
}

int timeLeapYear(int year) { return IsLeap(Y2K(year)) ? 1 : 0; }

int timeDaysOfMonth(int month) { return (month >= 1 && month <= 12) ? kDaysOfMonth[month - 1] : 0; }

int timeDaysToEndOfMonth(int month) { return (month >= 1 && month <= 12) ? kDaysToEndOfMonth[month - 1] : 0; }

const char* timeDayName(int day, int longForm) {
    if (day < 0 || day > 6) return nullptr;
    return longForm ? kLongDayNames[day] : kShortDayNames[day];
}

const char* timeMonthName(int month, int longForm) {
    if (month < 1 || month > 12) return nullptr;
    return longForm ? kLongMonthNames[month - 1] : kShortMonthNames[month - 1];
}

void timeHMSToSecs(int hour, int minute, int second, int* seconds) {
    if (seconds) *seconds = Saturate(int64_t{3600} * hour + int64_t{60} * minute + second);
}

void timeSecsToHMS(int seconds, int* hour, int* minute, int* second) {
    const int r = static_cast<int>(FloorMod(seconds, kDay));
    const int h = r / 3600;
    const int m = (r - 3600 * h) / 60;
    if (hour) *hour = h;
    if (minute) *minute = m;
    if (second) *second = r - 3600 * h - 60 * m;
}

void timeSecsToHMSdecimal(double seconds, int* hour, int* minute, double* second) {
    int64_t day = 0;
    double r = 0.0;
    SplitDay(seconds, &day, &r);
    HmsOfSecondsOfDay(r, hour, minute, second);
}

int timeGpsSecsToModJulDay(int seconds) { return static_cast<int>(FloorDiv(seconds, kDay) + kMjdOfEpoch); }

int timeModJulDayToJulDay(int mjd, int* year) {
    int64_t y = 0;
    int64_t doy = 0;
    YearOfDayNumber(int64_t{mjd} + kMjdToDayNumber, &y, &doy);
    if (year) *year = Saturate(y);
    return static_cast<int>(doy);
}

int timeGpsSecsToJulianDay(int seconds, int* mjd, int* dayOfYear, int* year) {
    const int m = timeGpsSecsToModJulDay(seconds);
    const int doy = timeModJulDayToJulDay(m, year);
    if (mjd) *mjd = m;
    if (dayOfYear) *dayOfYear = doy;
    return doy;
}

void timeJulianDay(int* day, int* month, int* year, int* dayOfYear, int toDayOfYear) {
    if (!day || !month || !year || !dayOfYear) return;
    const int64_t fullYear = Y2K(*year);
    if (toDayOfYear) {
        *dayOfYear = static_cast<int>(DayOfYear(*day, *month, fullYear));
    } else {
        DateOfDayOfYear(*dayOfYear, fullYear, day, month);
    }
}

int timeJulDayToModJulDay(int dayOfYear, int year) { return Saturate(MjdOf(dayOfYear, Y2K(year))); }

double timeModJulDayToGpsSecs(int mjd) { return static_cast<double>(int64_t{mjd} - kMjdOfEpoch) * 86400.0; }

double timeJulianDayToGpsSeconds(int dayOfYear, int year) {
    return static_cast<double>(MjdOf(dayOfYear, Y2K(year)) - kMjdOfEpoch) * 86400.0;
}

int timeDMYtoGpsWeek(int day, int month, int year) {
    const int64_t fullYear = Y2K(year);
    const int64_t days = MjdOf(DayOfYear(day, month, fullYear), fullYear) - kMjdOfEpoch;
    return Saturate(FloorDiv(days, 7));
}

double timeDMYHMStoGpsSeconds(int day, int month, int year, int hour, int minute, double second) {
    const int64_t fullYear = Y2K(year);
    const int64_t days = MjdOf(DayOfYear(day, month, fullYear), fullYear) - kMjdOfEpoch;
    return static_cast<double>(days) * 86400.0 + 3600.0 * hour + 60.0 * minute + second;
}

void timeGpsSecondstoDMYHMS(double seconds, int* day, int* month, int* year, int* hour, int* minute, double* second) {
    int64_t days = 0;
    double r = 0.0;
    SplitDay(seconds, &days, &r);
    int64_t y = 0;
    int64_t doy = 0;
    YearOfDayNumber(days + kMjdOfEpoch + kMjdToDayNumber, &y, &doy);
    int d = 0;
    int m = 0;
    DateOfDayOfYear(doy, y, &d, &m);
    if (day) *day = d;
    if (month) *month = m;
    if (year) *year = Saturate(y);
    HmsOfSecondsOfDay(r, hour, minute, second);
}

namespace orvek::time {

void MasterRecordOf(double seconds, TimeMasterRecord* out) noexcept {
    if (!out) return;
    seconds = ClampSeconds(seconds);
    const double wholeSeconds = std::floor(seconds);
    const int64_t whole = static_cast<int64_t>(wholeSeconds);
    int ms = static_cast<int>((seconds - wholeSeconds) * 1000.0);
    if (ms > 999) ms = 999;
    out->milliseconds = ms;
    out->wholeSeconds = Saturate(whole);
    out->week = Saturate(FloorDiv(whole, kWeek));
    out->secondsOfWeek = static_cast<int>(FloorMod(whole, kWeek));
    out->secondsOfDay = static_cast<int>(FloorMod(whole, kDay));
    const int64_t mjd = FloorDiv(whole, kDay) + kMjdOfEpoch;
    out->mjd = Saturate(mjd);
    int64_t y = 0;
    int64_t doy = 0;
    YearOfDayNumber(mjd + kMjdToDayNumber, &y, &doy);
    out->year = Saturate(y);
    out->dayOfYear = static_cast<int>(doy);
    timeSecsToHMS(out->secondsOfDay, &out->hour, &out->minute, &out->second);
    DateOfDayOfYear(doy, y, &out->day, &out->month);
}

}  // namespace orvek::time
