// Named robust mutexes between processes: a holder that died is reported as abandoned, never a hang.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/named_object.hpp"
#include "platform/wait.hpp"

#include <cstdint>
#include <string_view>

namespace orvek::platform {

/// A named mutex shared by every process of this user's object root.
///
/// Keeps the original platform's behaviour: ownership belongs to a thread,
/// the owner may lock again (it must unlock as often), and when the owning
/// thread or its process ends without unlocking, the next lock succeeds with
/// WaitStatus::Abandoned (the protected data may be half-changed). Unlike
/// Win32 it cannot be waited on together with other objects (wait_any), and
/// names live under the user's object root.
class ORVEK_PLATFORM_API NamedMutex {
public:
    NamedMutex() noexcept = default;

    /// Creates and/or opens the mutex `name`; with initiallyOwned the creating
    /// thread owns it at once (an opener never does). already_existed() and
    /// the last error as for NamedEvent::create.
    [[nodiscard]] static Expected<NamedMutex, ObjectError> create(std::string_view name, OpenMode mode,
                                                                  bool initiallyOwned) noexcept;
    /// Opens a living mutex; NotFound when there is none.
    [[nodiscard]] static Expected<NamedMutex, ObjectError> open(std::string_view name) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_obj.valid(); }
    [[nodiscard]] bool already_existed() const noexcept { return m_obj.already_existed(); }
    [[nodiscard]] const std::string& name() const noexcept { return m_obj.name(); }

    /// Takes the mutex: Signalled (owned), Abandoned (owned; the previous
    /// owner died holding it) or Timeout (not owned). 0 tries without waiting.
    [[nodiscard]] Expected<WaitStatus, WaitError> lock(std::uint32_t timeout_ms) noexcept;
    /// True while the mutex's shared word names a holder. Reads that word only (no system call):
    /// when the holder ends, the system marks the mutex abandoned and this turns false. Any
    /// holder of the object can write the word, so it tells nobody whether a process lives:
    /// that is asked of the process (ProcessHandle).
    [[nodiscard]] bool held() const noexcept;
    /// The thread the mutex's shared word names as its holder, 0 when none. Any holder of the
    /// object can write the word: a hint of whom to look at, never a word on who lives.
    [[nodiscard]] std::uint32_t holder() const noexcept;
    /// True while the mutex's shared words hold a state it can be in: its header as made, the
    /// kind it was made as, and a holder that is free, abandoned by a thread that ended, or a
    /// living thread (asked of the system). Any holder can write them; an owner that finds
    /// them otherwise makes the mutex anew.
    [[nodiscard]] bool sound() const noexcept;
    /// Releases one level of ownership; NotOwner when the calling thread does
    /// not own it.
    Expected<void, ObjectError> unlock() noexcept;

    void close() noexcept { m_obj.close(); }

private:
    friend class WaitItem;
    explicit NamedMutex(detail::ObjectHandle obj) noexcept : m_obj(std::move(obj)) {}
    detail::ObjectHandle m_obj;
};

}  // namespace orvek::platform
