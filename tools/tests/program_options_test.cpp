// Every program of the suite answers --help and --version and refuses unknown options, with nothing started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

extern char** environ;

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

/// Runs a program of the build with its standard output and error in files, for at most 20 s;
/// `unset` names variables left out of its environment. With `stopAfterMs` the program is asked
/// to end (SIGTERM) that long after its start.
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& unset = {}, int stopAfterMs = -1) {
    static int serial = 0;
    const std::string base =
        (fs::temp_directory_path() / ("orvek-options-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
            .string();
    const std::string out = base + ".out", err = base + ".err";
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const auto& name : unset) keep = keep && entry.rfind(name + "=", 0) != 0;
        if (keep) envStore.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string path = orvek::testing::ProgramFolder() + "/" + program;
    pid_t pid = -1;
    Result r;
    if (::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
        const auto start = std::chrono::steady_clock::now();
        bool stopped = false;
        int status = 0;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (stopAfterMs >= 0 && !stopped && ms.count() >= stopAfterMs) {
                ::kill(pid, SIGTERM);
                stopped = true;
            }
            if (ms.count() > 20000) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = Slurp(out);
    r.err = Slurp(err);
    fs::remove(out);
    fs::remove(err);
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

TEST(ProgramOptions, TheBusDeviceStillTakesItsIdentifiersAndEndsWhenAsked) {
    const Result bus = RunProgram("orvek-busdev", {"--", "-BCDEFGHI", "ABCDEFGHI"}, {}, 1500);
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
