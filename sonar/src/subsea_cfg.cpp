// The head configuration record: defaults, derived values and the one check of the record.
#include "sonar/subsea_cfg.hpp"

#include <cmath>

namespace sonar {

namespace {
// Rows are indexed by head type, so their order is part of the stored configuration. A greatest
// range of 0 marks a head with variable frequency, whose limit CalcHeadFreqVars works out from the
// frequency.
constexpr HeadTypeRow kHeadTypeTable[kHeadTypes] = {
    {"200 kHz", 200, 200, 300, 0},  {"500 kHz", 500, 500, 100, 1},  {"1000 kHz", 1000, 1000, 40, 2},
    {"325-675kHz", 325, 675, 0, 1}, {"250-500kHz", 250, 500, 0, 1}, {"600-1200kHz", 600, 1200, 0, 2},
};
}  // namespace

// An invalid type gets row 1, the same head that Validate and the defaults choose, so the index
// stays inside the table.
SONAR_API const HeadTypeRow& head_type_row(uint8_t headType) {
    return kHeadTypeTable[valid_head_type(headType) ? headType : 1];
}

// Both ends are inclusive: type 3 takes 325 to 675, while type 0 has equal ends and takes just
// 200. An invalid type is refused here, not replaced by row 1.
SONAR_API bool valid_frequency(unsigned headType, unsigned kHz) noexcept {
    if (!valid_head_type(headType)) return false;
    const HeadTypeRow& row = kHeadTypeTable[headType];
    return kHz >= row.lowestKHz && kHz <= row.highestKHz;
}

}  // namespace sonar

// The calculation reads frequency, head type and range, so these members must hold values before
// the body runs.
CSubseaCfg::CSubseaCfg() { CalcHeadFreqVars(); }
CSubseaCfg::~CSubseaCfg() = default;

// Subsea unit type, sector array and TVG curves are not touched and keep their values. The two
// calls at the end derive from the fields set above and must stay last.
void CSubseaCfg::SetBuiltInDefaults() {
    m_nTvgLaw = 0;
    m_nBits = m_nBitsReq = 4;
    m_nScanRate = 1;
    m_nScanMode = 3;
    m_nUnits = 0;
    m_nHeadAxis = 0;
    m_nRange = 10;
    m_nGain = 0;
    m_bAutoGain = 1;
    m_nTxPower = 1;
    m_nHeadType = 1;
    m_nFrequency = 500;
    m_nSamples = m_nSamplesReq = 400;
    m_nHeadOffset = 0;
    m_nSpeedOfSound = 1480;
    m_nSectorCentre = 0;
    m_nSectorSize = 90;
    m_nWindowStart = 0;
    m_nWindowEnd = 1000;
    m_nCmd0Value = 3000;
    m_nScanStep = 4;
    m_bReverse = 0;
    m_nNetworkMode = 0;
    m_strServerKey.clear();
    m_bSound = 0;
    m_bSimulate = 0;
    m_bReplayGain = 0;
    m_nSavedGain = 0;
    m_bSavedAutoGain = 0;
    SetUnitParams();
    CalcHeadFreqVars();
}

// Any unit other than 1 or 2 counts as metres. EncodeCommand scales windows by 0.9144 for feet and
// yards alike, so both are held in yards, and 3.0 is the feet in a yard.
void CSubseaCfg::SetUnitParams() {
    switch (m_nUnits) {
    case 1:
        m_dUnitFactor = 3.0;
        m_strUnits = "ft";
        break;
    case 2:
        m_dUnitFactor = 1.0;
        m_strUnits = "yd";
        break;
    default:
        m_dUnitFactor = 1.0;
        m_strUnits = "m";
        break;
    }
}

void CSubseaCfg::CalcHeadFreqVars() {
    m_nCmd23Value = 100;
    m_nFreqValue18 = static_cast<uint16_t>(2 * m_nFrequency);
    m_nFreqValue19 = static_cast<uint16_t>(455 + m_nFrequency);
    const HeadTypeRow& row = sonar::head_type_row(m_nHeadType);
    if (row.greatestRange != 0) {
        m_nMaxRange = row.greatestRange;
    } else {
        // A frequency of 0 would divide by zero, so the lowest one of the head stands in.
        const unsigned f = m_nFrequency ? m_nFrequency : row.lowestKHz;
        // Rounds down to a multiple of ten: 325 kHz gives 100000 / 325 = 307, hence 300.
        m_nMaxRange = static_cast<uint16_t>(std::trunc(static_cast<double>(100000u / f) / 10.0) * 10.0);
    }
    if (m_nMaxRange < sonar::kMinRange) m_nMaxRange = sonar::kMinRange;
    m_nTxRangeLimit = 50;
    // The range is lowered here but not raised. As the limit is at least kMinRange by now,
    // Validate can later raise the range to kMinRange without passing it.
    if (m_nRange > m_nMaxRange) m_nRange = m_nMaxRange;
}

// Repairs the record in place and returns true when one of the fields compared at the end was
// changed.
bool CSubseaCfg::Validate() {
    using namespace sonar;
    const CSubseaCfg before = *this;
    if (!valid_head_type(m_nHeadType)) {
        m_nHeadType = 1;
        // The old frequency belonged to an unknown head, so it is replaced along with the type.
        m_nFrequency = head_type_row(1).lowestKHz;
    }
    const HeadTypeRow& row = head_type_row(m_nHeadType);
    if (m_nFrequency < row.lowestKHz) m_nFrequency = row.lowestKHz;
    if (m_nFrequency > row.highestKHz) m_nFrequency = row.highestKHz;
    if (!valid_bits(m_nBits)) m_nBits = 4;
    // Falls back to m_nBits, which must therefore be checked first.
    if (!valid_bits(m_nBitsReq)) m_nBitsReq = m_nBits;
    if (m_nSamples < 1) m_nSamples = 1;
    if (m_nSamples > kMaxSamples) m_nSamples = kMaxSamples;
    if (m_nSamplesReq < 1) m_nSamplesReq = 1;
    if (m_nSamplesReq > kMaxSamples) m_nSamplesReq = kMaxSamples;
    if (!valid_tvg_law(m_nTvgLaw)) m_nTvgLaw = 0;
    if (!valid_scan_rate(m_nScanRate)) m_nScanRate = 1;
    // The step follows from the rate, so a step set by hand does not survive this call.
    m_nScanStep = scan_step_of(m_nScanRate);
    if (!valid_scan_mode(m_nScanMode)) m_nScanMode = 3;
    if (!valid_units(m_nUnits)) m_nUnits = 0;
    if (!valid_head_axis(m_nHeadAxis)) m_nHeadAxis = 0;
    if (!valid_tx_power(m_nTxPower)) m_nTxPower = 1;
    if (m_nGain > 100) m_nGain = 100;
    m_bAutoGain = m_bAutoGain ? 1 : 0;
    if (m_nSpeedOfSound < kMinSpeedOfSound) m_nSpeedOfSound = kMinSpeedOfSound;
    if (m_nSpeedOfSound > kMaxSpeedOfSound) m_nSpeedOfSound = kMaxSpeedOfSound;
    if (m_nHeadOffset > 359) m_nHeadOffset = 359;
    // The centre wraps (450 becomes 90), whereas the head offset above is cut to 359.
    m_nSectorCentre = static_cast<uint16_t>(m_nSectorCentre % 360);
    if (m_nSectorSize < 1) m_nSectorSize = 1;
    if (m_nSectorSize > 360) m_nSectorSize = 360;
    if (!valid_network_mode(m_nNetworkMode)) m_nNetworkMode = 0;
    if (!valid_subsea_unit_type(m_nSubseaUnitType)) m_nSubseaUnitType = 0;
    if (m_nWindowEnd < m_nWindowStart) m_nWindowEnd = m_nWindowStart;
    m_bReverse = m_bReverse ? 1 : 0;
    // NaN compares false with everything, so the <= test alone would let it through.
    if (!std::isfinite(m_dUnitFactor) || m_dUnitFactor <= 0.0) SetUnitParams();
    CalcHeadFreqVars();  // greatest range of the (now valid) head; range lowered to it
    if (m_nRange < kMinRange) m_nRange = kMinRange;
    for (auto& s : m_arrSectors) {
        s.m_nSectorCentre %= 360;
        if (!valid_sector_size(s.m_nSectorSize)) s.m_nSectorSize = 90;
        if (!valid_scan_mode(s.m_nScanMode)) s.m_nScanMode = 1;
    }
    // Flags turned into 0 or 1, the unit factor, derived limits and sector entries are left out of
    // the result.
    return before.m_nHeadType != m_nHeadType || before.m_nFrequency != m_nFrequency || before.m_nBits != m_nBits ||
           before.m_nBitsReq != m_nBitsReq || before.m_nSamples != m_nSamples ||
           before.m_nSamplesReq != m_nSamplesReq || before.m_nTvgLaw != m_nTvgLaw ||
           before.m_nScanRate != m_nScanRate || before.m_nScanStep != m_nScanStep ||
           before.m_nScanMode != m_nScanMode || before.m_nUnits != m_nUnits || before.m_nHeadAxis != m_nHeadAxis ||
           before.m_nTxPower != m_nTxPower || before.m_nGain != m_nGain || before.m_nSpeedOfSound != m_nSpeedOfSound ||
           before.m_nHeadOffset != m_nHeadOffset || before.m_nSectorCentre != m_nSectorCentre ||
           before.m_nSectorSize != m_nSectorSize || before.m_nRange != m_nRange ||
           before.m_nNetworkMode != m_nNetworkMode || before.m_nSubseaUnitType != m_nSubseaUnitType ||
           before.m_nWindowEnd != m_nWindowEnd;
}
