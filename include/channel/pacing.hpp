// The road's pacing: the one place that decides every look, batch, early wake, deferral and slice, asked by the broker's turn and the client's waits at named points.
//
// The channel's rule is plain: each message written into a ring raises its reader's semaphore
// (or posts its notify message) once, each wait for a message takes one count, a writer whose
// ring is full waits for its reader's "-got" pulse. Beside the rule the parties may wait less,
// without changing what they read, and only this object says when:
// - before a sleep: a wait may look at what it waits for for a moment (a Wait, with its party's
//   budget and the gate that learns whether its looks pay);
// - over a turn: a party that serves many objects in a row (the broker) holds its wake-ups
//   (platform::WakeBatch) and the writer mutexes it takes (WriterHold) to the turn's end;
// - after a delivery within a turn: a reader whose ring fills is woken at once;
// - after a consume within a turn: the room taken is given back once a turn, or as soon as a
//   share of the ring is taken;
// - the serving threads: a thread woken by others asks for the short slice, and one that asks
//   for it defers to its wakers (platform::WakeDeferral).
// The budgets (how long a look, which share) are the parties' own, given at each point by the
// broker's and the client library's layers. Where the speed policy is off (ORVEK_SPEED_POLICY
// "0") the pacing is null: every point answers what the rule alone does (no look, every wake-up
// and every read index at once, no deferral, the scheduler's own slice); the tests run both ways.
#pragma once

#include <cstdint>
#include <optional>

#include "channel/local_io.hpp"
#include "platform/speed_policy.hpp"
#include "platform/wait.hpp"

namespace orvek::channel {

class Pacing {
public:
    /// The calling process's pacing, over its speed policy.
    [[nodiscard]] static Pacing& process() noexcept;
    /// A pacing over a policy of its own (tests).
    explicit Pacing(const platform::SpeedPolicy& policy) noexcept : m_policy(policy) {}
    Pacing(const Pacing&) = delete;
    Pacing& operator=(const Pacing&) = delete;

    /// Whether this is the null form: nothing beside the rule.
    [[nodiscard]] bool null() const noexcept { return !m_policy.enabled(); }
    [[nodiscard]] const platform::SpeedPolicy& policy() const noexcept { return m_policy; }

    /// One kind of wait of a party that may look before it sleeps, owned by the party: its look
    /// (budget and parties) and what it learnt. A wait whose look can never pay here (looks off,
    /// or its parties outnumber the CPUs) has no budget: it never looks and is never timed.
    class Wait {
    public:
        Wait() noexcept = default;
        /// Whether its waits are timed (it may look).
        [[nodiscard]] bool timed() const noexcept { return m_gate.budget() != 0; }
        /// Whether the next wait that must sleep looks first.
        [[nodiscard]] bool looks() const noexcept { return m_gate.wanted(); }

    private:
        friend class Pacing;
        explicit Wait(platform::LookGate gate) noexcept : m_gate(gate) {}
        platform::LookGate m_gate;
        std::uint64_t m_start = 0;  ///< when the wait under way began (SpeedPolicy::now); 0 none
        bool m_looked = false;      ///< the wait under way looked
    };
    /// A wait of `look`'s kind.
    [[nodiscard]] Wait MakeWait(const platform::speed::Look& look) const noexcept { return Wait(m_policy.gate(look)); }

    /// Before a sleep: the wait `w` found nothing at once and is about to sleep. It looks for
    /// `ready()` first where its gate allows; true when that came while it looked (the wait has
    /// ended, it does not sleep). Otherwise it sleeps, and AfterSleep tells how that ended.
    template <class Ready>
    bool BeforeSleep(Wait& w, Ready&& ready) const noexcept {
        if (!w.timed()) return false;
        w.m_start = platform::SpeedPolicy::now();
        w.m_looked = w.m_gate.wanted();
        if (!w.m_looked || !platform::SpeedPolicy::look(w.m_start, w.m_gate.budget(), ready)) return false;
        w.m_gate.ended(platform::SpeedPolicy::now() - w.m_start, true);
        w.m_start = 0;
        return true;
    }
    /// After the sleep that BeforeSleep left `w` to: `came` when its event came (not its time-out).
    void AfterSleep(Wait& w, bool came) const noexcept {
        if (w.m_start == 0) return;
        if (came) w.m_gate.ended(platform::SpeedPolicy::now() - w.m_start, w.m_looked);
        else if (w.m_looked) w.m_gate.missed();
        w.m_start = 0;
    }
    /// A wait of `w`'s kind that could have slept found its event at once: traffic is close.
    void AtOnce(Wait& w) const noexcept {
        if (w.timed()) w.m_gate.ended(0, false);
    }
    /// The events of `w`'s kind outran a sleep (a stream filled its reader's ring meanwhile): its
    /// next waits look.
    void Outran(Wait& w) const noexcept {
        if (w.timed()) w.m_gate.open();
    }

    /// A turn of a party that serves many objects in a row: while it lasts, the wake-ups the
    /// thread sends and the writer mutexes it takes are held to its end where the pacing batches
    /// (nothing is held in the null form). Turns nest: the outermost one holds.
    class Turn {
    public:
        explicit Turn(const Pacing& pacing) {
            if (!pacing.m_policy.has(platform::SpeedPolicy::kBatches)) return;
            m_batch.emplace();
            m_hold.emplace();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        // The writer mutexes go first (their releases raise the readers' counts), then the wake-ups.
        std::optional<platform::WakeBatch> m_batch;
        std::optional<WriterHold> m_hold;
    };
    /// Whether a turn holds anything: its consumes may be held (GiveRoomNow), its deliveries'
    /// wake-ups are.
    [[nodiscard]] bool HoldsTurns() const noexcept { return m_policy.has(platform::SpeedPolicy::kBatches); }
    /// After a delivery within a turn into a reader's ring of `capacity` bytes that held
    /// `waitingBefore` bytes before it: whether the reader is woken now rather than at the
    /// turn's end (its ring must not fill while it sleeps): beyond `share` of the ring.
    [[nodiscard]] bool WakeNow(std::uint64_t waitingBefore, std::uint64_t capacity,
                               platform::speed::RingShare share) const noexcept {
        return HoldsTurns() && waitingBefore > share.of(capacity);
    }
    /// After a consume within a turn: whether the room of the `held` bytes taken so far from a
    /// ring of `capacity` is given back to its writer now (at `share` of the ring), rather than
    /// at the turn's end. In the null form every consume gives its room back at once.
    [[nodiscard]] bool GiveRoomNow(std::uint64_t held, std::uint64_t capacity,
                                   platform::speed::RingShare share) const noexcept {
        return !HoldsTurns() || held >= share.of(capacity);
    }
    /// How long a party that hands over events from another source (the link's reader) may
    /// gather them before it wakes the party that takes them: `ns` where the pacing batches, else 0.
    [[nodiscard]] std::uint64_t GatherNs(std::uint64_t ns) const noexcept { return HoldsTurns() ? ns : 0; }

    /// The calling thread is one that others wake: it asks for the short slice where the pacing
    /// gives it, and, with `nice` set, takes that nice value (a thread that must run before the
    /// others of its process). Its priority class is its own.
    void Woken(std::optional<int> nice = std::nullopt) const noexcept;
    /// Every thread of the calling process is one that others wake (a client: its deliveries'
    /// wake-ups then take a CPU at once).
    void WokenProcess() const noexcept;
    /// A thread that defers to its wakers while it lives (see platform::WakeDeferral), where the
    /// pacing defers; made and asked by that thread.
    class Deferral {
    public:
        explicit Deferral(const Pacing& pacing) noexcept {
            if (pacing.m_policy.has(platform::SpeedPolicy::kDefer)) m_defer.begin();
        }
        /// Once a turn: the deferral's look at the thread's waits, when its window is due.
        void Tick() noexcept {
            if (m_defer.active()) m_defer.tick(platform::SpeedPolicy::now());
        }

    private:
        platform::WakeDeferral m_defer;
    };

private:
    const platform::SpeedPolicy& m_policy;
};

}  // namespace orvek::channel
