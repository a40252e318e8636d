// Brokers of two hosts in one process, joined by a fake network: registrations, lists, data, and what a peer may not do.
#include <gtest/gtest.h>

#include <deque>

#include "core/interbroker.hpp"
#include "core_fakes.hpp"

namespace px::test {
namespace {

struct Net;

/// One broker's link: datagrams go into the network's queue, stamped as on the wire.
class FakeLink : public RemoteLink {
public:
    FakeLink(Net& net, uint32_t address) : net(net), address(address) {}
    bool BroadcastPacket(uint8_t* packet, uint32_t length) override;
    void StartLink(uint32_t peer) override;
    Net& net;
    uint32_t address;
    int sent = 0;
};

struct Net {
    struct Datagram {
        uint32_t from;
        std::vector<uint8_t> bytes;
    };
    std::deque<Datagram> queue;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // (from, to) TCP links asked for
    std::map<uint32_t, CBroker*> brokers;
    /// Delivers every datagram to every broker (the sender hears its own too), and runs the links.
    void Pump() {
        for (int guard = 0; guard < 1000 && (!queue.empty() || !links.empty()); ++guard) {
            if (!queue.empty()) {
                Datagram d = queue.front();
                queue.pop_front();
                for (auto& [addr, b] : brokers) b->HandleRemotePacket(d.from, d.bytes.data(), d.bytes.size());
                continue;
            }
            auto [from, to] = links.front();
            links.erase(links.begin());
            if (brokers.count(to) == 0) continue;
            std::vector<uint8_t> a, b;
            brokers[from]->BuildOwnList(a, ch::kPacketClientListReply, kMaxLinkList);
            brokers[to]->BuildOwnList(b, ch::kPacketClientListReply, kMaxLinkList);
            brokers[to]->ApplyLinkList(from, a.data(), a.size());
            brokers[from]->ApplyLinkList(to, b.data(), b.size());
        }
    }
};

bool FakeLink::BroadcastPacket(uint8_t* packet, uint32_t length) {
    std::vector<uint8_t> copy(packet, packet + length);
    StampDatagram(copy.data(), length, VersionBytes("2.07.00"));
    net.queue.push_back({address, copy});
    ++sent;
    return true;
}
void FakeLink::StartLink(uint32_t peer) { net.links.emplace_back(address, peer); }

constexpr uint32_t kA = 0xC0A84D01, kB = 0xC0A84D02;  // 192.168.77.1 and .2

struct TwoHosts {
    TwoHosts() : a("hosta"), b("hostb"), la(net, kA), lb(net, kB) {
        for (auto* h : {&a, &b}) h->broker->SetLocalOnly(false);
        a.broker->SetRemote(&la);
        b.broker->SetRemote(&lb);
        a.broker->SetOwnAddresses({kA});
        b.broker->SetOwnAddresses({kB});
        net.brokers = {{kA, a.broker.get()}, {kB, b.broker.get()}};
        a.broker->AnnounceToOthers();
        b.broker->AnnounceToOthers();
        net.Pump();
    }
    Net net;
    Harness a, b;
    FakeLink la, lb;
};

TEST(RemoteTest, BrokersLearnEachOthersClientsAndPassDataOnce) {
    TwoHosts t;
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:PX:1"), nullptr);
    EXPECT_NE(t.b.broker->Tree().FindClient("hosta:PX:1"), nullptr);
    CClient* pub = t.b.Add("NAV");
    t.net.Pump();
    t.b.Send(pub, Packet(ch::kPacketPublish, "PRX~Pos"));
    CClient* s1 = t.a.Add("SUB");
    CClient* s2 = t.a.Add("SUB");
    t.net.Pump();
    t.a.Send(s1, SubscribePacket("*:*:*:PRX~Pos", 0, 1));
    t.a.Send(s2, SubscribePacket("hostb:NAV:*:*", 0, 2));
    t.net.Pump();
    ASSERT_NE(t.b.broker->Tree().FindClient("hosta:SUB:1"), nullptr);
    int before = t.lb.sent;
    t.b.Send(pub, Packet(ch::kPacketData, "PRX~Pos", "x", 1, 77.0));
    EXPECT_EQ(t.lb.sent, before + 1);  // one datagram, however many remote subscribers
    int sentByA = t.la.sent;
    t.net.Pump();
    EXPECT_EQ(t.la.sent, sentByA);     // a received message is never sent on
    for (CClient* s : {s1, s2}) {
        auto got = t.a.Chan(s).TakeAll();
        ASSERT_EQ(got.size(), 1u);
        Parsed p = Parse(got[0]);
        EXPECT_EQ(p.key, "hostb:NAV:1:PRX~Pos");
        EXPECT_EQ(p.time, 77.0);
        EXPECT_EQ(std::vector<uint8_t>(got[0].begin() + 2, got[0].begin() + 8), std::vector<uint8_t>(6, 0));
    }
    // The remote summary names the other broker with its traffic.
    std::vector<uint8_t> reply(4096);
    uint32_t n = t.a.broker->HandleCommand(s1, 20, reinterpret_cast<const uint8_t*>("R"), 1, reply.data(), 4096);
    std::string summary(reinterpret_cast<const char*>(reply.data()), n);
    EXPECT_NE(summary.find("hostb:PX:1:\n    Remote Receive"), std::string::npos) << summary;
    // No-remote-transmit keeps data at home.
    t.b.broker->SetNoRemoteTransmit(true);
    before = t.lb.sent;
    t.b.Send(pub, Packet(ch::kPacketData, "PRX~Pos", "y", 1));
    EXPECT_EQ(t.lb.sent, before);
}

TEST(RemoteTest, APeerNeverRemovesOrReplacesLocalClientsOrTheOwnClient) {
    TwoHosts t;
    CClient* local = t.a.Add("NAV");
    t.net.Pump();
    // hostb claims hosta's clients: unregister a local client, unregister the own client, data as them.
    for (const char* key : {"hosta:NAV:1", "hosta:PX:1"}) {
        auto p = Packet(ch::kPacketUnregister, key);
        t.lb.BroadcastPacket(p.data(), p.size());
    }
    auto fake = Packet(ch::kPacketRegisterClient, "hosta:EVIL:1");
    t.lb.BroadcastPacket(fake.data(), fake.size());
    t.net.Pump();
    EXPECT_EQ(t.a.broker->Tree().FindClient("hosta:NAV:1"), local);
    EXPECT_NE(t.a.broker->Tree().FindClient("hosta:PX:1"), nullptr);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hosta:EVIL:1"), nullptr);
    EXPECT_GE(t.a.log.Count("refused"), 3);
    // A changed byte: the CRC alarm, nothing applied.
    auto reg = Packet(ch::kPacketRegisterClient, "hostb:X:5");
    std::vector<uint8_t> copy = reg;
    StampDatagram(copy.data(), copy.size(), 0);
    copy[18] ^= 4;
    t.a.broker->HandleRemotePacket(kB, copy.data(), copy.size());
    EXPECT_EQ(t.a.log.Count("ALARM - CRC Error on data from remote host: hostb"), 1);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostb:X:5"), nullptr);
    // A host that leaves takes its remote clients; a silent one is warned about, then removed.
    t.b.Add("GONE");
    t.net.Pump();
    ASSERT_NE(t.a.broker->Tree().FindClient("hostb:GONE:1"), nullptr);
    t.a.clock.seconds += 30;
    t.a.broker->Sweep();
    EXPECT_EQ(t.a.log.Count("PX on host hostb seems to have died ?"), 1);
    t.a.clock.seconds += 80;
    t.a.broker->Sweep();
    EXPECT_EQ(t.a.log.Count("ALARM - Forced unregister of remote host: hostb"), 1);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostb:GONE:1"), nullptr);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostb:PX:1"), nullptr);
    // Heard again, the host is learnt again (over a link) with its clients.
    t.b.broker->SendControlPacket(ch::kPacketStillAlive);
    t.net.Pump();
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:GONE:1"), nullptr);
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:PX:1"), nullptr);
}

TEST(RemoteTest, GoingLocalSaysGoodbyeAndForgetsTheOtherHosts) {
    TwoHosts t;
    t.b.Add("NAV");
    t.net.Pump();
    ASSERT_NE(t.a.broker->Tree().FindClient("hostb:NAV:1"), nullptr);
    t.b.broker->SetLocalOnly(true);  // a 16-byte unregister without key
    t.net.Pump();
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostb:NAV:1"), nullptr);
    EXPECT_EQ(t.a.log.Count("Unregister of remote host: hostb"), 1);
    EXPECT_EQ(t.b.broker->Tree().FindClient("hosta:PX:1"), nullptr);
    int sent = t.lb.sent;
    t.b.broker->Sweep();
    EXPECT_EQ(t.lb.sent, sent);  // a local-only broker sends nothing
}

}  // namespace
}  // namespace px::test
