// The reader/writer guard: a robust writers' mutex and a sequence counter; readers hold nothing.
#include "platform/rw_guard.hpp"

#include <cstdint>
#include <cstring>

#include "kernel_layout.hpp"

#include <pthread.h>

#include <atomic>

namespace orvek::platform {

namespace {

struct GuardState {
    pthread_mutex_t writer;
    std::atomic<std::uint64_t> sequence;   // odd while a writer writes
    std::atomic<std::uint32_t> abandoned;  // a reader found the writer dead: tell the next writer
};

void init_guard(detail::ObjectHeader*, void* payload, const void* arg) {
    auto* g = static_cast<GuardState*>(payload);
    *static_cast<bool*>(const_cast<void*>(arg)) = detail::init_robust_mutex(&g->writer, false);
    g->sequence.store(0);
    g->abandoned.store(0);
}

}  // namespace

Expected<RwGuard, ObjectError> RwGuard::create_or_open(std::string_view name) noexcept {
    bool ok = true;
    auto h = detail::ObjectHandle::open(name, ObjectKind::RwGuard, OpenMode::CreateOrOpen, sizeof(GuardState),
                                        &init_guard, &ok);
    if (!h) return unexpected(h.error());
    if (!ok) return unexpected(ObjectError::Undefined);
    if (h->payload_size() < sizeof(GuardState)) return unexpected(ObjectError::Corrupt);
    return RwGuard(std::move(h.value()));
}

Expected<WaitStatus, WaitError> RwGuard::begin_write(std::uint32_t timeout_ms) noexcept {
    if (!valid()) return unexpected(WaitError::InvalidHandle);
    auto* g = static_cast<GuardState*>(m_obj.payload());
    auto st = detail::lock_robust(&g->writer, timeout_ms);
    if (!st || *st == WaitStatus::Timeout) return st;
    std::uint64_t s = g->sequence.load(std::memory_order_relaxed);
    if (s & 1) {
        // The previous writer died while writing: close its write.
        ++s;
        *st = WaitStatus::Abandoned;
    }
    if (g->abandoned.exchange(0) != 0) *st = WaitStatus::Abandoned;
    g->sequence.store(s + 1, std::memory_order_relaxed);
    detail::shared_fence(std::memory_order_release);
    return st;
}

void RwGuard::end_write() noexcept {
    if (!valid()) return;
    auto* g = static_cast<GuardState*>(m_obj.payload());
    const std::uint64_t s = g->sequence.load(std::memory_order_relaxed);
    g->sequence.store((s | 1) + 1, std::memory_order_release);
    detail::unlock_robust(&g->writer);
}

std::uint64_t RwGuard::read_begin() const noexcept {
    if (!valid()) return 0;
    auto* g = static_cast<GuardState*>(m_obj.payload());
    for (;;) {
        const std::uint64_t s = g->sequence.load(std::memory_order_acquire);
        if ((s & 1) == 0) return s;
        // A writer writes: sleep on its mutex until it ends (or dies).
        auto st = detail::lock_robust(&g->writer, kInfinite);
        if (!st) {
            // The mutex cannot be taken (this thread writes itself): read as is.
            return g->sequence.load(std::memory_order_acquire) & ~std::uint64_t{1};
        }
        std::uint64_t now = g->sequence.load(std::memory_order_relaxed);
        if (*st == WaitStatus::Abandoned) g->abandoned.store(1);
        if (now & 1) g->sequence.store(now + 1, std::memory_order_release);  // its writer died
        detail::unlock_robust(&g->writer);
    }
}

bool RwGuard::read_retry(std::uint64_t ticket) const noexcept {
    if (!valid()) return false;
    auto* g = static_cast<GuardState*>(m_obj.payload());
    detail::shared_fence(std::memory_order_acquire);
    return g->sequence.load(std::memory_order_relaxed) != ticket;
}

void RwGuard::load(void* dst, const void* sharedSrc, std::size_t n) noexcept {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(sharedSrc);
    // Whole aligned words where the source allows them (a clock reading copies a few of
    // them on every time stamp), single bytes for the rest.
    auto aligned = [&s](std::size_t a) { return (reinterpret_cast<std::uintptr_t>(s) & (a - 1)) == 0; };
    for (; n >= 8 && aligned(8); n -= 8, s += 8, d += 8) {
        const std::uint64_t w = __atomic_load_n(reinterpret_cast<const std::uint64_t*>(s), __ATOMIC_RELAXED);
        std::memcpy(d, &w, 8);
    }
    for (; n >= 4 && aligned(4); n -= 4, s += 4, d += 4) {
        const std::uint32_t w = __atomic_load_n(reinterpret_cast<const std::uint32_t*>(s), __ATOMIC_RELAXED);
        std::memcpy(d, &w, 4);
    }
    for (std::size_t i = 0; i < n; ++i) d[i] = __atomic_load_n(s + i, __ATOMIC_RELAXED);
}

void RwGuard::store(void* sharedDst, const void* src, std::size_t n) noexcept {
    auto* d = static_cast<unsigned char*>(sharedDst);
    auto* s = static_cast<const unsigned char*>(src);
    for (std::size_t i = 0; i < n; ++i) __atomic_store_n(d + i, s[i], __ATOMIC_RELAXED);
}

}  // namespace orvek::platform
