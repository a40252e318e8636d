// A wait list kept from one wait to the next: a wait costs what fired, not how many items the list holds.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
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
/// shared page with one bit per object and a word its owner sleeps on, a futex), descriptors are
/// an epoll set that a watcher thread of the set sleeps in and rings the bell for.
///
/// Objects are edge-triggered. When a semaphore is released or an event set, wait() reports
/// its key once and the set then leaves the object alone until its owner calls rearm(key),
/// after taking what the object was signalled for (NamedSemaphore::take_all, the event's
/// state). rearm() arms the object again, and returns true when it was signalled meanwhile: the
/// owner handles it at once, without waiting. A signaller rings the bell only while the item is
/// armed, each ring waking the set if it sleeps: a set whose owner is busy with the object costs
/// its signallers nothing, one whose owner is awake a bit and a futex wake. Pulses
/// (NamedEvent::pulse) do not reach a set.
///
/// The bell is shared with every signaller, and each may write any byte of it: a bit is taken
/// only when the object's own slot shows a ring, a signaller that stops halfway costs only its
/// own ring, and once the bell shows a holder's writing (a bit of no ring, its word gone back)
/// or a wake-up leaves no bit, the wait looks at every armed object itself, and keeps its sleeps
/// short for a while.
///
/// Descriptors (sockets, thread and process handles, eventfds) are level-triggered: reported
/// by the waits that follow the watcher's ring, a moment after one becomes ready, and by every
/// wait while it stays ready.
///
/// Each object item takes one slot of the object's waiter table (add() says TooManyWaiters
/// when the table is full: the object's holders keep that many threads waiting) and a bit of
/// the bell (65,535 at most; NoResources beyond). The set holds no descriptor until its first
/// descriptor item, then two (its epoll set and the watcher's stop), and none per object. An
/// object must stay open while it is in the set: remove() it first. One thread uses a set at a
/// time; a forked child does not inherit it. Move-only.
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

    /// Waits until an item fires or `timeout_ms` passes (0 tests; kInfinite has no limit), and
    /// writes the keys that fired into `fired`, each once, at most fired.size() of them (the
    /// others are reported by the next wait). Returns their number; 0 after the time-out. A test
    /// costs no system call unless a descriptor was rung: a party that looks at the set before
    /// it sleeps tests it again and again.
    Expected<std::size_t, WaitError> wait(std::span<std::uint64_t> fired, std::uint32_t timeout_ms) noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace orvek::platform
