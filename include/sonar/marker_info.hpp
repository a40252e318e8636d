// What a marker's readout window shows (title, range and bearing texts, shown or hidden), and the
// window's place record, kept by the marker itself so that it works without a window too (a
// marker read before its view exists).
#pragma once

#include <cstdint>
#include <string>

#include "sonar/export.hpp"

namespace orvek::framework {
class CArchive;
}

namespace sonar {

class SONAR_API CMarkerInfoWindow {
public:
    /// The window's place record: u32 2, u32 anchor corner, parent rectangle (4 x i32), left, top
    /// (32 bytes). Version 1 (read only): u32 1, left, top. Another version shows the message
    /// box "Invalid or unsupported file version. Cannot read SONAR marker configuration." and
    /// reads nothing more.
    void Serialize(orvek::framework::CArchive& ar);
    /// Title (at most 39 characters), range and bearing printed with their formats and units
    /// (each cut at 19 characters, as the window prints them).
    void UpdateLabel(const std::string& title, double range, double bearing, const std::string& units,
                     const std::string& degrees, const char* rangeFormat, const char* bearingFormat);

    uint32_t m_nAnchor = 0;
    int32_t m_rcParent[4] = {0, 0, 0, 0};
    int32_t m_nLeft = 0;
    int32_t m_nTop = 0;
    int m_bPlaced = 0;  ///< a place was read (given to the window once it exists)
    int m_bShown = 0;
    std::string m_strTitle;
    std::string m_strRange;
    std::string m_strBearing;
};

}  // namespace sonar
