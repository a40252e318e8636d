// Tests of degree and time texts, input checks and CRC-32 (times under GMT0).
#include "basekit/format.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "testing/child_process.hpp"
#include "basekit/base.hpp"

namespace {

using namespace basekit;

// Checks the conversions between text and angles, times and numbers, mostly through tables that
// pair a format and an input with the expected result. The time tests share a fixture that sets
// the zone to GMT0 before each one, so results do not depend on the machine. The degree sign is
// tested in child processes, because it is taken from the environment once per process. The CRC
// tests follow the order of use: ResetCrc, any number of blocks, then EndOfCrc32Calc.
const std::string kQuote = "\"";

TEST(DegreesTest, FormatGivesPartsWithCarriesAndWraps) {
    // %H wraps into the range from 0 to 360, so -33.5 becomes 326 30', while %N and %E keep the
    // size and show the sign as a letter. Rounding carries upwards: 45.9999 with %0G has 59.994
    // minutes, which round to 60 and give 46 0. For -720.25 one turn is not enough; adding 1080
    // gives 359.75, shown as 359 45'.
    const struct {
        const char* format;
        double value;
        std::string text;
    } cases[] = {
        {"%H", 12.5, " 12 30' 0.000\""},
        {"%N", -33.5, " 33 30' 0.000\" S"},
        {"%E", -33.5, " 33 30' 0.000\" W"},
        {"%N", 33.5, " 33 30' 0.000\" N"},
        {"%H", -33.5, "326 30' 0.000\""},
        {"%1H", 10.999999, " 11  0' 0.0\""},
        {"%2f", -90, "270.00"},
        {"%-D", -10.25, "349"},
        {"%-D", -10.0, "350"},
        {"%-d", -10.5, "- 10"},
        {"%-d", 10.5, "+ 10"},
        {"%2G", 45.5, "4530.00"},
        {"%0P", 45.9999, " 0"},  // minutes mode: rounds to 60 and carries into the degrees
        {"%0G", 45.9999, "46 0"},
        {"%H", -720.25, "359 45' 0.000\""},  // below -360 still reduced into range
        {"100%%", 1, "100%"},
        {"%H", std::nan(""), "<InvalidAngle>"},
    };
    for (const auto& c : cases) EXPECT_EQ(DegreesFormat(c.format, c.value), c.text) << c.format << " " << c.value;
}

TEST(DegreesTest, ParseReadsTheFormatAndKeepsTheDefaultsRest) {
    // Parts missing from the text come from the default: "20" read over 10.5 replaces the degrees,
    // keeps the 30 minutes and gives 20.5. %G reads degrees and minutes as one number, so 4530.00
    // is 45 degrees and 30 minutes, or 45.5.
    const struct {
        double def;
        const char* format;
        const char* text;
        double value;
    } cases[] = {
        {0, "%H", "45 30'0.0\"", 45.5},
        {0, "%N", "33 30'0.0\" S", -33.5},
        {0, "%E", " 10 15'0\" W", -10.25},
        {0, "%f", "12.75", 12.75},
        {0, "%2G", "4530.00", 45.5},
        {0, "%P", "30", 0.5},
        {10.5, "%H", "20", 20.5},  // stops quietly after the degrees: the default's minutes stay
        {10.5, "%H", "x", 10.5},
        {0, "%-d", "-12", -12},
        {0, "%*2%D", "ab7", 7},
        {10.5, "%f", "inf", 10.5},                          // a real that is no number does not match: nothing read
        {10.5, "%D %S", "20 1e999", 20.5},                  // an overflowing real stops the reading like any mismatch
        {-2, "%f %S", "1.7976931348623157e308 1e308", -2},  // parts adding up past any angle: the default
    };
    for (const auto& c : cases) {
        // Minutes and seconds are fractions of a degree that binary numbers cannot always hold
        // exactly, hence the small tolerance.
        EXPECT_NEAR(DegreesParseString(c.def, c.format, c.text), c.value, 1e-9) << c.format << " '" << c.text << "'";
    }
}

TEST(DegreesTest, ChildShowsTheDegreeSign) {
    if (std::getenv("ORVEK_TEST_DEGREES") == nullptr) GTEST_SKIP() << "runs as the child of another test";
    // The bars mark where the sign starts and ends, so the parent can also recognize a blank.
    std::printf("SIGN|%s|\n", DegreesFormat("%c", 1));
}

TEST(DegreesTest, DegreeSignComesFromTheEnvironmentOncePerProcess) {
    // One value written in decimal, hexadecimal and octal, so all three must give byte 0xB0. Each
    // needs a new process, because the sign is fixed at its first use.
    for (const char* v : {"176", "0xB0", "0260"}) {
        auto r = orvek::testing::run_child("DegreesTest.ChildShowsTheDegreeSign",
                                           {"ORVEK_TEST_DEGREES=1", std::string("DEGREESSYMBOL=") + v});
        EXPECT_NE(r.output.find("SIGN|\xB0|"), std::string::npos) << v << r.output;
    }
    auto r = orvek::testing::run_child("DegreesTest.ChildShowsTheDegreeSign", {"ORVEK_TEST_DEGREES=1"});
    // The default can be checked only if this process has no such variable, since a child could
    // inherit it.
    if (std::getenv("DEGREESSYMBOL") == nullptr) {
        EXPECT_NE(r.output.find("SIGN| |"), std::string::npos) << r.output;
    }
}

class TimeTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimezoneGMT0(); }
};

TEST_F(TimeTest, FormatGivesFieldsRoundedWithCarries) {
    // Rounding happens before the fields are split: 59.996 seconds with two decimals become 60.00,
    // shown as 01:00.00 and not 00:60.00. Valid times run from 0 to 2147483647; anything outside,
    // or a value that is not a number, gives a marker text.
    const struct {
        const char* format;
        double t;
        const char* text;
    } cases[] = {
        {"%Y-%m-%d %H:%M:%2S", 0.5, "1970-01-01 00:00:00.50"},
        {"%a %b %j", 0, "Thu Jan 001"},
        {"%A %B", 0, "Thursday January"},
        {"%I %p", 0, "12 am"},
        {"%I %P", 12 * 3600, "12 PM"},
        {"%I %p", 13 * 3600, "01 pm"},
        {"%M:%2S", 59.996, "01:00.00"},
        {"%3s", 1.5, "01500"},
        {"%T", 3723, "01:02:03"},
        {"%D", 86400 * 365, "01/01/71"},
        {"%2U", 12.345, "12.35"},
        {"%Y-%m-%d %T", 2147483647, "2038-01-19 03:14:07"},
        {"%T", -1, "<InvalidTime>"},
        {"%T", 2147483648.0, "<InvalidTime>"},
        {"%T", std::nan(""), "<InvalidTime>"},
    };
    for (const auto& c : cases) EXPECT_STREQ(TimeFormat(c.format, c.t), c.text) << c.format << " " << c.t;
    EXPECT_STREQ(TimeString(3723), "01:02:03");
    EXPECT_STREQ(DateString(0), "01/01/70");
}

TEST_F(TimeTest, ParseStartsFromTheDefaultAndRefusesBadInput) {
    // Fields that the format does not name are taken from this time. A date alone keeps 10:20:30,
    // and "01 pm" changes only the hour, giving 13:20:30. Bad input gives -1 and not the default.
    const double def = 3600 * 10 + 60 * 20 + 30;  // 1970-01-01 10:20:30
    const struct {
        const char* format;
        const char* text;
        double value;
    } cases[] = {
        {"%d/%m/%y", "05/06/07", 1181001600 + def},
        {"%d/%m/%Y", "05/06/2007", 1181001600 + def},
        {"%b", "jun", 13046400 + def},
        {"%B %d", "JUNE 02", 13046400 + 86400 + def},
        {"%b", "Jux", -1},
        {"%I %p", "01 pm", 13 * 3600 + 20 * 60 + 30},
        {"%I %p", "12 am", 20 * 60 + 30},
        {"%j", "032", 31 * 86400 + def},
        {"%T", "01:02:03", 3723},
        {"%H:%M:%2S", "01:02:03.25", 3723.25},
        {"%U", "12345.5", 12345.5},
        {"%H", "x", -1},
        {"%H:%M", "10-20", -1},
        {"%a %d", "Fri 02", 86400 + def},
        {"%U:!", "1E15555555555555555555555555555555555555555555555555555", -1},
        {"%U", "nan", -1},
        {"%15S", "1e300", -1},                                     // more seconds than a time can hold
        {"%15S", "1500000000", 1500000000 + 10 * 3600 + 20 * 60},  // many seconds, none cut
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TimeParseString(def, c.format, c.text), c.value) << c.format << " '" << c.text << "'";
    }
    // A negative default is refused even though the text itself is fine.
    EXPECT_EQ(TimeParseString(-5, "%H", "10"), -1);
    EXPECT_EQ(TimeParseString(def, "%H", nullptr), -1);
}

TEST_F(TimeTest, MakeTimeTakesTheDayOfTheYear) {
    struct tm t = {};
    t.tm_year = 104;  // 2004
    // The day of the year counts from 1 here, unlike the usual struct tm, which counts from 0. In
    // 2004 day 60 is 31 + 29, the last of February; in 2003 it is already March 1.
    t.tm_yday = 60;
    MakeTime(&t);
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_mday, 29);
    t = {};
    t.tm_year = 103;
    t.tm_yday = 60;
    MakeTime(&t);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 1);
    t = {};
    t.tm_year = 5;  // below 70: 2005
    // With tm_yday left at 0 the month and the day of the month decide, which gives January 1,
    // 2005.
    t.tm_mday = 1;
    EXPECT_EQ(MakeTime(&t), 1104537600);
    EXPECT_DOUBLE_EQ(pround(1.25, 1), 1.3);
    // Halves go up towards plus infinity and not away from zero, so -1.25 becomes -1.2.
    EXPECT_DOUBLE_EQ(pround(-1.25, 1), -1.2);
    EXPECT_DOUBLE_EQ(pround(2.5, 0), 3);
    EXPECT_EQ(elapsed(1), 0);
    EXPECT_GE(elapsed(0), 0);
    // The two clocks are read at slightly different moments, so a small difference is allowed.
    EXPECT_NEAR(TimeDate(), static_cast<double>(::time(nullptr)), 2.0);
}

TEST(InputCheckTest, IntegersRealsAndIdentifiers) {
    // The value column is what the variable holds after the call. "4x" is refused but still stores
    // the 4 that was read, while "+" leaves the 99 untouched. 4294967297 would turn into 1 if it
    // were cut to 32 bits, so it has to be refused.
    const struct {
        const char* text;
        int ok;
        int32_t value;
    } ints[] = {
        {" -42 ", 1, -42},
        {"4x", 0, 4},
        {"+", 0, 99},
        {"2147483647", 1, 2147483647},
        {"-2147483648", 1, INT32_MIN},
        {"4294967297", 0, 99},
        {"2147483648", 0, 99},
        {"", 0, 99},
        {"+7", 1, 7},
    };
    for (const auto& c : ints) {
        int32_t v = 99;
        EXPECT_EQ(CheckInteger(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // A refused real may store something or nothing: "1e" leaves 1 behind, but "1x" leaves the 99.
    // Callers should go by the return value and not by the variable.
    const struct {
        const char* text;
        int ok;
        double value;
    } reals[] = {
        {"1e", 0, 1},  {"-.5e+3 ", 1, -500}, {"1.", 1, 1},     {".", 0, 99},
        {"1x", 0, 99}, {"1e999", 0, 99},     {" 2.5", 1, 2.5},
    };
    for (const auto& c : reals) {
        double v = 99;
        EXPECT_EQ(CheckReal(c.text, &v), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    char* id = nullptr;
    // A blank after the name is refused, although blanks in front are skipped, as " _a1" below
    // shows.
    EXPECT_EQ(CheckIdentifier("abc ", &id), 0);
    EXPECT_EQ(CheckIdentifier("1a", &id), 0);
    EXPECT_EQ(CheckIdentifier(" _a1", &id), 1);
    EXPECT_STREQ(id, "_a1");
    // On success the caller owns the returned text and frees it with _strfree.
    _strfree(id);
    // 127 characters is the longest accepted name.
    EXPECT_EQ(CheckIdentifier(std::string(127, 'a').c_str(), &id), 1);
    _strfree(id);
    EXPECT_EQ(CheckIdentifier(std::string(128, 'a').c_str(), &id), 0);  // refused, never cut
}

TEST(CrcTest, StandardCheckValueBlocksAndFiles) {
    uint32_t c = ResetCrc();
    ASSERT_EQ(Crc32Block("123456789", 9, &c), 0);
    // 0xCBF43926 is the well-known CRC-32 check value for the digits 1 to 9. The running value in
    // c is not the result until EndOfCrc32Calc has been applied.
    EXPECT_EQ(EndOfCrc32Calc(c), 0xCBF43926u);
    uint32_t parts = ResetCrc();
    Crc32Block("1234", 4, &parts);
    Crc32Block("56789", 5, &parts);
    // Cutting the data into blocks must not matter: 4 and 5 bytes leave the same running value as
    // 9 at once.
    EXPECT_EQ(parts, c);
    // An empty block is refused and the running value stays as it was.
    EXPECT_EQ(Crc32Block("x", 0, &parts), -1);
    EXPECT_EQ(parts, c);
    const std::string path = "/tmp/orvek-bk-crc-" + std::to_string(::getpid());
    std::string data;
    // Multiplying by 7 runs through all 256 byte values before repeating, so bytes from 0x80 up
    // are covered as well.
    for (int i = 0; i < 1300; ++i) data += static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << data;
    uint32_t whole = ResetCrc();
    Crc32Block(data.data(), static_cast<int>(data.size()), &whole);
    uint32_t file = ResetCrc();
    ASSERT_EQ(Crc32File(path.c_str(), &file), 0);
    // Crc32File already gives the finished value, while Crc32Block leaves a running one, so only
    // the block side is passed to EndOfCrc32Calc.
    EXPECT_EQ(file, EndOfCrc32Calc(whole));
    { std::ofstream(path, std::ios::trunc); }
    uint32_t empty = ResetCrc();
    ASSERT_EQ(Crc32File(path.c_str(), &empty), 0);
    // An empty file is accepted and gives 0, unlike an empty block.
    EXPECT_EQ(empty, 0u);
    ::unlink(path.c_str());
    const char* saved = ProgName;
    ProgName = "prog";
    ::testing::internal::CaptureStderr();
    // The file was just removed, so opening it fails. The call returns -1 and also writes a
    // message with the system's text.
    EXPECT_EQ(Crc32File(path.c_str(), &empty), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "prog: Crc32file(" + path + ") <" + std::strerror(ENOENT) + ">\n");
    ProgName = saved;
}

}  // namespace
