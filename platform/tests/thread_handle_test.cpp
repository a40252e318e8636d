// Tests of thread identities, thread handles and process handles.
#include "kernel_test_support.hpp"

#include "platform/process_handle.hpp"
#include "platform/thread_id.hpp"
#include "platform/wait.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace orvek::platform;

TEST(ThreadIdentityTest, IdentityWithAnotherStartTimeIsNeverTakenForTheLivingThread) {
    const ThreadIdentity me = current_thread();
    EXPECT_EQ(me.tid, current_thread_id());
    EXPECT_EQ(me.pid, current_process_id());
    EXPECT_NE(me.start_time, 0u);
    auto again = identify_thread(me.tid);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, me);
    EXPECT_TRUE(is_thread_alive(me));
    ThreadIdentity reused = me;
    reused.start_time += 1;  // the same id given to a later thread
    EXPECT_FALSE(is_thread_alive(reused));
    // The thread id does belong to a living thread, but opening by identity compares the start
    // time as well, so the stale identity finds nobody.
    auto h = ThreadHandle::open(reused);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), ThreadError::NotFound);
    EXPECT_FALSE(identify_thread(0));
    // Far above the highest thread id Linux gives out, so no thread can have it.
    EXPECT_FALSE(identify_thread(0x7FFFFFF0u));
}

TEST(ThreadIdentityTest, HandleOfAThreadIsSignalledWhenItEnds) {
    // "started" makes sure the id is stored before it is used to open a handle; "go" keeps the
    // thread alive until the checks on a living thread are done.
    std::latch started{1}, go{1};
    std::atomic<std::uint32_t> tid{0};
    std::thread t([&] {
        tid = current_thread_id();
        started.count_down();
        go.wait();
    });
    started.wait();
    auto h = ThreadHandle::open(tid.load());
    ASSERT_TRUE(h);
    // Kept from the living thread, so that the same identity can be tried again after its end.
    const ThreadIdentity who = h->identity();
    EXPECT_TRUE(h->alive());
    // A time-out of 0 only asks: the thread still waits on "go", so its handle can't be signalled
    // yet.
    EXPECT_EQ(*h->wait(0), WaitStatus::Timeout);
    go.count_down();
    EXPECT_EQ(*h->wait(30000), WaitStatus::Signalled);
    t.join();
    EXPECT_FALSE(h->alive());
    EXPECT_FALSE(is_thread_alive(who));
    EXPECT_FALSE(ThreadHandle::open(who));
}

TEST(ThreadIdentityTest, ThreadKeepsItsResult) {
    auto t = Thread::start([] { return 1234u; });
    ASSERT_TRUE(t);
    EXPECT_NE(t->id(), 0u);
    EXPECT_EQ(*t->wait(30000), WaitStatus::Signalled);
    EXPECT_TRUE(t->finished());
    // Neither waiting nor asking uses the result up: join still returns it afterwards.
    EXPECT_EQ(t->exit_code(), 1234u);
    EXPECT_EQ(t->join(), 1234u);
    // Declared before the thread that refers to it, so it is destroyed after it. Until it is
    // counted down the thread can't finish, which makes the check for kStillActive certain.
    std::latch release{1};
    auto slow = Thread::start([&] {
        release.wait();
        return 1u;
    });
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->exit_code(), Thread::kStillActive);
    release.count_down();
    EXPECT_EQ(slow->join(), 1u);
}

TEST(ProcessHandleTest, OwnProcessIsAliveAndMissingOnesAreNotFound) {
    auto self = ProcessHandle::self();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->alive());
    EXPECT_EQ(self->pid(), current_process_id());
    EXPECT_EQ(*self->wait(0), WaitStatus::Timeout);
    // Also beyond the range of Linux process ids, so it is missing on any machine.
    auto none = ProcessHandle::open(0x3FFFFFF0u);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ProcessError::NotFound);
    // A child that exits signals its handle (kept even after it is reaped).
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // program.
    if (pid == 0) ::_exit(3);
    // The child may have ended already, but until waitpid reaps it its id stays taken, so the open
    // finds this child and no other process.
    auto child = ProcessHandle::open(static_cast<std::uint32_t>(pid));
    ASSERT_TRUE(child);
    EXPECT_EQ(*child->wait(30000), WaitStatus::Signalled);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(child->alive());
}
