// Member text formatting: times, numbers, angles in degrees, minutes and seconds, and the checked formats.
//
// A caller's printf-style format is never handed to printf as it is: it is read as
// literal text around at most one conversion, and the value is passed in the type
// that conversion needs. Formats with a conversion that would read another argument
// type ("%s", "%p", "%n", "*" widths) or more than one conversion fall back to the
// member kind's default, so no format can read or write through a stray argument.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "msg/msg.hpp"
#include "msg_internal.hpp"

namespace msg_detail {

namespace {

// Largest width or precision ParseFormat accepts. The Printf1 overload for text allocates as much
// as the format asks for, so this limit also bounds that allocation.
constexpr long kMaxFormatWidth = 1000;

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends literal text with "%%" read as one '%'. A lone '%' that starts no
// conversion is kept as it is.
void AppendLiteral(std::string& out, const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        // The p + 1 < end test keeps the look-ahead inside the given range. The prefix ends right
        // where a conversion starts, so the character at end belongs to that conversion and not to
        // the literal text.
        if (*p == '%' && p + 1 < end && p[1] == '%') ++p;
        out += *p;
    }
}

}  // namespace

// Splits a format into literal prefix, one rebuilt conversion and literal suffix. The result is
// built in a local and moved to *pieces only on success, so a refused format leaves the caller's
// pieces as they were. For example, "x=%5hd m" gives prefix "x=", spec "%5lld" and suffix " m".
bool ParseFormat(const char* format, FormatPieces* pieces) {
    if (format == nullptr) return false;
    const char* p = format;
    const char* convBegin = nullptr;
    const char* convEnd = nullptr;
    FormatPieces r;
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        if (p[1] == '\0') {  // a trailing '%' prints as itself
            ++p;
            continue;
        }
        // A conversion already found means the format wants a second value, but callers pass
        // exactly one, so the whole format is refused.
        if (convBegin != nullptr) return false;  // a second conversion
        const char* q = p + 1;
        std::string spec = "%";
        while (IsFlag(*q)) spec += *q++;
        if (*q == '*') return false;
        // Widths and precisions beyond kMaxFormatWidth are refused: no format asks for a huge text.
        auto number = [&q, &spec]() {
            long v = 0;
            while (IsDigit(*q)) {
                // The sum stops growing once it is over the limit, so a long run of digits cannot
                // overflow it: 1000 followed by 9 gives 10009, and later digits are only copied.
                // The result is then refused by the comparison at the end.
                if (v <= kMaxFormatWidth) v = v * 10 + (*q - '0');
                spec += *q++;
            }
            return v <= kMaxFormatWidth;
        };
        if (!number()) return false;
        if (*q == '.') {
            spec += *q++;
            if (*q == '*') return false;
            if (!number()) return false;
        }
        // Length modifiers of either runtime are dropped: the value is passed as
        // long long or double whatever they say.
        while (true) {
            if (*q == 'h' || *q == 'l' || *q == 'L' || *q == 'q' || *q == 'j' || *q == 'z' || *q == 't') {
                ++q;
            } else if (*q == 'I') {
                ++q;
                if ((q[0] == '6' && q[1] == '4') || (q[0] == '3' && q[1] == '2')) q += 2;
            } else {
                break;
            }
        }
        const char c = *q;
        // strchr also finds the terminating zero of its search string, so without the extra test a
        // format cut off after its flags or width would count as an integer conversion.
        if (std::strchr("diouxXc", c) != nullptr && c != '\0') {
            r.kind = FormatPieces::Integer;
        } else if (std::strchr("eEfFgGaA", c) != nullptr && c != '\0') {
            r.kind = FormatPieces::Floating;
        } else if ((c == 's' || c == 'S') && c != '\0') {
            r.kind = FormatPieces::Text;
        } else {
            return false;  // %n, %p, unknown or cut-off conversions
        }
        // C leaves a precision on %c undefined, so such a format is refused instead of being
        // passed on to snprintf.
        if (c == 'c' && spec.find('.') != std::string::npos) return false;
        if (c == 'o' || c == 'u' || c == 'x' || c == 'X') r.isUnsigned = true;
        if (r.kind == FormatPieces::Integer) {
            // %c takes an int, so it gets no length modifier and PrintNumber passes an int for it.
            // The other integer conversions get "ll" because they are given a long long. The spec
            // and the argument type must stay in step here.
            spec += (c == 'c') ? "c" : std::string("ll") + c;
        } else if (r.kind == FormatPieces::Text) {
            spec += 's';
        } else {
            spec += c;
        }
        r.spec = spec;
        r.conversion = (c == 'S') ? 's' : c;
        convBegin = p;
        convEnd = q + 1;
        p = convEnd;
    }
    // Without a conversion the whole format is literal text and goes to the prefix with "%%"
    // folded. This still counts as a successful parse, so callers must handle kind None.
    if (convBegin == nullptr) {
        r.kind = FormatPieces::None;
        AppendLiteral(r.prefix, format, p);
    } else {
        AppendLiteral(r.prefix, format, convBegin);
        AppendLiteral(r.suffix, convEnd, p);
    }
    *pieces = std::move(r);
    return true;
}

namespace {

// Converting a double outside the range of long long is undefined in C++, so the value is held to
// plus or minus 9.2e18, just inside the limit of about 9.223e18. NaN becomes 0, and fractions are
// cut toward zero: -2.7 gives -2.
long long ToInteger(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return static_cast<long long>(9.2e18);
    if (v <= -9.2e18) return static_cast<long long>(-9.2e18);
    return static_cast<long long>(std::trunc(v));
}

// snprintf returns the length it wanted to write, not the length it wrote. With "%600lld" it
// returns 600 while the buffer holds 511 characters, so the length is clipped before the string is
// built. The int and double overloads rely on the same clip.
std::string Printf1(const std::string& spec, long long v) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), v);
    if (n < 0) return {};
    return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}
// This overload exists for %c alone, whose argument must be an int. Passing a long long there
// would not match the spec.
std::string Printf1(const std::string& spec, int v) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), v);
    if (n < 0) return {};
    return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}
// A %f of a very large double can run to more than 300 digits before the point, and the precision
// adds to that, so the cut at 511 characters can be reached here too.
std::string Printf1(const std::string& spec, double v) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), v);
    if (n < 0) return {};
    return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}
std::string Printf1(const std::string& spec, const char* v) {
    // Widths are bounded by the parse above (digits only), but a huge width could
    // still ask for a long text: measure first, cut later.
    int n = std::snprintf(nullptr, 0, spec.c_str(), v);
    if (n < 0) return {};
    // One extra byte is reserved for the terminator that snprintf writes, and the resize below
    // takes it off again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), v);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Prints one number with a parsed format. The value comes in as iv or dv according to isInteger
// and is converted to the type the spec needs, so an integer member can be shown with "%.1f" and a
// real one with "%d". Kinds None and Text print only the literal parts.
std::string PrintNumber(const FormatPieces& f, bool isInteger, long long iv, double dv) {
    std::string body;
    switch (f.kind) {
    case FormatPieces::None: break;
    case FormatPieces::Integer:
        if (f.conversion == 'c') {
            long long v = isInteger ? iv : ToInteger(dv);
            // Only the low byte is printed, so 321 (0x141) comes out as 'A' (65).
            body = Printf1(f.spec, static_cast<int>(static_cast<unsigned char>(v & 0xFF)));
        } else {
            body = Printf1(f.spec, isInteger ? iv : ToInteger(dv));
        }
        break;
    case FormatPieces::Floating: body = Printf1(f.spec, isInteger ? static_cast<double>(iv) : dv); break;
    case FormatPieces::Text: break;
    }
    return f.prefix + body + f.suffix;
}

}  // namespace

// Falls back to the member kind's own format when the given one is null, empty, refused or meant
// for text. A format of pure literal text is accepted and prints without the value. The fallback
// is parsed as well, which is how "%d" becomes "%lld" to match the long long argument.
std::string FormatNumber(const char* format, const char* fallback, bool isInteger, long long iv, double dv) {
    FormatPieces f;
    if (format == nullptr || *format == '\0' || !CMsg::ValidNumberFormat(format) || !ParseFormat(format, &f) ||
        f.kind == FormatPieces::Text) {
        ParseFormat(fallback, &f);
    }
    return PrintNumber(f, isInteger, iv, dv);
}

// Text members accept a string conversion or plain literal text; a number format such as "%5d" is
// replaced by "%s". As printing goes through c_str(), the text ends at its first zero byte.
std::string FormatText(const char* format, const std::string& text) {
    FormatPieces f;
    if (format == nullptr || *format == '\0' || !ParseFormat(format, &f) ||
        (f.kind != FormatPieces::Text && f.kind != FormatPieces::None)) {
        ParseFormat("%s", &f);
    }
    if (f.kind == FormatPieces::None) return f.prefix;
    return f.prefix + Printf1(f.spec, text.c_str()) + f.suffix;
}

std::string Cut(std::string s) {
    if (s.size() > kMaxMemberText) s.resize(kMaxMemberText);
    return s;
}

}  // namespace msg_detail

using namespace msg_detail;

// Returns 0 when a conversion reads a string, and 1 otherwise, also for null. The characters
// skipped after '%' cover digits, signs, the point and length modifiers, so "%-10ls" is
// recognised. In "%%s" the second '%' is consumed as the conversion character, which leaves the s
// as literal text.
int CMsg::ValidNumberFormat(const char* format) {
    if (format == nullptr) return 1;
    const char* p = format;
    while (*p != '\0') {
        if (*p++ != '%') continue;
        while (*p != '\0' && (IsDigit(*p) || std::strchr(".-+hlIL", *p) != nullptr)) ++p;
        if (*p == '\0') break;
        if (*p == 's' || *p == 'S') return 0;
        ++p;
    }
    return 1;
}

// A unit token counts only when '%' follows it directly, because that '%' starts the unit's own
// number format. Plain text such as "DEG" alone does not select degree formatting.
int CMsg::SpecialDegreesFormat(const std::string& format) {
    if (format.empty()) return 0;
    return (format.find("DEG%") != std::string::npos || format.find("MIN%") != std::string::npos ||
            format.find("SEC%") != std::string::npos)
               ? 1
               : 0;
}

namespace {

// Prints one unit at its token: the text from the token's '%' on is the format of
// the value (one floating conversion and the literal text behind it).
std::string PrintUnit(const std::string& rest, double value) {
    FormatPieces f;
    // A unit format that cannot take a floating value is printed with "%f", followed by the text
    // after its '%'. With "%s N" and 12 the result is "12.000000s N".
    if (!ParseFormat(rest.c_str(), &f) || f.kind == FormatPieces::Text || f.kind == FormatPieces::None) {
        ParseFormat("%f", &f);
        return PrintNumber(f, false, 0, value) + rest.substr(std::min(rest.size(), size_t(1)));
    }
    return PrintNumber(f, false, 0, value);
}

// A printed unit becomes literal text behind a token still to be replaced, and that text is parsed
// as a format again. Doubling each '%' lets it survive that second parse.
std::string EscapePercent(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Replaces the first occurrence of `token` by the value printed with the format behind
// it. With `carry`, a value printed as 60 or more is taken down by 60 and printed again.
// The printed value, read back as a number, is left in *value.
bool ReplaceUnit(std::string& out, const char* token, double* value, bool carry, bool moreTokens) {
    const size_t p = out.find(token);
    if (p == std::string::npos) return false;
    const std::string prefix = out.substr(0, p);
    // Skips the three letters of the token but keeps its '%', so the rest begins with the
    // conversion for this unit.
    const std::string rest = out.substr(p + 3);
    std::string printed = PrintUnit(rest, *value);
    // The text begins with the printed number, so strtod recovers the rounded value and stops at
    // the literal text behind it. FormatDegrees needs the rounded value, not the exact one, to
    // work out the next larger unit.
    double back = std::strtod(printed.c_str(), nullptr);
    if (carry && back >= 60.0) {
        back -= 60.0;
        printed = PrintUnit(rest, back);
        back = std::strtod(printed.c_str(), nullptr);
    }
    *value = back;
    out = prefix + (moreTokens ? EscapePercent(printed) : printed);
    return true;
}

}  // namespace

void CMsg::FormatDegrees(std::string& out, const char* format, double angle) {
    const std::string fmt = format != nullptr ? format : "";
    double a = std::fabs(angle);
    const double d = std::trunc(a);
    double m = (a - d) * 60.0;
    double s = (m - std::trunc(m)) * 60.0;
    out = fmt;
    // Tells whether a larger unit still stands in front of this one. Only then will the text now
    // being printed go through another format parse and need its '%' escaped.
    auto tokensLeft = [&out](size_t upTo) {
        const std::string head = out.substr(0, upTo);
        return head.find("DEG%") != std::string::npos || head.find("MIN%") != std::string::npos;
    };
    if (size_t p = out.find("SEC%"); p != std::string::npos) {
        const bool more = tokensLeft(p);
        // When 59.9996 seconds print as "60.00", they are reprinted as "0.00" and s becomes 0.
        // Nothing is then taken from the minutes, which keep their fraction of nearly one and
        // round up when printed.
        if (ReplaceUnit(out, "SEC%", &s, true, more)) {
            m -= s / 60.0;
            a -= s / 3600.0;
        }
    }
    if (size_t p = out.find("MIN%"); p != std::string::npos) {
        const bool more = out.substr(0, p).find("DEG%") != std::string::npos;
        if (ReplaceUnit(out, "MIN%", &m, true, more)) a -= m / 60.0;
    }
    if (out.find("DEG%") != std::string::npos) {
        // The sign is put back on the degrees only. For -0.5 with "DEG%.0f MIN%.0f" the value here
        // is negative zero, which still prints its sign: "-0 30".
        double v = angle < 0 ? -a : a;
        ReplaceUnit(out, "DEG%", &v, false, false);
    }
    // With a hemisphere letter the sign is shown by the letter: the first E becomes W, or else the
    // first N becomes S, and the first minus is removed. So "-12 30 E" turns into "12 30 W".
    // Without such a letter the minus stays.
    if (angle < 0) {
        size_t at = out.find('E');
        bool changed = false;
        if (at != std::string::npos) {
            out[at] = 'W';
            changed = true;
        } else if ((at = out.find('N')) != std::string::npos) {
            out[at] = 'S';
            changed = true;
        }
        if (changed) {
            if (size_t minus = out.find('-'); minus != std::string::npos) out.erase(minus, 1);
        }
    }
    out = Cut(out);
}

void CMsg::FormatString(double value, const char* format, std::string* out) {
    if (out == nullptr) return;
    // An exact "%c" yields one byte, even when that byte is zero. Fractions are cut first and then
    // the low byte is taken, so 321.7 gives 'A'.
    if (format != nullptr && std::strcmp(format, "%c") == 0) {
        const long long v = ToInteger(value);
        *out = std::string(1, static_cast<char>(static_cast<unsigned char>(v & 0xFF)));
        return;
    }
    if (format != nullptr && SpecialDegreesFormat(format)) {
        FormatDegrees(*out, format, value);
        return;
    }
    *out = Cut(FormatNumber(format, "%f", false, 0, value));
}

int CMsg::FormatTime(const char* format, std::string* out, double time) {
    if (out == nullptr) return 0;
    const char* fmt = (format == nullptr || *format == '\0') ? "%H:%M:%S %d %b %y" : format;
    // A time of exactly 0 stands for the message's own time stamp.
    if (time == 0.0) time = m_dTime;
    // Message times count from 6 January 1980, which is 3657 days or 315964800 seconds after the
    // Unix epoch. PcClockUtc subtracts the same number, so the two must stay equal.
    const double unix = time + 315964800.0;
    // The range test comes before the cast to time_t, since converting NaN, infinity or a value
    // out of range would be undefined.
    if (!std::isfinite(unix) || unix > 6.7e15 || unix < -6.7e15) {
        out->clear();
        return 0;
    }
    const time_t t = static_cast<time_t>(std::trunc(unix));
    struct tm tmv {};
    if (gmtime_r(&t, &tmv) == nullptr) {
        out->clear();
        return 0;
    }
    // The "C" locale keeps month and day names the same whatever locale the process has set. It is
    // created once and shared by later calls; strftime with the current locale serves if it could
    // not be made.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char buf[80];
    size_t n = cLocale != static_cast<locale_t>(0) ? strftime_l(buf, sizeof buf, fmt, &tmv, cLocale)
                                                   : std::strftime(buf, sizeof buf, fmt, &tmv);
    // strftime returns 0 both when the text does not fit into the 80 bytes and when the format
    // produces no text, so both count as failure with an empty result.
    if (n == 0) {
        out->clear();
        return 0;
    }
    out->assign(buf, n);
    return 1;
}

// Splits at the first "->": "A->B" gives "A" and "B". Without an arrow the whole text is the
// source and the target is set to empty. Either output may be null; an empty text returns 0 and
// changes neither.
int CMsg::ExtractSourceAndTarget(const std::string& text, std::string* source, std::string* target) {
    if (text.empty()) return 0;
    const size_t p = text.find("->");
    std::string s, t;
    if (p == std::string::npos) {
        s = text;
    } else {
        s = text.substr(0, p);
        t = text.substr(p + 2);
    }
    if (source != nullptr) *source = s;
    if (target != nullptr) *target = t;
    return 1;
}

// --- Member kinds ---------------------------------------------------------------------------

int CMsg::PutText(const char* format, const std::string& text, std::string* out) {
    if (out == nullptr) return 0;
    *out = Cut(FormatText(format, text));
    return 1;
}

int CMsg::PutInteger(const char* format, long long value, std::string* out) {
    if (out == nullptr) return 0;
    *out = Cut(FormatNumber(format, "%d", true, value, 0.0));
    return 1;
}

int CMsg::PutReal(const char* format, double value, std::string* out) {
    if (out == nullptr) return 0;
    *out = Cut(FormatNumber(format, "%f", false, 0, value));
    return 1;
}

// Angles are printed as degrees, minutes and seconds only when the format holds a unit token;
// otherwise they print like any real number.
int CMsg::PutAngle(const char* format, double value, std::string* out) {
    if (out == nullptr) return 0;
    if (format != nullptr && SpecialDegreesFormat(format)) {
        FormatDegrees(*out, format, value);
        return 1;
    }
    return PutReal(format, value, out);
}

// Writes at most 255 characters and a terminator, so the caller's buffer must have room for up to
// 256 bytes. Longer text is cut without a sign of it in the return value.
int CMsg::CopyText(const std::string& text, void* out) {
    if (out == nullptr) return 0;
    const size_t n = std::min<size_t>(text.size(), 255);
    std::memcpy(out, text.data(), n);
    static_cast<char*>(out)[n] = '\0';
    return 1;
}

// Copies exactly size raw bytes without a terminator; the caller must know the member's size and
// provide that much room.
int CMsg::CopyBytes(const void* value, size_t size, void* out) {
    if (out == nullptr) return 0;
    std::memcpy(out, value, size);
    return 1;
}

// The table must end with a row whose id is 0. Pointers to the rows are stored, not copies, so a
// table must outlive the lists made from it.
void CMsg::AppendRows(MsgMemberDefs* rows, const MsgMemberDef* table) {
    for (const MsgMemberDef* r = table; r->id != 0; ++r) rows->push_back(r);
}
