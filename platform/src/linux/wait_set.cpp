// WaitSet: a bell whose bits the signallers of its objects ring and whose word its owner sleeps on, and a watcher thread that rings it for the set's descriptors.
#include "platform/wait_set.hpp"

#include "platform/sys_call.hpp"

#include "kernel_layout.hpp"
#include "wake_bell.hpp"
#include "wake_port.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvek::platform {

namespace {
/// The epoll key of the watcher's stop descriptor, and the mark of a bell bit that names no item.
constexpr std::uint64_t kOwnKey = UINT64_MAX;
/// Once a ring went missing or a bit named what was not rung (a holder wrote into the bell), the
/// set sleeps at most kSuspectSliceMs at a time and looks at every armed object after each sleep,
/// until kSuspectHoldMs pass without another sign: a message whose ring a holder wiped out waits
/// that slice at most.
constexpr std::uint32_t kSuspectSliceMs = 10;
constexpr std::uint64_t kSuspectHoldMs = 1000;

long private_futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) noexcept {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                     nullptr, 0);
}
}  // namespace

struct WaitSet::State {
    struct Item {
        // Objects: the shared header, the waiter slot, the word it holds and the item's bell bit.
        detail::ObjectHeader* header = nullptr;
        bool event = false;
        bool armed = false;  // the slot is armed: a ring of it is genuine, and its owner is not at it
        int slot = -1;
        std::uint64_t word = 0;  // bell word | edge bit (without the armed bit)
        std::uint32_t index = 0;
        // Descriptors.
        int fd = -1;
        std::uint64_t fired_wait = 0;  // the wait that last reported it
    };
    detail::ObjectHandle bell;
    detail::BellPage* page = nullptr;
    std::uint64_t bellId = 0;
    std::uint32_t lastRung = 0;  // the bell's word as the owner last saw it (it only grows)
    std::uint64_t suspectUntil = 0;
    std::unordered_map<std::uint64_t, Item> items;
    std::vector<std::pair<std::uint64_t, Item*>> byIndex;  // bell bit -> item (kOwnKey: free or own)
    std::vector<std::uint32_t> freeIndexes;
    std::size_t summaryWords = 1;        // summary words of the bell that name items
    std::vector<std::uint64_t> pending;  // objects found signalled when they were added or armed
    std::uint64_t waits = 0;             // waits so far
    // Descriptors: an epoll set that the watcher sleeps in, ringing the bell's own item when one
    // is ready; the owner then asks the epoll set at each wait until none is ready, and hands it
    // back to the watcher.
    int epfd = -1;
    int stopFd = -1;
    std::size_t descriptors = 0;
    std::thread watcher;
    std::atomic<std::uint32_t> watchGate{1};  // 1: the watcher may sleep in the epoll set
    std::atomic<bool> stopping{false};
    bool descRung = false;  // the watcher rang: the epoll set has a ready descriptor
    bool descLive = false;  // the owner asks the epoll set itself (the watcher waits)

    bool arm(Item& it) noexcept;
    void report(std::span<std::uint64_t> fired, std::size_t& n, std::uint64_t key, Item& it) noexcept;
    void take_bell(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void ask_descriptors(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void verify(std::span<std::uint64_t> fired, std::size_t& n) noexcept;
    void suspect() noexcept { suspectUntil = detail::monotonic_ms() + kSuspectHoldMs; }
    [[nodiscard]] bool suspicious() const noexcept { return suspectUntil != 0 && detail::monotonic_ms() < suspectUntil; }
    bool start_watcher() noexcept;
    void watch() noexcept;

    ~State() {
        if (watcher.joinable()) {
            stopping.store(true);
            const std::uint64_t one = 1;
            (void)!::write(stopFd, &one, sizeof one);
            watchGate.store(1);
            private_futex(&watchGate, FUTEX_WAKE, 1);
            watcher.join();
        }
        // Rings from now on find no slot of ours.
        for (auto& [key, item] : items) release(item);
        if (epfd >= 0) (void)sys_call_once([&] { return ::close(epfd); });
        if (stopFd >= 0) (void)sys_call_once([&] { return ::close(stopFd); });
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
            --descriptors;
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
        set.m_state->byIndex.emplace_back(kOwnKey, nullptr);  // the bell's own item
    } catch (...) {
        return unexpected(WaitError::NoResources);
    }
    State& s = *set.m_state;
    if (!detail::make_bell(s.bell, s.bellId)) {
        return unexpected(errno == EMFILE || errno == ENFILE ? WaitError::TooManyHandles : WaitError::NoResources);
    }
    s.page = static_cast<detail::BellPage*>(s.bell.payload());
    s.lastRung = s.page->rung.load();
    return set;
}

std::size_t WaitSet::size() const noexcept { return m_state ? m_state->items.size() : 0; }

bool WaitSet::State::start_watcher() noexcept {
    const auto failed = [] {
        return false;
    };
    auto fd = sys_call([] { return ::epoll_create1(EPOLL_CLOEXEC); });
    if (!fd.ok()) {
        errno = fd.error;
        return failed();
    }
    epfd = fd.value;
    auto stop = sys_call([] { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    if (!stop.ok()) {
        errno = stop.error;
        return failed();
    }
    stopFd = stop.value;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kOwnKey;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, stopFd, &ev) != 0) return failed();
    try {
        watcher = std::thread([this] { watch(); });
    } catch (...) {
        errno = EAGAIN;
        return failed();
    }
    return true;
}

void WaitSet::State::watch() noexcept {
    for (;;) {
        while (watchGate.load() == 0 && !stopping.load()) private_futex(&watchGate, FUTEX_WAIT, 0);
        if (stopping.load()) return;
        epoll_event ev[1];
        const int k = ::epoll_wait(epfd, ev, 1, -1);
        if (stopping.load()) return;
        if (k <= 0) continue;  // interrupted
        watchGate.store(0);
        (void)detail::ring_page(*page, detail::kBellOwnIndex);
    }
}

Expected<void, WaitError> WaitSet::add(const WaitItem& item, std::uint64_t key) noexcept {
    if (!m_state) return unexpected(WaitError::InvalidHandle);
    State& s = *m_state;
    if (key == kOwnKey || s.items.count(key) != 0) return unexpected(WaitError::InvalidArgument);
    State::Item it;
    switch (item.m_kind) {
    case WaitItem::Kind::None: return unexpected(WaitError::InvalidHandle);
    case WaitItem::Kind::Unheld: return unexpected(WaitError::InvalidArgument);
    case WaitItem::Kind::Descriptor: {
        if (s.epfd < 0 && !s.start_watcher()) {
            return unexpected(errno == EMFILE || errno == ENFILE ? WaitError::TooManyHandles : WaitError::NoResources);
        }
        epoll_event ev{};
        ev.events = ((item.m_events & POLLIN) ? EPOLLIN : 0u) | ((item.m_events & POLLOUT) ? EPOLLOUT : 0u) |
                    ((item.m_events & POLLPRI) ? EPOLLPRI : 0u);
        ev.data.u64 = key;
        if (::epoll_ctl(s.epfd, EPOLL_CTL_ADD, item.m_fd, &ev) != 0) {
            return unexpected(errno == ENOMEM || errno == ENOSPC ? WaitError::NoResources : WaitError::InvalidHandle);
        }
        it.fd = item.m_fd;
        ++s.descriptors;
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
        it.armed = true;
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
            if (State::disarm_if_signalled(added)) {
                added.armed = false;
                s.pending.push_back(key);
            }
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
    if (it.slot < 0) {
        it.armed = false;
        return detail::is_signalled(it.header, it.event);  // table full: the owner keeps looking
    }
    it.armed = !disarm_if_signalled(it);
    return !it.armed;
}

void WaitSet::State::report(std::span<std::uint64_t> fired, std::size_t& n, std::uint64_t key, Item& it) noexcept {
    it.armed = false;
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
    bool stray = false;
    detail::take_rung(*page, summaryWords, [&](std::uint32_t index) {
        if (index == detail::kBellOwnIndex) {
            descRung = true;
            return;
        }
        // A bit of an item since removed, or one a holder wrote, is nobody's.
        if (index >= byIndex.size() || byIndex[index].second == nullptr) {
            stray = true;
            return;
        }
        Item& it = *byIndex[index].second;
        if (!it.armed) return;  // found already (by its state, or by a look at every object)
        // A genuine ring took the armed bit of the slot first.
        if (it.slot >= 0 && it.header->waiters[it.slot].load() == (it.word | detail::kArmedBit)) {
            stray = true;
            return;
        }
        report(fired, n, byIndex[index].first, it);
    });
    if (stray) {
        suspect();
        verify(fired, n);
    }
}

void WaitSet::State::verify(std::span<std::uint64_t> fired, std::size_t& n) noexcept {
    // Every armed object, by its own slot and state: what a ring whose bit went missing left.
    for (auto& [key, it] : items) {
        if (it.header == nullptr || !it.armed) continue;
        if (it.slot < 0) {
            if (arm(it)) report(fired, n, key, it);
            continue;
        }
        const std::uint64_t w = it.header->waiters[it.slot].load();
        if ((w & ~detail::kArmedBit) != it.word) {
            if (arm(it)) report(fired, n, key, it);  // rewritten by a holder: taken again
        } else if ((w & detail::kArmedBit) == 0 || disarm_if_signalled(it)) {
            report(fired, n, key, it);
        }
    }
}

void WaitSet::State::ask_descriptors(std::span<std::uint64_t> fired, std::size_t& n) noexcept {
    if (!descRung && !descLive) return;
    const std::size_t room = std::min<std::size_t>(fired.size() - n, 128);
    if (room == 0) return;  // asked by the next wait
    descRung = false;
    epoll_event ev[128];
    const int k = ::epoll_wait(epfd, ev, static_cast<int>(room), 0);
    int reported = 0;
    for (int i = 0; i < k; ++i) {
        const std::uint64_t key = ev[i].data.u64;
        if (key == kOwnKey) continue;
        auto pos = items.find(key);
        if (pos == items.end()) continue;
        report(fired, n, key, pos->second);
        ++reported;
    }
    descLive = reported > 0;
    if (!descLive) {
        // None ready: the watcher sleeps in the epoll set again and rings for the next.
        watchGate.store(1);
        private_futex(&watchGate, FUTEX_WAKE, 1);
    }
}

bool WaitSet::rearm(std::uint64_t key) noexcept {
    if (!m_state) return false;
    State& s = *m_state;
    auto pos = s.items.find(key);
    if (pos == s.items.end() || pos->second.header == nullptr) return false;
    return s.arm(pos->second);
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
    const auto take = [&] {
        s.take_bell(fired, n);
        s.ask_descriptors(fired, n);
    };
    take();
    if (n != 0 || timeout_ms == 0 || fired.empty()) return n;
    detail::flush_wake_batch();  // as wait_any: held wake-ups go before a sleep
    const std::uint64_t begun = detail::monotonic_ms();
    for (;;) {
        // The word first, then the bits: a ring after the look at the bits moves the word on, so
        // the sleep below does not begin (or is woken).
        const std::uint32_t seen = s.page->rung.load();
        if (seen - s.lastRung > UINT32_MAX / 2) {
            s.suspect();  // the word went back: a holder wrote it
            s.verify(fired, n);
        }
        s.lastRung = seen;
        take();
        if (n != 0) break;
        std::uint32_t slice = timeout_ms;
        if (timeout_ms != kInfinite) {
            const std::uint64_t elapsed = detail::monotonic_ms() - begun;
            if (elapsed >= timeout_ms) break;
            slice = static_cast<std::uint32_t>(timeout_ms - elapsed);
        }
        const bool wary = s.suspicious();
        if (wary && slice > kSuspectSliceMs) slice = kSuspectSliceMs;
        const int r = detail::sleep_on_page(*s.page, seen, slice);
        if (r != 0 && r != EAGAIN && r != ETIMEDOUT && r != EINTR) return unexpected(WaitError::Undefined);
        take();
        // Woken with no bit of a genuine ring, or a wary slice ended: every armed object is looked at.
        if (n == 0 && (r == 0 || (wary && r == ETIMEDOUT))) s.verify(fired, n);
        if (n != 0) break;
    }
    return n;
}

}  // namespace orvek::platform
