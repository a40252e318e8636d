// Tests of processes: detached start with quiet streams and no leaked descriptors, the hint, and the search for programs and libraries.
#include "platform/process.hpp"

#include "platform/clock.hpp"
#include "platform/end_signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <algorithm>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string self_binary() {
    const char* b = std::getenv("ORVEK_TEST_BINARY");
    return b != nullptr ? b : "";
}

std::string fd_target(int fd) {
    char buf[256];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "closed";
}

// Child half: reports how it was started.
TEST(ProcessTest, ChildReportsHowItWasStarted) {
    const char* out = std::getenv("ORVEK_TEST_PROCESS_OUT");
    if (out == nullptr) GTEST_SKIP() << "runs as the child of another test";
    // The parent sets the nice value just after the start: give it a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::getpriority(PRIO_PROCESS, 0) == 0 && std::getenv("ORVEK_TEST_EXPECT_NICE") &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ofstream f(std::string(out) + ".tmp");
    f << "session " << (::getsid(0) == ::getpid() ? "own" : "shared") << "\n"
      << "stdin " << fd_target(0) << "\nstdout " << fd_target(1) << "\nstderr " << fd_target(2) << "\n"
      << "fd50 " << fd_target(50) << "\n"
      << "hidden " << (orvek::started_hidden() ? 1 : 0) << "\n"
      << "nice " << ::getpriority(PRIO_PROCESS, 0) << "\n";
    f.close();
    std::rename((std::string(out) + ".tmp").c_str(), out);
}

std::string run_and_report(const orvek::SpawnOptions& options, const std::string& tag) {
    const std::string out = "/tmp/orvek-spawn-" + std::to_string(::getpid()) + "-" + tag;
    ::unlink(out.c_str());
    orvek::SpawnOptions o = options;
    o.keepChild = true;
    o.environment.push_back("ORVEK_TEST_PROCESS_OUT=" + out);
    auto pid = orvek::spawn_detached(self_binary(), {"--gtest_filter=ProcessTest.ChildReportsHowItWasStarted"}, o);
    if (!pid) return "spawn failed";
    auto code = orvek::wait_child(*pid, 60000);
    if (!code) return "wait failed";
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    ::unlink(out.c_str());
    return "exit " + std::to_string(*code) + "\n" + ss.str();
}

TEST(ProcessTest, DetachedProgramGetsItsOwnSessionQuietStreamsAndNoDescriptorOfOurs) {
    ASSERT_FALSE(self_binary().empty());
    const int leak = ::open("/dev/zero", O_RDONLY);  // without close-on-exec
    ASSERT_GE(leak, 0);
    ASSERT_EQ(::dup2(leak, 50), 50);
    orvek::SpawnOptions hidden;
    hidden.startHidden = true;
    hidden.priority = orvek::PriorityClass::BelowNormal;
    hidden.environment.push_back("ORVEK_TEST_EXPECT_NICE=1");
    const std::string report = run_and_report(hidden, "hidden");
    ::close(50);
    ::close(leak);
    EXPECT_NE(report.find("exit 0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("session own\n"), std::string::npos) << report;
    EXPECT_NE(report.find("stdin /dev/null\nstdout /dev/null\nstderr /dev/null\n"), std::string::npos) << report;
    EXPECT_NE(report.find("fd50 closed\n"), std::string::npos) << report;
    EXPECT_NE(report.find("hidden 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("nice 10\n"), std::string::npos) << report;
}

TEST(ProcessTest, StartHiddenHintIsNotInherited) {
    ::setenv("ORVEK_START_HIDDEN", "1", 1);
    EXPECT_TRUE(orvek::started_hidden());
    const std::string report = run_and_report({}, "shown");
    ::unsetenv("ORVEK_START_HIDDEN");
    EXPECT_NE(report.find("hidden 0\n"), std::string::npos) << report;
    // The default priority is the caller's own (a test run under nice passes it on).
    const std::string ours = "nice " + std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n";
    EXPECT_NE(report.find(ours), std::string::npos) << report;
}

/// A second thread of this process that idles until the end of its scope.
class OtherThread {
public:
    OtherThread()
        : m_thread([this] {
              m_tid = ::gettid();
              m_started.count_down();
              m_stop.wait();
          }) {
        m_started.wait();
    }
    ~OtherThread() {
        m_stop.count_down();
        m_thread.join();
    }
    [[nodiscard]] long Tid() const { return m_tid.load(); }

private:
    std::latch m_started{1}, m_stop{1};
    std::atomic<long> m_tid{0};
    std::thread m_thread;
};

TEST(ProcessTest, APriorityClassReachesEveryThreadOfTheProcess) {
    // A class below normal: any user may lower it, and it is the process's, not the caller's.
    OtherThread other;
    const bool set = orvek::set_priority_class(orvek::PriorityClass::BelowNormal);
    const int callers = ::getpriority(PRIO_PROCESS, 0);
    const int others = ::getpriority(PRIO_PROCESS, static_cast<id_t>(other.Tid()));
    ASSERT_TRUE(set);
    EXPECT_EQ(callers, orvek::nice_of(orvek::PriorityClass::BelowNormal));
    EXPECT_EQ(others, orvek::nice_of(orvek::PriorityClass::BelowNormal));
}

// The scheduler's slice of a thread ("se.slice" in its sched file), or 0 where it reports none.
uint64_t SliceOf(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/sched");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("se.slice", 0) == 0) return std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    }
    return 0;
}

// A woken thread asked for the shortest slice runs at once, ahead of a running thread with a
// longer one (kernels that take slice requests, 6.12 on). Every thread of the process takes it,
// the priority class leaves it as it is, and 0 gives the scheduler's own slice back.
TEST(ProcessTest, ASliceAskedForTheProcessReachesEveryThreadAndTheClassLeavesItAlone) {
    OtherThread other;
    const uint64_t before = SliceOf(::gettid());
    constexpr uint64_t kShort = 100000;
    (void)orvek::set_process_slice(kShort);
    const uint64_t callers = SliceOf(::gettid()), others = SliceOf(other.Tid());
    (void)orvek::set_priority_class(orvek::PriorityClass::Normal);
    const uint64_t afterClass = SliceOf(::gettid());
    (void)orvek::set_process_slice(0);
    const uint64_t after = SliceOf(::gettid());
    unsigned major = 0, minor = 0;
    {
        std::ifstream release("/proc/sys/kernel/osrelease");
        char dot = 0;
        release >> major >> dot >> minor;
    }
    if (before == 0 || major < 6 || (major == 6 && minor < 12)) GTEST_SKIP() << "this kernel takes no slice requests";
    EXPECT_EQ(callers, kShort);
    EXPECT_EQ(others, kShort);
    EXPECT_EQ(afterClass, kShort) << "a priority class takes no slice";
    EXPECT_EQ(after, before);
}

TEST(ProcessTest, RelativeOrMissingProgramsAreRefused) {
    EXPECT_EQ(orvek::spawn_detached("relative/prog", {}).error(), EINVAL);
    EXPECT_EQ(orvek::spawn_detached("/nonexistent/orvek/prog", {}).error(), ENOENT);
}

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = "/tmp/orvek-lookup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_cwd = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(m_cwd);
        ::unsetenv("ORVEK_PROGRAM_PATH");
        ::unsetenv("ORVEK_LIBRARY_PATH");
        if (m_path) ::setenv("PATH", m_path->c_str(), 1);
        fs::remove_all(m_dir);
    }
    void PrependPath(const std::string& dir) {
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "";
        ::setenv("PATH", (dir + ":.::relative:" + *m_path).c_str(), 1);
    }
    std::string m_dir;
    fs::path m_cwd;
    std::optional<std::string> m_path;
};

TEST_F(LookupTest, ProgramsBesideTheCallerAndLibrariesInTheInstallFolder) {
    auto program = orvek::find_program("platform_process_test");
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(fs::canonical(*program), fs::canonical(self_binary()));
    // The test program lies in tests/, the library in lib/ beside it: "../lib".
    auto lib = orvek::find_library("ORVEK_PLATFORM.DLL");
    ASSERT_TRUE(lib.has_value());
    EXPECT_EQ(fs::path(*lib).filename(), "liborvek_platform.so.1");  // the run-time name first
    EXPECT_EQ(fs::canonical(fs::path(*lib).parent_path()),
              fs::canonical(fs::path(self_binary()).parent_path() / "../lib"));
    EXPECT_EQ(orvek::find_library("nothing-of-that-name").error(), ENOENT);
}

TEST_F(LookupTest, TheCurrentFolderIsNeverSearched) {
    std::ofstream(m_dir + "/libcwdonly.so") << "x";
    fs::copy_file(self_binary(), m_dir + "/cwdprog");
    fs::current_path(m_dir);
    EXPECT_EQ(orvek::find_library("cwdonly").error(), ENOENT);
    EXPECT_EQ(orvek::find_program("cwdprog").error(), ENOENT);
    EXPECT_EQ(orvek::find_program("./cwdprog").error(), EINVAL);
    ::setenv("ORVEK_PROGRAM_PATH", ".:relative", 1);  // relative folders in the override are skipped too
    EXPECT_EQ(orvek::find_program("cwdprog").error(), ENOENT);
    EXPECT_TRUE(orvek::find_program(m_dir + "/cwdprog").has_value());  // an absolute path is taken as it is
}

TEST_F(LookupTest, ProgramsNotBesideTheSuiteAreFoundOnPathLastAndLibrariesNever) {
    fs::create_directories(m_dir + "/onpath");
    fs::copy_file(self_binary(), m_dir + "/onpath/orvek-pathonly");
    fs::copy_file(self_binary(), m_dir + "/onpath/platform_process_test");
    std::ofstream(m_dir + "/onpath/libpathonly.so") << "x";
    PrependPath(m_dir + "/onpath");
    EXPECT_EQ(orvek::find_program("orvek-pathonly").value_or(""), m_dir + "/onpath/orvek-pathonly");
    // The copy beside the suite comes before the one on PATH.
    EXPECT_EQ(fs::canonical(orvek::find_program("platform_process_test").value_or("/")), fs::canonical(self_binary()));
    EXPECT_EQ(orvek::find_library("pathonly").error(), ENOENT);
    const auto folders = orvek::program_search_folders(orvek::calling_module_anchor());
    ASSERT_FALSE(folders.empty());
    const auto onPath = std::find(folders.begin(), folders.end(), fs::canonical(m_dir + "/onpath").string());
    ASSERT_NE(onPath, folders.end());
    // PATH after the module's and the program's folders, its relative entries (".", "") left out.
    EXPECT_LT(std::find(folders.begin(), folders.end(), fs::canonical(fs::path(self_binary()).parent_path()).string()),
              onPath);
    for (const auto& f : folders) EXPECT_EQ(f.front(), '/') << f;
}

TEST_F(LookupTest, TheInstallationsFoldersAreRecordedRelativeToEachOther) {
    const orvek::InstallLayout& layout = orvek::install_layout();
    // bin -> lib -> bin comes back to bin, whatever the library folder's name ("lib/x86_64-linux-gnu").
    const fs::path root = "/prefix";
    const fs::path lib = (root / "bin" / layout.programsToLibraries).lexically_normal();
    EXPECT_EQ((lib / layout.libraryToPrograms).lexically_normal(), root / "bin");
    EXPECT_EQ(fs::path(layout.programsToPlugins).lexically_normal().filename(), "plugins");
    // The program folder of the build tree ("bin" beside "tests") is searched for this test's programs.
    const auto folders = orvek::program_search_folders(orvek::calling_module_anchor());
    const fs::path bin = fs::weakly_canonical(fs::path(self_binary()).parent_path() / "../bin");
    EXPECT_NE(std::find(folders.begin(), folders.end(), bin.string()), folders.end());
}

TEST_F(LookupTest, OverrideFoldersComeFirst) {
    const std::string real = *orvek::find_library("orvek_platform");
    fs::create_directories(m_dir + "/override");
    fs::copy_file(real, m_dir + "/override/liborvek_platform.so");
    ::setenv("ORVEK_LIBRARY_PATH", ("/nonexistent:" + m_dir + "/override").c_str(), 1);
    EXPECT_EQ(orvek::find_library("orvek_platform").value_or(""), m_dir + "/override/liborvek_platform.so");
    auto folders = orvek::library_search_folders(orvek::calling_module_anchor());
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders[0], "/nonexistent");
}

TEST_F(LookupTest, LibrariesLoadLocallyAndGiveTheirEntryPoints) {
    auto h = orvek::load_library("orvek_platform");
    ASSERT_TRUE(h.has_value()) << h.error().text;
    EXPECT_EQ(orvek::find_symbol(*h, "_ZN5orvek19performance_counterEv"),
              reinterpret_cast<void*>(&orvek::performance_counter));
    EXPECT_EQ(orvek::find_symbol(*h, "no_such_entry"), nullptr);
    orvek::free_library(*h);
    std::ofstream(m_dir + "/libbroken.so") << "not a library";
    ::setenv("ORVEK_LIBRARY_PATH", m_dir.c_str(), 1);
    auto broken = orvek::load_library("broken");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, EINVAL);
    EXPECT_FALSE(broken.error().text.empty());
    EXPECT_EQ(orvek::load_library("absent").error().code, ENOENT);
}

// A program that runs until it is asked to end: the end signal ends its wait whether it came
// before the wait, from another thread of the program, or from outside while other threads run.
TEST(EndSignalsTest, ASignalEndsTheWaitWhenAndWhereverItComes) {
    for (const char* when : {"before", "another thread", "outside"}) {
        SCOPED_TRACE(when);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            orvek::EndSignals ends;
            std::atomic<bool> stop{false};
            // A busy thread of the program, as a simulator's: it never takes the signal.
            std::thread busy([&] {
                if (std::string(when) == "another thread") ::kill(::getpid(), SIGTERM);
                while (!stop) std::this_thread::sleep_for(std::chrono::microseconds(50));
            });
            if (std::string(when) == "before") ::kill(::getpid(), SIGINT);
            (void)!::write(ready[1], "r", 1);
            ends.wait();
            stop = true;
            busy.join();
            ::_exit(ends.came() ? 0 : 3);
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        if (std::string(when) == "outside") ::kill(pid, SIGTERM);
        int status = -1;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::chrono::steady_clock::now() >= limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the wait did not end";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
