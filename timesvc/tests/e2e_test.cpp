// The time service end to end: started with the broker, steered by a time source of another program, ended with the broker.
#include "bodies.hpp"

#include "platform/clock.hpp"
#include "platform/file_names.hpp"
#include "platform/key_store.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"
#include "testing/broker_fixture.hpp"
#include "testing/program_with_stderr.hpp"
#include "time/master_clock.hpp"

#include "testing/read_only_folder.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvek::timesvc {
namespace {

namespace fs = std::filesystem;

/// Private object root, key store (local-only broker), settings folder and program folder.
struct Environment {
    Environment() {
        dir =
            orvek::testing::UseLocalOnlyBrokerFolder("px.log", "/tmp/orvek-timesvc-e2e-" + std::to_string(::getpid()));
        fs::create_directories(dir + "/config");
        ::setenv(settings::kConfigDir, (dir + "/config").c_str(), 1);
        ::setenv(settings::kMsgBoxRecord, (dir + "/boxes").c_str(), 1);
        ::unsetenv(settings::kClockSetEnable);  // the PC clock stays as it is
        ::unsetenv(settings::kTimeAutostart);   // the broker's time library starts the service
    }
    ~Environment() {
        if (std::getenv("TIMESVC_E2E_KEEP")) {
            orvek::testing::TestRoots().Keep();
        } else if (dir != orvek::testing::TestRoots().Folder()) {
            fs::remove_all(dir);
        }
    }
    std::string dir;
};

Environment& Env() {
    static Environment env;
    return env;
}

/// Pids of programs of this test's object root with the given file name.
std::vector<pid_t> OurPrograms(const std::string& name) {
    return orvek::testing::ProgramsOfRoot(name, Env().dir + "/obj");
}

using orvek::testing::WaitFor;

double PcClockNow() {
    const timespec now = pc_clock().now();
    return static_cast<double>(now.tv_sec - time::kUnixSecondsAtEpoch) + now.tv_nsec * 1e-9;
}

/// Ends, by their ids, the broker and time service of this test that are still running when it ends
/// (after a failure), so no process of the test outlives it.
struct KillLeftovers {
    ~KillLeftovers() {
        for (const char* name : {"orvek-time", "orvek-px"}) {
            for (pid_t pid : OurPrograms(name)) ::kill(pid, SIGKILL);
        }
    }
};

TEST(TimeServiceEndToEnd, StartsWithTheBrokerFollowsASourceAndEndsWithTheBroker) {
    Env();
    KillLeftovers leftovers;
    // The broker starts; its IO thread loads the time library, which starts the time service.
    auto broker = find_program(file_names::kBrokerProgram);
    ASSERT_TRUE(broker) << "the broker program is not built";
    SpawnOptions options;
    options.startHidden = true;
    ASSERT_TRUE(spawn_detached(*broker, {}, options));
    ASSERT_TRUE(WaitFor([] { return platform::NamedEvent::exists("PX-Running"); }, 30000)) << "no broker";
    std::uint32_t instance = 0;
    ASSERT_EQ(PX_RegisterClient("GPSFAKE", &instance, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(platform::last_error());
    ASSERT_TRUE(WaitFor([] { return platform::NamedEvent::exists("TimeRunning"); }, 30000))
        << "the time service did not start";
    ASSERT_TRUE(WaitFor([] { return !OurPrograms("orvek-time").empty(); }, 5000));
    ASSERT_EQ(PX_SubscribeMessage("*", "TIME", 0, kMsgAlarm, kSubKeyTime, 1, 0), 1);
    ASSERT_EQ(PX_SubscribeMessage("*", "TIME", 0, kMsgTimeJump, kSubKeyTime, 2, 0), 1);
    ASSERT_EQ(PX_SubscribeMessage("*", "TIME", 0, kMsgClockTick, "OneSecond", 3, 0), 1);
    ASSERT_EQ(PX_PublishMessage(kMsgTimeUpdate, "GPS", nullptr, 0), 1);

    // A GPS 1 PPS source 5 s ahead of the PC clock, once every 200 ms.
    std::vector<std::string> alarms;
    std::vector<TimeJumpBody> jumps;
    int ticks = 0;
    const std::string selected = "Automatic selection of 13 GPS 1 PPS GPS";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto seen = [&](const std::string& text) {
        for (const auto& a : alarms)
            if (a == text) return true;
        return false;
    };
    while (std::chrono::steady_clock::now() < end && !(seen(selected) && !jumps.empty() && ticks >= 2)) {
        TimeUpdateBody update{PcClockNow() + 5.0, 13, 1, 1, 0};
        ASSERT_EQ(PX_SendMessage(kMsgTimeUpdate, "GPS", &update, sizeof update), 1);
        while (PX_WaitForMessage(200) == 1) {
            char host[64], app[64], message[64], subKey[64];
            std::uint8_t data[512];
            std::uint32_t inst = 0, value = 0, length = 0;
            while (PX_ReceiveMessage(host, sizeof host, app, sizeof app, &inst, message, sizeof message, subKey,
                                     sizeof subKey, &value, data, sizeof data, &length) == 1) {
                if (value == 1 && length == sizeof(AlarmBody)) {
                    AlarmBody a;
                    std::memcpy(&a, data, sizeof a);
                    alarms.emplace_back(a.Message);
                } else if (value == 2 && length == sizeof(TimeJumpBody)) {
                    TimeJumpBody j;
                    std::memcpy(&j, data, sizeof j);
                    j.Time -= PcClockNow();  // kept as the master's lead over the PC clock after the jump
                    jumps.push_back(j);
                } else if (value == 3 && length == sizeof(ClockTickBody)) {
                    ++ticks;
                }
            }
        }
    }
    std::ostringstream said;
    for (const auto& a : alarms) said << a << "\n";
    EXPECT_TRUE(seen("New time source 13 GPS 1 PPS GPS")) << said.str();
    EXPECT_TRUE(seen(selected)) << said.str();
    ASSERT_FALSE(jumps.empty()) << said.str();
    bool stepped = false;
    for (const TimeJumpBody& j : jumps) stepped = stepped || std::fabs(j.Time - 5.0) < 0.5;
    EXPECT_TRUE(stepped) << "a jump took the master to the source, 5 s ahead of the PC clock";
    EXPECT_GE(ticks, 2) << "clock ticks once a valid master exists";

    // Every program of the PC now reads the master 5 s ahead of the PC clock.
    auto lib = load_library("TIME.DLL");
    ASSERT_TRUE(lib) << lib.error().text;
    auto getSeconds = reinterpret_cast<decltype(&::timeGetSeconds)>(find_symbol(*lib, "timeGetSeconds"));
    ASSERT_NE(getSeconds, nullptr);
    EXPECT_NEAR(getSeconds() - PcClockNow(), 5.0, 0.5);

    // The source in use is kept in TIME.INI.
    std::ifstream ini(Env().dir + "/config/TIME.INI");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("Source=13 GPS 1 PPS GPS"), std::string::npos) << text.str();

    // The last other client goes: the broker closes, and the time service ends with it.
    PX_UnpublishMessage(kMsgTimeUpdate, "GPS");
    EXPECT_EQ(PX_UnregisterClient(), 1);
    EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-time").empty(); }, 30000)) << "the time service did not end";
    EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-px").empty(); }, 30000)) << "the broker did not end";
    EXPECT_FALSE(platform::NamedEvent::exists("TimeRunning"));
    free_library(*lib);
}

/// Whether the running broker serves a client "TIME".
bool BrokerServesTime() {
    char list[8192] = {};
    if (PX_Command(PX_CMD_GET_CLIENT_LIST, nullptr, 0, list, sizeof list - 1, nullptr) != 1) return false;
    return std::string(list, sizeof list - 1).find(":TIME:") != std::string::npos;
}

TEST(TimeServiceEndToEnd, AKilledBrokerIsReplacedAndATimeServiceRunsBesideEachNewOne) {
    Env();
    KillLeftovers leftovers;
    std::uint32_t instance = 0;
    // The client starts the broker, whose time library starts the time service.
    ASSERT_EQ(PX_RegisterClient("KILLER", &instance, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(platform::last_error());
    ASSERT_TRUE(WaitFor(BrokerServesTime, 30000)) << "no time service beside the first broker";
    for (int round = 0; round < 3; ++round) {
        auto brokers = OurPrograms("orvek-px");
        ASSERT_EQ(brokers.size(), 1u);
        ASSERT_EQ(::kill(brokers[0], SIGKILL), 0);
        ASSERT_TRUE(WaitFor([&] { return OurPrograms("orvek-px").empty(); }, 10000));
        // At once a client comes back: it starts a new broker while the old time service still
        // runs, not yet aware that its broker has gone.
        PX_UnregisterClient();
        ASSERT_EQ(PX_RegisterClient("KILLER", &instance, PX_NO_THREAD, 0), 1)
            << "round " << round << ": " << PX_ErrorMessage(platform::last_error());
        EXPECT_TRUE(WaitFor(BrokerServesTime, 30000)) << "round " << round << ": no time service beside the new broker";
        EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-time").size() == 1; }, 30000))
            << "round " << round << ": " << OurPrograms("orvek-time").size() << " time services";
    }
    EXPECT_EQ(PX_UnregisterClient(), 1);
    EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-time").empty(); }, 30000)) << "the time service did not end";
    EXPECT_TRUE(WaitFor([] { return OurPrograms("orvek-px").empty(); }, 30000)) << "the broker did not end";
}

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Without a desktop, with its settings folder read-only: the service runs on, says once for each
// file that it cannot write it (on standard error and in a box that waits for nobody), its log
// lines still reach standard error, and the settings file keeps its text.
TEST(TimeServiceEndToEnd, HeadlessWithAReadOnlySettingsFolderItSaysSoOnceAndLosesNothing) {
    Env();
    KillLeftovers leftovers;
    const std::string config = Env().dir + "/read-only-config";
    fs::create_directories(config);
    const std::string before = "; kept as the crew left it\n[VIEW]\nDialogBox=1\n[UTC]\nDTLS=18.000000\n";
    std::ofstream(config + "/TIME.INI") << before;
    const std::string boxes = Env().dir + "/boxes-read-only";
    auto program = find_program(file_names::kTimeServiceProgram);
    ASSERT_TRUE(program) << "the time service is not built";
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        for (const char* drop : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ORVEK_MSGBOX_SCRIPT",
                                 "ORVEK_MSGBOX_RECORD", "ORVEK_CONFIG_DIR", "ORVEK_TIME_AUTOSTART", "ORVEK_SYSLOG"})
            if (name == drop) goto skip;
        environment.push_back(entry);
    skip:;
    }
    environment.push_back("ORVEK_CONFIG_DIR=" + config);
    environment.push_back("ORVEK_MSGBOX_RECORD=" + boxes);
    environment.push_back("ORVEK_TIME_AUTOSTART=0");  // the broker it starts starts no second one
    environment.push_back("ORVEK_SYSLOG=0");          // its lines stay on standard error, off the machine's log
    // Started with that folder read-only for it (when the folder is given).
    orvek::testing::ProgramWithStderr service(
        *program, environment, [&config] { return config.empty() || testing::MakeReadOnly(config.c_str()); });
    ASSERT_GT(service.Pid(), 0);
    ASSERT_TRUE(WaitFor([] { return platform::NamedEvent::exists("TimeRunning"); }, 30000)) << service.Said();
    ASSERT_TRUE(WaitFor([] { return platform::NamedEvent::exists("PX-Running"); }, 30000)) << service.Said();
    std::uint32_t instance = 0;
    ASSERT_EQ(PX_RegisterClient("GPSFAKE", &instance, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(platform::last_error());
    ASSERT_TRUE(WaitFor(BrokerServesTime, 30000)) << service.Said();
    ASSERT_EQ(PX_PublishMessage(kMsgGpsUtcParams, "GPS", nullptr, 0), 1);
    ASSERT_EQ(PX_PublishMessage(kMsgTimeUpdate, "GPS", nullptr, 0), 1);
    // Each GPS-UTC block is written to TIME.INI, and each write fails; the service goes on and takes
    // a time source.
    const UtcParameterBlock block{1e-9, 0.0, 18.0, 405504.0, 18.0, 2300, 2300, 7};
    const std::string source = "TIME: New time source 13 GPS 1 PPS GPS";
    const std::string iniReport = "TIME: Unable to write TIME.INI " + config + "/TIME.INI: ";
    EXPECT_TRUE(WaitFor(
        [&] {
            TimeUpdateBody update{PcClockNow(), 13, 1, 1, 0};
            (void)PX_SendMessage(kMsgGpsUtcParams, "GPS", &block, sizeof block);
            (void)PX_SendMessage(kMsgTimeUpdate, "GPS", &update, sizeof update);
            const std::string said = service.Said();
            return said.find(source) != std::string::npos && said.find(iniReport) != std::string::npos;
        },
        30000))
        << service.Said();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PX_SendMessage(kMsgGpsUtcParams, "GPS", &block, sizeof block), 1);
    // A block it drops (and says so) after them: once that is said, the three before it have been
    // taken, and each has tried its write again.
    ASSERT_EQ(PX_SendMessage(kMsgGpsUtcParams, "GPS", "x", 1), 1);
    EXPECT_TRUE(WaitFor(
        [&] { return service.Said().find("Dropped implausible GPS-UTC parameters") != std::string::npos; }, 30000))
        << service.Said();
    const std::string said = service.Said();
    EXPECT_EQ(Occurrences(said, iniReport), 1) << said;
    EXPECT_EQ(Occurrences(said, "TIME: Unable to write TIME.LOG " + config + "/TIME.LOG: "), 1) << said;
    std::ifstream shownFile(boxes);
    std::stringstream shown;
    shown << shownFile.rdbuf();
    EXPECT_EQ(Occurrences(shown.str(), "TIME|Unable to write TIME.INI"), 1) << shown.str();
    EXPECT_EQ(Occurrences(shown.str(), "TIME|Unable to write TIME.LOG"), 1) << shown.str();
    std::ifstream ini(config + "/TIME.INI");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_EQ(text.str(), before) << "the settings file keeps what it held";
    EXPECT_FALSE(fs::exists(config + "/TIME.LOG"));
    PX_UnpublishMessage(kMsgGpsUtcParams, "GPS");
    PX_UnpublishMessage(kMsgTimeUpdate, "GPS");
    EXPECT_EQ(PX_UnregisterClient(), 1);
}

}  // namespace
}  // namespace orvek::timesvc
