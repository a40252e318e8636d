// Thread identities (id plus start time), thread and process handles on pidfds, and threads with a result.
#include "platform/last_error.hpp"
#include "platform/process_handle.hpp"
#include "platform/sys_call.hpp"
#include "platform/thread_id.hpp"

#include "process_state.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

namespace orvek::platform {

namespace {

int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }

// Reads a small /proc file; false when it cannot be read.
/// The process or the system has no descriptor to give.
bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Fills buf with at most cap - 1 bytes and a closing NUL, so callers can use string functions on
// it: with cap 2048 the last possible len is 2047. A longer file is cut off and still counts as
// read.
bool read_small(const char* path, char* buf, std::size_t cap, std::size_t& len) {
    auto fd = sys_call([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (!fd.ok()) {
        errno = fd.error;  // out of descriptors is told apart from a thread that is gone
        return false;
    }
    len = 0;
    while (len + 1 < cap) {
        auto r = sys_call([&] { return ::read(fd.value, buf + len, cap - 1 - len); });
        if (!r.ok()) {
            ::close(fd.value);
            return false;
        }
        if (r.value == 0) break;
        len += static_cast<std::size_t>(r.value);
    }
    buf[len] = '\0';
    ::close(fd.value);
    return true;
}

struct ProcInfo {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
    std::uint64_t start = 0;
    bool running = false;  // not a zombie
};

// Facts about task `tid` from /proc (its own thread-group id, real uid, start time).
bool proc_info(std::uint32_t tid, ProcInfo& out) {
    char path[64];
    char buf[2048];
    std::size_t len = 0;
    std::snprintf(path, sizeof path, "/proc/%u/stat", tid);
    if (!read_small(path, buf, sizeof buf, len)) return false;
    // The command name stands in parentheses and may itself hold spaces and parentheses, so the
    // search runs from the end: in "42 (a) b) S 1" the fields go on after the second ')', with S
    // as field 3.
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr) return false;
    const char* p = close + 1;
    // Fields after the command: 3 state ... 22 start time.
    int field = 2;
    char state = '?';
    while (*p != '\0' && field < 22) {
        while (*p == ' ') ++p;
        ++field;
        if (field == 3) state = *p;
        if (field == 22) {
            out.start = std::strtoull(p, nullptr, 10);
            break;
        }
        while (*p != '\0' && *p != ' ') ++p;
    }
    if (field != 22) return false;
    out.running = state != 'Z' && state != 'X' && state != 'x';
    std::snprintf(path, sizeof path, "/proc/%u/status", tid);
    if (!read_small(path, buf, sizeof buf, len)) return false;
    // The leading newline ties the match to the start of a line. Tgid is the id of the process the
    // task belongs to. The offsets 6 and 5 step over the labels; strtoul skips the tab and stops
    // after the first Uid number, the real one.
    const char* tg = std::strstr(buf, "\nTgid:");
    const char* ui = std::strstr(buf, "\nUid:");
    if (tg == nullptr || ui == nullptr) return false;
    out.pid = static_cast<std::uint32_t>(std::strtoul(tg + 6, nullptr, 10));
    out.uid = static_cast<std::uint32_t>(std::strtoul(ui + 5, nullptr, 10));
    return true;
}

// Asks without blocking. A pidfd turns readable when its target ends, so the answer holds even
// after the id has been given to a new task. A failed poll counts as not ended.
bool ended(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::uint32_t error_code(ThreadError e) noexcept {
    switch (e) {
    case ThreadError::NotFound: return win_error::kInvalidThreadId;
    case ThreadError::PermissionDenied: return win_error::kAccessDenied;
    case ThreadError::NotSupported: return win_error::kInvalidParameter;
    case ThreadError::NoResources: return win_error::kNotEnoughMemory;
    case ThreadError::TooManyHandles: return win_error::kTooManyOpenFiles;
    case ThreadError::Undefined: break;
    }
    return 31;
}

std::uint32_t error_code(ProcessError e) noexcept {
    switch (e) {
    case ProcessError::NotFound: return win_error::kInvalidParameter;  // OpenProcess of a gone process
    case ProcessError::PermissionDenied: return win_error::kAccessDenied;
    case ProcessError::NoResources: return win_error::kNotEnoughMemory;
    case ProcessError::TooManyHandles: return win_error::kTooManyOpenFiles;
    case ProcessError::Undefined: break;
    }
    return 31;
}

// The ids are asked of the system once per thread and per process (each call is a system
// call otherwise); a forked child asks again.
namespace {
thread_local std::uint32_t t_tid = 0;
std::atomic<std::uint32_t> g_pid{0};
// Runs in the child, on the one thread that fork() carries over, so clearing that thread's t_tid
// covers the whole process.
void forget_ids_after_fork() {
    t_tid = 0;
    g_pid.store(0, std::memory_order_relaxed);
}
struct IdForkReset {
    IdForkReset() { ::pthread_atfork(nullptr, nullptr, &forget_ids_after_fork); }
} g_idForkReset;
}  // namespace

std::uint32_t current_thread_id() noexcept {
    if (t_tid == 0) t_tid = static_cast<std::uint32_t>(::gettid());
    return t_tid;
}

std::uint32_t current_process_id() noexcept {
    std::uint32_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<std::uint32_t>(::getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

ThreadIdentity current_thread() noexcept {
    thread_local ThreadIdentity t_me{};
    const auto tid = current_thread_id();
    if (t_me.tid != tid) {  // first call, or a forked child's copy
        ProcInfo info;
        t_me = ThreadIdentity{tid, current_process_id(), proc_info(tid, info) ? info.start : 0};
    }
    return t_me;
}

// Turns a bare tid into an identity that survives reuse of the number: the start time tells a
// later task with the same tid apart. A zombie counts as not found.
Expected<ThreadIdentity, ThreadError> identify_thread(std::uint32_t tid) noexcept {
    if (tid == 0) return unexpected(ThreadError::NotFound);
    ProcInfo info;
    // proc_info() can also fail on text it cannot parse, which sets no errno; clearing it first
    // keeps an old EMFILE from being taken for the reason.
    errno = 0;
    if (!proc_info(tid, info)) {
        // Its /proc files could not be read for want of a descriptor: the thread may well live.
        return unexpected(errno == EMFILE || errno == ENFILE ? ThreadError::TooManyHandles : ThreadError::NotFound);
    }
    if (!info.running) return unexpected(ThreadError::NotFound);
    return ThreadIdentity{tid, info.pid, info.start};
}

// Looks the tid up afresh and compares: if tid 500 started at 9000 and now belongs to a task
// started at 12000, the old thread is gone.
bool is_thread_alive(const ThreadIdentity& who) noexcept {
    auto now = identify_thread(who.tid);
    return now && now->start_time == who.start_time && now->pid == who.pid;
}

// --- ThreadHandle -------------------------------------------------------------------

ThreadHandle::ThreadHandle(ThreadHandle&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)), m_who(o.m_who) {}
// The other handle is left with -1, so its destructor closes nothing. Without the self check the
// handle would close the descriptor it is meant to keep.
ThreadHandle& ThreadHandle::operator=(ThreadHandle&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = std::exchange(o.m_fd, -1);
        m_who = o.m_who;
    }
    return *this;
}
ThreadHandle::~ThreadHandle() { close(); }

// Linux frees the descriptor even when close() reports EINTR, so a second try could close one that
// another thread has just been given. Setting -1 makes a repeated call do nothing.
void ThreadHandle::close() noexcept {
    if (m_fd >= 0) (void)sys_call_once([&] { return ::close(m_fd); });
    m_fd = -1;
}

// Opens the pidfd first and checks the identity after. If the thread ended and its tid was reused
// in between, either the start time differs or the descriptor already reports the end, and the
// open is refused.
Expected<ThreadHandle, ThreadError> ThreadHandle::open(const ThreadIdentity& who) noexcept {
    if (who.tid == 0) return unexpected(ThreadError::NotFound);
    const int fd = pidfd_open(static_cast<pid_t>(who.tid), PIDFD_THREAD);
    if (fd < 0) {
        if (errno == ESRCH) return unexpected(ThreadError::NotFound);
        // A kernel that does not know PIDFD_THREAD refuses the flag with EINVAL.
        if (errno == EINVAL) return unexpected(ThreadError::NotSupported);
        if (out_of_descriptors(errno)) return unexpected(ThreadError::TooManyHandles);
        if (errno == ENOMEM) return unexpected(ThreadError::NoResources);
        return unexpected(ThreadError::Undefined);
    }
    // The descriptor is pinned now; check that it is the thread we were told of.
    ProcInfo info;
    errno = 0;
    const bool known = proc_info(who.tid, info);
    if (!known && out_of_descriptors(errno)) {
        ::close(fd);
        return unexpected(ThreadError::TooManyHandles);
    }
    // A who.pid of 0 means the caller does not know the process, and that check is left out; the
    // handle then carries the pid found in /proc.
    if (!known || !info.running || info.start != who.start_time || (who.pid != 0 && info.pid != who.pid) || ended(fd)) {
        ::close(fd);
        return unexpected(ThreadError::NotFound);
    }
    const uid_t me = detail::own_uid();
    if (me != 0 && info.uid != me) {
        ::close(fd);
        return unexpected(ThreadError::PermissionDenied);
    }
    return ThreadHandle(fd, ThreadIdentity{who.tid, info.pid, info.start});
}

Expected<ThreadHandle, ThreadError> ThreadHandle::open(std::uint32_t tid) noexcept {
    auto who = identify_thread(tid);
    if (!who) return unexpected(who.error());
    return open(*who);
}

bool ThreadHandle::alive() const noexcept { return m_fd >= 0 && !ended(m_fd); }

Expected<WaitStatus, WaitError> ThreadHandle::wait(std::uint32_t timeout_ms) const noexcept {
    return wait_one(WaitItem(*this), timeout_ms);
}

// --- Thread ---------------------------------------------------------------------------

struct Thread::State {
    std::thread thread;
    // Becomes readable when the body has returned. Nothing here reads it back, so it stays
    // readable for later waits.
    int doneFd = -1;
    std::atomic<std::uint32_t> tid{0};
    std::atomic<bool> done{false};
    std::uint32_t code = kStillActive;
    std::function<std::uint32_t()> body;
    // Joins before closing, because the thread still writes to doneFd and to this State at its
    // end. Destroying a Thread, or moving another into it, therefore blocks until the body
    // returns.
    ~State() {
        if (thread.joinable()) thread.join();
        if (doneFd >= 0) ::close(doneFd);
    }
};

Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() = default;

// Runs body on a new thread, which reaches the heap State through a plain pointer. Moving the
// Thread moves only the unique_ptr, so that pointer stays good. An exception that leaves the body
// is not caught on the new thread and ends the program.
Expected<Thread, ThreadError> Thread::start(std::function<std::uint32_t()> body) noexcept {
    Thread t;
    try {
        t.m_state = std::make_unique<State>();
        State* s = t.m_state.get();
        s->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (s->doneFd < 0) {
            return unexpected(out_of_descriptors(errno) ? ThreadError::TooManyHandles : ThreadError::NoResources);
        }
        s->body = std::move(body);
        s->thread = std::thread([s] {
            s->tid.store(current_thread_id());
            s->tid.notify_all();
            std::uint32_t code = 0;
            if (s->body) code = s->body();
            // Order matters: the code first, then done with release, then the eventfd. A waiter
            // woken by the descriptor thus finds finished() true and the code in place, though
            // code itself is not atomic.
            s->code = code;
            s->done.store(true, std::memory_order_release);
            const std::uint64_t one = 1;
            (void)!::write(s->doneFd, &one, sizeof one);
        });
        // Waits until the new thread has stored its tid, so id() is not 0 on a Thread that start()
        // returned.
        s->tid.wait(0);
    } catch (...) {
        return unexpected(ThreadError::NoResources);
    }
    return t;
}

std::uint32_t Thread::id() const noexcept { return m_state ? m_state->tid.load() : 0; }
bool Thread::finished() const noexcept { return m_state && m_state->done.load(std::memory_order_acquire); }
std::uint32_t Thread::exit_code() const noexcept { return finished() ? m_state->code : kStillActive; }
int Thread::fd() const noexcept { return m_state ? m_state->doneFd : -1; }

Expected<WaitStatus, WaitError> Thread::wait(std::uint32_t timeout_ms) const noexcept {
    return wait_one(WaitItem(*this), timeout_ms);
}

// May be called again: a later call finds nothing to join and gives the same code. A Thread
// without state, such as a moved-from one, gives kStillActive.
std::uint32_t Thread::join() noexcept {
    if (!m_state) return kStillActive;
    if (m_state->thread.joinable()) m_state->thread.join();
    return m_state->code;
}

// --- ProcessHandle -------------------------------------------------------------------

ProcessHandle::ProcessHandle(ProcessHandle&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)), m_pid(o.m_pid) {}
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = std::exchange(o.m_fd, -1);
        m_pid = o.m_pid;
    }
    return *this;
}
ProcessHandle::~ProcessHandle() { close(); }

void ProcessHandle::close() noexcept {
    if (m_fd >= 0) (void)sys_call_once([&] { return ::close(m_fd); });
    m_fd = -1;
}

// Flags 0 ask for a pidfd of the whole process. One that has ended but was not reaped can still be
// opened, unlike with ThreadHandle; alive() is then false.
Expected<ProcessHandle, ProcessError> ProcessHandle::open(std::uint32_t pid) noexcept {
    if (pid == 0) return unexpected(ProcessError::NotFound);
    const int fd = pidfd_open(static_cast<pid_t>(pid), 0);
    if (fd < 0) {
        if (errno == ESRCH || errno == EINVAL) return unexpected(ProcessError::NotFound);
        if (out_of_descriptors(errno)) return unexpected(ProcessError::TooManyHandles);
        if (errno == ENOMEM) return unexpected(ProcessError::NoResources);
        return unexpected(ProcessError::Undefined);
    }
    ProcInfo info;
    errno = 0;
    const bool known = proc_info(pid, info);
    if (!known && out_of_descriptors(errno)) {
        ::close(fd);
        return unexpected(ProcessError::TooManyHandles);
    }
    // /proc also answers for the id of a thread that is not its process's first; its Tgid differs
    // from pid, and the id is refused.
    if (!known || info.pid != pid) {
        ::close(fd);
        return unexpected(ProcessError::NotFound);
    }
    const uid_t me = detail::own_uid();
    if (me != 0 && info.uid != me) {
        ::close(fd);
        return unexpected(ProcessError::PermissionDenied);
    }
    return ProcessHandle(fd, pid);
}

Expected<ProcessHandle, ProcessError> ProcessHandle::self() noexcept { return open(current_process_id()); }

// Takes over a descriptor the caller already has, with none of the checks of open(). The handle
// closes it from then on, so the caller must not.
ProcessHandle ProcessHandle::adopt(int pidfd, std::uint32_t pid) noexcept { return ProcessHandle(pidfd, pid); }

bool ProcessHandle::alive() const noexcept { return m_fd >= 0 && !ended(m_fd); }

Expected<WaitStatus, WaitError> ProcessHandle::wait(std::uint32_t timeout_ms) const noexcept {
    return wait_one(WaitItem(*this), timeout_ms);
}

}  // namespace orvek::platform
