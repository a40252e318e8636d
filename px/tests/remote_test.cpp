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
    bool SendOldForm(const uint8_t* bytes, uint32_t length) override;
    int oldSent = 0;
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
bool FakeLink::SendOldForm(const uint8_t* bytes, uint32_t length) {
    net.queue.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
    ++oldSent;
    return true;
}

constexpr uint32_t kA = 0xC0A84D01, kB = 0xC0A84D02;  // 192.168.77.1 and .2

struct TwoHosts {
    explicit TwoHosts(BrokerConfig cfg = {}) : a("hosta", cfg), b("hostb", cfg), la(net, kA), lb(net, kB) {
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
    EXPECT_EQ(t.la.sent, sentByA);  // a received message is never sent on
    for (CClient* s : {s1, s2}) {
        auto got = t.a.Chan(s).TakeAll();
        ASSERT_EQ(got.size(), 1u);
        Parsed p = Parse(got[0]);
        EXPECT_EQ(p.key, "hostb:NAV:1:PRX~Pos");
        EXPECT_EQ(p.time, 77.0);
        EXPECT_EQ(std::vector<uint8_t>(got[0].begin() + 2, got[0].begin() + 8), std::vector<uint8_t>(6, 0));
    }
    // Data sent on behalf of a client goes to the other hosts with its kind 10, and is told of there, not delivered.
    before = t.lb.sent;
    t.b.Send(pub, Packet(ch::kPacketDataOnBehalf, "hostb:NAV:1:PRX~Pos", "z", 1));
    EXPECT_EQ(t.lb.sent, before + 1);
    ASSERT_EQ(t.net.queue.back().bytes[1], ch::kPacketDataOnBehalf);
    t.net.Pump();
    EXPECT_EQ(t.a.log.Count("WARNING - Unknown Message kind 0x0A"), 1);
    for (CClient* s : {s1, s2}) EXPECT_TRUE(t.a.Chan(s).TakeAll().empty());
    // The remote summary names the other broker with its traffic.
    std::vector<uint8_t> reply(4096);
    uint32_t n = t.a.broker->HandleCommand(s1, 20, reinterpret_cast<const uint8_t*>("R"), 1, reply.data(), 4096);
    std::string summary(reinterpret_cast<const char*>(reply.data()), n);
    EXPECT_NE(summary.find("hostb:PX:1:\n    Remote Receive"), std::string::npos) << summary;
    // The own addresses' record, the broker's own client, shows every datagram heard and sent, once.
    auto own = summary.find("hosta:PX:1:\n    Remote Receive");
    ASSERT_NE(own, std::string::npos) << summary;
    EXPECT_EQ(summary.find("hosta:PX:1:", own + 1), std::string::npos) << summary;
    EXPECT_NE(summary.find("    Remote Send", own), std::string::npos) << summary;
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
    // The address, now without a record and silent, is forgotten at the next sweep ...
    size_t addresses = t.a.broker->RemoteAddressCount();
    t.a.broker->Sweep();
    EXPECT_EQ(t.a.broker->RemoteAddressCount(), addresses - 1);
    // ... and, heard again, the host is learnt again (over a link) with its clients.
    t.b.broker->SendControlPacket(ch::kPacketStillAlive);
    t.net.Pump();
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:GONE:1"), nullptr);
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:PX:1"), nullptr);
}

TEST(RemoteTest, OnlyAHostItselfSpeaksForItsClientsOnceItIsKnown) {
    TwoHosts t;
    t.b.Add("NAV");
    t.net.Pump();
    ASSERT_NE(t.a.broker->Tree().FindClient("hostb:NAV:1"), nullptr);
    // hostd, at an address not yet known as a broker, speaks for hostb: by UDP ...
    constexpr uint32_t kD = 0xC0A84D04;
    for (auto [kind, key] : {std::pair<uint8_t, const char*>{ch::kPacketUnregister, "hostb:NAV:1"},
                             {ch::kPacketRegisterClient, "hostb:EVIL:1"}}) {
        auto p = Packet(kind, key);
        StampDatagram(p.data(), static_cast<uint32_t>(p.size()), VersionBytes("2.07.00"));
        t.a.broker->HandleRemotePacket(kD, p.data(), static_cast<uint32_t>(p.size()));
    }
    // ... and over a TCP link, with a list of a broker that calls itself hostb.
    Harness impostor("hostb");
    impostor.Add("FAKE");
    std::vector<uint8_t> list;
    ASSERT_TRUE(impostor.broker->BuildOwnList(list, ch::kPacketClientListReply, kMaxLinkList));
    t.a.broker->ApplyLinkList(kD, list.data(), static_cast<uint32_t>(list.size()));
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:NAV:1"), nullptr);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostb:EVIL:1"), nullptr);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostb:FAKE:1"), nullptr);
    EXPECT_EQ(t.a.log.Count("Client list from 192.168.77.4 naming host hostb refused"), 1);
    // hostb itself is still heard; hostd's list of its own host is taken.
    t.b.Add("LATE");
    t.net.Pump();
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:LATE:1"), nullptr);
    Harness d("hostd");
    d.Add("GOOD");
    ASSERT_TRUE(d.broker->BuildOwnList(list, ch::kPacketClientListReply, kMaxLinkList));
    t.a.broker->ApplyLinkList(kD, list.data(), static_cast<uint32_t>(list.size()));
    EXPECT_NE(t.a.broker->Tree().FindClient("hostd:GOOD:1"), nullptr);
    EXPECT_EQ(t.a.log.Count("Host 192.168.77.4 is called hostd"), 1);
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

constexpr uint32_t kC = 0xC0A84D03;  // 192.168.77.3

/// A datagram of a broker before 2.00.15: the kind byte, then the body.
std::vector<uint8_t> OldForm(uint8_t kind, const std::string& body) {
    std::vector<uint8_t> p = {kind};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}
std::string Z(const std::string& s) { return s + std::string(1, '\0'); }

TEST(RemoteTest, ABrokerBeforeTheHeaderIsServedInItsOwnFormAndNothingArrivesTwice) {
    TwoHosts t;
    CClient* sub = t.a.Add("SUB");
    t.net.Pump();
    t.a.Send(sub, SubscribePacket("*:*:*:PRX~*", 0, 1));
    t.net.Pump();
    int sentA = t.la.sent;
    // hostc speaks the old form; its first datagram registers a client.
    t.net.queue.push_back({kC, OldForm(ch::kPacketRegisterClient, Z("hostc:OLD:1"))});
    t.net.Pump();
    EXPECT_EQ(t.a.log.Count("Host 192.168.77.3 is running PX version < 2.00.15"), 1);
    EXPECT_TRUE(t.a.broker->OldPeers());
    EXPECT_GT(t.la.sent, sentA);                 // the own list went out as a request ...
    EXPECT_EQ(t.la.oldSent, t.la.sent - sentA);  // ... each datagram also in the old form
    CClient* old = t.a.broker->Tree().FindClient("hostc:OLD:1");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(old->version, old->version + 4), (std::vector<uint8_t>{2, 0, 14, 0}));

    // Its list (a reply by UDP) names its broker; its data reach the local subscriber.
    std::string items = Z("") + "!" + Z("hostc:PX:1") + "!" + Z("hostc:OLD:1") + Z("PRX~Old") + std::string(4, '\0');
    t.net.queue.push_back({kC, OldForm(ch::kPacketClientListReply, items)});
    t.net.Pump();
    EXPECT_EQ(t.a.log.Count("Host 192.168.77.3 is called hostc"), 1);
    t.a.Chan(sub).TakeAll();
    t.net.queue.push_back({kC, OldForm(ch::kPacketData, Z("hostc:OLD:1:PRX~Old") + std::string(4, '\0') + "hi")});
    t.net.Pump();
    auto got = t.a.Chan(sub).TakeAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Parse(got[0]).key, "hostc:OLD:1:PRX~Old");
    EXPECT_EQ(Parse(got[0]).body, "hi");

    // hostb now sends every datagram in both forms; hosta takes each message once.
    ASSERT_TRUE(t.b.broker->OldPeers());
    CClient* pub = t.b.Add("NAV");
    t.net.Pump();
    t.b.Send(pub, Packet(ch::kPacketPublish, "PRX~Pos"));
    t.net.Pump();
    int oldB = t.lb.oldSent;
    t.b.Send(pub, Packet(ch::kPacketData, "PRX~Pos", "x", 1));
    t.net.Pump();
    EXPECT_EQ(t.lb.oldSent, oldB + 1);
    got = t.a.Chan(sub).TakeAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Parse(got[0]).key, "hostb:NAV:1:PRX~Pos");
}

TEST(RemoteTest, OldFormSwitchedOffIsLoggedAndDropped) {
    BrokerConfig cfg;
    cfg.oldFormPeers = false;
    TwoHosts t(cfg);
    t.net.queue.push_back({kC, OldForm(ch::kPacketRegisterClient, Z("hostc:OLD:1"))});
    t.net.Pump();
    EXPECT_EQ(t.a.log.Count("Host 192.168.77.3 is running PX version < 2.00.15"), 1);
    EXPECT_FALSE(t.a.broker->OldPeers());
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostc:OLD:1"), nullptr);
    EXPECT_EQ(t.la.oldSent, 0);
}

TEST(RemoteTest, AListLargerThanADatagramGoesOutInContinuationsWithNoClientSplit) {
    Net net;
    Harness b("hostb");
    FakeLink lb(net, kB);
    b.broker->SetLocalOnly(false);
    b.broker->SetRemote(&lb);
    for (int i = 0; i < 30; ++i) {
        CClient* c = b.Add("APP" + std::to_string(i));
        for (int j = 0; j < 30; ++j)
            b.Send(c, Packet(ch::kPacketPublish, "PRX~Position" + std::to_string(j) + std::string(20, 'x')));
    }
    // One client whose subscriptions alone pass a datagram: left out with a warning.
    CClient* big = b.Add("BIG");
    for (int j = 0; j < 800; ++j) b.Send(big, SubscribePacket("*:*:*:SUB~" + std::to_string(j) + std::string(40, 'y')));
    net.queue.clear();
    b.broker->SendOwnList(ch::kPacketClientListRequest);
    ASSERT_GE(net.queue.size(), 2u);
    EXPECT_EQ(b.log.Count("Can't generate info for hostb:BIG:1 (subscriptions)"), 1);

    std::map<std::string, int> clients;
    size_t publications = 0;
    ClientListVisitor v;
    v.client = [&](std::string_view k) { ++clients[std::string(k)]; };
    v.publication = [&](std::string_view, const uint8_t*, uint32_t) { ++publications; };
    for (size_t i = 0; i < net.queue.size(); ++i) {
        auto& d = net.queue[i].bytes;
        EXPECT_LE(d.size(), kUdpBufferSize - 1);
        auto parsed = ParseDatagram(d.data(), static_cast<uint32_t>(d.size()));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->header.kind, i == 0 ? ch::kPacketClientListRequest : ch::kPacketClientListContinuation);
        WalkClientList(parsed->body + 1, parsed->bodyLength - 1, v);
    }
    EXPECT_EQ(clients.size(), 31u);  // the 30 clients and the broker's own, each once and whole
    for (auto& [k, n] : clients) EXPECT_EQ(n, 1) << k;
    EXPECT_EQ(clients.count("hostb:BIG:1"), 0u);
    EXPECT_EQ(publications, 30u * 30u + 7u);

    // A broker of version 2.3 applies the whole list from its datagrams.
    Harness a("hosta");
    a.broker->SetLocalOnly(false);
    for (auto& d : net.queue) {
        StampDatagram(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), VersionBytes("2.3"));
        a.broker->HandleRemotePacket(kB, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()));
    }
    EXPECT_EQ(a.log.Count("OnClientInfo(Continue) from 192.168.77.2"), static_cast<int>(net.queue.size()) - 1);
    for (int i = 0; i < 30; ++i) {
        CClient* c = a.broker->Tree().FindClient("hostb:APP" + std::to_string(i) + ":1");
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->publications.size(), 30u);
    }
}

TEST(RemoteTest, ChangesMadeWhileALinkRunsOutliveTheListItBrings) {
    TwoHosts t;
    CClient* early = t.b.Add("EARLY");
    CClient* keep = t.b.Add("KEEP");
    t.b.Send(keep, Packet(ch::kPacketPublish, "PRX~Old"));
    t.net.Pump();
    // A link begins: hostb's list is built now ...
    std::vector<uint8_t> list;
    ASSERT_TRUE(t.b.broker->BuildOwnList(list, ch::kPacketClientListReply, kMaxLinkList));
    // ... hostb changes meanwhile, and hosta hears the changes by UDP ...
    CClient* late = t.b.Add("LATE");
    t.b.Send(late, Packet(ch::kPacketPublish, "PRX~Late"));
    t.b.Send(late, SubscribePacket("*:*:*:PRX~X", 0, 3));
    t.b.Send(keep, Packet(ch::kPacketUnpublish, "PRX~Old"));
    t.b.broker->UnregisterLocalClient(early);
    t.net.Pump();
    ASSERT_NE(t.a.broker->Tree().FindClient("hostb:LATE:1"), nullptr);
    const int warnings = t.a.log.Count("WARNING");
    // ... before the older list arrives and replaces what hosta knew of hostb.
    t.a.broker->ApplyLinkList(kB, list.data(), static_cast<uint32_t>(list.size()));
    CClient* l = t.a.broker->Tree().FindClient("hostb:LATE:1");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->publications.count("PRX~Late"), 1u);
    EXPECT_EQ(l->subscriptions.count("*:*:*:PRX~X"), 1u);
    CClient* k = t.a.broker->Tree().FindClient("hostb:KEEP:1");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->publications.count("PRX~Old"), 0u);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostb:EARLY:1"), nullptr);
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:PX:1"), nullptr);
    // Changes the list already held were not applied twice (no duplicate warnings).
    EXPECT_EQ(t.a.log.Count("WARNING"), warnings);
}

TEST(RemoteTest, RepeatedFaultsFromTheNetworkAreShownAFewTimesThenCountedAndStrayAddressesAgeOut) {
    TwoHosts t;
    auto bad = Packet(ch::kPacketRegisterClient, "hostc:X:1");
    StampDatagram(bad.data(), static_cast<uint32_t>(bad.size()), VersionBytes("2.07.00"));
    bad[18] ^= 1;
    size_t addresses = t.a.broker->RemoteAddressCount();
    for (int i = 0; i < 10; ++i) t.a.broker->HandleRemotePacket(kC, bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(t.a.log.Count("CRC Error on data from remote host: 192.168.77.3"), 3);
    t.a.broker->HandleRemotePacket(kC + 1, bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(t.a.log.Count("CRC Error on data from remote host: 192.168.77.4"), 1);
    t.a.clock.seconds += 11;
    t.a.broker->HandleRemotePacket(kC, bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(t.a.log.Count("CRC Error on data from remote host: 192.168.77.3"), 4);
    EXPECT_EQ(t.a.log.Count("7 similar messages caused by 192.168.77.3 were not shown"), 1);
    EXPECT_EQ(t.a.broker->Tree().FindClient("hostc:X:1"), nullptr);
    EXPECT_EQ(t.a.broker->RemoteAddressCount(), addresses + 2);
    // Silent addresses without a record are forgotten; the live host stays.
    t.a.clock.seconds += 60;
    t.b.broker->SendControlPacket(ch::kPacketStillAlive);
    t.net.Pump();
    t.a.clock.seconds += 50;
    t.a.broker->Sweep();
    EXPECT_EQ(t.a.broker->RemoteAddressCount(), addresses);
    EXPECT_NE(t.a.broker->Tree().FindClient("hostb:PX:1"), nullptr);
}

}  // namespace
}  // namespace px::test
