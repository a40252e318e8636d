// The Display, I\O and Config pages of the control panel, on a real sonar with a live view.
#include "panel_fixture.hpp"

#include <cstring>
#include <filesystem>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "../src/panel/config_page.hpp"
#include "../src/panel/diag_page.hpp"
#include "../src/panel/display_page.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/view_host.hpp"

using namespace orvek::sonar;
using panel_test::PanelTest;

namespace {
// setCurrentIndex alone does not emit activated, which Qt keeps for a user's pick, so the signal
// is sent by hand. The index is set first, so that a handler asking the list for its current entry
// finds the new one.
void choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    Q_EMIT list->activated(index);
}

// Keeps the list's order, so one comparison checks the wording, the order and the number of
// entries.
std::vector<std::string> entries(QComboBox* list) {
    std::vector<std::string> e;
    for (int i = 0; i < list->count(); ++i) e.push_back(list->itemText(i).toStdString());
    return e;
}

// Answers both file prompts with the same path and opens no dialog, so a save followed by a load
// goes through one file.
struct FileHost : ::sonar::ViewHost {
    std::string path;
    std::string OpenFileName(QWidget*, const orvek::framework::FilePrompt&) override { return path; }
    std::string SaveFileName(QWidget*, const orvek::framework::FilePrompt&) override { return path; }
};

// Records each request in order and does nothing else, so a test can read the mode and key the
// page sent.
struct NetServices : ::sonar::SonarServices {
    std::vector<std::pair<int, std::string>> network;
    void SetNetwork(CSonar&, uint8_t mode, const std::string& key) override { network.emplace_back(mode, key); }
};
}  // namespace

TEST_F(PanelTest, DisplayPageListsAndChangesTheView) {
    CSonar& s = open_document("Survey");
    CDisplayPage& d = *panel().m_pDisplayPage;
    EXPECT_EQ(entries(d.m_cbDisplayMode), (std::vector<std::string>{"PPI", "B-Scan", "Side-Scan", "A-Scan"}));
    EXPECT_EQ(entries(d.m_cbUnits), (std::vector<std::string>{"Metres", "Feet", "Yards"}));
    EXPECT_EQ(entries(d.m_cbPalette), (std::vector<std::string>{"Colour 1", "Colour 2", "Monochrome", "Custom"}));

    // Written straight into the graphics object, past the page, so the widgets can only learn the
    // values through RefreshDisplay.
    s.m_pGr->m_nOrigin = 4;
    s.m_pGr->m_nGridSize = 12;
    d.RefreshDisplay();
    EXPECT_EQ(d.m_grOrigin->checkedId(), 4);
    EXPECT_EQ(d.m_edGridSize->text().toStdString(), "12");

    choose(d.m_cbDisplayMode, 1);
    EXPECT_EQ(s.m_pGr->m_nDisplayMode, 1);
    choose(d.m_cbDisplayMode, 0);
    choose(d.m_cbUnits, 2);
    EXPECT_EQ(s.m_pCfg->m_nUnits, 2);
    d.m_btOrigin[1]->click();
    EXPECT_EQ(s.m_pGr->m_nOrigin, 1);
    d.m_chGrid->click();
    EXPECT_EQ(s.m_pGr->m_bGrid, 1);
    // setText emits textChanged but not editingFinished, so the grid size has to follow the text
    // itself, without Enter or a loss of focus.
    d.m_edGridSize->setText("25");
    EXPECT_EQ(s.m_pGr->m_nGridSize, 25);
    d.m_chAudio->click();
    EXPECT_EQ(s.m_pCfg->m_bSound, 1u);
    d.m_chSimulate->click();
    EXPECT_EQ(s.m_pCfg->m_bSimulate, 1u);
    d.m_chSimulate->click();
    EXPECT_EQ(s.m_pCfg->m_bSimulate, 0u);
    EXPECT_EQ(shown(), "");
}

TEST_F(PanelTest, GridSizeThatIsNoUnsignedNumberChangesNothing) {
    CSonar& s = open_document("Survey");
    CDisplayPage& d = *panel().m_pDisplayPage;
    // A valid size comes first, so that a rejected text has a known value to leave alone.
    d.m_edGridSize->setText("20");
    ASSERT_EQ(s.m_pGr->m_nGridSize, 20);
    // A trailing letter, no digits, a sign, and the first number past 16 bits. Cut down to 16
    // bits, 65536 would become 0 rather than stay at 20.
    for (const char* text : {"2x", "abc", "-5", "65536"}) {
        SCOPED_TRACE(text);
        d.m_edGridSize->setText(text);
        EXPECT_EQ(s.m_pGr->m_nGridSize, 20);
    }
    // Searched after the loop: both wordings must have occurred, but the test does not tie either
    // to one of the texts.
    EXPECT_NE(shown().find("Please enter an integer."), std::string::npos);
    EXPECT_NE(shown().find("Please enter an integer between 0 and 65535."), std::string::npos);
}

TEST_F(PanelTest, CustomPaletteFileRecoloursOnlyWhileCustomIsChosen) {
    // Handed over by pointer and local to this test, so the host is taken out again with nullptr
    // at the end.
    FileHost host;
    ::sonar::set_view_host(&host);
    CSonar& s = open_document("Survey");
    CDisplayPage& d = *panel().m_pDisplayPage;
    // The process id keeps test processes running at the same time from writing to one file.
    host.path = (std::filesystem::path(::testing::TempDir()) / ("pal_" + std::to_string(getpid()) + ".txt")).string();
    // Sixteen zero colours, used to wipe the global table between steps, so that colours found
    // there later must have come from the file. The table's earlier content is kept in original.
    const COLORREF saved[16] = {};
    COLORREF original[16];
    std::memcpy(original, g_CustomColours, sizeof original);
    // Gives each entry its own colour with all parts within 0 to 255: entry 3 is (30, 200, 225),
    // entry 15 is (150, 200, 105).
    for (int i = 0; i < 16; ++i) g_CustomColours[i] = RGB(10 * i, 200, 255 - 10 * i);
    d.m_btSavePalette->click();
    ASSERT_TRUE(std::filesystem::exists(host.path));
    std::memcpy(g_CustomColours, saved, sizeof saved);

    // Another palette chosen: the colours are only stored.
    choose(d.m_cbPalette, 0);
    // Going through byte pointers makes the added sizeof count bytes, so the copy covers the whole
    // table.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(s.m_pGr->m_Entries),
                                reinterpret_cast<uint8_t*>(s.m_pGr->m_Entries) + sizeof s.m_pGr->m_Entries);
    d.m_btLoadPalette->click();
    EXPECT_EQ(g_CustomColours[3], RGB(30, 200, 225));
    EXPECT_EQ(0, std::memcmp(before.data(), s.m_pGr->m_Entries, before.size()));

    // Custom chosen: loading recolours the view at once.
    std::memcpy(g_CustomColours, saved, sizeof saved);
    // The table is wiped before Custom is chosen. With the file's colours still in place, the view
    // would already have them and loading would change nothing to compare.
    choose(d.m_cbPalette, 3);
    std::vector<uint8_t> custom(reinterpret_cast<uint8_t*>(s.m_pGr->m_Entries),
                                reinterpret_cast<uint8_t*>(s.m_pGr->m_Entries) + sizeof s.m_pGr->m_Entries);
    d.m_btLoadPalette->click();
    EXPECT_NE(0, std::memcmp(custom.data(), s.m_pGr->m_Entries, custom.size()));

    // The colour table is global to the process, so later tests would otherwise see this one's
    // colours.
    std::memcpy(g_CustomColours, original, sizeof original);
    std::filesystem::remove(host.path);
    ::sonar::set_view_host(nullptr);
}

TEST_F(PanelTest, IoPageShowsTheLinkAndCountersAndSwitchesIo) {
    // Installed before the document opens, so requests made during opening are recorded too. That
    // is why the check below reads only the last one.
    NetServices net;
    ::sonar::set_services(&net);
    CSonar& s = open_document("Survey");
    CDiagPage& g = *panel().m_pDiagPage;
    EXPECT_EQ(entries(g.m_cbCounter),
              (std::vector<std::string>{"Timeouts:", "Reloads:", "Comms Errors:", "Down Link Errors:"}));
    EXPECT_EQ(entries(g.m_cbNetwork), (std::vector<std::string>{"Disabled", "Server", "Client"}));
    // The index counts from 0 and the port from 1, so entry 127 is COM 128.
    ASSERT_EQ(g.m_cbTxPort->count(), 128);
    EXPECT_EQ(g.m_cbTxPort->itemText(127).toStdString(), "COM 128");

    // The two counters differ, so showing the wrong one is noticed. The flags mark a fault: 0
    // reads "OK" and 1 reads "FAIL", and only the RAM flag is set.
    s.m_pLink->m_nTimeouts = 3;
    s.m_pLink->m_nDownlinkErrors = 9;
    s.m_pLink->m_bCommsFailed = 0;
    s.m_pLink->m_bRamBad = 1;
    s.m_pLink->m_bStrobeBad = 0;
    g.RefreshDiag();
    EXPECT_EQ(g.m_txCounter->text().toStdString(), "3");
    EXPECT_EQ(g.m_txSubseaComms->text().toStdString(), "OK");
    EXPECT_EQ(g.m_txRamTest->text().toStdString(), "FAIL");
    EXPECT_EQ(g.m_txHeadStrobe->text().toStdString(), "OK");
    // The display's own depth, and the 256 colours the sonar draws with where it emulates them.
    const int depth = QGuiApplication::primaryScreen()->depth();
    // A depth of 32, for example, reads "32 (256 colours emulated)", while 8 stands alone.
    EXPECT_EQ(g.m_txColours->text().toStdString(),
              depth == 8 ? std::string("8") : std::to_string(depth) + " (256 colours emulated)");
    choose(g.m_cbCounter, 3);
    EXPECT_EQ(g.m_txCounter->text().toStdString(), "9");
    s.m_pLink->m_nDownlinkErrors = 11;
    panel().UpdatePages();  // the selection survives later refreshes
    EXPECT_EQ(g.m_cbCounter->currentIndex(), 3);
    EXPECT_EQ(g.m_txCounter->text().toStdString(), "11");

    // The I/O switch.
    ASSERT_TRUE(g.m_btIoStatus->isChecked());
    EXPECT_EQ(g.m_btIoStatus->text().toStdString(), "Enabled");
    // The button's text names the present state, not what a click would do.
    g.m_btIoStatus->click();
    EXPECT_EQ(s.m_pLink->m_bIoEnabled, 0u);
    EXPECT_EQ(g.m_btIoStatus->text().toStdString(), "Disabled");

    // Network mode and server.
    s.m_arrServers = {"hostA:BX.SONAR:0:PRX~SonarData", "hostB:BX.SONAR:0:PRX~SonarData"};
    g.RefreshDiag();
    ASSERT_EQ(g.m_cbServers->count(), 2);
    // The server is selected before the mode, because choosing the mode is what sends the request,
    // with the server selected at that moment. Mode 2 is the index of "Client".
    g.m_cbServers->setCurrentIndex(1);
    choose(g.m_cbNetwork, 2);
    ASSERT_FALSE(net.network.empty());
    EXPECT_EQ(net.network.back(), (std::pair<int, std::string>{2, "hostB:BX.SONAR:0:PRX~SonarData"}));
    ::sonar::set_services(nullptr);
}

TEST_F(PanelTest, IoPagePortLabelsFollowTheBusSetUp) {
    open_document("Survey");
    CDiagPage& g = *panel().m_pDiagPage;
    struct Case {
        int multiDrop, scu;
        const char *tx, *rx;
        bool rxEnabled;
    };
    // Multi-drop alone renames both ports and closes the Rx list; the SCU type alone renames them
    // and leaves it open.
    for (const Case& c : {Case{0, 0, " Tx Port:", " Rx Port:", true}, Case{0, 1, "Remote PC I/F:", "Subsea I/F:", true},
                          Case{1, 0, "Remote PC I/F:", "Multi-drop I/F:", false}}) {
        SCOPED_TRACE(c.tx);
        CSensor::m_bMultiDrop = c.multiDrop;
        CSensor::SetSCUType(c.scu);
        // Both settings are static members that changed behind the page, so it has to look at them
        // again when it becomes active.
        g.OnSetActive();
        EXPECT_EQ(g.m_lbTxPort->text().toStdString(), c.tx);
        EXPECT_EQ(g.m_lbRxPort->text().toStdString(), c.rx);
        EXPECT_EQ(g.m_cbRxPort->isEnabled(), c.rxEnabled);
    }
    // Static, so it would outlast this test. The last case has already put the SCU type back to 0.
    CSensor::m_bMultiDrop = 0;
}

TEST_F(PanelTest, ConfigPageSetsTheModeByte) {
    // Must come before the document opens: the sheet gets a Config page only if the SCU type is 1
    // when it is made.
    CSensor::SetSCUType(1);
    CSonar& s = open_document("Survey");
    ASSERT_NE(panel().m_pConfigPage, nullptr);
    CConfigPage& c = *panel().m_pConfigPage;
    EXPECT_EQ(entries(c.m_cbSubseaUnitType), (std::vector<std::string>{"KQB002", "KQB004", "KQB006", "DEReruvazu"}));
    EXPECT_EQ(entries(c.m_cbVideoMode), (std::vector<std::string>{"PAL", "NTSC"}));
    EXPECT_EQ(entries(c.m_cbCommsMode), (std::vector<std::string>{"Full Duplex", "Half Duplex"}));
    c.RefreshConfig();
    const unsigned char before = CSensor::GetM3A0Mode();
    choose(c.m_cbVideoMode, 1);
    // NTSC sets bit 0x20 and must leave the other bits alone; going back to PAL has to give
    // exactly the starting byte.
    EXPECT_EQ(CSensor::GetM3A0Mode(), static_cast<unsigned char>(before | 0x20));
    EXPECT_EQ(s.m_nVideoMode, 1u);
    choose(c.m_cbVideoMode, 0);
    EXPECT_EQ(CSensor::GetM3A0Mode(), before);
    choose(c.m_cbSubseaUnitType, 1);
    // The unit type sits in the top two bits, so index 1 appears as 0x40. The mask drops the other
    // settings.
    EXPECT_EQ(CSensor::GetM3A0Mode() & 0xC0, 0x40);
    EXPECT_EQ(s.m_pCfg->m_nSubseaUnitType, 1);
    // The starting state is read rather than assumed, so the click is checked as a flip from
    // either side.
    const bool wasOn = c.m_btCompositeVideo->isChecked();
    c.m_btCompositeVideo->click();
    EXPECT_EQ(s.m_bVideoEnable, wasOn ? 0u : 1u);
    EXPECT_EQ(c.m_btCompositeVideo->text().toStdString(), wasOn ? "Disabled" : "Enabled");
}
