// The floating readout window of a marker (range and bearing under a title), as far as the
// marker keeps it: its place and visibility, its last texts and its archive record.
#pragma once

#include <cstdint>
#include <string>

#include "sonar/export.hpp"

namespace orvek::framework { class CArchive; }

namespace sonar {

class SONAR_API CMarkerInfoWindow {
public:
    /// The window's record: u32 2, u32 anchor corner, parent rectangle (4 x i32), left, top
    /// (32 bytes). Version 1 (read only): u32 1, left, top. Another version shows the message
    /// box "Invalid or unsupported file version. Cannot read SONAR marker configuration." and
    /// reads nothing more.
    void Serialize(orvek::framework::CArchive& ar);
    /// Title (at most 39 characters), range and bearing texts in the given formats.
    void UpdateLabel(const std::string& title, double range, double bearing, const std::string& units,
                     const std::string& degrees, const char* rangeFormat, const char* bearingFormat);

    uint32_t m_nAnchor = 0;
    int32_t m_rcParent[4] = {0, 0, 0, 0};
    int32_t m_nLeft = 0;
    int32_t m_nTop = 0;
    int m_bShown = 0;
    std::string m_strTitle;
    std::string m_strRange;
    std::string m_strBearing;
};

}  // namespace sonar
