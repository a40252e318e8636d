// Tests of Basekit's commands (quoted arguments, quiet streams), exit-status texts, the interrupt hold, pty, delay.
#include "basekit/command.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/child_process.hpp"
#include "basekit/base.hpp"

namespace {

using namespace basekit;
namespace fs = std::filesystem;

// Runs real shell commands, signals and a pseudo-terminal through basekit and checks the raw
// results. Commands give a wait status, with the exit code in the high byte and an ending signal
// in the low bits, so "exit 3" is 0x0300; Reason turns such a status into text. The interrupt hold
// changes signal handling and a wrong release ends the process, so both run in a child that picks
// its path from ORVEK_TEST_HOLD.
TEST(CommandTest, ExitStatusAndQuietStreams) {
    EXPECT_EQ(Execute("exit 3"), 0x0300);
    EXPECT_EQ(SafeExecute("exit %d", 4), 0x0400);
    ::testing::internal::CaptureStderr();
    // gtest captures the process's stderr descriptor, which a shell would inherit, so output that
    // was not silenced would show up in the next check.
    EXPECT_EQ(Execute("echo x >&2; echo y >&2"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Execute("cat"), 0);  // no input: returns at once
    EXPECT_EQ(safesystem("exit 5"), 0x0500);
    // The shell replaces $$ with its own process id, so it kills itself and the status carries
    // signal 9 instead of an exit code.
    const int killed = safesystem("kill -9 $$");
    ASSERT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(WTERMSIG(killed), 9);
    EXPECT_STREQ(Reason(killed), "received signal 9");
}

TEST(CommandTest, OutsideTextCannotChangeTheCommand) {
    const std::string dir = "/tmp/orvek-bk-cmd-" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);  // an injected "touch pwned" would land here
    // Tries each way out of a quoted argument: a closing quote, $( ), a newline and backticks. The
    // file really has this name, so cat succeeds only if the argument arrives unchanged.
    const std::string evil = dir + "/a'; touch pwned; echo '$(touch pwned2)\n`touch pwned3`";
    std::ofstream(evil) << "content";
    EXPECT_EQ(Execute("cat %s > /dev/null", evil.c_str()), 0);
    FILE* f = Popen("cat %s", "r", evil.c_str());
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    EXPECT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "content");
    EXPECT_EQ(pclose(f), 0);
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
    EXPECT_FALSE(fs::exists(dir + "/pwned2"));
    EXPECT_FALSE(fs::exists(dir + "/pwned3"));
    // Goes back before the directory is removed, or later tests would run in a directory that no
    // longer exists.
    fs::current_path(cwd);
    // Too long: refused, nothing run (never cut).
    const std::string longName(10300, 'a');
    // A refusal is -1, which cannot be confused with the status of a command that ran and failed.
    EXPECT_EQ(Execute("touch %s/%s", dir.c_str(), longName.c_str()), -1);
    EXPECT_EQ(Popen("echo %s", "r", longName.c_str()), nullptr);
    EXPECT_EQ(Popen("true", "x"), nullptr);
    // Nothing can be escaped inside single quotes, so the text is closed, an escaped quote is
    // added, and the quotes are opened again.
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    fs::remove_all(dir);
}

TEST(CommandTest, ReasonTexts) {
    EXPECT_STREQ(Reason(0x0100), "performed exit(1)");
    EXPECT_STREQ(Reason(0x0009), "received signal 9");
    // With the low seven bits all set the status means neither a normal exit nor an ending signal,
    // so the raw number is shown.
    EXPECT_STREQ(Reason(0x007F), "status = 0x007F");
    EXPECT_STREQ(Reason(0), "performed exit(0)");
}

volatile sig_atomic_t g_interrupts = 0;
void count_interrupt(int) { g_interrupts = g_interrupts + 1; }

// Child halves: the interrupt hold, and a release without a hold.
TEST(InterruptTest, Child) {
    const char* what = std::getenv("ORVEK_TEST_HOLD");
    if (what == nullptr) GTEST_SKIP() << "runs as the child of another test";
    ProgName = "prog";
    if (std::string(what) == "unbalanced") ReleaseInterrupts();
    // Installed before the first hold, because this is the handler that must get the interrupt
    // after the last release.
    signal(SIGINT, count_interrupt);
    EXPECT_EQ(HoldInterrupts(), 1);
    // Holds nest: each call returns the new depth, and each release returns the depth that is
    // left.
    EXPECT_EQ(HoldInterrupts(), 2);
    // raise returns only after the signal was handled, so the three messages come in a fixed order
    // while the counter stays 0.
    for (int i = 0; i < 3; ++i) ::raise(SIGINT);
    EXPECT_EQ(g_interrupts, 0);
    EXPECT_EQ(ReleaseInterrupts(), 1);
    EXPECT_EQ(g_interrupts, 0);
    EXPECT_EQ(ReleaseInterrupts(), 0);
    EXPECT_EQ(g_interrupts, 1);  // delivered once, after the outermost release
}

TEST(InterruptTest, HeldInterruptsAreToldAndDeliveredOnceAtTheEnd) {
    auto r = orvek::testing::run_child("InterruptTest.Child", {"ORVEK_TEST_HOLD=held"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("prog: Interrupt received, please wait\nprog: Be patient, I know what you want\n"
                            "prog: You're getting on my nerves\n"),
              std::string::npos)
        << r.output;
    auto u = orvek::testing::run_child("InterruptTest.Child", {"ORVEK_TEST_HOLD=unbalanced"});
    // A release without a hold ends the program with code 1, so the rest of the child test is not
    // reached.
    EXPECT_EQ(u.exitCode, 1) << u.output;
    EXPECT_NE(u.output.find("prog: Release to many !!!!\n"), std::string::npos) << u.output;
}

TEST(PtyTest, MasterAndSlaveAreConnected) {
    int fds[2] = {-1, -1};
    const char* name = pty(fds);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).rfind("/dev/", 0), 0u);
    // The newline matters: a terminal in line mode gives its reader nothing until a line is
    // complete.
    ASSERT_EQ(::write(fds[0], "hi\n", 3), 3);
    char buf[8] = {};
    EXPECT_GT(::read(fds[1], buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, 2), "hi");
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(delay(1), 0);
}

}  // namespace
