// WaitSet: an epoll set of descriptors and of wake ports, one per object, registered in armed waiter slots.
#include "platform/wait_set.hpp"

#include "platform/speed_policy.hpp"
#include "platform/sys_call.hpp"

#include "kernel_layout.hpp"
#include "wake_port.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>
#include <unordered_map>
#include <vector>

namespace orvek::platform {

struct WaitSet::State {
    struct Item {
        // Objects: the shared header, the waiter slot and the port the slot names.
        detail::ObjectHeader* header = nullptr;
        bool event = false;
        int slot = -1;
        std::uint64_t word = 0;  // port id | edge bit (without the armed bit)
        std::unique_ptr<detail::WakePort> port;
        std::uint32_t undrained = 0;  // wake-ups left in the port
        // Descriptors.
        int fd = -1;
        std::uint64_t fired_wait = 0;  // the wait that last reported it
        bool hot = false;              // left unarmed: the next wait looks at it itself
    };
    int epfd = -1;
    std::unordered_map<std::uint64_t, Item> items;
    std::vector<std::uint64_t> pending;                // objects found signalled when they were added or armed
    std::vector<std::pair<std::uint64_t, Item*>> hot;  // unarmed objects the next wait looks at
    std::uint64_t waits = 0;                           // waits so far
    LookGate gate;                                     // whether a wait looks before it sleeps
    std::size_t max_hot = 0;                           // hot objects at most: the look's parties fit the CPUs
    std::uint64_t asked_ns = 0;                        // when the epoll set was last asked while looking

    bool arm(Item& it) noexcept;
    void report(std::span<std::uint64_t> fired, std::size_t& n, std::uint64_t key, Item& it) noexcept;
    void look_at_hot(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void arm_hot(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void collect(const epoll_event* ev, int k, std::span<std::uint64_t> fired, std::size_t& n) noexcept;

    ~State() {
        for (auto& [key, item] : items) release(item);
        if (epfd >= 0) (void)sys_call_once([&] { return ::close(epfd); });
    }

    void release(Item& item) noexcept {
        if (item.header != nullptr && item.slot >= 0) {
            auto& slot = item.header->waiters[item.slot];
            std::uint64_t w = slot.load();
            // The slot is ours while it names our port; a holder may have rewritten it.
            while ((w & detail::kPortMask) == (item.word & detail::kPortMask) && !slot.compare_exchange_weak(w, 0)) {}
            item.slot = -1;
        }
        if (item.port) {
            ::epoll_ctl(epfd, EPOLL_CTL_DEL, item.port->fd, nullptr);
            item.port.reset();  // closes the socket and removes its file
        } else if (item.fd >= 0) {
            ::epoll_ctl(epfd, EPOLL_CTL_DEL, item.fd, nullptr);
        }
    }

    // Takes the armed bit back when the object is signalled; true when the caller must
    // report it (no signaller will poke: the bit was still ours).
    static bool disarm_if_signalled(Item& item) noexcept {
        if (!detail::is_signalled(item.header, item.event)) return false;
        std::uint64_t armed = item.word | detail::kArmedBit;
        // Failure: a signaller took the bit and pokes the port; the wait reports it then.
        return item.header->waiters[item.slot].compare_exchange_strong(armed, item.word);
    }
};

WaitSet::WaitSet() noexcept = default;
WaitSet::WaitSet(WaitSet&& o) noexcept = default;
WaitSet& WaitSet::operator=(WaitSet&& o) noexcept = default;
WaitSet::~WaitSet() = default;

Expected<WaitSet, WaitError> WaitSet::create() noexcept {
    WaitSet set;
    try {
        set.m_state = std::make_unique<State>();
    } catch (...) {
        return unexpected(WaitError::NoResources);
    }
    auto fd = sys_call([] { return ::epoll_create1(EPOLL_CLOEXEC); });
    if (!fd.ok()) return unexpected(WaitError::NoResources);
    set.m_state->epfd = fd.value;
    return set;
}

std::size_t WaitSet::size() const noexcept { return m_state ? m_state->items.size() : 0; }

Expected<void, WaitError> WaitSet::add(const WaitItem& item, std::uint64_t key) noexcept {
    if (!m_state) return unexpected(WaitError::InvalidHandle);
    State& s = *m_state;
    if (s.items.count(key) != 0) return unexpected(WaitError::InvalidArgument);
    State::Item it;
    switch (item.m_kind) {
    case WaitItem::Kind::None: return unexpected(WaitError::InvalidHandle);
    case WaitItem::Kind::Unheld: return unexpected(WaitError::InvalidArgument);
    case WaitItem::Kind::Descriptor: {
        epoll_event ev{};
        ev.events = ((item.m_events & POLLIN) ? EPOLLIN : 0u) | ((item.m_events & POLLOUT) ? EPOLLOUT : 0u) |
                    ((item.m_events & POLLPRI) ? EPOLLPRI : 0u);
        ev.data.u64 = key;
        if (::epoll_ctl(s.epfd, EPOLL_CTL_ADD, item.m_fd, &ev) != 0) {
            return unexpected(errno == ENOMEM || errno == ENOSPC ? WaitError::NoResources : WaitError::InvalidHandle);
        }
        it.fd = item.m_fd;
        break;
    }
    case WaitItem::Kind::Event:
    case WaitItem::Kind::Semaphore: {
        it.header = static_cast<detail::ObjectHeader*>(const_cast<void*>(item.m_object));
        if (it.header == nullptr) return unexpected(WaitError::InvalidHandle);
        it.event = item.m_kind == WaitItem::Kind::Event;
        try {
            it.port = std::make_unique<detail::WakePort>();
        } catch (...) {
            return unexpected(WaitError::NoResources);
        }
        if (!detail::make_port(*it.port, false)) return unexpected(WaitError::NoResources);
        // Edge-triggered: each wake-up datagram is reported once as it comes, so they need not be
        // read at every wake-up; they are taken a few at a time, well before the port's queue
        // (10 datagrams) could refuse one.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.u64 = key;
        if (::epoll_ctl(s.epfd, EPOLL_CTL_ADD, it.port->fd, &ev) != 0) return unexpected(WaitError::NoResources);
        it.word = it.port->id | detail::kEdgeBit;
        it.slot = detail::register_waiter(it.header, it.word | detail::kArmedBit);
        if (it.slot < 0) {
            ::epoll_ctl(s.epfd, EPOLL_CTL_DEL, it.port->fd, nullptr);
            return unexpected(WaitError::TooManyWaiters);
        }
        break;
    }
    }
    try {
        auto [pos, inserted] = s.items.emplace(key, std::move(it));
        if (pos->second.header != nullptr && State::disarm_if_signalled(pos->second)) s.pending.push_back(key);
    } catch (...) {
        s.release(it);
        return unexpected(WaitError::NoResources);
    }
    return {};
}

void WaitSet::remove(std::uint64_t key) noexcept {
    if (!m_state) return;
    State& s = *m_state;
    auto pos = s.items.find(key);
    if (pos == s.items.end()) return;
    if (pos->second.hot)
        s.hot.erase(std::find_if(s.hot.begin(), s.hot.end(), [&](const auto& h) { return h.first == key; }));
    s.release(pos->second);
    s.items.erase(pos);
    s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), key), s.pending.end());
}

bool WaitSet::State::arm(Item& it) noexcept {
    if (it.slot < 0) {
        it.slot = detail::register_waiter(it.header, it.word | detail::kArmedBit);
    } else {
        auto& slot = it.header->waiters[it.slot];
        std::uint64_t w = slot.load();
        for (;;) {
            if ((w & ~detail::kArmedBit) != it.word) {
                // A holder of the object rewrote our slot: take a slot again.
                it.slot = detail::register_waiter(it.header, it.word | detail::kArmedBit);
                break;
            }
            if ((w & detail::kArmedBit) != 0 || slot.compare_exchange_weak(w, w | detail::kArmedBit)) break;
        }
    }
    if (it.slot < 0) return detail::is_signalled(it.header, it.event);  // table full: the owner keeps looking
    return disarm_if_signalled(it);
}

void WaitSet::State::report(std::span<std::uint64_t> fired, std::size_t& n, std::uint64_t key, Item& it) noexcept {
    it.fired_wait = waits;
    if (n < fired.size()) fired[n++] = key;
    else pending.push_back(key);
}

void WaitSet::State::look_at_hot(std::span<std::uint64_t> fired, std::size_t& n) noexcept {
    for (std::size_t i = 0; i < hot.size() && n < fired.size();) {
        Item& it = *hot[i].second;
        if (!detail::is_signalled(it.header, it.event)) {
            ++i;
            continue;
        }
        it.hot = false;
        const std::uint64_t key = hot[i].first;
        hot[i] = hot.back();
        hot.pop_back();
        report(fired, n, key, it);
    }
}

void WaitSet::State::arm_hot(std::span<std::uint64_t> fired, std::size_t& n) noexcept {
    for (auto& [key, item] : hot) {
        item->hot = false;
        if (arm(*item)) report(fired, n, key, *item);
    }
    hot.clear();
}

void WaitSet::State::collect(const epoll_event* ev, int k, std::span<std::uint64_t> fired, std::size_t& n) noexcept {
    for (int i = 0; i < k; ++i) {
        const std::uint64_t key = ev[i].data.u64;
        auto pos = items.find(key);
        if (pos == items.end()) continue;
        Item& it = pos->second;
        // Reported once a wait: a look before the sleep may have asked the epoll set already,
        // and a ready descriptor is ready again at the second asking.
        if (it.fired_wait == waits) continue;
        if (it.port && ++it.undrained >= 4) {
            detail::discard_port_datagrams(it.port->fd);
            it.undrained = 0;
        }
        report(fired, n, key, it);
    }
}

bool WaitSet::rearm(std::uint64_t key) noexcept {
    if (!m_state) return false;
    State& s = *m_state;
    auto pos = s.items.find(key);
    if (pos == s.items.end() || pos->second.header == nullptr) return false;
    State::Item& it = pos->second;
    if (it.hot) return detail::is_signalled(it.header, it.event);
    // An object that fired in this wait, while traffic is close, is looked at by the next wait
    // itself instead of being armed: its signallers need not wake the set.
    if (s.gate.wanted() && it.fired_wait == s.waits && it.slot >= 0 && s.hot.size() < s.max_hot) {
        try {
            s.hot.emplace_back(key, &it);
        } catch (...) {
            return s.arm(it);
        }
        it.hot = true;
        return detail::is_signalled(it.header, it.event);
    }
    return s.arm(it);
}

void WaitSet::set_look(const speed::Look& look) noexcept {
    if (!m_state) return;
    const SpeedPolicy& policy = SpeedPolicy::process();
    m_state->gate = policy.gate(look);
    // The set is one party of its look and each object it looks at one more: they must all fit
    // the CPUs (the gate has no budget where the smallest look does not).
    m_state->max_hot =
        m_state->gate.budget() != 0 ? std::min<std::size_t>(speed::kLookedObjects, policy.cpus() - 1) : 0;
}

Expected<std::size_t, WaitError> WaitSet::wait(std::span<std::uint64_t> fired, std::uint32_t timeout_ms) noexcept {
    if (!m_state) return unexpected(WaitError::InvalidHandle);
    State& s = *m_state;
    ++s.waits;
    std::size_t n = 0;
    while (!s.pending.empty() && n < fired.size()) {
        fired[n++] = s.pending.front();
        s.pending.erase(s.pending.begin());
        if (auto pos = s.items.find(fired[n - 1]); pos != s.items.end()) pos->second.fired_wait = s.waits;
    }
    s.look_at_hot(fired, n);
    const std::size_t room = std::min<std::size_t>(fired.size() - n, 128);
    if (room == 0) return n;
    const bool maySleep = n == 0 && timeout_ms != 0;
    if (maySleep) detail::flush_wake_batch();  // as wait_any: held wake-ups go before a sleep
    epoll_event ev[128];
    const bool timed = s.gate.budget() != 0 && maySleep;
    SpeedPolicy& policy = SpeedPolicy::process();
    const std::uint64_t start = timed ? SpeedPolicy::now() : 0;
    const bool look = maySleep && s.gate.wanted() && !s.hot.empty() &&
                      policy.may_look(static_cast<unsigned>(1 + s.hot.size()), start);
    if (look) {
        // Traffic is close: look at the hot objects for a moment before sleeping, and ask the
        // epoll set now and then for the others.
        const std::uint64_t step = s.gate.budget() / speed::kLookAsks;
        std::uint64_t ask = start + step;
        policy.look(start, s.gate.budget(), [&](std::uint64_t now) {
            s.look_at_hot(fired, n);
            if (n == 0 && now >= ask) {
                const int k = ::epoll_wait(s.epfd, ev, static_cast<int>(room), 0);
                if (k > 0) s.collect(ev, k, fired, n);
                ask = now + step;
                s.asked_ns = now;
            }
            return n != 0;
        });
        if (n != 0) {
            // Found by looking: the others were asked a moment ago, or are asked now.
            const std::uint64_t t = SpeedPolicy::now();
            s.gate.ended(t - start, true);
            if (t - s.asked_ns < step) return n;
        }
    }
    if (n == 0 && timeout_ms != 0) s.arm_hot(fired, n);  // nobody looks at them while the set sleeps
    int timeout = -1;
    if (n > 0) {
        timeout = 0;
    } else if (timeout_ms != kInfinite) {
        timeout = timeout_ms > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeout_ms);
    }
    const int k = ::epoll_wait(s.epfd, ev, static_cast<int>(std::min<std::size_t>(fired.size() - n, 128)), timeout);
    if (timed) {
        s.asked_ns = SpeedPolicy::now();
        if (n == 0 || !look) s.gate.ended(s.asked_ns - start, look);
    }
    if (k < 0) {
        if (errno == EINTR) return n;
        return unexpected(WaitError::Undefined);
    }
    s.collect(ev, k, fired, n);
    return n;
}

}  // namespace orvek::platform
