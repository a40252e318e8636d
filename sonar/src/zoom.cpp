// Zoom: the box dragged (or placed) over a view, and entering and leaving zoom on the current view:
// the displayed band, the head's sector and receive window narrowed to the box.
#include <cmath>
#include <cstdlib>

#include "display_math.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/sonar_services.hpp"

using sonar::disp::ti;
using sonar::disp::Wrap180;
using sonar::disp::Wrap360;
using sonar::gfx::Rect;

// Turns a box on a sonar view into a zoom of the picture and the head. StartZoomBox opens the box,
// EndZoomBox converts it into a bearing span and a range band, and SetZoom applies these to the
// settings. EndZoomBox therefore has to succeed before SetZoom(1), which reads the fields it
// leaves in the view. SetZoom works on the sonar's current view and saves the sector on entry, so
// that leaving can restore it.
void CSonarGr::StartZoomBox(const Point& pt) {
    if (m_bZoom) return;
    m_bZoomBox = 1;
    m_ptZoomAnchor = pt;
    const int n = m_pSonar ? static_cast<int>(m_pSonar->m_nFixedZoomSize) : 0;
    if (n > 0) {
        m_rcZoomBox = {pt.x - n, pt.y - n, pt.x + n, pt.y + n};
        FitAspect(&m_rcZoomBox, &m_rcView);
    } else {
        m_rcZoomBox = {pt.x, pt.y, pt.x, pt.y};
    }
    ToggleZoomBox();
}

// Returns 1 when the zoom fields are filled. A refused box returns 0 and leaves the earlier fields
// alone.
int CSonarGr::EndZoomBox(const Point&) {
    if (!m_bZoomBox) return 0;
    m_bZoomBox = 0;
    ToggleZoomBox();
    Rect box = m_rcZoomBox;
    ScreenRectToUnzoomed(&box);
    // A box dragged up or left arrives with its edges reversed.
    if (box.right < box.left) std::swap(box.left, box.right);
    if (box.bottom < box.top) std::swap(box.top, box.bottom);
    const int w = box.Width();
    // The zero test guards the division. It is an integer division: in a view 400 wide a box of 20
    // is refused and one of 21 (400 / 21 = 19) is accepted.
    if (w <= 0 || m_rcView.Width() / w >= 20) return 0;
    const Point c{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    double rc = 0;
    ScreenToPolar(c.x, c.y, &rc, &m_dZoomBearing, 1);
    double half = 0;
    const Point corners[4] = {
        {box.left, box.top}, {box.left, box.bottom}, {box.right, box.bottom}, {box.right, box.top}};
    for (int i = 0; i < 4; ++i) {
        double r = 0, b = 0;
        ScreenToPolar(corners[i].x, corners[i].y, &r, &b, 1);
        // The widest corner offset sets the span. Wrapping handles north: a corner at 5 and a
        // centre at 355 are 10 apart, not 350.
        half = std::max(half, std::fabs(Wrap180(b - m_dZoomBearing)));
        if (i == 0) {
            m_dZoomRangeMin = m_dZoomRangeMax = r;
        } else {
            m_dZoomRangeMin = std::min(m_dZoomRangeMin, r);
            m_dZoomRangeMax = std::max(m_dZoomRangeMax, r);
        }
    }
    // Puts the near limit at least as far from the centre as the far one: centre 50, far 60 and
    // near 45 give 40. The result can be negative; SetZoom raises it to 0.
    m_dZoomRangeMin = std::min(m_dZoomRangeMin, 2 * rc - m_dZoomRangeMax);
    m_dZoomBearingStart = Wrap360(m_dZoomBearing - half);
    m_dZoomBearingEnd = Wrap360(m_dZoomBearing + half);
    m_dZoomSpan = 2 * half;
    m_rcZoom = box;
    m_ptZoomCentre = c;
    Rect r;
    GetDrawRect(&r);
    m_dZoomFactor = static_cast<double>(r.Width()) / w;
    return 1;
}

void CSonarGr::CancelZoom() {
    if (m_bZoomBox) {
        ToggleZoomBox();
        m_bZoomBox = 0;
        m_rcZoomBox = {};
    }
    if (m_bZoom && m_pSonar) {
        CSonarGr* saved = m_pSonar->m_pGr;
        // SetZoom acts on the current view, so this one stands in for the call and the former is
        // put back.
        m_pSonar->m_pGr = this;  // zoom is left on this view
        m_pSonar->SetZoom(0);
        m_pSonar->m_pGr = saved;
    }
    // Needed here too, since without a sonar SetZoom was not called.
    m_bZoom = 0;
    m_rcZoom = {};
}

int CSonar::PermitZoom() { return 1; }

void CSonar::SetZoom(int on) {
    CSonarGr* gr = m_pGr;
    if (!gr || !PermitZoom()) return;
    CSubseaCfg& c = *m_pCfg;
    auto& svc = sonar::services();
    if (!on) {
        if (!gr->m_bZoom) return;
        RestoreSector(1);
        gr->m_bZoom = 0;
        SetFullRange();
        gr->Redraw(1);
        svc.NetworkSend(*this, 105, 0);
        svc.RefreshPanel(*this);
        return;
    }
    if (gr->m_bZoom || gr->m_rcZoomBox.Width() <= 10) return;
    const bool becomes = gr->m_rcZoom.Width() > 0 && gr->m_rcZoom.Height() != 0;
    svc.NetworkSend(*this, 106, 0);
    if (!becomes) {  // the sector is saved only when zoom really starts, so no stale sector is left
        svc.RefreshPanel(*this);
        return;
    }
    SaveSector();
    gr->m_bZoom = 1;
    int cx = 0, cy = 0, R = 0;
    // With the display centre in sight the band starts at 0 and the sector is left alone.
    const bool centreInside = gr->m_nDisplayMode == 0 && gr->GetCentreAndRadius(&cx, &cy, &R) && 0 < cx &&
                              cx < gr->m_rcView.Width() && 0 < cy && cy < gr->m_rcView.Height();
    double start = 0, end = 0;
    if (centreInside) {
        start = 0;
        end = gr->m_dZoomRangeMax;
    } else {
        if (gr->m_nDisplayMode != 3) {
            const int s = ti(gr->m_dZoomSpan), centre = ti(gr->m_dZoomBearing);
            if (c.m_nScanMode == 3) {
                SetScanMode(1);
                SetSectorSize(static_cast<uint16_t>(s));
                SetSectorCentre(static_cast<uint16_t>(centre), 0);
            } else {
                int lo = c.m_nSectorCentre - c.m_nSectorSize / 2, hi = c.m_nSectorCentre + c.m_nSectorSize / 2;
                if (c.m_nScanMode == 0) lo = hi = c.m_nSectorCentre;
                // A sector already inside the box is kept. For centre 90 and span 40, a sector of
                // 75 to 105 lies 15 off at both edges and stays; 60 to 120 is 30 off and is
                // narrowed.
                if (std::abs(lo - centre) > 0.5 * gr->m_dZoomSpan || std::abs(hi - centre) > s / 2) {
                    SetSectorSize(static_cast<uint16_t>(s));
                    SetSectorCentre(static_cast<uint16_t>(centre), 0);
                }
            }
        }
        start = std::max(gr->m_dZoomRangeMin, 0.0);
        end = gr->m_dZoomRangeMax;
    }
    c.m_dDisplayStart = start;
    c.m_dDisplayEnd = end;
    // Limits in real numbers before the 16-bit window fields take them.
    const double maxCm = c.m_nMaxRange * 100.0;
    // Metres become whole centimetres: 12.345 gives 1234. The ceiling of 65535 is what the window
    // field can hold.
    double startCm = std::clamp(std::trunc(start * 100.0), 0.0, 65535.0);
    double endCm = std::trunc(end * 100.0);
    // Written as a negation so that a NaN also falls back to the maximum range.
    if (!(endCm <= maxCm)) {
        endCm = maxCm;
        c.m_dDisplayEnd = c.m_dFullRange;
    }
    endCm = std::clamp(endCm, 0.0, 65535.0);
    c.m_nWindowStart = static_cast<uint16_t>(startCm);
    c.m_nWindowEnd = static_cast<uint16_t>(endCm);
    if (c.m_nWindowStart < c.m_nWindowEnd) {
        queue(9);
        queue(10);
        if (c.m_nSubseaUnitType == 1) queue(1);
        gr->m_nWindowStartCm = c.m_nWindowStart;
        gr->m_nWindowEndCm = c.m_nWindowEnd;
    } else {
        // An empty window, such as a start of 120 m with a maximum of 100 m, undoes the zoom.
        RestoreSector(1);
        gr->m_bZoom = 0;
        SetFullRange();
    }
    gr->Redraw(1);
    svc.RefreshPanel(*this);
}
