// A short look at a condition before a sleep, for waiters whose events follow one another closely.
#pragma once

#include "platform/clock.hpp"
#include "platform/export.hpp"

#include <cstdint>

namespace orvek::platform {

/// The performance counter (monotonic nanoseconds) as the looks count time.
inline std::uint64_t look_clock_ns() noexcept { return static_cast<std::uint64_t>(performance_counter()); }
/// Whether this thread may run on more than one CPU (read once per process). With one CPU a
/// look only keeps the signaller it waits for off the CPU.
ORVEK_PLATFORM_API bool look_worthwhile() noexcept;
/// Gives up the CPU for a moment (the scheduler runs anything waiting for this CPU). A thread
/// whose yield came back after another thread's time slice (a busy machine) does not yield for
/// a second after: a yield there costs milliseconds, a look without one costs only its budget.
ORVEK_PLATFORM_API void look_yield() noexcept;

/// Calls `ready(now)` until it returns true or `budget_ns` have passed since `start`
/// (look_clock_ns). `now` is the time on every eighth call and 0 on the others. A signaller
/// that wakes its partner expects to sleep next, so the scheduler may queue the partner on the
/// looking thread's CPU: the look yields every few microseconds so that partner is not kept
/// waiting. True when `ready` said so.
template <class Ready>
bool look_for(std::uint64_t start, std::uint64_t budget_ns, Ready&& ready) noexcept {
    constexpr std::uint64_t kYieldNs = 3000;
    const std::uint64_t end = start + budget_ns;
    std::uint64_t yieldAt = start + kYieldNs;
    for (unsigned i = 1;; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        std::uint64_t now = 0;
        if ((i & 7) == 0) {
            now = look_clock_ns();
            if (now >= end) return false;
            if (now >= yieldAt) {
                look_yield();
                yieldAt = now + kYieldNs;
            }
        }
        if (ready(now)) return true;
    }
}

/// Whether the next wait looks before it sleeps. A waiter looks while its events come within
/// twice the budget of each other (the wait that slept took longer than a look would have), and
/// stops after three looks in a row that found nothing, until an event comes within the budget
/// again: a flow just beyond the budget costs a few looks, not one per event.
class LookGate {
public:
    explicit LookGate(std::uint64_t budget_ns = 0) noexcept : m_budget(budget_ns) {}
    [[nodiscard]] std::uint64_t budget() const noexcept { return m_budget; }
    [[nodiscard]] bool wanted() const noexcept { return m_budget != 0 && m_look; }
    /// The wait that began `gap_ns` ago got its event; `looked` when it looked first.
    void ended(std::uint64_t gap_ns, bool looked) noexcept {
        if (gap_ns <= m_budget) {
            m_misses = 0;
        } else if (looked) {
            ++m_misses;
        }
        m_look = gap_ns <= 2 * m_budget && m_misses < 3;
    }

private:
    std::uint64_t m_budget;
    unsigned m_misses = 0;
    bool m_look = false;
};

}  // namespace orvek::platform
