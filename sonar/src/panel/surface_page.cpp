// The "Surface" page: range, gain, scan and sector settings of the current head.
#include "surface_page.hpp"

#include "../control_panel.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

CSurfacePage::CSurfacePage() : CSonarPage("Surface") {}

CSurfacePage::~CSurfacePage() = default;

void CSurfacePage::RefreshSurface() {
    if (!GetSonar()) return;
}

bool CSurfacePage::OnSetActive() {
    RefreshSurface();
    return CSonarPage::OnSetActive();
}

CPageRecord& CSurfacePage::Record() {
    if (!m_record) m_record = MakeRecord(1, "Invalid or unsupported file version.");
    return *m_record;
}

}  // namespace orvek::sonar
