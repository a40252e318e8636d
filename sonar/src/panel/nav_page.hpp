// The "NAV" page: navigation inputs, head offset, geodesy and the navigation I/O program.
#pragma once

#include <memory>

#include "sonar_page.hpp"

namespace orvek::sonar {

class CNavPage : public CSonarPage {
public:
    CNavPage();
    ~CNavPage() override;

    /// Fills the page from the current sonar.
    void RefreshNav();

    bool OnSetActive() override;
};

}  // namespace orvek::sonar
