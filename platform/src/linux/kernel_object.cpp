// Named objects as files of the object root: create, open, lifetime bound to holders by file locks, clean-up.
#include "platform/named_object.hpp"
#include "platform/last_error.hpp"
#include "platform/object_root.hpp"
#include "platform/scoped_fd.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/sys_call.hpp"
#include "platform/thread_id.hpp"

#include "file_mapping.hpp"
#include "kernel_layout.hpp"
#include "mutex_fields.hpp"
#include "process_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace orvek::platform {

std::uint32_t error_code(ObjectError e) noexcept {
    switch (e) {
    case ObjectError::InvalidName: return win_error::kInvalidName;
    case ObjectError::InvalidArgument: return win_error::kInvalidParameter;
    case ObjectError::AlreadyExists: return win_error::kAlreadyExists;
    case ObjectError::NotFound: return win_error::kFileNotFound;
    case ObjectError::WrongKind: return win_error::kInvalidHandle;
    case ObjectError::PermissionDenied: return win_error::kAccessDenied;
    case ObjectError::BadSize: return win_error::kIncorrectSize;
    case ObjectError::Corrupt: return win_error::kInvalidHandle;
    case ObjectError::LimitExceeded: return win_error::kTooManyPosts;
    case ObjectError::NotOwner: return win_error::kNotOwner;
    case ObjectError::NoMemory: return win_error::kNotEnoughMemory;
    case ObjectError::NoSpace: return win_error::kDiskFull;
    case ObjectError::TooManyHandles: return win_error::kTooManyOpenFiles;
    case ObjectError::Undefined: break;
    }
    return 31;
}

const char* to_string(ObjectError e) noexcept {
    switch (e) {
    case ObjectError::InvalidName: return "invalid object name";
    case ObjectError::InvalidArgument: return "invalid argument";
    case ObjectError::AlreadyExists: return "object already exists";
    case ObjectError::NotFound: return "object not found";
    case ObjectError::WrongKind: return "name belongs to an object of another kind";
    case ObjectError::PermissionDenied: return "permission denied";
    case ObjectError::BadSize: return "mapping size does not match";
    case ObjectError::Corrupt: return "object file is not valid";
    case ObjectError::LimitExceeded: return "count beyond the maximum";
    case ObjectError::NotOwner: return "mutex not owned by the caller";
    case ObjectError::NoMemory: return "not enough memory";
    case ObjectError::NoSpace: return "no room left on the object root's file system";
    case ObjectError::TooManyHandles: return "too many open files";
    case ObjectError::Undefined: break;
    }
    return "system failure";
}

namespace detail {

namespace {

std::size_t round_page(std::size_t n) { return (n + kHeaderPage - 1) / kHeaderPage * kHeaderPage; }

ObjectError root_error() {
    auto r = ObjectRoot::current();
    if (r) return ObjectError::Undefined;
    switch (r.error()) {
    case ObjectRootError::NotPrivate:
    case ObjectRootError::PermissionDenied: return ObjectError::PermissionDenied;
    case ObjectRootError::NotCreatable:
    case ObjectRootError::Undefined: break;
    }
    return ObjectError::Undefined;
}

/// Highest process id a holder's mark stands for (the system's own limit is 2^22).
constexpr off_t kHolderMarkEnd = off_t{1} << 31;

/// A holder's mark: a read lock on the byte at its process id, taken by its open file (an open
/// file description lock). It lives as long as that open file, which the handle's mapping keeps
/// open, and goes with the last mapping or the process; no bytes any process writes make or
/// take one.
/// 0, or the errno value of the failed lock.
int mark_holder(int fd) noexcept {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(::getpid());
    lock.l_len = 1;
    const auto r = sys_call([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
    return r.ok() ? 0 : r.error;
}

}  // namespace

Expected<ObjectHandle, ObjectError> open_object(const OpenRequest& req) noexcept {
    const ObjectRoot* root = root_or_null();
    if (root == nullptr) return unexpected(root_error());
    if (req.payload > kMaxMappingSize) return unexpected(ObjectError::InvalidArgument);
    const int dir = root->dir_fd();
    std::string file(req.fileName);

    NamespaceLock ns;
    if (!ns.held()) return unexpected(object_error_from_errno(ns.error()));

    ObjectHandle h;
    h.m_generation = fork_generation();
    h.m_name = std::string(req.displayName);
    h.m_file = file;

    auto fd = sys_call([&] { return ::openat(dir, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); });
    if (fd.ok()) {
        // A file that nobody holds was left by a holder that died: it is gone.
        if (::flock(fd.value, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dir, file.c_str(), 0);
            ::close(fd.value);
            fd = SysResult<int>{-1, ENOENT};
        } else if (::flock(fd.value, LOCK_SH | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd.value);
            return unexpected(err == EWOULDBLOCK ? ObjectError::Undefined : object_error_from_errno(err));
        } else if (const int err = req.markHolder ? mark_holder(fd.value) : 0; err != 0) {
            ::close(fd.value);
            return unexpected(object_error_from_errno(err));
        }
    }
    if (fd.ok()) {
        h.m_fd = fd.value;
        if (req.mode == OpenMode::CreateOnly) return unexpected(ObjectError::AlreadyExists);
        struct stat st {};
        if (::fstat(h.m_fd, &st) != 0) return unexpected(object_error_from_errno(errno));
        h.m_device = st.st_dev;
        h.m_inode = st.st_ino;
        if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kHeaderPage)) {
            return unexpected(ObjectError::Corrupt);
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        int err = 0;
        void* base = map_file(h.m_fd, size, &err, &h.m_lost);
        if (base == nullptr) return unexpected(object_error_from_errno(err));
        h.m_header = static_cast<ObjectHeader*>(base);
        h.m_mapSize = size;
        h.m_kind = req.kind;
        if (req.byName) {
            if (size < kHeaderPage + round_page(req.payload)) return unexpected(ObjectError::BadSize);
            h.m_payload = static_cast<char*>(base) + kHeaderPage;
            h.m_payloadSize = req.payload;
            h.m_existed = true;
            h.hold_by_mapping();
            return h;
        }
        ObjectHeader* hdr = h.m_header;
        const bool broken = hdr->magic != kObjectMagic || hdr->version != kLayoutVersion ||
                            hdr->payload_size > size - kHeaderPage;
        if (broken && req.anew != MakeAnew::Never && req.payload <= size - kHeaderPage) {
            // Overwritten: its header is written anew where it lies, so its holders keep the one
            // object (and with Whole the creator's step runs again on the payload).
            __atomic_store_n(&hdr->magic, 0, __ATOMIC_RELAXED);
            hdr->kind = req.kind;
            hdr->version = kLayoutVersion;
            hdr->program_holder = 0;
            hdr->payload_size = req.payload != 0 ? req.payload : size - kHeaderPage;
            hdr->state.store(0);
            hdr->limit = 0;
            for (auto& w : hdr->waiters) w.store(0);
            hdr->waiter_end.store(0);
            if (req.anew == MakeAnew::Whole && req.init != nullptr) {
                req.init(hdr, static_cast<char*>(base) + kHeaderPage, req.arg);
            }
            __atomic_store_n(&hdr->magic, kObjectMagic, __ATOMIC_RELEASE);
            h.m_madeAnew = true;
        }
        if (hdr->magic != kObjectMagic || hdr->version != kLayoutVersion) return unexpected(ObjectError::Corrupt);
        if (hdr->kind != req.kind) return unexpected(ObjectError::WrongKind);
        if (hdr->payload_size > size - kHeaderPage) return unexpected(ObjectError::BadSize);
        if (req.payload != 0 && req.payload > hdr->payload_size) return unexpected(ObjectError::BadSize);
        h.m_payload = static_cast<char*>(base) + kHeaderPage;
        h.m_payloadSize = static_cast<std::size_t>(hdr->payload_size);
        h.m_existed = true;
        h.hold_by_mapping();
        return h;
    }
    if (fd.error != ENOENT) return unexpected(object_error_from_errno(fd.error));
    if (req.mode == OpenMode::OpenOnly) return unexpected(ObjectError::NotFound);

    auto nfd =
        sys_call([&] { return ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (!nfd.ok()) return unexpected(object_error_from_errno(nfd.error));
    h.m_fd = nfd.value;
    if (struct stat st{}; ::fstat(h.m_fd, &st) == 0) {
        h.m_device = st.st_dev;
        h.m_inode = st.st_ino;
    }
    auto fail = [&](ObjectError e) {
        ::unlinkat(dir, file.c_str(), 0);
        return unexpected(e);
    };
    if (::flock(h.m_fd, LOCK_SH | LOCK_NB) != 0) return fail(object_error_from_errno(errno));
    if (const int err = req.markHolder ? mark_holder(h.m_fd) : 0; err != 0) return fail(object_error_from_errno(err));
    const std::size_t size = kHeaderPage + round_page(req.payload);
    // Every page now: a full object root refuses the creation, it never ends a process later.
    const std::size_t reserved = req.reserved == 0 ? size : kHeaderPage + req.reserved;
    if (const int err = reserve_file(h.m_fd, size, reserved); err != 0) return fail(object_error_from_errno(err));
    int err = 0;
    void* base = map_file(h.m_fd, size, &err, &h.m_lost);
    if (base == nullptr) return fail(object_error_from_errno(err));
    h.m_header = static_cast<ObjectHeader*>(base);
    h.m_mapSize = size;
    h.m_payload = static_cast<char*>(base) + kHeaderPage;
    h.m_payloadSize = req.payload;
    h.m_kind = req.kind;
    ObjectHeader* hdr = new (base) ObjectHeader{};
    hdr->kind = req.kind;
    hdr->version = kLayoutVersion;
    hdr->payload_size = req.payload;
    hdr->state.store(0);
    for (auto& w : hdr->waiters) w.store(0);
    if (req.init != nullptr) req.init(hdr, h.m_payload, req.arg);
    // Published last: whoever sees the mark sees the object whole.
    __atomic_store_n(&hdr->magic, kObjectMagic, __ATOMIC_RELEASE);
    h.m_existed = false;
    h.hold_by_mapping();
    return h;
}

ObjectHandle::ObjectHandle(ObjectHandle&& o) noexcept
    : m_fd(std::exchange(o.m_fd, -1)),
      m_header(std::exchange(o.m_header, nullptr)),
      m_mapSize(std::exchange(o.m_mapSize, 0)),
      m_payload(std::exchange(o.m_payload, nullptr)),
      m_payloadSize(std::exchange(o.m_payloadSize, 0)),
      m_lost(std::exchange(o.m_lost, nullptr)),
      m_device(o.m_device),
      m_inode(o.m_inode),
      m_existed(o.m_existed),
      m_madeAnew(o.m_madeAnew),
      m_kind(o.m_kind),
      m_generation(o.m_generation),
      m_name(std::move(o.m_name)),
      m_file(std::move(o.m_file)) {}

ObjectHandle& ObjectHandle::operator=(ObjectHandle&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = std::exchange(o.m_fd, -1);
        m_header = std::exchange(o.m_header, nullptr);
        m_mapSize = std::exchange(o.m_mapSize, 0);
        m_payload = std::exchange(o.m_payload, nullptr);
        m_payloadSize = std::exchange(o.m_payloadSize, 0);
        m_lost = std::exchange(o.m_lost, nullptr);
        m_device = o.m_device;
        m_inode = o.m_inode;
        m_existed = o.m_existed;
        m_madeAnew = o.m_madeAnew;
        m_kind = o.m_kind;
        m_generation = o.m_generation;
        m_name = std::move(o.m_name);
        m_file = std::move(o.m_file);
    }
    return *this;
}

ObjectHandle::~ObjectHandle() { close(); }

bool ObjectHandle::header_intact() const noexcept {
    if (m_header == nullptr) return false;
    return __atomic_load_n(&m_header->magic, __ATOMIC_ACQUIRE) == kObjectMagic &&
           __atomic_load_n(&m_header->version, __ATOMIC_RELAXED) == kLayoutVersion &&
           __atomic_load_n(&m_header->kind, __ATOMIC_RELAXED) == m_kind &&
           __atomic_load_n(&m_header->payload_size, __ATOMIC_RELAXED) == m_payloadSize;
}

void ObjectHandle::hold_by_mapping() noexcept {
    // The mapping keeps the open file, and with it the shared lock, for as long as it lasts: the
    // descriptor is not needed any more (a process holding thousands of objects, the broker,
    // would otherwise run out of them).
    if (m_fd >= 0 && m_header != nullptr) {
        (void)sys_call_once([&] { return ::close(m_fd); });
        m_fd = -1;
    }
}

int ObjectHandle::reopen() const noexcept {
    const ObjectRoot* root = root_or_null();
    if (root == nullptr || m_header == nullptr) {
        errno = EBADF;
        return -1;
    }
    auto fd = sys_call([&] { return ::openat(root->dir_fd(), m_file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); });
    if (!fd.ok()) {
        errno = fd.error;
        return -1;
    }
    // The name may have been given to another file meanwhile (this one removed by hand).
    struct stat st {};
    if (::fstat(fd.value, &st) != 0 || st.st_dev != m_device || st.st_ino != m_inode) {
        ::close(fd.value);
        errno = ENOENT;
        return -1;
    }
    return fd.value;
}

Expected<void, ObjectError> ObjectHandle::reserve(std::size_t offset, std::size_t n) noexcept {
    if (m_header == nullptr || offset > m_payloadSize || n > m_payloadSize - offset) {
        return unexpected(ObjectError::InvalidArgument);
    }
    const int fd = m_fd >= 0 ? m_fd : reopen();
    if (fd < 0) return unexpected(object_error_from_errno(errno));
    const int err = reserve_range(fd, kHeaderPage + offset, n);
    if (fd != m_fd) ::close(fd);
    if (err != 0) return unexpected(object_error_from_errno(err));
    return {};
}

namespace {
/// The byte of an object file that a program's mark locks (any byte would do: only marks lock).
constexpr off_t kProgramMarkByte = 0;
}  // namespace

Expected<void, ObjectError> ObjectHandle::hold_for_program() noexcept {
    if (m_header == nullptr) return unexpected(ObjectError::InvalidArgument);
    if (m_generation != fork_generation()) return unexpected(ObjectError::NotOwner);  // a forked child's copy
    if (m_fd < 0) {
        const int fd = reopen();
        if (fd < 0) return unexpected(object_error_from_errno(errno));
        m_fd = fd;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kProgramMarkByte;
    lock.l_len = 1;
    if (!sys_call([&] { return ::fcntl(m_fd, F_SETLK, &lock); }).ok()) {
        return unexpected(object_error_from_errno(errno));
    }
    // The lock first, then the marking process: whoever reads the mark finds the lock there.
    __atomic_store_n(&m_header->program_holder, current_process_id(), __ATOMIC_RELEASE);
    return {};
}

ProgramHold ObjectHandle::program_hold() const noexcept {
    if (m_header == nullptr) return ProgramHold::Unmarked;
    const std::uint32_t holder = __atomic_load_n(&m_header->program_holder, __ATOMIC_ACQUIRE);
    if (holder == 0) return ProgramHold::Unmarked;
    // A process sees no record lock of its own: a mark of this very process holds while it runs.
    if (holder == current_process_id()) return ProgramHold::Held;
    const int fd = reopen();
    if (fd < 0) return ProgramHold::Unmarked;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kProgramMarkByte;
    probe.l_len = 1;
    const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
    // Closing it drops no lock of ours: this process holds none on the file.
    ::close(fd);
    if (!asked) return ProgramHold::Unmarked;
    return probe.l_type == F_UNLCK ? ProgramHold::Released : ProgramHold::Held;
}

Expected<ObjectHandle, ObjectError> ObjectHandle::open(std::string_view name, ObjectKind kind, OpenMode mode,
                                                       std::size_t payload,
                                                       void (*init)(ObjectHeader*, void*, const void*),
                                                       const void* arg, MakeAnew anew,
                                                       bool markHolder) noexcept {
    std::string file;
    try {
        file = escape_object_name(name);
    } catch (...) {
        set_last_error(win_error::kNotEnoughMemory);
        return unexpected(ObjectError::NoMemory);
    }
    if (file.empty()) {
        set_last_error(win_error::kInvalidName);
        return unexpected(ObjectError::InvalidName);
    }
    OpenRequest req{file, name, static_cast<std::uint8_t>(kind), mode, payload, init, arg};
    req.anew = anew;
    req.markHolder = markHolder;
    auto r = open_object(req);
    // As on the original platform, a failed create or open leaves its reason in the last error
    // (a caller that reports "the system error" of a failed channel finds it there).
    if (!r) {
        set_last_error(error_code(r.error()));
    } else if (mode == OpenMode::CreateOrOpen) {
        set_last_error(r->already_existed() ? win_error::kAlreadyExists : win_error::kSuccess);
    }
    return r;
}

namespace {
// A robust mutex owned by a thread of this process must stay mapped: the
// kernel marks it abandoned through that address when the owner ends.
bool owned_here(const ObjectHeader* h, const void* payload, std::size_t payloadSize) {
    if (h->kind != static_cast<std::uint8_t>(ObjectKind::Mutex) &&
        h->kind != static_cast<std::uint8_t>(ObjectKind::RwGuard)) {
        return false;
    }
    if (payloadSize < sizeof(pthread_mutex_t)) return false;
    const auto* m = static_cast<const pthread_mutex_t*>(payload);
    const int owner = detail::mutex_owner(m) & 0x3FFFFFFF;
    if (owner == 0) return false;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/task/%d", owner);
    struct stat st {};
    return ::stat(path, &st) == 0;
}
}  // namespace

void ObjectHandle::close() noexcept {
    if (m_fd < 0 && m_header == nullptr) return;
    if (m_generation != fork_generation()) {
        // A forked child's copy shares the parent's open file and its lock: leave the object to
        // the parent.
        if (m_header != nullptr) unmap_file(m_header, m_mapSize);
        if (m_fd >= 0) (void)sys_call_once([&] { return ::close(m_fd); });
        m_fd = -1;
        m_header = nullptr;
        m_payload = nullptr;
        m_payloadSize = 0;
        m_mapSize = 0;
        m_lost = nullptr;
        return;
    }
    const ObjectRoot* root = root_or_null();
    {
        NamespaceLock ns;
        // A robust mutex that a thread of ours holds stays mapped (and so held) until the
        // process ends: nobody else can be told that it is gone before then.
        const bool stays = m_header != nullptr && owned_here(m_header, m_payload, m_payloadSize);
        if (m_header != nullptr && !stays) unmap_file(m_header, m_mapSize);
        if (m_fd >= 0) (void)sys_call_once([&] { return ::close(m_fd); });
        if (!stays && ns.held() && root != nullptr) {
            // The last holder removes the file: once this handle's mapping is gone, an exclusive
            // lock on it succeeds only when no other holder is left. Nobody opens or closes an
            // object meanwhile (the namespace lock).
            const int fd = ::openat(root->dir_fd(), m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                struct stat st {};
                if (::fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    ::unlinkat(root->dir_fd(), m_file.c_str(), 0);
                }
                ::close(fd);
            }
        }
    }
    m_fd = -1;
    m_header = nullptr;
    m_mapSize = 0;
    m_payload = nullptr;
    m_payloadSize = 0;
    m_lost = nullptr;
}

}  // namespace detail

std::uint64_t object_identity(std::string_view name) noexcept {
    std::string file;
    try {
        file = escape_object_name(name);
    } catch (...) {
        return 0;
    }
    const ObjectRoot* root = detail::root_or_null();
    if (file.empty() || root == nullptr) return 0;
    detail::NamespaceLock ns;
    if (!ns.held()) return 0;
    const int fd = ::openat(root->dir_fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Not "no such object": it could not be looked at.
        if (errno == EMFILE || errno == ENFILE) set_last_error(win_error::kTooManyOpenFiles);
        return 0;
    }
    std::uint64_t id = 0;
    struct statx sx {};
    // A file nobody holds is a leftover, not a living object (closing drops the test lock).
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME | STATX_TYPE, &sx) == 0 && S_ISREG(sx.stx_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        id = sx.stx_ino;
        // Where the file system tells the birth time, a reused inode number is told apart too.
        if ((sx.stx_mask & STATX_BTIME) != 0)
            id ^= (static_cast<std::uint64_t>(sx.stx_btime.tv_sec) << 32) ^ (sx.stx_btime.tv_nsec * 2654435761u);
        if (id == 0) id = 1;
    }
    ::close(fd);
    return id;
}

bool unlink_object(std::string_view name) noexcept {
    std::string file;
    try {
        file = escape_object_name(name);
    } catch (...) {
        return false;
    }
    const ObjectRoot* root = detail::root_or_null();
    if (file.empty() || root == nullptr) return false;
    detail::NamespaceLock ns;
    if (!ns.held()) return false;
    return ::unlinkat(root->dir_fd(), file.c_str(), 0) == 0;
}

Expected<std::vector<std::uint32_t>, ObjectError> object_holders(std::string_view name) noexcept {
    std::string file;
    try {
        file = escape_object_name(name);
    } catch (...) {
        return unexpected(ObjectError::NoMemory);
    }
    const ObjectRoot* root = detail::root_or_null();
    if (file.empty()) return unexpected(ObjectError::InvalidName);
    if (root == nullptr) return unexpected(ObjectError::Undefined);
    auto fd = sys_call([&] { return ::openat(root->dir_fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (!fd.ok()) return unexpected(fd.error == ENOENT ? ObjectError::NotFound : detail::object_error_from_errno(fd.error));
    ScopedFd own(fd.value);
    // Every mark is found by asking for a write lock over a range of ids: the system names one lock
    // in its way, and the ranges on either side of it are asked again. This open file holds no lock,
    // so the marks of this very process are found too.
    std::vector<std::uint32_t> pids;
    try {
        std::vector<std::pair<off_t, off_t>> ranges{{1, detail::kHolderMarkEnd}};
        while (!ranges.empty()) {
            const auto [from, to] = ranges.back();
            ranges.pop_back();
            if (from >= to) continue;
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            probe.l_start = from;
            probe.l_len = to - from;
            if (const auto r = sys_call([&] { return ::fcntl(own.get(), F_OFD_GETLK, &probe); }); !r.ok()) {
                return unexpected(detail::object_error_from_errno(r.error));
            }
            if (probe.l_type == F_UNLCK) continue;
            // A lock that no holder's mark is (a process took it by hand): the holders cannot be told.
            if (probe.l_len != 1 || probe.l_start < from || probe.l_start >= to) return unexpected(ObjectError::Undefined);
            if (pids.size() >= 65536) return unexpected(ObjectError::Undefined);
            pids.push_back(static_cast<std::uint32_t>(probe.l_start));
            ranges.emplace_back(from, probe.l_start);
            ranges.emplace_back(probe.l_start + 1, to);
        }
    } catch (...) {
        return unexpected(ObjectError::NoMemory);
    }
    if (pids.empty()) return unexpected(ObjectError::NotFound);  // a leftover nobody holds
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Declared in thread_queue.cpp: true when the queue file's owner is gone.
namespace detail {
bool queue_file_is_stale(int dirFd, const char* name) noexcept;
}

namespace {

/// A thread queue of the layer: ".q-<thread id>", or its temporary ".q-<thread id>.<number>".
bool is_queue_file_name(const char* n) noexcept {
    if (std::strncmp(n, ".q-", 3) != 0) return false;
    const char* p = n + 3;
    int digitRuns = 0;
    for (;;) {
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
        ++digitRuns;
        if (*p == '\0') return true;
        if (*p != '.' || digitRuns == 2) return false;
        ++p;
    }
}

/// A name that the layer gives an object file: an escaped object name (never beginning with
/// '.') or one of its own object files (the message table, wait sets' bells).
bool is_object_file_name(const char* n) noexcept {
    if (std::strcmp(n, ".atoms") == 0 || std::strncmp(n, ".b-", 3) == 0) return true;
    if (*n == '\0' || *n == '.') return false;
    for (const char* p = n; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == '%' || c == '#' || c == '~';
        if (!ok) return false;
    }
    return true;
}

/// True when the open file carries the mark of an object file made by the layer.
bool has_object_mark(int fd, const struct stat& st) noexcept {
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(detail::kHeaderPage)) return false;
    std::uint32_t head[3] = {};  // magic; kind and reserved bytes; layout version
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    return head[0] == detail::kObjectMagic && head[2] == detail::kLayoutVersion;
}

}  // namespace

std::size_t ObjectRoot::sweep() noexcept {
    std::size_t removed = 0;
    const int dfd = ::openat(m_dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* d = ::fdopendir(dfd);
    if (d == nullptr) {
        ::close(dfd);
        return 0;
    }
    // This root's own namespace lock (the root may be another than current()).
    std::lock_guard<std::recursive_mutex> local(detail::namespace_mutex());
    const int lockFd = ::openat(m_dirFd, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool locked = lockFd >= 0 && sys_call([&] { return ::flock(lockFd, LOCK_EX); }).ok();
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Only what the layer made goes: wake-port sockets, thread queues by their names, and object
    // files by their names and the mark in their first page. Whatever else lies in the folder
    // (put there by hand or by another program) stays.
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || std::strcmp(n, ".lock") == 0) continue;
        if (std::strncmp(n, ".w-", 3) == 0) {
            // A wake port whose thread is gone refuses connections (connect sends nothing).
            struct stat st {};
            sockaddr_un addr{};
            socklen_t len = 0;
            if (probe >= 0 && ::fstatat(m_dirFd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
                detail::socket_address(*this, n, addr, len) &&
                ::connect(probe, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno == ECONNREFUSED) {
                if (::unlinkat(m_dirFd, n, 0) == 0) ++removed;
            }
            continue;
        }
        if (is_queue_file_name(n)) {
            if (detail::queue_file_is_stale(m_dirFd, n) && ::unlinkat(m_dirFd, n, 0) == 0) ++removed;
            continue;
        }
        if (!locked || !is_object_file_name(n)) continue;
        const int fd = ::openat(m_dirFd, n, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && has_object_mark(fd, st) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlinkat(m_dirFd, n, 0) == 0) ++removed;
        }
        ::close(fd);
    }
    ::closedir(d);
    if (probe >= 0) ::close(probe);
    if (lockFd >= 0) ::close(lockFd);  // releases the lock
    return removed;
}

}  // namespace orvek::platform
