// The control panel sheet.
#include "control_panel_sheet.hpp"

#include <QCloseEvent>
#include <QEvent>

#include "../control_panel.hpp"
#include "config_page.hpp"
#include "diag_page.hpp"
#include "display_page.hpp"
#include "marker_page.hpp"
#include "nav_page.hpp"
#include "subsea_page.hpp"
#include "surface_page.hpp"
#include "value_display_dlg.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

CControlPanel::CControlPanel() : CPropertySheet("Control Panel") {}

CControlPanel::~CControlPanel() {
    delete m_pValueDlg;
}

int CControlPanel::CreatePanel(CSonar* sonar, void* module) {
    m_pSonar = sonar;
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
    m_bCreated = true;
    set_page_sonar(sonar);
    return 1;
}

void CControlPanel::set_page_sonar(CSonar* sonar) {
    for (int i = 0; i < GetPageCount(); ++i) static_cast<CSonarPage*>(GetPage(i))->SetSonar(sonar);
}

void CControlPanel::UpdatePages() {}
void CControlPanel::AttachSonar(CSonar*) {}
void CControlPanel::DetachSonar(CSonar*) {}
void CControlPanel::Serialize(orvek::framework::CArchive&) {}
bool CControlPanel::OnCommand(int) { return false; }
void CControlPanel::ShowValueText(const std::string&) {}
void CControlPanel::SetValueText(const std::string&) {}
void CControlPanel::SetValue(int, const std::string&) {}
void CControlPanel::closeEvent(QCloseEvent* e) { e->ignore(); hide(); }
void CControlPanel::reject() { hide(); }
bool CControlPanel::event(QEvent* e) { return CPropertySheet::event(e); }
void CControlPanel::close_box() {}

namespace {
CControlPanel* g_panel = nullptr;
}
CControlPanel* control_panel() { return g_panel; }
CControlPanel& make_control_panel() {
    if (!g_panel) g_panel = new CControlPanel();
    return *g_panel;
}
void destroy_control_panel() {
    delete g_panel;
    g_panel = nullptr;
}

}  // namespace orvek::sonar
