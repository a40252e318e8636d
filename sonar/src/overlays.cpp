// CSonarGr: what a view shows over the ping picture (grid, labels, head line, sector lines, zoom box,
// markers), each drawn by inverting pixels so that drawing it again removes it, and the full redraw.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "display_math.hpp"
#include "framework/data_exchange.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"

using sonar::disp::ti;
using sonar::disp::Wrap180;
using sonar::disp::Wrap360;
using sonar::gfx::Canvas;
using sonar::gfx::Point;
using sonar::gfx::Rect;

namespace {
// Draws what lies over the sonar picture in each display mode and rebuilds the work surface from
// scratch. Most overlays are drawn in inverting mode from stored positions, so drawing one again
// with the same positions removes it; anything that changes those positions must therefore erase
// first and draw afterwards. Flags on the view and on the markers record what is on the surface,
// and a full redraw clears the surface before it resets them. Each drawing step borrows the
// surface's context for a short scope, or uses the one its caller already holds.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
/// The system background colour behind opaque labels.

/// Takes the work surface's context for one drawing step and gives it back.
struct SurfaceDC {
    // The pointer stays null when no context could be had, so users test dc before drawing. The
    // scope of this object decides when the context goes back, which is why callers wrap it in a
    // block before they blit or call a method that takes its own.
    explicit SurfaceDC(CSonarGr& gr) : m_gr(gr) { gr.GetSurfaceDC(&dc); }
    ~SurfaceDC() {
        if (dc) m_gr.ReleaseSurfaceDC(dc);
    }
    CSonarGr& m_gr;
    Canvas* dc = nullptr;
};
}  // namespace

// The markers' own symbol and cursor line are drawn in markers.cpp.

// --- Grid -------------------------------------------------------------------------------------------
void CSonarGr::GetGridStep(double* first, double* step) const {
    // Both results are in display units, that is, range times the unit factor. A grid size of 0
    // means automatic: the step then grows with the displayed span, so a span of 40 gives a step
    // of 10 and a span of 100 gives 25.
    const CSubseaCfg& c = *m_pSonar->m_pCfg;
    double st = m_nGridSize;
    if (m_nGridSize == 0) {
        const double S = display_span() * c.m_dUnitFactor;
        if (S < 1.25) st = 0.25;
        else if (S < 6) st = 1;
        else if (S < 15) st = 2.5;
        else if (S < 30) st = 5;
        else if (S < 60) st = 10;
        else if (S < 150) st = 25;
        else if (S < 300) st = 50;
        else if (S < 600) st = 100;
        else st = 250;
    }
    // Puts the first line on the first multiple of the step strictly beyond the start. With a
    // start of 12 and a step of 5, fmod(17, 5) is 2 and the result is 12 - 2 + 5 = 15; a start of
    // 10 also gives 15, so no line falls on the start itself.
    const double s = c.m_dDisplayStart * c.m_dUnitFactor;
    *step = st;
    *first = s - std::fmod(s + st, st) + st;
}

std::string CSonarGr::GridValueText(double value, double step) {
    // The fewest decimals in which the step is a whole number (steps are whole units, 2.5 or 0.25).
    int decimals = 0;
    // Multiplies the step by ten until it is whole within a small relative tolerance, which
    // absorbs binary rounding. A step of 10 gives 0 decimals, 2.5 becomes 25 after one round and
    // gives 1, and 0.25 gives 2. The limit of 6 ends the search for a step that never becomes
    // whole.
    for (double scaled = std::fabs(step); decimals < 6; ++decimals, scaled *= 10.0) {
        if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) break;
    }
    const std::string format = "%." + std::to_string(decimals) + "f";
    return orvek::framework::FormatNumber(format.c_str(), value);
}

void CSonarGr::DrawGrid(int on, Canvas* dc) {
    std::unique_ptr<SurfaceDC> own;
    Canvas* use = dc;
    if (!dc) {
        // Without a context from the caller, the record decides: because the lines are inverted,
        // drawing a grid that is already in the state asked for would flip it to the opposite. A
        // caller that passes its own context skips both this test and the record, and has to keep
        // the record right itself.
        if (static_cast<int>(m_bGridDrawn) == (on ? 1 : 0)) return;
        // The record follows the call before the device context is taken: it is the state asked
        // for, drawn or not.
        m_bGridDrawn = on ? 1 : 0;
        own = std::make_unique<SurfaceDC>(*this);
        if (!own->dc) return;
        use = own->dc;
    }
    if (!m_pSonar) return;
    const CSubseaCfg& c = *m_pSonar->m_pCfg;
    use->SetROP2(Canvas::kNot);
    use->SetNullBrush();
    double first = 0, step = 0;
    // Erasing recomputes the lines instead of storing them, so the display range, grid size and
    // mode must be the same as when the grid was drawn, or the inversion leaves stray lines.
    GetGridStep(&first, &step);
    const double E = c.m_dDisplayEnd * c.m_dUnitFactor;
    const double uf = c.m_dUnitFactor > 0 ? c.m_dUnitFactor : 1.0;
    Rect r;
    GetDrawRect(&r);
    auto rangeLines = [&]() {
        // The loop runs in display units so that lines fall on round values, and each value is
        // divided by the unit factor to get back to a range. The test on step keeps a zero step
        // from looping forever.
        for (double v = first; v < E && step > 0; v += step) {
            const int x = RangeToX(v / uf);
            use->MoveTo(x, r.top);
            use->LineTo(x, r.bottom);
        }
    };
    switch (m_nDisplayMode) {
    case 0: {
        int cx = 0, cy = 0, R = 0;
        if (!GetCentreAndRadius(&cx, &cy, &R)) return;
        for (double v = first; v < E && step > 0; v += step) {
            int x = 0, y = 0;
            PolarToXY(v / uf, 0, &x, &y);
            // The ring's radius in pixels is the height above the centre of a point at bearing 0
            // and that range, so the rings share the scale of PolarToXY.
            const int rho = cy - y;
            use->Ellipse(cx - rho, cy - rho, cx + rho, cy + rho);
        }
        break;
    }
    case 1:
        for (double v = first; v < E && step > 0; v += step) {
            const int y = RangeToY(v / uf);
            use->MoveTo(r.left, y);
            use->LineTo(r.right, y);
        }
        break;
    case 2: rangeLines(); break;
    case 3:
        // Mode 3 has levels on its vertical axis: 13 horizontal lines from 0 to 120, crossed by
        // the same range lines as mode 2.
        for (int L = 0; L <= 120; L += 10) {
            const int y = LevelToY(L);
            use->MoveTo(r.left, y);
            use->LineTo(r.right, y);
        }
        rangeLines();
        break;
    default: break;
    }
}

// --- Labels -----------------------------------------------------------------------------------------
void CSonarGr::DrawPpiBearingLabels(Canvas& dc) {
    int cx = 0, cy = 0, R = 0;
    // A circle with a radius under 50 pixels gets no labels at all.
    if (!GetCentreAndRadius(&cx, &cy, &R) || R < 50) return;
    const int Rp = R + 5;
    dc.SetTextColor(kWhite);
    dc.SetBkTransparent(true);
    const int step = m_nOrigin == 4 ? 30 : 15;
    for (int b = 0; b < 360; b += step) {
        unsigned align = 0;
        // The alignment changes with the bearing so that each text grows away from the circle: to
        // the right of its anchor on the right half, to the left on the left half, and centred at
        // 0 and 180.
        if (b == 0) align = sonar::gfx::kTaBottom | sonar::gfx::kTaCenter;
        else if (b <= 90) align = sonar::gfx::kTaBaseline | sonar::gfx::kTaLeft;
        else if (b < 180) align = sonar::gfx::kTaTop | sonar::gfx::kTaLeft;
        else if (b == 180) align = sonar::gfx::kTaTop | sonar::gfx::kTaCenter;
        else if (b < 270) align = sonar::gfx::kTaTop | sonar::gfx::kTaRight;
        else if (b == 270) align = sonar::gfx::kTaBaseline | sonar::gfx::kTaRight;
        else align = sonar::gfx::kTaBottom | sonar::gfx::kTaRight;
        dc.SetTextAlign(align);
        const double br = sonar::disp::rad(b);
        // Bearing 0 points up and bearings run clockwise, hence sine for x and a subtracted cosine
        // for y, as screen y grows downwards.
        dc.TextOut(cx + ti(Rp * std::sin(br)), cy - ti(Rp * std::cos(br)), std::to_string(b));
    }
}

// The labels in the margins stand on the margin's own colour (the view's border pixel), so that the
// part of a label's cell without ink shows no box of another colour around its text.
void CSonarGr::label_background(Canvas& dc) const {
    dc.SetTextColor(kWhite);
    dc.SetBkPixel(m_nBorderPixel);
    dc.SetBkTransparent(false);
}

void CSonarGr::DrawBearingLabels(Canvas& dc, int withRangeLabels) {
    Rect r;
    GetDrawRect(&r);
    dc.SetTextAlign(sonar::gfx::kTaBottom | sonar::gfx::kTaCenter);
    label_background(dc);
    // The bearings at the two edges of the picture give the visible width in degrees, and wrapping
    // the difference keeps it right across north: edges at 350 and 20 give 30, not -330, and so a
    // label every 10 degrees.
    const double span = Wrap180(XToBearing(r.right) - XToBearing(r.left));
    const int step = span < 10 ? 5 : span < 50 ? 10 : 30;
    const int c = m_pSonar->m_pCfg->m_nSectorCentre;
    // Taking off the remainder makes the first bearing a multiple of the step, and the loop keeps
    // to multiples from there. A centre of 100 with a step of 30 gives 10 - 10 = 0, so the labels
    // fall on 0, 30, 60 and so on.
    const int lo = (c - 90) - ((c - 90) % step);
    const int hi = (c + 90) + ((c + 90) % step);
    // The previous labels are wiped over the whole row of the view above the drawing rectangle
    // (the range labels keep out of it), and a bearing is labelled only where its label lies
    // wholly in the view: none is cut at the view's edge.
    const int W = m_rcView.Width();
    if (m_pWork) {
        const Rect row{0, r.top - Canvas::kCharHeight, W, r.top};
        m_pWork->ColourFill(m_nBorderPixel, &row);
    }
    for (int b = lo; b <= hi; b += step) {
        // The loop may run below 0 or past 359, so each bearing is wrapped before it is placed and
        // printed: -30 is labelled 330.
        const int bw = ti(Wrap360(b));
        const int x = BearingToX(bw);
        const std::string text = std::to_string(bw);
        const int width = static_cast<int>(text.size()) * Canvas::kCharWidth;
        // The text is centred on x, so its left edge is x less half its width, counted in
        // fixed-width character cells.
        if (x - width / 2 < 0 || x - width / 2 + width > W) continue;
        dc.TextOut(x, r.top, text);
    }
    if (withRangeLabels) DrawRangeLabels(dc);
}

void CSonarGr::DrawRangeLabels(Canvas& dc) {
    if (!m_pSonar) return;
    const CSubseaCfg& c = *m_pSonar->m_pCfg;
    Rect r;
    GetDrawRect(&r);
    dc.SetROP2(Canvas::kNot);
    dc.SetNullBrush();
    label_background(dc);
    double first = 0, step = 0;
    GetGridStep(&first, &step);
    const double E = c.m_dDisplayEnd * c.m_dUnitFactor;
    const double uf = c.m_dUnitFactor > 0 ? c.m_dUnitFactor : 1.0;
    // Writes the same text in both side margins, right-aligned against the left edge and
    // left-aligned against the right edge, so that neither runs into the picture.
    auto sideLabels = [&](int y, const char* t) {
        // B-scan: a label that would reach up into the row of the bearing labels is left out
        // (each would wipe or cover the other).
        if (m_nDisplayMode == 1 && y - Canvas::kCharHeight < r.top) return;
        dc.SetTextAlign(sonar::gfx::kTaBottom | sonar::gfx::kTaRight);
        dc.TextOut(r.left, y, t);
        dc.SetTextAlign(sonar::gfx::kTaBottom | sonar::gfx::kTaLeft);
        dc.TextOut(r.right, y, t);
    };
    auto rangeAcross = [&]() {
        // Repeats the stepping of DrawGrid so that each label stands at its grid line. The labels
        // are written whether or not the grid is switched on.
        for (double v = first; v < E && step > 0; v += step) {
            const std::string label = GridValueText(v, step);
            const int x = RangeToX(v / uf);
            dc.SetTextAlign(sonar::gfx::kTaBottom | sonar::gfx::kTaCenter);
            dc.TextOut(x, r.top, label);
            dc.SetTextAlign(sonar::gfx::kTaTop | sonar::gfx::kTaCenter);
            dc.TextOut(x, r.bottom, label);
        }
    };
    switch (m_nDisplayMode) {
    case 1:
        for (double v = first; v < E && step > 0; v += step)
            sideLabels(RangeToY(v / uf), GridValueText(v, step).c_str());
        break;
    case 3:
        for (int L = 0; L <= 120; L += 10) sideLabels(LevelToY(L), std::to_string(L).c_str());
        rangeAcross();
        break;
    case 2: rangeAcross(); break;
    default: break;
    }
}

// --- Head line --------------------------------------------------------------------------------------
void CSonarGr::DrawHeadLine(double b, int blit) {
    {
        SurfaceDC s(*this);
        if (!s.dc) return;
        if (m_nDisplayMode != 2) {
            Canvas& dc = *s.dc;
            dc.SetROP2(Canvas::kNot);
            dc.SetNullBrush();
            // Drawing the stored line again removes the previous one. Two equal points mean that
            // no line is on the surface, so there is nothing to invert.
            if (!(m_ptHeadLine[0] == m_ptHeadLine[1])) dc.Polyline(m_ptHeadLine, 2);
            if (m_nDisplayMode == 0) {
                int cx = 0, cy = 0, R = 0;
                if (GetCentreAndRadius(&cx, &cy, &R)) {
                    // The mark is a short tick at the rim, a twentieth of the radius long: with R
                    // = 400 it runs from 400 in to 380 pixels from the centre. The bearing comes
                    // in radians here and is turned into degrees only for BearingToX.
                    const int d = R / 20;
                    m_ptHeadLine[0] = {cx + ti(R * std::sin(b)), cy - ti(R * std::cos(b))};
                    m_ptHeadLine[1] = {cx + ti((R - d) * std::sin(b)), cy - ti((R - d) * std::cos(b))};
                    dc.Polyline(m_ptHeadLine, 2);
                } else {
                    ResetHeadLine();
                }
            } else if (m_nDisplayMode == 1) {
                Rect r;
                GetDrawRect(&r);
                const int d = r.Height() / 20;
                const int x = BearingToX(sonar::disp::deg(b));
                if (r.left < x && x < r.right) {
                    m_ptHeadLine[0] = {x, r.top};
                    m_ptHeadLine[1] = {x, r.top + d};
                    dc.Polyline(m_ptHeadLine, 2);
                } else {
                    // Outside the picture nothing is drawn, and the points are made equal so that
                    // the next call does not try to erase a line that was never there.
                    m_ptHeadLine[0] = m_ptHeadLine[1] = {x, r.top + d};
                }
            } else {
                ResetHeadLine();
            }
        }
    }
    // The blit comes after the block above has given the context back. It also happens in mode 2,
    // where no head line is drawn.
    if (blit) BlitToScreen(m_pPrimary.get(), m_pWork.get(), 0);
}

// --- Sector lines -----------------------------------------------------------------------------------
void CSonarGr::draw_sector_line_pair(Canvas& dc) {
    Rect r;
    GetDrawRect(&r);
    // The four stored points are two pairs, near end then far end, one pair for each sector limit.
    // Only stored points are used, so a second call with the same points and mode removes exactly
    // what the first drew.
    for (int i = 0; i < 2; ++i) {
        const Point& nearP = m_ptSector[2 * i];
        const Point& farP = m_ptSector[2 * i + 1];
        bool draw = false;
        if (m_nDisplayMode == 0) draw = true;
        else if (m_nDisplayMode == 1) draw = nearP.x > r.left && nearP.x < r.right;
        if (draw) {
            dc.MoveTo(nearP.x, nearP.y);
            dc.LineTo(farP.x, farP.y);
        }
    }
}

void CSonarGr::DrawSectorLines() {
    // The old lines must go before the points are computed anew below, since erasing relies on the
    // old points.
    if (m_bSectorLines) EraseSectorLines();
    if (!m_pSonar) return;
    {
        SurfaceDC s(*this);
        if (!s.dc) return;
        Canvas& dc = *s.dc;
        dc.SetROP2(Canvas::kNot);
        dc.SetNullBrush();
        const CSubseaCfg& c = *m_pSonar->m_pCfg;
        const int centre = c.m_nSectorCentre, size = c.m_nSectorSize;
        // The second limit is the first plus the full size, so an odd size loses nothing to the
        // integer halving. A centre of 10 and a size of 45 give 10 - 22 = -12, wrapped to 348, and
        // -12 + 45 = 33.
        const double limits[2] = {Wrap360(centre - size / 2), Wrap360(centre - size / 2 + size)};
        Rect r;
        GetDrawRect(&r);
        for (int i = 0; i < 2; ++i) {
            PolarToScreen(0, limits[i], &m_ptSector[2 * i]);
            PolarToScreen(c.m_dFullRange, limits[i], &m_ptSector[2 * i + 1]);
            if (m_nDisplayMode == 1) {
                // In the B-scan a limit is a vertical line over the full height of the picture, so
                // only x is kept from the conversion.
                m_ptSector[2 * i].y = r.bottom;
                m_ptSector[2 * i + 1].y = r.top;
            }
        }
        draw_sector_line_pair(dc);
        if (m_nDisplayMode == 1) DrawBearingLabels(dc, 0);
    }
    if (m_nDisplayMode == 1) {
        // EraseMarker and DrawMarker each take the context themselves, so this loop runs after the
        // block above has released it.
        for (CMarker* m : m_arrMarkers) {
            EraseMarker(m);
            DrawMarker(m);
        }
    }
    m_bSectorLines = 1;
}

void CSonarGr::EraseSectorLines() {
    if (!m_bSectorLines) return;
    SurfaceDC s(*this);
    // Without a context the flag stays set, because the lines are still on the surface.
    if (!s.dc) return;
    s.dc->SetROP2(Canvas::kNot);
    s.dc->SetNullBrush();
    draw_sector_line_pair(*s.dc);
    m_bSectorLines = 0;
}

void CSonarGr::ToggleSectorOverlay() {
    if (m_bSectorLines) EraseSectorLines();
    else DrawSectorLines();
}

// --- Zoom box ---------------------------------------------------------------------------------------
void CSonarGr::ToggleZoomBox() {
    // Inverts the outline only, as the null brush leaves the inside alone. Whoever changes
    // m_rcZoomBox while the box is shown calls this before the change and again after it, as
    // TrackMouse does.
    SurfaceDC s(*this);
    if (!s.dc) return;
    s.dc->SetROP2(Canvas::kNot);
    s.dc->SetNullBrush();
    Rect b = m_rcZoomBox;
    // Works on a copy, so a box dragged leftwards or upwards can be put in order without changing
    // the stored one.
    if (b.right < b.left) std::swap(b.left, b.right);
    if (b.bottom < b.top) std::swap(b.top, b.bottom);
    s.dc->Rectangle(b.left, b.top, b.right, b.bottom);
}

void CSonarGr::FitAspect(Rect* rect, const Rect* ref) {
    const int w = rect->Width(), h = rect->Height();
    // Keeps the longer side and the centre, and sets the other side to the proportions of ref.
    // With ref 800 by 600, a rectangle of 200 by 50 becomes 200 by 150. An empty or inverted
    // rectangle is left as it is, which also avoids a division by zero.
    if (w <= 0 || h <= 0 || ref->Width() <= 0 || ref->Height() <= 0) return;
    const int cx = (rect->left + rect->right) / 2, cy = (rect->top + rect->bottom) / 2;
    if (w > h) {
        const double H = static_cast<double>(ref->Height()) * w / ref->Width();
        rect->top = cy - ti(H / 2);
        rect->bottom = rect->top + ti(H);
    } else {
        const double W = static_cast<double>(ref->Width()) * h / ref->Height();
        rect->left = cx - ti(W / 2);
        rect->right = rect->left + ti(W);
    }
}

// --- Markers on the view ----------------------------------------------------------------------------
void CSonarGr::DrawMarker(CMarker* m) {
    // A marker already on the surface is left alone, as drawing its symbol a second time would
    // remove it.
    if (!m || m->m_bDrawn) return;
    int x = 0, y = 0;
    PolarToXY(m->m_dRange, m->m_dBearing, &x, &y);
    m->m_ptScreen.x = x;
    // Mode 2 has no vertical measure, so there the marker keeps the height it was given and only x
    // follows its range.
    if (m_nDisplayMode != 2) m->m_ptScreen.y = y;
    {
        SurfaceDC s(*this);
        if (s.dc) m->DrawSymbol(*s.dc);
    }
    if (!m_pSonar) return;
    // A marker at a new place (dragged, placed by the tracker) measures to the cursor again, so its
    // readouts never show the distance from where it was.
    if (m_bCursorSeen) {
        double Rc = 0, Bc = 0;
        ScreenToPolar(m_ptCursor.x, m_ptCursor.y, &Rc, &Bc, 1);
        measure_from(m, Rc, Bc);
    }
    m->UpdateInfoWindows(m_pSonar->m_pCfg->m_dUnitFactor, m_pSonar->m_pCfg->m_strUnits);
}

void CSonarGr::EraseMarker(CMarker* m) {
    // The counterpart of DrawMarker: it needs m_ptScreen still to hold the place where the symbol
    // was drawn, so it has to run before the marker is moved.
    if (!m || !m->m_bDrawn) return;
    SurfaceDC s(*this);
    if (!s.dc) return;
    m->DrawSymbol(*s.dc);
    if (m->m_bCursorLineDrawn) m->DrawCursorLine(*s.dc, 0, 0, 0, 0);
}

void CSonarGr::MoveMarker(CMarker* m, const Point& pt) {
    if (!m) return;
    // The order matters: the symbol is erased at its old place, the new point is stored and turned
    // into range and bearing, and DrawMarker then derives the screen place from those two. In mode
    // 2 the height given here is the one DrawMarker keeps.
    EraseMarker(m);
    m->m_ptScreen = pt;
    ScreenToPolar(pt.x, pt.y, &m->m_dRange, &m->m_dBearing, 1);
    DrawMarker(m);
    // The sector follows only a marker that is both tracking and set to steer it; its centre
    // becomes the marker's bearing as an integer.
    if (m->m_bFollowSector && m->m_bTracking && m_pSonar)
        m_pSonar->SetSectorCentre(static_cast<uint16_t>(ti(m->m_dBearing)), 1);
}

CMarker* CSonarGr::NearestMarker(const Point& pt, int* index) const {
    // The index is set to -1 first, so a caller sees that value when no marker qualifies.
    if (index) *index = -1;
    double best = 999999.9;
    CMarker* found = nullptr;
    for (std::size_t i = 0; i < m_arrMarkers.size(); ++i) {
        CMarker* m = m_arrMarkers[i];
        const double d = std::hypot(pt.x - m->m_ptScreen.x, pt.y - m->m_ptScreen.y);
        // A marker counts only when it is less than 10 pixels away. Of two at the same distance
        // the earlier one wins, because a later one has to be strictly nearer.
        if (d < 10 && d < best) {
            best = d;
            found = m;
            if (index) *index = static_cast<int>(i);
        }
    }
    return found;
}

void CSonarGr::TrackMouse(int x, int y) {
    if (m_bZoomBox) {
        // Removes the box at its old place; the call after the change draws it at the new one.
        ToggleZoomBox();
        const int n = m_pSonar ? static_cast<int>(m_pSonar->m_nFixedZoomSize) : 0;
        if (n > 0) {
            m_rcZoomBox = {x - n, y - n, x + n, y + n};
        } else {
            // The anchor is the centre of the box and the cursor sets half its size. An anchor at
            // (100, 100) and a cursor at (130, 110) give 70 to 130 by 90 to 110, before FitAspect
            // brings it to the view's proportions.
            const int ax = m_ptZoomAnchor.x, ay = m_ptZoomAnchor.y;
            const int dx = std::abs(x - ax), dy = std::abs(y - ay);
            m_rcZoomBox = {ax - dx, ay - dy, ax + dx, ay + dy};
        }
        FitAspect(&m_rcZoomBox, &m_rcView);
        ToggleZoomBox();
    }
    // The cursor is recorded even without markers, since DrawMarker measures from it when a marker
    // appears later.
    m_ptCursor = {x, y};
    m_bCursorSeen = 1;
    if (m_arrMarkers.empty() || !m_pSonar) return;
    double Rc = 0, Bc = 0;
    ScreenToPolar(x, y, &Rc, &Bc, 1);
    bool anyLine = false;
    for (CMarker* m : m_arrMarkers) {
        measure_from(m, Rc, Bc);
        m->UpdateInfoWindows(m_pSonar->m_pCfg->m_dUnitFactor, m_pSonar->m_pCfg->m_strUnits);
        anyLine = anyLine || m->m_bLineToCursor;
    }
    if (anyLine) {
        SurfaceDC s(*this);
        if (s.dc) {
            for (CMarker* m : m_arrMarkers) {
                m->DrawCursorLine(*s.dc, 0, 0, x, y);
            }
        }
    }
}

void CSonarGr::measure_from(CMarker* m, double Rc, double Bc) {
    // In mode 3 the axes are not polar, so the readouts are plain differences along them.
    if (m_nDisplayMode == 3) {
        m->m_dRangeToCursor = Rc - m->m_dRange;
        m->m_dBearingToCursor = Bc - m->m_dBearing;
        return;
    }
    // The origin, the marker and the cursor form a triangle. Its two known sides are the ranges,
    // the angle between them is the difference in bearing, and the cosine rule gives the distance
    // from marker to cursor.
    const double D = sonar::disp::CosineRuleSide(Rc, m->m_dRange, Wrap180(Bc - m->m_dBearing));
    m->m_dRangeToCursor = D;
    if (m->m_dRange > 0 && Bc != m->m_dBearing) {
        const double alpha = sonar::disp::CosineRuleAngle(Rc, m->m_dRange, D);
        // Seen from the marker, the origin lies at its bearing plus 180, and the cursor is turned
        // from there by the triangle's angle at the marker. A marker at range 10, bearing 0 and a
        // cursor at range 10, bearing 90 give an angle of 45 and a result of 180 - 45 = 135. A
        // cursor on the other side adds the angle instead.
        double t = m->m_dBearing + 180.0;
        t += Wrap180(m->m_dBearing - Bc) <= 0 ? -alpha : alpha;
        m->m_dBearingToCursor = Wrap360(t);
    } else {
        m->m_dBearingToCursor = Bc;
    }
    const int count = static_cast<int>(m_arrMarkers.size());
    // The link is an index into the marker list, so it is checked against the present size. The
    // same triangle is then solved with the linked marker in the cursor's place.
    if (m->m_nLinkedMarker >= 0 && m->m_nLinkedMarker < count) {
        const CMarker* o = m_arrMarkers[static_cast<std::size_t>(m->m_nLinkedMarker)];
        const double D2 = sonar::disp::CosineRuleSide(o->m_dRange, m->m_dRange, Wrap180(o->m_dBearing - m->m_dBearing));
        m->m_dRangeToLinked = D2;
        if (m->m_dRange <= 0 || o->m_dBearing == m->m_dBearing) {
            m->m_dBearingToLinked = o->m_dBearing;
        } else {
            const double a2 = sonar::disp::CosineRuleAngle(o->m_dRange, m->m_dRange, D2);
            m->m_dBearingToLinked =
                Wrap360(m->m_dBearing + 180.0 + (Wrap180(m->m_dBearing - o->m_dBearing) <= 0 ? -a2 : a2));
        }
    }
}

// --- Around a ping, full redraw ---------------------------------------------------------------------
void CSonarGr::ToggleOverlays() {
    // Called in pairs: the first call takes the overlays off the picture and the second puts them
    // back. Views with 256 colours or fewer are left untouched.
    if (m_nColours <= 256u) return;
    if (m_bZoomBox) ToggleZoomBox();
    {
        SurfaceDC s(*this);
        if (s.dc) {
            // Passing the context makes DrawGrid invert the lines without consulting its record,
            // which would otherwise turn the second call of the pair into nothing.
            if (m_bGrid) DrawGrid(1, s.dc);
            for (CMarker* m : m_arrMarkers) {
                PolarToXY(m->m_dRange, m->m_dBearing, &m->m_ptScreen.x, &m->m_ptScreen.y);
                m->m_bDrawn = 0;
                m->DrawSymbol(*s.dc);
                m->m_bCursorLineDrawn = 0;
            }
            if ((m_nDisplayMode == 0 || m_nDisplayMode == 1) && !(m_ptHeadLine[0] == m_ptHeadLine[1])) {
                s.dc->SetROP2(Canvas::kNot);
                s.dc->Polyline(m_ptHeadLine, 2);
            }
        }
    }
    if (m_bSectorLines) {
        // Drawn once more at the current geometry: the second call of a pair puts them back.
        SurfaceDC s(*this);
        if (s.dc) {
            s.dc->SetROP2(Canvas::kNot);
            draw_sector_line_pair(*s.dc);
        }
    }
}

void CSonarGr::Redraw(int full) {
    if (!IsReady()) return;
    // A plain redraw only copies the finished work surface to the screen. The full path rebuilds
    // the work surface and does not copy it.
    if (!full) {
        BlitToScreen(m_pPrimary.get(), m_pWork.get(), 0);
        return;
    }
    ++m_nRedraws;
    ClearBackground(m_pWork.get());
    // The clearing above has wiped the head line, so its stored points are reset; otherwise the
    // next DrawHeadLine would draw the old line while meaning to erase it.
    ResetHeadLine();
    RedrawOverlays();
}

void CSonarGr::ClearBackground(Surface* surface) {
    if (!surface) return;
    const auto hr = surface->ColourFill(m_nBorderPixel, nullptr);
    if (hr != sonar::gfx::kDDOk) DDErrorText(hr);
    // A surface that cannot supply a context keeps the plain border colour, with no black picture
    // area.
    if (surface->m_bFailDC) return;
    Canvas dc(*surface);
    dc.SetBrush(kBlack);
    dc.SetPen(m_hPen);
    // Unlike the overlays, the background has to overwrite what is there, so it uses copy mode. It
    // leaves a black circle or rectangle on the border colour, or a fully black view when mode 0
    // has no valid circle.
    dc.SetROP2(Canvas::kCopy);
    if (m_nDisplayMode == 0) {
        int cx = 0, cy = 0, R = 0;
        if (GetCentreAndRadius(&cx, &cy, &R)) dc.Ellipse(cx - R, cy - R, cx + R, cy + R);
        else dc.Rectangle(0, 0, m_rcView.Width(), m_rcView.Height());
    } else {
        Rect r;
        GetDrawRect(&r);
        dc.Rectangle(r.left, r.top, r.right, r.bottom);
    }
}

void CSonarGr::RedrawOverlays() {
    {
        SurfaceDC s(*this);
        if (s.dc) {
            Canvas& dc = *s.dc;
            // The grid drawn here matches the record, so later toggles stay in step.
            m_bGridDrawn = 0;
            if (m_bGrid) {
                DrawGrid(1, &dc);
                // DrawGrid leaves the record alone when it is handed a context, so it is set here.
                m_bGridDrawn = 1;
            }
            for (CMarker* m : m_arrMarkers) {
                PolarToXY(m->m_dRange, m->m_dBearing, &m->m_ptScreen.x, &m->m_ptScreen.y);
                // This runs on a cleared surface, so the symbol and cursor line are gone whatever
                // the flags say. Resetting both flags keeps a later erase from inverting something
                // that is not there.
                m->m_bDrawn = 0;
                m->DrawSymbol(dc);
                m->m_bCursorLineDrawn = 0;
            }
            switch (m_nDisplayMode) {
            case 0: DrawPpiBearingLabels(dc); break;
            case 1: DrawBearingLabels(dc, 1); break;
            default: DrawRangeLabels(dc); break;
            }
        }
    }
    if (m_bSectorLines) {
        // Clearing the flag first keeps DrawSectorLines from erasing lines the clearing already
        // removed, which would draw them at their old place. It runs outside the block above
        // because it takes its own context.
        m_bSectorLines = 0;
        DrawSectorLines();
    }
}
