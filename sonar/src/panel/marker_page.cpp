// The "Markers" page: the markers of the current view and their settings.
#include "marker_page.hpp"

#include "../control_panel.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

CMarkerPage::CMarkerPage() : CSonarPage("Markers") {}

CMarkerPage::~CMarkerPage() = default;

void CMarkerPage::RebuildMarkerList() {
    if (!GetSonar()) return;
}

bool CMarkerPage::OnSetActive() {
    RebuildMarkerList();
    return CSonarPage::OnSetActive();
}

CPageRecord& CMarkerPage::Record() {
    if (!m_record) m_record = MakeRecord(1, "Invalid or unsupported file version.");
    return *m_record;
}

}  // namespace orvek::sonar
