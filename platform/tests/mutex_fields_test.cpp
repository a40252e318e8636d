// The private words of a glibc mutex the platform reads: where they lie and what they hold, held, free and abandoned.
#include "../src/linux/mutex_fields.hpp"

#include <gtest/gtest.h>

#include <linux/futex.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>
#include <thread>

namespace {

using orvek::platform::detail::mutex_lock_word;
using orvek::platform::detail::mutex_owner;

/// A robust mutex shared between processes, as the platform makes its named mutexes.
class RobustMutex {
public:
    RobustMutex() {
        pthread_mutexattr_t a;
        ::pthread_mutexattr_init(&a);
        ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        ::pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
        ::pthread_mutex_init(&m, &a);
        ::pthread_mutexattr_destroy(&a);
    }
    ~RobustMutex() { ::pthread_mutex_destroy(&m); }
    pthread_mutex_t m;
};

/// The offsets of the int-aligned places in the mutex's bytes that hold `value`.
std::set<std::size_t> places_holding(const pthread_mutex_t& m, int value) {
    unsigned char bytes[sizeof m];
    std::memcpy(bytes, &m, sizeof m);
    std::set<std::size_t> at;
    for (std::size_t i = 0; i + sizeof(int) <= sizeof m; i += sizeof(int)) {
        int v = 0;
        std::memcpy(&v, bytes + i, sizeof v);
        if ((v & FUTEX_TID_MASK) == value) at.insert(i);
    }
    return at;
}

TEST(MutexFieldsTest, AHeldMutexNamesItsHoldingThreadInTheFutexWordAndTheOwnerWhereTheyAreRead) {
    RobustMutex r;
    EXPECT_EQ(mutex_lock_word(&r.m), 0) << "free";
    EXPECT_EQ(mutex_owner(&r.m), 0) << "free";
    // Taken by another thread (whose id is not ours) and by this one.
    for (const bool here : {false, true}) {
        pid_t holder = 0;
        auto take = [&] {
            holder = static_cast<pid_t>(::gettid());
            ASSERT_EQ(::pthread_mutex_lock(&r.m), 0);
            EXPECT_EQ(mutex_lock_word(&r.m) & FUTEX_TID_MASK, holder);
            EXPECT_EQ(mutex_owner(&r.m), holder);
            // The id stands in the mutex's bytes exactly where the two words are read.
            EXPECT_EQ(places_holding(r.m, holder), (std::set<std::size_t>{offsetof(pthread_mutex_t, __data.__lock),
                                                                          offsetof(pthread_mutex_t, __data.__owner)}));
            ASSERT_EQ(::pthread_mutex_unlock(&r.m), 0);
        };
        if (here) {
            take();
        } else {
            std::thread(take).join();
        }
        EXPECT_EQ(mutex_lock_word(&r.m), 0) << "free again";
        EXPECT_EQ(mutex_owner(&r.m), 0) << "free again";
    }
}

TEST(MutexFieldsTest, AHolderThatEndsLeavesTheOwnerDiedBitWithoutAThreadId) {
    RobustMutex r;
    pid_t holder = 0;
    std::thread([&] {
        holder = static_cast<pid_t>(::gettid());
        ASSERT_EQ(::pthread_mutex_lock(&r.m), 0);
    }).join();  // ends holding it
    const int word = mutex_lock_word(&r.m);
    EXPECT_EQ(word & FUTEX_TID_MASK, 0) << "no holder's id";
    EXPECT_NE(word & FUTEX_OWNER_DIED, 0) << "the holder died";
    EXPECT_EQ(mutex_owner(&r.m) & FUTEX_TID_MASK, holder) << "the owner word still names the ended thread";
    // The next taker is told, and the words name it.
    ASSERT_EQ(::pthread_mutex_lock(&r.m), EOWNERDEAD);
    EXPECT_EQ(mutex_lock_word(&r.m) & FUTEX_TID_MASK, static_cast<int>(::gettid()));
    ASSERT_EQ(::pthread_mutex_consistent(&r.m), 0);
    EXPECT_EQ(mutex_owner(&r.m), static_cast<int>(::gettid()));
    ASSERT_EQ(::pthread_mutex_unlock(&r.m), 0);
    EXPECT_EQ(mutex_lock_word(&r.m), 0);
}

}  // namespace
