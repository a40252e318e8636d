// The "Config" page: settings of a type-1 surface control unit (subsea unit, video, comms mode).
#pragma once

#include "sonar/export.hpp"
#include "sonar_page.hpp"

class QComboBox;
class QPushButton;

namespace orvek::sonar {

class SONAR_API CConfigPage : public CSonarPage {
public:
    CConfigPage();
    ~CConfigPage() override;

    void RefreshConfig();
    bool OnSetActive() override;

    void OnSubseaUnitType();
    void OnVideoMode();
    void OnCompositeVideo();
    void OnCommsMode();

    int m_nCommsMode = -1;
    int m_nVideoMode = -1;
    int m_nSubseaUnitType = -1;
    int m_bCompositeVideo = 0;

    QComboBox* m_cbSubseaUnitType = nullptr;
    QComboBox* m_cbVideoMode = nullptr;
    QPushButton* m_btCompositeVideo = nullptr;
    QComboBox* m_cbCommsMode = nullptr;

private:
    void take();
    void push();
};

}  // namespace orvek::sonar
