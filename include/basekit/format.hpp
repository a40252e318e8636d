// Basekit's degree and time texts (formatting and parsing), input checks and time helpers.
//
// Angles are degrees written as degrees, minutes and seconds with the degree
// sign from DEGREESSYMBOL (a character code: decimal, 0x hexadecimal or 0
// octal; a blank when unset), read once per process. Times are seconds since
// 1970-01-01 00:00 as doubles, shown in the process's local time; times outside
// 0 to 2147483647 give "<InvalidTime>". Results that the original kept in
// static buffers are per-thread texts overwritten by the thread's next call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "basekit/export.hpp"

namespace basekit {

// --- Angles ---------------------------------------------------------------------
/// Formats an angle; format codes %H %E %N %D %d %M %S %P %G %c %e %n %f, with
/// "%-" for signed mode and digits for the precision (default 3).
/// A value that is not a number gives "<InvalidAngle>".
BASEKIT_API const char* DegreesFormat(const char* format, double value);
/// Reads an angle from the stream by the format, starting from the parts of the default; stops
/// quietly at the first mismatch.
BASEKIT_API double DegreesParse(double defaultValue, const char* format, FILE* stream);
/// DegreesParse over a text; the default when the text is NULL.
BASEKIT_API double DegreesParseString(double defaultValue, const char* format, const char* text);

// --- Times ------------------------------------------------------------------------
/// Formats a time: %a %A %b %B %d %m %y %Y %H %M %I %p %P %j %S %s %U, %D = "%d/%m/%y", %T = "%H:%M:%S".
BASEKIT_API const char* TimeFormat(const char* format, double seconds);
/// TimeFormat with "%T" and with "%d/%m/%y".
BASEKIT_API const char* TimeString(double seconds);
BASEKIT_API const char* DateString(double seconds);
/// Reads a time by the format, starting from the local time of the default; -1 on any failure.
BASEKIT_API double TimeParse(double defaultSeconds, const char* format, FILE* stream);
/// TimeParse over a text; -1 when the text is NULL (unlike the original's 0, a valid time).
BASEKIT_API double TimeParseString(double defaultSeconds, const char* format, const char* text);
/// The current time in seconds since 1970, with milliseconds.
BASEKIT_API double TimeDate();
/// Local time of a broken-down time: a non-zero day of the year (counted from 1) sets month and
/// day; a year below 70 means 2000 to 2069. The structure is changed in place.
BASEKIT_API time_t MakeTime(struct tm* broken);
/// The value rounded to n decimals (floor(v * 10^n + 0.5) / 10^n; n <= 0: whole numbers).
BASEKIT_API double pround(double value, int n);
/// reset != 0: remembers now and gives 0; reset == 0: hundredths of a second since then.
BASEKIT_API long elapsed(int reset);
/// Sets TZ to "GMT0" so that local time is UTC (call at start, before threads).
BASEKIT_API void SetTimezoneGMT0();

// --- Input checks (leading white space skipped) --------------------------------------
/// 1 for an optional sign, digits and trailing white space only. The value is stored whenever
/// digits were found and it fits in 32 bits; unlike the original, overflow gives 0.
BASEKIT_API int CheckInteger(const char* text, int32_t* out);
/// 1 for a decimal real (optional sign, digits with an optional point, optional exponent) and
/// trailing white space only; out receives the value when the scan reaches the end. Overflow gives 0.
BASEKIT_API int CheckReal(const char* text, double* out);
/// 1 for a letter or '_' followed by letters, digits and '_' to the end (at most 127); a
/// strsave copy goes to out. Longer identifiers are refused, never cut.
BASEKIT_API int CheckIdentifier(const char* text, char** out);

// --- CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) ---------------------------
BASEKIT_API uint32_t ResetCrc();
/// Adds a block to the running value; -1 for a length of 0 or below (value unchanged).
BASEKIT_API int Crc32Block(const void* data, int length, uint32_t* crc);
BASEKIT_API uint32_t EndOfCrc32Calc(uint32_t crc);
/// Adds the rest of a stream (512-byte blocks); -1 when its error flag is set at the end.
BASEKIT_API int Crc32FileDesc(FILE* stream, uint32_t* crc);
/// Continues the caller's value with a file's bytes and stores the final CRC; on failure
/// SysError "Crc32file(<path>)" and -1.
BASEKIT_API int Crc32File(const char* path, uint32_t* crc);

}  // namespace basekit
