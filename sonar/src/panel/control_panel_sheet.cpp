// The control panel sheet: pages, current and attached sonars, popup commands, the block.
#include "control_panel_sheet.hpp"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>

#include "../control_panel.hpp"
#include "config_page.hpp"
#include "diag_page.hpp"
#include "display_page.hpp"
#include "marker_page.hpp"
#include "nav_page.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/status_bar.hpp"
#include "subsea_page.hpp"
#include "surface_page.hpp"
#include "value_display_dlg.hpp"

namespace orvek::sonar {

namespace {
QPointer<CControlPanel> g_panel;  // null again when the main window took the sheet with it

/// The frame window that holds a view (its document frame, or the top-level window).
QWidget* parent_frame(QWidget* view) {
    if (!view) return nullptr;
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<QMdiSubWindow*>(w) || w->isWindow()) return w;
    }
    return nullptr;
}
}  // namespace

CControlPanel::CControlPanel(QWidget* parent) : CPropertySheet("Control Panel", parent) {
    // A modeless panel: changes take effect at once, so it has no OK, Cancel or Apply. Their box
    // goes with them: a box lays its buttons out again (and shows them) on every style or font
    // change, such as the main window's look.
    OkButton()->hide();
    CancelButton()->hide();
    ApplyButton()->hide();
    if (QWidget* box = OkButton()->parentWidget(); box && box != this) box->hide();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
}

CControlPanel::~CControlPanel() {
    // The pages are children of the sheet; their adjusters die with them.
    delete m_pValueDlg;
    m_pValueDlg = nullptr;
    if (::sonar::panel_sonar() == m_pSonar) ::sonar::set_panel_sonar(nullptr);
}

int CControlPanel::CreatePanel(CSonar* sonar, void* module) {
    m_pSonar = sonar;
    if (m_bCreated) return 1;
    m_pSurfacePage = new CSurfacePage();
    m_pSubseaPage = new CSubseaPage();
    m_pDisplayPage = new CDisplayPage(module);
    m_pDiagPage = new CDiagPage();
    m_pMarkerPage = new CMarkerPage();
    m_pNavPage = new CNavPage();
    AddPage(m_pSurfacePage);
    AddPage(m_pSubseaPage);
    AddPage(m_pDisplayPage);
    AddPage(m_pMarkerPage);
    AddPage(m_pDiagPage);
    AddPage(m_pNavPage);
    if (CSensor::GetSCUType() == 1) {
        m_pConfigPage = new CConfigPage();
        AddPage(m_pConfigPage);
    }
    setWindowTitle("Control Panel");
    // Every page made active once, from the last to the first: the Surface page ends active.
    // The window stays hidden until the sonar shows it.
    setAttribute(Qt::WA_DontShowOnScreen, true);
    Run();
    for (int i = GetPageCount() - 1; i >= 0; --i) SetActivePage(i);
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
    m_bCreated = true;
    if (sonar && std::find(m_arrSonars.begin(), m_arrSonars.end(), sonar) == m_arrSonars.end())
        m_arrSonars.push_back(sonar);
    set_page_sonar(sonar);
    refresh_pages();  // the pages start from the sonar; the title stays "Control Panel"
    return 1;
}

void CControlPanel::set_page_sonar(CSonar* sonar) {
    for (int i = 0; i < GetPageCount(); ++i) static_cast<CSonarPage*>(GetPage(i))->SetSonar(sonar);
    ::sonar::set_panel_sonar(sonar);
}

void CControlPanel::UpdatePages() {
    if (!refresh_pages()) return;
    // The pages may have changed the current sonar's view (a refresh never should, but a page
    // handler can end a view): look again.
    if (!m_pSonar || !m_pSonar->m_pGr) return;
    if (QWidget* frame = parent_frame(CSonarPage::LiveWidget(m_pSonar->m_pGr->m_hWnd)))
        setWindowTitle("Sonar Control Panel - " + frame->windowTitle());
}

bool CControlPanel::refresh_pages() {
    if (!m_pSonar || !m_pSonar->m_pGr || m_nUpdating) return false;
    struct Guard {
        int& n;
        explicit Guard(int& v) : n(v) { ++n; }
        ~Guard() { --n; }
    } guard(m_nUpdating);
    if (m_pDisplayPage) m_pDisplayPage->RefreshDisplay();
    if (m_pSubseaPage) m_pSubseaPage->RefreshSubsea();
    if (m_pSurfacePage) m_pSurfacePage->RefreshSurface();
    if (m_pDiagPage) m_pDiagPage->RefreshDiag();
    if (m_pMarkerPage) m_pMarkerPage->RebuildMarkerList();
    if (m_pNavPage) m_pNavPage->RefreshNav();
    if (m_pConfigPage) m_pConfigPage->RefreshConfig();
    return true;
}

void CControlPanel::AttachSonar(CSonar* sonar) {
    if (!m_bCreated || !sonar) return;
    m_pSonar = sonar;
    if (std::find(m_arrSonars.begin(), m_arrSonars.end(), sonar) == m_arrSonars.end()) m_arrSonars.push_back(sonar);
    set_page_sonar(sonar);
    UpdatePages();
}

void CControlPanel::DetachSonar(CSonar* sonar) {
    const bool current = sonar && sonar == m_pSonar;
    if (current) {
        m_pSonar = nullptr;
        set_page_sonar(nullptr);
    }
    m_arrSonars.erase(std::remove(m_arrSonars.begin(), m_arrSonars.end(), sonar), m_arrSonars.end());
    if (!m_arrSonars.empty()) {
        // The panel follows the document in front: a sonar that goes from behind another one's
        // document leaves the panel where it is; the one it served hands it to the first sonar
        // left, until the host shows the document that comes to the front.
        if (current) AttachSonar(m_arrSonars.front());
        return;
    }
    if (m_pDisplayPage) m_pDisplayPage->CloseAdjusters();
    if (m_pSurfacePage) m_pSurfacePage->CloseAdjusters();
    if (m_pSubseaPage) m_pSubseaPage->CloseAdjusters();
    if (m_pMarkerPage) m_pMarkerPage->CloseAdjusters();
    hide();
}

void CControlPanel::Serialize(orvek::framework::CArchive& ar) {
    if (!m_bCreated) return;
    SerializeControlPanelBlock(ar, m_pMarkerPage ? &m_pMarkerPage->Record() : nullptr, &m_pSurfacePage->Record(),
                               &m_pSubseaPage->Record(), &m_pDisplayPage->Record());
}

bool CControlPanel::OnCommand(int id) {
    if (!m_pSonar) return false;
    return RunPopupCommand(*m_pSonar, id, this);
}

// --- Window events ------------------------------------------------------------------------------
void CControlPanel::closeEvent(QCloseEvent* e) {
    e->ignore();  // the panel is never destroyed by the user
    OnCloseBox();
}

void CControlPanel::reject() { OnCloseBox(); }

void CControlPanel::OnCloseBox() {
    hide();
    if (!m_pSonar || !m_pSonar->m_pGr) return;
    if (QWidget* view = CSonarPage::LiveWidget(m_pSonar->m_pGr->m_hWnd)) {
        QWidget* main = view->window();
        main->raise();
        main->activateWindow();
        view->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void CControlPanel::changeEvent(QEvent* e) {
    CPropertySheet::changeEvent(e);
    if (e->type() == QEvent::ActivationChange) OnActivate(isActiveWindow() ? 1 : 0);
}

void CControlPanel::OnActivate(int active) {
    m_bActive = active ? 1 : 0;
    if (m_bActive && m_pSonar) m_pSonar->OnPaint(nullptr);
}

// --- Value popup ------------------------------------------------------------------------------------
void CControlPanel::ShowValueText(const std::string& title) {
    if (!m_pValueDlg) m_pValueDlg = new CValueDisplayDlg();
    QWidget* main = nullptr;
    if (m_pSonar && m_pSonar->m_pGr)
        if (QWidget* view = CSonarPage::LiveWidget(m_pSonar->m_pGr->m_hWnd)) main = view->window();
    if (!main) main = parentWidget() ? parentWidget()->window() : nullptr;
    m_pValueDlg->ShowTitle(title, main);
}

void CControlPanel::SetValueText(const std::string& text) {
    if (m_pValueDlg) m_pValueDlg->DrawValueText(text);
}

void CControlPanel::SetValue(int value, const std::string& unit) {
    if (m_pValueDlg) m_pValueDlg->ShowValue(value, unit);
}

// --- Popup-menu commands ------------------------------------------------------------------------------
bool RunPopupCommand(CSonar& s, int id, CControlPanel* panel) {
    CSubseaCfg& c = *s.m_pCfg;
    enum Refresh { kNone, kSurface, kDisplay, kAll } refresh = kNone;
    switch (id) {
    case cmd::kRange4:
    case cmd::kRange8:
    case cmd::kRange20:
    case cmd::kRange40:
        s.SetRangePercent(static_cast<uint8_t>(id - cmd::kRange4));
        refresh = kSurface;
        break;
    case cmd::kGainAuto:
        s.SetAutoGain(c.m_bAutoGain ? 0 : 1);
        refresh = kSurface;
        break;
    case cmd::kGainUp:
        s.SetGain(static_cast<uint8_t>(std::min(100, c.m_nGain + 10)));
        refresh = kSurface;
        break;
    case cmd::kGainDown:
        s.SetGain(static_cast<uint8_t>(std::max(0, c.m_nGain - 10)));
        refresh = kSurface;
        break;
    case cmd::kSpeedVSlow:
        s.SetScanRate(3);
        refresh = kSurface;
        break;
    case cmd::kSpeedSlow:
        s.SetScanRate(2);
        refresh = kSurface;
        break;
    case cmd::kSpeedNormal:
        s.SetScanRate(1);
        refresh = kSurface;
        break;
    case cmd::kSpeedFast:
        s.SetScanRate(0);
        refresh = kSurface;
        break;
    case cmd::kStop:
    case cmd::kScan:
    case cmd::kFlyback:
    case cmd::kRotate:
        s.SetScanMode(static_cast<uint8_t>(id - cmd::kStop));
        refresh = kSurface;
        break;
    case cmd::kReverse:
        s.SetReverse();
        refresh = kSurface;
        break;
    case cmd::kPpi:
        s.SetDisplayMode(0);
        refresh = kDisplay;
        break;
    case cmd::kBScan:
        s.SetDisplayMode(1);
        refresh = kDisplay;
        break;
    case cmd::kSideScan:
        s.SetDisplayMode(2);
        refresh = kDisplay;
        break;
    case cmd::kAScan:
        s.SetDisplayMode(3);
        refresh = kDisplay;
        break;
    case cmd::kColour1:
        s.SetPalette(0);
        refresh = kDisplay;
        break;
    case cmd::kColour2:
        s.SetPalette(1);
        refresh = kDisplay;
        break;
    case cmd::kMonochrome:
        s.SetPalette(2);
        refresh = kDisplay;
        break;
    case cmd::kCustom:
        s.SetPalette(3);
        refresh = kDisplay;
        break;
    case cmd::kMetres:
    case cmd::kFeet:
    case cmd::kYards:
        s.SetUnits(static_cast<uint8_t>(id - cmd::kMetres));
        refresh = kDisplay;
        break;
    case cmd::kGrid:
        if (s.m_pGr) s.SetGrid(s.m_pGr->m_bGrid ? 0 : 1);
        refresh = kDisplay;
        break;
    case cmd::kAudio:
        s.SetSound(c.m_bSound ? 0 : 1);
        refresh = kDisplay;
        break;
    case cmd::kZoom:
        if (CSonarGr* gr = s.m_pGr) {
            if (static_cast<int>(s.m_nFixedZoomSize) > 0 && !gr->m_bZoom) {
                // A box of the fixed size about the last cursor position; the next press ends it.
                CSonarGr::Point pt{};
                gr->PolarToScreen(s.m_dCursorRange, s.m_dCursorBearing, &pt);
                gr->StartZoomBox(pt);
            } else {
                s.SetZoom(gr->m_bZoom ? 0 : 1);
            }
        }
        refresh = kDisplay;
        break;
    case cmd::kAddMarker:
        s.AddMarker();
        refresh = kAll;
        break;
    case cmd::kRemoveMarker:
        s.RemoveMarker();
        refresh = kAll;
        break;
    case cmd::kRemoveAllMarkers:
        s.RemoveAllMarkers();
        refresh = kAll;
        break;
    case cmd::kDefaultSetup:
        s.RemoveAllMarkers();
        s.SetDefaultParameters();
        refresh = kAll;
        break;
    case cmd::kControlPanel: s.ShowControlPanel(s.IsControlPanelVisible() ? 0 : 1); break;
    default: return false;
    }
    if (!panel) return true;
    switch (refresh) {
    case kSurface:
        if (panel->m_pSurfacePage) panel->m_pSurfacePage->RefreshSurface();
        break;
    case kDisplay:
        if (panel->m_pDisplayPage) panel->m_pDisplayPage->RefreshDisplay();
        break;
    case kAll: panel->UpdatePages(); break;
    case kNone: break;
    }
    return true;
}

void SerializeControlPanel(CSonar& sonar, orvek::framework::CArchive& ar) {
    CControlPanel* panel = control_panel();
    if (!panel) return;
    if (ar.IsLoading()) panel->AttachSonar(&sonar);
    panel->Serialize(ar);
}

// --- The one sheet of the process ----------------------------------------------------------------------
CControlPanel* control_panel() { return g_panel; }

CControlPanel* make_control_panel(QWidget* parent) {
    if (!g_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) g_panel = new CControlPanel(parent);
    return g_panel;
}

void destroy_control_panel() {
    CControlPanel* p = g_panel.data();
    g_panel = nullptr;
    delete p;
}

}  // namespace orvek::sonar

// The sonar's setters ask for a page refresh through its services: the panel's pages show the
// current sonar again.
void sonar::SonarServices::RefreshPanel(CSonar&) {
    if (orvek::sonar::CControlPanel* p = orvek::sonar::control_panel()) p->UpdatePages();
}

// A sector centre set from the view (quick sector, a marker) shows on the Surface page at once.
void sonar::SonarServices::ShowSectorCentre(CSonar&, unsigned) {
    orvek::sonar::CControlPanel* p = orvek::sonar::control_panel();
    if (p && p->m_pSurfacePage) p->m_pSurfacePage->SyncSectorCentre();
}
