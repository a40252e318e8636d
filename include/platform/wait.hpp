// Waiting on one or several objects at once, with the calling thread's message queue as a further source.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvek::platform {

class NamedEvent;
class NamedMutex;
class NamedSemaphore;
class ThreadHandle;
class ProcessHandle;
class Thread;

/// Time-outs are milliseconds on the monotonic clock; 0 tests without
/// sleeping, kInfinite waits for ever (the original platform's INFINITE).
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

/// How a wait ended.
enum class WaitStatus : std::uint8_t {
    Signalled,  ///< the object was signalled (and, for auto-reset events and semaphores, consumed)
    Abandoned,  ///< mutexes only: acquired, but its previous owner died holding it
    Timeout,    ///< the time-out passed first
};

/// Why a wait failed.
enum class WaitError : std::uint8_t {
    InvalidHandle,    ///< an item is empty or closed, or a socket descriptor is invalid
    InvalidArgument,  ///< more items than kMaxWaitItems
    TooManyWaiters,   ///< an object's waiter table is full (kMaxWaitersPerObject waiting threads)
    NoResources,      ///< the thread's wake port could not be made (out of memory)
    TooManyHandles,   ///< the thread's wake port could not be made: out of descriptors (EMFILE, ENFILE)
    Undefined,        ///< any other system failure
};

[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_code(WaitError e) noexcept;
[[nodiscard]] ORVEK_PLATFORM_API const char* to_string(WaitError e) noexcept;

/// Threads that may wait on one object at the same time (across all processes).
inline constexpr std::size_t kMaxWaitersPerObject = 64;
/// Items one wait_any accepts (far above the original platform's 64).
inline constexpr std::size_t kMaxWaitItems = 4096;
/// How often a sleeping wait looks at its unheld-mutex items (milliseconds).
inline constexpr std::uint32_t kUnheldLookMs = 50;

/// One thing to wait for. A WaitItem refers to the object; it does not own
/// it, so the object must stay open while the item is used (moving the
/// handle is fine; closing it is not).
///
/// - event: signalled when set; an auto-reset event is reset by the wait that
///   reports it (a manual-reset one stays set). A pulse releases the threads
///   that were waiting at that moment (auto-reset: one of them).
/// - semaphore: signalled while its count is above 0; the wait that reports
///   it takes one count.
/// - thread / process: signalled once the thread or process has ended; never
///   consumed.
/// - socket: any descriptor that poll() accepts; signalled while poll reports
///   one of `events` (default: readable, or an error or hang-up). Nothing is
///   consumed: the owner reads the socket.
/// - unheld mutex (WaitItem::unheld): signalled once no living thread holds the
///   mutex (its holder released it or ended); never consumed. Read from the
///   mutex's shared word: a wait notices it within kUnheldLookMs, with no
///   descriptor to poll (a process that holds such a mutex for its life is
///   waited on so, at the cost of one wake-up in each slice).
class ORVEK_PLATFORM_API WaitItem {
public:
    enum class Kind : std::uint8_t { None, Event, Semaphore, Descriptor, Unheld };

    WaitItem() noexcept = default;
    WaitItem(const NamedEvent& e) noexcept;      // NOLINT(google-explicit-constructor)
    WaitItem(const NamedSemaphore& s) noexcept;  // NOLINT(google-explicit-constructor)
    WaitItem(const ThreadHandle& t) noexcept;    // NOLINT(google-explicit-constructor)
    WaitItem(const Thread& t) noexcept;          // NOLINT(google-explicit-constructor)
    WaitItem(const ProcessHandle& p) noexcept;   // NOLINT(google-explicit-constructor)
    /// A socket or other pollable descriptor, with poll() events (POLLIN = 1 by default).
    [[nodiscard]] static WaitItem descriptor(int fd, short events = 0x001) noexcept;
    /// Signalled once no living thread holds `m` (see above). Not for a WaitSet.
    [[nodiscard]] static WaitItem unheld(const NamedMutex& m) noexcept;

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    friend struct WaitAccess;
    friend class WaitSet;
    Kind m_kind = Kind::None;
    short m_events = 0;
    int m_fd = -1;
    const void* m_object = nullptr;  // the object's shared header for events and semaphores
};

/// Which messages of the calling thread's queue end a wait. The wait ends
/// while any such message waits in the queue, also one that was there before
/// the call (the original platform's MWMO_INPUTAVAILABLE behaviour), so a
/// loop that drains only part of its queue never hangs.
enum class QueueWake : std::uint8_t {
    None,            ///< the queue is not watched
    PostedMessages,  ///< a posted thread message is waiting
    AllInput,        ///< any input (posted messages are the only input this platform has)
};

/// Outcome of wait_any. `index` is the item that ended the wait; it equals
/// the number of items when the thread's message queue did (the original
/// platform's WAIT_OBJECT_0 + n); it is meaningless on a time-out.
struct WaitResult {
    WaitStatus status = WaitStatus::Timeout;
    std::size_t index = 0;

    [[nodiscard]] bool timed_out() const noexcept { return status == WaitStatus::Timeout; }
};

/// Waits until one item is signalled, the queue has a message (when `queue`
/// is not None), or `timeout_ms` passes (0: test only; kInfinite: no limit).
///
/// Items are tested in order and the lowest signalled index is reported, with
/// an atomic test-and-consume (only that item is consumed). The thread
/// registers on every object before it tests them, so a signal given at any
/// moment after the call began is not lost; it then sleeps in poll() on its
/// wake port together with every descriptor item, so there is no busy
/// polling. Objects may live in other processes. When several items are
/// signalled the lowest wins; a caller that wants to be fair between equal
/// slots rotates its own list.
///
/// Unlike Win32 there is no wait-all and mutexes cannot be waited on here
/// (use NamedMutex::lock); more than 64 items are allowed. An empty list with
/// QueueWake::None just sleeps for the time-out.
///
/// Cost: an object that is already signalled ahead of every descriptor item is
/// taken without a system call; descriptors are polled only when the answer
/// depends on them or while sleeping. A thread that waits on the same long list
/// again and again uses a WaitSet (wait_set.hpp) instead.
[[nodiscard]] ORVEK_PLATFORM_API Expected<WaitResult, WaitError> wait_any(std::span<const WaitItem> items,
                                                                          std::uint32_t timeout_ms,
                                                                          QueueWake queue = QueueWake::None) noexcept;

/// Holds back the wake-ups that the calling thread's signals and posts send while it lives,
/// and sends them, each waiter once, when it ends (or at flush()). A thread that signals many
/// objects in a row (the broker delivering a batch of messages) wakes each sleeping reader once
/// for the batch, not once per message; what is signalled is unchanged (counts, states and
/// queued messages are written at once). Batches nest: the outermost one sends. Keep a batch
/// short: its waiters wake only at its end.
class ORVEK_PLATFORM_API WakeBatch {
public:
    WakeBatch() noexcept;
    ~WakeBatch();
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;
    /// Sends what the calling thread holds so far (a reader that must not wait for the end of
    /// the batch: its ring fills); the batch stays open.
    static void flush() noexcept;
};

/// wait_any over one item.
[[nodiscard]] ORVEK_PLATFORM_API Expected<WaitStatus, WaitError> wait_one(const WaitItem& item,
                                                                          std::uint32_t timeout_ms) noexcept;

}  // namespace orvek::platform
