// What wait_any needs of the calling thread's message queue.
#pragma once

namespace orvek::platform::detail {

struct OwnQueue;

/// The calling thread's queue, made when missing (nullptr when it cannot be made).
OwnQueue* this_thread_queue() noexcept;
/// True when a message waits.
bool queue_nonempty(const OwnQueue* q) noexcept;
/// Tells posters whether to poke the thread's port.
void queue_set_sleeping(OwnQueue* q, bool sleeping) noexcept;

}  // namespace orvek::platform::detail
