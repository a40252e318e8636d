// Printing of definitions and values: normal values, times in UTC and angles by purpose, names, records.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "internal.hpp"
#include "platform/settings.hpp"
#include "schemix/iterate.hpp"
#include "schemix/print.hpp"

using namespace schemix;

namespace {

// Stands for a caller's buffer or value of unknown size.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
// Subtracted from FP_HP times, and from FP_ACAD_DAYS after turning days into seconds, to reach the
// seconds since 1970 that printTime works with.
constexpr double kHpOffset = 210866803200.0;
// Added to FP_GPS times to reach seconds since 1970; the format code %G takes it off again.
constexpr double kGpsOffset = 315964800.0;

// --- One value through a caller's format ----------------------------------------

// The one value a caller's format is applied to.
struct Arg {
    // Tells which member holds the value: integer, real or text.
    enum Kind { Integer, Real, Text } kind;
    long long integer = 0;
    unsigned bits = 32;  // width of an integer value, for unsigned conversions
    double real = 0;
    std::string text;
};

// A real as a 64-bit integer, truncated toward zero; NaN gives 0, huge values the limits.
long long realToInteger(double v) {
    // NaN is the one value that differs from itself.
    if (!(v == v)) return 0;
    // Converting a double beyond the 64-bit range is undefined, so the limits are applied slightly
    // inside it; 2^63 is about 9.22e18.
    if (v >= 9.2e18) return std::numeric_limits<long long>::max();
    if (v <= -9.2e18) return std::numeric_limits<long long>::min();
    return (long long)v;
}

// Applies a printf-like format with one value conversion (and ".*" taking the
// precision) to the value; refuses conversions that do not fit it.
int applyFormat(std::string& out, const char* fmt, const Arg& arg, int precision) {
    // There is one value to print, so a second conversion is refused. A format with none at all is
    // accepted and yields its plain text.
    bool used = false;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        // The conversion is rebuilt piece by piece, so that what reaches format() matches the type
        // of the argument passed with it.
        std::string spec = "%";
        const char* q = p + 1;
        while (*q && std::strchr("-+ #0", *q)) spec += *q++;
        while (*q >= '0' && *q <= '9') spec += *q++;
        // A width taken from an argument is refused, since there is no argument to supply it.
        if (*q == '*') return SCX_INVALID_ARGUMENT;
        if (*q == '.') {
            spec += *q++;
            if (*q == '*') {
                // The precision is written in as digits: "%.*f" with 2 becomes "%.2f".
                spec += std::to_string(precision < 0 ? 0 : precision);
                ++q;
            } else {
                while (*q >= '0' && *q <= '9') spec += *q++;
            }
        }
        while (*q && std::strchr("hlLqjzt", *q)) ++q;  // length modifiers: we give our own
        const char conv = *q;
        // The first test catches a format that ends in the middle of a conversion.
        if (!conv || used) return SCX_INVALID_ARGUMENT;
        used = true;
        // Cuts a sign-extended negative down to its own width: a 16-bit -1 prints as ffff with %x,
        // not as sixteen digits. Shifting by 64 would be undefined, hence the separate case.
        const uint64_t mask = arg.bits >= 64 ? ~0ull : ((1ull << arg.bits) - 1);
        switch (conv) {
        case 'd':
        case 'i':
            if (arg.kind == Arg::Text) return SCX_INVALID_ARGUMENT;
            // A real is truncated toward zero, so 2.9 prints as 2 with %d.
            out += format((spec + "lld").c_str(), arg.kind == Arg::Real ? realToInteger(arg.real) : arg.integer);
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (arg.kind == Arg::Text) return SCX_INVALID_ARGUMENT;
            unsigned long long v = arg.kind == Arg::Real ? (unsigned long long)realToInteger(arg.real)
                                                         : (unsigned long long)(arg.integer) & mask;
            out += format((spec + "ll" + conv).c_str(), v);
            break;
        }
        case 'c':
            if (arg.kind == Arg::Text) {
                // A text fits %c only when it is exactly one character long.
                if (arg.text.size() != 1) return SCX_INVALID_ARGUMENT;
                out += format((spec + 'c').c_str(), arg.text[0]);
            } else if (arg.kind == Arg::Integer) {
                out += format((spec + 'c').c_str(), int(arg.integer & 0xFF));
            } else {
                return SCX_INVALID_ARGUMENT;
            }
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (arg.kind == Arg::Text) return SCX_INVALID_ARGUMENT;
            // Integers are accepted as well: 5 with %.1f prints 5.0.
            out += format((spec + conv).c_str(), arg.kind == Arg::Real ? arg.real : double(arg.integer));
            break;
        case 's':
            if (arg.kind != Arg::Text) return SCX_INVALID_ARGUMENT;
            out += format((spec + 's').c_str(), arg.text.c_str());
            break;
        default: return SCX_INVALID_ARGUMENT;
        }
        // Leaves p on the conversion letter; the loop's increment steps past it.
        p = q;
    }
    return SCX_OK;
}

// A value in memory, of a known number of readable bytes.
struct Value {
    const uint8_t* p;
    size_t room;
};

// Stops at the terminator, at max or at the end of the readable bytes, whichever comes first, so a
// full character array needs no terminator.
std::string textOf(const Value& v, size_t max) {
    const size_t n = boundedLength(reinterpret_cast<const char*>(v.p), std::min(max, v.room));
    return std::string(reinterpret_cast<const char*>(v.p), n);
}

// Loads the numeric types that times and angles may be stored in. For any other type it returns
// false and leaves x unset.
bool readReal(const Value& v, unsigned type, double& x) {
    switch (type) {
    case FT_LONG: x = load<int32_t>(v.p); return true;
    case FT_ULONG: x = load<uint32_t>(v.p); return true;
    case FT_FLOAT: x = load<float>(v.p); return true;
    case FT_DOUBLE: x = load<double>(v.p); return true;
    default: return false;
    }
}

// Keeps the precision within 0 to 15, about as many decimal digits as a double carries.
int clampPrecision(int p) { return p < 0 ? 0 : p > 15 ? 15 : p; }

// Loads the value according to its type, picks a default format and leaves the printing to
// applyFormat. A format from the caller replaces the default, but must still suit the kind of
// value.
int printNormal(std::string& out, const Value& v, unsigned type, unsigned count, int precision, const char* fmt) {
    Arg a{Arg::Integer};
    const char* def = nullptr;
    switch (type) {
    case FT_STRING:
        a.kind = Arg::Text;
        a.text = textOf(v, kUnbounded);
        def = "%s";
        break;
    case FT_CHAR:
    case FT_UCHAR:
        // A nonzero count makes this a character array, printed as text of at most count
        // characters.
        if (count) {
            a.kind = Arg::Text;
            a.text = textOf(v, count);
            def = "%s";
        } else if (type == FT_CHAR) {
            // Written directly, without a format; def stays null for this type, so falling through
            // to applyFormat would hand it a null pointer.
            if (!fmt) {
                out += char(v.p[0]);
                return SCX_OK;
            }
            a.integer = v.p[0];
            a.bits = 8;
        } else {
            a.integer = v.p[0];
            a.bits = 8;
            def = "0x%X";
        }
        break;
    case FT_SHORT:
        a.integer = load<int16_t>(v.p);
        a.bits = 16;
        def = "%d";
        break;
    case FT_USHORT:
        a.integer = load<uint16_t>(v.p);
        a.bits = 16;
        def = "%u";
        break;
    case FT_LONG:
        a.integer = load<int32_t>(v.p);
        def = "%d";
        break;
    case FT_ULONG:
    case FT_ENUM:
        // Without names an enumeration is printed as its number; printEnum is what looks up the
        // names.
        a.integer = load<uint32_t>(v.p);
        def = "%u";
        break;
    case FT_FLAGS:
        a.integer = load<uint32_t>(v.p);
        def = "0x%X";
        break;
    case FT_FLOAT:
    case FT_DOUBLE:
        a.kind = Arg::Real;
        a.real = type == FT_FLOAT ? double(load<float>(v.p)) : load<double>(v.p);
        // The star is replaced by the clamped precision in applyFormat.
        def = "%.*f";
        break;
    default: return SCX_BAD_TYPE;
    }
    return applyFormat(out, fmt ? fmt : def, a, clampPrecision(precision));
}

// --- Times ----------------------------------------------------------------------------

struct Civil {
    long long year;
    unsigned month, day, yday, wday;
};

// Turns days since 1970-01-01 into a Gregorian date. Years are taken to begin in March, so the
// leap day falls at the end and month lengths follow one formula. For day 0: z is 719468, era 4,
// doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 1969 + 1.
Civil civilFromDays(long long z) {
    const long long days = z;
    z += 719468;
    // 400 Gregorian years have 146097 days. The adjustment makes the division round down for
    // negative z too, so doe stays within 0 to 146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March: 0 to 9 are March to December, 10 and 11 are January and February of
    // the next calendar year, which is why the year is raised for m <= 2.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    Civil c{y + (m <= 2), m, d, 0, unsigned((days % 7 + 11) % 7)};  // 1970-01-01 was a Thursday
    const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
    static const unsigned before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // The table holds the days before each month of a common year. For 1 March of a leap year this
    // gives 59 + 1 + 1 = 61.
    c.yday = before[m - 1] + d + (leap && m > 2 ? 1 : 0);
    return c;
}

// Brings each kind of time to seconds since 1970, rounds to the precision, splits the result into
// date and clock and then expands the format codes.
int printTime(std::string& out, const Value& v, unsigned type, unsigned purpose, int precision, const char* fmt) {
    double x;
    if (!readReal(v, type, x)) return SCX_BAD_TYPE;
    switch (purpose) {
    case FP_HP: x -= kHpOffset; break;
    case FP_ANSI:
    // Seconds since midnight are used as they are and fall on 1970-01-01, so 3661 prints as
    // 01:01:01.
    case FP_SSM: break;
    case FP_GPS: x += kGpsOffset; break;
    case FP_ACAD_DAYS: x = x * 86400.0 - kHpOffset; break;
    default: return SCX_BAD_PURPOSE;
    }
    if (!fmt) return SCX_INVALID_ARGUMENT;
    const int p = clampPrecision(precision);
    const double scale = std::pow(10.0, p);
    // Rounding must precede the split so that it carries into minutes, hours and date: 59.999 with
    // precision 2 becomes 60.00 and prints as one minute and 00.00 seconds, not as second 60.
    const double rounded = std::floor(x * scale + 0.5) / scale;
    // Whole seconds as a 64-bit count (no 2038 limit); negative or absurd values are invalid.
    if (!(rounded >= 0 && rounded < 253402300800.0)) {  // before 1970 or after 9999
        out += "<INVALID-TIME>";
        return SCX_OK;
    }
    const long long whole = (long long)rounded;
    const double seconds = std::fmod(rounded, 60.0);
    const Civil c = civilFromDays(whole / 86400);
    const unsigned secOfDay = unsigned(whole % 86400);
    const unsigned hour = secOfDay / 3600, minute = secOfDay / 60 % 60;
    static const char* const wd[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const mn[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
    // Two digits for the seconds, plus the point and p decimals if there are any: 7.5 with
    // precision 2 prints as 07.50.
    const int width = p == 0 ? 2 : p + 3;
    for (const char* q = fmt; *q; ++q) {
        if (*q != '%') {
            out += *q;
            continue;
        }
        const char code = *++q;
        // A lone '%' at the end of the format is dropped.
        if (!code) break;
        switch (code) {
        case 'a': out += std::string(wd[c.wday], 3); break;
        case 'A': out += wd[c.wday]; break;
        case 'b': out += std::string(mn[c.month - 1], 3); break;
        case 'B': out += mn[c.month - 1]; break;
        case 'd': out += format("%02u", c.day); break;
        case 'm': out += format("%02u", c.month); break;
        case 'y': out += format("%02lld", c.year % 100); break;
        case 'H': out += format("%02u", hour); break;
        case 'M': out += format("%02u", minute); break;
        // Hours 0 and 12 both print as 12 on the twelve-hour clock.
        case 'I': out += format("%.2u", hour % 12 == 0 ? 12u : hour % 12); break;
        case 'p': out += hour >= 12 ? "pm" : "am"; break;
        case 'P': out += hour >= 12 ? "PM" : "AM"; break;
        case 'Y': out += format("%04lld", c.year); break;
        case 'j': out += format("%3u", c.yday); break;
        case 'S': out += format("%0*.*f", width, p, seconds); break;
        // Seconds and decimals without a point: 7.5 with precision 2 is 750, padded to 0750.
        case 's': out += format("%0*.0f", p + 2, seconds * scale); break;
        case 'U': out += format("%.*f", p, rounded); break;
        case 'G': out += format("%.*f", p, rounded - kGpsOffset); break;
        case 'Z': out += "UTC"; break;  // times are printed in UTC
        // An unknown code prints as itself, which also makes "%%" give a percent sign.
        default: out += code; break;
        }
    }
    return SCX_OK;
}

// --- Angles ---------------------------------------------------------------------------

int printDegrees(std::string& out, const Value& v, unsigned type, unsigned purpose, int precision, const char* fmt) {
    // Splits the angle into degrees, minutes and rounded seconds of its absolute value, with the
    // sign kept apart, then expands the format codes.
    double x;
    if (!readReal(v, type, x)) return SCX_BAD_TYPE;
    if (!isAnglePurpose(purpose)) return SCX_BAD_PURPOSE;
    if (!fmt) {
        switch (purpose) {
        case FP_DEGREES: fmt = "%d%c"; break;
        case FP_HEADING: fmt = "%-d%c%M'%S\""; break;
        case FP_LATITUDE: fmt = "%d%c%M'%S\" %n"; break;
        // Reached by whatever angle purpose has no case of its own above.
        default: fmt = "%d%c%M'%S\" %e"; break;
        }
    }
    // The limit also keeps the whole degrees within a 32-bit long.
    if (!std::isfinite(x) || std::fabs(x) > 1e9) {
        out += "<INVALID-ANGLE>";
        return SCX_OK;
    }
    const int p = clampPrecision(precision);
    // The sign must be held separately: for -0.5 the whole degrees are 0 and could not show it.
    int s = 1;
    if (x < 0) {
        s = -1;
        x = -x;
    }
    long deg = long(std::floor(x));
    const double frac = x - double(deg);
    long minutes = long(std::floor(60.0 * frac));
    const double scale = std::pow(10.0, p);
    double sec = std::floor((60.0 * frac - double(minutes)) * 60.0 * scale + 0.5) / scale;
    // Rounding can bring the seconds to 60, which then carries upward. 12.9999999 with precision 0
    // splits into 12, 59 and 59.99964; the seconds round to 60, the minutes reach 60, and the
    // result is 13 0 0.
    if (sec >= 60.0) {
        ++minutes;
        sec -= 60.0;
        if (minutes >= 60) {
            minutes = 0;
            ++deg;
        }
    }
    const int width = p == 0 ? 2 : p + 3;
    const char sign = SchemixDegreeSign();
    // Set by "%-" and kept for the rest of the format, so a later %d shows the sign as well.
    bool signedMode = false;
    auto degrees = [&] {
        if (signedMode) out += s < 0 ? '-' : '+';
        out += format("%3ld", deg);
    };
    for (const char* q = fmt; *q; ++q) {
        if (*q != '%') {
            out += *q;
            continue;
        }
        char code = *++q;
        if (!code) break;
        if (code == '-') {
            signedMode = true;
            degrees();
            // "%-" prints the degrees by itself; a following 'd' belongs to it and must not be
            // copied as text.
            if (q[1] == 'd') ++q;
            continue;
        }
        switch (code) {
        case 'd': degrees(); break;
        case 'D': {
            // Gives whole degrees from 0 to 359. -10 exactly gives 350, while -10 with minutes or
            // seconds gives 349. The second modulo brings large negative angles into range: -725
            // leads to -365, then -5, then 355.
            const long o = (s < 0 && (minutes != 0 || sec != 0)) ? 359 : 360;
            out += format("%ld", ((o + s * deg) % 360 + 360) % 360);
            break;
        }
        case 'M': out += format("%2ld", minutes); break;
        case 'm': out += format("%0*.*f", width, p, double(minutes) + sec / 60.0); break;
        case 'S': out += format("%0*.*f", width, p, sec); break;
        case 'c': out += sign; break;
        case 'e': out += s < 0 ? 'W' : 'E'; break;
        case 'n': out += s < 0 ? 'S' : 'N'; break;
        default: out += code; break;
        }
    }
    return SCX_OK;
}

// --- Enumeration and flag names ----------------------------------------------------------

int printEnum(std::string& out, const Value& v, unsigned type, unsigned index, const msgfmt* b, const char* sep) {
    // Names can be found only through the definition: index is the record of the enumeration or
    // flag field itself, and its members follow it directly.
    if (!b || index >= b->count) return SCX_INVALID_ARGUMENT;
    const msgfield* rec = SchemixFieldRecords(b);
    if (rec[index].type != type) return SCX_INVALID_ARGUMENT;
    if (type != FT_ENUM && type != FT_FLAGS) return SCX_BAD_TYPE;
    const uint32_t value = load<uint32_t>(v.p);
    if (type == FT_ENUM) {
        // The run of FT_MEMBER records ends the list, and the count of a member holds its value.
        // The first match wins.
        for (unsigned i = index + 1; i < b->count && rec[i].type == FT_MEMBER; ++i) {
            if (rec[i].count == value) {
                out += SchemixFieldName(b, rec[i]);
                return SCX_OK;
            }
        }
        return SCX_VALUE_UNDEFINED;
    }
    // Bits not yet explained by a name. A member is printed when all its bits are still present,
    // and these are then removed, so with overlapping members the earlier one takes precedence.
    uint32_t rest = value;
    bool first = true;
    for (unsigned i = index + 1; i < b->count && rec[i].type == FT_MEMBER; ++i) {
        const uint32_t bits = rec[i].count;
        if ((rest & bits) == bits) {
            if (!first) out += sep ? sep : ", ";
            out += SchemixFieldName(b, rec[i]);
            first = false;
            rest &= ~bits;
        }
    }
    // Names found so far stay in the text even when bits are left over: 7 with members 1 and 2
    // gives both names and SCX_VALUE_UNDEFINED, and deliver passes on both.
    return rest ? SCX_VALUE_UNDEFINED : SCX_OK;
}

// Chooses the printer by purpose, and for ordinary values by type. The printers for times and
// angles need a format, so a default is supplied here.
int printDataEx(std::string& out, const Value& v, unsigned type, unsigned purpose, unsigned count, unsigned index,
                const msgfmt* b, int precision, const char* fmt) {
    // An empty format counts as none.
    const bool given = fmt && *fmt;
    switch (purpose) {
    case FP_HP:
    case FP_ANSI:
    case FP_GPS:
    case FP_ACAD_DAYS: return printTime(out, v, type, purpose, precision, given ? fmt : "%d/%m/%Y %H:%M:%S");
    case FP_SSM: return printTime(out, v, type, purpose, precision, given ? fmt : "%H:%M:%S");
    case FP_DEGREES: return printDegrees(out, v, type, purpose, precision, given ? fmt : "%-d%c%M'%S\"");
    case FP_LATITUDE: return printDegrees(out, v, type, purpose, precision, given ? fmt : "%d%c%M'%S\" %n");
    case FP_LONGITUDE: return printDegrees(out, v, type, purpose, precision, given ? fmt : "%d%c%M'%S\" %e");
    // "%.f" means no decimals, so the precision argument has no effect on this default.
    case FP_EASTING: return printNormal(out, v, type, count, precision, given ? fmt : "E %.f");
    case FP_NORTHING: return printNormal(out, v, type, count, precision, given ? fmt : "N %.f");
    default:
        // Names need the definition; without it enumerations and flags print as numbers. A
        // caller's format is not applied to names.
        if (b && (type == FT_ENUM || type == FT_FLAGS)) return printEnum(out, v, type, index, b, nullptr);
        return printNormal(out, v, type, count, precision, given ? fmt : nullptr);
    }
}

// Bounds check of the field printers; gives the readable value.
int fieldValue(const void* record, uint32_t length, const msguser* e, Value& v) {
    if (!record || !e) return SCX_INVALID_ARGUMENT;
    // Tested before the subtraction below, which could otherwise wrap around.
    if (e->offset >= length) return SCX_OUTSIDE;
    const uint32_t room = length - e->offset;
    // A String_t has no fixed size to test; textOf stops at the end of the room instead.
    if (e->type != FT_STRING) {
        const uint32_t need = e->count ? uint32_t(e->count) * e->size : e->size;
        if (need > room) return SCX_OUTSIDE;
        // The value is loaded by its type, whatever size the descriptor states, so the type's own
        // size must fit as well.
        if (SchemixTypeSize(e->type) > room) return SCX_OUTSIDE;
    }
    v = Value{static_cast<const uint8_t*>(record) + e->offset, room};
    return SCX_OK;
}

// Copies a result into the caller's text: always on success; on failure only
// when the printer wrote something (flag names found before an undefined bit).
int deliver(char* out, size_t room, const std::string& text, int code) {
    if (code != SCX_OK && !(code == SCX_VALUE_UNDEFINED && !text.empty())) return code;
    // Not even the terminator would fit.
    if (room == 0) return SCX_IO;
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    // A text that is too long is cut but still terminated, and reported: room 4 for "12345" gives
    // "123" and SCX_IO.
    return n < text.size() ? SCX_IO : code;
}

// For entry points that receive only a pointer; the caller vouches for enough readable bytes.
Value unbounded(const void* value) { return Value{static_cast<const uint8_t*>(value), kUnbounded}; }

// --- Records ----------------------------------------------------------------------------

struct RecordText {
    std::string out;
    const msgfmt* block;
    uint32_t length;
    bool names, multi;
    int depth = 0;
    bool first = true;
    int error = 0;
};

// Called for each element and for the start and end of structures and arrays. A structure of two
// numbers comes out on one line as { 1, 2 }. A nonzero return signals that printing cannot go on.
int recordItem(void* user, msguser* e, void* record) {
    auto* r = static_cast<RecordText*>(user);
    const bool end = e->type == FT_STRUCT_END || e->type == kSchemixEventArrayEnd;
    if (end) {
        // Prevents a comma before the closing bracket. The branch below then clears first, so the
        // next sibling is separated again.
        r->first = true;
        --r->depth;
    }
    if (r->multi) {
        r->out.append(size_t(std::max(r->depth, 0)) * 4, ' ');
    } else if (r->first) {
        r->first = false;
    } else {
        r->out += ", ";
    }
    if (end) {
        r->out += e->type == FT_STRUCT_END ? " }" : " ]";
        return 0;
    }
    if (r->names) {
        r->out += e->name;
        r->out += '=';
    }
    switch (e->type) {
    case FT_STRING:
    case FT_CHAR: {
        Value v;
        int c = fieldValue(record, r->length, e, v);
        if (!c) {
            // The quotes go around the text only when the field lies inside the record.
            r->out += '"';
            c = printDataEx(r->out, v, e->type, e->purpose, e->count, e->index, r->block, 2, nullptr);
            r->out += '"';
        }
        if (c) return r->error = c, 1;
        break;
    }
    case FT_UCHAR:
    case FT_SHORT:
    case FT_USHORT:
    case FT_LONG:
    case FT_ULONG:
    case FT_FLOAT:
    case FT_DOUBLE:
    case FT_ENUM:
    case FT_FLAGS: {
        Value v;
        int c = fieldValue(record, r->length, e, v);
        if (!c) c = printDataEx(r->out, v, e->type, e->purpose, e->count, e->index, r->block, 2, nullptr);
        if (c) return r->error = c, 1;
        break;
    }
    case FT_STRUCT:
        r->out += "{ ";
        ++r->depth;
        // The first item inside the bracket takes no comma.
        r->first = true;
        break;
    case kSchemixEventArrayBegin:
        r->out += "[ ";
        ++r->depth;
        r->first = true;
        break;
    default: return 1;
    }
    if (r->multi) r->out += '\n';
    return 0;
}

// Checks the arguments and the layout version, then lets the iterator feed recordItem.
int printRecord(std::string& out, const msgfmt* b, const void* record, uint32_t length, int names, int multi) {
    if (!b || !record || length == 0) return SCX_INVALID_ARGUMENT;
    if (b->version != kSchemixFormatVersion) return SCX_BAD_VERSION;
    RecordText r{{}, b, length, names != 0, multi != 0};
    int e = SchemixIterateExN(b, const_cast<void*>(record), length, recordItem, &r, 1);
    // Moved out on failure too, so the caller can deliver the part printed before the error.
    out = std::move(r.out);
    // An element that lies outside the record is an element that cannot be printed.
    return e == SCX_OUTSIDE ? SCX_UNION : e;
}

// --- Definition listing -----------------------------------------------------------------

std::string identifier(const char* name) {
    std::string s = name;
    // Plain ASCII ranges, so the result does not depend on the locale. "2nd rate" becomes
    // _nd_rate, since a digit may not come first.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (size_t i = 0; i < s.size(); ++i)
        if (!letter(s[i]) && (i == 0 || !(s[i] >= '0' && s[i] <= '9'))) s[i] = '_';
    return s;
}

// Lists the direct members of parent, or of the whole definition when it is null, and calls itself
// for nested blocks. A level whose members cannot be fetched, with 256 as the most per level,
// prints nothing.
void listLevel(std::string& out, const msgfmt* b, const msguser* parent, int depth) {
    msguser members[256];
    int n = 0;
    if (SchemixGetFields(b, parent, members, 256, &n) != SCX_OK) return;
    const unsigned parentType = parent ? unsigned(parent->type) : unsigned(FT_STRUCT);
    for (int k = 0; k < n; ++k) {
        const msguser& m = members[k];
        // Members of flags and constants have no storage; they are listed as unindented defines
        // with the value taken from count.
        if (parentType == FT_FLAGS || parentType == FT_CONSTANTS) {
            out += format("#define %s %d\n", identifier(m.name).c_str(), int(m.count));
            continue;
        }
        out.append(size_t(depth) * 4, ' ');
        out += SchemixTypeName(m.type);
        if (parentType == FT_ENUM) {
            out += format(" %s = %d,\n", identifier(m.name).c_str(), int(m.count));
            continue;
        }
        const bool block = m.type == FT_STRUCT || m.type == FT_UNION || m.type == FT_ENUM || m.type == FT_FLAGS;
        if (block) {
            out += '\n';
            listLevel(out, b, &m, depth + 1);
            out.append(size_t(depth) * 4, ' ');
            // Relies on the end code of each of these block types being the one right after its
            // start code.
            out += SchemixTypeName(m.type + 1);
        }
        out += ' ';
        out += m.name;
        // For ordinary fields count is the array length; for a member it is the value, so it gets
        // no brackets.
        if (m.count && m.type != FT_MEMBER) out += format("[%d]", int(m.count));
        out += ';';
        const char* purpose = SchemixPurposeName(m.purpose);
        if (*purpose) out += format(" /* %s */", purpose);
        out += '\n';
        if (m.type == FT_CONSTANTS) listLevel(out, b, &m, depth + 1);
    }
}

std::string listing(const msgfmt* b) {
    std::string out = "struct {\n";
    // A null definition or another format version yields an empty pair of braces.
    if (b && b->version == kSchemixFormatVersion) listLevel(out, b, nullptr, 1);
    out += "}\n";
    return out;
}

}  // namespace

// Reads the character code from the environment on the first call and keeps it, so later changes
// have no effect. Base 0 accepts both 176 and 0xB0; a missing, non-numeric or out-of-range setting
// gives a space.
char SchemixDegreeSign() {
    static const char sign = [] {
        const char* v = std::getenv(orvek::settings::kDegreesSymbol);
        if (!v) return ' ';
        char* end = nullptr;
        long x = std::strtol(v, &end, 0);
        if (end == v || x < 1 || x > 255) return ' ';
        return char(x);
    }();
    return sign;
}

void SchemixPrintDefinition(FILE* stream, const msgfmt* block) {
    if (!stream) return;
    const std::string text = listing(block);
    std::fwrite(text.data(), 1, text.size(), stream);
}

int SchemixPrintDefinitionN(char* out, size_t room, const msgfmt* block) {
    // Unlike SchemixPrintDefinition, a null definition is an error here.
    if (!out || !block) return SCX_INVALID_ARGUMENT;
    return deliver(out, room, listing(block), SCX_OK);
}

// Defines a pair of functions: the plain one assumes a large enough buffer, the N one respects
// room. The call argument is pasted into the body, so it can use text and the parameters by name;
// the void casts silence warnings where it leaves some out.
#define SCHEMIX_VALUE_PRINTER(Name, call)                                                                 \
    int Name(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count, int precision,  \
             const char* format) {                                                                        \
        return Name##N(out, kUnbounded, value, type, purpose, count, precision, format);                  \
    }                                                                                                     \
    int Name##N(char* out, size_t room, const void* value, uint8_t type, uint8_t purpose, uint16_t count, \
                int precision, const char* format) {                                                      \
        if (!out || !value) return SCX_INVALID_ARGUMENT;                                                  \
        (void)purpose;                                                                                    \
        (void)count;                                                                                      \
        std::string text;                                                                                 \
        int code = call;                                                                                  \
        return deliver(out, room, text, code);                                                            \
    }

SCHEMIX_VALUE_PRINTER(SchemixPrintNormalData, printNormal(text, unbounded(value), type, count, precision, format))
SCHEMIX_VALUE_PRINTER(SchemixPrintTimeData, printTime(text, unbounded(value), type, purpose, precision, format))
SCHEMIX_VALUE_PRINTER(SchemixPrintDegreesData, printDegrees(text, unbounded(value), type, purpose, precision, format))

int SchemixPrintEnumData(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                         uint16_t recordIndex, const msgfmt* block, const char* separator) {
    // Without a room the caller must provide a buffer large enough for all the names and
    // separators.
    return SchemixPrintEnumDataN(out, kUnbounded, value, type, purpose, count, recordIndex, block, separator);
}
int SchemixPrintEnumDataN(char* out, size_t room, const void* value, uint8_t type, uint8_t, uint16_t,
                          uint16_t recordIndex, const msgfmt* block, const char* separator) {
    if (!out || !value) return SCX_INVALID_ARGUMENT;
    std::string text;
    int code = printEnum(text, unbounded(value), type, recordIndex, block, separator);
    return deliver(out, room, text, code);
}

int SchemixPrintDataEx(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                       uint16_t recordIndex, const msgfmt* block, int precision, const char* format) {
    return SchemixPrintDataExN(out, kUnbounded, value, type, purpose, count, recordIndex, block, precision, format);
}
int SchemixPrintDataExN(char* out, size_t room, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                        uint16_t recordIndex, const msgfmt* block, int precision, const char* format) {
    if (!out || !value) return SCX_INVALID_ARGUMENT;
    std::string text;
    int code = printDataEx(text, unbounded(value), type, purpose, count, recordIndex, block, precision, format);
    return deliver(out, room, text, code);
}
int SchemixPrintData(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count, int precision,
                     const char* format) {
    // No definition is passed, so enumerations and flags print as numbers.
    return SchemixPrintDataEx(out, value, type, purpose, count, 0, nullptr, precision, format);
}

// --- Field printers ---------------------------------------------------------------------

int SchemixPrintNormalField(char* out, const void* record, uint32_t length, const msguser* e, int precision,
                            const char* format) {
    Value v;
    if (!out) return SCX_INVALID_ARGUMENT;
    // Checks the bounds and fills v, so it must succeed before anything is loaded from the record.
    if (int c = fieldValue(record, length, e, v)) return c;
    std::string text;
    return deliver(out, kUnbounded, text, printNormal(text, v, e->type, e->count, precision, format));
}
int SchemixPrintTimeField(char* out, const void* record, uint32_t length, const msguser* e, int precision,
                          const char* format) {
    Value v;
    if (!out) return SCX_INVALID_ARGUMENT;
    if (int c = fieldValue(record, length, e, v)) return c;
    std::string text;
    return deliver(out, kUnbounded, text, printTime(text, v, e->type, e->purpose, precision, format));
}
int SchemixPrintDegreesField(char* out, const void* record, uint32_t length, const msguser* e, int precision,
                             const char* format) {
    Value v;
    if (!out) return SCX_INVALID_ARGUMENT;
    if (int c = fieldValue(record, length, e, v)) return c;
    std::string text;
    return deliver(out, kUnbounded, text, printDegrees(text, v, e->type, e->purpose, precision, format));
}
int SchemixPrintEnumField(char* out, const void* record, uint32_t length, const msgfmt* block, const msguser* e,
                          const char* separator) {
    if (!out || !record || !e) return SCX_INVALID_ARGUMENT;
    // printEnum loads four bytes, so exactly that many must lie inside the record.
    if (length < uint32_t(e->offset) + 4) return SCX_OUTSIDE;
    std::string text;
    Value v{static_cast<const uint8_t*>(record) + e->offset, length - e->offset};
    return deliver(out, kUnbounded, text, printEnum(text, v, e->type, e->index, block, separator));
}
int SchemixPrintFieldUser(char* out, const void* record, uint32_t length, const msgfmt* block, const msguser* e,
                          int precision, const char* format) {
    return SchemixPrintFieldUserN(out, kUnbounded, record, length, block, e, precision, format);
}
int SchemixPrintFieldUserN(char* out, size_t room, const void* record, uint32_t length, const msgfmt* block,
                           const msguser* e, int precision, const char* format) {
    Value v;
    if (!out) return SCX_INVALID_ARGUMENT;
    if (int c = fieldValue(record, length, e, v)) return c;
    std::string text;
    int code = printDataEx(text, v, e->type, e->purpose, e->count, e->index, block, precision, format);
    return deliver(out, room, text, code);
}
int SchemixPrintField(char* out, const void* record, uint32_t length, const msguser* e, int precision) {
    // Without a definition, enumeration and flag fields show their numbers instead of names.
    return SchemixPrintFieldUser(out, record, length, nullptr, e, precision, nullptr);
}

// --- Records ----------------------------------------------------------------------------

int SchemixPrintAllFieldsEx(char* out, const msgfmt* block, const void* record, uint32_t length, int names,
                            int multiLine) {
    return SchemixPrintAllFieldsExN(out, kUnbounded, block, record, length, names, multiLine);
}
int SchemixPrintAllFieldsExN(char* out, size_t room, const msgfmt* block, const void* record, uint32_t length,
                             int names, int multiLine) {
    if (!out) return SCX_INVALID_ARGUMENT;
    std::string text;
    int code = printRecord(text, block, record, length, names, multiLine);
    // These two codes mean that the arguments or the version were refused, so the output buffer is
    // left untouched.
    if (code == SCX_INVALID_ARGUMENT || code == SCX_BAD_VERSION) return code;
    // The text so far is delivered (terminated) also when an element failed.
    int d = deliver(out, room, text, SCX_OK);
    // An error from the record takes precedence over a text that was cut short.
    return code ? code : d;
}
int SchemixPrintAllFields(char* out, const msgfmt* block, const void* record, uint32_t length) {
    return SchemixPrintAllFieldsEx(out, block, record, length, 0, 0);
}
