// The "Subsea" page: settings that belong to the sonar head itself.
#pragma once

#include <memory>

#include "sonar_page.hpp"

namespace orvek::sonar {

class CSubseaPage : public CSonarPage {
public:
    CSubseaPage();
    ~CSubseaPage() override;

    /// Fills the page from the current sonar.
    void RefreshSubsea();
    /// Closes every open floating adjuster of the page.
    void CloseAdjusters() { CSonarPage::CloseAdjusters(); }
    /// The page's record in the control-panel block.
    CPageRecord& Record();

    bool OnSetActive() override;

private:
    std::unique_ptr<CPageRecord> m_record;
};

}  // namespace orvek::sonar
