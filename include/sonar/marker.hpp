// CMarker: a marker on a sonar view, as far as the display places, draws and measures it. The symbol
// and the cursor line are drawn by inverting pixels, so drawing them again removes them.
#pragma once

#include <memory>
#include <string>

#include "sonar/export.hpp"
#include "sonar/marker_info.hpp"
#include "sonar/surface.hpp"

class SONAR_API CMarker {
public:
    virtual ~CMarker();

    double m_dRange = 0.0;            ///< metres from the origin (A-scan: range)
    double m_dBearing = 0.0;          ///< degrees (A-scan: level)
    double m_dRangeToCursor = 0.0;
    double m_dBearingToCursor = 0.0;
    int m_nLinkedMarker = -1;         ///< index of a second marker to measure to; outside the array: none
    double m_dRangeToLinked = 0.0;
    double m_dBearingToLinked = 0.0;
    int m_bLineToCursor = 0;
    int m_bTracking = 0;
    int m_bFollowSector = 0;
    sonar::gfx::Point m_ptScreen;     ///< the marker's point on the work surface
    int m_bDrawn = 0;
    int m_bCursorLineDrawn = 0;
    sonar::gfx::Point m_ptCursorLine; ///< the far end of the drawn cursor line
    unsigned m_nReadoutUpdates = 0;   ///< readout refreshes (observation)

    // Label, symbol, readout windows and tracking settings (the marker record).
    int m_nSymbol = 0;                ///< 0 circle, 1 square, 2 triangle, 3 diamond, 4 label
    int m_nDrawnSymbol = 0;           ///< symbol of the last drawing pass (5: the "?" of a lost target)
    std::string m_strLabel;           ///< "M" and a number; the sub-key on the broker when tracked
    std::string m_strLinkedMarker;
    int m_bShowCursorInfo = 1;
    int m_bShowOriginInfo = 1;
    int m_bShowLinkedInfo = 0;
    double m_dTargetSize = 0.0;       ///< metres; 0: size not compared
    int m_nDrawnRadius = 0;
    int m_nTargetRadius = 0;
    int m_nQcFilter = 60;             ///< percent
    int m_bAutoSize = 0;
    int m_nMaxSpeed = 0;              ///< m/s; 0: none
    int m_bLost = 0;
    int m_bForceUpdate = 0;
    double m_dTargetLat = 0.0;
    double m_dTargetLon = 0.0;
    double m_dTargetHeight = 0.0;
    int m_nSmoothing = 1;
    std::unique_ptr<sonar::CMarkerInfoWindow> m_pOriginInfo = std::make_unique<sonar::CMarkerInfoWindow>();
    std::unique_ptr<sonar::CMarkerInfoWindow> m_pCursorInfo = std::make_unique<sonar::CMarkerInfoWindow>();
    std::unique_ptr<sonar::CMarkerInfoWindow> m_pLinkedInfo = std::make_unique<sonar::CMarkerInfoWindow>();

    /// The marker record, written as version 3; versions 1 and 2 are read too.
    void Serialize(orvek::framework::CArchive& ar);

    /// Inverts the symbol (a small cross in a box) at m_ptScreen and flips m_bDrawn.
    virtual void DrawSymbol(sonar::gfx::Canvas& dc);
    /// Removes a drawn cursor line and, unless all four coordinates are 0, draws it to (x, y).
    virtual void DrawCursorLine(sonar::gfx::Canvas& dc, int x0, int y0, int x1, int y1);
    /// The marker's readouts (floating panels) show its values again.
    virtual void UpdateInfoWindows(const std::string& units, double unitFactor);
};
