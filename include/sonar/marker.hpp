// CMarker: a point the operator places on a sonar view. It draws its own symbol and cursor line
// (by inverting pixels, so drawing them again removes them), keeps its three floating readout
// windows (origin to marker, marker to cursor, marker to a second marker) and, when it is tracked,
// the target tracker's settings for the object under it. The view's display object owns its
// markers, places and moves them.
#pragma once

#include <QPointer>

#include <string>

#include "sensor/info_dlg.hpp"
#include "sonar/export.hpp"
#include "sonar/marker_info.hpp"
#include "sonar/surface.hpp"

class QWidget;

namespace orvek::framework {
class CArchive;
}

class SONAR_API CMarker {
public:
    /// With a parent window (a live view window) the three readout windows are made on it, in the
    /// order origin, cursor, linked; without one they are null.
    explicit CMarker(QWidget* parent = nullptr);
    virtual ~CMarker();
    CMarker(const CMarker&) = delete;
    CMarker& operator=(const CMarker&) = delete;

    // --- Fields in record order of the original class -----------------------------------------
    int m_nSymbol = 0;              ///< 0 circle, 1 square, 2 triangle, 3 diamond, 4 label
    int m_nDrawnSymbol = 0;         ///< symbol of the last drawing pass (5: the "?" of a lost target)
    std::string m_strLabel;         ///< "M" and a number; the marker's name on the broker when tracked
    int m_nLinkedMarker = -1;       ///< index in the view's markers of the marker measured to; outside: none
    std::string m_strLinkedMarker;  ///< label of that marker
    int m_bLineToCursor = 0;
    double m_dRange = 0.0;    ///< metres from the origin (A-scan: range)
    double m_dBearing = 0.0;  ///< degrees (A-scan: level)
    double m_dRangeToCursor = 0.0;
    double m_dBearingToCursor = 0.0;
    double m_dRangeToLinked = 0.0;
    double m_dBearingToLinked = 0.0;
    int m_bShowCursorInfo = 1;
    int m_bShowOriginInfo = 1;
    int m_bShowLinkedInfo = 0;
    int m_bTracking = 0;
    double m_dTargetSize = 0.0;  ///< metres; 0: size not compared
    int m_nDrawnRadius = 0;      ///< radius of the target circle on the screen, pixels
    int m_nTargetRadius = 0;     ///< target circle radius in pixels (set by the tracker)
    int m_nQcFilter = 60;        ///< percent: lowest match score accepted
    int m_bAutoSize = 0;
    int m_nMaxSpeed = 0;  ///< m/s; 0: none
    int m_bLost = 0;
    int m_bFollowSector = 0;  ///< moving the tracked marker re-centres the scan sector
    int m_bForceUpdate = 0;
    double m_dTargetLat = 0.0;  ///< WGS 84, degrees
    double m_dTargetLon = 0.0;
    double m_dTargetHeight = 0.0;  ///< WGS 84 height (negative below the ellipsoid)
    int m_nSmoothing = 1;          ///< update filter period (measurements smoothed)
    int m_bDrawn = 0;              ///< the symbol is on the screen
    sonar::gfx::Point m_ptScreen;  ///< the marker's point on the view's work surface
    /// The readout windows (owned; null without a parent window).
    QPointer<orvek::sensor::CInfoDlg> m_pCursorInfo;
    QPointer<orvek::sensor::CInfoDlg> m_pOriginInfo;
    QPointer<orvek::sensor::CInfoDlg> m_pLinkedInfo;
    sonar::gfx::Point m_ptLineFrom;  ///< ends of the cursor line on the screen
    sonar::gfx::Point m_ptLineTo;
    int m_bCursorLineDrawn = 0;
    int m_bBadRecord = 0;  ///< the last record read was of a version not known

    /// What each readout shows (title, texts, shown) and, for a marker without windows, the
    /// window's place record, so that a record read and written again loses nothing.
    sonar::CMarkerInfoWindow m_OriginReadout;
    sonar::CMarkerInfoWindow m_CursorReadout;
    sonar::CMarkerInfoWindow m_LinkedReadout;

    /// Makes the readout windows on a live parent window when the marker has none yet (a marker
    /// read before its view existed); each gets the place its record held.
    void AttachWindows(QWidget* parent);

    /// The marker record, written as version 3; versions 1 and 2 are read too.
    void Serialize(orvek::framework::CArchive& ar);

    /// Draws the symbol when it is not on the screen, removes it when it is (flips m_bDrawn).
    virtual void DrawSymbol(sonar::gfx::Canvas& dc);
    /// Moves the cursor line: the view passes offset 0 and the cursor point, or all zeros to remove it.
    virtual void DrawCursorLine(sonar::gfx::Canvas& dc, int ox, int oy, int x, int y);
    /// Refreshes, shows or hides the three readout windows.
    virtual void UpdateInfoWindows(double unitFactor, const std::string& units);

private:
    void show_window(orvek::sensor::CInfoDlg* dlg, sonar::CMarkerInfoWindow& readout, int show);
};
