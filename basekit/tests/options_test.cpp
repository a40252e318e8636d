// Tests of Basekit's option parser: option letters, arguments, the end of the options, messages.
#include "basekit/options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Feeds made-up command lines to the option parser and checks the letters returned, the option
// arguments, the index where scanning stops and the messages on stderr. Scan owns the argument
// strings while argv points into them, and its constructor resets the parser's global state. Since
// that state is shared by all scans, one Scan has to be finished with before the next is built.
// The last test calls the C library's parser instead, which keeps its own variables.
struct Scan {
    std::vector<std::string> store;
    std::vector<char*> argv;
    explicit Scan(std::vector<std::string> args) : store(std::move(args)) {
        for (auto& s : store) argv.push_back(s.data());
        // The closing null pointer ends argv as in main; next() passes store.size(), so it is not
        // counted as an argument.
        argv.push_back(nullptr);
        basekit::optind = 0;
        basekit::optopt = 0;
        basekit::opterr = 1;
    }
    int next(const char* letters) { return basekit::getopt(static_cast<int>(store.size()), argv.data(), letters); }
};

TEST(GetoptTest, LettersArgumentsAndTheEndOfOptions) {
    Scan s({"prog", "-ab", "x", "-c", "file", "rest"});
    EXPECT_EQ(s.next("abc:"), 'a');
    EXPECT_EQ(s.next("abc:"), 'b');
    // "x" is no option, so scanning stops at its index 2 and the "-c" behind it is not read.
    EXPECT_EQ(s.next("abc:"), -1);
    EXPECT_EQ(basekit::optind, 2);
    EXPECT_EQ(s.next("abc:"), -1);  // stays at the end, reads nothing past the shorter argument
    EXPECT_EQ(basekit::optind, 2);

    Scan t({"prog", "-c", "file", "-a", "rest"});
    EXPECT_EQ(t.next("abc:"), 'c');
    EXPECT_STREQ(basekit::optarg, "file");
    EXPECT_EQ(t.next("abc:"), 'a');
    EXPECT_EQ(t.next("abc:"), -1);
    EXPECT_EQ(basekit::optind, 4);

    Scan u({"prog", "-cfile"});
    EXPECT_EQ(u.next("c:"), 'c');
    EXPECT_STREQ(basekit::optarg, "file");
    EXPECT_EQ(u.next("c:"), -1);

    Scan v({"prog", "--", "-a"});
    EXPECT_EQ(v.next("a"), -1);
    EXPECT_EQ(basekit::optind, 2);

    Scan w({"prog", "-", "a"});
    EXPECT_EQ(w.next("a"), -1);
    EXPECT_EQ(basekit::optind, 1);

    // Setting optind back to 0 in the middle of an argument starts afresh at argument 1.
    Scan x({"program", "-abc"});
    EXPECT_EQ(x.next("abc"), 'a');
    basekit::optind = 0;
    EXPECT_EQ(x.next("abc"), 'a');
    EXPECT_EQ(x.next("abc"), 'b');
    EXPECT_EQ(basekit::optind, 1);
}

TEST(GetoptTest, MessagesForUnknownOptionsAndMissingArguments) {
    Scan s({"prog", "-c"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(s.next("c:"), 'c');
    // The letter still comes back, with an empty text in optarg instead of a null pointer.
    EXPECT_STREQ(basekit::optarg, "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "prog: Option requires an argument: -c\n");
    Scan t({"prog", "-x", "-:"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(t.next("a"), '?');
    // The colon in "a:" only marks that 'a' takes an argument, so "-:" does not match it as a
    // letter.
    EXPECT_EQ(t.next("a:"), '?');
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "prog: Unknown option: -x\nprog: Unknown option: -:\n");
    Scan q({"prog", "-x"});
    basekit::opterr = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(q.next("a"), '?');
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(GetoptTest, TheCLibraryParserIsUntouched) {
    std::string a0 = "prog", a1 = "-z";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    ::optind = 1;
    ::opterr = 0;
    EXPECT_EQ(::getopt(2, argv, "z"), 'z');  // the C library's own, with its own state
    EXPECT_EQ(::optind, 2);
}

}  // namespace
