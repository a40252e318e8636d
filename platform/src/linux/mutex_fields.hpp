// The private words of a glibc mutex that the platform reads: the futex word, the owner's thread id and the kind.
//
// The C library gives no call that says whether, or by which thread, a robust mutex is held without
// taking it. The platform reads these words of glibc's pthread_mutex_t here and nowhere else;
// tests/mutex_fields_test.cpp fails if glibc moves them or changes what they hold.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace orvek::platform::detail {

// glibc's struct __pthread_mutex_s begins with int __lock, unsigned __count, int __owner on every
// architecture it supports.
static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0, "glibc moved the futex word of a mutex");
static_assert(offsetof(pthread_mutex_t, __data.__owner) == 2 * sizeof(int), "glibc moved the owner of a mutex");
static_assert(offsetof(pthread_mutex_t, __data.__kind) == 4 * sizeof(int), "glibc moved the kind of a mutex");

/// The futex word of a robust mutex: the holder's thread id (FUTEX_TID_MASK) with the waiters and
/// owner-died bits; the system clears the id and sets the owner-died bit when the holder ends.
/// 0: free. Read with acquire order.
[[nodiscard]] inline int mutex_lock_word(const pthread_mutex_t* m) noexcept {
    return __atomic_load_n(&m->__data.__lock, __ATOMIC_ACQUIRE);
}

/// The thread id glibc records as the mutex's holder (of a thread of the locking process); 0 when
/// free, and a value of its own above the thread ids once a holder died and the mutex was not made
/// consistent again. Read relaxed: a hint, not a synchronisation.
[[nodiscard]] inline int mutex_owner(const pthread_mutex_t* m) noexcept {
    return __atomic_load_n(&m->__data.__owner, __ATOMIC_RELAXED);
}

/// The kind word of a mutex (its type, robust and process-shared flags), as pthread_mutex_init
/// wrote it. Read relaxed.
[[nodiscard]] inline int mutex_kind(const pthread_mutex_t* m) noexcept {
    return __atomic_load_n(&m->__data.__kind, __ATOMIC_RELAXED);
}

}  // namespace orvek::platform::detail
