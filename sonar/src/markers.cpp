// Marker records and the markers' readout windows.
#include <cstdio>

#include "framework/archive.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/marker.hpp"
#include "sonar/marker_info.hpp"

using orvek::framework::CArchive;

namespace {
constexpr const char* kBadMarkerVersion =
    "Invalid or unsupported file version. Cannot read SONAR marker configuration.";

void complain() { orvek::sensor::ui().message_box("SONAR", kBadMarkerVersion, 0); }

std::string format_value(const char* format, double value, const std::string& suffix) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value, suffix.c_str());
    return buf;
}

void load_bool(CArchive& ar, int& flag) {
    uint32_t v = 0;
    ar >> v;
    flag = v != 0 ? 1 : 0;
}
}  // namespace

namespace sonar {

void CMarkerInfoWindow::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint32_t{2} << m_nAnchor;
        for (int32_t v : m_rcParent) ar << v;
        ar << m_nLeft << m_nTop;
        return;
    }
    uint32_t version = 0;
    ar >> version;
    if (version == 2) {
        ar >> m_nAnchor;
        for (int32_t& v : m_rcParent) ar >> v;
    } else if (version != 1) {
        complain();
        return;
    }
    ar >> m_nLeft >> m_nTop;
}

void CMarkerInfoWindow::UpdateLabel(const std::string& title, double range, double bearing, const std::string& units,
                                    const std::string& degrees, const char* rangeFormat, const char* bearingFormat) {
    m_strTitle = title.substr(0, 39);
    m_strRange = format_value(rangeFormat, range, units);
    m_strBearing = format_value(bearingFormat, bearing, degrees);
}

}  // namespace sonar

void CMarker::Serialize(CArchive& ar) {
    // Every marker keeps its three windows, so their records are always present: a record
    // read into a marker without them would otherwise lose its place in the stream.
    if (!m_pOriginInfo) m_pOriginInfo = std::make_unique<sonar::CMarkerInfoWindow>();
    if (!m_pCursorInfo) m_pCursorInfo = std::make_unique<sonar::CMarkerInfoWindow>();
    if (!m_pLinkedInfo) m_pLinkedInfo = std::make_unique<sonar::CMarkerInfoWindow>();
    if (ar.IsStoring()) {
        ar << uint32_t{3} << static_cast<uint32_t>(m_bTracking) << m_dTargetSize << static_cast<uint32_t>(m_nQcFilter)
           << static_cast<uint32_t>(m_bAutoSize) << static_cast<uint32_t>(m_nMaxSpeed);
        ar << m_strLinkedMarker << static_cast<uint32_t>(m_nLinkedMarker) << m_dRangeToLinked << m_dBearingToLinked
           << static_cast<uint32_t>(m_bShowLinkedInfo);
        m_pLinkedInfo->Serialize(ar);
        ar << static_cast<uint32_t>(m_nSymbol) << m_strLabel << static_cast<uint32_t>(m_bLineToCursor) << m_dRange
           << m_dBearing << static_cast<uint32_t>(m_bShowCursorInfo) << static_cast<uint32_t>(m_bShowOriginInfo);
        m_pCursorInfo->Serialize(ar);
        m_pOriginInfo->Serialize(ar);
        return;
    }
    uint32_t version = 0;
    ar >> version;
    if (version < 1 || version > 3) {
        complain();
        return;
    }
    if (version >= 3) {
        uint32_t qc = 0, speed = 0;
        load_bool(ar, m_bTracking);
        ar >> m_dTargetSize >> qc;
        load_bool(ar, m_bAutoSize);
        ar >> speed;
        m_nQcFilter = static_cast<int>(qc);
        m_nMaxSpeed = static_cast<int>(speed);
    }
    if (version >= 2) {
        int32_t linked = -1;
        ar >> m_strLinkedMarker >> linked >> m_dRangeToLinked >> m_dBearingToLinked;
        m_nLinkedMarker = linked;
        load_bool(ar, m_bShowLinkedInfo);
        m_pLinkedInfo->Serialize(ar);
        m_pLinkedInfo->m_bShown = m_bShowLinkedInfo;
    }
    uint32_t symbol = 0;
    ar >> symbol >> m_strLabel;
    m_nSymbol = symbol <= 4 ? static_cast<int>(symbol) : 0;
    load_bool(ar, m_bLineToCursor);
    ar >> m_dRange >> m_dBearing;
    load_bool(ar, m_bShowCursorInfo);
    load_bool(ar, m_bShowOriginInfo);
    m_pCursorInfo->Serialize(ar);
    m_pCursorInfo->m_bShown = m_bShowCursorInfo;
    m_pOriginInfo->Serialize(ar);
    m_pOriginInfo->m_bShown = m_bShowOriginInfo;
}
