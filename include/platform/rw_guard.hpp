// A reader/writer guard over shared memory between processes, where a reader or writer killed at any moment blocks no one.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/named_object.hpp"
#include "platform/wait.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvek::platform {

/// A named single-writer/multiple-reader guard for data in shared memory
/// (for example the master clock's record), between processes.
///
/// Observable behaviour of the three-object guard of the original platform
/// (no-writer mutex, no-readers event, reader-count semaphore), kept: one
/// writer at a time; a reader never sees a half-written update; a writer may
/// ask with time-out 0 and then fails at once when another writer writes.
/// Different: readers hold nothing (a sequence counter tells them to read
/// again when a write overlapped), so a writer never waits for readers and a
/// reader killed at any moment blocks no one; the writers' mutex is robust,
/// so a writer killed while writing is reported to the next writer as
/// Abandoned, and readers waiting on it go on after it.
///
/// Reading:
/// ```
///   Record copy;
///   guard.read([&] { RwGuard::load(&copy, &shared->record, sizeof copy); });
/// ```
/// Writing:
/// ```
///   auto w = guard.begin_write(0);            // 0: do not wait
///   if (w && *w != WaitStatus::Timeout) { RwGuard::store(&shared->record, &value, sizeof value); guard.end_write(); }
/// ```
class ORVEK_PLATFORM_API RwGuard {
public:
    RwGuard() noexcept = default;

    /// Creates or opens the guard `name` (already_existed() tells which).
    [[nodiscard]] static Expected<RwGuard, ObjectError> create_or_open(std::string_view name) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_obj.valid(); }
    [[nodiscard]] bool already_existed() const noexcept { return m_obj.already_existed(); }

    /// Begins writing: waits up to timeout_ms for other writers (never for
    /// readers). Signalled or Abandoned: this thread now writes and must call
    /// end_write (Abandoned: the previous writer died writing; the data may be
    /// half-changed). Timeout: nothing is held.
    [[nodiscard]] Expected<WaitStatus, WaitError> begin_write(std::uint32_t timeout_ms) noexcept;
    /// Ends writing: readers see the new data from now on.
    void end_write() noexcept;

    /// Begins one read attempt: returns a ticket, sleeping first while a
    /// writer writes (never spinning; when that writer died, the sleep ends).
    [[nodiscard]] std::uint64_t read_begin() const noexcept;
    /// True when a write overlapped the attempt begun with `ticket`: the
    /// caller must discard what it read and try again.
    [[nodiscard]] bool read_retry(std::uint64_t ticket) const noexcept;
    /// Runs `copy` until it ran without an overlapping write. `copy` must only
    /// copy the guarded data out (with load), not act on it.
    template <typename F>
    void read(F&& copy) const {
        for (;;) {
            const std::uint64_t t = read_begin();
            copy();
            if (!read_retry(t)) return;
        }
    }

    /// Copies guarded shared bytes while a writer may change them (each byte
    /// read atomically, so the copy is well defined even when torn; read()
    /// discards torn copies).
    static void load(void* dst, const void* sharedSrc, std::size_t n) noexcept;
    /// Copies bytes into guarded shared memory between begin_write and end_write.
    static void store(void* sharedDst, const void* src, std::size_t n) noexcept;

    void close() noexcept { m_obj.close(); }

private:
    explicit RwGuard(detail::ObjectHandle obj) noexcept : m_obj(std::move(obj)) {}
    detail::ObjectHandle m_obj;
};

}  // namespace orvek::platform
