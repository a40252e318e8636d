// The sockets of the link to other brokers: UDP datagrams on port 3333 and TCP client-list links on port 3334.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/broker.hpp"

namespace px {

/// Unlike the sockets it stands for, the UDP socket binds the wildcard address (a
/// socket bound to a unicast address hears no broadcast on Linux) and sends to the
/// directed broadcast address of the chosen address. Link threads touch no record:
/// the list they send is built before they start and the list they bring is applied
/// by the IO thread (through `post`).
class BrokerLink : public RemoteLink {
public:
    using Post = std::function<void(std::function<void(CBroker&)>)>;
    BrokerLink(CBroker& broker, Post post) : m_broker(broker), m_post(std::move(post)) {}
    ~BrokerLink() override { Close(); }

    /// Opens both sockets on `address` (host order). False (with the error in errno) when one fails.
    bool OpenUdp(uint32_t address, uint32_t version);
    bool OpenListen(uint32_t address);
    void Close();

    [[nodiscard]] int UdpFd() const noexcept { return m_udp; }
    [[nodiscard]] int ListenFd() const noexcept { return m_listen; }

    /// The UDP socket is readable: every waiting datagram goes to the engine.
    void OnReceive();
    /// The listen socket is readable: an inbound link (refused while local only).
    void OnAccept();

    bool BroadcastPacket(uint8_t* packet, uint32_t length) override;
    bool SendOldForm(const uint8_t* bytes, uint32_t length) override;
    void StartLink(uint32_t address) override;

private:
    void RunLink(int fd, uint32_t peer, bool outbound, std::vector<uint8_t> own);

    CBroker& m_broker;
    Post m_post;
    int m_udp = -1;
    int m_listen = -1;
    uint32_t m_address = 0;
    uint32_t m_broadcast = 0;
    uint32_t m_version = 0;
    std::vector<uint8_t> m_sendBuffer;
    std::vector<uint8_t> m_receiveBuffer;
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

}  // namespace px
