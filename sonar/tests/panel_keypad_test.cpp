// The keypad layouts and the value popup.
#include "panel_fixture.hpp"

#include <QStyle>
#include <QTimer>

#include "../src/panel/keypad.hpp"
#include "../src/panel/value_display_dlg.hpp"

using namespace orvek::sonar;
using namespace orvek::sonar::vk;
using panel_test::PanelTest;

namespace {
std::string popup_text(CControlPanel& p) { return p.m_pValueDlg ? p.m_pValueDlg->Text() : std::string("<none>"); }
std::string popup_title(CControlPanel& p) {
    return p.m_pValueDlg ? p.m_pValueDlg->windowTitle().toLatin1().toStdString() : std::string("<none>");
}
}  // namespace

// The cases run in order on one sonar, and one without a `before` step starts from the value the
// previous case left: 37 goes up to 40, then 40 to 50. Coarse keys move to the next round value,
// so 37 also goes down to 30, while fine keys move by one, 30 to 31. Reordering the rows changes
// the expected numbers.
TEST_F(PanelTest, RemoteLayoutRoundsAndShowsTheStoredValue) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    QWidget* view = views[0];
    CSubseaCfg& c = *s.m_pCfg;
    struct Case {
        int key;
        // May be empty; calling an empty std::function throws, hence the test before the call in
        // the loop.
        std::function<void()> before;
        std::function<int()> value;
        int want;
        const char* title;
        const char* text;
    };
    // The readers capture the configuration by reference, so they return what is stored after the
    // key press, not when the table was built.
    auto gain = [&] { return static_cast<int>(c.m_nGain); };
    auto centre = [&] { return static_cast<int>(c.m_nSectorCentre); };
    auto size = [&] { return static_cast<int>(c.m_nSectorSize); };
    auto range = [&] { return static_cast<int>(c.m_nRange); };
    // Texts are compared byte for byte; the degree sign is the single Latin-1 byte 0xB0, not its
    // two-byte UTF-8 form.
    const std::vector<Case> cases = {
        {kA, [&] { s.SetGain(37); }, gain, 40, "GAIN", "40 %"},
        {kA, {}, gain, 50, "GAIN", "50 %"},
        {kS,
         [&] {
             s.SetGain(50);
             s.SetGain(40);
         },
         gain, 30, "GAIN", "30 %"},
        {kS, [&] { s.SetGain(37); }, gain, 30, "GAIN", "30 %"},
        {k2, {}, gain, 31, "GAIN", "31 %"},
        {k3,
         [&] {
             s.SetGain(1);
             s.SetGain(0);
         },
         gain, 0, "GAIN", "0 %"},  // 255 is refused
        {kD, [&] { s.SetSectorCentre(355, 0); }, centre, 0, "SECTOR CENTRE", "0 \xB0"},
        {kF, [&] { s.SetSectorCentre(37, 0); }, centre, 30, "SECTOR CENTRE", "30 \xB0"},
        {k5, {}, centre, 31, "SECTOR CENTRE", "31 \xB0"},
        {kU, [&] { s.SetSectorSize(90); }, size, 100, "SECTOR SIZE", "100 \xB0"},
        {k9, {}, size, 99, "SECTOR SIZE", "99 \xB0"},
        {kO, [&] { s.SetRange(22); }, range, 25, "RANGE", "25 m"},
        {kP, {}, range, 20, "RANGE", "20 m"},
        {kF9, {}, range, 21, "RANGE", "21 m"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        if (k.before) k.before();
        // The handler returns 1 for a key it has taken and 0 for one it leaves to others.
        EXPECT_EQ(s.OnVk_NEW_KQB002(view, k.key, 0, 0, 0), 1);
        EXPECT_EQ(k.value(), k.want);
        EXPECT_EQ(popup_title(p), k.title);
        EXPECT_EQ(popup_text(p), k.text);
    }
    // Scan keys.
    for (auto [key, mode] : {std::pair{kF7, 0}, {kF6, 1}, {k7, 2}, {kF5, 3}}) {
        EXPECT_EQ(s.OnVk_NEW_KQB002(view, key, 0, 0, 0), 1);
        EXPECT_EQ(c.m_nScanMode, mode);
    }
    EXPECT_EQ(s.OnVk_NEW_KQB002(view, kA, 1, 0, 0), 0);     // ctrl: not this layout's
    EXPECT_EQ(s.OnVk_NEW_KQB002(view, 0x51, 0, 0, 0), 0);   // Q: no key of it
    EXPECT_EQ(s.OnVk_NEW_KQB002(nullptr, kA, 0, 0, 0), 0);  // no display object
}

TEST_F(PanelTest, FrequencyKeysStayInTheHeadTypesBand) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    ASSERT_EQ(s.m_pCfg->m_nHeadType, 1);  // "500 kHz"
    // With this head type the key is still taken and the popup still shown, though the frequency
    // stays at 500.
    EXPECT_EQ(s.OnVk_NEW_KQB002(views[0], kZ, 0, 0, 0), 1);
    EXPECT_EQ(s.m_pCfg->m_nFrequency, 500);
    EXPECT_EQ(popup_text(p), "500 kHz");
    // From here the band has room: 650 goes up to its top, 675, and further down 350 goes to its
    // bottom, 325.
    s.SetHeadType(3, 650);  // "325-675kHz"
    ASSERT_EQ(s.m_pCfg->m_nFrequency, 650);
    EXPECT_EQ(s.OnVk_NEW_KQB002(views[0], kZ, 0, 0, 0), 1);
    EXPECT_EQ(s.m_pCfg->m_nFrequency, 675);
    EXPECT_EQ(popup_title(p), "Frequency");
    s.SetHeadType(3, 350);
    EXPECT_EQ(s.OnVk_NEW_KQB002(views[0], kX, 0, 0, 0), 1);
    EXPECT_EQ(s.m_pCfg->m_nFrequency, 325);
}

TEST_F(PanelTest, ScanRateKeyCyclesAndShowsTheSurfacePagesTexts) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    // Rate 0 is the one shown as "SuperFast", so four presses pass through every text and end at 0
    // again.
    s.SetScanRate(0);
    for (const char* want : {"Fast", "Normal", "High Resolution", "SuperFast"}) {
        EXPECT_EQ(s.OnVk_NEW_KQB002(views[0], kH, 0, 0, 0), 1);
        EXPECT_EQ(popup_title(p), "Scan Rate");
        EXPECT_EQ(popup_text(p), want);
    }
    EXPECT_EQ(s.m_pCfg->m_nScanRate, 0);
}

TEST_F(PanelTest, OlderLayoutAndTheDispatch) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    QWidget* view = views[0];
    CSubseaCfg& c = *s.m_pCfg;
    s.SetSectorCentre(0, 0);
    // One step down from 0 wraps round to 359.
    EXPECT_EQ(s.OnVk_OLD_KQB002(view, k6, 0, 0, 0), 1);
    EXPECT_EQ(c.m_nSectorCentre, 359);
    EXPECT_EQ(s.OnVk_OLD_KQB002(view, kF6, 1, 0, 0), 1);
    EXPECT_EQ(popup_title(p), "SECTOR SZE");
    EXPECT_EQ(s.OnVk_OLD_KQB002(view, k4, 0, 0, 0), 1);  // nothing, but handled
    EXPECT_EQ(s.OnVk_OLD_KQB002(view, kA, 0, 0, 0), 0);
    // Origins with ctrl: the side, then back to the centre.
    for (auto [key, side] : {std::pair{kUp, 1}, {kDown, 7}, {kLeft, 3}, {kRight, 5}}) {
        // The same key pressed twice sets the side and then restores origin 4, so each pair starts
        // from the centre.
        EXPECT_EQ(s.OnVk_OLD_KQB002(view, key, 1, 0, 0), 1);
        EXPECT_EQ(s.m_pGr->m_nOrigin, side);
        EXPECT_EQ(s.OnVk_OLD_KQB002(view, key, 1, 0, 0), 1);
        EXPECT_EQ(s.m_pGr->m_nOrigin, 4);
    }

    // Remote control on: Ctrl+1 falls through to the older layout (a tenth of the greatest range).
    s.m_bRemoteControl = 1;
    // A starting range unlike the expected one, so that the check can't pass on a leftover value.
    s.SetRange(37);
    s.OnVk(view, k1, 1, 0, 0);
    EXPECT_EQ(c.m_nRange, c.m_nMaxRange / 10);
    // Remote control off: "A" is no key.
    s.m_bRemoteControl = 0;
    // The older layout returned 0 for this key above; had the remote layout been asked, 37 would
    // have become 40.
    s.SetGain(37);
    s.OnVk(view, kA, 0, 0, 0);
    EXPECT_EQ(c.m_nGain, 37);
}

TEST_F(PanelTest, KeysWithoutAPanelStillAct) {
    CSonar& s = open_document("Survey");
    // TearDown destroys the panel again, so that call must cope with there being none.
    destroy_control_panel();
    s.SetGain(37);
    EXPECT_EQ(s.OnVk_NEW_KQB002(views[0], kA, 0, 0, 0), 1);
    EXPECT_EQ(s.m_pCfg->m_nGain, 40);
    EXPECT_EQ(s.OnVk_NEW_KQB002(views[0], kH, 0, 0, 0), 1);
}

TEST_F(PanelTest, ValuePopupHidesAfterItsTimerAndKeepsItsPlace) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    EXPECT_EQ(p.m_pValueDlg, nullptr);
    // Setting a value only updates an existing popup; it is ShowValueText that creates one.
    p.SetValue(5, "%");  // nothing before the first showing
    EXPECT_EQ(p.m_pValueDlg, nullptr);
    p.ShowValueText("GAIN");
    CValueDisplayDlg* dlg = p.m_pValueDlg;
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->HideTimer()->isActive());
    EXPECT_EQ(dlg->HideTimer()->interval(), 4000);
    EXPECT_TRUE(dlg->HideTimer()->isSingleShot());
    // Its right edge one menu-bar height in from the main window's client right edge, its bottom
    // three heights above the client bottom.
    const int h = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // In a 900 by 700 window with a title bar height of 30, the corner lies at (870, 610) before
    // mapping to the screen.
    const QPoint corner = main->mapToGlobal(QPoint(main->width() - h, main->height() - 3 * h));
    // Uses x plus width because QRect::right() is one pixel less.
    EXPECT_EQ(dlg->frameGeometry().x() + dlg->frameGeometry().width(), corner.x());
    EXPECT_EQ(dlg->frameGeometry().y() + dlg->frameGeometry().height(), corner.y());
    const QPoint place = dlg->pos();
    p.SetValue(42, "%");
    EXPECT_EQ(dlg->Text(), "42 %");
    p.SetValueText("Fast");
    EXPECT_EQ(dlg->Text(), "Fast");
    // Called directly, which spares the test the four-second wait.
    dlg->OnTimer();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->HideTimer()->isActive());
    p.ShowValueText("RANGE");
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->pos(), place);
    EXPECT_EQ(dlg->windowTitle().toStdString(), "RANGE");
    // Resizing: the static control fills the client area.
    dlg->resize(300, 120);
    // Lets pending resize events arrive before the geometries are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->Static()->geometry(), dlg->rect());
    // Grabbing renders the control, so its painting runs as well.
    const QImage shot = dlg->Static()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    (void)s;
}

TEST_F(PanelTest, HelpKeyOpensTheSonarHelpFile) {
    CSonar& s = open_document("Survey");
    std::string opened;
    // The opener holds a reference to the local string, so it must be reset before the test
    // returns; the checks between are EXPECTs, which don't leave early.
    set_help_opener([&](const std::string& f) { opened = f; });
    EXPECT_EQ(s.OnVk_NEW_KQB002(views[0], kF1, 0, 0, 0), 1);
    EXPECT_EQ(opened, "sonar.chm");
    set_help_opener(nullptr);
}
