// Dialog data exchange for line edits: C-locale numbers, the framework's messages, range checks.
#include "framework/data_exchange.hpp"

#include <QLineEdit>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "framework/message_box.hpp"

namespace orvek::framework {

namespace {

// Moves numbers between line edits and variables. Text from an edit is trimmed of blanks and tabs
// and parsed as a whole, and the variable is written only on success. On failure the user gets a
// message, then the edit gets the focus with its text selected. The range checks are a separate
// step on the value already parsed, so call them only after the read returned true.
std::string trimmed(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
    while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
    return std::string(t.substr(b, e - b));
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

/// printf in the C locale (the decimal point is always '.').
void c_format(char* buf, size_t size, const char* format, int precision, double v) {
    // uselocale changes the calling thread alone; without putting the old locale back, later
    // output on this thread would stay in the C locale.
    const locale_t old = uselocale(c_locale());
    std::snprintf(buf, size, format, precision, v);
    uselocale(old);
}

std::string text_of(QLineEdit* edit) { return edit->text().toLatin1().toStdString(); }

void fail(QLineEdit* edit, const std::string& message) {
    MessageBox(edit ? edit->window() : nullptr, message, "", MB_OK | MB_ICONEXCLAMATION);
    if (edit) {
        edit->setFocus();
        edit->selectAll();
    }
}

}  // namespace

bool ParseReal(std::string_view text, double& out) noexcept {
    const std::string t = trimmed(text);
    if (t.empty()) return false;
    // Only the plain decimal forms: no hexadecimal, no "inf" or "nan".
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return false;
    char* end = nullptr;
    errno = 0;
    const double v = strtod_l(t.c_str(), &end, c_locale());
    // "1-2" passes the character test but stops the parse at "-2", and "1e999" overflows to
    // infinity; both are refused with out untouched.
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseInt(std::string_view text, int& out) noexcept {
    const std::string t = trimmed(text);
    if (t.empty()) return false;
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return false;
    for (size_t j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // Where long is wider than int, 3000000000 parses without ERANGE and only the INT_MAX test
    // refuses it.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

std::string FormatReal(double v) {
    char buf[64];
    // Looks for the shortest text that reads back as the same double: 0.1 is done at 15 digits,
    // while 0.1 + 0.2 needs 17 and gives 0.30000000000000004. Infinity and NaN never read back and
    // run through all three tries.
    for (int digits = 15; digits <= 17; ++digits) {
        c_format(buf, sizeof buf, "%.*g", digits, v);
        double back;
        if (ParseReal(buf, back) && back == v) break;
    }
    return buf;
}

std::string FormatFixed(double v, int decimals) {
    char buf[64];
    c_format(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros go only after a decimal point, so 100 with no decimals stays "100" while 2.50 becomes
    // "2.5".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // -0.001 with two decimals prints as "-0.00" and has been cut to "-0" by now.
    if (s == "-0") s = "0";
    return s;
}

std::string FormatNumber(const char* format, double v, const char* unit) {
    auto print = [&](double x) {
        char buf[128];
        const locale_t old = uselocale(c_locale());
        if (unit) std::snprintf(buf, sizeof buf, format, x, unit);
        else std::snprintf(buf, sizeof buf, format, x);
        uselocale(old);
        return std::string(buf);
    };
    // A negative value whose size prints as zero (or a negative zero itself) is printed as zero.
    if (std::signbit(v) && print(-v) == print(0.0)) return print(0.0);
    return print(v);
}

bool DDX_Real(QLineEdit* edit, double& out) {
    if (!edit) return false;
    if (ParseReal(text_of(edit), out)) return true;
    fail(edit, kParseRealText);
    return false;
}

bool DDX_Int(QLineEdit* edit, int& out) {
    if (!edit) return false;
    if (ParseInt(text_of(edit), out)) return true;
    fail(edit, kParseIntText);
    return false;
}

void SetReal(QLineEdit* edit, double v) {
    if (edit) edit->setText(QString::fromStdString(FormatReal(v)));
}

void SetInt(QLineEdit* edit, int v) {
    if (edit) edit->setText(QString::number(v));
}

bool DDV_MinMaxReal(QLineEdit* edit, double value, double min, double max) {
    // The limits themselves are allowed, and a NaN value fails both comparisons, so it is refused.
    if (value >= min && value <= max) return true;
    fail(edit, "Please enter a number between " + FormatReal(min) + " and " + FormatReal(max) + ".");
    return false;
}

bool DDV_MinMaxInt(QLineEdit* edit, int value, int min, int max) {
    if (value >= min && value <= max) return true;
    fail(edit, "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".");
    return false;
}

}  // namespace orvek::framework
