// Starting the broker with the real broker and the real time service: first clients at once, and a
// broker whose starting client never registers.
#include "pxdll/PXdll.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_names.hpp"
#include "platform/key_store.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "testing/broker_fixture.hpp"

extern char** environ;
namespace fs = std::filesystem;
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
        dir = "/tmp/orvek-pxdll-race-" + std::to_string(::getpid());
        fs::remove_all(dir);
        orvek::testing::UseLocalOnlyBrokerRoots({dir + "/obj", dir + "/keys", dir + "/px.log"});
        fs::create_directories(dir + "/config");
        ::setenv(st::kConfigDir, (dir + "/config").c_str(), 1);
        ::setenv(st::kMsgBoxRecord, (dir + "/boxes").c_str(), 1);
        ::unsetenv(st::kClockSetEnable);  // the PC clock stays as it is
        ::unsetenv(st::kTimeAutostart);   // loading the time library starts the time service
        ::unsetenv(st::kStartHidden);
    }
    ~Environment() {
        if (!dir.empty() && std::getenv("RACE_KEEP") == nullptr) fs::remove_all(dir);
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

// A child process: this binary running the child test with a role, killed when still running.
class Child {
public:
    Child(const std::string& role, const std::string& arg) {
        const char* self = std::getenv(st::kTestBinary);
        std::vector<std::string> envs;
        for (char** v = environ; *v != nullptr; ++v) envs.emplace_back(*v);
        envs.push_back("RACE_ROLE=" + role);
        envs.push_back("RACE_ARG=" + arg);
        std::vector<char*> envp;
        for (auto& s : envs) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string bin = self, filter = "--gtest_filter=RaceChild.Run";
        char* argv[] = {bin.data(), filter.data(), nullptr};
        if (::posix_spawn(&m_pid, self, nullptr, nullptr, argv, envp.data()) != 0) m_pid = -1;
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit code (128 + signal when killed), or -1 when still running after `limit`.
    int Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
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
    const std::string starts = g_env.dir + "/broker-starts";
    if (c.brokerDelayMs > 0) {
        // The broker program behind a script that counts its starts and waits before it runs it.
        auto broker = orvek::find_program(orvek::file_names::kBrokerProgram);
        ASSERT_TRUE(broker);
        const std::string folder = g_env.dir + "/slow-programs";
        fs::create_directories(folder);
        const std::string script = folder + "/" + orvek::file_names::kBrokerProgram;
        std::ofstream(script) << "#!/bin/sh\necho started >> '" << starts << "'\nsleep " << c.brokerDelayMs / 1000.0
                              << "\nexec '" << *broker << "' \"$@\"\n";
        fs::permissions(script, fs::perms::owner_all);
        ::setenv(st::kProgramPath, folder.c_str(), 1);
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
        std::ifstream in(starts);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(Count(text.str(), "started"), 1) << "the broker program was started more than once";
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

}  // namespace
