// Records that cross between the time library, the time service and other programs.
#pragma once

#include <cstdint>
#include <cstddef>

namespace orvek::time {

/// Time value: seconds since 1980-01-06 00:00:00, 86400 seconds to every day (no leap seconds).
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kSecondsPerHour = 3600.0;
inline constexpr double kSecondsPerWeek = 604800.0;
/// Modified Julian day of 1980-01-06, the day of time value 0 and the start of GPS week 0.
inline constexpr int kMjdOfEpoch = 44244;
/// Day number counted from 0001-01-01 = 1 (proleptic Gregorian) is MJD + this.
inline constexpr int kMjdToDayNumber = 678576;
/// Earliest value the master accepts: 1998-10-18 00:00, the start of GPS week 980.
inline constexpr double kEarliestMasterSeconds = 592704000.0;
/// Seconds from 1970-01-01 (the system clock's epoch) to 1980-01-06.
inline constexpr std::int64_t kUnixSecondsAtEpoch = 315964800;

/// Quality codes of time sources: low 4 bits the kind, +16 when chosen by hand; higher is better.
/// The odd codes above 2 and code 0 are sources on this PC; 1 and the even codes came over the network.
enum TimeQuality : int {
    kQualityPcClock = 0,
    kQualityPcClockNet = 1,
    kQualityGpsCorrectionsNet = 2,
    kQualityGpsCorrections = 3,
    kQualityGpsPositionNet = 4,
    kQualityGpsPosition = 5,
    kQualityVespronNet = 6,
    kQualityVespron = 7,
    kQualityGpsRawDataNet = 8,
    kQualityGpsRawData = 9,
    kQualityUnknown10 = 10,
    kQualityUnknown11 = 11,
    kQualityGps1PpsNet = 12,
    kQualityGps1Pps = 13,
    kQualityTimerBoardNet = 14,
    kQualityTimerBoard = 15,
    kQualityManualFlag = 16,
};

#pragma pack(push, 4)
/// GPS-to-UTC parameters of the GPS navigation message (52 bytes), body of "RAW~GpsUtcParams".
struct UtcParameterBlock {
    double A0;           ///< constant term of the GPS-UTC polynomial, s
    double A1;           ///< first-order term, s/s
    double DTLS;         ///< GPS minus UTC leap seconds now in force, s
    double TOT;          ///< reference time of the polynomial, s of week
    double DTLSF;        ///< leap seconds after the announced change, s
    std::int32_t WNt;    ///< reference week
    std::int32_t WNLSF;  ///< week of the announced change
    std::int32_t DN;     ///< day of that week
};
#pragma pack(pop)
static_assert(sizeof(UtcParameterBlock) == 52, "UtcParameterBlock is 52 bytes on the wire");
static_assert(offsetof(UtcParameterBlock, DTLS) == 16 && offsetof(UtcParameterBlock, WNt) == 40 &&
              offsetof(UtcParameterBlock, DN) == 48);

/// The current master time in calendar form (sixteen 32-bit integers), filled by timeGetMaster.
struct TimeMasterRecord {
    std::int32_t week;          ///< GPS week
    std::int32_t wholeSeconds;  ///< whole seconds since 1980-01-06 (saturates at the 32-bit limit)
    std::int32_t secondsOfWeek;
    std::int32_t secondsOfDay;
    std::int32_t mjd;    ///< modified Julian day
    std::int32_t day;    ///< day of month 1-31
    std::int32_t month;  ///< 1-12
    std::int32_t year;   ///< four digits
    std::int32_t hour;
    std::int32_t minute;
    std::int32_t second;
    std::int32_t dayOfYear;    ///< 1-366
    std::int32_t reserved[3];  ///< not written
    std::int32_t milliseconds;
};
static_assert(sizeof(TimeMasterRecord) == 64, "TimeMasterRecord is sixteen 32-bit integers");
static_assert(offsetof(TimeMasterRecord, milliseconds) == 60);

}  // namespace orvek::time

// The exported functions use the records without the namespace, as their callers name them.
using orvek::time::TimeMasterRecord;
using orvek::time::UtcParameterBlock;
