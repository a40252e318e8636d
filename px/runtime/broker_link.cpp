// UDP datagrams and TCP list links between brokers.
#include "runtime/broker_link.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "channel/packet.hpp"
#include "core/interbroker.hpp"

namespace px {
namespace ch = orvek::channel;

namespace {

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

/// Sends or receives exactly n bytes within the socket's time-outs; the count done.
size_t SendAll(int fd, const uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}
size_t RecvAll(int fd, uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::recv(fd, p + done, n - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

}  // namespace

bool BrokerLink::OpenUdp(uint32_t address, uint32_t version) {
    m_address = address;
    m_version = version;
    m_broadcast = ClassfulBroadcast(address);
    m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_udp < 0) return false;
    int one = 1;
    int big = 1 << 20;
    setsockopt(m_udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(m_udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(m_udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in any = Endpoint(INADDR_ANY, kBroadcastPort);
    if (::bind(m_udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        int e = errno;
        ::close(m_udp);
        m_udp = -1;
        errno = e;
        return false;
    }
    m_receiveBuffer.resize(kUdpBufferSize + 1);
    return true;
}

bool BrokerLink::OpenListen(uint32_t address) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0) return false;
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Endpoint(address, kLinkPort);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 5) != 0) {
        int e = errno;
        ::close(m_listen);
        m_listen = -1;
        errno = e;
        return false;
    }
    return true;
}

void BrokerLink::Close() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    if (m_udp >= 0) ::close(m_udp);
    if (m_listen >= 0) ::close(m_listen);
    m_udp = m_listen = -1;
    m_receiveBuffer.clear();
}

bool BrokerLink::BroadcastPacket(uint8_t* packet, uint32_t length) {
    if (m_udp < 0) return false;
    // The packet may be a delivery that local subscribers still receive: stamp a copy.
    m_sendBuffer.assign(packet, packet + length);
    StampDatagram(m_sendBuffer.data(), length, m_version);
    sockaddr_in to = Endpoint(m_broadcast, kBroadcastPort);
    ssize_t r = ::sendto(m_udp, m_sendBuffer.data(), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return r == static_cast<ssize_t>(length);
}

bool BrokerLink::SendOldForm(const uint8_t* bytes, uint32_t length) {
    if (m_udp < 0) return false;
    sockaddr_in to = Endpoint(m_broadcast, kBroadcastPort);
    ssize_t r = ::sendto(m_udp, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return r == static_cast<ssize_t>(length);
}

void BrokerLink::OnReceive() {
    if (m_receiveBuffer.empty()) {
        m_broker.Information("CBroadcast::OnReceive called, but no buffer allocated (socket closed)");
        return;
    }
    for (int i = 0; i < 256; ++i) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(m_udp, m_receiveBuffer.data(), kUdpBufferSize + 1, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                m_broker.NetNote(kSeverityWarning, 0, "Socket Read Error: %d", errno);
            return;
        }
        if (n == 0) return;
        uint32_t addr = ntohl(from.sin_addr.s_addr);
        if (static_cast<size_t>(n) > kUdpBufferSize) {
            m_broker.NetNote(kSeverityWarning, addr, "PX on host %s sends messages too large for me to handle",
                             CBroker::DottedAddress(addr).c_str());
            continue;
        }
        m_broker.HandleRemotePacket(addr, m_receiveBuffer.data(), static_cast<uint32_t>(n));
    }
}

void BrokerLink::OnAccept() {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) m_broker.Warning("Can't accept incoming connection (%d)", errno);
        return;
    }
    // A local-only broker takes no link: its clients stay its own.
    if (m_broker.LocalOnly()) {
        ::close(fd);
        return;
    }
    uint32_t peer = ntohl(from.sin_addr.s_addr);
    m_broker.Information("Inbound connection from PX@%s", CBroker::DottedAddress(peer).c_str());
    std::vector<uint8_t> own;
    if (!m_broker.BuildOwnList(own, ch::kPacketClientListReply, kMaxLinkList)) own.clear();
    m_broker.LinkStarted();
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    m_threads.emplace_back([this, fd, peer, own = std::move(own)]() mutable { RunLink(fd, peer, false, std::move(own)); });
}

void BrokerLink::StartLink(uint32_t address) {
    if (m_broker.LocalOnly() || address == m_address) return;
    std::vector<uint8_t> own;
    if (!m_broker.BuildOwnList(own, ch::kPacketClientListReply, kMaxLinkList)) own.clear();
    m_broker.LinkStarted();
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    m_threads.emplace_back([this, address, own = std::move(own)]() mutable {
        RunLink(-1, address, true, std::move(own));
    });
}

void BrokerLink::RunLink(int fd, uint32_t peer, bool outbound, std::vector<uint8_t> own) {
    // Runs on its own thread: it logs and applies nothing itself; all of that is posted.
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    const std::string dotted = CBroker::DottedAddress(peer);
    std::vector<uint8_t> list;
    bool whole = false;
    if (outbound) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = Endpoint(m_address, 0);
        sockaddr_in to = Endpoint(peer, kLinkPort);
        if (fd < 0) {
            warnings.push_back("Can't create socket for connection to remote PX@" + dotted);
        } else if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            warnings.push_back("Can't bind socket for connection to remote PX@" + dotted);
        } else {
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                warnings.push_back("Can't connect to remote PX@" + dotted + " (" + std::to_string(errno) + ")");
            else
                lines.push_back("Succesfull call to PX@" + dotted);
        }
    } else {
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (warnings.empty() && fd >= 0) {
        auto sendList = [&] {
            if (own.empty()) {
                warnings.push_back("Oops, I have too many clients/publications, you loose");
                return;
            }
            uint32_t n = static_cast<uint32_t>(own.size());
            uint8_t len[4];
            std::memcpy(len, &n, 4);
            if (SendAll(fd, len, 4) != 4 || SendAll(fd, own.data(), own.size()) != own.size())
                warnings.push_back("Send error on connection with PX@" + dotted + " (" + std::to_string(errno) + ")");
            ::shutdown(fd, SHUT_WR);
        };
        auto receiveList = [&] {
            uint8_t len[4];
            if (RecvAll(fd, len, 4) != 4) {
                warnings.push_back("Receive error on connection with PX@" + dotted + " (" + std::to_string(errno) + ")");
                return;
            }
            uint32_t n;
            std::memcpy(&n, len, 4);
            if (n > kMaxLinkList) {
                warnings.push_back("Oops, PX has too much information, you loose some");
                n = kMaxLinkList;
            }
            list.resize(n);
            size_t got = RecvAll(fd, list.data(), n);
            if (got < n) {
                warnings.push_back("Receive error on connection with PX@" + dotted + " (" + std::to_string(errno) + ")");
                list.clear();
            } else {
                whole = true;
            }
            ::shutdown(fd, SHUT_RD);
        };
        if (outbound) {
            sendList();
            receiveList();
        } else {
            receiveList();
            sendList();
        }
        lines.push_back("Connection with PX@" + dotted + " finished");
    }
    if (fd >= 0) ::close(fd);
    m_post([lines, warnings, list = std::move(list), whole, peer](CBroker& b) {
        for (const auto& l : lines) b.Information("%s", l.c_str());
        for (const auto& w : warnings) b.Warning("%s", w.c_str());
        if (whole) b.ApplyLinkList(peer, list.data(), static_cast<uint32_t>(list.size()));
        b.LinkEnded();
    });
}

}  // namespace px
