// The "Config" page: settings of a type-1 surface control unit (subsea unit, video, comms mode).
#pragma once

#include "sonar_page.hpp"

namespace orvek::sonar {

class CConfigPage : public CSonarPage {
public:
    CConfigPage();
    ~CConfigPage() override;

    void RefreshConfig();
    bool OnSetActive() override;

    int m_nCommsMode = -1;
    int m_nVideoMode = -1;
    int m_nSubseaUnitType = -1;
    int m_bCompositeVideo = 0;
};

}  // namespace orvek::sonar
