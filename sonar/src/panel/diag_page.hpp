// The "I\O" page: link status, counters, serial ports, network mode and the I/O switch.
#pragma once

#include <string>

#include "sonar/export.hpp"
#include "sonar_page.hpp"

class CSubseaLink;
class QComboBox;
class QLabel;
class QPushButton;

namespace orvek::sonar {

class SONAR_API CDiagPage : public CSonarPage {
public:
    CDiagPage();
    ~CDiagPage() override;

    /// Fills the page from the current sonar's current head link.
    void RefreshDiag();
    /// Refresh, then the port labels by the bus set-up.
    bool OnSetActive() override;

    // Handlers (nothing without a current sonar and link).
    void OnIoStatus();
    void OnCounter();
    void OnTxPort();
    void OnRxPort();
    void OnNetwork();

    CSubseaLink* m_pLink = nullptr;
    std::string m_strColours, m_strSubseaComms, m_strHeadStrobe, m_strRamTest, m_strScreenSize;
    int m_nRxPort = -1, m_nTxPort = -1;
    std::string m_strServer;
    int m_nNetwork = -1;
    int m_nCounter = 0;
    std::string m_strCounter;
    int m_bIoEnabled = 0;

    // Controls.
    QPushButton* m_btIoStatus = nullptr;
    QLabel* m_txSubseaComms = nullptr;
    QLabel* m_txRamTest = nullptr;
    QLabel* m_txHeadStrobe = nullptr;
    QComboBox* m_cbCounter = nullptr;
    QLabel* m_txCounter = nullptr;
    QLabel* m_txScreenSize = nullptr;
    QLabel* m_txColours = nullptr;
    QLabel* m_lbTxPort = nullptr;
    QComboBox* m_cbTxPort = nullptr;
    QLabel* m_lbRxPort = nullptr;
    QComboBox* m_cbRxPort = nullptr;
    QComboBox* m_cbNetwork = nullptr;
    QComboBox* m_cbServers = nullptr;

private:
    void take();
    void push();
    void set_network();
};

}  // namespace orvek::sonar
