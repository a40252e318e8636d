// A wait list kept from one wait to the next: a wait costs what fired, not how many items the list holds.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/speed_policy.hpp"
#include "platform/wait.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvek::platform {

/// Events, semaphores and descriptors that one thread waits on again and again (the broker's
/// IO thread: every client's request semaphore and thread, its sockets). The original
/// platform took the whole handle list at every wait; here the list stays registered, so a
/// wait costs what fired, however many items the set holds: objects ring the set's bell (a
/// shared page with one bit per object), descriptors are an epoll set.
///
/// Objects are edge-triggered. When a semaphore is released or an event set, wait() reports
/// its key once and the set then leaves the object alone until its owner calls rearm(key),
/// after taking what the object was signalled for (NamedSemaphore::take_all, the event's
/// state). A signaller rings the bell only while the item is armed, and sends a wake-up only
/// while the set sleeps: a set whose owner is awake costs its signallers a bit in shared
/// memory, one whose owner is busy with the object nothing. rearm() returns true when the
/// object was signalled again meanwhile: the owner handles it at once, without waiting. Pulses
/// (NamedEvent::pulse) do not reach a set.
///
/// Descriptors (sockets, thread and process handles, eventfds) are level-triggered: reported
/// by every wait while they are ready.
///
/// Each object item takes one slot of the object's waiter table (add() says TooManyWaiters
/// when the table is full: the object's holders keep that many threads waiting) and a bit of
/// the bell (65,536 at most; NoResources beyond). The set holds two descriptors, its epoll set
/// and its wake port, and none per object. An object must stay open while it is in the set:
/// remove() it first. One thread uses a set at a time; a forked child does not
/// inherit it. Move-only.
class ORVEK_PLATFORM_API WaitSet {
public:
    WaitSet() noexcept;
    WaitSet(WaitSet&& o) noexcept;
    WaitSet& operator=(WaitSet&& o) noexcept;
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    /// Removes every item (its waiter slots are freed).
    ~WaitSet();

    [[nodiscard]] static Expected<WaitSet, WaitError> create() noexcept;
    [[nodiscard]] bool valid() const noexcept { return m_state != nullptr; }

    /// Adds an item under `key` (any value, unique in the set). An object that is signalled
    /// already is reported by the next wait. InvalidHandle for an empty item, InvalidArgument
    /// for a key in use, TooManyWaiters for an object whose waiter table is full.
    Expected<void, WaitError> add(const WaitItem& item, std::uint64_t key) noexcept;
    /// Removes the item of `key` (nothing when there is none).
    void remove(std::uint64_t key) noexcept;
    /// Arms an object item again after it fired. True when it is signalled now (its owner
    /// handles it again, and calls rearm() again after that).
    bool rearm(std::uint64_t key) noexcept;
    /// Number of items.
    [[nodiscard]] std::size_t size() const noexcept;

    /// Lets a wait look at the bell itself for a moment before it sleeps, as the speed policy
    /// (SpeedPolicy::process()) allows a look of this kind (none by default): while it looks the
    /// set is awake, so its signallers send no wake-up. It looks only while traffic is close (a
    /// LookGate: the last wait that could sleep ended within twice the budget), and not while the
    /// CPUs are found crowded. Descriptors are asked as the look goes on. While traffic is close,
    /// rearm() of an object that fired in this wait leaves it unarmed and the waits look at it
    /// themselves (speed::kLookedObjects at most), so its signallers ring nothing; a wait that
    /// sleeps arms it first.
    void set_look(const speed::Look& look) noexcept;

    /// Waits until an item fires or `timeout_ms` passes (0 tests; kInfinite has no limit), and
    /// writes the keys that fired into `fired`, each once, at most fired.size() of them (the
    /// others are reported by the next wait). Returns their number; 0 after the time-out.
    Expected<std::size_t, WaitError> wait(std::span<std::uint64_t> fired, std::uint32_t timeout_ms) noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace orvek::platform
