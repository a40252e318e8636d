// The road's pacing: the process's one object, and what it asks of the scheduler for the threads that others wake.
#include "channel/pacing.hpp"

#include <sys/resource.h>

#include <new>

#include "platform/process.hpp"
#include "platform/thread_id.hpp"

namespace orvek::channel {

Pacing& Pacing::process() noexcept {
    // Never destroyed: threads of the process may ask it while static objects go at exit.
    alignas(Pacing) static unsigned char storage[sizeof(Pacing)];
    static Pacing* const pacing = new (storage) Pacing(platform::SpeedPolicy::process());
    return *pacing;
}

void Pacing::Woken(std::optional<int> nice) const noexcept {
    if (!m_policy.has(platform::SpeedPolicy::kSlices)) return;
    // This thread only (Linux: a thread's own nice value); an ordinary user may not raise it.
    if (nice) (void)::setpriority(PRIO_PROCESS, 0, *nice);
    (void)set_thread_slice(platform::current_thread_id(), m_policy.woken_slice());
}

void Pacing::WokenProcess() const noexcept {
    if (m_policy.has(platform::SpeedPolicy::kSlices)) (void)set_process_slice(m_policy.woken_slice());
}

}  // namespace orvek::channel
