// The local channel between two real processes: named objects, size classes, wake-ups, exclusive create.
#include "channel/local_io.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"
#include "platform/wait.hpp"
#include "testing/child_process.hpp"

using namespace orvek::channel;
namespace pf = orvek::platform;

namespace {

std::string UniqueBase(const char* test) { return std::string("CH-") + test + "-" + std::to_string(::getpid()); }

std::vector<uint8_t> Pattern(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 131 + i * 7 + 3);
    return v;
}

bool IsChild() { return std::getenv("CHANNEL_TEST_ROLE") != nullptr; }

// Waits for room the way a client must: the "-got" pulse can be missed, so wait briefly and retry.
SendResult SendWithRoom(LocalIO& io, const void* bytes, uint32_t n) {
    for (int i = 0; i < 2000; ++i) {  // at most ~10 s: a dead peer fails the test, not CI
        const SendResult r = io.Send(bytes, n);
        if (r != SendResult::NoRoom) return r;
        (void)io.WriteSide().Got().wait(5);
    }
    return SendResult::NoRoom;
}

// A channel of two 4096-byte rings, made by `broker` and opened by `client` in this process.
bool OpenBothSides(const std::string& base, LocalIO& broker, LocalIO& client) {
    return broker.Initialize(base, 4096, 4096, 0, 0) && client.Initialize(base, 0, 0, 0, 0);
}

TEST(LocalIOTest, InitializeWithExactlyOneSizeZeroFails) {
    LocalIO io;
    EXPECT_EQ(io.Initialize(UniqueBase("OneZero"), 4096, 0, 0, 0).Code(), -1);
    LocalIO io2;
    EXPECT_EQ(io2.Initialize(UniqueBase("OneZero"), 0, 4096, 0, 0).Code(), -1);
}

TEST(LocalIOTest, SecondCreatorOfAChannelFailsInsteadOfResettingIt) {
    const std::string base = UniqueBase("Exclusive");
    LocalIO broker, client;
    ASSERT_TRUE(OpenBothSides(base, broker, client));
    ASSERT_EQ(client.Send("live", 4), SendResult::Ok);

    {
        LocalIO second;
        EXPECT_EQ(second.Initialize(base, 4096, 4096, 0, 0).Code(), Code(OpenResult::MappingFailed));
    }
    // The live ring was left alone.
    char buf[16];
    uint32_t n = 0;
    ASSERT_EQ(broker.Receive(buf, sizeof buf, &n), ReceiveResult::Ok);
    EXPECT_EQ(std::string(buf, n), "live");
}

// Another thread's view of a writer mutex: free when it can take it at once.
bool FreeForOthers(orvek::platform::NamedMutex& m) {
    bool free = false;
    std::thread([&] {
        auto w = m.lock(0);
        free = w && *w != orvek::platform::WaitStatus::Timeout;
        if (free) (void)m.unlock();
    }).join();
    return free;
}

// A scope keeps what it took whatever the speed policy says (the broker's turn decides whether
// to open one).
TEST(LocalIOTest, AWriterHoldKeepsEachMutexAndCountItTookUntilItsScopeEndsAndForgetsAChannelClosedMeanwhile) {
    constexpr int kChannels = 18;  // more than a scope keeps: the oldest are given back early
    std::vector<std::unique_ptr<LocalIO>> brokers, clients;
    for (int i = 0; i < kChannels; ++i) {
        brokers.push_back(std::make_unique<LocalIO>());
        clients.push_back(std::make_unique<LocalIO>());
        ASSERT_TRUE(OpenBothSides(UniqueBase("Hold") + std::to_string(i), *brokers[i], *clients[i]));
    }
    {
        WriterHold hold;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < kChannels; ++i) ASSERT_EQ(brokers[i]->Send("m", 1), SendResult::Ok);
        {
            WriterHold inner;  // inside another: keeps nothing of its own
            ASSERT_EQ(brokers[kChannels - 1]->Send("n", 1), SendResult::Ok);
        }
        EXPECT_FALSE(FreeForOthers(brokers[kChannels - 1]->WriteSide().Mutex()));
        EXPECT_FALSE(FreeForOthers(brokers[2]->WriteSide().Mutex()));
        brokers[3].reset();  // closed while kept: the scope must not touch it again
    }
    for (int i = 0; i < kChannels; ++i) {
        if (!brokers[i]) continue;
        EXPECT_TRUE(FreeForOthers(brokers[i]->WriteSide().Mutex())) << i;
        // One release of the reader's count for each message, whenever the scope made them.
        EXPECT_EQ(clients[i]->ReadSide().Put().count(), i == kChannels - 1 ? 3 : 2) << i;
        char buf[8];
        uint32_t n = 0;
        for (int m = i == kChannels - 1 ? 3 : 2; m > 0; --m)
            ASSERT_EQ(clients[i]->Receive(buf, sizeof buf, &n), ReceiveResult::Ok);
    }
    // Without a scope each message gives its mutex back.
    ASSERT_EQ(brokers[0]->Send("m", 1), SendResult::Ok);
    EXPECT_TRUE(FreeForOthers(brokers[0]->WriteSide().Mutex()));

    // Near the count's maximum a scope raises as many of its releases as still fit.
    auto& put = clients[0]->ReadSide().Put();
    (void)put.take_all();
    ASSERT_TRUE(put.release(put.maximum() - 2));
    {
        WriterHold hold;
        for (int m = 0; m < 3; ++m) ASSERT_EQ(brokers[0]->Send("m", 1), SendResult::Ok);
    }
    EXPECT_EQ(put.count(), put.maximum());
}

TEST(LocalIOTest, AReaderThatKeepsItsPlaceTakesEveryMessageInOrderAcrossTheRingsEnd) {
    LocalIO broker, client;
    ASSERT_TRUE(OpenBothSides(UniqueBase("Reader"), broker, client));
    LocalIODirection& from = client.ReadSide();
    uint32_t sent = 0, taken = 0;
    // Bursts of varied sizes, read while more are written behind the place the reader last saw;
    // now and then a message is read the plain way in between.
    for (int round = 0; round < 300; ++round) {
        const uint32_t burst = 1 + static_cast<uint32_t>(round % 7);
        for (uint32_t i = 0; i < burst; ++i, ++sent) {
            std::string m = std::to_string(sent) + std::string(sent % 97, 'x');
            ASSERT_EQ(broker.Send(m.data(), static_cast<uint32_t>(m.size())), SendResult::Ok) << sent;
        }
        bool late = round % 3 == 0;
        while (taken < sent) {
            std::string want = std::to_string(taken) + std::string(taken % 97, 'x');
            if (taken % 11 == 5) {
                char buf[256];
                uint32_t n = 0;
                ASSERT_EQ(client.Receive(buf, sizeof buf, &n), ReceiveResult::Ok);
                EXPECT_EQ(std::string(buf, n), want);
            } else {
                RingSpan span;
                ASSERT_EQ(from.PeekReader(&span), ReceiveResult::Ok) << taken;
                std::string got(span.size(), '\0');
                span.CopyOut(0, got.data(), span.size());
                EXPECT_EQ(got, want);
                ASSERT_TRUE(from.ConsumeReader(span));
            }
            ++taken;
            // A message written while the reader reads is found once the known ones are taken.
            if (taken == sent && late) {
                late = false;
                std::string m = std::to_string(sent) + std::string(sent % 97, 'x');
                ASSERT_EQ(broker.Send(m.data(), static_cast<uint32_t>(m.size())), SendResult::Ok);
                ++sent;
            }
        }
        RingSpan none;
        EXPECT_EQ(from.PeekReader(&none), ReceiveResult::NoMessage);
        EXPECT_EQ(broker.WriteSide().Ring().UsedBytes(), 0) << "the writer sees all the room again";
    }
}

TEST(LocalIOTest, ErrorOfTheSecondDirectionIsReportedMinusTen) {
    const std::string base = UniqueBase("SecondDir");
    auto squatter = pf::SharedMapping::create(base + "-from-map", pf::OpenMode::CreateOnly, 4096);
    ASSERT_TRUE(squatter);
    LocalIO broker;
    EXPECT_EQ(broker.Initialize(base, 4096, 4096, 0, 0).Code(), Code(OpenResult::MappingFailed) - 10);
    // An opener of a channel that does not exist fails on its first direction.
    LocalIO client;
    EXPECT_EQ(client.Initialize(UniqueBase("Nobody"), 0, 0, 0, 0).Code(), Code(OpenResult::MutexFailed));
}

TEST(LocalIOTest, BaseNameOf114CharactersGivesNamesOf127) {
    std::string base = UniqueBase("Long");
    base.resize(114, 'x');
    {
        LocalIO broker;
        EXPECT_EQ(broker.Initialize(base, 4096, 4096, 0, 0).Code(), 0);
        EXPECT_EQ((base + "-from-replied").size(), 127u);
    }
    base.push_back('y');
    LocalIO broker;
    EXPECT_EQ(broker.Initialize(base, 4096, 4096, 0, 0).Code(), Code(OpenResult::MutexFailed) - 10);
}

TEST(LocalIOTest, BufferSizesReportBothMappings) {
    LocalIO broker;
    ASSERT_EQ(broker.Initialize(UniqueBase("Sizes"), 8192, 4096, 0, 0).Code(), 0);
    uint32_t from = 0, to = 0;
    broker.BufferSizes(&from, &to);
    EXPECT_EQ(from, 4096u);
    EXPECT_EQ(to, 8192u);
    broker.BufferSizes(nullptr, nullptr);
    EXPECT_EQ(broker.MaxReplySize(), 8192u - 12 - 5);
}

TEST(LocalIOTest, AWriterMutexHeldByAStuckPeerFailsTheSendInsteadOfStallingIt) {
    const std::string base = UniqueBase("Stuck");
    LocalIO broker;
    ASSERT_EQ(broker.Initialize(base, 4096, 4096, 0, 0).Code(), 0);
    std::latch held{1}, done{1};
    bool locked = false;
    std::thread peer([&] {
        auto m = pf::NamedMutex::open(base + "-from-mutex");
        locked = m && m->lock(1000);
        held.count_down();
        done.wait();
        if (locked) (void)m->unlock();
    });
    held.wait();
    EXPECT_TRUE(locked);
    EXPECT_EQ(broker.Send("x", 1), SendResult::MutexFailed);
    done.count_down();
    peer.join();
    EXPECT_EQ(broker.Send("x", 1), SendResult::Ok);
}

TEST(LocalIOTest, ASemaphoreAtItsMaximumStillCountsAsNotified) {
    // A client that polls and never waits leaves every release standing.
    const std::string base = UniqueBase("Poller");
    LocalIO broker;
    ASSERT_EQ(broker.Initialize(base, 4096, 4096, 0, 0).Code(), 0);
    LocalIO client;
    ASSERT_EQ(client.Initialize(base, 0, 0, 0, 0).Code(), 0);
    ASSERT_TRUE(client.ReadSide().Put().release(kPutSemaphoreMaximum));
    EXPECT_EQ(broker.Send("m", 1), SendResult::Ok);
    char c;
    uint32_t n = 0;
    EXPECT_EQ(client.Receive(&c, 1, &n), ReceiveResult::Ok);
    EXPECT_EQ(client.ReadSide().Put().count(), kPutSemaphoreMaximum);
}

TEST(LocalIOTest, OpenerRefusesARingLargerThanItsMapping) {
    const std::string base = UniqueBase("Liar");
    LocalIO broker;
    ASSERT_EQ(broker.Initialize(base, 4096, 4096, 0, 0).Code(), 0);
    // The peer claims a capacity beyond the mapping.
    const uint32_t huge = 1u << 30;
    std::memcpy(broker.WriteSide().Ring().BeginReply() - 4 - kRingHeaderSize, &huge, 4);
    LocalIO client;
    EXPECT_EQ(client.Initialize(base, 0, 0, 0, 0).Code(), Code(OpenResult::ViewFailed));
}

// The broker side in a child process: echoes what it reads until told to quit.
// Messages starting with 'F' are a flood checked by content; 'Q' answers the count and ends.
TEST(LocalIOChild, Broker) {
    if (!IsChild()) GTEST_SKIP() << "child of the cross-process tests";
    const std::string base = std::getenv("CHANNEL_BASE");
    const auto tid = static_cast<uint32_t>(std::strtoul(std::getenv("CHANNEL_TID"), nullptr, 10));
    const auto msg = static_cast<uint32_t>(std::strtoul(std::getenv("CHANNEL_MSG"), nullptr, 10));
    auto io = std::make_unique<LocalIO>();
    ASSERT_EQ(io->Initialize(base, 4096, 4096, tid, msg).Code(), 0);
    auto ready = pf::NamedEvent::open(base + "-ready");
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ready->set());

    std::vector<uint8_t> buf(io->ReadSide().Ring().capacity());
    uint32_t floods = 0, bad = 0;
    for (;;) {
        auto w = io->ReadSide().Put().wait(20000);
        ASSERT_TRUE(w);
        ASSERT_EQ(*w, pf::WaitStatus::Signalled) << "client went quiet";
        uint32_t n = 0;
        const ReceiveResult r = io->Receive(buf.data(), static_cast<uint32_t>(buf.size()), &n);
        ASSERT_EQ(r, ReceiveResult::Ok);
        if (n > 0 && buf[0] == 'F') {
            uint32_t index = 0;
            std::memcpy(&index, buf.data() + 1, 4);
            const auto want = Pattern(n - 5, index);
            if (!want.empty() && std::memcmp(buf.data() + 5, want.data(), want.size()) != 0) ++bad;
            ++floods;
            continue;
        }
        if (n > 0 && buf[0] == 'Q') {
            const uint32_t counts[2] = {floods, bad};
            ASSERT_EQ(io->Send(counts, 8), SendResult::Ok);
            break;
        }
        ASSERT_EQ(SendWithRoom(*io, buf.data(), n), SendResult::Ok);
    }
    // Wait for the client's last word, then close with wake-ups.
    (void)io->ReadSide().Put().wait(20000);
    io.reset();
}

struct Exchange {
    std::string base;
    uint32_t tid;  // 0: the client waits on its "-from" semaphore
    uint32_t msg;
};

// Waits for the next delivery notice: the notify message, or the "-from" semaphore.
bool WaitDelivery(LocalIO& io, const Exchange& x) {
    if (x.tid == 0) {
        auto w = io.ReadSide().Put().wait(20000);
        return w && *w == pf::WaitStatus::Signalled;
    }
    auto m = pf::get_message(20000);
    return m && m->has_value() && (*m)->message == x.msg;
}

void RunExchange(const Exchange& x) {
    auto ready = pf::NamedEvent::create(x.base + "-ready", pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
    ASSERT_TRUE(ready);
    auto child = orvek::testing::StartTestChild(
        "LocalIOChild.Broker", {"CHANNEL_TEST_ROLE=broker", "CHANNEL_BASE=" + x.base,
                                "CHANNEL_TID=" + std::to_string(x.tid), "CHANNEL_MSG=" + std::to_string(x.msg)});
    ASSERT_TRUE(child.Started());
    auto w = ready->wait(20000);
    ASSERT_TRUE(w && *w == pf::WaitStatus::Signalled);

    LocalIO io;
    ASSERT_EQ(io.Initialize(x.base, 0, 0, x.tid, x.msg).Code(), 0);
    EXPECT_EQ(io.ReadSide().HasPut(), x.tid == 0);
    EXPECT_TRUE(io.WriteSide().HasPut());
    const uint32_t capacity = io.WriteSide().Ring().capacity();
    ASSERT_EQ(capacity, 4084u);

    // Size classes: empty, one byte, exactly the free space of the empty ring, and one more.
    for (const uint32_t n : {0u, 1u, 2u, capacity - 5}) {
        auto m = Pattern(n, n);
        if (n > 0) m[0] = 'E';
        ASSERT_EQ(io.Send(m.data(), n), SendResult::Ok) << n;
        ASSERT_TRUE(WaitDelivery(io, x)) << n;
        std::vector<uint8_t> back(capacity);
        uint32_t got = 99;
        ASSERT_EQ(io.Receive(back.data(), capacity, &got), ReceiveResult::Ok) << n;
        back.resize(got);
        EXPECT_EQ(back, m) << n;
    }
    const auto tooBig = Pattern(capacity - 4, 1);
    EXPECT_EQ(io.Send(tooBig.data(), capacity - 4), SendResult::NoRoom);
    const auto farTooBig = Pattern(capacity * 3, 1);
    EXPECT_EQ(io.Send(farTooBig.data(), capacity * 3), SendResult::NoRoom);

    // A flood far larger than the ring, waiting for room on "-got" with retries.
    const uint32_t kFlood = 3000;
    for (uint32_t i = 0; i < kFlood; ++i) {
        const uint32_t n = (i * 37) % 700;
        std::vector<uint8_t> m(5 + n);
        m[0] = 'F';
        std::memcpy(m.data() + 1, &i, 4);
        const auto body = Pattern(n, i);
        if (n > 0) std::memcpy(m.data() + 5, body.data(), n);
        ASSERT_EQ(SendWithRoom(io, m.data(), static_cast<uint32_t>(m.size())), SendResult::Ok) << i;
    }
    ASSERT_EQ(SendWithRoom(io, "Q", 1), SendResult::Ok);
    ASSERT_TRUE(WaitDelivery(io, x));
    uint32_t counts[2] = {};
    uint32_t got = 0;
    ASSERT_EQ(io.Receive(counts, 8, &got), ReceiveResult::Ok);
    EXPECT_EQ(counts[0], kFlood);
    EXPECT_EQ(counts[1], 0u);

    // The broker closes its side: the client waiting on "-replied" wakes.
    ASSERT_EQ(io.Send("bye", 3), SendResult::Ok);
    EXPECT_EQ(io.WaitReply(20000), 1);
    if (x.tid == 0) {
        auto put = io.ReadSide().Put().wait(20000);  // released by the close
        EXPECT_TRUE(put && *put == pf::WaitStatus::Signalled);
    } else {
        // The close posts the notify message once more.
        auto m = pf::get_message(20000);
        EXPECT_TRUE(m && m->has_value() && (*m)->message == x.msg);
    }
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)).code(), 0);
}

TEST(LocalIOTest, TwoProcessesExchangeEverySizeClassThroughTheSemaphore) {
    if (std::getenv("ORVEK_TEST_BINARY") == nullptr) GTEST_SKIP() << "needs ORVEK_TEST_BINARY";
    RunExchange({UniqueBase("Sem"), 0, 0});
}

TEST(LocalIOTest, TwoProcessesExchangeEverySizeClassThroughTheNotifyMessage) {
    if (std::getenv("ORVEK_TEST_BINARY") == nullptr) GTEST_SKIP() << "needs ORVEK_TEST_BINARY";
    ASSERT_TRUE(pf::ensure_thread_queue());
    auto id = pf::register_window_message("PXdataMsg");
    ASSERT_TRUE(id);
    RunExchange({UniqueBase("Msg"), pf::current_thread_id(), *id});
}

}  // namespace
