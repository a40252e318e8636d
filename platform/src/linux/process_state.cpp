// Process-wide state of the kernel object layer, made again in a forked child.
#include "process_state.hpp"

#include "platform/sys_call.hpp"

#include "file_mapping.hpp"
#include "kernel_layout.hpp"
#include "mutex_fields.hpp"
#include "wake_bell.hpp"
#include "wake_port.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace orvek::platform::detail {

namespace {
std::mutex g_lock;                      // guards the descriptor below
std::recursive_mutex g_namespaceMutex;  // the in-process half of the namespace lock
thread_local int t_nsDepth = 0;
int g_nsFd = -1;
int g_nsError = 0;  // why the lock file could not be opened, for the next attempt's caller
std::atomic<std::uint32_t> g_forkGeneration{0};

void after_fork_child() {
    // The parent's descriptors share open file descriptions (and so flock
    // locks) with the parent: drop them and open our own on next use.
    new (&g_lock) std::mutex();
    new (&g_namespaceMutex) std::recursive_mutex();
    if (g_nsFd >= 0) ::close(g_nsFd);
    g_nsFd = -1;
    reset_poke_cache_after_fork();
    reset_mapping_guard_after_fork();
    g_forkGeneration.fetch_add(1);
    reset_bell_cache_after_fork();  // after the generation moved: the copies close as a child's
}

struct AtForkInstaller {
    AtForkInstaller() { ::pthread_atfork(nullptr, nullptr, &after_fork_child); }
} g_atFork;
}  // namespace

const ObjectRoot* root_or_null() noexcept {
    auto r = ObjectRoot::current();
    return r ? r.value() : nullptr;
}

int namespace_lock_fd() noexcept {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_nsFd >= 0) return g_nsFd;
    const ObjectRoot* root = root_or_null();
    if (root == nullptr) return -1;
    auto fd =
        sys_call([&] { return ::openat(root->dir_fd(), ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (!fd.ok()) {
        g_nsError = fd.error;
        return -1;
    }
    g_nsFd = fd.value;
    return g_nsFd;
}

std::recursive_mutex& namespace_mutex() noexcept { return g_namespaceMutex; }

uid_t own_uid() noexcept {
    static const uid_t uid = ::geteuid();
    return uid;
}

std::uint32_t fork_generation() noexcept { return g_forkGeneration.load(std::memory_order_relaxed); }

bool socket_address(const ObjectRoot& root, std::string_view fileName, sockaddr_un& addr, socklen_t& len) noexcept {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string path = root.path() + "/" + std::string(fileName);
    if (path.size() >= sizeof addr.sun_path) {
        path = "/proc/self/fd/" + std::to_string(root.dir_fd()) + "/" + std::string(fileName);
        if (path.size() >= sizeof addr.sun_path) return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// --- NamespaceLock ---------------------------------------------------------

thread_local bool t_nsHeld = false;

NamespaceLock::NamespaceLock() noexcept : m_local(namespace_mutex()) {
    if (t_nsDepth++ > 0) {
        m_ok = t_nsHeld;
        return;
    }
    const int fd = namespace_lock_fd();
    if (fd < 0) {
        std::lock_guard<std::mutex> g(g_lock);
        m_error = g_nsError != 0 ? g_nsError : EIO;
        return;
    }
    auto r = sys_call([&] { return ::flock(fd, LOCK_EX); });
    m_ok = r.ok();
    if (!m_ok) m_error = r.error;
    t_nsHeld = m_ok;
}

NamespaceLock::~NamespaceLock() {
    if (--t_nsDepth > 0) return;
    if (t_nsHeld) {
        const int fd = namespace_lock_fd();
        if (fd >= 0) (void)::flock(fd, LOCK_UN);
    }
    t_nsHeld = false;
}

// --- helpers -----------------------------------------------------------------

std::uint64_t monotonic_ms() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

ObjectError object_error_from_errno(int err) noexcept {
    switch (err) {
    case EEXIST: return ObjectError::AlreadyExists;
    case ENOENT: return ObjectError::NotFound;
    case EACCES:
    case EPERM: return ObjectError::PermissionDenied;
    case ELOOP:
    case ENOTDIR:
    case EISDIR: return ObjectError::Corrupt;
    case ENAMETOOLONG: return ObjectError::InvalidName;
    case EINVAL: return ObjectError::InvalidArgument;
    case ENOMEM: return ObjectError::NoMemory;
    case ENOSPC:
    case EDQUOT: return ObjectError::NoSpace;
    case EMFILE:
    case ENFILE: return ObjectError::TooManyHandles;
    default: return ObjectError::Undefined;
    }
}

bool init_robust_mutex(pthread_mutex_t* m, bool recursive) noexcept {
    pthread_mutexattr_t a;
    if (::pthread_mutexattr_init(&a) != 0) return false;
    bool ok = ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
              ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
              ::pthread_mutexattr_settype(&a, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK) == 0 &&
              ::pthread_mutex_init(m, &a) == 0;
    ::pthread_mutexattr_destroy(&a);
    return ok;
}

// --- robust mutexes as the race detector sees them ------------------------------
//
// ThreadSanitizer learns of a lock from its wrappers of the pthread calls; it has none for
// pthread_mutex_clocklock, the timed lock. Under it the timed lock is reported with its
// annotations, and each thread keeps the robust mutexes it holds: when it ends holding one, the
// system releases it for the next locker (who hears it abandoned), and the race detector is
// told the same, so the next lock is no "double lock". The release build is untouched.
#if ORVEK_PLATFORM_TSAN
namespace {

struct HeldRobust {
    pthread_mutex_t* mutex = nullptr;
    int depth = 0;
};

struct HeldByThread {
    HeldRobust held[32];
    ~HeldByThread() {
        for (HeldRobust& h : held) {
            if (h.mutex == nullptr) continue;
            __tsan_mutex_pre_unlock(h.mutex, __tsan_mutex_recursive_unlock);
            __tsan_mutex_post_unlock(h.mutex, __tsan_mutex_recursive_unlock);
            h = HeldRobust{};
        }
    }
};
thread_local HeldByThread t_heldRobust;

void note_locked(pthread_mutex_t* m) noexcept {
    HeldRobust* free = nullptr;
    for (HeldRobust& h : t_heldRobust.held) {
        if (h.mutex == m) {
            ++h.depth;
            return;
        }
        if (h.mutex == nullptr && free == nullptr) free = &h;
    }
    if (free != nullptr) *free = HeldRobust{m, 1};
}

void note_unlocked(pthread_mutex_t* m) noexcept {
    for (HeldRobust& h : t_heldRobust.held) {
        if (h.mutex != m) continue;
        if (--h.depth == 0) h = HeldRobust{};
        return;
    }
}

}  // namespace
#endif

Expected<WaitStatus, WaitError> lock_robust(pthread_mutex_t* m, std::uint32_t timeout_ms) noexcept {
    int rc;
    if (timeout_ms == 0) {
        rc = ::pthread_mutex_trylock(m);
        if (rc == EBUSY) return WaitStatus::Timeout;
    } else if (timeout_ms == kInfinite) {
        rc = ::pthread_mutex_lock(m);
    } else {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += static_cast<time_t>(timeout_ms / 1000);
        ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
#if ORVEK_PLATFORM_TSAN
        // A lock with a time-out cannot wait for ever: a try-lock to the deadlock detector.
        __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
        rc = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &ts);
        __tsan_mutex_post_lock(
            m, __tsan_mutex_try_lock | (rc == 0 || rc == EOWNERDEAD ? 0u : __tsan_mutex_try_lock_failed), 0);
#else
        rc = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &ts);
#endif
        if (rc == ETIMEDOUT) return WaitStatus::Timeout;
    }
#if ORVEK_PLATFORM_TSAN
    if (rc == 0 || rc == EOWNERDEAD) note_locked(m);
#endif
    if (rc == 0) return WaitStatus::Signalled;
    if (rc == EOWNERDEAD) {
        ::pthread_mutex_consistent(m);
        return WaitStatus::Abandoned;
    }
    if (rc == EDEADLK) return unexpected(WaitError::InvalidArgument);  // error-check mutex locked twice
    return unexpected(WaitError::Undefined);
}

int unlock_robust(pthread_mutex_t* m) noexcept {
#if ORVEK_PLATFORM_TSAN
    // A release by a thread that does not hold it is refused by the mutex (EPERM) before the
    // race detector's wrapper would report it as a misuse: callers release "just in case".
    const int owner = mutex_owner(m);
    if (owner != static_cast<int>(::gettid())) return EPERM;
    const int rc = ::pthread_mutex_unlock(m);
    if (rc == 0) note_unlocked(m);
    return rc;
#else
    return ::pthread_mutex_unlock(m);
#endif
}

}  // namespace orvek::platform::detail
