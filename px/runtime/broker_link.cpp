// UDP datagrams and TCP list links between brokers.
#include "runtime/broker_link.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "channel/packet.hpp"
#include "channel/pacing.hpp"
#include "core/interbroker.hpp"
#include "platform/process.hpp"
#include "platform/thread_id.hpp"

namespace px {
namespace ch = orvek::channel;

namespace {

// The link's budgets for the road's pacing (channel::Pacing decides when they apply).
/// While datagrams of other brokers follow each other closely, the link's reader wakes the IO
/// thread at most this often (one turn, and one wake-up of each subscriber, then carries
/// several); one after a quiet spell wakes it at once. At 250 us remote readers of a 4 KiB
/// stream on default rings lost 6-12 % (five messages a burst), at 50 us 1.4-4.3 %.
constexpr uint64_t kLinkGatherNs = 50000;
/// The broker's own broadcasts, heard back, wake the IO thread at most this often: all it does
/// with them is count them.
constexpr uint64_t kLinkOwnWakeNs = 100000000;
/// Nice value of the link's reader thread: above the broker's other threads (the high class, -10),
/// so the socket is drained while the IO thread delivers; at the default priority it starved
/// under load and the socket overflowed.
constexpr int kLinkReaderNice = -15;

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

using SteadyClock = std::chrono::steady_clock;

/// Milliseconds left until `deadline` (0 when it has passed).
int MsLeft(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

/// Waits until the socket is ready for `events` before `deadline`; false on time-out (errno
/// ETIMEDOUT), hang-up without data or error.
bool WaitReady(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = ETIMEDOUT;
        if (r <= 0) return false;
        if ((p.revents & events) != 0) return true;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            errno = err != 0 ? err : ECONNRESET;
            return false;
        }
    }
}

/// Sends or receives exactly n bytes on a non-blocking socket before `deadline`; the count done.
size_t SendAll(int fd, const uint8_t* p, size_t n, SteadyClock::time_point deadline) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(fd, POLLOUT, deadline)) continue;
        break;
    }
    return done;
}
size_t RecvAll(int fd, uint8_t* p, size_t n, SteadyClock::time_point deadline) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::recv(fd, p + done, n - done, MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) {
            errno = ECONNRESET;  // the peer ended the stream early
            break;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(fd, POLLIN, deadline)) continue;
        break;
    }
    return done;
}

/// Connects a non-blocking socket before `deadline`.
bool ConnectBefore(int fd, const sockaddr_in& to, SteadyClock::time_point deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!WaitReady(fd, POLLOUT, deadline)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    errno = err;
    return err == 0;
}

}  // namespace

bool BrokerLink::OpenUdp(uint32_t address, uint32_t version) {
    m_address = address;
    m_version = version;
    m_broadcast = ClassfulBroadcast(address);
    m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_udp < 0) return false;
    int one = 1;
    setsockopt(m_udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(m_udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // A large receive buffer carries bursts of data for remote subscribers; past the system's
    // limit only where the broker may (the system then grants what it allows).
    int big = kUdpSocketBuffer;
    if (setsockopt(m_udp, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        setsockopt(m_udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // And a large send buffer, so that a burst waits there rather than in the sender thread.
    int send = kUdpSendBuffer;
    if (setsockopt(m_udp, SOL_SOCKET, SO_SNDBUFFORCE, &send, sizeof send) != 0)
        setsockopt(m_udp, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
    sockaddr_in any = Endpoint(INADDR_ANY, kBroadcastPort);
    if (::bind(m_udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        int e = errno;
        ::close(m_udp);
        m_udp = -1;
        errno = e;
        return false;
    }
    m_receiveArea.resize(size_t{kReceiveBatch} * (kUdpBufferSize + 1));
    // The reader thread; without it the IO thread reads the socket itself.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool reader = false;
    if (m_wakeFd >= 0 && m_stopFd >= 0) {
        try {
            m_reader = std::thread([this] { ReaderMain(); });
            reader = true;
        } catch (const std::system_error&) {}
    }
    if (!reader) {
        for (int* fd : {&m_wakeFd, &m_stopFd}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    // The sender thread; without it the IO thread sends itself.
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendStop = false;
    }
    try {
        m_sender = std::thread([this] { SenderMain(); });
    } catch (const std::system_error&) {}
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
    StopSender();
    if (m_reader.joinable()) {
        uint64_t one = 1;
        ssize_t w = ::write(m_stopFd, &one, sizeof one);
        (void)w;
        m_reader.join();
    }
    {
        // Links still running are cut off: their threads see the end of their sockets.
        std::lock_guard<std::mutex> lock(m_linksMutex);
        m_closing = true;
        for (Link& l : m_links)
            if (l.fd >= 0) ::shutdown(l.fd, SHUT_RDWR);
    }
    // Only this thread changes the list; link threads take the lock for their descriptors.
    for (Link& l : m_links)
        if (l.thread.joinable()) l.thread.join();
    {
        std::lock_guard<std::mutex> lock(m_linksMutex);
        m_links.clear();
    }
    for (int* fd : {&m_udp, &m_listen, &m_wakeFd, &m_stopFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    m_receiveArea.clear();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
    m_spare.clear();
    m_queuedBytes = 0;
    m_applying = Batch{};
    m_applyAt = 0;
}

bool BrokerLink::BroadcastPacket(uint8_t* packet, uint32_t length) {
    if (m_udp < 0) return false;
    // The packet may be a delivery that local subscribers still receive: a copy is stamped.
    if (m_sender.joinable()) return Queue(packet, length, true);
    return SendNow(packet, length, true);
}

bool BrokerLink::SendOldForm(const uint8_t* bytes, uint32_t length) {
    if (m_udp < 0) return false;
    if (m_sender.joinable()) return Queue(bytes, length, false);
    return SendNow(bytes, length, false);
}

bool BrokerLink::SendNow(const uint8_t* bytes, uint32_t length, bool stamp) {
    m_sendBuffer.assign(bytes, bytes + length);
    if (stamp) StampDatagram(m_sendBuffer.data(), length, m_version);
    sockaddr_in to = Endpoint(m_broadcast, kBroadcastPort);
    ssize_t r = ::sendto(m_udp, m_sendBuffer.data(), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return r == static_cast<ssize_t>(length);
}

bool BrokerLink::Queue(const uint8_t* bytes, uint32_t length, bool stamp) {
    Outgoing o;
    {
        std::unique_lock<std::mutex> lock(m_sendMutex);
        // A sender that fell this far behind holds the IO thread back, as a full socket did.
        if (m_sendQueued + length > kMaxSendQueued &&
            !m_sendRoom.wait_for(lock, std::chrono::milliseconds(kSendRoomWaitMs),
                                 [&] { return m_sendQueued + length <= kMaxSendQueued || m_sendStop; })) {
            errno = ENOBUFS;
            return false;
        }
        if (m_sendStop) {
            errno = ESHUTDOWN;
            return false;
        }
        // The room of a datagram sent before: fresh memory costs a page fault per page.
        if (!m_sendSpare.empty()) {
            o = std::move(m_sendSpare.back());
            m_sendSpare.pop_back();
        }
    }
    o.bytes.assign(bytes, bytes + length);
    o.stamp = stamp;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueued += length;
        m_sendQueue.push_back(std::move(o));
        wake = m_senderWaiting;
    }
    if (wake) m_sendReady.notify_one();
    return true;
}

void BrokerLink::SenderMain() {
    std::vector<Outgoing> batch;
    batch.reserve(kSendBatch);
    Outgoing* out[kSendBatch];
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            for (Outgoing& o : batch)
                if (m_sendSpare.size() < kSpareDatagrams) m_sendSpare.push_back(std::move(o));
            batch.clear();
            while (m_sendQueue.empty() && !m_sendStop) {
                m_senderWaiting = true;
                m_sendReady.wait(lock);
                m_senderWaiting = false;
            }
            if (m_sendQueue.empty()) return;  // told to end, and everything went
            size_t bytes = 0;
            while (!m_sendQueue.empty() && batch.size() < kSendBatch) {
                bytes += m_sendQueue.front().bytes.size();
                batch.push_back(std::move(m_sendQueue.front()));
                m_sendQueue.pop_front();
            }
            m_sendQueued -= bytes;
        }
        m_sendRoom.notify_all();
        for (size_t i = 0; i < batch.size(); ++i) out[i] = &batch[i];
        int error = 0;
        const unsigned failed = SendBatch(out, static_cast<unsigned>(batch.size()), error);
        if (failed > 0) {
            // As a send on the IO thread failed: each one an alarm and a failed delivery.
            m_post([failed, error](CBroker& b) {
                for (unsigned i = 0; i < failed; ++i) {
                    if (b.OwnClient() != nullptr) ++b.OwnClient()->failedDeliveries;
                    b.Alarm("Broadcast failed (%d) ", error);
                }
            });
        }
    }
}

unsigned BrokerLink::SendBatch(Outgoing* const* out, unsigned count, int& error) {
    sockaddr_in to = Endpoint(m_broadcast, kBroadcastPort);
    mmsghdr msgs[kSendBatch];
    iovec iov[kSendBatch];
    std::memset(msgs, 0, sizeof msgs);
    for (unsigned i = 0; i < count; ++i) {
        std::vector<uint8_t>& b = out[i]->bytes;
        if (out[i]->stamp) StampDatagram(b.data(), static_cast<uint32_t>(b.size()), m_version);
        iov[i] = {b.data(), b.size()};
        msgs[i].msg_hdr.msg_name = &to;
        msgs[i].msg_hdr.msg_namelen = sizeof to;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    unsigned done = 0, failed = 0;
    while (done < count) {
        const int r = ::sendmmsg(m_udp, msgs + done, count - done, MSG_DONTWAIT);
        if (r > 0) {
            // A send that takes fewer bytes fails.
            for (unsigned i = done; i < done + static_cast<unsigned>(r); ++i)
                if (msgs[i].msg_len != iov[i].iov_len) {
                    ++failed;
                    error = EMSGSIZE;
                }
            done += static_cast<unsigned>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full: wait for room (bounded; at the end, by the drain's time).
            int wait = kSendWaitMs;
            {
                std::lock_guard<std::mutex> lock(m_sendMutex);
                if (m_sendStop) wait = std::min(wait, MsLeft(m_sendDeadline));
            }
            pollfd p{m_udp, POLLOUT, 0};
            if (wait > 0 && ::poll(&p, 1, wait) > 0 && (p.revents & POLLOUT) != 0) continue;
            errno = EAGAIN;
        }
        // This datagram fails; the others are tried.
        ++failed;
        error = errno;
        ++done;
    }
    return failed;
}

void BrokerLink::StopSender() {
    if (!m_sender.joinable()) return;
    {
        // What is queued still goes (the host's leave among it), within the drain's time.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendStop = true;
        m_sendDeadline = SteadyClock::now() + std::chrono::milliseconds(kSendDrainMs);
    }
    m_sendReady.notify_all();
    m_sendRoom.notify_all();
    m_sender.join();
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_sendQueue.clear();
    m_sendSpare.clear();
    m_sendQueued = 0;
}

void BrokerLink::SetOwnAddresses(const std::vector<uint32_t>& addresses) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_ownAddresses = addresses;
    m_ownVersion.fetch_add(1, std::memory_order_release);
}

void BrokerLink::CountOwn(const Batch& batch) {
    // What the broker does with a datagram it hears from one of its own addresses.
    CClient* own = m_broker.OwnClient();
    if (own == nullptr) return;
    for (uint32_t length : batch.own) {
        ++own->received;
        own->receiveStats.Add(length, 0);
    }
}

bool BrokerLink::ReadBatch(Batch& out, const std::vector<uint32_t>* own) {
    constexpr size_t kSlot = kUdpBufferSize + 1;
    mmsghdr msgs[kReceiveBatch];
    iovec iov[kReceiveBatch];
    sockaddr_in from[kReceiveBatch];
    std::memset(msgs, 0, sizeof msgs);
    for (unsigned i = 0; i < kReceiveBatch; ++i) {
        iov[i] = {m_receiveArea.data() + i * kSlot, kSlot};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC: each length is the datagram's own, also when it did not fit.
    int n = ::recvmmsg(m_udp, msgs, kReceiveBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0) {
        if (errno == EINTR) return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK) out.items.push_back({0, 0, errno, 0});
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t address = ntohl(from[i].sin_addr.s_addr);
        const uint32_t length = msgs[i].msg_len;
        if (length == 0) continue;
        if (length > kUdpBufferSize) {
            out.items.push_back({address, length, 0, 0});
            continue;
        }
        if (own != nullptr && std::find(own->begin(), own->end(), address) != own->end()) {
            out.own.push_back(length);
            continue;
        }
        const uint8_t* bytes = m_receiveArea.data() + static_cast<size_t>(i) * kSlot;
        // The check sum is taken here, on the bytes just read, when a reader thread reads
        // (the IO thread only looks at the flag); a wrong one is found and reported again there.
        const bool checked = own != nullptr && CheckSumRight(bytes, length);
        out.items.push_back({address, length, 0, out.bytes.size(), checked});
        out.bytes.insert(out.bytes.end(), bytes, bytes + length);
    }
    return n == static_cast<int>(kReceiveBatch);  // a full batch: more may wait
}

void BrokerLink::ReaderMain() {
    // The high class where this user may raise it; where the pacing gives the short slice, the
    // thread runs above the IO thread (kLinkReaderNice) and takes that slice, whoever started it.
    (void)orvek::set_thread_class(orvek::platform::current_thread_id(), orvek::PriorityClass::High);
    const ch::Pacing& pacing = ch::Pacing::process();
    pacing.Woken(kLinkReaderNice);
    std::vector<uint32_t> own;
    uint32_t ownVersion = 0;
    // A datagram after a quiet spell wakes the IO thread at once; while they follow closely the
    // IO thread is woken at most every kLinkGatherNs, so that one turn (and one wake-up of each
    // subscriber) carries several. The broker's own broadcasts alone wake it at most every
    // kLinkOwnWakeNs (their counts wait meanwhile). In the pacing's null form every batch read
    // wakes it.
    const auto gather = std::chrono::nanoseconds(pacing.GatherNs(kLinkGatherNs));
    const auto ownWake = std::chrono::nanoseconds(pacing.GatherNs(kLinkOwnWakeNs));
    auto lastWake = SteadyClock::now() - ownWake;
    bool owed = false;     // datagrams of other brokers wait, the IO thread not woken for them
    bool ownOwed = false;  // only own broadcasts wait
    auto wake = [&](SteadyClock::time_point now) {
        uint64_t one = 1;
        ssize_t w = ::write(m_wakeFd, &one, sizeof one);
        (void)w;
        lastWake = now;
        owed = ownOwed = false;
    };
    for (;;) {
        timespec ts{};
        timespec* limit = nullptr;
        if (owed || ownOwed) {
            const auto now = SteadyClock::now();
            const auto due = lastWake + (owed ? std::chrono::duration_cast<SteadyClock::duration>(gather)
                                              : std::chrono::duration_cast<SteadyClock::duration>(ownWake));
            if (due <= now) {
                wake(now);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
            ts.tv_sec = static_cast<time_t>(left / 1000000000);
            ts.tv_nsec = static_cast<long>(left % 1000000000);
            limit = &ts;
        }
        pollfd p[2] = {{m_udp, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        int r = ::ppoll(p, 2, limit, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        if (r == 0) continue;  // a wake-up is due
        bool more = true;
        while (more) {
            Batch batch;
            {
                // A batch applied before, with its room: fresh memory costs a page fault per page.
                std::lock_guard<std::mutex> lock(m_queueMutex);
                if (!m_spare.empty()) {
                    batch = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            batch.items.clear();
            batch.bytes.clear();
            batch.own.clear();
            if (const uint32_t v = m_ownVersion.load(std::memory_order_acquire); v != ownVersion) {
                std::lock_guard<std::mutex> lock(m_queueMutex);
                own = m_ownAddresses;
                ownVersion = v;
            }
            more = ReadBatch(batch, &own);
            if (batch.items.empty() && batch.own.empty()) continue;
            const bool others = !batch.items.empty();
            {
                std::lock_guard<std::mutex> lock(m_queueMutex);
                if (m_queuedBytes + batch.bytes.size() > kMaxQueuedBytes) {
                    m_dropped += batch.items.size();
                } else {
                    m_queuedBytes += batch.bytes.size();
                    m_queue.push_back(std::move(batch));
                }
            }
            if (others) owed = true;
            else ownOwed = true;
            const auto now = SteadyClock::now();
            if (owed ? now - lastWake >= gather : now - lastWake >= ownWake) wake(now);
        }
    }
}

void BrokerLink::Apply(const Batch& batch, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        const Received& r = batch.items[i];
        if (r.error != 0) {
            m_broker.NetNote(kSeverityWarning, 0, "Socket Read Error: %d", r.error);
        } else if (r.length > kUdpBufferSize) {
            m_broker.NetNote(kSeverityWarning, r.address, "PX on host %s sends messages too large for me to handle",
                             CBroker::DottedAddress(r.address).c_str());
        } else {
            m_broker.HandleRemotePacket(r.address, batch.bytes.data() + r.offset, r.length, r.checked);
        }
    }
}

void BrokerLink::OnReceive() {
    if (m_receiveArea.empty()) {
        m_broker.Information("CBroadcast::OnReceive called, but no buffer allocated (socket closed)");
        return;
    }
    if (m_wakeFd < 0) {
        // No reader thread: the socket is read here, a batch at a time.
        size_t applied = 0;
        for (bool more = true; more && applied < kApplyPerTurn;) {
            Batch batch;
            more = ReadBatch(batch);  // own broadcasts go through HandleRemotePacket here
            Apply(batch, 0, batch.items.size());
            applied += batch.items.size();
        }
        return;
    }
    uint64_t count;
    ssize_t rr = ::read(m_wakeFd, &count, sizeof count);
    (void)rr;
    size_t budget = kApplyPerTurn;
    uint64_t dropped = 0;
    bool more = false;
    while (budget > 0) {
        if (m_applyAt >= m_applying.items.size()) {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            dropped += std::exchange(m_dropped, 0);
            if (m_applying.bytes.capacity() > 0 && m_spare.size() < kSpareBatches)
                m_spare.push_back(std::move(m_applying));
            m_applying = Batch{};
            if (m_queue.empty()) {
                m_applyAt = 0;
                break;
            }
            m_queuedBytes -= m_queue.front().bytes.size();
            m_applying = std::move(m_queue.front());
            m_queue.pop_front();
            m_applyAt = 0;
            CountOwn(m_applying);
        }
        const size_t n = std::min(budget, m_applying.items.size() - m_applyAt);
        Apply(m_applying, m_applyAt, m_applyAt + n);
        m_applyAt += n;
        budget -= n;
    }
    if (budget == 0) {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        more = !m_queue.empty() || m_applyAt < m_applying.items.size();
    }
    if (dropped > 0)
        m_broker.NetNote(kSeverityWarning, 0, "%llu datagrams of other brokers lost: the broker fell behind",
                         static_cast<unsigned long long>(dropped));
    if (more) {
        // The rest on the next turn, after the local clients.
        uint64_t one = 1;
        ssize_t w = ::write(m_wakeFd, &one, sizeof one);
        (void)w;
    }
}

void BrokerLink::ReapLocked() {
    for (auto it = m_links.begin(); it != m_links.end();) {
        if (it->done.load()) {
            if (it->thread.joinable()) it->thread.join();  // it has returned, or is returning
            it = m_links.erase(it);
        } else {
            ++it;
        }
    }
}

std::string BrokerLink::Admit(uint32_t peer, bool outbound, Link*& slot) {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    ReapLocked();
    if (m_closing) return "the broker is stopping";
    for (const Link& l : m_links)
        if (l.peer == peer && l.outbound == outbound) return "a link with it runs";
    if (m_links.size() >= kMaxLinks) return std::to_string(m_links.size()) + " links run";
    slot = &m_links.emplace_back();
    slot->peer = peer;
    slot->outbound = outbound;
    return {};
}

void BrokerLink::Launch(Link* link, int fd, uint32_t peer, bool outbound) {
    std::vector<uint8_t> own;
    if (!m_broker.BuildOwnList(own, ch::kPacketClientListReply, kMaxLinkList)) own.clear();
    m_broker.LinkStarted();
    std::lock_guard<std::mutex> lock(m_linksMutex);
    link->fd = fd;
    try {
        link->thread = std::thread([this, link, fd, peer, outbound, own = std::move(own)]() mutable {
            RunLink(link, fd, peer, outbound, std::move(own));
        });
    } catch (const std::system_error& e) {
        m_broker.Alarm("Can't create thread for InterPX I/O (%d)", e.code().value());
        m_broker.LinkEnded();
        if (fd >= 0) ::close(fd);
        for (auto it = m_links.begin(); it != m_links.end(); ++it)
            if (&*it == link) {
                m_links.erase(it);
                break;
            }
    }
}

void BrokerLink::OnAccept() {
    // A few waiting connections per turn: a flood of them is refused quickly.
    for (int i = 0; i < 16; ++i) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                m_broker.NetNote(kSeverityWarning, 0, "Can't accept incoming connection (%d)", errno);
            return;
        }
        // A local-only broker takes no link: its clients stay its own.
        if (m_broker.LocalOnly()) {
            ::close(fd);
            continue;
        }
        const uint32_t peer = ntohl(from.sin_addr.s_addr);
        Link* slot = nullptr;
        std::string why = Admit(peer, false, slot);
        if (!why.empty()) {
            ::close(fd);
            m_broker.NetNote(kSeverityInfo, peer, "Link from PX@%s refused (%s)", CBroker::DottedAddress(peer).c_str(),
                             why.c_str());
            continue;
        }
        m_broker.NetNote(kSeverityInfo, peer, "Inbound connection from PX@%s", CBroker::DottedAddress(peer).c_str());
        Launch(slot, fd, peer, false);
    }
}

void BrokerLink::StartLink(uint32_t address) {
    if (m_broker.LocalOnly() || address == m_address) return;
    Link* slot = nullptr;
    std::string why = Admit(address, true, slot);
    if (!why.empty()) {
        m_broker.NetNote(kSeverityInfo, address, "Link to PX@%s not started (%s)",
                         CBroker::DottedAddress(address).c_str(), why.c_str());
        return;
    }
    Launch(slot, -1, address, true);
}

namespace {
/// A line a link thread leaves for the IO thread: its format takes the peer's address
/// (and an error number), or nothing.
struct LinkNote {
    int severity;
    const char* format;
    int args;  ///< 0: none; 1: the address; 2: the address and the error
    int error;
};
}  // namespace

void BrokerLink::RunLink(Link* link, int fd, uint32_t peer, bool outbound, std::vector<uint8_t> own) {
    // Runs on its own thread: it logs and applies nothing itself; all of that is posted.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kLinkDeadlineMs);
    std::vector<LinkNote> notes;
    auto warn = [&](const char* format, int args) { notes.push_back({kSeverityWarning, format, args, errno}); };
    std::vector<uint8_t> list;
    bool whole = false;
    bool failed = false;
    if (outbound) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0) {
            std::lock_guard<std::mutex> lock(m_linksMutex);
            if (m_closing) {
                ::close(fd);
                fd = -1;
                errno = ECANCELED;
            } else {
                link->fd = fd;
            }
        }
        sockaddr_in local = Endpoint(m_address, 0);
        if (fd < 0) {
            warn("Can't create socket for connection to remote PX@%s (%d)", 2);
            failed = true;
        } else if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            warn("Can't bind socket for connection to remote PX@%s (%d)", 2);
            failed = true;
        } else if (!ConnectBefore(fd, Endpoint(peer, kLinkPort), deadline)) {
            warn("Can't connect to remote PX@%s (%d)", 2);
            failed = true;
        } else {
            notes.push_back({kSeverityInfo, "Succesfull call to PX@%s", 1, 0});
        }
    }
    if (!failed) {
        auto sendList = [&] {
            if (own.empty()) {
                notes.push_back({kSeverityWarning, "Oops, I have too many clients/publications, you loose", 0, 0});
                return;
            }
            uint32_t n = static_cast<uint32_t>(own.size());
            uint8_t len[4];
            std::memcpy(len, &n, 4);
            if (SendAll(fd, len, 4, deadline) != 4 || SendAll(fd, own.data(), own.size(), deadline) != own.size())
                warn("Send error on connection with PX@%s (%d)", 2);
            ::shutdown(fd, SHUT_WR);
        };
        auto receiveList = [&] {
            uint8_t len[4];
            if (RecvAll(fd, len, 4, deadline) != 4) {
                warn("Receive error on connection with PX@%s (%d)", 2);
                return;
            }
            uint32_t n;
            std::memcpy(&n, len, 4);
            if (n > kMaxLinkList) {
                notes.push_back({kSeverityWarning, "Oops, PX has too much information, you loose some", 0, 0});
                n = kMaxLinkList;
            }
            list.resize(n);
            if (RecvAll(fd, list.data(), n, deadline) < n) {
                warn("Receive error on connection with PX@%s (%d)", 2);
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
        notes.push_back({kSeverityInfo, "Connection with PX@%s finished", 1, 0});
    }
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(m_linksMutex);
        link->fd = -1;
        ::close(fd);
    }
    m_post([notes = std::move(notes), list = std::move(list), whole, peer](CBroker& b) {
        const std::string dotted = CBroker::DottedAddress(peer);
        // Repeated lines about one peer are held back as other lines caused from outside are.
        for (const LinkNote& n : notes) {
            if (n.args == 0) b.NetNote(n.severity, peer, n.format, "");
            else if (n.args == 1) b.NetNote(n.severity, peer, n.format, dotted.c_str());
            else b.NetNote(n.severity, peer, n.format, dotted.c_str(), n.error);
        }
        if (whole) b.ApplyLinkList(peer, list.data(), static_cast<uint32_t>(list.size()));
        b.LinkEnded();
    });
    link->done.store(true);  // the last touch of the link: the IO thread may join and free it now
}

}  // namespace px
