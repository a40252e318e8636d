// The sonar object: plug-in entry and host version checks, configuration strings, turns, simulator, navigation inputs.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_names.hpp"
#include "platform/settings.hpp"
#include "sensor/sensor.hpp"
#include "sonar/sonar.hpp"
#include "testing/child_process.hpp"
#include "testing/wait_for.hpp"
#include "sonar/sonar_services.hpp"

namespace {

// Tests the sonar on two levels: separate host processes load the built library and report through
// captured files, while the other tests create CSonar in this process and read its fields. Hosts
// take their settings from environment variables, so each variable is set before the child is made
// and cleared afterwards. The services pointer and the multi-drop switch are shared by the whole
// process, so a test that changes them puts them back. View handles are made-up addresses that
// serve only as identities and must not be dereferenced.
QWidget* fake_view(int n) { return reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x3000 + n)); }

// Cuts two components off the test program's path: /b/tests/x becomes /b/tests, then /b. The
// hosts, the plug-in and the head simulator are all found relative to the result.
std::string build_dir() {
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    std::string path = self ? self : "";
    path = path.substr(0, path.rfind('/'));  // .../tests
    return path.substr(0, path.rfind('/'));  // the build tree
}

struct HostRun {
    // Stays -1 when the child could not be started, which matches none of the codes the host
    // returns.
    int exitCode = -1;
    std::string output;
    std::vector<std::string> more;  ///< output lines after the first
    std::vector<std::string> boxes;
};

/// Runs one test host on the plug-in under a time-out, with message boxes recorded.
HostRun run_host(const std::string& host, const std::vector<std::string>& extra = {}) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, test name and host name together keep test programs running at the same time
    // from sharing files in /tmp.
    const std::string tag = std::to_string(::getpid()) + "-" + info->name() + "-" + host;
    const std::string out = "/tmp/sonar-host-" + tag + ".out";
    // A leftover file of this name is removed before the run; if the host showed no box, its old
    // lines would be read as this run's.
    const std::string boxes = "/tmp/sonar-host-" + tag + ".boxes";
    ::unlink(boxes.c_str());
    const std::string exe = build_dir() + "/tests/sonar_test_host_" + host;
    const std::string plugin = build_dir() + "/lib/libsonar.so";
    ::setenv(orvek::settings::kMsgBoxRecord, boxes.c_str(), 1);
    orvek::testing::ChildOptions options;
    options.output = out;
    std::vector<std::string> argv{exe, plugin};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The record variable is in the environment only while the child is made, so that child
    // inherits it and later ones do not.
    orvek::testing::ChildProcess child(argv, options);
    ::unsetenv(orvek::settings::kMsgBoxRecord);
    HostRun run;
    if (!child.Started()) return run;
    // The limit is longer than the 20 s the host allows its own turn loop, so a host that merely
    // gets too few complete turns still prints its count and exits by itself.
    run.exitCode = child.Wait(std::chrono::seconds(30)).exitCode;
    // The files are read only after the wait, when the host has flushed its output. The first line
    // goes to output and the rest to more.
    std::ifstream o(out);
    std::getline(o, run.output);
    for (std::string line; std::getline(o, line);) run.more.push_back(line);
    std::ifstream b(boxes);
    for (std::string line; std::getline(b, line);) run.boxes.push_back(line);
    ::unlink(out.c_str());
    ::unlink(boxes.c_str());
    return run;
}

// Overrides a single service with a value the test can change between sonars.
struct CountingServices : sonar::SonarServices {
    int pingsPerProfile = 1;
    int PingsPerProfile() override { return pingsPerProfile; }
};

}  // namespace

TEST(SonarPluginTest, EntryPointsMakeAndFreeTheObject) {
    EXPECT_STREQ(GetFeatures(), "Target Tracking");
    // Null must be accepted here: the test host passes its pointer to FreeClass even when
    // AllocClass refused and left it null.
    FreeClass(nullptr);
    EXPECT_EQ(AllocClass(nullptr, nullptr), 0);
    CSensor* sensor = nullptr;
    // The module value is only stored and compared, so any recognisable number will do.
    void* module = reinterpret_cast<void*>(0x1234);
    ASSERT_EQ(AllocClass(module, &sensor), 1);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->m_hModule, module);
    EXPECT_EQ(sensor->SetAddressId(const_cast<char*>("")), 1);
    FreeClass(sensor);
}

TEST(SonarPluginTest, HostsAtOtherVersionsGetNoObject) {
    // The matching host is the baseline: it shows that the refusals below come from the version
    // checks and not from a library that fails to load.
    const HostRun current = run_host("current");
    EXPECT_EQ(current.exitCode, 0) << current.output;
    EXPECT_EQ(current.output, "alloc=1 object=1 features=Target Tracking");
    EXPECT_TRUE(current.boxes.empty());

    // The message names the working directory as well as the host's path. The child inherits the
    // directory from this process, so the expected text can be built here.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string dir = build_dir() + "/tests/";
    const HostRun old = run_host("old");
    EXPECT_EQ(old.exitCode, 3);
    // The host presets its pointer to 1, so object=0 also proves that a refusal writes null to it.
    EXPECT_EQ(old.output, "alloc=0 object=0 features=Target Tracking");
    ASSERT_EQ(old.boxes.size(), 1u);
    EXPECT_EQ(old.boxes[0], std::string("Benthix|") + cwd + "> File \"" + dir +
                                "sonar_test_host_old\" v3.9.0.0 is an old version and is not compatible with this "
                                "version of sonar.dll v4.0.0.0");

    const HostRun debug = run_host("debug");
    EXPECT_EQ(debug.exitCode, 3);
    ASSERT_EQ(debug.boxes.size(), 1u);
    EXPECT_EQ(debug.boxes[0], std::string("Benthix|") + cwd + "> File \"" + dir +
                                  "sonar_test_host_debug\" v4.0.0.0 is a debug version and is not compatible with "
                                  "this release version of sonar.dll v4.0.0.0");
}

// Three processes: the host, the plug-in it loaded, and the head simulator on the far side of its pty.
TEST(SonarPluginTest, AHostPingsTheSimulatedHeadOfAnotherProcess) {
    const std::string link = "/tmp/sonar-" + std::to_string(::getpid()) + "-headsim-link";
    const std::string exe = build_dir() + "/bin/" + orvek::file_names::kHeadSimProgram;
    orvek::testing::ChildOptions options;
    options.output = "/dev/null";
    options.endSignal = SIGTERM;
    orvek::testing::ChildProcess simulator({exe, "--link", link}, options);
    ASSERT_TRUE(simulator.Started());
    // The link appears once the simulator is up; a host started earlier would be mapped to a port
    // that does not exist yet.
    ASSERT_TRUE(orvek::testing::WaitFor([&] { return ::access(link.c_str(), F_OK) == 0; }, 20000));
    // The link's default ports: receive on COM2, transmit on COM1, both on the simulator's line.
    const std::string map = "COM1=" + link + ";COM2=" + link;
    ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
    const HostRun run = run_host("current", {"10"});
    ::unsetenv(orvek::settings::kSerialMap);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Exit code 0 says only that an object was made, and the host returns it even when its turns
    // run out of time. The count on the second line is what shows that pings were completed.
    ASSERT_EQ(run.more.size(), 1u);
    const int complete = std::atoi(run.more[0].c_str() + std::strlen("complete="));
    EXPECT_GE(complete, 10) << run.more[0];
}

// In this table the KQA names change head type and frequency under unit type 0, while the KQB
// names change the unit type and keep head type 1 at 500. A name that matches no model keeps its
// own text as the id but gets the same values as Default.
TEST(SonarObjectTest, ConfigurationStringsChooseHeadsAndModels) {
    struct Case {
        const char* config;
        std::string firstId;
        uint8_t unitType;
        uint8_t headType;
        uint16_t kHz;
    } cases[] = {
        {"", "Default", 0, 1, 500},
        {"SONAR  KQA001", "SONAR  KQA001", 0, 5, 600},
        {"SONAR  Peridax", "SONAR  Peridax", 0, 5, 600},
        {"SONAR  KQA002", "SONAR  KQA002", 0, 3, 325},
        {"SONAR  KQA004", "SONAR  KQA004", 0, 4, 250},
        {"SONAR  KQB004", "SONAR  KQB004", 1, 1, 500},
        {"SONAR  KQB006", "SONAR  KQB006", 2, 1, 500},
        {"SONAR KQA001", "SONAR KQA001", 0, 1, 500},  // one blank: not that model
    };
    for (const auto& c : cases) {
        // A new sonar for each row keeps one configuration from leaking into the next.
        CSonar s;
        EXPECT_EQ(s.SetAddressId(const_cast<char*>(c.config)), 1);
        EXPECT_EQ(s.m_HeadCfg.m_strSonarId, c.firstId) << c.config;
        EXPECT_EQ(s.m_mapHeads.count(c.firstId), 1u) << c.config;
        EXPECT_EQ(s.m_pCfg->m_nSubseaUnitType, c.unitType) << c.config;
        EXPECT_EQ(s.m_pCfg->m_nHeadType, c.headType) << c.config;
        EXPECT_EQ(s.m_pCfg->m_nFrequency, c.kHz) << c.config;
    }
    // Null is a valid argument and must give the Default head.
    CSonar n;
    EXPECT_EQ(n.SetAddressId(nullptr), 1);
    EXPECT_EQ(n.m_HeadCfg.m_strSonarId, "Default");
}

TEST(SonarObjectTest, BusTurnsEndEveryPingsPerProfile) {
    CountingServices services;
    services.pingsPerProfile = 3;
    // The services must be in place before the sonar is made, because construction reads the ping
    // count; the second block below sees its changed value only through a new CSonar.
    sonar::set_services(&services);
    CSensor::EnableMultiDrop(1);
    {
        CSonar s;
        ASSERT_EQ(s.StartSensor(fake_view(1), nullptr), 1);
        // Simulation lets the turns complete without a serial line.
        s.m_pCfg->m_bSimulate = 1;
        std::vector<int> results;
        for (int i = 0; i < 6; ++i) results.push_back(s.Process());
        // With three pings per profile the third turn returns 1 and the count starts again, so the
        // sixth does too.
        EXPECT_EQ(results, (std::vector<int>{0, 0, 1, 0, 0, 1}));
    }
    services.pingsPerProfile = 0;  // from a damaged profile: taken as 1, so turns still end
    {
        CSonar s;
        EXPECT_EQ(CSonar::s_nPingsPerProfile, 1);
        EXPECT_EQ(s.Process(), 1);
    }
    CSensor::EnableMultiDrop(0);
    // The services object is local to this test, so the shared pointer must be cleared before it
    // goes out of scope.
    sonar::set_services(nullptr);
}

TEST(SonarObjectTest, SimulatorRunsItsLevelUpAndDownAndTurnsTheHead) {
    CSonar s;
    s.SetAddressId(const_cast<char*>(""));
    s.m_pCfg->m_bSimulate = 1;
    s.Simulate();  // no view yet: nothing
    EXPECT_EQ(s.m_nSimStep, 0);
    ASSERT_EQ(s.StartSensor(fake_view(2), nullptr), 1);
    std::vector<int> levels;
    // One full cycle is 236 turns: 118 going up from 10 to 127 and 118 coming back. 240 turns
    // therefore also show the start of the next cycle, at index 236.
    for (int i = 0; i < 240; ++i) {
        ASSERT_EQ(s.Process(), 1);
        levels.push_back(s.m_pLink->m_Line.m_Samples[0]);
        EXPECT_EQ(s.m_pLink->m_Line.m_Samples[399], levels.back());  // the whole line carries one level
    }
    EXPECT_EQ(levels[0], 10);
    EXPECT_EQ(levels[117], 127);
    EXPECT_EQ(levels[118], 127);  // each end twice
    EXPECT_EQ(levels[119], 126);
    EXPECT_EQ(levels[235], 10);
    EXPECT_EQ(levels[236], 10);
    for (int v : levels) {
        EXPECT_GE(v, 10);
        EXPECT_LE(v, 127);
    }
    // The head advances 4 units a turn, and 240 turns give 960, still short of the wrap at 1024.
    EXPECT_EQ(s.m_pLink->m_Line.m_nHeadBearing, (240 * 4) % 1024);
    EXPECT_EQ(s.LastStatus(), sonar::kTextSimulated);
    EXPECT_EQ(s.m_pGr->m_nPings, 240u);

    s.m_pCfg->m_bReverse = 1;
    s.m_pCfg->m_nRange = 100;  // countdown (100 x 2000 / 1480) / 50 = 2: a ping every second turn
    // This turn lets the new range take effect before the count is read. Of the two turns that
    // follow exactly one pings, whichever phase the countdown is in.
    s.Process();
    const unsigned pings = s.m_pGr->m_nPings;
    s.Process();
    s.Process();
    EXPECT_EQ(s.m_pGr->m_nPings, pings + 1);
}

TEST(SonarObjectTest, DisabledIoSaysSo) {
    CSonar s;
    s.EnableIO(0);
    // No view is attached, yet the turn must still set the status text.
    s.Process();
    EXPECT_EQ(s.LastStatus(), "WARNING:I\\O is disabled.");
}

TEST(SonarObjectTest, NavigationInputsUseTheLastRecordOfACheckedBody) {
    CSonar s;
    // Values are copied bytewise because the doubles sit at offsets such as 20, which are not
    // multiples of 8.
    auto put_u32 = [](std::vector<uint8_t>& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    auto put_f64 = [](std::vector<uint8_t>& b, std::size_t at, double v) { std::memcpy(b.data() + at, &v, 8); };
    auto put_f32 = [](std::vector<uint8_t>& b, std::size_t at, float v) { std::memcpy(b.data() + at, &v, 4); };

    // A body is a 4-byte record count followed by the records. Bathy records take 36 bytes with
    // the depth at offset 16, so the second depth is at 4 + 36 + 16 = 56.
    std::vector<uint8_t> bathy(4 + 2 * 36, 0);
    put_u32(bathy, 0, 2);
    put_f64(bathy, 4 + 16, 11.0);
    put_f64(bathy, 4 + 36 + 16, 22.0);
    s.ProcessBathyMsg(bathy.data(), bathy.size());
    EXPECT_EQ(s.m_Tracker.m_dDepth, 22.0);
    put_u32(bathy, 0, 10);  // ten or more records: ignored
    // The new depth stays in the buffer for both refusals below, so wrongly accepting either body
    // would show as 33.
    put_f64(bathy, 4 + 36 + 16, 33.0);
    s.ProcessBathyMsg(bathy.data(), bathy.size());
    EXPECT_EQ(s.m_Tracker.m_dDepth, 22.0);
    // Nine passes the limit on the count but would need 4 + 9 * 36 = 328 bytes, and the body has
    // 76.
    put_u32(bathy, 0, 9);  // more records than the body holds: ignored, nothing read past its end
    s.ProcessBathyMsg(bathy.data(), bathy.size());
    EXPECT_EQ(s.m_Tracker.m_dDepth, 22.0);

    std::vector<uint8_t> subsea(4 + 20, 0);
    put_u32(subsea, 0, 1);
    put_f64(subsea, 4 + 8, 44.5);
    s.ProcessSubseaDepthMsg(subsea.data(), subsea.size());
    EXPECT_EQ(s.m_Tracker.m_dDepth, 44.5);

    std::vector<uint8_t> sounder(4 + 20, 0);
    put_u32(sounder, 0, 1);
    // The sounder depth is a float, unlike the others; 12.25 is exact in binary, so it compares
    // equal after widening to double.
    put_f32(sounder, 4 + 16, 12.25f);
    s.ProcessSounderMsg(sounder.data(), sounder.size());
    EXPECT_EQ(s.m_Tracker.m_dDepth, 12.25);

    std::vector<uint8_t> gyro(4 + 28, 0);
    put_u32(gyro, 0, 1);
    put_f64(gyro, 4 + 16, 271.5);
    s.ProcessGyroMsg(gyro.data(), gyro.size());
    EXPECT_EQ(s.m_Tracker.m_dHeading, 271.5);

    // The GPS body has no record count: its fields sit at fixed offsets and the last one ends at
    // byte 56.
    std::vector<uint8_t> gps(56, 0);
    put_f64(gps, 32, 0.9);
    put_f64(gps, 40, -0.05);
    put_f64(gps, 48, 12.0);
    s.ProcessGpsMsg(gps.data(), gps.size());
    EXPECT_EQ(s.m_Tracker.m_dLatitude, 0.9);
    EXPECT_EQ(s.m_Tracker.m_dLongitude, -0.05);
    // 40 bytes end exactly where the longitude would begin.
    s.ProcessGpsMsg(gps.data(), 40);  // short: ignored
    s.ProcessGpsMsg(nullptr, 0);
    EXPECT_EQ(s.m_Tracker.m_dHeight, 12.0);
}

TEST(SonarObjectTest, NavigationInputNamesAreSubscribedAsSubKeys) {
    struct Recorder : sonar::SonarServices {
        std::vector<std::string> calls;
        void Subscribe(const std::string& m, const std::string& k) override { calls.push_back("+" + m + "@" + k); }
        void Unsubscribe(const std::string& m, const std::string& k) override { calls.push_back("-" + m + "@" + k); }
    } rec;
    sonar::set_services(&rec);
    {
        CSonar s;
        s.ResetNav("GPS1", "", "GYRO");
        // A changed input withdraws its old key before subscribing the new one, and ROV brings
        // three messages at once. Nothing is recorded when the sonar is destroyed.
        s.ResetNav("", "ROV", "GYRO2");
    }
    sonar::set_services(nullptr);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"+RAW~GpsPositionAbs@GPS1", "+RAW~Gyro@GYRO",
                                                   "-RAW~GpsPositionAbs@GPS1", "+RAW~Bathy@ROV", "+RAW~SubSeaDepth@ROV",
                                                   "+RAW~Sounder@ROV", "-RAW~Gyro@GYRO", "+RAW~Gyro@GYRO2"}));
}

TEST(SonarObjectTest, ViewsComeAndGo) {
    CSonar s;
    EXPECT_EQ(s.StartSensor(nullptr, nullptr), 0);
    ASSERT_EQ(s.StartSensor(fake_view(1), nullptr), 1);
    ASSERT_EQ(s.StartSensor(fake_view(2), nullptr), 1);
    // Attaching a view again adds no second record but makes it the current one, as the checks
    // below show.
    EXPECT_EQ(s.StartSensor(fake_view(1), nullptr), 1);  // already attached
    EXPECT_EQ(s.m_arrGr.size(), 2u);
    EXPECT_EQ(s.m_pGr->m_hWnd, fake_view(1));
    EXPECT_EQ(s.IsControlPanelVisible(), 1);
    EXPECT_EQ(s.EndSensor(fake_view(1)), 1);
    // Ending the current view must move m_pGr to one that remains, or it would point at a closed
    // view.
    EXPECT_EQ(s.m_pGr->m_hWnd, fake_view(2));
    EXPECT_EQ(s.EndSensor(fake_view(9)), 0);
    EXPECT_EQ(s.EndSensor(nullptr), 0);
}
