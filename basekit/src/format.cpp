// Basekit's degree and time texts, input checks, time helpers and CRC-32.
#include "basekit/format.hpp"

#include <strings.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/base.hpp"

namespace basekit {

namespace {

// Turns angles and times into text and back under percent formats, checks typed input, reads
// clocks and computes CRC-32. Formatting and parsing first expand the format's shorthands into
// simple conversions; the angle pair then shares split_angle, the time pair the rounding precision
// found in the format. The string parsers wrap their text in a stream for the stream parsers, and
// TimeParse ends in MakeTime. Formatted results sit in a per-thread buffer that the next call
// overwrites. A checksum runs from ResetCrc through the blocks to EndOfCrc32Calc.
char degree_sign() {
    static const char sign = [] {
        const char* v = std::getenv("DEGREESSYMBOL");
        if (v == nullptr) return ' ';
        return static_cast<char>(std::strtol(v, nullptr, 0));
    }();
    return sign;
}

template <typename... A>
void append(std::string& out, const char* fmt, A... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}

// --- Angles ---------------------------------------------------------------------

enum class Mode { Unchanged, Signed, Hemisphere, Minutes };

struct Expanded {
    std::string format;
    Mode mode = Mode::Unchanged;
    int precision = 3;
};

// Rewrites the shorthands and takes the minus flag and the digits out of the format, so the
// callers' loops see bare conversions. There is one mode and one precision for the whole format,
// and the last setting wins: "%-E" ends up as Hemisphere, not Signed.
Expanded expand_angle(const char* format) {
    Expanded e;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            e.format += *p;
            continue;
        }
        ++p;
        if (*p == '-') {
            e.mode = Mode::Signed;
            ++p;
        }
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            e.precision = 0;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                e.precision = std::min(e.precision * 10 + (*p++ - '0'), 20);
        }
        switch (*p) {
        case 'H': e.format += "%D%c%M'%S\""; break;
        case 'E':
            e.format += "%d%c%M'%S\" %e";
            e.mode = Mode::Hemisphere;
            break;
        case 'N':
            e.format += "%d%c%M'%S\" %n";
            e.mode = Mode::Hemisphere;
            break;
        case 'G':
        case 'P':
            e.format += '%';
            e.format += *p;
            e.mode = Mode::Minutes;
            break;
        case 'e':
        case 'n':
            e.format += '%';
            e.format += *p;
            e.mode = Mode::Hemisphere;
            break;
        case '\0': e.format += '%'; return e;
        default:
            e.format += '%';
            e.format += *p;
            break;
        }
    }
    return e;
}

struct AngleParts {
    int s = 1;
    double v = 0;  ///< the value after sign handling
    int degrees = 0;
    int minutes = 0;
    double minFrac = 0;  ///< minutes with fraction
    double seconds = 0;
};

// Signed and Hemisphere keep the sign in s and split the magnitude; the other modes fold a
// negative angle into one turn, so -30.5 becomes 329.5. Rounding happens here, not while printing,
// so that a carry reaches the larger parts.
AngleParts split_angle(double v, Mode mode, int precision) {
    AngleParts a;
    if (v < 0) {
        if (mode == Mode::Signed || mode == Mode::Hemisphere) {
            a.s = -1;
            v = -v;
        } else {
            v = std::fmod(v, 360.0) + 360.0;  // reduced, so values below -360 stay in range too
            // A tiny negative such as -1e-20 gives exactly 360.0 after the addition, and so does
            // -360; both must read as 0.
            if (v >= 360.0) v -= 360.0;
        }
    }
    a.v = v;
    const double whole = std::floor(v);
    // The cap makes the cast to int defined for huge angles and leaves room for the carry below
    // and for the 360 that DegreesFormat adds.
    a.degrees = static_cast<int>(std::min(whole, 2147483000.0));
    a.minFrac = 60.0 * (v - whole);
    a.minutes = static_cast<int>(std::floor(a.minFrac));
    a.seconds = 60.0 * (a.minFrac - a.minutes);
    if (mode == Mode::Minutes) {
        a.minFrac = pround(a.minFrac, precision);
        if (a.minFrac >= 60.0) {
            a.minFrac -= 60.0;
            ++a.degrees;
        }
        a.minutes = static_cast<int>(std::floor(a.minFrac));
    } else {
        // The carry can run through both places: 29.99999999 at precision 3 splits into 29, 59 and
        // 59.999964, rounds to 60 seconds, then makes 60 minutes, and ends as 30 degrees, 0, 0.
        a.seconds = pround(a.seconds, precision);
        if (a.seconds >= 60.0) {
            a.seconds -= 60.0;
            ++a.minutes;
        }
        if (a.minutes > 59) {
            a.minutes -= 60;
            ++a.degrees;
        }
    }
    return a;
}

// Field width for a two-digit number with its decimals: 6 for precision 3, as in "12.345", and 2
// for precision 0, where no point is printed.
int width_of(int precision) { return precision + 2 + (precision > 0 ? 1 : 0); }

/// Reads one character and compares; on a mismatch it is put back.
bool take_char(FILE* f, int want) {
    const int c = std::getc(f);
    if (c == want) return true;
    if (c != EOF) std::ungetc(c, f);
    return false;
}

/// "%*c" and "%*<n>": skips characters; returns false at the end of the stream.
bool skip(FILE* f, const char*& p) {
    // p is left on the last character used, because the caller's loop steps past it. A bare "%*"
    // skips one character and "%*5" skips five; only a single digit is read.
    int n = 1;
    if (std::isdigit(static_cast<unsigned char>(p[1]))) {
        n = p[1] - '0';
        ++p;
    } else if (p[1] == 'c') {
        ++p;
    }
    for (int i = 0; i < n; ++i) {
        if (std::getc(f) == EOF) return false;
    }
    return true;
}

/// A real of any length; "inf", "nan" and overflowing exponents do not match.
bool read_finite(FILE* f, double& out) { return std::fscanf(f, "%lf", &out) == 1 && std::isfinite(out); }

}  // namespace

BASEKIT_API const char* DegreesFormat(const char* format, double value) {
    thread_local std::string out;
    out.clear();
    if (format == nullptr) return out.c_str();
    if (!std::isfinite(value)) {
        out = "<InvalidAngle>";
        return out.c_str();
    }
    const Expanded e = expand_angle(format);
    const AngleParts a = split_angle(value, e.mode, e.precision);
    const int w = width_of(e.precision);
    // A negative angle with minutes or seconds lies in the whole degree below: -30.25, split as 30
    // and 15, gives 359 - 30 = 329, the whole part of 329.75, while -30 gives 360 - 30 = 330.
    const int o = (a.s == -1 && (a.minutes != 0 || a.seconds != 0)) ? 359 : 360;
    const int wrapped = ((o + a.s * a.degrees) % 360 + 360) % 360;
    for (const char* p = e.format.c_str(); *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 'D': append(out, "%3d", wrapped); break;
        // Degrees and minutes run together as one number: 12.5 prints 12 and then 30.000, giving
        // 1230.000, which DegreesParse takes apart again by dividing by 100.
        case 'G':
            append(out, "%d", wrapped);
            append(out, "%*.*f", w, e.precision, a.minFrac);
            break;
        case 'M': append(out, "%2d", a.minutes); break;
        case 'P': append(out, "%*.*f", w, e.precision, a.minFrac); break;
        case 'S': append(out, "%*.*f", w, e.precision, a.seconds); break;
        case 'c': out += degree_sign(); break;
        case 'd':
            if (e.mode == Mode::Signed) out += a.s == -1 ? '-' : '+';
            append(out, "%3d", a.degrees);
            break;
        case 'e': out += a.s == -1 ? 'W' : 'E'; break;
        case 'n': out += a.s == -1 ? 'S' : 'N'; break;
        case 'f': append(out, "%.*f", e.precision, std::fmod(a.v + 360.0, 360.0)); break;
        case '\0': return out.c_str();
        default: out += *p; break;
        }
    }
    return out.c_str();
}

// Starts from the parts of the default and replaces only those the format reads. A mismatch or the
// end of the input keeps what was read so far, and the caller is not told.
BASEKIT_API double DegreesParse(double defaultValue, const char* format, FILE* f) {
    if (format == nullptr || f == nullptr) return defaultValue;
    const Expanded e = expand_angle(format);
    AngleParts a = split_angle(std::isfinite(defaultValue) ? defaultValue : 0.0, e.mode, e.precision);
    double degrees = a.degrees, minutes = a.minutes, seconds = a.seconds;
    // split_angle rounds minFrac in this mode but leaves seconds as they were, so after a carry
    // the two would disagree.
    if (e.mode == Mode::Minutes) seconds = 60.0 * (a.minFrac - a.minutes);
    for (const char* p = e.format.c_str(); *p != '\0'; ++p) {
        if (*p != '%') {
            if (!take_char(f, static_cast<unsigned char>(*p))) break;
            continue;
        }
        ++p;
        bool ok = true;
        int i = 0;
        double r = 0;
        switch (*p) {
        case 'D':
            ok = std::fscanf(f, "%d", &i) == 1;
            if (ok) degrees = i;
            break;
        case 'd': {
            if (e.mode == Mode::Signed) {
                const int c = std::getc(f);
                if (c == EOF) {
                    ok = false;
                    break;
                }
                a.s = c == '-' ? -1 : 1;
            }
            ok = std::fscanf(f, "%d", &i) == 1;
            if (ok) degrees = i;
            break;
        }
        case 'M':
            ok = std::fscanf(f, "%d", &i) == 1;
            if (ok) minutes = i;
            break;
        case 'S':
            ok = read_finite(f, r);
            if (ok) seconds = r;
            break;
        case 'P':
            ok = read_finite(f, r);
            if (ok) {
                minutes = std::floor(r);
                seconds = 60.0 * (r - minutes);
            }
            break;
        case 'G':
            ok = read_finite(f, r);
            if (ok) {
                degrees = std::floor(r / 100.0);
                const double m = r - degrees * 100.0;
                minutes = std::floor(m);
                seconds = 60.0 * (m - minutes);
            }
            break;
        case 'f':
            ok = read_finite(f, r);
            if (ok) {
                // Rounding down keeps the remainder positive: -0.5 becomes -1 degree plus 30
                // minutes. The sign is thus inside the parts, and a.s goes to 1 so that the
                // default's sign is not applied on top.
                degrees = std::floor(r);
                minutes = std::floor(60.0 * (r - degrees));
                seconds = 60.0 * (60.0 * (r - degrees) - minutes);
                a.s = 1;
            }
            break;
        case 'e':
        case 'n': {
            const int c = std::getc(f);
            if (c == EOF) {
                ok = false;
                break;
            }
            a.s = c == (*p == 'e' ? 'W' : 'S') ? -1 : 1;
            break;
        }
        case 'c': ok = std::getc(f) != EOF; break;
        case '*': ok = skip(f, p); break;
        case '\0': ok = false; break;
        default: ok = take_char(f, static_cast<unsigned char>(*p)); break;
        }
        if (!ok || *p == '\0') break;
    }
    const double v = a.s * (degrees + (minutes + seconds / 60.0) / 60.0);
    // Parts each within range can still add up past it: that is no angle, and the default stays.
    return std::isfinite(v) ? v : defaultValue;
}

BASEKIT_API double DegreesParseString(double defaultValue, const char* format, const char* text) {
    if (text == nullptr) return defaultValue;
    std::string copy = text;
    FILE* f = stropen("r", copy.data(), static_cast<int>(copy.size()));
    if (f == nullptr) return defaultValue;
    const double v = DegreesParse(defaultValue, format, f);
    strclose(f);
    return v;
}

// --- Times -------------------------------------------------------------------------

namespace {

// Indexed by tm_wday, with Sunday as 0. The first three letters double as the short form, so they
// must stay distinct within a table.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Only %D and %T are rewritten. For anything else just the % is copied and p stays put, so the
// loop copies the digits and the letter next: "%3S" passes through unchanged.
std::string expand_time(const char* format) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        std::string digits;
        const char* q = p + 1;
        while (std::isdigit(static_cast<unsigned char>(*q))) digits += *q++;
        if (*q == 'D') {
            out += "%d/%m/%y";
            p = q;
        } else if (*q == 'T') {
            out += "%H:%M:%S";
            p = q;
        } else {
            out += '%';
        }
    }
    return out;
}

/// The precision of the first %S or %s conversion (0 when none): the seconds are rounded to it.
int seconds_precision(const std::string& f) {
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] != '%') continue;
        size_t j = i + 1;
        int prec = 0;
        while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j])))
            prec = std::min(prec * 10 + (f[j++] - '0'), 15);
        if (j < f.size() && (f[j] == 'S' || f[j] == 's')) return prec;
        // Jumps onto the conversion letter, so the second % of "%%S" is not taken as the start of
        // a %S.
        i = j;
    }
    return 0;
}

bool valid_seconds(double s) { return std::isfinite(s) && s >= 0 && s <= 2147483647.0; }

}  // namespace

BASEKIT_API const char* TimeFormat(const char* format, double seconds) {
    thread_local std::string out;
    out.clear();
    if (format == nullptr) return out.c_str();
    if (!valid_seconds(seconds)) {
        out = "<InvalidTime>";
        return out.c_str();
    }
    const std::string f = expand_time(format);
    const int rounding = seconds_precision(f);
    time_t whole = static_cast<time_t>(std::floor(seconds));
    struct tm tm;
    if (localtime_r(&whole, &tm) == nullptr) {
        out = "<InvalidTime>";
        return out.c_str();
    }
    // Rounding comes before any field is printed because it can move all of them. It applies
    // without a %S too: "%H:%M" at 59.6 seconds rounds to 60 and shows the next minute.
    double secFrac = pround(tm.tm_sec + (seconds - std::floor(seconds)), rounding);
    if (secFrac >= 60.0) {
        secFrac -= 60.0;
        // Moves to the start of the next minute and has localtime_r work out the fields again, so
        // that hour and date follow: 23:59:59.9996 at precision 3 becomes 00:00:00.000 of the next
        // day.
        whole = whole - tm.tm_sec + 60;
        if (localtime_r(&whole, &tm) == nullptr) {
            out = "<InvalidTime>";
            return out.c_str();
        }
    }
    for (const char* p = f.c_str(); *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        int prec = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) prec = std::min(prec * 10 + (*p++ - '0'), 15);
        switch (*p) {
        case 'a': out.append(kDays[tm.tm_wday], 3); break;
        case 'A': out += kDays[tm.tm_wday]; break;
        case 'b': out.append(kMonths[tm.tm_mon], 3); break;
        case 'B': out += kMonths[tm.tm_mon]; break;
        case 'd': append(out, "%.2d", tm.tm_mday); break;
        case 'm': append(out, "%.2d", tm.tm_mon + 1); break;
        case 'y': append(out, "%.2d", tm.tm_year % 100); break;
        case 'H': append(out, "%.2d", tm.tm_hour); break;
        case 'M': append(out, "%.2d", tm.tm_min); break;
        case 'I': append(out, "%.2d", tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12); break;
        case 'p': out += tm.tm_hour >= 12 ? "pm" : "am"; break;
        case 'P': out += tm.tm_hour >= 12 ? "PM" : "AM"; break;
        case 'Y': append(out, "%.4d", tm.tm_year + 1900); break;
        case 'j': append(out, "%03d", tm.tm_yday + 1); break;
        case 'S': append(out, "%0*.*f", width_of(prec), prec, secFrac); break;
        // Seconds and fraction without a point, padded to prec + 2 digits: 7.25 at precision 2
        // gives 725 and prints as 0725.
        case 's': append(out, "%0*.0f", prec + 2, secFrac * std::pow(10.0, prec)); break;
        case 'U': append(out, "%.*f", prec, seconds); break;
        case '\0': return out.c_str();
        default: out += *p; break;
        }
    }
    return out.c_str();
}

// Shares its buffer with TimeFormat and DateString: a later call of either on the same thread
// overwrites the text returned here.
BASEKIT_API const char* TimeString(double seconds) { return TimeFormat("%T", seconds); }
BASEKIT_API const char* DateString(double seconds) { return TimeFormat("%d/%m/%y", seconds); }

namespace {

/// Reads a month or weekday name: its first three letters, then as much of the full name as follows.
int read_name(FILE* f, const char* const* names, int count) {
    char three[4] = {};
    for (int i = 0; i < 3; ++i) {
        const int c = std::getc(f);
        if (c == EOF) return -1;
        three[i] = static_cast<char>(c);
    }
    for (int n = 0; n < count; ++n) {
        if (strncasecmp(three, names[n], 3) != 0) continue;
        for (const char* rest = names[n] + 3; *rest != '\0'; ++rest) {
            const int c = std::getc(f);
            if (c == EOF) break;
            if (std::tolower(c) != std::tolower(static_cast<unsigned char>(*rest))) {
                std::ungetc(c, f);
                break;
            }
        }
        return n;
    }
    return -1;
}

/// A real of at most width characters.
bool read_real(FILE* f, int width, double& out) {
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%%dlf", std::max(width, 1));
    return std::fscanf(f, fmt, &out) == 1;
}

}  // namespace

// Returns -1 on the first mismatch, unlike DegreesParse, which settles for a partial result.
// Fields the format does not read come from the default, so "%T" alone yields a time on the
// default's day.
BASEKIT_API double TimeParse(double defaultSeconds, const char* format, FILE* f) {
    if (format == nullptr || f == nullptr || !valid_seconds(defaultSeconds)) return -1;
    const std::string fm = expand_time(format);
    const int rounding = seconds_precision(fm);
    const time_t whole = static_cast<time_t>(std::floor(defaultSeconds));
    struct tm tm;
    if (localtime_r(&whole, &tm) == nullptr) return -1;
    // May come out as 60.0, which mktime later carries into the next minute.
    double sec = pround(tm.tm_sec + (defaultSeconds - std::floor(defaultSeconds)), rounding);
    // The day of the year is set only by %j: the default's own would override the parsed date.
    tm.tm_yday = 0;
    bool pm = false;
    for (const char* p = fm.c_str(); *p != '\0'; ++p) {
        if (*p != '%') {
            if (!take_char(f, static_cast<unsigned char>(*p))) return -1;
            continue;
        }
        ++p;
        int prec = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) prec = std::min(prec * 10 + (*p++ - '0'), 15);
        int i = 0;
        double r = 0;
        switch (*p) {
        case 'H':
            if (std::fscanf(f, "%2d", &i) != 1) return -1;
            tm.tm_hour = i;
            break;
        case 'M':
            if (std::fscanf(f, "%2d", &i) != 1) return -1;
            tm.tm_min = i;
            break;
        case 'd':
            if (std::fscanf(f, "%2d", &i) != 1) return -1;
            tm.tm_mday = i;
            break;
        case 'I':
            if (std::fscanf(f, "%2d", &i) != 1) return -1;
            // The 12-hour clock counts 12 as 0, and the afternoon's 12 hours are added after the
            // loop, since %p may stand before or after %I: 12 pm gives 0 + 12 = 12, 12 am gives 0.
            tm.tm_hour = i == 12 ? 0 : i;
            break;
        case 'm':
            if (std::fscanf(f, "%2d", &i) != 1) return -1;
            tm.tm_mon = i - 1;
            break;
        case 'y':
            if (std::fscanf(f, "%2d", &i) != 1) return -1;
            tm.tm_year = i < 70 ? i + 100 : i;
            break;
        case 'Y':
            if (std::fscanf(f, "%4d", &i) != 1) return -1;
            tm.tm_year = i - 1900;
            break;
        case 'j':
            if (std::fscanf(f, "%3d", &i) != 1 || i < 1 || i > 366) return -1;
            // Counted from 1 here, unlike localtime_r's own count from 0, because MakeTime takes 0
            // as not set.
            tm.tm_yday = i;
            break;
        case 'S':
            if (!read_real(f, width_of(prec), r)) return -1;
            sec = r;
            break;
        case 's':
            if (!read_real(f, prec + 2, r)) return -1;
            // The inverse of TimeFormat's %s: 0725 at precision 2 gives 725 / 100 = 7.25.
            sec = r / std::pow(10.0, prec);
            break;
        case 'b':
        case 'B': {
            const int m = read_name(f, kMonths, 12);
            if (m < 0) return -1;
            tm.tm_mon = m;
            break;
        }
        case 'a':
        case 'A':
            if (read_name(f, kDays, 7) < 0) return -1;
            break;
        case 'p':
        case 'P': {
            char marker[2];  // two characters, as many as are read
            for (char& c : marker) {
                const int got = std::getc(f);
                if (got == EOF) return -1;
                c = static_cast<char>(got);
            }
            if (marker[0] == 'p' || marker[0] == 'P') pm = true;
            break;
        }
        case 'U':
            if (!read_finite(f, r)) return -1;  // "inf", "nan" or a huge exponent is no time
            return r;
        case '*':
            if (!skip(f, p)) return -1;
            break;
        case '\0': return -1;
        default:
            if (!take_char(f, static_cast<unsigned char>(*p))) return -1;
            break;
        }
    }
    if (pm) tm.tm_hour += 12;
    // Seconds the broken-down time cannot hold would otherwise be cut to another time.
    if (!std::isfinite(sec) || sec < 0 || sec >= static_cast<double>(INT_MAX)) return -1;
    const double secWhole = std::floor(sec);
    tm.tm_sec = static_cast<int>(secWhole);
    const time_t t = MakeTime(&tm);
    if (t == static_cast<time_t>(-1)) return -1;
    return static_cast<double>(t) + (sec - secWhole);
}

BASEKIT_API double TimeParseString(double defaultSeconds, const char* format, const char* text) {
    if (text == nullptr) return -1;
    std::string copy = text;
    FILE* f = stropen("r", copy.data(), static_cast<int>(copy.size()));
    if (f == nullptr) {
        // An empty text: nothing to read, so any conversion fails.
        return format != nullptr && *format == '\0' && valid_seconds(defaultSeconds) ? defaultSeconds : -1;
    }
    const double t = TimeParse(defaultSeconds, format, f);
    strclose(f);
    return t;
}

BASEKIT_API double TimeDate() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1'000'000) / 1000.0;
}

// Works on the caller's struct and changes it. A non-zero tm_yday, counted from 1, overrides month
// and day, so a struct filled by localtime_r needs that field cleared before it comes here.
BASEKIT_API time_t MakeTime(struct tm* t) {
    if (t == nullptr) return static_cast<time_t>(-1);
    // Must come before the leap-year test: year 0 turns into 100, the year 2000, which is a leap
    // year, while 1900 is not.
    if (t->tm_year < 70) t->tm_year += 100;
    if (t->tm_yday != 0) {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const int year = t->tm_year + 1900;
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        int day = t->tm_yday;
        int month = 0;
        // Day 61 of a leap year: 61 - 31 = 30, 30 - 29 = 1, so March 1; in a common year it is
        // March 2. The loop stops at December, so day 366 of a common year becomes December 32,
        // which mktime turns into January 1.
        while (month < 11) {
            const int len = days[month] + (month == 1 && leap ? 1 : 0);
            if (day <= len) break;
            day -= len;
            ++month;
        }
        t->tm_mon = month;
        t->tm_mday = day;
    }
    t->tm_isdst = -1;  // daylight saving left to the system
    return std::mktime(t);
}

// Rounds to n decimals, or to a whole number when n is 0 or less. Halves go up: 2.5 gives 3 and
// -2.5 gives -2. With n = 3, 1.2346 becomes floor(1235.1) / 1000 = 1.235.
BASEKIT_API double pround(double value, int n) {
    if (n <= 0) return std::floor(value + 0.5);
    const double scale = std::pow(10.0, n);
    return std::floor(value * scale + 0.5) / scale;
}

// Hundredths of a second since the last call with a non-zero reset. The start is shared by the
// whole process, so a reset in one place restarts the count for every caller.
BASEKIT_API long elapsed(int reset) {
    static double start = 0;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const double now = static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    if (reset != 0) {
        start = now;
        return 0;
    }
    return std::lround((now - start) * 100.0);
}

// Changes the whole process: localtime_r and mktime in the functions above use this zone
// afterwards. tzset is called because localtime_r need not look at TZ by itself.
BASEKIT_API void SetTimezoneGMT0() {
    ::setenv("TZ", "GMT0", 1);
    ::tzset();
}

// --- Input checks --------------------------------------------------------------------

namespace {
const char* skip_space(const char* p) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}
}  // namespace

// Accepts blanks around the number and an optional sign. *out is written once the number fits,
// even if trailing text then makes the result 0: "12x" stores 12.
BASEKIT_API int CheckInteger(const char* text, int32_t* out) {
    if (text == nullptr) return 0;
    const char* p = skip_space(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    int64_t v = 0;
    bool overflow = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        // 2147483648 must still pass, because it is valid after a minus. Anything larger is pinned
        // to 2147483649, so v * 10 stays far inside 64 bits however many digits follow, and
        // overflow remembers the refusal.
        if (v > static_cast<int64_t>(INT32_MAX) + 1) {
            overflow = true;
            v = static_cast<int64_t>(INT32_MAX) + 2;
        }
    }
    const int64_t value = negative ? -v : v;
    if (overflow || value > INT32_MAX || value < INT32_MIN) return 0;
    if (out != nullptr) *out = static_cast<int32_t>(value);
    return *skip_space(p) == '\0' ? 1 : 0;
}

// Checks the syntax by hand because strtod alone would also take "inf", "nan" and hex numbers.
// "5." and ".5" pass, but "." has no digit and fails. An exponent without digits, as in "1e",
// stores 1 and returns 0.
BASEKIT_API int CheckReal(const char* text, double* out) {
    if (text == nullptr) return 0;
    const char* p = skip_space(text);
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (*p == '.') ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (digits == 0) return 0;
    bool valid = true;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) valid = false;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    p = skip_space(p);
    if (*p != '\0') return 0;
    errno = 0;
    const double v = std::strtod(text, nullptr);
    if (errno == ERANGE && std::isinf(v)) return 0;  // overflow
    if (out != nullptr) *out = v;
    return valid ? 1 : 0;
}

BASEKIT_API int CheckIdentifier(const char* text, char** out) {
    if (text == nullptr) return 0;
    const char* p = skip_space(text);
    if (!(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return 0;
    const char* start = p;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
    if (*p != '\0' || p - start > 127) return 0;
    if (out != nullptr) *out = strsave(start);
    return 1;
}

// --- CRC-32 ----------------------------------------------------------------------------

namespace {
// Entry i is the effect of eight one-bit steps on the byte i, lowest bit first, so that a block
// needs one lookup per byte. For i = 128 seven shifts leave 1 and the eighth step gives
// 0xEDB88320.
struct CrcTable {
    uint32_t t[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
    }
};
const CrcTable& crc_table() {
    static const CrcTable table;
    return table;
}
}  // namespace

BASEKIT_API uint32_t ResetCrc() { return 0xFFFFFFFFu; }

// Carries the running value in *crc, so data may be cut into pieces without changing the result.
// An empty block counts as an error and leaves *crc alone.
BASEKIT_API int Crc32Block(const void* data, int length, uint32_t* crc) {
    if (length <= 0 || data == nullptr || crc == nullptr) return -1;
    const auto& t = crc_table().t;
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = *crc;
    for (int i = 0; i < length; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    *crc = c;
    return 0;
}

BASEKIT_API uint32_t EndOfCrc32Calc(uint32_t crc) { return ~crc; }

// Adds the stream from its current position to *crc without finishing it, so several streams can
// be chained. An empty stream returns 0 and leaves *crc as it was.
BASEKIT_API int Crc32FileDesc(FILE* stream, uint32_t* crc) {
    if (stream == nullptr || crc == nullptr) return -1;
    unsigned char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) Crc32Block(buf, static_cast<int>(n), crc);
    return std::ferror(stream) ? -1 : 0;
}

// Does not set the start value: the caller puts ResetCrc's value in *crc first. On success *crc is
// the finished checksum, 0 for an empty file; after a read error it holds a partial value.
BASEKIT_API int Crc32File(const char* path, uint32_t* crc) {
    FILE* f = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (f == nullptr || crc == nullptr) {
        SysError("Crc32file(%s)", path != nullptr ? path : "(null)");
        if (f != nullptr) std::fclose(f);
        return -1;
    }
    const int r = Crc32FileDesc(f, crc);
    std::fclose(f);
    if (r != 0) {
        SysError("Crc32file(%s)", path);
        return -1;
    }
    *crc = EndOfCrc32Calc(*crc);
    return 0;
}

}  // namespace basekit
