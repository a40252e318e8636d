// The end of a program that runs until it is asked to end: SIGINT or SIGTERM.
//
// Made in the main thread before any other thread starts, an EndSignals blocks both signals in it
// (and so in every thread started from it) and handles them; wait() lets them in only while the
// main thread sleeps for them. A signal that comes before the wait, or while another thread runs,
// ends the wait all the same: none is lost between a look at a flag and a sleep, and none is taken
// by a thread that nobody wakes the main thread for.
#pragma once

#include <signal.h>

#include "platform/export.hpp"

namespace orvek {

class ORVEK_PLATFORM_API EndSignals {
public:
    EndSignals() noexcept;
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    /// Sleeps until SIGINT or SIGTERM has come (returns at once when one came already).
    void wait() noexcept;
    /// True once one has come.
    [[nodiscard]] bool came() const noexcept;

private:
    sigset_t m_before;  // the thread's mask before: restored at the end
    struct sigaction m_int {};
    struct sigaction m_term {};
};

}  // namespace orvek
