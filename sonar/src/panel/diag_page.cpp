// The "I\O" page.
#include "diag_page.hpp"

#include "sonar/sonar.hpp"

namespace orvek::sonar {

CDiagPage::CDiagPage() : CSonarPage("I\\O") {}
CDiagPage::~CDiagPage() = default;

void CDiagPage::RefreshDiag() {
    if (!GetSonar()) return;
}

bool CDiagPage::OnSetActive() {
    RefreshDiag();
    return CSonarPage::OnSetActive();
}

}  // namespace orvek::sonar
