// Calendar arithmetic on time values (seconds since 1980-01-06, 86400 s a day) and readings of the master clock.
//
// Every function is exported with C linkage and is fetched by name by the programs that load
// the time library. Years given to the date functions pass the two-digit rule first (5 is 2005,
// 85 is 1985); the caller's year is not changed. Days, weeks and dates of negative time values
// are counted downwards (-1 s is 1980-01-05 23:59:59). Whole numbers that do not fit 32 bits
// saturate at the 32-bit limits; the dates themselves are exact over the whole 32-bit range of
// modified Julian days.
#pragma once

#include "time/export.hpp"
#include "time/time_types.hpp"

// --- Pure functions ---------------------------------------------------------
/// A year below 70 gets 2000 added; else a year below 100 gets 1900 added. NULL is ignored.
ORVEK_TIME_API void timeCheckYearForY2K(int* year);
/// 1 for a leap year (Gregorian rule, two-digit years allowed), else 0.
ORVEK_TIME_API int timeLeapYear(int year);
/// Days of month 1-12 in a common year, 0 outside.
ORVEK_TIME_API int timeDaysOfMonth(int month);
/// Days of a common year up to the end of month 1-12, 0 outside (0 for month 0).
ORVEK_TIME_API int timeDaysToEndOfMonth(int month);
/// English day name, day 0 = Sunday; long form when longForm is non-zero, else "SUN"...; NULL outside 0-6.
ORVEK_TIME_API const char* timeDayName(int day, int longForm);
/// English month name, month 1 = January; long or "JAN"...; NULL outside 1-12.
ORVEK_TIME_API const char* timeMonthName(int month, int longForm);
/// *seconds = 3600 hour + 60 minute + second.
ORVEK_TIME_API void timeHMSToSecs(int hour, int minute, int second, int* seconds);
/// Time of day of seconds (negative seconds count back from midnight: -1 is 23:59:59).
ORVEK_TIME_API void timeSecsToHMS(int seconds, int* hour, int* minute, int* second);
/// As timeSecsToHMS with the fraction kept in *second.
ORVEK_TIME_API void timeSecsToHMSdecimal(double seconds, int* hour, int* minute, double* second);
/// Modified Julian day of a time value in whole seconds.
ORVEK_TIME_API int timeGpsSecsToModJulDay(int seconds);
/// Day of year (1-366) and *year of a modified Julian day.
ORVEK_TIME_API int timeModJulDayToJulDay(int mjd, int* year);
/// MJD, day of year and year of a time value in whole seconds; returns the day of year.
ORVEK_TIME_API int timeGpsSecsToJulianDay(int seconds, int* mjd, int* dayOfYear, int* year);
/// Date to day of year (toDayOfYear non-zero; 0 for an invalid date) or day of year to date
/// (toDayOfYear zero; day and month 0 for an invalid day of year).
ORVEK_TIME_API void timeJulianDay(int* day, int* month, int* year, int* dayOfYear, int toDayOfYear);
/// Modified Julian day of a day of year (0 is the last day of the year before).
ORVEK_TIME_API int timeJulDayToModJulDay(int dayOfYear, int year);
/// Time value of 00:00 of a modified Julian day: (mjd - 44244) x 86400.
ORVEK_TIME_API double timeModJulDayToGpsSecs(int mjd);
/// Time value of 00:00 of a day of year.
ORVEK_TIME_API double timeJulianDayToGpsSeconds(int dayOfYear, int year);
/// GPS week of 00:00 of a date.
ORVEK_TIME_API int timeDMYtoGpsWeek(int day, int month, int year);
/// Time value of a date and time of day. An invalid date gives day of year 0, the last day of
/// the year before (callers validate with timeJulianDay).
ORVEK_TIME_API double timeDMYHMStoGpsSeconds(int day, int month, int year, int hour, int minute, double second);
/// Date and time of day of a time value (the fraction of the second kept).
ORVEK_TIME_API void timeGpsSecondstoDMYHMS(double seconds, int* day, int* month, int* year, int* hour, int* minute,
                                           double* second);

// --- Readings of the current master time t = timeGetSeconds() ----------------
ORVEK_TIME_API void timeGetMaster(TimeMasterRecord* out);
ORVEK_TIME_API double timeGetSecondsOfWeek();
ORVEK_TIME_API double timeGetSecondsOfDay();
/// trunc(t + 0.5): whole seconds, rounded.
ORVEK_TIME_API int timeGetSecondsSince1980();
ORVEK_TIME_API int timeGetWeekNumber();
ORVEK_TIME_API int timeGetJulianDay();
ORVEK_TIME_API int timeGetModJulianDay();
ORVEK_TIME_API void timeGetDMYHMS(int* day, int* month, int* year, int* hour, int* minute, double* second);
ORVEK_TIME_API void timeGetHMS(int* hour, int* minute, double* second);
ORVEK_TIME_API void timeGetDMY(int* day, int* month, int* year);

namespace orvek::time {
/// Calendar form of any time value, as timeGetMaster fills it for the master.
__attribute__((visibility("default"))) void MasterRecordOf(double seconds, TimeMasterRecord* out) noexcept;
}  // namespace orvek::time
