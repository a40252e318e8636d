// Tests of WaitSet (edge-triggered objects, level-triggered descriptors, across processes) and of waits on objects that a holder rewrote.
#include "kernel_test_support.hpp"
#include "raw_object.hpp"

#include "../src/linux/kernel_layout.hpp"
#include "../src/linux/wake_bell.hpp"

#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/object_root.hpp"
#include "platform/wait.hpp"
#include "platform/wait_set.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace orvek::platform;
using orvek::test::Child;
using orvek::test::RawObject;
using orvek::test::child_arg;
using orvek::test::spawn_child;
using orvek::test::split;
using orvek::test::unique_name;
using orvek::test::wait_child;

namespace {

std::vector<std::uint64_t> fired(WaitSet& set, std::uint32_t timeout_ms) {
    std::uint64_t keys[16];
    auto n = set.wait(keys, timeout_ms);
    EXPECT_TRUE(n);
    std::vector<std::uint64_t> out(keys, keys + (n ? *n : 0));
    std::sort(out.begin(), out.end());
    return out;
}

using Keys = std::vector<std::uint64_t>;

}  // namespace

TEST(WaitSetTest, ObjectsFireOnceUntilRearmedAndDescriptorsWhileReady) {
    auto sem = NamedSemaphore::create(unique_name("s"), OpenMode::CreateOnly, 0, 1000);
    auto ev = NamedEvent::create(unique_name("e"), OpenMode::CreateOnly, ResetMode::Auto, false);
    auto early = NamedSemaphore::create(unique_name("early"), OpenMode::CreateOnly, 1, 10);
    const int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The set goes before the objects it holds.
    auto set = WaitSet::create();
    ASSERT_TRUE(sem && ev && early && set && efd >= 0);
    ASSERT_TRUE(set->add(*sem, 1));
    ASSERT_TRUE(set->add(*ev, 2));
    ASSERT_TRUE(set->add(WaitItem::descriptor(efd), 3));
    EXPECT_FALSE(set->add(*sem, 1)) << "a key in use";
    EXPECT_EQ(fired(*set, 0), Keys{});

    // A release fires the semaphore once; later releases before rearm() stay quiet.
    ASSERT_TRUE(sem->release(3));
    EXPECT_EQ(fired(*set, 30000), Keys{1});
    ASSERT_TRUE(sem->release(1));
    EXPECT_EQ(fired(*set, 0), Keys{});
    EXPECT_EQ(sem->take_all(), 4);
    EXPECT_FALSE(set->rearm(1));
    ASSERT_TRUE(sem->release(1));
    EXPECT_EQ(fired(*set, 30000), Keys{1});
    // Signalled again before it was re-armed: rearm() says so and no wake-up follows.
    ASSERT_TRUE(sem->release(2));
    EXPECT_TRUE(set->rearm(1));
    EXPECT_EQ(sem->take_all(), 3);
    EXPECT_FALSE(set->rearm(1));
    EXPECT_EQ(fired(*set, 0), Keys{});

    // Events the same way; descriptors are reported while they are ready.
    ASSERT_TRUE(ev->set());
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(efd, &one, sizeof one), 8);
    // The descriptor is reported a moment after it became ready (its watcher rings the bell),
    // and then by every wait while it stays ready.
    Keys seen = fired(*set, 30000);
    if (seen == Keys{2}) seen.push_back(fired(*set, 30000).at(0));
    EXPECT_EQ(seen, (Keys{2, 3}));
    EXPECT_EQ(fired(*set, 0), Keys{3});
    EXPECT_EQ(fired(*set, 30000), Keys{3});
    std::uint64_t v = 0;
    ASSERT_EQ(::read(efd, &v, sizeof v), 8);
    EXPECT_EQ(fired(*set, 0), Keys{});

    // An object signalled before it is added is reported by the next wait; a removed one never.
    ASSERT_TRUE(set->add(*early, 4));
    EXPECT_EQ(fired(*set, 0), Keys{4});
    set->remove(1);
    ASSERT_TRUE(sem->release(1));
    EXPECT_EQ(fired(*set, 0), Keys{});
    EXPECT_EQ(set->size(), 3u);
    set->remove(3);
    ::close(efd);
}

// Child: releases the semaphore of its argument "name|count" in bursts with short pauses.
TEST(WaitSetChild, DISABLED_Releaser) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 2u);
    auto sem = NamedSemaphore::open(a[0]);
    ASSERT_TRUE(sem);
    const int count = std::stoi(a[1]);
    std::mt19937 rng(12345);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(sem->release(1));
        if (rng() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
    }
}

TEST(WaitSetTest, ReleasesOfAnotherProcessAreNeverLost) {
    const std::string name = unique_name("s");
    auto sem = NamedSemaphore::create(name, OpenMode::CreateOnly, 0, 1 << 30);
    auto set = WaitSet::create();
    ASSERT_TRUE(sem && set);
    ASSERT_TRUE(set->add(*sem, 7));
    constexpr int kCount = 20000;
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitSetChild.DISABLED_Releaser", name + "|" + std::to_string(kCount)));
    long long taken = 0;
    int quietWaits = 0;
    while (taken < kCount && quietWaits < 3) {
        const Keys k = fired(*set, 20000);
        if (k.empty()) {
            ++quietWaits;  // only when a wake-up was lost (or the machine stalls for a minute)
            continue;
        }
        EXPECT_EQ(k, Keys{7});
        do {
            taken += sem->take_all();
        } while (set->rearm(7));
    }
    EXPECT_EQ(taken, kCount);
    EXPECT_EQ(wait_child(child), 0);
}

// A party that looks before it sleeps tests the set again and again (a time-out of 0): a release
// meanwhile is found without a wake-up, and the test costs no sleep. A wait that finds nothing
// sleeps, and a release during that sleep wakes it. Every rearm() arms its object, and a removed
// object is forgotten whatever its signallers do.
TEST(WaitSetTest, ASetTestedAgainAndAgainIsRungWithoutAWakeUpAndASleepingOneIsWoken) {
    const std::string name = unique_name("s");
    auto sem = NamedSemaphore::create(name, OpenMode::CreateOnly, 0, 1000);
    RawObject raw(name);
    auto set = WaitSet::create();
    ASSERT_TRUE(sem && raw.valid() && set);
    ASSERT_TRUE(set->add(*sem, 5));
    const auto armed = [&] {
        for (auto& w : raw->waiters)
            if ((w.load() & detail::kArmedBit) != 0) return true;
        return false;
    };
    EXPECT_TRUE(armed());
    const pid_t owner = ::gettid();
    std::atomic<bool> sawAsleep{true};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sawAsleep = orvek::testing::ThreadAsleep(owner);
        (void)sem->release(1);
    });
    Keys got;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         got.empty() && std::chrono::steady_clock::now() < end;)
        got = fired(*set, 0);
    later.join();
    EXPECT_EQ(got, Keys{5});
    EXPECT_FALSE(sawAsleep.load()) << "a set tested again and again never sleeps";
    EXPECT_EQ(sem->take_all(), 1);
    EXPECT_FALSE(set->rearm(5));
    EXPECT_TRUE(armed()) << "rearm() arms";
    // Nothing comes: the wait sleeps, and a release during that sleep wakes it.
    EXPECT_EQ(fired(*set, 30), Keys{});
    EXPECT_TRUE(armed());
    std::thread sleeper([&] {
        EXPECT_TRUE(orvek::testing::WaitFor([&] { return orvek::testing::ThreadAsleep(owner); }, 30000));
        (void)sem->release(1);
    });
    EXPECT_EQ(fired(*set, 30000), Keys{5});
    sleeper.join();
    EXPECT_EQ(sem->take_all(), 1);
    EXPECT_FALSE(set->rearm(5));
    EXPECT_TRUE(armed());
    set->remove(5);
    ASSERT_TRUE(sem->release(1));
    EXPECT_EQ(fired(*set, 0), Keys{});
    EXPECT_EQ(set->size(), 0u);
}

// The bits of a bell: every item, at the edges of its words and of its summary words, is
// taken once, in order, and nothing else.
TEST(WaitSetBellTest, EveryItemsBitIsTakenOnceAcrossItsWords) {
    auto page = std::make_unique<detail::BellPage>();
    const std::uint32_t items[] = {0, 1, 63, 64, 4095, 4096, 4097, 40000, 65535};
    for (const std::uint32_t i : items) {
        page->ready[i / 64].fetch_or(std::uint64_t{1} << (i % 64));
        page->summary[i / detail::kBellItemsPerSummary].fetch_or(std::uint64_t{1} << (i / 64 % 64));
    }
    std::vector<std::uint32_t> taken;
    detail::take_rung(*page, detail::kBellSummaryWords, [&](std::uint32_t i) { taken.push_back(i); });
    EXPECT_EQ(taken, std::vector<std::uint32_t>(std::begin(items), std::end(items)));
    taken.clear();
    detail::take_rung(*page, detail::kBellSummaryWords, [&](std::uint32_t i) { taken.push_back(i); });
    EXPECT_TRUE(taken.empty()) << "taken bits are cleared";
    // Only the summary words in use are looked at.
    page->ready[4096 / 64].fetch_or(1);
    page->summary[1].fetch_or(1);
    detail::take_rung(*page, 1, [&](std::uint32_t i) { taken.push_back(i); });
    EXPECT_TRUE(taken.empty());
}

// A slot that names a bell nobody has (a holder made it up, or its set is gone) is freed by
// the first release that rings it; the release itself succeeds.
TEST(WaitSetBellTest, ASlotNamingNoBellIsFreedByTheReleaseThatRingsIt) {
    const std::string name = unique_name("s");
    auto sem = NamedSemaphore::create(name, OpenMode::CreateOnly, 0, 10);
    RawObject raw(name);
    ASSERT_TRUE(sem && raw.valid());
    raw->waiters[0].store(detail::bell_word(0x1234567, 3) | detail::kEdgeBit | detail::kArmedBit);
    raw->waiter_end.store(1);
    ASSERT_TRUE(sem->release(1));
    EXPECT_EQ(raw->waiters[0].load(), 0u);
    EXPECT_EQ(sem->take_all(), 1);
}

// Child: waits in a set on the semaphore of its argument "sem|ready" (releasing "ready" once it
// holds the set) until it is killed.
TEST(WaitSetChild, DISABLED_SleepInASet) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 2u);
    auto sem = NamedSemaphore::open(a[0]);
    auto ready = NamedSemaphore::open(a[1]);
    auto set = WaitSet::create();
    ASSERT_TRUE(sem && ready && set);
    ASSERT_TRUE(set->add(*sem, 1));
    ASSERT_TRUE(ready->release(1));
    for (;;) {
        std::uint64_t keys[4];
        (void)set->wait(keys, kInfinite);
        (void)sem->take_all();
        (void)set->rearm(1);
    }
}

// A set whose owner is killed asleep leaves its bell behind: the root's tidying removes it when
// nobody holds it, and the next release of its object frees the slot that named it. A release
// that finds the bell still there (held by a signaller) frees the slot too, soon: the bell's
// owner has ended (its process descriptor says so).
TEST(WaitSetBellTest, TheBellOfAKilledSetIsTidiedAndItsSlotsFreed) {
    for (const bool sweepFirst : {true, false}) {
        const std::string name = unique_name("s"), readyName = unique_name("ready");
        auto sem = NamedSemaphore::create(name, OpenMode::CreateOnly, 0, 1000);
        auto ready = NamedSemaphore::create(readyName, OpenMode::CreateOnly, 0, 10);
        RawObject raw(name);
        auto root = ObjectRoot::current();
        ASSERT_TRUE(sem && ready && raw.valid() && root);
        const auto bells = [&] {
            std::size_t n = 0;
            for (const auto& e : std::filesystem::directory_iterator((*root)->path()))
                n += e.path().filename().string().rfind(".b-", 0) == 0;
            return n;
        };
        const std::size_t before = bells();
        Child child;
        ASSERT_TRUE(spawn_child(child, "WaitSetChild.DISABLED_SleepInASet", name + "|" + readyName));
        ASSERT_EQ(*ready->wait(30000), WaitStatus::Signalled);
        const auto asleep = [&] {
            return orvek::testing::WaitFor([&] { return orvek::testing::AllThreadsAsleep(child.pid); }, 30000);
        };
        ASSERT_TRUE(asleep());
        EXPECT_EQ(bells(), before + 1);
        if (!sweepFirst) {
            // Rung once while its owner lives: this process holds the bell from then on.
            ASSERT_TRUE(sem->release(1));
            ASSERT_TRUE(orvek::testing::WaitFor([&] { return raw->state.load() == 0; }, 30000));  // taken there
            ASSERT_TRUE(asleep());
        }
        ::kill(child.pid, SIGKILL);
        EXPECT_EQ(wait_child(child), 1000 + SIGKILL);
        if (sweepFirst) {
            EXPECT_GE(const_cast<ObjectRoot*>(*root)->sweep(), 1u);
            EXPECT_EQ(bells(), before) << "a bell nobody holds is tidied";
        }
        const auto named = [&] {
            for (auto& w : raw->waiters)
                if ((w.load() & detail::kBellBit) != 0) return true;
            return false;
        };
        EXPECT_TRUE(named());
        // A ring that wakes nobody looks at the owner's end at most every tenth of a second.
        EXPECT_TRUE(orvek::testing::WaitFor([&] { return sem->release(1) && !named(); }, 30000))
            << (sweepFirst ? "no bell" : "a bell whose owner has ended");
        EXPECT_EQ(bells(), before) << "the signaller let the dead bell go";
    }
}

// Child: 64 threads wait on the event of its argument "event|ready", each releasing "ready" first.
TEST(WaitSetChild, DISABLED_ManyWaiters) { orvek::test::wait_in_every_waiter_slot(); }

TEST(WaitSetTest, AnObjectWhoseWaiterTableIsFullFailsAloneAndTheSetGoesOn) {
    const std::string evName = unique_name("ev"), readyName = unique_name("ready");
    auto ev = NamedEvent::create(evName, OpenMode::CreateOnly, ResetMode::Manual, false);
    auto ready = NamedSemaphore::create(readyName, OpenMode::CreateOnly, 0, 1000);
    auto other = NamedSemaphore::create(unique_name("other"), OpenMode::CreateOnly, 0, 10);
    auto set = WaitSet::create();
    ASSERT_TRUE(ev && ready && other && set);
    ASSERT_TRUE(set->add(*other, 1));
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitSetChild.DISABLED_ManyWaiters", evName + "|" + readyName));
    for (std::size_t i = 0; i < kMaxWaitersPerObject; ++i) ASSERT_EQ(*ready->wait(30000), WaitStatus::Signalled);
    // Each waiter takes its slot before it sleeps; wait until the table is full.
    RawObject raw(evName);
    ASSERT_TRUE(raw.valid());
    for (int i = 0; i < 3000; ++i) {
        std::size_t used = 0;
        for (auto& w : raw->waiters) used += w.load() != 0;
        if (used == kMaxWaitersPerObject) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto added = set->add(*ev, 2);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), WaitError::TooManyWaiters);
    ASSERT_TRUE(other->release(1));
    EXPECT_EQ(fired(*set, 30000), Keys{1});
    ASSERT_TRUE(ev->set());
    EXPECT_EQ(wait_child(child), 0);
}

TEST(HostileObjectTest, ASemaphoreRewrittenAsAManualEventStillCountsDown) {
    const std::string name = unique_name("s");
    auto sem = NamedSemaphore::create(name, OpenMode::CreateOnly, 0, 10);
    ASSERT_TRUE(sem);
    RawObject raw(name);
    ASSERT_TRUE(raw.valid());
    raw->kind = static_cast<std::uint8_t>(ObjectKind::Event);
    raw->limit = 1;  // "manual reset"
    raw->state.store(1);
    const WaitItem item[1] = {WaitItem(*sem)};
    auto r = wait_any(item, 0);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->timed_out());
    r = wait_any(item, 0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out()) << "taken like a semaphore's count, not left set";

    // An impossible count is taken at once by a wait set's owner; an impossible maximum
    // refuses the release.
    raw->state.store(INT_MAX);
    EXPECT_EQ(sem->take_all(), INT_MAX);
    EXPECT_EQ(sem->take_all(), 0);
    raw->limit = INT_MIN;
    auto rel = sem->release(1);
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error(), ObjectError::LimitExceeded);
}

// Child: takes the mutex of its argument, then sleeps until it is killed.
TEST(WaitSetChild, DISABLED_HoldMutex) {
    auto m = NamedMutex::open(child_arg());
    ASSERT_TRUE(m);
    ASSERT_EQ(*m->lock(kInfinite), WaitStatus::Signalled);
    for (;;) ::pause();
}

TEST(NamedMutexTest, HeldTurnsFalseWhenTheHolderIsKilled) {
    const std::string name = unique_name("m");
    auto m = NamedMutex::create(name, OpenMode::CreateOnly, false);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->held());
    ASSERT_EQ(*m->lock(0), WaitStatus::Signalled);
    EXPECT_TRUE(m->held());
    ASSERT_TRUE(m->unlock());
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitSetChild.DISABLED_HoldMutex", name));
    for (int i = 0; i < 3000 && !m->held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(m->held());
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(wait_child(child), 1000 + SIGKILL);
    EXPECT_FALSE(m->held());
    EXPECT_EQ(*m->lock(0), WaitStatus::Abandoned);
}

namespace {

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

/// The file of bell `id` (".b-" and ten hex digits).
std::string BellFile(std::uint64_t id) {
    char name[16];
    std::snprintf(name, sizeof name, ".b-%010llx", static_cast<unsigned long long>(id));
    return name;
}

/// A set served by a thread of its own: semaphore A (a client that may write anything into the
/// bell, or stop as it rings) and semaphore B (another client), whose releases it counts.
class ServedSet {
public:
    ServedSet() {
        auto sa = NamedSemaphore::create(unique_name("a"), OpenMode::CreateOnly, 0, 1 << 30);
        auto sb = NamedSemaphore::create(unique_name("b"), OpenMode::CreateOnly, 0, 1 << 30);
        auto e = NamedEvent::create(unique_name("stop"), OpenMode::CreateOnly, ResetMode::Manual, false);
        if (!sa || !sb || !e) return;
        a.emplace(std::move(*sa));
        b.emplace(std::move(*sb));
        stop.emplace(std::move(*e));
        auto s = WaitSet::create();
        if (!s || !s->add(*a, 1) || !s->add(*b, 2) || !s->add(*stop, 3)) return;
        m_set = std::move(*s);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ServedSet() {
        if (stop) (void)stop->set();
        if (m_thread.joinable()) m_thread.join();
    }
    [[nodiscard]] bool valid() const { return m_thread.joinable(); }
    /// Bell page and header of the set, mapped as any holder of A can map them.
    struct Raw {
        int fd = -1;
        std::uint8_t* base = nullptr;
        std::size_t size = 0;
        detail::ObjectHeader* header() const { return reinterpret_cast<detail::ObjectHeader*>(base); }
        detail::BellPage* page() const { return reinterpret_cast<detail::BellPage*>(bytes()); }
        std::uint8_t* bytes() const { return base + detail::kHeaderPage; }
        ~Raw() {
            if (base != nullptr) ::munmap(base, size);
            if (fd >= 0) ::close(fd);
        }
    };
    std::unique_ptr<Raw> MapBell() const {
        auto raw = std::make_unique<Raw>();
        RawObject obj(a->name());
        auto root = ObjectRoot::current();
        if (!obj.valid() || !root) return raw;
        for (auto& w : obj->waiters) {
            const std::uint64_t v = w.load();
            if ((v & detail::kBellBit) == 0) continue;
            const std::uint64_t id = (v & detail::kPortMask) >> detail::kBellIndexBits & detail::kBellIdMask;
            const std::string path = (*root)->path() + "/" + BellFile(id);
            raw->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            raw->size = detail::kHeaderPage + sizeof(detail::BellPage);
            void* p = ::mmap(nullptr, raw->size, PROT_READ | PROT_WRITE, MAP_SHARED, raw->fd, 0);
            if (p != MAP_FAILED) raw->base = static_cast<std::uint8_t*>(p);
            break;
        }
        return raw;
    }
    /// A's slot in its waiter table (as a ringer of A sees it).
    std::atomic<std::uint64_t>* SlotOfA(RawObject& obj) const {
        for (auto& w : obj->waiters)
            if ((w.load() & detail::kBellBit) != 0) return &w;
        return nullptr;
    }
    /// B released once by a process that opens the bell afresh: true when the set took it
    /// within `ms` (a silenced bell leaves it to the broker's tick, ten seconds).
    bool ReleaseOfBArrives(int ms = 9000) {
        const long before = m_gotB.load();
        m_releasedAt = NowMs();
        Child child;
        if (!spawn_child(child, "WaitSetChild.DISABLED_Releaser", b->name() + "|1")) return false;
        const bool ok = orvek::testing::WaitFor([&] { return m_gotB.load() > before; }, ms + 30000);
        const bool inTime = ok && m_lastLatencyMs.load() <= ms;
        EXPECT_EQ(wait_child(child), 0);
        return inTime;
    }
    /// How many releases of A there have been so far: those the set took and those it has not.
    [[nodiscard]] long ReleasesOfA() const { return m_gotA.load() + a->count(); }
    std::optional<NamedSemaphore> a, b;
    std::optional<NamedEvent> stop;

private:
    void Serve() {
        std::uint64_t keys[8];
        for (;;) {
            auto n = m_set.wait(keys, kInfinite);
            if (!n) return;
            for (std::size_t i = 0; i < *n; ++i) {
                if (keys[i] == 3) return;
                NamedSemaphore& s = keys[i] == 1 ? *a : *b;
                long got = 0;
                do {
                    got += s.take_all();
                } while (m_set.rearm(keys[i]));
                if (keys[i] == 1) m_gotA += got;
                if (keys[i] == 2 && got > 0) {
                    m_lastLatencyMs.store(static_cast<long>(NowMs() - m_releasedAt.load()));
                    m_gotB += got;
                }
            }
        }
    }

public:
    std::atomic<std::uint64_t> m_releasedAt{0};

private:
    WaitSet m_set;
    std::thread m_thread;
    std::atomic<long> m_gotA{0};
    std::atomic<long> m_gotB{0};
    std::atomic<long> m_lastLatencyMs{0};
};

}  // namespace

// Every byte of a set's bell may be written by any holder of one of its objects (a client of
// the broker): whatever one writes there, once or without end, another client's release still
// reaches the set at once, also from a process that opens the bell after the writing.
TEST(WaitSetBellTest, WhatAHolderWritesIntoTheBellNeverSilencesAnotherClient) {
    struct Case {
        const char* what;
        std::function<void(ServedSet::Raw&, std::mt19937&)> write;
    };
    const std::vector<Case> cases = {
        {"zeros over the page", [](ServedSet::Raw& r, std::mt19937&) { std::memset(r.bytes(), 0, sizeof(detail::BellPage)); }},
        {"ones over the page", [](ServedSet::Raw& r, std::mt19937&) { std::memset(r.bytes(), 0xFF, sizeof(detail::BellPage)); }},
        {"random bytes over the page",
         [](ServedSet::Raw& r, std::mt19937& rng) {
             std::uint8_t* p = r.bytes();
             for (std::size_t i = 0; i < sizeof(detail::BellPage); ++i) p[i] = static_cast<std::uint8_t>(rng());
         }},
        {"its first words (once a port and a closed mark) zeroed",
         [](ServedSet::Raw& r, std::mt19937&) { std::memset(r.bytes(), 0, 16); }},
        {"its first words set", [](ServedSet::Raw& r, std::mt19937&) { std::memset(r.bytes(), 0xFF, 16); }},
        {"the header's mark zeroed", [](ServedSet::Raw& r, std::mt19937&) { std::memset(r.base, 0, 16); }},
        {"random bytes over the header",
         [](ServedSet::Raw& r, std::mt19937& rng) {
             for (std::size_t i = 0; i < detail::kHeaderPage; ++i) r.base[i] = static_cast<std::uint8_t>(rng());
         }},
    };
    std::mt19937 rng(4242);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServedSet set;
        ASSERT_TRUE(set.valid());
        auto raw = set.MapBell();
        ASSERT_NE(raw->base, nullptr);
        ASSERT_TRUE(set.ReleaseOfBArrives()) << "before the writing";
        // Once, while the set sleeps.
        ASSERT_TRUE(orvek::testing::WaitFor([&] { return set.a->release(1).has_value(); }, 1000));
        c.write(*raw, rng);
        EXPECT_TRUE(set.ReleaseOfBArrives()) << "after one writing";
        // Without end, beside releases of both.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            std::mt19937 own(7);
            while (!done.load()) {
                c.write(*raw, own);
                (void)set.a->release(1);
                std::this_thread::yield();
            }
        });
        for (int round = 0; round < 3; ++round) {
                EXPECT_TRUE(set.ReleaseOfBArrives()) << "while it writes, round " << round;
        }
        done = true;
        writer.join();
        EXPECT_TRUE(set.ReleaseOfBArrives()) << "after the writer stopped";
    }
}

// Child: releases the semaphore of its argument without end, as fast as it can.
TEST(WaitSetChild, DISABLED_ReleaseForever) {
    auto sem = NamedSemaphore::open(child_arg());
    ASSERT_TRUE(sem);
    for (;;) (void)sem->release(1);
}

// A ringer that stops or dies anywhere in its ring costs at most its own release: another
// client's release still wakes the set at once. Its stops are played (its slot's armed bit taken,
// then its bit set without the wake-up) and real (a process ringing without end, stopped and
// killed wherever it was in its ringing).
TEST(WaitSetBellTest, ARingerThatStopsOrDiesMidRingDelaysOnlyItsOwnRelease) {
    {
        ServedSet set;
        ASSERT_TRUE(set.valid());
        RawObject obj(set.a->name());
        auto raw = set.MapBell();
        ASSERT_TRUE(obj.valid() && raw->base != nullptr);
        std::atomic<std::uint64_t>* slot = set.SlotOfA(obj);
        ASSERT_NE(slot, nullptr);
        ASSERT_TRUE(orvek::testing::WaitFor([&] { return (slot->load() & detail::kArmedBit) != 0; }, 30000));
        // It raised its count and took the armed bit, then stopped.
        obj->state.fetch_add(1);
        slot->fetch_and(~detail::kArmedBit);
        EXPECT_TRUE(set.ReleaseOfBArrives()) << "stopped after taking its slot";
        // It set its bit too, and stopped before the wake-up.
        const std::uint32_t index = static_cast<std::uint32_t>(slot->load() & ((1u << detail::kBellIndexBits) - 1));
        raw->page()->ready[index / 64].fetch_or(std::uint64_t{1} << (index % 64));
        EXPECT_TRUE(set.ReleaseOfBArrives()) << "stopped before its wake-up";
    }
    for (const int sig : {SIGSTOP, SIGKILL}) {
        ServedSet set;
        ASSERT_TRUE(set.valid());
        std::mt19937 rng(static_cast<unsigned>(sig));
        for (int round = 0; round < 4; ++round) {
            Child ringer;
            const long before = set.ReleasesOfA();
            ASSERT_TRUE(spawn_child(ringer, "WaitSetChild.DISABLED_ReleaseForever", set.a->name()));
            // Stopped in its ringing: not in the opens before it (of A, and of the bell at its first
            // ring; a process stopped there holds the root's namespace lock, and every open waits
            // for it). Its second release comes after its first ring. (A may stay silenced by a
            // ringer stopped in a round before: the set is not told of A's releases then.)
            ASSERT_TRUE(orvek::testing::WaitFor([&] { return set.ReleasesOfA() >= before + 2; }, 60000))
                << "round " << round;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
            ::kill(ringer.pid, sig);
            EXPECT_TRUE(set.ReleaseOfBArrives()) << (sig == SIGSTOP ? "stopped" : "killed") << ", round " << round;
            if (sig == SIGSTOP) ::kill(ringer.pid, SIGKILL);
            (void)wait_child(ringer);
        }
    }
}
