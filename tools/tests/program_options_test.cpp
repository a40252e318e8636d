// Every program of the suite answers --help and --version and refuses unknown options, with nothing started.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.hpp"
#include "platform/program_options.hpp"
#include "testing/broker_fixture.hpp"
#include "testing/child_process.hpp"

namespace {

namespace fs = std::filesystem;

struct Result {
    int code = -1;  ///< exit code; -1 when it did not end within the limit (it was killed)
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Whether process `pid` has a handler of its own for SIGTERM.
bool CatchesSigterm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1u;
    }
    return false;
}

/// Runs a program of the build with its standard output and error in files, for at most 20 s;
/// `unset` names variables left out of its environment. With `stopOnceReady` the program is asked
/// to end (SIGTERM) once it has said a line on its standard output and handles that signal.
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& unset = {}, bool stopOnceReady = false,
                  const std::string& outputTo = {}) {
    static int serial = 0;
    const std::string base =
        (fs::temp_directory_path() / ("orvek-options-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
            .string();
    orvek::testing::ChildOptions options;
    options.input = "/dev/null";
    options.output = outputTo.empty() ? base + ".out" : outputTo;
    options.errors = base + ".err";
    options.environment = orvek::testing::EnvironmentWith(unset);
    std::vector<std::string> argv{orvek::testing::ProgramFolder() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    orvek::testing::ChildProcess child(argv, options);
    Result r;
    if (child.Started()) {
        if (stopOnceReady) {
            (void)orvek::testing::WaitFor(
                [&] {
                    return !child.Running() ||
                           (Slurp(options.output).find('\n') != std::string::npos && CatchesSigterm(child.Pid()));
                },
                20000);
            ::kill(child.Pid(), SIGTERM);
        }
        const auto left = std::chrono::milliseconds(20000) - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::steady_clock::now() - start);
        r.code = child.Wait(std::max(left, std::chrono::milliseconds(0))).code();
    }
    if (outputTo.empty()) {
        r.out = Slurp(options.output);
        fs::remove(options.output);
    }
    r.err = Slurp(options.errors);
    fs::remove(options.errors);
    return r;
}

const char* const kPrograms[] = {"orvek-px",      "orvek-time",   "benthix",      "orvek-keys",
                                 "orvek-headsim", "orvek-busdev", "orvek-witness"};

/// Nothing of the suite runs or ran in this test's object root: no broker, no time service.
void ExpectNothingStarted() {
    const char* root = std::getenv("ORVEK_OBJECT_ROOT");
    ASSERT_NE(root, nullptr);
    for (const char* program : kPrograms) {
        EXPECT_TRUE(orvek::testing::ProgramsOfRoot(program, root).empty()) << program << " runs";
    }
    // (looked at before this test's own look-ups below give the root its folders)
    EXPECT_TRUE(fs::is_empty(root)) << "objects were made under " << root;
    EXPECT_FALSE(orvek::platform::NamedEvent::exists("PX-Running"));
    EXPECT_FALSE(orvek::platform::NamedEvent::exists("PX-Starting"));
    EXPECT_FALSE(orvek::platform::NamedEvent::exists("TimeRunning"));
    EXPECT_FALSE(orvek::platform::NamedEvent::exists("TimeStarting"));
}

TEST(ProgramOptions, EveryProgramAnswersHelpAndVersionAndRefusesUnknownOptionsWithNothingStarted) {
    ASSERT_FALSE(orvek::testing::ProgramFolder().empty()) << "runs under CTest";
    const std::string suite = std::string("\nOrvek survey suite ") + orvek::suite_version() + "\n";
    for (const std::string program : kPrograms) {
        const Result help = RunProgram(program, {"--help"});
        EXPECT_EQ(help.code, 0) << program << help.err;
        EXPECT_EQ(help.out.rfind("usage: " + program + " [--help] [--version]", 0), 0u) << program << ": " << help.out;
        EXPECT_EQ(help.err, "") << program;

        const Result version = RunProgram(program, {"--version"});
        EXPECT_EQ(version.code, 0) << program << version.err;
        EXPECT_EQ(version.out.rfind(program + " ", 0), 0u) << program << ": " << version.out;
        EXPECT_NE(version.out.find("\nfile version "), std::string::npos) << program << ": " << version.out;
        EXPECT_NE(version.out.find(suite), std::string::npos) << program << ": " << version.out;
        EXPECT_EQ(version.err, "") << program;

        const Result bogus = RunProgram(program, {"--no-such-option"});
        EXPECT_EQ(bogus.code, 2) << program;
        EXPECT_EQ(bogus.out, "") << program;
        EXPECT_EQ(bogus.err.rfind(program + ": unknown option: --no-such-option\nusage: " + program, 0), 0u)
            << program << ": " << bogus.err;
    }
    // The broker's mode letter and the bus device's identifiers stay arguments.
    EXPECT_EQ(RunProgram("orvek-px", {"l", "--version"}).code, 0);
    EXPECT_EQ(RunProgram("orvek-busdev", {"ABCDEFGHI", "--version"}).code, 0);
    ExpectNothingStarted();
}

TEST(ProgramOptions, UsageAndVersionThatCannotBeWrittenEndWithAnError) {
    for (const std::string program : kPrograms) {
        for (const auto& [option, what] : {std::pair{"--help", "the usage"}, std::pair{"--version", "the version"}}) {
            const Result full = RunProgram(program, {option}, {}, false, "/dev/full");
            EXPECT_EQ(full.code, 1) << program << " " << option;
            EXPECT_EQ(full.err, program + ": cannot write " + what + ": " + std::strerror(ENOSPC) + "\n")
                << program << " " << option;
        }
    }
    ExpectNothingStarted();
}

TEST(ProgramOptions, TheBusDeviceStillTakesItsIdentifiersAndEndsWhenAsked) {
    const Result bus = RunProgram("orvek-busdev", {"--", "-BCDEFGHI", "ABCDEFGHI"}, {}, true);
    EXPECT_EQ(bus.code, 0) << bus.err;
    EXPECT_EQ(bus.out.rfind("/dev/pts/", 0), 0u) << bus.out;
    const Result shortId = RunProgram("orvek-busdev", {"ABC"});
    EXPECT_EQ(shortId.code, 2);
    EXPECT_EQ(shortId.err, "orvek-busdev: identifiers have 9 characters: ABC\n");
}

TEST(ProgramOptions, BenthixWithoutADisplaySaysSoInOneLine) {
    const Result r = RunProgram("benthix", {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "benthix: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n");
    EXPECT_EQ(r.out, "");
    ExpectNothingStarted();
}

}  // namespace
