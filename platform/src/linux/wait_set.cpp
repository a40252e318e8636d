// WaitSet: an epoll set of descriptors and of the set's wake port, a bell whose bits the signallers of its objects ring, and the objects of its last turn it looks at itself.
#include "platform/wait_set.hpp"

#include "platform/speed_policy.hpp"
#include "platform/sys_call.hpp"

#include "kernel_layout.hpp"
#include "wake_bell.hpp"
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

namespace {
/// The epoll key of the set's own port, and the mark of a bell bit that names no item.
constexpr std::uint64_t kOwnKey = UINT64_MAX;
/// Wake-ups the port may hold before they are read: each ring that finds the owner asleep sends
/// one, a port's queue takes ten (net.unix.max_dgram_qlen), and one may still be on its way.
constexpr std::uint32_t kUndrainedWakeUps = 4;
}  // namespace

struct WaitSet::State {
    struct Item {
        // Objects: the shared header, the waiter slot, the word it holds and the item's bell bit.
        detail::ObjectHeader* header = nullptr;
        bool event = false;
        int slot = -1;
        std::uint64_t word = 0;  // bell word | edge bit (without the armed bit)
        std::uint32_t index = 0;
        // Descriptors.
        int fd = -1;
        std::uint64_t fired_wait = 0;  // the wait that last reported it
        bool hot = false;              // left unarmed: the next wait looks at it itself
    };
    int epfd = -1;
    detail::WakePort port;  // poked by a ring that finds the owner asleep
    detail::ObjectHandle bell;
    detail::BellPage* page = nullptr;
    std::uint64_t bellId = 0;
    std::uint32_t owedWakeUps = 0;  // sent to the port and not yet read
    std::unordered_map<std::uint64_t, Item> items;
    std::vector<std::pair<std::uint64_t, Item*>> byIndex;  // bell bit -> item (kOwnKey: free)
    std::vector<std::uint32_t> freeIndexes;
    std::size_t summaryWords = 0;                      // summary words of the bell that name items
    std::vector<std::uint64_t> pending;                // objects found signalled when they were added or armed
    std::uint64_t waits = 0;                           // waits so far
    LookGate gate;                                     // whether a wait looks before it sleeps
    std::vector<std::pair<std::uint64_t, Item*>> hot;  // unarmed objects the next wait looks at
    std::size_t max_hot = 0;                           // hot objects at most: the look's parties fit the CPUs
    std::uint64_t asked_ns = 0;                        // when the epoll set was last asked while looking

    bool arm(Item& it) noexcept;
    void report(std::span<std::uint64_t> fired, std::size_t& n, std::uint64_t key, Item& it) noexcept;
    void take_bell(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void look_at_hot(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void arm_hot(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void collect(const epoll_event* ev, int k, std::span<std::uint64_t> fired, std::size_t& n) noexcept;

    ~State() {
        // Rings from now on find the set gone and free their slots.
        if (page != nullptr) page->closed.store(1);
        for (auto& [key, item] : items) release(item);
        if (epfd >= 0) (void)sys_call_once([&] { return ::close(epfd); });
    }

    void release(Item& item) noexcept {
        if (item.header != nullptr) {
            if (item.slot >= 0) {
                auto& slot = item.header->waiters[item.slot];
                std::uint64_t w = slot.load();
                // The slot is ours while it names our item; a holder may have rewritten it.
                while ((w & detail::kPortMask) == (item.word & detail::kPortMask) &&
                       !slot.compare_exchange_weak(w, 0)) {}
                item.slot = -1;
            }
            byIndex[item.index] = {kOwnKey, nullptr};
            try {
                freeIndexes.push_back(item.index);
            } catch (...) {}  // the bit stays unused
            item.header = nullptr;
        } else if (item.fd >= 0) {
            ::epoll_ctl(epfd, EPOLL_CTL_DEL, item.fd, nullptr);
        }
    }

    // Takes the armed bit back when the object is signalled; true when the caller must
    // report it (no signaller will ring: the bit was still ours).
    static bool disarm_if_signalled(Item& item) noexcept {
        if (!detail::is_signalled(item.header, item.event)) return false;
        std::uint64_t armed = item.word | detail::kArmedBit;
        // Failure: a signaller took the bit and rings the bell; the wait reports it then.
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
    State& s = *set.m_state;
    const auto failed = [] {
        return unexpected(errno == EMFILE || errno == ENFILE ? WaitError::TooManyHandles : WaitError::NoResources);
    };
    auto fd = sys_call([] { return ::epoll_create1(EPOLL_CLOEXEC); });
    if (!fd.ok()) {
        errno = fd.error;
        return failed();
    }
    s.epfd = fd.value;
    if (!detail::make_port(s.port, false)) return failed();
    // Edge-triggered: each wake-up datagram is reported once as it comes; they are read a few at
    // a time (kUndrainedWakeUps), well before the port's queue could refuse one.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = kOwnKey;
    if (::epoll_ctl(s.epfd, EPOLL_CTL_ADD, s.port.fd, &ev) != 0) return failed();
    if (!detail::make_bell(s.bell, s.bellId, s.port.id)) return failed();
    s.page = static_cast<detail::BellPage*>(s.bell.payload());
    return set;
}

std::size_t WaitSet::size() const noexcept { return m_state ? m_state->items.size() : 0; }

Expected<void, WaitError> WaitSet::add(const WaitItem& item, std::uint64_t key) noexcept {
    if (!m_state) return unexpected(WaitError::InvalidHandle);
    State& s = *m_state;
    if (key == kOwnKey || s.items.count(key) != 0) return unexpected(WaitError::InvalidArgument);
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
        // A bit of the bell of its own: one that an item before it left, or the next one.
        try {
            if (s.freeIndexes.empty()) {
                if (s.byIndex.size() >= detail::kBellItems) return unexpected(WaitError::NoResources);
                s.freeIndexes.push_back(static_cast<std::uint32_t>(s.byIndex.size()));
                s.byIndex.emplace_back(kOwnKey, nullptr);
            }
        } catch (...) {
            return unexpected(WaitError::NoResources);
        }
        it.index = s.freeIndexes.back();
        it.word = detail::bell_word(s.bellId, it.index) | detail::kEdgeBit;
        it.slot = detail::register_waiter(it.header, it.word | detail::kArmedBit);
        if (it.slot < 0) return unexpected(WaitError::TooManyWaiters);
        s.freeIndexes.pop_back();
        s.summaryWords = std::max<std::size_t>(s.summaryWords, it.index / detail::kBellItemsPerSummary + 1);
        break;
    }
    }
    try {
        auto [pos, inserted] = s.items.emplace(key, it);
        State::Item& added = pos->second;
        if (added.header != nullptr) {
            s.byIndex[added.index] = {key, &added};  // nodes of the map keep their place
            if (State::disarm_if_signalled(added)) s.pending.push_back(key);
        }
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
    if (it.fired_wait == waits) return;  // once a wait, whichever way it was found
    it.fired_wait = waits;
    if (n < fired.size()) {
        fired[n++] = key;
        return;
    }
    try {
        pending.push_back(key);
    } catch (...) {
        // Not lost: the object stays signalled and unarmed, and its owner's next rearm finds it.
        it.fired_wait = 0;
    }
}

void WaitSet::State::take_bell(std::span<std::uint64_t> fired, std::size_t& n) noexcept {
    detail::take_rung(*page, summaryWords, [&](std::uint32_t index) {
        // A bit of an item since removed (or of a slot's word that a holder made up) is nobody's.
        if (index >= byIndex.size() || byIndex[index].second == nullptr) return;
        report(fired, n, byIndex[index].first, *byIndex[index].second);
    });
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
        if (key == kOwnKey) continue;  // its wake-ups are counted by whoever slept
        auto pos = items.find(key);
        if (pos == items.end()) continue;
        // Reported once a wait: a look before the sleep may have asked the epoll set already,
        // and a ready descriptor is ready again at the second asking.
        report(fired, n, key, pos->second);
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
    // itself instead of being armed: its signallers need not ring the bell.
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
    m_state->gate = SpeedPolicy::process().gate(look);
    // Each object looked at is one more party of the look: they must fit the CPUs.
    const unsigned cpus = SpeedPolicy::process().cpus();
    m_state->max_hot = m_state->gate.budget() != 0 ? std::min<std::size_t>(speed::kLookedObjects, cpus - 1) : 0;
}

Expected<std::size_t, WaitError> WaitSet::wait(std::span<std::uint64_t> fired, std::uint32_t timeout_ms) noexcept {
    if (!m_state) return unexpected(WaitError::InvalidHandle);
    State& s = *m_state;
    ++s.waits;
    std::size_t n = 0;
    while (!s.pending.empty() && n < fired.size()) {
        const std::uint64_t key = s.pending.front();
        s.pending.erase(s.pending.begin());
        auto pos = s.items.find(key);
        if (pos == s.items.end()) continue;
        s.report(fired, n, key, pos->second);
    }
    s.take_bell(fired, n);
    s.look_at_hot(fired, n);
    // Found at once: traffic is close (as a wait whose event came within the look's budget).
    if (n != 0 && timeout_ms != 0 && s.gate.budget() != 0) s.gate.ended(0, false);
    const std::size_t room = std::min<std::size_t>(fired.size() - n, 128);
    if (room == 0) return n;
    const bool maySleep = n == 0 && timeout_ms != 0;
    if (maySleep) detail::flush_wake_batch();  // as wait_any: held wake-ups go before a sleep
    epoll_event ev[128];
    const bool timed = s.gate.budget() != 0 && maySleep;
    SpeedPolicy& policy = SpeedPolicy::process();
    const std::uint64_t start = timed ? SpeedPolicy::now() : 0;
    const bool look = timed && s.gate.wanted() && policy.may_look(2, start);
    if (look) {
        // Traffic is close: watch the bell for a moment before sleeping (its signallers ring it
        // without a wake-up while the set is awake), and ask the epoll set now and then for the
        // descriptors.
        const std::uint64_t step = s.gate.budget() / speed::kLookAsks;
        std::uint64_t ask = start + step;
        policy.look(start, s.gate.budget(), [&](std::uint64_t now) {
            s.take_bell(fired, n);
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
            // Found by looking: the descriptors were asked a moment ago, or are asked now.
            const std::uint64_t t = SpeedPolicy::now();
            s.gate.ended(t - start, true);
            if (t - s.asked_ns < step) return n;
        }
    }
    int timeout = 0;
    bool sleeps = false;
    if (n == 0 && timeout_ms != 0) s.arm_hot(fired, n);  // nobody looks at them while the set sleeps
    if (n == 0 && timeout_ms != 0) {
        // Asleep from here: a ring now pokes the port. The bell is looked at once more, so a ring
        // that came before it saw the set asleep is not missed.
        s.page->sleeping.store(1);
        s.take_bell(fired, n);
        if (n == 0) {
            sleeps = true;
            timeout = timeout_ms == kInfinite                            ? -1
                      : timeout_ms > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX
                                                                         : static_cast<int>(timeout_ms);
        } else if (s.page->sleeping.exchange(0) == 0) {
            ++s.owedWakeUps;  // a ring took it meanwhile and pokes
        }
    }
    const int k = ::epoll_wait(s.epfd, ev, static_cast<int>(std::min<std::size_t>(fired.size() - n, 128)), timeout);
    if (sleeps) {
        // Awake: rings set their bits and leave the port alone. One that took the flag before
        // sent a wake-up, read with the next few.
        if (s.page->sleeping.exchange(0) == 0) ++s.owedWakeUps;
        if (s.owedWakeUps >= kUndrainedWakeUps) {
            detail::discard_port_datagrams(s.port.fd);
            s.owedWakeUps = 0;
        }
    }
    if (timed) {
        s.asked_ns = SpeedPolicy::now();
        if (n == 0 || !look) s.gate.ended(s.asked_ns - start, look);
    }
    if (k < 0 && errno != EINTR) return unexpected(WaitError::Undefined);
    if (k > 0) s.collect(ev, k, fired, n);
    s.take_bell(fired, n);
    return n;
}

}  // namespace orvek::platform
