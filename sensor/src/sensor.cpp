// CSensor: default slots, the multi-drop bus commands, the identifier lists, the I/O trace and the time function.
#include "sensor/sensor.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "platform/last_error.hpp"
#include "platform/settings.hpp"
#include "sensor/bus_protocol.hpp"
#include "sensor/serial_frame.hpp"
#include "sensor/ui_services.hpp"

namespace {

using orvek::sensor::FrameEncoder;
namespace bus = orvek::sensor::bus;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// Process-wide state that the plug-ins do not see.
struct BusState {
    // Null means that tracing is off; Log and IsTracing go by this alone.
    std::FILE* traceFile = nullptr;
    // One buffer serves the bus commands, so a reply in it lasts only until the next one is read.
    uint8_t rx[1024] = {};  ///< receive buffer of the bus
};

// Built on first use. The struct has nothing to destroy, so it can still be used when
// g_traceCloser runs at unload.
BusState& state() {
    static BusState s;
    return s;
}

void close_trace() {
    if (state().traceFile) {
        std::fclose(state().traceFile);
        // Cleared so that a second call, from another sensor's destructor or at unload, does not
        // close the file twice.
        state().traceFile = nullptr;
    }
}

/// Closes the trace when the library is unloaded.
struct TraceCloser {
    ~TraceCloser() { close_trace(); }
} g_traceCloser;

/// Sends one bus frame: with a control unit the prefix goes first (traced, then a
/// 50 ms pause, then written; its write is not looked at), then the frame is traced
/// and written in one write.
int send_frame(const std::vector<uint8_t>& frame) {
    CSerial& port = CSensor::m_MultiDropSerial;
    if (CSensor::m_iSCUType >= 1) {
        // The prefix depends on the size of the encoded frame, so the frame has to be complete
        // before it is made.
        const auto prefix = FrameEncoder::control_unit_prefix(CSensor::m_M3A0Mode, frame.size());
        CSensor::Log(1, prefix.data(), 3, 0xFF);
        sleep_ms(50);
        (void)port.Write(prefix.data(), 3);
    }
    // Tracing comes before the write, so a frame whose write fails still shows in the trace.
    CSensor::Log(1, frame.data(), static_cast<int>(frame.size()), 0xFF);
    return port.Write(frame.data(), static_cast<unsigned>(frame.size())) ? 1 : 0;
}

/// Reads a reply with the bus's 250 ms time-out and puts the time-out back to 0.
int read_reply(uint8_t* buffer, unsigned size) {
    CSerial& port = CSensor::m_MultiDropSerial;
    port.SetTimeout(250);
    // A positive result is the number of bytes read. The callers take zero and negative results
    // alike as no answer.
    const int n = port.Read(buffer, size);
    port.SetTimeout(0);
    return n;
}

using TimeFunction = double (*)();
// Stays null when the library or its function is not found, and TimeGetSeconds then uses the PC
// clock.
TimeFunction g_timeFunction = nullptr;
std::once_flag g_timeOnce;

/// Binds the time library by name ("Time"), once per process, whatever the outcome;
/// it is never released. The platform's search applies: ORVEK_LIBRARY_PATH first, then
/// beside this library and in the install folders, never the current folder.
void bind_time_library() {
    auto module = orvek::load_library_for("Time", orvek::calling_module_anchor());
    // The cast is not checked by anything: the exported function must take no arguments and return
    // a double.
    if (module) g_timeFunction = reinterpret_cast<TimeFunction>(orvek::find_symbol(*module, "timeGetSeconds"));
    // A library that is not installed is no error here, so the code left by the attempt is cleared
    // and SysErrorMsg will not report it later.
    orvek::platform::set_last_error(0);
}

/// The PC clock as a time value: seconds since 1980-01-06 00:00 UTC, milliseconds as the fraction.
double pc_clock_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The constant is the 3657 days from 1970-01-01 to 1980-01-06 in seconds. Integer division
    // cuts the fraction to whole milliseconds: 315964810 s and 123456789 ns give 10.123. Leap
    // seconds are not added.
    return static_cast<double>(ts.tv_sec - 315964800) + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0;
}

}  // namespace

// --- Statics ---------------------------------------------------------------------
int CSensor::m_bMultiDrop = 0;
// From 1 upwards, send_frame puts the control unit's prefix before each frame; at 0 the frame goes
// out alone.
int CSensor::m_iSCUType = 0;
unsigned char CSensor::m_M3A0Mode = 0x18;
int CSensor::m_bPingSync = 1;
// Sorted and without duplicates. A sensor's bus address is its position here plus one.
std::vector<std::string> CSensor::m_arrSensorIDs;
// Runs parallel to m_arrSensorIDs: the same index is the same sensor. It holds the identifier
// while the sensor is free and an empty string while it is in use, so entries are blanked and not
// removed.
std::vector<std::string> CSensor::m_arrFreeSensorIDs;
// One port carries the bus for all sensor objects; its time-out and open state are shared too.
CSerial CSensor::m_MultiDropSerial;

// --- Object and default slots ------------------------------------------------------
CSensor::CSensor() = default;

CSensor::~CSensor() {
    // Any sensor object that goes ends the trace: the file is closed and forgotten, and the
    // frames of the sensors still running are not traced from then on.
    close_trace();
}

CRuntimeClass* CSensor::GetRuntimeClass() const { return nullptr; }
void CSensor::Serialize(CArchive&) {}
void CSensor::AssertValid() const {}
void CSensor::Dump(CDumpContext&) const {}
int CSensor::SetAddressId(void*) { return 0; }
int CSensor::Process() { return 0; }
int CSensor::StartSensor(QWidget*, QWidget*) { return 0; }
int CSensor::EndSensor(QWidget*) { return 0; }
int CSensor::ShowControlPanel(int) { return 0; }
int CSensor::IsControlPanelVisible() { return 0; }
int CSensor::Activate(QWidget*, int) { return 0; }
void CSensor::OnPaint(QWidget*) {}
void CSensor::OnEditCopy(QWidget*) {}
void CSensor::OnLButtonDown(QWidget*, unsigned, CPoint) {}
void CSensor::OnLButtonUp(QWidget*, unsigned, CPoint) {}
void CSensor::OnLButtonDblClk(QWidget*, unsigned, CPoint) {}
void CSensor::OnRButtonDown(QWidget*, unsigned, CPoint) {}
void CSensor::OnRButtonUp(QWidget*, unsigned, CPoint) {}
void CSensor::OnRButtonDblClk(QWidget*, unsigned, CPoint) {}
void CSensor::OnMouseMove(QWidget*, unsigned, CPoint) {}
void CSensor::OnVk(QWidget*, int, int, int, int) {}
void CSensor::SetStatusBarRef(QWidget*) {}
void CSensor::OnFileLoadImage(QWidget*) {}
void CSensor::OnFileSaveImage(QWidget*) {}
void CSensor::OnPrintImage(QWidget*, QPainter*) {}
int CSensor::OnSetCursor(QWidget*, unsigned) { return 0; }
// The default leaves the painter pointer untouched, so a caller must look at the 0 before using
// it.
int CSensor::GetDC(QWidget*, QPainter**) { return 0; }
int CSensor::ReleaseDC(QWidget*, QPainter*) { return 0; }
void CSensor::VCRStop() {}
void CSensor::VCRPlay() {}
void CSensor::VCRRecord() {}
void CSensor::VCRFastForward() {}
void CSensor::VCRRewind() {}
void CSensor::VCRPause() {}
void CSensor::VCREject() {}
int CSensor::VCRStatus() { return 0; }
void CSensor::SetBorderColour(COLORREF) {}

void CSensor::SysErrorMsg() {
    // The code is fetched before the message box opens, as showing a window may change it.
    const std::uint32_t code = orvek::platform::last_error();
    orvek::sensor::ui().message_box("Error Message", orvek::platform::error_text(code),
                                    orvek::sensor::kMbOk | orvek::sensor::kMbIconInformation);
}

// --- Bus settings ------------------------------------------------------------------
int CSensor::IsMultiDrop() { return m_bMultiDrop; }

// Switching off closes an open port; switching on only sets the flag and opens nothing.
void CSensor::EnableMultiDrop(int on) {
    m_bMultiDrop = on;
    if (!on && m_MultiDropSerial.m_bOpen) m_MultiDropSerial.Close();
}

CSerial* CSensor::MultiDropPort() { return &m_MultiDropSerial; }

// Nothing is read from the port: the call blocks for 30 ms and reports 1.
int CSensor::MultiDropTimeout() {
    sleep_ms(30);
    return 1;
}

void CSensor::SetSCUType(int type) { m_iSCUType = type; }
int CSensor::GetSCUType() { return m_iSCUType; }
void CSensor::SetM3A0Mode(unsigned char mode) { m_M3A0Mode = mode; }
unsigned char CSensor::GetM3A0Mode() { return m_M3A0Mode; }
void CSensor::EnablePingSync(int on) { m_bPingSync = on; }
int CSensor::PingSync() { return m_bPingSync; }

// --- Trace -------------------------------------------------------------------------
void CSensor::Log(int out, const unsigned char* data, int length, unsigned char address) {
    // Writes one line per frame: time in UTC, address, direction, length and the bytes. Three
    // bytes sent could read "10:05:07.042 ff O 3: 0A B1 FF". Without a trace file the call costs
    // only this test.
    std::FILE* f = state().traceFile;
    if (!f) return;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm utc{};
    ::gmtime_r(&ts.tv_sec, &utc);
    std::fprintf(f, "%02d:%02d:%02d.%03d %02x %c %d: ", utc.tm_hour, utc.tm_min, utc.tm_sec,
                 static_cast<int>(ts.tv_nsec / 1000000), address, out ? 'O' : 'I', length);
    std::fflush(f);
    std::string rest;
    // Each byte takes two hex digits and a space, and the line end takes two more. A negative
    // length reserves room for the line end alone.
    rest.reserve(static_cast<std::size_t>(length > 0 ? length : 0) * 3 + 2);
    static const char* hex = "0123456789ABCDEF";
    // With null data or a length of 0 the line keeps its head and has no bytes after it.
    for (int i = 0; data && i < length; ++i) {
        rest.push_back(hex[data[i] >> 4]);
        rest.push_back(hex[data[i] & 0x0F]);
        rest.push_back(' ');
    }
    rest += "\r\n";
    std::fwrite(rest.data(), 1, rest.size(), f);
    std::fflush(f);
}

void CSensor::EnableTracing() {
    // A running trace goes on in its file, and the user is not asked again.
    if (state().traceFile) return;
    const std::string path =
        orvek::sensor::ui().save_file_name("log", "", "Log Files (*.log)|*.log|All Files (*.*)|*.*||");
    // An empty path means that no file was chosen, so tracing stays off without a message.
    if (path.empty()) return;
    // Read and write, created when missing, kept when present, written at its end.
    std::FILE* f = std::fopen(path.c_str(), "a+b");
    if (!f) {
        orvek::sensor::ui().message_box("Warning", "Failed to open file.",
                                        orvek::sensor::kMbOk | orvek::sensor::kMbIconInformation);
        return;
    }
    state().traceFile = f;
    static const char header[] = "TIME       ADD I/O LEN: DATA\r\n";
    // The string's closing zero is left out. The header is written each time tracing starts, so a
    // file that is continued holds one for each start.
    std::fwrite(header, 1, sizeof header - 1, f);
    std::fflush(f);
}

int CSensor::IsTracing() { return state().traceFile ? 1 : 0; }

// --- Bus commands ------------------------------------------------------------------
int CSensor::SendControlCommand(unsigned char reg, int channel, unsigned char value) {
    // The low byte counts the body: lead, unit, register and value make 4. A channel adds one
    // byte, so 0xFF04 becomes 0xFF05 and 0x0004 becomes 0x0005.
    uint16_t length = reg == 0xFF ? 0x0004 : 0xFF04;
    std::vector<uint8_t> body{bus::kLead, bus::kControlUnit, reg};
    // A negative channel means that the command has none. Otherwise only the low eight bits are
    // sent, so 258 goes out as 2.
    if (channel >= 0) {
        ++length;
        body.push_back(static_cast<uint8_t>(channel & 0xFF));
    }
    body.push_back(value);
    return send_frame(FrameEncoder::encode(length, body));
}

// Asks one sensor by its identifier, or all of them when it is empty. An identifier of the wrong
// length returns 0 before anything is sent. The replies are not read here; GetPollReply collects
// them.
int CSensor::PollSensors(const std::string& identifier) {
    if (!identifier.empty() && identifier.size() != bus::kIdLength) return 0;
    std::vector<uint8_t> body{bus::kLead, bus::kEverySensor, bus::kPoll};
    if (identifier.empty()) {
        // Zeros fill the identifier's place, so the body has the same length in both cases.
        body.insert(body.end(), bus::kIdLength, 0);
    } else {
        body.insert(body.end(), identifier.begin(), identifier.end());
    }
    if (!send_frame(FrameEncoder::encode(12, body))) return 0;
    // Gives the sensors time to answer before the caller reads the port.
    sleep_ms(100);
    return 1;
}

// Returns 0 only when nothing was read. A result of 1 can come with an empty list, after a read
// error or when the bytes hold no full identifier, so callers must look at the list as well.
int CSensor::GetPollReply(std::vector<std::string>& identifiers) {
    identifiers.clear();
    uint8_t* rx = state().rx;
    const int n = m_MultiDropSerial.Read(rx, sizeof state().rx);
    // An empty read is traced too, as a line of length 0; a failed read is not.
    if (n >= 0) Log(0, rx, n, 0xFF);
    if (n == 0) return 0;  // nothing read: no reply
    if (n < 0) return 1;   // a read error: a reply without identifiers

    identifiers = bus::poll_reply_identifiers(std::span<const uint8_t>(rx, static_cast<std::size_t>(n)));
    return 1;
}

// Gives the named sensor its bus address and waits for an answer. The two unnamed arguments are
// ignored. Only the first kIdLength characters of the identifier are used, so a longer string is
// accepted.
int CSensor::SetMultiDropAddress(const char* identifier, unsigned char address, unsigned char, unsigned char,
                                 unsigned char* reply, unsigned int* length) {
    if (!identifier || std::strlen(identifier) < bus::kIdLength) return 0;
    const std::string id(identifier, bus::kIdLength);
    std::vector<uint8_t> body{bus::kLead, bus::kEverySensor, bus::kSetAddress};
    body.insert(body.end(), id.begin(), id.end());
    body.push_back(address);
    // The length is one more than the poll's 12, for the address byte after the identifier.
    if (!send_frame(FrameEncoder::encode(13, body))) return 0;

    uint8_t* buffer = reply ? reply : state().rx;
    // The caller's buffer is used when one is given. If it comes without a length, it must hold as
    // many bytes as the internal buffer, 1024, since that is the size then read.
    unsigned size = reply && length ? *length : sizeof state().rx;
    if (size > 1 << 16) size = 1 << 16;
    const int n = read_reply(buffer, size);
    // Whatever the sensor answered confirms the new address; silence is no sensor.
    if (n <= 0) return 0;
    // On success the length changes from the buffer's size to the number of bytes read; on failure
    // it is left as it was.
    if (length) *length = static_cast<unsigned>(n);
    Log(0, buffer, n, 0xFF);
    return 1;
}

int CSensor::SetGroupAddress(unsigned char address, unsigned char group) {
    const std::vector<uint8_t> body{bus::kLead, address, bus::kSetGroup, group};
    if (!send_frame(FrameEncoder::encode(4, body))) return 0;
    uint8_t* rx = state().rx;
    const int n = read_reply(rx, sizeof state().rx);
    // The content of the answer is not examined: one byte is enough for success. A failed write, a
    // read error and silence all return 0.
    if (n <= 0) return 0;
    Log(0, rx, n, 0xFF);
    return 1;
}

// --- Identifier lists ------------------------------------------------------------------
void CSensor::AddSensorId(const std::string& identifier) {
    // Looks for the first larger identifier and inserts before it, in both lists at the same
    // index. Later entries move up: with "A" and "C" at addresses 1 and 2, adding "B" makes "C"
    // address 3, so addresses should be asked for once the list is complete.
    for (std::size_t i = 0; i < m_arrSensorIDs.size(); ++i) {
        if (m_arrSensorIDs[i] == identifier) return;
        if (m_arrSensorIDs[i] > identifier) {
            m_arrSensorIDs.insert(m_arrSensorIDs.begin() + static_cast<std::ptrdiff_t>(i), identifier);
            m_arrFreeSensorIDs.insert(m_arrFreeSensorIDs.begin() + static_cast<std::ptrdiff_t>(i), identifier);
            return;
        }
    }
    m_arrSensorIDs.push_back(identifier);
    m_arrFreeSensorIDs.push_back(identifier);
}

unsigned char CSensor::GetSensorAddress(const std::string& identifier) {
    for (std::size_t i = 0; i < m_arrSensorIDs.size(); ++i) {
        if (m_arrSensorIDs[i] == identifier) return static_cast<unsigned char>(i + 1);
    }
    // Addresses in the list start at 1, which leaves 0 to mean that the identifier is not known.
    return 0;
}

void CSensor::SensorInUse(const std::string& identifier) {
    for (auto& free : m_arrFreeSensorIDs) {
        // The entry is blanked in place; removing it would shift the later ones against
        // m_arrSensorIDs.
        if (free == identifier) free.clear();
    }
}

// The blanked entry no longer tells whose it is, so the place is found through m_arrSensorIDs and
// the identifier is written back there. An unknown identifier changes nothing.
void CSensor::SensorFree(const std::string& identifier) {
    for (std::size_t i = 0; i < m_arrSensorIDs.size() && i < m_arrFreeSensorIDs.size(); ++i) {
        if (m_arrSensorIDs[i] == identifier) {
            m_arrFreeSensorIDs[i] = identifier;
            return;
        }
    }
}

// Looks only for a free entry, so an identifier that was never added is also reported as in use.
int CSensor::IsSensorInUse(const std::string& identifier) {
    for (const auto& free : m_arrFreeSensorIDs) {
        if (free == identifier) return 0;
    }
    return 1;
}

int CSensor::NumSensorsInUse() {
    int n = 0;
    // A blank entry is a sensor in use, so counting the blanks is enough.
    for (const auto& free : m_arrFreeSensorIDs) n += free.empty() ? 1 : 0;
    return n;
}

// --- Time ----------------------------------------------------------------------------
double CSensor::TimeGetSeconds() {
    // Threads that arrive during the first call wait until the binding is done, so the pointer
    // read below is settled.
    std::call_once(g_timeOnce, bind_time_library);
    if (g_timeFunction) {
        const double t = g_timeFunction();
        // Clears whatever error code the library's function left, so that reading the time does
        // not show up as a failure.
        orvek::platform::set_last_error(0);
        return t;
    }
    return pc_clock_seconds();
}
