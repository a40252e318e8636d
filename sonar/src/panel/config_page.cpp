// The "Config" page.
#include "config_page.hpp"

#include "sonar/sonar.hpp"

namespace orvek::sonar {

CConfigPage::CConfigPage() : CSonarPage("Config") {}
CConfigPage::~CConfigPage() = default;

void CConfigPage::RefreshConfig() {
    if (!GetSonar()) return;
}

bool CConfigPage::OnSetActive() {
    RefreshConfig();
    return CSonarPage::OnSetActive();
}

}  // namespace orvek::sonar
