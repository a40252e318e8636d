// The multi-drop bus against the simulated bus device on the far side of a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_device.hpp"
#include "platform/file_names.hpp"
#include "platform/settings.hpp"
#include "sensor/sensor.hpp"
#include "sensor/ui_services.hpp"
#include "testing/child_process.hpp"
#include "testing/wait_for.hpp"

namespace {

/// Detection as the host does it: passes of a broadcast poll, each identifier confirmed by an
/// addressed poll before it is listed; a pass that finds nothing is tried again (a loaded
/// machine may keep a sensor from answering within the poll's 100 ms).
std::vector<std::string> detect_on_bus(int passes = 3) {
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<std::string> found, confirm;
        // An empty identifier makes this a broadcast. A poll that cannot be sent ends the
        // detection with an empty result, while a poll that goes unanswered just leads to another
        // pass.
        if (!CSensor::PollSensors("")) return {};
        CSensor::GetPollReply(found);
        bool missed = found.empty();
        for (const auto& id : found) {
            if (!CSensor::PollSensors(id)) return {};
            // The reply must hold exactly the polled identifier; two identifiers or a different
            // one count as missed.
            if (CSensor::GetPollReply(confirm) && confirm.size() == 1 && confirm[0] == id) {
                // A later pass adds sensors that are already listed. With ECHOONLY1 on the bus,
                // GOODSENS1 is added once in each of three passes, and the test expects it once,
                // so AddSensorId has to tolerate repeats.
                CSensor::AddSensorId(id);
            } else {
                missed = true;
            }
        }
        if (!missed) break;
    }
    // This is the shared static list, which also holds entries from earlier calls. Tests that want
    // a fresh result clear it first.
    return CSensor::m_arrSensorIDs;
}

/// Records message boxes and answers the save-as prompt with a chosen path.
struct TestUi : orvek::sensor::UiServices {
    std::vector<std::string> boxes;
    std::string saveAs;
    int message_box(const std::string& caption, const std::string& text, unsigned) override {
        // Joins caption and text so that one string checks both, as in "Warning|Failed to open
        // file."
        boxes.push_back(caption + "|" + text);
        return orvek::sensor::kIdOk;
    }
    std::string save_file_name(const std::string& ext, const std::string&, const std::string& filter) override {
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(ext, "log");
        EXPECT_EQ(filter, "Log Files (*.log)|*.log|All Files (*.*)|*.*||");
        return saveAs;
    }
};

// The process id keeps parallel runs apart and the test name keeps tests apart. Call it only while
// a test runs, since current_test_info is null otherwise.
std::string unique_name(const char* what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("/tmp/sensor-") + std::to_string(::getpid()) + "-" + info->name() + "-" + what;
}

std::vector<std::string> read_lines(const std::string& path) {
    // Binary mode keeps the carriage returns, so the tests can check the \r\n line ends. A file
    // that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
    return lines;
}

// Gives each test its own pseudo-terminal: BusDevice plays the sensors on the master side while
// the static port of CSensor opens the slave side as COM1. The state of CSensor is shared by the
// whole process, so open_bus resets it. The device is created but not started, which lets a test
// add sensors and faults first.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override { open_bus(false); }

    void open_bus(bool controlUnit) {
        // Tears down what an earlier call set up, so a test may call open_bus again after SetUp.
        // The device goes first because it works on the master descriptor closed below.
        device.reset();
        CSensor::m_MultiDropSerial.Close();
        if (master >= 0) ::close(master);
        if (keep >= 0) ::close(keep);
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // In SetUp a fatal failure keeps the test body from running. When a test calls open_bus
        // itself, a failed ASSERT leaves open_bus but not the test.
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        slave = ::ptsname(master);
        // On Linux, reads on the master fail once nothing holds the slave open, so the test keeps
        // a descriptor of its own beside that of the port.
        keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // COM1 is port index 0, the one opened below; the map must be in the environment before
        // that Open.
        const std::string map = "COM1=" + slave;
        ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);

        CSensor::m_arrSensorIDs.clear();
        CSensor::m_arrFreeSensorIDs.clear();
        CSensor::SetSCUType(controlUnit ? 1 : 0);
        CSensor::SetM3A0Mode(0x18);
        CSensor::EnableMultiDrop(1);
        CSensor::m_MultiDropSerial.m_nBaudRate = 115200;
        ASSERT_EQ(CSensor::m_MultiDropSerial.Open(0, 0), 1) << CSensor::m_MultiDropSerial.m_strPortText;
        device = std::make_unique<busdev::BusDevice>(master, controlUnit);
        orvek::sensor::set_ui(&ui);
    }

    // The device stops before its descriptor is closed, and set_ui(nullptr) drops the pointer to
    // ui, which dies with the fixture.
    void TearDown() override {
        if (device) device->stop();
        device.reset();
        CSensor::EnableMultiDrop(0);
        orvek::sensor::set_ui(nullptr);
        if (keep >= 0) ::close(keep);
        if (master >= 0) ::close(master);
        for (const auto& f : files) ::unlink(f.c_str());
    }

    // With broadcastOnly the sensor shows up in the broadcast poll but leaves the addressed poll
    // unconfirmed.
    void add(const std::string& id, bool broadcastOnly = false) {
        busdev::VirtualSensor s;
        s.id = id;
        s.answersBroadcastOnly = broadcastOnly;
        device->add_sensor(s);
    }

    /// Detection as the host does it: a broadcast poll, then each identifier
    /// confirmed by an addressed poll before it is listed.
    std::vector<std::string> detect() { return detect_on_bus(); }

    std::string trace_path() {
        // Registered before the file exists, so TearDown removes it even when the test stops
        // early.
        files.push_back(unique_name("trace.log"));
        return files.back();
    }

    // -1 marks a descriptor as closed. A test that closes one itself must set it back to -1, or
    // TearDown closes that number again.
    int master = -1;
    int keep = -1;
    std::string slave;
    std::unique_ptr<busdev::BusDevice> device;
    TestUi ui;
    std::vector<std::string> files;
};

}  // namespace

TEST_F(BusTest, DetectsNoneOneOrThreeSensors) {
    device->start();
    EXPECT_TRUE(detect().empty());

    add("SONAR0002");
    EXPECT_EQ(detect(), (std::vector<std::string>{"SONAR0002"}));

    add("ALTIM0001");
    add("SONAR0001");
    // Both lists are emptied so that SONAR0002, found above, has no entry yet when all three are
    // detected together.
    CSensor::m_arrSensorIDs.clear();
    CSensor::m_arrFreeSensorIDs.clear();
    EXPECT_EQ(detect(), (std::vector<std::string>{"ALTIM0001", "SONAR0001", "SONAR0002"}));
    // SONAR0002 is third in the list, and addresses count from 1.
    EXPECT_EQ(CSensor::GetSensorAddress("SONAR0002"), 3);
    EXPECT_EQ(device->counters().crcErrors, 0);
    EXPECT_EQ(device->counters().lengthErrors, 0);
}

TEST_F(BusTest, ASensorThatDoesNotConfirmItsAddressedPollIsNotListed) {
    add("GOODSENS1");
    add("ECHOONLY1", true);
    device->start();
    EXPECT_EQ(detect(), (std::vector<std::string>{"GOODSENS1"}));
}

TEST_F(BusTest, AnyAnswerConfirmsAnAddressOrAGroup) {
    add("SONAR0001");
    add("SONAR0002");
    device->start();
    ASSERT_EQ(detect().size(), 2u);
    for (const auto& id : CSensor::m_arrSensorIDs) {
        unsigned char reply[1024];
        // Goes in as the buffer size and comes back as the number of reply bytes, so it is set
        // again before each call whose length is checked.
        unsigned int length = sizeof reply;
        EXPECT_EQ(CSensor::SetMultiDropAddress(id.c_str(), CSensor::GetSensorAddress(id), 0, 0, reply, &length), 1);
        EXPECT_EQ(length, 19u);  // the confirmation frame as read
    }
    const auto sensors = device->sensors();
    EXPECT_EQ(sensors[0].address, 1);
    EXPECT_EQ(sensors[1].address, 2);

    // A sensor nobody has answers nothing.
    unsigned int length = 1024;
    unsigned char reply[1024];
    EXPECT_EQ(CSensor::SetMultiDropAddress("NOBODY001", 5, 0, 0, reply, &length), 0);
    // Five characters are not an identifier, which has nine.
    EXPECT_EQ(CSensor::SetMultiDropAddress("SHORT", 5, 0, 0, reply, &length), 0);
    // The port is shared, so the address calls, failed ones included, must leave its timeout at 0
    // for later reads.
    EXPECT_EQ(CSensor::m_MultiDropSerial.GetTimeout(), 0);

    // Address 2 went to SONAR0002 in the loop above. Address 9 was given to no sensor, so the call
    // for it below gets no confirmation.
    EXPECT_EQ(CSensor::SetGroupAddress(2, 7), 1);
    EXPECT_EQ(device->sensors()[1].group, 7);
    EXPECT_EQ(CSensor::SetGroupAddress(9, 7), 0);

    // A sensor that confirms with a single byte has confirmed.
    busdev::Faults oneByte;
    oneByte.confirmation = {0x06};
    device->set_faults(oneByte);
    length = sizeof reply;
    EXPECT_EQ(CSensor::SetMultiDropAddress("SONAR0002", 2, 0, 0, reply, &length), 1);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(reply[0], 0x06);
    EXPECT_EQ(CSensor::SetGroupAddress(1, 3), 1);
    EXPECT_EQ(device->sensors()[0].group, 3);
}

// What the line does to the answers: a lost character loses the identifier, a wrong CRC or
// split writes lose nothing; any bytes still confirm an address.
TEST_F(BusTest, AnswersReadByTheirCharactersNotTheirFrames) {
    struct Case {
        const char* what;
        busdev::Faults faults;
        bool detected;
        int addressResult;
    };
    busdev::Faults badCrc, dropped, split, silent;
    badCrc.badCrc = true;
    dropped.dropByte = 4;  // "SONA" + "0001": eight characters
    split.splitWrites = true;
    silent.silent = true;
    // In the dropped byte case the two results differ: eight characters make no identifier, yet
    // the bytes that do arrive confirm the address.
    const Case cases[] = {
        {"bad CRC", badCrc, true, 1},
        {"dropped byte", dropped, false, 1},
        {"split writes", split, true, 1},
        {"silent", silent, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pseudo-terminal and empty lists for each case, so leftover bytes or identifiers
        // cannot decide the next one.
        open_bus(false);
        add("SONAR0001");
        device->set_faults(c.faults);
        device->start();
        EXPECT_EQ(detect().size(), c.detected ? 1u : 0u);
        unsigned char reply[64];
        unsigned int length = sizeof reply;
        EXPECT_EQ(CSensor::SetMultiDropAddress("SONAR0001", 1, 0, 0, reply, &length), c.addressResult);
        device->stop();
    }
}

TEST_F(BusTest, IdentifiersHoldingTheEscapeCharacterAreRead) {
    add("BCDEFGHIJ");
    // The character 3 is 0x33, the escape byte, so each of the four must be sent with an escape.
    // Sent bare, they would be read as two characters and leave a run of seven, which is no
    // identifier.
    add("SONAR3333");
    device->start();
    ASSERT_EQ(CSensor::PollSensors(""), 1);
    std::vector<std::string> ids;
    ASSERT_EQ(CSensor::GetPollReply(ids), 1);
    EXPECT_EQ(ids, (std::vector<std::string>{"BCDEFGHIJ", "SONAR3333"}));
}

TEST_F(BusTest, NothingReadIsNoReplyAndAFailedReadAReplyWithoutIdentifiers) {
    device->start();
    // The old entry shows that GetPollReply empties the list even when it reports no reply.
    std::vector<std::string> ids{"stale"};
    EXPECT_EQ(CSensor::GetPollReply(ids), 0);
    EXPECT_TRUE(ids.empty());

    device->stop();
    ::close(keep);
    keep = -1;
    ::close(master);  // the adapter is gone
    master = -1;
    ids = {"stale"};
    // A failed read returns 1 just like a reply, so a caller has to look at the list and not at
    // the result alone.
    EXPECT_EQ(CSensor::GetPollReply(ids), 1);
    EXPECT_TRUE(ids.empty());
    // The text was left by CSerial::fail when the read failed.
    EXPECT_FALSE(CSensor::m_MultiDropSerial.m_strPortText.empty());
    EXPECT_EQ(CSensor::PollSensors(""), 0);
}

// Lengths 8 and 10 are refused, while 9 addresses one sensor and 0 polls all. The device having
// seen just two bodies proves that the refused polls put nothing on the line.
TEST_F(BusTest, PollsWithAWrongIdentifierLengthSendNothing) {
    device->start();
    EXPECT_EQ(CSensor::PollSensors("ABCDEFGH"), 0);
    EXPECT_EQ(CSensor::PollSensors("ABCDEFGHIJ"), 0);
    ASSERT_EQ(CSensor::PollSensors("ABCDEFGHI"), 1);
    ASSERT_EQ(CSensor::PollSensors(""), 1);
    const auto bodies = device->bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The identifier follows the three bytes FF 00 66 of a poll body.
    EXPECT_EQ(std::string(bodies[0].begin() + 3, bodies[0].end()), "ABCDEFGHI");
}

TEST_F(BusTest, ControlUnitFramesComeAfterTheirPrefix) {
    // SetUp opened the bus without a control unit, so it is opened again with one.
    open_bus(true);
    device->start();
    // Replaces the 0x18 set by open_bus; this mode must come back as the first byte of each
    // prefix.
    CSensor::SetM3A0Mode(0x58);
    EXPECT_EQ(CSensor::SendControlCommand(0xFF, -1, 0), 1);
    EXPECT_EQ(CSensor::SendControlCommand(2, 1, 5), 1);
    EXPECT_EQ(CSensor::SendControlCommand(0, 1, 63), 1);  // its CRC carries an escaped byte
    EXPECT_EQ(CSensor::PollSensors(""), 1);
    const auto control = device->control_frames();
    ASSERT_EQ(control.size(), 3u);
    EXPECT_EQ(control[0].reg, 0xFF);
    EXPECT_EQ(control[0].channel, -1);
    EXPECT_EQ(control[1].reg, 2);
    EXPECT_EQ(control[1].channel, 1);
    EXPECT_EQ(control[1].value, 5);
    EXPECT_EQ(control[2].value, 63);
    const auto counters = device->counters();
    // Three control frames and one poll make four prefixes: polls carry one too.
    EXPECT_EQ(counters.prefixes, 4);
    EXPECT_EQ(counters.prefixErrors, 0);
    EXPECT_EQ(device->prefix_modes(), (std::vector<uint8_t>{0x58, 0x58, 0x58, 0x58}));
}

TEST_F(BusTest, TraceOfAWholeDetection) {
    add("SONAR0001");
    device->start();
    // Must be set before EnableTracing, which asks the save-as prompt for the path.
    ui.saveAs = trace_path();
    CSensor::EnableTracing();
    ASSERT_EQ(CSensor::IsTracing(), 1);
    CSensor::EnableTracing();  // a second call keeps the open trace
    ASSERT_EQ(detect().size(), 1u);
    { CSensor other; }  // a sensor object that goes ends the trace
    EXPECT_EQ(CSensor::IsTracing(), 0);

    const auto all = read_lines(ui.saveAs);
    // One header and at least four frame lines. Passes that missed the sensor add lines before the
    // last four.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0], "TIME       ADD I/O LEN: DATA\r\n");
    // The pass that found the sensor: its broadcast poll, the reply, the addressed poll, the reply.
    const std::vector<std::string> lines(all.end() - 5, all.end());
    const std::string t = R"(^\d\d:\d\d:\d\d\.\d{3} ff )";
    // Nineteen bytes are 3 start, 2 length, 12 body and 2 CRC. The nine zeros stand where an
    // addressed poll has its identifier.
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(t + "O 19: FF 55 AA 00 0C FF 00 66 (00 ){9}4E FA \r\n$")))
        << lines[1];
    // The answer: the identifier and a zero byte.
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(t + "I 10: 53 4F 4E 41 52 30 30 30 31 00 \r\n$"))) << lines[2];
    EXPECT_TRUE(
        std::regex_search(lines[3], std::regex(t + "O 19: FF 55 AA 00 0C FF 00 66 53 4F 4E 41 52 30 30 30 31 ")))
        << lines[3];
    EXPECT_TRUE(std::regex_search(lines[4], std::regex(t + "I 10: "))) << lines[4];
}

TEST_F(BusTest, TraceLinesAndTheirEnd) {
    ui.saveAs = trace_path();
    CSensor::EnableTracing();
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF};
    auto first = std::make_unique<CSensor>();
    auto second = std::make_unique<CSensor>();
    // The first argument 1 is written as O and 0 as I, and the last one is the address column, 5
    // becoming 05. The address is in lower-case hex, the data in upper case.
    CSensor::Log(1, bytes, 3, 5);
    // A null pointer with length 0 still gives a line, with no data after the colon.
    CSensor::Log(0, nullptr, 0, 0xFF);
    first.reset();  // one of two sensors goes: the trace file is closed with it
    EXPECT_EQ(CSensor::IsTracing(), 0);
    CSensor::Log(1, bytes, 3, 5);  // the other's frames are not traced
    second.reset();  // and its end does not touch the file again
    const auto lines = read_lines(ui.saveAs);
    // The header and the two lines logged before the first sensor went; the later Log call added
    // nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} 05 O 3: 01 AB FF \r\n)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} ff I 0: \r\n)"))) << lines[2];
}

TEST_F(BusTest, ATraceFileThatCannotBeOpenedIsReportedOnce) {
    ui.saveAs = "/nonexistent-dir/trace.log";
    CSensor::EnableTracing();
    EXPECT_EQ(CSensor::IsTracing(), 0);
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Warning|Failed to open file."}));
    ui.saveAs.clear();  // cancel
    CSensor::EnableTracing();
    EXPECT_EQ(CSensor::IsTracing(), 0);
    // Still the one box from the failed open, as a cancelled prompt adds none.
    EXPECT_EQ(ui.boxes.size(), 1u);
}

// The bus program as a process of its own on the far side of its pseudo-terminal.
TEST(BusProcessTest, SensorsOfASeparateBusProgramAreDetected) {
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    // Checked before the string is built, since a std::string must not be made from null.
    ASSERT_NE(self, nullptr);
    std::string build(self);
    // Two path parts are cut, the binary's name and its directory: /b/tests/t becomes /b, and the
    // program is looked for in /b/bin.
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    const std::string exe = build + "/bin/" + orvek::file_names::kBusDeviceProgram;
    const std::string link = "/tmp/sensor-" + std::to_string(::getpid()) + "-busdev-link";
    orvek::testing::ChildOptions options;
    options.output = "/dev/null";
    options.endSignal = SIGTERM;
    orvek::testing::ChildProcess bus({exe, "--link", link, "SONAR0002", "ALTIM0001"}, options);
    ASSERT_TRUE(bus.Started());
    // The link appears once the program has set up its terminal; opening COM1 earlier would meet a
    // path that does not exist.
    ASSERT_TRUE(orvek::testing::WaitFor([&] { return ::access(link.c_str(), F_OK) == 0; }, 20000));
    const std::string map = "COM1=" + link;
    ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
    // This test has no fixture, so it clears the static lists that earlier tests may have filled.
    CSensor::m_arrSensorIDs.clear();
    CSensor::m_arrFreeSensorIDs.clear();
    CSensor::SetSCUType(0);
    CSensor::EnableMultiDrop(1);
    ASSERT_EQ(CSensor::m_MultiDropSerial.Open(0, 0), 1) << CSensor::m_MultiDropSerial.m_strPortText;
    // Five passes instead of three give a separate process more chances to answer in time. The
    // expected order differs from that on the command line.
    EXPECT_EQ(detect_on_bus(5), (std::vector<std::string>{"ALTIM0001", "SONAR0002"}));
    unsigned char reply[64];
    unsigned int length = sizeof reply;
    EXPECT_EQ(CSensor::SetMultiDropAddress("SONAR0002", 2, 0, 0, reply, &length), 1);
    // No TearDown runs here, so the shared multi-drop mode is switched off by hand for the tests
    // that follow.
    CSensor::EnableMultiDrop(0);
}
