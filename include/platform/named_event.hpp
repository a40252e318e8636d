// Named events between processes: manual or auto reset, set, reset, pulse and wait.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/named_object.hpp"
#include "platform/wait.hpp"

#include <string_view>

namespace orvek::platform {

/// Manual-reset events stay set until reset; auto-reset events are reset by
/// the one wait they release.
enum class ResetMode : std::uint8_t { Manual, Auto };

/// A named event shared by every process of this user's object root.
///
/// Keeps the original platform's behaviour: create-or-open reports whether
/// the event already existed (an opener's reset mode and initial state are
/// ignored then), and the event lives while some process holds it open.
/// Unlike Win32, names live under the user's object root, and a holder killed
/// with SIGKILL releases the event (when it was the last, the event is gone).
/// Usable from any thread; move-only.
class ORVEK_PLATFORM_API NamedEvent {
public:
    NamedEvent() noexcept = default;

    /// Creates and/or opens the event `name`. With CreateOrOpen and an
    /// existing event, already_existed() is true and the last error is set to
    /// win_error::kAlreadyExists (else to 0), as callers of the original
    /// platform expect.
    [[nodiscard]] static Expected<NamedEvent, ObjectError> create(std::string_view name, OpenMode mode, ResetMode reset,
                                                                  bool initiallySet) noexcept;
    /// Opens a living event; NotFound when there is none.
    [[nodiscard]] static Expected<NamedEvent, ObjectError> open(std::string_view name) noexcept;
    /// True when a living event of that name exists (opens and closes it).
    [[nodiscard]] static bool exists(std::string_view name) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_obj.valid(); }
    [[nodiscard]] bool already_existed() const noexcept { return m_obj.already_existed(); }
    [[nodiscard]] const std::string& name() const noexcept { return m_obj.name(); }
    [[nodiscard]] ResetMode reset_mode() const noexcept;

    /// Sets the event and wakes its waiters (all of them, or one for auto reset).
    Expected<void, ObjectError> set() noexcept;
    /// Clears the event.
    Expected<void, ObjectError> reset() noexcept;
    /// Releases the threads waiting at this moment (auto reset: at most one)
    /// and leaves the event reset. A thread that is not waiting misses it, as
    /// on the original platform.
    Expected<void, ObjectError> pulse() noexcept;
    /// True when set (does not consume an auto-reset event). For tests and logs.
    [[nodiscard]] bool is_set() const noexcept;
    /// True while the event's shared words hold a state an event of `reset` can be in: its
    /// header as made, a state of 0 or 1. Any holder can write them; an owner that finds them
    /// otherwise makes the event anew.
    [[nodiscard]] bool sound(ResetMode reset) const noexcept;

    /// Waits until set (consuming it when auto reset) or the time-out passes.
    [[nodiscard]] Expected<WaitStatus, WaitError> wait(std::uint32_t timeout_ms) const noexcept;

    /// Closes this handle.
    void close() noexcept { m_obj.close(); }

private:
    friend class WaitItem;
    explicit NamedEvent(detail::ObjectHandle obj) noexcept : m_obj(std::move(obj)) {}
    detail::ObjectHandle m_obj;
};

}  // namespace orvek::platform
