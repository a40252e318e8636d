// Message keys: composition of exact and wildcard keys, and the in-place split.
#include "channel/keys.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orvek::channel;

namespace {

// Checks that message keys are composed from their fields and split back correctly. Table rows
// drive both halves: compose rows go to the exact or the wildcard composer, and split rows go
// through ExtractKeyFields, which writes zeros into the text, and SplitKeyFields, which leaves it
// alone, with one set of expected fields for both. Absent fields are shown as "<null>" so that
// they stay distinct from empty ones. The composers answer -1 for a missing field, -2 for a
// reserved character and -3 for a buffer that is too small.
struct ComposeCase {
    const char* what;
    bool wildcard;
    const char* host;
    const char* application;
    const char* instance;
    const char* message;
    const char* subKey;
    int result;
    const char* key;  // expected output when result is 0
};

// Null and empty differ by mode. In an exact key a null host or instance is refused, while a null
// message counts as empty; in a wildcard key a null host, application, instance or message becomes
// a star. An empty field vanishes with its separator in both. Wildcard fields may hold matcher
// syntax such as * and |, which exact fields refuse.
const ComposeCase kComposeCases[] = {
    {"exact key with sub-key", false, "hostA", "NAV", "2", "PRX~Position", "ROV1", 0, "hostA:NAV:2:PRX~Position@ROV1"},
    {"empty sub-key leaves out the @", false, "hostA", "NAV", "2", "PRX~Position", "", 0, "hostA:NAV:2:PRX~Position"},
    {"null sub-key", false, "hostA", "NAV", "2", "PRX~Position", nullptr, 0, "hostA:NAV:2:PRX~Position"},
    {"empty host, application, instance vanish", false, "", "", "", "TIM~TimeUpdate", nullptr, 0, "TIM~TimeUpdate"},
    {"empty middle fields vanish with their separator", false, "hostA", "", "", "m", nullptr, 0, "hostA:m"},
    {"message and sub-key alone", false, "", "", "", "PRX~Position", "ROV1", 0, "PRX~Position@ROV1"},
    {"exact null message counts as empty", false, "h", "a", "1", nullptr, nullptr, 0, "h:a:1"},
    {"exact null host is missing", false, nullptr, "a", "1", "m", nullptr, -1, nullptr},
    {"exact null instance is missing", false, "h", "a", nullptr, "m", nullptr, -1, nullptr},
    {"colon in an exact field", false, "h", "a:b", "1", "m", nullptr, -2, nullptr},
    {"star in an exact field", false, "h", "a", "1", "RAW~*", nullptr, -2, nullptr},
    {"each exact reserved character", false, "h", "a", "1", "x,y", nullptr, -2, nullptr},
    {"newline in an exact field", false, "h\n", "a", "1", "m", nullptr, -2, nullptr},
    {"reserved character in an exact sub-key", false, "h", "a", "1", "m", "s|t", -2, nullptr},
    {"wildcard nulls become stars", true, nullptr, nullptr, nullptr, "RAW~*", nullptr, 0, "*:*:*:RAW~*"},
    {"wildcard empty host vanishes", true, "", nullptr, nullptr, "RAW~*", nullptr, 0, "*:*:RAW~*"},
    {"wildcard null message is any", true, "h", "a", "3", nullptr, nullptr, 0, "h:a:3:*"},
    {"wildcard expression syntax is kept", true, "h?st", "[AB]*", "1|2", "RAW~*&!*Gps*", "R*", 0,
     "h?st:[AB]*:1|2:RAW~*&!*Gps*@R*"},
    {"colon in a wildcard field", true, "h", "a:b", nullptr, "m", nullptr, -2, nullptr},
    {"comma in a wildcard field", true, "h", "a", nullptr, "m,n", nullptr, -2, nullptr},
    {"at in a wildcard sub-key", true, "h", "a", nullptr, "m", "s@t", -2, nullptr},
    {"carriage return in a wildcard field", true, "h\r", "a", nullptr, "m", nullptr, -2, nullptr},
};

TEST(KeysTest, ComposesTheTableOfKeys) {
    for (const auto& c : kComposeCases) {
        char out[256];
        // Filled with a non-zero byte, so a key written without its terminator cannot pass thanks
        // to memory that happened to be zero.
        std::memset(out, 'x', sizeof out);
        const int r =
            c.wildcard
                ? CombineWildCardKeyFields(out, sizeof out, c.host, c.application, c.instance, c.message, c.subKey)
                : CombineExactKeyFields(out, sizeof out, c.host, c.application, c.instance, c.message, c.subKey);
        EXPECT_EQ(r, c.result) << c.what;
        // After a refusal the buffer's content is left unchecked.
        if (r == 0 && c.key != nullptr) {
            EXPECT_STREQ(out, c.key) << c.what;
        }
    }
}

TEST(KeysTest, BufferOfTheExactNeededSizeIsAcceptedAndOneLessRefused) {
    // hostA:NAV:2:PRX~Position@ROV1 needs 6 + 4 + 2 + 13 + 5 = 30 bytes.
    char out[30];
    // The text has 29 characters, and the thirtieth byte is its terminator.
    EXPECT_EQ(CombineExactKeyFields(out, 30, "hostA", "NAV", "2", "PRX~Position", "ROV1"), 0);
    EXPECT_STREQ(out, "hostA:NAV:2:PRX~Position@ROV1");
    EXPECT_EQ(CombineExactKeyFields(out, 29, "hostA", "NAV", "2", "PRX~Position", "ROV1"), -3);
    // Empty fields still count a separator: "m" alone needs 1 + 1 + 1 + 2 = 5 bytes.
    EXPECT_EQ(CombineExactKeyFields(out, 4, "", "", "", "m", nullptr), -3);
    EXPECT_EQ(CombineExactKeyFields(out, 5, "", "", "", "m", nullptr), 0);
    // Only two bytes are used although five were demanded: the size test counts the separators of
    // the empty fields, the output drops them.
    EXPECT_STREQ(out, "m");
}

TEST(KeysTest, ReservedCharacterWinsOverLength) {
    char out[4];
    // Both faults are present: the host alone has 11 characters for a 4-byte buffer, and the
    // message holds a star. The answer -2 shows which one is reported.
    EXPECT_EQ(CombineExactKeyFields(out, sizeof out, "a-long-host", "a", "1", "m*", nullptr), -2);
}

TEST(KeysTest, UlongTextGivesDecimalOrNullForZero) {
    // Null rather than "0" matters to the composers: as an instance, null becomes a star in a
    // wildcard key and is refused in an exact one.
    EXPECT_EQ(UlongText(0), nullptr);
    EXPECT_STREQ(UlongText(7), "7");
    // The largest 32-bit value, with its full ten digits.
    EXPECT_STREQ(UlongText(4294967295u), "4294967295");
}

struct Split {
    int result;
    std::vector<std::string> fields;  // host, application, instance, message, sub-key ("<null>")
    std::string rest;                 // text from the cursor on ("<null>" when null)
};

// Building a std::string from a null pointer is undefined, so null gets a visible text of its own.
std::string Show(const char* p) { return p != nullptr ? std::string(p) : std::string("<null>"); }

// Takes the string by non-const reference because the split writes into it. The field pointers
// refer to that same text, so they are copied into strings before returning.
Split DoSplit(std::string& text, KeyText mode = KeyText::List) {
    char* cursor = text.data();
    char* f[5] = {};
    Split s;
    s.result = ExtractKeyFields(&cursor, &f[0], &f[1], &f[2], &f[3], &f[4], mode);
    for (char* p : f) s.fields.push_back(Show(p));
    // The separator under the cursor is zeroed; show what follows it.
    s.rest = cursor == nullptr ? "<null>" : (*cursor == '\0' ? "|" + Show(cursor + 1) : "?");
    return s;
}

TEST(KeysTest, SplitsKeysInPlace) {
    struct Case {
        const char* text;
        KeyText mode;
        Split want;
    };
    // A key needs at least host, application and instance: "h:a:3" splits, while "h:a" fails yet
    // still reports its host. A trailing @ gives an empty sub-key, no @ gives none. In List mode
    // "!" ends a key, so "h:a:3:m!x" leaves "x"; in SingleWildCard mode it belongs to the field. A
    // comma ends the key in both modes.
    const Case cases[] = {
        {"h:a:3:m@s,next", KeyText::List, {0, {"h", "a", "3", "m", "s"}, "|next"}},
        {"h:a:3:m", KeyText::List, {0, {"h", "a", "3", "m", "<null>"}, "<null>"}},
        {"h:a:3", KeyText::List, {0, {"h", "a", "3", "<null>", "<null>"}, "<null>"}},
        {"h:a:3\nh2:b:4", KeyText::List, {0, {"h", "a", "3", "<null>", "<null>"}, "|h2:b:4"}},
        {"h:a:3:m!x", KeyText::List, {0, {"h", "a", "3", "m", "<null>"}, "|x"}},
        {"h:a:3:m:extra", KeyText::List, {0, {"h", "a", "3", "m", "<null>"}, "|extra"}},
        {"h:a:3:m@", KeyText::List, {0, {"h", "a", "3", "m", ""}, "<null>"}},
        {"::3:m", KeyText::List, {0, {"", "", "3", "m", "<null>"}, "<null>"}},
        // One subscription key: "!" is the matcher's negation and stays in the field.
        {"*:*:*:RAW~*&!*Gps*", KeyText::SingleWildCard, {0, {"*", "*", "*", "RAW~*&!*Gps*", "<null>"}, "<null>"}},
        {"!h:*:*:m", KeyText::SingleWildCard, {0, {"!h", "*", "*", "m", "<null>"}, "<null>"}},
        {"*:*:*:m@!s,next", KeyText::SingleWildCard, {0, {"*", "*", "*", "m", "!s"}, "|next"}},
        // Not splittable.
        {"h:a", KeyText::List, {-1, {"h", "<null>", "<null>", "<null>", "<null>"}, "?"}},
        {"h", KeyText::List, {-1, {"<null>", "<null>", "<null>", "<null>", "<null>"}, "?"}},
        {"", KeyText::List, {-1, {"<null>", "<null>", "<null>", "<null>", "<null>"}, "?"}},
        {"h@x:a:3", KeyText::List, {-1, {"<null>", "<null>", "<null>", "<null>", "<null>"}, "?"}},
        {"!h:*:*:m", KeyText::List, {-1, {"<null>", "<null>", "<null>", "<null>", "<null>"}, "?"}},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, since the split puts zeros into the text.
        std::string text = c.text;
        const Split got = DoSplit(text, c.mode);
        EXPECT_EQ(got.result, c.want.result) << c.text;
        EXPECT_EQ(got.fields, c.want.fields) << c.text;
        // For a refused key only the result and the fields are compared, not where the cursor
        // stopped.
        if (c.want.result == 0) {
            EXPECT_EQ(got.rest, c.want.rest) << c.text;
        }
        // The same fields where they lie, the text left as it is.
        const std::string kept = c.text;
        // The fields are read from kept itself, so it has to outlive them.
        const KeyFields f = SplitKeyFields(kept, c.mode);
        std::vector<std::string> fields;
        for (const auto* v : {&f.host, &f.application, &f.instance, &f.message, &f.subKey})
            fields.push_back(v->has_value() ? std::string(**v) : "<null>");
        EXPECT_EQ(fields, c.want.fields) << c.text;
        EXPECT_EQ(f.Complete(), c.want.result == 0) << c.text;
        EXPECT_EQ(kept, c.text);
        if (c.want.result == 0) {
            // Here end is the index of the separator after the key. In "h:a:3:m@s,next" it is 9,
            // the comma, and the rest from 10 on is "next". Rows whose key runs to the end of the
            // text leave end unchecked.
            EXPECT_EQ(c.want.rest == "<null>" ? "<null>" : "|" + kept.substr(f.end + 1), c.want.rest) << c.text;
        }
    }
}

TEST(KeysTest, SplitsAListOfKeysOneAfterAnother) {
    std::string text = "h:a:1:m1,h:b:2:m2@s\nh:c:3";
    char* cursor = text.data();
    std::vector<std::string> apps;
    while (cursor != nullptr) {
        char* app = nullptr;
        // Null may be passed for fields that are not wanted. ASSERT is needed because a refused
        // key might leave the cursor in place and the loop would not end.
        ASSERT_EQ(ExtractKeyFields(&cursor, nullptr, &app, nullptr, nullptr, nullptr), 0);
        apps.push_back(app);
        // The cursor rests on the zeroed separator, so it must step over it to reach the next key;
        // after the last key it is null and ends the loop.
        if (cursor != nullptr) ++cursor;
    }
    EXPECT_EQ(apps, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(KeysTest, NullCursorIsRefused) {
    EXPECT_EQ(ExtractKeyFields(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // This is the cursor's state after the last key of a list, so one call too many is answered
    // with -1.
    char* cursor = nullptr;
    EXPECT_EQ(ExtractKeyFields(&cursor, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// The composer's separators must be the ones the splitter looks for; all five fields are filled so
// that each separator, including the @, is exercised.
TEST(KeysTest, ComposedKeysSplitBackIntoTheirFields) {
    char key[256];
    ASSERT_EQ(CombineExactKeyFields(key, sizeof key, "hostA", "NAV", "2", "PRX~Position", "ROV1"), 0);
    std::string text = key;
    const Split s = DoSplit(text);
    EXPECT_EQ(s.fields, (std::vector<std::string>{"hostA", "NAV", "2", "PRX~Position", "ROV1"}));
}

}  // namespace
