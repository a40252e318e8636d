// Wake ports: per-thread Unix datagram sockets that check the sender's user, and the poke that wakes them.
#include "wake_port.hpp"

#include "platform/sys_call.hpp"

#include "process_state.hpp"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace orvek::platform::detail {

namespace {

std::uint64_t random_id() {
    std::uint64_t v = 0;
    while (v == 0) {
        if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
            v = static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::gettid()) ^
                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&v));
        }
        v &= ~(std::uint64_t{1} << 63);
    }
    return v;
}

bool make_port(WakePort& p) {
    const ObjectRoot* root = root_or_null();
    if (root == nullptr) return false;
    auto fd = sys_call([] { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    if (!fd.ok()) return false;
    const int one = 1;
    ::setsockopt(fd.value, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint64_t id = random_id();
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
    ::close(fd.value);
    return false;
}

thread_local WakePort t_port;

}  // namespace

std::string port_file_name(std::uint64_t id) {
    static const char* hex = "0123456789abcdef";
    std::string s = ".w-";
    for (int i = 15; i >= 0; --i) s.push_back(hex[(id >> (4 * i)) & 0xF]);
    return s;
}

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
    file.clear();
}

WakePort* this_thread_port() noexcept {
    if (t_port.fd >= 0 && t_port.generation != fork_generation()) t_port.discard();
    if (t_port.fd < 0) {
        try {
            if (!make_port(t_port)) return nullptr;
        } catch (...) {
            return nullptr;
        }
    }
    return &t_port;
}

PokeResult poke_port(std::uint64_t id) noexcept {
    const ObjectRoot* root = root_or_null();
    const int s = poke_socket();
    if (root == nullptr || s < 0) return PokeResult::Failed;
    char name[24];
    static const char* hex = "0123456789abcdef";
    std::memcpy(name, ".w-", 3);
    for (int i = 0; i < 16; ++i) name[3 + i] = hex[(id >> (4 * (15 - i))) & 0xF];
    name[19] = '\0';
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!socket_address(*root, std::string_view(name, 19), addr, len)) return PokeResult::Failed;
    const char b = 1;
    auto r = sys_call([&] {
        return ::sendto(s, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    });
    if (r.ok()) return PokeResult::Ok;
    switch (r.error) {
    case EAGAIN: return PokeResult::Ok;  // its queue is full of wake-ups already
    case ECONNREFUSED:
        ::unlinkat(root->dir_fd(), name, 0);
        return PokeResult::Dead;
    case ENOENT: return PokeResult::Dead;
    default: return PokeResult::Failed;
    }
}

bool drain_port(int fd) noexcept {
    bool ours = false;
    const uid_t me = ::geteuid();
    for (;;) {
        char buf[16];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool sameUser = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cr{};
                std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
                sameUser = cr.uid == me;
            }
        }
        // A datagram from another user is dropped: it wakes nobody.
        ours = ours || sameUser;
    }
    return ours;
}

}  // namespace orvek::platform::detail
