// Bodies of the multi-drop bus: the commands the library sends and how it reads the sensors' answers.
//
// Every bus body begins with FF and the destination (00 every sensor, FE the surface
// control unit, else a sensor's bus address), then the command and its data; the
// length word of a bus frame is the body length (for control-unit register frames
// its high byte is FF, see CSensor::SendControlCommand).
//
// What comes back is read by plain rules, whatever form a sensor answers in:
//   set-address, set-group   any bytes read confirm the command (nothing read: no sensor);
//   poll                     the bytes are taken one at a time with escapes dropped (a 0x33
//                            is skipped and the byte after it taken); each run of 9
//                            consecutive printable characters (0x20 to 0x7E) is one
//                            identifier, and a byte that is not printable ends a shorter run.
// So a sensor may answer a poll with its identifier and a zero byte (the simulated bus does),
// or with a frame of its own whose body carries the identifier after a byte that is not
// printable; start bytes, length words and CRCs are not looked at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sensor/export.hpp"

namespace orvek::sensor::bus {

inline constexpr uint8_t kLead = 0xFF;         ///< first byte of every bus body
inline constexpr uint8_t kEverySensor = 0x00;  ///< destination: all sensors
inline constexpr uint8_t kControlUnit = 0xFE;  ///< destination: the surface control unit
inline constexpr uint8_t kPoll = 0x66;
inline constexpr uint8_t kSetAddress = 0x5F;
inline constexpr uint8_t kSetGroup = 0x63;
inline constexpr std::size_t kIdLength = 9;  ///< characters of a sensor identifier

/// The identifiers in the bytes of one poll-reply read, in order, by the rule above.
[[nodiscard]] SENSOR_API std::vector<std::string> poll_reply_identifiers(std::span<const uint8_t> bytes);

/// True for the characters an identifier is made of (0x20 to 0x7E).
[[nodiscard]] constexpr bool is_id_char(uint8_t c) noexcept { return c >= 0x20 && c <= 0x7E; }

}  // namespace orvek::sensor::bus
