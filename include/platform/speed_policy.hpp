// The speed policy's mechanics: a look before a sleep and the gate that learns when it pays, a thread that defers to its wakers, the woken slice, and the setting that turns them on or off.
//
// A party that waits for another process sleeps and is woken: a sleep and the wake-up that ends it
// cost 5-15 us of system calls and scheduling each. The mechanics here let a party wait less
// without changing what it reads: it may look at what it waits for for a moment before it
// sleeps (where a CPU is free for each party that must run meanwhile), it may defer to the
// thread that wakes it (woken, it runs once its waker sleeps, not at once), and its threads may
// ask for a short time slice. What each party looks for and for how long, and what it holds
// back over its turns, is that party's own (its layer's pacing, which alone decides when any of
// this is used). The setting ORVEK_SPEED_POLICY "0" turns everything off; a list of mechanisms
// ("looks", "batches", "defer", "slices", comma-separated) keeps only those, to measure what
// each pays. The figures, and the machines they were measured on, are in bench/results.md.
#pragma once

#include "platform/clock.hpp"
#include "platform/export.hpp"

#include <cstddef>
#include <cstdint>

namespace orvek::platform {

/// Budgets of the mechanics. Every time is in nanoseconds.
namespace speed {

/// A kind of look: how long it looks before its party sleeps, and how many parties (the looker
/// among them) must run on CPUs of their own for its event to come while it looks.
struct Look {
    std::uint64_t budget_ns;
    unsigned parties;
};

/// A look gives up its CPU this often: a wake-up tells the scheduler that the waker sleeps next,
/// so the woken partner is often queued on the looker's CPU and waits there for the yield.
inline constexpr std::uint64_t kLookYieldNs = 3000;
/// A look reads the clock once in this many pauses (a clock read costs about 50 ns).
inline constexpr unsigned kLookPausesPerClock = 8;
/// Looks in a row that find nothing before a gate stops looking, until an event comes within the
/// budget again: a flow just beyond the budget costs a few looks, not one per event.
inline constexpr unsigned kLookMisses = 3;
/// A gate stops looking, too, once more than this share of its recent looks (weighted 1/8 each)
/// found nothing: a look that misses costs its whole budget, one that finds its event saves a
/// sleep and a wake-up of about that cost, so looks pay only while most of them find it.
inline constexpr unsigned kLookMissPercent = 25;
/// Sleeping waits in a row whose events came within the budget that open a gate again at most,
/// after stops that found looking did not pay: each opening of a gate whose looks miss costs
/// a few fruitless looks.
inline constexpr unsigned kLookReopenLimit = 64;

/// A share of a ring's capacity.
struct RingShare {
    std::uint32_t numerator, denominator;
    [[nodiscard]] constexpr std::uint64_t of(std::uint64_t capacity) const {
        return capacity * numerator / denominator;
    }
};

/// The time slice a thread that others wake asks the scheduler for (the shortest it takes): a
/// woken thread with a shorter slice than the running one takes the CPU at once, as a thread of
/// the high class does on the original platform. Without it, sleepers woken behind busy programs
/// waited out those programs' slices (4-6 ms).
inline constexpr std::uint64_t kWokenSliceNs = 100000;
/// A thread that defers to its wakers: woken, it takes the CPU when its waker sleeps or its slice
/// ends, not at once (SCHED_BATCH on Linux, no privilege needed). A waker that sleeps right after
/// its wake-up (it waits for an answer) then costs one switch instead of two, and both stay on
/// one CPU. Beside busy programs the deferring thread waits out their slices (ticks of 4 ms):
/// once its waits on the run queue exceed kDeferRunNs a run by kDeferExcessNs (one such wait,
/// where a deferred wake-up waits for its waker's sleep a few microseconds) in kDeferStrikes
/// windows in a row it is woken at once again, for kDeferHoldNs (doubled each time deferring
/// fails again, up to kDeferHoldMostNs). One such window alone is a burst (programs starting
/// beside a broker that starts with them): held for it, a broker on one CPU went without its
/// deferral for the first second, at 12 us a round trip instead of 9.
inline constexpr std::uint64_t kDeferRunNs = 20000;
inline constexpr std::uint64_t kDeferExcessNs = 1000000;
inline constexpr unsigned kDeferStrikes = 2;
/// How often the deferring thread looks at its waits on the run queue, and how many times it must
/// have been run in a window that paid for the window to reset the hold (an idle thread tells
/// nothing).
inline constexpr std::uint64_t kDeferWindowNs = 20000000;
inline constexpr std::uint64_t kDeferWindowRuns = 16;
inline constexpr std::uint64_t kDeferHoldNs = 1000000000;
inline constexpr std::uint64_t kDeferHoldMostNs = 64000000000;

}  // namespace speed

/// Whether the next wait of one kind looks before it sleeps, learnt from how its waits ended. It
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

/// The speed policy as a process applies it: which mechanisms are on, and over how many CPUs.
/// Read once, when first asked: ORVEK_SPEED_POLICY (unset or "1": all; "0": none; else the
/// comma-separated names of the mechanisms kept), and the CPUs are those this process may use
/// (its affinity) at that moment.
class ORVEK_PLATFORM_API SpeedPolicy {
public:
    /// The mechanisms, as bits.
    enum Mechanism : unsigned {
        kLooks = 1,    ///< a party looks before it sleeps, where its gate and the CPUs allow
        kBatches = 2,  ///< a party holds back its wake-ups (and what goes with them) over a turn
        kDefer = 4,    ///< a thread that asks for it defers to its wakers (WakeDeferral)
        kSlices = 8,   ///< threads that others wake ask for the short slice (speed::kWokenSliceNs)
        kAll = 15,
    };

    /// The calling process's policy.
    [[nodiscard]] static SpeedPolicy& process() noexcept;
    /// A policy of its own (tests): the mechanisms on (kAll, 0 or some), over `cpus` usable CPUs.
    SpeedPolicy(unsigned mechanisms, unsigned cpus) noexcept : m_on(mechanisms & kAll), m_cpus(cpus) {}
    SpeedPolicy(const SpeedPolicy&) = delete;
    SpeedPolicy& operator=(const SpeedPolicy&) = delete;

    /// What the setting `value` (ORVEK_SPEED_POLICY; nullptr: unset) turns on; unknown names are
    /// left out.
    [[nodiscard]] static unsigned parse(const char* value) noexcept;

    /// The performance counter (monotonic nanoseconds), as looks count time.
    [[nodiscard]] static std::uint64_t now() noexcept { return static_cast<std::uint64_t>(performance_counter()); }

    /// Whether any mechanism is on.
    [[nodiscard]] bool enabled() const noexcept { return m_on != 0; }
    [[nodiscard]] bool has(Mechanism m) const noexcept { return (m_on & m) != 0; }
    [[nodiscard]] unsigned cpus() const noexcept { return m_cpus; }
    /// The slice a woken thread asks for (set_thread_slice): speed::kWokenSliceNs with slices on,
    /// else 0, the scheduler's own.
    [[nodiscard]] std::uint64_t woken_slice() const noexcept { return has(kSlices) ? speed::kWokenSliceNs : 0; }
    /// Whether a look of `parties` parties can ever pay here: looks are on and they fit the CPUs.
    [[nodiscard]] bool fits(unsigned parties) const noexcept { return has(kLooks) && parties <= m_cpus; }
    /// A gate for a look of this kind: without a budget (it never looks, and its waits are not
    /// timed) where the look can never pay.
    [[nodiscard]] LookGate gate(const speed::Look& look) const noexcept {
        return LookGate(fits(look.parties) ? look.budget_ns : 0);
    }

    /// Calls `ready()` until it returns true or `budget_ns` have passed since `start` (now()),
    /// giving up the CPU every kLookYieldNs. True when `ready` said so.
    template <class Ready>
    static bool look(std::uint64_t start, std::uint64_t budget_ns, Ready&& ready) noexcept {
        const std::uint64_t end = start + budget_ns;
        std::uint64_t yieldAt = start + speed::kLookYieldNs;
        for (unsigned i = 1;; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (i % speed::kLookPausesPerClock == 0) {
                std::uint64_t t = now();
                if (t >= end) return false;
                if (t >= yieldAt) {
                    yield();
                    yieldAt = now() + speed::kLookYieldNs;
                }
            }
            if (ready()) return true;
        }
    }
    /// Gives up the CPU for a moment (the scheduler runs what waits for this CPU).
    static void yield() noexcept;

private:
    unsigned m_on;
    unsigned m_cpus;
};

/// A thread that defers to its wakers (speed::kDeferRunNs): made and asked by that thread only,
/// which it leaves woken at once again when it goes. Nothing where the system does not tell a
/// thread's waits on the run queue (/proc/thread-self/schedstat). Whether a thread defers at all
/// is its pacing's choice (the policy's kDefer).
class ORVEK_PLATFORM_API WakeDeferral {
public:
    WakeDeferral() noexcept = default;
    WakeDeferral(const WakeDeferral&) = delete;
    WakeDeferral& operator=(const WakeDeferral&) = delete;
    ~WakeDeferral();

    /// Begins deferring (the calling thread).
    void begin() noexcept;
    /// Once a window: looks at the thread's waits on the run queue since the last look, and stops
    /// or resumes deferring. `now` is SpeedPolicy::now().
    void tick(std::uint64_t now) noexcept {
        if (m_fd >= 0 && now >= m_nextLook) look(now);
    }
    /// Whether the thread defers now.
    [[nodiscard]] bool deferring() const noexcept { return m_deferring; }
    /// Whether it has begun (and may defer again after a hold).
    [[nodiscard]] bool active() const noexcept { return m_fd >= 0; }

private:
    void look(std::uint64_t now) noexcept;
    bool set_deferring(bool on) noexcept;

    int m_fd = -1;  ///< the thread's schedstat
    bool m_deferring = false;
    std::uint64_t m_nextLook = 0;
    std::uint64_t m_delay = 0, m_runs = 0;  ///< the thread's totals at the last look
    std::uint64_t m_resumeAt = 0;           ///< when a thread woken at once defers again
    unsigned m_strikes = 0;                 ///< windows in a row that did not pay
    std::uint64_t m_hold = speed::kDeferHoldNs;
};

}  // namespace orvek::platform
