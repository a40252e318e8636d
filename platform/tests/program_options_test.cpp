// --help, --version and unknown options as every program answers them, and the arguments left to the program.
#include "platform/program_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The flag says whether an option takes a value. "--link" uses up the argument after it, so
// "--link --help" is a link with the path "--help", while "--control-unit" leaves the next
// argument alone.
const orvek::ProgramOption kOptions[] = {{"--link", true}, {"--control-unit", false}};
// The synopsis holds only the program's own part. The expected usage line also has "[--help]
// [--version]" in front of it, which the code under test adds.
const orvek::ProgramUsage kUsage{"orvek-example", "[--link PATH] ID ...", "A line of description.\n", kOptions};

struct Outcome {
    // Empty means the program should carry on with its own work; a value is the exit code to end
    // with at once.
    std::optional<int> end;
    std::string out, err;
};

Outcome Answer(const orvek::ProgramUsage& usage, std::vector<const char*> args) {
    // Takes the place of argv[0], so the arguments of a case start at index 1 as they do in a real
    // main().
    args.insert(args.begin(), "orvek-example");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome o;
    o.end = orvek::answer_standard_options(static_cast<int>(args.size()), args.data(), usage);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
}

TEST(ProgramOptionsTest, HelpAndVersionEndWithZeroAndUnknownOptionsWithTwo) {
    struct Case {
        std::vector<const char*> args;
        std::optional<int> end;
        bool usageOut, usageErr;
    };
    const Case cases[] = {
        {{}, std::nullopt, false, false},
        {{"--help"}, 0, true, false},
        {{"-h"}, 0, true, false},
        {{"ABCDEFGHI", "--help"}, 0, true, false},
        {{"--version"}, 0, false, false},
        {{"--bogus"}, 2, false, true},
        {{"-x", "--help"}, 2, false, true},  // the first one decides
        {{"--help", "-x"}, 0, true, false},
        {{"--link"}, 2, false, true},                        // its value is missing
        {{"--link", "--help"}, std::nullopt, false, false},  // "--help" is the link's path here
        {{"--control-unit", "ABCDEFGHI", "-"}, std::nullopt, false, false},
        {{"--", "--version", "-x"}, std::nullopt, false, false},  // after "--" everything is an argument
        {{"-platform", "offscreen"}, 2, false, true},             // Qt's options only for programs with windows
    };
    for (const Case& c : cases) {
        const Outcome o = Answer(kUsage, c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(o.end, c.end) << what;
        // rfind with position 0 matches only at the very start, so this is a prefix test.
        // "--version" also writes to stdout, but its text doesn't begin with the usage line, hence
        // usageOut is false for it.
        EXPECT_EQ(o.out.rfind("usage: orvek-example [--help] [--version] [--link PATH] ID ...\nA line", 0) == 0,
                  c.usageOut)
            << what << ": " << o.out;
        // Searched for anywhere, because stderr carries a message about the bad option as well as
        // the usage.
        EXPECT_EQ(o.err.find("usage: orvek-example") != std::string::npos, c.usageErr) << what << ": " << o.err;
        // When the program is to carry on, nothing may have been printed, or its own output would
        // be mixed with ours.
        if (!c.end) {
            EXPECT_TRUE(o.out.empty() && o.err.empty()) << what;
        }
    }
    EXPECT_NE(Answer(kUsage, {"--bogus"}).err.find("orvek-example: unknown option: --bogus\n"), std::string::npos);
}

TEST(ProgramOptionsTest, VersionNamesTheProgramItsRecordAndTheSuite) {
    const Outcome o = Answer(kUsage, {"--version"});
    ASSERT_EQ(o.end, 0);
    // This test program's record: "Orvek tests", version 1.00.00 (cmake/Versions.cmake).
    EXPECT_EQ(o.out.rfind("orvek-example 1.00.00 (Orvek tests, Test program)\nfile version 1.00.00 (1.0.0.0)", 0), 0u)
        << o.out;
    EXPECT_NE(o.out.find("\nOrvek survey suite " + std::string(orvek::suite_version()) + "\n"), std::string::npos);
    // The option prints exactly what version_text returns, with nothing before or after it.
    EXPECT_EQ(o.out, orvek::version_text("orvek-example"));
    EXPECT_TRUE(o.err.empty());
}

TEST(ProgramOptionsTest, QtOptionsAndTheirValuesAreLeftToQtAndTheRestToTheProgram) {
    orvek::ProgramUsage windowed = kUsage;
    windowed.qtOptions = true;
    // "-platform" takes "offscreen" as its value, "--style=fusion" carries its value with it, and
    // "-reverse" takes none, so "/data/a.bx" stays an argument. "--link here" belongs to the
    // program's options, and after "--" even "-odd.bx" is an argument. That leaves three
    // arguments, with "benthix" dropped as the program name.
    std::vector<const char*> args{"benthix",  "-platform",  "offscreen", "--style=fusion",
                                  "-reverse", "/data/a.bx", "--link",    "here",
                                  "show",     "--",         "-odd.bx"};
    EXPECT_EQ(orvek::answer_standard_options(static_cast<int>(args.size()), args.data(), windowed), std::nullopt);
    EXPECT_EQ(orvek::program_arguments(static_cast<int>(args.size()), args.data(), windowed),
              (std::vector<std::string>{"/data/a.bx", "show", "-odd.bx"}));
    // Qt's option names must match whole: "-platform" followed by more letters is unknown.
    EXPECT_EQ(Answer(windowed, {"-platformx"}).end, 2);
    EXPECT_EQ(Answer(windowed, {"-reverse=1"}).end, 2);  // no value for a switch
    EXPECT_EQ(Answer(windowed, {"-display"}).end, 2);    // nor a missing one

    // Options first: after the first argument everything is one ("-1", a title beginning with "-").
    orvek::ProgramUsage first = kUsage;
    first.optionsFirst = true;
    // "p" is the value of "--link", so "set" is the first argument; the "--help" after it is no
    // longer answered.
    EXPECT_EQ(Answer(first, {"--link", "p", "set", "-1", "--help"}).end, std::nullopt);
    std::vector<const char*> keys{"orvek-keys", "--link", "p", "set", "-1"};
    EXPECT_EQ(orvek::program_arguments(5, keys.data(), first), (std::vector<std::string>{"set", "-1"}));
}

}  // namespace
