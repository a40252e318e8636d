// wait_any: register on every object, test in order with test-and-consume, sleep in poll() on the wake port.
#include "platform/wait.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/process_handle.hpp"
#include "platform/thread_id.hpp"

#include "kernel_layout.hpp"
#include "thread_queue_internal.hpp"
#include "wake_port.hpp"

#include <poll.h>

#include <vector>

namespace orvek::platform {

struct WaitAccess {
    static detail::ObjectHeader* object(const WaitItem& w) {
        return static_cast<detail::ObjectHeader*>(const_cast<void*>(w.m_object));
    }
    static int fd(const WaitItem& w) { return w.m_fd; }
    static short events(const WaitItem& w) { return w.m_events; }
};

std::uint32_t error_code(WaitError e) noexcept {
    switch (e) {
    case WaitError::InvalidHandle: return win_error::kInvalidHandle;
    case WaitError::InvalidArgument: return win_error::kInvalidParameter;
    case WaitError::TooManyWaiters: return win_error::kNotEnoughMemory;
    case WaitError::NoResources: return win_error::kNotEnoughMemory;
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

WaitItem WaitItem::descriptor(int fd, short events) noexcept {
    WaitItem w;
    w.m_kind = fd >= 0 ? Kind::Descriptor : Kind::None;
    w.m_fd = fd;
    w.m_events = events == 0 ? POLLIN : events;
    return w;
}

namespace detail {

bool try_consume(ObjectHeader* h) noexcept {
    if (h->kind == static_cast<std::uint8_t>(ObjectKind::Event)) {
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

void wake_waiters(ObjectHeader* h) noexcept {
    for (auto& slot : h->waiters) {
        std::uint64_t w = slot.load();
        if (w == 0) continue;
        if (poke_port(w & kPortMask) == PokeResult::Dead) slot.compare_exchange_strong(w, 0);
    }
}

void grant_waiters(ObjectHeader* h, bool one) noexcept {
    for (auto& slot : h->waiters) {
        std::uint64_t w = slot.load();
        while (w != 0 && (w & kGrantBit) == 0) {
            if (slot.compare_exchange_weak(w, w | kGrantBit)) {
                if (poke_port(w & kPortMask) == PokeResult::Dead) {
                    std::uint64_t g = w | kGrantBit;
                    slot.compare_exchange_strong(g, 0);
                    break;  // a dead waiter does not take the pulse
                }
                if (one) return;
                break;
            }
        }
    }
}

namespace {

// Registers port `id` in h's table; returns the slot index or -1 when full.
int register_waiter(ObjectHeader* h, std::uint64_t id) noexcept {
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < kMaxWaitersPerObject; ++i) {
            std::uint64_t expected = 0;
            if (h->waiters[i].compare_exchange_strong(expected, id)) return static_cast<int>(i);
        }
        // Full: clear slots of waiters that died (their ports refuse).
        for (auto& slot : h->waiters) {
            std::uint64_t w = slot.load();
            if (w != 0 && poke_port(w & kPortMask) == PokeResult::Dead) slot.compare_exchange_strong(w, 0);
        }
    }
    return -1;
}

struct Entry {
    ObjectHeader* header = nullptr;  // events and semaphores
    int slot = -1;                   // registered waiter slot
    int pollIndex = -1;              // descriptors: index into the poll list
};

}  // namespace
}  // namespace detail

Expected<WaitResult, WaitError> wait_any(std::span<const WaitItem> items, std::uint32_t timeout_ms,
                                         QueueWake queue) noexcept {
    using namespace detail;
    if (items.size() > kMaxWaitItems) return unexpected(WaitError::InvalidArgument);
    const std::size_t n = items.size();
    const std::uint64_t start = (timeout_ms != 0 && timeout_ms != kInfinite) ? monotonic_ms() : 0;

    std::vector<Entry> entries;
    std::vector<pollfd> fds;  // [0] is the wake port once sleeping
    try {
        entries.resize(n);
        fds.reserve(n + 1);
        fds.push_back(pollfd{-1, POLLIN, 0});
    } catch (...) {
        return unexpected(WaitError::NoResources);
    }
    std::size_t descriptorCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const WaitItem& it = items[i];
        switch (it.kind()) {
        case WaitItem::Kind::Event:
        case WaitItem::Kind::Semaphore: {
            ObjectHeader* o = WaitAccess::object(it);
            if (o == nullptr) return unexpected(WaitError::InvalidHandle);
            entries[i].header = o;
            break;
        }
        case WaitItem::Kind::Descriptor:
            entries[i].pollIndex = static_cast<int>(fds.size());
            fds.push_back(pollfd{WaitAccess::fd(it), WaitAccess::events(it), 0});
            ++descriptorCount;
            break;
        case WaitItem::Kind::None: return unexpected(WaitError::InvalidHandle);
        }
    }

    OwnQueue* q = nullptr;
    if (queue != QueueWake::None) {
        q = this_thread_queue();
        if (q == nullptr) return unexpected(WaitError::NoResources);
    }

    bool registered = false;
    auto unregister = [&] {
        if (!registered) return;
        for (auto& e : entries) {
            if (e.slot >= 0) e.header->waiters[e.slot].store(0);
            e.slot = -1;
        }
        registered = false;
    };

    // One pass over the items in order; returns the winner or -1. Fails with
    // InvalidHandle for a closed descriptor.
    auto scan = [&](bool& bad) -> long {
        if (descriptorCount > 0) {
            for (std::size_t k = 1; k < fds.size(); ++k) fds[k].revents = 0;
            const int r = ::poll(fds.data() + 1, fds.size() - 1, 0);
            if (r < 0 && errno != EINTR) {
                bad = true;
                return -1;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            Entry& e = entries[i];
            if (e.header != nullptr) {
                if (e.slot >= 0 && (e.header->waiters[e.slot].load() & kGrantBit) != 0) {
                    e.header->waiters[e.slot].store(0);  // the pulse is taken
                    e.slot = -1;
                    return static_cast<long>(i);
                }
                if (try_consume(e.header)) return static_cast<long>(i);
            } else {
                const pollfd& p = fds[static_cast<std::size_t>(e.pollIndex)];
                if (p.revents & POLLNVAL) {
                    bad = true;
                    return -1;
                }
                if (p.revents & (p.events | POLLERR | POLLHUP)) return static_cast<long>(i);
            }
        }
        if (q != nullptr && queue_nonempty(q)) return static_cast<long>(n);
        return -1;
    };

    bool bad = false;
    long hit = scan(bad);
    if (bad) return unexpected(WaitError::InvalidHandle);
    if (hit >= 0) return WaitResult{WaitStatus::Signalled, static_cast<std::size_t>(hit)};
    if (timeout_ms == 0) return WaitResult{WaitStatus::Timeout, 0};

    WakePort* port = this_thread_port();
    if (port == nullptr) return unexpected(WaitError::NoResources);
    fds[0].fd = port->fd;
    registered = true;
    for (auto& e : entries) {
        if (e.header == nullptr) continue;
        e.slot = register_waiter(e.header, port->id);
        if (e.slot < 0) {
            unregister();
            return unexpected(WaitError::TooManyWaiters);
        }
    }

    for (;;) {
        hit = scan(bad);
        if (bad) {
            unregister();
            return unexpected(WaitError::InvalidHandle);
        }
        if (hit >= 0) break;
        int wait = -1;
        if (timeout_ms != kInfinite) {
            const std::uint64_t elapsed = monotonic_ms() - start;
            if (elapsed >= timeout_ms) break;
            wait = static_cast<int>(timeout_ms - elapsed);
        }
        if (q != nullptr) {
            queue_set_sleeping(q, true);
            if (queue_nonempty(q)) {
                queue_set_sleeping(q, false);
                continue;
            }
        }
        if (wait < 0 && descriptorCount == 0) {
            // Only the port to wait for, without end: sleep in the receive itself.
            const bool ok = receive_port(port->fd);
            if (q != nullptr) queue_set_sleeping(q, false);
            if (!ok) {
                unregister();
                return unexpected(WaitError::Undefined);
            }
            continue;
        }
        for (auto& p : fds) p.revents = 0;
        const int r = ::poll(fds.data(), fds.size(), wait);
        if (q != nullptr) queue_set_sleeping(q, false);
        if (r < 0 && errno != EINTR) {
            unregister();
            return unexpected(WaitError::Undefined);
        }
        if (fds[0].revents & POLLIN) drain_port(port->fd);
    }
    unregister();
    if (hit < 0) return WaitResult{WaitStatus::Timeout, 0};
    return WaitResult{WaitStatus::Signalled, static_cast<std::size_t>(hit)};
}

Expected<WaitStatus, WaitError> wait_one(const WaitItem& item, std::uint32_t timeout_ms) noexcept {
    auto r = wait_any(std::span<const WaitItem>(&item, 1), timeout_ms, QueueWake::None);
    if (!r) return unexpected(r.error());
    return r->status;
}

}  // namespace orvek::platform
