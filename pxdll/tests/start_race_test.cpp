// Starting the broker with the real broker and the real time service: first clients at once, and a
// broker whose starting client never registers.
#include "pxdll/PXdll.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel/local_io.hpp"
#include "channel/object_names.hpp"
#include "platform/file_names.hpp"
#include "platform/key_store.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "testing/broker_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/wait_for.hpp"

extern char** environ;
namespace fs = std::filesystem;
namespace ch = orvek::channel;
namespace pf = orvek::platform;
namespace st = orvek::settings;
using namespace std::chrono_literals;

namespace {

// Each test process has its own object root, key store (seeded local-only: no broker of a
// test sends to the network), settings folder and log; the time service is started by the
// time library as in use. Children inherit all of it.
struct Environment {
    Environment() {
        if (std::getenv("RACE_ROLE") != nullptr) return;  // a child: inherited
        dir = orvek::testing::UseLocalOnlyBrokerFolder("px.log", "/tmp/orvek-pxdll-race-" + std::to_string(::getpid()));
        fs::create_directories(dir + "/config");
        ::setenv(st::kConfigDir, (dir + "/config").c_str(), 1);
        ::setenv(st::kMsgBoxRecord, (dir + "/boxes").c_str(), 1);
        ::unsetenv(st::kClockSetEnable);  // the PC clock stays as it is
        ::unsetenv(st::kTimeAutostart);   // loading the time library starts the time service
        ::unsetenv(st::kStartHidden);
    }
    ~Environment() {
        if (dir.empty()) return;
        if (std::getenv("RACE_KEEP") != nullptr) {
            orvek::testing::TestRoots().Keep();
        } else if (dir != orvek::testing::TestRoots().Folder()) {
            fs::remove_all(dir);
        }
    }
    std::string dir;
} g_env;

uint32_t Err() { return pf::last_error(); }

// Pids of the programs of this test's object root with the given file name.
std::vector<pid_t> OurPrograms(const std::string& name) {
    return orvek::testing::ProgramsOfRoot(name, g_env.dir + "/obj");
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return orvek::testing::WaitFor(pred, static_cast<int>(limit.count()));
}

std::string BrokerLog() {
    std::ifstream in(g_env.dir + "/px.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The broker program behind a script that notes each start ("<its pid> <the starting client's
// pid>") and holds back the starts from the `from`th on (0: every one) for `delayMs` before it
// runs the program: a busy machine. Children started while it is set run it; unset it after.
bool HoldBackBroker(int delayMs, int from) {
    auto broker = orvek::find_program(orvek::file_names::kBrokerProgram);
    if (!broker) return false;
    const std::string folder = g_env.dir + "/slow-programs", starts = g_env.dir + "/broker-starts";
    fs::create_directories(folder);
    fs::remove(starts);
    const std::string script = folder + "/" + orvek::file_names::kBrokerProgram;
    std::ofstream(script) << "#!/bin/sh\nn=$(cat '" << starts << "' 2>/dev/null | wc -l)\necho \"$$ $PPID\" >> '"
                          << starts << "'\n[ \"$n\" -ge " << from << " ] && sleep " << delayMs / 1000.0 << "\nexec '"
                          << *broker << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv(st::kProgramPath, folder.c_str(), 1);
    return true;
}

// The starts the held-back broker program noted: its pid and the pid of the client that started it.
std::vector<std::pair<pid_t, pid_t>> BrokerStarts() {
    std::ifstream in(g_env.dir + "/broker-starts");
    std::vector<std::pair<pid_t, pid_t>> out;
    pid_t broker = 0, starter = 0;
    while (in >> broker >> starter) out.emplace_back(broker, starter);
    return out;
}

// The starts as text ("broker <pid> by <pid>" a line), for a failure's message.
std::string StartsText() {
    std::string text;
    for (const auto& [broker, starter] : BrokerStarts())
        text += "broker " + std::to_string(broker) + " started by " + std::to_string(starter) + "\n";
    return text;
}

// A child process: this binary running the child test with a role, killed when still running.
class Child {
public:
    Child(const std::string& role, const std::string& arg)
        : m_process(orvek::testing::StartTestChild("RaceChild.Run", {"RACE_ROLE=" + role, "RACE_ARG=" + arg})) {}
    // The exit code (128 + signal when killed), or -1 when still running after `limit` (then killed).
    int Wait(std::chrono::milliseconds limit) { return m_process.Wait(limit).code(); }

private:
    orvek::testing::ChildProcess m_process;
};

// Child roles, all with the real client library:
// "client": registers at once; "time-client": loads the time library first (as a program that
//   takes time stamps does, which starts the time service, which registers as "TIME" and so may
//   itself start the broker), then registers. Both report their instance by exit code, after
//   staying registered until the parent has seen every child registered.
// "starter": starts the broker as a first client does, then ends without registering.
TEST(RaceChild, Run) {
    const char* role = std::getenv("RACE_ROLE");
    if (role == nullptr) GTEST_SKIP() << "child of the start tests";
    const std::string r = role, tag = std::getenv("RACE_ARG");
    if (r == "starter") {
        auto starting = pf::NamedEvent::create("PX-Starting", pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
        if (!starting) std::_Exit(102);
        auto program = orvek::find_program(orvek::file_names::kBrokerProgram);
        if (!program) std::_Exit(103);
        orvek::SpawnOptions options;
        options.startHidden = true;
        if (!orvek::spawn_detached(*program, {}, options)) std::_Exit(104);
        auto w = starting->wait(25000);
        std::_Exit(w && *w == pf::WaitStatus::Signalled ? 0 : 105);
    }
    if (r == "crowd") {
        // RACE_ARG "<n>:<tag>": n threads register at once, each with a registration of its own,
        // each says so on "<tag>-registered" and all stay until "<tag>-release" is set; then the
        // process ends without unregistering: 0 when every one was served.
        const int count = std::atoi(tag.c_str());
        const std::string name = tag.substr(tag.find(':') + 1);
        auto registered = pf::NamedSemaphore::open(name + "-registered");
        auto release = pf::NamedEvent::open(name + "-release");
        if (!registered || !release) std::_Exit(101);
        auto trying = pf::NamedSemaphore::open(name + "-trying");  // told, when the test asks
        std::atomic<int> ready{0}, failed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < count) std::this_thread::yield();
                if (trying) (void)trying->release(1);
                const std::string client = "Crowd" + std::to_string(i);
                if (PX_RegisterClient(client.c_str(), nullptr, PX_NO_THREAD, 0) != 1) {
                    const uint32_t e = Err();
                    std::fprintf(stderr, "crowd: registration failed: %s (%u)\n", PX_ErrorMessage(e), e);
                    ++failed;
                }
                (void)registered->release(1);
                (void)release->wait(60000);  // a registration lasts as long as its thread
            });
        }
        for (auto& t : threads) t.join();
        std::_Exit(failed.load() == 0 ? 0 : 100);
    }
    if (r == "leaver") {
        // Starts the broker, registers and leaves at once: mostly before the time service that
        // the broker's time library started has registered.
        if (PX_RegisterClient("Leaver", nullptr, PX_NO_THREAD, 0) != 1) std::_Exit(100);
        std::_Exit(PX_UnregisterClient() == 1 ? 0 : 107);
    }
    if (r == "time-client") {
        if (!orvek::load_library("Time")) std::_Exit(106);
    }
    uint32_t instance = 0;
    if (PX_RegisterClient("Racer", &instance, PX_NO_THREAD, 0) != 1) {
        const uint32_t e = Err();
        std::fprintf(stderr, "%s: registration failed: %s (0x%X)\n", role, PX_ErrorMessage(e), e);
        std::_Exit(100);
    }
    auto registered = pf::NamedSemaphore::open(tag + "-registered");
    auto release = pf::NamedEvent::open(tag + "-release");
    if (!registered || !release) std::_Exit(101);
    (void)registered->release(1);
    (void)release->wait(60000);
    if (PX_UnregisterClient() != 1) std::_Exit(107);
    std::_Exit(static_cast<int>(instance));
}

// True once the time service has registered with the broker that runs now (the last one
// started): a broker closed while its time service still starts would leave that service to
// start another.
bool TimeServiceIn() {
    const std::string log = BrokerLog();
    const size_t started = log.rfind("Postex started");
    return started != std::string::npos && log.find(":TIME:1", started) != std::string::npos;
}

// `n` exit codes `code`.
std::multiset<int> Codes(int n, int code) {
    std::multiset<int> codes;
    for (int i = 0; i < n; ++i) codes.insert(code);
    return codes;
}

// Stops process `pid` (a broker, a client) where it holds no lock of the object root's namespace:
// stopped while it held one, it would hold every client (and this test) still until it goes on.
// It counts as stopped once every thread of it is: on a busy machine a thread of a process told
// to stop may run on for a while after another has stopped.
void StopOutsideTheNamespaceLock(pid_t pid) {
    const int lock = ::open((g_env.dir + "/obj/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0) << std::strerror(errno);
    for (;;) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(WaitFor([pid] { return orvek::testing::ProcessStopped(pid); }, 10s));
        // The clients take the lock for moments only: held for a while, the stopped process has it.
        if (WaitFor([lock] { return ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::flock(lock, LOCK_UN) == 0; }, 200ms))
            break;
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        std::this_thread::sleep_for(1ms);
    }
    ::close(lock);
}

// Processes of "crowd" children, each with `threads` registering threads.
class Crowds {
public:
    Crowds(int processes, int threads)
        : m_processes(processes),
          m_threads(threads),
          m_tag("Crowd-" + std::to_string(::getpid()) + "-" + std::to_string(++s_made)) {
        if (auto s = pf::NamedSemaphore::create(m_tag + "-registered", pf::OpenMode::CreateOnly, 0, 4096))
            m_registered = std::move(*s);
        if (auto e = pf::NamedEvent::create(m_tag + "-release", pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false))
            m_release = std::move(*e);
    }
    void Start() {
        for (int i = 0; i < m_processes; ++i)
            m_children.push_back(std::make_unique<Child>("crowd", std::to_string(m_threads) + ":" + m_tag));
    }
    // Starts them and returns once every registration is under way (within `limit`).
    bool StartAndWaitUntilTrying(std::chrono::milliseconds limit) {
        auto trying = pf::NamedSemaphore::create(m_tag + "-trying", pf::OpenMode::CreateOnly, 0, 4096);
        if (!trying) return false;
        Start();
        int n = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (n < m_processes * m_threads && std::chrono::steady_clock::now() < end) {
            auto w = trying->wait(20);
            if (w && *w == pf::WaitStatus::Signalled) ++n;
        }
        return n == m_processes * m_threads;
    }
    // True once `processes` of them (all: -1) had each of their registrations served or refused.
    bool AllTried(std::chrono::milliseconds limit, int processes = -1) {
        const int want = (processes < 0 ? m_processes : processes) * m_threads;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_tried < want && std::chrono::steady_clock::now() < end) {
            auto w = m_registered.wait(20);
            if (w && *w == pf::WaitStatus::Signalled) ++m_tried;
        }
        return m_tried >= want;
    }
    // Lets them end; their exit codes (0 when each of its registrations was served, 100 when one
    // was not, 128 + signal for one that was killed).
    std::multiset<int> End() {
        (void)m_release.set();
        std::multiset<int> codes;
        for (auto& child : m_children) codes.insert(child->Wait(60s));
        m_children.clear();
        return codes;
    }

private:
    static inline int s_made = 0;
    int m_processes, m_threads;
    std::string m_tag;
    pf::NamedSemaphore m_registered;
    pf::NamedEvent m_release;
    std::vector<std::unique_ptr<Child>> m_children;
    int m_tried = 0;
};

class StartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv(st::kTestBinary) == nullptr) GTEST_SKIP() << "needs ORVEK_TEST_BINARY";
        ASSERT_TRUE(OurPrograms("orvek-px").empty());
        ASSERT_TRUE(OurPrograms("orvek-time").empty());
        fs::remove(g_env.dir + "/px.log");  // each test reads its own brokers' lines
    }
    // The broker ends after its last client and the time service with it; a test that leaves
    // either running fails, and what is left is ended by its id.
    void TearDown() override {
        const bool gone =
            WaitFor([] { return OurPrograms("orvek-px").empty() && OurPrograms("orvek-time").empty(); }, 60s);
        for (const char* name : {"orvek-time", "orvek-px"})
            for (pid_t p : OurPrograms(name)) ::kill(p, SIGKILL);
        EXPECT_TRUE(gone) << "a broker or time service was left running\n" << BrokerLog();
    }
};

struct RaceCase {
    const char* name;
    int clients;
    int timeClients;    // of these, the ones that load the time library first
    int brokerDelayMs;  // the broker program takes this long to start (0: as it comes)
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentFirstClients : public StartTest, public ::testing::WithParamInterface<RaceCase> {};

// Every first client registers, one broker serves them all, and the time service joins it. A
// broker slow to start (a busy machine) is started once all the same: the clients that wait for
// it start none of their own while the one that started it waits too.
TEST_P(ConcurrentFirstClients, AllRegisterWithOneBroker) {
    const RaceCase c = GetParam();
    const std::string tag = "Race-" + std::to_string(::getpid());
    auto registered = pf::NamedSemaphore::create(tag + "-registered", pf::OpenMode::CreateOnly, 0, 64);
    auto release = pf::NamedEvent::create(tag + "-release", pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
    ASSERT_TRUE(registered && release);
    if (c.brokerDelayMs > 0) {
        ASSERT_TRUE(HoldBackBroker(c.brokerDelayMs, 0));
    }
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < c.clients; ++i)
        children.push_back(std::make_unique<Child>(i < c.timeClients ? "time-client" : "client", tag));
    ::unsetenv(st::kProgramPath);
    std::set<pid_t> brokers;
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (count < c.clients && std::chrono::steady_clock::now() < end) {
        for (pid_t p : OurPrograms("orvek-px")) brokers.insert(p);
        auto w = registered->wait(5);
        if (w && *w == pf::WaitStatus::Signalled) ++count;
    }
    for (pid_t p : OurPrograms("orvek-px")) brokers.insert(p);
    // The time service registers with the same broker.
    const bool timeIn = WaitFor(
        [] {
            return Count(BrokerLog(), "Register of local client: ") >= 1 &&
                   BrokerLog().find(":TIME:1") != std::string::npos;
        },
        30s);
    (void)release->set();
    std::multiset<int> codes;
    for (auto& child : children) codes.insert(child->Wait(60s));
    std::multiset<int> want;
    for (int i = 1; i <= c.clients; ++i) want.insert(i);
    EXPECT_EQ(codes, want) << "exit codes are the instances; 100 = registration failed\n" << BrokerLog();
    EXPECT_EQ(count, c.clients);
    EXPECT_EQ(brokers.size(), 1u);
    EXPECT_TRUE(timeIn) << "the time service did not register";
    const std::string log = BrokerLog();
    EXPECT_EQ(Count(log, "Postex started"), 1) << log;
    EXPECT_EQ(Count(log, ":TIME:"), Count(log, ":TIME:1")) << "one time service only\n" << log;
    if (c.brokerDelayMs > 0) {
        EXPECT_EQ(BrokerStarts().size(), 1u) << "the broker program was started more than once";
    }
}

INSTANTIATE_TEST_SUITE_P(Start, ConcurrentFirstClients,
                         ::testing::Values(RaceCase{"One", 1, 0, 0}, RaceCase{"Plain", 4, 0, 0},
                                           RaceCase{"TimeFirst", 4, 4, 0}, RaceCase{"Mixed", 6, 3, 0},
                                           RaceCase{"SlowBroker", 6, 3, 3500}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client that starts the broker and ends before it registers: the broker, with only the
// time service left, must end by itself.
TEST_F(StartTest, ABrokerWhoseStartingClientNeverRegistersEnds) {
    // The broker gives its starting client 3 s (60 s in use) and looks when they are up, not at
    // its next tick (a minute away here).
    ::setenv(st::kBrokerIdleExitMs, "3000", 1);
    ::setenv(st::kBrokerTickMs, "60000", 1);
    Child starter("starter", "");
    ::unsetenv(st::kBrokerIdleExitMs);
    ::unsetenv(st::kBrokerTickMs);
    ASSERT_EQ(starter.Wait(40s), 0);
    ASSERT_TRUE(WaitFor([] { return BrokerLog().find(":TIME:1") != std::string::npos; }, 30s))
        << "the time service did not register\n"
        << BrokerLog();
    EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-px").empty(); }, 30s)) << BrokerLog();
    EXPECT_NE(BrokerLog().find("No local client other than TIME left, Postex closing"), std::string::npos);
    EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-time").empty(); }, 30s));
    EXPECT_FALSE(pf::NamedEvent::exists("PX-Running"));
}

// The lines of the broker log from each "Postex started" to the next.
std::vector<std::string> BrokerRuns() {
    const std::string log = BrokerLog();
    std::vector<std::string> runs;
    for (size_t at = log.find("Postex started"); at != std::string::npos;) {
        const size_t next = log.find("Postex started", at + 1);
        runs.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return runs;
}

// A client that starts the broker and leaves at once, before the time service has registered, again
// and again: every broker says why it stops before its IO thread ends, and the time service
// that comes late registers with the broker that closes, or ends: it starts no second broker.
TEST_F(StartTest, AClientThatLeavesBeforeTheTimeServiceLeavesOneBrokerThatSaysWhyItStops) {
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        Child leaver("leaver", "");
        ASSERT_EQ(leaver.Wait(60s), 0) << "round " << round;
        // Everything ends long before a broker's idle time (60 s).
        EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-px").empty() && OurPrograms("orvek-time").empty(); }, 20s))
            << "round " << round << ": a broker or time service still runs\n"
            << BrokerLog();
        for (pid_t p : OurPrograms("orvek-time")) ::kill(p, SIGKILL);
        for (pid_t p : OurPrograms("orvek-px")) ::kill(p, SIGKILL);
        ASSERT_TRUE(WaitFor([] { return OurPrograms("orvek-px").empty() && OurPrograms("orvek-time").empty(); }, 10s));
    }
    const std::vector<std::string> runs = BrokerRuns();
    EXPECT_EQ(runs.size(), static_cast<size_t>(kRounds)) << "a broker started by the time service\n" << BrokerLog();
    for (const std::string& run : runs) {
        const size_t end = run.find("Out of Main Loop");
        ASSERT_NE(end, std::string::npos) << run;
        EXPECT_NE(run.substr(0, end).find(", Postex closing"), std::string::npos) << "no reason for the stop:\n" << run;
    }
}

// A broker killed soon after it came up, while clients that found it up line up for the register
// channel (36 of them, more than its ring can hold requests of): every one is served by the broker
// started in its place, however long that one takes to come up.
TEST_F(StartTest, ClientsOfABrokerKilledAsItComesUpAreServedByTheNextOne) {
    Crowds first(1, 1), crowds(6, 6);
    ASSERT_TRUE(HoldBackBroker(3000, 1));  // the start after the first takes 3 s
    // One client starts the broker, which its time service joins; the broker is then held still,
    // with nothing left in its register channel, before the others come.
    first.Start();
    ASSERT_TRUE(first.AllTried(60s));
    ASSERT_TRUE(WaitFor(TimeServiceIn, 30s));
    const auto brokers = OurPrograms("orvek-px");
    ASSERT_EQ(brokers.size(), 1u) << BrokerLog();
    ch::LocalIODirection reg;
    ASSERT_EQ(reg.Open(ch::kRegisterChannelName, 0, false, 0, 0), ch::OpenResult::Ok);
    ASSERT_TRUE(WaitFor([&] { return reg.Ring().UsedBytes() == 0; }, 10s));
    StopOutsideTheNamespaceLock(brokers.front());
    // They find the broker up: one waits in the register channel for its reply, and the others
    // line up behind it. Then the broker is killed.
    crowds.Start();
    ::unsetenv(st::kProgramPath);
    EXPECT_TRUE(WaitFor([&] { return reg.Ring().UsedBytes() > 0; }, 30s)) << "no client came";
    reg.Discard();
    ASSERT_EQ(::kill(brokers.front(), SIGKILL), 0);
    EXPECT_TRUE(crowds.AllTried(60s));
    EXPECT_TRUE(WaitFor(TimeServiceIn, 30s));
    EXPECT_EQ(crowds.End(), Codes(6, 0)) << "a client was not served\n" << BrokerLog();
    EXPECT_EQ(first.End(), Codes(1, 0));
    EXPECT_EQ(BrokerStarts().size(), 2u) << "one start after the kill\n" << StartsText() << BrokerLog();
}

// A broker killed soon after it came up leaves "PX-Starting" set for as long as the clients that
// waited on it hold it: a client that comes then is served by the next broker, which it starts,
// instead of taking the event for a broker up and waiting out its time for one that is gone.
TEST_F(StartTest, AStartingEventLeftSetByAGoneBrokerLeadsToTheNextStart) {
    auto left = pf::NamedEvent::create(ch::kStartingEventName, pf::OpenMode::CreateOnly, pf::ResetMode::Manual, true);
    ASSERT_TRUE(left.has_value());
    Crowds client(1, 1);
    const auto start = std::chrono::steady_clock::now();
    client.Start();
    EXPECT_TRUE(client.AllTried(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "served only after waiting for the gone broker";
    EXPECT_TRUE(WaitFor(TimeServiceIn, 30s));
    EXPECT_EQ(client.End(), std::multiset<int>{0}) << "the client was not served\n" << BrokerLog();
}

// The client that starts the broker is killed while the broker is still coming up (a busy
// machine): a waiting client takes its place and finds that broker on its way; nobody starts
// another, and every client left is served by it.
TEST_F(StartTest, AStarterKilledWhileItsBrokerComesUpLeavesOneStart) {
    Crowds clients(12, 1);
    ASSERT_TRUE(HoldBackBroker(3000, 0));
    clients.Start();
    ::unsetenv(st::kProgramPath);
    ASSERT_TRUE(WaitFor([] { return !BrokerStarts().empty(); }, 30s));
    const pid_t starter = BrokerStarts().front().second;
    std::this_thread::sleep_for(300ms);  // the starter dies while the broker is held back
    ASSERT_EQ(::kill(starter, SIGKILL), 0);
    EXPECT_TRUE(clients.AllTried(60s, 11));
    EXPECT_TRUE(WaitFor(TimeServiceIn, 30s));
    std::multiset<int> served = Codes(11, 0);
    served.insert(128 + SIGKILL);
    EXPECT_EQ(clients.End(), served) << "the clients left were not all served\n" << BrokerLog();
    EXPECT_EQ(BrokerStarts().size(), 1u) << "the broker program was started again while the first came up\n"
                                         << StartsText() << BrokerLog();
}

// The client that starts the broker is stopped while it waits, with 19 other clients waiting for
// the same broker, and its broker dies before it is ready: a waiting client takes the silent
// starter's place and starts the next broker, once, and every client that waits (and one that
// comes after the stop) is served within its own wait.
TEST_F(StartTest, ClientsWaitingOnAStoppedStarterAreServedWithinTheirWait) {
    Crowds first(1, 1), waiting(19, 1), later(1, 1);
    ASSERT_TRUE(HoldBackBroker(3000, 0));
    first.Start();
    ASSERT_TRUE(WaitFor([] { return !BrokerStarts().empty(); }, 30s));
    const auto came = std::chrono::steady_clock::now();
    ASSERT_TRUE(waiting.StartAndWaitUntilTrying(30s));
    const auto [broker, starter] = BrokerStarts().front();
    // Stopped before its broker is killed: a starter still running would see it end and start
    // the next one itself.
    StopOutsideTheNamespaceLock(starter);
    ASSERT_EQ(::kill(broker, SIGKILL), 0);  // held back: it never came up
    later.Start();
    ::unsetenv(st::kProgramPath);
    EXPECT_TRUE(waiting.AllTried(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - came, 25s) << "served only when their wait was over";
    EXPECT_TRUE(later.AllTried(60s));
    EXPECT_TRUE(WaitFor(TimeServiceIn, 30s));
    // Going on, the stopped starter is served too, or finds its own wait over; it starts nothing.
    (void)::kill(starter, SIGCONT);
    (void)first.AllTried(60s);
    EXPECT_EQ(waiting.End(), Codes(19, 0)) << "a waiting client was not served\n" << BrokerLog();
    EXPECT_EQ(later.End(), Codes(1, 0)) << "the later client was not served\n" << BrokerLog();
    (void)first.End();
    EXPECT_EQ(BrokerStarts().size(), 2u) << "one start after the stop\n" << StartsText();
}

}  // namespace
