// Register values of the telemetry and video control unit.
#include "benthix/hardware_settings.hpp"

#include <algorithm>

#include "platform/ini_file.hpp"
#include "benthix/app_shell.hpp"
#include "sensor/sensor.hpp"
#include "sensor/ui_services.hpp"

namespace benthix {

namespace {
// Keeps the settings of the control unit as list indexes and small numbers, loads and saves them
// in the System section of an ini file, and sends them to the unit as register writes. Load only
// fills the members; ApplyHardwareSettings sends the full set, while the change and spin handlers
// send just the register concerned. Every write goes through send, which counts the failed ones.
constexpr int kNone = -1;
int clamp_index(int v, std::size_t n) { return v >= 0 && static_cast<std::size_t>(v) < n ? v : 0; }
}  // namespace

int CHardwareSettings::VideoByte() const {
    static constexpr int kModeBits[] = {0x00, 0x10, 0x04, 0x20, 0x30, 0x34};
    int v = 0x08 | (m_bColourBar ? 0x80 : 0);
    // None of the mode bits overlap 0x08 or 0x80, so adding them equals setting them. Mode 2 with
    // the colour bar on gives 0x88 + 0x04 = 0x8C; a mode outside the table adds nothing.
    if (m_nVideoMode >= 0 && m_nVideoMode < 6) v += kModeBits[m_nVideoMode];
    return v;
}

void CHardwareSettings::Load(const std::string& iniPath) {
    const char* f = iniPath.c_str();
    auto get = [f](const char* key, int def) { return orvek::GetPrivateProfileInt("System", key, def, f); };
    // Indexes out of their lists would send values the unit does not know: they fall back to the first entry.
    m_nVideoInput = get("VideoEncoder", 0) != 0 ? 1 : 0;
    m_nVideoMode = clamp_index(get("VideoMode", 0), kVideoModes.size());
    m_nDownBaud = get("DownBaud", 3);
    // Unlike the other indexes, a baud index out of range falls back to 3, the same value a
    // missing key gives.
    if (m_nDownBaud < 0 || m_nDownBaud >= static_cast<int>(kBauds.size())) m_nDownBaud = 3;
    m_nUpBaud = get("UpBaud", 3);
    if (m_nUpBaud < 0 || m_nUpBaud >= static_cast<int>(kBauds.size())) m_nUpBaud = 3;
    // Keeps the low eight bits as a signed value, so 255 and -1 both load as -1.
    m_nVerticalShift = static_cast<int8_t>(get("VerticalShift", 0));
    m_nHorizontalShift = static_cast<int8_t>(get("HorizontalShift", 0));
    m_nOutputControl = get("OutputControl", 0) & 0xFF;
    m_nLineFilter = clamp_index(get("LineFilter", 0), kLineFilters.size());
    m_nCommsMode = clamp_index(get("CommsMode", 0), kCommsModes.size());
    m_nBwFilter = clamp_index(get("BWFilter", 0), kBwFilters.size());
    m_bColourBar = get("ColourBar", 0) != 0 ? 1 : 0;
}

void CHardwareSettings::Save(const std::string& iniPath) const {
    // The signed shifts widen to int here, so -5 is written as the text -5 and Load reads the same
    // value back.
    auto put = [&iniPath](const char* key, int v) {
        orvek::sensor::WriteProfileStringReported("System", key, std::to_string(v).c_str(), iniPath, kAppTitle);
    };
    put("VideoMode", m_nVideoMode);
    put("DownBaud", m_nDownBaud);
    put("UpBaud", m_nUpBaud);
    put("VerticalShift", m_nVerticalShift);
    put("HorizontalShift", m_nHorizontalShift);
    put("LineFilter", m_nLineFilter);
    put("CommsMode", m_nCommsMode);
    put("BWFilter", m_nBwFilter);
    put("ColourBar", m_bColourBar);
    put("OutputControl", m_nOutputControl);
    put("VideoEncoder", m_nVideoInput);
}

// Both packed bytes are rebuilt from their parts before they are sent. A failed write does not
// stop the sequence; the remaining registers are still written.
void CHardwareSettings::ApplyHardwareSettings() {
    const int ch = m_nVideoInput;
    m_nFilterByte = FilterByte();
    send(3, ch, static_cast<unsigned char>(m_nFilterByte));
    m_nVideoByte = VideoByte();
    send(0, ch, static_cast<unsigned char>(m_nVideoByte));
    send(4, ch, static_cast<unsigned char>(m_nOutputControl));
    // The registers sent with kNone do not depend on the selected video input.
    send(6, kNone, static_cast<unsigned char>(m_nDownBaud));
    send(5, kNone, static_cast<unsigned char>(m_nUpBaud));
    send(7, kNone, static_cast<unsigned char>(m_nCommsMode));
    send(8, kNone, 0);
    // The cast keeps the bit pattern of the signed shift: -1 goes out as 255.
    send(1, ch, static_cast<unsigned char>(m_nVerticalShift));
    send(2, ch, static_cast<unsigned char>(m_nHorizontalShift));
}

// Mode and colour bar share register 0, so a change to either means building and sending the whole
// byte again.
void CHardwareSettings::OnVideoChanged() {
    m_nVideoByte = VideoByte();
    send(0, m_nVideoInput, static_cast<unsigned char>(m_nVideoByte));
}

void CHardwareSettings::OnFilterChanged() {
    m_nFilterByte = FilterByte();
    send(3, m_nVideoInput, static_cast<unsigned char>(m_nFilterByte));
}

// These three send the member as it stands, so the caller must have stored the new index first.
void CHardwareSettings::OnUpBaudChanged() { send(5, kNone, static_cast<unsigned char>(m_nUpBaud)); }
void CHardwareSettings::OnDownBaudChanged() { send(6, kNone, static_cast<unsigned char>(m_nDownBaud)); }
void CHardwareSettings::OnCommsModeChanged() { send(7, kNone, static_cast<unsigned char>(m_nCommsMode)); }

void CHardwareSettings::send(unsigned char reg, int channel, unsigned char value) {
    if (!CSensor::SendControlCommand(reg, channel, value)) ++m_nFailedSends;
}

namespace {
// One step of a shift; it stops at the ends of its signed byte instead of wrapping round, which
// would throw the picture from one edge of the screen to the other.
int8_t shifted(int8_t value, int by) { return static_cast<int8_t>(std::clamp(value + by, -128, 127)); }
}  // namespace

void CHardwareSettings::OnHorizontalSpin(int step) {
    // Only the sign of step counts: a step of 3 moves the shift by 1, and any step not above 0
    // moves it by -1.
    m_nHorizontalShift = shifted(m_nHorizontalShift, step > 0 ? 1 : -1);
    send(2, m_nVideoInput, static_cast<unsigned char>(m_nHorizontalShift));
}

void CHardwareSettings::OnVerticalSpin(int step) {
    // The sign is the reverse of the horizontal case, so a positive step lowers the value. At 127
    // a negative step asks for 128, is held at 127, and that value is sent again.
    m_nVerticalShift = shifted(m_nVerticalShift, step > 0 ? -1 : 1);
    send(1, m_nVideoInput, static_cast<unsigned char>(m_nVerticalShift));
}

}  // namespace benthix
