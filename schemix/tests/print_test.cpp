// Tests of printing: times in UTC and angles by purpose, normal values, names, field bounds, record texts, listings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "testing.hpp"

using namespace schemix_test;

namespace {

// Prints one value through the general entry. Type 9 reads the double and other types read a
// 4-byte integer copy, so pass only types that fit in it. A failure comes back as "error N", which
// makes the code visible in a failed comparison.
std::string data(double v, uint8_t purpose, int precision, const char* fmt = nullptr, uint8_t type = 9) {
    char out[256] = "untouched";
    int32_t l = int32_t(v);
    const void* p = type == 9 ? static_cast<const void*>(&v) : static_cast<const void*>(&l);
    int e = SchemixPrintData(out, p, type, purpose, 0, precision, fmt);
    return e ? "error " + std::to_string(e) : std::string(out);
}

// The degree sign depends on the environment, so expected texts hold ~ in its place and get the
// sign of this process here.
std::string deg(const char* body) {
    std::string s = body;
    for (char& c : s)
        if (c == '~') c = SchemixDegreeSign();
    return s;
}

}  // namespace

TEST(SchemixPrintTest, TimesByPurposeInUtc) {
    struct Case {
        double value;
        uint8_t purpose;
        int precision;
        const char* fmt;
        const char* text;
    };
    // Dates print day first. Seconds are rounded to the precision before they are split, so 59.996
    // with two decimals carries into the minute, giving 01:00.00. %s drops the decimal point: 5.25
    // with three decimals gives 05250. 84600 is 23:30, and %P differs from %p only in upper case.
    // An unknown letter such as %q prints itself, and a single % at the end prints nothing.
    const Case cases[] = {
        {0.0, 3, 0, nullptr, "06/01/1980 00:00:00"},
        {-1.0, 2, 0, nullptr, "<INVALID-TIME>"},
        {210866803200.0, 1, 0, nullptr, "01/01/1970 00:00:00"},
        {2440588.5, 5, 0, nullptr, "01/01/1970 12:00:00"},
        {3723.0, 4, 0, nullptr, "01:02:03"},
        {2208988800.0, 2, 0, nullptr, "01/01/2040 00:00:00"},  // past 2038
        {1800.0, 2, 0, "%I %p", "12 am"},
        {41400.0, 2, 0, "%I %p", "11 am"},
        {45000.0, 2, 0, "%I %p", "12 pm"},
        {84600.0, 2, 0, "%I %P", "11 PM"},
        {59.996, 2, 2, "%S", "00.00"},
        {59.996, 2, 2, "%M:%S", "01:00.00"},
        {5.0, 2, 0, "%S", "05"},
        {5.25, 2, 3, "%s", "05250"},
        {951782400.0, 2, 0, "%a %A %b %B %j %y %Y", "Tue Tuesday Feb February  60 00 2000"},
        {315964800.0, 2, 0, "%G", "0"},
        {12.5, 2, 1, "%U", "12.5"},
        {0.0, 2, 0, "100%% %Z %q", "100% UTC q"},
        {0.0, 2, 0, "%H%", "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cases with a format use the time printer directly; the others go through the general
        // entry, which chooses the default format from the purpose.
        if (c.fmt) {
            char out[128];
            ASSERT_EQ(SchemixPrintTimeData(out, &c.value, 9, c.purpose, 0, c.precision, c.fmt), 0);
            EXPECT_STREQ(out, c.text);
        } else {
            EXPECT_EQ(data(c.value, c.purpose, c.precision), c.text);
        }
    }
    // 100000 seconds are one day and 13600 seconds, so the text shows the second day of the month
    // at 3 o'clock.
    EXPECT_EQ(data(100000, 2, 0, "%d %H", 6), "02 03");  // a long holding Ansi seconds
    char out[64] = "untouched";
    double v = 0;
    // Type 4 is refused with 7 and purpose 10, an angle, with 15. Both are checked before the
    // output is touched, as the last line shows.
    EXPECT_EQ(SchemixPrintTimeData(out, &v, 4, 2, 0, 0, "%H"), 7);
    EXPECT_EQ(SchemixPrintTimeData(out, &v, 9, 10, 0, 0, "%H"), 15);
    EXPECT_STREQ(out, "untouched");
}

TEST(SchemixPrintTest, AnglesByPurpose) {
    // For a latitude or longitude the sign turns into a letter after the value. Degrees are padded
    // to three places, which explains the leading space.
    EXPECT_EQ(data(-33.5, 12, 0), deg(" 33~30'00\" S"));
    EXPECT_EQ(data(151.25, 13, 0), deg("151~15'00\" E"));
    EXPECT_EQ(data(-10.25, 10, 0), deg("- 10~15'00\""));
    // %D gives a full circle without sign: -10.25 becomes 349.75 and is cut to 349, while the
    // whole -10 gives 350.
    EXPECT_EQ(data(-10.25, 10, 0, "%D"), "349");
    EXPECT_EQ(data(-10.0, 10, 0, "%D"), "350");
    // %m holds the minutes with their fraction: 0.5 * 60 = 30.00.
    EXPECT_EQ(data(10.5, 10, 2, "%m"), "30.00");
    // The rest is 59 minutes and 59.99964 seconds, which rounds to 60.0 at one decimal. Without
    // the carry the text would be 10 59 60.0.
    EXPECT_EQ(data(10.9999999, 10, 1, "%d %M %S"), " 11  0 00.0");  // seconds carry into minutes and degrees
    // %- prints the degrees with their sign, and %d after it in the same format shows the sign as
    // well; without %- it does not.
    EXPECT_EQ(data(5.5, 10, 0, "%-x%d"), "+  5x+  5");
    char out[64];
    double v = -10.25;
    // Called directly, the degrees printer has defaults of its own: purpose 10 gives whole degrees
    // only, purpose 11 the full form with sign, minutes and seconds.
    ASSERT_EQ(SchemixPrintDegreesData(out, &v, 9, 10, 0, 0, nullptr), 0);
    EXPECT_STREQ(out, deg(" 10~").c_str());
    v = 12.5;
    ASSERT_EQ(SchemixPrintDegreesData(out, &v, 9, 11, 0, 0, nullptr), 0);
    EXPECT_STREQ(out, deg("+ 12~30'00\"").c_str());
    EXPECT_EQ(SchemixPrintDegreesData(out, &v, 5, 10, 0, 0, nullptr), 7);
    EXPECT_EQ(SchemixPrintDegreesData(out, &v, 9, 20, 0, 0, nullptr), 15);
}

TEST(SchemixPrintTest, NormalValuesAndPurposeDefaults) {
    EXPECT_EQ(data(12.5, 11, 2), "12.50");  // a heading through the general entry is a plain number
    // With precision 0 the value is rounded, not cut: 500000.4 gives 500000 and 7000000.6 gives
    // 7000001 below.
    EXPECT_EQ(data(500000.4, 20, 0), "E 500000");
    EXPECT_EQ(data(7000000.6, 21, 0), "N 7000001");
    EXPECT_EQ(data(500000, 20, 0, nullptr, 6), "E 500000");  // an integer Easting prints as the real
    char out[64];
    uint8_t u = 0x1F;
    // Types 3 and 17 print in hexadecimal by default, without leading zeros.
    ASSERT_EQ(SchemixPrintNormalData(out, &u, 3, 0, 0, 0, nullptr), 0);
    EXPECT_STREQ(out, "0x1F");
    uint32_t flags = 10;
    ASSERT_EQ(SchemixPrintNormalData(out, &flags, 17, 0, 0, 0, nullptr), 0);
    EXPECT_STREQ(out, "0xA");
    const char letters[] = "abcdefg";
    // The count limits a char field, so no zero byte is needed after its five characters. A count
    // of 0 means a single char, and type 1 runs on to the zero byte.
    ASSERT_EQ(SchemixPrintNormalData(out, letters, 2, 0, 5, 0, nullptr), 0);
    EXPECT_STREQ(out, "abcde");
    ASSERT_EQ(SchemixPrintNormalData(out, letters, 2, 0, 0, 0, nullptr), 0);
    EXPECT_STREQ(out, "a");
    ASSERT_EQ(SchemixPrintNormalData(out, letters, 1, 0, 0, 0, "<%s>"), 0);
    EXPECT_STREQ(out, "<abcdefg>");
    float f = 1.5f;
    ASSERT_EQ(SchemixPrintNormalData(out, &f, 8, 0, 0, 3, nullptr), 0);
    EXPECT_STREQ(out, "1.500");
    // The * takes the precision argument, so a format can set the width and leave the decimals to
    // the caller.
    ASSERT_EQ(SchemixPrintNormalData(out, &f, 8, 0, 0, 2, "%8.*f"), 0);
    EXPECT_STREQ(out, "    1.50");
    int16_t s = -2;
    ASSERT_EQ(SchemixPrintNormalData(out, &s, 4, 0, 0, 0, "%5d|"), 0);
    EXPECT_STREQ(out, "   -2|");
    // Larger than the greatest signed 32-bit number, 2147483647, so it would come out negative if
    // it were printed as signed.
    uint32_t ul = 4000000000u;
    ASSERT_EQ(SchemixPrintNormalData(out, &ul, 7, 0, 0, 0, nullptr), 0);
    EXPECT_STREQ(out, "4000000000");
    int32_t l = -5;
    ASSERT_EQ(SchemixPrintNormalData(out, &l, 6, 0, 0, 0, nullptr), 0);
    EXPECT_STREQ(out, "-5");
    // Type 10 opens a structure and has no value to print.
    EXPECT_EQ(SchemixPrintNormalData(out, &l, 10, 0, 0, 0, nullptr), 7);
    // Formats that do not fit the value are refused instead of reaching printf.
    for (const char* bad : {"%s", "%d %d", "%n", "%*d", "%p", "%"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SchemixPrintNormalData(out, &l, 6, 0, 0, 0, bad), 12);
    }
    // Sized printers cut and say so.
    ASSERT_EQ(SchemixPrintNormalDataN(out, 4, letters, 1, 0, 0, 0, nullptr), 20);
    EXPECT_STREQ(out, "abc");
}

TEST(SchemixPrintTest, EnumerationAndFlagNames) {
    // The printers take the position of the entry that opens a group: the flags start at entry 0
    // and the enumeration at entry 5. Adding an entry in front changes the positions passed below.
    Built b = build(4, {{17, 0, 0, "f"},
                        {14, 0, 1, "A"},
                        {14, 0, 2, "B"},
                        {14, 0, 4, "C"},
                        {18, 0, 0, nullptr},
                        {15, 0, 0, "e"},
                        {14, 0, 0, "OFF"},
                        {14, 0, 7, "ON"},
                        {16, 0, 0, nullptr}});
    ASSERT_EQ(b.code, 0);
    char out[64];
    // 5 is 1 + 4, so the names A and C are printed, joined by ", " unless a separator is given.
    uint32_t v = 5;
    ASSERT_EQ(SchemixPrintEnumData(out, &v, 17, 0, 0, 0, b.block.get(), nullptr), 0);
    EXPECT_STREQ(out, "A, C");
    ASSERT_EQ(SchemixPrintEnumData(out, &v, 17, 0, 0, 0, b.block.get(), "|"), 0);
    EXPECT_STREQ(out, "A|C");
    // 9 is 1 + 8, and no flag has the value 8. The bit without a name gives 19.
    v = 9;
    EXPECT_EQ(SchemixPrintEnumData(out, &v, 17, 0, 0, 0, b.block.get(), nullptr), 19);
    EXPECT_STREQ(out, "A");  // the names found stay written
    v = 7;
    ASSERT_EQ(SchemixPrintEnumData(out, &v, 15, 0, 0, 5, b.block.get(), nullptr), 0);
    EXPECT_STREQ(out, "ON");
    // An enumeration needs an exact match. 3 is neither 0 nor 7, and values are not put together
    // from bits as with flags.
    v = 3;
    EXPECT_EQ(SchemixPrintEnumData(out, &v, 15, 0, 0, 5, b.block.get(), nullptr), 19);
    // Position 40 lies past the nine entries, and entry 0 opens flags, not an enumeration. Both
    // give 12, as a missing block does.
    EXPECT_EQ(SchemixPrintEnumData(out, &v, 15, 0, 0, 40, b.block.get(), nullptr), 12);
    EXPECT_EQ(SchemixPrintEnumData(out, &v, 15, 0, 0, 0, b.block.get(), nullptr), 12);
    EXPECT_EQ(SchemixPrintEnumData(out, &v, 15, 0, 0, 5, nullptr, nullptr), 12);
    v = 0;
    ASSERT_EQ(SchemixPrintDataEx(out, &v, 15, 0, 0, 5, b.block.get(), 0, nullptr), 0);
    EXPECT_STREQ(out, "OFF");

    Built z = build(
        4, {{17, 0, 0, "f"}, {14, 0, 0, "Z"}, {14, 0, 1, "A"}, {14, 0, 2, "B"}, {14, 0, 4, "C"}, {18, 0, 0, nullptr}});
    // A flag with the value 0 is printed even when other bits are set, since no bit of it can be
    // missing.
    v = 5;
    ASSERT_EQ(SchemixPrintEnumData(out, &v, 17, 0, 0, 0, z.block.get(), nullptr), 0);
    EXPECT_STREQ(out, "Z, A, C");
}

TEST(SchemixPrintTest, FieldPrintersCheckTheRecordBounds) {
    // With alignment 4 the offsets are 0, 4, 8 and 12 for the longs, 16 for e, 20 for h and 28 for
    // t; constants take no space. The lengths below are chosen around these numbers.
    Built b = build(4, {{6, 0, 0, "a"},
                        {6, 0, 0, "b"},
                        {6, 0, 0, "c"},
                        {6, 0, 0, "d"},
                        {15, 0, 0, "e"},
                        {14, 0, 1, "ONE"},
                        {16, 0, 0, nullptr},
                        {9, 11, 0, "h"},
                        {1, 0, 0, "t"}});
    ASSERT_EQ(b.code, 0);
    alignas(8) uint8_t rec[40] = {};
    msguser d{}, e{}, h{}, t{};
    SchemixGetField(b.block.get(), "d", &d);
    SchemixGetField(b.block.get(), "e", &e);
    SchemixGetField(b.block.get(), "h", &h);
    SchemixGetField(b.block.get(), "t", &t);
    char out[64];
    // d covers bytes 12 to 15. A record that ends before it or inside it gives 17; one of 16 bytes
    // is just long enough.
    EXPECT_EQ(SchemixPrintField(out, rec, 12, &d, 0), 17);
    EXPECT_EQ(SchemixPrintField(out, rec, 14, &d, 0), 17);
    EXPECT_EQ(SchemixPrintField(out, rec, 16, &d, 0), 0);
    EXPECT_EQ(SchemixPrintEnumField(out, rec, 19, b.block.get(), &e, nullptr), 17);
    uint32_t one = 1;
    std::memcpy(rec + e.offset, &one, 4);
    ASSERT_EQ(SchemixPrintEnumField(out, rec, 20, b.block.get(), &e, nullptr), 0);
    EXPECT_STREQ(out, "ONE");
    double heading = 12.5;
    // h lies at 20, which is not a multiple of 8, so the double is copied in bytewise instead of
    // being stored through a pointer.
    std::memcpy(rec + h.offset, &heading, 8);
    ASSERT_EQ(SchemixPrintDegreesField(out, rec, sizeof rec, &h, 0, nullptr), 0);
    EXPECT_STREQ(out, deg("+ 12~30'00\"").c_str());
    // The same heading without its angle form: this printer treats the field as a plain number
    // with one decimal.
    ASSERT_EQ(SchemixPrintFieldUser(out, rec, sizeof rec, b.block.get(), &h, 1, nullptr), 0);
    EXPECT_STREQ(out, "12.5");
    // A text without its zero byte inside the record is printed up to the record's end only.
    std::memcpy(rec + t.offset, "abcdefghijkl", 40 - t.offset);
    ASSERT_EQ(SchemixPrintField(out, rec, sizeof rec, &t, 0), 0);
    // t starts at 28, so the 12 letters fill the record to its last byte and leave no room for a
    // zero byte.
    EXPECT_EQ(std::string(out), std::string("abcdefghijkl").substr(0, 40 - t.offset));
}

TEST(SchemixPrintTest, RecordTextsInOneLineAndIndented) {
    Built b = build(4, {{6, 0, 0, "a"}, {6, 0, 2, "v"}});
    int32_t r[3] = {1, 2, 3};
    char out[256];
    ASSERT_EQ(SchemixPrintAllFields(out, b.block.get(), r, sizeof r), 0);
    EXPECT_STREQ(out, "1, [ 2, 3 ]");
    // The two last arguments switch on the names and the form with one field per line.
    ASSERT_EQ(SchemixPrintAllFieldsEx(out, b.block.get(), r, sizeof r, 1, 0), 0);
    EXPECT_STREQ(out, "a=1, v=[ v[0]=2, v[1]=3 ]");
    ASSERT_EQ(SchemixPrintAllFieldsEx(out, b.block.get(), r, sizeof r, 1, 1), 0);
    EXPECT_STREQ(out, "a=1\nv=[ \n    v[0]=2\n    v[1]=3\n ]");
    EXPECT_EQ(SchemixPrintAllFields(out, b.block.get(), r, 8), 21);  // a record shorter than its layout
    // A text field cut by the record's length is an element that fails too.
    Built t = build(4, {{6, 0, 0, "a"}, {2, 0, 8, "name"}});
    const char named[12] = {1, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
    EXPECT_EQ(SchemixPrintAllFields(out, t.block.get(), named, 10), 21);
    ASSERT_EQ(SchemixPrintAllFields(out, t.block.get(), named, sizeof named), 0);
    EXPECT_STREQ(out, "1, \"abcdefg\"");
    // Seven characters and the zero byte fill the eight bytes.
    ASSERT_EQ(SchemixPrintAllFieldsExN(out, 8, b.block.get(), r, sizeof r, 1, 0), 20);
    EXPECT_STREQ(out, "a=1, v=");

    Built s = build(4, {{10, 0, 0, "pos"}, {9, 3, 0, "t"}, {2, 0, 4, "id"}, {11, 0, 0, nullptr}, {1, 0, 0, "msg"}});
#pragma pack(push, 4)
    // Packing to 4 keeps the record at 20 bytes without padding at its end, which would otherwise
    // count in sizeof rec.
    struct {
        double t;
        char id[4];
        char msg[8];
    } rec{0.0, {'A', 'B', 0, 0}, "hi"};
#pragma pack(pop)
    ASSERT_EQ(SchemixPrintAllFieldsEx(out, s.block.get(), &rec, sizeof rec, 1, 0), 0);
    // Names inside a structure carry its path, and times in record texts have two decimals. The
    // text of id stops at its first zero byte.
    EXPECT_STREQ(out, "pos={ pos.t=06/01/1980 00:00:00.00, pos.id=\"AB\" }, msg=\"hi\"");

    Built u = build(4, {{6, 0, 0, "a"}, {12, 0, 0, "u"}, {6, 0, 0, "x"}, {13, 0, 0, nullptr}});
    // A layout with a union cannot be walked, so its record cannot be printed either.
    EXPECT_EQ(SchemixPrintAllFields(out, u.block.get(), r, sizeof r), 21);
    EXPECT_EQ(SchemixPrintAllFields(nullptr, b.block.get(), r, sizeof r), 12);
    EXPECT_EQ(SchemixPrintAllFields(out, nullptr, r, sizeof r), 12);
    EXPECT_EQ(SchemixPrintAllFields(out, b.block.get(), r, 0), 12);
}

TEST(SchemixPrintTest, DefinitionListing) {
    Built t = build(4, {{9, 3, 0, "t"}});
    char out[1024];
    ASSERT_EQ(SchemixPrintDefinitionN(out, sizeof out, t.block.get()), 0);
    EXPECT_STREQ(out, "struct {\n    double t; /* Gps */\n}\n");
    Built b = build(4, {{6, 0, 3, "v"},
                        {10, 0, 0, "pos"},
                        {9, 12, 0, "lat"},
                        {11, 0, 0, nullptr},
                        {15, 0, 0, "mode"},
                        {14, 0, 0, "OFF"},
                        {14, 0, 2, "on-2"},
                        {16, 0, 0, nullptr},
                        {17, 0, 0, "f"},
                        {14, 0, 1, "A"},
                        {18, 0, 0, nullptr}});
    // Characters that C does not allow in a name become underscores, so on-2 is listed as on_2.
    // Flags have no type of their own in C and appear as an unsigned int with a #define for each
    // constant.
    ASSERT_EQ(SchemixPrintDefinitionN(out, sizeof out, b.block.get()), 0);
    EXPECT_STREQ(out,
                 "struct {\n"
                 "    long v[3];\n"
                 "    struct {\n"
                 "        double lat; /* Latitude */\n"
                 "    } pos;\n"
                 "    enum {\n"
                 "         OFF = 0,\n"
                 "         on_2 = 2,\n"
                 "    } mode;\n"
                 "    unsigned int\n"
                 "#define A 1\n"
                 "     f;\n"
                 "}\n");
    FILE* f = std::tmpfile();
    SchemixPrintDefinition(f, t.block.get());
    // C requires a repositioning between writing and reading on the same stream; it also takes the
    // reading back to the start.
    std::rewind(f);
    char line[64] = {};
    // Only the length is compared. The 63 bytes asked for exceed the expected text, so extra
    // output would show as well.
    ASSERT_EQ(std::fread(line, 1, sizeof line - 1, f), std::strlen("struct {\n    double t; /* Gps */\n}\n"));
    std::fclose(f);
}

TEST(SchemixPrintTest, DegreeSignComesFromTheEnvironment) {
    // This branch runs only in the child processes started below. It compares one sign and leaves
    // by exit, so that a child starts no children of its own. The casts to uint8_t are needed
    // because 176 is negative where char is signed.
    if (const char* expect = std::getenv("SCHEMIX_TEST_DEGREE_SIGN")) {
        EXPECT_EQ(uint8_t(SchemixDegreeSign()), uint8_t(std::atoi(expect)));
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // The test runs its own binary again, so its path must come from outside. A new process per
    // value lets the library meet each DEGREESSYMBOL from its start.
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    if (!self) GTEST_SKIP() << "ORVEK_TEST_BINARY not set";
    struct Case {
        const char* value;
        int sign;
    };
    // Decimal, hexadecimal and octal forms all give 176; octal 0260 is 2 * 64 + 6 * 8. A text that
    // is no number, and 0, fall back to a space, 32.
    for (Case c : {Case{"176", 176}, Case{"0xB0", 176}, Case{"0260", 176}, Case{"degrees", 32}, Case{"0", 32}}) {
        const std::string cmd = "DEGREESSYMBOL='" + std::string(c.value) +
                                "' SCHEMIX_TEST_DEGREE_SIGN=" + std::to_string(c.sign) + " timeout 30 '" + self +
                                "' --gtest_filter=SchemixPrintTest.DegreeSignComesFromTheEnvironment >/dev/null 2>&1";
        // The status is 0 only if the child's comparison held. A failed check, a timeout or a
        // binary that cannot be started gives another value.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << c.value;
    }
}
