// The floor under every sleeping reader: what waking sleeping threads of other processes costs
// the waker in CPU time, by futex (one wake per sleeper, one wake for all) and by a datagram to
// a socket that takes its sender's credentials (as the wake ports do).
//
// Header only, beside bench_children.hpp. The sleepers are children of the benchmark in the role
// "wake-sleeper" (dispatch it with RoleWakeSleeper); they share a small mapping with the waker.
#pragma once

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_children.hpp"

namespace orvek::bench {

enum class WakeKind : int { FutexEach = 0, FutexAll = 1, Datagram = 2 };

inline const char* WakeKindName(WakeKind k) {
    switch (k) {
    case WakeKind::FutexEach: return "futex, one wake per sleeper";
    case WakeKind::FutexAll: return "futex, one wake for all";
    case WakeKind::Datagram: return "datagram per sleeper (credentials)";
    }
    return "?";
}

constexpr int kMaxSleepers = 64;
constexpr int kSleepersPerProcess = 8;

/// The mapping the waker and its sleepers share.
struct WakeShared {
    alignas(64) std::atomic<uint32_t> all;   ///< the word every sleeper waits on (FutexAll)
    alignas(64) std::atomic<uint32_t> acks;  ///< sleepers that woke in this round
    alignas(64) std::atomic<uint32_t> stop;
    alignas(64) std::atomic<uint32_t> expected;  ///< sleepers of the run
    struct alignas(64) Word {
        std::atomic<uint32_t> v;
    } each[kMaxSleepers];
};

inline long Futex(std::atomic<uint32_t>* w, int op, uint32_t v, const timespec* t = nullptr) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), op, v, t, nullptr, 0);
}

/// A sleeper process: `threads` sleepers with indexes from `first`; descriptor 4 is the shared
/// mapping, 5 on the sockets of the datagram kind (one per thread).
inline int RoleWakeSleeper(WakeKind kind, int first, int threads) {
    void* m = mmap(nullptr, sizeof(WakeShared), PROT_READ | PROT_WRITE, MAP_SHARED, 4, 0);
    if (m == MAP_FAILED) return 1;
    auto* w = static_cast<WakeShared*>(m);
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([=] {
            const int index = first + t;
            const int fd = 5 + t;
            uint32_t gen = 0;
            auto ack = [&] {
                if (w->acks.fetch_add(1) + 1 == w->expected.load()) Futex(&w->acks, FUTEX_WAKE, INT_MAX);
            };
            for (;;) {
                if (kind == WakeKind::Datagram) {
                    char b[8];
                    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
                    iovec io{b, sizeof b};
                    msghdr msg{};
                    msg.msg_iov = &io;
                    msg.msg_iovlen = 1;
                    msg.msg_control = control;
                    msg.msg_controllen = sizeof control;
                    if (recvmsg(fd, &msg, 0) <= 0) return;
                } else {
                    std::atomic<uint32_t>* word = kind == WakeKind::FutexAll ? &w->all : &w->each[index].v;
                    while (word->load() == gen) Futex(word, FUTEX_WAIT, gen);
                    gen = word->load();
                }
                if (w->stop.load()) return;
                ack();
            }
        });
    }
    Tell("R");
    for (auto& t : ts) t.join();
    return 0;
}

/// One count of sleepers: the waker's CPU time per round in microseconds, and the share of the
/// futex wakes that found their sleeper asleep (1 for the datagram kind, which cannot tell).
struct WakeRow {
    int sleepers = 0;
    double wakerUs = 0;
    double asleep = 1;
    bool ok = false;
};

/// Runs `rounds` rounds of waking `n` sleepers of kind `kind`, each round once every sleeper
/// woke and went back to sleep (200 us later).
inline WakeRow MeasureWakes(WakeKind kind, int n, int rounds) {
    WakeRow row;
    row.sleepers = n;
    const int mfd = memfd_create("wake-floor", MFD_CLOEXEC);
    if (mfd < 0 || ftruncate(mfd, sizeof(WakeShared)) != 0) return row;
    void* m = mmap(nullptr, sizeof(WakeShared), PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
    if (m == MAP_FAILED) {
        close(mfd);
        return row;
    }
    auto* w = new (m) WakeShared{};
    w->expected.store(static_cast<uint32_t>(n));
    std::vector<int> socks;
    std::vector<Child> kids;
    bool started = true;
    for (int first = 0; first < n; first += kSleepersPerProcess) {
        const int threads = std::min(kSleepersPerProcess, n - first);
        std::vector<std::pair<int, int>> pass = {{dup(mfd), 4}};
        for (int t = 0; t < threads && kind == WakeKind::Datagram; ++t) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) return row;
            const int one = 1;
            (void)setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
            socks.push_back(sv[0]);
            pass.push_back({sv[1], 5 + t});
        }
        kids.emplace_back();
        started = started && kids.back().Start({"wake-sleeper", std::to_string(static_cast<int>(kind)),
                                                std::to_string(first), std::to_string(threads)},
                                               pass);
    }
    for (auto& k : kids) started = started && k.Line() == "R";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every sleeper asleep
    uint64_t spent = 0, woken = 0;
    bool timedOut = false;
    for (int r = 1; started && r <= rounds; ++r) {
        w->acks.store(0);
        const uint64_t t0 = ThreadCpuNs();
        switch (kind) {
        case WakeKind::FutexEach:
            for (int i = 0; i < n; ++i) {
                w->each[i].v.store(static_cast<uint32_t>(r));
                woken += static_cast<uint64_t>(std::max(0L, Futex(&w->each[i].v, FUTEX_WAKE, 1)));
            }
            break;
        case WakeKind::FutexAll:
            w->all.store(static_cast<uint32_t>(r));
            woken += static_cast<uint64_t>(std::max(0L, Futex(&w->all, FUTEX_WAKE, INT_MAX)));
            break;
        case WakeKind::Datagram:
            for (int s : socks) {
                const char b = 1;
                (void)send(s, &b, 1, MSG_DONTWAIT);
            }
            break;
        }
        spent += ThreadCpuNs() - t0;
        const uint64_t deadline = NowNs() + 2000000000ull;
        for (uint32_t a = w->acks.load(); a < static_cast<uint32_t>(n); a = w->acks.load()) {
            if (NowNs() > deadline) {
                timedOut = true;
                break;
            }
            timespec limit{0, 100000000};
            Futex(&w->acks, FUTEX_WAIT, a, &limit);
        }
        if (timedOut) break;
        SleepUntil(NowNs() + 200000);
    }
    w->stop.store(1);
    w->all.fetch_add(1);
    Futex(&w->all, FUTEX_WAKE, INT_MAX);
    for (int i = 0; i < n; ++i) {
        w->each[i].v.fetch_add(1);
        Futex(&w->each[i].v, FUTEX_WAKE, 1);
    }
    for (int s : socks) {
        const char b = 1;
        (void)send(s, &b, 1, MSG_DONTWAIT);
        close(s);
    }
    for (auto& k : kids) k.Finish(2000);
    munmap(m, sizeof(WakeShared));
    close(mfd);
    row.ok = started && !timedOut;
    row.wakerUs = static_cast<double>(spent) / 1e3 / rounds;
    row.asleep = kind == WakeKind::Datagram ? 1.0 : static_cast<double>(woken) / (static_cast<double>(rounds) * n);
    return row;
}

/// Least-squares slope of y over x.
inline double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() < 2) return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
    mx /= static_cast<double>(x.size());
    my /= static_cast<double>(y.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < x.size(); ++i) num += (x[i] - mx) * (y[i] - my), den += (x[i] - mx) * (x[i] - mx);
    return den > 0 ? num / den : 0;
}

/// The waker's CPU time per added sleeper, by kind.
struct WakeFloor {
    double perSleeper[3] = {0, 0, 0};
    bool ok = false;
};

/// Prints the table of the waker's CPU time per round for 1 to 64 sleepers and each kind, and
/// returns the slopes (CPU per added sleeper).
inline WakeFloor MeasureWakeFloor(int rounds, const std::vector<int>& counts = {1, 2, 4, 8, 16, 32, 64}) {
    WakeFloor f;
    f.ok = true;
    std::printf(
        "waker's CPU time per round (us; each round wakes every sleeper once, 200 us after the last\n"
        "woke; 'asleep' is the share of futex wakes that found their sleeper asleep)\n");
    std::printf("%-9s %14s %10s %14s %10s %14s\n", "sleepers", "futex each", "asleep", "futex all", "asleep",
                "datagram each");
    std::vector<double> xs, ys[3];
    for (int n : counts) {
        WakeRow rows[3];
        for (int k = 0; k < 3; ++k) {
            rows[k] = MeasureWakes(static_cast<WakeKind>(k), n, rounds);
            f.ok = f.ok && rows[k].ok;
            ys[k].push_back(rows[k].wakerUs);
        }
        xs.push_back(n);
        std::printf("%-9d %14.2f %9.1f%% %14.2f %9.1f%% %14.2f%s\n", n, rows[0].wakerUs, 100 * rows[0].asleep,
                    rows[1].wakerUs, 100 * rows[1].asleep, rows[2].wakerUs,
                    rows[0].ok && rows[1].ok && rows[2].ok ? "" : "   (a sleeper did not answer: row not valid)");
    }
    for (int k = 0; k < 3; ++k) f.perSleeper[k] = Slope(xs, ys[k]);
    std::printf("waker's CPU per added sleeper: futex each %.2f us, futex all %.2f us, datagram each %.2f us\n",
                f.perSleeper[0], f.perSleeper[1], f.perSleeper[2]);
    return f;
}

}  // namespace orvek::bench

namespace orvek::bench {

/// A three-process relay A -> B -> C -> B -> A over futex words in one shared mapping: the hops
/// of a round trip through a broker, with the cheapest wake across processes Linux has. Each
/// hop copies the message into the next party's slot and raises its word.
struct RelayShared {
    struct alignas(64) Word {
        std::atomic<uint32_t> v;
    } word[4];  ///< A->B, B->C, C->B, B->A
    alignas(64) std::atomic<uint32_t> stop;
    alignas(64) std::atomic<uint32_t> size;
    char data[4][65536];
};

/// Waits until `w` moves on from `seen`; its new value.
inline uint32_t RelayAwait(std::atomic<uint32_t>& w, uint32_t seen) {
    uint32_t v;
    while ((v = w.load()) == seen) Futex(&w, FUTEX_WAIT, seen);
    return v;
}
/// Copies hop `from`'s message into hop `to`'s slot and wakes its party.
inline void RelayPass(RelayShared& r, int from, int to) {
    std::memcpy(r.data[to], r.data[from], r.size.load());
    r.word[to].v.fetch_add(1);
    Futex(&r.word[to].v, FUTEX_WAKE, 1);
}

/// A party of the relay ("b" or "c"); descriptor 4 is the mapping.
inline int RoleRelay(const std::string& party) {
    void* m = mmap(nullptr, sizeof(RelayShared), PROT_READ | PROT_WRITE, MAP_SHARED, 4, 0);
    if (m == MAP_FAILED) return 1;
    auto* r = static_cast<RelayShared*>(m);
    Tell("R");
    uint32_t seen[4] = {r->word[0].v.load(), r->word[1].v.load(), r->word[2].v.load(), r->word[3].v.load()};
    for (;;) {
        if (party == "b") {
            seen[0] = RelayAwait(r->word[0].v, seen[0]);
            if (r->stop.load()) break;
            RelayPass(*r, 0, 1);
            seen[2] = RelayAwait(r->word[2].v, seen[2]);
            if (r->stop.load()) break;
            RelayPass(*r, 2, 3);
        } else {
            seen[1] = RelayAwait(r->word[1].v, seen[1]);
            if (r->stop.load()) break;
            RelayPass(*r, 1, 2);
        }
    }
    return 0;
}

/// The relay as its first party (A, the caller) runs it.
class Relay {
public:
    bool Start() {
        m_fd = memfd_create("relay", MFD_CLOEXEC);
        if (m_fd < 0 || ftruncate(m_fd, sizeof(RelayShared)) != 0) return false;
        void* m = mmap(nullptr, sizeof(RelayShared), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (m == MAP_FAILED) return false;
        m_r = new (m) RelayShared{};
        return m_b.Start({"relay", "b"}, {{dup(m_fd), 4}}) && m_c.Start({"relay", "c"}, {{dup(m_fd), 4}}) &&
               m_b.Line() == "R" && m_c.Line() == "R";
    }
    /// One round trip of `size` bytes.
    bool Once(const char* msg, size_t size) {
        m_r->size.store(static_cast<uint32_t>(size));
        std::memcpy(m_r->data[0], msg, size);
        const uint32_t back = m_r->word[3].v.load();
        m_r->word[0].v.fetch_add(1);
        Futex(&m_r->word[0].v, FUTEX_WAKE, 1);
        RelayAwait(m_r->word[3].v, back);
        return true;
    }
    pid_t PidB() const { return m_b.pid; }
    pid_t PidC() const { return m_c.pid; }
    void Finish() {
        if (m_r != nullptr) {
            m_r->stop.store(1);
            for (auto& w : m_r->word) {
                w.v.fetch_add(1);
                Futex(&w.v, FUTEX_WAKE, 1);
            }
        }
        m_b.Finish(2000);
        m_c.Finish(2000);
        if (m_r != nullptr) munmap(m_r, sizeof(RelayShared));
        m_r = nullptr;
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    ~Relay() { Finish(); }

private:
    int m_fd = -1;
    RelayShared* m_r = nullptr;
    Child m_b, m_c;
};

}  // namespace orvek::bench
