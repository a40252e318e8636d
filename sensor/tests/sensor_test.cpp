// The sensor object's default slots, the identifier lists, the bus settings, CSerial and the time function.
#include "sensor/sensor.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "platform/last_error.hpp"
#include "platform/settings.hpp"

namespace {

// The identifier lists are static members that outlive each test, so a test that counts or
// addresses identifiers must empty both first, or entries from an earlier test in the same process
// would shift its results.
void clear_lists() {
    CSensor::m_arrSensorIDs.clear();
    CSensor::m_arrFreeSensorIDs.clear();
}

/// A plug-in object that overrides nothing: the host sees the defaults.
class BareSensor : public CSensor {};

/// A plug-in that overrides two slots far apart; the host reaches them through the base.
class TwoSlotSensor : public CSensor {
public:
    // The two return values differ from each other and from the default 0, so a call landing in
    // the wrong slot shows up as a wrong number.
    int Process() override { return 7; }
    int VCRStatus() override { return 5; }
};

}  // namespace

TEST(SensorIdListTest, IdentifiersStaySortedWithoutDuplicatesAndAddressesFollowPosition) {
    clear_lists();
    for (const char* id : {"B", "A", "B", "C"}) CSensor::AddSensorId(id);
    EXPECT_EQ(CSensor::m_arrSensorIDs, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(CSensor::m_arrFreeSensorIDs, CSensor::m_arrSensorIDs);
    // An address is the one-based position in the sorted list, and 0 means not found: "B" sits at
    // index 1 of A, B, C and gets 2.
    EXPECT_EQ(CSensor::GetSensorAddress("B"), 2);
    EXPECT_EQ(CSensor::GetSensorAddress("Z"), 0);
    // "0" sorts before "A", so this insertion moves "B" from address 2 to 3. An address holds only
    // as long as no smaller identifier is added.
    CSensor::AddSensorId("0");
    EXPECT_EQ(CSensor::GetSensorAddress("B"), 3);
    EXPECT_EQ(CSensor::GetSensorAddress("b"), 0);  // case counts
}

TEST(SensorIdListTest, InUseAndFreeStates) {
    clear_lists();
    for (const char* id : {"SONAR0001", "SONAR0002", "SONAR0003"}) CSensor::AddSensorId(id);
    EXPECT_EQ(CSensor::NumSensorsInUse(), 0);
    EXPECT_EQ(CSensor::IsSensorInUse("SONAR0002"), 0);
    // An identifier that was never added counts as in use, because it is not among the free ones.
    EXPECT_EQ(CSensor::IsSensorInUse("NEVERSEEN"), 1);
    CSensor::SensorInUse("SONAR0002");
    CSensor::SensorInUse("SONAR0003");
    EXPECT_EQ(CSensor::IsSensorInUse("SONAR0002"), 1);
    EXPECT_EQ(CSensor::NumSensorsInUse(), 2);
    CSensor::SensorFree("SONAR0002");
    CSensor::SensorFree("NEVERSEEN");
    EXPECT_EQ(CSensor::IsSensorInUse("SONAR0002"), 0);
    EXPECT_EQ(CSensor::NumSensorsInUse(), 1);
    // The free list keeps its length: an identifier in use leaves an empty string behind, and
    // freeing one fills a blank again. Freeing an unknown identifier stores nothing, so one blank
    // remains for SONAR0003.
    EXPECT_EQ(CSensor::m_arrFreeSensorIDs, (std::vector<std::string>{"SONAR0001", "SONAR0002", ""}));
}

TEST(SensorObjectTest, DefaultSlotsDoNothingAndOverridesAreReachedThroughTheBase) {
    BareSensor bare;
    CSensor& s = bare;
    EXPECT_EQ(s.m_hModule, nullptr);
    EXPECT_EQ(s.GetRuntimeClass(), nullptr);
    EXPECT_EQ(s.SetAddressId(nullptr), 0);
    EXPECT_EQ(s.Process(), 0);
    EXPECT_EQ(s.StartSensor(nullptr, nullptr), 0);
    EXPECT_EQ(s.OnSetCursor(nullptr, 0), 0);
    EXPECT_EQ(s.VCRStatus(), 0);
    // These two calls return nothing to compare; the test only needs them to come back, the first
    // with a null pointer argument.
    s.OnLButtonDown(nullptr, 0, CPoint{1, 2});
    s.SetBorderColour(RGB(30, 30, 40));

    auto* two = new TwoSlotSensor;
    CSensor* base = two;
    EXPECT_EQ(base->Process(), 7);
    EXPECT_EQ(base->VCRStatus(), 5);
    EXPECT_EQ(base->IsControlPanelVisible(), 0);
    delete base;  // through the virtual destructor, as FreeClass does
    // Red is the lowest byte and blue the third: 30 is 0x1E and 40 is 0x28, giving 0x00281E1E.
    EXPECT_EQ(RGB(30, 30, 40), 0x00281E1Eu);
}

TEST(SensorBusSettingsTest, InitialValuesAndSetters) {
    // The bus settings are static, so these initial values can only be seen before the setters
    // below have run in the process.
    EXPECT_EQ(CSensor::IsMultiDrop(), 0);
    EXPECT_EQ(CSensor::GetSCUType(), 0);
    EXPECT_EQ(CSensor::GetM3A0Mode(), 0x18);
    EXPECT_EQ(CSensor::PingSync(), 1);
    EXPECT_EQ(CSensor::MultiDropPort(), &CSensor::m_MultiDropSerial);
    EXPECT_EQ(CSensor::MultiDropTimeout(), 1);
    CSensor::SetSCUType(2);
    CSensor::SetM3A0Mode(0x98);
    CSensor::EnablePingSync(0);
    EXPECT_EQ(CSensor::GetSCUType(), 2);
    EXPECT_EQ(CSensor::GetM3A0Mode(), 0x98);
    EXPECT_EQ(CSensor::PingSync(), 0);

    // Turning the bus off closes its port.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The slave side of the pseudo-terminal plays the serial device. The map entry ties a COM name
    // to its path.
    const std::string map = std::string("COM4=") + ::ptsname(master);
    ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
    CSensor::EnableMultiDrop(1);
    // Port numbers are zero-based while COM names start at one, so 3 opens COM4.
    ASSERT_EQ(CSensor::m_MultiDropSerial.Open(3, 0), 1);
    CSensor::EnableMultiDrop(0);
    EXPECT_EQ(CSensor::m_MultiDropSerial.m_bOpen, 0);
    ::close(master);
}

TEST(SerialTest, OpenCloseReadAndPortTexts) {
    CSerial port;
    EXPECT_EQ(port.Init(), 0);  // port -1
    port.Close();               // closing a closed port is harmless
    ::setenv(orvek::settings::kSerialMap, "COM6=/nonexistent/tty", 1);
    EXPECT_EQ(port.Open(5, 0), 0);
    EXPECT_EQ(port.m_bOpen, 0);
    // A failed open still records the requested port and leaves a text with the COM name, the
    // mapped path and the reason.
    EXPECT_EQ(port.m_nPort, 5);
    EXPECT_EQ(port.m_strPortText, "COM6 (/nonexistent/tty): no such device");
    uint8_t b[4];
    // On a closed port a read gives a negative result, distinct from the 0 of an open port with no
    // data waiting; a write reports 0 bytes.
    EXPECT_LT(port.Read(b, 4), 0);
    EXPECT_EQ(port.Write(b, 4), 0);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string map = std::string("COM6=") + ::ptsname(master);
    ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
    port.m_nBaudRate = 57600;
    ASSERT_EQ(port.Open(5, 0), 1);  // opens after a failed open
    EXPECT_EQ(port.m_bOpen, 1);
    EXPECT_TRUE(port.m_strPortText.empty());
    EXPECT_EQ(port.Read(b, 4), 0);  // time-out 0, nothing there: at once
    EXPECT_EQ(port.RXCount(), 0);
    // These are XON, XOFF, carriage return and line feed, which a terminal with flow control or
    // line processing would swallow or translate. Getting all four back requires a raw port.
    const uint8_t out[] = {0x11, 0x13, 0x0D, 0x0A};
    ASSERT_EQ(::write(master, out, 4), 4);
    // With a time-out the read can wait for the bytes to cross the pseudo-terminal instead of
    // returning at once as above.
    port.SetTimeout(1000);
    EXPECT_EQ(port.Read(b, 4), 4);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[3], 0x0A);
    port.Close();
    ::close(master);
}

// The time library is bound once per process: each of these tests runs in a process of its own.
TEST(SensorTimeTest, TheTimeLibraryFoundByNameGivesTheTime) {
    ::setenv(orvek::settings::kLibraryPath, SENSOR_TEST_TIME_DIR "/with", 1);
    // The error is preset to a nonzero value so that the 0 read afterwards proves the call cleared
    // it.
    orvek::platform::set_last_error(99);
    EXPECT_EQ(CSensor::TimeGetSeconds(), 1234567.25);
    EXPECT_EQ(orvek::platform::last_error(), 0u);
}

TEST(SensorTimeTest, WithoutTheEntryPointThePcClockGivesTheTimeValue) {
    ::setenv(orvek::settings::kLibraryPath, SENSOR_TEST_TIME_DIR "/without", 1);
    orvek::platform::set_last_error(99);
    const double t = CSensor::TimeGetSeconds();
    EXPECT_EQ(orvek::platform::last_error(), 0u);
    const double expected = static_cast<double>(std::time(nullptr) - 315964800);
    // The tolerance covers the whole-second truncation of std::time and the time passing between
    // the two clock readings.
    EXPECT_NEAR(t, expected, 2.0);
    EXPECT_GE(CSensor::TimeGetSeconds(), t);
    // Milliseconds only: the fraction has no more than three decimals.
    const double frac = t - std::floor(t);
    // At this magnitude neighbouring doubles lie about 2.4e-7 s apart, so the scaled fraction can
    // miss a whole number by roughly 1e-4, which the 1e-3 tolerance absorbs.
    EXPECT_NEAR(frac * 1000.0, std::round(frac * 1000.0), 1e-3);
}
