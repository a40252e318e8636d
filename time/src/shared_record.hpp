// Layout of the master clock's shared record and of the attach table that follows it.
#pragma once

#include "time/time_types.hpp"

#include <cstddef>
#include <cstdint>

namespace orvek::time::detail {

/// The shared record, one per PC (184 bytes), as every process that loads the library sees it.
struct TimeShared {
    std::uint8_t reserved0[48];
    double localOffsetHours;  ///< 48, guarded by "MasterTime"
    std::uint8_t reserved56[8];
    std::uint32_t referenceTick;  ///< 64, milliseconds at the reference instant, "MasterTime"
    std::uint8_t reserved68[12];
    UtcParameterBlock utc;          ///< 80, guarded by "UTC"
    std::int32_t attachCount;       ///< 132, living processes that have the library loaded
    std::uint32_t serviceThreadId;  ///< 136, main thread of the time service
    std::int32_t displayLocal;      ///< 140
    char zoneText[4];               ///< 144, "LOC" at start
    char utcText[4];                ///< 148, "UTC"
    double masterSeconds;           ///< 152, master at the reference instant, "MasterTime"
    std::int32_t counterPresent;    ///< 160
    std::uint8_t reserved164[4];
    double counterFrequency;        ///< 168, counts per second
    std::int64_t referenceCounter;  ///< 176, counter at the reference instant, "MasterTime"
};
static_assert(sizeof(TimeShared) == 184);
static_assert(offsetof(TimeShared, localOffsetHours) == 48 && offsetof(TimeShared, referenceTick) == 64 &&
              offsetof(TimeShared, utc) == 80 && offsetof(TimeShared, attachCount) == 132 &&
              offsetof(TimeShared, serviceThreadId) == 136 && offsetof(TimeShared, displayLocal) == 140 &&
              offsetof(TimeShared, zoneText) == 144 && offsetof(TimeShared, utcText) == 148 &&
              offsetof(TimeShared, masterSeconds) == 152 && offsetof(TimeShared, counterPresent) == 160 &&
              offsetof(TimeShared, counterFrequency) == 168 && offsetof(TimeShared, referenceCounter) == 176);

/// One process that has the library loaded, known by its main thread's identity (pid 0: free).
struct AttachSlot {
    std::uint32_t pid;
    std::uint32_t reserved;
    std::uint64_t startTime;  ///< clock ticks since boot at which the process started
};

inline constexpr std::size_t kAttachSlots = 512;
inline constexpr std::uint32_t kInitialisedMagic = 0x4D495431;  // "1TIM"

/// What the original data section did not need: who is attached (so killed processes can be
/// counted out) and who the time service is (so the quit message reaches it and nobody else).
struct TimeSharedExtension {
    std::uint32_t initialised;  ///< kInitialisedMagic once the first process set the record up
    std::uint32_t servicePid;
    std::uint32_t serviceTid;
    std::uint32_t reserved;
    std::uint64_t serviceStartTime;
    AttachSlot slots[kAttachSlots];
};

struct TimeSharedMapping {
    TimeShared record;
    std::uint8_t pad[8];
    TimeSharedExtension ext;
};

/// Name of the shared mapping, of the mutex that guards its first set-up, and the guards.
inline constexpr const char* kSharedName = "TimeSharedRecord";
inline constexpr const char* kSetupMutexName = "TimeSharedRecordSetup";
inline constexpr const char* kGuardPrefix = "SWMRGMutexNoWriter";
inline constexpr const char* kMasterGuardSuffix = "MasterTime";
inline constexpr const char* kUtcGuardSuffix = "UTC";
/// Prefix and suffix of a guard's name stay below this many characters.
inline constexpr std::size_t kMaxGuardName = 100;

}  // namespace orvek::time::detail
