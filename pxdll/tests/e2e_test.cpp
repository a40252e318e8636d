// The client library with the real broker program, between real processes: start, registration, delivery, death.
#include "pxdll/PXdll.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_object.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/thread_message.hpp"
#include "testing/broker_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/wait_for.hpp"

extern char** environ;
namespace pf = orvek::platform;
using namespace std::chrono_literals;

namespace {

// Each test process runs its brokers under its own object root and key store, seeded
// local-only, so no broker of a test ever sends to the network. Children inherit it.
struct Environment {
    Environment() {
        if (std::getenv("E2E_ROLE") != nullptr) return;  // a child: inherited
        dir = orvek::testing::UseLocalOnlyBrokerFolder("px.log", "/tmp/orvek-pxdll-e2e-" + std::to_string(::getpid()));
        ::setenv("ORVEK_TIME_AUTOSTART", "0", 1);
    }
    ~Environment() {
        if (dir.empty()) return;
        if (std::getenv("E2E_KEEP") != nullptr) {
            orvek::testing::TestRoots().Keep();
        } else if (dir != orvek::testing::TestRoots().Folder()) {
            std::system(("rm -rf '" + dir + "'").c_str());
        }
    }
    std::string dir;
} g_env;

uint32_t Err() { return pf::last_error(); }

// The broker processes of our object root (found by their environment).
std::set<pid_t> Brokers() {
    auto pids = orvek::testing::ProgramsOfRoot("orvek-px", std::getenv("ORVEK_OBJECT_ROOT"));
    return std::set<pid_t>(pids.begin(), pids.end());
}

std::string BrokerLog() {
    const char* log = std::getenv(orvek::settings::kBrokerLog);
    std::ifstream in(log != nullptr ? log : "");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitNoBroker(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Brokers().empty() && !pf::NamedEvent::exists("PX-Running")) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A child process: this binary running one child test with a role.
class Child {
public:
    Child(const std::string& role, const std::string& arg = "")
        : m_process(orvek::testing::StartTestChild("E2EChild.Run", {"E2E_ROLE=" + role, "E2E_ARG=" + arg})) {}
    /// The exit code (128 + signal when killed), or -1 when still running after `limit` (then killed).
    int Wait(std::chrono::milliseconds limit) { return m_process.Wait(limit).code(); }

private:
    orvek::testing::ChildProcess m_process;
};

// Child roles. "publisher": publishes RAW~Gyro, RAW~GpsPos and PRX~Pos@ROV1 and sends
// E2E_ARG rounds of them. "racer": registers, reports its instance by exit code, holds
// on for a moment so that the others register while it is registered.
TEST(E2EChild, Run) {
    const char* role = std::getenv("E2E_ROLE");
    if (role == nullptr) GTEST_SKIP() << "child of the end-to-end tests";
    const std::string r = role;
    if (r == "publisher") {
        ASSERT_EQ(PX_RegisterClient("Pub", nullptr, PX_NO_THREAD, 0), 1) << Err();
        ASSERT_EQ(PX_PublishMessage("RAW~Gyro", nullptr, nullptr, 0), 1);
        ASSERT_EQ(PX_PublishMessage("RAW~GpsPos", nullptr, nullptr, 0), 1);
        ASSERT_EQ(PX_PublishMessage("PRX~Pos", "ROV1", nullptr, 0), 1);
        const int rounds = std::atoi(std::getenv("E2E_ARG"));
        for (int i = 0; i < rounds; ++i) {
            const std::string body = "gyro" + std::to_string(i);
            ASSERT_EQ(PX_SendMessage("RAW~Gyro", nullptr, body.data(), static_cast<uint32_t>(body.size())), 1) << Err();
            ASSERT_EQ(PX_SendMessage("RAW~GpsPos", nullptr, "gps", 3), 1) << Err();
            ASSERT_EQ(PX_SendMessage("PRX~Pos", "ROV1", "pos", 3), 1) << Err();
        }
        ASSERT_EQ(PX_UnregisterClient(), 1);
        return;
    }
    if (r == "echo") {
        // Answers each RAW~Ping "<seq> <delay us>" with a RAW~Pong of the same text after the
        // delay, until "end"; says "ready" first, once its subscription is in.
        ASSERT_EQ(PX_RegisterClient("Echo", nullptr, PX_NO_THREAD, 0), 1) << Err();
        ASSERT_EQ(PX_PublishMessage("RAW~Pong", nullptr, nullptr, 0), 1);
        ASSERT_EQ(PX_SubscribeMessage(nullptr, "Pinger", 0, "RAW~Ping", nullptr, 0, 0), 1);
        ASSERT_NE(PX_HostName(), nullptr);
        ASSERT_EQ(PX_SendMessage("RAW~Pong", nullptr, "ready", 5), 1);
        for (;;) {
            char data[64];
            uint32_t len = 0;
            if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data,
                                  sizeof data - 1, &len) != 1) {
                ASSERT_EQ(Err(), PX_E_NO_MESSAGE);
                ASSERT_EQ(PX_WaitForMessage(10000), 1) << "no ping for 10 s";
                continue;
            }
            const std::string body(data, len);
            if (body == "end") break;
            const long delay = std::atol(body.substr(body.find(' ') + 1).c_str());
            if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ASSERT_EQ(PX_SendMessage("RAW~Pong", nullptr, data, len), 1) << Err();
        }
        ASSERT_EQ(PX_UnregisterClient(), 1);
        return;
    }
    if (r == "flood") {
        // Sends E2E_ARG numbered RAW~Flood messages of 200 bytes as fast as it can through the
        // smallest "-to" ring, which fills again and again: each send waits for the room the
        // broker gives back.
        ASSERT_EQ(PX_RegisterClientEx("Flood", nullptr, PX_NO_THREAD, 0, 4096, 4096), 1) << Err();
        ASSERT_EQ(PX_PublishMessage("RAW~Flood", nullptr, nullptr, 0), 1);
        const int count = std::atoi(std::getenv("E2E_ARG"));
        char body[200] = {};
        for (int i = 0; i < count; ++i) {
            std::memcpy(body, &i, sizeof i);
            ASSERT_EQ(PX_SendMessage("RAW~Flood", nullptr, body, sizeof body), 1) << i << " " << Err();
        }
        ASSERT_EQ(PX_UnregisterClient(), 1);
        return;
    }
    if (r == "unload") {
        // Registered when the program ends normally: unloading the library unregisters.
        ASSERT_EQ(PX_RegisterClient("Unload", nullptr, PX_NO_THREAD, 0), 1) << Err();
        return;
    }
    if (r == "forker") {
        // Registers (on this thread, or on a thread of its own for "thread-exit"), hears itself,
        // forks a child that ends as E2E_ARG says, then sends again: exit code 0 when its own
        // message still comes back.
        const std::string how = std::getenv("E2E_ARG");
        const auto hearsItself = [](const char* body) {
            if (PX_SendMessage("RAW~Fork", nullptr, body, static_cast<uint32_t>(std::strlen(body))) != 1) return false;
            for (int i = 0; i < 100; ++i) {
                char data[16];
                uint32_t len = 0;
                if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data,
                                      sizeof data, &len) == 1)
                    return std::string(data, len) == body;
                if (Err() != PX_E_NO_MESSAGE) return false;
                (void)PX_WaitForMessage(100);
            }
            return false;
        };
        const auto run = [&]() -> int {
            if (PX_RegisterClient("Forker", nullptr, PX_NO_THREAD, 0) != 1) return 10;
            if (PX_PublishMessage("RAW~Fork", nullptr, nullptr, 0) != 1 ||
                PX_SubscribeMessage(nullptr, "Forker", 0, "RAW~Fork", nullptr, 0, 0) != 1 || !hearsItself("before"))
                return 11;
            const pid_t child = ::fork();
            if (child == 0) {
                if (how == "crash") std::abort();
                std::exit(0);  // the library's end runs in the child, as in any program that ends
            }
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child) return 12;
            const bool endedAsTold = how == "crash" ? WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT
                                                    : WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!endedAsTold) return 13;
            if (!hearsItself("after")) return 2;
            return PX_UnregisterClient() == 1 ? 0 : 14;
        };
        int code = 0;
        if (how == "thread-exit") {
            std::thread own([&] { code = run(); });
            own.join();
        } else {
            code = run();
        }
        std::_Exit(code);
    }
    if (r == "few-descriptors") {
        // Under a descriptor limit, six threads register one after another and stay registered:
        // those that find no descriptor left must say so (error 4), whichever step found none.
        // The soft limit goes from what the process holds to well beyond six registrations, so
        // each step of a registration meets the limit once. Before that, a limit with room for two
        // registrations, and one thread that registers again and again. Exit code 0 when some
        // registrations were refused, every refusal said that and every registration with room
        // succeeded; 1 otherwise.
        const uint32_t notify = std::string(std::getenv("E2E_ARG")) == "message" ? 0 : PX_NO_THREAD;
        // The threads are made, and register and unregister once, with descriptors to spare: the
        // undefined-behaviour sanitizer checks the type of each polymorphic object the first time
        // it meets one, and its check needs a pipe, which a process out of descriptors cannot make.
        std::mutex lock;
        std::condition_variable changed;
        int turn = -1;  // i: thread i registers; 10 + i: it unregisters; -1: the turn is done
        std::vector<uint32_t> errors(6, 0);
        bool quit = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i) {
            threads.emplace_back([&, i] {
                const std::string name = "Few" + std::to_string(i);
                bool registered = false;
                for (;;) {
                    std::unique_lock<std::mutex> g(lock);
                    changed.wait(g, [&] { return quit || turn == i || turn == 10 + i; });
                    if (quit) return;
                    const int what = turn;
                    g.unlock();
                    uint32_t error = 0;
                    if (what == i) {
                        registered = PX_RegisterClient(name.c_str(), nullptr, notify, 0) == 1;
                        error = registered ? 0 : Err();
                    } else if (registered) {
                        registered = PX_UnregisterClient() != 1;
                    }
                    g.lock();
                    errors[i] = error;
                    turn = -1;
                    changed.notify_all();
                }
            });
        }
        const auto give = [&](int what) {
            std::unique_lock<std::mutex> g(lock);
            turn = what;
            changed.notify_all();
            changed.wait(g, [&] { return turn == -1; });
        };
        const auto everyoneOut = [&] {
            for (int i = 0; i < 6; ++i) give(10 + i);
        };
        for (int i = 0; i < 6; ++i) give(i);
        everyoneOut();
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(10);
        const rlim_t spare = limit.rlim_cur;
        const auto held = [] {
            rlim_t n = 0;
            if (DIR* d = ::opendir("/proc/self/fd")) {
                while (::readdir(d) != nullptr) ++n;
                ::closedir(d);
            }
            return n - 3;  // ".", ".." and the folder's own
        };
        const auto limitTo = [&](rlim_t soft) {
            limit.rlim_cur = std::min(soft, limit.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(11);
        };
        int refused = 0, wrong = 0;
        // Room for two registrations: one thread registers and unregisters again and again, and
        // every registration succeeds (what the process keeps between them must not eat the room).
        limitTo(held() + 30);
        for (int n = 0; n < 60; ++n) {
            give(0);
            if (errors[0] != 0) {
                ++wrong;
                std::fprintf(stderr, "registration %d again: %s (%u)\n", n, PX_ErrorMessage(errors[0]), errors[0]);
                break;
            }
            give(10);
        }
        limitTo(spare);
        for (rlim_t extra = 0; extra < 80; ++extra) {
            const rlim_t soft = held() + extra;
            limitTo(soft);
            for (int i = 0; i < 6; ++i) {
                give(i);
                if (errors[i] == 0) continue;
                ++refused;
                if (errors[i] != 4) {
                    ++wrong;
                    std::fprintf(stderr, "limit %lu, thread %d: %s (%u)\n", static_cast<unsigned long>(soft), i,
                                 PX_ErrorMessage(errors[i]), errors[i]);
                }
            }
            limitTo(spare);
            everyoneOut();
        }
        {
            std::lock_guard<std::mutex> g(lock);
            quit = true;
            changed.notify_all();
        }
        for (auto& t : threads) t.join();
        if (refused == 0) std::fprintf(stderr, "no registration was refused\n");
        std::_Exit(refused > 0 && wrong == 0 ? 0 : 1);
    }
    if (r == "racer") {
        uint32_t inst = 0;
        const int ok = PX_RegisterClient("Racer", &inst, PX_NO_THREAD, 0);
        if (ok != 1) {
            std::fprintf(stderr, "racer: %s (0x%X)\n", PX_ErrorMessage(Err()), Err());
            std::_Exit(100);
        }
        // Stay registered until every racer is: then one broker served them all.
        auto registered = pf::NamedSemaphore::open(std::getenv("E2E_ARG") + std::string("-registered"));
        auto release = pf::NamedEvent::open(std::getenv("E2E_ARG") + std::string("-release"));
        if (!registered || !release) std::_Exit(101);
        (void)registered->release(1);
        (void)release->wait(30000);
        (void)PX_UnregisterClient();
        std::_Exit(static_cast<int>(inst));
    }
}

class E2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ORVEK_TEST_BINARY") == nullptr) GTEST_SKIP() << "needs ORVEK_TEST_BINARY";
        ASSERT_TRUE(Brokers().empty());
    }
    void TearDown() override {
        (void)PX_UnregisterClient();
        // The broker ends after its last client; a test that leaves one running fails.
        const bool gone = WaitNoBroker(20s);
        for (pid_t p : Brokers()) ::kill(p, SIGKILL);
        EXPECT_TRUE(gone) << "a broker was left running";
    }
    struct Delivery {
        std::string host, app, message, subKey, data;
        uint32_t instance = 0, value = 0;
    };
    // Receives one delivery, waiting on the semaphore for at most 10 s.
    // Returns once the broker has served this client's requests so far. A subscription is a
    // request like any other, and the broker keeps no order between clients: a publisher started
    // at once could be served first (on a busy host about once in twenty runs).
    static void RequestsServed() {
        char reply[256];
        uint32_t len = 0;
        (void)PX_Command(PX_CMD_NOP, nullptr, 0, reply, sizeof reply, &len);
    }
    static bool Receive(Delivery& d) {
        for (int i = 0; i < 100; ++i) {
            char host[64], app[64], msg[64], sub[64], data[256];
            uint32_t len = 0;
            if (PX_ReceiveMessage(host, sizeof host, app, sizeof app, &d.instance, msg, sizeof msg, sub, sizeof sub,
                                  &d.value, data, sizeof data, &len) == 1) {
                d = {host, app, msg, sub, std::string(data, len), d.instance, d.value};
                return true;
            }
            if (Err() != PX_E_NO_MESSAGE) return false;
            (void)PX_WaitForMessage(100);
        }
        return false;
    }
};

TEST_F(E2ETest, FirstClientStartsTheBrokerWhichEndsAfterTheLastClient) {
    ASSERT_FALSE(pf::NamedEvent::exists("PX-Running"));
    uint32_t inst = 0;
    ASSERT_EQ(PX_RegisterClient("E2E", &inst, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    EXPECT_EQ(inst, 1u);
    EXPECT_TRUE(pf::NamedEvent::exists("PX-Running"));
    EXPECT_EQ(Brokers().size(), 1u);
    ASSERT_NE(PX_PXVersion(), nullptr);
    EXPECT_STREQ(PX_PXVersion(), "2.07.00");
    uint32_t receive = 0xFFFFFFFFu, send = 0xFFFFFFFFu;
    EXPECT_EQ(PX_IOBufferSize(&receive, &send), 1) << PX_ErrorMessage(Err());
    EXPECT_EQ(receive, 32768u);
    EXPECT_EQ(send, 32768u);
    uint32_t len = 99;
    EXPECT_EQ(PX_Command(PX_CMD_NOP, nullptr, 0, nullptr, 0, &len), 0);
    EXPECT_EQ(Err(), PX_E_TOO_SMALL);
    ASSERT_EQ(PX_UnregisterClient(), 1);
    EXPECT_TRUE(WaitNoBroker(20s));
}

TEST_F(E2ETest, DeliveriesReachASubscriberInAnotherProcess) {
    ASSERT_EQ(PX_RegisterClient("Sub", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "Pub", 0, "RAW~*&!*Gps*", nullptr, 7, 0), 1);
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", "ROV1", 8, 0), 1);
    RequestsServed();
    Child pub("publisher", "5");
    std::vector<std::string> gyro;
    int pos = 0;
    for (int n = 0; n < 10; ++n) {
        Delivery d;
        ASSERT_TRUE(Receive(d)) << n << " " << PX_ErrorMessage(Err()) << "\n" << BrokerLog();
        EXPECT_EQ(d.app, "Pub");
        EXPECT_NE(d.message, "RAW~GpsPos");  // excluded by the "!" of the subscription
        if (d.message == "RAW~Gyro") {
            EXPECT_EQ(d.value, 7u);
            EXPECT_EQ(d.subKey, "");
            gyro.push_back(d.data);
        } else {
            EXPECT_EQ(d.message, "PRX~Pos");
            EXPECT_EQ(d.subKey, "ROV1");
            EXPECT_EQ(d.value, 8u);
            EXPECT_EQ(d.data, "pos");
            ++pos;
        }
        EXPECT_GT(PX_TimeOfLastMessage(), 0.0);
    }
    EXPECT_EQ(gyro, (std::vector<std::string>{"gyro0", "gyro1", "gyro2", "gyro3", "gyro4"}));
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(pub.Wait(20s), 0);
}

// Answers that come at once (found while the waiter looks at its ring) and answers that come
// late (the waiter sleeps and is woken) are all taken, in order, none of them lost or late.
TEST_F(E2ETest, AnswersAreTakenWhetherTheyComeAtOnceOrAfterAPause) {
    ASSERT_EQ(PX_RegisterClient("Pinger", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    ASSERT_EQ(PX_PublishMessage("RAW~Ping", nullptr, nullptr, 0), 1);
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "Echo", 0, "RAW~Pong", nullptr, 0, 0), 1);
    Child echo("echo");
    const auto next = [](std::string& body) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            char data[64];
            uint32_t len = 0;
            if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data, sizeof data,
                                  &len) == 1) {
                body.assign(data, len);
                return true;
            }
            if (Err() != PX_E_NO_MESSAGE) return false;
            (void)PX_WaitForMessage(10000);
        }
        return false;
    };
    std::string body;
    ASSERT_TRUE(next(body));
    ASSERT_EQ(body, "ready");
    // Mostly at once, now and then after a pause longer than any look.
    const int delays[] = {0, 0, 0, 30, 0, 0, 300, 0, 0, 0, 5000, 0, 0, 120, 0};
    for (int seq = 0; seq < 450; ++seq) {
        const std::string ping = std::to_string(seq) + " " + std::to_string(delays[seq % std::size(delays)]);
        ASSERT_EQ(PX_SendMessage("RAW~Ping", nullptr, ping.data(), static_cast<uint32_t>(ping.size())), 1);
        ASSERT_TRUE(next(body)) << "answer " << seq << ": " << PX_ErrorMessage(Err());
        ASSERT_EQ(body, ping);
    }
    ASSERT_EQ(PX_SendMessage("RAW~Ping", nullptr, "end", 3), 1);
    EXPECT_EQ(echo.Wait(20s), 0);
}

TEST_F(E2ETest, RegisteringWhileTheBrokerClosesItselfStartsANewOne) {
    // Each unregistration makes the broker close itself; the next registration, at once,
    // meets a broker on its way out (or none) and must still succeed.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(PX_RegisterClient("Churn", nullptr, PX_NO_THREAD, 0), 1) << i << " " << PX_ErrorMessage(Err());
        ASSERT_EQ(PX_UnregisterClient(), 1) << i;
    }
}

// A registration that meets the broker closing itself (its last client has just gone) starts the
// next broker as soon as that one has gone: from then on it takes no longer than a first
// registration, which starts the broker too.
TEST_F(E2ETest, RegisteringAgainAsTheBrokerClosesIsAsQuickAsAFirstRegistration) {
    using Ms = std::chrono::duration<double, std::milli>;
    std::vector<double> first, again;
    for (int round = 0; round < 7; ++round) {
        ASSERT_TRUE(WaitNoBroker(20s));
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(PX_RegisterClient("Again", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
        first.push_back(Ms(std::chrono::steady_clock::now() - start).count());
        const size_t logged = BrokerLog().size();
        ASSERT_EQ(PX_UnregisterClient(), 1);
        // The broker has begun to close (its register channel still exists, and "PX-Running"):
        // looked for closely, the registration comes in its last moments.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (BrokerLog().find("Out of Main Loop", logged) == std::string::npos &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(200us);
        // When the closing broker has gone (its instance lock with it).
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point gone{};
        std::thread watch([&] {
            while (!done && pf::object_identity("PX-Instance") != 0) std::this_thread::sleep_for(200us);
            gone = std::chrono::steady_clock::now();
        });
        start = std::chrono::steady_clock::now();
        const int registered = PX_RegisterClient("Again", nullptr, PX_NO_THREAD, 0);
        const auto end = std::chrono::steady_clock::now();
        done = true;
        watch.join();
        ASSERT_EQ(registered, 1) << PX_ErrorMessage(Err());
        again.push_back(Ms(end - std::min(std::max(gone, start), end)).count());
        ASSERT_EQ(PX_UnregisterClient(), 1);
    }
    std::sort(first.begin(), first.end());
    std::sort(again.begin(), again.end());
    std::printf("registration with no broker: median %.1f ms; as the broker closes, from its end: median %.1f ms\n",
                first[3], again[3]);
    // A busy host stretches both alike: the margin grows with them (a wait for the closing broker
    // costs 150 ms or more).
    EXPECT_LT(again[3], first[3] * 1.5 + 40.0) << "a registration that met a closing broker waited for something";
}

TEST_F(E2ETest, AnExactlySizedMessageIsNotReportedAsCut) {
    ASSERT_EQ(PX_RegisterClient("Echo", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    ASSERT_EQ(PX_PublishMessage("RAW~Exact", nullptr, nullptr, 0), 1);
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "RAW~Exact", nullptr, 1, 0), 1);
    const std::string body(100, 'e');
    ASSERT_EQ(PX_SendMessage("RAW~Exact", nullptr, body.data(), 100), 1);
    ASSERT_EQ(PX_WaitForMessage(10000), 1) << PX_ErrorMessage(Err());
    char data[100];
    uint32_t len = 0;
    EXPECT_EQ(
        PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data, sizeof data, &len), 1)
        << PX_ErrorMessage(Err());
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(std::string(data, 100), body);
}

TEST_F(E2ETest, AKilledBrokerIsNoticedAndTheNextRegistrationStartsANewOne) {
    ASSERT_EQ(PX_RegisterClient("Victim", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    const auto first = Brokers();
    ASSERT_EQ(first.size(), 1u);
    ::kill(*first.begin(), SIGKILL);
    // Every call notices: no hang, the channel is dropped.
    (void)orvek::testing::WaitFor([] { return PX_SendMessage("RAW~X", nullptr, "x", 1) != 1; }, 20000);
    EXPECT_EQ(PX_SendMessage("RAW~X", nullptr, "x", 1), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_WaitForMessage(30000), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    // Wait until the killed broker is reaped, then register again: a new broker starts.
    (void)orvek::testing::WaitFor([&] { return ::kill(*first.begin(), 0) != 0; }, 20000);
    ASSERT_EQ(PX_RegisterClient("Victim", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    const auto second = Brokers();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(*second.begin(), *first.begin());
}

// A client that calls without pause keeps the broker's answer "it lives" for a moment, not
// asking the process each time; a caller who has seen the broker end (its pidfd ready) must
// still find it ended at its very next call.
TEST_F(E2ETest, ACallerThatHasSeenItsBrokerEndFindsItEndedAtItsNextCall) {
    ASSERT_EQ(PX_RegisterClient("Observer", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    const auto brokers = Brokers();
    ASSERT_EQ(brokers.size(), 1u);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *brokers.begin(), 0));
    ASSERT_GE(pidfd, 0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(PX_SendMessage("RAW~X", nullptr, "x", 1), 1) << PX_ErrorMessage(Err());
    ASSERT_EQ(::kill(*brokers.begin(), SIGKILL), 0);
    pollfd p{pidfd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    ::close(pidfd);
    EXPECT_EQ(PX_SendMessage("RAW~X", nullptr, "x", 1), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
}

TEST_F(E2ETest, EndingAProgramWhileRegisteredUnregistersIt) {
    ASSERT_EQ(PX_RegisterClient("Stay", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    Child child("unload");
    ASSERT_EQ(child.Wait(20s), 0);
    const bool seen = orvek::testing::WaitFor(
        [] {
            return BrokerLog().find(":Unload:1") != std::string::npos &&
                   BrokerLog().find("Unregister of local client: ") != std::string::npos;
        },
        20000);
    EXPECT_TRUE(seen) << BrokerLog();
    EXPECT_NE(BrokerLog().find("Unregister of local client: "), std::string::npos);
}

// A forked child that ends, however it ends, leaves its parent's registration as it was (only an
// unregistration the child asks for would end it).
TEST_F(E2ETest, AForkedChildThatEndsLeavesItsParentsRegistration) {
    // The broker runs before the forking programs come: none of them starts one (and so has no
    // thread beside its fork).
    ASSERT_EQ(PX_RegisterClient("Watcher", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    // Exit code 2: the parent no longer hears itself.
    for (const char* how : {"exit", "crash", "thread-exit"}) {
        Child forker("forker", how);
        EXPECT_EQ(forker.Wait(30s), 0) << "a child that ends by " << how << "\n" << BrokerLog();
    }
}

// A program out of descriptors is told so (error 4) by every registration that finds none, at
// once: not a time-out, not another reason.
TEST_F(E2ETest, RegistrationsBeyondTheDescriptorLimitFailWithThatReason) {
    // The broker runs before (one started by such a program would have its limit too).
    ASSERT_EQ(PX_RegisterClient("Watcher", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(Err());
    for (const char* notify : {"semaphore", "message"}) {
        Child few("few-descriptors", notify);
        EXPECT_EQ(few.Wait(60s), 0) << "threads notified by " << notify;
    }
}

TEST_F(E2ETest, NotifyMessagesReachTheRegisteredThreadAndFakeIdentitiesAreKept) {
    uint32_t inst = 0;
    ASSERT_EQ(PX_RegisterFakeClientEx("far:Nav:7", &inst, 0, 0, 4096, 4096), 1) << PX_ErrorMessage(Err());
    EXPECT_EQ(inst, 7u);
    uint32_t receive = 0xFFFFFFFFu, send = 0xFFFFFFFFu;
    EXPECT_EQ(PX_IOBufferSize(&receive, &send), 1);
    EXPECT_EQ(receive, 4096u);
    EXPECT_EQ(send, 4096u);
    EXPECT_EQ(PX_RegisterClient("Again", nullptr, 0, 0), 0);
    EXPECT_EQ(Err(), PX_E_ALREADY_REGISTERED);
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 3, 0), 1);
    RequestsServed();
    Child pub("publisher", "2");
    int got = 0;
    for (int i = 0; i < 100 && got < 2; ++i) {
        auto m = pf::get_message(100);
        if (!m || !m->has_value()) continue;
        ASSERT_EQ((*m)->message, PX_MessageId());
        char msg[32], sub[32];
        uint32_t value = 0;
        while (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, msg, sizeof msg, sub, sizeof sub, &value, nullptr, 0,
                                 nullptr) == 0 &&
               Err() == PX_E_TOO_SMALL + PX_TOO_SMALL_DATA) {
            EXPECT_STREQ(msg, "PRX~Pos");
            EXPECT_STREQ(sub, "ROV1");
            EXPECT_EQ(value, 3u);
            ++got;
        }
    }
    EXPECT_EQ(got, 2);
    EXPECT_EQ(pub.Wait(20s), 0);
}

// A publisher faster than the broker fills its ring again and again and each send waits for
// room, looking or asleep: a subscriber whose ring holds the whole stream gets every message
// once, in order.
TEST_F(E2ETest, APublisherWhoseRingFillsLosesNothingAndKeepsItsOrder) {
    ASSERT_EQ(PX_RegisterClientEx("Sink", nullptr, PX_NO_THREAD, 0, 8u << 20, 0), 1) << PX_ErrorMessage(Err());
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "Flood", 0, "RAW~Flood", nullptr, 0, 0), 1);
    ASSERT_NE(PX_HostName(), nullptr);  // the subscription is in before the flood starts
    constexpr int kCount = 20000;
    Child pub("flood", std::to_string(kCount));
    int next = 0;
    while (next < kCount) {
        char data[256];
        uint32_t len = 0;
        if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data, sizeof data,
                              &len) != 1) {
            ASSERT_EQ(Err(), PX_E_NO_MESSAGE) << "after message " << next;
            ASSERT_EQ(PX_WaitForMessage(20000), 1) << "nothing for 20 s after message " << next;
            continue;
        }
        ASSERT_EQ(len, 200u);
        int seq = -1;
        std::memcpy(&seq, data, sizeof seq);
        ASSERT_EQ(seq, next) << "lost or out of order";
        ++next;
    }
    EXPECT_EQ(pub.Wait(20s), 0);
}

// A reader told by thread message whose queue fills (it reads nothing while a publisher sends more
// than the queue holds): the broker keeps every message in the ring, and the reader, taking one
// delivery a notification, is told of every one that waits once its queue has room again.
TEST_F(E2ETest, ANotifyThreadReaderBehindAFullQueueIsToldOfEveryMessage) {
    ASSERT_EQ(PX_RegisterClientEx("Behind", nullptr, 0, 0, 8u << 20, 0), 1) << PX_ErrorMessage(Err());
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "Flood", 0, "RAW~Flood", nullptr, 0, 0), 1);
    ASSERT_NE(PX_HostName(), nullptr);  // the subscription is in before the flood starts
    const int count = static_cast<int>(pf::kThreadQueueCapacity) + 1808;
    Child pub("flood", std::to_string(count));
    EXPECT_EQ(pub.Wait(60s), 0);
    // The publisher's last request is its unregistration: once it is gone from the broker's list,
    // every message it sent is in this reader's ring.
    ASSERT_TRUE(orvek::testing::WaitFor(
        [] {
            char list[4096] = {};
            return PX_GetClientList(list, sizeof list) == 1 && std::strstr(list, ":Flood:") == nullptr;
        },
        30000));
    EXPECT_EQ(pf::queued_message_count(), pf::kThreadQueueCapacity) << "the queue did not fill";
    int next = 0;
    while (next < count) {
        auto m = pf::get_message(10000);
        if (!m || !m->has_value()) break;  // nobody tells of what still waits
        if ((*m)->message != PX_MessageId()) continue;
        char data[256];
        uint32_t len = 0;
        if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data, sizeof data,
                              &len) != 1) {
            ASSERT_EQ(Err(), PX_E_NO_MESSAGE) << "after message " << next;
            continue;
        }
        int seq = -1;
        std::memcpy(&seq, data, sizeof seq);
        ASSERT_EQ(seq, next) << "lost or out of order";
        ++next;
    }
    EXPECT_EQ(next, count) << "messages left in the ring without a notification";
}

TEST_F(E2ETest, ConcurrentFirstClientsStartOnlyOneBroker) {
    const std::string tag = "E2E-race-" + std::to_string(::getpid());
    auto registered = pf::NamedSemaphore::create(tag + "-registered", pf::OpenMode::CreateOnly, 0, 10);
    auto release = pf::NamedEvent::create(tag + "-release", pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
    ASSERT_TRUE(registered && release);
    std::vector<std::unique_ptr<Child>> racers;
    for (int i = 0; i < 3; ++i) racers.push_back(std::make_unique<Child>("racer", tag));
    std::set<pid_t> seen;
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + 40s;
    while (count < 3 && std::chrono::steady_clock::now() < end) {
        for (pid_t p : Brokers()) seen.insert(p);
        auto w = registered->wait(5);
        if (w && *w == pf::WaitStatus::Signalled) ++count;
    }
    for (pid_t p : Brokers()) seen.insert(p);
    (void)release->set();
    std::set<int> instances;
    for (auto& r : racers) instances.insert(r->Wait(30s));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(instances, (std::set<int>{1, 2, 3}));
}

}  // namespace
