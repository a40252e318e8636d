// Cross-process wake latency: one process signals, another wakes and answers; named events beside a pipe and a futex pair.
//
// Usage: bench_wake_latency [rounds] [floor rounds]   (default 20000 and 1000)
// Prints the mean round trip of each and the ratios; the goal for events is
// within 1.5 times the pipe. Then the floor under every sleeping reader: the waker's CPU time
// per round for 1 to 64 sleepers in other processes, by futex (one wake per sleeper, one for
// all) and by datagram, and the slope per added sleeper. The exit status is 1 when a
// measurement failed.
#include "platform/named_event.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/wait.hpp"
#include "../common/wake_floor.hpp"

#include <linux/futex.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Measures round trips by launching this same executable again as the other process: the copy's
// first argument names its role, and main hands it to the matching function. A bench function sets
// up its channel first, because the child opens or inherits it, then spawns the child, runs 100
// untimed rounds and times the rest. Both sides must count the same total, rounds + 100, or one
// would wait for a peer that has finished.
extern char** environ;

using namespace orvek::platform;

namespace {

using Clock = std::chrono::steady_clock;

// The kernel sleeps only if the word still holds v, so a store that lands between the caller's
// load and this call makes it return at once. It can also return early, which is why callers test
// the word again in a loop.
void futex_wait(std::atomic<std::uint32_t>* w, std::uint32_t v) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(w), FUTEX_WAIT, v, nullptr, nullptr, 0);
}
// Wakes at most one sleeper, which is enough because ping has only the child waiting on it and
// pong only the parent. The private futex flag must stay off, since the two sides are different
// processes.
void futex_wake(std::atomic<std::uint32_t>* w) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(w), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// The words lie on separate 64-byte boundaries, so a store to one does not disturb the cache line
// of the other. They hold round numbers, not flags, so nothing has to be reset between rounds.
struct FutexPair {
    alignas(64) std::atomic<std::uint32_t> ping;
    alignas(64) std::atomic<std::uint32_t> pong;
};

// The argument vector has five entries because main tests argc == 5 before it takes a role; a role
// with fewer needs passes a filler such as "-".
pid_t spawn_self(const char* role, const std::string& a, const std::string& b, int rounds) {
    std::string r = std::to_string(rounds);
    char* argv[] = {const_cast<char*>("/proc/self/exe"),
                    const_cast<char*>(role),
                    const_cast<char*>(a.c_str()),
                    const_cast<char*>(b.c_str()),
                    r.data(),
                    nullptr};
    pid_t pid = -1;
    // Without file actions the child keeps the parent's inheritable descriptors, which the pipe
    // role depends on.
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

int child_events(const char* ping, const char* pong, int rounds) {
    auto a = NamedEvent::open(ping);
    auto b = NamedEvent::open(pong);
    if (!a || !b) return 2;
    for (int i = 0; i < rounds; ++i) {
        if (!a->wait(kInfinite)) return 3;
        (void)b->set();
    }
    return 0;
}

int child_pipe(int in, int out, int rounds) {
    char c;
    for (int i = 0; i < rounds; ++i) {
        if (::read(in, &c, 1) != 1) return 3;
        if (::write(out, &c, 1) != 1) return 4;
    }
    return 0;
}

int child_futex(const char* map, int rounds) {
    auto m = SharedMapping::open(map);
    if (!m) return 2;
    auto* f = static_cast<FutexPair*>(m->data());
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(rounds); ++i) {
        while (f->ping.load() != i) futex_wait(&f->ping, i - 1);
        // The store must come before the wake: a parent just about to sleep then finds the word
        // changed and stays awake, whereas a wake sent first could be lost.
        f->pong.store(i);
        futex_wake(&f->pong);
    }
    return 0;
}

double bench_events(int rounds) {
    const std::string base = "bench-wake-" + std::to_string(::getpid());
    auto ping = NamedEvent::create(base + "-ping", OpenMode::CreateOnly, ResetMode::Auto, false);
    auto pong = NamedEvent::create(base + "-pong", OpenMode::CreateOnly, ResetMode::Auto, false);
    if (!ping || !pong) return -1;
    const pid_t pid = spawn_self("events", base + "-ping", base + "-pong", rounds + 100);
    // These rounds absorb the child's start-up, so the clock does not include process creation.
    for (int i = 0; i < 100; ++i) {  // warm-up
        (void)ping->set();
        (void)pong->wait(kInfinite);
    }
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        (void)ping->set();
        (void)pong->wait(kInfinite);
    }
    const auto t1 = Clock::now();
    ::waitpid(pid, nullptr, 0);
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
}

double bench_pipe(int rounds) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return -1;
    // The child reads the down pipe and writes the up pipe; the descriptor numbers travel as text
    // and stay valid because the child inherits them.
    const pid_t pid = spawn_self("pipe", std::to_string(down[0]), std::to_string(up[1]), rounds + 100);
    char c = 'x';
    auto once = [&] {
        (void)!::write(down[1], &c, 1);
        (void)!::read(up[0], &c, 1);
    };
    for (int i = 0; i < 100; ++i) once();
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) once();
    const auto t1 = Clock::now();
    ::waitpid(pid, nullptr, 0);
    for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
}

double bench_futex(int rounds) {
    const std::string name = "bench-futex-" + std::to_string(::getpid());
    auto m = SharedMapping::create(name, OpenMode::CreateOnly, sizeof(FutexPair));
    if (!m) return -1;
    auto* f = static_cast<FutexPair*>(m->data());
    const int total = rounds + 100;
    const pid_t pid = spawn_self("futex", name, "-", total);
    Clock::time_point t0;
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(total); ++i) {
        // Rounds 1 to 100 are the warm-up. With 20000 rounds the total is 20100, and rounds 101 to
        // 20100 are timed.
        if (i == 101) t0 = Clock::now();
        f->ping.store(i);
        futex_wake(&f->ping);
        while (f->pong.load() != i) futex_wait(&f->pong, i - 1);
    }
    const auto t1 = Clock::now();
    ::waitpid(pid, nullptr, 0);
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "events") == 0) return child_events(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "pipe") == 0) {
        return child_pipe(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (argc == 5 && std::strcmp(argv[1], "futex") == 0) return child_futex(argv[2], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "wake-sleeper") == 0)
        return orvek::bench::RoleWakeSleeper(static_cast<orvek::bench::WakeKind>(std::atoi(argv[2])),
                                             std::atoi(argv[3]), std::atoi(argv[4]));
    // atoi gives 0 for text that is not a number; the lower bound of 1 keeps the means from
    // dividing by zero.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int floorRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

    const double ev = bench_events(rounds);
    const double pp = bench_pipe(rounds);
    const double fx = bench_futex(rounds);
    std::printf("cross-process wake round trip, %d rounds\n", rounds);
    std::printf("  named events : %8.2f us\n", ev);
    std::printf("  pipe         : %8.2f us\n", pp);
    std::printf("  futex pair   : %8.2f us\n", fx);
    std::printf("  events / pipe  = %.2f (goal <= 1.5)\n", ev / pp);
    std::printf("  events / futex = %.2f\n", ev / fx);
    std::printf("  pipe / futex   = %.2f\n", pp / fx);
    std::fflush(stdout);
    std::printf("\nthe floor under each sleeping reader, %d rounds per count\n", floorRounds);
    const orvek::bench::WakeFloor floor = orvek::bench::MeasureWakeFloor(floorRounds);
    if (!floor.ok) std::printf("FAILED: a sleeper did not answer\n");
    // A bench that could not set up its channel returns -1, which fails the test for a positive
    // time.
    return (ev > 0 && pp > 0 && fx > 0 && floor.ok) ? 0 : 1;
}
