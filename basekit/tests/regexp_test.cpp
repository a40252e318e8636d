// Tests of Basekit's regular expressions: matches worked out by hand, compile errors, cutting and replacing.
#include "basekit/regexp.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <cstdarg>
#include <cstdio>
#include <regex.h>

#include <random>

#include <cstring>
#include <string>

#include "testing/child_process.hpp"
#include "basekit/base.hpp"

namespace {

using namespace basekit;

int g_lastError = 0;
void record_error(const char*, int code) { g_lastError = code; }

struct HandlerGuard {
    RegExpErrorHandler old = SetRegExpErrorHandler(record_error);
    HandlerGuard() { g_lastError = 0; }
    ~HandlerGuard() { SetRegExpErrorHandler(old); }
};

TEST(RegExpTest, MatchesWorkedOutByHand) {
    const struct {
        const char* text;
        const char* pattern;
        int found;
        int start;
        int end;
    } cases[] = {
        {"abcabc", "b+c", 1, 1, 2},
        {"ay", "x?y", 1, 1, 1},
        {"aaa", "a\\{2\\}", 1, 0, 1},
        {"abab", "\\(ab\\)\\1", 1, 0, 3},
        {"xab", "^ab", 0, 0, 0},
        {"abx", "^ab", 1, 0, 1},
        {"a$b", "a$b", 1, 0, 2},
        {"xa", "a$", 1, 1, 1},
        {"ab", "a$", 0, 0, 0},
        {"*a", "*a", 1, 0, 1},
        {"\xE9", "[a-z]", 0, 0, 0},
        {"\xE9", "[^a-z]", 1, 0, 0},
        {"\xE9", "[\xE0-\xFF]", 1, 0, 0},
        {"a]b", "[]]", 1, 1, 1},
        {"a-b", "[a-]", 1, 0, 0},
        {"-", "[-a]", 1, 0, 0},
        {"a.b", "a\\.b", 1, 0, 2},
        {"axb", "a\\.b", 0, 0, 0},
        {"a\nb", "a\\nb", 1, 0, 2},
        {"aaab", "a*b", 1, 0, 3},
        {"b", "a*b", 1, 0, 0},
        {"xyz", "q*", 1, 0, -1},  // an empty match at the start
        {"aaaa", "a\\{1,2\\}", 1, 0, 1},
        {"aaaa", "a\\{3,\\}", 1, 0, 3},
        {"a{", "\\{", 1, 1, 1},  // after nothing: a literal '{'
        {"abcabcabc", "\\(abc\\)\\1*", 1, 0, 8},
        {"xaax", "\\(a\\)\\1", 1, 1, 2},
        {"+", "[+]", 1, 0, 0},  // '+' in a set stays itself
        {"?", "[?]", 1, 0, 0},
        {"a?", "a\\?", 1, 0, 1},
        {"abc", "a.c", 1, 0, 2},
    };
    HandlerGuard g;
    for (const auto& c : cases) {
        int s = -9, e = -9;
        const int r = RegExpMatch(c.text, c.pattern, &s, &e);
        EXPECT_EQ(r, c.found) << c.pattern;
        if (r == 1) {
            EXPECT_EQ(s, c.start) << c.pattern;
            EXPECT_EQ(e, c.end) << c.pattern;
        }
    }
    int s, e;
    EXPECT_EQ(RegExpMatch("x(*", "\\(*\\)", &s, &e), 1);
    EXPECT_EQ(s, 2);  // the literal '*' inside the group
    EXPECT_EQ(e, 2);
    EXPECT_EQ(RegExpMatch(nullptr, "a", &s, &e), 0);
    EXPECT_EQ(RegExpMatch("a", nullptr, &s, &e), 0);
    EXPECT_EQ(g_lastError, 0);
}

TEST(RegExpTest, CompileErrorsReachTheHandler) {
    const struct {
        const char* pattern;
        int code;
    } cases[] = {
        {"a\\{255\\}", 11},
        {"a\\{x\\}", 16},
        {"\\1", 25},
        {"\\(a\\1\\)", 25},
        {"\\(a", 42},
        {"a\\)", 42},
        {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)", 43},
        {"a\\{1,2,3\\}", 44},
        {"a\\{1", 45},
        {"a\\{1\\)", 45},
        {"a\\{1,2\\", 45},
        {"a\\{3,2\\}", 46},
        {"[a", 49},
    };
    HandlerGuard g;
    for (const auto& c : cases) {
        g_lastError = 0;
        EXPECT_EQ(RegExpMatch("aaa", c.pattern, nullptr, nullptr), 0) << c.pattern;
        EXPECT_EQ(g_lastError, c.code) << c.pattern;
        // A bad pattern is not kept: the same text fails again the same way.
        g_lastError = 0;
        EXPECT_EQ(RegExpMatch("aaa", c.pattern, nullptr, nullptr), 0) << c.pattern;
        EXPECT_EQ(g_lastError, c.code) << c.pattern;
    }
    g_lastError = 0;
    EXPECT_EQ(RegExpMatch("a", std::string(600, 'a').c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(g_lastError, 50);
    g_lastError = 0;
    EXPECT_EQ(RegExpMatch("a", std::string(1015, '.').c_str(), nullptr, nullptr), 0);  // too long: no error
    EXPECT_EQ(g_lastError, 0);
    // An empty pattern reuses the last good one.
    EXPECT_EQ(RegExpMatch("xab", "ab", nullptr, nullptr), 1);
    int s, e;
    EXPECT_EQ(RegExpMatch("zzab", "", &s, &e), 1);
    EXPECT_EQ(s, 2);
}

std::string g_formatted;
void record_formatted(const char* format, ...) {
    char buf[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    g_formatted = buf;
}

TEST(RegExpTest, HandlersInTheFormOfFatalAndError) {
    // The first handler is Fatal itself; a handler written like Error gets the formatted message.
    const RegExpFormatErrorHandler first = SetRegExpErrorHandler(record_formatted);
    EXPECT_EQ(first, static_cast<RegExpFormatErrorHandler>(Fatal));
    EXPECT_EQ(RegExpMatch("a", "[a", nullptr, nullptr), 0);
    EXPECT_EQ(g_formatted, "Regular expression error 49");
    // The previous handler comes back in the form asked for and works when installed again.
    const RegExpErrorHandler asPlain = SetRegExpErrorHandler(record_error);
    g_lastError = 0;
    EXPECT_EQ(RegExpMatch("a", "\\(a", nullptr, nullptr), 0);
    EXPECT_EQ(g_lastError, 42);
    EXPECT_EQ(SetRegExpErrorHandler(asPlain), static_cast<RegExpErrorHandler>(record_error));  // record_formatted again
    g_formatted.clear();
    EXPECT_EQ(RegExpMatch("a", "a\\{3,2\\}", nullptr, nullptr), 0);
    EXPECT_EQ(g_formatted, "Regular expression error 46");
    EXPECT_EQ(SetRegExpErrorHandler(first), static_cast<RegExpFormatErrorHandler>(record_formatted));
}

TEST(RegExpTest, ChildWithTheFirstHandler) {
    if (std::getenv("ORVEK_TEST_REGEXP") == nullptr) GTEST_SKIP() << "runs as the child of another test";
    ProgName = "prog";
    RegExpMatch("a", std::getenv("ORVEK_TEST_REGEXP"), nullptr, nullptr);
}

TEST(RegExpTest, FirstHandlerEndsTheProgram) {
    auto r = orvek::testing::run_child("RegExpTest.ChildWithTheFirstHandler", {"ORVEK_TEST_REGEXP=\\(a"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("prog: Regular expression error 42\n"), std::string::npos) << r.output;
    // A first pattern that is empty has nothing to reuse.
    auto empty = orvek::testing::run_child("RegExpTest.ChildWithTheFirstHandler", {"ORVEK_TEST_REGEXP="});
    EXPECT_EQ(empty.exitCode, 1) << empty.output;
    EXPECT_NE(empty.output.find("prog: Regular expression error 41\n"), std::string::npos) << empty.output;
}

// Patterns that take exponential time with plain backtracking end promptly.
TEST(RegExpTest, HardPatternsFinishPromptly) {
    const std::string text(1000, 'a');
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "a*";
    EXPECT_EQ(RegExpMatch(text.c_str(), (pattern + "b").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(RegExpMatch(text.c_str(), (pattern + "$").c_str(), nullptr, nullptr), 1);
    std::string refs = "\\(a*\\)\\1*\\(a*\\)\\2*\\(a*\\)\\3*b";
    EXPECT_EQ(RegExpMatch(text.c_str(), refs.c_str(), nullptr, nullptr), 0);  // bounded by the step budget
}

// A search that runs out of its step budget is told apart from one that finds nothing: 0 with
// errno kRegExpStepsExhausted from every call, the text left as it was; a text without a match
// leaves errno alone. (The C library's matcher finds this one at offset 46, the "x".)
TEST(RegExpTest, ASearchOutOfItsStepBudgetSaysSoThroughErrno) {
    const std::string text = std::string(45, 'a') + "bx";
    const char* refs = "\\(a*\\)\\(a*\\)\\(a*\\)\\(a*\\)\\1\\2\\3\\4\\1\\2\\3\\4x";
    errno = 0;
    EXPECT_EQ(RegExpMatch(text.c_str(), refs, nullptr, nullptr), 0);
    EXPECT_EQ(errno, kRegExpStepsExhausted);
    errno = 0;
    EXPECT_EQ(RegExpMatch(text.c_str(), "y", nullptr, nullptr), 0);
    EXPECT_EQ(errno, 0) << "no match is no error";
    EXPECT_EQ(RegExpMatch(text.c_str(), "b", nullptr, nullptr), 1);
    for (const int flags : {0, 4, 8}) {
        std::string t = text;
        errno = 0;
        EXPECT_EQ(StrTrunc(t.data(), refs, flags), 0);
        EXPECT_EQ(errno, kRegExpStepsExhausted);
        EXPECT_EQ(t, text);
    }
    std::string cut = text;
    char *first = nullptr, *last = nullptr;
    errno = 0;
    EXPECT_EQ(StrCut(cut.data(), refs, &first, &last, 4), 0);
    EXPECT_EQ(errno, kRegExpStepsExhausted);
    EXPECT_EQ(first, nullptr);
    // Every match replaced: not some of them, reported as done.
    const std::string several = "x" + text;
    char* heap = strsave(several.c_str());
    errno = 0;
    EXPECT_EQ(StrSubs(&heap, refs, "X", 0, 0x10), 0);
    EXPECT_EQ(errno, kRegExpStepsExhausted);
    EXPECT_STREQ(heap, several.c_str());
    _strfree(heap);
}

// The C library's basic regular expressions agree on whether and where (the leftmost start) a
// pattern of plain characters, '.', sets, '*', '^' and '$' matches; only the end may differ.
TEST(RegExpTest, AgreesWithTheSystemMatcherOnRandomPatterns) {
    std::mt19937 rng(2024);
    const char* tokens[] = {"a", "b", ".", "*", "[ab]", "[^a]", "a*", "b*", ".*"};
    HandlerGuard g;
    for (int round = 0; round < 3000; ++round) {
        std::string pattern = rng() % 4 == 0 ? "^" : "";
        const int n = 1 + static_cast<int>(rng() % 7);
        for (int k = 0; k < n; ++k) pattern += tokens[rng() % (sizeof tokens / sizeof *tokens)];
        if (rng() % 4 == 0) pattern += "$";
        std::string text;
        const int len = static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) text += "abc"[rng() % 3];
        regex_t re;
        if (regcomp(&re, pattern.c_str(), 0) != 0) continue;  // "**" and the like: the system refuses them
        regmatch_t m;
        const bool sys = regexec(&re, text.c_str(), 1, &m, 0) == 0;
        regfree(&re);
        int s = -1, e = -1;
        const bool ours = RegExpMatch(text.c_str(), pattern.c_str(), &s, &e) == 1;
        ASSERT_EQ(ours, sys) << "'" << pattern << "' on '" << text << "'";
        if (ours) {
            ASSERT_EQ(s, m.rm_so) << "'" << pattern << "' on '" << text << "'";
        }
    }
    EXPECT_EQ(g_lastError, 0);
}

std::string trunc(const char* text, const char* pattern, int flags) {
    std::string s = text;
    if (!StrTrunc(s.data(), pattern, flags)) return "unchanged";
    return s.c_str();
}

TEST(RegExpTest, TruncateAndCut) {
    EXPECT_EQ(trunc("name.ext.bak", "\\.", 8), "name");
    EXPECT_EQ(trunc("name.ext.bak", "\\.", 8 + 4), "name.ext");
    EXPECT_EQ(trunc("name.ext.bak", "\\.", 0), "name.");
    EXPECT_EQ(trunc("name.ext.bak", "\\.", 4), "name.ext.");
    EXPECT_EQ(trunc("name", "x", 0), "unchanged");
    EXPECT_EQ(trunc("name", "x*", 8), "unchanged");  // empty match at offset 0
    EXPECT_EQ(trunc("abab", "^ab", 4 + 8), "");      // '^': the first match, not the last
    char text[] = "a1b22c";
    char *first, *last;
    ASSERT_EQ(StrCut(text, "[0-9]+", &first, &last, 4), 1);
    EXPECT_EQ(first - text, 3);
    EXPECT_EQ(last - text, 4);
    ASSERT_EQ(StrCut(text, "[0-9]+", &first, &last, 0), 1);
    EXPECT_EQ(first - text, 1);
    EXPECT_EQ(last - text, 1);
    ASSERT_EQ(StrCut(text, "[0-9]+", &first, &last, 4 + 8), 1);  // not exactly 4: the first match
    EXPECT_EQ(first - text, 1);
    EXPECT_EQ(StrCut(text, "z", &first, &last, 0), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(last, nullptr);
}

std::string subs(const char* text, const char* pattern, const char* repl, int flags) {
    char* heap = strsave(text);
    const int r = StrSubs(&heap, pattern, repl, 0, flags);
    std::string out = std::to_string(r) + ":" + heap;
    _strfree(heap);
    return out;
}

TEST(RegExpTest, Replacements) {
    EXPECT_EQ(subs("a.b.c", "\\.", "/", 0x10), "1:a/b/c");
    EXPECT_EQ(subs("a.b.c", "\\.", "/", 4), "1:a.b/c");
    EXPECT_EQ(subs("a.b.c", "\\.", "/", 0), "1:a/b.c");
    EXPECT_EQ(subs("ABC aBc abc", "abc", "x", 1 | 0x10), "1:x x x");
    EXPECT_EQ(subs("ABC", "abc", "x", 0), "0:ABC");
    EXPECT_EQ(subs("ab", "b", "\\1&", 0), "1:a\\1&");  // inserted literally
    EXPECT_EQ(subs("a.b", "^a", "X", 0x10), "1:X.b");
    EXPECT_EQ(subs("aXbXc", "X*", "-", 0x10), "0:aXbXc");  // empty first match at offset 0
    EXPECT_EQ(subs("baaa", "a*", "-", 0x10), "0:baaa");
    EXPECT_EQ(subs("xaaya", "a*", "-", 0x10), "0:xaaya");
    EXPECT_EQ(subs("x", "x", "longer", 0), "1:longer");
    char small[7];
    std::memcpy(small, "abcdef", 7);
    EXPECT_EQ(StrSubs(small, "b", "XYZ", 6, 0), 1);
    EXPECT_STREQ(small, "aXYZc");  // cut to size - 1
    char* folded = ignoreCaseInERE("a[b]\\c1[]x]");
    EXPECT_STREQ(folded, "[aA][b]\\c1[]x]");
    _Free(folded);
}

}  // namespace
