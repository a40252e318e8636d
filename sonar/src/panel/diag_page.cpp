// The "I\O" page.
#include "diag_page.hpp"

#include <cstdio>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

namespace orvek::sonar {

namespace {
// Both port lists get this many entries, "COM 1" to "COM 128", at indices 0 to 127.
constexpr int kPortCount = 128;
const char* const kTxPortLabel = " Tx Port:";
const char* const kRxPortLabel = " Rx Port:";

QLabel* make_text(QWidget* parent, const char* name) {
    auto* t = new QLabel(parent);
    t->setObjectName(name);
    t->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return t;
}

// Stops at the first zero byte, since it goes through c_str(). take() converts the server name
// back with toLatin1, so a name survives the trip through the list unchanged.
QString latin1(const std::string& s) { return QString::fromLatin1(s.c_str()); }
}  // namespace

// Builds one row per value and connects the controls. After that, RefreshDiag copies the link's
// state into the members and push() shows them, while a handler goes the other way: take() reads
// the controls into the members, then the sonar or its link is told.
CDiagPage::CDiagPage() : CSonarPage("I\\O") {
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Adds a caption and its control as the next row and moves `row` on. The caption is returned
    // because OnSetActive rewrites the two port captions later.
    auto add = [&](const char* label, QWidget* w) {
        auto* l = new QLabel(QString::fromLatin1(label), this);
        grid->addWidget(l, row, 0);
        grid->addWidget(w, row, 1);
        ++row;
        return l;
    };
    m_btIoStatus = new QPushButton("Disabled", this);
    m_btIoStatus->setCheckable(true);
    m_btIoStatus->setObjectName("IoStatus");
    add(" I\\O Status:", m_btIoStatus);
    m_txSubseaComms = make_text(this, "SubseaComms");
    add(" Subsea Comms:", m_txSubseaComms);
    m_txRamTest = make_text(this, "RamTest");
    add(" RAM Test:", m_txRamTest);
    m_txHeadStrobe = make_text(this, "HeadStrobe");
    add(" Head Strobe:", m_txHeadStrobe);
    m_cbCounter = new QComboBox(this);
    m_cbCounter->setObjectName("Counter");
    for (const char* e : {"Timeouts:", "Reloads:", "Comms Errors:", "Down Link Errors:"}) m_cbCounter->addItem(e);
    m_txCounter = make_text(this, "CounterValue");
    // Placed by hand, because the left cell holds the counter list instead of a caption; `row`
    // must still be advanced for the rows below.
    grid->addWidget(m_cbCounter, row, 0);
    grid->addWidget(m_txCounter, row, 1);
    ++row;
    m_txScreenSize = make_text(this, "ScreenSize");
    add(" Screen Size:", m_txScreenSize);
    m_txColours = make_text(this, "Colours");
    add(" Available Colours (Bits)", m_txColours);
    m_cbTxPort = new QComboBox(this);
    m_cbTxPort->setObjectName("TxPort");
    m_cbRxPort = new QComboBox(this);
    m_cbRxPort->setObjectName("RxPort");
    for (int i = 1; i <= kPortCount; ++i) {
        m_cbTxPort->addItem(QString("COM %1").arg(i));
        m_cbRxPort->addItem(QString("COM %1").arg(i));
    }
    m_lbTxPort = add(kTxPortLabel, m_cbTxPort);
    m_lbRxPort = add(kRxPortLabel, m_cbRxPort);
    m_cbNetwork = new QComboBox(this);
    m_cbNetwork->setObjectName("Network");
    for (const char* e : {"Disabled", "Server", "Client"}) m_cbNetwork->addItem(e);
    add(" Network:", m_cbNetwork);
    m_cbServers = new QComboBox(this);
    m_cbServers->setObjectName("RemoteServers");
    add(" Remote Servers:", m_cbServers);
    // `row` is now one past the last control, so this empty row takes the spare height and the
    // others stay together at the top.
    grid->setRowStretch(row, 1);

    connect(m_btIoStatus, &QPushButton::clicked, this, [this] { OnIoStatus(); });
    // `activated` comes from a choice by the user and not from setCurrentIndex, so push() cannot
    // set off these handlers.
    connect(m_cbCounter, &QComboBox::activated, this, [this] { OnCounter(); });
    connect(m_cbTxPort, &QComboBox::activated, this, [this] { OnTxPort(); });
    connect(m_cbRxPort, &QComboBox::activated, this, [this] { OnRxPort(); });
    connect(m_cbNetwork, &QComboBox::activated, this, [this] { OnNetwork(); });
    // Either network list leads to the same handler, because mode and server are sent together.
    connect(m_cbServers, &QComboBox::activated, this, [this] { OnNetwork(); });
}

CDiagPage::~CDiagPage() = default;

// Reads just the controls the user can change; the text fields are output and are filled from the
// link alone.
void CDiagPage::take() {
    m_bIoEnabled = m_btIoStatus->isChecked() ? 1 : 0;
    m_nCounter = m_cbCounter->currentIndex();
    m_nTxPort = m_cbTxPort->currentIndex();
    m_nRxPort = m_cbRxPort->currentIndex();
    m_nNetwork = m_cbNetwork->currentIndex();
    m_strServer = m_cbServers->currentText().toLatin1().toStdString();
}

// Shows the members with the controls' signals blocked. The server list must be filled beforehand,
// since the server is selected by its text.
void CDiagPage::push() {
    const QSignalBlocker b1(m_btIoStatus), b2(m_cbCounter), b3(m_cbTxPort), b4(m_cbRxPort), b5(m_cbNetwork),
        b6(m_cbServers);
    m_btIoStatus->setChecked(m_bIoEnabled != 0);
    m_btIoStatus->setText(m_bIoEnabled ? "Enabled" : "Disabled");
    m_txSubseaComms->setText(latin1(m_strSubseaComms));
    m_txRamTest->setText(latin1(m_strRamTest));
    m_txHeadStrobe->setText(latin1(m_strHeadStrobe));
    m_cbCounter->setCurrentIndex(m_nCounter);
    m_txCounter->setText(latin1(m_strCounter));
    m_txScreenSize->setText(latin1(m_strScreenSize));
    m_txColours->setText(latin1(m_strColours));
    m_cbTxPort->setCurrentIndex(m_nTxPort);
    m_cbRxPort->setCurrentIndex(m_nRxPort);
    m_cbNetwork->setCurrentIndex(m_nNetwork);
    // A server missing from the list gives -1, which leaves the list without a selection.
    m_cbServers->setCurrentIndex(m_cbServers->findText(latin1(m_strServer), Qt::MatchExactly));
}

// Without a sonar or link the page keeps what it last showed. The same holds for the screen and
// network values when the sonar has no view or no configuration.
void CDiagPage::RefreshDiag() {
    CSonar* s = GetSonar();
    m_pLink = s ? s->m_pLink : nullptr;
    if (!m_pLink) return;
    const CSubseaLink& link = *m_pLink;
    m_strSubseaComms = link.m_bCommsFailed ? "FAIL" : "OK";
    m_strRamTest = link.m_bRamBad ? "FAIL" : "OK";
    m_strHeadStrobe = link.m_bStrobeBad ? "FAIL" : "OK";
    // The order must match the entries of the counter list: index 2, "Comms Errors:", shows
    // m_nReplyErrors.
    const uint16_t counters[4] = {link.m_nTimeouts, link.m_nResets, link.m_nReplyErrors, link.m_nDownlinkErrors};
    // An empty selection reads as -1; it falls back to the first counter so that the array is not
    // indexed outside its four elements.
    if (m_nCounter < 0 || m_nCounter > 3) m_nCounter = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(counters[m_nCounter]));
    m_strCounter = buf;
    if (const CSonarGr* gr = s->m_pGr) {
        std::snprintf(buf, sizeof buf, "%dx%d", static_cast<int>(gr->m_nScreenWidth),
                      static_cast<int>(gr->m_nScreenHeight));
        m_strScreenSize = buf;
        // The display's own depth; where the sonar draws at another (the 256-colour path on a
        // screen of more colours), what it emulates as well.
        const int screen = gr->m_nScreenBits > 0 ? gr->m_nScreenBits : gr->m_nColourBits;
        // A 32-bit screen drawn at 32 bits gives "32"; drawn at 8 bits with 256 colours, "32 (256
        // colours emulated)"; drawn at 16 bits, "32 (16 bits emulated)".
        if (screen == gr->m_nColourBits) std::snprintf(buf, sizeof buf, "%d", screen);
        else if (gr->m_nColourBits <= 8)
            std::snprintf(buf, sizeof buf, "%d (%u colours emulated)", screen, static_cast<unsigned>(gr->m_nColours));
        else std::snprintf(buf, sizeof buf, "%d (%d bits emulated)", screen, static_cast<int>(gr->m_nColourBits));
        m_strColours = buf;
    }
    // The link's port number is used as the list index, so port 4 shows as "COM 5".
    m_nRxPort = static_cast<int>(link.m_nRxPort);
    m_nTxPort = static_cast<int>(link.m_nTxPort);
    if (const CSubseaCfg* cfg = s->m_pCfg) {
        m_nNetwork = cfg->m_nNetworkMode;
        m_strServer = cfg->m_strServerKey;
    }
    {
        // The list is rebuilt before push(), which looks for the configured server among these
        // entries.
        const QSignalBlocker block(m_cbServers);
        m_cbServers->clear();
        for (const std::string& server : s->m_arrServers) m_cbServers->addItem(latin1(server));
    }
    m_bIoEnabled = link.m_bIoEnabled ? 1 : 0;
    push();
}

bool CDiagPage::OnSetActive() {
    RefreshDiag();
    // The port labels follow the bus set-up.
    if (CSensor::IsMultiDrop()) {
        // Multi-drop is tested first and so wins over the control unit type. The other branches
        // enable the list again, because the page outlives a change of set-up.
        m_cbRxPort->setEnabled(false);
        m_lbRxPort->setText("Multi-drop I/F:");
        m_lbTxPort->setText("Remote PC I/F:");
    } else if (CSensor::GetSCUType() >= 1) {
        m_cbRxPort->setEnabled(true);
        m_lbTxPort->setText("Remote PC I/F:");
        m_lbRxPort->setText("Subsea I/F:");
    } else {
        m_cbRxPort->setEnabled(true);
        m_lbTxPort->setText(kTxPortLabel);
        m_lbRxPort->setText(kRxPortLabel);
    }
    return CSonarPage::OnSetActive();
}

void CDiagPage::OnIoStatus() {
    CSonar* s = GetSonar();
    if (!s) return;
    // The button has already toggled when `clicked` arrives, so take() reads the new state, which
    // is the one to send.
    take();
    s->EnableIO(m_bIoEnabled);
    m_btIoStatus->setText(m_bIoEnabled ? "Enabled" : "Disabled");
}

void CDiagPage::OnCounter() {
    if (!GetSonar()) return;
    // The choice must be taken first: RefreshDiag ends in push(), which would otherwise set the
    // list back to the old counter.
    take();
    RefreshDiag();
}

void CDiagPage::OnTxPort() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pLink) return;
    take();
    // The zero-based index goes to the link, 4 for "COM 5". The test keeps an empty selection, -1,
    // from turning into a huge unsigned port number.
    if (m_nTxPort >= 0) s->m_pLink->OpenTxPort(static_cast<uint32_t>(m_nTxPort));
}

void CDiagPage::OnRxPort() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pLink) return;
    take();
    if (m_nRxPort >= 0) s->m_pLink->OpenRxPort(static_cast<uint32_t>(m_nRxPort));
}

void CDiagPage::OnNetwork() {
    CSonar* s = GetSonar();
    if (!s) return;
    take();
    set_network();
}

// Needs a current sonar, which OnNetwork has checked. Modes 0 to 2 are the three entries of the
// network list; an empty selection, -1, sends nothing.
void CDiagPage::set_network() {
    if (m_nNetwork < 0 || m_nNetwork > 2) return;
    ::sonar::services().SetNetwork(*GetSonar(), static_cast<uint8_t>(m_nNetwork), m_strServer);
}

}  // namespace orvek::sonar
