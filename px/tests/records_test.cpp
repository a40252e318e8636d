// Broker records: key splitting and matching, instance numbering, tree removal, the key index and statistics texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "basekit/file_match.hpp"
#include "core/records.hpp"

namespace px {
namespace {

TEST(CMsgKeyTest, SplitsFieldsWithDefaultsAndAbsentParts) {
    CMsgKey a("h:a:0:m");
    EXPECT_EQ(a.Host(), "h");
    // Instance "0" is given back as "*", so a key written with instance 0 matches every instance
    // number.
    EXPECT_EQ(a.Instance(), "*");
    ASSERT_TRUE(a.Message());
    EXPECT_EQ(*a.Message(), "m");
    EXPECT_FALSE(a.SubKey());

    CMsgKey b("h:a");
    // A missing instance reads as "?" and not as the "*" that "0" gives. A missing message stays
    // an empty optional rather than an empty string, so it must be tested before it is
    // dereferenced.
    EXPECT_EQ(b.Instance(), "?");
    EXPECT_FALSE(b.Message());
    EXPECT_FALSE(b.SubKey());
    EXPECT_FALSE(b.Complete());

    CMsgKey c("hostA:NAV:2:PRX~Position@ROV1");
    EXPECT_EQ(c.Application(), "NAV");
    EXPECT_EQ(c.InstanceNumber(), 2u);
    // ExactText joins message and sub-key again, with the "@" between them.
    EXPECT_EQ(c.ExactText(), "PRX~Position@ROV1");

    // "!" belongs to a wildcard field; it does not end the key.
    CMsgKey d("*:*:*:RAW~*&!*Gps*");
    ASSERT_TRUE(d.Message());
    EXPECT_EQ(*d.Message(), "RAW~*&!*Gps*");
}

TEST(CMsgKeyTest, MatchesFieldByFieldWithWildcardExpressions) {
    struct Case {
        const char* pattern;
        const char* key;
        bool match;
    } cases[] = {
        {"hosta:NAV:1:PRX~Pos", "hosta:NAV:1:PRX~Pos", true},
        {"hosta:NAV:1:PRX~Pos", "hosta:NAV:2:PRX~Pos", false},
        {"*:*:*:PRX~*", "hosta:NAV:1:PRX~Pos", true},
        {"*:*:*:PRX~*", "hosta:NAV:1:RAW~Pos", false},
        {"*:*:*:PRX~Pos", "hosta:NAV:1:PRX~Pos@ROV1", true},   // no sub-key: any sub-key
        {"*:*:*:PRX~Pos@ROV1", "hosta:NAV:1:PRX~Pos", false},  // sub-key wanted, none given
        {"*:*:*:PRX~Pos@ROV*", "hosta:NAV:1:PRX~Pos@ROV2", true},
        {"*:*:*:RAW~*&!*Gps*", "h:a:1:RAW~Gyro", true},
        {"*:*:*:RAW~*&!*Gps*", "h:a:1:RAW~GpsPos", false},
        {"*:N[AB]V|SON:0:*", "h:SON:3:x", true},
        {"*:*:*", "h:a:1:m", true},   // no message field: anything
        {"*:*:*:m", "h:a:1", false},  // message wanted, none given
    };
    // In "N[AB]V|SON" the bar separates alternatives, so SON matches by the second one, and
    // instance 0 then accepts the 3. In "RAW~*&!*Gps*" both sides of "&" must hold: RAW~GpsPos
    // passes the first but contains Gps, so the negated second part rejects it.
    for (const auto& c : cases)
        EXPECT_EQ(CMsgKey(c.pattern).Match(CMsgKey(c.key)), c.match) << c.pattern << " / " << c.key;
}

// A field that is a plain text or "*" is matched without MultiFileMatch: the answer must be
// MultiFileMatch's for every field, pattern and text, the instance "0" (read as "*") included.
TEST(CMsgKeyTest, EveryFieldMatchesAsMultiFileMatchSaysWhateverItsPattern) {
    // Besides plain texts and "*", the patterns include near misses such as "**", "\\*", "!a" and
    // a lone "]". A shortcut that wrongly took one of these for plain text would give a different
    // answer from MultiFileMatch.
    const char* patterns[] = {"a",   "ab",  "",   "*",    "**",  "?",  "a*", "*b", "[ab]", "[!a]", "!a",
                              "!!a", "a|b", "a|", "*&!b", "\\*", "\\", "]",  "-",  "0",    "1"};
    // Several texts are themselves pattern characters, to show up a comparison that treats the
    // text as a pattern.
    const char* texts[] = {"", "a", "b", "ab", "*", "!a", "]", "-", "\\", "0", "1", "ba"};
    for (const char* p : patterns) {
        for (const char* t : texts) {
            const bool expect = basekit::MultiFileMatch(t, p) != 0;
            // Host, application and instance: never absent here.
            const std::string pattern = std::string(p) + ":" + p + ":" + p + ":" + p + "@" + p;
            const std::string text = std::string(t) + ":" + t + ":" + t + ":" + t + "@" + t;
            // An instance "0" reads as "*", in the pattern and in the key alike.
            const char* pi = std::string_view(p) == "0" ? "*" : p;
            const char* ti = std::string_view(t) == "0" ? "*" : t;
            // The key matches only if all its fields do. With pattern "0" and text "1" the
            // instance alone would match, being read as "*", but host "0" does not match "1", so
            // the whole key is refused.
            const bool expectAll = expect && basekit::MultiFileMatch(ti, pi) != 0;
            EXPECT_EQ(CMsgKey(pattern).Match(CMsgKey(text)), expectAll) << "'" << p << "' / '" << t << "'";
            // Here only the message varies, so a failure points at that field. "0" has no special
            // meaning in a message, which is why the plain result is expected without the instance
            // rule.
            const std::string one = std::string("h:a:1:") + p;
            EXPECT_EQ(CMsgKey(one).Match(CMsgKey(std::string("h:a:1:") + t)), expect)
                << "'" << p << "' / '" << t << "'";
        }
    }
}

TEST(CMsgKeyTest, LocalHostIsReplacedOnlyWhenExactlyLocal) {
    CMsgKey k("local:*:*:m");
    k.SetLocalHost("hosta");
    // The replacement must reach both the full text and the host field that Match compares, as the
    // next two checks show.
    EXPECT_EQ(k.Text(), "hosta:*:*:m");
    EXPECT_TRUE(k.Match(CMsgKey("hosta:a:1:m")));
    EXPECT_FALSE(k.Match(CMsgKey("hostb:a:1:m")));
    CMsgKey l("localx:*:*:m");
    l.SetLocalHost("hosta");
    EXPECT_EQ(l.Host(), "localx");
}

TEST(CClientTreeTest, InstancesGrowSkipNumbersInUseAndRestartWithANewApplication) {
    CClientTree tree;
    CClient* own = tree.AddClient("hosta", "PX", 1);
    ASSERT_NE(own, nullptr);
    // A client named like the broker's own client gets its own key.
    CClient* px = tree.AddClient("hosta", "PX", 0);
    ASSERT_NE(px, nullptr);
    // Instance 0 asks for the next number. The explicit 1 above already raised the count for PX,
    // so this client gets 2.
    EXPECT_EQ(px->key.Text(), "hosta:PX:2");

    CClient* a1 = tree.AddClient("hosta", "NAV", 0);
    CClient* a2 = tree.AddClient("hosta", "NAV", 0);
    EXPECT_EQ(a1->key.Text(), "hosta:NAV:1");
    EXPECT_EQ(a2->key.Text(), "hosta:NAV:2");
    // An explicit instance in use is refused; a free one is taken and raises the count.
    EXPECT_EQ(tree.AddClient("hosta", "NAV", 2), nullptr);
    CClient* a7 = tree.AddClient("hosta", "NAV", 7);
    ASSERT_NE(a7, nullptr);
    // Numbering goes on from the highest instance taken, 7, and does not fill the gap from 3 to 6.
    EXPECT_EQ(tree.AddClient("hosta", "NAV", 0)->key.Text(), "hosta:NAV:8");
    EXPECT_EQ(tree.FindClient("hosta:NAV:7"), a7);
    EXPECT_EQ(tree.FindClient("hosta:NAV:9"), nullptr);

    // Removing the last NAV client also removes the application's node and with it the count.
    // Instance 1 is then handed out again, so a key does not identify the same client for all
    // time. The PX clients keep the host itself in the tree.
    for (CClient* c : tree.Clients())
        if (c->application->name == "NAV") tree.RemoveClient(c);
    EXPECT_EQ(tree.FindHost("hosta")->applications.count("NAV"), 0u);
    EXPECT_EQ(tree.AddClient("hosta", "NAV", 0)->key.Text(), "hosta:NAV:1");
}

TEST(CClientTreeTest, RemoveHostKeepsClientsWithAChannelAndTheKeptClient) {
    // The methods only satisfy the interface; what matters to RemoveHost is that the client has a
    // channel at all.
    class NoChannel : public ClientChannel {
        orvek::channel::SendResult Send(const void*, uint32_t) override { return orvek::channel::SendResult::Ok; }
        orvek::channel::ReceiveResult PeekRequest(orvek::channel::RingSpan*) override {
            return orvek::channel::ReceiveResult::NoMessage;
        }
        bool ConsumeRequest(const orvek::channel::RingSpan&) override { return false; }
        orvek::channel::SendResult Reply(const void*, uint32_t) override { return orvek::channel::SendResult::Ok; }
        uint8_t* BeginReply() override { return nullptr; }
        uint32_t MaxReplySize() const override { return 0; }
        void CommitReply(uint32_t) override {}
        void BufferSizes(uint32_t*, uint32_t*) const override {}
        uint32_t FromBytesWaiting() const override { return 0; }
        uint32_t ToBytesWaiting() const override { return 0; }
    };
    CClientTree tree;
    CClient* px = tree.AddClient("hostb", "PX", 1);
    tree.AddClient("hostb", "NAV", 1);
    CClient* local = tree.AddClient("hostb", "SON", 1);
    local->channel = std::make_unique<NoChannel>();
    // Of three clients only NAV goes: SON is spared for its channel, and PX, which has none,
    // because it is passed as the client to keep.
    EXPECT_EQ(tree.RemoveHost("hostb", px), 0);
    EXPECT_EQ(tree.Clients().size(), 2u);
    EXPECT_EQ(tree.FindClient("hostb:NAV:1"), nullptr);
    EXPECT_EQ(tree.RemoveHost("nohost", nullptr), -1);
    // Neither a channel nor being the kept client earlier spares a client here, so px and local
    // must not be used after this call.
    EXPECT_EQ(tree.RemoveHostCompletely("hostb"), 0);
    EXPECT_TRUE(tree.Clients().empty());
}

TEST(CTrafficStatsTest, LineRecordAndDerivedValues) {
    CTrafficStats s;
    s.Reset(100.0);
    // Without messages the line is empty, however much time has passed, and the average is -1
    // instead of a division by zero.
    EXPECT_EQ(s.Line(110.0, "x"), "");
    EXPECT_EQ(s.AverageSize(), -1.0);
    EXPECT_EQ(s.MessageRate(100.0), -1.0);
    // Ten messages of 100 bytes in the 10 s since the reset give 1.0 msg/s and 1000 / 10 = 100
    // bytes/s.
    for (int i = 0; i < 10; ++i) s.Add(100, 0);
    EXPECT_EQ(s.Line(110.0, "Total Local Receive"),
              "    Total Local Receive          10 msgs,   100 bytes,    1.0 msg/s,  100 bytes/s\n");
    // Exactly 1024 bytes/s is still shown in bytes; above it in kB/s; buffer use only when above 0.
    CTrafficStats k;
    k.Reset(0.0);
    k.Add(1024, 0);
    EXPECT_NE(k.Line(1.0, "k").find("1024 bytes/s"), std::string::npos);
    // The total is now 2048 bytes in 1 s, shown as 2.0 kB/s, and the buffer use is averaged over
    // both messages: (0 + 512) / 2 = 256.
    k.Add(1024, 512);
    EXPECT_NE(k.Line(1.0, "k").find("    2.0 kB/s,   256 bytes\n"), std::string::npos);
    double rec[5];
    // Record fills five doubles: message count, average size, messages per second, bytes per
    // second and average buffer use. The caller's array must have room for all of them.
    s.Record(110.0, rec);
    EXPECT_DOUBLE_EQ(rec[0], 10.0);
    EXPECT_DOUBLE_EQ(rec[1], 100.0);
    EXPECT_DOUBLE_EQ(rec[2], 1.0);
    EXPECT_DOUBLE_EQ(rec[3], 100.0);
    EXPECT_DOUBLE_EQ(rec[4], 0.0);
    // DayTime takes the day first, then month and year, while the text runs from year to day.
    // Seconds are padded to two digits and three decimals.
    EXPECT_EQ(ResetTimeText(DayTime{6, 1, 1980, 0, 0, 1.5}), "1980/01/06 00:00:01.500");
}

// The index lists every record that may match and forgets each one as it goes, whatever the
// order of removal (the lists of every record move their last entry into the gap).
TEST(KeyIndexTest, CandidatesFollowRemovalsInAnyOrder) {
    CClientTree tree;
    CClient* c = tree.AddClient("hosta", "NAV", 1);
    // The record is first entered into the client's sorted map, which owns it, and then indexed by
    // reference.
    auto publish = [&](const std::string& key) {
        CPublication* p = c->Enter(c->publications.lower_bound(key), std::make_unique<CPublication>(*c, key));
        tree.Index(*p);
        return p;
    };
    auto subscribe = [&](const std::string& key) {
        CSubscription* s = c->Enter(c->subscriptions.lower_bound(key), std::make_unique<CSubscription>(*c, key, 0, 0));
        tree.Index(*s);
        return s;
    };
    // Removals change the order of the index lists, so the keys are copied and sorted before they
    // are compared.
    auto keysOf = [](const auto& records) {
        std::vector<std::string> keys;
        for (const auto* r : records) keys.push_back(std::string(r->RequestKey()));
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    auto pubsFor = [&](const CSubscription* s) {
        std::vector<CPublication*> out;
        tree.Keys().Candidates(*s, out);
        return keysOf(out);
    };
    auto subsFor = [&](const CPublication* p) {
        std::vector<CSubscription*> out;
        tree.Keys().Candidates(*p, out);
        return keysOf(out);
    };
    using V = std::vector<std::string>;
    for (const char* k : {"m@a", "m@b", "n", "m", "k@a"}) publish(k);
    const CSubscription* all = subscribe("*:*:*:*");
    const CSubscription* exact = subscribe("*:*:*:m@a");
    const CSubscription* anySub = subscribe("*:*:*:m");
    subscribe("*:*:*:m@?");
    subscribe("*:*:*:[mn]");
    EXPECT_EQ(pubsFor(all), (V{"k@a", "m", "m@a", "m@b", "n"}));
    // A subscription with a sub-key gets that one publication only, while "m" without one gets m
    // with any sub-key or none, but not n.
    EXPECT_EQ(pubsFor(exact), (V{"m@a"}));
    EXPECT_EQ(pubsFor(anySub), (V{"m", "m@a", "m@b"}));
    EXPECT_EQ(subsFor(c->publications["m@a"].get()), (V{"*:*:*:*", "*:*:*:[mn]", "*:*:*:m", "*:*:*:m@?", "*:*:*:m@a"}));

    c->publications.erase("m@b");  // from the middle of every list it is in
    c->publications.erase("m@a");
    // Erasing from the client's map was enough; no separate call tells the index, yet it no longer
    // offers the two records.
    EXPECT_EQ(pubsFor(all), (V{"k@a", "m", "n"}));
    EXPECT_EQ(pubsFor(exact), V{});
    EXPECT_EQ(pubsFor(anySub), (V{"m"}));
    // The same key is entered again after its list ran empty, and both the exact and the wildcard
    // subscription must find the new record.
    publish("m@a");
    EXPECT_EQ(pubsFor(all), (V{"k@a", "m", "m@a", "n"}));
    EXPECT_EQ(pubsFor(exact), (V{"m@a"}));

    // This destroys the record that all points to, so pubsFor(all) must not be called from here
    // on.
    c->subscriptions.erase("*:*:*:*");  // the first of the wildcard list
    c->subscriptions.erase("*:*:*:m@?");
    EXPECT_EQ(subsFor(c->publications["m@a"].get()), (V{"*:*:*:[mn]", "*:*:*:m", "*:*:*:m@a"}));
    EXPECT_EQ(subsFor(c->publications["n"].get()), (V{"*:*:*:[mn]"}));
    // The client leaves with four publications and three subscriptions still indexed.
    tree.RemoveClient(c);
}

}  // namespace
}  // namespace px
