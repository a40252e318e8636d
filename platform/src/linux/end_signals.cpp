#include "platform/end_signals.hpp"

#include <pthread.h>

namespace orvek {
namespace {

volatile sig_atomic_t g_came = 0;
void on_end_signal(int) { g_came = 1; }

}  // namespace

EndSignals::EndSignals() noexcept {
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &ends, &m_before);
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &m_int);
    ::sigaction(SIGTERM, &sa, &m_term);
}

EndSignals::~EndSignals() {
    ::sigaction(SIGINT, &m_int, nullptr);
    ::sigaction(SIGTERM, &m_term, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
}

void EndSignals::wait() noexcept {
    sigset_t open = m_before;
    sigdelset(&open, SIGINT);
    sigdelset(&open, SIGTERM);
    // Both are blocked between the look and the sleep: sigsuspend lets them in and sleeps at once.
    while (g_came == 0) ::sigsuspend(&open);
}

bool EndSignals::came() const noexcept { return g_came != 0; }

}  // namespace orvek
