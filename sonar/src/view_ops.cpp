// The sonar's operations that face its views: finding and initialising a view's display, every ping
// to every view, the mouse, cursor and activation slots, the popup menu, the display settings and
// image commands, and the marker commands.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "display_math.hpp"
#include "qt_glue.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/status_bar.hpp"
#include "panel/control_panel_sheet.hpp"
#include "panel/marker_page.hpp"
#include "sonar/view_host.hpp"

using sonar::disp::Wrap180;
using sonar::disp::Wrap360;

namespace sonar {
inline constexpr const char* kTextFewColours = "Display Driver has less than 256 colours.";
inline constexpr const char* kTextGraphicsFailed = "Failed to initialise graphics.";
// Pairs of description and pattern separated by bars, with a double bar closing the list.
inline constexpr const char* kBitmapFilter = "Sonar Bitmaps (*.bmp)|*.bmp|All Files (*.*)|*.*||";
}  // namespace sonar

// --- Views --------------------------------------------------------------------------------------------
CSonarGr* CSonar::GetGr(QWidget* view) {
    // A linear search by widget. A null or unknown view gives nullptr, and the mouse handlers that
    // store this result in m_pGr without a check first can therefore leave the sonar with no
    // current view, which is why so many methods here test m_pGr.
    if (!view) return nullptr;
    for (CSonarGr* gr : m_arrGr) {
        if (gr->m_hWnd == view) return gr;
    }
    return nullptr;
}

// Returns 1 when the view can be used and 0 when it cannot. A display that already has a sonar and
// is ready is left as it is, so repeated calls do no second initialisation.
int CSonar::InitGr(CSonarGr* gr, QWidget* view) {
    if (!gr) return 0;
    if (gr->m_pSonar && gr->IsReady()) return 1;
    if (!gr->Init(this, view)) return 0;
    auto& ui = orvek::sensor::ui();
    // Too few colours gives a warning but does not end the initialisation. The cleared
    // m_bGraphicsOk makes UpdateGr return at once for all views of this sonar, not just this one.
    if (gr->m_nColours < 256u) {
        ui.message_box("Warning", sonar::kTextFewColours, orvek::sensor::kMbOk | orvek::sensor::kMbIconInformation);
        m_bGraphicsOk = 0;
    }
    if (!gr->IsReady()) {
        ui.message_box("Warning", sonar::kTextGraphicsFailed, orvek::sensor::kMbOk | orvek::sensor::kMbIconInformation);
        return 0;
    }
    // Sector lines belong to the two modes that sweep a sector, 1 and 2. A stopped head (0) and a
    // rotating one (3) start without them.
    if (m_pCfg->m_nScanMode == 1 || m_pCfg->m_nScanMode == 2) gr->DrawSectorLines();
    if (gr->m_bGrid) gr->DrawGrid(1, nullptr);
    return 1;
}

void CSonar::RefreshAllViews(int full) {
    for (CSonarGr* gr : m_arrGr) gr->Redraw(full);
}

// Passes one line from the link to the tracker, the views and the network, in that order. Nothing
// happens while the sample count in use differs from the requested one. After a range change one
// more call is swallowed to clear the flag, and because the count is tested first, the flag stays
// set until the counts agree.
void CSonar::UpdateImage(int newPing) {
    CSubseaCfg& c = *m_pCfg;
    if (c.m_nSamples != c.m_nSamplesReq) return;
    if (c.m_bRangeChanged) {
        c.m_bRangeChanged = 0;
        return;
    }
    // The recorder takes the ping in its own part.
    if (newPing) {
        // The tracker's input names follow the sonar's (read from a configuration or set by ResetNav).
        m_Tracker.m_strPositionInput = m_strPositionInput;
        m_Tracker.m_strDepthInput = m_strDepthInput;
        m_Tracker.m_strGyroInput = m_strHeadingInput;
        // The count is capped at kMaxSamples, the same cap UpdateGr uses, so a larger configured
        // count does not read more samples than that from the line.
        m_Tracker.AddPing(m_pLink->m_Line.m_nHeadBearing, m_pLink->m_Line.m_Samples,
                          std::min<int>(c.m_nSamples, sonar::kMaxSamples), c.m_nWindowStart, c.m_nWindowEnd);
    }
    // The head bearing counts 1024 steps to a turn, so 256 becomes 90.0 degrees. UpdateGr expects
    // degrees and converts to radians itself where it draws.
    UpdateGr(m_pLink->m_Line.m_nHeadBearing * 360.0 / 1024.0, newPing);
    if (newPing && c.m_nNetworkMode == 1) sonar::services().NetworkSend(*this, 11, 0);
}

// Takes the bearing in degrees. With newPing 0 only the head line is drawn and m_dLastBearing
// stays put, so the next real ping still joins up with the previous one. The tracker's lock is
// held until return, so code called from here must not wait on a thread that needs it.
void CSonar::UpdateGr(double d, int newPing) {
    if (!m_bGraphicsOk) return;
    // Drawing does not overlap the tracker's image processing.
    std::lock_guard trackerLock(m_Tracker.m_Lock);
    // Which views are ready is settled once, before any is drawn (kept in each view: a ping
    // allocates nothing).
    for (CSonarGr* gr : m_arrGr) gr->m_bReadyForPing = gr->IsReady() ? 1 : 0;
    for (CSonarGr* gr : m_arrGr) {
        if (gr->m_bReadyForPing) gr->DrawHeadLine(sonar::disp::rad(d), newPing ? 0 : 1);
    }
    if (!newPing) return;
    SoundPing();
    const double L = m_dLastBearing;
    // Wrapping takes the short way round through north: from 359 to 1 the step is 2 degrees, not
    // -358.
    const double delta = Wrap180(d - L);
    // A jump of more than 10 degrees paints no wedge, since one ping would otherwise be smeared
    // over the whole gap. Only the bearing is remembered, and the next ping starts from there.
    if (std::fabs(delta) > 10.0) {
        m_dLastBearing = Wrap360(d);
        return;
    }
    // The wedge is passed with a no greater than b, whichever way the head turns, and its ends are
    // deliberately not wrapped. From 1 to 359 the step is -2, giving a = -1 and b = 1; from 359 to
    // 1 it gives 359 and 361. Wrapping here would turn b into the smaller angle.
    const double a = delta < 0 ? L + delta : L, b = delta < 0 ? L : L + delta;
    m_dLastBearing = Wrap360(L + delta);
    const CSubseaCfg& c = *m_pCfg;
    const uint16_t n = std::min<uint16_t>(c.m_nSamples, sonar::kMaxSamples);
    // Scratch space for one resampled line, reused by each view that needs it. It holds
    // kMaxSamples bytes, so n must keep its cap.
    uint8_t line[sonar::kMaxSamples];
    for (CSonarGr* gr : m_arrGr) {
        if (!gr->m_bReadyForPing) continue;
        const uint8_t* samples = m_pLink->m_Line.m_Samples;
        // A view may show another range window than the one the ping was recorded with. Its
        // samples are then resampled to its own window, while a view with the same window draws
        // straight from the link's line.
        if (gr->m_nWindowStartCm != c.m_nWindowStart || gr->m_nWindowEndCm != c.m_nWindowEnd) {
            StretchCopyData(line, n, gr->m_nWindowStartCm, gr->m_nWindowEndCm, m_pLink->m_Line.m_Samples, n,
                            c.m_nWindowStart, c.m_nWindowEnd);
            samples = line;
        }
        gr->DrawPing(sonar::disp::rad(a), sonar::disp::rad(b), samples, n);
    }
}

// Resamples a line from one range window to another by picking a single source sample for each
// output, without averaging; outputs outside the source window become 0. Example: 4 samples over
// 100 to 200 stretched to 4 samples over 0 to 200 have steps of 25 and 50, so the positions 0, 50,
// 100, 150 give 0, 0, src[0], src[2].
void CSonar::StretchCopyData(uint8_t* dst, uint16_t dstCount, uint16_t dstStart, uint16_t dstEnd, const uint8_t* src,
                             uint16_t srcCount, uint16_t srcStart, uint16_t srcEnd) {
    if (!dst || !src) return;
    // Identical windows need no arithmetic. The two buffers must not overlap, as memcpy requires.
    if (dstCount == srcCount && dstStart == srcStart && dstEnd == srcEnd) {
        std::memcpy(dst, src, dstCount);
        return;
    }
    if (srcCount == 0 || srcEnd <= srcStart) {  // an empty or inverted source window has no data
        std::memset(dst, 0, dstCount);
        return;
    }
    const double ds = (static_cast<double>(dstEnd) - dstStart) / (dstCount ? dstCount : 1);
    const double ss = (static_cast<double>(srcEnd) - srcStart) / srcCount;
    for (unsigned i = 0; i < dstCount; ++i) {
        const double p = std::trunc(i * ds) + dstStart;
        // Tested before the cast, because converting a double that does not fit into uint16_t is
        // undefined.
        if (p < 0.0 || p > 65535.0) {
            dst[i] = 0;
            continue;
        }
        const auto pos = static_cast<uint16_t>(p);
        if (srcStart <= pos && pos <= srcEnd) {
            const auto j = static_cast<unsigned>(std::trunc((pos - srcStart) / ss));
            // The end of the window is inclusive, so a position equal to srcEnd gives j equal to
            // srcCount, one past the last sample. In the example above position 200 gives 100 / 25
            // = 4, and this test turns it into 0.
            dst[i] = j < srcCount ? src[j] : 0;
        } else {
            dst[i] = 0;
        }
    }
}

// --- Activation, cursor -------------------------------------------------------------------------------
int CSonar::Activate(QWidget* view, int activate) {
    // An unknown view returns 0 before any state is touched.
    CSonarGr* gr = GetGr(view);
    if (!gr) return 0;
    // The view becomes the current one on deactivation too; only m_bViewActive tells the two cases
    // apart, and it gates OnMouseMove and OnSetCursor.
    m_pGr = gr;
    m_bViewActive = activate ? 1 : 0;
    if (activate) {
        if (orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel()) panel->AttachSonar(this);
        else if (sonar::panel_sonar()) sonar::set_panel_sonar(this);  // headless: the panel's state follows
    }
    OnPaint(view);
    return 1;
}

// Returns 1 only when it has chosen the cross. Otherwise m_hCursor keeps its former value and the
// caller gets 0.
int CSonar::OnSetCursor(QWidget*, unsigned hitTest) {
    if (hitTest == 1 && m_bViewActive) {
        m_hCursor = 2;  // the cross
        return 1;
    }
    return 0;
}

// --- Markers ------------------------------------------------------------------------------------------
namespace {
/// The markers page when it serves this sonar (the marker commands then go through it).
orvek::sonar::CMarkerPage* marker_page_of(const CSonar* s) {
    // Null when there is no panel, no page, or the page serves another sonar. The marker commands
    // then change the current view's list themselves, so both branches of each command must leave
    // the same kind of state behind.
    orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel();
    if (!panel || !panel->m_pMarkerPage || panel->m_pMarkerPage->GetSonar() != s) return nullptr;
    return panel->m_pMarkerPage;
}
}  // namespace

// Appends a marker to the current view and selects it. The selection here, and AddMarker and
// OnLButtonDblClk with their back(), rely on the new marker being the last in m_arrMarkers,
// whichever branch made it.
void CSonar::marker_new() {
    if (!m_pGr) return;
    if (orvek::sonar::CMarkerPage* page = marker_page_of(this)) {
        page->NewMarker();
    } else {
        // The list holds raw owning pointers. Without a page, marker_delete_selected and
        // RemoveAllMarkers are what delete them.
        auto* m = new CMarker(m_pGr->m_hWnd);
        m_pGr->m_arrMarkers.push_back(m);
        // Numbered after the push, so the first marker is M1 and not M0.
        m->m_strLabel = "M" + std::to_string(m_pGr->m_arrMarkers.size());
        m_pGr->DrawMarker(m);
    }
    m_nSelectedMarker = static_cast<int>(m_pGr->m_arrMarkers.size()) - 1;
}

// The index is stored unchecked; marker_delete_selected tests its range before using it.
void CSonar::marker_select(int index) {
    m_nSelectedMarker = index;
    if (orvek::sonar::CMarkerPage* page = marker_page_of(this)) page->SelectMarker(index);
}

void CSonar::marker_delete_selected() {
    if (!m_pGr) return;
    auto& v = m_pGr->m_arrMarkers;
    if (m_nSelectedMarker < 0 || m_nSelectedMarker >= static_cast<int>(v.size())) return;
    CMarker* m = v[static_cast<std::size_t>(m_nSelectedMarker)];
    // The marker being dragged must be forgotten before it is deleted, or the next mouse move
    // would use a dangling pointer.
    if (m_pMarker == m) m_pMarker = nullptr;
    if (orvek::sonar::CMarkerPage* page = marker_page_of(this)) {
        // The page deletes its own selection, so it is first brought into line with the sonar's.
        page->SelectMarker(m_nSelectedMarker);
        page->DeleteMarker();
    } else {
        m_Tracker.TrackMarker(m, 0);  // the tracker lets go of it first
        const int index = m_nSelectedMarker;
        v.erase(v.begin() + index);
        // Links are stored as list positions, so an erase must repair them. When marker 2 goes, a
        // link to 2 becomes -1 and loses its name, a link to 4 becomes 3, and a link to 1 stays.
        for (CMarker* o : v) {
            if (o->m_nLinkedMarker == index) o->m_nLinkedMarker = -1, o->m_strLinkedMarker.clear();
            else if (o->m_nLinkedMarker > index) --o->m_nLinkedMarker;
        }
        m_pGr->EraseMarker(m);
        m_Tracker.TrackMarker(m, 0);
        delete m;
    }
    m_nSelectedMarker = -1;
    m_pGr->Redraw(0);
}

// Puts a new marker at the last cursor range and bearing. m_pMarker is left set on purpose of the
// drag logic: later mouse moves carry the marker along until a left release or a right press lets
// go of it.
void CSonar::AddMarker() {
    if (!m_pGr || !m_pGr->IsReady()) return;
    marker_new();
    m_pMarker = m_pGr->m_arrMarkers.back();
    CSonarGr::Point pt;
    m_pGr->PolarToScreen(m_dCursorRange, m_dCursorBearing, &pt);
    m_pGr->MoveMarker(m_pMarker, pt);
}

// Only arms the removal. The deletion happens in OnLButtonUp if a marker is held at that release;
// a release with none held disarms it.
void CSonar::RemoveMarker() { m_bRemoveMarkerPending = 1; }

void CSonar::RemoveAllMarkers() {
    m_pMarker = nullptr;
    if (!m_pGr) return;
    if (orvek::sonar::CMarkerPage* page = marker_page_of(this)) {
        page->DeleteAllMarkers();
    } else {
        // Works on the current view's list only. Each marker is erased and untracked before its
        // delete, and the list is cleared last, so its pointers dangle until then and must not be
        // used by anything called in between.
        for (CMarker* m : m_pGr->m_arrMarkers) {
            m_pGr->EraseMarker(m);
            m_Tracker.TrackMarker(m, 0);
            delete m;
        }
        m_pGr->m_arrMarkers.clear();
    }
    m_nSelectedMarker = -1;
}

// --- Mouse ----------------------------------------------------------------------------------------------
namespace {
CSonarGr::Point pt_of(CPoint p) { return {p.x, p.y}; }
}  // namespace

// A press on a marker selects it and holds it for dragging; a press elsewhere opens a zoom box,
// unless a fixed zoom size is set. While a zoom box is already open the press is ignored.
void CSonar::OnLButtonDown(QWidget* view, unsigned, CPoint point) {
    m_pGr = GetGr(view);
    if (!m_pGr || !m_pGr->IsReady()) return;
    if (m_pGr->m_bZoomBox) return;
    int index = -1;
    m_pMarker = m_pGr->NearestMarker(pt_of(point), &index);
    if (m_pMarker) {
        marker_select(index);
        // A tracked marker is not tracked while it is dragged.
        if (m_pMarker->m_bTracking) m_Tracker.TrackMarker(m_pMarker, 0);
    } else if (static_cast<int>(m_nFixedZoomSize) <= 0) {
        m_pGr->StartZoomBox(pt_of(point));
        UpdateCursorPosition(point);
        // Message 103 announces the start of a zoom box; 104 follows from either button once
        // EndZoomBox accepts it.
        sonar::services().NetworkSend(*this, 103, 0);
    }
}

// Ends what OnLButtonDown began. A held marker uses up the release, so dropping one neither zooms
// nor opens the menu.
void CSonar::OnLButtonUp(QWidget* view, unsigned, CPoint point) {
    m_pGr = GetGr(view);
    if (!m_pGr || !m_pGr->IsReady()) return;
    if (m_pMarker) {
        // Tracking resumes from where the marker was dropped, provided m_bTracking is still set
        // after the pause made at the press.
        if (m_pMarker->m_bTracking) m_Tracker.TrackMarker(m_pMarker, 1);
        if (m_bRemoveMarkerPending) {
            // Deletes by m_nSelectedMarker, which the press set to the held marker.
            marker_delete_selected();
            m_bRemoveMarkerPending = 0;
        }
        m_pMarker = nullptr;
        return;
    }
    m_bRemoveMarkerPending = 0;
    if (m_pGr->EndZoomBox(pt_of(point))) {
        sonar::services().NetworkSend(*this, 104, 0);
        // A box that EndZoomBox does not accept counts as a plain click, which opens the menu when
        // the single-button setting is on.
        SetZoom(1);
    } else if (m_bSingleButton) {
        CPoint screen = sonar::qt::to_screen(view, point);
        ShowPopupMenu(screen);
    }
}

// The right button also completes an open zoom box; the menu appears only when there was none to
// complete.
void CSonar::OnRButtonDown(QWidget* view, unsigned, CPoint point) {
    m_pGr = GetGr(view);
    if (!m_pGr || !m_pGr->IsReady()) return;
    m_pMarker = nullptr;
    if (m_pGr->EndZoomBox(pt_of(point))) {
        sonar::services().NetworkSend(*this, 104, 0);
        SetZoom(1);
    } else {
        CPoint screen = sonar::qt::to_screen(view, point);
        ShowPopupMenu(screen);
    }
}

// Unlike the other button handlers, this one keeps the current view when the widget is unknown.
void CSonar::OnRButtonUp(QWidget* view, unsigned, CPoint) {
    if (CSonarGr* gr = GetGr(view)) m_pGr = gr;
}

void CSonar::OnRButtonDblClk(QWidget* view, unsigned flags, CPoint point) { OnRButtonUp(view, flags, point); }

void CSonar::OnMouseMove(QWidget* view, unsigned, CPoint point) {
    if (!m_bViewActive) return;
    CSonarGr* previous = m_pGr;
    m_pGr = GetGr(view);
    if (!m_pGr || !m_pGr->IsReady()) return;
    if (m_pMarker) m_pGr->MoveMarker(m_pMarker, pt_of(point));
    m_pGr->TrackMouse(point.x, point.y);
    // The panel is refreshed only when the pointer has crossed into another view, not on each
    // move.
    if (previous != m_pGr) sonar::services().RefreshPanel(*this);
    if (IsControlPanelVisible()) {
        if (orvek::sonar::CMarkerPage* page = marker_page_of(this)) page->ShowCursorReadouts();
    }
    UpdateCursorPosition(point);
}

// Three outcomes, tried in order: a marker under the pointer is deleted, a point within the
// displayed range gets a new marker, and a point outside it changes the origin.
void CSonar::OnLButtonDblClk(QWidget* view, unsigned, CPoint point) {
    m_pGr = GetGr(view);
    if (!m_pGr || !m_pGr->IsReady()) return;
    UpdateCursorPosition(point);
    // The presses of a double click can open a zoom box; it is dropped here so that the gesture
    // does not zoom.
    if (m_pGr->m_bZoomBox) m_pGr->CancelZoom();
    int index = -1;
    if (CMarker* m = m_pGr->NearestMarker(pt_of(point), &index)) {
        (void)m;
        marker_select(index);
        marker_delete_selected();
        m_pMarker = nullptr;
        return;
    }
    // The decision uses the point itself, not a readout that may belong to another sonar.
    double range = 0, bearing = 0;
    m_pGr->ScreenToPolar(point.x, point.y, &range, &bearing, 1);
    if (m_pCfg->m_dDisplayStart <= range && range <= m_pCfg->m_dDisplayEnd) {
        marker_new();
        m_pMarker = m_pGr->m_arrMarkers.back();
        m_pGr->MoveMarker(m_pMarker, pt_of(point));
        // Released at once, unlike in AddMarker, so the marker stays where it was clicked when the
        // mouse moves on.
        m_pMarker = nullptr;
        return;
    }
    if (m_pGr->m_nDisplayMode == 0 && !m_pGr->m_bZoom) {
        // The first double click outside the range goes to origin 4, and only from there does the
        // bearing choose another.
        if (m_pGr->m_nOrigin != 4) {
            SetOrigin(4);
        } else {
            static constexpr int kBearings[8] = {0, 45, 90, 135, 180, 225, 270, 315};
            static constexpr uint8_t kOrigins[8] = {1, 2, 5, 8, 7, 6, 3, 0};
            for (int i = 0; i < 8; ++i) {
                // The eight sectors of 45 degrees cover the full circle, so one matches. A bearing
                // of 100 is 10 away from 90 and picks origin 5; 350 wraps to -10 and picks origin
                // 1. On a shared edge such as 22.5 the earlier entry wins through the break.
                if (std::fabs(Wrap180(bearing - kBearings[i])) <= 22.5) {  // 337.5 to 360 is near 0 too
                    SetOrigin(kOrigins[i]);
                    break;
                }
            }
        }
        sonar::services().RefreshPanel(*this);
    }
    m_pMarker = nullptr;
}

// --- Popup menu --------------------------------------------------------------------------------------------
void CSonar::GetRangeLabel(uint8_t index, std::string& out) {
    // An index above 3 or unknown units leave out untouched, so ShowPopupMenu fills in default
    // labels beforehand.
    if (index > 3) return;
    static constexpr int kDiv[4] = {10, 5, 2, 1};
    const int M = m_pCfg->m_nMaxRange;
    char text[33];
    switch (m_pCfg->m_nUnits) {
    case 0: std::snprintf(text, sizeof text, "%d metres", M / kDiv[index]); break;
    // Multiplied before dividing, to lose less to integer division: with a maximum of 25 the first
    // label is 75 / 10 = 7 feet, where 3 * (25 / 10) would give 6.
    case 1: std::snprintf(text, sizeof text, "%d feet", 3 * M / kDiv[index]); break;
    case 2: std::snprintf(text, sizeof text, "%d yards", M / kDiv[index]); break;
    default: return;
    }
    out = text;
}

int CSonar::ShowPopupMenu(CPoint& screenPt) {
    if (!m_pGr) return 0;
    using Item = sonar::ViewHost::MenuItem;
    const CSubseaCfg& c = *m_pCfg;
    const CSonarGr& g = *m_pGr;
    std::vector<Item> items;
    // The menu is a flat list in which id -1 opens a submenu and -2 closes it, so each sub() needs
    // its end().
    auto sub = [&](const char* name) { items.push_back({-1, name, false, true}); };
    auto end = [&]() { items.push_back({-2, "", false, true}); };
    auto item = [&](int id, std::string text, bool checked, bool enabled = true) {
        items.push_back({id, std::move(text), checked, enabled});
    };
    // The ratio matches the divisors in GetRangeLabel: a maximum of 40 with a range of 8 gives 5
    // and ticks the second entry. A range of 0 gives 0, which ticks none and avoids dividing by
    // zero.
    const unsigned q = c.m_nRange ? c.m_nMaxRange / c.m_nRange : 0;
    std::string labels[4] = {"4m", "8m", "20m", "40m"};
    for (uint8_t i = 0; i < 4; ++i) GetRangeLabel(i, labels[i]);
    sub("Range");
    item(32799, labels[0], q == 10);
    item(32800, labels[1], q == 5);
    item(32801, labels[2], q == 2);
    item(32802, labels[3], q == 1);
    end();
    sub("Gain");
    item(32819, "Auto", c.m_bAutoGain != 0);
    // The manual steps are greyed out while automatic gain is on.
    item(32820, "+10%", false, !c.m_bAutoGain);
    item(32821, "-10%", false, !c.m_bAutoGain);
    end();
    sub("Scan Speed");
    item(32803, "V Slow", c.m_nScanRate == 3);
    item(32804, "Slow", c.m_nScanRate == 2);
    item(32805, "Normal", c.m_nScanRate == 1);
    item(32806, "Fast", c.m_nScanRate == 0);
    end();
    sub("Head Control");
    item(32807, "Stop", c.m_nScanMode == 0);
    item(32808, "Scan", c.m_nScanMode == 1);
    item(32809, "Flyback", c.m_nScanMode == 2);
    item(32810, "Rotate", c.m_nScanMode == 3);
    item(0, "", false);
    item(32822, "Reverse", c.m_bReverse != 0);
    end();
    item(0, "", false);
    sub("Display Mode");
    // Display mode, palette, grid and zoom ticks come from the current view, the others mostly
    // from the sonar's configuration, so two views of one sonar can show different ticks.
    item(32823, "PPI", g.m_nDisplayMode == 0);
    item(32824, "BScan", g.m_nDisplayMode == 1);
    item(32825, "SideScan", g.m_nDisplayMode == 2);
    item(32775, "AScan", g.m_nDisplayMode == 3);
    end();
    sub("Colour Palette");
    item(32811, "Colour 1", g.m_nPalette == 0);
    item(32829, "Colour 2", g.m_nPalette == 1);
    item(32813, "Monochrome", g.m_nPalette == 2);
    item(32812, "Custom", g.m_nPalette == 3);
    end();
    sub("Units");
    item(32814, "Metres", c.m_nUnits == 0);
    item(32815, "Feet", c.m_nUnits == 1);
    item(32816, "Yards", c.m_nUnits == 2);
    end();
    item(0, "", false);
    item(32818, "Grid", g.m_bGrid != 0);
    item(32771, "Audio", c.m_bSound != 0);
    item(32826, "Zoom", g.m_bZoom != 0, PermitZoom() != 0);
    item(0, "", false);
    sub("Markers");
    item(32773, "Add Marker", false);
    item(32774, "Remove Marker", false);
    item(32772, "Remove All Markers", false);
    end();
    item(0, "", false);
    item(32830, "Apply Default Setup", false);
    item(0, "", false);
    item(32817, "Control Panel", IsControlPanelVisible() != 0, !m_bDisableControlPanel);
    const int chosen = sonar::view_host().TrackPopup(m_pGr->m_hWnd, items, screenPt.x, screenPt.y);
    if (chosen < 0) return 0;
    // The control panel receives the menu's commands and runs them on the sonar it serves.
    orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel();
    // The target can be another sonar than the one whose view was clicked, if the panel is serving
    // that one. Without a panel the command runs on this sonar.
    CSonar& target = panel && panel->GetCurrentSonar() ? *panel->GetCurrentSonar() : *this;
    orvek::sonar::RunPopupCommand(target, chosen, panel);
    return 1;
}

// --- Display settings ---------------------------------------------------------------------------------------
void CSonar::SetDisplayMode(uint8_t mode) {
    CSonarGr* gr = m_pGr;
    if (!gr) return;
    // An unchanged or invalid mode alters nothing, but the panel is still refreshed so that it
    // shows the mode really in force.
    if (mode == gr->m_nDisplayMode || mode > 3) {
        sonar::services().RefreshPanel(*this);
        return;
    }
    // The zoom is left first: it gives the head back the scan it had before the zoom, and the new
    // mode's rule below then acts on that scan (a rotating head that a zoom aimed at a sector
    // becomes a B-scan sector of 180 degrees, and a side-scan stops it for good).
    gr->CancelZoom();
    gr->m_nDisplayMode = mode;
    SetFullRange();
    if (mode == 0 || mode == 3) {
        // A moving head has its scan limited to the origin's defaults; a stopped head has no scan
        // to limit.
        if (m_pCfg->m_nScanMode != 0) ClipScanToOriginDefaults();
    } else if (mode == 1) {
        // Only rotation is replaced here; modes 1 and 2 already sweep a sector and keep it.
        if (m_pCfg->m_nScanMode == 3) {
            m_pCfg->m_nScanMode = 1;
            queue(7);
            SetSectorSize(180);
        }
    } else if (mode == 2) {
        if (m_pCfg->m_nScanMode != 0) {
            m_pCfg->m_nScanMode = 0;
            queue(7);
        }
        // Also done when the head was already stopped, as lines from an earlier scan may still be
        // drawn.
        gr->EraseSectorLines();
    }
    gr->Redraw(1);
    m_pCfg->m_bChanged = 1;
    sonar::services().NetworkSend(*this, 7, mode);
    sonar::services().RefreshPanel(*this);
}

void CSonar::SetPalette(uint8_t scheme) {
    if (!m_pGr) return;
    m_pGr->ApplyPalette(scheme);
    m_pCfg->m_bChanged = 1;
    sonar::view_host().Present(m_pGr->m_hWnd);
}

void CSonar::SetGrid(int on) {
    if (!m_pGr) return;
    // Normalised to 0 or 1 so that the comparison below works for any nonzero argument.
    const uint8_t v = on ? 1 : 0;
    if (v == m_pGr->m_bGrid) return;
    m_pGr->m_bGrid = v;
    m_pGr->DrawGrid(v, nullptr);
    m_pCfg->m_bChanged = 1;
}

void CSonar::SetGridSize(uint16_t size) {
    if (!m_pGr || size == m_pGr->m_nGridSize) return;
    // The old grid is removed before the size changes, because DrawGrid has to erase the lines at
    // the spacing they were drawn with. A hidden grid just takes the new size.
    if (m_pGr->m_bGrid) m_pGr->DrawGrid(0, nullptr);
    m_pGr->m_nGridSize = size;
    if (m_pGr->m_bGrid) m_pGr->DrawGrid(1, nullptr);
    m_pCfg->m_bChanged = 1;
}

// --- Image commands -----------------------------------------------------------------------------------------
void CSonar::OnFileLoadImage(QWidget* view) {
    CSonarGr* gr = GetGr(view);
    if (!gr) return;
    const std::string path =
        sonar::view_host().OpenFileName(view, {"Open", "bmp", "", sonar::kBitmapFilter, m_strDirectory, false});
    if (path.empty()) return;
    std::string why;
    if (!gr->LoadImage(path.c_str(), &why)) {
        // A picture that could not be loaded does not freeze the head; a file that was refused
        // is named with the reason.
        const std::string text = why.empty() ? std::string("ERROR: Failed to load the image.")
                                             : "ERROR: Failed to load the image \"" + path + "\": " + why + ".";
        orvek::sensor::ui().message_box(sonar::kAppCaption, text, orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
        return;
    }
    // Reached only after a successful load: a cancelled dialog or a failed load leaves link and
    // gain as they were.
    m_pLink->m_bIoEnabled = 0;
    m_pCfg->m_bReplayGain = 1;
    // Gain and automatic gain are each saved before being overwritten with 30 and 0; in the other
    // order the operator's settings would be lost.
    m_pCfg->m_nSavedGain = m_pCfg->m_nGain;
    m_pCfg->m_nGain = 30;
    m_pCfg->m_bSavedAutoGain = m_pCfg->m_bAutoGain;
    m_pCfg->m_bAutoGain = 0;
    sonar::services().RefreshPanel(*this);
}

namespace sonar {
// Builds the name from day of year, hour, minute and tens of seconds: day 36 at 14:07:38 gives
// 03614073.bmp. Two calls within the same ten seconds give the same name. If the local time cannot
// be had, the result is 0.bmp.
std::string default_image_name(std::time_t now) {
    std::tm local{};
    char head[32] = "";
    unsigned tens = 0;
    if (::localtime_r(&now, &local)) {
        std::strftime(head, sizeof head, "%j%H%M", &local);
        tens = static_cast<unsigned>(local.tm_sec) / 10;
    }
    char name[48];
    std::snprintf(name, sizeof name, "%s%01u.bmp", head, tens);
    return name;
}
}  // namespace sonar

void CSonar::OnFileSaveImage(QWidget* view) {
    CSonarGr* gr = GetGr(view);
    if (!gr) return;
    const std::string name = sonar::default_image_name(std::time(nullptr));
    const std::string path =
        sonar::view_host().SaveFileName(view, {"Save As", "bmp", name, sonar::kBitmapFilter, m_strDirectory, true});
    if (path.empty()) return;
    // No reason is requested here, so the message is a general one, unlike that for a failed load.
    if (!gr->SaveImage(path.c_str(), nullptr)) {
        orvek::sensor::ui().message_box(sonar::kAppCaption, "ERROR: Failed to save the image.",
                                        orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
    }
}

void CSonar::OnPrintImage(QWidget* view, QPainter* printer) {
    CSonarGr* gr = GetGr(view);
    if (!gr) return;
    if (!printer) {
        gr->PrintImage(nullptr);
        return;
    }
    // The wrapper lives on the stack, so PrintImage may use the pointer only during the call.
    sonar::Printer p = sonar::qt::printer_of(printer);
    gr->PrintImage(&p);
}

void CSonar::OnEditCopy(QWidget* view) {
    CSonarGr* gr = GetGr(view);
    if (!gr) return;
    // Copying makes the view current, which loading, saving and printing do not.
    m_pGr = gr;
    gr->CopyToClipboard();
}

// The work surface is memory of our own, not a painter's device: no painter is handed out.
int CSonar::GetDC(QWidget*, QPainter** out) {
    // Cleared so that a caller who ignores the 0 result finds a null pointer and not a stale one.
    if (out) *out = nullptr;
    return 0;
}
int CSonar::ReleaseDC(QWidget*, QPainter*) { return 0; }
