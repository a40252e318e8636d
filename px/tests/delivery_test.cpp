// Broker engine: registration records, request checks, routing by key, intervals, one copy per client, flow control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <random>

#include "core_fakes.hpp"
#include "testing/packet_bytes.hpp"

namespace px::test {
namespace {

TEST(RegistrationTest, NamesInstancesAndSizesAreCheckedBeforeAChannelIsMade) {
    Harness h;
    uint32_t f = 0, t = 0;
    auto a = h.broker->AddLocalClient("NAV", f, t);
    ASSERT_TRUE(a);
    EXPECT_EQ(f, 32768u);
    EXPECT_EQ(t, 32768u);
    EXPECT_EQ(CBroker::ChannelBaseName(**a), "PX-hosta-NAV-1");

    struct Case {
        const char* name;
        uint32_t from, to;
        bool ok;
        RegisterRefusal why;
    } cases[] = {
        {"h:a:7", 0, 0, true, {}},
        {"h:a:7", 0, 0, false, RegisterRefusal::IdentityTaken},
        {"h:a:0", 0, 0, false, RegisterRefusal::BadInstance},
        {"h:a:*", 0, 0, false, RegisterRefusal::BadInstance},
        {"hosta:PX:1", 0, 0, false, RegisterRefusal::IdentityTaken},  // the broker's own client
        {"h:a:3:msg", 0, 0, false, RegisterRefusal::BadName},
        {"../x", 0, 0, false, RegisterRefusal::BadName},
        {"a,b", 0, 0, false, RegisterRefusal::BadName},
        {"", 0, 0, false, RegisterRefusal::BadName},
        {"SIZES", 65536, 4096, true, {}},
        {"SIZES", 4095, 0, false, RegisterRefusal::BadSizes},
        {"SIZES", 0, 0x7FFFFFFF, false, RegisterRefusal::BadSizes},
    };
    for (const auto& c : cases) {
        uint32_t ff = c.from, tt = c.to;
        auto r = h.broker->AddLocalClient(c.name, ff, tt);
        EXPECT_EQ(bool(r), c.ok) << c.name;
        if (!r && !c.ok) {
            EXPECT_EQ(r.error(), c.why) << c.name;
        }
    }
    std::string longName(120, 'N');
    uint32_t ff = 0, tt = 0;
    EXPECT_FALSE(h.broker->AddLocalClient(longName, ff, tt));  // base name above 114 characters

    // A client named like the broker's own client gets its own key.
    CClient* px = h.Add("PX");
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px->key.Text(), "hosta:PX:2");
}

TEST(RequestTest, MalformedAndUnknownRequestsAreWarnedAndDropped) {
    Harness h;
    CClient* c = h.Add("NAV");
    std::vector<uint8_t> shortPacket(10, 0x33);
    EXPECT_EQ(h.Send(c, shortPacket), RequestResult::Handled);
    EXPECT_EQ(h.log.Count("WARNING - Unexpected short packet received from hosta:NAV:1"), 1);

    auto noZero = Packet(ch::kPacketPublish, "M");
    noZero.pop_back();  // the key's zero byte
    noZero.push_back('x');
    h.Send(c, noZero);
    EXPECT_EQ(h.log.Count("key without its zero byte"), 1);
    EXPECT_TRUE(c->publications.empty());

    h.Send(c, Packet(7, "Command"));
    EXPECT_EQ(h.log.Count("WARNING - hosta:NAV:1 sent unknown message: 0x7"), 1);
    h.Send(c, Packet(ch::kPacketStillAlive, ""));
    EXPECT_EQ(h.log.Count("hosta:NAV:1 sent still alive message (it must be old)"), 1);

    h.Send(c, Packet(ch::kPacketPublish, "a:b"));
    EXPECT_EQ(h.log.Count("sent an invalid key"), 1);
    // Keys that cannot have been declared are simply not found, with the usual warnings.
    h.Send(c, Packet(ch::kPacketUnpublish, "a:b"));
    EXPECT_EQ(h.log.Count("WARNING - Client hosta:NAV:1 unpublished non published message a:b"), 1);
    h.Send(c, Packet(ch::kPacketData, "a:b", "x", 1));
    EXPECT_EQ(h.log.Count("WARNING - Message a:b for client hosta:NAV:1 was not published"), 1);
    h.Send(c, Packet(ch::kPacketUnsubscribe, ""));
    EXPECT_EQ(h.log.Count("WARNING - Client hosta:NAV:1 canceled non-existing subscription to "), 1);
    EXPECT_EQ(h.log.Count("sent an invalid key"), 1);

    // The log's time stamp is the broker's time as the layout library prints a Gps time
    // (whole seconds, rounded): 1000000000.6 s after 1980-01-06 is 14/09/2011 01:46:40.6.
    h.clock.seconds = 1000000000.6;
    h.broker->Information("stamp");
    EXPECT_EQ(h.log.lines.back().second, "14/09/2011 01:46:41 - stamp");

    uint32_t ask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    h.Send(c, Packet(ch::kPacketBufferSizes, "Command", ask, 8));
    auto reply = h.Chan(c).TakeReply();
    ASSERT_EQ(reply.size(), 8u);
    uint32_t sizes[2];
    std::memcpy(sizes, reply.data(), 8);
    EXPECT_EQ(sizes[0], 32768u);
    EXPECT_EQ(sizes[1], 32768u);

    // A 16-byte unregister removes the client and, as the last one, closes the broker.
    std::vector<uint8_t> unreg(16, 0);
    unreg[0] = 0x33;
    unreg[1] = ch::kPacketUnregister;
    EXPECT_EQ(h.Send(c, unreg), RequestResult::Unregister);
    EXPECT_EQ(h.broker->Tree().FindClient("hosta:NAV:1"), nullptr);
    EXPECT_EQ(h.window.exits, 1);
}

TEST(WireTest, TheClientLibrarysRequestBytesBecomeTheDeliveryBytesItReads) {
    using namespace orvek::testing;
    Harness h;
    CClient* sub = h.Add("SUB");
    CClient* pub = h.Add("PUB");
    ASSERT_EQ(pub->key.Text(), "hosta:PUB:1");
    EXPECT_EQ(h.Send(sub, HexBytes(kSubscribeGyroBytes)), RequestResult::Handled);
    ASSERT_EQ(sub->subscriptions.size(), 1u);
    EXPECT_EQ(sub->subscriptions.begin()->first, "*:*:*:PRX~Gyro");
    EXPECT_EQ(sub->subscriptions.begin()->second->interval, 250u);
    EXPECT_EQ(sub->subscriptions.begin()->second->value, 0x2Au);
    h.Send(pub, HexBytes(kPublishGyroBytes));
    h.Send(pub, HexBytes(kDataGyroBytes));
    const auto got = h.Chan(sub).TakeAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], HexBytes(kDeliveryGyroBytes));
    // A command is answered in place: the host name with its zero byte.
    EXPECT_EQ(h.Send(sub, HexBytes(kHostNameCommandBytes)), RequestResult::Replied);
    EXPECT_EQ(h.Chan(sub).TakeReply(), (std::vector<uint8_t>{'h', 'o', 's', 't', 'a', 0}));
}

TEST(RequestTest, BadLayoutIsRefusedWithAWarningAndTheFirstDescriptionStays) {
    Harness h;
    CClient* c = h.Add("NAV");
    std::vector<uint8_t> bad(31, 0);
    bad[0] = 3;
    uint16_t lying = 200;
    std::memcpy(bad.data() + 12, &lying, 2);
    h.Send(c, Packet(ch::kPacketPublish, "M1", bad.data(), 31));
    EXPECT_EQ(h.log.Count("Invalid layout description for publication hosta:NAV:1:M1 refused"), 1);
    ASSERT_EQ(c->publications.count("M1"), 1u);
    EXPECT_TRUE(c->publications["M1"]->description.empty());

    // A sound block: one field "Text", pool "Text\0".
    std::vector<uint8_t> good(31, 0);
    good[0] = 3;
    good[1] = 4;
    uint16_t len = 31, count = 1;
    std::memcpy(good.data() + 12, &len, 2);
    std::memcpy(good.data() + 14, &count, 2);
    good[16] = 1;
    std::memcpy(good.data() + 26, "Text", 5);
    h.Send(c, Packet(ch::kPacketPublish, "M2", good.data(), 31));
    EXPECT_EQ(c->publications["M2"]->description.size(), 31u);
    h.Send(c, Packet(ch::kPacketPublish, "M2"));
    EXPECT_EQ(h.log.Count("Duplicate publish of M2 by client hosta:NAV:1"), 1);
    EXPECT_EQ(c->publications["M2"]->description.size(), 31u);
}

TEST(DeliveryTest, KeysRouteToExactWildcardAndSubKeySubscribers) {
    Harness h;
    CClient* pub = h.Add("NAV");
    struct Sub {
        const char* key;
        bool getsPlain;  // PRX~Pos (no sub-key)
        bool getsRov1;   // PRX~Pos@ROV1
    } subs[] = {
        {"hosta:NAV:1:PRX~Pos", true, true}, {"*:*:*:PRX~*", true, true},          {"local:NAV:*:PRX~Pos", true, true},
        {"*:*:*:PRX~Pos@ROV1", false, true}, {"*:*:*:PRX~Pos@ROV2", false, false}, {"*:SON:*:PRX~Pos", false, false},
        {"*:*:2:PRX~Pos", false, false},     {"otherhost:*:*:*", false, false},
    };
    std::vector<CClient*> clients;
    for (size_t i = 0; i < std::size(subs); ++i) {
        CClient* c = h.Add("SUB");
        h.Send(c, SubscribePacket(subs[i].key, 0, static_cast<uint32_t>(100 + i)));
        clients.push_back(c);
    }
    // Publications declared after the subscriptions are linked at publish time.
    h.Send(pub, Packet(ch::kPacketPublish, "PRX~Pos"));
    h.Send(pub, Packet(ch::kPacketPublish, "PRX~Pos@ROV1"));
    h.Send(pub, Packet(ch::kPacketData, "PRX~Pos", "plain", 5, 1234.5));
    h.Send(pub, Packet(ch::kPacketData, "PRX~Pos@ROV1", "rov1", 4, 99.0));

    for (size_t i = 0; i < std::size(subs); ++i) {
        auto got = h.Chan(clients[i]).TakeAll();
        size_t expected = (subs[i].getsPlain ? 1 : 0) + (subs[i].getsRov1 ? 1 : 0);
        ASSERT_EQ(got.size(), expected) << subs[i].key;
        size_t at = 0;
        if (subs[i].getsPlain) {
            Parsed p = Parse(got[at++]);
            EXPECT_EQ(p.kind, ch::kPacketData);
            EXPECT_EQ(p.key, "hosta:NAV:1:PRX~Pos");
            EXPECT_EQ(p.value, 100 + i);
            EXPECT_EQ(p.body, "plain");
            EXPECT_EQ(p.time, 1234.5);  // the publisher's header, unchanged
        }
        if (subs[i].getsRov1) {
            Parsed p = Parse(got[at++]);
            EXPECT_EQ(p.key, "hosta:NAV:1:PRX~Pos@ROV1");
            EXPECT_EQ(p.body, "rov1");
        }
    }
    // Data under a key the client never published: a warning, no delivery.
    h.Send(pub, Packet(ch::kPacketData, "PRX~Other", "x", 1));
    EXPECT_EQ(h.log.Count("Message PRX~Other for client hosta:NAV:1 was not published"), 1);
    EXPECT_TRUE(h.Chan(clients[1]).TakeAll().empty());
    // The same message sent again and again is delivered each time, until it is unpublished.
    for (int i = 0; i < 2; ++i) h.Send(pub, Packet(ch::kPacketData, "PRX~Pos@ROV1", "again", 5));
    EXPECT_EQ(h.Chan(clients[2]).TakeAll().size(), 2u);
    h.Send(pub, Packet(ch::kPacketUnpublish, "PRX~Pos@ROV1"));
    h.Send(pub, Packet(ch::kPacketData, "PRX~Pos@ROV1", "gone", 4));
    EXPECT_EQ(h.log.Count("Message PRX~Pos@ROV1 for client hosta:NAV:1 was not published"), 1);
    EXPECT_TRUE(h.Chan(clients[2]).TakeAll().empty());
}

TEST(DeliveryTest, OneCopyPerClientWithTheValueOfTheFirstLinkedSubscription) {
    Harness h;
    CClient* pub = h.Add("NAV");
    CClient* sub = h.Add("SUB");
    h.Send(pub, Packet(ch::kPacketPublish, "M"));
    h.Send(sub, SubscribePacket("*:*:*:M", 0, 0x11));
    h.Send(sub, SubscribePacket("*:NAV:*:*", 0, 0x22));
    h.Send(sub, SubscribePacket("*:*:*:M", 500, 0x33));  // duplicate: first interval and value stay
    EXPECT_EQ(h.log.Count("Duplicate subscribe to *:*:*:M by client hosta:SUB:1"), 1);
    for (int i = 0; i < 3; ++i) h.Send(pub, Packet(ch::kPacketData, "M", "d", 1));
    auto got = h.Chan(sub).TakeAll();
    ASSERT_EQ(got.size(), 3u);
    for (auto& g : got) EXPECT_EQ(Parse(g).value, 0x11u);

    // On behalf of the publisher: delivered with kind 10, once.
    CClient* other = h.Add("OTHER");
    h.Send(other, Packet(ch::kPacketDataOnBehalf, "hosta:NAV:1:M", "b", 1));
    got = h.Chan(sub).TakeAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Parse(got[0]).kind, ch::kPacketDataOnBehalf);
    h.Send(other, Packet(ch::kPacketDataOnBehalf, "hosta:NAV:9:M", "b", 1));
    EXPECT_EQ(h.log.Count("hosta:OTHER:1 tried to send message hosta:NAV:9:M on behalf of non-existing client"), 1);
}

TEST(DeliveryTest, MinimumIntervalPassesAboutEveryFourthMessageAndCountsAcrossMidnight) {
    Harness h;
    CClient* pub = h.Add("NAV");
    CClient* sub = h.Add("SUB");
    CClient* all = h.Add("ALL");
    h.Send(pub, Packet(ch::kPacketPublish, "M"));
    h.Send(sub, SubscribePacket("*:*:*:M", 1000, 1));
    h.Send(all, SubscribePacket("*:*:*:M", 0, 2));
    // Every 300 ms, starting 1.5 s before local midnight.
    std::vector<int> passed;
    uint32_t t = 86400000u - 1500u;
    for (int i = 0; i < 12; ++i) {
        h.clock.msOfDay = t;
        h.Send(pub, Packet(ch::kPacketData, "M", &i, 4));
        if (!h.Chan(sub).TakeAll().empty()) passed.push_back(i);
        t = (t + 300) % 86400000u;
    }
    // The first message passes at once; then one per interval (more than 1000 ms later).
    EXPECT_EQ(passed, (std::vector<int>{0, 4, 8}));
    EXPECT_EQ(h.Chan(all).TakeAll().size(), 12u);
}

TEST(FlowControlTest, LossEpisodeGivesOneNoticeBeforeTheNextDataEvenWhenTheRingHadNoRoom) {
    Harness h;
    CClient* pub = h.Add("NAV");
    CClient* slow = h.Add("SLOW", 4096, 4096);
    CClient* watcher = h.Add("WATCH");
    h.Send(pub, Packet(ch::kPacketPublish, "M"));
    h.Send(slow, SubscribePacket("*:*:*:M"));
    h.Send(watcher, SubscribePacket("*:*:*:ALA~PXAlarm"));
    // Fill the slow ring to the last byte with messages exactly its size, so not even the notice fits.
    std::string body(4079 - 16 - 14 - 4, 'x');  // one delivery of capacity - 5 bytes
    h.Send(pub, Packet(ch::kPacketData, "M", body.data(), static_cast<uint32_t>(body.size())));
    for (int i = 0; i < 3; ++i)
        h.Send(pub, Packet(ch::kPacketData, "M", body.data(), static_cast<uint32_t>(body.size())));
    EXPECT_EQ(slow->failedDeliveries, 3u);
    // One alarm set for the episode, published with the client's identity.
    EXPECT_EQ(h.log.Count("ALARM SET - Couldn't send message to client hosta:SLOW:1"), 1);
    auto alarms = h.Chan(watcher).TakeAll();
    ASSERT_EQ(alarms.size(), 1u);
    Parsed a = Parse(alarms[0]);
    ASSERT_EQ(a.body.size(), 276u);
    uint32_t severity, identity;
    int32_t setFlag;
    std::memcpy(&severity, a.body.data() + 8, 4);
    std::memcpy(&identity, a.body.data() + 268, 4);
    std::memcpy(&setFlag, a.body.data() + 272, 4);
    EXPECT_EQ(severity, 10u);
    EXPECT_EQ(setFlag, 1);
    EXPECT_EQ(identity, slow->identity);
    EXPECT_STREQ(a.body.c_str() + 12, "Couldn't send message to client hosta:SLOW:1");

    // The client reads; the next message is preceded by exactly one notice.
    EXPECT_EQ(h.Chan(slow).TakeAll().size(), 1u);
    std::string small = "y";
    h.Send(pub, Packet(ch::kPacketData, "M", small.data(), 1));
    h.Send(pub, Packet(ch::kPacketData, "M", small.data(), 1));
    auto got = h.Chan(slow).TakeAll();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 16u);
    EXPECT_EQ(got[0][1], ch::kPacketFlowControlNotice);
    EXPECT_EQ(Parse(got[1]).body, "y");
    EXPECT_EQ(Parse(got[2]).body, "y");

    // A second episode gets its own notice; the alarm is reset only by a good delivery more than 10 s after it was set.
    h.Send(pub, Packet(ch::kPacketData, "M", body.data(), static_cast<uint32_t>(body.size())));
    h.Send(pub, Packet(ch::kPacketData, "M", body.data(), static_cast<uint32_t>(body.size())));
    EXPECT_EQ(h.Chan(slow).TakeAll().size(), 1u);  // the big one; the notice found no room
    h.clock.seconds += 11.0;
    h.Send(pub, Packet(ch::kPacketData, "M", small.data(), 1));
    got = h.Chan(slow).TakeAll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][1], ch::kPacketFlowControlNotice);
    EXPECT_EQ(h.log.Count("ALARM RESET - Client hosta:SLOW:1 is reading messages again"), 1);
    EXPECT_EQ(h.log.Count("ALARM SET - Couldn't send message to client hosta:SLOW:1"), 1);
}

TEST(FlowControlTest, AnAlarmRaisedDuringADeliveryLeavesThatDeliveryWhole) {
    Harness h;
    CClient* pub = h.Add("NAV");
    CClient* full = h.Add("FULL", 4096, 4096);
    CClient* both = h.Add("BOTH");
    CClient* last = h.Add("LAST");
    h.Send(pub, Packet(ch::kPacketPublish, "M"));
    h.Send(full, SubscribePacket("*:*:*:M"));
    h.Send(both, SubscribePacket("*:*:*:M", 0, 7));
    h.Send(both, SubscribePacket("*:*:*:ALA~*", 0, 8));
    h.Send(last, SubscribePacket("*:*:*:M", 0, 9));
    std::string big(5000, 'b');  // never fits the 4096-byte ring: the alarm fires inside the loop
    h.Send(pub, Packet(ch::kPacketData, "M", big.data(), static_cast<uint32_t>(big.size())));
    auto b = h.Chan(both).TakeAll();
    ASSERT_EQ(b.size(), 2u);
    int data = 0, alarm = 0;
    for (auto& p : b) {
        Parsed q = Parse(p);
        if (q.key == "hosta:NAV:1:M") {
            ++data;
            EXPECT_EQ(q.value, 7u);
            EXPECT_EQ(q.body, big);
        } else {
            ++alarm;
            EXPECT_EQ(q.value, 8u);
        }
    }
    EXPECT_EQ(data, 1);
    EXPECT_EQ(alarm, 1);
    auto l = h.Chan(last).TakeAll();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(Parse(l[0]).value, 9u);
    EXPECT_EQ(Parse(l[0]).body, big);
}

TEST(FlowControlTest, AClientWhoseChannelBreaksDuringADeliveryIsDroppedAfterIt) {
    Harness h;
    CClient* pub = h.Add("NAV");
    CClient* a = h.Add("A");
    CClient* bad = h.Add("BAD");
    CClient* c = h.Add("C");
    h.Send(pub, Packet(ch::kPacketPublish, "M"));
    for (CClient* s : {a, bad, c}) h.Send(s, SubscribePacket("*:*:*:M"));
    // Its notify queue is broken, or another holder keeps its writer mutex.
    for (ch::SendResult code : {ch::SendResult::Broken, ch::SendResult::MutexFailed}) {
        SCOPED_TRACE(ch::Code(code));
        CClient* victim = h.Add("VICTIM");
        h.Send(victim, SubscribePacket("*:*:*:M"));
        h.Chan(victim).failWith = code;
        const int x = 5;
        h.Send(pub, Packet(ch::kPacketData, "M", &x, 4));
        // The publication's loop went on past it, and the others got the message.
        EXPECT_EQ(h.Chan(a).TakeAll().size(), 1u);
        EXPECT_EQ(h.Chan(c).TakeAll().size(), 1u);
        const std::string key = victim->key.Text();
        const int before = h.log.Count("Channel of client " + key + " is broken");
        ASSERT_NE(h.broker->Tree().FindClient(key), nullptr) << "dropped only between requests";
        EXPECT_TRUE(h.broker->DropBrokenClients());
        EXPECT_EQ(h.broker->Tree().FindClient(key), nullptr);
        EXPECT_EQ(h.log.Count("Channel of client " + key + " is broken"), before + 1);
        EXPECT_FALSE(h.broker->DropBrokenClients());
    }
    h.Send(pub, Packet(ch::kPacketData, "M", "y", 1));
    EXPECT_EQ(h.Chan(bad).TakeAll().size(), 3u);  // it was never the broken one
}

TEST(RequestTest, DataReadInPlaceArriveWholeAlsoWhenTheyWrapTheRingsEnd) {
    Harness h;
    CClient* pub = h.Add("NAV", 32768, 4096);
    CClient* sub = h.Add("SUB");
    h.Send(pub, Packet(ch::kPacketPublish, "M"));
    h.Send(sub, SubscribePacket("*:*:*:M"));
    // Walk the start of the next request through the whole ring, past its end.
    for (int i = 0; i < 40; ++i) {
        std::string body(100 + i * 37 % 300, static_cast<char>('a' + i % 26));
        ASSERT_EQ(h.Send(pub, Packet(ch::kPacketData, "M", body.data(), static_cast<uint32_t>(body.size()))),
                  RequestResult::Handled);
        auto got = h.Chan(sub).TakeAll();
        ASSERT_EQ(got.size(), 1u) << i;
        EXPECT_EQ(Parse(got[0]).body, body) << i << " at " << h.Chan(pub).ToWriteIndex();
    }
    // Requests that wait behind one read in place are counted, as when it was taken first.
    EXPECT_EQ(h.broker->TotalReceive().Count(), 42.0);
}

TEST(LogTest, ControlBytesFromClientsAreShownEscaped) {
    Harness h;
    CClient* c = h.Add("NAV");
    h.Send(c, Packet(ch::kPacketData, std::string("X\x1B[2J\x07\x7F"), "d", 1));
    EXPECT_EQ(h.log.Count("Message X\\x1B[2J\\x07\\x7F for client hosta:NAV:1 was not published"), 1);
    for (const auto& [severity, line] : h.log.lines)
        for (unsigned char ch : line) EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << line;
    EXPECT_EQ(CBroker::EscapeControlBytes("a\tb\nc\x01", true), "a\tb\nc\\x01");
}

// Until the time service sets the master clock the time library counts from its first load (and
// without a time service it never stops doing so): such lines are stamped with the PC clock, UTC.
TEST(LogTest, LinesBeforeTheMasterClockIsSetAreStampedWithThePcClock) {
    Harness h;
    auto stampOf = [&](double brokerTime) {
        h.clock.seconds = brokerTime;
        h.broker->Information("stamp");
        const std::string& line = h.log.lines.back().second;
        EXPECT_EQ(line.substr(line.size() - 8), " - stamp");
        return line.substr(0, line.size() - 8);
    };
    for (double unset : {0.0, 5.0, 86400.0 * 3, 592703999.0}) {
        const std::string stamp = stampOf(unset);
        std::tm t{};
        ASSERT_NE(strptime(stamp.c_str(), "%d/%m/%Y %H:%M:%S", &t), nullptr) << stamp;
        const double lag = std::difftime(std::time(nullptr), timegm(&t));
        EXPECT_LE(std::fabs(lag), 2.0) << unset << " s gave " << stamp;
    }
    // From the earliest time the master takes, the broker's own time.
    EXPECT_EQ(stampOf(592704000.0), "18/10/1998 00:00:00");
}

// Declarations are linked through an index of keys; the links must be exactly those, and in
// the order, of a scan of every record of every client (the order decides which value a client
// with two matching subscriptions gets).
TEST(LinkTest, LinksAreThoseAndInTheOrderOfAScanOfEveryRecord) {
    Harness h;
    std::vector<CClient*> clients;
    for (const char* n : {"B", "A", "B", "C", "A", "D"}) clients.push_back(h.Add(n));
    const char* messages[] = {"PRX~Pos", "PRX~Gyro", "RAW~Depth"};
    const char* subKeys[] = {nullptr, "ROV1", "ROV2", ""};
    const char* hosts[] = {"*", "hosta", "h*"};
    const char* apps[] = {"*", "A", "B", "[AB]"};
    const char* insts[] = {"*", "1", "2"};
    const char* patterns[] = {"PRX~Pos", "PRX~*", "*", "RAW~Depth|PRX~Gyro", "!PRX~Pos", nullptr};
    const char* subPatterns[] = {nullptr, "ROV1", "ROV*", ""};
    std::mt19937 rng(20261215);
    auto pick = [&](auto& array) { return array[rng() % (sizeof array / sizeof array[0])]; };
    std::map<const CPublication*, std::vector<const CSubscription*>> expectSubs;
    std::map<const CSubscription*, std::vector<const CPublication*>> expectPubs;
    for (int step = 0; step < 600; ++step) {
        CClient* c = clients[rng() % clients.size()];
        const int what = static_cast<int>(rng() % 10);
        if (what < 4) {
            std::string key = pick(messages);
            if (const char* sk = pick(subKeys)) key += std::string("@") + sk;
            if (key.back() == '@') key.pop_back();
            if (c->publications.count(key) != 0) continue;
            h.Send(c, Packet(ch::kPacketPublish, key));
            const CPublication* p = c->publications.at(key).get();
            for (CClient* o : h.broker->Tree().Clients())
                for (auto& [k, sub] : o->subscriptions)
                    if (sub->key.Match(p->key)) {
                        expectSubs[p].push_back(sub.get());
                        expectPubs[sub.get()].push_back(p);
                    }
        } else if (what < 8) {
            std::string key = std::string(pick(hosts)) + ":" + pick(apps) + ":" + pick(insts);
            if (const char* m = pick(patterns)) {
                key += std::string(":") + m;
                if (const char* sk = pick(subPatterns)) key += std::string("@") + sk;
            }
            if (c->subscriptions.count(key) != 0) continue;
            h.Send(c, SubscribePacket(key));
            const CSubscription* s = c->subscriptions.at(key).get();
            for (CClient* o : h.broker->Tree().Clients())
                for (auto& [k, pub] : o->publications)
                    if (s->key.Match(pub->key)) {
                        expectPubs[s].push_back(pub.get());
                        expectSubs[pub.get()].push_back(s);
                    }
        } else if (what == 8 && !c->publications.empty()) {
            auto it = std::next(c->publications.begin(), static_cast<long>(rng() % c->publications.size()));
            const CPublication* p = it->second.get();
            for (auto& [s, list] : expectPubs) list.erase(std::remove(list.begin(), list.end(), p), list.end());
            expectSubs.erase(p);
            h.Send(c, Packet(ch::kPacketUnpublish, it->first));
        } else if (what == 9 && !c->subscriptions.empty()) {
            auto it = std::next(c->subscriptions.begin(), static_cast<long>(rng() % c->subscriptions.size()));
            const CSubscription* s = it->second.get();
            for (auto& [p, list] : expectSubs) list.erase(std::remove(list.begin(), list.end(), s), list.end());
            expectPubs.erase(s);
            h.Send(c, Packet(ch::kPacketUnsubscribe, it->first));
        }
    }
    size_t links = 0;
    for (CClient* o : h.broker->Tree().Clients()) {
        for (auto& [k, p] : o->publications) {
            std::vector<const CSubscription*> got(p->subscriptions.begin(), p->subscriptions.end());
            EXPECT_EQ(got, expectSubs[p.get()]) << p->key.Text();
            links += got.size();
        }
        for (auto& [k, sub] : o->subscriptions) {
            std::vector<const CPublication*> got(sub->publications.begin(), sub->publications.end());
            EXPECT_EQ(got, expectPubs[sub.get()]) << sub->key.Text();
        }
    }
    EXPECT_GT(links, 100u);
}

TEST(LifecycleTest, AutomaticExitWaitsForTheLastClientOtherThanTime) {
    Harness h;
    CClient* time = h.Add("TIME");
    CClient* a = h.Add("NAV");
    CClient* b = h.Add("SON");
    EXPECT_EQ(h.broker->TimeClientCount(), 1u);
    h.broker->UnregisterLocalClient(a);
    EXPECT_EQ(h.window.exits, 0);
    EXPECT_EQ(h.log.Count("Unregister"), 0);  // only the request path logs the unregister line
    h.broker->LinkStarted();
    h.broker->UnregisterLocalClient(b);
    EXPECT_EQ(h.window.exits, 0);  // a link in progress defers the exit ...
    h.broker->LinkEnded();
    EXPECT_EQ(h.window.exits, 1);  // ... until it ends
    (void)time;
}

// The last client leaves while a registration is under way: the exit waits for it. A client that
// completes it keeps the broker; the time service does not (the broker that started it closes, says
// why, and takes no further registration), and neither does one whose registration is given up.
TEST(LifecycleTest, AnExitHeldOffByARegistrationComesWhenOnlyTheTimeServiceCompletesIt) {
    struct Case {
        const char* what;
        const char* name;
        bool completes;
        int exits;
    };
    const Case cases[] = {
        {"the time service registers", "TIME", true, 1},
        {"another client registers", "NAV", true, 0},
        {"a registration given up", "NAV", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        CClient* first = h.Add("FIRST");
        uint32_t f = 0, t = 0;
        CClient* coming = *h.broker->AddLocalClient(c.name, f, t);
        coming->channel = std::make_unique<FakeChannel>();
        h.broker->UnregisterLocalClient(first);
        EXPECT_EQ(h.window.exits, 0);
        if (c.completes) h.broker->CompleteRegistration(coming, nullptr);
        else h.broker->AbortRegistration(coming);
        EXPECT_EQ(h.window.exits, c.exits);
        EXPECT_EQ(h.broker->Closing(), c.exits == 1);
        EXPECT_EQ(h.log.Count("No local client other than TIME left, Postex closing"), c.exits);
    }
}

TEST(LifecycleTest, SweepDropsClientsWhoseThreadEnded) {
    struct Flag : ClientWatch {
        explicit Flag(bool* e) : ended(e) {}
        bool Ended() override { return *ended; }
        bool* ended;
    };
    Harness h;
    CClient* keep = h.Add("KEEP");
    uint32_t f = 0, t = 0;
    CClient* c = *h.broker->AddLocalClient("h:FAKE:3", f, t);  // another host's identity: swept too
    c->channel = std::make_unique<FakeChannel>();
    bool ended = false;
    h.broker->CompleteRegistration(c, std::make_unique<Flag>(&ended));
    std::vector<CClient*> removed;
    h.broker->SetClientRemoved([&](CClient* r) { removed.push_back(r); });
    h.broker->Sweep();
    EXPECT_TRUE(removed.empty());
    ended = true;
    h.broker->Sweep();
    EXPECT_EQ(removed, std::vector<CClient*>{c});
    EXPECT_EQ(h.log.Count("WARNING - Local client h:FAKE:3 its thread terminated"), 1);
    EXPECT_EQ(h.window.exits, 0);
    (void)keep;
}

TEST(LifecycleTest, WhatAClientWroteBeforeItEndedIsServedBeforeItIsDropped) {
    // A client that sends and ends at once: the broker may hear of its end before it has read
    // its requests (a busy host). Its messages still reach their subscribers, and its own
    // unregistration, when it is the last thing it wrote, is what ends it.
    struct Flag : ClientWatch {
        bool Ended() override { return true; }
    };
    for (const bool saysGoodbye : {false, true}) {
        SCOPED_TRACE(saysGoodbye ? "with its unregistration" : "without it");
        Harness h;
        CClient* sub = h.Add("SUB");
        h.Send(sub, SubscribePacket("*:*:*:PRX~Pos", 0, 3));
        uint32_t f = 0, t = 0;
        CClient* pub = *h.broker->AddLocalClient("PUB", f, t);
        auto chan = std::make_unique<FakeChannel>();
        FakeChannel& written = *chan;
        pub->channel = std::move(chan);
        h.broker->CompleteRegistration(pub, std::make_unique<Flag>());
        ASSERT_TRUE(written.Request(Packet(ch::kPacketPublish, "PRX~Pos")));
        ASSERT_TRUE(written.Request(Packet(ch::kPacketData, "PRX~Pos", "one", 3)));
        ASSERT_TRUE(written.Request(Packet(ch::kPacketData, "PRX~Pos", "two", 3)));
        if (saysGoodbye) {
            ASSERT_TRUE(written.Request(Packet(ch::kPacketUnregister, "")));
        }
        h.broker->Sweep();
        EXPECT_EQ(h.broker->Tree().FindClient("hosta:PUB:1"), nullptr);
        std::vector<std::string> bodies;
        for (auto& d : h.Chan(sub).TakeAll())
            if (Parse(d).kind == ch::kPacketData) bodies.push_back(Parse(d).body);
        EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(h.log.Count("Unregister of local client: hosta:PUB:1"), saysGoodbye ? 1 : 0);
        EXPECT_EQ(h.log.Count("WARNING - Local client hosta:PUB:1 its thread terminated"), saysGoodbye ? 0 : 1);
    }
}

TEST(StatusTest, RegistrationsAndDeclarationsArePublishedAsStatusMessages) {
    Harness h;
    CClient* w = h.Add("WATCH");
    h.Send(w, SubscribePacket("*:PX:*:VLK~*"));
    CClient* c = h.Add("NAV");
    h.Send(c, SubscribePacket("local:*:*:M", 1000, 0x2A));
    auto got = h.Chan(w).TakeAll();
    ASSERT_EQ(got.size(), 3u);  // its own subscription, then NAV's registration and subscription
    EXPECT_EQ(Parse(got[0]).body, "hosta:WATCH:1,*:PX:*:VLK~*:0x0:0");
    EXPECT_EQ(Parse(got[1]).key, "hosta:PX:1:VLK~RegisterClient");
    EXPECT_EQ(Parse(got[1]).body, "hosta:NAV:1");  // no zero byte
    EXPECT_EQ(Parse(got[2]).key, "hosta:PX:1:VLK~SubscribeMessage");
    EXPECT_EQ(Parse(got[2]).body, "hosta:NAV:1,hosta:*:*:M:0x2A:1000");
}

TEST(TraceTest, TracedRequestsPublicationsAndDeliveriesAreLoggedWhole) {
    Harness h;
    CClient* pub = h.Add("NAV");
    CClient* sub = h.Add("SUB");
    pub->trace = true;
    // A layout of one text field: the broker's own status layout.
    const auto& layout = h.broker->OwnClient()->publications.at("VLK~RegisterClient")->description;
    ASSERT_FALSE(layout.empty());
    h.Send(pub, Packet(ch::kPacketPublish, "TXT", layout.data(), static_cast<uint32_t>(layout.size())));
    EXPECT_EQ(h.log.Count("hosta:NAV:1->PublishMessage(TXT)"), 1);
    h.Send(sub, SubscribePacket("*:NAV:*:TXT"));
    pub->publications.at("TXT")->trace = true;
    sub->subscriptions.at("*:NAV:*:TXT")->trace = true;

    // A printable body longer than a log text: both extra lines carry it whole, without a time.
    const std::string body = std::string(150, 'a') + std::string(150, 'b');
    size_t before = h.log.lines.size();
    h.Send(pub, Packet(ch::kPacketData, "TXT", body.data(), static_cast<uint32_t>(body.size())));
    std::vector<std::pair<int, std::string>> lines(h.log.lines.begin() + static_cast<long>(before), h.log.lines.end());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].second.find(" - hosta:NAV:1:TXT -> 300 bytes"), std::string::npos);
    EXPECT_NE(lines[1].second.find(body), std::string::npos);  // the printed record
    EXPECT_EQ(lines[1].second.find(" - "), std::string::npos);
    EXPECT_NE(lines[2].second.find(" - hosta:NAV:1:TXT -> hosta:SUB:1-*:NAV:*:TXT - 300 bytes"), std::string::npos);
    EXPECT_EQ(lines[3], (std::pair<int, std::string>{kSeverityInfo, body}));

    // Four bytes that cannot be printed: the delivery's information line only.
    const uint8_t raw[4] = {0x01, 0x02, 0x90, 0xFF};
    before = h.log.lines.size();
    h.Send(pub, Packet(ch::kPacketData, "TXT", raw, 4));
    EXPECT_EQ(h.log.Count("hosta:SUB:1-*:NAV:*:TXT - 4 bytes"), 1);
    EXPECT_NE(h.log.lines.back().second.find("hosta:SUB:1-*:NAV:*:TXT - 4 bytes"), std::string::npos);
}

}  // namespace
}  // namespace px::test
