// A thread's message queue: the shared file's layout, and what wait_any needs of the calling thread's queue.
#pragma once

#include "platform/thread_message.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace orvek::platform::detail {

inline constexpr std::uint32_t kQueueMagic = 0x5155454B;  // "KEUQ"
inline constexpr std::uint32_t kQueueVersion = 1;

/// One posted message in the queue file.
struct QueueSlot {
    std::uint32_t message;
    std::uint32_t sender;
    std::uint64_t wparam;
    std::int64_t lparam;
    std::uint32_t time;
    std::uint32_t reserved;
};

/// The queue file of one thread (".q-<tid>" in the object root). The owner reads from the
/// head, posters append at the tail under post_lock. Any process of the user can write the
/// file, so posters and the owner check every word they read.
struct QueueFile {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t owner_tid;
    std::uint32_t owner_pid;
    std::uint64_t owner_start;
    std::uint64_t port_id;
    std::uint32_t capacity;
    std::uint32_t reserved;
    std::atomic<std::uint32_t> closed;
    std::atomic<std::uint32_t> sleeping;
    std::atomic<std::uint32_t> watched;
    alignas(64) pthread_mutex_t post_lock;
    alignas(64) std::atomic<std::uint64_t> head;  // written by the owner only
    alignas(64) std::atomic<std::uint64_t> tail;  // written by posters under post_lock
    alignas(64) QueueSlot slots[kThreadQueueCapacity];
};

struct OwnQueue;

/// The calling thread's queue, made when missing (nullptr when it cannot be made).
OwnQueue* this_thread_queue() noexcept;
/// True when a message waits.
bool queue_nonempty(const OwnQueue* q) noexcept;
/// Tells posters whether to poke the thread's port.
void queue_set_sleeping(OwnQueue* q, bool sleeping) noexcept;

}  // namespace orvek::platform::detail
