// The "I\O" page: link status, counters, serial ports, network mode and the I/O switch.
#pragma once

#include <string>

#include "sonar_page.hpp"

class CSubseaLink;

namespace orvek::sonar {

class CDiagPage : public CSonarPage {
public:
    CDiagPage();
    ~CDiagPage() override;

    void RefreshDiag();
    bool OnSetActive() override;

    CSubseaLink* m_pLink = nullptr;
    std::string m_strColours, m_strSubseaComms, m_strHeadStrobe, m_strRamTest, m_strScreenSize;
    int m_nRxPort = -1, m_nTxPort = -1;
    std::string m_strServer;
    int m_nNetwork = -1;
    int m_nCounter = 0;
    std::string m_strCounter;
    int m_bIoEnabled = 0;
};

}  // namespace orvek::sonar
