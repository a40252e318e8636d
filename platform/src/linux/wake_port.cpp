// Wake ports: per-thread Unix datagram sockets that check the sender's user, and the poke that wakes them.
#include "wake_port.hpp"

#include "platform/sys_call.hpp"
#include "platform/wait.hpp"

#include "process_state.hpp"
#include "wake_bell.hpp"

#include <linux/futex.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

namespace orvek::platform::detail {

std::uint64_t random_id(std::uint64_t mask) noexcept {
    std::uint64_t v = 0;
    while (v == 0) {
        if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
            v = static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::gettid()) ^
                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&v)) ^
                static_cast<std::uint64_t>(monotonic_ms());
        }
        v &= mask;
    }
    return v;
}

bool make_port(WakePort& p) noexcept {
    const ObjectRoot* root = root_or_null();
    if (root == nullptr) return false;
    // Blocking, so an endless wait on the port alone is one receive; drains use MSG_DONTWAIT.
    auto fd = sys_call([] { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    if (!fd.ok()) {
        errno = fd.error;
        return false;
    }
    const int one = 1;
    ::setsockopt(fd.value, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    try {
        for (int attempt = 0; attempt < 8; ++attempt) {
            // The slot's flag bits, the bit that names a bell and the sleeper's bit stay clear.
            const std::uint64_t id = random_id(kSleepBit - 1);
            std::string file = port_file_name(id);
            sockaddr_un addr{};
            socklen_t len = 0;
            if (!socket_address(*root, file, addr, len)) break;
            if (::bind(fd.value, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
                p.fd = fd.value;
                p.id = id;
                p.file = std::move(file);
                p.generation = fork_generation();
                return true;
            }
            if (errno != EADDRINUSE) break;
        }
    } catch (...) {}
    const int err = errno;
    ::close(fd.value);
    errno = err;  // the caller tells out of descriptors from the rest
    return false;
}

void set_port_slice(WakePort& p, bool sliced) noexcept {
    if (p.sliced == sliced || p.fd < 0) return;
    // A sliced receive lets a sleeping wait look at what sends no wake-up (a mutex whose holder
    // died) and keep a time-out, with no descriptor to poll.
    timeval slice{0, sliced ? static_cast<suseconds_t>(kUnheldLookMs) * 1000 : 0};
    if (::setsockopt(p.fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0) p.sliced = sliced;
}

namespace {
thread_local WakePort t_port;

}  // namespace

std::string hex_file_name(const char* prefix, std::uint64_t id, int digits) {
    static const char* hex = "0123456789abcdef";
    std::string s = prefix;
    for (int i = digits - 1; i >= 0; --i) s.push_back(hex[(id >> (4 * i)) & 0xF]);
    return s;
}

std::string port_file_name(std::uint64_t id) { return hex_file_name(".w-", id, 16); }

WakePort::~WakePort() {
    if (fd < 0) return;
    if (generation == fork_generation()) {
        if (const ObjectRoot* root = root_or_null()) ::unlinkat(root->dir_fd(), file.c_str(), 0);
    }
    (void)sys_call_once([&] { return ::close(fd); });
    fd = -1;
}

void WakePort::discard() noexcept {
    // After a fork the port belongs to the parent: close our copy, keep its file.
    if (fd >= 0) ::close(fd);
    fd = -1;
    id = 0;
    sliced = false;
    file.clear();
}

WakePort* this_thread_port() noexcept {
    if (t_port.fd >= 0 && t_port.generation != fork_generation()) t_port.discard();
    if (t_port.fd < 0 && !make_port(t_port)) return nullptr;
    return &t_port;
}

namespace {

// Sockets connected to recently poked ports, so a poke is one send() without
// a path lookup. Small and per process; the least recently used goes first.
struct PokeCache {
    struct Entry {
        std::uint64_t id = 0;
        int fd = -1;
        std::uint64_t used = 0;
    };
    std::mutex lock;
    Entry entries[128];
    std::uint64_t clock = 0;
};
PokeCache g_poke;

// How many sockets the cache may keep: a share of the descriptors the process may hold, so that
// the sockets of ports poked long ago (a broker's items of clients since gone) never take the
// room a small limit ("ulimit -n 64") leaves for the process's own objects.
std::size_t poke_cache_room() noexcept {
    constexpr std::size_t kMost = std::size(PokeCache{}.entries);
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return kMost;
    return std::clamp<std::size_t>(static_cast<std::size_t>(l.rlim_cur / 16), 1, kMost);
}

// A connected socket for a poke; when the process is out of descriptors the cache's own go
// first (it is only a cache), then it is tried once more.
int poke_socket() noexcept {
    auto fd = sys_call([] { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    if (fd.ok() || (fd.error != EMFILE && fd.error != ENFILE)) return fd.ok() ? fd.value : -1;
    for (auto& c : g_poke.entries) {
        if (c.fd >= 0) ::close(c.fd);
        c = PokeCache::Entry{};
    }
    fd = sys_call([] { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    return fd.ok() ? fd.value : -1;
}

void port_name(std::uint64_t id, char (&name)[24]) {
    static const char* hex = "0123456789abcdef";
    std::memcpy(name, ".w-", 3);
    for (int i = 0; i < 16; ++i) name[3 + i] = hex[(id >> (4 * (15 - i))) & 0xF];
    name[19] = '\0';
}

}  // namespace

void reset_poke_cache_after_fork() noexcept {
    new (&g_poke.lock) std::mutex();
    for (auto& e : g_poke.entries) {
        if (e.fd >= 0) ::close(e.fd);
        e = PokeCache::Entry{};
    }
}

namespace {
// Wake-ups held back by a WakeBatch of this thread: each port and word once, sent when it ends.
struct HeldWakeUps {
    int depth = 0;
    std::uint64_t ids[64];
    std::size_t count = 0;
    std::uint32_t* words[64];
    std::size_t wordCount = 0;
};
thread_local HeldWakeUps t_held;

void futex_wake_all(std::uint32_t* word) noexcept {
    // Shared: the sleepers map the object's file in their own processes. A word whose object was
    // closed meanwhile wakes nobody (or, mapped again, some sleeper that then looks and sleeps).
    (void)::syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}
}  // namespace

void wake_word(std::uint32_t* word) noexcept {
    if (t_held.depth > 0) {
        for (std::size_t i = 0; i < t_held.wordCount; ++i)
            if (t_held.words[i] == word) return;
        if (t_held.wordCount == std::size(t_held.words)) flush_wake_batch();
        t_held.words[t_held.wordCount++] = word;
        return;
    }
    futex_wake_all(word);
}

void begin_wake_batch() noexcept { ++t_held.depth; }

void end_wake_batch() noexcept {
    if (t_held.depth > 0 && --t_held.depth > 0) return;
    flush_wake_batch();
}

void flush_wake_batch() noexcept {
    const int depth = t_held.depth;
    t_held.depth = 0;  // the pokes below go out
    for (std::size_t i = 0; i < t_held.wordCount; ++i) futex_wake_all(t_held.words[i]);
    t_held.wordCount = 0;
    for (std::size_t i = 0; i < t_held.count; ++i) (void)poke_port(t_held.ids[i]);
    t_held.count = 0;
    t_held.depth = depth;
}

PokeResult poke_port(std::uint64_t id) noexcept {
    // A wait set's item: its bell is rung (at once; a sleeping owner's poke is held as any).
    if ((id & kBellBit) != 0) return ring_bell(id);
    if (t_held.depth > 0) {
        for (std::size_t i = 0; i < t_held.count; ++i)
            if (t_held.ids[i] == id) return PokeResult::Ok;
        if (t_held.count < std::size(t_held.ids)) {
            t_held.ids[t_held.count++] = id;
            return PokeResult::Ok;
        }
        flush_wake_batch();  // full: what is held goes now, this one is held
        t_held.ids[t_held.count++] = id;
        return PokeResult::Ok;
    }
    const ObjectRoot* root = root_or_null();
    if (root == nullptr) return PokeResult::Failed;
    char name[24];
    port_name(id, name);
    std::lock_guard<std::mutex> g(g_poke.lock);
    PokeCache::Entry* e = nullptr;
    PokeCache::Entry* victim = &g_poke.entries[0];
    std::size_t kept = 0;
    for (auto& c : g_poke.entries) {
        if (c.fd >= 0 && c.id == id) {
            e = &c;
            break;
        }
        if (c.fd >= 0) ++kept;
        if (victim->fd >= 0 && (c.fd < 0 || c.used < victim->used)) victim = &c;
    }
    if (e == nullptr) {
        // The least recently used go until the cache is within its room again.
        for (const std::size_t room = poke_cache_room(); kept >= room; --kept) {
            PokeCache::Entry* oldest = nullptr;
            for (auto& c : g_poke.entries)
                if (c.fd >= 0 && (oldest == nullptr || c.used < oldest->used)) oldest = &c;
            ::close(oldest->fd);
            *oldest = PokeCache::Entry{};
            victim = oldest;
        }
        if (victim->fd >= 0) ::close(victim->fd);
        *victim = PokeCache::Entry{};
        const int fd = poke_socket();
        if (fd < 0) return PokeResult::Failed;
        sockaddr_un addr{};
        socklen_t len = 0;
        if (!socket_address(*root, std::string_view(name, 19), addr, len)) {
            ::close(fd);
            return PokeResult::Failed;
        }
        auto c = sys_call([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len); });
        if (!c.ok()) {
            ::close(fd);
            if (c.error == ECONNREFUSED) {
                ::unlinkat(root->dir_fd(), name, 0);
                return PokeResult::Dead;
            }
            return c.error == ENOENT ? PokeResult::Dead : PokeResult::Failed;
        }
        victim->id = id;
        victim->fd = fd;
        e = victim;
    }
    e->used = ++g_poke.clock;
    const char b = 1;
    auto r = sys_call([&] { return ::send(e->fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (r.ok()) return PokeResult::Ok;
    if (r.error == EAGAIN) return PokeResult::Ok;  // its queue is full of wake-ups already
    ::close(e->fd);
    *e = PokeCache::Entry{};
    if (r.error == ECONNREFUSED || r.error == ENOTCONN || r.error == ECONNRESET) {
        ::unlinkat(root->dir_fd(), name, 0);
        return PokeResult::Dead;
    }
    return PokeResult::Failed;
}

bool port_ended(std::uint64_t id) noexcept {
    const ObjectRoot* root = root_or_null();
    if (root == nullptr) return false;
    char name[24];
    port_name(id, name);
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!socket_address(*root, std::string_view(name, 19), addr, len)) return false;
    auto fd = sys_call([] { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    if (!fd.ok()) return false;
    auto c = sys_call([&] { return ::connect(fd.value, reinterpret_cast<sockaddr*>(&addr), len); });
    ::close(fd.value);
    if (c.ok()) return false;
    if (c.error == ECONNREFUSED) {
        ::unlinkat(root->dir_fd(), name, 0);
        return true;
    }
    return c.error == ENOENT;
}

ReceiveResult receive_port(int fd) noexcept {
    const uid_t me = own_uid();
    for (;;) {
        char buf[16];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveResult::SliceOver;
            return ReceiveResult::Failed;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cr{};
                std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
                if (cr.uid == me) return ReceiveResult::Woken;
            }
        }
        // Another user's datagram wakes nobody: keep waiting.
    }
}

bool drain_port(int fd) noexcept {
    // Several datagrams per system call; a wake-up usually leaves one.
    constexpr unsigned kBatch = 8;
    bool ours = false;
    const uid_t me = own_uid();
    for (;;) {
        char buf[kBatch][16];
        alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(ucred))];
        iovec iov[kBatch];
        mmsghdr msgs[kBatch];
        std::memset(msgs, 0, sizeof msgs);
        for (unsigned i = 0; i < kBatch; ++i) {
            iov[i] = iovec{buf[i], sizeof buf[i]};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_control = control[i];
            msgs[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        const int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < n; ++k) {
            msghdr& msg = msgs[k].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    ucred cr{};
                    std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
                    // A datagram from another user is dropped: it wakes nobody.
                    if (cr.uid == me) ours = true;
                }
            }
        }
        if (n < static_cast<int>(kBatch)) break;
    }
    return ours;
}

}  // namespace orvek::platform::detail
