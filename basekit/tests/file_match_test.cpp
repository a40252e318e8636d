// Tests of wildcard matching: the pattern and expression rules, and time linear in the text for any pattern.
#include "basekit/file_match.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using basekit::FileMatch;
using basekit::MultiFileMatch;

// Checks wildcard matching against tables of text, pattern and expected result, 1 for a match and
// 0 for none. FileMatch takes a single pattern, while MultiFileMatch takes an expression that
// joins patterns with | and & and negates them with !; Case serves both. A simple backtracking
// matcher then acts as a second opinion on random patterns, and long inputs with many stars show
// that running time stays bounded.
struct Case {
    const char* text;
    const char* pattern;
    int expected;
};

TEST(FileMatchTest, PatternElementsGiveTheDocumentedResults) {
    // A pattern must cover the whole text. A ] right after [ or [! is a member, so "[]a]]" means
    // one of ] or a, followed by a literal ]. A dash at either edge of a set is literal too. A set
    // that is not closed and a backslash at the end of the pattern match nothing.
    const Case cases[] = {
        {"abc", "a*", 1},
        {"abc", "*", 1},
        {"", "*", 1},
        {"", "?", 0},
        {"abc", "a?c", 1},
        {"abc", "a?", 0},
        {"abc", "abc", 1},
        {"abc", "ab", 0},
        {"ab", "abc", 0},
        {"", "", 1},
        {"a", "", 0},
        {"ABC", "abc", 0},
        {"a]", "[]a]]", 1},
        {"]", "[!]]", 0},
        {"x", "[!]]", 1},
        {"-", "[a-]", 1},
        {"a", "[a-]", 1},
        {"-", "[-a]", 1},
        {"\\", "[\\]", 1},
        {"x", "[!a-c]", 1},
        {"b", "[!a-c]", 0},
        {"", "[!a]", 0},
        {"b", "[a-", 0},
        {"b", "[a-c", 0},
        {"a", "[", 0},
        {"a", "[!", 0},
        {"a*", "a\\*", 1},
        {"ab", "a\\*", 0},
        {"a\\", "a\\\\", 1},
        {"a", "a\\", 0},
        {"ab", "a\\", 0},
        {"", "\\", 0},
        {"c", "[a-ce-g]", 1},
        {"d", "[a-ce-g]", 0},
        {"f", "[a-ce-g]", 1},
        {"abc", "*c", 1},
        {"abcbc", "*bc", 1},
        {"abcbd", "*bc", 0},
        {"aXbYc", "a*b*c", 1},
        {"axxbc", "a**c", 1},
        {"abc", "a*[bd]?", 1},
        {"abc", "a*[!b]", 1},
        {"ab", "a*[!b]", 0},
        {"ab", "*[a-", 0},
        {"ab", "*?*?*", 1},
        {"a", "*?*?*", 0},
        // Ranges compare signed 8-bit values: bytes from 0x80 sort below 0x00.
        {"\xE9", "[a-\xFF]", 0},
        {"\xE9", "[\x80-\xFF]", 1},
        {"a", "[\x80-z]", 1},
        {"\xE9", "\xE9", 1},
        {"\xE9", "?", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileMatch(c.text, c.pattern), c.expected) << "text '" << c.text << "' pattern '" << c.pattern << "'";
    }
}

TEST(FileMatchTest, NullTextOrPatternNeverMatches) {
    // Null is not the same as empty text: "*" matches "" but not null.
    EXPECT_EQ(FileMatch(nullptr, "*"), 0);
    EXPECT_EQ(FileMatch("a", nullptr), 0);
    EXPECT_EQ(FileMatch(nullptr, nullptr), 0);
}

TEST(MultiFileMatchTest, ExpressionsCombineTermsAndFactors) {
    // & binds tighter than |, so "P*&?X|Q" means (P* and ?X) or Q. The expression is split before
    // sets and backslashes are read, which is why "\&" does not match "&". Only the first !
    // negates: "!!x" means anything but the text "!x". An empty pattern matches only the empty
    // text, so "a|" accepts "".
    const Case cases[] = {
        {"RAW~Gyro", "RAW~*&!*Gps*", 1},
        {"RAW~GpsPos", "RAW~*&!*Gps*", 0},
        {"b", "a|b|c", 1},
        {"d", "a|b|c", 0},
        {"", "a|", 1},
        {"abc", "abc|", 1},
        {"|", "[a|b]", 0},
        {"a", "[a|b]", 0},  // "[a" and "b]": both unclosed or literal
        {"b]", "[a|b]", 1},
        {"!x", "!!x", 0},
        {"y", "!!x", 1},
        {"x", "!!x", 1},
        {"a", "!a", 0},
        {"b", "!a", 1},
        {"", "!", 0},
        {"x", "!", 1},
        {"", "&", 1},
        {"a", "a&", 0},
        {"ab", "a*&*b", 1},
        {"ab", "a*&*c|ab", 1},
        {"&", "\\&", 0},
        {"PX", "P*&?X|Q", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MultiFileMatch(c.text, c.pattern), c.expected)
            << "text '" << c.text << "' expression '" << c.pattern << "'";
    }
}

TEST(MultiFileMatchTest, NullTextFailsEveryPatternAndNullExpressionGivesZero) {
    // Null text fails the pattern "a", and the negation turns that failure into 1.
    EXPECT_EQ(MultiFileMatch(nullptr, "!a"), 1);
    EXPECT_EQ(MultiFileMatch(nullptr, "*"), 0);
    EXPECT_EQ(MultiFileMatch("a", nullptr), 0);
}

TEST(MultiFileMatchTest, TermsLongerThanTheOldWorkBufferAreEvaluated) {
    const std::string longPattern(3000, 'a');
    // The text of 3000 letters has to pass both long factors. The short "x" at the end shows that
    // evaluation goes on correctly after a long term has failed.
    const std::string expr = longPattern + "*&" + longPattern + "|x";
    EXPECT_EQ(MultiFileMatch(longPattern.c_str(), expr.c_str()), 1);
    EXPECT_EQ(MultiFileMatch("x", expr.c_str()), 1);
    EXPECT_EQ(MultiFileMatch("y", expr.c_str()), 0);
}

// A pattern of many stars that cannot match would take the text length to the
// power of the star count with plain backtracking; it must finish at once.
TEST(FileMatchTest, ManyStarsAgainstALongTextFinishPromptly) {
    const std::string text(5000, 'a');
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    // There is no b in the text, so each way of sharing it among the stars fails. The test sets no
    // time limit; a slow matcher would show up as a run that hangs.
    EXPECT_EQ(FileMatch(text.c_str(), (pattern + "*b").c_str()), 0);
    EXPECT_EQ(FileMatch(text.c_str(), (pattern + "*").c_str()), 1);
    // The first term fails for want of a b, and the second matches, so the result also depends on
    // going on to the next term.
    EXPECT_EQ(MultiFileMatch(text.c_str(), (pattern + "b|" + pattern + "?").c_str()), 1);
}

// Plain recursive backtracking, as the matcher was first written: the reference
// for random patterns (small enough that its running time does not matter).
int reference_match(const char* t, const char* p) {
    for (;;) {
        if (*p == '\0') return *t == '\0';
        if (*p == '*') {
            ++p;
            for (;;) {
                // Tries the rest of the pattern before looking for the end of the text, so a star
                // can also stand for nothing at the very end. The shortest stretch is tried first.
                if (reference_match(t, p)) return 1;
                if (*t == '\0') return 0;
                ++t;
            }
        }
        // From here on each element uses up one character. This check has to follow the star, the
        // only element that can match at the end of the text.
        if (*t == '\0') return 0;
        if (*p == '?') {
            ++p;
        } else if (*p == '\\') {
            // The character after a backslash is compared literally. A backslash with nothing
            // after it fails.
            if (p[1] == '\0' || p[1] != *t) return 0;
            p += 2;
        } else if (*p == '[') {
            const char* q = p + 1;
            bool neg = false;
            if (*q == '!') {
                neg = true;
                ++q;
            }
            // While first is true a ] counts as a member and does not close the set, so a set has
            // at least one member.
            bool found = false, first = true;
            // Fixes the signed order on machines where plain char is unsigned: byte 0xE9 compares
            // as -23, below the letter a.
            const auto c = static_cast<signed char>(*t);
            for (;;) {
                // A set that is not closed fails, even if a member already matched.
                if (*q == '\0') return 0;
                if (!first && *q == ']') {
                    ++q;
                    break;
                }
                first = false;
                const auto lo = static_cast<signed char>(*q++);
                // A dash makes a range only if a real end follows. In "[a-]" the next character is
                // ], so a stands alone and the dash is read as a member in the next round.
                if (q[0] == '-' && q[1] != '\0' && q[1] != ']') {
                    if (lo <= c && c <= static_cast<signed char>(q[1])) found = true;
                    q += 2;
                } else if (lo == c) {
                    found = true;
                }
            }
            // Fails when a plain set has no hit or a negated set has one.
            if (found == neg) return 0;
            p = q;
        } else {
            if (*p != *t) return 0;
            ++p;
        }
        ++t;
    }
}

TEST(FileMatchTest, AgreesWithPlainBacktrackingOnRandomPatterns) {
    // The seed is fixed and the standard defines this generator's output, so a failure comes back
    // on every run.
    std::mt19937 rng(12345);
    // Texts use characters that also have a meaning in patterns, so literal and special uses meet
    // often. The sizes below subtract 1 to keep the terminating zero out of the choice.
    const char textAlphabet[] = "ab-]\\";
    const char patternAlphabet[] = "ab*?[]!-\\";
    for (int i = 0; i < 20000; ++i) {
        std::string text, pattern;
        // Texts of up to 6 and patterns of up to 7 characters keep the backtracking cheap over
        // 20000 rounds.
        const int tl = static_cast<int>(rng() % 7), pl = static_cast<int>(rng() % 8);
        for (int k = 0; k < tl; ++k) text += textAlphabet[rng() % (sizeof textAlphabet - 1)];
        for (int k = 0; k < pl; ++k) pattern += patternAlphabet[rng() % (sizeof patternAlphabet - 1)];
        ASSERT_EQ(FileMatch(text.c_str(), pattern.c_str()), reference_match(text.c_str(), pattern.c_str()))
            << "text '" << text << "' pattern '" << pattern << "'";
    }
}

}  // namespace
