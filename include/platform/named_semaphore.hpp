// Named counting semaphores between processes: count, maximum, release with the previous count.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/named_object.hpp"
#include "platform/wait.hpp"

#include <cstdint>
#include <string_view>

namespace orvek::platform {

/// A named semaphore shared by every process of this user's object root.
///
/// Keeps the original platform's behaviour (count between 0 and a maximum,
/// release by n returns the previous count and fails without change beyond
/// the maximum, a wait takes one count). Unlike Win32, names live under the
/// user's object root, and a holder killed with SIGKILL releases it.
class ORVEK_PLATFORM_API NamedSemaphore {
public:
    NamedSemaphore() noexcept = default;

    /// Creates and/or opens the semaphore `name` with 0 <= initial <= maximum
    /// and maximum >= 1 (else InvalidArgument). An opener's counts are ignored;
    /// already_existed() and the last error as for NamedEvent::create.
    [[nodiscard]] static Expected<NamedSemaphore, ObjectError> create(std::string_view name, OpenMode mode,
                                                                      std::int32_t initial,
                                                                      std::int32_t maximum) noexcept;
    /// Opens a living semaphore; NotFound when there is none.
    [[nodiscard]] static Expected<NamedSemaphore, ObjectError> open(std::string_view name) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_obj.valid(); }
    [[nodiscard]] bool already_existed() const noexcept { return m_obj.already_existed(); }
    [[nodiscard]] const std::string& name() const noexcept { return m_obj.name(); }

    /// Adds `count` (>= 1) and wakes waiters. Returns the count before the
    /// release; LimitExceeded (count unchanged) when it would pass the maximum.
    Expected<std::int32_t, ObjectError> release(std::int32_t count = 1) noexcept;
    /// Takes the whole count at once and returns it (0 when it was 0). For a reader that
    /// counts its work itself (a WaitSet owner): every release since the last take is one
    /// item of work; a count a holder wrote below 0 reads as 0.
    std::int32_t take_all() noexcept;
    /// The count now (for tests and statistics; it may change at once).
    [[nodiscard]] std::int32_t count() const noexcept;
    [[nodiscard]] std::int32_t maximum() const noexcept;
    /// True while the semaphore's shared words hold a state it can be in: its header as made,
    /// the maximum `maximum`, a count from 0 to it. Any holder can write them; an owner that
    /// finds them otherwise makes the semaphore anew.
    [[nodiscard]] bool sound(std::int32_t maximum) const noexcept;

    /// Waits until the count is above 0 and takes one, or the time-out passes.
    [[nodiscard]] Expected<WaitStatus, WaitError> wait(std::uint32_t timeout_ms) const noexcept;

    /// Marks the semaphore as held by the program this process runs, until the process ends,
    /// runs another program (exec) or closes this handle; a forked child does not take the
    /// mark with it. Another holder tells with program_hold() whether that program has gone.
    [[nodiscard]] Expected<void, ObjectError> hold_for_program() noexcept { return m_obj.hold_for_program(); }
    /// Whether the program that marked the semaphore still holds it (a look at the file's lock,
    /// a few system calls; Unmarked when nobody marked it).
    [[nodiscard]] ProgramHold program_hold() const noexcept { return m_obj.program_hold(); }

    void close() noexcept { m_obj.close(); }

private:
    friend class WaitItem;
    explicit NamedSemaphore(detail::ObjectHandle obj) noexcept : m_obj(std::move(obj)) {}
    detail::ObjectHandle m_obj;
};

}  // namespace orvek::platform
