// The sonar's broker messages: "PRX~SonarData" (one ping line) and "PRX~SonarCmd" (one parameter
// change), their little-endian forms, the command table and the server keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sonar/export.hpp"

namespace sonar::net {

inline constexpr const char* kClientName = "BX.SONAR";
inline constexpr const char* kDataMessage = "PRX~SonarData";
inline constexpr const char* kCmdMessage = "PRX~SonarCmd";

inline constexpr std::size_t kDataSize = 407;     ///< bytes of "PRX~SonarData"
inline constexpr std::size_t kDataSamples = 399;  ///< samples it carries
inline constexpr std::size_t kCmdSize = 6;        ///< bytes of "PRX~SonarCmd"
inline constexpr uint8_t kIdPing = 11;            ///< the ping line's id
inline constexpr uint8_t kIdFullState = 36;       ///< full-state request

/// Texts of the link.
inline constexpr const char* kTextConnectFailed = "Failed to connect to network postex.";
inline constexpr const char* kTextPublishDataFailed = "Failed to publish sonar data to network postex.";
inline constexpr const char* kTextPublishCmdFailed = "Failed to publish sonar commands to network postex.";
inline constexpr const char* kTextSubscribeCmdFailed = "Failed to subscribe to sonar commands.";
inline constexpr const char* kTextSubscribeServerFailed = "Failed to subscribe to remote server data.";
inline constexpr const char* kTextNoMessageList = "Can't get list of messages from PX!";
inline constexpr const char* kTextSendDataFailed = "WARNING:Failed to publish sonar data.";
inline constexpr const char* kTextSendCmdFailed = "WARNING:Failed to send sonar data.";
inline constexpr const char* kTextDataReceived = "NOTICE:Data received from remote sonar.";
inline constexpr const char* kTextInvalidData = "WARNING:Invalid data received from remote sonar.";
inline constexpr const char* kTextNotReceived = "WARNING:Data not received from remote sonar.";
inline constexpr const char* kTextBadServerKey = "WARNING:Invalid remote sonar server name.";

/// One ping line as sent: window in cm, head bearing 0..1023 for one turn, the first 399 samples.
struct SonarData {
    uint16_t m_nWindowStart = 0;
    uint16_t m_nWindowEnd = 0;
    uint16_t m_nHeadBearing = 0;
    uint8_t m_Samples[kDataSamples] = {};
};

/// One command: id, value and value2 (0 where unused).
struct SonarCmd {
    uint8_t m_nId = 0;
    uint16_t m_nValue = 0;
    uint16_t m_nValue2 = 0;
};

SONAR_API void EncodeData(const SonarData& in, uint8_t out[kDataSize]);
/// Exactly kDataSize bytes, else false (nothing read). The bearing is kept within one turn.
SONAR_API bool DecodeData(const uint8_t* data, std::size_t size, SonarData* out);
SONAR_API void EncodeCmd(const SonarCmd& in, uint8_t out[kCmdSize]);
/// Exactly kCmdSize bytes, else false (nothing read).
SONAR_API bool DecodeCmd(const uint8_t* data, std::size_t size, SonarCmd* out);

/// Ids of the command table that NetworkServer sends (3 ... 62, 103 ... 106).
[[nodiscard]] SONAR_API bool IsCommandId(unsigned id) noexcept;

/// An exact server key host:application:instance:"PRX~SonarData" split into its parts; false
/// for anything else (wildcards, reserved characters, a sub-key, another message, too long).
struct ServerKey {
    std::string m_strHost, m_strApplication;
    uint32_t m_nInstance = 0;
};
SONAR_API bool ParseServerKey(const std::string& key, ServerKey* out);
/// The older key form host:"PRX~SonarData" (read from older configuration blocks): the sonar
/// server on that host. False for anything else.
SONAR_API bool ParseOlderServerKey(const std::string& key, std::string* host);

/// The servers of a broker message list (entries separated by line feeds and commas): every
/// entry shorter than 256 characters whose message is "PRX~SonarData", in list order.
SONAR_API std::vector<std::string> ServersInList(const char* list, std::size_t length);

}  // namespace sonar::net
