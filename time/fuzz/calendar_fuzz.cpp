// Fuzz target: every calendar function with any integers and doubles (no overflow, no out-of-range reads).
#include "time/calendar.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Cuts the raw input into six ints and one double and passes them unfiltered to the calendar
// functions in one straight run. Results are discarded, so a failure shows only as a crash or a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int v[6] = {};
    double d = 0.0;
    std::memcpy(v, data, size < sizeof v ? size : sizeof v);
    // With 4-byte ints the double starts at byte 24: a 27-byte input fills three of its bytes and
    // leaves the rest zero.
    if (size > sizeof v) std::memcpy(&d, data + sizeof v, size - sizeof v < sizeof d ? size - sizeof v : sizeof d);
    int a = 0, b = 0, c = 0, e = 0, f = 0;
    double s = 0.0;
    int y = v[2];
    timeCheckYearForY2K(&y);
    (void)timeLeapYear(v[0]);
    (void)timeDaysOfMonth(v[0]);
    (void)timeDaysToEndOfMonth(v[1]);
    (void)timeDayName(v[0], v[1]);
    (void)timeMonthName(v[1], v[0]);
    timeHMSToSecs(v[0], v[1], v[2], &a);
    timeSecsToHMS(v[3], &a, &b, &c);
    timeSecsToHMSdecimal(d, &a, &b, &s);
    (void)timeGpsSecsToModJulDay(v[4]);
    (void)timeModJulDayToJulDay(v[5], &a);
    (void)timeGpsSecsToJulianDay(v[4], &a, &b, &c);
    int day = v[0], month = v[1], year = v[2], doy = v[3];
    timeJulianDay(&day, &month, &year, &doy, 1);
    // Reloaded because the call above had pointers to all four, so both flag values start from the
    // same input.
    day = v[0], month = v[1], year = v[2], doy = v[3];
    timeJulianDay(&day, &month, &year, &doy, 0);
    (void)timeJulDayToModJulDay(v[3], v[2]);
    (void)timeModJulDayToGpsSecs(v[5]);
    (void)timeJulianDayToGpsSeconds(v[3], v[2]);
    (void)timeDMYtoGpsWeek(v[0], v[1], v[2]);
    (void)timeDMYHMStoGpsSeconds(v[0], v[1], v[2], v[3], v[4], d);
    timeGpsSecondstoDMYHMS(d, &a, &b, &c, &e, &f, &s);
    TimeMasterRecord r{};
    orvek::time::MasterRecordOf(d, &r);
    return 0;
}
