// Records between brokers: broadcast addresses, datagram check sums, client lists built and walked.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "channel/crc16.hpp"
#include "core/interbroker.hpp"
#include "core_fakes.hpp"

namespace px::test {
namespace {

uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

TEST(InterBrokerTest, BroadcastAddressFollowsTheAddressClass) {
    EXPECT_EQ(ClassfulBroadcast(Ip("10.1.2.3")), Ip("10.255.255.255"));
    EXPECT_EQ(ClassfulBroadcast(Ip("172.16.5.4")), Ip("172.16.255.255"));
    EXPECT_EQ(ClassfulBroadcast(Ip("192.168.1.7")), Ip("192.168.1.255"));
    EXPECT_EQ(ClassfulBroadcast(Ip("224.0.0.1")), Ip("224.0.0.1"));
    uint32_t v = VersionBytes("2.07.00");
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 7);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 0);
}

TEST(InterBrokerTest, DatagramsAreStampedAndAChangedByteIsRefused) {
    auto p = Packet(ch::kPacketRegisterClient, "hostb:NAV:1");
    StampDatagram(p.data(), static_cast<uint32_t>(p.size()), VersionBytes("2.07.00"));
    auto d = ParseDatagram(p.data(), static_cast<uint32_t>(p.size()));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->oldForm);
    EXPECT_EQ(d->header.kind, ch::kPacketRegisterClient);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->body)), "hostb:NAV:1");
    EXPECT_TRUE(CheckSumRight(p.data(), static_cast<uint32_t>(p.size())));
    p[20] ^= 1;
    auto bad = ParseDatagram(p.data(), static_cast<uint32_t>(p.size()));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), DatagramError::BadCrc);
    // The reader thread marks the datagrams whose check sum it found right; only those skip it.
    EXPECT_FALSE(CheckSumRight(p.data(), static_cast<uint32_t>(p.size())));
    EXPECT_TRUE(ParseDatagram(p.data(), static_cast<uint32_t>(p.size()), true));
    // A header-only datagram has check sum 0; fewer than 16 bytes of the new form are refused.
    std::vector<uint8_t> h(16, 0);
    h[1] = ch::kPacketStillAlive;
    StampDatagram(h.data(), 16, 0);
    EXPECT_EQ(h[2], 0);
    EXPECT_EQ(h[3], 0);
    EXPECT_EQ(ParseDatagram(h.data(), 10).error(), DatagramError::TooShort);
    // Old form: the kind byte, then the body.
    uint8_t old[] = {0x85};
    auto o = ParseDatagram(old, 1);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->oldForm);
    EXPECT_EQ(o->header.kind, 0x85);
}

// The check sum of every datagram, taken eight bytes at a time, must be the byte-by-byte one of
// older brokers for every length, start and byte value (bytes above 0x7F enter sign-extended).
TEST(InterBrokerTest, TheCheckSumIsTheByteByByteOneForEveryLengthAndByte) {
    uint16_t table[256];
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000u) ? ((c << 1) ^ 0x1021u) : (c << 1);
        table[i] = static_cast<uint16_t>(c);
    }
    auto byByte = [&](const uint8_t* p, size_t n) {
        uint16_t crc = 0xFFFF;
        for (size_t i = 0; i < n; ++i) {
            const auto s = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(p[i])));
            crc = static_cast<uint16_t>(table[crc >> 8] ^ ((crc << 8) & 0xFF00) ^ s);
        }
        return static_cast<uint16_t>(~crc);
    };
    std::vector<uint8_t> bytes(5000);
    uint32_t x = 20261216;
    for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    for (size_t n = 0; n <= 70; ++n)
        for (size_t at = 0; at < 8; ++at)
            ASSERT_EQ(ch::PacketCrc16(bytes.data() + at, n), byByte(bytes.data() + at, n)) << n << " at " << at;
    for (size_t n : {4096u, 4113u, 4991u})
        EXPECT_EQ(ch::PacketCrc16(bytes.data() + 3, n), byByte(bytes.data() + 3, n)) << n;
    const std::vector<uint8_t> high(40, 0xFF);
    EXPECT_EQ(ch::PacketCrc16(high.data(), high.size()), byByte(high.data(), high.size()));
    EXPECT_EQ(ch::PacketCrc16("abc", 3), 0x2D87);
}

TEST(InterBrokerTest, TheListOfABrokerWithoutClientsHoldsItsOwnClientAndSevenPublications) {
    Harness h("hostb");
    std::vector<uint8_t> list;
    ASSERT_TRUE(BuildClientList(list, ch::kPacketClientListReply, VersionBytes("2.07.00"), 0.0, {h.broker->OwnClient()},
                                kMaxLinkList));
    EXPECT_EQ(list.size(), 480u + 2 * std::string("hostb").size());
    std::vector<std::string> clients, pubs;
    size_t subs = 0;
    ClientListVisitor v;
    v.client = [&](std::string_view k) { clients.emplace_back(k); };
    v.publication = [&](std::string_view k, const uint8_t*, uint32_t) { pubs.emplace_back(k); };
    v.subscription = [&](std::string_view, uint32_t, uint32_t) { ++subs; };
    EXPECT_EQ(WalkClientList(list.data() + 17, static_cast<uint32_t>(list.size() - 17), v), 8u);
    EXPECT_EQ(clients, std::vector<std::string>{"hostb:PX:1"});
    EXPECT_EQ(pubs.size(), 7u);
    EXPECT_EQ(subs, 0u);
}

TEST(InterBrokerTest, ACutListIsWalkedUpToItsLastWholeItem) {
    Harness h("hostb");
    CClient* c = h.Add("NAV");
    h.Send(c, Packet(ch::kPacketPublish, "M"));
    h.Send(c, SubscribePacket("*:*:*:X", 250, 9));
    std::vector<uint8_t> list;
    ASSERT_TRUE(BuildClientList(list, ch::kPacketClientListReply, 0, 0.0, {c}, kMaxLinkList));
    std::vector<std::pair<std::string, uint32_t>> subs;
    ClientListVisitor v;
    v.subscription = [&](std::string_view k, uint32_t interval, uint32_t value) {
        subs.emplace_back(std::string(k), interval + value);
    };
    EXPECT_EQ(WalkClientList(list.data() + 17, static_cast<uint32_t>(list.size() - 17), v), 3u);
    EXPECT_EQ(subs, (std::vector<std::pair<std::string, uint32_t>>{{"*:*:*:X", 259}}));
    // Every cut of the list walks without reading past its end and keeps the whole items before.
    for (size_t n = 17; n < list.size(); ++n) {
        ClientListVisitor none;
        EXPECT_LE(WalkClientList(list.data() + 17, static_cast<uint32_t>(n - 17), none), 3u);
    }
    // A list too large for its buffer is refused whole.
    EXPECT_FALSE(BuildClientList(list, ch::kPacketClientListReply, 0, 0.0, {c}, 30));
}

}  // namespace
}  // namespace px::test
