// Per-process state of the time library: its view of the shared record and its two guards.
#pragma once

#include "shared_record.hpp"

#include "platform/rw_guard.hpp"
#include "platform/shared_mapping.hpp"

#include <cstdint>
#include <string>

namespace orvek::time::detail {

/// A single-writer/multiple-reader guard between processes, named by a fixed prefix and a
/// suffix. When it could not be made, writing and reading go on unguarded.
class TimeSharedLock {
public:
    /// Creates or opens the guard; false (and unguarded) when prefix and suffix reach
    /// kMaxGuardName characters or the object cannot be made.
    bool Open(const char* suffix) noexcept;
    /// Begins writing, waiting up to timeoutMs for another writer. False: nothing is held.
    [[nodiscard]] bool BeginWrite(std::uint32_t timeoutMs) noexcept;
    void EndWrite() noexcept;
    /// Runs `copy` until it read without an overlapping write.
    template <typename F>
    void Read(F&& copy) const {
        if (m_guard.valid()) {
            m_guard.read(copy);
        } else {
            copy();
        }
    }
    [[nodiscard]] bool Valid() const noexcept { return m_guard.valid(); }
    void Close() noexcept { m_guard.close(); }

private:
    platform::RwGuard m_guard;
};

struct LibraryState {
    platform::SharedMapping mapping;
    TimeSharedMapping local{};  ///< stands in when the shared record cannot be mapped
    TimeSharedMapping* shared = &local;
    TimeSharedLock masterLock;
    TimeSharedLock utcLock;
    bool attached = false;
    char versionText[20] = {};
    char qualityText[36] = {};
};

/// The process's state (set up at attach; usable, unshared, before it).
LibraryState& State() noexcept;

/// The monotonic counter (nanoseconds) and the millisecond tick count.
std::int64_t CounterNow() noexcept;
std::uint32_t TickNow() noexcept;
/// Counter frequency and presence as this process finds them.
bool CounterPresentHere() noexcept;

/// Shows a warning or alarm box of the library: a line on standard error, and "caption|text"
/// appended to the message-box record file when one is set.
void LibraryMessageBox(const char* caption, const char* text) noexcept;

/// True when the process has ended and waits to be reaped (it no longer has the library loaded).
bool ProcessIsZombie(std::uint32_t pid) noexcept;

/// Starts the time service program detached; its process id, or 0 when it could not be started.
std::uint32_t StartTimeServiceProgram() noexcept;

}  // namespace orvek::time::detail
