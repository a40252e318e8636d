// Process handles: a descriptor of another process that is signalled when the process ends.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/wait.hpp"

#include <cstdint>

namespace orvek::platform {

enum class ProcessError : std::uint8_t {
    NotFound,          ///< no such process
    PermissionDenied,  ///< it belongs to another user
    NoResources,       ///< out of memory
    TooManyHandles,    ///< out of descriptors, of the process or the system (EMFILE, ENFILE)
    Undefined,
};

[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_code(ProcessError e) noexcept;

/// A handle of a process (a pidfd): it keeps naming the same process even
/// after its id is reused, and is signalled once the process has ended. It
/// stands in for the handle a client keeps of the broker process ("the broker
/// has ended" is this handle signalled). Move-only; waitable with wait_any.
/// Unlike Win32 the exit code of a process that is not our child is unknown.
class ORVEK_PLATFORM_API ProcessHandle {
public:
    ProcessHandle() noexcept = default;
    ProcessHandle(ProcessHandle&& o) noexcept;
    ProcessHandle& operator=(ProcessHandle&& o) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    /// Opens the living process `pid`. A process of another user gives
    /// PermissionDenied (its liveness would still be visible, its handle is not ours).
    [[nodiscard]] static Expected<ProcessHandle, ProcessError> open(std::uint32_t pid) noexcept;
    /// A handle of the calling process.
    [[nodiscard]] static Expected<ProcessHandle, ProcessError> self() noexcept;
    /// Takes over a pidfd (for example one from pidfd_open or clone).
    [[nodiscard]] static ProcessHandle adopt(int pidfd, std::uint32_t pid) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }
    [[nodiscard]] std::uint32_t pid() const noexcept { return m_pid; }
    /// False once the process has ended (a wait with time-out 0).
    [[nodiscard]] bool alive() const noexcept;
    /// Waits until the process has ended.
    [[nodiscard]] Expected<WaitStatus, WaitError> wait(std::uint32_t timeout_ms) const noexcept;
    /// The pollable descriptor (readable once the process has ended).
    [[nodiscard]] int fd() const noexcept { return m_fd; }
    void close() noexcept;

private:
    ProcessHandle(int fd, std::uint32_t pid) noexcept : m_fd(fd), m_pid(pid) {}
    int m_fd = -1;
    std::uint32_t m_pid = 0;
};

}  // namespace orvek::platform
