// CSubseaLink: one sonar head's serial link: command queue, request packets, reply reading, time-outs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sensor/serial.hpp"
#include "sensor/serial_frame.hpp"
#include "sonar/subsea_cfg.hpp"

namespace sonar {

/// Ping line: 8-byte header {u8 network id, u8 (not set), u16 window start cm,
/// u16 window end cm, u16 head bearing 0..1023} and 400 samples (levels 10 to 127, 0 no data).
struct PingLine {
    uint8_t m_nNetId = 0;
    uint8_t m_nSpare = 0;
    uint16_t m_nWindowStart = 0;
    uint16_t m_nWindowEnd = 0;
    uint16_t m_nHeadBearing = 0;
    uint8_t m_Samples[kMaxSamples] = {};
};

/// Head commands and the reply bytes each adds to a packet's length word.
inline constexpr uint8_t kCmdPing = 12;
inline constexpr uint8_t kCmdReverse = 15;
inline constexpr uint8_t kCmdSync = 94;
inline constexpr uint8_t kCmdPingTiming = 1;
inline constexpr uint8_t kCmdTvgCurve = 20;
/// Bytes of a command's value (0 for 12, 15, 94; 512 for the TVG curve); -1 for an unknown id.
[[nodiscard]] SONAR_API int command_value_bytes(uint8_t id) noexcept;
/// Reply bytes a command adds to the packet's length word (value bytes + 1); 0 for an unknown id.
[[nodiscard]] SONAR_API int command_reply_bytes(uint8_t id) noexcept;

inline constexpr int kQueueSize = 32;
inline constexpr int kDefaultCommandCount = 18;

/// Monotonic seconds for the link's time-outs: whole seconds for the reply time-outs, fractions for
/// the silence inside a reply.
using LinkClock = std::function<double()>;

/// Status texts of the link.
inline constexpr const char* kTextCommsFailed = "WARNING:Subsea comms has failed.";
inline constexpr const char* kTextCommsOk = "Subsea comms is ok.";
inline constexpr const char* kTextPortFailed = "WARNING:Subsea comms port has failed.";

}  // namespace sonar

/// Head bearing on the head's axis: 0 normal x XOR 0x3FF, 2 profile x XOR 0x200, 1 inverted x.
[[nodiscard]] SONAR_API uint16_t TransformBearing(uint16_t bearing, uint8_t axis) noexcept;
/// Absorption value of the TVG law for a frequency (kHz); -1 above 1200 kHz.
[[nodiscard]] SONAR_API int AbsorptionForFrequency(unsigned kHz) noexcept;
/// One TVG curve (256 entries, 0 to 4095, never falling) for law 0 or 1 and absorption a.
SONAR_API void BuildTvgCurve(uint16_t curve[256], unsigned law, int absorption) noexcept;
/// Both curves of a record for its head frequency; above 1200 kHz the message box
/// "Cannot compute absorption coefficient for frequency." and the curves stay. False then.
SONAR_API bool BuildTvgCurves(CSubseaCfg& cfg);

class SONAR_API CSubseaLink : public CSubseaCfg {
public:
    CSubseaLink();
    ~CSubseaLink() override;
    CSubseaLink(const CSubseaLink&) = delete;
    CSubseaLink& operator=(const CSubseaLink&) = delete;

    std::string m_strSensorId;  ///< the head's 9-character bus identifier
    sonar::PingLine m_Line;     ///< the last ping line
    uint32_t m_nRxPort = 1;     ///< receive (subsea) port number, zero-based
    uint32_t m_nTxPort = 0;     ///< transmit port number
    int64_t m_tLastReset = 0;   ///< whole seconds of the link clock
    int64_t m_tLastReply = 0;
    uint8_t m_nRxState = 0;  ///< 0 waiting for a status, 7 waiting for data, 14 cycle complete
    uint16_t m_wCrc = 0;
    uint16_t m_nReplyLen = 0;   ///< reply bytes asked for by the last packet
    uint16_t m_nPacketLen = 0;  ///< bytes of the last packet as sent
    uint16_t m_wStatus = 0;     ///< last status word
    uint16_t m_wStatus2 = 0;    ///< status words b2 b3 and b6 b7, as received
    uint16_t m_wStatus3 = 0;
    uint32_t m_bSelfTestDone = 0;
    uint32_t m_bStatusSeen = 0;
    uint16_t m_nDownlinkErrors = 0;
    uint16_t m_nReplyErrors = 0;
    uint16_t m_nTimeouts = 0;
    uint16_t m_nConsecTimeouts = 0;
    uint16_t m_nResets = 0;
    uint8_t m_nSync = 0;  ///< 0 idle, 2 a ping request is out, 1 its status arrived
    uint32_t m_bRamBad = 1;
    uint32_t m_bStrobeBad = 1;
    uint32_t m_bCommsFailed = 1;
    uint32_t m_bStatusChanged = 0;
    std::string m_strLinkStatus;
    uint32_t m_bIoEnabled = 1;
    uint32_t m_nTimeout = 2;  ///< reply time-out, seconds
    CSerial m_RxSerial;
    CSerial m_TxSerial;
    uint32_t m_bPortsOk = 0;
    uint32_t m_bPortsChanged = 1;
    uint8_t m_arrPendingCmd[sonar::kQueueSize] = {};
    uint8_t m_arrSentCmd[sonar::kQueueSize] = {};
    uint8_t m_nPendingCount = 0;
    uint8_t m_nSentCount = 0;
    uint32_t m_bBitsPending = 0;
    uint32_t m_bSamplesPending = 0;
    uint32_t m_bStrobeReported = 0;  ///< "Headstrobe Test Failed" was shown

    int OpenPorts();
    void OpenRxPort(uint32_t port);
    void OpenTxPort(uint32_t port);
    CSerial* GetRxPort();
    CSerial* GetTxPort();
    /// Queues a command id once; a full queue drops it. Returns its position.
    uint8_t QueueCommand(uint8_t id);
    void QueueDefaultCommands();
    /// Builds and sends one request packet; 0 when there was nothing to send.
    int SendCommand(int ping, int sync);
    void SendPacket();
    /// One exchange with the head per host turn; 1 when a data reply was unpacked.
    int PollHead(int ping);
    int ReceiveReplies(int ping);
    void UnpackSamples();
    /// Parses received line bytes: checked status and data replies update the link and the
    /// ping line, broken ones count as reply errors. Returns the data replies unpacked.
    int TakeBytes(const uint8_t* data, std::size_t size);
    int AssignSensorAddress(const std::string& id, uint8_t number, uint8_t address, int count);
    /// Ping timing value of command 1 (low byte; saturated at 255).
    uint32_t EstimatePingTime() const;

    /// The packet last built, as sent (tests and the I/O page look at it).
    [[nodiscard]] const std::vector<uint8_t>& LastPacket() const { return m_packet; }
    /// Bytes of one command with its value, big-endian (the id first).
    [[nodiscard]] std::vector<uint8_t> EncodeCommand(uint8_t id) const;
    /// The default command list, in order.
    [[nodiscard]] std::vector<uint8_t> DefaultCommands() const;

    /// Clock of the time-outs (default: the monotonic clock).
    void SetClock(sonar::LinkClock clock) { m_clock = std::move(clock); }
    /// Where the link's status texts go besides m_strLinkStatus (the sonar's status line).
    std::function<void(const std::string&)> m_onStatus;
    /// Called for each ping line unpacked (the sonar hands it to the views).
    std::function<void()> m_onPing;

private:
    int64_t now_seconds() const;
    void set_status(const std::string& text);
    void mark_failed();
    void mark_ok();
    void decode_status(const uint8_t* b);
    bool take_reply(std::span<const uint8_t> body);
    uint16_t packed_bytes() const;

    sonar::LinkClock m_clock;
    std::vector<uint8_t> m_packet;
    orvek::sensor::FrameDecoder m_decoder;
    double m_lastBytes = 0;
    int m_unpackedThisCall = 0;
    /// Waiting for the data reply (state 7): its frame's leading FF has arrived.
    bool m_bDataLeadSeen = false;
};
