// Member text formatting: time texts, checked number formats, degree tokens, source and target.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "msg/msg.hpp"
#include "unit_support.hpp"

namespace {

// Reaches the protected helpers.
struct Probe : CMsg {
    using CMsg::FormatDegrees;
    using CMsg::FormatTime;
    using CMsg::PutAngle;
    using CMsg::PutInteger;
    using CMsg::PutText;
    using CMsg::SpecialDegreesFormat;
};

// The wrapper starts from an empty text, so what comes back was written by FormatDegrees alone.
std::string Degrees(double angle, const char* format) {
    std::string out;
    Probe::FormatDegrees(out, format, angle);
    return out;
}

// The preset text would show up in a comparison if FormatString left its output alone, so
// fallbacks are proved to write something.
std::string Number(double value, const char* format) {
    std::string out = "unchanged";
    CMsg::FormatString(value, format, &out);
    return out;
}

TEST(FormatTime, CalendarTextsInUtc) {
    Probe m;
    // Seconds count from 6 January 1980: 441763200 / 86400 is 5113 days, which ends on 5 January
    // 1994 at midnight.
    m.m_dTime = 441763200.0;
    std::string out;
    // The time is 0.5 because 0.0 would select the message's own time. The half second is dropped,
    // which gives the epoch itself in the default layout.
    EXPECT_EQ(m.FormatTime("", &out, 0.5), 1);
    EXPECT_EQ(out, "00:00:00 06 Jan 80");
    EXPECT_EQ(m.FormatTime(nullptr, &out, 0.5), 1);
    EXPECT_EQ(out, "00:00:00 06 Jan 80");
    EXPECT_EQ(m.FormatTime("%Y", &out, 441763200.0), 1);
    EXPECT_EQ(out, "1994");
    // 0.0 stands for the message's own time.
    EXPECT_EQ(m.FormatTime("%Y-%m-%d", &out, 0.0), 1);
    EXPECT_EQ(out, "1994-01-05");
    // 1994-01-05 12:34:56.9 is printed truncated to the second, English names whatever the locale.
    EXPECT_EQ(m.FormatTime("%a %B %H:%M:%S", &out, 441763200.0 + 12 * 3600 + 34 * 60 + 56.9), 1);
    EXPECT_EQ(out, "Wed January 12:34:56");
}

TEST(FormatTime, TooLongOrUnconvertibleGivesEmptyText) {
    Probe m;
    std::string out = "old";
    // A hundred literal characters exceed what FormatTime accepts. It answers 0 and clears the
    // output, so a caller does not go on showing the old text.
    EXPECT_EQ(m.FormatTime(std::string(100, 'x').c_str(), &out, 1.0), 0);
    EXPECT_EQ(out, "");
    out = "old";
    // NaN and 1e300 have no calendar date; both take the same path as a text that is too long.
    EXPECT_EQ(m.FormatTime("%Y", &out, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(out, "");
    out = "old";
    EXPECT_EQ(m.FormatTime("%Y", &out, 1e300), 0);
    EXPECT_EQ(out, "");
}

TEST(FormatNumber, StaticFormatString) {
    // The value is cut to 65 before it is used as a character code, hence "A".
    EXPECT_EQ(Number(65.7, "%c"), "A");
    EXPECT_EQ(Number(2.5, "%s"), "2.500000");
    EXPECT_EQ(Number(2.25, nullptr), "2.250000");
    EXPECT_EQ(Number(2.25, ""), "2.250000");
    EXPECT_EQ(Number(2.26, "%6.1f m"), "   2.3 m");
    // The static FormatString understands degree tokens as well: 10.5 gives 10 degrees, and the
    // remaining 0.5 * 60 gives 30.00 minutes. The token letters themselves are not printed.
    EXPECT_EQ(Number(10.5, "DEG%03.0f MIN%05.2f"), "010 30.00");
    EXPECT_EQ(Number(7.0, "%%%.0f"), "%7");
    EXPECT_EQ(Number(7.0, "no conversion"), "no conversion");
}

// Formats that would make printf read or write through a stray argument fall back to the default.
TEST(FormatNumber, UnsafeFormatsFallBack) {
    EXPECT_EQ(Number(1.0, "%n"), "1.000000");
    EXPECT_EQ(Number(1.0, "%p"), "1.000000");
    // A star takes its width from a further argument, and a second conversion needs one too; only
    // one value is passed.
    EXPECT_EQ(Number(1.0, "%*f"), "1.000000");
    EXPECT_EQ(Number(1.0, "%f %f"), "1.000000");
    EXPECT_EQ(Number(1.0, "%-10s"), "1.000000");
    // Widths and precisions this large are refused outright, while the 300 used in the next test
    // is accepted and its output cut.
    EXPECT_EQ(Number(1.0, "%999999999f"), "1.000000");
    EXPECT_EQ(Number(1.0, "%.99999999999999999999f"), "1.000000");
    std::string huge;
    Probe::PutText("%999999999s", "abc", &huge);
    EXPECT_EQ(huge, "abc");
    // An integer conversion gets an integer, a floating one a double.
    EXPECT_EQ(Number(2.7, "%d"), "2");
    EXPECT_EQ(Number(-2.7, "%I64d"), "-2");
    EXPECT_EQ(Number(255.0, "%04x"), "00ff");
    std::string out;
    // The integer is converted to match a floating conversion. A text conversion cannot take it,
    // so "%s" falls back to the plain integer.
    Probe::PutInteger("%.1f", 3, &out);
    EXPECT_EQ(out, "3.0");
    Probe::PutInteger("%s", 3, &out);
    EXPECT_EQ(out, "3");
    Probe::PutText("%d", "abc", &out);
    EXPECT_EQ(out, "abc");
    Probe::PutText("[%-5s]", "ab", &out);
    EXPECT_EQ(out, "[ab   ]");
}

TEST(FormatNumber, OutputIsCutAt255Characters) {
    std::string out;
    Probe::PutText(nullptr, std::string(400, 'a'), &out);
    EXPECT_EQ(out.size(), 255u);
    // The limit holds for a padded number as well as for a long text: the field is 300 wide and
    // 255 characters remain.
    CMsg::FormatString(1.0, "%300.1f", &out);
    EXPECT_EQ(out.size(), 255u);
}

TEST(FormatDegrees, Tokens) {
    struct Case {
        double angle;
        const char* format;
        const char* text;
    } cases[] = {
        {10.5, "DEG%03.0f MIN%05.2f", "010 30.00"},
        {-10.5, "DEG%03.0f MIN%05.2f W", "-10 30.00 W"},
        {-10.25, "DEG%03.0fE", "10W"},
        {-10.25, "DEG%03.0fN", "10S"},
        {1.999999, "DEG%02.0f MIN%02.0f SEC%02.0f", "02 00 00"},
        {10.9999999, "DEG%03.0f MIN%02.0f", "011 00"},
        {45.4, "DEG%03.0f", "045"},
        // 12 deg 30 min 36 s; seconds shown, minutes and degrees what is left.
        {12.51, "DEG%02.0f MIN%02.0f SEC%04.1f", "12 30 36.0"},
        {12.51, "MIN%.1f'", "30.6'"},
        {0.0, "DEG%.2f", "0.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Degrees(c.angle, c.format), c.text) << c.format << " " << c.angle;
}

TEST(FormatDegrees, UnsafeConversionBehindTokenIsNotUsed) {
    // "%s" behind a token would read a text through a double: the value is printed with "%f".
    const std::string out = Degrees(10.5, "DEG%03.0f %s %n");
    // rfind with position 0 is a starts-with test. Only the value is fixed here; the text after it
    // is left open.
    EXPECT_EQ(out.rfind("10.5", 0), 0u) << out;
    EXPECT_EQ(Degrees(10.5, "DEG%"), "10.500000");
}

TEST(FormatChecks, ValidNumberFormatAndSpecialDegrees) {
    // A format passes when it has no complete conversion at all, so 1 does not mean that a number
    // will be printed. Text conversions such as "%-10s" fail.
    EXPECT_EQ(CMsg::ValidNumberFormat("abc%"), 1);
    EXPECT_EQ(CMsg::ValidNumberFormat("%%"), 1);
    EXPECT_EQ(CMsg::ValidNumberFormat("%c"), 1);
    EXPECT_EQ(CMsg::ValidNumberFormat(""), 1);
    EXPECT_EQ(CMsg::ValidNumberFormat("%-10s"), 0);
    EXPECT_EQ(CMsg::ValidNumberFormat("x %ld %S"), 0);
    EXPECT_EQ(CMsg::ValidNumberFormat("%I64d"), 1);
    EXPECT_EQ(Probe::SpecialDegreesFormat(""), 0);
    EXPECT_EQ(Probe::SpecialDegreesFormat("%f"), 0);
    EXPECT_EQ(Probe::SpecialDegreesFormat("MIN%2.0f"), 1);
    EXPECT_EQ(Probe::SpecialDegreesFormat("SEC%2.0f"), 1);
}

TEST(FormatChecks, ExtractSourceAndTarget) {
    std::string s = "s", t = "t";
    // An empty input answers 0 and leaves both outputs as they were, which the preset "s" and "t"
    // show.
    EXPECT_EQ(CMsg::ExtractSourceAndTarget("", &s, &t), 0);
    EXPECT_EQ(s, "s");
    EXPECT_EQ(t, "t");
    // The split is at the first arrow; later arrows stay in the target.
    EXPECT_EQ(CMsg::ExtractSourceAndTarget("A->B->C", &s, &t), 1);
    EXPECT_EQ(s, "A");
    EXPECT_EQ(t, "B->C");
    // Without an arrow the whole text is the source, and the target is cleared, not kept from the
    // call before.
    EXPECT_EQ(CMsg::ExtractSourceAndTarget("Alone", &s, &t), 1);
    EXPECT_EQ(s, "Alone");
    EXPECT_EQ(t, "");
}

TEST(FormatMembers, AnglesUseDegreeTokensOrRealFormats) {
    std::string out;
    // PutAngle chooses by format: degree tokens go the degree way, anything else is printed as a
    // plain real, with six decimals when the format is null.
    Probe::PutAngle("DEG%03.0f", 45.4, &out);
    EXPECT_EQ(out, "045");
    Probe::PutAngle("%.1f", 45.44, &out);
    EXPECT_EQ(out, "45.4");
    Probe::PutAngle(nullptr, 45.5, &out);
    EXPECT_EQ(out, "45.500000");
}

}  // namespace
