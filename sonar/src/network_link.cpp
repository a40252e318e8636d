// Network link of the sonar: sonar data and commands shared with other sonar programs
// through the message broker, and the navigation inputs received from it.
//
// The sonar registers as "BX.SONAR" without a notify thread while its current head's network
// mode is server (1) or client (2); received messages are fetched by polling in the turn. A
// server publishes every ping line as "PRX~SonarData" and every parameter change as
// "PRX~SonarCmd"; a client follows one server, draws its pings, mirrors its parameters and
// sends its own changes to it under the server's host name as sub-key.
#include "sonar/network_link.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

namespace sonar::net {

namespace {
// Writes the low byte first whatever the byte order of the machine: 0x1234 becomes 0x34, 0x12.
// get16 is its inverse, and every 16-bit field in both message bodies goes through this pair.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

/// Characters no part of an exact client key may hold.
bool key_part_ok(const std::string& part) {
    // Refusing the separator and characters such as '*' and '?' makes sure that an accepted part
    // is a plain name. The unsigned type matters below: bytes from 0x80 up would be negative in a
    // signed char and count as control characters.
    if (part.empty() || part.size() > 127) return false;
    for (unsigned char c : part) {
        if (c < 0x20 || c == 0x7F || std::strchr(",:&@[]?*|!^ ", c) != nullptr) return false;
    }
    return true;
}
}  // namespace

// Lays out the id, a zero byte, three 16-bit fields from offset 2, and the samples from offset 8.
// DecodeData relies on the same offsets, so both must change together.
SONAR_API void EncodeData(const SonarData& in, uint8_t out[kDataSize]) {
    out[0] = kIdPing;
    out[1] = 0;
    put16(out + 2, in.m_nWindowStart);
    put16(out + 4, in.m_nWindowEnd);
    put16(out + 6, in.m_nHeadBearing);
    std::memcpy(out + 8, in.m_Samples, kDataSamples);
}

SONAR_API bool DecodeData(const uint8_t* data, std::size_t size, SonarData* out) {
    // Only a body of exactly kDataSize bytes is taken. NetworkClient uses this to have truncated
    // messages refused, by passing a size that cannot match.
    if (!data || !out || size != kDataSize) return false;
    out->m_nWindowStart = get16(data + 2);
    out->m_nWindowEnd = get16(data + 4);
    // Masking keeps the bearing inside one turn whatever was sent: 1030 becomes 6.
    out->m_nHeadBearing = static_cast<uint16_t>(get16(data + 6) & 1023u);  // one turn is 1024 steps
    std::memcpy(out->m_Samples, data + 8, kDataSamples);
    return true;
}

// Id, a zero byte, then two 16-bit values; commands with one value or none leave the rest at the
// defaults of SonarCmd.
SONAR_API void EncodeCmd(const SonarCmd& in, uint8_t out[kCmdSize]) {
    out[0] = in.m_nId;
    out[1] = 0;
    put16(out + 2, in.m_nValue);
    put16(out + 4, in.m_nValue2);
}

// Checks the size but not the id. An id without a case in net_apply falls through to its default
// and does nothing.
SONAR_API bool DecodeCmd(const uint8_t* data, std::size_t size, SonarCmd* out) {
    if (!data || !out || size != kCmdSize) return false;
    out->m_nId = data[0];
    out->m_nValue = get16(data + 2);
    out->m_nValue2 = get16(data + 4);
    return true;
}

// The ids NetworkServer may send as commands. NetworkRefresh depends on this table to drop the
// gaps in the range it runs through, and a new command needs an entry here as well as a case in
// NetworkServer and in net_apply.
SONAR_API bool IsCommandId(unsigned id) noexcept {
    switch (id) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 10:
    case 14:
    case 15:
    case 16:
    case 20:
    case 22:
    case 31:
    case 36:
    case 43:
    case 52:
    case 60:
    case 61:
    case 62:
    case 103:
    case 104:
    case 105:
    case 106: return true;
    default: return false;
    }
}

// Splits host:application:instance:message at the colons. "SHIP1:BX.SONAR:2:PRX~SonarData" gives
// the host SHIP1, the application BX.SONAR and instance 2. The result is written only on success,
// and out may be null when just the form is to be tested.
SONAR_API bool ParseServerKey(const std::string& key, ServerKey* out) {
    if (key.size() >= 256) return false;
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t colon = key.find(':', from);
        parts.push_back(key.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() != 4 || parts[3] != kDataMessage) return false;
    if (!key_part_ok(parts[0]) || !key_part_ok(parts[1])) return false;
    const std::string& inst = parts[2];
    // Nine digits at most keep the sum below within 32 bits, as 999999999 still fits.
    if (inst.empty() || inst.size() > 9) return false;
    uint32_t n = 0;
    for (char c : inst) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    // Instance 0 is refused, also when written as "000".
    if (n == 0) return false;
    if (out) {
        out->m_strHost = parts[0];
        out->m_strApplication = parts[1];
        out->m_nInstance = n;
    }
    return true;
}

// Accepts host:message, such as "SHIP1:PRX~SonarData". A four-part key fails here because what
// stands before the tail still holds colons, so no key matches both forms.
SONAR_API bool ParseOlderServerKey(const std::string& key, std::string* host) {
    const std::string tail = std::string(":") + kDataMessage;
    if (key.size() >= 256 || key.size() <= tail.size() || key.compare(key.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string h = key.substr(0, key.size() - tail.size());
    if (!key_part_ok(h)) return false;
    if (host) *host = h;
    return true;
}

SONAR_API std::vector<std::string> ServersInList(const char* list, std::size_t length) {
    std::vector<std::string> out;
    if (!list) return out;
    const std::size_t n = strnlen(list, length);  // the list ends at its zero byte or its length
    std::size_t from = 0;
    // The comparison includes n so that a last entry without a separator is read and the loop
    // still ends. For "ab\ncd", n is 5: the entries start at 0 and 3, then from becomes 6. Empty
    // entries are tried too and fail the parse.
    while (from <= n) {
        std::size_t end = from;
        while (end < n && list[end] != '\n' && list[end] != ',') ++end;
        std::string entry(list + from, end - from);
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        // Other publications on the list fail the parse and are left out; the rest keep the order
        // of the list.
        if (entry.size() < 256 && ParseServerKey(entry, nullptr)) out.push_back(entry);
        from = end + 1;
    }
    return out;
}

}  // namespace sonar::net

using namespace sonar;

// Milliseconds to wait between giving up a registration and making the next; zero or less skips
// the wait, as for the server list below.
int CSonar::s_nNetReconnectWaitMs = 1000;
int CSonar::s_nNetServerListWaitMs = 3000;

namespace {

/// The process holds a broker registration made by a sonar (navigation subscriptions are made
/// only then, so a sonar with the network off causes no broker traffic).
std::atomic<int> g_nNetRegistrations{0};

void net_box(const char* text) {
    orvek::sensor::ui().message_box(sonar::kAppCaption, text, orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
}

// Blocks the calling thread for the whole time.
void wait_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/// Sets a flag for the life of a scope.
struct Applying {
    // The destructor clears the flag instead of restoring its earlier value, so guards on the same
    // flag must not be nested: the inner one would end the outer one's protection.
    explicit Applying(uint32_t& flag) : m_flag(flag) { m_flag = 1; }
    ~Applying() { m_flag = 0; }
    Applying(const Applying&) = delete;
    Applying& operator=(const Applying&) = delete;
    uint32_t& m_flag;
};

// Takes the subscription apart again from the stored key, with the same host, application and
// instance and no message name, as SetNetwork made it.
bool unsubscribe_server(const std::string& key) {
    net::ServerKey k;
    if (!net::ParseServerKey(key, &k)) return false;
    return PX_UnsubscribeMessage(k.m_strHost.c_str(), k.m_strApplication.c_str(), k.m_nInstance, nullptr, nullptr) != 0;
}

// A null name becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string own_host() {
    const char* h = PX_HostName();
    return h ? std::string(h) : std::string();
}

}  // namespace

// --- Mode and connection --------------------------------------------------------------------------
void CSonar::SetNetwork(uint8_t mode, const std::string& serverKey) {
    // An unknown mode counts as off.
    if (!valid_network_mode(mode)) mode = 0;
    std::string key = serverKey;
    net::ServerKey server;
    bool follow = false;
    std::string olderHost;  // the older key form names a host: its server is looked up in the list
    if (mode == 2 && !key.empty()) {
        // A key from a document or a list is followed only when it names exactly one server.
        follow = net::ParseServerKey(key, &server);
        if (!follow && !net::ParseOlderServerKey(key, &olderHost)) {
            StatusMsg(net::kTextBadServerKey);
            key.clear();
        }
    }
    // Applying the same settings again leaves a running connection alone. The comparison comes
    // after the key check, so a malformed key counts as an empty one.
    if (mode == m_pCfg->m_nNetworkMode && key == m_pCfg->m_strServerKey) return;
    if (m_bNetConnected && key != m_pCfg->m_strServerKey && !m_strNetFollowing.empty()) {
        unsubscribe_server(m_strNetFollowing);
        m_strNetFollowing.clear();
    }
    // Stored before connecting, because NetworkConnect and NetworkServer take the mode from the
    // configuration.
    m_pCfg->m_nNetworkMode = mode;
    m_pCfg->m_strServerKey = key;
    if (mode == 0) {
        if (m_bNetConnected) NetworkDisconnect();
        return;
    }
    // A change of mode or key always gives up the old registration and makes a new one, instead of
    // altering the live one.
    if (m_bNetConnected) {
        NetworkDisconnect();
        wait_ms(s_nNetReconnectWaitMs);
    }
    NetworkConnect();
    // The flag is tested and not the return value: a client that could not get the server list
    // returns 0 but stays registered, and can still follow a server named by a full key.
    if (!m_bNetConnected) return;
    std::string followKey = key;
    // Needs the list that NetworkConnect has just filled. The first server on the wanted host is
    // taken, and the parse leaves its parts in server for the subscription below. If none is
    // listed, follow stays false and the client remains connected without a server.
    if (mode == 2 && !olderHost.empty()) {
        for (const std::string& listed : m_arrServers) {
            if (net::ParseServerKey(listed, &server) && server.m_strHost == olderHost) {
                follow = true;
                followKey = listed;
                break;
            }
        }
    }
    if (mode == 2 && follow) {
        m_strServerHost = server.m_strHost;
        if (!PX_SubscribeMessage(server.m_strHost.c_str(), server.m_strApplication.c_str(), server.m_nInstance, nullptr,
                                 nullptr, 0, 0)) {
            net_box(net::kTextSubscribeServerFailed);
        } else {
            // Must be set before the full-state request below, since NetworkServer sends nothing
            // for a client that follows no server. After a failed subscription the request is
            // therefore dropped.
            m_strNetFollowing = followKey;
        }
        // Commands are published under the server's host name because the server subscribes to
        // them under that sub-key.
        if (!PX_PublishMessage(net::kCmdMessage, m_strServerHost.c_str(), nullptr, 0))
            net_box(net::kTextPublishCmdFailed);
        // Asks the server for its present parameters; without this the client would learn each one
        // only when it next changes.
        NetworkServer(net::kIdFullState);
    }
    // Done for servers and clients alike, and only after connecting: CoreServices::Subscribe does
    // nothing while no registration is held.
    ResetNav(m_strPositionInput, m_strDepthInput, m_strHeadingInput);
}

// Returns 1 when the connection is complete. A 0 means the network is off, the registration
// failed, or the server list could not be read; in the last case m_bNetConnected remains set.
int CSonar::NetworkConnect() {
    const uint8_t mode = m_pCfg->m_nNetworkMode;
    if (mode == 0) return 0;
    if (m_bNetConnected) NetworkDisconnect();
    uint32_t instance = 0;
    if (!PX_RegisterClient(net::kClientName, &instance, PX_NO_THREAD, 0)) {
        net_box(net::kTextConnectFailed);
        m_bNetConnected = 0;
        return 0;
    }
    m_bNetConnected = 1;
    // Opens the way for navigation subscriptions; NetworkDisconnect takes the count back.
    ++g_nNetRegistrations;
    if (mode == 1) {
        // A failed publish or subscribe is reported but does not end the connection, so the other
        // direction can still work.
        if (!PX_PublishMessage(net::kDataMessage, nullptr, nullptr, 0)) net_box(net::kTextPublishDataFailed);
        if (!PX_PublishMessage(net::kCmdMessage, nullptr, nullptr, 0)) net_box(net::kTextPublishCmdFailed);
        const std::string host = own_host();
        // No host, application or instance is given, so commands from any sender arrive as long as
        // they carry this host's name as sub-key.
        if (!PX_SubscribeMessage(nullptr, nullptr, 0, net::kCmdMessage, host.c_str(), 0, 0))
            net_box(net::kTextSubscribeCmdFailed);
        // Sends the whole parameter set once, so that clients already listening match this server
        // from the start.
        NetworkRefresh();
        return 1;
    }
    // Client: the servers on the broker's message list, once the brokers have exchanged lists.
    m_arrServers.clear();
    wait_ms(s_nNetServerListWaitMs);
    std::vector<char> list(4096);
    uint32_t length = 0;
    // The buffer doubles from 4096 bytes until the list fits. The last doubling goes from 8 to 16
    // MiB; if that is still too small, the attempt ends with the message below.
    while (true) {
        length = 0;
        if (PX_Command(PX_CMD_GET_PUBLICATION_LIST, nullptr, 0, list.data(), static_cast<uint32_t>(list.size()),
                       &length))
            break;
        // Read straight after the failed call, before another call can replace the error value.
        const uint32_t error = orvek::platform::last_error();
        // The low five bits are masked off because they only say which buffer was too small, as
        // PX_TOO_SMALL_DATA does in NetworkClient.
        if ((error & ~0x1Fu) == PX_E_TOO_SMALL && list.size() < (16u << 20)) {
            list.assign(list.size() * 2, '\0');
            continue;
        }
        net_box(net::kTextNoMessageList);
        return 0;
    }
    // The reported length is capped at the buffer size, so the scan cannot run past the end.
    m_arrServers = net::ServersInList(list.data(), std::min<std::size_t>(length, list.size()));
    services().RefreshPanel(*this);
    return 1;
}

// Undoes whichever subscription is held: a followed server's, or otherwise the command
// subscription under this host's name. This comes before unregistering, while the broker still
// knows the client. Returns 0 when there was nothing to disconnect.
int CSonar::NetworkDisconnect() {
    if (!m_bNetConnected) return 0;
    if (!m_strNetFollowing.empty()) {
        unsubscribe_server(m_strNetFollowing);
        m_strNetFollowing.clear();
    } else {
        const std::string host = own_host();
        PX_UnsubscribeMessage(nullptr, nullptr, 0, net::kCmdMessage, host.c_str());
    }
    PX_UnregisterClient();
    m_bNetConnected = 0;
    // Drops a half-made remote zoom box, so that a 104 after reconnecting does not pair with a
    // point from the old connection.
    m_bNetAnchor = 0;
    if (g_nNetRegistrations > 0) --g_nNetRegistrations;
    return 1;
}

// --- Sending ----------------------------------------------------------------------------------------
void CSonar::NetworkRefresh() {
    // Runs over all numbers and lets NetworkServer discard those that are not commands. Ending at
    // 101 leaves out 103 to 106, the cursor and zoom actions, which are events and not lasting
    // state.
    for (unsigned id = 0; id <= 101; ++id) {
        // A full-state request must not be part of its own answer, or two programs could go on
        // asking each other without end.
        if (id == net::kIdPing || id == net::kIdFullState) continue;
        NetworkServer(static_cast<uint8_t>(id));
    }
}

// Sends the present value of one parameter, or the current ping line for the ping id. The values
// are read from the configuration here, so the caller must have stored a change before calling.
// Returns 1 only if a message went out.
int CSonar::NetworkServer(uint8_t id) {
    // While a received command is being applied nothing is sent, otherwise the change would go
    // back to its sender and could circle between the programs.
    if (!m_bNetConnected || m_bNetApplying) return 0;
    CSubseaCfg& c = *m_pCfg;
    if (id == net::kIdPing) {
        PingLine& line = m_pLink->m_Line;
        line.m_nNetId = net::kIdPing;
        // The line is stamped with the window in force now, so receivers can fit the samples to
        // their own range.
        line.m_nWindowStart = c.m_nWindowStart;
        line.m_nWindowEnd = c.m_nWindowEnd;
        net::SonarData d;
        d.m_nWindowStart = line.m_nWindowStart;
        d.m_nWindowEnd = line.m_nWindowEnd;
        d.m_nHeadBearing = line.m_nHeadBearing;
        std::memcpy(d.m_Samples, line.m_Samples, net::kDataSamples);
        uint8_t body[net::kDataSize];
        net::EncodeData(d, body);
        if (!PX_SendMessage(net::kDataMessage, nullptr, body, sizeof body)) {
            StatusMsg(net::kTextSendDataFailed);
            return 0;
        }
        // Received messages are fetched after each ping sent, so a server handles its clients'
        // commands at the pace of its own scan.
        NetworkClient();
        return 1;
    }
    if (!net::IsCommandId(id)) return 0;
    // A client that follows no server has nowhere to send.
    if (c.m_nNetworkMode == 2 && m_strNetFollowing.empty()) return 0;
    net::SonarCmd cmd;
    cmd.m_nId = id;
    switch (id) {
    case 3: cmd.m_nValue = c.m_nGain; break;
    case 4: cmd.m_nValue = c.m_bAutoGain; break;
    case 5: cmd.m_nValue = c.m_nSectorSize; break;
    case 6: cmd.m_nValue = c.m_nSectorCentre; break;
    case 7: cmd.m_nValue = c.m_nScanMode; break;
    case 10: cmd.m_nValue = c.m_nRange; break;
    case 14: cmd.m_nValue = c.m_nSpeedOfSound; break;
    case 15: cmd.m_nValue = static_cast<uint16_t>(c.m_bReverse & 0xFFFFu); break;
    case 16: cmd.m_nValue = c.m_nBitsReq; break;
    case 20: cmd.m_nValue = c.m_nTvgLaw; break;
    case 22: cmd.m_nValue = c.m_nTxPower; break;
    case 31:
        // Type and frequency travel together because SetHeadType takes both at the receiving end.
        cmd.m_nValue = c.m_nHeadType;
        cmd.m_nValue2 = c.m_nFrequency;
        break;
    case 43:
        if (!m_pGr) return 0;  // the origin belongs to a view
        cmd.m_nValue = m_pGr->m_nOrigin;
        break;
    case 52: cmd.m_nValue = c.m_nScanRate; break;
    case 60: cmd.m_nValue = c.m_nHeadAxis; break;
    case 61: cmd.m_nValue = c.m_nHeadOffset; break;
    case 62: cmd.m_nValue = c.m_nAddress; break;
    case 103:
    case 104:
        // Sent in tenths with the rest cut off: a range of 12.34 goes out as 123 and arrives as
        // 12.3. The step through int32_t is needed because converting a negative double straight
        // to an unsigned type is undefined.
        cmd.m_nValue = static_cast<uint16_t>(static_cast<int32_t>(m_dCursorRange * 10.0));
        cmd.m_nValue2 = static_cast<uint16_t>(static_cast<int32_t>(m_dCursorBearing * 10.0));
        break;
    default: break;  // 36, 105, 106 carry no value
    }
    uint8_t body[net::kCmdSize];
    net::EncodeCmd(cmd, body);
    // A client addresses its server by host name; a server sends without a sub-key, matching how
    // each side published the message in SetNetwork and NetworkConnect.
    const char* subKey = c.m_nNetworkMode == 2 ? m_strServerHost.c_str() : nullptr;
    if (!PX_SendMessage(net::kCmdMessage, subKey, body, sizeof body)) {
        StatusMsg(net::kTextSendCmdFailed);
        return 0;
    }
    return 1;
}

// --- Receiving -------------------------------------------------------------------------------------
void CSonar::net_remote_point(uint16_t range10, uint16_t bearing10, int* x, int* y) const {
    // Turns tenths back into units and then into view coordinates. It uses m_pGr unchecked, so
    // callers must first make sure that the view exists and is ready.
    m_pGr->PolarToXY(range10 / 10.0, bearing10 / 10.0, x, y);
}

// Applies one received command through the same setters as a local change. It must run under the
// Applying guard, which keeps those setters from sending the change out again.
void CSonar::net_apply(uint8_t id, uint16_t value, uint16_t value2) {
    // For parameters of 8 bits only the low byte counts: 0x0105 is taken as 5.
    const auto byte = static_cast<uint8_t>(value & 0xFF);
    switch (id) {
    case 3: SetGain(byte); break;
    case 4: SetAutoGain(byte); break;
    case 5: SetSectorSize(value); break;
    case 6: SetSectorCentre(value, 0); break;
    case 7: SetScanMode(byte); break;
    case 10: SetRange(value); break;
    case 14: SetSpeedOfSound(value); break;
    case 15:
        // SetReverse takes no value and toggles, so it is called only when the states differ. A
        // repeated message then changes nothing.
        if ((value != 0) != (m_pCfg->m_bReverse != 0)) SetReverse();
        break;
    case 16: SetSampleRes(byte); break;
    case 20: SetTvgLaw(byte); break;
    case 22: SetTxPower(byte); break;
    case 31: SetHeadType(byte, value2); break;
    case 43: SetOrigin(byte); break;
    case 52: SetScanRate(byte); break;
    case 60: SetHeadAxis(byte); break;
    case 61: SetHeadOffset(value); break;
    case 103:
        // The remote cursor: the readouts and marker lines follow it; it is also the anchor of a
        // zoom box that a following 104 completes.
        if (m_pGr && m_pGr->IsReady()) {
            int x = 0, y = 0;
            net_remote_point(value, value2, &x, &y);
            m_dCursorRange = value / 10.0;
            m_dCursorBearing = value2 / 10.0;
            // While the operator is dragging a zoom box the remote cursor does not move it; the
            // position is still kept as anchor.
            if (!m_pGr->m_bZoomBox) m_pGr->TrackMouse(x, y);
            m_bNetAnchor = 1;
            m_nNetAnchorX = x;
            m_nNetAnchorY = y;
        }
        break;
    case 104:
        if (m_pGr && m_pGr->IsReady()) {
            int x = 0, y = 0;
            net_remote_point(value, value2, &x, &y);
            // Without a preceding 103 the first 104 serves as the anchor and the next one
            // completes the box.
            if (!m_bNetAnchor) {
                m_bNetAnchor = 1;
                m_nNetAnchorX = x;
                m_nNetAnchorY = y;
                break;
            }
            // Used up before the test below, so a refused box does not leave its corner behind for
            // a later one.
            m_bNetAnchor = 0;
            if (m_pGr->m_bZoom || m_pGr->m_bZoomBox) break;  // the operator's own box wins
            // Repeats the steps of a box drawn by hand: start, move, end. The zoom is switched on
            // only if the view accepts the box.
            m_pGr->StartZoomBox({m_nNetAnchorX, m_nNetAnchorY});
            m_pGr->TrackMouse(x, y);
            if (m_pGr->EndZoomBox({x, y})) SetZoom(1);
        }
        break;
    case 105: SetZoom(0); break;
    case 106: SetZoom(1); break;
    default: break;  // 62 and ids outside the table do nothing
    }
}

// Fetches at most kNetMessagesPerTurn waiting messages, so heavy traffic cannot hold up the turn;
// what is left waits for the next call. Returns 0 only when not connected.
int CSonar::NetworkClient() {
    if (!m_bNetConnected) return 0;
    static thread_local std::vector<uint8_t> data(4096);
    for (int turn = 0; turn < kNetMessagesPerTurn; ++turn) {
        // A wait of zero returns at once, so an empty queue costs no time.
        if (!PX_WaitForMessage(0)) break;
        char host[32] = {}, application[32] = {}, message[32] = {}, subKey[32] = {};
        uint32_t instance = 0, value = 0, length = 0;
        bool cut = false;
        if (!PX_ReceiveMessage(host, sizeof host, application, sizeof application, &instance, message, sizeof message,
                               subKey, sizeof subKey, &value, data.data(), static_cast<uint32_t>(data.size()),
                               &length)) {
            const uint32_t error = orvek::platform::last_error();
            if ((error & ~0x1Fu) != PX_E_TOO_SMALL) {
                // Only an empty queue or a lost registration ends the turn; any other error uses
                // up one pass and the next message is tried.
                if (error == PX_E_NO_MESSAGE || error == PX_E_NOT_REGISTERED) break;
                continue;  // a notice, not data
            }
            cut = (error & PX_TOO_SMALL_DATA) != 0;  // texts cut short still name the message
        }
        // A message cut short gets a size of 4097, one more than the buffer, which stands for
        // "longer than anything accepted here".
        const std::size_t size = cut ? data.size() + 1 : std::min<std::size_t>(length, data.size());
        const std::string name(message);
        if (name == net::kDataMessage) {
            net::SonarData d;
            if (!cut && net::DecodeData(data.data(), size, &d)) {
                CSubseaCfg& c = *m_pCfg;
                const uint16_t own = std::min<uint16_t>(c.m_nSamples, kMaxSamples);
                const auto theirs = static_cast<uint16_t>(std::min<std::size_t>(own, net::kDataSamples));
                PingLine& line = m_pLink->m_Line;
                line.m_nHeadBearing = d.m_nHeadBearing;
                // Resamples the sender's window onto this sonar's own, so the ping appears at the
                // right range even if the two range settings differ. The line is then stamped with
                // the own window, which its samples now cover.
                StretchCopyData(line.m_Samples, own, c.m_nWindowStart, c.m_nWindowEnd, d.m_Samples, theirs,
                                d.m_nWindowStart, d.m_nWindowEnd);
                line.m_nWindowStart = c.m_nWindowStart;
                line.m_nWindowEnd = c.m_nWindowEnd;
                UpdateImage(1);
                StatusMsg(net::kTextDataReceived);
            } else {
                StatusMsg(net::kTextInvalidData);
            }
            break;  // one ping per turn
        }
        if (name == net::kCmdMessage) {
            net::SonarCmd cmd;
            if (cut || !net::DecodeCmd(data.data(), size, &cmd)) {
                StatusMsg(net::kTextInvalidData);
                continue;
            }
            if (cmd.m_nId == net::kIdFullState) {
                // Answered outside the guard: the answer is what the request asks for.
                NetworkRefresh();
                continue;
            }
            {
                // The guard also covers the panel refresh, so control updates made there are not
                // sent out as new changes.
                Applying guard(m_bNetApplying);
                net_apply(cmd.m_nId, cmd.m_nValue, cmd.m_nValue2);
                services().RefreshPanel(*this);
            }
            continue;
        }
        // The start of a truncated message is not passed on; the input handlers get a null body
        // instead.
        const uint8_t* body = cut ? nullptr : data.data();
        if (name == "RAW~GpsPositionAbs") ProcessGpsMsg(body, size);
        else if (name == "RAW~Bathy") ProcessBathyMsg(body, size);
        else if (name == "RAW~SubSeaDepth") ProcessSubseaDepthMsg(body, size);
        else if (name == "RAW~Sounder") ProcessSounderMsg(body, size);
        else if (name == "RAW~Gyro") ProcessGyroMsg(body, size);
        else StatusMsg(net::kTextNotReceived);
    }
    return 1;
}

// --- The plug-in's own services ---------------------------------------------------------------------
namespace sonar {

void CoreServices::NetworkSend(CSonar& s, int command, int /*value*/) {
    // Numbers outside one byte are dropped, not wrapped: 259 would otherwise turn into 3 and send
    // the gain. The value argument is unused because NetworkServer reads the setting itself.
    if (command >= 0 && command <= 255) s.NetworkServer(static_cast<uint8_t>(command));
}

int CoreServices::NetworkClientStep(CSonar& s) { return s.NetworkClient(); }

void CoreServices::Subscribe(const std::string& message, const std::string& subKey) {
    // The count covers the whole process, so a registration made by one sonar lets the others
    // subscribe as well. A request made before that is dropped and not remembered.
    if (g_nNetRegistrations > 0) PX_SubscribeMessage(nullptr, nullptr, 0, message.c_str(), subKey.c_str(), 0, 0);
}

void CoreServices::Unsubscribe(const std::string& message, const std::string& subKey) {
    if (g_nNetRegistrations > 0) PX_UnsubscribeMessage(nullptr, nullptr, 0, message.c_str(), subKey.c_str());
}

void CoreServices::SetNetwork(CSonar& s, uint8_t mode, const std::string& serverKey) { s.SetNetwork(mode, serverKey); }

}  // namespace sonar
