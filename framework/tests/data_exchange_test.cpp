// Numbers printed for readouts: the format's own digits, '.' as the decimal point whatever the
// user's locale, and no negative zero.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "framework/data_exchange.hpp"

using orvek::framework::FormatNumber;

// Runs FormatNumber over a table of formats, values and optional units, then formats one value
// under a locale with a decimal comma. Whether a minus sign stays depends on the rounded digits,
// so the table has values on both sides of half the last printed digit.
TEST(FormatNumberTest, PrintsTheFormatsDigitsWithoutANegativeZero) {
    struct Case {
        const char* format;
        double v;
        const char* unit;
        const char* text;
    } cases[] = {
        {"%.3f", 4.00118959110437, nullptr, "4.001"}, {"%.7f", -0.0, nullptr, "0.0000000"},
        {"%.7f", -0.00000004, nullptr, "0.0000000"},  // rounds to zero: no sign
        {"%.7f", -0.00000006, nullptr, "-0.0000001"}, {"%.7f", 31.25, nullptr, "31.2500000"},
        {"%7f", -2.5, nullptr, "-2.500000"},          {"%.3g%s", -0.0001, "m", "-0.0001m"},
        {"%.1f%s", -0.04, "\xB0", "0.0\xB0"},         {"%.0f", -0.4, nullptr, "0"},
        {"%.2f", -1.234, nullptr, "-1.23"},
    };
    // With seven decimals -0.00000004 rounds to zeros and loses its sign, while -0.00000006 rounds
    // to one unit and keeps it.
    for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.format, c.v, c.unit), c.text) << c.format << " " << c.v;
    EXPECT_EQ(FormatNumber("%.3f", std::nan("")), "nan");
}

TEST(FormatNumberTest, TheDecimalPointIsAPointInEveryLocale) {
    // A null return means the locale is not installed; a successful call has already switched to
    // it.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    EXPECT_EQ(FormatNumber("%.3f", 12.3456), "12.346");
    // The locale belongs to the whole process, so later tests would inherit the comma.
    std::setlocale(LC_NUMERIC, "C");
}
