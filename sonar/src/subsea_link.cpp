// The head link: command encoding and queue, request packets, reply reading and checking, time-outs, TVG curves.
#include "sonar/subsea_link.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "sensor/sensor.hpp"
#include "sensor/ui_services.hpp"

using orvek::sensor::FrameDecoder;
using orvek::sensor::FrameEncoder;

namespace sonar {

// Counts the value bytes after the id and must agree with what EncodeCommand writes, because
// SendCommand computes the packet length from it. The 512 bytes of command 20 are 256 curve
// entries of two bytes; -1 marks an unknown id.
SONAR_API int command_value_bytes(uint8_t id) noexcept {
    switch (id) {
    case 0:
    case 5:
    case 6:
    case 9:
    case 10:
    case 14:
    case 17:
    case 18:
    case 19:
    case 23:
    case 52: return 2;
    case 1:
    case 3:
    case 4:
    case 7:
    case 16:
    case 22:
    case 31: return 1;
    case 12:
    case 15:
    case 94: return 0;
    case 20: return 512;
    default: return -1;
    }
}

// Adds the id byte: command 9 takes 3 bytes, command 20 takes 513. An unknown id counts as 0.
SONAR_API int command_reply_bytes(uint8_t id) noexcept {
    const int v = command_value_bytes(id);
    return v < 0 ? 0 : v + 1;
}

}  // namespace sonar

namespace {

// DefaultCommands appends two more ids to these sixteen, so the pending and sent arrays need room
// for at least eighteen.
constexpr uint8_t kDefaultList[] = {9, 10, 16, 17, 3, 4, 5, 6, 7, 0, 18, 19, 14, 22, 23, 20};
constexpr int64_t kOpenedAgo = 86400 + 3600 + 60 + 1;  // 1 day, 1 hour, 1 minute, 1 second
/// One call of ReceiveReplies never reads longer or more than this: a chattering
/// line must not hold the host's window thread.
constexpr double kReceiveBoundSeconds = 0.25;
constexpr std::size_t kReceiveBoundBytes = 4096;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A steady clock keeps time-outs right when the system time is changed.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Table L[i] = nearest integer to 10000 log10(0.74 (i + 1)).
const std::array<int16_t, 256>& log_table() {
    // Built once, on first use. Entry 0 is negative (-1308, since 0.74 is below 1) and the last is
    // 22775, so all values fit 16 bits.
    static const std::array<int16_t, 256> t = [] {
        std::array<int16_t, 256> out{};
        for (int i = 0; i < 256; ++i) out[i] = static_cast<int16_t>(std::lround(10000.0 * std::log10(0.74 * (i + 1))));
        return out;
    }();
    return t;
}

}  // namespace

// On a 10-bit bearing, axis 0 mirrors the turn (0 becomes 1023) and axis 2 adds half a turn (0
// becomes 512, 512 becomes 0). Each XOR undoes itself, so the same function serves outgoing
// command 6 and the bearing in a status.
SONAR_API uint16_t TransformBearing(uint16_t bearing, uint8_t axis) noexcept {
    switch (axis) {
    case 0: return static_cast<uint16_t>(bearing ^ 0x3FF);
    case 2: return static_cast<uint16_t>(bearing ^ 0x200);
    default: return bearing;
    }
}

// Interpolates linearly between table rows and drops the fraction: 250 kHz lies halfway between
// 887 and 1184 and gives 1035. Above 1200 kHz the result is -1, which BuildTvgCurves reports.
SONAR_API int AbsorptionForFrequency(unsigned kHz) noexcept {
    static constexpr int table[][2] = {{0, 0},      {200, 887},  {300, 1184},  {400, 1480}, {500, 1924},
                                       {600, 2368}, {650, 2960}, {1000, 4884}, {1200, 7103}};
    constexpr int n = sizeof table / sizeof table[0];
    if (kHz > 1200) return -1;
    for (int i = 0; i < n; ++i) {
        if (static_cast<int>(kHz) == table[i][0]) return table[i][1];
        if (i + 1 < n && static_cast<int>(kHz) < table[i + 1][0]) {
            const double f = static_cast<double>(static_cast<int>(kHz) - table[i][0]) / (table[i + 1][0] - table[i][0]);
            return static_cast<int>(table[i][1] + f * (table[i + 1][1] - table[i][1]));
        }
    }
    return table[n - 1][1];
}

// Each entry adds a spreading term (20 log, or 40 log for law 1) to an absorption term that grows
// with the index, then scales the sum to 12 bits.
SONAR_API void BuildTvgCurve(uint16_t curve[256], unsigned law, int absorption) noexcept {
    const int k = law == 1 ? 40 : 20;
    const auto& L = log_table();
    long previous = 0;
    for (int i = 0; i < 256; ++i) {
        const long x = static_cast<long>(k) * L[i] + static_cast<long>(absorption) * (i + 1);
        // Negative sums near the head become 0: law 0 with absorption 1924 starts at 20 * -1308 +
        // 1924 = -24236.
        const long t = x < 0 ? 0 : static_cast<long>(std::trunc(static_cast<double>(x) * 62.5));
        long v = (t + 500) / 1000;
        // Keeps the curve from falling as the index grows.
        if (v < previous) v = previous;
        previous = v;
        // Maps 0..50000 to 0..4095 with rounding. The cap is needed: at 500 kHz, law 0 ends at v =
        // 59253, which would give 4853.
        long entry = (v * 4095 + 25000) / 50000;
        if (entry > 4095) entry = 4095;
        curve[i] = static_cast<uint16_t>(entry);
    }
}

// Fills the curves of both laws, so a change of law needs no rebuild. A change of frequency does,
// because EncodeCommand sends the stored curve as it is. On failure both curves keep their old
// contents.
SONAR_API bool BuildTvgCurves(CSubseaCfg& cfg) {
    const int a = AbsorptionForFrequency(cfg.m_nFrequency);
    if (a < 0) {
        orvek::sensor::ui().message_box("Warning", "Cannot compute absorption coefficient for frequency.",
                                        orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
        return false;
    }
    BuildTvgCurve(cfg.m_TvgCurve[0], 0, a);
    BuildTvgCurve(cfg.m_TvgCurve[1], 1, a);
    return true;
}

CSubseaLink::CSubseaLink()
    : m_decoder(sonar::kMaxSamples + 2, [this](uint16_t length, std::span<const uint8_t> body) {
          // The reply expected decides the length: a status (8, 10 on the bus) or the
          // packed samples of the ping line in use (plus 2 on the bus).
          const unsigned bus = CSensor::IsMultiDrop() ? 2 : 0;
          // With 400 samples of 4 bits the data reply has 200 bytes, or 202 on the bus. The wanted
          // length is worked out for each check, because a status just received may have changed
          // the state or the sample format.
          const unsigned want = m_nRxState == 7 ? packed_bytes() + bus : 8 + bus;
          if (length != want) return FrameDecoder::BodyCheck::Invalid;
          return body.size() >= want ? FrameDecoder::BodyCheck::Complete : FrameDecoder::BodyCheck::NeedMore;
      }) {
    m_bPortsChanged = 1;
    // The link starts as failed with both self-tests bad, so the first good status shows up as a
    // change.
    m_bCommsFailed = 1;
    m_bRamBad = 1;
    m_bStrobeBad = 1;
    m_bIoEnabled = 1;
    m_nTimeout = 2;
    m_nRxPort = 1;
    m_nTxPort = 0;
}

// On a multi-drop bus the traffic runs over the port held by CSensor, which stays open here.
CSubseaLink::~CSubseaLink() {
    if (!CSensor::IsMultiDrop()) {
        m_RxSerial.Close();
        m_TxSerial.Close();
    }
}

// Whole seconds make the time-outs coarse: a test for "more than 2" first holds somewhere between
// 2 and 3 seconds. A clock set in m_clock replaces the system one.
int64_t CSubseaLink::now_seconds() const {
    return static_cast<int64_t>(std::floor(m_clock ? m_clock() : monotonic_seconds()));
}

void CSubseaLink::set_status(const std::string& text) {
    m_strLinkStatus = text;
    if (m_onStatus) m_onStatus(text);
}

// m_bStatusChanged is raised on the step from good to failed, not on repeated failures; the text
// is sent out each time. mark_ok mirrors this.
void CSubseaLink::mark_failed() {
    if (!m_bCommsFailed) m_bStatusChanged = 1;
    m_bCommsFailed = 1;
    set_status(sonar::kTextCommsFailed);
}

void CSubseaLink::mark_ok() {
    if (m_bCommsFailed) m_bStatusChanged = 1;
    m_bCommsFailed = 0;
    set_status(sonar::kTextCommsOk);
}

// --- Ports ---------------------------------------------------------------------------
CSerial* CSubseaLink::GetRxPort() {
    if (CSensor::IsMultiDrop() || CSensor::GetSCUType() == 2) return CSensor::MultiDropPort();
    return &m_RxSerial;
}

// The separate Tx port is used just for two different port numbers with control unit type 0. In
// all other cases requests and replies share one port.
CSerial* CSubseaLink::GetTxPort() {
    if (m_nRxPort == m_nTxPort || CSensor::IsMultiDrop() || CSensor::GetSCUType() >= 1) return GetRxPort();
    return &m_TxSerial;
}

// Returns 1 after a fresh opening, and 0 both when nothing had changed and when opening failed.
int CSubseaLink::OpenPorts() {
    if (!m_bPortsChanged) return 0;
    // Cleared before the attempt, so a port that cannot be opened is not tried again on each call;
    // the flag has to be set anew.
    m_bPortsChanged = 0;
    const int scu = CSensor::GetSCUType();
    if (!CSensor::IsMultiDrop() && scu != 2) {
        if (scu == 1) {
            // Type 1 forces this rate, while the direct connection below keeps a rate that is
            // already set.
            m_RxSerial.m_nBaudRate = 115200;
            if (!m_RxSerial.Open(static_cast<int>(m_nRxPort), 0)) {
                set_status("ERROR:Cannot open subsea COM port:" + m_RxSerial.m_strPortText);
                return 0;
            }
        } else {
            if (m_RxSerial.m_nBaudRate == 0) m_RxSerial.m_nBaudRate = 57600;
            if (!m_RxSerial.Open(static_cast<int>(m_nRxPort), 0)) {
                set_status("ERROR:Cannot open Rx COM port:" + m_RxSerial.m_strPortText);
                return 0;
            }
            if (m_nTxPort != m_nRxPort) {
                if (m_TxSerial.m_nBaudRate == 0) m_TxSerial.m_nBaudRate = 9600;
                if (!m_TxSerial.Open(static_cast<int>(m_nTxPort), 0)) {
                    set_status("ERROR:Cannot open Tx COM port:" + m_TxSerial.m_strPortText);
                    // Without this a failed Tx would leave Rx open and half a link behind.
                    m_RxSerial.Close();
                    return 0;
                }
            }
        }
    } else {
        CSerial* bus = CSensor::MultiDropPort();
        m_nRxPort = static_cast<uint32_t>(bus->m_nPort < 0 ? 0 : bus->m_nPort);
        // The bus port may already be open through another user, so it is opened only when needed.
        if (!bus->m_bOpen && !bus->Open(static_cast<int>(m_nRxPort), 0)) {
            set_status("ERROR:Cannot open multi-drop COM port:" + bus->m_strPortText);
            return 0;
        }
    }
    const int64_t now = now_seconds();
    // Dating the last reset back by 90061 seconds, with m_bStatusSeen cleared below, makes the
    // first PollHead reset the head at once.
    m_tLastReset = now - kOpenedAgo;
    m_tLastReply = now - kOpenedAgo;
    m_bSelfTestDone = 0;
    m_bStatusSeen = 0;
    m_nDownlinkErrors = m_nReplyErrors = m_nTimeouts = m_nConsecTimeouts = m_nResets = 0;
    m_nRxState = 0;
    m_decoder.reset();
    m_nSync = 0;
    m_bPortsOk = 1;
    return 1;
}

// A port that is open is reopened at once; otherwise the number is just noted for OpenPorts. If
// reopening fails, the Tx port is closed too and m_bPortsOk stops PollHead.
void CSubseaLink::OpenRxPort(uint32_t port) {
    m_nRxPort = port;
    m_bPortsChanged = 1;
    if (m_RxSerial.m_bOpen) {
        m_RxSerial.Close();
        if (!m_RxSerial.Open(static_cast<int>(port), 0)) {
            set_status(std::string(CSensor::GetSCUType() ? "ERROR:Cannot open subsea COM port:"
                                                         : "ERROR:Cannot open Rx COM port:") +
                       m_RxSerial.m_strPortText);
            m_bPortsOk = 0;
            m_TxSerial.Close();
        }
    }
}

void CSubseaLink::OpenTxPort(uint32_t port) {
    m_nTxPort = port;
    m_bPortsChanged = 1;
    if (m_TxSerial.m_bOpen) {
        m_TxSerial.Close();
        if (!m_TxSerial.Open(static_cast<int>(port), 0)) {
            set_status(std::string(CSensor::GetSCUType() ? "ERROR:Cannot open remote pc i/f COM port:"
                                                         : "ERROR:Cannot open Tx COM port:") +
                       m_TxSerial.m_strPortText);
            m_bPortsOk = 0;
            // On the bus m_RxSerial carries no traffic, so there is nothing to close with it.
            if (!CSensor::IsMultiDrop()) m_RxSerial.Close();
        }
    }
}

// --- Commands ------------------------------------------------------------------------
uint8_t CSubseaLink::QueueCommand(uint8_t id) {
    // An id is queued once. Values are read from the members when the packet is built, so the
    // entry already waiting will carry the latest setting.
    for (uint8_t i = 0; i < m_nPendingCount; ++i) {
        if (m_arrPendingCmd[i] == id) return i;
    }
    // A full queue drops the command and returns kQueueSize, which is not a valid slot.
    if (m_nPendingCount >= sonar::kQueueSize) return m_nPendingCount;
    m_arrPendingCmd[m_nPendingCount] = id;
    return m_nPendingCount++;
}

std::vector<uint8_t> CSubseaLink::DefaultCommands() const {
    std::vector<uint8_t> list(std::begin(kDefaultList), std::end(kDefaultList));
    list.push_back(m_nSubseaUnitType == 1 ? sonar::kCmdPingTiming : 52);
    list.push_back(31);
    return list;
}

// Replaces the queue and forgets unacknowledged commands, since the full list is about to be sent.
// It writes without a bounds check and relies on the list fitting the array.
void CSubseaLink::QueueDefaultCommands() {
    const auto list = DefaultCommands();
    m_nPendingCount = 0;
    for (uint8_t id : list) m_arrPendingCmd[m_nPendingCount++] = id;
    m_nSentCount = 0;
    m_nSync = 0;
}

// Integer division gives two samples per byte for 3 bits as well as for 4, so 400 samples take 200
// bytes either way. SendCommand does not use this; the reply check and UnpackSamples do, and they
// must agree.
uint16_t CSubseaLink::packed_bytes() const {
    const unsigned bits = sonar::valid_bits(m_nBits) ? m_nBits : 4;
    const unsigned per = 8 / bits;
    const unsigned samples = std::min<unsigned>(m_nSamples, sonar::kMaxSamples);
    return static_cast<uint16_t>(samples / per);
}

// Adds up microseconds per ping and scales them to the seconds of a full turn of 1024 steps. With
// window 0 to 1000, 1480 m/s, step 4 and 200 packed bytes: window 13513, data 32000 less 4729,
// plus 11333 makes 52117, times 256 steps gives 13 seconds.
uint32_t CSubseaLink::EstimatePingTime() const {
    const uint64_t sos = sonar::valid_speed_of_sound(m_nSpeedOfSound) ? m_nSpeedOfSound : 1480;
    // Also guards the division below against a step of 0.
    const uint64_t step =
        (m_nScanStep == 1 || m_nScanStep == 2 || m_nScanStep == 4 || m_nScanStep == 8) ? m_nScanStep : 4;
    const uint64_t ws = m_nWindowStart;
    // An end before the start would wrap round in the unsigned subtraction.
    const uint64_t we = std::max(m_nWindowEnd, m_nWindowStart);
    const uint64_t tStart = ws * 20000 / sos;
    const uint64_t tWindow = (we - ws) * 20000 / sos;
    const uint64_t tData = static_cast<uint64_t>(packed_bytes()) * 160;
    const uint64_t cut = tWindow * 35 / 100;
    // Data time shorter than the cut counts as 0, again to avoid wrapping.
    const uint64_t d = tData > cut ? tData - cut : 0;
    const uint64_t result = ((d + tWindow + tStart + 11333) * 1024 / step + 500000) / 1000000;
    return static_cast<uint32_t>(std::min<uint64_t>(result, 255));  // a byte on the line: saturated, not wrapped
}

// Writes the id and then its value, high byte first. It changes nothing in the link, so an
// unacknowledged command can be encoded again with current settings.
std::vector<uint8_t> CSubseaLink::EncodeCommand(uint8_t id) const {
    std::vector<uint8_t> out{id};
    auto u8 = [&](unsigned v) { out.push_back(static_cast<uint8_t>(v & 0xFF)); };
    auto u16 = [&](unsigned v) {
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        out.push_back(static_cast<uint8_t>(v & 0xFF));
    };
    // Yard-based windows are turned into centimetres: 1000 becomes 914.
    auto window = [&](unsigned cm) { return m_nUnits == 0 ? cm : static_cast<unsigned>(std::trunc(cm * 0.9144)); };
    switch (id) {
    case 0: u16(m_nCmd0Value); break;
    case 1: u8(EstimatePingTime()); break;
    // Percent to a byte, rounded down: 50 gives 127, 100 gives 255.
    case 3: u8(static_cast<unsigned>(std::trunc(std::min<unsigned>(m_nGain, 100) * 255.0 / 100.0))); break;
    case 4: u8(m_bAutoGain); break;
    // Degrees to head steps, rounded to nearest: 360 gives 1024, which needs 11 bits, so this
    // value is not masked like the bearing in command 6.
    case 5: u16((std::min<unsigned>(m_nSectorSize, 360) * 1024 + 180) / 360); break;
    case 6: {
        // Centre plus offset is reduced to one turn before it becomes head steps.
        const unsigned degrees = (m_nSectorCentre + m_nHeadOffset) % 360;
        // Centre 355 with offset 10 is 5 degrees, which is 14 steps; axis 0 turns that into 1009.
        u16(TransformBearing(static_cast<uint16_t>((degrees * 1024 + 180) / 360), m_nHeadAxis) & 0x3FF);
        break;
    }
    case 7: u8(m_nScanMode); break;
    case 9: u16(window(m_nWindowStart)); break;
    case 10: u16(window(m_nWindowEnd)); break;
    case 14: u16(m_nSpeedOfSound); break;
    // The requested width goes out, while m_nBits keeps describing incoming data until the head
    // accepts the command. Samples in command 17 work the same way.
    case 16: u8(m_nBitsReq); break;
    case 17: u16(m_nSamplesReq); break;
    case 18: u16(m_nFreqValue18); break;
    case 19: u16(m_nFreqValue19); break;
    case 20: {
        const unsigned law = sonar::valid_tvg_law(m_nTvgLaw) ? m_nTvgLaw : 0;
        for (uint16_t v : m_TvgCurve[law]) u16(v);
        break;
    }
    // Setting 2 picks the power by range: with the limit of 50, range 10 sends 0 and range 50
    // sends 1.
    case 22: u8(m_nTxPower == 2 ? (m_nRange < m_nTxRangeLimit ? 0 : 1) : m_nTxPower); break;
    case 23: u16(m_nCmd23Value); break;
    case 31: u8(sonar::head_type_row(m_nHeadType).headCode); break;
    case 52: u16(m_nScanStep); break;
    default: break;  // 12, 15, 94: no value
    }
    return out;
}

// Builds and sends one packet from the queued commands, an optional ping and an optional sync.
// Returns 0 only when there is nothing to send.
int CSubseaLink::SendCommand(int ping, int sync) {
    if (m_nPendingCount == 0 && m_nSentCount == 0 && !ping && !sync) return 0;
    // Commands the head has not acknowledged go out again, behind the new ones; QueueCommand drops
    // those already waiting.
    for (uint8_t i = 0; i < m_nSentCount; ++i) QueueCommand(m_arrSentCmd[i]);
    const bool bus = CSensor::IsMultiDrop() != 0;
    if (ping && CSensor::PingSync()) sync = 1;

    unsigned length = 0;
    for (uint8_t i = 0; i < m_nPendingCount; ++i) {
        const uint8_t id = m_arrPendingCmd[i];
        // The loop that fills the body must skip the same ids, or the length and the body would
        // disagree.
        if (id == sonar::kCmdPingTiming && m_nSubseaUnitType != 1) continue;
        length += static_cast<unsigned>(sonar::command_reply_bytes(id));
    }
    // A lone ping has length 1, or 3 on the bus; with command 9 added it is 4 or 6.
    if (ping) ++length;
    if (sync) ++length;
    if (bus) length += 2;

    // Clears leftovers from the shared line so they are not taken for the answer to this request.
    if (bus) GetRxPort()->ClearInput();
    std::vector<uint8_t> body;
    if (bus) {
        // Requests carry FF and then the address; replies carry them the other way round, which
        // take_reply checks.
        body.push_back(0xFF);
        body.push_back(m_nAddress);
    }
    bool commands = false;
    for (uint8_t i = 0; i < m_nPendingCount; ++i) {
        const uint8_t id = m_arrPendingCmd[i];
        if (id == sonar::kCmdPingTiming && m_nSubseaUnitType != 1) continue;
        // Remembered so that decode_status switches to the new sample format when this packet is
        // accepted.
        if (id == 16) m_bBitsPending = 1;
        if (id == 17) m_bSamplesPending = 1;
        const auto bytes = EncodeCommand(id);
        body.insert(body.end(), bytes.begin(), bytes.end());
        commands = true;
    }
    if (ping) {
        body.push_back(sonar::kCmdPing);
        // m_nSync follows the ping: 2 is sent, 1 is status received, 0 is finished. PollHead
        // watches for time-outs while it is not 0.
        m_nSync = 2;
    }
    if (sync) body.push_back(sonar::kCmdSync);

    m_nReplyLen = static_cast<uint16_t>(length);
    m_packet = FrameEncoder::encode(m_nReplyLen, body);
    m_nPacketLen = static_cast<uint16_t>(m_packet.size());

    // The pending list already contains the re-queued commands, so it can replace the sent list as
    // a whole. decode_status empties it on acceptance.
    std::copy(m_arrPendingCmd, m_arrPendingCmd + m_nPendingCount, m_arrSentCmd);
    m_nSentCount = m_nPendingCount;
    m_nPendingCount = 0;

    SendPacket();

    CSerial* rx = GetRxPort();
    if (commands && CSensor::GetSCUType() == 2) {
        // Waits up to one second (20 times 50 ms) and stops early at the first byte. Packets
        // without commands wait at most 20 ms below.
        for (int i = 0; i < 20 && rx->RXCount() == 0; ++i) sleep_ms(50);
    } else if (!commands) {
        for (int i = 0; i < 4 && rx->RXCount() == 0; ++i) sleep_ms(5);
    }
    return 1;
}

void CSubseaLink::SendPacket() {
    sleep_ms(5);
    CSerial* tx = GetTxPort();
    if (CSensor::GetSCUType() >= 1) {
        // The prefix holds the packet size, so it has to be built after encoding and written
        // before the packet.
        const auto prefix = FrameEncoder::control_unit_prefix(CSensor::GetM3A0Mode(), m_packet.size());
        (void)tx->Write(prefix.data(), 3);
        CSensor::Log(1, prefix.data(), 3, m_nAddress);
    }
    (void)tx->Write(m_packet.data(), static_cast<unsigned>(m_packet.size()));
    CSensor::Log(1, m_packet.data(), static_cast<int>(m_packet.size()), m_nAddress);
    // Part of an earlier reply is thrown away, and state 0 makes the next frame a status.
    m_decoder.reset();
    m_nRxState = 0;
}

// --- Replies -------------------------------------------------------------------------
void CSubseaLink::decode_status(const uint8_t* b) {
    // Reads eight bytes with the high byte first in each word; take_reply has checked the size.
    // Bytes 4 and 5 are the bearing.
    m_wStatus = static_cast<uint16_t>(b[0] << 8 | b[1]);
    m_wStatus2 = static_cast<uint16_t>(b[2] << 8 | b[3]);
    m_wStatus3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    if (m_nSync == 2) m_nSync = 1;
    // State 7 waits for the data reply, while state 14 means that this exchange is complete with
    // no samples to come.
    m_nRxState = (m_wStatus & 0x0001) ? 14 : 7;
    m_bDataLeadSeen = false;
    if (m_wStatus & 0x0002) {
        ++m_nDownlinkErrors;  // refused: the unacknowledged commands go again with the next packet
    } else {
        m_nSentCount = 0;
        if (m_bBitsPending) {
            // The new width must be in force before the data reply of this ping arrives, because
            // its expected length and its unpacking depend on it. After a refusal the pending flag
            // stays set for the resend.
            m_nBits = m_nBitsReq;
            m_bBitsPending = 0;
        }
        if (m_bSamplesPending) {
            m_nSamples = m_nSamplesReq;
            m_bSamplesPending = 0;
        }
    }
    // This bit ends the ping without samples, so PollHead will not wait for them.
    if (m_wStatus & 0x0020) m_nSync = 0;
    const uint32_t ramBad = (m_wStatus & 0x0200) ? 1 : 0;
    const uint32_t strobeBad = (m_wStatus & 0x0400) ? 1 : 0;
    if (ramBad != m_bRamBad || strobeBad != m_bStrobeBad) m_bStatusChanged = 1;
    m_bRamBad = ramBad;
    m_bStrobeBad = strobeBad;

    // A raw bearing is one turn: 10 bits.
    const unsigned raw = static_cast<unsigned>(b[4] << 8 | b[5]) & 0x3FF;
    const int offsetSteps = static_cast<int>((std::min<unsigned>(m_nHeadOffset, 359) * 1024 + 180) / 360);
    // Undoes command 6: transform first, then take off the offset. Raw 100 on axis 1 with a 90
    // degree offset (256 steps) gives -156.
    int bearing = static_cast<int>(TransformBearing(static_cast<uint16_t>(raw), m_nHeadAxis) & 0x3FF) - offsetSteps;
    // The remainder of a negative number is negative, hence the extra turn: -156 becomes 868.
    bearing = ((bearing % 1024) + 1024) % 1024;
    m_Line.m_nHeadBearing = static_cast<uint16_t>(bearing);

    // From now on PollHead uses the normal time-out instead of resetting the link.
    m_bStatusSeen = 1;
    if (m_bCommsFailed) mark_ok();
}

// The state decides whether a frame is a status or samples. On false, TakeBytes counts an error
// and goes back to waiting for a status.
bool CSubseaLink::take_reply(std::span<const uint8_t> body) {
    std::size_t skip = 0;
    if (CSensor::IsMultiDrop()) {
        // On the bus a reply names its sender: [own address, FF], then the payload.
        if (body.size() < 2 || body[0] != m_nAddress || body[1] != 0xFF) return false;
        skip = 2;
    }
    const auto payload = body.subspan(skip);
    if (m_nRxState != 7) {
        if (payload.size() != 8) return false;
        decode_status(payload.data());
        return true;
    }
    // Bounds the copy to the line's sample array.
    const std::size_t n = std::min<std::size_t>(payload.size(), sonar::kMaxSamples);
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), m_Line.m_Samples);
    m_nSync = 0;
    UnpackSamples();
    m_nRxState = 14;
    ++m_unpackedThisCall;
    // Called last, so the receiver finds the line unpacked and the state complete.
    if (m_onPing) m_onPing();
    return true;
}

// Expands the packed bytes within the same array, in which they fill the front.
void CSubseaLink::UnpackSamples() {
    const unsigned bits = sonar::valid_bits(m_nBits) ? m_nBits : 4;
    const unsigned per = 8 / bits;
    const unsigned width = bits == 3 ? 4 : bits;  // 3-bit samples travel in nibbles
    const unsigned mask = (1u << bits) - 1;
    const double top = static_cast<double>(mask);
    const unsigned packed = packed_bytes();
    uint8_t* s = m_Line.m_Samples;
    // Runs from the end backwards: output for byte i lands at i * per or later, so bytes still to
    // be read are not overwritten.
    for (unsigned i = packed; i-- > 0;) {
        const uint8_t byte = s[i];
        for (unsigned k = per; k-- > 0;) {
            const unsigned index = i * per + k;
            if (index >= sonar::kMaxSamples) continue;
            // The first sample sits in the high bits: 0xA3 at 4 bits gives 10 and then 3.
            const unsigned value = (byte >> ((per - 1 - k) * width)) & mask;
            // Spreads each width over the levels 10 to 127: at 4 bits, 0 gives 10, 3 gives 33, 10
            // gives 88 and 15 gives 127.
            const unsigned level = static_cast<unsigned>(std::trunc(value * 117.0 / top + 10.0));
            s[index] = static_cast<uint8_t>(std::min(level, 127u));
        }
    }
    // Removes the tail of an earlier, longer line. Zero lies below the lowest level of a received
    // sample, which is 10.
    for (unsigned i = packed * per; i < sonar::kMaxSamples; ++i) s[i] = 0;
    m_Line.m_nWindowStart = m_nWindowStart;
    m_Line.m_nWindowEnd = m_nWindowEnd;
}

// Feeds bytes one at a time, because a status ending in the middle of the buffer changes what the
// next byte may be. Returns the number of lines completed by this call.
int CSubseaLink::TakeBytes(const uint8_t* data, std::size_t size) {
    const int before = m_unpackedThisCall;
    for (std::size_t i = 0; i < size; ++i) {
        // Start bytes 55 AA: a 0x55 followed by anything else is a broken reply (a repeated
        // 0x55 may still begin one). Bytes before a status reply that are no start byte are
        // skipped.
        if (m_decoder.start_pending() && data[i] != orvek::sensor::kFrameStart2 &&
            data[i] != orvek::sensor::kFrameStart1) {
            ++m_nReplyErrors;
            m_nRxState = 0;
        }
        // Between the status and the data reply only the data reply's start may come (its frame's
        // leading FF once, then 55): any other byte is a reply error and the ping is dropped (the
        // data reply that follows no longer has its status and is refused as one more error).
        if (m_nRxState == 7 && !m_decoder.in_frame() && !m_decoder.start_pending() &&
            data[i] != orvek::sensor::kFrameStart1) {
            // One FF is let through per status; decode_status clears the flag. A second FF counts
            // as an error.
            if (data[i] == orvek::sensor::kFrameStart0 && !m_bDataLeadSeen) {
                m_bDataLeadSeen = true;
            } else {
                ++m_nReplyErrors;
                m_nRxState = 0;
            }
        }
        switch (m_decoder.push(data[i])) {
        case FrameDecoder::Event::Frame:
            if (!take_reply(m_decoder.body())) {
                ++m_nReplyErrors;
                m_nRxState = 0;
            }
            break;
        case FrameDecoder::Event::Error:
            ++m_nReplyErrors;
            m_nRxState = 0;
            break;
        case FrameDecoder::Event::None: break;
        }
    }
    return m_unpackedThisCall - before;
}

// Reads until a cycle is complete, the line falls silent or a bound is reached, and often sends
// the next request itself. Returns 1 if at least one line of samples was unpacked.
int CSubseaLink::ReceiveReplies(int ping) {
    m_unpackedThisCall = 0;
    // Silence is measured on the link's clock, but the overall bound uses the system's steady
    // clock, so a replaced clock that stands still cannot keep the loop running.
    const auto linkSeconds = [this] { return m_clock ? m_clock() : monotonic_seconds(); };
    const double started = monotonic_seconds();
    std::size_t total = 0;
    uint8_t buffer[1024];
    for (;;) {
        if (monotonic_seconds() - started > kReceiveBoundSeconds || total > kReceiveBoundBytes) break;
        CSerial* rx = GetRxPort();
        const bool bus = CSensor::IsMultiDrop() != 0;
        // The status has come, but no samples are on their way and the line is quiet, so a sync is
        // sent for this ping. With common ping sync none is sent from here.
        if (bus && rx->RXCount() == 0 && m_nSync == 1 && (m_nRxState == 0 || m_nRxState == 14)) {
            if (m_unpackedThisCall) break;
            if (!CSensor::PingSync()) SendCommand(0, 1);
        }
        const int n = rx->Read(buffer, sizeof buffer);
        if (n <= 0) {
            CSensor::Log(0, buffer, 0, m_nAddress);
            if (!rx->m_strPortText.empty()) {
                // Emptying the text makes a port error get reported once instead of at each read
                // without data.
                rx->m_strPortText.clear();
                if (!m_bCommsFailed) m_bStatusChanged = 1;
                m_bCommsFailed = 1;
                set_status(sonar::kTextPortFailed);
                break;
            }
            // Idle only when no reply has begun: a status or data reply cut between two reads
            // (or an escape waiting for its partner) is read on for up to 0.11 s of silence.
            if (m_nRxState == 0 && !m_decoder.in_frame() && !m_decoder.start_pending()) break;
            if (linkSeconds() - m_lastBytes > 0.11) break;
            for (int i = 0; i < 4 && rx->RXCount() == 0; ++i) sleep_ms(5);
            continue;
        }
        total += static_cast<std::size_t>(n);
        m_lastBytes = linkSeconds();
        CSensor::Log(0, buffer, n, m_nAddress);
        TakeBytes(buffer, static_cast<std::size_t>(n));
        // The self-test counts as done at the first status with good RAM. OpenPorts repeats the
        // test, but m_bStrobeReported is not cleared there, so the message box does not come back.
        if (!m_bSelfTestDone && m_bStatusSeen && !m_bRamBad) {
            m_bSelfTestDone = 1;
            if (m_bStrobeBad && !m_bStrobeReported) {
                m_bStrobeReported = 1;
                orvek::sensor::ui().message_box("Warning", "Headstrobe Test Failed",
                                                orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
            }
        }
        // With this bit set no samples will follow, so the loop does not wait for them. Otherwise
        // it reads on until the self-test has passed and the exchange is complete.
        if (m_wStatus & 0x0020) {
            if (m_nRxState != 14) break;
        } else if (!m_bSelfTestDone || m_nRxState != 14) {
            continue;
        }
        // Cycle complete.
        m_tLastReply = now_seconds();
        // Makes the count cover an unbroken run of time-outs, which PollHead relies on for its
        // reset.
        m_nConsecTimeouts = 0;
        if (!bus) {
            // Off the bus the next request leaves at once, and its reply is read by a later call.
            SendCommand(ping ? 1 : 0, 0);
            break;
        }
        if (m_nSync == 0) {
            if (CSensor::PingSync() && CSensor::NumSensorsInUse() > 1) {
                // With several sensors on a common ping sync, no new request is sent here after a
                // line was unpacked or when the status bit 0x0020 is set.
                if (!m_unpackedThisCall && !(m_wStatus & 0x0020)) SendCommand(ping ? 1 : 0, 0);
            } else {
                SendCommand(ping ? 1 : 0, 0);
            }
        }
        if (CSensor::PingSync() || (m_wStatus & 0x0020)) break;
    }
    return m_unpackedThisCall ? 1 : 0;
}

// One step of the link: reset while no status has been seen, time-out while a ping is open,
// otherwise a new request; then it reads what has arrived. Returns 1 when a line was unpacked.
int CSubseaLink::PollHead(int ping) {
    if (!m_bPortsOk) return 0;
    const int64_t now = now_seconds();
    if (!m_bStatusSeen) {
        // Spaces the resets, leaving the head more than two seconds to answer each one.
        if (now - m_tLastReset > 2) {
            m_tLastReset = now;
            // The empty id keeps the current sensor and sets its bus address again.
            AssignSensorAddress(std::string(), 0, 0, 0);
            QueueDefaultCommands();
            SendCommand(0, 0);
            mark_failed();
        }
    } else if (m_nSync != 0) {
        if (now - m_tLastReply > static_cast<int64_t>(m_nTimeout)) {
            ++m_nTimeouts;
            ++m_nConsecTimeouts;
            // Timeouts 1 to 4 resend, the fifth in a row starts over with the full command list.
            if (m_nConsecTimeouts % 5 == 0) {
                ++m_nResets;
                m_bStatusSeen = 0;  // the next call resets the link
            } else {
                // Gives the repeated request a full waiting time of its own.
                m_tLastReply = now;
                SendCommand(ping, 0);
            }
            mark_failed();
        }
    } else {
        set_status(sonar::kTextCommsOk);
        // Without a ping, a sync or queued or unacknowledged commands there is no request, so
        // nothing is read either.
        if (!SendCommand(ping, 0)) return 0;
    }
    return ReceiveReplies(ping);
}

// Off the bus there is no address to set and the call succeeds at once. The second and fourth
// parameters are ignored.
int CSubseaLink::AssignSensorAddress(const std::string& id, uint8_t, uint8_t address, int) {
    if (!CSensor::IsMultiDrop()) return 1;
    if (!id.empty()) {
        m_nAddress = CSensor::GetSensorAddress(id);
        if (m_nAddress == 0) {
            // Accepted without bus traffic; the sensor id stays as it was, while m_nAddress is
            // already 0.
            if (id == "Demo Mode") return 1;
            char text[128];
            // A long id is cut to fit the buffer.
            std::snprintf(text, sizeof text, "Unknown sensor ID %s.", id.c_str());
            orvek::sensor::ui().message_box("Benthix", text, orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
            return 0;
        }
        m_strSensorId = id;
    }
    unsigned char reply[1024];
    unsigned int length = sizeof reply;
    // An address passed in takes precedence; 0 selects the stored one.
    return CSensor::SetMultiDropAddress(m_strSensorId.c_str(), address ? address : m_nAddress, 0, 0, reply, &length);
}
