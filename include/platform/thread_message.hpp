// Thread message queues reachable from other processes by thread id, and registered message ids.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::platform {

/// Message numbers of the original platform that the suite posts.
inline constexpr std::uint32_t kWmNull = 0x0000;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmUser = 0x0400;
inline constexpr std::uint32_t kWmApp = 0x8000;
/// Registered messages (register_window_message) take ids in this range.
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

/// Messages one thread's queue holds before posts are refused with QueueFull
/// (the original platform's limit was 10000 per queue).
inline constexpr std::size_t kThreadQueueCapacity = 8192;

/// One posted message.
struct ThreadMessage {
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    std::uint32_t sender_pid = 0;  ///< process that posted it
    std::uint32_t time_ms = 0;     ///< monotonic milliseconds (wrapping) when posted
};

enum class QueueError : std::uint8_t {
    NoRoot,          ///< the object root cannot be used
    NoResources,     ///< the queue or its wake port cannot be made (out of memory or room)
    TooManyHandles,  ///< the queue or its wake port cannot be made: out of descriptors (EMFILE, ENFILE)
    Undefined,
};

enum class PostError : std::uint8_t {
    InvalidThread,     ///< no living thread of that id has a message queue
    QueueFull,         ///< the receiver's queue holds kThreadQueueCapacity messages: the message was not posted
    PermissionDenied,  ///< the receiver belongs to another user
    InvalidMessage,    ///< message number above 0xFFFF
    Busy,              ///< the receiver's queue stayed locked by another poster past a short limit
    Broken,            ///< the receiver's queue holds impossible values (written by one of its holders)
    Undefined,
};

[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_code(QueueError e) noexcept;
[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_code(PostError e) noexcept;
[[nodiscard]] ORVEK_PLATFORM_API const char* to_string(PostError e) noexcept;

/// Gives the calling thread its message queue, if it has none yet, so that
/// other threads and processes can post to it. A queue is a ring in a shared
/// file under the object root, named by the thread id and stamped with the
/// thread's start time; it goes when the thread ends (or its process dies).
/// peek_message, get_message, wait_any with a QueueWake and wake_port_fd make
/// the queue too, as the original platform made it on first use.
ORVEK_PLATFORM_API Expected<void, QueueError> ensure_thread_queue() noexcept;

/// Removes the calling thread's queue (it is removed at thread end anyway).
/// Later posts to this thread fail with InvalidThread.
ORVEK_PLATFORM_API void close_thread_queue() noexcept;

/// Posts a message to thread `tid` of this or another process of this user.
/// Never drops silently: a full queue is QueueFull, a thread without a queue (or
/// ended) is InvalidThread, a thread of another user is PermissionDenied (its
/// queue is not reachable, and its wake port checks the sender's user). The
/// queue lives in a file that its holders can write: a queue that stays locked
/// past half a second is Busy, one with impossible words is Broken, and nothing
/// outside the queue is touched. Waits only for the queue's lock, which other
/// posters hold for a moment. The receiver is woken when its queue was empty and
/// it sleeps on it or watches its port.
ORVEK_PLATFORM_API Expected<void, PostError> post_thread_message(std::uint32_t tid, std::uint32_t message,
                                                                 std::uint64_t wparam, std::int64_t lparam) noexcept;

/// Whether peek_message takes the message off the queue.
enum class PeekMode : std::uint8_t { NoRemove, Remove };

/// The oldest message of the calling thread's queue, or nothing when it is
/// empty. Never blocks.
[[nodiscard]] ORVEK_PLATFORM_API std::optional<ThreadMessage> peek_message(PeekMode mode = PeekMode::Remove) noexcept;

/// Takes the oldest message, sleeping until one is posted or the time-out
/// passes (nothing then). kWmQuit is returned like any other message: the
/// caller's loop ends on it, as with the original platform's GetMessage.
[[nodiscard]] ORVEK_PLATFORM_API Expected<std::optional<ThreadMessage>, QueueError> get_message(
    std::uint32_t timeout_ms) noexcept;

/// Number of messages waiting in the calling thread's queue (0 without queue).
[[nodiscard]] ORVEK_PLATFORM_API std::size_t queued_message_count() noexcept;

/// Whether a message numbered `message` waits in the calling thread's queue (false without
/// queue). Looked for from the newest back: where such messages keep coming, one is found at once.
[[nodiscard]] ORVEK_PLATFORM_API bool message_queued(std::uint32_t message) noexcept;

/// The calling thread's wake port: a descriptor that turns readable when a
/// message is posted to this thread (and when an object it waits on is
/// signalled). For event loops such as a QSocketNotifier on a GUI thread:
/// once this is called, a post to the empty queue pokes the port, also when
/// the thread is not inside a wait. On readable: call drain_wake_port(), then
/// take every message with peek_message until it gives nothing (messages posted
/// while others wait do not poke again: the loop finds them). The descriptor
/// belongs to the thread; do not close it.
[[nodiscard]] ORVEK_PLATFORM_API Expected<int, QueueError> wake_port_fd() noexcept;

/// Reads every pending wake datagram from the calling thread's port (never
/// blocks). Datagrams sent by another user are dropped unread.
ORVEK_PLATFORM_API void drain_wake_port() noexcept;

enum class AtomError : std::uint8_t {
    InvalidName,  ///< empty or longer than kMaxAtomName
    TableFull,    ///< all 16384 ids are taken
    NoRoot,       ///< the atom table cannot be opened
    NoSpace,      ///< the object root's file system has no room for the new entry
    Undefined,
};

[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_code(AtomError e) noexcept;

inline constexpr std::size_t kMaxAtomName = 255;

/// The message id registered for `name`, from one table shared by every
/// process of this object root: every process that registers the same name
/// (compared without regard to ASCII case, as on the original platform) gets
/// the same id in 0xC000-0xFFFF. Ids stay fixed while any process of the root
/// has registered one.
[[nodiscard]] ORVEK_PLATFORM_API Expected<std::uint32_t, AtomError> register_window_message(
    std::string_view name) noexcept;

}  // namespace orvek::platform
