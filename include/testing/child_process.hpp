// Test support: a child process under a time-out, this test binary run again with one test or a program of the build.
//
// Header only, for test binaries. A test that starts a child starts it here: it chooses the
// environment (this process's, with entries replaced), where the child's standard streams go and
// a step to run in the child before the program starts; it waits for the child's end on a process
// descriptor (no polling), kills it at the time-out, and kills a child still running when the
// handle goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orvek::testing {

/// This process's environment with `changes` in place of the inherited entries of the same name:
/// "NAME=value" sets NAME, "NAME" alone (no "=") leaves it out.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool changed = false;
        for (const std::string& c : changes) changed = changed || nameOf(c) == nameOf(entry);
        if (!changed) env.push_back(entry);
    }
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) env.push_back(c);
    return env;
}

/// How a child ended.
struct ChildEnd {
    bool timedOut = false;  ///< still running at the time-out, then killed
    int exitCode = -1;      ///< its exit status (0 to 255); -1 when a signal ended it or it timed out
    int signal = 0;         ///< the signal that ended it; 0 when it exited or timed out
    /// The exit status, 128 + the signal when a signal ended it, -1 at the time-out.
    [[nodiscard]] int code() const { return timedOut ? -1 : signal != 0 ? 128 + signal : exitCode; }
};

/// Where a child's standard streams go and what runs in it first.
struct ChildOptions {
    /// The child's whole environment ("NAME=value" entries); unset: this process's.
    std::optional<std::vector<std::string>> environment;
    std::string input;            ///< file for its standard input; empty: ours
    std::string output;           ///< file (made, owner only) for its standard output; empty: ours
    std::string errors;           ///< file for its standard error; empty: ours, or `output` with errorsToOutput
    bool errorsToOutput = false;  ///< standard error goes where standard output goes
    /// What a child still running gets when its handle goes: SIGKILL, or a signal that asks it to
    /// end (SIGTERM), with SIGKILL after 10 s.
    int endSignal = SIGKILL;
    /// Runs in the child before the program starts (system calls only: the child of a threaded
    /// process); false ends the child with 126.
    std::function<bool()> inChild;
};

/// A child process, killed and reaped when the handle goes while it still runs.
class ChildProcess {
public:
    ChildProcess() = default;
    /// Starts `argv[0]` with arguments `argv`.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
        if (argv.empty()) return;
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (std::string& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> env = options.environment ? *options.environment : EnvironmentWith({});
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (options.inChild) {
            StartForked(argp, envp, options);
        } else {
            StartSpawned(argp, envp, options);
        }
        if (m_pid > 0) m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        m_endSignal = options.endSignal;
    }
    ~ChildProcess() { End(); }
    ChildProcess(ChildProcess&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)),
          m_pidfd(std::exchange(other.m_pidfd, -1)),
          m_endSignal(other.m_endSignal) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        if (this != &other) {
            End();
            m_pid = std::exchange(other.m_pid, -1);
            m_pidfd = std::exchange(other.m_pidfd, -1);
            m_endSignal = other.m_endSignal;
        }
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// True while it has been started and not yet reaped.
    [[nodiscard]] bool Started() const { return m_pid > 0; }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    /// True while it runs (started, and not ended).
    [[nodiscard]] bool Running() const { return m_pid > 0 && !EndsWithin(std::chrono::milliseconds(0)); }

    /// Waits up to `timeout` for its end and reaps it; kills it at the time-out.
    ChildEnd Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        ChildEnd end;
        if (m_pid <= 0) return end;
        if (!EndsWithin(timeout)) {
            Kill();
            end.timedOut = true;
            return end;
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        Forget();
        if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
        return end;
    }
    /// Sends `signal` (SIGTERM: asks it to end) and waits up to `timeout` for its end, as Wait.
    ChildEnd Stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (m_pid > 0) ::kill(m_pid, signal);
        return Wait(timeout);
    }
    /// Ends it with SIGKILL if it still runs, and reaps it.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
        Forget();
    }

private:
    void End() {
        if (m_pid > 0 && m_endSignal != SIGKILL) (void)Stop(m_endSignal);
        Kill();
    }
    /// True when it has ended (not yet reaped) within `timeout`.
    bool EndsWithin(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (m_pidfd >= 0) {
                pollfd p{m_pidfd, POLLIN, 0};
                const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
                if (r > 0) return true;
                if (r < 0 && errno == EINTR) continue;
                return false;
            }
            // No process descriptors (a kernel before 5.3): look at its state.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == m_pid)
                return true;
            if (left.count() <= 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Forget() {
        m_pid = -1;
        if (m_pidfd >= 0) ::close(m_pidfd);
        m_pidfd = -1;
    }
    static int OpenFor(const std::string& path, bool write) {
        return write ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    void StartSpawned(const std::vector<char*>& argp, const std::vector<char*>& envp, const ChildOptions& o) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!o.input.empty()) posix_spawn_file_actions_addopen(&fa, 0, o.input.c_str(), O_RDONLY, 0);
        if (!o.output.empty())
            posix_spawn_file_actions_addopen(&fa, 1, o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!o.errors.empty()) {
            posix_spawn_file_actions_addopen(&fa, 2, o.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (o.errorsToOutput) {
            posix_spawn_file_actions_adddup2(&fa, 1, 2);
        }
        if (::posix_spawn(&m_pid, argp[0], &fa, nullptr, argp.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    void StartForked(const std::vector<char*>& argp, const std::vector<char*>& envp, const ChildOptions& o) {
        // The files are opened before the fork: the child makes system calls only.
        const int in = o.input.empty() ? -1 : OpenFor(o.input, false);
        const int out = o.output.empty() ? -1 : OpenFor(o.output, true);
        const int err = o.errors.empty() ? -1 : OpenFor(o.errors, true);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (in >= 0) ::dup2(in, 0);
            if (out >= 0) ::dup2(out, 1);
            if (err >= 0) {
                ::dup2(err, 2);
            } else if (o.errorsToOutput) {
                ::dup2(1, 2);
            }
            if (!o.inChild()) ::_exit(126);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        for (const int fd : {in, out, err})
            if (fd >= 0) ::close(fd);
    }

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_endSignal = SIGKILL;
};

/// The running test binary (set by CTest); empty outside it.
inline std::string TestBinary() {
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    return self != nullptr ? self : "";
}

/// Starts this test binary again with `--gtest_filter=filter` (disabled tests too when
/// `alsoDisabled`) and this process's environment with `env` in place ("NAME=value" entries, as
/// EnvironmentWith), unless `options` gives an environment of its own.
inline ChildProcess StartTestChild(const std::string& filter, const std::vector<std::string>& env = {},
                                   ChildOptions options = {}, bool alsoDisabled = false) {
    const std::string self = TestBinary();
    if (self.empty()) return {};
    if (!options.environment) options.environment = EnvironmentWith(env);
    std::vector<std::string> argv{self, "--gtest_filter=" + filter};
    if (alsoDisabled) argv.emplace_back("--gtest_also_run_disabled_tests");
    return ChildProcess(argv, options);
}

/// Standard output of a program run with its own words (no shell), its standard error thrown
/// away; `argv[0]` is a path, or a name looked up on PATH. Empty when it could not run.
inline std::string CommandOutput(std::vector<std::string> argv) {
    if (argv.empty()) return {};
    if (argv[0].find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string found;
        for (std::string folders = path != nullptr ? path : ""; !folders.empty() && found.empty();) {
            const std::size_t colon = folders.find(':');
            const std::string folder = folders.substr(0, colon);
            folders = colon == std::string::npos ? "" : folders.substr(colon + 1);
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + argv[0];
            if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
        }
        if (found.empty()) return {};
        argv[0] = found;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    ChildOptions options;
    options.errors = "/dev/null";
    const int writeEnd = out[1];
    options.inChild = [writeEnd] { return ::dup2(writeEnd, 1) == 1; };
    ChildProcess child(argv, options);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    (void)child.Wait();
    return text;
}

/// Reads a whole file (empty when it is not there).
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ChildResult {
    int exitCode = -1;  ///< exit status, or -1 when killed or timed out
    bool timedOut = false;
    std::string output;  ///< what the child wrote to its standard output and error
};

/// Runs this test binary with --gtest_filter=<filter> and extra "NAME=value" environment entries
/// (replacing inherited ones of the same name); kills it after the time-out.
inline ChildResult run_child(const std::string& filter, const std::vector<std::string>& env,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ChildResult result;
    const std::string out = "/tmp/orvek-child-" + std::to_string(::getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ChildOptions options;
    options.output = out;
    options.errorsToOutput = true;
    ChildProcess child = StartTestChild(filter, env, options);
    if (!child.Started()) return result;
    const ChildEnd end = child.Wait(timeout);
    result.timedOut = end.timedOut;
    result.exitCode = end.exitCode;
    result.output = ReadWholeFile(out);
    ::unlink(out.c_str());
    return result;
}

}  // namespace orvek::testing
