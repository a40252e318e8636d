// Broker and client library between processes: start, routing to 8 subscribers, kills, auto-exit, flow control.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "channel/keys.hpp"
#include "e2e_support.hpp"
#include "platform/last_error.hpp"
#include "platform/thread_message.hpp"
#include "pxdll/PXdll.h"

namespace px::e2e {
namespace {

std::string HostName() {
    const char* h = PX_HostName();
    return h ? h : "";
}

/// Splits "a;b;c".
std::vector<std::string> SplitList(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep))
        if (!item.empty()) out.push_back(item);
    return out;
}

std::mutex g_readyMutex;
std::condition_variable g_readyCv;
int g_ready = -1;
bool g_failed = false;

void MarkReady(int index, bool failed) {
    std::lock_guard<std::mutex> lock(g_readyMutex);
    if (failed) g_failed = true;
    g_ready = std::max(g_ready, index);
    g_readyCv.notify_all();
}

/// One subscriber thread: registers, subscribes to its keys (value = its index) and
/// to "*:*:*:CMD~End", tells "R <i>", then reports every delivery as "<i> <key> <value>"
/// until CMD~End, then "<i> END". Mode "q": notify message to its own thread's queue;
/// otherwise its "-from" semaphore.
void SubscriberThread(int index, bool queue, std::vector<std::string> keys, uint32_t receiveSize, int delayMs) {
    uint32_t inst = 0;
    if (!PX_RegisterClientEx("SUB", &inst, queue ? 0 : PX_NO_THREAD, 0, receiveSize, 0)) {
        Tell("FAIL register " + std::to_string(orvek::platform::last_error()));
        MarkReady(index, true);
        return;
    }
    const std::string host = HostName();
    for (auto k : keys) {
        if (auto at = k.find("HOST"); at != std::string::npos) k.replace(at, 4, host);
        // Split as the broker does ("!" belongs to a wildcard field); a non-number instance means any.
        std::vector<char> text(k.begin(), k.end());
        text.push_back('\0');
        char* cur = text.data();
        char *h = nullptr, *a = nullptr, *i = nullptr, *m = nullptr, *s = nullptr;
        orvek::channel::ExtractKeyFields(&cur, &h, &a, &i, &m, &s, orvek::channel::KeyText::SingleWildCard);
        uint32_t instance = (i != nullptr && std::isdigit(static_cast<unsigned char>(*i))) ? std::atoi(i) : 0;
        if (!PX_SubscribeMessage(h, a, instance, m, s, static_cast<uint32_t>(index), 0)) Tell("FAIL subscribe " + k);
    }
    PX_SubscribeMessage(nullptr, nullptr, 0, "CMD~End", nullptr, 0xE0D, 0);
    (void)PX_HostName();  // a command: the broker has taken every request before it
    Tell("R " + std::to_string(index));
    MarkReady(index, false);
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        if (queue) {
            auto m = orvek::platform::get_message(1000);
            if (!m || !*m || (*m)->message != PX_MessageId()) continue;
        } else if (!PX_WaitForMessage(1000)) {
            continue;
        }
        while (true) {
            char h[64], a[64], m[64], s[64];
            uint32_t i = 0, value = 0, len = 0;
            char data[8192];
            int ok = PX_ReceiveMessage(h, sizeof h, a, sizeof a, &i, m, sizeof m, s, sizeof s, &value, data,
                                       sizeof data, &len);
            uint32_t err = orvek::platform::last_error();
            if (!ok && err == PX_E_NO_MESSAGE) break;
            if (!ok && err == PX_E_FLOW_CONTROL) {
                Tell(std::to_string(index) + " LOST");
                continue;
            }
            if (!ok) {
                Tell(std::to_string(index) + " ERROR " + std::to_string(err));
                continue;
            }
            std::string key = std::string(h) + ":" + a + ":" + std::to_string(i) + ":" + m + (s[0] ? "@" : "") + s;
            if (std::strcmp(m, "CMD~End") == 0) {
                done = true;
                continue;
            }
            Tell(std::to_string(index) + " " + key + " " + std::to_string(value));
        }
    }
    Tell(std::to_string(index) + (done ? " END" : " TIMEOUT"));
    PX_UnregisterClient();
}

/// PX_E2E_SUBS: lines "index mode keys [ring size [delay ms]]" (mode "q" queue or "s"
/// semaphore; keys separated by ";"; the delay holds off reading after "R").
int RunSubscribers() {
    std::vector<std::thread> threads;
    for (const auto& line : SplitList(std::getenv("PX_E2E_SUBS"), '\n')) {
        std::istringstream in(line);
        int index;
        std::string mode, keys;
        uint32_t size = 0;
        int delay = 0;
        in >> index >> mode >> keys >> size >> delay;
        threads.emplace_back(SubscriberThread, index, mode == "q", SplitList(keys, ';'), size, delay);
        // One registration at a time (this test is about routing; concurrent starts have their own test).
        std::unique_lock<std::mutex> lock(g_readyMutex);
        g_readyCv.wait_for(lock, std::chrono::seconds(20), [&] { return g_ready >= index || g_failed; });
    }
    for (auto& t : threads) t.join();
    return 0;
}
Role subscribers("subscribers", RunSubscribers);

/// Registers, subscribes to PRX~Pos and then never reads: it is killed by the test.
int RunIdle() {
    if (!PX_RegisterClient("IDLE", nullptr, PX_NO_THREAD, 0)) return 1;
    PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 0, 0);
    (void)PX_HostName();
    Tell("R idle");
    pause();
    return 0;
}
Role idle("idle", RunIdle);

/// Registers under "CONC" (starting the broker when none runs), tells its instance, unregisters.
int RunConcurrent() {
    uint32_t inst = 0;
    // Every client is served at its first try: a client never takes a record of the register
    // ring that is not its own reply.
    if (!PX_RegisterClient("CONC", &inst, PX_NO_THREAD, 0)) {
        Tell("FAIL " + std::to_string(orvek::platform::last_error()));
        return 1;
    }
    Tell("I " + std::to_string(inst) + " " + HostName());
    // Stay registered until every client has registered (the parent makes the release file).
    WaitFor([] { return std::filesystem::exists(Dir() + "/release"); }, 20000);
    PX_UnregisterClient();
    return 0;
}
Role concurrent("concurrent", RunConcurrent);

/// Registers under `name`, tells "R <name>", stays until the parent makes the release file, then
/// unregisters.
int RegisterUntilRelease(const char* name) {
    if (!PX_RegisterClient(name, nullptr, PX_NO_THREAD, 0)) return 1;
    Tell(std::string("R ") + name);
    WaitFor([] { return std::filesystem::exists(Dir() + "/release"); }, 30000);
    return PX_UnregisterClient() == 1 ? 0 : 1;
}

/// Runs this program again in the same process, as `role`.
int ExecAs(const char* role) {
    ::setenv("PX_E2E_ROLE", role, 1);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=-*";
    char* argv[] = {self, filter, nullptr};
    ::execv(self, argv);
    Tell("FAIL exec");
    return 1;
}

/// Registers under "EXEC1" with a subscription, then runs this program again in its process,
/// which registers under "EXEC2".
int RunExecFirst() {
    if (!PX_RegisterClient("EXEC1", nullptr, PX_NO_THREAD, 0)) return 1;
    (void)PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 0, 0);
    (void)PX_HostName();
    return ExecAs("execsecond");
}
Role execFirst("execfirst", RunExecFirst);
Role execSecond("execsecond", [] { return RegisterUntilRelease("EXEC2"); });

/// Registers under "FORKER"; its forked child runs another program, which registers under
/// "FORKED". After the release it sends on its registration ("sent <result> <error>").
int RunForker() {
    if (!PX_RegisterClient("FORKER", nullptr, PX_NO_THREAD, 0)) return 1;
    if (PX_PublishMessage("PRX~Fork", nullptr, nullptr, 0) != 1) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 3;
    if (child == 0) ::_exit(ExecAs("forked"));
    Tell("R forker");
    WaitFor([] { return std::filesystem::exists(Dir() + "/release"); }, 30000);
    const int sent = PX_SendMessage("PRX~Fork", nullptr, "f", 1);
    Tell("sent " + std::to_string(sent) + " " + std::to_string(orvek::platform::last_error()));
    int status = 0;
    ::waitpid(child, &status, 0);
    (void)PX_UnregisterClient();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
Role forker("forker", RunForker);
Role forked("forked", [] { return RegisterUntilRelease("FORKED"); });

class BrokerE2eTest : public OwnBrokerTest {
protected:
    /// Registers this thread as publisher "PUB" with the test's messages.
    void Publisher() {
        uint32_t inst = 0;
        ASSERT_EQ(PX_RegisterClient("PUB", &inst, PX_NO_THREAD, 0), 1) << std::hex << orvek::platform::last_error();
        ASSERT_EQ(inst, 1u);
        for (const char* m : {"PRX~Pos", "PRX~Gyro", "RAW~Depth", "CMD~End"})
            ASSERT_EQ(PX_PublishMessage(m, nullptr, nullptr, 0), 1);
        ASSERT_EQ(PX_PublishMessage("PRX~Pos", "ROV1", nullptr, 0), 1);
        host = HostName();
        ASSERT_FALSE(host.empty());
    }
    void SendEach(int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(PX_SendMessage("PRX~Pos", nullptr, &i, 4), 1);
            ASSERT_EQ(PX_SendMessage("PRX~Pos", "ROV1", &i, 4), 1);
            ASSERT_EQ(PX_SendMessage("PRX~Gyro", nullptr, &i, 4), 1);
            ASSERT_EQ(PX_SendMessage("RAW~Depth", nullptr, &i, 4), 1);
        }
    }
    std::string host;
};

TEST_F(BrokerE2eTest, OnePublisherReachesEightSubscribersInThreeProcessesByExactWildcardAndSubKeys) {
    Publisher();
    // index mode keys: what each subscriber asks for.
    Child a("subscribers", {{"PX_E2E_SUBS",
                             "0 s HOST:PUB:1:PRX~Pos\n"
                             "1 s *:*:*:PRX~*\n"
                             "2 s *:*:*:PRX~Pos@ROV1\n"
                             "3 q *:PUB:*:*\n"}});
    for (int i = 0; i < 4; ++i) {
        std::string l = a.ReadLine();
        ASSERT_EQ(l.substr(0, 2), "R ") << l;
    }
    Child b("subscribers", {{"PX_E2E_SUBS",
                             "4 s *:*:*:PRX~*&!*Gyro*\n"
                             "5 q local:PUB:0:RAW~Depth\n"
                             "6 s *:*:*:PRX~Gyro;*:*:*:PRX~G*\n"
                             "7 q *:*:*:PRX~Pos@ROV*\n"}});
    for (int i = 0; i < 4; ++i) {
        std::string l = b.ReadLine();
        ASSERT_EQ(l.substr(0, 2), "R ") << l;
    }
    const int kTimes = 10;
    SendEach(kTimes);
    ASSERT_EQ(PX_SendMessage("CMD~End", nullptr, "e", 1), 1);

    std::map<int, std::map<std::string, int>> got;
    std::set<int> ended;
    for (Child* c : {&a, &b}) {
        while (true) {
            std::string l = c->ReadLine();
            ASSERT_FALSE(l.empty()) << "a subscriber stopped reporting";
            std::istringstream in(l);
            int idx;
            std::string key, value;
            in >> idx >> key >> value;
            if (key == "END") {
                ended.insert(idx);
                if ((c == &a && ended.size() == 4) || ended.size() == 8) break;
                continue;
            }
            ASSERT_NE(key, "TIMEOUT");
            ASSERT_NE(key, "LOST");
            EXPECT_EQ(value, std::to_string(idx)) << l;
            ++got[idx][key];
        }
        EXPECT_EQ(c->Wait(), 0);
    }
    const std::string pos = host + ":PUB:1:PRX~Pos", rov = host + ":PUB:1:PRX~Pos@ROV1",
                      gyro = host + ":PUB:1:PRX~Gyro", depth = host + ":PUB:1:RAW~Depth";
    std::map<int, std::map<std::string, int>> expected = {
        {0, {{pos, kTimes}, {rov, kTimes}}},
        {1, {{pos, kTimes}, {rov, kTimes}, {gyro, kTimes}}},
        {2, {{rov, kTimes}}},
        {3, {{pos, kTimes}, {rov, kTimes}, {gyro, kTimes}, {depth, kTimes}}},
        {4, {{pos, kTimes}, {rov, kTimes}}},
        {5, {{depth, kTimes}}},
        {6, {{gyro, kTimes}}},  // two matching subscriptions, one copy
        {7, {{rov, kTimes}}},
    };
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << "subscriber " << i;
}

TEST_F(BrokerE2eTest, AKilledClientCostsTheOthersNothingAndIsDroppedAtOnce) {
    setenv(orvek::settings::kBrokerTickMs, "600000", 1);  // the drop must not wait for the sweep
    Publisher();
    Child reader("subscribers", {{"PX_E2E_SUBS", "0 s *:*:*:PRX~Pos\n"}});
    Child idle("idle");
    ASSERT_EQ(reader.ReadLine().substr(0, 2), "R ");
    ASSERT_EQ(idle.ReadLine(), "R idle");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(PX_SendMessage("PRX~Pos", nullptr, &i, 4), 1);
    idle.Kill();
    EXPECT_TRUE(WaitFor([&] { return LogCount("Local client " + host + ":IDLE:1 its thread terminated") == 1; }, 5000));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(PX_SendMessage("PRX~Pos", nullptr, &i, 4), 1);
    ASSERT_EQ(PX_SendMessage("CMD~End", nullptr, "e", 1), 1);
    int n = 0;
    for (std::string l = reader.ReadLine(); !l.empty() && l.find("END") == std::string::npos; l = reader.ReadLine())
        ++n;
    EXPECT_EQ(n, 40);
    EXPECT_EQ(reader.Wait(), 0);
    unsetenv(orvek::settings::kBrokerTickMs);
}

TEST_F(BrokerE2eTest, AProgramThatRunsAnotherLeavesItsRegistrationWithinATickAForkedChildsDoesNot) {
    setenv(orvek::settings::kBrokerTickMs, "300", 1);
    Publisher();
    unsetenv(orvek::settings::kBrokerTickMs);
    auto clients = [] {
        char list[4096] = {};
        uint32_t len = 0;
        return PX_Command(PX_CMD_GET_CLIENT_LIST, nullptr, 0, list, sizeof list - 1, &len) == 1 ? std::string(list)
                                                                                                : std::string("?");
    };
    // A forked child that runs another program, the parent going on with its own.
    Child forking("forker");
    std::set<std::string> said;
    for (int i = 0; i < 2; ++i) said.insert(forking.ReadLine());
    ASSERT_EQ(said, (std::set<std::string>{"R forker", "R FORKED"}));
    // A program that runs another in its own process, after the fork's: its first registration
    // is dropped at a tick that comes after both.
    Child execing("execfirst");
    ASSERT_EQ(execing.ReadLine(), "R EXEC2");
    EXPECT_TRUE(WaitFor([&] { return clients().find(":EXEC1:") == std::string::npos; }, 20000)) << clients();
    EXPECT_EQ(LogCount("Local client " + host + ":EXEC1:1 its program ended (its process runs another)"), 1);
    const std::string now = clients();
    EXPECT_NE(now.find(host + ":EXEC2:1"), std::string::npos) << now;
    EXPECT_NE(now.find(host + ":FORKER:1"), std::string::npos) << now;
    EXPECT_NE(now.find(host + ":FORKED:1"), std::string::npos) << now;
    // Its subscription went with it: nothing is delivered into the ring nobody reads.
    char match[1024] = {};
    uint32_t len = 0;
    const std::string pos = host + ":PUB:1:PRX~Pos";
    ASSERT_EQ(PX_Command(PX_CMD_PUBLICATION_MATCH, pos.c_str(), static_cast<uint32_t>(pos.size() + 1), match,
                         sizeof match - 1, &len),
              1);
    EXPECT_EQ(std::string(match).find("EXEC1"), std::string::npos) << match;
    std::ofstream(Dir() + "/release").put('1');
    EXPECT_EQ(forking.ReadLine(), "sent 1 0");
    EXPECT_EQ(forking.Wait(), 0);
    EXPECT_EQ(execing.Wait(), 0);
    EXPECT_EQ(LogCount(":FORKER:1 its "), 0);
    std::filesystem::remove(Dir() + "/release");
}

TEST_F(BrokerE2eTest, ConcurrentFirstClientsStartOneBrokerThatLeavesAfterTheLast) {
    ASSERT_FALSE(BrokerRunning());
    std::vector<std::unique_ptr<Child>> kids;
    for (int i = 0; i < 4; ++i) kids.push_back(std::make_unique<Child>("concurrent"));
    std::set<std::string> instances;
    for (auto& k : kids) {
        std::string l = k->ReadLine();
        ASSERT_EQ(l.substr(0, 2), "I ") << l;
        instances.insert(l.substr(2, l.find(' ', 2) - 2));
    }
    // Every client has its own instance, 1 to 4.
    EXPECT_EQ(instances, (std::set<std::string>{"1", "2", "3", "4"}));
    std::ofstream(Dir() + "/release").put('1');
    for (auto& k : kids) EXPECT_EQ(k->Wait(), 0);
    EXPECT_EQ(LogCount("Postex started"), 1);
    // The last client gone, the broker closes itself.
    EXPECT_TRUE(WaitFor([] { return OurBrokers().empty(); }, 5000));
    EXPECT_FALSE(BrokerRunning());
}

TEST_F(BrokerE2eTest, AKilledBrokerIsNoticedByTheNextCallAndTheNextRegistrationStartsANewOne) {
    Publisher();
    auto brokers = OurBrokers();
    ASSERT_EQ(brokers.size(), 1u);
    pid_t broker = brokers[0];
    kill(broker, SIGKILL);
    // Gone for good (reaped), not only on its way out.
    ASSERT_TRUE(WaitFor([broker] { return kill(broker, 0) != 0 && errno == ESRCH; }, 5000));
    int x = 1;
    EXPECT_EQ(PX_SendMessage("PRX~Pos", nullptr, &x, 4), 0);
    EXPECT_EQ(orvek::platform::last_error(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_HostName(), nullptr);
    EXPECT_EQ(PX_RegisterClient("PUB", nullptr, PX_NO_THREAD, 0), 1) << std::hex << orvek::platform::last_error();
    EXPECT_EQ(OurBrokers().size(), 1u);
    EXPECT_FALSE(HostName().empty());
}

TEST_F(BrokerE2eTest, AFullRingCostsItsReaderOneNoticePerLossAndRaisesTheAlarm) {
    Publisher();
    // A watcher of the broker's alarms, and a slow subscriber with a 4096-byte ring that reads only later.
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "PX", 0, "ALA~PXAlarm", nullptr, 0xA1, 0), 1);
    Child slow("subscribers", {{"PX_E2E_SUBS", "0 s *:*:*:RAW~Depth 4096 1500\n"}});
    ASSERT_EQ(slow.ReadLine().substr(0, 2), "R ");
    // The subscriber is blocked in its wait only between reads: fill its ring faster than it reads.
    std::vector<char> big(1500, 'x');
    for (int i = 0; i < 200; ++i) ASSERT_EQ(PX_SendMessage("RAW~Depth", nullptr, big.data(), big.size()), 1);
    ASSERT_EQ(PX_SendMessage("CMD~End", nullptr, "e", 1), 1);
    int data = 0, lost = 0;
    for (std::string l = slow.ReadLine(); !l.empty() && l.find("END") == std::string::npos; l = slow.ReadLine()) {
        if (l.find("LOST") != std::string::npos) ++lost;
        else ++data;
    }
    EXPECT_EQ(slow.Wait(), 0);
    // The 4096-byte ring holds two messages: the rest is lost, and told once, before the next delivery.
    EXPECT_EQ(lost, 1);
    EXPECT_GE(data, 2);
    EXPECT_LT(data, 200);
    EXPECT_EQ(LogCount("ALARM SET - Couldn't send message to client"), 1);
    // The alarm reached its subscriber.
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        char body[512];
        uint32_t len = 0, value = 0;
        if (!PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, &value, body, sizeof body,
                               &len))
            break;
        seen = len == 276 && value == 0xA1 && std::strstr(body + 12, "Couldn't send message to client") != nullptr;
    }
    EXPECT_TRUE(seen);
}

TEST_F(BrokerE2eTest, CommandsThroughTheClientLibraryGetTheirReplies) {
    Publisher();
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "PUB", 0, "PRX~Pos", nullptr, 0x2A, 1000), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PX_SendMessage("PRX~Gyro", nullptr, &i, 4), 1);
    auto command = [](uint8_t code, const std::string& request, uint32_t size, uint32_t* length) {
        std::string reply(size, '\xEE');
        int ok = PX_Command(code, request.data(), static_cast<uint32_t>(request.size()), reply.data(), size, length);
        return std::make_pair(ok, reply.substr(0, std::min(*length, size)));
    };
    uint32_t len = 0;
    auto z = [](const std::string& t) { return t + std::string(1, '\0'); };
    EXPECT_EQ(command(PX_CMD_HOSTNAME, "", 128, &len), std::make_pair(1, z(host)));
    EXPECT_EQ(command(PX_CMD_GET_HOST_LIST, "", 128, &len), std::make_pair(1, z(host)));
    EXPECT_EQ(command(PX_CMD_GET_CLIENT_LIST, "", 128, &len), std::make_pair(1, z(host + ":PUB:1\n" + host + ":PX:1")));
    EXPECT_EQ(command(PX_CMD_PUBLICATION_COUNT, host + ":PUB:1:PRX~Gyro", 32, &len), std::make_pair(1, z("3")));
    EXPECT_EQ(command(PX_CMD_SUBSCRIPTION_COUNT, host + ":PUB:1,*:PUB:*:PRX~Pos", 32, &len), std::make_pair(1, z("0")));
    EXPECT_EQ(command(PX_CMD_GET_SUBSCRIPTION_LIST, host + ":PUB:1", 128, &len),
              std::make_pair(1, z(host + ":PUB:1,*:PUB:*:PRX~Pos:0x2A:1000")));
    // A reply that does not fit is cut and reported as too small, with its length.
    auto cut = command(PX_CMD_GET_CLIENT_LIST, "", 8, &len);
    EXPECT_EQ(cut.first, 0);
    EXPECT_EQ(orvek::platform::last_error(), PX_E_TOO_SMALL);
    EXPECT_EQ(len, host.size() * 2 + 13);
    // The broker fills its own room (the client's ring): totals and its own client, 160 bytes.
    EXPECT_EQ(command(PX_CMD_GET_STATISTICS, "", 256, &len).second.size(), 160u);
    auto info = command(PX_CMD_GET_MESSAGE_INFO, "VLK~SubscribeMessage", 256, &len);
    EXPECT_EQ(info.first, 1);
    EXPECT_EQ(info.second.size(), 31u);
    auto summary = command(PX_CMD_STATISTICS_SUMMARY, "L", 4096, &len);
    EXPECT_NE(summary.second.find(host + ":PUB:1:\n    Total Receive"), std::string::npos);
    EXPECT_EQ(command(17, "", 16, &len).second, "");
    EXPECT_EQ(command(PX_CMD_NOP, "", 16, &len), std::make_pair(1, std::string()));
    EXPECT_TRUE(WaitFor([] { return LogCount("WARNING - Don't know how to handle command 0x11") == 1; }, 2000));
}

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) { return px::e2e::RunMain(argc, argv); }
