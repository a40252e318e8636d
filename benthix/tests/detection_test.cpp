// Sensor detection and multi-drop selection against the simulated bus device over a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "benthix/benthix_app.hpp"
#include "benthix/sensor_dlg.hpp"
#include "bus_device.hpp"
#include "test_support.hpp"
#include "testing/wait_for.hpp"

using benthix::CBenthixApp;

namespace {

// count_bodies compares whole vectors, so a frame counts as a broadcast poll only when all twelve
// bytes match.
const std::vector<uint8_t> kBroadcastPoll{0xFF, 0x00, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Stands in for the hardware window: it keeps the INI path of every LoadAndApply call, so a test
// can check both how often and with which file settings were applied.
struct FakeHardware : benthix::HardwareDialog {
    bool IsVisible() const override { return false; }
    void LoadAndApply(const std::string& ini) override { applied.push_back(ini); }
    std::vector<std::string> applied;
};

// Scripted user. It records what the host reports and answers through hooks: without a choose
// function, or when that returns false, the sensor dialog counts as cancelled.
struct FakeUi : benthix::HostUi {
    std::vector<int> positions;
    std::vector<std::string> titles;
    int closed = 0;
    // Compared with the position of each pass. The passes report 10 to 90, so -1 never cancels.
    int cancelAt = -1;
    std::function<void()> onPump;
    std::function<bool(benthix::CSensorDlg&)> choose;
    int hardwareMade = 0;
    // Does not own the dialog. The unique_ptr handed out by CreateHardwareDialog does, so this
    // pointer is good only while its receiver keeps the dialog.
    FakeHardware* hardware = nullptr;

    void BeginProgress(const std::string& title) override { titles.push_back(title); }
    bool PumpProgress(int position) override {
        if (onPump) onPump();  // the window messages of the pass: the I/O timer among them
        // True asks the caller to stop. The cancelled position is returned before it is recorded,
        // so it does not show up in positions.
        if (position == cancelAt) return true;
        positions.push_back(position);
        return false;
    }
    void EndProgress() override { ++closed; }
    bool RunSensorDialog(benthix::CSensorDlg& d) override {
        // Open comes first because the choose functions read the identifiers and type that the
        // dialog holds once it is open.
        d.Open();
        if (!choose || !choose(d)) return false;
        d.Ok();
        return true;
    }
    std::unique_ptr<benthix::HardwareDialog> CreateHardwareDialog() override {
        ++hardwareMade;
        auto h = std::make_unique<FakeHardware>();
        hardware = h.get();
        return h;
    }
};

/// A sensor of another document on the same bus: each Process puts a frame of its own on the line.
struct ChattySensor : CSensor {
    // The test looks for this command on the line as the body FF FE 07 55, and calls tells whether
    // the I/O cycle reached the sensor at all.
    int Process() override {
        ++calls;
        CSensor::SendControlCommand(0x07, -1, 0x55);
        return 1;
    }
    int calls = 0;
};

// Document list with a single entry, so the index is ignored. The sensor is not owned and must
// outlive its use by the application.
struct OneDoc : benthix::DocumentSource {
    CSensor* sensor = nullptr;
    std::size_t DocumentCount() const override { return 1; }
    CSensor* DocumentSensor(std::size_t) const override { return sensor; }
};

// Members are destroyed in reverse order: the application goes first, while the UI, device, INI
// file and pseudo-terminal it was set up with still exist.
class DetectionTest : public ::testing::Test {
protected:
    // The identifier lists and the control unit type are static in CSensor and outlive a test, so
    // they are put right here and again in TearDown. The device is created but not started, which
    // lets a test add its sensors first.
    void SetUp() override {
        pty.map_ports(2);
        CSensor::m_arrSensorIDs.clear();
        CSensor::m_arrFreeSensorIDs.clear();
        CSensor::SetM3A0Mode(0x18);
        device = std::make_unique<busdev::BusDevice>(pty.master, true);
        use_ini("[System]\nType=M3A0\n");
        app.SetUi(&ui);
    }
    void TearDown() override {
        // The device stops before the shared CSensor state is reset.
        device->stop();
        CSensor::EnableMultiDrop(0);
        CSensor::SetSCUType(0);
        CSensor::m_arrSensorIDs.clear();
        CSensor::m_arrFreeSensorIDs.clear();
    }
    // May be called again within a test: the new file is made, the application is pointed at it
    // and the settings are read anew. The file object stays in the fixture because its path is
    // used later.
    void use_ini(const std::string& text) {
        ini = std::make_unique<bxtest::IniFile>(text);
        app.SetIniPath(ini->path);
        app.LoadHostSettings();
    }
    void add(const std::string& id) {
        busdev::VirtualSensor s;
        s.id = id;
        device->add_sensor(s);
    }
    /// Waits (at most 20 s) until the device has read `n` frames with this body.
    bool eventually_bodies(const std::vector<uint8_t>& body, int n) const {
        (void)orvek::testing::WaitFor([&] { return count_bodies(body) >= n; }, 20000);
        // The wait ends at n or more, but the result demands exactly n, so a surplus frame already
        // read fails the check. With n = 2, three polls give false.
        return count_bodies(body) == n;
    }
    int count_bodies(const std::vector<uint8_t>& body) const {
        // One copy supplies both iterators, so begin and end belong to the same vector.
        const auto all = device->bodies();
        return static_cast<int>(std::count(all.begin(), all.end(), body));
    }

    bxtest::Pty pty;
    bxtest::MessageRecord boxes;
    std::unique_ptr<bxtest::IniFile> ini;
    std::unique_ptr<busdev::BusDevice> device;
    FakeUi ui;
    CBenthixApp app;
};

}  // namespace

TEST_F(DetectionTest, TwoSensorsAnsweringTheBroadcastAreConfirmedAndRegistered) {
    EXPECT_EQ(CSensor::GetSCUType(), 1);
    // Added in descending order while the expected list ascends, so the result cannot simply be
    // the order of adding.
    add("SONAR0002");
    add("SONAR0001");
    device->start();
    ASSERT_EQ(app.DetectSensors(), 1);
    EXPECT_EQ(CSensor::m_arrSensorIDs, (std::vector<std::string>{"SONAR0001", "SONAR0002"}));
    EXPECT_EQ(ui.titles, (std::vector<std::string>{"Polling for sensors..."}));
    // One position for each of the nine passes, matching the nine broadcast polls counted below.
    EXPECT_EQ(ui.positions, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(ui.closed, 1);
    EXPECT_TRUE(boxes.lines().empty());

    // The control unit's reset comes first, then nine broadcast polls, each with its confirmations.
    const auto bodies = device->bodies();
    // front() on an empty vector is undefined, hence the ASSERT.
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.front(), (std::vector<uint8_t>{0xFF, 0xFE, 0xFF, 0x00}));
    EXPECT_TRUE(eventually_bodies(kBroadcastPoll, 9));
    EXPECT_EQ(device->counters().prefixErrors, 0);
    EXPECT_EQ(device->counters().crcErrors, 0);
    EXPECT_EQ(CSensor::MultiDropPort()->m_bOpen, 1);  // the port stays open
}

TEST_F(DetectionTest, CancelStopsThePassesAndNothingFoundIsReported) {
    use_ini("[System]\nType=M5C0\nMultiDropPort=2\n");
    EXPECT_EQ(CSensor::GetSCUType(), 2);
    device->start();
    // Positions 10 and 20 go through, and 30 returns true before its poll is sent, which leaves
    // two broadcast polls. DetectSensors still returns 1, although nothing was found.
    ui.cancelAt = 30;
    ASSERT_EQ(app.DetectSensors(), 1);
    EXPECT_TRUE(eventually_bodies(kBroadcastPoll, 2));
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"Benthix|Failed to detect any sensors on comms port 2"}));
    // The port is held counting from zero: MultiDropPort=2 in the INI file and "port 2" in the
    // message are 1 here.
    EXPECT_EQ(CSensor::m_MultiDropSerial.m_nPort, 1);
    // The first opening with the telemetry and video unit made the hardware dialog and sent its settings.
    EXPECT_EQ(ui.hardwareMade, 1);
    ASSERT_NE(ui.hardware, nullptr);
    EXPECT_EQ(ui.hardware->applied, (std::vector<std::string>{ini->path}));
    // Opening again reuses the hardware dialog, so the count stays at 1.
    ASSERT_EQ(app.OpenMultiDrop(), 1);
    EXPECT_EQ(ui.hardwareMade, 1);
}

TEST_F(DetectionTest, WithoutAControlUnitOrPortNothingIsSent) {
    device->start();
    // Without a Type entry detection returns 0 and stays silent: no frame and no message box. A
    // port that cannot be opened, as below, does give a message.
    use_ini("[System]\n");
    EXPECT_EQ(app.DetectSensors(), 0);
    EXPECT_TRUE(device->bodies().empty());
    EXPECT_TRUE(boxes.lines().empty());

    use_ini("[System]\nType=M3A2\nMultiDropPort=7\n");
    EXPECT_EQ(app.DetectSensors(), 0);
    const auto lines = boxes.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
    // the message may vary.
    EXPECT_EQ(lines[0].rfind("Benthix|ERROR:Cannot open Multi-Drop COM port:COM7", 0), 0u) << lines[0];
}

TEST_F(DetectionTest, NoOtherSensorsFramesComeBetweenThePollsAndTheirReplies) {
    add("SONAR0001");
    device->start();
    ChattySensor other;
    OneDoc docs;
    docs.sensor = &other;
    app.SetDocuments(&docs);
    // Runs the I/O cycle inside every progress pass, as the timer would. The cycle must then leave
    // the other document's sensor alone, or its frame would land between a poll and its reply.
    ui.onPump = [this] { app.RunIOCycle(); };
    ASSERT_EQ(app.DetectSensors(), 1);
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(CSensor::m_arrSensorIDs, (std::vector<std::string>{"SONAR0001"}));
    EXPECT_EQ(count_bodies({0xFF, 0xFE, 0x07, 0x55}), 0);
    // Detection over, the cycle runs the sensor again.
    app.RunIOCycle();
    EXPECT_EQ(other.calls, 1);
    // docs and other are locals that end with this body, while the application lives on in the
    // fixture, so the pointer has to be taken back.
    app.SetDocuments(nullptr);
}

TEST_F(DetectionTest, AMultiDropSelectionCarriesTheCounterAndNeverLosesIdentifiers) {
    bxtest::TempFolder folder;
    folder.add(bxtest::fixture("bx_profiler", "libprofiler.so"), "libprofiler.so");
    app.SetPluginFolder(folder.path);
    ASSERT_EQ(app.LoadLibs(), 1);
    device->start();
    CSensor::AddSensorId("SONAR0002");
    CSensor::AddSensorId("SONAR0001");
    CSensor::AddSensorId("SONAR0003");
    CSensor::SensorInUse("SONAR0003");  // taken by another document: not offered
    std::vector<std::string> offered;
    ui.choose = [&](benthix::CSensorDlg& d) {
        offered = d.m_arrIds;
        EXPECT_TRUE(d.m_bMultiDrop);
        // OK stays disabled until an identifier is selected. The loop then takes every identifier
        // but the demo entry.
        EXPECT_FALSE(d.OkEnabled());
        for (const auto& id : d.m_arrIds) {
            if (id != benthix::CSensorDlg::kDemoMode) d.SelectId(id, true);
        }
        return d.OkEnabled();
    };
    ASSERT_EQ(app.SelectSensor(0, "", ""), 1);
    EXPECT_EQ(offered, (std::vector<std::string>{"Demo Mode", "SONAR0001", "SONAR0002"}));
    // The configuration is the library name, a counter and the identifiers parted by CR LF. The
    // counter is 0 for the first selection and 1 for the second, which leaves m_nMultiDropCount at
    // 2.
    EXPECT_EQ(app.m_pCurrentLib->m_strConfig, "PROFILER,0,SONAR0001\r\nSONAR0002");
    EXPECT_EQ(CSensor::IsMultiDrop(), 1);
    ASSERT_EQ(app.SelectSensor(0, "", ""), 1);
    EXPECT_EQ(app.m_pCurrentLib->m_strConfig, "PROFILER,1,SONAR0001\r\nSONAR0002");
    EXPECT_EQ(app.m_nMultiDropCount, 2);

    // Thirty sensors do not fit into 255 characters: refused with a message, not cut.
    for (int i = 0; i < 30; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "SENSOR%03d", i);
        CSensor::AddSensorId(id);
    }
    EXPECT_EQ(app.SelectSensor(0, "", ""), 0);
    // A refused selection uses up no counter value.
    EXPECT_EQ(app.m_nMultiDropCount, 2);
    EXPECT_EQ(boxes.lines(),
              (std::vector<std::string>{"Benthix|The selected sensors do not fit into one sensor "
                                        "configuration (at most 255 characters). Select fewer sensors."}));
}

TEST_F(DetectionTest, WithTheTelemetryUnitEverySelectionOpensThePortAndASingleSensorClosesItAgain) {
    bxtest::TempFolder folder;
    folder.add(bxtest::fixture("bx_echo", "libecho.so"), "libecho.so");
    app.SetPluginFolder(folder.path);
    ASSERT_EQ(app.LoadLibs(), 1);
    use_ini("[System]\nType=M5C0\n");
    device->start();
    // Selects nothing itself: it accepts the dialog only if the type is already ECHO after
    // opening.
    ui.choose = [](benthix::CSensorDlg& d) { return d.m_strType == "ECHO"; };
    ASSERT_EQ(app.SelectSensor(0, "", ""), 1);
    EXPECT_EQ(ui.hardwareMade, 1);  // the first opening made the hardware dialog
    EXPECT_EQ(CSensor::IsMultiDrop(), 0);
    // ECHO is not a multi-drop selection, so the port opened for the dialog is closed again,
    // unlike after DetectSensors, which leaves it open.
    EXPECT_EQ(CSensor::MultiDropPort()->m_bOpen, 0);
    EXPECT_EQ(app.m_pCurrentLib->m_strConfig, "ECHO");
    ASSERT_EQ(app.SelectSensor(0, "ECHO", "ECHO"), 1);  // by name: no dialog, port closed again
    EXPECT_EQ(CSensor::MultiDropPort()->m_bOpen, 0);
    EXPECT_EQ(ui.hardwareMade, 1);
    EXPECT_TRUE(boxes.lines().empty());
}
