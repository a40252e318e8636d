// Bodies of the multi-drop bus: the commands the library sends and the replies it accepts.
//
// Every bus body begins with FF and the destination (00 every sensor, FE the surface
// control unit, else a sensor's bus address), then the command and its data; the
// length word of a bus frame is the body length (for control-unit register frames
// its high byte is FF, see CSensor::SendControlCommand).
//
// A sensor's reply is a frame of its own whose body begins with the sender's address
// and FF (as the sonar heads' replies on the bus do), then the command it answers:
//   poll            [address, FF, 66, 9 identifier characters]             12 bytes
//   set-address     [new address, FF, 5F, 9 identifier characters]          12 bytes
//   set-group       [address, FF, 63, group]                                 4 bytes
// A reply is used only when its frame, CRC and length are right.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sensor/export.hpp"

namespace orvek::sensor::bus {

inline constexpr uint8_t kLead = 0xFF;            ///< first byte of every bus body
inline constexpr uint8_t kEverySensor = 0x00;     ///< destination: all sensors
inline constexpr uint8_t kControlUnit = 0xFE;     ///< destination: the surface control unit
inline constexpr uint8_t kPoll = 0x66;
inline constexpr uint8_t kSetAddress = 0x5F;
inline constexpr uint8_t kSetGroup = 0x63;
inline constexpr std::size_t kIdLength = 9;       ///< characters of a sensor identifier

/// One checked reply frame from a sensor.
struct Reply {
    uint8_t address = 0;        ///< the sender's bus address
    uint8_t command = 0;        ///< the command answered
    std::vector<uint8_t> data;  ///< what follows the command byte
};

/// The reply in one checked frame body, or nothing when the body is not a reply.
[[nodiscard]] SENSOR_API std::optional<Reply> parse_reply(std::span<const uint8_t> body);

/// Every well-formed reply frame in a block of line bytes, in order. Frames with a bad
/// CRC, a wrong length or a body that is not a reply are left out.
[[nodiscard]] SENSOR_API std::vector<Reply> decode_replies(std::span<const uint8_t> bytes);

/// The identifiers in the bytes of one poll-reply read: those of checked poll-reply
/// frames, and, outside any frame, runs of 9 printable characters (escape bytes dropped),
/// the plain form. Bytes of a frame never count as plain characters, and a frame that
/// fails its checks gives nothing.
[[nodiscard]] SENSOR_API std::vector<std::string> poll_reply_identifiers(std::span<const uint8_t> bytes);

/// The 9 characters of a poll or set-address reply when they are all printable, else "".
[[nodiscard]] SENSOR_API std::string reply_identifier(const Reply& reply);

/// True for the characters an identifier is made of (0x20 to 0x7E).
[[nodiscard]] constexpr bool is_id_char(uint8_t c) noexcept { return c >= 0x20 && c <= 0x7E; }

}  // namespace orvek::sensor::bus
