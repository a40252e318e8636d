// Support of the broker's cross-process tests: a private object root and key store, child processes, broker checks.
//
// Each test binary process keeps its object root, key store (seeded
// local-only) and log file in the private folder every test process gets,
// set in the environment before the first named object is touched, so every
// broker and client it starts is private to it. Children re-run this binary with PX_E2E_ROLE set; the role
// runs from a test environment before any test and ends the process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.hpp"
#include "platform/named_event.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"
#include "testing/broker_fixture.hpp"
#include "testing/child_process.hpp"

extern char** environ;

namespace px::e2e {

inline std::map<std::string, std::function<int()>>& Roles() {
    static std::map<std::string, std::function<int()>> roles;
    return roles;
}

/// Registers a child role: `name` runs when PX_E2E_ROLE=name.
struct Role {
    Role(const std::string& name, std::function<int()> fn) { Roles()[name] = std::move(fn); }
};

inline std::string& Dir() {
    static std::string dir;
    return dir;
}
inline std::string& LogPath() {
    static std::string path;
    return path;
}

/// In a child (PX_E2E_ROLE set): runs the role and ends the process. Call first in main.
inline void RunRoleIfChild() {
    if (const char* role = std::getenv("PX_E2E_ROLE"); role != nullptr) {
        if (const char* d = std::getenv("PX_E2E_DIR")) Dir() = d;
        auto it = Roles().find(role);
        int rc = it == Roles().end() ? 99 : it->second();
        std::fflush(nullptr);
        _exit(rc);
    }
}

/// Sets the private roots of this test process.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Brokers of tests never leave the machine.
        Dir() = orvek::testing::UseLocalOnlyBrokerFolder("px.log", "/tmp/px-e2e-" + std::to_string(getpid()));
        setenv("PX_E2E_DIR", Dir().c_str(), 1);
        LogPath() = Dir() + "/px.log";
        setenv(orvek::settings::kTimeAutostart, "0", 1);
    }
    void TearDown() override {
        if (std::getenv("PX_E2E_ROLE") != nullptr) return;
        if (std::getenv("PX_E2E_KEEP") != nullptr) {
            orvek::testing::TestRoots().Keep();
        } else if (Dir() != orvek::testing::TestRoots().Folder()) {
            std::filesystem::remove_all(Dir());
        }
    }
};

/// The main function of a cross-process test binary: a child plays its role and ends; the
/// parent runs its tests under the private roots.
inline int RunMain(int argc, char** argv) {
    RunRoleIfChild();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Environment);
    return RUN_ALL_TESTS();
}

/// Pids of broker programs that run under this test's object root.
inline std::vector<pid_t> OurBrokers() { return orvek::testing::ProgramsOfRoot("orvek-px", Dir() + "/obj"); }

/// Waits until `pred` holds, at most `ms` milliseconds.
inline bool WaitFor(const std::function<bool()>& pred, int ms) { return orvek::testing::WaitFor(pred, ms); }

inline bool BrokerRunning() { return orvek::platform::NamedEvent::exists("PX-Running"); }

/// Lines of the broker log that contain `part`.
inline int LogCount(const std::string& part) {
    std::ifstream in(LogPath());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

/// Fails the test when a broker of ours still runs a while after the test's
/// last client has gone, and kills it so later tests start clean.
inline void ExpectNoBrokerLeft(int waitMs = 5000) {
    bool gone = WaitFor([] { return OurBrokers().empty(); }, waitMs);
    EXPECT_TRUE(gone) << "a broker was left running";
    for (pid_t p : OurBrokers()) kill(p, SIGKILL);
    WaitFor([] { return OurBrokers().empty() && !BrokerRunning(); }, 3000);
}

/// A test whose broker writes a log of its own (named after the test), and that leaves no
/// broker behind: the calling thread's registration ends with it.
class OwnBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogPath() = Dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        setenv(orvek::settings::kBrokerLog, LogPath().c_str(), 1);
    }
    void TearDown() override {
        PX_UnregisterClient();
        ExpectNoBrokerLeft();
    }
};

/// A child process running this binary in `role`, with a pipe from it.
class Child {
public:
    Child(const std::string& role, const std::map<std::string, std::string>& env = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_read = fds[0];
        fcntl(m_read, F_SETFD, FD_CLOEXEC);  // the child keeps only its end
        std::vector<std::string> changes{"PX_E2E_ROLE=" + role, "PX_E2E_FD=" + std::to_string(fds[1])};
        for (auto& [k, v] : env) changes.push_back(k + "=" + v);  // the child's own values win
        orvek::testing::ChildOptions options;
        options.environment = orvek::testing::EnvironmentWith(changes);
        std::string self = orvek::testing::TestBinary();
        if (self.empty()) self = "/proc/self/exe";
        m_process = orvek::testing::ChildProcess({self, "--gtest_filter=-*"}, options);
        m_pid = m_process.Pid();
        close(fds[1]);
    }
    ~Child() {
        m_process.Kill();
        if (m_read >= 0) close(m_read);
    }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    /// The next line the child wrote, or "" after `ms` or at its end.
    std::string ReadLine(int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            fd_set set;
            FD_ZERO(&set);
            FD_SET(m_read, &set);
            timeval tv{static_cast<time_t>(left.count() / 1000),
                       static_cast<suseconds_t>((left.count() % 1000) * 1000)};
            if (select(m_read + 1, &set, nullptr, nullptr, &tv) <= 0) return {};
            char buf[4096];
            ssize_t n = read(m_read, buf, sizeof buf);
            if (n <= 0) return {};
            m_buffer.append(buf, static_cast<size_t>(n));
        }
    }
    /// Waits for the exit status (128 + signal when a signal ended it); -1 after `ms` (the child
    /// is then killed).
    int Wait(int ms = 20000) { return m_process.Wait(std::chrono::milliseconds(ms)).code(); }
    void Kill() { m_process.Kill(); }

private:
    orvek::testing::ChildProcess m_process;
    pid_t m_pid = -1;
    int m_read = -1;
    std::string m_buffer;
};

/// In a child: writes one line to the parent.
inline void Tell(const std::string& line) {
    static int fd = std::getenv("PX_E2E_FD") ? std::atoi(std::getenv("PX_E2E_FD")) : -1;
    std::string l = line + "\n";
    if (fd >= 0) {
        ssize_t r = write(fd, l.data(), l.size());
        (void)r;
    }
}

}  // namespace px::e2e
