// Thread message queues: a ring per thread in a shared file of the object root, posted to by thread id from any process.
#include "platform/last_error.hpp"
#include "platform/sys_call.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"

#include "file_mapping.hpp"
#include "kernel_layout.hpp"
#include "process_state.hpp"
#include "thread_queue_internal.hpp"
#include "wake_port.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>
#include <vector>

namespace orvek::platform {

namespace detail {

namespace {

std::string queue_file_name(std::uint32_t tid) { return ".q-" + std::to_string(tid); }

bool same_file(int dirFd, const std::string& name, int fd) {
    struct stat a {
    }, b{};
    if (::fstatat(dirFd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::fstat(fd, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Maps an existing queue file read/write; nullptr when it is not a queue.
QueueFile* map_queue(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(QueueFile))) {
        return nullptr;
    }
    void* p = map_file(fd, sizeof(QueueFile), nullptr);
    if (p == nullptr) return nullptr;
    auto* q = static_cast<QueueFile*>(p);
    if (q->magic != kQueueMagic || q->version != kQueueVersion || q->capacity != kThreadQueueCapacity) {
        unmap_file(p, sizeof(QueueFile));
        return nullptr;
    }
    return q;
}

bool owner_alive(const QueueFile* q) {
    return q->closed.load() == 0 && is_thread_alive(ThreadIdentity{q->owner_tid, q->owner_pid, q->owner_start});
}

/// Longest wait of a poster for a queue's post lock. Posters hold it for a few instructions;
/// a lock held longer is held by a process that stopped or means harm, and the post fails
/// (Busy) instead of stalling the poster (the broker's IO thread posts).
constexpr std::uint32_t kPostLockWaitMs = 500;

}  // namespace

struct OwnQueue {
    int fd = -1;
    QueueFile* file = nullptr;
    std::uint32_t generation = 0;
    std::string name;

    OwnQueue() = default;
    OwnQueue(const OwnQueue&) = delete;
    OwnQueue& operator=(const OwnQueue&) = delete;
    ~OwnQueue() { close(); }

    void close() noexcept {
        if (file == nullptr) return;
        if (generation == fork_generation()) {
            file->closed.store(1);
            if (const ObjectRoot* root = root_or_null()) {
                if (same_file(root->dir_fd(), name, fd)) ::unlinkat(root->dir_fd(), name.c_str(), 0);
            }
        }
        unmap_file(file, sizeof(QueueFile));
        ::close(fd);
        file = nullptr;
        fd = -1;
    }

    bool make() noexcept {
        const ObjectRoot* root = root_or_null();
        WakePort* port = this_thread_port();
        if (root == nullptr || port == nullptr) return false;
        const int dir = root->dir_fd();
        const ThreadIdentity me = current_thread();
        try {
            name = queue_file_name(me.tid);
        } catch (...) {
            return false;
        }
        std::uint64_t rnd = 0;
        (void)::getrandom(&rnd, sizeof rnd, 0);
        const std::string temp = name + "." + std::to_string(rnd);
        auto nfd = sys_call(
            [&] { return ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
        if (!nfd.ok()) return false;
        auto fail = [&] {
            ::unlinkat(dir, temp.c_str(), 0);
            ::close(nfd.value);
            return false;
        };
        if (reserve_file(nfd.value, sizeof(QueueFile)) != 0) return fail();
        void* p = map_file(nfd.value, sizeof(QueueFile), nullptr);
        if (p == nullptr) return fail();
        auto* q = new (p) QueueFile{};
        q->version = kQueueVersion;
        q->owner_tid = me.tid;
        q->owner_pid = me.pid;
        q->owner_start = me.start_time;
        q->port_id = port->id;
        q->capacity = kThreadQueueCapacity;
        q->closed.store(0);
        q->sleeping.store(0);
        q->watched.store(0);
        q->head.store(0);
        q->tail.store(0);
        if (!init_robust_mutex(&q->post_lock, false)) {
            unmap_file(p, sizeof(QueueFile));
            return fail();
        }
        __atomic_store_n(&q->magic, kQueueMagic, __ATOMIC_RELEASE);
        // A queue left by an earlier thread of the same id is closed first, so
        // posters that kept it open look again.
        const int old = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (old >= 0) {
            if (QueueFile* oq = map_queue(old)) {
                oq->closed.store(1);
                unmap_file(oq, sizeof(QueueFile));
            }
            ::close(old);
        }
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
            unmap_file(p, sizeof(QueueFile));
            return fail();
        }
        fd = nfd.value;
        file = q;
        generation = fork_generation();
        return true;
    }
};

namespace {
thread_local OwnQueue t_queue;

// Queues of other threads that this process posts to.
struct PostTarget {
    std::uint32_t tid = 0;
    QueueFile* file = nullptr;
    std::uint64_t lookedAt = 0;  // monotonic ms of the last look at the owner (a full queue)
};
std::mutex g_targetsLock;
std::vector<PostTarget> g_targets;
std::uint32_t g_targetsGeneration = 0;
constexpr std::size_t kMaxTargets = 256;

void drop_target_locked(std::size_t i) {
    unmap_file(g_targets[i].file, sizeof(QueueFile));
    g_targets[i] = g_targets.back();
    g_targets.pop_back();
}

}  // namespace

OwnQueue* this_thread_queue() noexcept {
    if (t_queue.file != nullptr && t_queue.generation != fork_generation()) {
        // A forked child: the parent's queue is not ours.
        unmap_file(t_queue.file, sizeof(QueueFile));
        ::close(t_queue.fd);
        t_queue.file = nullptr;
        t_queue.fd = -1;
    }
    if (t_queue.file == nullptr && !t_queue.make()) return nullptr;
    return &t_queue;
}

bool queue_nonempty(const OwnQueue* q) noexcept {
    return q->file->tail.load() != q->file->head.load(std::memory_order_relaxed);
}

void queue_set_sleeping(OwnQueue* q, bool sleeping) noexcept { q->file->sleeping.store(sleeping ? 1 : 0); }

bool queue_file_is_stale(int dirFd, const char* name) noexcept {
    const int fd = ::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool stale = true;
    if (QueueFile* q = map_queue(fd)) {
        stale = !owner_alive(q);
        unmap_file(q, sizeof(QueueFile));
    } else {
        // A temporary file of a queue being made: leave it unless it is old.
        struct stat st {};
        stale = ::fstat(fd, &st) == 0 && st.st_mtime + 60 < ::time(nullptr);
    }
    ::close(fd);
    return stale;
}

}  // namespace detail

using detail::QueueFile;

std::uint32_t error_code(QueueError e) noexcept {
    switch (e) {
    case QueueError::NoRoot: return win_error::kAccessDenied;
    case QueueError::NoResources: return win_error::kNotEnoughMemory;
    case QueueError::TooManyHandles: return win_error::kTooManyOpenFiles;
    case QueueError::Undefined: break;
    }
    return 31;
}

std::uint32_t error_code(PostError e) noexcept {
    switch (e) {
    case PostError::InvalidThread: return win_error::kInvalidThreadId;
    case PostError::QueueFull: return win_error::kTooManyPosts;
    case PostError::PermissionDenied: return win_error::kAccessDenied;
    case PostError::InvalidMessage: return win_error::kInvalidParameter;
    case PostError::Busy: return win_error::kTimeout;
    case PostError::Broken: return win_error::kInvalidHandle;
    case PostError::Undefined: break;
    }
    return 31;
}

const char* to_string(PostError e) noexcept {
    switch (e) {
    case PostError::InvalidThread: return "no such thread, or it has no message queue";
    case PostError::QueueFull: return "the thread's message queue is full";
    case PostError::PermissionDenied: return "the thread belongs to another user";
    case PostError::InvalidMessage: return "invalid message number";
    case PostError::Busy: return "the thread's message queue stayed locked";
    case PostError::Broken: return "the thread's message queue is broken";
    case PostError::Undefined: break;
    }
    return "system failure";
}

Expected<void, QueueError> ensure_thread_queue() noexcept {
    if (detail::root_or_null() == nullptr) return unexpected(QueueError::NoRoot);
    if (detail::this_thread_queue() == nullptr)
        return unexpected(errno == EMFILE || errno == ENFILE ? QueueError::TooManyHandles : QueueError::NoResources);
    return {};
}

void close_thread_queue() noexcept { detail::t_queue.close(); }

Expected<void, PostError> post_thread_message(std::uint32_t tid, std::uint32_t message, std::uint64_t wparam,
                                              std::int64_t lparam) noexcept {
    using namespace detail;
    if (message > 0xFFFF) return unexpected(PostError::InvalidMessage);
    if (tid == 0) return unexpected(PostError::InvalidThread);
    auto root = ObjectRoot::current();
    if (!root) {
        return unexpected(root.error() == ObjectRootError::NotPrivate ||
                                  root.error() == ObjectRootError::PermissionDenied
                              ? PostError::PermissionDenied
                              : PostError::Undefined);
    }
    const int dir = root.value()->dir_fd();

    std::unique_lock<std::mutex> lock(g_targetsLock);
    if (g_targetsGeneration != fork_generation()) {
        g_targets.clear();  // the parent's mappings are shared but its cache is not ours to trust
        g_targetsGeneration = fork_generation();
    }
    QueueFile* q = nullptr;
    PostTarget* target = nullptr;
    for (std::size_t i = 0; i < g_targets.size(); ++i) {
        if (g_targets[i].tid != tid) continue;
        if (g_targets[i].file->closed.load() == 0) {
            if (i > 0) std::swap(g_targets[i], g_targets[i - 1]);  // busy targets drift to the front
            target = &g_targets[i > 0 ? i - 1 : 0];
            q = target->file;
        } else {
            drop_target_locked(i);
        }
        break;
    }
    if (q == nullptr) {
        std::string name;
        try {
            name = queue_file_name(tid);
        } catch (...) {
            return unexpected(PostError::Undefined);
        }
        auto fd = sys_call([&] { return ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); });
        if (!fd.ok()) {
            if (fd.error == EACCES || fd.error == EPERM) return unexpected(PostError::PermissionDenied);
            return unexpected(PostError::InvalidThread);
        }
        q = map_queue(fd.value);
        ::close(fd.value);
        if (q == nullptr) return unexpected(PostError::InvalidThread);
        if (q->owner_tid != tid || !owner_alive(q)) {
            unmap_file(q, sizeof(QueueFile));
            return unexpected(PostError::InvalidThread);
        }
        try {
            if (g_targets.size() >= kMaxTargets) drop_target_locked(g_targets.size() - 1);
            g_targets.push_back(PostTarget{tid, q, 0});
            target = &g_targets.back();
        } catch (...) {
            unmap_file(q, sizeof(QueueFile));
            return unexpected(PostError::Undefined);
        }
    }

    auto forget = [&] {
        for (std::size_t i = 0; i < g_targets.size(); ++i) {
            if (g_targets[i].file == q) {
                drop_target_locked(i);
                break;
            }
        }
    };

    // Every word of the file is shared with the owner (and any other holder): each is read
    // once, and the capacity is the one checked when the file was mapped, never re-read.
    constexpr std::uint64_t kCapacity = kThreadQueueCapacity;
    auto st = lock_robust(&q->post_lock, kPostLockWaitMs);
    if (!st) return unexpected(PostError::Broken);
    if (*st == WaitStatus::Timeout) return unexpected(PostError::Busy);
    const std::uint64_t t = q->tail.load(std::memory_order_relaxed);
    const std::uint64_t h = q->head.load(std::memory_order_acquire);
    if (t - h > kCapacity || q->capacity != kCapacity || q->magic != kQueueMagic) {
        unlock_robust(&q->post_lock);
        return unexpected(PostError::Broken);
    }
    if (t - h == kCapacity) {
        unlock_robust(&q->post_lock);
        // Full: look whether its owner still lives (at most once a second per target).
        const std::uint64_t now = monotonic_ms();
        if (target != nullptr && target->lookedAt != 0 && now - target->lookedAt < 1000) {
            return unexpected(PostError::QueueFull);
        }
        if (target != nullptr) target->lookedAt = now;
        if (!owner_alive(q)) {
            forget();
            return unexpected(PostError::InvalidThread);
        }
        return unexpected(PostError::QueueFull);
    }
    detail::QueueSlot& s = q->slots[t % kCapacity];
    s.message = message;
    s.sender = current_process_id();
    s.wparam = wparam;
    s.lparam = lparam;
    s.time = static_cast<std::uint32_t>(monotonic_ms());
    q->tail.store(t + 1);
    unlock_robust(&q->post_lock);

    // The owner is poked only when the queue was empty before this message: an owner that
    // has messages to take takes this one with them (it reads until the queue is empty, and
    // it has not taken the last one before ours yet; see peek_message).
    if ((q->sleeping.load() != 0 || q->watched.load() != 0) && q->head.load() == t) {
        if (poke_port(q->port_id) == PokeResult::Dead) {
            // Its port is gone: the thread's process died without closing the queue.
            forget();
            return unexpected(PostError::InvalidThread);
        }
    }
    return {};
}

std::optional<ThreadMessage> peek_message(PeekMode mode) noexcept {
    detail::OwnQueue* oq = detail::this_thread_queue();
    if (oq == nullptr) return std::nullopt;
    QueueFile* q = oq->file;
    const std::uint64_t h = q->head.load(std::memory_order_relaxed);
    const std::uint64_t t = q->tail.load(std::memory_order_acquire);
    if (h == t) return std::nullopt;
    if (t - h > kThreadQueueCapacity) {
        // Posters wrote an impossible tail: what lies in the slots cannot be trusted.
        q->head.store(t, std::memory_order_release);
        return std::nullopt;
    }
    const detail::QueueSlot& s = q->slots[h % kThreadQueueCapacity];
    ThreadMessage m{s.message, s.wparam, s.lparam, s.sender, s.time};
    // The removing store is ordered before a poster's look at the head (both sequentially
    // consistent), so a poster that sees the queue non-empty can count on us to find its message.
    if (mode == PeekMode::Remove) q->head.store(h + 1);
    return m;
}

Expected<std::optional<ThreadMessage>, QueueError> get_message(std::uint32_t timeout_ms) noexcept {
    if (detail::root_or_null() == nullptr) return unexpected(QueueError::NoRoot);
    if (detail::this_thread_queue() == nullptr) return unexpected(QueueError::NoResources);
    const std::uint64_t start = detail::monotonic_ms();
    for (;;) {
        if (auto m = peek_message(PeekMode::Remove)) return std::optional<ThreadMessage>(*m);
        std::uint32_t left = timeout_ms;
        if (timeout_ms != kInfinite && timeout_ms != 0) {
            const std::uint64_t el = detail::monotonic_ms() - start;
            if (el >= timeout_ms) return std::optional<ThreadMessage>();
            left = static_cast<std::uint32_t>(timeout_ms - el);
        }
        auto r = wait_any({}, left, QueueWake::PostedMessages);
        if (!r) return unexpected(QueueError::Undefined);
        if (r->timed_out()) {
            if (auto m = peek_message(PeekMode::Remove)) return std::optional<ThreadMessage>(*m);
            return std::optional<ThreadMessage>();
        }
    }
}

std::size_t queued_message_count() noexcept {
    if (detail::t_queue.file == nullptr) return 0;
    QueueFile* q = detail::t_queue.file;
    return static_cast<std::size_t>(q->tail.load() - q->head.load(std::memory_order_relaxed));
}

bool message_queued(std::uint32_t message) noexcept {
    if (detail::t_queue.file == nullptr) return false;
    QueueFile* q = detail::t_queue.file;
    const std::uint64_t h = q->head.load(std::memory_order_relaxed);
    const std::uint64_t t = q->tail.load(std::memory_order_acquire);
    if (t - h > kThreadQueueCapacity) return false;  // impossible words: peek_message empties it
    for (std::uint64_t i = t; i > h; --i)
        if (q->slots[(i - 1) % kThreadQueueCapacity].message == message) return true;
    return false;
}

Expected<int, QueueError> wake_port_fd() noexcept {
    if (detail::root_or_null() == nullptr) return unexpected(QueueError::NoRoot);
    detail::OwnQueue* q = detail::this_thread_queue();
    if (q == nullptr) return unexpected(QueueError::NoResources);
    q->file->watched.store(1);
    detail::WakePort* port = detail::this_thread_port();
    if (port == nullptr) return unexpected(QueueError::NoResources);
    // Posts poke only an empty queue's owner: messages that came before the owner watched
    // the port get their wake-up now, so its loop takes them (and the ones behind them).
    if (detail::queue_nonempty(q)) (void)detail::poke_port(port->id);
    return port->fd;
}

void drain_wake_port() noexcept {
    if (detail::WakePort* port = detail::this_thread_port()) (void)detail::drain_port(port->fd);
}

}  // namespace orvek::platform
