// Named events, semaphores, robust mutexes and shared mappings on top of the object files.
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/thread_id.hpp"

#include "kernel_layout.hpp"
#include "mutex_fields.hpp"

#include <linux/futex.h>
#include <pthread.h>

#include <limits>

namespace orvek::platform {

using detail::ObjectHandle;
using detail::ObjectHeader;

namespace {
/// Below this distance from its maximum a semaphore's count is raised with one atomic add;
/// closer to it every release is checked (and refused beyond it) one at a time.
constexpr std::int64_t kReleaseMargin = 4096;

struct EventInit {
    ResetMode reset;
    bool set;
};

void init_event(ObjectHeader* h, void*, const void* arg) {
    const auto* a = static_cast<const EventInit*>(arg);
    h->limit = a->reset == ResetMode::Manual ? 1 : 0;
    h->state.store(a->set ? 1 : 0);
}

struct SemInit {
    std::int32_t initial;
    std::int32_t maximum;
};

void init_semaphore(ObjectHeader* h, void*, const void* arg) {
    const auto* a = static_cast<const SemInit*>(arg);
    h->limit = a->maximum;
    h->state.store(a->initial);
}

void init_mutex(ObjectHeader*, void* payload, const void* arg) {
    *static_cast<bool*>(const_cast<void*>(arg)) =
        detail::init_robust_mutex(static_cast<pthread_mutex_t*>(payload), true);
}

}  // namespace

// --- NamedEvent ----------------------------------------------------------------

Expected<NamedEvent, ObjectError> NamedEvent::create(std::string_view name, OpenMode mode, ResetMode reset,
                                                     bool initiallySet) noexcept {
    EventInit init{reset, initiallySet};
    auto h = ObjectHandle::open(name, ObjectKind::Event, mode, 0, &init_event, &init);
    if (!h) return unexpected(h.error());
    return NamedEvent(std::move(h.value()));
}

Expected<NamedEvent, ObjectError> NamedEvent::open(std::string_view name) noexcept {
    return create(name, OpenMode::OpenOnly, ResetMode::Manual, false);
}

bool NamedEvent::exists(std::string_view name) noexcept { return open(name).has_value(); }

bool NamedEvent::sound(ResetMode reset) const noexcept {
    if (!valid() || !m_obj.header_intact()) return false;
    const ObjectHeader* h = m_obj.header();
    const std::int32_t state = h->state.load(std::memory_order_relaxed);
    return (state == 0 || state == 1) && h->limit == (reset == ResetMode::Manual ? 1 : 0);
}

ResetMode NamedEvent::reset_mode() const noexcept {
    return (valid() && m_obj.header()->limit == 0) ? ResetMode::Auto : ResetMode::Manual;
}

Expected<void, ObjectError> NamedEvent::set() noexcept {
    if (!valid()) return unexpected(ObjectError::InvalidArgument);
    ObjectHeader* h = m_obj.header();
    h->state.store(1);
    detail::wake_waiters(h);
    return {};
}

Expected<void, ObjectError> NamedEvent::reset() noexcept {
    if (!valid()) return unexpected(ObjectError::InvalidArgument);
    m_obj.header()->state.store(0);
    return {};
}

Expected<void, ObjectError> NamedEvent::pulse() noexcept {
    if (!valid()) return unexpected(ObjectError::InvalidArgument);
    ObjectHeader* h = m_obj.header();
    detail::grant_waiters(h, h->limit == 0);
    // Left reset; written only when it was set (a reader pulses after every message it takes,
    // and the event's line stays with the writers that wait on it).
    if (h->state.load(std::memory_order_relaxed) != 0) h->state.store(0);
    return {};
}

bool NamedEvent::is_set() const noexcept { return valid() && m_obj.header()->state.load() != 0; }

Expected<WaitStatus, WaitError> NamedEvent::wait(std::uint32_t timeout_ms) const noexcept {
    return wait_one(WaitItem(*this), timeout_ms);
}

// --- NamedSemaphore ---------------------------------------------------------------

Expected<NamedSemaphore, ObjectError> NamedSemaphore::create(std::string_view name, OpenMode mode, std::int32_t initial,
                                                             std::int32_t maximum) noexcept {
    if (mode != OpenMode::OpenOnly && (maximum < 1 || initial < 0 || initial > maximum)) {
        return unexpected(ObjectError::InvalidArgument);
    }
    SemInit init{initial, maximum};
    auto h = ObjectHandle::open(name, ObjectKind::Semaphore, mode, 0, &init_semaphore, &init);
    if (!h) return unexpected(h.error());
    return NamedSemaphore(std::move(h.value()));
}

Expected<NamedSemaphore, ObjectError> NamedSemaphore::open(std::string_view name) noexcept {
    return create(name, OpenMode::OpenOnly, 0, 1);
}

Expected<std::int32_t, ObjectError> NamedSemaphore::release(std::int32_t count) noexcept {
    if (!valid()) return unexpected(ObjectError::InvalidArgument);
    if (count < 1) return unexpected(ObjectError::InvalidArgument);
    ObjectHeader* h = m_obj.header();
    // The count and the maximum sit in shared memory that any holder can write: compare in
    // 64 bits, so impossible values refuse the release instead of overflowing.
    const std::int64_t limit = h->limit;
    std::int32_t cur = h->state.load(std::memory_order_relaxed);
    if (cur >= 0 && std::int64_t{cur} + count + kReleaseMargin <= limit) {
        // Far below the maximum (a reader keeps taking): one atomic add, no retries against a
        // reader that takes at the same moment. Concurrent releases stay within the margin.
        cur = h->state.fetch_add(count);
    } else {
        for (;;) {
            if (std::int64_t{cur} + count > limit) return unexpected(ObjectError::LimitExceeded);
            if (h->state.compare_exchange_weak(cur, cur + count)) break;
        }
    }
    detail::wake_waiters(h);
    return cur;
}

std::int32_t NamedSemaphore::take_all() noexcept {
    if (!valid()) return 0;
    const std::int32_t taken = m_obj.header()->state.exchange(0);
    return taken > 0 ? taken : 0;
}

bool NamedSemaphore::sound(std::int32_t maximum) const noexcept {
    if (!valid() || !m_obj.header_intact()) return false;
    const ObjectHeader* h = m_obj.header();
    const std::int32_t count = h->state.load(std::memory_order_relaxed);
    return h->limit == maximum && count >= 0 && count <= maximum;
}

std::int32_t NamedSemaphore::count() const noexcept { return valid() ? m_obj.header()->state.load() : 0; }
std::int32_t NamedSemaphore::maximum() const noexcept { return valid() ? m_obj.header()->limit : 0; }

Expected<WaitStatus, WaitError> NamedSemaphore::wait(std::uint32_t timeout_ms) const noexcept {
    return wait_one(WaitItem(*this), timeout_ms);
}

// --- NamedMutex -------------------------------------------------------------------

Expected<NamedMutex, ObjectError> NamedMutex::create(std::string_view name, OpenMode mode,
                                                     bool initiallyOwned) noexcept {
    bool ok = true;
    auto h = ObjectHandle::open(name, ObjectKind::Mutex, mode, sizeof(pthread_mutex_t), &init_mutex, &ok);
    if (!h) return unexpected(h.error());
    if (!ok) return unexpected(ObjectError::Undefined);
    if (h->payload_size() < sizeof(pthread_mutex_t)) return unexpected(ObjectError::Corrupt);
    NamedMutex m(std::move(h.value()));
    if (initiallyOwned && !m.already_existed()) (void)m.lock(0);
    return m;
}

Expected<NamedMutex, ObjectError> NamedMutex::open(std::string_view name) noexcept {
    return create(name, OpenMode::OpenOnly, false);
}

Expected<WaitStatus, WaitError> NamedMutex::lock(std::uint32_t timeout_ms) noexcept {
    if (!valid()) return unexpected(WaitError::InvalidHandle);
    return detail::lock_robust(static_cast<pthread_mutex_t*>(m_obj.payload()), timeout_ms);
}

bool NamedMutex::held() const noexcept {
    if (!valid()) return false;
    // The futex word of a robust mutex: the holder's thread id, plus flag bits; the system
    // clears the id and sets the owner-died bit when the holder ends.
    const auto* m = static_cast<const pthread_mutex_t*>(m_obj.payload());
    const int word = detail::mutex_lock_word(m);
    return (static_cast<unsigned>(word) & FUTEX_TID_MASK) != 0;
}

std::uint32_t NamedMutex::holder() const noexcept {
    if (!valid()) return 0;
    const auto* m = static_cast<const pthread_mutex_t*>(m_obj.payload());
    return static_cast<unsigned>(detail::mutex_lock_word(m)) & FUTEX_TID_MASK;
}

bool NamedMutex::sound() const noexcept {
    if (!valid() || !m_obj.header_intact()) return false;
    // The kind word of a mutex made as every named mutex is.
    static const int kKind = [] {
        pthread_mutex_t reference;
        if (!detail::init_robust_mutex(&reference, true)) return -1;
        const int kind = detail::mutex_kind(&reference);
        ::pthread_mutex_destroy(&reference);
        return kind;
    }();
    const auto* m = static_cast<const pthread_mutex_t*>(m_obj.payload());
    if (detail::mutex_kind(m) != kKind) return false;
    const auto word = static_cast<unsigned>(detail::mutex_lock_word(m));
    const std::uint32_t tid = word & FUTEX_TID_MASK;
    // Free, or abandoned (the next lock takes it over): a state it can be in. A holder must be a
    // living thread: a word naming none would keep every locker waiting for nobody.
    if (tid == 0 || (word & FUTEX_OWNER_DIED) != 0) return true;
    auto who = identify_thread(tid);
    if (who || who.error() == ThreadError::TooManyHandles) return true;
    // The holder may have let go and ended since the word was read: only a word that still
    // names the thread that is gone is judged.
    return static_cast<unsigned>(detail::mutex_lock_word(m)) != word;
}

Expected<void, ObjectError> NamedMutex::unlock() noexcept {
    if (!valid()) return unexpected(ObjectError::InvalidArgument);
    const int rc = detail::unlock_robust(static_cast<pthread_mutex_t*>(m_obj.payload()));
    if (rc == 0) return {};
    if (rc == EPERM) return unexpected(ObjectError::NotOwner);
    return unexpected(ObjectError::Undefined);
}

// --- SharedMapping ----------------------------------------------------------------

Expected<SharedMapping, ObjectError> SharedMapping::create(std::string_view name, OpenMode mode,
                                                           std::size_t size) noexcept {
    if (mode != OpenMode::OpenOnly && (size == 0 || size > kMaxMappingSize)) {
        return unexpected(ObjectError::InvalidArgument);
    }
    if (size > kMaxMappingSize) return unexpected(ObjectError::InvalidArgument);
    auto h = ObjectHandle::open(name, ObjectKind::Mapping, mode, size, nullptr, nullptr);
    if (!h) return unexpected(h.error());
    return SharedMapping(std::move(h.value()));
}

namespace {
struct CheckedInit {
    void (*init)(void*, std::size_t, const void*);
    const void* arg;
    std::size_t size;
};
void init_checked(ObjectHeader*, void* payload, const void* arg) {
    const auto* a = static_cast<const CheckedInit*>(arg);
    if (a->init != nullptr) a->init(payload, a->size, a->arg);
}
}  // namespace

Expected<SharedMapping, ObjectError> SharedMapping::create_checked(std::string_view name, std::size_t size,
                                                                   void (*init)(void*, std::size_t, const void*),
                                                                   const void* arg) noexcept {
    if (size == 0 || size > kMaxMappingSize) return unexpected(ObjectError::InvalidArgument);
    CheckedInit first{init, arg, size};
    auto h = ObjectHandle::open(name, ObjectKind::Mapping, OpenMode::CreateOrOpen, size, &init_checked, &first,
                                detail::MakeAnew::Header, /*markHolder=*/true);
    if (!h) return unexpected(h.error());
    return SharedMapping(std::move(h.value()));
}

Expected<SharedMapping, ObjectError> SharedMapping::open(std::string_view name) noexcept {
    return create(name, OpenMode::OpenOnly, 0);
}

}  // namespace orvek::platform
