// The broker survives unlucky and hostile clients: registrations cut by a kill at each step, clients that break or hold their own objects.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "../../platform/src/linux/kernel_layout.hpp"
#include "../../platform/src/linux/thread_queue_internal.hpp"
#include "channel/local_io.hpp"
#include "channel/registration.hpp"
#include "e2e_support.hpp"
#include "platform/last_error.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/object_root.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"
#include "platform/wait.hpp"
#include "pxdll/PXdll.h"

namespace px::e2e {
namespace {

namespace ch = orvek::channel;
namespace pf = orvek::platform;

std::string HostName() {
    const char* h = PX_HostName();
    return h ? h : "";
}

/// Waits until the register ring holds a reply (152 bytes) at its head.
bool ReplyLanded(ch::LocalIODirection& reg) {
    return WaitFor(
        [&] {
            ch::RingSpan span;
            return reg.Peek(&span) == ch::ReceiveResult::Ok && span.size() == sizeof(ch::RegisterReply);
        },
        10000);
}

/// A client that does the registration exchange by hand and stops at the step PX_E2E_STEP, where
/// it tells "AT <step>" and waits to be killed:
///   open     - it has the register channel open, nothing more;
///   locked   - it holds the register mutex, nothing written;
///   replied  - its request is written and the broker's reply lies in the ring, unread;
///   read     - it has read the reply, not answered;
///   answered - it has answered, still holding the mutex, its channel not opened.
int RunCutExchange() {
    const std::string step = std::getenv("PX_E2E_STEP");
    ch::LocalIODirection reg;
    if (reg.Open(ch::kRegisterChannelName, 0, false, 0, 0) != ch::OpenResult::Ok) return 2;
    if (step == "open") {
        Tell("AT open");
        for (;;) pause();
    }
    if (*reg.Mutex().lock(10000) == pf::WaitStatus::Timeout) return 3;
    if (step == "locked") {
        Tell("AT locked");
        for (;;) pause();
    }
    ch::RegisterRequest req{};
    (void)ch::SetFieldText(req.application, "CUT");
    (void)ch::SetFieldText(req.version, "2.07.00");
    if (reg.Send(&req, sizeof req) != ch::SendResult::Ok) return 4;
    if (!ReplyLanded(reg)) return 5;
    if (step == "replied") {
        Tell("AT replied");
        for (;;) pause();
    }
    uint8_t buf[256];
    uint32_t n = 0;
    if (reg.Receive(buf, sizeof buf, &n) != ch::ReceiveResult::Ok || n != sizeof(ch::RegisterReply)) return 6;
    if (step == "read") {
        Tell("AT read");
        for (;;) pause();
    }
    const uint32_t answer = pf::current_thread_id();
    if (reg.Send(&answer, sizeof answer) != ch::SendResult::Ok) return 7;
    Tell("AT answered");
    for (;;) pause();
}
Role cut("cut", RunCutExchange);

/// A client that turns on its own objects once registered (PX_E2E_HARM):
///   waiters     - 64 threads wait on its own request semaphore, filling its waiter table;
///   queue-lock  - it takes the post lock of its own thread queue (it registered with its thread)
///                 and keeps it;
///   queue-words - it writes an impossible capacity and indexes into its own thread queue;
///   from-mutex  - it takes the writer mutex of its own "-from" ring and keeps it;
///   manual-put  - it rewrites its request semaphore into a manual-reset event that stays set.
/// It subscribes to "PRX~Pos", tells "R", and sleeps until it is killed.
int RunHarm() {
    const std::string harm = std::getenv("PX_E2E_HARM");
    const bool withThread = harm == "queue-lock" || harm == "queue-words";
    uint32_t inst = 0;
    if (!PX_RegisterClient("HARM", &inst, withThread ? 0 : PX_NO_THREAD, 0)) return 1;
    if (!PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 1, 0)) return 2;
    const std::string base = "PX-" + HostName() + "-HARM-" + std::to_string(inst);
    if (base == "PX--HARM-" + std::to_string(inst)) return 3;
    auto root = pf::ObjectRoot::current();
    if (!root) return 4;
    std::vector<std::thread> waiters;
    std::vector<pf::NamedSemaphore> held;
    if (harm == "waiters") {
        std::vector<std::atomic<pid_t>> tids(pf::kMaxWaitersPerObject);
        for (size_t i = 0; i < pf::kMaxWaitersPerObject; ++i) {
            waiters.emplace_back([&, i] {
                tids[i] = ::gettid();
                auto s = pf::NamedSemaphore::open(base + "-to-put");
                if (s) (void)s->wait(pf::kInfinite);
            });
        }
        // Every one of them sleeps in its wait, its slot taken, or has ended (no slot was left).
        if (!WaitFor(
                [&] {
                    for (const auto& t : tids) {
                        if (t == 0) return false;
                        if (!orvek::testing::ThreadAsleep(t) &&
                            std::filesystem::exists("/proc/self/task/" + std::to_string(t)))
                            return false;
                    }
                    return true;
                },
                30000))
            return 13;
    } else if (withThread) {
        // The broker posts to this thread once (its queue is mapped and checked then), and the
        // words are changed afterwards.
        if (!PX_PublishMessage("PRX~Self", nullptr, nullptr, 0) ||
            !PX_SubscribeMessage(nullptr, "HARM", inst, "PRX~Self", nullptr, 3, 0) ||
            !PX_SendMessage("PRX~Self", nullptr, "s", 1))
            return 11;
        auto first = pf::get_message(10000);
        if (!first || !*first) return 12;
        const std::string path = (*root)->path() + "/.q-" + std::to_string(pf::current_thread_id());
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return 5;
        auto* q = static_cast<pf::detail::QueueFile*>(
            ::mmap(nullptr, sizeof(pf::detail::QueueFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ::close(fd);
        if (q == MAP_FAILED) return 6;
        if (harm == "queue-lock") {
            if (::pthread_mutex_lock(&q->post_lock) != 0) return 7;
        } else {
            q->capacity = 0xFFFFFFFFu;
            q->head.store(0x7FFFFFFF);
            q->tail.store(0x7FFFFFFF);
        }
    } else if (harm == "from-mutex") {
        static auto m = pf::NamedMutex::open(base + "-from-mutex");
        if (!m || m->lock(1000).value_or(pf::WaitStatus::Timeout) == pf::WaitStatus::Timeout) return 8;
    } else if (harm == "manual-put") {
        const std::string path = (*root)->path() + "/" + pf::escape_object_name(base + "-to-put");
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return 9;
        auto* h = static_cast<pf::detail::ObjectHeader*>(
            ::mmap(nullptr, pf::detail::kHeaderPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ::close(fd);
        if (h == MAP_FAILED) return 10;
        h->kind = static_cast<uint8_t>(pf::ObjectKind::Event);
        h->limit = 1;  // "manual reset"
        h->state.store(0);
        // The next request sets it (a release of one) and wakes the broker; it then stays set
        // for a waiter that takes it by the kind in shared memory.
        (void)PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Other", nullptr, 1, 0);
    } else if (harm == "shrink-from") {
        // Its "-from" ring's file cut to nothing under the broker, which maps it and writes into it.
        const std::string path = (*root)->path() + "/" + pf::escape_object_name(base + "-from-map");
        if (::truncate(path.c_str(), 0) != 0) return 13;
    }
    Tell("R " + std::to_string(inst));
    for (;;) pause();
}
Role harm("harm", RunHarm);

/// A subscriber that counts "PRX~Pos" deliveries and every loss notice until "CMD~End".
int RunCounter() {
    if (!PX_RegisterClientEx("COUNT", nullptr, PX_NO_THREAD, 0, 1 << 20, 0)) return 1;
    PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 1, 0);
    PX_SubscribeMessage(nullptr, nullptr, 0, "CMD~End", nullptr, 2, 0);
    (void)PX_HostName();
    Tell("R");
    int got = 0, lost = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
        char m[64];
        uint32_t value = 0, len = 0;
        char data[64];
        if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, m, sizeof m, nullptr, 0, &value, data, sizeof data,
                              &len)) {
            if (value == 2) {
                Tell("GOT " + std::to_string(got) + " LOST " + std::to_string(lost));
                return 0;
            }
            ++got;
            continue;
        }
        const uint32_t e = pf::last_error();
        if (e == PX_E_FLOW_CONTROL) ++lost;
        if (e == PX_E_NO_MESSAGE) (void)PX_WaitForMessage(1000);
    }
    Tell("TIMEOUT");
    return 1;
}
Role counter("counter", RunCounter);

class BrokerSurvivalTest : public OwnBrokerTest {
protected:
    /// Registers this thread, publishes "PRX~Pos" and subscribes to it; a round trip of one message.
    void RegisterAndRoundTrip(const char* name) {
        ASSERT_EQ(PX_RegisterClient(name, nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
        ASSERT_EQ(PX_PublishMessage("PRX~Echo", nullptr, nullptr, 0), 1);
        ASSERT_EQ(PX_SubscribeMessage(nullptr, name, 0, "PRX~Echo", nullptr, 9, 0), 1);
        const int x = 42;
        ASSERT_EQ(PX_SendMessage("PRX~Echo", nullptr, &x, 4), 1);
        ASSERT_EQ(PX_WaitForMessage(10000), 1) << PX_ErrorMessage(pf::last_error());
        int y = 0;
        uint32_t len = 0, value = 0;
        ASSERT_EQ(
            PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, &value, &y, sizeof y, &len), 1);
        EXPECT_EQ(y, 42);
        EXPECT_EQ(value, 9u);
    }
    /// Stops a process at a moment it does not hold the lock of the object names (a process
    /// stopped while it holds it would keep every other from opening an object).
    static bool StopOutsideTheNamespaceLock(pid_t pid) {
        auto root = pf::ObjectRoot::current();
        if (!root) return false;
        const std::string lockPath = (*root)->path() + "/.lock";
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (kill(pid, SIGSTOP) != 0) return false;
            if (!WaitFor([pid] { return ProcessState(pid) == 'T'; }, 2000)) return false;
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0) ::close(fd);
            if (free) return true;
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static char ProcessState(pid_t pid) { return orvek::testing::TaskState(pid); }
    /// The broker's CPU time so far, seconds.
    static double BrokerCpuSeconds(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = s.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream rest(s.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
};

TEST_F(BrokerSurvivalTest, ARegistrationCutByAKillAtEachStepCostsTheNextClientsNothing) {
    // The broker runs for the whole test (a client of the test keeps it).
    ASSERT_EQ(PX_RegisterClient("KEEP", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
    for (const char* step : {"locked", "replied", "read", "answered"}) {
        SCOPED_TRACE(step);
        Child cutter("cut", {{"PX_E2E_STEP", step}});
        ASSERT_EQ(cutter.ReadLine(), std::string("AT ") + step);
        // The next client is already waiting for the register mutex when the first one dies in
        // the middle of its exchange; it and the one after it are served.
        std::atomic<int> first{-1};
        std::atomic<pid_t> nextTid{0};
        std::thread next([&] {
            nextTid = ::gettid();
            first = PX_RegisterClient("NEXT", nullptr, PX_NO_THREAD, 0) == 1 ? 0 : static_cast<int>(pf::last_error());
            if (first == 0) PX_UnregisterClient();
        });
        EXPECT_TRUE(WaitFor([&] { return nextTid != 0 && orvek::testing::ThreadAsleep(nextTid); }, 30000));  // waiting
        cutter.Kill();
        next.join();
        EXPECT_EQ(first, 0) << PX_ErrorMessage(static_cast<uint32_t>(first));
        std::thread after([&] {
            RegisterAndRoundTrip("AFTER");
            PX_UnregisterClient();
        });
        after.join();
    }
    EXPECT_EQ(LogCount("Incompatible"), 0);
}

TEST_F(BrokerSurvivalTest, AKilledBrokersRegisterChannelHeldOpenByAClientIsTakenOverByTheNext) {
    ASSERT_EQ(PX_RegisterClient("KEEP", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
    // A client on its way into the exchange holds the register channel when the broker is killed.
    Child holder("cut", {{"PX_E2E_STEP", "open"}});
    ASSERT_EQ(holder.ReadLine(), "AT open");
    auto brokers = OurBrokers();
    ASSERT_EQ(brokers.size(), 1u);
    const pid_t broker = brokers[0];
    kill(broker, SIGKILL);
    ASSERT_TRUE(WaitFor([broker] { return kill(broker, 0) != 0 && errno == ESRCH; }, 5000));
    PX_UnregisterClient();
    // The next broker serves the channel the holder still has open.
    std::thread again([&] {
        RegisterAndRoundTrip("AGAIN");
        PX_UnregisterClient();
    });
    again.join();
    EXPECT_EQ(LogCount("Can't create the register channel"), 0);
    EXPECT_EQ(LogCount("Register channel of an ended broker taken over"), 1);
    holder.Kill();
}

TEST_F(BrokerSurvivalTest, AClientWaitingForTheReplyOfAKilledBrokerRegistersWithTheNext) {
    ASSERT_EQ(PX_RegisterClient("KEEP", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
    auto brokers = OurBrokers();
    ASSERT_EQ(brokers.size(), 1u);
    const pid_t broker = brokers[0];
    // The broker is stopped: the next client's request lies in the register ring, unanswered,
    // and the client holds the register mutex while it waits for the reply. It is stopped once
    // it has read KEEP's answer (on a busy host it may not have yet): the request is then at the
    // head of the ring, where the wait below looks for it.
    ch::LocalIODirection reg;
    ASSERT_EQ(reg.Open(ch::kRegisterChannelName, 0, false, 0, 0), ch::OpenResult::Ok);
    ASSERT_TRUE(WaitFor(
        [&] {
            ch::RingSpan span;
            return reg.Peek(&span) == ch::ReceiveResult::NoMessage;
        },
        10000));
    ASSERT_TRUE(StopOutsideTheNamespaceLock(broker));
    std::thread client([&] {
        RegisterAndRoundTrip("WAIT");
        PX_UnregisterClient();
    });
    ASSERT_TRUE(WaitFor(
        [&] {
            ch::RingSpan span;
            return reg.Peek(&span) == ch::ReceiveResult::Ok && span.size() == sizeof(ch::RegisterRequest);
        },
        10000));
    // Another client queues behind it for the register mutex.
    std::atomic<pid_t> nextTid{0};
    std::thread next([&] {
        nextTid = ::gettid();
        RegisterAndRoundTrip("NEXT");
        PX_UnregisterClient();
    });
    EXPECT_TRUE(WaitFor([&] { return nextTid != 0 && orvek::testing::ThreadAsleep(nextTid); }, 30000));  // queued
    ASSERT_EQ(kill(broker, SIGKILL), 0);
    client.join();
    next.join();
    reg.Discard();
    // Both are served by a broker started after it: the first one does not wait out the reply that
    // will never come (holding the register mutex, the other client behind it) and fail.
    EXPECT_GE(LogCount("Register channel of an ended broker taken over"), 1);
    EXPECT_EQ(LogCount("Non complete registration"), 0) << "an exchange of the new broker was undone";
    PX_UnregisterClient();  // KEEP's broker is gone
}

TEST_F(BrokerSurvivalTest, ClientsOfAKilledBrokerThatStillHoldTheirChannelsCostANewClientOfTheirNameNothing) {
    // Six clients of one name, each on a thread of its own, registered with a broker that is then
    // killed; idle, they have not noticed, and their channels (instances 1-6) are still open.
    constexpr int kHolders = 6;
    std::atomic<int> registered{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.emplace_back([&] {
            if (PX_RegisterClient("HELD", nullptr, PX_NO_THREAD, 0) == 1) ++registered;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    EXPECT_TRUE(WaitFor([&] { return registered == kHolders; }, 30000));
    auto brokers = OurBrokers();
    ASSERT_EQ(brokers.size(), 1u);
    ASSERT_EQ(kill(brokers[0], SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return kill(brokers[0], 0) != 0 && errno == ESRCH; }, 5000));
    // The next broker cannot make the channels they hold: the new client of that name takes the
    // first instance whose channel is free, however many are held.
    uint32_t instance = 0;
    std::thread([&] {
        EXPECT_EQ(PX_RegisterClient("HELD", &instance, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
        PX_UnregisterClient();
    }).join();
    EXPECT_EQ(instance, uint32_t{kHolders + 1});
    release = true;
    for (auto& t : holders) t.join();
}

TEST_F(BrokerSurvivalTest, AClientWhoseThreadEndedBeforeItsAnswerWasReadHasWhatItWroteServed) {
    // A client that registers, sends and exits at once, on a busy host: the broker reads its
    // answer only after its thread has gone, with its requests already in the ring. They are
    // served (its unregistration last); nothing it sent is lost as a cut registration.
    ASSERT_EQ(PX_RegisterClient("KEEP", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "LATE", 0, "PRX~Pos", nullptr, 5, 0), 1);
    const std::string host = HostName();  // its subscription is in once this is answered
    ASSERT_FALSE(host.empty());
    std::thread([&] {
        uint32_t ended = 0;
        std::thread([&] { ended = pf::current_thread_id(); }).join();
        ch::LocalIODirection reg;
        ASSERT_EQ(reg.Open(ch::kRegisterChannelName, 0, false, 0, 0), ch::OpenResult::Ok);
        ASSERT_EQ(*reg.Mutex().lock(10000), pf::WaitStatus::Signalled);
        ch::RegisterRequest req{};
        (void)ch::SetFieldText(req.application, "LATE");
        (void)ch::SetFieldText(req.version, "2.07.00");
        ASSERT_EQ(reg.Send(&req, sizeof req), ch::SendResult::Ok);
        ASSERT_TRUE(ReplyLanded(reg));
        ch::RegisterReply reply{};
        uint32_t n = 0;
        ASSERT_EQ(reg.Receive(&reply, sizeof reply, &n), ch::ReceiveResult::Ok);
        ASSERT_GT(reply.result, 0);
        ch::LocalIO io;
        ASSERT_EQ(io.Initialize(std::string(ch::FieldText(reply.channelName)), 0, 0, 0, 0).Code(), 0);
        auto send = [&](uint8_t kind, const std::string& key, const std::string& body) {
            std::vector<uint8_t> p(sizeof(ch::PacketHeader));
            const auto h = ch::MakeLocalHeader(kind, 0.0);
            std::memcpy(p.data(), &h, sizeof h);
            if (kind != ch::kPacketUnregister) p.insert(p.end(), key.c_str(), key.c_str() + key.size() + 1);
            p.insert(p.end(), body.begin(), body.end());
            return io.Send(p.data(), static_cast<uint32_t>(p.size()));
        };
        ASSERT_EQ(send(ch::kPacketPublish, "PRX~Pos", ""), ch::SendResult::Ok);
        ASSERT_EQ(send(ch::kPacketData, "PRX~Pos", "one"), ch::SendResult::Ok);
        ASSERT_EQ(send(ch::kPacketData, "PRX~Pos", "two"), ch::SendResult::Ok);
        ASSERT_EQ(send(ch::kPacketUnregister, "", ""), ch::SendResult::Ok);
        // The answer names a thread that has ended.
        ASSERT_EQ(reg.Send(&ended, sizeof ended), ch::SendResult::Ok);
        (void)reg.Mutex().unlock();
    }).join();
    std::vector<std::string> got;
    while (got.size() < 2 && PX_WaitForMessage(10000) == 1) {
        char body[16];
        uint32_t len = 0, value = 0;
        while (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, &value, body, sizeof body,
                                 &len) == 1) {
            EXPECT_EQ(value, 5u);
            got.emplace_back(body, len);
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(WaitFor([&] { return LogCount("Unregister of local client: " + host + ":LATE:1") == 1; }, 10000));
    EXPECT_EQ(LogCount("Non complete registration"), 0);
}

TEST_F(BrokerSurvivalTest, AStartingEventThatNoBrokerHoldsDoesNotKeepClientsWaitingForEver) {
    // Left by a broker killed while it started, and kept by a client still waiting on it.
    auto orphan = orvek::platform::NamedEvent::create("PX-Starting", orvek::platform::OpenMode::CreateOnly,
                                                      orvek::platform::ResetMode::Manual, false);
    ASSERT_TRUE(orphan);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread client([&] {
        RegisterAndRoundTrip("LATE");
        PX_UnregisterClient();
    });
    client.join();
    // Within the wait of one registration, not after it failed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(LogCount("Postex started"), 1);
}

TEST_F(BrokerSurvivalTest, AClientThatHarmsItsOwnObjectsIsDroppedAndCostsTheOthersNothing) {
    struct Case {
        const char* harm;
        bool dropped;  // the broker drops it (its channel broke); else it only harms itself
    };
    const Case cases[] = {{"waiters", false},   {"queue-lock", true},  {"queue-words", true},
                          {"from-mutex", true}, {"manual-put", false}, {"shrink-from", false}};
    ASSERT_EQ(PX_RegisterClient("PUB", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
    ASSERT_EQ(PX_PublishMessage("PRX~Pos", nullptr, nullptr, 0), 1);
    ASSERT_EQ(PX_PublishMessage("CMD~End", nullptr, nullptr, 0), 1);
    const std::string host = HostName();
    auto brokers = OurBrokers();
    ASSERT_EQ(brokers.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.harm);
        Child innocent("counter");
        ASSERT_EQ(innocent.ReadLine(), "R");
        Child bad("harm", {{"PX_E2E_HARM", c.harm}});
        const std::string ready = bad.ReadLine();
        ASSERT_EQ(ready.substr(0, 2), "R ");
        const std::string key = host + ":HARM:" + ready.substr(2);
        const int dropsBefore = LogCount("Channel of client " + key + " is broken");
        const double cpuBefore = BrokerCpuSeconds(brokers[0]);
        const auto wallBefore = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) ASSERT_EQ(PX_SendMessage("PRX~Pos", nullptr, &i, 4), 1);
        // Every other client is served: a command is answered, the innocent gets everything.
        EXPECT_FALSE(HostName().empty());
        ASSERT_EQ(PX_SendMessage("CMD~End", nullptr, "e", 1), 1);
        EXPECT_EQ(innocent.ReadLine(), "GOT 200 LOST 0");
        if (c.dropped) {
            EXPECT_TRUE(
                WaitFor([&] { return LogCount("Channel of client " + key + " is broken") == dropsBefore + 1; }, 10000))
                << "the harming client is dropped";
        }
        // A broker that spins on an object that stays set burns a CPU for all the wall time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const double cpu = BrokerCpuSeconds(brokers[0]) - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        EXPECT_LT(cpu, wall / 2) << "the broker keeps working on the harmed object";
        EXPECT_EQ(innocent.Wait(), 0);
        bad.Kill();
    }
    EXPECT_EQ(OurBrokers(), brokers) << "the same broker served throughout";
}

TEST_F(BrokerSurvivalTest, RefusedRegistrationsGetTheBrokersOwnReason) {
    ASSERT_EQ(PX_RegisterClient("KEEP", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
    const std::string host = HostName();
    struct Case {
        std::string name;
        uint32_t error;
    };
    const Case cases[] = {
        {"a:b", PX_E_RESERVED_CHARS},                                // no instance: not a client key
        {std::string(110, 'n'), PX_E_RESERVED_CHARS},                // cannot fit a channel name
        {host + ":KEEP:1", PX_E_ALREADY_REGISTERED},                 // an identity in use
        {host + ":OTHER:0", PX_E_BAD_INSTANCE},                      // instance 0
        {"x:" + std::string(110, 'a') + ":5", PX_E_RESERVED_CHARS},  // a client key too long for its channel
    };
    for (const auto& c : cases) {
        std::thread([&] {
            EXPECT_EQ(PX_RegisterFakeClient(c.name.c_str(), nullptr, PX_NO_THREAD, 0), 0) << c.name;
            EXPECT_EQ(pf::last_error(), c.error) << c.name << ": " << PX_ErrorMessage(pf::last_error());
        }).join();
    }
}

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) { return px::e2e::RunMain(argc, argv); }
