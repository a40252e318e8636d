// Thread identity across processes (id plus start time), thread liveness, thread handles and threads with a result.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/wait.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace orvek::platform {

/// Errors of thread identities and handles.
enum class ThreadError : std::uint8_t {
    NotFound,          ///< no such thread, or the id now names another thread (start time differs)
    PermissionDenied,  ///< the thread belongs to another user
    NotSupported,      ///< the kernel gives no thread descriptors (before Linux 6.9)
    NoResources,       ///< out of memory, or the thread could not be started
    TooManyHandles,    ///< out of descriptors (EMFILE, ENFILE): the thread could not be looked at
    Undefined,
};

[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_code(ThreadError e) noexcept;

/// A thread of any process of this machine, known by its kernel thread id and
/// its start time, so an id that the kernel hands to a new thread later is
/// never mistaken for the old one.
struct ThreadIdentity {
    std::uint32_t tid = 0;         ///< kernel thread id (what post_thread_message takes)
    std::uint32_t pid = 0;         ///< its process (thread-group id)
    std::uint64_t start_time = 0;  ///< start time in clock ticks since boot (/proc stat field 22)

    friend bool operator==(const ThreadIdentity&, const ThreadIdentity&) = default;
};

/// The calling thread's kernel id (the original platform's thread id).
[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t current_thread_id() noexcept;
/// The calling process's id.
[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t current_process_id() noexcept;
/// The calling thread's full identity.
[[nodiscard]] ORVEK_PLATFORM_API ThreadIdentity current_thread() noexcept;

/// Identity of the living thread `tid` as it is now (its process and start
/// time read from /proc). NotFound when no such thread lives.
[[nodiscard]] ORVEK_PLATFORM_API Expected<ThreadIdentity, ThreadError> identify_thread(std::uint32_t tid) noexcept;

/// True while the very thread `who` lives: false once it has ended, also when
/// its id has been given to another thread since.
[[nodiscard]] ORVEK_PLATFORM_API bool is_thread_alive(const ThreadIdentity& who) noexcept;

/// A waitable handle of one thread of any process of this user: signalled
/// once the thread has ended. Built on a thread descriptor (pidfd with
/// PIDFD_THREAD), so it keeps naming the same thread even after its id is reused.
/// Stands in for a thread handle duplicated into another process: the broker
/// opens the handle from the thread id a client hands it.
class ORVEK_PLATFORM_API ThreadHandle {
public:
    ThreadHandle() noexcept = default;
    ThreadHandle(ThreadHandle&& o) noexcept;
    ThreadHandle& operator=(ThreadHandle&& o) noexcept;
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
    ~ThreadHandle();

    /// Opens the living thread `who`; NotFound when it has ended or its id now
    /// names another thread; PermissionDenied for another user's thread.
    [[nodiscard]] static Expected<ThreadHandle, ThreadError> open(const ThreadIdentity& who) noexcept;
    /// Opens the living thread `tid` as it is now.
    [[nodiscard]] static Expected<ThreadHandle, ThreadError> open(std::uint32_t tid) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }
    [[nodiscard]] const ThreadIdentity& identity() const noexcept { return m_who; }
    /// False once the thread has ended (a wait with time-out 0).
    [[nodiscard]] bool alive() const noexcept;
    /// Waits until the thread has ended.
    [[nodiscard]] Expected<WaitStatus, WaitError> wait(std::uint32_t timeout_ms) const noexcept;
    /// The pollable descriptor (readable once the thread has ended).
    [[nodiscard]] int fd() const noexcept { return m_fd; }
    void close() noexcept;

private:
    ThreadHandle(int fd, ThreadIdentity who) noexcept : m_fd(fd), m_who(who) {}
    int m_fd = -1;
    ThreadIdentity m_who{};
};

/// A thread of this process that runs a function and keeps its 32-bit result
/// (the original platform's thread with its exit code). Waitable with
/// wait_any until it ends. Destroying a Thread joins it.
class ORVEK_PLATFORM_API Thread {
public:
    Thread() noexcept = default;
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    /// Starts `body` on a new thread.
    [[nodiscard]] static Expected<Thread, ThreadError> start(std::function<std::uint32_t()> body) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_state != nullptr; }
    /// The new thread's kernel id (known once start() has returned).
    [[nodiscard]] std::uint32_t id() const noexcept;
    /// True once the body has returned.
    [[nodiscard]] bool finished() const noexcept;
    /// The body's result once finished (kStillActive, 259, before that).
    [[nodiscard]] std::uint32_t exit_code() const noexcept;
    /// Waits until the body has returned.
    [[nodiscard]] Expected<WaitStatus, WaitError> wait(std::uint32_t timeout_ms) const noexcept;
    /// Waits for the end and joins; returns the result.
    std::uint32_t join() noexcept;
    /// Descriptor that turns readable once the body has returned.
    [[nodiscard]] int fd() const noexcept;

    static constexpr std::uint32_t kStillActive = 259;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace orvek::platform
