// Per-process state of the time library: its view of the shared record, its two guards and its last good readings.
#pragma once

#include "shared_record.hpp"

#include "platform/rw_guard.hpp"
#include "platform/shared_mapping.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvek::time::detail {

/// A single-writer/multiple-reader guard between processes, named by a fixed prefix and a
/// suffix. When it could not be made, writing goes on unguarded (readers need no guard: they
/// take the newest checked copy, platform::RwGuard).
class TimeSharedLock {
public:
    /// Creates or opens the guard; false (and unguarded) when prefix and suffix reach
    /// kMaxGuardName characters or the object cannot be made.
    bool Open(const char* suffix) noexcept;
    /// Begins writing, waiting up to timeoutMs for another living writer. False: nothing is held.
    [[nodiscard]] bool BeginWrite(std::uint32_t timeoutMs) noexcept;
    void EndWrite() noexcept;
    [[nodiscard]] bool Valid() const noexcept { return m_guard.valid(); }
    void Close() noexcept { m_guard.close(); }

private:
    platform::RwGuard m_guard;
};

/// The last value of a guarded pair of copies that this process read whole: what it goes on with
/// while the shared copies fail their checks (overwritten), until they are whole again.
template <typename T>
class LastGood {
public:
    /// Keeps `value`, read as write number `sequence` (a number kept already costs one load).
    void Keep(const T& value, std::uint64_t sequence) noexcept {
        if (m_sequence.load(std::memory_order_relaxed) == sequence) return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_value = value;
        m_valid = true;
        m_sequence.store(sequence, std::memory_order_relaxed);
    }
    /// The value kept: false when this process never read one.
    bool Get(T* out) noexcept {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_valid) *out = m_value;
        return m_valid;
    }

private:
    std::mutex m_lock;
    std::atomic<std::uint64_t> m_sequence{0};
    T m_value{};
    bool m_valid = false;
};

struct LibraryState {
    platform::SharedMapping mapping;
    TimeSharedMapping local{};  ///< stands in when the shared record cannot be mapped
    TimeSharedMapping* shared = &local;
    TimeSharedLock masterLock;
    TimeSharedLock utcLock;
    bool attached = false;
    bool counterPresent = true;  ///< this process reads the counter (else the tick count)
    LastGood<MasterReference> master;
    LastGood<UtcParameterBlock> utc;
    /// Monotonic milliseconds before which this process does not try again to write copies
    /// that failed their checks back whole.
    std::atomic<std::uint64_t> nextMend{0};
    char versionText[20] = {};
    char qualityText[36] = {};
};

/// The process's state (set up at attach; usable, unshared, before it).
LibraryState& State() noexcept;

/// The monotonic counter (nanoseconds) and the millisecond tick count.
std::int64_t CounterNow() noexcept;
std::uint32_t TickNow() noexcept;
/// The counter's frequency (counts per second): the monotonic clock's nanoseconds.
inline constexpr double kCounterFrequency = 1e9;
/// Counter presence as this process finds it.
bool CounterPresentHere() noexcept;
/// The PC clock as a time value (UTC seconds since 1980-01-06).
double PcClockSeconds() noexcept;
/// A master reference that follows the PC clock from now on: what a process goes on with when
/// the record can be read no more and it never read it whole.
MasterReference PcClockReference() noexcept;

/// Fills a record as its first process finds it: zone texts, and a master that counts from 0
/// at this instant until the time service sets it.
void InitialiseRecord(TimeSharedMapping* m) noexcept;

/// Shows a warning or alarm box of the library: a line on standard error, and "caption|text"
/// appended to the message-box record file when one is set.
void LibraryMessageBox(const char* caption, const char* text) noexcept;

/// Starts the time service program detached; its process id, or 0 when it could not be started.
std::uint32_t StartTimeServiceProgram() noexcept;

}  // namespace orvek::time::detail
