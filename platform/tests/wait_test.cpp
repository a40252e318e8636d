// Tests of wait_any across processes: every kind of item, lowest index first, 200 objects, killed waiters, no lost wake-ups.
#include "kernel_test_support.hpp"
#include "raw_object.hpp"

#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/process_handle.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"
#include "platform/wait.hpp"
#include "platform/wait_set.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/resource.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace orvek::platform;
using orvek::Expected;
using orvek::unexpected;
using orvek::test::Child;
using orvek::test::RawObject;
using orvek::test::child_arg;
using orvek::test::spawn_child;
using orvek::test::split;
using orvek::test::unique_name;
using orvek::test::wait_child;

namespace {

// Checks wait_any and the waits of single objects from one thread, from several threads and across
// processes. A parent test creates uniquely named objects, spawns a child that runs one of the
// DISABLED_ tests, and passes it the names joined by "|" so that it can open the same objects. The
// child reports through an event or semaphore that it has got far enough; several parents then
// also wait until it is asleep, so that the signal has to wake a sleeper and is not simply found
// on entry. What the child saw comes back in its exit code, which wait_child returns, with 1000
// added to the signal number for a killed child.
std::vector<NamedEvent> make_events(const std::string& base, int n, ResetMode mode) {
    std::vector<NamedEvent> v;
    for (int i = 0; i < n; ++i) {
        auto e = NamedEvent::create(base + "-" + std::to_string(i), OpenMode::CreateOnly, mode, false);
        EXPECT_TRUE(e);
        // A creation that fails is recorded and left out, so the vector gets shorter and later
        // events move down one index. Tests that compare indexes rely on all n being there.
        if (e) v.push_back(std::move(e.value()));
    }
    return v;
}

// Item i is event i, which is what lets the tests compare a returned index with the number in an
// event's name.
std::vector<WaitItem> items_of(const std::vector<NamedEvent>& v) { return {v.begin(), v.end()}; }

}  // namespace

// The events take indexes 0 to 4 and the semaphore index 5. Event 3 is set before event 1, yet 1
// must come back first, so the order of the list decides and not the order of signalling. The
// semaphore's count of 2 then gives 5 twice, and the sixth poll finds nothing left.
TEST(WaitAnyTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    auto ev = make_events(unique_name("e"), 5, ResetMode::Auto);
    auto sem = NamedSemaphore::create(unique_name("s"), OpenMode::CreateOnly, 2, 10);
    ASSERT_TRUE(sem);
    ASSERT_TRUE(ev[3].set());
    ASSERT_TRUE(ev[1].set());
    std::vector<WaitItem> items = items_of(ev);
    items.push_back(*sem);
    for (std::size_t expected : {1u, 3u, 5u, 5u}) {
        auto r = wait_any(items, 0);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, WaitStatus::Signalled);
        EXPECT_EQ(r->index, expected);
    }
    auto r = wait_any(items, 0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out());
    EXPECT_EQ(sem->count(), 0);
    // A manual-reset event is not consumed and keeps winning.
    auto manual = NamedEvent::create(unique_name("m"), OpenMode::CreateOnly, ResetMode::Manual, true);
    ASSERT_TRUE(manual);
    // ev[0] is auto-reset and was never set, so it stays silent in front of the manual event and
    // each of the three polls has to pass over it to index 1.
    std::vector<WaitItem> two{ev[0], *manual};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wait_any(two, 0)->index, 1u);
}

TEST(WaitAnyTest, TimeOutsOfZeroFiniteAndEmptyLists) {
    auto ev = make_events(unique_name("e"), 2, ResetMode::Auto);
    auto items = items_of(ev);
    // Zero only polls, while 1 and 25 may really sleep; all three must end as a time-out in a
    // valid result, not as an error.
    for (std::uint32_t t : {0u, 1u, 25u}) {
        auto r = wait_any(items, t);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->timed_out()) << t;
    }
    // With no items nothing can signal, so the wait just runs out; an empty list is not an invalid
    // argument.
    auto empty = wait_any({}, 5);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->timed_out());
}

TEST(WaitAnyTest, InvalidItemsAreRefused) {
    // A default-constructed event has no object behind it. Making an item from it is allowed, and
    // the refusal comes from wait_any, even with a time-out of 0.
    NamedEvent closed;
    WaitItem bad[] = {WaitItem(closed)};
    auto r = wait_any(bad, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WaitError::InvalidHandle);
    // A descriptor number nothing holds: a freshly closed one could be taken again at once by
    // another thread, so the highest number below the limit that is not open is used.
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The search starts one below the limit, capped at 1048576 so that a huge limit still fits an
    // int: a limit of 1024 starts at 1023. It steps down past numbers that are open and stops at 2
    // at the latest.
    int unused = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1u << 20)) - 1;
    while (unused > 2 && ::fcntl(unused, F_GETFD) != -1) --unused;
    WaitItem gone[] = {WaitItem::descriptor(unused)};
    auto g = wait_any(gone, 10);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), WaitError::InvalidHandle);
    // One item more than the maximum. The answer must be InvalidArgument, so the number of items
    // is what gets refused here and not the descriptor that is repeated in them.
    std::vector<WaitItem> tooMany(kMaxWaitItems + 1, WaitItem::descriptor(0));
    auto t = wait_any(tooMany, 0);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), WaitError::InvalidArgument);
}

// A wait whose time-out runs out before it first sleeps (a thread's first wait makes its port;
// a busy machine) still looks at its descriptors once: a ready one is no time-out.
TEST(WaitAnyTest, AReadyDescriptorIsSeenByAWaitWhoseTimeOutRunsOutBeforeItSleeps) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // The byte is never read, so the socket stays readable through all 300 rounds and a time-out
    // in any round is a miss.
    ASSERT_EQ(::write(sv[1], "x", 1), 1);
    auto ev = NamedEvent::create(unique_name("e"), OpenMode::CreateOnly, ResetMode::Auto, false);
    ASSERT_TRUE(ev);
    WaitItem items[] = {*ev, WaitItem::descriptor(sv[0])};
    // A plain int is enough although threads write it: one thread runs at a time, and join orders
    // its write before the next round and before the final check.
    int missed = 0;
    for (int i = 0; i < 300; ++i) {
        // One millisecond: the clock's next tick often comes before the sleep.
        std::thread t([&] {
            auto r = wait_any(items, 1);
            if (!r || r->status != WaitStatus::Signalled || r->index != 1) ++missed;
        });
        t.join();
    }
    EXPECT_EQ(missed, 0);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(WaitAnyTest, SocketsThreadsAndTheQueueWakeAWait) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto ev = NamedEvent::create(unique_name("e"), OpenMode::CreateOnly, ResetMode::Auto, false);
    ASSERT_TRUE(ev);
    // Taken before the worker starts, because gettid() inside the lambda would give the worker's
    // own id and it would then wait for itself to fall asleep.
    const pid_t waiter = ::gettid();
    auto worker = Thread::start([&] {
        // The byte is written only once the main thread sleeps, so the wait below is ended by a
        // wake-up and not by a socket that was ready from the start.
        EXPECT_TRUE(orvek::testing::WaitFor([&] { return orvek::testing::ThreadAsleep(waiter); }, 30000));
        EXPECT_EQ(::write(sv[1], "x", 1), 1);
        return 77u;
    });
    ASSERT_TRUE(worker);
    std::vector<WaitItem> items{*ev, WaitItem::descriptor(sv[0])};
    auto r = wait_any(items, 30000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->index, 1u);
    EXPECT_EQ(wait_any(items, 0)->index, 1u) << "a socket is not consumed";
    items.push_back(*worker);
    char c;
    // Takes the byte out, so that from here the socket is no longer readable.
    ASSERT_EQ(::read(sv[0], &c, 1), 1);
    // The span holds only the worker, and indexes count from the start of the span: the worker is
    // item 2 of the vector but comes back as 0.
    auto w = wait_any(std::span(items).subspan(2), 30000);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->index, 0u);
    EXPECT_EQ(worker->join(), 77u);
    EXPECT_EQ(worker->exit_code(), 77u);
    // The queue is index n, after every item.
    EXPECT_EQ(post_thread_message(current_thread_id(), kWmUser, 0, 0).error(), PostError::InvalidThread)
        << "no queue yet";
    ASSERT_TRUE(ensure_thread_queue());
    ASSERT_TRUE(post_thread_message(current_thread_id(), kWmUser + 1, 0, 0));
    // With one item the queue's index is 1. The message was posted before the wait, so the wait
    // has to notice input that is already there.
    std::vector<WaitItem> one{*ev};
    auto q = wait_any(one, 30000, QueueWake::PostedMessages);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->index, 1u);
    // The message is still queued, so event and queue are both ready and index 0 must win. That
    // wait also consumes the auto-reset event, which leaves the queue as the only ready source for
    // the QueueWake::None check.
    ASSERT_TRUE(ev->set());
    EXPECT_EQ(wait_any(one, 0, QueueWake::AllInput)->index, 0u) << "objects come before the queue";
    EXPECT_EQ(wait_any(one, 0, QueueWake::None)->status, WaitStatus::Timeout) << "the queue is watched only when asked";
    ASSERT_TRUE(peek_message());
    ::close(sv[0]);
    ::close(sv[1]);
}

// Child: a waiter. Argument "kind|ready|dummy|target": waits on [dummy, target]
// and exits with 10 + the index that woke it.
TEST(WaitChild, DISABLED_Waiter) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 4u);
    auto ready = NamedEvent::open(a[1]);
    auto dummy = NamedEvent::open(a[2]);
    ASSERT_TRUE(ready && dummy);
    // Both handles start as errors and are declared outside the branches, so the one that gets
    // opened stays open until the wait is over. Declared inside a branch it would be closed before
    // wait_any runs.
    Expected<NamedEvent, ObjectError> ev = unexpected(ObjectError::NotFound);
    Expected<NamedSemaphore, ObjectError> sem = unexpected(ObjectError::NotFound);
    std::vector<WaitItem> items{*dummy};
    if (a[0] == "semaphore") {
        sem = NamedSemaphore::open(a[3]);
        ASSERT_TRUE(sem);
        items.push_back(*sem);
    } else {
        ev = NamedEvent::open(a[3]);
        ASSERT_TRUE(ev);
        items.push_back(*ev);
    }
    // Set before the wait begins, so it shows only that the objects are open. The parent must
    // still check that this process sleeps before it signals.
    ASSERT_TRUE(ready->set());
    auto r = wait_any(items, 30000);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->timed_out());
    // Looks at the object after the wake-up: a semaphore released by 1 is back at 0, an auto-reset
    // event is clear, and a manual one is still set. A pulse gets no such check, since the parent
    // may be pulsing again.
    if (a[0] == "semaphore") {
        ASSERT_EQ(sem->count(), 0) << "consumed";
    } else if (a[0] == "auto") {
        ASSERT_FALSE(ev->is_set()) << "consumed";
    } else if (a[0] == "manual") {
        ASSERT_TRUE(ev->is_set()) << "stays set";
    }
    // _exit does not flush stdio buffers, so any failure text still held there would be lost
    // without this.
    std::fflush(nullptr);
    ::_exit(10 + static_cast<int>(r->index));
}

TEST(WaitAcrossProcessesTest, AWaiterInAnotherProcessIsWokenByEachKindOfObject) {
    for (std::string kind : {"manual", "auto", "semaphore", "pulse"}) {
        SCOPED_TRACE(kind);
        const std::string ready = unique_name(kind + "-ready"), dummy = unique_name(kind + "-dummy"),
                          target = unique_name(kind + "-target");
        // The ready event is manual-reset, so it stays set if the child gets there before the
        // parent waits. The dummy is never set, which makes index 1 the only one that can wake the
        // child: 10 + 1 = 11.
        auto readyEv = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
        auto dummyEv = NamedEvent::create(dummy, OpenMode::CreateOnly, ResetMode::Manual, false);
        ASSERT_TRUE(readyEv && dummyEv);
        Expected<NamedEvent, ObjectError> ev = unexpected(ObjectError::NotFound);
        Expected<NamedSemaphore, ObjectError> sem = unexpected(ObjectError::NotFound);
        if (kind == "semaphore") {
            sem = NamedSemaphore::create(target, OpenMode::CreateOnly, 0, 99999);
            ASSERT_TRUE(sem);
        } else {
            ev = NamedEvent::create(target, OpenMode::CreateOnly, kind == "auto" ? ResetMode::Auto : ResetMode::Manual,
                                    false);
            ASSERT_TRUE(ev);
        }
        Child child;
        ASSERT_TRUE(spawn_child(child, "WaitChild.DISABLED_Waiter", kind + "|" + ready + "|" + dummy + "|" + target));
        ASSERT_EQ(*readyEv->wait(30000), WaitStatus::Signalled);
        ASSERT_TRUE(
            orvek::testing::WaitFor([&] { return orvek::testing::ThreadAsleep(child.pid); }, 30000));  // in its wait
        auto childProcess = ProcessHandle::open(static_cast<std::uint32_t>(child.pid));
        ASSERT_TRUE(childProcess);
        if (kind == "semaphore") {
            // release returns the count from before the call, so 0 also shows that nothing was
            // released earlier.
            ASSERT_EQ(*sem->release(1), 0);
        } else if (kind == "pulse") {
            // The pulse reaches the waiter once it is registered; repeat until it ends.
            for (int i = 0; i < 5000 && childProcess->alive(); ++i) {
                // A pulse leaves no state behind, so one that comes while the child is not
                // registered has no effect. The wait on the process paces the loop at about 2 ms a
                // round and ends it early once the child has gone.
                ASSERT_TRUE(ev->pulse());
                (void)childProcess->wait(2);
            }
        } else {
            ASSERT_TRUE(ev->set());
        }
        EXPECT_EQ(wait_child(child), 11);
    }
}

TEST(WaitAcrossProcessesTest, ProcessAndThreadHandlesAreSignalledWhenTheyEnd) {
    const std::string ready = unique_name("ready"), dummy = unique_name("dummy"), target = unique_name("target");
    auto readyEv = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
    auto dummyEv = NamedEvent::create(dummy, OpenMode::CreateOnly, ResetMode::Manual, false);
    auto targetEv = NamedEvent::create(target, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(readyEv && dummyEv && targetEv);
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitChild.DISABLED_Waiter", "manual|" + ready + "|" + dummy + "|" + target));
    ASSERT_EQ(*readyEv->wait(30000), WaitStatus::Signalled);
    auto proc = ProcessHandle::open(static_cast<std::uint32_t>(child.pid));
    auto thread = ThreadHandle::open(static_cast<std::uint32_t>(child.pid));  // its main thread
    ASSERT_TRUE(proc && thread);
    EXPECT_TRUE(proc->alive());
    EXPECT_TRUE(thread->alive());
    EXPECT_EQ(thread->identity().pid, static_cast<std::uint32_t>(child.pid));
    // The thread stands before the process on purpose. Both become signalled when the child ends,
    // and the lower index, 1, is the one to be reported.
    std::vector<WaitItem> items{*dummyEv, *thread, *proc};
    // A poll while the child still waits: neither handle may count as signalled just because it is
    // open.
    EXPECT_TRUE(wait_any(items, 0)->timed_out());
    ASSERT_TRUE(targetEv->set());
    auto r = wait_any(items, 30000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->index, 1u);
    EXPECT_EQ(*proc->wait(30000), WaitStatus::Signalled);
    EXPECT_FALSE(proc->alive());
    EXPECT_FALSE(thread->alive());
    EXPECT_EQ(wait_child(child), 11);
    // Asked after wait_child has collected the exit status, so the identity must count as dead
    // once the process is completely gone.
    EXPECT_FALSE(is_thread_alive(thread->identity()));
}

// Child: sets the event numbered in its argument "base|n|i...".
TEST(WaitChild, DISABLED_SetEvents) {
    auto a = split(child_arg());
    ASSERT_GE(a.size(), 2u);
    // Field 0 is the base name and the rest are numbers, so "b|199|64" sets "b-199" and then
    // "b-64", the names make_events gives.
    for (std::size_t k = 1; k < a.size(); ++k) {
        auto e = NamedEvent::open(a[0] + "-" + a[k]);
        ASSERT_TRUE(e);
        ASSERT_TRUE(e->set());
    }
}

TEST(WaitAcrossProcessesTest, TwoHundredObjectsInOneWait) {
    const std::string base = unique_name("many");
    auto ev = make_events(base, 200, ResetMode::Auto);
    ASSERT_EQ(ev.size(), 200u);
    auto items = items_of(ev);
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitChild.DISABLED_SetEvents", base + "|173"));
    // The child may set event 173 before or during this wait; either way the wait must report it
    // and consume it. If it stayed set, the second half would see 173 between 150 and 199.
    auto r = wait_any(items, 30000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->index, 173u);
    EXPECT_EQ(wait_child(child), 0);
    // Lowest first among many, each consumed once.
    Child second;
    ASSERT_TRUE(spawn_child(second, "WaitChild.DISABLED_SetEvents", base + "|199|64|150|0"));
    // The child has ended before the polls start, so all four events are set by then. They were
    // set in the order 199, 64, 150, 0 and must come back in ascending order.
    EXPECT_EQ(wait_child(second), 0);
    for (std::size_t expected : {0u, 64u, 150u, 199u}) {
        auto w = wait_any(items, 0);
        ASSERT_TRUE(w);
        ASSERT_FALSE(w->timed_out());
        EXPECT_EQ(w->index, expected);
    }
    EXPECT_TRUE(wait_any(items, 0)->timed_out());
}

// Child: 64 threads wait on the event in its argument "event|ready"; each
// releases "ready" (a semaphore) just before it waits.
TEST(WaitChild, DISABLED_ManyWaiters) { orvek::test::wait_in_every_waiter_slot(); }

TEST(WaitAcrossProcessesTest, WaitersKilledWithSigkillLeaveNoWaiterSlotsBehind) {
    const std::string evName = unique_name("ev"), readyName = unique_name("ready");
    auto ev = NamedEvent::create(evName, OpenMode::CreateOnly, ResetMode::Auto, false);
    auto ready = NamedSemaphore::create(readyName, OpenMode::CreateOnly, 0, 1000);
    ASSERT_TRUE(ev && ready);
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitChild.DISABLED_ManyWaiters", evName + "|" + readyName));
    // Takes one release for each of the kMaxWaitersPerObject slots, so every thread of the child
    // has come as far as its wait before the check that all of them sleep.
    for (std::size_t i = 0; i < kMaxWaitersPerObject; ++i) ASSERT_EQ(*ready->wait(30000), WaitStatus::Signalled);
    // Each releases "ready" just before its wait: kill them once all sleep in it.
    ASSERT_TRUE(orvek::testing::WaitFor([&] { return orvek::testing::AllThreadsAsleep(child.pid); }, 30000));
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(wait_child(child), 1000 + SIGKILL);
    // The table may be full of dead waiters: a new waiter still registers and is woken.
    std::atomic<int> status{-1};
    std::atomic<pid_t> waiterTid{0};
    std::thread waiter([&] {
        waiterTid = ::gettid();
        auto r = ev->wait(30000);
        status = r ? static_cast<int>(*r) : 100 + static_cast<int>(r.error());
    });
    EXPECT_TRUE(orvek::testing::WaitFor([&] { return waiterTid != 0 && orvek::testing::ThreadAsleep(waiterTid); },
                                        30000));  // registered, asleep
    // Set only once the new waiter sleeps. An event set earlier would be taken on entry to the
    // wait, and the table left by the killed process would play no part.
    ASSERT_TRUE(ev->set());
    waiter.join();
    EXPECT_EQ(status, static_cast<int>(WaitStatus::Signalled));
}

// Child: the far end of a ping-pong over two auto-reset events "ping|pong|rounds".
TEST(WaitChild, DISABLED_PingPong) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 3u);
    auto ping = NamedEvent::open(a[0]);
    auto pong = NamedEvent::open(a[1]);
    ASSERT_TRUE(ping && pong);
    const int rounds = std::stoi(a[2]);
    // Strict turns keep the auto-reset events exact: the parent sets ping again only after pong,
    // which is set only after ping was consumed. No set can therefore fall on an event that is
    // still set and merge with it.
    for (int i = 0; i < rounds; ++i) {
        ASSERT_EQ(*ping->wait(30000), WaitStatus::Signalled);
        ASSERT_TRUE(pong->set());
    }
}

TEST(WaitAcrossProcessesTest, PingPongLosesNoWakeUp) {
    const std::string pingName = unique_name("ping"), pongName = unique_name("pong");
    auto ping = NamedEvent::create(pingName, OpenMode::CreateOnly, ResetMode::Auto, false);
    auto pong = NamedEvent::create(pongName, OpenMode::CreateOnly, ResetMode::Auto, false);
    ASSERT_TRUE(ping && pong);
    constexpr int kRounds = 2000;
    Child child;
    ASSERT_TRUE(
        spawn_child(child, "WaitChild.DISABLED_PingPong", pingName + "|" + pongName + "|" + std::to_string(kRounds)));
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(ping->set());
        // A lost wake-up stops both sides, so it shows as a time-out after 30 seconds with the
        // number of the round, not as a wrong count at the end.
        auto r = pong->wait(30000);
        ASSERT_TRUE(r);
        ASSERT_EQ(*r, WaitStatus::Signalled) << "round " << i;
    }
    EXPECT_EQ(wait_child(child), 0);
}

TEST(WaitAnyTest, SemaphoreCountsAreNeverLostBetweenThreads) {
    auto sem = NamedSemaphore::create(unique_name("s"), OpenMode::CreateOnly, 0, 1000000);
    ASSERT_TRUE(sem);
    constexpr int kPerThread = 3000;
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int t = 0; t < 3; ++t) {
        consumers.emplace_back([&] {
            auto mine = NamedSemaphore::open(sem->name());
            ASSERT_TRUE(mine);
            // Each consumer takes a fixed share, 3 × 3000 = 9000 in all, which is exactly what the
            // main thread releases. One lost count leaves a consumer waiting until its time-out,
            // and one too many leaves the final count above 0.
            for (int i = 0; i < kPerThread; ++i) {
                auto r = mine->wait(30000);
                ASSERT_TRUE(r);
                ASSERT_EQ(*r, WaitStatus::Signalled);
                ++taken;
            }
        });
    }
    for (int i = 0; i < 3 * kPerThread; ++i) ASSERT_TRUE(sem->release(1));
    for (auto& t : consumers) t.join();
    EXPECT_EQ(taken, 3 * kPerThread);
    EXPECT_EQ(sem->count(), 0);
}

// Child: holds the mutex "mutex|held|go" until "go" is set, then releases it.
TEST(WaitChild, DISABLED_HoldMutex) {
    auto a = split(child_arg());
    auto m = NamedMutex::open(a[0]);
    auto held = NamedEvent::open(a[1]);
    auto go = NamedEvent::open(a[2]);
    ASSERT_TRUE(m && held && go);
    ASSERT_EQ(*m->lock(kInfinite), WaitStatus::Signalled);
    // Set after the lock has been taken, so a parent that sees "held" knows that the mutex is
    // owned by this process.
    ASSERT_TRUE(held->set());
    ASSERT_EQ(*go->wait(30000), WaitStatus::Signalled);
    ASSERT_TRUE(m->unlock());
}

TEST(WaitAcrossProcessesTest, MutexReleasedInAnotherProcessWakesTheLocker) {
    const std::string m = unique_name("m"), held = unique_name("held"), go = unique_name("go");
    auto mutex = NamedMutex::create(m, OpenMode::CreateOnly, false);
    auto heldEv = NamedEvent::create(held, OpenMode::CreateOnly, ResetMode::Manual, false);
    auto goEv = NamedEvent::create(go, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(mutex && heldEv && goEv);
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitChild.DISABLED_HoldMutex", m + "|" + held + "|" + go));
    ASSERT_EQ(*heldEv->wait(30000), WaitStatus::Signalled);
    // A poll while the child surely holds the mutex, as "go" is not set yet. It must fail without
    // waiting.
    EXPECT_EQ(*mutex->lock(0), WaitStatus::Timeout);
    ASSERT_TRUE(goEv->set());
    EXPECT_EQ(*mutex->lock(30000), WaitStatus::Signalled);
    EXPECT_TRUE(mutex->unlock());
    EXPECT_EQ(wait_child(child), 0);
}

TEST(WaitAcrossProcessesTest, AnUnheldMutexSignalsWhenItsHolderReleasesOrDies) {
    const std::string m = unique_name("m"), held = unique_name("held"), go = unique_name("go");
    auto mutex = NamedMutex::create(m, OpenMode::CreateOnly, false);
    auto heldEv = NamedEvent::create(held, OpenMode::CreateOnly, ResetMode::Manual, false);
    auto goEv = NamedEvent::create(go, OpenMode::CreateOnly, ResetMode::Manual, false);
    auto never = NamedEvent::create(unique_name("never"), OpenMode::CreateOnly, ResetMode::Auto, false);
    ASSERT_TRUE(mutex && heldEv && goEv && never);
    // The event is never set and stands first, so index 1 can only mean that the mutex was found
    // unheld.
    const WaitItem items[] = {WaitItem(*never), WaitItem::unheld(*mutex)};
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "released" : "killed");
        // Both events are manual-reset and still set from the round before. Without the resets,
        // the second round would go on before its child had locked the mutex, and that child would
        // not stay to be killed.
        ASSERT_TRUE(heldEv->reset());
        ASSERT_TRUE(goEv->reset());
        Child child;
        ASSERT_TRUE(spawn_child(child, "WaitChild.DISABLED_HoldMutex", m + "|" + held + "|" + go));
        ASSERT_EQ(*heldEv->wait(30000), WaitStatus::Signalled);
        // Held: the wait runs out (over more than one look at the mutex).
        auto r = wait_any(items, 3 * kUnheldLookMs);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->timed_out());
        if (release) {
            ASSERT_TRUE(goEv->set());
        } else {
            ::kill(child.pid, SIGKILL);
        }
        // A killed holder must look the same as one that released: index 1 and no error. The wait
        // only observes the mutex and does not take it, or the second round's child could never
        // lock it.
        r = wait_any(items, 30000);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->timed_out());
        EXPECT_EQ(r->index, 1u);
        EXPECT_EQ(wait_child(child), release ? 0 : 1000 + SIGKILL);
    }
    // A wait set has no slice in which to look: it refuses the item.
    auto set = WaitSet::create();
    ASSERT_TRUE(set);
    auto added = set->add(WaitItem::unheld(*mutex), 1);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), WaitError::InvalidArgument);
}

// Child: run with a root whose path is too long for a socket address.
TEST(WaitChild, DISABLED_LongRoot) {
    auto ev = NamedEvent::create("long-root-event", OpenMode::CreateOnly, ResetMode::Auto, false);
    ASSERT_TRUE(ev);
    const pid_t waiter = ::gettid();
    std::thread setter([&] {
        EXPECT_TRUE(orvek::testing::WaitFor([&] { return orvek::testing::ThreadAsleep(waiter); }, 30000));
        ASSERT_TRUE(ev->set());
    });
    EXPECT_EQ(*ev->wait(30000), WaitStatus::Signalled);
    setter.join();
    auto fd = wake_port_fd();
    ASSERT_TRUE(fd);
    // Read here because the lambda runs on another thread, where the same call would name the
    // poster and not the receiver.
    const auto me = current_thread_id();
    std::thread([&] { ASSERT_TRUE(post_thread_message(me, kWmUser, 5, 6)); }).join();
    auto m = get_message(30000);
    ASSERT_TRUE(m && m->has_value());
    EXPECT_EQ((*m)->wparam, 5u);
}

TEST(WaitAcrossProcessesTest, RootPathTooLongForASocketAddressStillWorks) {
    // The fixed parts alone come to 121 characters, 20 for the prefix, 1 for the dash and 100 for
    // the run of "r", which is over the 108 bytes Linux gives a socket path. The process id keeps
    // runs apart.
    const std::string root = "/dev/shm/orvek-test-" + std::to_string(::getpid()) + "-" + std::string(100, 'r');
    Child child;
    ASSERT_TRUE(spawn_child(child, "WaitChild.DISABLED_LongRoot", "",
                            {std::string(orvek::settings::kObjectRoot) + "=" + root}));
    EXPECT_EQ(wait_child(child), 0);
    // Removed only after the child has ended, since its objects live under this root.
    orvek::test::remove_folder(root);
}

// Child: releases the semaphore "name|count" one by one.
TEST(WaitChild, DISABLED_Release) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 2u);
    auto s = NamedSemaphore::open(a[0]);
    ASSERT_TRUE(s);
    const int n = std::stoi(a[1]);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(s->release(1));
}

TEST(WaitAcrossProcessesTest, SemaphoreReleasedFromSeveralProcessesLosesNoCount) {
    const std::string name = unique_name("sem");
    auto sem = NamedSemaphore::create(name, OpenMode::CreateOnly, 0, 0x7FFFFFFF);
    ASSERT_TRUE(sem);
    constexpr int kChildren = 3, kEach = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int t = 0; t < 2; ++t) {
        consumers.emplace_back([&] {
            auto mine = NamedSemaphore::open(name);
            ASSERT_TRUE(mine);
            // Neither consumer knows its share, so both go on until the common total reaches 3 ×
            // 2000 = 6000. The time-out of 200 matters at the end: when one takes the last count,
            // the other wakes empty-handed, reads 6000 and leaves.
            while (taken.load() < kChildren * kEach) {
                auto r = mine->wait(200);
                ASSERT_TRUE(r);
                if (*r == WaitStatus::Signalled) ++taken;
            }
        });
    }
    Child children[kChildren];
    for (auto& c : children)
        ASSERT_TRUE(spawn_child(c, "WaitChild.DISABLED_Release", name + "|" + std::to_string(kEach)));
    for (auto& c : children) EXPECT_EQ(wait_child(c), 0);
    for (auto& t : consumers) t.join();
    EXPECT_EQ(taken.load(), kChildren * kEach);
    EXPECT_EQ(sem->count(), 0);
}

// Child "kind|ready|target|mutex": one wait for the target (a semaphore or an auto-reset event),
// beside the unheld mutex when one is named (the shape of a client's wait beside its broker's
// end: 20 s at most), else without end. Exit 10 signalled, 11 the mutex unheld, 20 timed out,
// 30 failed.
TEST(WaitChild, DISABLED_WaitForOne) {
    auto a = split(child_arg());
    // The mutex field may be empty but must still be counted, so "semaphore|r|t|" has to split
    // into four fields.
    ASSERT_EQ(a.size(), 4u);
    auto ready = NamedEvent::open(a[1]);
    ASSERT_TRUE(ready);
    Expected<NamedEvent, ObjectError> ev = unexpected(ObjectError::NotFound);
    Expected<NamedSemaphore, ObjectError> sem = unexpected(ObjectError::NotFound);
    Expected<NamedMutex, ObjectError> mutex = unexpected(ObjectError::NotFound);
    std::vector<WaitItem> items;
    if (a[0] == "semaphore") {
        sem = NamedSemaphore::open(a[2]);
        ASSERT_TRUE(sem);
        items.push_back(*sem);
    } else {
        ev = NamedEvent::open(a[2]);
        ASSERT_TRUE(ev);
        items.push_back(*ev);
    }
    // The target is already item 0, so the mutex becomes item 1. That is what gives exit codes 10
    // and 11.
    if (!a[3].empty()) {
        mutex = NamedMutex::open(a[3]);
        ASSERT_TRUE(mutex);
        items.push_back(WaitItem::unheld(*mutex));
    }
    ASSERT_TRUE(ready->set());
    auto r = wait_any(items, a[3].empty() ? kInfinite : 20000);
    std::fflush(nullptr);
    ::_exit(!r ? 30 : r->timed_out() ? 20 : 10 + static_cast<int>(r->index));
}

namespace {

// A waiter of kind `kind` in a child process, asleep in its wait for `target` (and the unheld
// `mutex` when named), its slot registered in `raw`.
bool start_sleeping_waiter(Child& child, const std::string& kind, const std::string& target, const std::string& mutex,
                           RawObject& raw) {
    const std::string ready = unique_name("ready");
    auto readyEv = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
    if (!readyEv || !spawn_child(child, "WaitChild.DISABLED_WaitForOne", kind + "|" + ready + "|" + target + "|" + mutex))
        return false;
    if (!readyEv->wait(30000)) return false;
    // A slot that is not 0 belongs to a waiter. Registration and sleep are both required: the
    // child could be asleep somewhere before its wait, or registered and not asleep yet.
    const auto registered = [&] {
        for (auto& w : raw->waiters)
            if (w.load() != 0) return true;
        return false;
    };
    return orvek::testing::WaitFor([&] { return registered() && orvek::testing::ThreadAsleep(child.pid); }, 30000);
}

}  // namespace

TEST(WaitAcrossProcessesTest, ASignallerThatStopsMidSignalDelaysOnlyItsOwnSignal) {
    // Each signaller wakes the sleeping waiter for itself: one that stopped after its change (and
    // after taking whatever of the waiter's slot a signaller may take) before its wake-up leaves
    // the next signal's wake-up to the next signaller.
    for (const std::string kind : {"semaphore", "event", "pulse"}) {
        SCOPED_TRACE(kind);
        const std::string target = unique_name(kind + "-target");
        Expected<NamedEvent, ObjectError> ev = unexpected(ObjectError::NotFound);
        Expected<NamedSemaphore, ObjectError> sem = unexpected(ObjectError::NotFound);
        if (kind == "semaphore") sem = NamedSemaphore::create(target, OpenMode::CreateOnly, 0, 1000);
        else ev = NamedEvent::create(target, OpenMode::CreateOnly, ResetMode::Auto, false);
        ASSERT_TRUE(sem || ev);
        // Gives direct access to the object's shared header, so the test can leave it as a
        // signaller would that stopped half way.
        RawObject raw(target);
        ASSERT_TRUE(raw.valid());
        Child child;
        ASSERT_TRUE(start_sleeping_waiter(child, kind == "semaphore" ? "semaphore" : "auto", target, "", raw));
        // The stopped signaller: its change made, the armed bits (and for a pulse the grant) taken.
        if (kind == "semaphore") raw->state.fetch_add(1);
        // The event now reads as set although nobody was woken, so the real set() below finds it
        // set already and must still wake the sleeper. For the semaphore the count is 1 here and 2
        // after the real release.
        if (kind == "event") raw->state.store(1);
        for (auto& w : raw->waiters) {
            const std::uint64_t v = w.load();
            if (v == 0) continue;
            // Clears only the armed bit, and for a pulse adds the grant bit; the other bits stay,
            // so the slot still belongs to the sleeper. Slots at 0 are skipped because they have
            // no waiter.
            w.store(kind == "pulse" ? (v | detail::kGrantBit) & ~detail::kArmedBit : v & ~detail::kArmedBit);
        }
        auto childProcess = ProcessHandle::open(static_cast<std::uint32_t>(child.pid));
        ASSERT_TRUE(childProcess);
        if (kind == "semaphore") {
            ASSERT_TRUE(sem->release(1));
        } else if (kind == "event") {
            ASSERT_TRUE(ev->set());
        } else {
            for (int i = 0; i < 100 && childProcess->alive(); ++i) {
                // Repeated because one pulse may miss the waiter. The loop runs for about 100 × 20
                // ms, or two seconds, and stops as soon as the child has gone.
                ASSERT_TRUE(ev->pulse());
                (void)childProcess->wait(20);
            }
        }
        // Its wait has no end: woken by the signal, or never.
        EXPECT_EQ(wait_child(child, 15000), 10);
    }
}

TEST(HostileObjectTest, WhatAHolderWritesIntoTheWaiterTableCostsTheSleepingWaiterOneSliceAtMost) {
    // A client's wait beside its broker's end (the unheld mutex): whatever a holder of the object
    // writes over the waiter table while the waiter sleeps, the release that follows returns at
    // once and reaches the waiter within its slice.
    struct Case {
        const char* what;
        // Gets the live header that the sleeping child shares, so whatever it stores takes effect
        // in both processes at once.
        std::function<void(detail::ObjectHeader*)> write;
    };
    // The fixed seed makes the random fill the same in each run, so a failure can be repeated. It
    // is declared before the cases because one of them holds a reference to it.
    std::mt19937_64 rng(7);
    const std::vector<Case> cases = {
        {"zeros", [](detail::ObjectHeader* h) { for (auto& w : h->waiters) w.store(0); }},
        {"ones", [](detail::ObjectHeader* h) { for (auto& w : h->waiters) w.store(~std::uint64_t{0}); }},
        {"random", [&](detail::ObjectHeader* h) { for (auto& w : h->waiters) w.store(rng()); }},
        {"sleeper's bit cleared",
         [](detail::ObjectHeader* h) { for (auto& w : h->waiters) w.store(w.load() & ~detail::kSleepBit); }},
        {"grant set on a slot of nobody",
         [](detail::ObjectHeader* h) { h->waiters[kMaxWaitersPerObject - 1].store(detail::kGrantBit | detail::kSleepBit | 5); }},
        {"end zero", [](detail::ObjectHeader* h) { h->waiter_end.store(0); }},
        {"end beyond the table", [](detail::ObjectHeader* h) { h->waiter_end.store(UINT32_MAX); }},
    };
    const std::string mutexName = unique_name("alive");
    // Created already owned and held through all the cases, so the child's second item never
    // signals. Exit code 11 would mean that the child took its owner for gone.
    auto alive = NamedMutex::create(mutexName, OpenMode::CreateOnly, true);
    ASSERT_TRUE(alive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = unique_name("target");
        auto sem = NamedSemaphore::create(target, OpenMode::CreateOnly, 0, 1000);
        ASSERT_TRUE(sem);
        RawObject raw(target);
        ASSERT_TRUE(raw.valid());
        Child child;
        ASSERT_TRUE(start_sleeping_waiter(child, "semaphore", target, mutexName, raw));
        // Done after the child is registered and asleep, so the damage falls on a slot in use, and
        // before the release, which then has to work with the damaged table.
        c.write(raw.operator->());
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(sem->release(1));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "the release was held up";
        // Only 10 passes, which means the semaphore itself ended the wait. The limit of 15 seconds
        // is below the child's own 20, so a child that merely sleeps until its time-out is not
        // accepted.
        EXPECT_EQ(wait_child(child, 15000), 10);
    }
}
