// The main road's speed policy: every budget of its looks, batches and early wakes, and the one object every party asks.
//
// The road's rule is plain: each message written into a ring raises its reader's semaphore (or
// posts its notify message) once, each wait for a message takes one count, a writer whose ring
// is full waits for its reader's "-got" pulse. Everything here only changes when a party sleeps
// and when it is woken, never what it reads: the setting ORVEK_SPEED_POLICY "0" turns all of it
// off, and the road then runs by the rule alone (the tests run both ways).
//
// Where it pays, a party looks at its ring for a moment before it sleeps, since a sleep and the
// wake-up that ends it cost 5-15 us of system calls and scheduling each, and a round trip through
// the broker is four of them against two for a bare pair of processes. A look needs a CPU of its
// own for every party that must run while it looks (its partners and itself): it is left out
// where they outnumber the CPUs this process may use, and for a while after a look found the
// CPUs crowded. The budgets' figures, and the machines they were measured on, are in
// bench/results.md.
#pragma once

#include "platform/clock.hpp"
#include "platform/export.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvek::platform {

/// The road's budgets and shares. Every time is in nanoseconds.
namespace speed {

/// A kind of look: how long it looks before its party sleeps, and how many parties (the looker
/// among them) must run on CPUs of their own for its event to come while it looks.
struct Look {
    std::uint64_t budget_ns;
    unsigned parties;
};

/// A client's wait for the answer to what it sent: the broker and the partner answer while it
/// looks. Longer than a round trip to a partner that sleeps (50-70 us; 20-30 us to one that
/// looks): a shorter look missed those, three misses ended the looks of both partners, and the
/// pair stayed in the slow state for good.
inline constexpr Look kAnswerLook{100000, 3};
/// A reader whose stream outran its sleep, before each sleep: the publisher and the broker write
/// while it looks. Looks of 30 us to 1 ms gained nothing at 64 B with one reader, and eight
/// readers looking that long took the CPUs the broker needed (2.5 against 3.6 million
/// deliveries/s).
inline constexpr Look kStreamLook{5000, 3};
/// A send that found its ring full, for room: the broker gives it back within microseconds
/// while it reads (kReadIndexShare, or its turn's end); a 4 KiB publisher that slept at each
/// full default ring (seven messages) left the broker and its readers idle between bursts.
inline constexpr Look kRoomLook{50000, 2};
/// The broker's wait for requests: the broker, the client whose request it looks for and the
/// reader its last delivery woke, which sends that request. 10 us missed the round-trip goal in a
/// third of the rows, 20 and 50 us met it alike, and 20 us spends less on a flow just beyond it.
/// On two CPUs the look kept the broker on one CPU and both clients on the other: 18-20 us quiet,
/// but 53-57 us with a p99 of 3.3 ms beside four busy programs, where the broker deferring to
/// its wakers without a look gives 12-14 us in both.
inline constexpr Look kRequestLook{20000, 3};

/// A look gives up its CPU this often: a wake-up tells the scheduler that the waker sleeps next,
/// so the woken partner is often queued on the looker's CPU and waits there for the yield.
inline constexpr std::uint64_t kLookYieldNs = 3000;
/// A look reads the clock once in this many pauses (a clock read costs about 50 ns).
inline constexpr unsigned kLookPausesPerClock = 8;
/// Looks in a row that find nothing before a gate stops looking, until an event comes within the
/// budget again: a flow just beyond the budget costs a few looks, not one per message.
inline constexpr unsigned kLookMisses = 3;
/// A gate stops looking, too, once more than this share of its recent looks (weighted 1/8 each)
/// found nothing: a look that misses costs its whole budget, one that finds its event saves a
/// sleep and a wake-up of about that cost, so looks pay only while most of them find it. On the
/// shared machine, busy, the broker's look found 75-89 % of its requests: the round trip was no
/// faster than without it, at a quarter more of the broker's CPU.
inline constexpr unsigned kLookMissPercent = 25;
/// Sleeping waits in a row whose events came within the budget that open a gate again at most,
/// after stops that found looking did not pay. Beside four busy programs of its priority on two
/// CPUs the broker's look found 9 % of its requests (1,418 of 15,468 looks): each such opening
/// cost three fruitless looks, and they came at nearly every other wait.
inline constexpr unsigned kLookReopenLimit = 64;
/// A look that was off its CPU this long between two clock reads, without yielding, was preempted
/// by a thread of its own weight that then ran for its slice: the CPUs are crowded. A yield that
/// took this long gave the CPU to a busy program of lower priority for its slice. Longer than a
/// partner's turn on a quiet machine, shorter than a busy program's slice (3-4 ms).
inline constexpr std::uint64_t kCrowdedNs = 1000000;
/// How long nothing in the process looks after a look found the CPUs crowded. A look there loses
/// its CPU for whole slices while its event comes and wakes nobody (the looker is not asleep),
/// where a sleeping party is woken at once: beside four busy programs of the clients' priority on
/// two CPUs the round trip took 15 times the named-event pair's with looks.
inline constexpr std::uint64_t kCrowdedHoldNs = 1000000000;
/// How long looks go on without yielding after a yield took kCrowdedNs. Busy programs of lower
/// priority hardly take a CPU from a looker, but a yield hands it to them for a whole slice: beside
/// 16 such programs on 8 CPUs looks without yields kept the round trip at a third of ZeroMQ's,
/// where yielding looks stretched its p90 to 0.7-3.7 ms.
inline constexpr std::uint64_t kNoYieldHoldNs = 1000000000;

/// A share of a ring's capacity.
struct RingShare {
    std::uint32_t numerator, denominator;
    [[nodiscard]] constexpr std::uint64_t of(std::uint64_t capacity) const {
        return capacity * numerator / denominator;
    }
};
/// The broker holds a reader's wake-up to the end of its turn (WakeBatch), but wakes it at once
/// when more than this share of its ring waits: it must not fill while its reader sleeps.
inline constexpr RingShare kEarlyWakeShare{1, 2};
/// The broker stores its read index of a client's ring once a turn, or as soon as it has taken
/// this share: the index shares a cache line with the writer's, and each store while the client
/// writes costs both sides a transfer of that line; a writer waits for room no longer than this.
inline constexpr RingShare kReadIndexShare{1, 4};
/// A reader woken with this share of its ring waiting has a stream that outran its sleep: its
/// next waits look (kStreamLook). A 4 KiB stream does so at once on a default ring (seven of
/// them); a paced 64-byte stream, whose wakes find a message or two, never does, so its readers
/// keep their CPUs (with every reader looking, 8 paced readers lost messages at 200,000/s).
inline constexpr RingShare kStreamOutranShare{1, 8};

/// While datagrams of other brokers follow each other closely, the link's reader wakes the IO
/// thread at most this often (one turn, and one wake-up of each subscriber, then carries
/// several); one after a quiet spell wakes it at once. At 250 us remote readers of a 4 KiB
/// stream on default rings lost 6-12 % (five messages a burst), at 50 us 1.4-4.3 %.
inline constexpr std::uint64_t kLinkGatherNs = 50000;
/// The broker's own broadcasts, heard back, wake the IO thread at most this often: all it does
/// with them is count them.
inline constexpr std::uint64_t kLinkOwnWakeNs = 100000000;

/// The time slice the road's threads ask the scheduler for as they take the high priority class
/// (the shortest it takes): a woken thread with a shorter slice than the running one takes the
/// CPU at once, as a thread of the high class does on the original platform; without it 16 paced subscribers
/// woken behind busy programs waited out their slices (4-6 ms) and lost messages.
inline constexpr std::uint64_t kHighClassSliceNs = 100000;
/// The broker's IO thread defers to the client that wakes it: woken, it takes the CPU when its
/// waker sleeps or its slice ends, not at once (SCHED_BATCH on Linux, no privilege needed). A
/// client that sent and waits for the answer sleeps first, so a hop costs one switch instead of
/// two, and the broker, the client and the reader it delivers to stay on one CPU: woken at once,
/// the broker found the client still running, woke the reader on the other CPU, and every hop
/// then crossed CPUs (on two quiet CPUs 41-49 us a round trip, deferring 11-14 us). Beside busy
/// programs the deferring broker waits out their slices (ticks of 4 ms): once its waits on the
/// run queue in a window exceed kDeferRunNs a run by kDeferExcessNs (one such wait, where a
/// deferred wake-up waits for its waker's sleep a few microseconds) it is woken at once again,
/// for kDeferHoldNs (doubled each time deferring fails again, up to kDeferHoldMostNs). An average
/// of 100 us a run let a wait of 4 ms in every hundred round trips pass.
inline constexpr std::uint64_t kDeferRunNs = 20000;
inline constexpr std::uint64_t kDeferExcessNs = 1000000;
/// How often the deferring thread looks at its waits on the run queue, and how many times it must
/// have been run in a window that paid for the window to reset the hold (an idle broker tells
/// nothing).
inline constexpr std::uint64_t kDeferWindowNs = 20000000;
inline constexpr std::uint64_t kDeferWindowRuns = 16;
inline constexpr std::uint64_t kDeferHoldNs = 1000000000;
inline constexpr std::uint64_t kDeferHoldMostNs = 64000000000;

/// Nice value of the link's reader thread: above the broker's other threads (the high class, -10),
/// so the socket is drained while the IO thread delivers; at the default priority it starved
/// under load and the socket overflowed.
inline constexpr int kLinkReaderNice = -15;

}  // namespace speed

/// Whether the next wait of one party looks before it sleeps, learnt from how its waits ended. It
/// looks while its events come within twice the budget of the wait's start (the wait that slept
/// took longer than a look would have), and stops after kLookMisses looks in a row that found
/// nothing, once more than kLookMissPercent of its recent looks did, or after one whose event came
/// later than twice the budget. It looks again once its sleeping waits' events
/// come within the budget: at the first such wait, and after each stop that found looking did not
/// pay, after twice as many in a row (at most kLookReopenLimit); each look that finds its event
/// halves that again. So a flow just beyond the budget costs a few looks, not one per event, and a
/// flow whose looks mostly miss (partners slowed by a crowded machine) is seldom looked for. A gate
/// without a budget never looks.
class LookGate {
public:
    LookGate() noexcept = default;
    explicit LookGate(std::uint64_t budget_ns) noexcept : m_budget(budget_ns) {}
    [[nodiscard]] std::uint64_t budget() const noexcept { return m_budget; }
    [[nodiscard]] bool wanted() const noexcept { return m_budget != 0 && m_look; }
    /// The event of a wait that began `gap_ns` ago came; `looked` when the wait looked first.
    void ended(std::uint64_t gap_ns, bool looked) noexcept {
        if (looked) {
            if (gap_ns <= m_budget) {
                found();
            } else if (gap_ns > 2 * m_budget) {
                missed();
                if (m_look) stop(true);
            } else {
                missed();
            }
            return;
        }
        if (m_look) {
            if (gap_ns > 2 * m_budget) stop(false);
            return;
        }
        if (gap_ns > m_budget) {
            if (gap_ns > 2 * m_budget) m_close = 0;
            return;
        }
        if (++m_close >= m_reopenAfter) open();
    }
    /// An event outran a sleep: the next waits look (until kLookMisses looks in a row miss).
    void open() noexcept {
        m_look = true;
        m_misses = 0;
        m_close = 0;
    }
    /// A look found nothing within its budget (its event comes, if ever, after a sleep).
    void missed() noexcept {
        m_missShare += (kWhole - m_missShare) / 8;
        if (++m_misses >= speed::kLookMisses || m_missShare * 100 > kWhole * speed::kLookMissPercent) stop(true);
    }

private:
    static constexpr unsigned kWhole = 1024;  ///< m_missShare of all recent looks

    void found() noexcept {
        m_missShare -= m_missShare / 8;
        m_misses = 0;
        if (m_reopenAfter > 1) m_reopenAfter /= 2;
    }
    void stop(bool fruitless) noexcept {
        m_look = false;
        m_misses = 0;
        m_close = 0;
        if (fruitless && m_reopenAfter < speed::kLookReopenLimit) m_reopenAfter *= 2;
    }

    std::uint64_t m_budget = 0;
    unsigned m_misses = 0;       ///< looks in a row that found nothing
    unsigned m_missShare = 0;    ///< share of the recent looks that found nothing, of kWhole
    unsigned m_close = 0;        ///< sleeping waits in a row whose event came within the budget
    unsigned m_reopenAfter = 1;  ///< as many of those open the gate again
    bool m_look = false;
};

/// The road's policy as a process applies it, the one object the client library's readers and
/// writers and the broker's wait set ask. Read once, when first asked: ORVEK_SPEED_POLICY "0"
/// turns it off, and the CPUs are those this process may use (its affinity) at that moment.
class ORVEK_PLATFORM_API SpeedPolicy {
public:
    /// The calling process's policy.
    [[nodiscard]] static SpeedPolicy& process() noexcept;
    /// A policy of its own (tests): on or off, over `cpus` usable CPUs.
    SpeedPolicy(bool enabled, unsigned cpus) noexcept : m_enabled(enabled), m_cpus(cpus) {}
    SpeedPolicy(const SpeedPolicy&) = delete;
    SpeedPolicy& operator=(const SpeedPolicy&) = delete;

    /// The performance counter (monotonic nanoseconds), as looks count time.
    [[nodiscard]] static std::uint64_t now() noexcept { return static_cast<std::uint64_t>(performance_counter()); }

    [[nodiscard]] bool enabled() const noexcept { return m_enabled; }
    [[nodiscard]] unsigned cpus() const noexcept { return m_cpus; }
    /// Whether wake-ups, writer mutexes and the broker's read index are held over a turn
    /// (WakeBatch, channel::WriterHold), readers woken early, and the link's wake-ups gathered.
    [[nodiscard]] bool batches() const noexcept { return m_enabled; }
    /// The time slice the threads that serve the road ask for (set_thread_slice): the shortest
    /// the scheduler takes while the policy is on (speed::kHighClassSliceNs), else 0, its own.
    [[nodiscard]] std::uint64_t woken_slice() const noexcept { return m_enabled ? speed::kHighClassSliceNs : 0; }
    /// Whether a look of `parties` parties can ever pay here: the policy is on and they fit the CPUs.
    [[nodiscard]] bool fits(unsigned parties) const noexcept { return m_enabled && parties <= m_cpus; }
    /// A gate for a look of this kind: without a budget (it never looks, and its waits are not
    /// timed) where the look can never pay.
    [[nodiscard]] LookGate gate(const speed::Look& look) const noexcept {
        return LookGate(fits(look.parties) ? look.budget_ns : 0);
    }
    /// Whether a look of `parties` parties may begin at `now`: it fits, and the CPUs were not
    /// found crowded within kCrowdedHoldNs.
    [[nodiscard]] bool may_look(unsigned parties, std::uint64_t now) const noexcept {
        return fits(parties) && now >= m_crowdedUntil.load(std::memory_order_relaxed);
    }

    /// Calls `ready(now)` until it returns true or `budget_ns` have passed since `start` (now()).
    /// `now` is the time on every kLookPausesPerClock-th call and 0 on the others. The look yields
    /// every kLookYieldNs (not for kNoYieldHoldNs after a yield took kCrowdedNs); when it finds
    /// itself preempted for kCrowdedNs between two clock reads, it finds the CPUs crowded and ends
    /// at once. True when `ready` said so.
    template <class Ready>
    bool look(std::uint64_t start, std::uint64_t budget_ns, Ready&& ready) noexcept {
        const std::uint64_t end = start + budget_ns;
        std::uint64_t last = start;
        std::uint64_t yieldAt = start + speed::kLookYieldNs;
        for (unsigned i = 1;; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            std::uint64_t t = 0;
            if (i % speed::kLookPausesPerClock == 0) {
                t = now();
                if (t - last >= speed::kCrowdedNs) {
                    found_crowded(t);
                    return ready(t);
                }
                if (t >= end) return false;
                if (t >= yieldAt) {
                    if (t >= m_noYieldUntil.load(std::memory_order_relaxed)) {
                        yield();
                        t = now();
                    }
                    yieldAt = t + speed::kLookYieldNs;
                }
                last = t;
            }
            if (ready(t)) return true;
        }
    }
    /// Gives up the CPU for a moment (the scheduler runs what waits for this CPU); when that took
    /// kCrowdedNs, looks stop yielding for kNoYieldHoldNs.
    void yield() noexcept;
    /// The CPUs were found crowded at `now`: nothing in the process looks until kCrowdedHoldNs later.
    void found_crowded(std::uint64_t now) noexcept {
        m_crowdedUntil.store(now + speed::kCrowdedHoldNs, std::memory_order_relaxed);
    }

private:
    bool m_enabled;
    unsigned m_cpus;
    std::atomic<std::uint64_t> m_crowdedUntil{0};
    std::atomic<std::uint64_t> m_noYieldUntil{0};
};

/// A thread that defers to its wakers (speed::kDeferRunNs): made and asked by that thread only,
/// which it leaves woken at once again when it goes. Nothing where the policy is off or the
/// system does not tell a thread's waits on the run queue (/proc/thread-self/schedstat).
class ORVEK_PLATFORM_API WakeDeferral {
public:
    WakeDeferral() noexcept = default;
    WakeDeferral(const WakeDeferral&) = delete;
    WakeDeferral& operator=(const WakeDeferral&) = delete;
    ~WakeDeferral();

    /// Begins deferring (the calling thread), as the policy allows.
    void begin() noexcept;
    /// Once a window: looks at the thread's waits on the run queue since the last look, and stops
    /// or resumes deferring. `now` is SpeedPolicy::now().
    void tick(std::uint64_t now) noexcept {
        if (m_fd >= 0 && now >= m_nextLook) look(now);
    }
    /// Whether the thread defers now.
    [[nodiscard]] bool deferring() const noexcept { return m_deferring; }

private:
    void look(std::uint64_t now) noexcept;
    bool set_deferring(bool on) noexcept;

    int m_fd = -1;  ///< the thread's schedstat
    bool m_deferring = false;
    std::uint64_t m_nextLook = 0;
    std::uint64_t m_delay = 0, m_runs = 0;  ///< the thread's totals at the last look
    std::uint64_t m_resumeAt = 0;           ///< when a thread woken at once defers again
    std::uint64_t m_hold = speed::kDeferHoldNs;
};

}  // namespace orvek::platform
