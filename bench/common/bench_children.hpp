// Pieces the broker benchmarks share: child processes (this program re-run with a role), the
// private object root with a local-only broker, the broker's process, percentiles, CPU times,
// background load and pacing.
//
// Header only. A benchmark re-runs /proc/self/exe with a role as its first argument; the child
// writes its lines to descriptor 3, which is a pipe to the parent.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/settings.hpp"
#include "testing/broker_fixture.hpp"

extern char** environ;

namespace orvek::bench {

inline uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

/// A child: this program re-run with a role and its arguments; a pipe from it for its lines and,
/// when asked, a pipe to its standard input. Ended with SIGKILL and waited for when the object
/// goes (unless it ended before).
struct Child {
    pid_t pid = -1;
    int out = -1;  ///< what the child writes on its descriptor 3
    int in = -1;   ///< the child's standard input (only when started with one)
    std::string buffer;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept
        : pid(std::exchange(o.pid, -1)),
          out(std::exchange(o.out, -1)),
          in(std::exchange(o.in, -1)),
          buffer(std::move(o.buffer)) {}
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        if (in >= 0) close(in);
    }
    /// `passOn`: descriptors of ours the child gets as {ours, its number} (beyond its 3); the
    /// parent's copies are closed once the child has them. `withInput`: the child's standard
    /// input is a pipe from us (`Send`, `CloseInput`).
    bool Start(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& passOn = {},
               bool withInput = false) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        int inFds[2] = {-1, -1};
        if (withInput && pipe2(inFds, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        std::vector<std::string> a = {"/proc/self/exe"};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        if (withInput) posix_spawn_file_actions_adddup2(&fa, inFds[0], 0);
        for (const auto& [ours, theirs] : passOn) posix_spawn_file_actions_adddup2(&fa, ours, theirs);
        const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        for (const auto& p : passOn) close(p.first);
        out = fds[0];
        if (withInput) {
            close(inFds[0]);
            in = inFds[1];
        }
        if (rc != 0) pid = -1;
        return rc == 0;
    }
    /// The next line, or "" after `ms` milliseconds or at the child's end.
    std::string LineWithin(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::string l;
            if (TakeLine(l)) return l;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            if (!ReadSome()) return {};
        }
    }
    /// The next line, or "" after 60 s or at the child's end.
    std::string Line() { return LineWithin(60000); }
    /// A line already written by the child, without waiting; false when there is none yet.
    bool PollLine(std::string& line) {
        if (TakeLine(line)) return true;
        pollfd p{out, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && ReadSome())
            if (TakeLine(line)) return true;
        return false;
    }
    /// One read of what the child wrote (blocks when nothing waits); false at its end.
    bool ReadSome() {
        char b[4096];
        const ssize_t n = read(out, b, sizeof b);
        if (n <= 0) return false;
        buffer.append(b, static_cast<size_t>(n));
        return true;
    }
    /// A whole line already read, if there is one.
    bool TakeLine(std::string& line) {
        const auto nl = buffer.find('\n');
        if (nl == std::string::npos) return false;
        line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return true;
    }
    /// Writes a line to the child's standard input.
    bool Send(const std::string& line) {
        const std::string l = line + "\n";
        return in >= 0 && write(in, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    void CloseInput() {
        if (in >= 0) close(in);
        in = -1;
    }
    int Wait() {
        int st = 0;
        if (pid > 0) waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    /// Closes the child's input and waits `ms` milliseconds for its end; then kills it. The
    /// exit status, or -1 when it had to be killed.
    int Finish(int ms) {
        CloseInput();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid > 0) {
            int st = 0;
            const pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (r < 0) break;
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        return -1;
    }
};

/// A child's line to its parent.
inline void Tell(const std::string& s) {
    const std::string l = s + "\n";
    const ssize_t n = write(3, l.data(), l.size());
    (void)n;
}

/// Where a benchmark keeps its private roots: /dev/shm, the memory file system the broker's own
/// default root lies on (a ring file on a disk's file system pays its write faults, and on this
/// project's machine a /tmp with "discard" stalled the broker for seconds); /tmp where there is none.
inline std::string BenchFolder(const std::string& prefix) {
    std::error_code ec;
    const char* base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/" : "/tmp/";
    return base + prefix + "-" + std::to_string(getpid());
}

/// Removes a benchmark's folder; a file that vanished meanwhile (a broker still closing) or one
/// that cannot go is told, never thrown. True when it is gone.
inline bool RemoveBenchFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec && std::filesystem::exists(dir)) {
        std::printf("(%s not removed: %s)\n", dir.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

/// The CPUs this process may use (its affinity), as "2 of 8 cpus (0-1)".
inline std::string UsableCpus(int* count = nullptr) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list;
    int n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &set)) continue;
            int last = c;
            while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
            list += (list.empty() ? "" : ",") + std::to_string(c) + (last > c ? "-" + std::to_string(last) : "");
            n += last - c + 1;
            c = last;
        }
    }
    if (count != nullptr) *count = n > 0 ? n : 1;
    return std::to_string(n) + " of " + std::to_string(std::thread::hardware_concurrency()) + " cpus (" + list + ")";
}

/// A private object root and key store under BenchFolder(prefix), seeded so that the broker
/// started from them stays local only; program starts find the broker beside this program.
/// Returns the folder (RemoveBenchFolder at the end); the object root is its "obj".
inline std::string UsePrivateBrokerRoot(const std::string& prefix) {
    const std::string dir = BenchFolder(prefix);
    orvek::testing::UseLocalOnlyBrokerRoots({dir + "/obj", dir + "/keys", ""});
    ::setenv(orvek::settings::kTimeAutostart, "0", 1);
    if (std::getenv(orvek::settings::kProgramPath) == nullptr) {
        const auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        ::setenv(orvek::settings::kProgramPath, self.c_str(), 1);
    }
    return dir;
}

/// The broker of the object root, or -1.
inline pid_t BrokerPid(const std::string& objectRoot) {
    auto p = orvek::testing::ProgramsOfRoot("orvek-px", objectRoot);
    return p.empty() ? -1 : p.front();
}

/// The first line of /proc/loadavg.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string l;
    std::getline(in, l);
    return l;
}

struct Stats {
    double median = 0, p10 = 0, p90 = 0, p99 = 0, max = 0;
    size_t count = 0;
};
inline Stats Percentiles(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const auto at = [&](size_t per) { return v[std::min(v.size() - 1, v.size() * per / 100)]; };
    s.count = v.size();
    s.median = v[v.size() / 2];
    s.p10 = at(10);
    s.p90 = at(90);
    s.p99 = at(99);
    s.max = v.back();
    return s;
}
inline double Median(std::vector<double> v) { return Percentiles(std::move(v)).median; }

/// On-CPU time of every thread of a process in nanoseconds (the scheduler's own count, finer
/// than the clock ticks of /proc/<pid>/stat).
inline uint64_t CpuNs(pid_t pid) {
    uint64_t ns = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t run = 0;
        if (in >> run) ns += run;
    }
    return ns;
}

/// The calling thread's CPU time in nanoseconds.
inline uint64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

/// Background load made by the benchmark itself: `n` processes that spin without end at the
/// nice value `nice`, until the object goes.
struct BackgroundLoad {
    std::vector<pid_t> pids;
    BackgroundLoad() = default;
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;
    void Start(int n, int nice) {
        for (int i = 0; i < n; ++i) {
            const pid_t p = fork();
            if (p == 0) {
                (void)setpriority(PRIO_PROCESS, 0, nice);
                volatile uint64_t x = 0;
                for (;;) x = x + 1;
            }
            if (p > 0) pids.push_back(p);
        }
    }
    void Stop() {
        for (pid_t p : pids) kill(p, SIGKILL);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
        pids.clear();
    }
    ~BackgroundLoad() { Stop(); }
};

/// Sleeps until the absolute monotonic time `ns`.
inline void SleepUntil(uint64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

/// Spins until the monotonic time `ns` (pacing without a system call).
inline void SpinUntil(uint64_t ns) {
    while (NowNs() < ns) {}
}

}  // namespace orvek::bench
