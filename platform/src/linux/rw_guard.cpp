// The reader/writer guard: two checked copies that writers fill in turn, and a writers' word whose holder is asked of the system.
#include "platform/rw_guard.hpp"
#include "platform/thread_id.hpp"

#include "kernel_layout.hpp"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace orvek::platform {

namespace {

/// The guard object's shared words (its payload).
struct GuardState {
    std::atomic<std::uint32_t> mark;     // kGuardMark: any other value is not a guard's state
    std::atomic<std::uint32_t> version;  // kGuardVersion
    /// The writing thread: its id in the low 32 bits, the low 32 bits of its start time above
    /// (so a later thread given the same id is not taken for it); 0 when nobody writes.
    std::atomic<std::uint64_t> writer;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::uint32_t kGuardMark = 0x44524757;  // "WGRD"
/// 2: a writers' word asked of the system, and two copies in the caller's memory (1 was a
/// robust mutex and a sequence counter in the guard).
constexpr std::uint32_t kGuardVersion = 2;

void init_guard(detail::ObjectHeader*, void* payload, const void*) {
    auto* g = static_cast<GuardState*>(payload);
    g->writer.store(0);
    g->version.store(kGuardVersion);
    g->mark.store(kGuardMark);
}

std::uint64_t writer_word(const ThreadIdentity& who) noexcept {
    return std::uint64_t{who.tid} | (who.start_time << 32);
}

/// True while the thread a writers' word names lives (one that cannot be looked at, for want
/// of descriptors, counts as living).
bool writer_lives(std::uint64_t word) noexcept {
    const auto tid = static_cast<std::uint32_t>(word);
    auto who = identify_thread(tid);
    if (!who) return who.error() == ThreadError::TooManyHandles;
    return (who->start_time & 0xFFFFFFFFu) == (word >> 32);
}

void pause_ns(long ns) noexcept {
    timespec t{0, ns};
    ::nanosleep(&t, nullptr);
}

// --- the two copies ---------------------------------------------------------------------

constexpr std::size_t kHeaderWords = 2;  // write number, check
constexpr std::size_t kMaxWords = RwGuard::kMaxValue / 8;

std::size_t data_words(std::size_t n) noexcept { return (n + 7) / 8; }

std::uint64_t* copy_at(void* copies, std::size_t n, int i) noexcept {
    return static_cast<std::uint64_t*>(copies) + static_cast<std::size_t>(i) * (kHeaderWords + data_words(n));
}
const std::uint64_t* copy_at(const void* copies, std::size_t n, int i) noexcept {
    return copy_at(const_cast<void*>(copies), n, i);
}

std::uint64_t load_word(const std::uint64_t* w, std::memory_order order = std::memory_order_relaxed) noexcept {
    return std::atomic_ref<std::uint64_t>(*const_cast<std::uint64_t*>(w)).load(order);
}
void store_word(std::uint64_t* w, std::uint64_t v, std::memory_order order = std::memory_order_relaxed) noexcept {
    std::atomic_ref<std::uint64_t>(*w).store(v, order);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

/// The check of a copy: its write number, its length and its data words. Never 0 or all ones
/// for any content (those are what a wiped copy holds).
std::uint64_t check_of(std::uint64_t sequence, std::size_t n, const std::uint64_t* data) noexcept {
    std::uint64_t h = mix(0x6F72766B52574731ull, sequence);
    h = mix(h, n);
    for (std::size_t i = 0; i < data_words(n); ++i) h = mix(h, data[i]);
    if (h == 0 || h == ~std::uint64_t{0}) h = 0x5A5A5A5A5A5A5A5Aull;
    return h;
}

/// A write number a complete copy can carry: even, and not 0 (a copy never written).
bool complete_number(std::uint64_t s) noexcept { return s != 0 && (s & 1) == 0; }

/// How often one read tries again when writers rewrote the copy it was reading. Only writers
/// that write without pause, each write done within the time of one read, use them up.
constexpr int kReadAttempts = 256;

}  // namespace

Expected<RwGuard, ObjectError> RwGuard::create_or_open(std::string_view name) noexcept {
    // A file of this name whose words are no object's (overwritten) is made anew in place.
    auto h = detail::ObjectHandle::open(name, ObjectKind::RwGuard, OpenMode::CreateOrOpen, sizeof(GuardState),
                                        &init_guard, nullptr, detail::MakeAnew::Whole);
    if (!h) return unexpected(h.error());
    if (h->payload_size() < sizeof(GuardState)) return unexpected(ObjectError::Corrupt);
    return RwGuard(std::move(h.value()));
}

Expected<WaitStatus, WaitError> RwGuard::begin_write(std::uint32_t timeout_ms) noexcept {
    if (!valid()) return unexpected(WaitError::InvalidHandle);
    auto* g = static_cast<GuardState*>(m_obj.payload());
    bool madeAnew = false;
    if (g->mark.load(std::memory_order_relaxed) != kGuardMark ||
        g->version.load(std::memory_order_relaxed) != kGuardVersion) {
        // Words no guard can hold: made anew. The writers' word is judged on its own below, so a
        // writer that holds it still keeps it.
        g->version.store(kGuardVersion, std::memory_order_relaxed);
        g->mark.store(kGuardMark, std::memory_order_relaxed);
        madeAnew = true;
    }
    const std::uint64_t mine = writer_word(current_thread());
    const std::uint64_t deadline = timeout_ms == kInfinite ? UINT64_MAX : detail::monotonic_ms() + timeout_ms;
    long pauseNs = 20000;
    for (;;) {
        std::uint64_t held = g->writer.load(std::memory_order_acquire);
        if (held == mine) return unexpected(WaitError::InvalidHandle);  // this thread writes already
        if (held == 0) {
            if (g->writer.compare_exchange_strong(held, mine, std::memory_order_acquire)) {
                return madeAnew ? WaitStatus::Abandoned : WaitStatus::Signalled;
            }
            continue;
        }
        // Asked of the system: a writer that has gone, or a word that names nobody, is taken over.
        if (!writer_lives(held)) {
            if (g->writer.compare_exchange_strong(held, mine, std::memory_order_acquire)) return WaitStatus::Abandoned;
            continue;
        }
        if (detail::monotonic_ms() >= deadline) return WaitStatus::Timeout;
        // Writers hold the guard for a few stores: a short sleep, growing to a few milliseconds.
        pause_ns(pauseNs);
        if (pauseNs < 4000000) pauseNs *= 2;
    }
}

void RwGuard::end_write() noexcept {
    if (!valid()) return;
    auto* g = static_cast<GuardState*>(m_obj.payload());
    std::uint64_t mine = writer_word(current_thread());
    // Only the word of this very thread is given back (one taken over meanwhile stays).
    (void)g->writer.compare_exchange_strong(mine, 0, std::memory_order_release);
}

void RwGuard::write(void* copies, const void* value, std::size_t n) noexcept {
    if (data_words(n) > kMaxWords) return;
    // The newest complete copy stays as it is; the other one is filled.
    std::uint64_t newest = 0;
    int keep = -1;
    for (int i = 0; i < 2; ++i) {
        const std::uint64_t* c = copy_at(copies, n, i);
        const std::uint64_t s = load_word(&c[0], std::memory_order_acquire);
        if (!complete_number(s) || s <= newest) continue;
        std::uint64_t data[kMaxWords];
        for (std::size_t k = 0; k < data_words(n); ++k) data[k] = load_word(&c[kHeaderWords + k]);
        if (load_word(&c[1]) == check_of(s, n, data)) {
            newest = s;
            keep = i;
        }
    }
    std::uint64_t* c = copy_at(copies, n, keep == 0 ? 1 : 0);
    const std::uint64_t number = newest + 2;
    // Odd while it is filled: no reader takes it until the last store below.
    store_word(&c[0], number - 1);
    detail::shared_fence(std::memory_order_release);
    const std::size_t words = data_words(n);
    std::uint64_t data[kMaxWords] = {};
    std::memcpy(data, value, n);
    for (std::size_t k = 0; k < words; ++k) store_word(&c[kHeaderWords + k], data[k]);
    store_word(&c[1], check_of(number, n, data));
    store_word(&c[0], number, std::memory_order_release);
}

bool RwGuard::read(const void* copies, void* out, std::size_t n, std::uint64_t* sequence) noexcept {
    const std::size_t words = data_words(n);
    if (words > kMaxWords) return false;
    // A copy rewritten while it was read is read again; a writer has to finish a write for
    // that, so only writers that keep writing make a reader try again, and never for long.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        std::uint64_t s[2];
        for (int i = 0; i < 2; ++i) s[i] = load_word(&copy_at(copies, n, i)[0], std::memory_order_acquire);
        const int first = s[1] > s[0] ? 1 : 0;
        bool overlapped = false;
        for (int j = 0; j < 2 && !overlapped; ++j) {
            const int i = j == 0 ? first : 1 - first;
            if (!complete_number(s[i])) continue;
            const std::uint64_t* c = copy_at(copies, n, i);
            std::uint64_t data[kMaxWords];
            for (std::size_t k = 0; k < words; ++k) data[k] = load_word(&c[kHeaderWords + k]);
            const std::uint64_t check = load_word(&c[1]);
            detail::shared_fence(std::memory_order_acquire);
            if (load_word(&c[0]) != s[i]) {
                overlapped = true;  // a writer began filling it again
                break;
            }
            if (check != check_of(s[i], n, data)) continue;  // not a copy any writer made
            std::memcpy(out, data, n);
            if (sequence != nullptr) *sequence = s[i];
            return true;
        }
        if (!overlapped) return false;
    }
    return false;
}

}  // namespace orvek::platform
