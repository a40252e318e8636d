// The client library against a stand-in broker in another process: registration, requests, receiving, commands, broker death.
#include "pxdll/PXdll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_broker.hpp"
#include "platform/last_error.hpp"
#include "platform/thread_message.hpp"
#include "testing/wait_for.hpp"

namespace pf = orvek::platform;

namespace {

// The object root is the one every test process gets (its children inherit it). No broker
// program may be started by these tests: the lookup points nowhere.
[[maybe_unused]] const bool kNoPrograms =
    ::setenv("ORVEK_PROGRAM_PATH", "/nonexistent", 1) == 0 &&
    ::setenv("ORVEK_TIME_AUTOSTART", "0", 1) == 0;  // the time library starts no time service

uint32_t Err() { return pf::last_error(); }

TEST(FakeBrokerChild, Run) {
    const char* stop = std::getenv("FAKE_BROKER_STOP");
    if (stop == nullptr) GTEST_SKIP() << "child of the client tests";
    fake::Broker b;
    EXPECT_EQ(b.Run(stop), 0);
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ORVEK_TEST_BINARY") == nullptr) GTEST_SKIP() << "needs ORVEK_TEST_BINARY";
        ASSERT_TRUE(m_broker.Start("FakeBrokerChild.Run"));
    }
    void TearDown() override {
        (void)PX_UnregisterClient();
        EXPECT_EQ(m_broker.Stop(), 0);
    }
    // Waits for the next notify message of this thread.
    static bool WaitNotice() {
        auto m = pf::get_message(10000);
        return m && m->has_value() && (*m)->message == PX_MessageId();
    }
    fake::Process m_broker;
};

TEST_F(ClientTest, RegistersOnceAndReportsTheBrokersVersion) {
    uint32_t instance = 0;
    ASSERT_EQ(PX_RegisterClientEx("TestApp", &instance, 0, 0, 0, 4096), 1) << Err();
    EXPECT_EQ(instance, 1u);
    ASSERT_NE(PX_PXVersion(), nullptr);
    EXPECT_STREQ(PX_PXVersion(), "2.07.00");
    EXPECT_EQ(PX_RegisterClient("TestApp", &instance, 0, 0), 0);
    EXPECT_EQ(Err(), PX_E_ALREADY_REGISTERED);

    uint32_t receive = 0xFFFFFFFFu, send = 0xFFFFFFFFu;
    EXPECT_EQ(PX_IOBufferSize(nullptr, nullptr), 1);
    EXPECT_EQ(PX_IOBufferSize(&receive, &send), 1);
    EXPECT_EQ(receive, 32768u);
    EXPECT_EQ(send, 4096u);
    receive = 4096;  // not the current size: reported, nothing resized
    EXPECT_EQ(PX_IOBufferSize(&receive, nullptr), 0);
    EXPECT_EQ(receive, 32768u);

    ASSERT_EQ(PX_UnregisterClient(), 1);
    EXPECT_EQ(PX_UnregisterClient(), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_PXVersion(), nullptr);
}

TEST_F(ClientTest, RefusedRegistrationsReportAnErrorNumber) {
    uint32_t instance = 0;
    EXPECT_EQ(PX_RegisterFakeClient("h:a:0", &instance, PX_NO_THREAD, 0), 0);
    EXPECT_EQ(Err(), PX_E_BAD_INSTANCE);
    EXPECT_EQ(PX_RegisterClient("refuse", &instance, PX_NO_THREAD, 0), 0);
    EXPECT_NE(Err(), 0u);

    FCPXdll first, second;
    ASSERT_EQ(first.RegisterClient("h:a:7", &instance, PX_NO_THREAD), 1) << Err();
    EXPECT_EQ(instance, 7u);
    EXPECT_EQ(second.RegisterClient("h:a:7", &instance, PX_NO_THREAD), 0);
    EXPECT_EQ(Err(), PX_E_ALREADY_REGISTERED);
    // A copy shares the registration; the last one to go unregisters it.
    {
        FCPXdll copy = first;
        EXPECT_STREQ(copy.PXVersion(), "2.07.00");
    }
    EXPECT_STREQ(first.PXVersion(), "2.07.00");
    EXPECT_EQ(first.UnregisterClient(), 1);
    // The broker serves registrations before requests: the identity is free once it has
    // read the unregister request.
    int r = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r == 0 && std::chrono::steady_clock::now() < until) {
        r = second.RegisterClient("h:a:7", &instance, PX_NO_THREAD);
        if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(r, 1) << Err();
}

// A broker that undid the exchange after its reply (the client's answer would have come after the
// broker's wait for it, or the broker made its register channel anew) named a channel that is gone
// when the client opens it: the client starts another exchange and is served there.
TEST_F(ClientTest, AnExchangeUndoneAfterTheBrokersReplyIsTriedAgain) {
    uint32_t instance = 0;
    ASSERT_EQ(PX_RegisterClient("undone", &instance, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    EXPECT_EQ(instance, 2u);
    const char* host = PX_HostName();  // a command on the channel of the second exchange
    ASSERT_NE(host, nullptr) << PX_ErrorMessage(Err());
    EXPECT_STREQ(host, "fakehost");
}

TEST_F(ClientTest, DeliveriesAreSplitWithTheBitsOfTheCutParts) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, 0, 0), 1) << Err();
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "M", nullptr, 77, 0), 1) << Err();
    ASSERT_EQ(PX_PublishMessage("M", "S", nullptr, 0), 1);
    ASSERT_EQ(PX_SendMessage("M", "S", "hello", 5), 1) << Err();
    ASSERT_TRUE(WaitNotice());

    char host[4], app[32], msg[32], sub[32], data[5];
    uint32_t instance = 0, value = 0, length = 0;
    EXPECT_EQ(PX_ReceiveMessage(host, sizeof host, app, sizeof app, &instance, msg, sizeof msg, sub, sizeof sub, &value,
                                data, sizeof data, &length),
              0);
    EXPECT_EQ(Err(), PX_E_TOO_SMALL + PX_TOO_SMALL_HOST);
    EXPECT_STREQ(host, "fak");
    EXPECT_STREQ(app, "TestApp");
    EXPECT_EQ(instance, 1u);
    EXPECT_STREQ(msg, "M");
    EXPECT_STREQ(sub, "S");
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(data, 5), "hello");  // exactly the data size: complete, no data bit
    EXPECT_GT(PX_TimeOfLastMessage(), 0.0);

    // Data one byte larger than the buffer: cut, bit 0x10; the message is consumed.
    // A message or sub-key with a reserved character is refused, also right after a good one.
    EXPECT_EQ(PX_SendMessage("M:x", nullptr, "x", 1), 0);
    EXPECT_EQ(Err(), PX_E_RESERVED_CHARS);
    EXPECT_EQ(PX_SendMessage("M", "S*", "x", 1), 0);
    EXPECT_EQ(Err(), PX_E_RESERVED_CHARS);
    ASSERT_EQ(PX_SendMessage("M", nullptr, "hello!", 6), 1);
    ASSERT_TRUE(WaitNotice());
    char big[64];
    EXPECT_EQ(PX_ReceiveMessage(big, sizeof big, nullptr, 0, nullptr, nullptr, 0, sub, sizeof sub, nullptr, data,
                                sizeof data, &length),
              0);
    EXPECT_EQ(Err(), PX_E_TOO_SMALL + PX_TOO_SMALL_DATA);
    EXPECT_STREQ(big, "fakehost");
    EXPECT_STREQ(sub, "");
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(Err(), PX_E_NO_MESSAGE);

    // An empty message needs no data buffer.
    ASSERT_EQ(PX_SendMessage("M", nullptr, nullptr, 0), 1);
    ASSERT_TRUE(WaitNotice());
    EXPECT_EQ(PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, &length),
              1)
        << Err();
    EXPECT_EQ(length, 0u);
}

TEST_F(ClientTest, OddDeliveriesAreReportedAndConsumed) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    uint32_t len = 99;
    ASSERT_EQ(PX_Command(40, nullptr, 0, nullptr, 0, &len), 0);  // empty reply, no buffer
    EXPECT_EQ(Err(), PX_E_TOO_SMALL);
    EXPECT_EQ(len, 0u);
    char buf[64];
    const uint32_t expected[] = {PX_E_FLOW_CONTROL, PX_E_NOT_DATA, PX_E_VERSION,
                                 PX_E_NOT_DATA,     PX_E_NOT_DATA, PX_E_NO_MESSAGE};
    for (uint32_t e : expected) {
        EXPECT_EQ(PX_ReceiveMessage(buf, sizeof buf, buf, sizeof buf, nullptr, buf, sizeof buf, buf, sizeof buf,
                                    nullptr, buf, sizeof buf, nullptr),
                  0);
        EXPECT_EQ(Err(), e);
    }
}

TEST_F(ClientTest, RequestsAndDeliveriesCrossAsTheirWireBytes) {
    using namespace orvek::testing;
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    // The broker's delivery, byte for byte, read into its parts.
    EXPECT_EQ(PX_Command(44, nullptr, 0, nullptr, 0, nullptr), 0);  // an empty answer
    char host[16], app[16], message[16], subKey[16], data[16];
    uint32_t instance = 0, value = 0, length = 0;
    ASSERT_EQ(PX_ReceiveMessage(host, sizeof host, app, sizeof app, &instance, message, sizeof message, subKey,
                                sizeof subKey, &value, data, sizeof data, &length),
              1)
        << Err();
    EXPECT_STREQ(host, "hosta");
    EXPECT_STREQ(app, "PUB");
    EXPECT_EQ(instance, 1u);
    EXPECT_STREQ(message, "PRX~Gyro");
    EXPECT_STREQ(subKey, "");
    EXPECT_EQ(value, 0x2Au);
    EXPECT_EQ(std::string(data, length), "xyz");
    EXPECT_EQ(PX_TimeOfLastMessage(), kWireTime);

    // The requests the library writes, byte for byte but for their time stamps (bytes 8 to 15).
    const auto written = [] {
        std::vector<uint8_t> reply(256);
        uint32_t n = 0;
        EXPECT_EQ(PX_Command(43, nullptr, 0, reply.data(), static_cast<uint32_t>(reply.size()), &n), 1) << Err();
        reply.resize(n);
        if (n >= 16) std::memcpy(reply.data() + 8, &kWireTime, 8);
        return reply;
    };
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Gyro", nullptr, 0x2A, 250), 1) << Err();
    EXPECT_EQ(written(), HexBytes(kSubscribeGyroBytes));
    ASSERT_EQ(PX_PublishMessage("PRX~Gyro", nullptr, nullptr, 0), 1) << Err();
    EXPECT_EQ(written(), HexBytes(kPublishGyroBytes));
    ASSERT_EQ(PX_SendMessage("PRX~Gyro", nullptr, "xyz", 3), 1) << Err();
    EXPECT_EQ(written(), HexBytes(kDataGyroBytes));
}

TEST_F(ClientTest, CommandsAreAnsweredInPlace) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    uint32_t len = 99;
    EXPECT_EQ(PX_Command(PX_CMD_NOP, nullptr, 0, nullptr, 0, &len), 0);
    EXPECT_EQ(Err(), PX_E_TOO_SMALL);
    EXPECT_EQ(len, 0u);
    char list[64];
    std::memset(list, 'x', sizeof list);
    ASSERT_EQ(PX_GetClientList(list, sizeof list), 1) << Err();
    EXPECT_STREQ(list, "fakehost:A:1\nfakehost:B:2");
    char tiny[8];
    EXPECT_EQ(PX_Command(PX_CMD_GET_CLIENT_LIST, nullptr, 0, tiny, sizeof tiny, &len), 0);
    EXPECT_EQ(Err(), PX_E_TOO_SMALL);
    EXPECT_EQ(len, 26u);
    ASSERT_NE(PX_HostName(), nullptr) << Err();
    EXPECT_STREQ(PX_HostName(), "fakehost");
    // A host name of 127 characters and its zero byte fill the 128-byte buffer exactly.
    (void)PX_Command(42, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_NE(PX_HostName(), nullptr) << Err();
    EXPECT_EQ(std::string(PX_HostName()), std::string(127, 'h'));
    EXPECT_EQ(PX_Command(64, nullptr, 0, nullptr, 0, nullptr), 0);
    // Requests still flow after commands.
    EXPECT_EQ(PX_SendMessage("M", nullptr, "x", 1), 1);
}

TEST_F(ClientTest, PacketsBeyondTheRingFailAtOnce) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    // "-to" of 32768 bytes: capacity 32756, largest packet 32751 = 16 + "M\0" + 32733.
    std::vector<char> data(40000, 'd');
    EXPECT_EQ(PX_SendMessage("M", nullptr, data.data(), 32734), 0);
    EXPECT_EQ(Err(), PX_E_MESSAGE_TOO_BIG);
    EXPECT_EQ(PX_SendMessage("M", nullptr, data.data(), 32733), 1) << Err();
}

TEST_F(ClientTest, AReaderOfAStreamThatOutrunsItsSleepsTakesEveryMessageInOrderAndStillTimesOut) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    // Bursts of 5,000-byte deliveries (the echoes of another thread's sends): each burst fills
    // more than an eighth of the 32 KiB ring while the reader sleeps, so it looks before later sleeps.
    // A burst goes out only once the last one was taken: four of them fit the ring (the stand-in
    // broker drops what does not).
    constexpr int kMessages = 40;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    const pid_t reader = ::gettid();
    std::thread sender([&taken, &stop, reader] {
        std::vector<char> data(5000);
        for (int i = 0; i < kMessages && !stop.load(); ++i) {
            if (i % 4 == 0) {
                while (taken.load() < i && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The burst comes while the reader sleeps.
                (void)orvek::testing::WaitFor([&] { return stop.load() || orvek::testing::ThreadAsleep(reader); },
                                              10000);
            }
            std::memset(data.data(), 'a' + i % 26, data.size());
            std::memcpy(data.data(), &i, sizeof i);
            while (PX_SendMessage("M", nullptr, data.data(), static_cast<uint32_t>(data.size())) != 1 && !stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct Join {  // also when an assertion ends the test early
        std::thread& t;
        std::atomic<bool>& stop;
        ~Join() {
            stop.store(true);
            t.join();
        }
    } join{sender, stop};
    std::vector<char> got(6000);
    int received = 0, waits = 0;
    while (received < kMessages) {
        uint32_t length = 0;
        if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, got.data(),
                              static_cast<uint32_t>(got.size()), &length) == 1) {
            int seq = -1;
            std::memcpy(&seq, got.data(), sizeof seq);
            ASSERT_EQ(seq, received);
            ASSERT_EQ(length, 5000u);
            EXPECT_EQ(got[4999], static_cast<char>('a' + received % 26));
            taken.store(++received);
            continue;
        }
        ASSERT_EQ(Err(), PX_E_NO_MESSAGE);
        ASSERT_EQ(PX_WaitForMessage(10000), 1) << "a delivery not seen for 10 s";
        ++waits;
    }
    // Each delivery left one notice and each wait that said so took one: the notices of the
    // messages read without a wait before them still end a wait each, at once.
    while (PX_WaitForMessage(0) == 1) ++waits;
    EXPECT_EQ(Err(), PX_E_NO_MESSAGE);
    EXPECT_EQ(waits, kMessages);
    // With the stream over, a wait sleeps for its time and says there was nothing.
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PX_WaitForMessage(30), 0);
        EXPECT_EQ(Err(), PX_E_NO_MESSAGE);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    }
}

TEST_F(ClientTest, WaitingNeedsARegistrationWithoutThread) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, 0, 0), 1) << Err();
    EXPECT_EQ(PX_WaitForMessage(10), 0);
    EXPECT_EQ(Err(), PX_E_THREAD_NOTIFY);
    PXHANDLE h = reinterpret_cast<PXHANDLE>(1);
    EXPECT_EQ(PX_MessageHandle(&h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Err(), PX_E_THREAD_NOTIFY);
    ASSERT_EQ(PX_UnregisterClient(), 1);

    ASSERT_EQ(PX_RegisterClient("Poller", nullptr, PX_NO_THREAD, 0), 1) << Err();
    EXPECT_EQ(PX_WaitForMessage(10), 0);
    EXPECT_EQ(Err(), PX_E_NO_MESSAGE);
    ASSERT_EQ(PX_MessageHandle(&h), 1);
    EXPECT_NE(h, nullptr);
    ASSERT_EQ(PX_SendMessage("M", nullptr, "x", 1), 1);
    EXPECT_EQ(PX_WaitForMessage(10000), 1) << Err();
}

TEST_F(ClientTest, EachWaitTakesTheNoticeOfOneDelivery) {
    ASSERT_EQ(PX_RegisterClient("Poller", nullptr, PX_NO_THREAD, 0), 1) << Err();
    ASSERT_EQ(PX_SendMessage("M", nullptr, "x", 1), 1);  // the stand-in echoes it: one delivery
    // One delivery waits unread: the first wait takes its notice, the next ones sleep their time.
    EXPECT_EQ(PX_WaitForMessage(10000), 1) << Err();
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PX_WaitForMessage(100), 0);
        EXPECT_EQ(Err(), PX_E_NO_MESSAGE);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    }
    char data[8];
    uint32_t length = 0;
    EXPECT_EQ(
        PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data, sizeof data, &length),
        1);
    EXPECT_EQ(length, 1u);
}

TEST_F(ClientTest, OtherThreadsUseTheLoadingThreadsRegistrationUntilTheyRegister) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    std::atomic<int> shared{-1}, own{-1}, instance{-1}, after{-1};
    std::thread t([&] {
        shared = PX_SendMessage("M", nullptr, "x", 1);
        uint32_t inst = 0;
        own = PX_RegisterClient("TestApp", &inst, PX_NO_THREAD, 0);
        instance = static_cast<int>(inst);
        after = PX_UnregisterClient();
    });
    t.join();
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(instance, 2);
    EXPECT_EQ(after, 1);
    EXPECT_NE(PX_PXVersion(), nullptr);  // the loading thread's registration is untouched
}

TEST_F(ClientTest, AKilledBrokerIsNoticedByEveryCall) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    // Make the broker stop reading, fill the ring, and kill the broker while we wait for room.
    uint32_t len = 0;
    ASSERT_EQ(PX_Command(41, nullptr, 0, nullptr, 0, &len), 0);
    std::atomic<int> sent{0};
    const pid_t sender = ::gettid();
    std::thread killer([this, &sent, sender] {
        // Once the ring is full and the sender sleeps waiting for room.
        EXPECT_TRUE(orvek::testing::WaitFor([&] { return sent > 20 && orvek::testing::ThreadAsleep(sender); }, 30000));
        m_broker.Kill();
    });
    std::vector<char> data(1000, 'd');
    while (PX_SendMessage("M", nullptr, data.data(), 1000) == 1) ++sent;
    killer.join();
    EXPECT_GT(sent.load(), 20);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    // The channel is dropped: every later call says so at once.
    EXPECT_EQ(PX_SendMessage("M", nullptr, "x", 1), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_WaitForMessage(60000), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_Command(PX_CMD_NOP, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_PXVersion(), nullptr);
}

TEST_F(ClientTest, ABrokerKilledDuringAWaitEndsTheWait) {
    ASSERT_EQ(PX_RegisterClient("TestApp", nullptr, PX_NO_THREAD, 0), 1) << Err();
    const pid_t waiter = ::gettid();
    std::thread killer([this, waiter] {
        EXPECT_TRUE(
            orvek::testing::WaitFor([&] { return orvek::testing::ThreadAsleep(waiter); }, 30000));  // in its wait
        m_broker.Kill();
    });
    EXPECT_EQ(PX_WaitForMessage(60000), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    killer.join();
}

}  // namespace
