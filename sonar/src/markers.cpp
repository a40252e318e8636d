// Markers: the symbol and cursor line, the readout windows and the marker record.
#include <QApplication>

#include <cstdio>

#include "framework/archive.hpp"
#include "sensor/info_dlg.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/marker.hpp"
#include "sonar/marker_info.hpp"

using orvek::framework::CArchive;
using orvek::framework::MemoryDevice;
using orvek::sensor::CInfoDlg;
using sonar::gfx::Canvas;

namespace {
constexpr const char* kBadMarkerVersion =
    "Invalid or unsupported file version. Cannot read SONAR marker configuration.";
/// The degree sign of the Windows Latin-1 code page.
constexpr const char* kDegrees = "\xB0";

// Shared by the marker record and the window place record, which both call it when they read a
// version number they do not know.
void complain() { orvek::sensor::ui().message_box("SONAR", kBadMarkerVersion, 0); }

// Reads a flag as the same 32-bit value that Serialize stores and folds it to 0 or 1, so a record
// holding 7 loads as 1.
void load_bool(CArchive& ar, int& flag) {
    uint32_t v = 0;
    ar >> v;
    flag = v != 0 ? 1 : 0;
}

/// A window of the running application (never dereferences anything else).
QWidget* live(QWidget* w) {
    // The cast yields null when there is no application object or only a non-widget one, so a
    // marker can be built and read without any windows.
    if (!w || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    // The pointer is only compared with the addresses of the existing widgets, so a parent that
    // has already been destroyed gives null here instead of being touched.
    return QApplication::allWidgets().contains(w) ? w : nullptr;
}

/// A readout window on the parent, placed where its kept record says.
CInfoDlg* make_window(QWidget* parent, sonar::CMarkerInfoWindow& readout) {
    auto* dlg = new CInfoDlg(parent);
    // A readout that was never loaded has no place to hand over, so the new window keeps the
    // position its constructor gave it.
    if (readout.m_bPlaced) {
        MemoryDevice out;
        {
            // The place travels through memory in the record format: the readout writes its own
            // record and the window reads it back as if from a document. The two Serialize methods
            // must therefore agree on the layout.
            CArchive ar(out, CArchive::store);
            readout.Serialize(ar);
            // The bytes have to reach the memory device before out.data() is read below.
            ar.Flush();
        }
        MemoryDevice in(out.data());
        CArchive ar(in, CArchive::load);
        dlg->Serialize(ar);
    }
    return dlg;
}

/// A window's place record: the window's own, or the one kept while there is no window.
void serialize_window(CArchive& ar, CInfoDlg* dlg, sonar::CMarkerInfoWindow& readout) {
    if (dlg) dlg->Serialize(ar);
    else readout.Serialize(ar);
}

// Text that does not fit is cut without an error. A label of 30 characters and a linked name of 20
// in "%s-%s:" keep the label, the dash and 8 characters of the name, and lose the closing colon.
std::string title_of(const char* format, const std::string& a, const std::string& b = {}) {
    char buf[40];  // at most 39 characters
    std::snprintf(buf, sizeof buf, format, a.c_str(), b.c_str());
    return buf;
}
}  // namespace

namespace sonar {

// Stores version 2: anchor, parent rectangle, then left and top. Version 1 held only left and top,
// so reading one leaves the anchor and rectangle as they were. An unknown version changes no field
// and does not set m_bPlaced.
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
    // Set only after a successful read; make_window passes the place on to a new window only when
    // this is set.
    m_bPlaced = 1;
}

void CMarkerInfoWindow::UpdateLabel(const std::string& title, double range, double bearing, const std::string& units,
                                    const std::string& degrees, const char* rangeFormat, const char* bearingFormat) {
    // The same 39-character limit as title_of, applied again for titles that come from other
    // callers.
    m_strTitle = title.substr(0, 39);
    m_strRange = orvek::sensor::FormatPanelValue(rangeFormat, range, units);
    m_strBearing = orvek::sensor::FormatPanelValue(bearingFormat, bearing, degrees);
}

}  // namespace sonar

// --- Life --------------------------------------------------------------------------------------------
CMarker::CMarker(QWidget* parent) { AttachWindows(parent); }

// Deleting a null pointer does nothing, so a marker that never got its windows needs no special
// case.
CMarker::~CMarker() {
    delete m_pOriginInfo.data();
    delete m_pCursorInfo.data();
    delete m_pLinkedInfo.data();
}

// May be called again at any time: existing windows are kept and only the missing ones are made.
// Each then takes the visibility kept in its readout, which is how a marker loaded before its view
// existed shows the right windows later.
void CMarker::AttachWindows(QWidget* parent) {
    QWidget* p = live(parent);
    if (!p) return;
    if (!m_pOriginInfo) m_pOriginInfo = make_window(p, m_OriginReadout);
    if (!m_pCursorInfo) m_pCursorInfo = make_window(p, m_CursorReadout);
    if (!m_pLinkedInfo) m_pLinkedInfo = make_window(p, m_LinkedReadout);
    show_window(m_pOriginInfo, m_OriginReadout, m_OriginReadout.m_bShown);
    show_window(m_pCursorInfo, m_CursorReadout, m_CursorReadout.m_bShown);
    show_window(m_pLinkedInfo, m_LinkedReadout, m_LinkedReadout.m_bShown);
}

// The wish is recorded even when there is no window, so that AttachWindows can apply it once the
// window is made.
void CMarker::show_window(CInfoDlg* dlg, sonar::CMarkerInfoWindow& readout, int show) {
    readout.m_bShown = show ? 1 : 0;
    if (dlg) dlg->setVisible(show != 0);
}

// --- Drawing -----------------------------------------------------------------------------------------
// Every part of the symbol inverts what is under it, the centre point and a label's ink too: the
// removing pass puts back the picture as it was (a point set or a text written in a colour would
// stay where the marker was). Over the sonar levels of a 256-colour display the inverted pixels are
// the palette's red overlay entries.
void CMarker::DrawSymbol(Canvas& dc) {
    // Position, label text and m_bTracking are read afresh on the drawing and the removing pass,
    // so they must not change between the two. Remove the symbol first, then move or relabel the
    // marker, then draw again.
    const int x = m_ptScreen.x, y = m_ptScreen.y;
    dc.SetROP2(Canvas::kNot);
    dc.SetNullBrush();
    dc.InvertPixel(x, y);
    const bool drawing = !m_bDrawn;
    // The shape is fixed while drawing and reused for removal, so a marker that gets lost or
    // changes symbol in between is still removed with the shape on the screen. Shape 5, the
    // question mark, stands for a lost marker.
    if (drawing) m_nDrawnSymbol = m_bLost ? 5 : m_nSymbol;
    dc.SetTextAlign(sonar::gfx::kTaLeft | sonar::gfx::kTaTop);
    switch (m_nDrawnSymbol) {
    case 0: dc.Ellipse(x - 4, y - 4, x + 5, y + 5); break;
    case 1: dc.Rectangle(x - 4, y - 4, x + 5, y + 5); break;
    case 2: {
        // The first point is repeated to close the outline. For a marker at (100, 50) the corners
        // are (100, 46), (93, 53) and (107, 53).
        const sonar::gfx::Point pts[4] = {{x, y - 4}, {x - 7, y + 3}, {x + 7, y + 3}, {x, y - 4}};
        dc.Polyline(pts, 4);
        break;
    }
    case 3: {
        const sonar::gfx::Point pts[5] = {{x, y - 4}, {x - 4, y}, {x, y + 4}, {x + 4, y}, {x, y - 4}};
        dc.Polyline(pts, 5);
        break;
    }
    case 4: dc.InvertText(x, y, m_strLabel); break;
    case 5: dc.InvertText(x - 4, y - 8, "?"); break;
    default: break;
    }
    // The radius is held like the shape: the removing pass uses the one that was drawn, even if
    // m_nTargetRadius has changed since.
    if (drawing) m_nDrawnRadius = m_nTargetRadius;
    if (m_bTracking && m_nDrawnRadius != 0) {
        const int r = m_nDrawnRadius;
        dc.Ellipse(x - r, y - r, x + r, y + r);
    }
    m_nDrawnRadius = m_nTargetRadius;
    // Each call flips the state, so calls must come in pairs: the first puts the symbol on the
    // picture and the second takes it off.
    m_bDrawn = m_bDrawn ? 0 : 1;
}

void CMarker::DrawCursorLine(Canvas& dc, int ox, int oy, int x, int y) {
    // With the option switched off but a line still on the screen the method goes on, removes that
    // line and draws no new one.
    if (!m_bLineToCursor && !m_bCursorLineDrawn) return;
    dc.SetROP2(Canvas::kNot);
    dc.SetNullBrush();
    if (m_bCursorLineDrawn) {
        // The old line is inverted again from its stored end points, because the marker or the
        // cursor may have moved since it was drawn.
        dc.MoveTo(m_ptLineFrom.x, m_ptLineFrom.y);
        dc.LineTo(m_ptLineTo.x, m_ptLineTo.y);
        m_bCursorLineDrawn = 0;
    }
    if (m_bLineToCursor && (x != ox || y != oy)) {
        m_ptLineFrom = {m_ptScreen.x + ox, m_ptScreen.y + oy};
        m_ptLineTo = {ox + x, oy + y};
        dc.MoveTo(m_ptLineFrom.x, m_ptLineFrom.y);
        dc.LineTo(m_ptLineTo.x, m_ptLineTo.y);
        m_bCursorLineDrawn = 1;
    }
}

// Fills the three readouts and any windows that exist with the same text. Ranges are multiplied by
// unitFactor for display only; the stored values stay unscaled.
void CMarker::UpdateInfoWindows(double unitFactor, const std::string& units) {
    struct Row {
        int shown;
        CInfoDlg* dlg;
        sonar::CMarkerInfoWindow& readout;
        std::string title;
        double range, bearing;
    };
    // With the label M1 and the linked marker M2 the titles are "O-M1:", "M1-C:" and "M1-M2:".
    Row rows[3] = {
        {m_bShowOriginInfo, m_pOriginInfo, m_OriginReadout, title_of("O-%s:", m_strLabel), m_dRange, m_dBearing},
        {m_bShowCursorInfo, m_pCursorInfo, m_CursorReadout, title_of("%s-C:", m_strLabel), m_dRangeToCursor,
         m_dBearingToCursor},
        {m_bShowLinkedInfo, m_pLinkedInfo, m_LinkedReadout, title_of("%s-%s:", m_strLabel, m_strLinkedMarker),
         m_dRangeToLinked, m_dBearingToLinked},
    };
    for (Row& r : rows) {
        if (r.shown) {
            const double range = r.range * unitFactor;
            // A range shows three significant digits and a bearing one decimal: 12.345 becomes
            // 12.3 followed by the unit. The readout gets the text even without a window.
            r.readout.UpdateLabel(r.title, range, r.bearing, units, kDegrees, "%.3g%s", "%.1f%s");
            if (r.dlg) r.dlg->UpdateLabel(r.title, range, r.bearing, units, kDegrees, "%.3g%s", "%.1f%s");
        }
        // Runs for hidden rows too, so a window whose option was switched off is hidden although
        // its text is not refreshed.
        show_window(r.dlg, r.readout, r.shown);
    }
}

// --- Record ------------------------------------------------------------------------------------------
void CMarker::Serialize(CArchive& ar) {
    // Every window record is written and read whether or not the marker has its windows (a marker
    // read before its view exists keeps the places for the windows it gets later).
    if (ar.IsStoring()) {
        // The order of these writes is the file format. The tracking block of version 3 comes
        // first, then the linked-marker block of version 2, then the fields every version has, so
        // an older record simply starts further down this list.
        ar << uint32_t{3} << static_cast<uint32_t>(m_bTracking) << m_dTargetSize << static_cast<uint32_t>(m_nQcFilter)
           << static_cast<uint32_t>(m_bAutoSize) << static_cast<uint32_t>(m_nMaxSpeed);
        ar << m_strLinkedMarker << static_cast<uint32_t>(m_nLinkedMarker) << m_dRangeToLinked << m_dBearingToLinked
           << static_cast<uint32_t>(m_bShowLinkedInfo);
        serialize_window(ar, m_pLinkedInfo, m_LinkedReadout);
        ar << static_cast<uint32_t>(m_nSymbol) << m_strLabel << static_cast<uint32_t>(m_bLineToCursor) << m_dRange
           << m_dBearing << static_cast<uint32_t>(m_bShowCursorInfo) << static_cast<uint32_t>(m_bShowOriginInfo);
        serialize_window(ar, m_pCursorInfo, m_CursorReadout);
        serialize_window(ar, m_pOriginInfo, m_OriginReadout);
        return;
    }
    uint32_t version = 0;
    ar >> version;
    // Cleared before the version test, so the flag describes this read and not an earlier one.
    m_bBadRecord = 0;
    if (version < 1 || version > 3) {
        m_bBadRecord = 1;
        complain();
        return;
    }
    // Blocks missing from an older record are skipped and their members keep their present values.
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
        // Read as a signed number, so a link index of -1, stored as 0xFFFFFFFF, comes back as -1.
        int32_t linked = -1;
        ar >> m_strLinkedMarker >> linked >> m_dRangeToLinked >> m_dBearingToLinked;
        m_nLinkedMarker = linked;
        load_bool(ar, m_bShowLinkedInfo);
        serialize_window(ar, m_pLinkedInfo, m_LinkedReadout);
        show_window(m_pLinkedInfo, m_LinkedReadout, m_bShowLinkedInfo);
    }
    uint32_t symbol = 0;
    ar >> symbol >> m_strLabel;
    // Symbols 0 to 4 can be chosen; anything higher becomes the circle, 0. This also keeps a
    // record from selecting shape 5, which DrawSymbol reserves for lost markers.
    m_nSymbol = symbol <= 4 ? static_cast<int>(symbol) : 0;
    load_bool(ar, m_bLineToCursor);
    ar >> m_dRange >> m_dBearing;
    load_bool(ar, m_bShowCursorInfo);
    load_bool(ar, m_bShowOriginInfo);
    serialize_window(ar, m_pCursorInfo, m_CursorReadout);
    show_window(m_pCursorInfo, m_CursorReadout, m_bShowCursorInfo);
    serialize_window(ar, m_pOriginInfo, m_OriginReadout);
    show_window(m_pOriginInfo, m_OriginReadout, m_bShowOriginInfo);
}
