// The sockets of the link to other brokers: UDP datagrams on port 3333 and TCP client-list links on port 3334.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/broker.hpp"

namespace px {

/// TCP links that run at once, in all (besides, one inbound and one outbound per peer address:
/// two brokers that announce themselves together call each other at once).
inline constexpr size_t kMaxLinks = 8;
/// Longest time a TCP link may take, from its start to the end of its exchange: a peer that
/// stays silent or trickles is cut off then.
inline constexpr int kLinkDeadlineMs = 15000;
/// Receive buffer asked of the system for the UDP socket (it may grant less).
inline constexpr int kUdpSocketBuffer = 8 << 20;
/// Datagrams read from the UDP socket in one system call.
inline constexpr unsigned kReceiveBatch = 64;
/// Bytes of received datagrams held for the IO thread at most; what comes beyond is dropped
/// (and counted) until it has caught up.
inline constexpr size_t kMaxQueuedBytes = 64u << 20;
/// Datagrams applied per call of OnReceive (the rest on the next turn of the IO thread).
inline constexpr size_t kApplyPerTurn = 1024;
/// Applied batches kept for the reader thread to fill again.
inline constexpr size_t kSpareBatches = 64;
/// Send buffer asked of the system for the UDP socket.
inline constexpr int kUdpSendBuffer = 4 << 20;
/// Bytes of datagrams waiting for the sender thread at most; a datagram beyond that waits for
/// room (kSendRoomWaitMs at most, then its send fails as a full socket's would).
inline constexpr size_t kMaxSendQueued = 16u << 20;
inline constexpr int kSendRoomWaitMs = 1000;
/// Datagrams given to the system in one call (sendmmsg), each still one datagram.
inline constexpr unsigned kSendBatch = 64;
/// Sent datagrams whose room is kept for the next ones.
inline constexpr size_t kSpareDatagrams = 256;
/// Longest wait of the sender for room in a full socket buffer, per datagram.
inline constexpr int kSendWaitMs = 1000;
/// Longest wait at Close for the datagrams still queued (the host's leave among them).
inline constexpr int kSendDrainMs = 2000;

/// Unlike the sockets it stands for, the UDP socket binds the wildcard address (a
/// socket bound to a unicast address hears no broadcast on Linux) and sends to the
/// directed broadcast address of the chosen address. Link threads touch no record:
/// the list they send is built before they start and the list they bring is applied
/// by the IO thread (through `post`).
///
/// Receiving: a reader thread drains the UDP socket in batches (recvmmsg) into a queue
/// and wakes the IO thread through `ReceiveFd()`; the IO thread applies the datagrams in
/// `OnReceive`, so delivering to local clients never keeps the socket from being read.
/// Without the reader thread `ReceiveFd()` is the socket itself and `OnReceive` reads it.
///
/// Sending: `BroadcastPacket` and `SendOldForm` queue a copy of the datagram, and a sender
/// thread stamps and sends the queued datagrams in their order, up to kSendBatch in one system
/// call (one datagram per message as ever). A broadcast costs the system the whole way to every
/// receiver on the machine's side (fragments, bridge, the peers' sockets): the IO thread no longer
/// pays it. A send that fails is reported to the IO thread (alarm, failed-delivery count).
/// Without the sender thread the IO thread sends itself.
class BrokerLink : public RemoteLink {
public:
    using Post = std::function<void(std::function<void(CBroker&)>)>;
    BrokerLink(CBroker& broker, Post post) : m_broker(broker), m_post(std::move(post)) {}
    ~BrokerLink() override { Close(); }
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    /// Opens both sockets on `address` (host order). False (with the error in errno) when one fails.
    bool OpenUdp(uint32_t address, uint32_t version);
    /// The host's own addresses (host order): the broker hears its own broadcasts from them. The
    /// reader thread only counts those for the broker's own client (all the broker does with
    /// them), and does not wake the IO thread for them alone.
    void SetOwnAddresses(const std::vector<uint32_t>& addresses);
    bool OpenListen(uint32_t address);
    /// Stops the reader thread, cuts the running links off, joins their threads, closes the sockets.
    void Close();

    /// The descriptor the IO thread waits on (readable) for received datagrams: then OnReceive.
    [[nodiscard]] int ReceiveFd() const noexcept { return m_wakeFd >= 0 ? m_wakeFd : m_udp; }
    /// The same as ReceiveFd(), for the IO loop that still waits under this name.
    [[nodiscard]] int UdpFd() const noexcept { return ReceiveFd(); }
    [[nodiscard]] int ListenFd() const noexcept { return m_listen; }

    /// Applies waiting datagrams (at most kApplyPerTurn; the descriptor stays readable while
    /// more wait). Runs on the IO thread.
    void OnReceive();
    /// The listen socket is readable: an inbound link (refused while local only, when an inbound
    /// link from that peer runs, or when kMaxLinks run).
    void OnAccept();

    bool BroadcastPacket(uint8_t* packet, uint32_t length) override;
    bool SendOldForm(const uint8_t* bytes, uint32_t length) override;
    void StartLink(uint32_t address) override;

private:
    /// One received datagram (or a condition of the socket) in a batch.
    struct Received {
        uint32_t address;
        uint32_t length;       ///< above kUdpBufferSize: too large, not kept
        int error;             ///< a read error other than "would block" (no datagram)
        size_t offset;         ///< of its bytes in the batch
        bool checked = false;  ///< a datagram of the new form whose check sum the reader found right
    };
    struct Batch {
        std::vector<Received> items;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> own;  ///< lengths of the broker's own broadcasts heard back
    };
    struct Link {
        uint32_t peer = 0;
        bool outbound = false;
        int fd = -1;  ///< under m_linksMutex, so that Close can cut it off
        std::thread thread;
        std::atomic<bool> done{false};
    };

    /// One datagram for the sender thread.
    struct Outgoing {
        std::vector<uint8_t> bytes;
        bool stamp = true;  ///< mark, version and check sum are written before it goes
    };
    bool Queue(const uint8_t* bytes, uint32_t length, bool stamp);
    void SenderMain();
    /// Sends `count` datagrams in order; returns how many failed and the last error.
    unsigned SendBatch(Outgoing* const* out, unsigned count, int& error);
    bool SendNow(const uint8_t* bytes, uint32_t length, bool stamp);
    void StopSender();
    /// Reads every waiting datagram into `out` (up to kReceiveBatch per call); false when
    /// the socket is drained.
    /// `own`: the host's own addresses, given by the reader thread, which then also keeps the
    /// broker's own broadcasts apart and takes the check sums.
    bool ReadBatch(Batch& out, const std::vector<uint32_t>* own = nullptr);
    /// Counts the broker's own broadcasts of a batch for its own client (IO thread).
    void CountOwn(const Batch& batch);
    void ReaderMain();
    void Apply(const Batch& batch, size_t from, size_t to);
    /// Takes a link slot for `peer` in one direction; empty when admitted, else why not.
    std::string Admit(uint32_t peer, bool outbound, Link*& slot);
    void ReapLocked();
    void RunLink(Link* link, int fd, uint32_t peer, bool outbound, std::vector<uint8_t> own);
    void Launch(Link* link, int fd, uint32_t peer, bool outbound);

    CBroker& m_broker;
    Post m_post;
    int m_udp = -1;
    int m_listen = -1;
    uint32_t m_address = 0;
    uint32_t m_broadcast = 0;
    uint32_t m_version = 0;
    std::vector<uint8_t> m_sendBuffer;
    std::vector<uint8_t> m_receiveArea;  ///< kReceiveBatch buffers of kUdpBufferSize + 1 (IO thread or reader)

    // Reader thread and its queue.
    int m_wakeFd = -1;  ///< eventfd: datagrams wait in the queue
    int m_stopFd = -1;  ///< eventfd: the reader ends
    std::thread m_reader;
    std::mutex m_queueMutex;
    std::deque<Batch> m_queue;
    std::vector<Batch> m_spare;  ///< applied batches, kept with their room for the reader to fill again
    size_t m_queuedBytes = 0;
    std::vector<uint32_t> m_ownAddresses;   ///< under m_queueMutex
    std::atomic<uint32_t> m_ownVersion{0};  ///< grows with every change of m_ownAddresses
    uint64_t m_dropped = 0;                 ///< datagrams dropped for a full queue, not yet reported
    Batch m_applying;                       ///< the batch the IO thread works through
    size_t m_applyAt = 0;

    // Sender thread and its queue.
    std::thread m_sender;
    std::mutex m_sendMutex;
    std::condition_variable m_sendReady;  ///< datagrams wait, or the sender is to end
    std::condition_variable m_sendRoom;   ///< the queue took datagrams off (for a waiting IO thread)
    std::deque<Outgoing> m_sendQueue;
    std::vector<Outgoing> m_sendSpare;
    size_t m_sendQueued = 0;  ///< bytes in m_sendQueue
    bool m_senderWaiting = false;
    bool m_sendStop = false;
    std::chrono::steady_clock::time_point m_sendDeadline;  ///< of the drain at Close

    std::mutex m_linksMutex;
    std::list<Link> m_links;
    bool m_closing = false;
};

}  // namespace px
