// Tests of thread message queues across processes, full queues, other users' posts, wake ports and registered messages.
#include "kernel_test_support.hpp"

#include "../src/linux/thread_queue_internal.hpp"

#include "platform/named_event.hpp"
#include "platform/object_root.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"
#include "platform/wait.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <thread>

using namespace orvek::platform;
using orvek::Expected;
using orvek::test::Child;
using orvek::test::child_arg;
using orvek::test::spawn_child;
using orvek::test::split;
using orvek::test::unique_name;
using orvek::test::wait_child;

namespace {
// Posts messages to per-thread queues by thread id, from other threads and from child processes,
// and checks what the owner takes out and which error a refused poster gets. Cross-process tests
// create a shared mapping and an event, start a DISABLED_ test as the child, and read the tid from
// the mapping only once the event is set. Later tests map the queue file itself to spoil its words
// or hold its lock. Tests that post to the calling thread share its one queue, so a message left
// behind would be met by the next test in the same process.
struct Mailbox {
    std::atomic<std::uint32_t> tid;
    std::atomic<std::uint32_t> atom;
};
}  // namespace

// Child: "mailbox|ready|parentTid": makes its queue, publishes its tid, takes
// one message, answers to the parent with the same registered id.
TEST(ThreadMessageChild, DISABLED_Receiver) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 3u);
    auto box = SharedMapping::open(a[0]);
    auto ready = NamedEvent::open(a[1]);
    ASSERT_TRUE(box && ready);
    auto* m = static_cast<Mailbox*>(box->data());
    // The queue has to exist before the tid is published, because the parent posts as soon as the
    // event is set.
    ASSERT_TRUE(ensure_thread_queue());
    auto id = register_window_message("ORVEKtestMSG");  // case differs from the parent's
    ASSERT_TRUE(id);
    m->atom = *id;
    m->tid = current_thread_id();
    // Set after both stores, so a parent woken by it reads a finished atom and tid.
    ASSERT_TRUE(ready->set());
    auto msg = get_message(30000);
    ASSERT_TRUE(msg);
    // A time-out is a success without a value, so the outer check catches errors and this one an
    // empty wait.
    ASSERT_TRUE(msg->has_value());
    EXPECT_EQ((*msg)->message, *id);
    // The value fills all 64 bits with differing bytes, so a cut or swapped half would show; -42
    // does the same for the sign of lparam.
    EXPECT_EQ((*msg)->wparam, 0x1122334455667788ull);
    EXPECT_EQ((*msg)->lparam, -42);
    EXPECT_EQ((*msg)->sender_pid, static_cast<std::uint32_t>(::getppid()));
    ASSERT_TRUE(post_thread_message(static_cast<std::uint32_t>(std::stoul(a[2])), *id, 7, 8));
    // Waiting for the quit message keeps this thread and its queue alive while the parent reads
    // the reply and posts again.
    auto quit = get_message(30000);
    ASSERT_TRUE(quit && quit->has_value());
    EXPECT_EQ((*quit)->message, kWmQuit);
}

TEST(ThreadMessageTest, PostReachesAThreadOfAnotherProcessAndBack) {
    const std::string boxName = unique_name("box"), readyName = unique_name("ready");
    auto box = SharedMapping::create(boxName, OpenMode::CreateOnly, sizeof(Mailbox));
    auto ready = NamedEvent::create(readyName, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(box && ready);
    // Made before the child starts, since the child answers to this thread's id and would
    // otherwise find no queue.
    ASSERT_TRUE(ensure_thread_queue());
    auto id = register_window_message("OrvekTestMsg");
    ASSERT_TRUE(id);
    EXPECT_GE(*id, kFirstRegisteredMessage);
    EXPECT_LE(*id, kLastRegisteredMessage);
    Child child;
    ASSERT_TRUE(spawn_child(child, "ThreadMessageChild.DISABLED_Receiver",
                            boxName + "|" + readyName + "|" + std::to_string(current_thread_id())));
    ASSERT_EQ(*ready->wait(30000), WaitStatus::Signalled);
    auto* m = static_cast<Mailbox*>(box->data());
    EXPECT_EQ(m->atom.load(), *id) << "one atom table for every process";
    ASSERT_TRUE(post_thread_message(m->tid, *id, 0x1122334455667788ull, -42));
    auto reply = get_message(30000);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ((*reply)->message, *id);
    EXPECT_EQ((*reply)->wparam, 7u);
    EXPECT_EQ((*reply)->lparam, 8);
    ASSERT_TRUE(post_thread_message(m->tid, kWmQuit, 0, 0));
    // The exit status carries the child's own failed expectations to this test. Waiting here also
    // makes sure the thread has ended before the post that must fail.
    EXPECT_EQ(wait_child(child), 0);
    // The child's thread is gone, and so is its queue.
    auto gone = post_thread_message(m->tid, kWmUser, 0, 0);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), PostError::InvalidThread);
}

// Child: makes its queue, publishes its tid and sleeps until killed.
TEST(ThreadMessageChild, DISABLED_SleepWithQueue) {
    auto a = split(child_arg());
    auto box = SharedMapping::open(a[0]);
    auto ready = NamedEvent::open(a[1]);
    ASSERT_TRUE(box && ready);
    ASSERT_TRUE(ensure_thread_queue());
    static_cast<Mailbox*>(box->data())->tid = current_thread_id();
    ASSERT_TRUE(ready->set());
    // The third field picks the state in which the child is killed: blocked in get_message, or
    // never having waited on its queue. The parent's first post may end that wait, after which the
    // child pauses like the other.
    if (a.size() > 2 && a[2] == "waiting") {
        (void)get_message(kInfinite);
    }
    for (;;) ::pause();
}

// Covers a receiver that dies without any cleanup, once after it entered a wait on its queue and
// once without. In both cases the poster has to end with InvalidThread, though it may take several
// posts to notice.
TEST(ThreadMessageTest, PostToAKilledReceiverFails) {
    for (std::string how : {"running", "waiting"}) {
        SCOPED_TRACE(how);
        const std::string boxName = unique_name(how + "box"), readyName = unique_name(how + "ready");
        auto box = SharedMapping::create(boxName, OpenMode::CreateOnly, sizeof(Mailbox));
        auto ready = NamedEvent::create(readyName, OpenMode::CreateOnly, ResetMode::Manual, false);
        ASSERT_TRUE(box && ready);
        Child child;
        ASSERT_TRUE(
            spawn_child(child, "ThreadMessageChild.DISABLED_SleepWithQueue", boxName + "|" + readyName + "|" + how));
        ASSERT_EQ(*ready->wait(30000), WaitStatus::Signalled);
        const std::uint32_t tid = static_cast<Mailbox*>(box->data())->tid;
        ASSERT_TRUE(post_thread_message(tid, kWmUser, 1, 1));  // cached from now on
        ::kill(child.pid, SIGKILL);
        // Reaping the child makes sure it is really gone before the next posts.
        wait_child(child);
        // The queue file stays behind the killed process; posts see its owner is gone.
        Expected<void, PostError> r;
        // r starts as a success, so the loop runs until the first refusal; up to three posts may
        // still be accepted.
        for (int i = 0; i < 3 && r; ++i) r = post_thread_message(tid, kWmUser, 2, 2);
        // The bound is inclusive, so this makes up to kThreadQueueCapacity + 1 attempts, one more
        // than an empty queue could hold. Nobody takes messages any more, so the queue must fill
        // within the loop.
        if (r) {
            // A running receiver is not poked: the cached queue fills, then the owner is checked.
            for (std::size_t i = 0; i <= kThreadQueueCapacity && r; ++i) r = post_thread_message(tid, kWmUser, 3, 3);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), PostError::InvalidThread);
    }
}

TEST(ThreadMessageTest, FullQueueIsReportedToThePosterAndOrderIsKept) {
    ASSERT_TRUE(ensure_thread_queue());
    const auto me = current_thread_id();
    for (std::size_t i = 0; i < kThreadQueueCapacity; ++i) {
        // Message i carries i and -i, so a lost, repeated or reordered message is seen when they
        // are taken.
        ASSERT_TRUE(post_thread_message(me, kWmUser, i, -static_cast<std::int64_t>(i))) << i;
    }
    EXPECT_EQ(queued_message_count(), kThreadQueueCapacity);
    auto full = post_thread_message(me, kWmUser, 0, 0);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), PostError::QueueFull);
    // NoRemove leaves message 0 in place, so the loop below still starts with it.
    auto peeked = peek_message(PeekMode::NoRemove);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(peeked->wparam, 0u);
    for (std::size_t i = 0; i < kThreadQueueCapacity; ++i) {
        auto m = peek_message(PeekMode::Remove);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->wparam, i);
        ASSERT_EQ(m->lparam, -static_cast<std::int64_t>(i));
        // Taking message 0 frees one place. The new message goes in behind those still queued and
        // has a number of its own, so message_queued can tell it from them: absent before the
        // post, present after it, and last to be taken once the loop has emptied the rest.
        if (i == 0) {
            EXPECT_FALSE(message_queued(kWmUser + 5));
            ASSERT_TRUE(post_thread_message(me, kWmUser + 5, 99, 0)) << "room again";
            EXPECT_TRUE(message_queued(kWmUser + 5));
        }
    }
    EXPECT_FALSE(message_queued(kWmUser)) << "all taken";
    EXPECT_TRUE(message_queued(kWmUser + 5));
    auto last = peek_message();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->message, kWmUser + 5);
    EXPECT_FALSE(peek_message());
    EXPECT_FALSE(message_queued(kWmUser + 5));
}

TEST(ThreadMessageTest, BadTargetsAreRefused) {
    // This id is far above the largest thread id Linux hands out, so no running thread can own it.
    auto none = post_thread_message(0x7FFFFFF0u, kWmUser, 0, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), PostError::InvalidThread);
    EXPECT_EQ(error_code(none.error()), 1444u);
    ASSERT_TRUE(ensure_thread_queue());
    // One more than 0xFFFF, the largest 16-bit number. The queue exists at this point, so the
    // refusal is about the message and not the target.
    auto big = post_thread_message(current_thread_id(), 0x10000, 0, 0);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), PostError::InvalidMessage);
    // A thread that has ended takes no more posts.
    std::uint32_t tid = 0;
    // The join both ends the thread and makes its write to tid visible here. A failed ASSERT in
    // the lambda leaves only the lambda, and tid would stay 0.
    std::thread([&] {
        ASSERT_TRUE(ensure_thread_queue());
        tid = current_thread_id();
    }).join();
    auto ended = post_thread_message(tid, kWmUser, 0, 0);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), PostError::InvalidThread);
}

// The queue must hold no message at the start: as the next test shows, a post to a queue that
// already holds one does not ring the port.
TEST(ThreadMessageTest, WakePortTurnsReadableOnEveryPost) {
    auto fd = wake_port_fd();
    ASSERT_TRUE(fd);
    // Clears a wake-up left over from earlier posts, so the poll below starts from a quiet port.
    drain_wake_port();
    pollfd p{*fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    const auto me = current_thread_id();
    std::thread([&] { ASSERT_TRUE(post_thread_message(me, kWmApp + 3, 1, 2)); }).join();
    EXPECT_EQ(::poll(&p, 1, 30000), 1);
    drain_wake_port();
    // The message is still queued here, yet the port is quiet: it reports wake-ups, not the
    // queue's content. A loop that drains the port must therefore also take the messages.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    auto m = peek_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, kWmApp + 3);
}

TEST(ThreadMessageTest, APostToAQueueThatHoldsMessagesDoesNotPokeItsReader) {
    auto fd = wake_port_fd();
    ASSERT_TRUE(fd);
    // The test depends on the change from empty to non-empty, so leftovers go first, and then the
    // wake-up they may have caused.
    while (peek_message()) {}
    drain_wake_port();
    pollfd p{*fd, POLLIN, 0};
    const auto me = current_thread_id();
    // Each post runs in a thread of its own that is joined before the helper returns. The post is
    // complete by then, so a poll with a time-out of 0 can prove that no wake-up came.
    auto post = [me](std::uint64_t w) {
        std::thread([&] { ASSERT_TRUE(post_thread_message(me, kWmApp, w, 0)); }).join();
    };
    post(1);
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    drain_wake_port();
    // The reader has a message to take: it finds the next one with it, no wake-up needed.
    post(2);
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_EQ(peek_message()->wparam, 1u);
    EXPECT_EQ(peek_message()->wparam, 2u);
    // With 1 and 2 taken the queue is empty again, and so post(3) has to ring.
    EXPECT_FALSE(peek_message());
    post(3);
    EXPECT_EQ(::poll(&p, 1, 30000), 1);
    drain_wake_port();
    EXPECT_EQ(peek_message()->wparam, 3u);
}

TEST(ThreadMessageTest, MessagesPostedBeforeTheLoopWatchesThePortWakeItWhenItStarts) {
    // A new thread starts with a new queue and has not asked for its wake port yet, unlike the
    // main thread, which earlier tests may have used.
    std::thread([] {
        ASSERT_TRUE(ensure_thread_queue());
        const auto me = current_thread_id();
        for (std::uint64_t w : {1u, 2u}) {
            std::thread([&] { ASSERT_TRUE(post_thread_message(me, kWmApp, w, 0)); }).join();
        }
        auto fd = wake_port_fd();
        ASSERT_TRUE(fd);
        pollfd p{*fd, POLLIN, 0};
        // Both posts came before the port was asked for, so it must be readable from the start.
        // One wake-up stands for both messages, which is why the reader takes them both after a
        // single drain.
        EXPECT_EQ(::poll(&p, 1, 30000), 1);
        drain_wake_port();
        EXPECT_EQ(peek_message()->wparam, 1u);
        EXPECT_EQ(peek_message()->wparam, 2u);
    }).join();
}

namespace {
/// This thread's queue file, mapped as any process of the user can map it.
detail::QueueFile* map_own_queue() {
    // Makes the queue first, since the file opened below belongs to it. The caller owns the
    // mapping returned and unmaps it.
    if (!ensure_thread_queue()) return nullptr;
    auto root = ObjectRoot::current();
    if (!root) return nullptr;
    const std::string path = (*root)->path() + "/.q-" + std::to_string(current_thread_id());
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // MAP_SHARED lets writes made here reach the queue that posters and the owner use; the mapping
    // stays valid after the descriptor is closed.
    void* p = ::mmap(nullptr, sizeof(detail::QueueFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // mmap reports failure as MAP_FAILED, which is not null, so it is turned into the null that
    // callers test for.
    return p == MAP_FAILED ? nullptr : static_cast<detail::QueueFile*>(p);
}
}  // namespace

TEST(ThreadMessageTest, AQueueWithImpossibleWordsIsRefusedAndNothingOutsideItIsTouched) {
    detail::QueueFile* q = map_own_queue();
    ASSERT_NE(q, nullptr);
    const auto me = current_thread_id();
    // Posts from a separate thread and hands the result out by reference; the join makes it
    // complete before it is returned.
    auto post = [me] {
        Expected<void, PostError> r;
        std::thread([&] { r = post_thread_message(me, kWmUser, 1, 1); }).join();
        return r;
    };
    ASSERT_TRUE(post());  // the poster maps the queue and keeps it
    ASSERT_TRUE(peek_message());
    // A holder rewrites the capacity and the indexes after the poster checked them.
    q->capacity = 0xFFFFFFFFu;
    // Equal indexes look like an empty queue, and under the rewritten capacity 0x7FFFFFFF would
    // pass as a slot number. A poster that believed both would write far outside the mapping.
    q->head.store(0x7FFFFFFF);
    q->tail.store(0x7FFFFFFF);
    auto r = post();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PostError::Broken);
    q->capacity = static_cast<std::uint32_t>(kThreadQueueCapacity);
    // The capacity is right again, so only the indexes are wrong: tail minus head gives 3 *
    // kThreadQueueCapacity - 1 messages, more than the queue can hold.
    q->head.store(100);
    q->tail.store(99 + 3 * kThreadQueueCapacity);  // far beyond a full queue
    r = post();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PostError::Broken);
    // The owner drops what it cannot trust and goes on.
    EXPECT_FALSE(peek_message());
    // Succeeds because the owner's peek has brought the indexes back to a state that posts accept.
    ASSERT_TRUE(post());
    EXPECT_EQ(peek_message()->wparam, 1u);
    ::munmap(q, sizeof(detail::QueueFile));
}

TEST(ThreadMessageTest, AQueueHeldLockedByAnotherPosterIsReportedBusy) {
    detail::QueueFile* q = map_own_queue();
    ASSERT_NE(q, nullptr);
    const auto me = current_thread_id();
    std::latch locked{1}, done{1};
    // A pthread mutex is to be unlocked by the thread that locked it, so the holder stays in the
    // lambda until done is counted down.
    std::thread holder([&] {
        EXPECT_EQ(::pthread_mutex_lock(&q->post_lock), 0);
        locked.count_down();
        done.wait();
        ::pthread_mutex_unlock(&q->post_lock);
    });
    locked.wait();
    Expected<void, PostError> r;
    // The lock is still held until this join returns, so the post has to give up by itself; one
    // that waited without limit would hang the test.
    std::thread([&] { r = post_thread_message(me, kWmUser, 7, 7); }).join();
    done.count_down();
    // Joined before the assertions, because returning early with a joinable std::thread would end
    // the program.
    holder.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PostError::Busy);
    // Busy is not lasting: once the lock is free, the same queue accepts the next post.
    std::thread([&] { r = post_thread_message(me, kWmUser, 8, 8); }).join();
    EXPECT_TRUE(r);
    while (peek_message()) {}
    ::munmap(q, sizeof(detail::QueueFile));
}

TEST(ThreadMessageTest, GetMessageTimesOutOnAnEmptyQueue) {
    auto m = get_message(20);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->has_value());
    // A time-out of 0 looks once and returns, with the same empty success as a wait that ran out.
    auto z = get_message(0);
    ASSERT_TRUE(z);
    EXPECT_FALSE(z->has_value());
}

TEST(RegisteredMessageTest, NamesMapToOneIdEachWithoutRegardToCase) {
    auto a = register_window_message("PXdataMsg");
    auto b = register_window_message("pxdatamsg");
    auto c = register_window_message(unique_name("other"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    auto empty = register_window_message("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), AtomError::InvalidName);
    // The limit is inclusive: kMaxAtomName characters are accepted on the next line, one more is
    // refused here.
    EXPECT_FALSE(register_window_message(std::string(kMaxAtomName + 1, 'x')));
    EXPECT_TRUE(register_window_message(std::string(kMaxAtomName, 'x')));
}

// Child, run as another user: "parentTid|portFile". Posting must be refused.
TEST(ThreadMessageChild, DISABLED_ForeignPoster) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 1u);
    // As root the child could pass permission checks meant for other users, and the refusal below
    // would prove nothing.
    ASSERT_NE(::geteuid(), 0u);
    auto r = post_thread_message(static_cast<std::uint32_t>(std::stoul(a[0])), kWmUser, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PostError::PermissionDenied);
    EXPECT_FALSE(NamedEvent::exists("anything"));
}

TEST(ThreadMessageTest, PostFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    ASSERT_TRUE(ensure_thread_queue());
    std::vector<std::string> env;
    // The child gets a copy of this process's environment, so it runs with the same settings and
    // differs in its user.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    auto run = orvek::test::run_as_user(nobody->pw_uid, nobody->pw_gid, "ThreadMessageChild.DISABLED_ForeignPoster",
                                        std::to_string(current_thread_id()), env);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.status, 0) << run.output;
    // A refused post must also leave the queue untouched, not merely return an error.
    EXPECT_FALSE(peek_message()) << "nothing arrived";
}
