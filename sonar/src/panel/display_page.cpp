// The "Display" page.
#include "display_page.hpp"

#include "../control_panel.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

CDisplayPage::CDisplayPage(void* module) : CSonarPage("Display"), m_hModule(module) {}
CDisplayPage::~CDisplayPage() = default;

void CDisplayPage::RefreshDisplay() {
    if (!GetSonar()) return;
}

bool CDisplayPage::OnSetActive() {
    RefreshDisplay();
    return CSonarPage::OnSetActive();
}

CPageRecord& CDisplayPage::Record() {
    if (!m_record)
        m_record = MakeRecord(1, "Invalid or unsupported file version. Cannot read SONAR display dialog configuration.");
    return *m_record;
}

}  // namespace orvek::sonar
