// A reader/writer guard over shared memory between processes: readers never wait, and no writer, stopped or killed at any instruction, holds them up.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/named_object.hpp"
#include "platform/wait.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvek::platform {

/// A named single-writer/multiple-reader guard for a value kept in shared memory (for example
/// the master clock's reference in the time library's record), between processes.
///
/// Kept from the three-object guard of the original platform (no-writer mutex, no-readers
/// event, reader-count semaphore): one writer at a time; a reader never sees a half-written
/// value; a writer may ask with time-out 0 and then fails at once while another writer writes.
///
/// Different: the value is kept twice in the caller's shared memory (`copies_size` bytes), and
/// writers fill the two copies in turn. Each copy carries its write number and a check of its
/// bytes. A reader takes the newest copy that passes its checks and holds nothing, so:
/// - readers never wait, for a writer or for one another, and never spin on a state a writer
///   left: a writer stopped (a signal, a debugger) or killed at any instruction leaves the copy
///   it was filling unfinished, and readers read the other, the last complete write. That is
///   the staleness a reader can see: at most the one write in progress.
/// - bytes that any process wrote over the copies (zeros, ones, random bytes) fail the checks
///   and are never read as the value: `read` then says so, and the caller decides (the time
///   library goes on with its own last good reading and writes it back).
///
/// Writers exclude each other with a word in the guard object that names the writing thread by
/// its id and its start time. Who holds it is asked of the system, never of the word alone: a
/// writer that died (killed, or its thread ended) is taken over by the next one (Abandoned),
/// and a word that names no living thread, whatever wrote it, is taken over the same way. A
/// stopped writer is alive and keeps the other writers out (time-out 0: they fail at once).
/// A guard object whose shared words are not a guard's (overwritten) is made anew by the
/// process that opens it, and its writers' word by the writer that finds it impossible.
///
/// Reading:
/// ```
///   Value v;
///   if (!RwGuard::read(shared->copies, &v, sizeof v)) { /* no complete copy: never written, or overwritten */ }
/// ```
/// Writing:
/// ```
///   auto w = guard.begin_write(0);            // 0: do not wait
///   if (w && *w != WaitStatus::Timeout) { RwGuard::write(shared->copies, &value, sizeof value); guard.end_write(); }
/// ```
class ORVEK_PLATFORM_API RwGuard {
public:
    RwGuard() noexcept = default;

    /// Creates or opens the guard `name` (already_existed() tells which). A file of that name
    /// that does not hold a valid object (overwritten) is made anew in place.
    [[nodiscard]] static Expected<RwGuard, ObjectError> create_or_open(std::string_view name) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_obj.valid(); }
    [[nodiscard]] bool already_existed() const noexcept { return m_obj.already_existed(); }

    /// Begins writing: waits up to timeout_ms for another living writer (never for readers).
    /// Signalled or Abandoned: this thread now writes and must call end_write (Abandoned: the
    /// word named a writer that has gone, or no writer that can be; a copy it was filling is
    /// left unfinished and never read). Timeout: nothing is held. InvalidHandle: not open, or
    /// this thread writes already.
    [[nodiscard]] Expected<WaitStatus, WaitError> begin_write(std::uint32_t timeout_ms) noexcept;
    /// Ends writing.
    void end_write() noexcept;

    /// Largest value a guard keeps.
    static constexpr std::size_t kMaxValue = 512;
    /// Bytes of shared memory (8-byte aligned) that the two copies of an n-byte value take.
    [[nodiscard]] static constexpr std::size_t copies_size(std::size_t n) noexcept {
        return 2 * (kCopyHeader + (n + 7) / 8 * 8);
    }
    /// Writes `value` into the copy that does not hold the newest complete write, which it then
    /// becomes. Call between begin_write and end_write (or unguarded, where the guard could not
    /// be made). `copies` is 8-byte aligned shared memory of copies_size(n) bytes; n at most
    /// kMaxValue (a larger value is not written).
    static void write(void* copies, const void* value, std::size_t n) noexcept;
    /// Copies the newest copy that passes its checks into `out`: true. False (out unchanged):
    /// neither copy does (never written, or overwritten), or writers kept rewriting both
    /// while it read, a bounded number of times (writers that write without pause, each write
    /// done within one read's time; the caller goes on with what it read last). `sequence`,
    /// when given, gets the write number of the copy read (it grows with every write).
    [[nodiscard]] static bool read(const void* copies, void* out, std::size_t n,
                                   std::uint64_t* sequence = nullptr) noexcept;

    void close() noexcept { m_obj.close(); }

private:
    static constexpr std::size_t kCopyHeader = 16;  // write number, check
    explicit RwGuard(detail::ObjectHandle obj) noexcept : m_obj(std::move(obj)) {}
    detail::ObjectHandle m_obj;
};

}  // namespace orvek::platform
