// Every object that all processes share, written over or held by a process that is then stopped or killed, costs the others nothing: a table of cases with clients and a clock reader beside.
//
// A system runs under the test's private root: a broker, the time service its time library
// started, a client pinging itself and a reader of the master clock, each in a process of its
// own. Each case harms one shared object (zeros, ones or random bytes over its whole file or over
// what follows its header; or a process that holds it as a lock, stopped or killed), and then:
// the pinging client goes on, the clock reader goes on reading the master (never a value far
// from the clock the service steers), a new client registers and makes a round trip, a new user
// of the time library starts and ends at once and reads the master, and the broker and the time
// service that ran before still run. The test process itself neither registers nor loads the time
// library: whatever a case does to the system cannot stop the test.
//
// The table is kSharedObjects below: a row per object, its cases made from what it has (bytes
// after its header, a lock a process can hold).
#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "platform/last_error.hpp"
#include "platform/named_mutex.hpp"
#include "platform/rw_guard.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"
#include "testing/hostile_bytes.hpp"
#include "testing/wait_for.hpp"

namespace px::e2e {
namespace {

namespace pf = orvek::platform;
namespace ot = orvek::testing;
using Clock = std::chrono::steady_clock;

double PcClockSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec - 315964800) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

using TimeFunction = double (*)();

// --- the processes of the system and of the cases ---------------------------------------------

// Registers and sends to itself for ever: "N <round trips>" about every 50 ms, "F <why>" once one fails.
const Role kPinger("pinger", [] {
    if (PX_RegisterClient("PING", nullptr, PX_NO_THREAD, 0) != 1) {
        Tell(std::string("F register ") + PX_ErrorMessage(pf::last_error()));
        return 1;
    }
    if (PX_PublishMessage("PRX~Ping", nullptr, nullptr, 0) != 1 ||
        PX_SubscribeMessage(nullptr, "PING", 0, "PRX~Ping", nullptr, 1, 0) != 1) {
        Tell("F publish");
        return 2;
    }
    long count = 0;
    auto told = Clock::now();
    for (;;) {
        const int x = static_cast<int>(count);
        int y = -1;
        uint32_t length = 0;
        if (PX_SendMessage("PRX~Ping", nullptr, &x, sizeof x) != 1 || PX_WaitForMessage(10000) != 1 ||
            PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, &y, sizeof y,
                              &length) != 1 ||
            y != x) {
            Tell(std::string("F round trip ") + PX_ErrorMessage(pf::last_error()));
            return 3;
        }
        ++count;
        if (MsSince(told) >= 50) {
            Tell("N " + std::to_string(count));
            told = Clock::now();
        }
    }
});

TimeFunction LoadTime() {
    void* lib = ::dlopen(ORVEK_TEST_TIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib != nullptr ? reinterpret_cast<TimeFunction>(::dlsym(lib, "timeGetSeconds")) : nullptr;
}

// Reads the master clock for ever: "T <master> <PC clock>" about every 50 ms.
const Role kClockReader("clock", [] {
    TimeFunction now = LoadTime();
    if (now == nullptr) return 1;
    for (;;) {
        const double t = now();
        char line[96];
        std::snprintf(line, sizeof line, "T %.6f %.6f", t, PcClockSeconds());
        Tell(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
});

// A new user of the time library: "U <ms its start took> <master> <PC clock>", then it ends.
const Role kTimeUser("time-user", [] {
    const auto t0 = Clock::now();
    TimeFunction now = LoadTime();
    if (now == nullptr) return 1;
    const long long ms = MsSince(t0);
    char line[96];
    std::snprintf(line, sizeof line, "U %lld %.6f %.6f", ms, now(), PcClockSeconds());
    Tell(line);
    return 0;
});

// A new client: registers, makes one round trip through the broker and leaves. "OK", or "F <why>".
const Role kNewClient("new-client", [] {
    if (PX_RegisterClient("NEWC", nullptr, PX_NO_THREAD, 0) != 1) {
        Tell(std::string("F register ") + PX_ErrorMessage(pf::last_error()));
        return 1;
    }
    const int x = 42;
    int y = 0;
    uint32_t length = 0;
    if (PX_PublishMessage("PRX~New", nullptr, nullptr, 0) != 1 ||
        PX_SubscribeMessage(nullptr, "NEWC", 0, "PRX~New", nullptr, 1, 0) != 1 ||
        PX_SendMessage("PRX~New", nullptr, &x, sizeof x) != 1 || PX_WaitForMessage(10000) != 1 ||
        PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, &y, sizeof y, &length) !=
            1 ||
        y != x) {
        Tell(std::string("F round trip ") + PX_ErrorMessage(pf::last_error()));
        return 2;
    }
    Tell("OK");
    return PX_UnregisterClient() == 1 ? 0 : 3;
});

// Holds an object as its lock, as a writer in the middle of its work: "H" once it holds it, then
// nothing until it is stopped or killed. PX_E2E_HOLD is "guard:<name>" or "mutex:<name>".
const Role kHolder("hold", [] {
    const std::string what = std::getenv("PX_E2E_HOLD");
    const std::string name = what.substr(what.find(':') + 1);
    if (what.rfind("guard:", 0) == 0) {
        auto g = pf::RwGuard::create_or_open(name);
        if (!g) return 1;
        auto w = g->begin_write(pf::kInfinite);
        if (!w || *w == pf::WaitStatus::Timeout) return 2;
        Tell("H");
        for (;;) ::pause();
    }
    auto m = pf::NamedMutex::create(name, pf::OpenMode::CreateOrOpen, false);
    if (!m) return 3;
    auto w = m->lock(pf::kInfinite);
    if (!w || *w == pf::WaitStatus::Timeout) return 4;
    Tell("H");
    for (;;) ::pause();
});

// --- the table -----------------------------------------------------------------------------

enum class Lock { None, Guard, Mutex };

/// One object that every process of the root shares.
struct SharedObject {
    const char* label;                      ///< the test's name
    std::function<std::string()> nameNow;   ///< its name while the system runs
    Lock lock;                              ///< how a process holds it as a lock
};

void PrintTo(const SharedObject& o, std::ostream* os) { *os << o.label; }

std::string BrokerPid() {
    const auto brokers = OurBrokers();
    return brokers.empty() ? std::string("0") : std::to_string(brokers.front());
}

const SharedObject kSharedObjects[] = {
    {"MasterClockGuard", [] { return std::string("SWMRGMutexNoWriterMasterTime"); }, Lock::Guard},
    {"UtcGuard", [] { return std::string("SWMRGMutexNoWriterUTC"); }, Lock::Guard},
    {"TimeSharedRecord", [] { return std::string("TimeSharedRecord"); }, Lock::None},
    {"TimeSharedRecordSetup", [] { return std::string("TimeSharedRecordSetup"); }, Lock::Mutex},
    {"BrokerAliveLock", [] { return "PX-Alive-" + BrokerPid(); }, Lock::None},
    {"RegisterMap", [] { return std::string("PX-Register-map"); }, Lock::None},
    {"RegisterMutex", [] { return std::string("PX-Register-mutex"); }, Lock::Mutex},
    {"RegisterGot", [] { return std::string("PX-Register-got"); }, Lock::None},
    {"RegisterPut", [] { return std::string("PX-Register-put"); }, Lock::None},
    {"RegisterReplied", [] { return std::string("PX-Register-replied"); }, Lock::None},
    // What the starts of the broker and the time service go through. ("PX-Running" is not here:
    // set, it asks its broker to stop, which any process of the user may do.)
    {"BrokerInstance", [] { return std::string("PX-Instance"); }, Lock::None},
    {"StarterPlace", [] { return std::string("PX-Starter"); }, Lock::None},
    {"TimeServiceRunning", [] { return std::string("TimeRunning"); }, Lock::None},
};

/// One case: bytes over a region, or a holder that is stopped or killed.
struct Harm {
    enum Kind { Bytes, StoppedHolder, KilledHolder } kind = Bytes;
    ot::HostileRegion region = ot::HostileRegion::WholeFile;
    ot::HostileFill fill = ot::HostileFill::Zeros;
    [[nodiscard]] std::string Text() const {
        if (kind == StoppedHolder) return "a holder stopped";
        if (kind == KilledHolder) return "a holder killed";
        return std::string(ot::ToString(fill)) + " over the " + ot::ToString(region);
    }
};

std::vector<Harm> HarmsOf(const SharedObject& o) {
    std::vector<Harm> harms;
    for (const auto region : {ot::HostileRegion::WholeFile, ot::HostileRegion::AfterHeader}) {
        for (const auto fill : {ot::HostileFill::Zeros, ot::HostileFill::Ones, ot::HostileFill::Random}) {
            harms.push_back(Harm{Harm::Bytes, region, fill});
        }
    }
    if (o.lock != Lock::None) {
        harms.push_back(Harm{Harm::StoppedHolder});
        harms.push_back(Harm{Harm::KilledHolder});
    }
    return harms;
}

// --- the system ------------------------------------------------------------------------------

/// How far a reading of the master may be from the PC clock the service steers it after.
constexpr double kClockSlack = 5.0;

class SharedObjectTest : public ::testing::TestWithParam<SharedObject> {
protected:
    void SetUp() override {
        LogPath() = Dir() + "/" + GetParam().label + ".log";
        setenv(orvek::settings::kBrokerLog, LogPath().c_str(), 1);
        // The broker's time library starts the time service, whose settings and boxes stay here.
        unsetenv(orvek::settings::kTimeAutostart);
        unsetenv(orvek::settings::kClockSetEnable);
        setenv(orvek::settings::kConfigDir, Dir().c_str(), 1);
        setenv(orvek::settings::kMsgBoxRecord, (Dir() + "/boxes").c_str(), 1);
    }
    void TearDown() override { Stop(); }

    std::vector<pid_t> TimeServices() const { return ot::ProgramsOfRoot("orvek-time", Dir() + "/obj"); }

    /// Starts the system: the pinging client (which starts the broker, whose time library starts
    /// the time service) and the clock reader, and waits until the service steers the master.
    bool Start() {
        m_why.clear();
        m_pinger = std::make_unique<Child>("pinger");
        if (!WaitForPings(3, 30000)) {
            if (m_why.empty()) m_why = "the pinging client made no round trips";
            return false;
        }
        m_reader = std::make_unique<Child>("clock");
        // The service sets the master from the PC clock once it has selected it as its source.
        if (!ReaderFollows(30000)) {
            ADD_FAILURE() << "the master never came near the PC clock (last " << m_lastMaster << ")";
            return false;
        }
        m_broker = OurBrokers();
        m_service = TimeServices();
        if (m_broker.size() == 1 && m_service.size() == 1) return true;
        m_why = std::to_string(m_broker.size()) + " brokers and " + std::to_string(m_service.size()) +
                " time services run";
        return false;
    }
    /// Ends every process of the system, by its id.
    void Stop() {
        m_pinger.reset();
        m_reader.reset();
        m_holder.reset();
        for (pid_t p : OurBrokers()) kill(p, SIGKILL);
        for (pid_t p : TimeServices()) kill(p, SIGKILL);
        WaitFor([&] { return OurBrokers().empty() && TimeServices().empty(); }, 10000);
        m_pings = 0;
    }

    /// Waits until the pinging client has made `more` round trips more; false when it stalls or fails.
    bool WaitForPings(long more, int ms) {
        const long want = m_pings + more;
        const auto t0 = Clock::now();
        while (m_pings < want && MsSince(t0) < ms) {
            const std::string line = m_pinger->ReadLine(static_cast<int>(std::max<long long>(1, ms - MsSince(t0))));
            if (line.rfind("N ", 0) == 0) {
                m_pings = std::stol(line.substr(2));
            } else {
                if (!line.empty()) m_why = "the pinging client: " + line;
                break;
            }
        }
        return m_pings >= want;
    }
    /// Waits for readings of the clock reader near the PC clock: false when it reads nothing
    /// more, or a value far from it.
    bool ReaderFollows(int ms, int readings = 1) {
        const auto t0 = Clock::now();
        int near = 0;
        while (near < readings && MsSince(t0) < ms) {
            const std::string line = m_reader->ReadLine(static_cast<int>(std::max<long long>(1, ms - MsSince(t0))));
            double t = 0, pc = 0;
            if (std::sscanf(line.c_str(), "T %lf %lf", &t, &pc) != 2) return false;
            m_lastMaster = t;
            if (std::isfinite(t) && std::fabs(t - pc) < kClockSlack) ++near;
        }
        return near >= readings;
    }
    /// Drains what the reader wrote meanwhile (older readings are not judged).
    void DrainReader() {
        while (!m_reader->ReadLine(1).empty()) {
        }
    }

    /// Checks that the system still serves everyone; each failing check is reported.
    void ExpectServed(const std::string& harm) {
        SCOPED_TRACE(harm);
        const auto t0 = Clock::now();
        m_why.clear();
        EXPECT_TRUE(WaitForPings(3, 10000)) << "the pinging client stalled. " << m_why;
        DrainReader();
        EXPECT_TRUE(ReaderFollows(5000, 2)) << "the clock reader stalled or read " << m_lastMaster;
        {
            Child client("new-client");
            const std::string said = client.ReadLine(20000);
            EXPECT_EQ(said, "OK") << "a new client";
            EXPECT_EQ(client.Wait(5000), 0);
        }
        {
            Child user("time-user");
            const auto started = Clock::now();
            const std::string said = user.ReadLine(10000);
            long long ms = -1;
            double t = 0, pc = 0;
            EXPECT_EQ(std::sscanf(said.c_str(), "U %lld %lf %lf", &ms, &t, &pc), 3) << "a new time user: " << said;
            EXPECT_LT(ms, 2000) << "a new time user's start";
            EXPECT_TRUE(std::isfinite(t) && std::fabs(t - pc) < kClockSlack) << "a new time user read " << t;
            EXPECT_EQ(user.Wait(10000), 0);
            EXPECT_LT(MsSince(started), 3000) << "a new time user's start and end";
        }
        // The time service judges the attached processes once a second.
        while (MsSince(t0) < 1500) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(OurBrokers(), m_broker) << "the broker that ran before runs on";
        EXPECT_EQ(TimeServices(), m_service) << "the time service that ran before runs on";
    }

    std::unique_ptr<Child> m_pinger, m_reader, m_holder;
    std::vector<pid_t> m_broker, m_service;
    long m_pings = 0;
    double m_lastMaster = 0;
    std::string m_why;
};

TEST_P(SharedObjectTest, WrittenOverOrHeldByAProcessStoppedOrKilledItCostsTheOthersNothing) {
    const SharedObject& object = GetParam();
    bool running = false;
    for (const Harm& harm : HarmsOf(object)) {
        // A case that broke the system (a failure already reported) does not decide the next.
        if (!running) {
            Stop();
            ASSERT_TRUE(Start()) << "the system did not start. " << m_why;
            running = true;
        }
        const std::string name = object.nameNow();
        const std::string text = name + ": " + harm.Text();
        if (harm.kind == Harm::Bytes) {
            // An object nothing uses any more may be missing: there is nothing to harm.
            if (ot::ObjectFileSize(name) > 0) {
                const bool wrote = ot::OverwriteObject(name, harm.region, harm.fill, 7);
                if (!wrote && harm.region == ot::HostileRegion::AfterHeader) continue;  // no bytes after its header
                ASSERT_TRUE(wrote) << text;
            }
        } else {
            const std::string kind = object.lock == Lock::Guard ? "guard:" : "mutex:";
            m_holder = std::make_unique<Child>("hold", std::map<std::string, std::string>{{"PX_E2E_HOLD", kind + name}});
            ASSERT_EQ(m_holder->ReadLine(20000), "H") << text;
            if (harm.kind == Harm::StoppedHolder) {
                ASSERT_EQ(kill(m_holder->Pid(), SIGSTOP), 0);
                ASSERT_TRUE(WaitFor([&] { return ot::ProcessStopped(m_holder->Pid()); }, 10000));
            } else {
                m_holder->Kill();
            }
        }
        const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        ExpectServed(text);
        m_holder.reset();
        running = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failuresBefore;
    }
}

INSTANTIATE_TEST_SUITE_P(Every, SharedObjectTest, ::testing::ValuesIn(kSharedObjects),
                         [](const ::testing::TestParamInfo<SharedObject>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) { return px::e2e::RunMain(argc, argv); }
