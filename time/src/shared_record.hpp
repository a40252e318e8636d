// Layout of the master clock's shared record and of the guarded copies that follow it.
#pragma once

#include "time/time_types.hpp"

#include "platform/rw_guard.hpp"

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
    std::int32_t attachCount;       ///< 132, processes that have the library loaded (as last counted)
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

/// What the master clock's guard ("MasterTime") keeps: the master at the reference instant, the
/// counter and tick count at that instant, and the local-time offset.
struct MasterReference {
    double masterSeconds;
    std::int64_t referenceCounter;
    double localOffsetHours;
    std::uint32_t referenceTick;
    std::uint32_t reserved;
};

/// Layout 2: "2TIM". The guarded values are kept as two checked copies each (platform::RwGuard),
/// and the attached processes are counted by the system (the holders of the record), not in a
/// table any process could overwrite. Layout 1 ("1TIM") kept the values in the fields of
/// TimeShared alone and an attach table here.
inline constexpr std::uint32_t kInitialisedMagic = 0x4D495432;

/// What the original data section did not need: the guarded copies that readers take, and who
/// the time service is (so the quit message reaches it and nobody else).
struct TimeSharedExtension {
    std::uint32_t initialised;  ///< kInitialisedMagic once the record was set up
    std::uint32_t servicePid;
    std::uint32_t serviceTid;
    std::uint32_t reserved;
    std::uint64_t serviceStartTime;
    /// The master reference ("MasterTime"): what timeGetSeconds reads. The fields of TimeShared
    /// at 48, 64, 152 and 176 are written with it, as the record's layout gives them.
    alignas(8) std::uint8_t master[platform::RwGuard::copies_size(sizeof(MasterReference))];
    /// The UTC parameter block ("UTC"); TimeShared::utc is written with it.
    alignas(8) std::uint8_t utc[platform::RwGuard::copies_size(sizeof(UtcParameterBlock))];
};

struct TimeSharedMapping {
    TimeShared record;
    std::uint8_t pad[8];
    TimeSharedExtension ext;
};

/// Name of the shared mapping and the guards.
inline constexpr const char* kSharedName = "TimeSharedRecord";
inline constexpr const char* kGuardPrefix = "SWMRGMutexNoWriter";
inline constexpr const char* kMasterGuardSuffix = "MasterTime";
inline constexpr const char* kUtcGuardSuffix = "UTC";
/// Prefix and suffix of a guard's name stay below this many characters.
inline constexpr std::size_t kMaxGuardName = 100;

}  // namespace orvek::time::detail
