// CSonarGr: the display object of one sonar view, as far as the sonar object and its setters use it.
//
// The drawing itself (surfaces, palette, ping drawing, overlays, zoom) belongs to the display
// parts of the plug-in; this record holds the view state the head parameters depend on and
// counts what the setters ask of it.
#pragma once

#include <cstdint>

#include "sonar/export.hpp"

class QWidget;

class SONAR_API CSonarGr {
public:
    explicit CSonarGr(QWidget* view = nullptr) : m_hWnd(view) {}
    virtual ~CSonarGr();

    QWidget* m_hWnd = nullptr;   ///< the view window
    uint32_t m_bReady = 0;       ///< surfaces made: pings can be drawn
    uint32_t m_nDisplayMode = 0; ///< 0 PPI, 1 B-scan, 2 side scan, 3 A-scan
    uint32_t m_nOrigin = 4;      ///< 0 to 8: place of the sonar in the view, 4 the centre
    uint32_t m_bGrid = 0;
    uint32_t m_nPaletteScheme = 0;
    uint32_t m_bSectorDrawn = 0; ///< the sector overlay is drawn
    uint32_t m_bZoomed = 0;

    // What the sonar asked of the view (for the display parts and for tests).
    unsigned m_nRedraws = 0;
    unsigned m_nPings = 0;

    /// Brings the view settings a configuration block or a peer filled into their domains
    /// (origin 0 to 8, else the centre; display mode 0 to 3, else PPI). True when it changed any.
    bool Validate();

    /// Prepares the view's surfaces; 1 when the view can show pings.
    virtual int InitGr();
    virtual void Redraw() { ++m_nRedraws; }
    virtual void ToggleSectorOverlay() { m_bSectorDrawn = !m_bSectorDrawn; }
    virtual void CancelZoom() { m_bZoomed = 0; }
    /// A ping line was shown.
    virtual void DrawPing() { ++m_nPings; }
};
