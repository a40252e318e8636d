// The sonar's network link: message forms, and server and client sonars through a real
// local-only broker (in this process on threads of their own, and across two processes).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "../../px/tests/e2e_support.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "sonar/network_link.hpp"
#include "sonar/sonar.hpp"
#include "testing/worker_thread.hpp"

namespace {

using namespace sonar::net;
using px::e2e::WaitFor;

// --- Message forms -----------------------------------------------------------------------------

TEST(NetworkForms, CommandBytesAreLittleEndianWithIdFirst) {
    // A command is six bytes: the id, then two values with the low byte first. 567 is 0x0237 and
    // so appears as 0x37, 0x02.
    uint8_t b[kCmdSize];
    EncodeCmd({3, 40, 0}, b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{3, 0, 0x28, 0, 0, 0}));
    EncodeCmd({103, 123, 567}, b);  // the mouse at 12.34 m, 56.78 degrees
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{103, 0, 0x7B, 0, 0x37, 0x02}));
    SonarCmd back;
    ASSERT_TRUE(DecodeCmd(b, sizeof b, &back));
    EXPECT_EQ(back.m_nId, 103);
    EXPECT_EQ(back.m_nValue, 123);
    EXPECT_EQ(back.m_nValue2, 567);
}

TEST(NetworkForms, OnlyWholeMessagesAreRead) {
    std::vector<uint8_t> big(600, 0x33);
    SonarCmd cmd;
    SonarData data;
    // The lengths lie on either side of the six bytes of a command, and in the next loop of the
    // 407 bytes of a ping line. A longer buffer is refused too, not read for its first part.
    for (std::size_t n : {0, 1, 5, 7, 406}) EXPECT_FALSE(DecodeCmd(big.data(), n, &cmd)) << n;
    for (std::size_t n : {0, 6, 8, 406, 408, 600}) EXPECT_FALSE(DecodeData(big.data(), n, &data)) << n;
    // The length is right here, so only the null pointer can cause the refusal.
    EXPECT_FALSE(DecodeData(nullptr, kDataSize, &data));
}

TEST(NetworkForms, PingLineRoundTripKeepsBearingWithinOneTurn) {
    SonarData d;
    d.m_nWindowStart = 100;
    d.m_nWindowEnd = 2500;
    d.m_nHeadBearing = 700;
    for (std::size_t i = 0; i < kDataSamples; ++i) d.m_Samples[i] = static_cast<uint8_t>(10 + i % 118);
    uint8_t b[kDataSize];
    EncodeData(d, b);
    EXPECT_EQ(b[0], 11);
    EXPECT_EQ(b[2] | (b[3] << 8), 100);
    EXPECT_EQ(b[4] | (b[5] << 8), 2500);
    EXPECT_EQ(b[6] | (b[7] << 8), 700);
    // Eight header bytes precede the samples, so the last of the 399 samples is at index 8 + 398 =
    // 406, the final byte of the message.
    EXPECT_EQ(b[8 + 398], d.m_Samples[398]);
    b[6] = 0xFF;
    b[7] = 0xFF;  // a bearing beyond one turn
    SonarData back;
    ASSERT_TRUE(DecodeData(b, sizeof b, &back));
    // A turn has 1024 steps and the decoder keeps the low ten bits: 0xFFFF becomes 1023. The
    // window and samples beside it must survive unchanged.
    EXPECT_EQ(back.m_nHeadBearing, 1023);
    EXPECT_EQ(back.m_nWindowEnd, 2500);
    EXPECT_EQ(std::memcmp(back.m_Samples, d.m_Samples, kDataSamples), 0);
}

TEST(NetworkForms, ServerKeysMustNameOneServerExactly) {
    // Each refused key differs from the good one in a single respect: a wildcard, another message,
    // a sub-key, instance 0, no instance, or a space in the application name. A client must end up
    // with one definite server, so nothing that could match several is accepted.
    struct Case {
        const char* key;
        bool ok;
    } cases[] = {
        {"hostA:BX.SONAR:3:PRX~SonarData", true},    {"hostA:BX.SONAR:*:PRX~SonarData", false},
        {"*:BX.SONAR:3:PRX~SonarData", false},       {"hostA:BX.SONAR:3:PRX~SonarCmd", false},
        {"hostA:BX.SONAR:3:PRX~SonarData@x", false}, {"hostA:BX.SONAR:0:PRX~SonarData", false},
        {"hostA:BX.SONAR:PRX~SonarData", false},     {"hostA:BX SONAR:3:PRX~SonarData", false},
        {"host?:BX.SONAR:3:PRX~SonarData", false},   {"", false},
    };
    for (const auto& c : cases) {
        ServerKey k;
        EXPECT_EQ(ParseServerKey(c.key, &k), c.ok) << c.key;
    }
    ServerKey k;
    ASSERT_TRUE(ParseServerKey("hostA:BX.SONAR:3:PRX~SonarData", &k));
    EXPECT_EQ(k.m_strHost, "hostA");
    EXPECT_EQ(k.m_strApplication, "BX.SONAR");
    EXPECT_EQ(k.m_nInstance, 3u);
    // The form is right but the host is 240 characters long, so the length alone makes the parser
    // refuse it.
    EXPECT_FALSE(ParseServerKey(std::string(240, 'h') + ":BX.SONAR:3:PRX~SonarData", &k));
    // The older form names a host only.
    std::string host;
    EXPECT_TRUE(ParseOlderServerKey("hostB:PRX~SonarData", &host));
    EXPECT_EQ(host, "hostB");
    // The two forms exclude each other: a full key with application and instance is not accepted
    // as an older one.
    for (const char* bad : {":PRX~SonarData", "h*:PRX~SonarData", "hostB:SONAR", "hostB:BX.SONAR:3:PRX~SonarData"})
        EXPECT_FALSE(ParseOlderServerKey(bad, &host)) << bad;
}

TEST(NetworkForms, ServerListTakesSonarDataEntriesOnly) {
    // Entries are separated by commas within a line and by newlines between lines; both separators
    // occur between wanted entries and others.
    const std::string list =
        "h:TIME:1:TIM~TimeUpdate@Network,h:TIME:1:ALA~Alarm@Time\n"
        "h:BX.SONAR:2:PRX~SonarData,h:BX.SONAR:2:PRX~SonarCmd\n"
        "g:BX.SONAR:5:PRX~SonarData";
    // The explicit length carries the leading zero byte into the string. The size passed on covers
    // the entry for instance 9 as well, but reading has to stop at the zero, as a buffer may hold
    // leftovers of an earlier, longer list.
    std::string withStale = list + std::string("\0h:BX.SONAR:9:PRX~SonarData", 28);
    const auto servers = ServersInList(withStale.data(), withStale.size());
    EXPECT_EQ(servers, (std::vector<std::string>{"h:BX.SONAR:2:PRX~SonarData", "g:BX.SONAR:5:PRX~SonarData"}));
    EXPECT_TRUE(ServersInList("", 0).empty());
    EXPECT_TRUE(ServersInList(nullptr, 10).empty());
}

TEST(NetworkForms, CommandTable) {
    for (unsigned id : {3, 4, 5, 6, 7, 10, 14, 15, 16, 20, 22, 31, 36, 43, 52, 60, 61, 62, 103, 104, 105, 106})
        EXPECT_TRUE(IsCommandId(id)) << id;
    // Several of these lie right beside valid ids, such as 2 before 3, 102 before 103 and 107
    // after 106, so a plain range test would not pass.
    for (unsigned id : {0, 1, 2, 8, 11, 17, 35, 101, 102, 107, 255}) EXPECT_FALSE(IsCommandId(id)) << id;
}

// --- Through the broker ----------------------------------------------------------------------------

// Each broker registration belongs to the thread that made it: every client here has a worker.
using orvek::testing::Worker;

/// Returns once the broker has handled every request the registration of `w`'s thread made so
/// far (a command's answer comes after them): a subscription made before is in place for what
/// others send next. The broker keeps no order between clients.
bool SettleRequests(Worker& w) {
    // The question must be asked on w's thread, because the answer is only ordered after requests
    // of the same registration.
    return w.run([] {
        std::vector<char> list(65536);
        return PX_GetMessageList(list.data(), static_cast<uint32_t>(list.size()));
    }) != 0;
}

/// A sonar that lives on a worker thread.
struct Node {
    // The sonar is made, used and destroyed on this worker, since its broker registration belongs
    // to the thread that made it. Touching s directly from the test's thread would break that.
    Worker w;
    std::unique_ptr<CSonar> s;
    Node() {
        w.run([this] {
            s = std::make_unique<CSonar>();
            s->SetAddressId(nullptr);
            return 0;
        });
    }
    ~Node() {
        // The sonar has to go on its own thread while the worker still runs; the members are
        // destroyed only after this body.
        w.run([this] {
            s.reset();
            return 0;
        });
    }
    /// Returns once the subscriptions this sonar's network mode made are in place.
    void settle() { EXPECT_TRUE(SettleRequests(w)) << "the sonar has no registration on its thread"; }
    template <typename F>
    auto operator()(F f) {
        // The result of f is handed back to the caller, so the call lasts until f has finished.
        // That lets the tests capture their locals by reference.
        return w.run([this, f] { return f(*s); });
    }
};

/// Another broker client: sends what a peer would and records what reaches it.
struct Peer {
    Worker w;
    struct Got {
        std::string message, subKey;
        std::vector<uint8_t> data;
    };
    explicit Peer(const char* name) {
        w.run([name] { return PX_RegisterClient(name, nullptr, PX_NO_THREAD, 0); });
    }
    ~Peer() {
        w.run([] { return PX_UnregisterClient(); });
    }
    /// What has arrived once at least `n` deliveries are in (or after ~10 s).
    std::vector<Got> drain_until(std::size_t n) {
        // Each drain empties the queue, so the parts are collected here until there are enough.
        // The result can hold more than n entries, or fewer after the timeout, and callers
        // therefore check the size.
        std::vector<Got> all;
        WaitFor(
            [&] {
                auto more = drain();
                all.insert(all.end(), more.begin(), more.end());
                return all.size() >= n;
            },
            10000);
        return all;
    }
    /// Returns once this peer's subscriptions are in place.
    void settle() { (void)SettleRequests(w); }
    std::vector<Got> drain() {
        return w.run([] {
            std::vector<Got> out;
            // A wait of 0 only asks whether something is there, so the loop ends as soon as the
            // queue is empty.
            while (PX_WaitForMessage(0)) {
                char m[64] = {}, sub[64] = {};
                std::vector<uint8_t> d(4096);
                uint32_t len = 0;
                if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, m, sizeof m, sub, sizeof sub, nullptr, d.data(),
                                      static_cast<uint32_t>(d.size()), &len)) {
                    // The buffer is cut to the received length so that bodies can be compared
                    // whole with an expected command.
                    d.resize(len);
                    out.push_back({m, sub, d});
                }
            }
            return out;
        });
    }
};

// Asks the broker's client library for the host name through a short-lived registration on a
// thread of its own. The tests need the name because commands to a server carry its host as
// sub-key.
std::string Host() {
    Worker w;
    return w.run([] {
        PX_RegisterClient("HOSTQ", nullptr, PX_NO_THREAD, 0);
        // The name is copied into a string before the registration is given up.
        std::string h = PX_HostName() ? PX_HostName() : "";
        PX_UnregisterClient();
        return h;
    });
}

std::vector<uint8_t> Cmd(uint8_t id, uint16_t v, uint16_t v2 = 0) {
    std::vector<uint8_t> b(kCmdSize);
    EncodeCmd({id, v, v2}, b.data());
    return b;
}

/// Turns of a sonar until `done` holds (at most ~10 s).
bool TurnUntil(Node& n, const std::function<bool(CSonar&)>& done) {
    return WaitFor(
        [&] {
            // The turn and the check run in one job on the sonar's thread, so the state cannot
            // change between them and no lock is needed.
            return n([&](CSonar& s) {
                s.NetworkClient();
                return done(s);
            });
        },
        10000);
}

class NetworkLink : public ::testing::Test {
protected:
    void SetUp() override {
        CSonar::s_nNetReconnectWaitMs = 20;
        CSonar::s_nNetServerListWaitMs = 50;  // one local broker: its list is complete at once
    }
    // The nodes and peers are locals of the test body and have been destroyed by now, so their
    // registrations should be gone and the broker with them.
    void TearDown() override { px::e2e::ExpectNoBrokerLeft(); }
};

TEST_F(NetworkLink, ClientFollowsServerAndCommandsPassBothWays) {
    Node server, client;
    server([](CSonar& s) {
        // Gain and range are set before the network is switched on, so the client can only learn
        // them by asking for the full state.
        s.SetGain(55);
        s.SetRange(40);
        s.SetNetwork(1, "");
        return 0;
    });
    ASSERT_EQ(server([](CSonar& s) { return s.m_bNetConnected; }), 1u);
    const std::string host = Host();
    Peer spy("SPY");
    // The spy subscribes without a sub-key, so it sees commands in both directions: to the server
    // with its host as sub-key, and from the server with none.
    spy.w.run([] { return PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~SonarCmd", nullptr, 0, 0); });
    spy.settle();

    // Discovery: the client lists the server.
    const auto servers = client([](CSonar& s) {
        // Mode 2 with an empty key only looks for servers; naming one of them is a second call.
        s.SetNetwork(2, "");
        return s.m_arrServers;
    });
    ASSERT_EQ(servers.size(), 1u);
    const std::string key = servers[0];
    // rfind with position 0 can only match at the start, which makes this a test for the prefix.
    EXPECT_EQ(key.rfind(host + ":BX.SONAR:", 0), 0u) << key;
    EXPECT_NE(key.find(":PRX~SonarData"), std::string::npos);

    // Following: the full-state request brings the server's state over.
    client([&](CSonar& s) {
        s.SetNetwork(2, key);
        return 0;
    });
    // Without this wait the server might answer or send a line before the client's subscriptions
    // exist, and it would be lost.
    client.settle();
    EXPECT_EQ(client([](CSonar& s) { return s.m_strServerHost; }), host);
    {
        std::vector<char> list(65536);
        uint32_t len = 0;
        spy.w.run([&] {
            return PX_Command(PX_CMD_GET_SUBSCRIPTION_LIST, nullptr, 0, list.data(), static_cast<uint32_t>(list.size()),
                              &len);
        });
        const std::string subs(list.data(), strnlen(list.data(), list.size()));
        ServerKey k;
        ASSERT_TRUE(ParseServerKey(key, &k));
        // The server takes commands from anyone, but only under its own host as sub-key. The
        // client, in contrast, subscribes to one exact instance, so a second server on the same
        // host would not reach it.
        EXPECT_NE(subs.find("*:*:*:PRX~SonarCmd@" + host + ":"), std::string::npos) << subs;
        EXPECT_NE(subs.find(host + ":BX.SONAR:" + std::to_string(k.m_nInstance) + ":*"), std::string::npos) << subs;
    }
    auto got = spy.drain_until(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().subKey, host);
    // Command 36 is the request for the full state, the first thing a client sends to a server it
    // follows.
    EXPECT_EQ(got.back().data, Cmd(36, 0));
    EXPECT_TRUE(WaitFor(
        [&] {
            // Both sides need turns: the server to read the request and answer it, the client to
            // apply the answers, which may arrive over several turns.
            server([](CSonar& s) { return s.NetworkClient(); });
            return client([](CSonar& s) {
                s.NetworkClient();
                return s.m_pCfg->m_nGain == 55 && s.m_pCfg->m_nRange == 40 && s.m_pCfg->m_bAutoGain == 0;
            });
        },
        10000));

    // A ping line of the server reaches the client.
    server([](CSonar& s) {
        // The samples follow a known pattern so that their positions can be checked after the
        // stretch on the client.
        for (int i = 0; i < 400; ++i) s.m_pLink->m_Line.m_Samples[i] = static_cast<uint8_t>(10 + i % 100);
        s.m_pLink->m_Line.m_nHeadBearing = 300;
        return s.NetworkServer(11);
    });
    EXPECT_TRUE(TurnUntil(client, [](CSonar& s) { return s.m_pLink->m_Line.m_nHeadBearing == 300; }));
    client([](CSonar& s) {
        EXPECT_EQ(s.LastStatus(), kTextDataReceived);
        // 400 own samples are stretched from the 399 received over the same window.
        EXPECT_EQ(s.m_pLink->m_Line.m_Samples[0], 10);
        // Own sample 150 lies at 150 * 399 / 400 = 149.6 of the received ones and takes number
        // 149, whose value is 10 + 49 = 59.
        EXPECT_EQ(s.m_pLink->m_Line.m_Samples[150], 10 + 149 % 100);
        return 0;
    });

    // A client's change reaches the server under the server's host; the server applies it and sends
    // nothing back.
    spy.drain();
    client([](CSonar& s) {
        s.SetGain(40);
        return 0;
    });
    ASSERT_TRUE(WaitFor(
        [&] {
            return server([](CSonar& s) {
                s.NetworkClient();
                return s.m_pCfg->m_nGain == 40;
            });
        },
        10000));
    // One more turn gives the server the chance to send something back, which would show up as a
    // second message.
    server([](CSonar& s) { return s.NetworkClient(); });
    got = spy.drain_until(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subKey, host);
    EXPECT_EQ(got[0].data, Cmd(3, 40));

    // A server change reaches the client, without sub-key.
    server([](CSonar& s) {
        s.SetRange(25);
        return 0;
    });
    EXPECT_TRUE(TurnUntil(client, [](CSonar& s) { return s.m_pCfg->m_nRange == 25; }));
    got = spy.drain_until(1);
    ASSERT_EQ(got.size(), 1u);
    // The empty sub-key keeps a server's own commands away from servers, which listen under their
    // host name only.
    EXPECT_EQ(got[0].subKey, "");
    EXPECT_EQ(got[0].data, Cmd(10, 25));

    // Choosing the same server again changes nothing; mode off unregisters.
    client([&](CSonar& s) {
        s.SetNetwork(2, key);
        return 0;
    });
    // Following the server anew would have sent another request 36.
    EXPECT_TRUE(spy.drain().empty());
    client([](CSonar& s) {
        s.SetNetwork(0, "");
        return 0;
    });
    EXPECT_EQ(client([](CSonar& s) { return s.m_bNetConnected; }), 0u);
    // The broker drops the registration as it handles the request.
    std::string clients;
    // Counts the sonars in the broker's client list by their application name; the spy and the
    // host query register under other names and are not counted. The search resumes one character
    // further on, so each entry counts once.
    auto sonars = [&] {
        char list[4096] = {};
        uint32_t len = 0;
        spy.w.run([&] { return PX_Command(PX_CMD_GET_CLIENT_LIST, nullptr, 0, list, sizeof list, &len); });
        clients.assign(list, strnlen(list, sizeof list));
        std::size_t n = 0;
        for (std::size_t at = clients.find(":BX.SONAR:"); at != std::string::npos;
             at = clients.find(":BX.SONAR:", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(WaitFor([&] { return sonars() == 1; }, 10000)) << clients;  // the server only
}

TEST_F(NetworkLink, ServerAppliesTheTableAndRefusesMalformedCommands) {
    Node server;
    server([](CSonar& s) {
        s.SetNetwork(1, "");
        return 0;
    });
    server.settle();
    const std::string host = Host();
    Peer peer("PEER");
    // The peer announces the message under the host as sub-key, the same pair it sends with below.
    ASSERT_TRUE(peer.w.run([&] { return PX_PublishMessage("PRX~SonarCmd", host.c_str(), nullptr, 0); }));
    auto send = [&](const std::vector<uint8_t>& body) {
        peer.w.run([&] {
            return PX_SendMessage("PRX~SonarCmd", host.c_str(), body.data(), static_cast<uint32_t>(body.size()));
        });
    };
    // The cases run in order on one server and build on each other. The refused TVG law 7 expects
    // the 1 set just before it, and the short and long commands expect the gain 0x2A from the
    // first case, where 0x1F2A loses its high byte.
    struct Case {
        std::vector<uint8_t> body;
        std::function<bool(const CSubseaCfg&)> holds;
        const char* what;
    } cases[] = {
        {Cmd(3, 0x1F2A), [](const CSubseaCfg& c) { return c.m_nGain == 0x2A; }, "gain takes the low byte"},
        {Cmd(10, 30), [](const CSubseaCfg& c) { return c.m_nRange == 30; }, "range"},
        {Cmd(14, 1500), [](const CSubseaCfg& c) { return c.m_nSpeedOfSound == 1500; }, "speed of sound"},
        {Cmd(14, 0), [](const CSubseaCfg& c) { return c.m_nSpeedOfSound == 1330; }, "speed of sound kept in range"},
        {Cmd(20, 1), [](const CSubseaCfg& c) { return c.m_nTvgLaw == 1; }, "TVG law"},
        {Cmd(20, 7), [](const CSubseaCfg& c) { return c.m_nTvgLaw == 1; }, "unknown TVG law refused"},
        {Cmd(16, 0), [](const CSubseaCfg& c) { return c.m_nBitsReq == 4; }, "0 bits refused"},
        {Cmd(52, 2), [](const CSubseaCfg& c) { return c.m_nScanRate == 2; }, "scan rate"},
        {Cmd(31, 9, 325), [](const CSubseaCfg& c) { return c.m_nHeadType == 1; }, "unknown head type refused"},
        {Cmd(61, 90), [](const CSubseaCfg& c) { return c.m_nHeadOffset == 90; }, "head offset"},
        {Cmd(15, 0), [](const CSubseaCfg& c) { return c.m_bReverse == 0; }, "reverse equal to own: nothing"},
        {Cmd(15, 1), [](const CSubseaCfg& c) { return c.m_bReverse == 1; }, "reverse"},
        {Cmd(15, 1), [](const CSubseaCfg& c) { return c.m_bReverse == 1; }, "reverse again: nothing"},
        {Cmd(62, 9), [](const CSubseaCfg& c) { return c.m_nAddress == 0; }, "bus address ignored"},
        {std::vector<uint8_t>{3, 0, 77, 0, 0}, [](const CSubseaCfg& c) { return c.m_nGain == 0x2A; }, "short command"},
        {std::vector<uint8_t>{3, 0, 77, 0, 0, 0, 0}, [](const CSubseaCfg& c) { return c.m_nGain == 0x2A; },
         "long command"},
    };
    for (const auto& c : cases) {
        send(c.body);
        // Each case is followed by a marker command so that "nothing changed" is seen as done.
        send(Cmd(22, 0));
        // Commands of one sender arrive in order, so once the marker has set the power to 0 the
        // case before it has been dealt with, even if it changed nothing.
        EXPECT_TRUE(TurnUntil(server, [](CSonar& s) { return s.m_pCfg->m_nTxPower == 0; })) << c.what;
        EXPECT_TRUE(server([&](CSonar& s) { return c.holds(*s.m_pCfg); })) << c.what;
        server([](CSonar& s) {
            s.m_bNetApplying = 1;  // put the marker back without sending it
            // The power must return to 1 before the next case; otherwise the next marker would
            // seem to have arrived already.
            s.SetTxPower(1);
            s.m_bNetApplying = 0;
            return 0;
        });
    }
    // This time no marker follows, so the status polled for is the one the short command itself
    // leaves.
    send({3, 0, 77, 0, 0});
    EXPECT_TRUE(TurnUntil(server, [](CSonar& s) { return s.LastStatus() == kTextInvalidData; }));
}

TEST_F(NetworkLink, ViewCommandsMoveTheCursorAndZoomOnTheServersView) {
    Node server;
    server([](CSonar& s) {
        // The view handle is an arbitrary value other than null and not a real widget. Starting
        // with it gives the sonar the m_pGr that the view commands work on.
        EXPECT_EQ(s.StartSensor(reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x5001)), nullptr), 1);
        s.SetNetwork(1, "");
        return 0;
    });
    ASSERT_TRUE(server([](CSonar& s) { return s.m_pGr != nullptr && s.m_pGr->IsReady() && s.m_bNetConnected; }));
    const std::string host = Host();
    Peer peer("PEER");
    // The peer both sends commands to the server and listens to all commands, so it can also tell
    // whether the server sends any of its own.
    ASSERT_TRUE(peer.w.run([&] {
        return PX_PublishMessage("PRX~SonarCmd", host.c_str(), nullptr, 0) &&
               PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~SonarCmd", nullptr, 0, 0);
    }));
    peer.settle();
    auto send = [&](const std::vector<uint8_t>& body) {
        peer.w.run([&] {
            return PX_SendMessage("PRX~SonarCmd", host.c_str(), body.data(), static_cast<uint32_t>(body.size()));
        });
    };
    // Sender: the mouse position in tenths of metres and degrees.
    peer.drain();
    server([](CSonar& s) {
        // The values are cut, not rounded, to tenths: 12.34 becomes 123 and 56.78 becomes 567.
        s.m_dCursorRange = 12.34;
        s.m_dCursorBearing = 56.78;
        return s.NetworkServer(103);
    });
    ASSERT_TRUE(WaitFor(
        [&] {
            auto got = peer.drain();
            return !got.empty() && got.back().data == Cmd(103, 123, 567) && got.back().subKey.empty();
        },
        10000));
    // Receiver: the origin and the sector belong to the view.
    send(Cmd(43, 0));
    send(Cmd(7, 1));
    send(Cmd(5, 60));
    send(Cmd(6, 200));
    EXPECT_TRUE(TurnUntil(server, [](CSonar& s) {
        return s.m_pGr->m_nOrigin == 0 && s.m_pCfg->m_nScanMode == 1 && s.m_pCfg->m_nSectorSize == 60 &&
               s.m_pCfg->m_nSectorCentre == 200;
    }));
    // The origin and scan mode are set a second time to other values, so a command that happened
    // to match the starting state cannot pass unnoticed.
    send(Cmd(43, 4));
    send(Cmd(7, 3));
    EXPECT_TRUE(TurnUntil(server, [](CSonar& s) { return s.m_pGr->m_nOrigin == 4 && s.m_pCfg->m_nScanMode == 3; }));
    // 103 places the remote cursor, 104 completes the box about it: zoom on; 105 off, 106 on again.
    send(Cmd(103, 40, 450));
    // 40 and 450 are tenths, hence 4.0 and 45.0. The test waits here because 104 takes this
    // position as the first point of its box.
    EXPECT_TRUE(TurnUntil(server, [](CSonar& s) { return s.m_dCursorRange == 4.0 && s.m_dCursorBearing == 45.0; }));
    send(Cmd(104, 70, 600));
    EXPECT_TRUE(TurnUntil(server, [](CSonar& s) { return s.m_pGr->m_bZoom == 1; }));
    send(Cmd(105, 0));
    EXPECT_TRUE(TurnUntil(server, [](CSonar& s) { return s.m_pGr->m_bZoom == 0; }));
    send(Cmd(106, 0));
    EXPECT_TRUE(TurnUntil(server, [](CSonar& s) { return s.m_pGr->m_bZoom == 1; }));
    // Applied commands are not sent on.
    server([](CSonar& s) { return s.NetworkClient(); });
    // A server's own commands have an empty sub-key, as 103 had above, so such a message here
    // would be an applied command sent on.
    for (const auto& g : peer.drain()) EXPECT_NE(g.subKey, "") << "the server passed a command on";
}

TEST_F(NetworkLink, ClientRefusesBadPingLinesAndTakesNavigationInputs) {
    // A peer that stands in for a server: it publishes what a server publishes.
    Peer fake("BX.SONAR");
    uint32_t instance = 0;
    const std::string host = Host();
    fake.w.run([&] {
        return PX_PublishMessage("PRX~SonarData", nullptr, nullptr, 0) &&
               PX_PublishMessage("RAW~Gyro", "HDG", nullptr, 0);
    });
    // The probe sonar exists only inside this lambda. It is gone before the real client starts,
    // and only the list of servers remains.
    const auto servers = [] {
        Node probe;
        return probe([](CSonar& s) {
            s.SetNetwork(2, "");
            return s.m_arrServers;
        });
    }();
    ASSERT_EQ(servers.size(), 1u);
    ServerKey k;
    ASSERT_TRUE(ParseServerKey(servers[0], &k));
    instance = k.m_nInstance;
    EXPECT_GT(instance, 0u);

    Node client;
    client([&](CSonar& s) {
        // The third name is the sub-key of the heading input and has to match the HDG under which
        // the peer publishes its gyro message.
        s.ResetNav("", "", "HDG");
        s.m_pCfg->m_nSamples = s.m_pCfg->m_nSamplesReq = 200;
        s.SetNetwork(2, servers[0]);
        return s.m_bNetConnected;
    });
    client.settle();
    auto sendData = [&](const std::vector<uint8_t>& body, const char* message = "PRX~SonarData",
                        const char* sub = nullptr) {
        fake.w.run([&] { return PX_SendMessage(message, sub, body.data(), static_cast<uint32_t>(body.size())); });
    };
    for (std::size_t n : {406u, 408u, 0u}) {
        // The status is overwritten before each round, or the text left by the previous bad line
        // would satisfy the check at once.
        client([](CSonar& s) {
            s.StatusMsg("NOTICE:x");
            return 0;
        });
        sendData(std::vector<uint8_t>(n, 50));
        EXPECT_TRUE(TurnUntil(client, [](CSonar& s) { return s.LastStatus() == kTextInvalidData; })) << n;
    }
    // A good line: with 200 own samples over the same window, the first 200 samples are taken.
    SonarData d;
    d.m_nWindowStart = 0;
    d.m_nWindowEnd = 1000;
    d.m_nHeadBearing = 5000;  // beyond one turn: kept within it
    for (std::size_t i = 0; i < kDataSamples; ++i) d.m_Samples[i] = static_cast<uint8_t>(10 + i % 100);
    std::vector<uint8_t> body(kDataSize);
    EncodeData(d, body.data());
    sendData(body);
    EXPECT_TRUE(TurnUntil(client, [](CSonar& s) { return s.LastStatus() == kTextDataReceived; }));
    client([](CSonar& s) {
        // 5000 is four turns of 1024 steps and 904 more, so the bearing becomes 904.
        EXPECT_EQ(s.m_pLink->m_Line.m_nHeadBearing, 5000 & 1023);
        // The pattern repeats after 100 samples; the indices on both sides of 100 and at both ends
        // would expose a shift by one.
        for (int i : {0, 99, 100, 199}) EXPECT_EQ(s.m_pLink->m_Line.m_Samples[i], 10 + i % 100) << i;
        return 0;
    });
    // The heading input: one gyro record of 28 bytes, heading at record offset 16.
    std::vector<uint8_t> gyro(4 + 28, 0);
    gyro[0] = 1;
    const double heading = 123.5;
    std::memcpy(gyro.data() + 4 + 16, &heading, sizeof heading);
    sendData(gyro, "RAW~Gyro", "HDG");
    EXPECT_TRUE(TurnUntil(client, [](CSonar& s) { return s.m_Tracker.m_dHeading == 123.5; }));
}

TEST_F(NetworkLink, ModeOffMakesNoRegistration) {
    Node quiet;
    quiet([](CSonar& s) {
        // Navigation names and a changed gain are what would lead to subscriptions and a sent
        // command in the other modes; with the network off neither may register, and the send and
        // the turn both return 0.
        s.ResetNav("POS", "DEP", "HDG");
        s.SetGain(33);
        EXPECT_EQ(s.NetworkServer(3), 0);
        EXPECT_EQ(s.NetworkClient(), 0);
        return s.m_bNetConnected;
    });
    EXPECT_FALSE(px::e2e::BrokerRunning());
}

// --- Two processes ---------------------------------------------------------------------------------

// A server sonar in a child: sends a ping line every turn until a client has set its gain to 40.
px::e2e::Role serverRole("sonar_server", [] {
    CSonar::s_nNetReconnectWaitMs = 20;
    CSonar s;
    s.SetAddressId(nullptr);
    s.SetNetwork(1, "");
    // The exit codes tell the failures apart: 2 for no connection, 3 for a gain that never reached
    // 40 in time.
    if (!s.m_bNetConnected) return 2;
    // The parent waits for this word before it looks for servers, so it must come after the
    // connection is up.
    px::e2e::Tell("ready");
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);  // the client's steps on a busy machine
    // The time limit makes the child end by itself if no client ever appears.
    while (s.m_pCfg->m_nGain != 40 && std::chrono::steady_clock::now() < end) {
        s.m_pLink->m_Line.m_nHeadBearing = static_cast<uint16_t>((s.m_pLink->m_Line.m_nHeadBearing + 8) % 1024);
        // With all samples equal, the stretching on the client cannot change them, and a single
        // sample is enough to recognise the line.
        std::memset(s.m_pLink->m_Line.m_Samples, 77, sizeof s.m_pLink->m_Line.m_Samples);
        // This is the loop's only call to the sonar, so the client's gain command has to take
        // effect without NetworkClient being called here.
        s.NetworkServer(11);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s.m_pCfg->m_nGain == 40 ? 0 : 3;
});

TEST_F(NetworkLink, ClientInAnotherProcessSteersTheServer) {
    px::e2e::Child child("sonar_server");
    ASSERT_EQ(child.ReadLine(), "ready");
    Node client;
    // The older key form of a configuration block: the server on that host is followed.
    const std::string older = Host() + ":PRX~SonarData";
    const bool following = client([&](CSonar& s) {
        s.SetNetwork(2, older);
        // The older key names only a host. The client finds the one server there, yet the
        // configuration keeps the key in the form it was given.
        return s.m_bNetConnected == 1 && s.m_arrServers.size() == 1 && s.m_pCfg->m_strServerKey == older;
    });
    ASSERT_TRUE(following);
    EXPECT_TRUE(TurnUntil(client, [](CSonar& s) { return s.m_pLink->m_Line.m_Samples[10] == 77; }));
    client([](CSonar& s) {
        // This gain is what ends the child's loop, so its exit code 0 below proves that the
        // command crossed the process boundary.
        s.SetGain(40);
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    client([](CSonar& s) {
        s.SetNetwork(0, "");
        return 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The child process is this same program started again. The role must run before the test
    // framework is set up, or the child would start running the tests itself.
    px::e2e::RunRoleIfChild();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new px::e2e::Environment);
    return RUN_ALL_TESTS();
}
