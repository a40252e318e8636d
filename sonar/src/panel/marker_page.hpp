// The "Markers" page: the markers of the current view and their settings.
#pragma once

#include <memory>

#include "sonar_page.hpp"

namespace orvek::sonar {

class CMarkerPage : public CSonarPage {
public:
    CMarkerPage();
    ~CMarkerPage() override;

    /// Fills the page from the current sonar.
    void RebuildMarkerList();
    /// Closes every open floating adjuster of the page.
    void CloseAdjusters() { CSonarPage::CloseAdjusters(); }
    /// The page's record in the control-panel block.
    CPageRecord& Record();

    bool OnSetActive() override;

private:
    std::unique_ptr<CPageRecord> m_record;
};

}  // namespace orvek::sonar
