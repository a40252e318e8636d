// The "NAV" page: navigation inputs, head offset, geodesy and the navigation I/O program.
#include "nav_page.hpp"

#include "../control_panel.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

CNavPage::CNavPage() : CSonarPage("NAV") {}

CNavPage::~CNavPage() = default;

void CNavPage::RefreshNav() {
    if (!GetSonar()) return;
}

bool CNavPage::OnSetActive() {
    RefreshNav();
    return CSonarPage::OnSetActive();
}

}  // namespace orvek::sonar
