// CSubseaCfg: one sonar head's configuration record, the head type table and the one check of the record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sonar/export.hpp"

/// One saved sector: {centre, size, scan mode} (degrees, degrees, 0 to 3).
struct SONAR_API CSectorInfo {
    uint32_t m_nSectorCentre = 0;
    uint32_t m_nSectorSize = 0;
    uint32_t m_nScanMode = 0;
};

/// One row of the head type table.
struct HeadTypeRow {
    const char* text;
    uint16_t lowestKHz;
    uint16_t highestKHz;
    uint16_t greatestRange;  ///< metres; 0: from the frequency
    uint8_t headCode;        ///< value of head command 31
};

namespace sonar {

inline constexpr int kHeadTypes = 6;
/// The head type table (row = `m_nHeadType`).
SONAR_API const HeadTypeRow& head_type_row(uint8_t headType);

inline constexpr uint16_t kMaxSamples = 400;        ///< samples of one ping line
inline constexpr uint16_t kMinSpeedOfSound = 1330;  ///< m/s
inline constexpr uint16_t kMaxSpeedOfSound = 1630;
inline constexpr uint16_t kMinRange = 2;  ///< metres
inline constexpr int kHeadStepsPerTurn = 1024;

/// The domains of the record's fields: every path that fills a record (setters,
/// configuration blocks, default settings, network commands, recordings) asks these.
[[nodiscard]] constexpr bool valid_bits(unsigned b) noexcept { return b == 1 || b == 2 || b == 3 || b == 4 || b == 8; }
[[nodiscard]] constexpr bool valid_samples(unsigned n) noexcept { return n >= 1 && n <= kMaxSamples; }
[[nodiscard]] constexpr bool valid_head_type(unsigned t) noexcept { return t < kHeadTypes; }
[[nodiscard]] SONAR_API bool valid_frequency(unsigned headType, unsigned kHz) noexcept;
[[nodiscard]] constexpr bool valid_tvg_law(unsigned l) noexcept { return l <= 1; }
[[nodiscard]] constexpr bool valid_scan_rate(unsigned r) noexcept { return r <= 3; }
[[nodiscard]] constexpr bool valid_scan_mode(unsigned m) noexcept { return m <= 3; }
[[nodiscard]] constexpr bool valid_units(unsigned u) noexcept { return u <= 2; }
[[nodiscard]] constexpr bool valid_head_axis(unsigned a) noexcept { return a <= 2; }
[[nodiscard]] constexpr bool valid_tx_power(unsigned p) noexcept { return p <= 2; }
[[nodiscard]] constexpr bool valid_speed_of_sound(unsigned s) noexcept {
    return s >= kMinSpeedOfSound && s <= kMaxSpeedOfSound;
}
[[nodiscard]] constexpr bool valid_head_offset(unsigned o) noexcept { return o <= 359; }
[[nodiscard]] constexpr bool valid_gain(unsigned g) noexcept { return g <= 100; }
[[nodiscard]] constexpr bool valid_sector_size(unsigned s) noexcept { return s >= 1 && s <= 360; }
[[nodiscard]] constexpr bool valid_origin(unsigned o) noexcept { return o <= 8; }
[[nodiscard]] constexpr bool valid_display_mode(unsigned m) noexcept { return m <= 3; }
[[nodiscard]] constexpr bool valid_network_mode(unsigned m) noexcept { return m <= 2; }
[[nodiscard]] constexpr bool valid_subsea_unit_type(unsigned t) noexcept { return t <= 2; }
/// Head step per ping of a scan rate: 8, 4, 2, 1 for rates 0 to 3.
[[nodiscard]] constexpr uint16_t scan_step_of(unsigned rate) noexcept {
    return rate == 0 ? 8 : rate == 1 ? 4 : rate == 2 ? 2 : 1;
}

}  // namespace sonar

/// The head configuration record: head, scan, display, network and recorder settings
/// and the two TVG curves. Fields change through the CSonar setters; every other path
/// that fills the record ends with Validate().
class SONAR_API CSubseaCfg {
public:
    CSubseaCfg();
    virtual ~CSubseaCfg();
    CSubseaCfg(const CSubseaCfg&) = default;
    CSubseaCfg& operator=(const CSubseaCfg&) = default;

    uint8_t m_nAddress = 0;   ///< bus address of the head (multi-drop)
    uint8_t m_nTvgLaw = 0;    ///< 0 "Cylindrical" (20 log R), 1 "Spherical" (40 log R)
    uint8_t m_nBits = 4;      ///< bits per sample in use
    uint8_t m_nBitsReq = 4;   ///< bits per sample requested
    uint8_t m_nScanRate = 1;  ///< 0 fastest to 3 slowest
    uint8_t m_nScanMode = 3;  ///< 0 stopped, 1 sector, 2 flyback, 3 continuous rotation
    uint8_t m_nUnits = 0;     ///< 0 metres, 1 feet, 2 yards
    uint8_t m_nHeadAxis = 0;  ///< 0 normal, 1 inverted, 2 profile
    uint16_t m_nRange = 10;   ///< metres, 2 to m_nMaxRange
    uint8_t m_nGain = 0;      ///< percent
    uint8_t m_bAutoGain = 1;
    uint8_t m_nTxPower = 1;           ///< 0 low, 1 high, 2 set by range
    uint8_t m_nHeadType = 1;          ///< row of the head type table
    uint16_t m_nFrequency = 500;      ///< kHz
    uint16_t m_nMaxRange = 100;       ///< greatest range of the head type, metres
    uint16_t m_nSamples = 400;        ///< samples per ping line in use
    uint16_t m_nSamplesReq = 400;     ///< samples requested
    uint16_t m_nHeadOffset = 0;       ///< mounting offset, degrees 0 to 359
    uint16_t m_nSpeedOfSound = 1480;  ///< m/s
    uint16_t m_nSectorCentre = 0;     ///< degrees 0 to 359
    uint16_t m_nSectorSize = 90;      ///< degrees 1 to 360
    uint16_t m_nWindowStart = 0;      ///< cm
    uint16_t m_nWindowEnd = 1000;     ///< cm
    uint16_t m_nCmd23Value = 100;
    uint16_t m_nCmd0Value = 3000;
    uint16_t m_nFreqValue18 = 1000;  ///< 2 x frequency
    uint16_t m_nFreqValue19 = 955;   ///< 455 + frequency
    uint16_t m_nTxRangeLimit = 50;   ///< metres from which power set by range is high
    uint16_t m_nScanStep = 4;        ///< head steps per ping
    uint32_t m_bReverse = 0;
    uint8_t m_nNetworkMode = 0;  ///< 0 off, 1 server, 2 client
    std::string m_strServerKey;
    uint32_t m_bSound = 0;
    uint16_t m_TvgCurve[2][256] = {};
    uint32_t m_bRangeChanged = 0;
    double m_dUnitFactor = 1.0;  ///< 1.0 metres, 3.0 feet, 1.0 yards
    std::string m_strUnits = "m";
    double m_dZeroOffset = 0.0;  ///< display range values, kept for the views
    double m_dFullRange = 10.0;
    double m_dDisplayStart = 0.0;
    double m_dDisplayEnd = 10.0;
    std::string m_strStatus;                ///< last status text with its time
    std::vector<CSectorInfo> m_arrSectors;  ///< saved sectors, most recent first
    uint32_t m_nRecorderState = 0;          ///< recorder state (0 stopped, 1 playing, 2 recording, 3, 4, 5 paused)
    uint32_t m_bChanged = 0;
    uint32_t m_bSimulate = 0;
    uint32_t m_bReplayGain = 0;
    uint8_t m_nSavedGain = 0;
    uint8_t m_bSavedAutoGain = 0;
    uint8_t m_nSubseaUnitType = 0;  ///< 0, 1 or 2

    /// Resets every parameter to the built-in default of the field table.
    void SetBuiltInDefaults();
    /// Factor and text of the unit.
    void SetUnitParams();
    /// Values derived from the head type and frequency; lowers the range to the greatest.
    void CalcHeadFreqVars();
    /// The one check of the record: every field is brought into its domain (refused
    /// values fall back to their defaults, numbers beyond a limit are clipped), so that
    /// nothing divides by zero or reads past a table. Returns true when it changed anything.
    bool Validate();
};
