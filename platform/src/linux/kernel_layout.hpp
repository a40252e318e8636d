// Private layout of named objects in shared memory, shared by the object, wait and queue code.
#pragma once

#include "platform/named_object.hpp"
#include "platform/wait.hpp"

#include <pthread.h>

// Built with ThreadSanitizer: the robust mutexes are shown to it (process_state.cpp).
#if defined(__SANITIZE_THREAD__)
#define ORVEK_PLATFORM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVEK_PLATFORM_TSAN 1
#endif
#endif
#ifndef ORVEK_PLATFORM_TSAN
#define ORVEK_PLATFORM_TSAN 0
#endif
#if ORVEK_PLATFORM_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace orvek::platform::detail {

inline constexpr std::uint32_t kObjectMagic = 0x4F4B4F42;  // "BOKO"
/// 2: the waiter table has a high-water mark (ObjectHeader::waiter_end) that waiters keep
/// and signallers read, and slots of wait sets carry the edge and armed bits.
/// 3: a slot of a wait set names an item of the set's bell (wake_bell.hpp), not a port.
/// 4: a plain waiter's slot may say that it sleeps on the object's own words (kSleepBit).
inline constexpr std::uint32_t kLayoutVersion = 4;
inline constexpr std::size_t kHeaderPage = 4096;

/// A waiter slot: 0 = free, else the waiter's port id (61 bits: a wake port's, or a wait set's
/// bell and item, see wake_bell.hpp) and flags, in one 64-bit word, so a grant can never land
/// on the next occupant. A wake port's id has 59 bits; bit 59 of a plain waiter's slot (no
/// edge, no bell bit) is kSleepBit.
/// - bit 63 "granted": a pulse reached this waiter (plain waiters only);
/// - bit 62 "edge": the slot belongs to a WaitSet, which stays registered between waits;
/// - bit 61 "armed": the waiter wants a wake-up. The first signaller that finds it armed
///   clears it and pokes; later signallers leave the waiter alone until it arms the slot again
///   (a waiter after each wake-up, a wait set when its owner re-arms), so a waiter that has a
///   wake-up on its way, or a busy set, costs its signallers nothing.
inline constexpr std::uint64_t kGrantBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kEdgeBit = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kArmedBit = std::uint64_t{1} << 61;
inline constexpr std::uint64_t kPortMask = kArmedBit - 1;
/// A waiter slot word with this bit set (within the port field) names a wait set's bell and one
/// of its items instead of a wake port (wake_bell.hpp). Wake ports' ids leave it clear.
inline constexpr std::uint64_t kBellBit = std::uint64_t{1} << 60;
/// A plain waiter whose slot has this bit sleeps on the object's state word (and, for an event,
/// on the slot's high half, where a pulse's grant lands): a futex wait, no datagram. Every
/// signaller wakes it for itself after its change, never clearing a bit, so a signaller that
/// stops anywhere delays only its own signal; its port id stays in the slot as the waiter's
/// name, by which a dead waiter is told from a living one.
inline constexpr std::uint64_t kSleepBit = std::uint64_t{1} << 59;
inline constexpr std::uint64_t kSleepPortMask = kSleepBit - 1;
/// Whether slot word `w` is that of a waiter sleeping on the object's words.
[[nodiscard]] constexpr bool sleeps_on_object(std::uint64_t w) noexcept {
    return (w & (kSleepBit | kEdgeBit | kBellBit)) == kSleepBit;
}
/// The high half of a slot word, where its flags lie (little-endian): the futex word a pulse
/// changes.
[[nodiscard]] inline std::uint32_t* slot_flags_word(std::atomic<std::uint64_t>& slot) noexcept {
    return reinterpret_cast<std::uint32_t*>(&slot) + 1;
}

/// Kinds beyond the public ones: files of the layer itself.
inline constexpr std::uint8_t kKindAtomTable = 0x40;

/// First page of every object file. Everything after it is the payload.
struct ObjectHeader {
    std::uint32_t magic;
    std::uint8_t kind;
    std::uint8_t reserved0[3];
    std::uint32_t version;
    /// The process whose program marked the object as held (ObjectHandle::hold_for_program), 0
    /// none; any holder may write it, so it is only a hint of where to look for the lock.
    std::uint32_t program_holder;
    std::uint64_t payload_size;

    // Event: state 0/1, manual flag. Semaphore: count, maximum.
    alignas(64) std::atomic<std::int32_t> state;
    std::int32_t limit;  // event: 1 manual reset, 0 auto; semaphore: maximum

    // Waiter table.
    alignas(64) std::atomic<std::uint64_t> waiters[kMaxWaitersPerObject];
    // One past the highest slot a waiter has used: signallers scan only that far. Waiters
    // raise it before they test the state; it never falls (any holder may write it, so
    // readers clamp it to the table).
    alignas(64) std::atomic<std::uint32_t> waiter_end;
};
static_assert(sizeof(ObjectHeader) <= kHeaderPage);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

/// Opens or creates the file `fileName` (already escaped, or one of the
/// layer's own dot-names) as an object of `kind`. See ObjectHandle::open.
struct OpenRequest {
    std::string_view fileName;
    std::string_view displayName;
    std::uint8_t kind;
    OpenMode mode;
    std::size_t payload;
    void (*init)(ObjectHeader*, void*, const void*);
    const void* arg;
    /// Payload bytes whose pages the creator reserves at once; 0: all of them. A table that
    /// grows an entry at a time reserves the rest as it grows (ObjectHandle::reserve).
    std::size_t reserved = 0;
    /// Opening: the file's name says what it is, and its header is not read. Any holder may
    /// write the header's words; a file whose every opener must get through whatever a holder
    /// wrote there (a wait set's bell) is taken by its name and its size alone.
    bool byName = false;
    /// What becomes of a file of the name that holds no valid object.
    MakeAnew anew = MakeAnew::Never;
    /// Every holder marks itself on the object's file (see mark_holder), so that the holders
    /// can be told (object_holders).
    bool markHolder = false;
};

/// Holds the namespace lock (this process's threads and other processes).
/// Re-entrant within one thread: only the outermost holder takes the file lock.
class NamespaceLock {
public:
    NamespaceLock() noexcept;
    ~NamespaceLock();
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    [[nodiscard]] bool held() const noexcept { return m_ok; }
    /// Why it is not held: the errno of opening or locking the lock file (0 when held).
    [[nodiscard]] int error() const noexcept { return m_error; }

private:
    std::unique_lock<std::recursive_mutex> m_local;
    bool m_ok = false;
    int m_error = 0;
};

/// Initialises a process-shared, robust pthread mutex (recursive when asked).
bool init_robust_mutex(pthread_mutex_t* m, bool recursive) noexcept;

/// Locks a robust mutex with a time-out on the monotonic clock.
/// Returns Signalled, Abandoned (made consistent) or Timeout; an error
/// otherwise.
Expected<WaitStatus, WaitError> lock_robust(pthread_mutex_t* m, std::uint32_t timeout_ms) noexcept;

/// Releases a robust mutex (one level of a recursive one): 0, or EPERM when the calling
/// thread does not hold it. The one way the layer releases them (see lock_robust).
int unlock_robust(pthread_mutex_t* m) noexcept;

/// A fence between the layer's shared words. ThreadSanitizer does not model fences (g++
/// refuses them under it): there a compiler barrier stands in, which is what a release or an
/// acquire fence compiles to on x86-64.
inline void shared_fence(std::memory_order order) noexcept {
#if ORVEK_PLATFORM_TSAN
    std::atomic_signal_fence(order);
#else
    std::atomic_thread_fence(order);
#endif
}

/// Errno to ObjectError, in one switch.
ObjectError object_error_from_errno(int err) noexcept;

/// Monotonic milliseconds.
std::uint64_t monotonic_ms() noexcept;

/// Wakes every waiter registered on `h` (pokes their ports); clears slots of
/// dead waiters.
void wake_waiters(ObjectHeader* h) noexcept;

/// Pulse: marks registered waiters granted (all, or the first one when
/// `one`), then pokes them.
void grant_waiters(ObjectHeader* h, bool one) noexcept;

/// Test-and-consume of an event (`event` true) or semaphore state. The kind is the one the
/// handle was opened as, never the kind byte in shared memory.
bool try_consume(ObjectHeader* h, bool event) noexcept;
/// True while an event is set or a semaphore's count is above 0 (nothing consumed).
bool is_signalled(const ObjectHeader* h, bool event) noexcept;

/// Registers `word` (a port id with its flags) in a free waiter slot of `h`, clearing slots of
/// dead waiters when the table is full. Returns the slot or -1 when the table stays full.
int register_waiter(ObjectHeader* h, std::uint64_t word) noexcept;
/// The number of slots signallers scan.
std::uint32_t waiter_end(const ObjectHeader* h) noexcept;

}  // namespace orvek::platform::detail
