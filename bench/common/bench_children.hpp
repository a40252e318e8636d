// Pieces the broker benchmarks share: child processes (this program re-run with a role), the
// private object root with a local-only broker, the broker's process, percentiles.
//
// Header only. A benchmark re-runs /proc/self/exe with a role as its first argument; the child
// writes its lines to descriptor 3, which is a pipe to the parent.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

/// A child: this program re-run with a role and its arguments; a pipe from it for its lines.
/// Ended with SIGKILL and waited for when the object goes.
struct Child {
    pid_t pid = -1;
    int out = -1;  ///< what the child writes on its descriptor 3
    std::string buffer;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)), buffer(std::move(o.buffer)) {}
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    /// `passOn`: descriptors of ours the child gets as {ours, its number} (beyond its 3); the
    /// parent's copies are closed once the child has them.
    bool Start(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& passOn = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> a = {"/proc/self/exe"};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        for (const auto& [ours, theirs] : passOn) posix_spawn_file_actions_adddup2(&fa, ours, theirs);
        const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        for (const auto& p : passOn) close(p.first);
        out = fds[0];
        if (rc != 0) pid = -1;
        return rc == 0;
    }
    /// The next line, or "" after 60 s or at the child's end.
    std::string Line() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::string l;
            if (TakeLine(l)) return l;
            if (std::chrono::steady_clock::now() > end) return {};
            if (!ReadSome()) return {};
        }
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
    int Wait() {
        int st = 0;
        if (pid > 0) waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

/// A child's line to its parent.
inline void Tell(const std::string& s) {
    const std::string l = s + "\n";
    const ssize_t n = write(3, l.data(), l.size());
    (void)n;
}

/// A private object root and key store under /tmp/<prefix>-<pid>, seeded so that the broker
/// started from them stays local only; program starts find the broker beside this program.
/// Returns the folder (remove it at the end); the object root is its "obj".
inline std::string UsePrivateBrokerRoot(const std::string& prefix) {
    const std::string dir = "/tmp/" + prefix + "-" + std::to_string(getpid());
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
    double median = 0, p99 = 0, max = 0;
};
inline Stats Percentiles(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}
inline double Median(std::vector<double> v) { return Percentiles(std::move(v)).median; }

}  // namespace orvek::bench
