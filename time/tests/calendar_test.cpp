// Calendar arithmetic checked against the C library's own calendar and against known GPS dates.
#include "time/calendar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

namespace {

using orvek::time::kUnixSecondsAtEpoch;

/// Time value of a UTC date by the C library (timegm), 1980-01-06 = 0.
std::int64_t TimeValueOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    // The C library counts years from 1900 and months from 0, so March 2100 goes in as 200 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the expected values do not depend on the time zone of the
    // machine.
    return static_cast<std::int64_t>(timegm(&tm)) - kUnixSecondsAtEpoch;
}

// The inverse of TimeValueOf: shifts the time value back to the Unix epoch and splits it as UTC.
// Its results keep the C library's offsets, so callers add 1900 to the year and 1 to the month and
// the day of the year.
std::tm TmOf(std::int64_t timeValue) {
    const std::time_t t = static_cast<std::time_t>(timeValue + kUnixSecondsAtEpoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

// Walks some 3.6 million midnights and compares each conversion, in both directions, with what
// gmtime_r gives for the same day. The loop ends after ten failures, so one systematic error does
// not flood the log.
TEST(CalendarTest, EveryDayFromYear100To9999MatchesTheCLibrary) {
    const std::int64_t first = TimeValueOf(100, 1, 1);
    const std::int64_t last = TimeValueOf(9999, 12, 31);
    // The seed is fixed, so a failing time of day comes up again on the next run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> secondOfDay(0, 86399);
    int failures = 0;
    for (std::int64_t t = first; t <= last && failures < 10; t += 86400) {
        const std::tm tm = TmOf(t);
        const int year = tm.tm_year + 1900;
        const int month = tm.tm_mon + 1;
        const int dayOfYear = tm.tm_yday + 1;
        // The division truncates toward zero, and the correction would turn that into a floor for
        // times before the epoch. Here t is a midnight, so the remainder is 0: -86400 gives -1 +
        // 44244 = 44243.
        const int mjd = static_cast<int>(t / 86400 + (t % 86400 != 0 && t < 0 ? -1 : 0)) + 44244;
        const int sod = secondOfDay(rng);
        // A quarter second is exact in binary and the sum stays well within a double's 53 bits,
        // which is why the checks below can compare with == instead of a tolerance.
        const double value = static_cast<double>(t + sod) + 0.25;

        int d = 0, m = 0, y = 0, h = 0, mi = 0;
        double s = 0;
        timeGpsSecondstoDMYHMS(value, &d, &m, &y, &h, &mi, &s);
        // The time of day is split by integer division: 45015 gives 45015 / 3600 = 12, 45015 %
        // 3600 / 60 = 30 and 45015 % 60 = 15.
        const bool dateOk = d == tm.tm_mday && m == month && y == year && h == sod / 3600 && mi == sod % 3600 / 60 &&
                            s == sod % 60 + 0.25;
        // Fed from the C library's fields and not from the results above, so two opposite errors
        // cannot cancel out.
        const bool backOk =
            timeDMYHMStoGpsSeconds(tm.tm_mday, month, year, sod / 3600, sod % 3600 / 60, sod % 60 + 0.25) == value;
        int yearOfMjd = 0;
        // The order of the operands matters: the first call fills yearOfMjd, and && guarantees
        // that this is done before the next operand compares it.
        const bool mjdOk = timeModJulDayToJulDay(mjd, &yearOfMjd) == dayOfYear && yearOfMjd == year &&
                           timeJulDayToModJulDay(dayOfYear, year) == mjd &&
                           timeModJulDayToGpsSecs(mjd) == static_cast<double>(t) &&
                           timeJulianDayToGpsSeconds(dayOfYear, year) == static_cast<double>(t);
        // The last argument chooses the direction: 1 goes from date to day of year, 0 from day of
        // year to date. The arguments are passed by pointer, so each direction gets its own copies
        // and the year can be checked afterwards.
        int dd = tm.tm_mday, mm = month, yy = year, doy = 0;
        timeJulianDay(&dd, &mm, &yy, &doy, 1);
        int d2 = 0, m2 = 0, y2 = year, doy2 = dayOfYear;
        timeJulianDay(&d2, &m2, &y2, &doy2, 0);
        const bool doyOk = doy == dayOfYear && d2 == tm.tm_mday && m2 == month && yy == year;
        // The right side is a bool, so timeLeapYear has to return exactly 1 or 0, not just some
        // non-zero value.
        const bool leapOk = timeLeapYear(year) == ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
        // Floor is needed for days before the epoch: 1980-01-05 is t = -86400 and belongs to week
        // -1, where truncation would give 0.
        const bool weekOk = timeDMYtoGpsWeek(tm.tm_mday, month, year) ==
                            static_cast<int>(std::floor(static_cast<double>(t) / 604800.0));
        if (!(dateOk && backOk && mjdOk && doyOk && leapOk && weekOk)) {
            ADD_FAILURE() << year << "-" << month << "-" << tm.tm_mday << " date " << dateOk << " back " << backOk
                          << " mjd " << mjdOk << " doy " << doyOk << " leap " << leapOk << " week " << weekOk;
            ++failures;
        }
    }
}

// The step is one second short of a day, so no day is skipped and the time of day moves back by
// one second each round. The counter has 64 bits because the last step goes past INT32_MAX.
TEST(CalendarTest, EveryDayOfThe32BitSecondsRangeMatchesTheCLibrary) {
    // Whole seconds as a 32-bit value: from 1911-12-18 to 2048-01-24, negative values included.
    for (std::int64_t t = INT32_MIN; t <= INT32_MAX; t += 86399) {
        const std::tm tm = TmOf(t);
        int mjd = 0, doy = 0, year = 0;
        const int r = timeGpsSecsToJulianDay(static_cast<int>(t), &mjd, &doy, &year);
        ASSERT_EQ(r, tm.tm_yday + 1) << t;
        ASSERT_EQ(doy, tm.tm_yday + 1) << t;
        ASSERT_EQ(year, tm.tm_year + 1900) << t;
        // Going back from the day number must land on the midnight at or before t: for t = -1 that
        // is -86400.
        ASSERT_EQ(timeModJulDayToGpsSecs(mjd), std::floor(static_cast<double>(t) / 86400.0) * 86400.0) << t;
        int h = 0, mi = 0, s = 0;
        timeSecsToHMS(static_cast<int>(t), &h, &mi, &s);
        ASSERT_EQ(h, tm.tm_hour) << t;
        ASSERT_EQ(mi, tm.tm_min) << t;
        ASSERT_EQ(s, tm.tm_sec) << t;
    }
}

TEST(CalendarTest, TimeValuesBeyond2048KeepTheirDates) {
    // Past 2^31 seconds (2048-01-24 03:14:08) whole seconds no longer fit 32 bits.
    const std::int64_t t = TimeValueOf(2100, 3, 1, 12, 0, 5);
    int d = 0, m = 0, y = 0, h = 0, mi = 0;
    double s = 0;
    timeGpsSecondstoDMYHMS(static_cast<double>(t), &d, &m, &y, &h, &mi, &s);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(y, 2100);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(s, 5.0);
    TimeMasterRecord rec{};
    orvek::time::MasterRecordOf(static_cast<double>(t) + 0.5, &rec);
    EXPECT_EQ(rec.year, 2100);
    // 2100 is divisible by 100 but not by 400, so February has 28 days and 1 March is day 31 + 28
    // + 1 = 60.
    EXPECT_EQ(rec.dayOfYear, 60);
    EXPECT_EQ(rec.week, static_cast<int>(t / 604800));
    EXPECT_EQ(rec.secondsOfWeek, static_cast<int>(t % 604800));
    EXPECT_EQ(rec.wholeSeconds, INT32_MAX);  // saturated, not wrapped
    EXPECT_EQ(rec.milliseconds, 500);
}

// One row of expected values: the time value in seconds since 1980-01-06 00:00 and what it must
// split into. The same row also checks the way back from date to seconds.
struct GpsFact {
    const char* what;
    double value;
    int day, month, year, hour, minute, second;
    int mjd, dayOfYear, week, secondOfWeek;
};

// Each row can be worked out by hand. For leap day 2024, 1393245015 = 2303 * 604800 + 390615, and
// 390615 is four days plus 45015 seconds, which is 12:30:15. The row at -1.0 shows that week and
// day round down, giving week -1 and second 604799.
TEST(CalendarTest, KnownGpsDates) {
    const GpsFact facts[] = {
        {"GPS epoch, week 0", 0.0, 6, 1, 1980, 0, 0, 0, 44244, 6, 0, 0},
        {"start of week 1", 604800.0, 13, 1, 1980, 0, 0, 0, 44251, 13, 1, 0},
        {"2000-01-01", 630720000.0, 1, 1, 2000, 0, 0, 0, 51544, 1, 1042, 518400},
        {"first week roll-over 1999-08-22", 619315200.0, 22, 8, 1999, 0, 0, 0, 51412, 234, 1024, 0},
        {"second week roll-over 2019-04-07", 1238630400.0, 7, 4, 2019, 0, 0, 0, 58580, 97, 2048, 0},
        {"leap day 2024", 1393245015.0, 29, 2, 2024, 12, 30, 15, 60369, 60, 2303, 390615},
        {"week 980, the earliest master", 592704000.0, 18, 10, 1998, 0, 0, 0, 51104, 291, 980, 0},
        {"one second before the epoch", -1.0, 5, 1, 1980, 23, 59, 59, 44243, 5, -1, 604799},
    };
    for (const GpsFact& f : facts) {
        SCOPED_TRACE(f.what);
        TimeMasterRecord rec{};
        orvek::time::MasterRecordOf(f.value, &rec);
        EXPECT_EQ(rec.day, f.day);
        EXPECT_EQ(rec.month, f.month);
        EXPECT_EQ(rec.year, f.year);
        EXPECT_EQ(rec.hour, f.hour);
        EXPECT_EQ(rec.minute, f.minute);
        EXPECT_EQ(rec.second, f.second);
        EXPECT_EQ(rec.mjd, f.mjd);
        EXPECT_EQ(rec.dayOfYear, f.dayOfYear);
        EXPECT_EQ(rec.week, f.week);
        EXPECT_EQ(rec.secondsOfWeek, f.secondOfWeek);
        EXPECT_EQ(timeDMYHMStoGpsSeconds(f.day, f.month, f.year, f.hour, f.minute, f.second), f.value);
        if (f.hour == 0) {
            EXPECT_EQ(timeDMYtoGpsWeek(f.day, f.month, f.year), f.week);
        }
        // The values in the table all fit an int, the largest being 1393245015, so this cast is
        // exact.
        EXPECT_EQ(timeGpsSecsToModJulDay(static_cast<int>(f.value)), f.mjd);
        EXPECT_EQ(static_cast<double>(TimeValueOf(f.year, f.month, f.day, f.hour, f.minute, f.second)), f.value);
    }
}

// A date that does not exist gives day of year 0, and a day of year outside the year gives day 0
// and month 0. Years below 100 are expanded first: 96 counts as 1996 and has 366 days, while 85
// counts as 1985 and has no 29 February.
TEST(CalendarTest, DayOfYearEdges) {
    struct Case {
        int day, month, year, dayOfYear;
    };
    const Case toDayOfYear[] = {
        {29, 2, 2000, 60}, {29, 2, 1900, 0}, {29, 2, 2200, 0}, {31, 12, 2037, 365}, {31, 12, 2000, 366},
        {1, 3, 2004, 61},  {0, 1, 2004, 0},  {32, 1, 2004, 0}, {1, 13, 2004, 0},    {1, 0, 2004, 0},
        {31, 2, 2023, 0},  {29, 2, 4, 60},   {29, 2, 85, 0},   {31, 12, 96, 366},
    };
    for (const Case& c : toDayOfYear) {
        // Starting at -1 tells an answer of 0 apart from a result that was never written.
        int d = c.day, m = c.month, y = c.year, doy = -1;
        timeJulianDay(&d, &m, &y, &doy, 1);
        EXPECT_EQ(doy, c.dayOfYear) << c.day << "/" << c.month << "/" << c.year;
        EXPECT_EQ(y, c.year) << "the caller's year is not changed";
    }
    const Case toDate[] = {{29, 2, 2004, 60}, {1, 3, 2004, 61},  {0, 0, 2003, 366}, {31, 12, 2004, 366},
                           {0, 0, 2004, 0},   {0, 0, 2004, 367}, {1, 3, 2003, 60},  {31, 12, 2003, 365}};
    for (const Case& c : toDate) {
        int d = -1, m = -1, y = c.year, doy = c.dayOfYear;
        timeJulianDay(&d, &m, &y, &doy, 0);
        EXPECT_EQ(d, c.day) << c.dayOfYear << " of " << c.year;
        EXPECT_EQ(m, c.month) << c.dayOfYear << " of " << c.year;
    }
    // An invalid date gives day of year 0, the last day of the year before.
    EXPECT_EQ(timeDMYHMStoGpsSeconds(31, 2, 2023, 0, 0, 0.0), timeDMYHMStoGpsSeconds(31, 12, 2022, 0, 0, 0.0));
}

// The century changes between 69 and 70: 69 becomes 2069 and 70 becomes 1970. From 100 on, a year
// is taken as it stands.
TEST(CalendarTest, TwoDigitYears) {
    struct Case {
        int in, out;
    };
    const Case cases[] = {{5, 2005}, {69, 2069}, {70, 1970}, {85, 1985}, {99, 1999}, {100, 100}, {2024, 2024}};
    for (const Case& c : cases) {
        int y = c.in;
        timeCheckYearForY2K(&y);
        EXPECT_EQ(y, c.out) << c.in;
    }
    // Null has to be accepted; the check is that the call returns.
    timeCheckYearForY2K(nullptr);
    EXPECT_EQ(timeDMYHMStoGpsSeconds(6, 1, 80, 0, 0, 0.0), 0.0);
    EXPECT_EQ(timeDMYHMStoGpsSeconds(1, 1, 69, 0, 0, 0.0), static_cast<double>(TimeValueOf(2069, 1, 1)));
    EXPECT_EQ(timeJulDayToModJulDay(6, 80), 44244);
    EXPECT_EQ(timeJulianDayToGpsSeconds(6, 80), 0.0);
    EXPECT_EQ(timeLeapYear(0), 1);  // 2000
    EXPECT_EQ(timeLeapYear(1900), 0);
    EXPECT_EQ(timeLeapYear(2400), 1);
}

TEST(CalendarTest, TimeOfDay) {
    int h = 0, m = 0, s = 0;
    timeSecsToHMS(-1, &h, &m, &s);
    // Packs the three fields into one number, so 23:59:59 is checked in a single comparison.
    EXPECT_EQ(h * 10000 + m * 100 + s, 235959);
    timeSecsToHMS(INT32_MIN, &h, &m, &s);
    // The remainder of a negative number is negative in C++, hence the added day: -2147483648
    // leaves -11648, which becomes 74752, or 20:45:52.
    EXPECT_EQ(3600 * h + 60 * m + s, (static_cast<std::int64_t>(INT32_MIN) % 86400 + 86400) % 86400);
    double sd = 0;
    // Whole days are dropped: 90061.25 is 86400 + 3661.25, which leaves 01:01:01.25.
    timeSecsToHMSdecimal(90061.25, &h, &m, &sd);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 1);
    EXPECT_DOUBLE_EQ(sd, 1.25);
    timeSecsToHMSdecimal(-0.5, &h, &m, &sd);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_DOUBLE_EQ(sd, 59.5);
    // A value a hair below midnight never gives 24:00:00.
    timeSecsToHMSdecimal(-1e-12, &h, &m, &sd);
    // Doubles near 86400 are about 1.5e-11 apart, so 86400 - 1e-12 rounds to 86400.0 itself, and
    // plain division would then give hour 24.
    EXPECT_LT(h, 24);
    int secs = 0;
    timeHMSToSecs(1, 1, 1, &secs);
    EXPECT_EQ(secs, 3661);
    timeHMSToSecs(1000000, 0, 0, &secs);
    // A million hours are 3.6e9 seconds, more than an int holds, so the result stops at the
    // maximum.
    EXPECT_EQ(secs, INT32_MAX);
    // Non-finite values give a date instead of undefined behaviour.
    int d = -1, mo = -1, y = -1;
    timeGpsSecondstoDMYHMS(std::nan(""), &d, &mo, &y, &h, &m, &sd);
    EXPECT_EQ(y, 1980);
    timeGpsSecondstoDMYHMS(INFINITY, &d, &mo, &y, &h, &m, &sd);
    EXPECT_GT(y, 100000);
    EXPECT_GE(d, 1);
}

// Months count from 1 and days from 0, which is Sunday. The second argument selects the full name
// (1) or the three-letter capitals (0), and an index out of range gives null.
TEST(CalendarTest, NamesAndMonthTables) {
    EXPECT_STREQ(timeMonthName(5, 1), "May");
    EXPECT_STREQ(timeMonthName(9, 1), "September");
    EXPECT_STREQ(timeMonthName(12, 0), "DEC");
    EXPECT_EQ(timeMonthName(0, 0), nullptr);
    EXPECT_EQ(timeMonthName(13, 1), nullptr);
    EXPECT_STREQ(timeDayName(0, 1), "Sunday");
    EXPECT_STREQ(timeDayName(3, 0), "WED");
    EXPECT_EQ(timeDayName(7, 1), nullptr);
    EXPECT_EQ(timeDayName(-1, 0), nullptr);
    EXPECT_EQ(timeDaysOfMonth(2), 28);
    EXPECT_EQ(timeDaysOfMonth(0), 0);
    EXPECT_EQ(timeDaysToEndOfMonth(0), 0);
    // The month tables take no year and describe a common one: January to November are 365 - 31 =
    // 334 days.
    EXPECT_EQ(timeDaysToEndOfMonth(11), 334);
    EXPECT_EQ(timeDaysToEndOfMonth(13), 0);
}

TEST(CalendarTest, RandomValuesSurviveTheRoundTrip) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> dist(0.0, 2147483648.0);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::floor(dist(rng) * 1000.0) / 1000.0;
        int d = 0, m = 0, y = 0, h = 0, mi = 0;
        double s = 0;
        timeGpsSecondstoDMYHMS(v, &d, &m, &y, &h, &mi, &s);
        // Thousandths are not exact in binary, and doubles just below 2^31 lie about 2.4e-7 apart,
        // so the round trip is held to a microsecond and not to equality.
        ASSERT_NEAR(timeDMYHMStoGpsSeconds(d, m, y, h, mi, s), v, 1e-6) << v;
    }
}

}  // namespace
