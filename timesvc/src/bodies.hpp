// Message bodies the time service sends and reads, with their names, sub-keys and checks.
#pragma once

#include "time/time_types.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace orvek::timesvc {

// Message names and sub-keys.
inline constexpr const char* kMsgTimeUpdate = "TIM~TimeUpdate";
inline constexpr const char* kMsgTimeJump = "TIM~TimeJump";
inline constexpr const char* kMsgClockTick = "TIM~ClockTick";
inline constexpr const char* kMsgAlarm = "ALA~Alarm";
inline constexpr const char* kMsgGpsUtcParams = "RAW~GpsUtcParams";
inline constexpr const char* kMsgVeltrixControl = "CMD~VeltrixControl";
inline constexpr const char* kMsgFixing = "CMD~Fixing";
inline constexpr const char* kSubKeyNetwork = "Network";
inline constexpr const char* kSubKeyTime = "Time";
inline constexpr const char* kOriginLocal = "local";

#pragma pack(push, 4)
/// "TIM~TimeUpdate", 12 bytes.
struct TimeUpdateBody {
    double Time;   ///< complete time value, seconds of week or seconds of day (see Datum)
    char Quality;  ///< TimeQuality code, +16 when chosen by hand
    char UtcFlag;  ///< 0: Time is on the GPS scale; 1: UTC
    char Datum;    ///< 0: seconds of week; 2: seconds of day; 1 or other: complete time value
    char Spare;    ///< not read
};
/// "TIM~TimeJump", 16 bytes.
struct TimeJumpBody {
    double Time;  ///< master time after the jump
    double Jump;  ///< seconds added to the master
};
/// "TIM~ClockTick", 12 bytes.
struct ClockTickBody {
    double Time;
    std::uint32_t Flags;  ///< quality code of the source in use
};
/// "ALA~Alarm", 276 bytes.
struct AlarmBody {
    double Time;
    std::uint32_t Severity;  ///< 5 information, 10 alarm
    char Message[256];       ///< zero-terminated, at most 255 characters
    std::uint32_t Identity;  ///< 0 information, 1 the no-source alarm
    std::int32_t SetFlag;    ///< 1 raised, 0 cleared or information
};
#pragma pack(pop)
static_assert(sizeof(TimeUpdateBody) == 12);
static_assert(sizeof(TimeJumpBody) == 16);
static_assert(sizeof(ClockTickBody) == 12);
static_assert(sizeof(AlarmBody) == 276);
static_assert(offsetof(AlarmBody, Identity) == 268 && offsetof(AlarmBody, SetFlag) == 272);

/// Command bits of "CMD~VeltrixControl" (offset 8).
inline constexpr std::uint32_t kCommandRestore = 0x1;
inline constexpr std::uint32_t kCommandExit = 0x2;
inline constexpr std::uint32_t kCommandWriteVersion = 0x8;
/// Validity and state bits of "CMD~Fixing".
inline constexpr std::uint32_t kFixingValid = 0x1;
inline constexpr std::uint32_t kFixingOn = 0x8;
inline constexpr std::uint32_t kFixingOff = 0x20;

/// Severities and identities of "ALA~Alarm".
inline constexpr std::uint32_t kSeverityInformation = 5;
inline constexpr std::uint32_t kSeverityAlarm = 10;

/// "CMD~VeltrixControl" as read: command bits, target client id, program names.
struct ControlCommand {
    std::uint32_t commands = 0;
    std::uint32_t targetClient = 0;
    const char* programs = nullptr;  ///< start of the list inside the received bytes
    std::size_t programsLength = 0;  ///< bytes of the list up to its zero byte or the end of the data
};
/// "CMD~Fixing" as read.
struct FixingCommand {
    std::uint32_t validity = 0;
    std::uint32_t state = 0;
};

// Checked readers of received bodies: a body of the wrong size, or with values outside what the
// time service can use, gives nothing.

/// A "TIM~TimeUpdate" of exactly 12 bytes, finite time, quality code 0-31.
std::optional<TimeUpdateBody> ReadTimeUpdate(std::span<const std::uint8_t> data) noexcept;
/// A "RAW~GpsUtcParams" of exactly 52 bytes with finite terms and whole, plausible leap seconds.
std::optional<UtcParameterBlock> ReadUtcParameters(std::span<const std::uint8_t> data) noexcept;
/// A "CMD~VeltrixControl" of at least 16 bytes; the program list is bounded by the data.
std::optional<ControlCommand> ReadControlCommand(std::span<const std::uint8_t> data) noexcept;
/// A "CMD~Fixing" of at least 16 bytes.
std::optional<FixingCommand> ReadFixing(std::span<const std::uint8_t> data) noexcept;
/// True when the comma-, blank- or semicolon-separated program list names `program` as a whole
/// element, compared without regard to case (a ".exe" ending on either side is ignored).
bool ProgramListNames(const char* list, std::size_t length, const char* program) noexcept;

}  // namespace orvek::timesvc
