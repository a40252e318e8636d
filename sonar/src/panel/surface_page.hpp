// The "Surface" page: range, gain, scan and sector settings of the current head.
#pragma once

#include <memory>

#include "sonar_page.hpp"

namespace orvek::sonar {

class CSurfacePage : public CSonarPage {
public:
    CSurfacePage();
    ~CSurfacePage() override;

    /// Fills the page from the current sonar.
    void RefreshSurface();
    /// Closes every open floating adjuster of the page.
    void CloseAdjusters() { CSonarPage::CloseAdjusters(); }
    /// The page's record in the control-panel block.
    CPageRecord& Record();

    bool OnSetActive() override;

private:
    std::unique_ptr<CPageRecord> m_record;
};

}  // namespace orvek::sonar
