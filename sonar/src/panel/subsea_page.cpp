// The "Subsea" page: settings that belong to the sonar head itself.
#include "subsea_page.hpp"

#include "../control_panel.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

CSubseaPage::CSubseaPage() : CSonarPage("Subsea") {}

CSubseaPage::~CSubseaPage() = default;

void CSubseaPage::RefreshSubsea() {
    if (!GetSonar()) return;
}

bool CSubseaPage::OnSetActive() {
    RefreshSubsea();
    return CSonarPage::OnSetActive();
}

CPageRecord& CSubseaPage::Record() {
    if (!m_record) m_record = MakeRecord(1, "Invalid or unsupported file version.");
    return *m_record;
}

}  // namespace orvek::sonar
