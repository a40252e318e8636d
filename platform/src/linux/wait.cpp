// wait_any: test in order with test-and-consume, register on every object, sleep in poll() on the wake port.
#include "platform/wait.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/process_handle.hpp"
#include "platform/thread_id.hpp"

#include "kernel_layout.hpp"
#include "thread_queue_internal.hpp"
#include "wake_port.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace orvek::platform {

struct WaitAccess {
    static detail::ObjectHeader* object(const WaitItem& w) {
        return static_cast<detail::ObjectHeader*>(const_cast<void*>(w.m_object));
    }
    static const void* pointer(const WaitItem& w) { return w.m_object; }
    static int fd(const WaitItem& w) { return w.m_fd; }
    static short events(const WaitItem& w) { return w.m_events; }
};

std::uint32_t error_code(WaitError e) noexcept {
    switch (e) {
    case WaitError::InvalidHandle: return win_error::kInvalidHandle;
    case WaitError::InvalidArgument: return win_error::kInvalidParameter;
    case WaitError::TooManyWaiters: return win_error::kNotEnoughMemory;
    case WaitError::NoResources: return win_error::kNotEnoughMemory;
    case WaitError::TooManyHandles: return win_error::kTooManyOpenFiles;
    case WaitError::Undefined: break;
    }
    return 31;
}

const char* to_string(WaitError e) noexcept {
    switch (e) {
    case WaitError::InvalidHandle: return "invalid handle";
    case WaitError::InvalidArgument: return "invalid argument";
    case WaitError::TooManyWaiters: return "too many waiters on one object";
    case WaitError::NoResources: return "out of resources";
    case WaitError::TooManyHandles: return "too many open files";
    case WaitError::Undefined: break;
    }
    return "system failure";
}

WaitItem::WaitItem(const NamedEvent& e) noexcept
    : m_kind(e.valid() ? Kind::Event : Kind::None), m_object(e.m_obj.header()) {}
WaitItem::WaitItem(const NamedSemaphore& s) noexcept
    : m_kind(s.valid() ? Kind::Semaphore : Kind::None), m_object(s.m_obj.header()) {}
WaitItem::WaitItem(const ThreadHandle& t) noexcept
    : m_kind(t.valid() ? Kind::Descriptor : Kind::None), m_events(POLLIN), m_fd(t.fd()) {}
WaitItem::WaitItem(const Thread& t) noexcept
    : m_kind(t.valid() ? Kind::Descriptor : Kind::None), m_events(POLLIN), m_fd(t.fd()) {}
WaitItem::WaitItem(const ProcessHandle& p) noexcept
    : m_kind(p.valid() ? Kind::Descriptor : Kind::None), m_events(POLLIN), m_fd(p.fd()) {}

WaitItem WaitItem::unheld(const NamedMutex& m) noexcept {
    WaitItem w;
    w.m_kind = m.valid() ? Kind::Unheld : Kind::None;
    w.m_object = &m;
    return w;
}

WaitItem WaitItem::descriptor(int fd, short events) noexcept {
    WaitItem w;
    w.m_kind = fd >= 0 ? Kind::Descriptor : Kind::None;
    w.m_fd = fd;
    w.m_events = events == 0 ? POLLIN : events;
    return w;
}

namespace detail {

// The state word and the limit are shared: any holder can write them. What they mean is
// decided by the kind the handle was opened as, so a semaphore that a holder rewrites into a
// manual-reset event still counts down (its waiter never spins on a state that stays set).
bool try_consume(ObjectHeader* h, bool event) noexcept {
    if (event) {
        if (h->limit != 0) return h->state.load() != 0;  // manual reset: stays set
        std::int32_t one = 1;
        return h->state.compare_exchange_strong(one, 0);
    }
    std::int32_t c = h->state.load();
    while (c > 0) {
        if (h->state.compare_exchange_weak(c, c - 1)) return true;
    }
    return false;
}

bool is_signalled(const ObjectHeader* h, bool event) noexcept {
    const std::int32_t s = h->state.load();
    return event ? s != 0 : s > 0;
}

std::uint32_t waiter_end(const ObjectHeader* h) noexcept {
    const std::uint32_t end = h->waiter_end.load();
    return end < kMaxWaitersPerObject ? end : static_cast<std::uint32_t>(kMaxWaitersPerObject);
}

void wake_waiters(ObjectHeader* h) noexcept {
    const std::uint32_t end = waiter_end(h);
    bool sleepers = false;
    for (std::uint32_t i = 0; i < end; ++i) {
        auto& slot = h->waiters[i];
        std::uint64_t w = slot.load();
        if (w == 0) continue;
        // A waiter sleeping on the state word is woken by every signaller, each for itself:
        // nothing of its slot is taken, so one that stops here delays only its own signal.
        if (sleeps_on_object(w)) {
            sleepers = true;
            continue;
        }
        // Only the first signaller after a waiter armed its slot pokes it: a waiter that has a
        // wake-up on its way (or a wait set busy with the object) costs later signallers nothing.
        if ((w & kArmedBit) == 0) continue;
        if (!slot.compare_exchange_strong(w, w & ~kArmedBit)) continue;
        w &= ~kArmedBit;
        if (poke_port(w & kPortMask) == PokeResult::Dead) slot.compare_exchange_strong(w, 0);
    }
    if (sleepers) wake_word(reinterpret_cast<std::uint32_t*>(&h->state));
}

void grant_waiters(ObjectHeader* h, bool one) noexcept {
    const std::uint32_t end = waiter_end(h);
    for (std::uint32_t i = 0; i < end; ++i) {
        auto& slot = h->waiters[i];
        std::uint64_t w = slot.load();
        if (sleeps_on_object(w)) {
            // Woken on its slot's word, by every pulser for itself: one granted by an earlier
            // pulse is woken again (that pulser may have stopped before its wake), and a pulse
            // for one waiter goes on to the next. A slot that changed meanwhile (its waiter
            // left, another pulse granted it) is taken as it is now.
            const bool earlier = (w & kGrantBit) != 0;
            if (!earlier && !slot.compare_exchange_strong(w, w | kGrantBit) &&
                (!sleeps_on_object(w) || (w & kGrantBit) == 0))
                continue;
            wake_word(slot_flags_word(slot));
            if (one && !earlier) return;
            continue;
        }
        // A pulse releases the threads waiting at this moment; wait sets do not take pulses.
        while (w != 0 && (w & (kGrantBit | kEdgeBit)) == 0) {
            const std::uint64_t granted = (w | kGrantBit) & ~kArmedBit;
            if (slot.compare_exchange_weak(w, granted)) {
                // Poked unless an earlier signal has its wake-up on the way already.
                if ((w & kArmedBit) != 0 && poke_port(w & kPortMask) == PokeResult::Dead) {
                    std::uint64_t g = granted;
                    slot.compare_exchange_strong(g, 0);
                    break;  // a dead waiter does not take the pulse
                }
                if (one) return;
                break;
            }
        }
    }
}

int register_waiter(ObjectHeader* h, std::uint64_t word) noexcept {
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < kMaxWaitersPerObject; ++i) {
            std::uint64_t expected = 0;
            if (h->waiters[i].compare_exchange_strong(expected, word)) {
                // Raised before the caller tests the state: a signaller that changes the state
                // afterwards scans far enough to find this slot.
                const auto need = static_cast<std::uint32_t>(i + 1);
                std::uint32_t end = h->waiter_end.load();
                while (end < need && !h->waiter_end.compare_exchange_weak(end, need)) {}
                return static_cast<int>(i);
            }
        }
        // Full: clear slots of waiters that died (their ports refuse).
        for (auto& slot : h->waiters) {
            std::uint64_t w = slot.load();
            if (w == 0) continue;
            const bool ended = sleeps_on_object(w) ? port_ended(w & kSleepPortMask)
                                                   : poke_port(w & kPortMask) == PokeResult::Dead;
            if (ended) slot.compare_exchange_strong(w, 0);
        }
    }
    return -1;
}

namespace {

struct Entry {
    ObjectHeader* header = nullptr;  // events and semaphores
    bool event = false;
    int slot = -1;                       // registered waiter slot
    int pollIndex = -1;                  // descriptors: index into the poll list
    const NamedMutex* unheld = nullptr;  // unheld-mutex items
};

// Why the thread's wake port or queue could not be made, from the errno its failing call left.
WaitError port_error() noexcept {
    return errno == EMFILE || errno == ENFILE ? WaitError::TooManyHandles : WaitError::NoResources;
}

/// Futex words one vector wait takes.
constexpr std::size_t kMaxSleepWords = FUTEX_WAITV_MAX;

long wait_on_words(futex_waitv* words, std::size_t count, const timespec* until) noexcept {
    // One word (a semaphore's): the plain futex wait, which costs the kernel less than a vector
    // (no allocation); the same absolute monotonic limit.
    if (count == 1 && (words[0].flags & FUTEX_PRIVATE_FLAG) == 0)
        return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(words[0].uaddr)),
                         FUTEX_WAIT_BITSET, static_cast<std::uint32_t>(words[0].val), until, nullptr,
                         FUTEX_BITSET_MATCH_ANY);
    return ::syscall(SYS_futex_waitv, words, static_cast<unsigned>(count), 0U, until, CLOCK_MONOTONIC);
}

// Whether the system has the vector futex wait (Linux 5.16): asked once, with a word that has
// moved on (the answer comes at once).
bool vector_waits() noexcept {
    static const bool has = [] {
        std::uint32_t word = 1;
        futex_waitv w{};
        w.val = 0;
        w.uaddr = reinterpret_cast<std::uintptr_t>(&word);
        w.flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
        return wait_on_words(&w, 1, nullptr) == -1 && errno == EAGAIN;
    }();
    return has;
}

// The sleep of a wait whose registered slots say kSleepBit: on each object's state word and, for
// an event, on its slot's high half (a pulse's grant), until `decide` finds a winner (in `hit`)
// or the time passes. A sleep is sliced to kUnheldLookMs where unheld mutexes are looked at.
// Every slot is checked against `word` before each sleep: one a holder rewrote is taken again
// (its waiter keeps its own copy of what the slot must say). -1 when the sleep itself failed.
template <class Decide>
long sleep_on_objects(Entry* entries, std::size_t n, std::uint64_t word, bool sliced, std::uint32_t timeout_ms,
                      std::uint64_t start, Decide&& decide, long& hit) noexcept {
    futex_waitv words[kMaxSleepWords];
    for (;;) {
        if (hit >= 0) return 0;
        std::uint64_t wait = kInfinite;
        if (timeout_ms != kInfinite) {
            const std::uint64_t elapsed = monotonic_ms() - start;
            if (elapsed >= timeout_ms) return 0;
            wait = timeout_ms - elapsed;
        }
        if (sliced && wait > kUnheldLookMs) wait = kUnheldLookMs;
        std::size_t count = 0;
        bool ready = false;
        bool lost = false;  // a slot could not be taken again: looked at after a slice
        for (std::size_t i = 0; i < n; ++i) {
            Entry& e = entries[i];
            if (e.header == nullptr) continue;
            if (e.slot >= 0 && (e.header->waiters[e.slot].load() & ~kGrantBit) != word) e.slot = -1;
            if (e.slot < 0) e.slot = register_waiter(e.header, word);
            // The state after the slot: a signal after this load moves the word on, so the
            // sleep does not begin, or is woken.
            // Ready as the take would find it, so a word a holder set to what no take accepts
            // is slept on, not spun on.
            const std::int32_t state = e.header->state.load();
            if (e.event ? (e.header->limit != 0 ? state != 0 : state == 1) : state > 0) ready = true;
            words[count++] = futex_waitv{static_cast<std::uint32_t>(state), reinterpret_cast<std::uintptr_t>(&e.header->state),
                                         FUTEX_32, 0};
            if (e.slot < 0) {
                lost = true;
                continue;
            }
            if (!e.event) continue;
            auto& slot = e.header->waiters[e.slot];
            const std::uint64_t now = slot.load();
            if ((now & kGrantBit) != 0) ready = true;
            words[count++] = futex_waitv{static_cast<std::uint32_t>(now >> 32),
                                         reinterpret_cast<std::uintptr_t>(slot_flags_word(slot)), FUTEX_32, 0};
        }
        if (lost && wait > kUnheldLookMs) wait = kUnheldLookMs;
        if (!ready) {
            timespec until{};
            if (wait != kInfinite) {
                ::clock_gettime(CLOCK_MONOTONIC, &until);
                until.tv_sec += static_cast<time_t>(wait / 1000);
                until.tv_nsec += static_cast<long>(wait % 1000) * 1000000L;
                if (until.tv_nsec >= 1000000000L) {
                    until.tv_nsec -= 1000000000L;
                    ++until.tv_sec;
                }
            }
            const long r = wait_on_words(words, count, wait == kInfinite ? nullptr : &until);
            if (r < 0 && errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR) return -1;
        }
        hit = decide();
    }
}

}  // namespace
}  // namespace detail

Expected<WaitResult, WaitError> wait_any(std::span<const WaitItem> items, std::uint32_t timeout_ms,
                                         QueueWake queue) noexcept {
    using namespace detail;
    if (items.size() > kMaxWaitItems) return unexpected(WaitError::InvalidArgument);
    const std::size_t n = items.size();
    const std::uint64_t start = (timeout_ms != 0 && timeout_ms != kInfinite) ? monotonic_ms() : 0;

    // Small lists (the usual case: an object and the broker's process) need no allocation.
    constexpr std::size_t kInline = 8;
    Entry inlineEntries[kInline];
    pollfd inlineFds[kInline + 1];
    std::vector<Entry> heapEntries;
    std::vector<pollfd> heapFds;
    Entry* entries = inlineEntries;
    pollfd* fds = inlineFds;  // [0] is the wake port once sleeping
    if (n > kInline) {
        try {
            heapEntries.resize(n);
            heapFds.resize(n + 1);
        } catch (...) {
            return unexpected(WaitError::NoResources);
        }
        entries = heapEntries.data();
        fds = heapFds.data();
    }
    fds[0] = pollfd{-1, POLLIN, 0};
    std::size_t fdCount = 1;
    std::size_t unheldCount = 0;
    std::size_t objectWords = 0;  // futex words of a sleep on the objects: one a semaphore, two an event
    for (std::size_t i = 0; i < n; ++i) {
        const WaitItem& it = items[i];
        switch (it.kind()) {
        case WaitItem::Kind::Event:
        case WaitItem::Kind::Semaphore: {
            ObjectHeader* o = WaitAccess::object(it);
            if (o == nullptr) return unexpected(WaitError::InvalidHandle);
            entries[i].header = o;
            entries[i].event = it.kind() == WaitItem::Kind::Event;
            objectWords += entries[i].event ? 2 : 1;
            break;
        }
        case WaitItem::Kind::Descriptor:
            entries[i].pollIndex = static_cast<int>(fdCount);
            fds[fdCount++] = pollfd{WaitAccess::fd(it), WaitAccess::events(it), 0};
            break;
        case WaitItem::Kind::Unheld:
            entries[i].unheld = static_cast<const NamedMutex*>(WaitAccess::pointer(it));
            ++unheldCount;
            break;
        case WaitItem::Kind::None: return unexpected(WaitError::InvalidHandle);
        }
    }
    const std::size_t descriptorCount = fdCount - 1;

    OwnQueue* q = nullptr;
    if (queue != QueueWake::None) {
        q = this_thread_queue();
        if (q == nullptr) return unexpected(port_error());
    }

    bool registered = false;
    auto unregister = [&] {
        if (!registered) return;
        for (std::size_t i = 0; i < n; ++i) {
            Entry& e = entries[i];
            if (e.slot >= 0) e.header->waiters[e.slot].store(0);
            e.slot = -1;
        }
        registered = false;
    };

    // One pass over the items in order. `fresh`: the descriptors' poll results are current.
    // Returns the winner, -1 for none, -2 when an object is signalled behind a descriptor whose
    // state is not known (the caller polls and asks again, so the lowest index still wins),
    // -3 for a closed descriptor. Only the winner is consumed.
    auto decide = [&](bool fresh) -> long {
        bool unknownBefore = false;
        for (std::size_t i = 0; i < n; ++i) {
            Entry& e = entries[i];
            if (e.unheld != nullptr) {
                if (e.unheld->held()) continue;
                if (unknownBefore) return -2;
                return static_cast<long>(i);
            }
            if (e.header != nullptr) {
                const bool granted = e.slot >= 0 && (e.header->waiters[e.slot].load() & kGrantBit) != 0;
                if (unknownBefore) {
                    if (granted || is_signalled(e.header, e.event)) return -2;
                    continue;
                }
                if (granted) {
                    e.header->waiters[e.slot].store(0);  // the pulse is taken
                    e.slot = -1;
                    return static_cast<long>(i);
                }
                if (try_consume(e.header, e.event)) return static_cast<long>(i);
            } else if (!fresh) {
                unknownBefore = true;
            } else {
                const pollfd& p = fds[static_cast<std::size_t>(e.pollIndex)];
                if (p.revents & POLLNVAL) return -3;
                if (p.revents & (p.events | POLLERR | POLLHUP)) return static_cast<long>(i);
            }
        }
        if (q != nullptr && queue_nonempty(q)) return unknownBefore ? -2 : static_cast<long>(n);
        return -1;
    };
    // Polls the descriptors without waiting; false when the poll itself failed.
    auto poll_now = [&]() -> bool {
        for (std::size_t k = 1; k < fdCount; ++k) fds[k].revents = 0;
        const int r = ::poll(fds + 1, fdCount - 1, 0);
        return r >= 0 || errno == EINTR;
    };
    // decide() with the descriptors polled when (and only when) the answer depends on them.
    auto decide_polling = [&](bool mustPoll) -> long {
        long hit = decide(false);
        if (descriptorCount > 0 && (hit == -2 || (hit == -1 && mustPoll))) {
            if (!poll_now()) return -3;
            hit = decide(true);
        }
        return hit;
    };

    // Before registering: objects first; the descriptors are polled only for a test (time-out
    // 0) or when an object behind one is signalled. A wait that must sleep polls them as it sleeps.
    long hit = decide_polling(timeout_ms == 0);
    if (hit == -3) return unexpected(WaitError::InvalidHandle);
    if (hit >= 0) return WaitResult{WaitStatus::Signalled, static_cast<std::size_t>(hit)};
    if (timeout_ms == 0) return WaitResult{WaitStatus::Timeout, 0};

    WakePort* port = this_thread_port();
    if (port == nullptr) return unexpected(port_error());
    // Wake-ups this thread holds back go out before it sleeps: whoever they wake may be the one
    // it waits for.
    flush_wake_batch();
    // Without descriptors and a queue the thread sleeps on the objects' own words, where the
    // system has the vector futex wait: every signaller changes a word it sleeps on and wakes it,
    // no datagram. Its port stays its name in the slots (a dead waiter's port refuses).
    const bool onObjects = descriptorCount == 0 && q == nullptr && objectWords > 0 &&
                           objectWords <= kMaxSleepWords && vector_waits();
    const std::uint64_t word = onObjects ? (port->id | kSleepBit) : (port->id | kArmedBit);
    fds[0].fd = port->fd;
    registered = true;
    for (std::size_t i = 0; i < n; ++i) {
        Entry& e = entries[i];
        if (e.header == nullptr) continue;
        e.slot = register_waiter(e.header, word);
        if (e.slot < 0) {
            unregister();
            return unexpected(WaitError::TooManyWaiters);
        }
    }

    // Registered: a signal from now on pokes the port. Test the objects once more (a signal
    // given before the registration would otherwise be missed), then sleep.
    hit = decide_polling(false);
    if (onObjects) {
        const long r = sleep_on_objects(entries, n, word, unheldCount > 0, timeout_ms, start, [&] { return decide(true); }, hit);
        unregister();
        if (r < 0) return unexpected(WaitError::Undefined);
        if (hit < 0) return WaitResult{WaitStatus::Timeout, 0};
        return WaitResult{WaitStatus::Signalled, static_cast<std::size_t>(hit)};
    }
    // After a wake-up every slot is armed again before the objects are tested (a signaller
    // disarms the slot it pokes), so a signal that comes while we look is not missed either.
    auto rearm = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            Entry& e = entries[i];
            if (e.slot >= 0) e.header->waiters[e.slot].fetch_or(kArmedBit);
        }
    };
    for (;;) {
        if (hit == -3) {
            unregister();
            return unexpected(WaitError::InvalidHandle);
        }
        if (hit >= 0) break;
        int wait = -1;
        if (timeout_ms != kInfinite) {
            const std::uint64_t elapsed = monotonic_ms() - start;
            if (elapsed >= timeout_ms) {
                // The time ran out before a sleep (a first wait of a thread makes its port): the
                // descriptors are looked at once all the same, so a ready one is not reported as
                // a time-out, nor a closed one.
                if (descriptorCount > 0) {
                    hit = decide_polling(true);
                    if (hit == -3) continue;
                }
                break;
            }
            wait = static_cast<int>(timeout_ms - elapsed);
        }
        if (q != nullptr) {
            queue_set_sleeping(q, true);
            if (queue_nonempty(q)) {
                queue_set_sleeping(q, false);
                hit = decide_polling(false);
                continue;
            }
        }
        if (descriptorCount == 0 && (wait < 0 || wait >= static_cast<int>(kUnheldLookMs))) {
            // Only the port to wait for: sleep in the receive itself, one system call that also
            // takes the wake-up. It ends after a slice, when the objects (and the unheld mutexes)
            // are looked at again. A wait without end on objects alone needs no slice.
            set_port_slice(*port, wait >= 0 || unheldCount > 0);
            const ReceiveResult got = receive_port(port->fd);
            if (q != nullptr) queue_set_sleeping(q, false);
            if (got == ReceiveResult::Failed) {
                unregister();
                return unexpected(WaitError::Undefined);
            }
            if (got == ReceiveResult::Woken) rearm();
            hit = decide(true);
            continue;
        }
        // Unheld mutexes send no wake-up: a poll looks again after a slice.
        if (unheldCount > 0 && (wait < 0 || wait > static_cast<int>(kUnheldLookMs)))
            wait = static_cast<int>(kUnheldLookMs);
        for (std::size_t k = 0; k < fdCount; ++k) fds[k].revents = 0;
        const int r = ::poll(fds, fdCount, wait);
        if (q != nullptr) queue_set_sleeping(q, false);
        if (r < 0 && errno != EINTR) {
            unregister();
            return unexpected(WaitError::Undefined);
        }
        if (fds[0].revents & POLLIN) drain_port(port->fd);
        rearm();
        hit = decide(r >= 0);
        if (hit == -2) hit = decide_polling(true);
    }
    unregister();
    if (hit < 0) return WaitResult{WaitStatus::Timeout, 0};
    return WaitResult{WaitStatus::Signalled, static_cast<std::size_t>(hit)};
}

WakeBatch::WakeBatch() noexcept { detail::begin_wake_batch(); }
WakeBatch::~WakeBatch() { detail::end_wake_batch(); }
void WakeBatch::flush() noexcept { detail::flush_wake_batch(); }

Expected<WaitStatus, WaitError> wait_one(const WaitItem& item, std::uint32_t timeout_ms) noexcept {
    auto r = wait_any(std::span<const WaitItem>(&item, 1), timeout_ms, QueueWake::None);
    if (!r) return unexpected(r.error());
    return r->status;
}

}  // namespace orvek::platform
