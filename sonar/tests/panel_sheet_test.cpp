// The control panel sheet: pages and tabs, showing and hiding, current and attached sonars, the
// popup-menu commands, the floating adjusters and the control-panel block.
#include "panel_fixture.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include "../src/control_panel.hpp"

#include "../src/panel/display_page.hpp"
#include "../src/panel/marker_page.hpp"
#include "../src/panel/surface_page.hpp"
#include "framework/archive.hpp"
#include "sonar/view_host.hpp"

using namespace orvek::sonar;
using orvek::framework::CArchive;
using orvek::framework::MemoryDevice;
using orvek::sensor::CAnnotDlg;
using panel_test::PanelTest;

namespace {
std::vector<std::string> tab_texts(CControlPanel& p) {
    std::vector<std::string> t;
    for (int i = 0; i < p.Tabs()->count(); ++i) t.push_back(p.Tabs()->tabText(i).toStdString());
    return t;
}

/// Chooses a list entry as the user does (the accepted selection).
void choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    Q_EMIT list->activated(index);
}

uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}
}  // namespace

TEST_F(PanelTest, FirstSonarMakesTheSheetWithItsTabsAndShowsIt) {
    for (int scu : {0, 1}) {
        SCOPED_TRACE(scu);
        CSensor::SetSCUType(scu);
        CSonar& s = open_document("Survey");
        CControlPanel& p = panel();
        std::vector<std::string> want = {"Surface", "Subsea", "Display", "Markers", "I\\O", "NAV"};
        if (scu == 1) want.push_back("Config");
        EXPECT_EQ(tab_texts(p), want);
        EXPECT_EQ(p.m_pConfigPage != nullptr, scu == 1);
        EXPECT_EQ(p.GetActiveIndex(), 0);  // the Surface page
        EXPECT_EQ(p.windowTitle().toStdString(), "Control Panel");
        EXPECT_EQ(p.GetCurrentSonar(), &s);
        EXPECT_TRUE(p.isVisible());
        EXPECT_EQ(s.IsControlPanelVisible(), 1);
        EXPECT_FALSE(p.OkButton()->isVisible());
        EXPECT_FALSE(p.ApplyButton()->isVisible());
        for (int i = 0; i < p.GetPageCount(); ++i) EXPECT_EQ(static_cast<CSonarPage*>(p.GetPage(i))->GetSonar(), &s);
        close_document(s);
        destroy_control_panel();
    }
}

// The main window's look changes the panel's style, which lays a button box out again (and shows
// its buttons); shown again at another width, every page and both views of the markers page are whole.
TEST_F(PanelTest, AfterALookChangeTheSheetShowsNoButtonsAndEveryPageWhole) {
    open_document("Survey");
    CControlPanel& p = panel();
    main->setStyleSheet("QMenuBar { background: rgb(45,45,48); }");
    p.hide();
    p.resize(514, p.height());
    p.show();
    QApplication::processEvents();
    for (QWidget* b : {p.OkButton(), p.CancelButton(), p.ApplyButton()}) EXPECT_FALSE(b->isVisible());
    auto whole = [&](int index) {
        ASSERT_TRUE(p.SetActivePage(index));
        QApplication::processEvents();
        QWidget* page = p.GetPage(index);
        SCOPED_TRACE(page->windowTitle().toStdString() + " " + std::to_string(index));
        EXPECT_TRUE(page->isVisible());
        const QRect inSheet(page->mapTo(&p, QPoint(0, 0)), page->size());
        EXPECT_TRUE(p.rect().contains(inSheet));
        EXPECT_GE(page->width(), page->minimumSizeHint().width());
        EXPECT_GE(page->height(), page->minimumSizeHint().height());
    };
    for (int i = 0; i < p.GetPageCount(); ++i) whole(i);
    p.m_pMarkerPage->ItemAs<QPushButton>(1020)->click();  // the targets view
    whole(3);
}

TEST_F(PanelTest, CloseBoxHidesAndTheMenuCommandShowsTheSamePagesAgain) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    ASSERT_TRUE(p.SetActivePage(2));
    auto* display = p.m_pDisplayPage;
    p.close();
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(s.IsControlPanelVisible(), 0);
    EXPECT_EQ(control_panel(), &p);  // never destroyed by the user
    EXPECT_TRUE(p.OnCommand(cmd::kControlPanel));
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.m_pDisplayPage, display);
    EXPECT_EQ(p.GetActiveIndex(), 2);
    // Disabled by the profile: asked to show, it stays hidden.
    s.m_bDisableControlPanel = 1;
    s.ShowControlPanel(0);
    s.ShowControlPanel(1);
    EXPECT_FALSE(p.isVisible());
}

TEST_F(PanelTest, ActivationAttachesAndClosingDocumentsDetaches) {
    CSonar& first = open_document("First");
    CSonar& second = open_document("Second");
    CControlPanel& p = panel();
    first.Activate(views[0], 1);
    second.Activate(views[1], 1);
    EXPECT_EQ(p.GetCurrentSonar(), &second);
    EXPECT_EQ(p.windowTitle().toStdString(), "Sonar Control Panel - Second");
    EXPECT_EQ(p.AttachedSonars(), (std::vector<CSonar*>{&first, &second}));
    second.Activate(views[1], 1);  // no duplicates
    EXPECT_EQ(p.AttachedSonars().size(), 2u);

    // An adjuster of the Display page, open over the first sonar's view.
    first.Activate(views[0], 1);
    p.m_pDisplayPage->m_lbPalette->click();
    ASSERT_NE(p.m_pDisplayPage->m_pPaletteAdj, nullptr);

    close_document(second);
    EXPECT_EQ(p.GetCurrentSonar(), &first);
    EXPECT_EQ(p.AttachedSonars(), std::vector<CSonar*>{&first});
    EXPECT_EQ(p.windowTitle().toStdString(), "Sonar Control Panel - First");
    EXPECT_TRUE(p.isVisible());
    EXPECT_NE(p.m_pDisplayPage->m_pPaletteAdj, nullptr);

    close_document(first);
    EXPECT_EQ(p.GetCurrentSonar(), nullptr);
    EXPECT_TRUE(p.AttachedSonars().empty());
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(p.m_pDisplayPage->m_pPaletteAdj, nullptr);
    EXPECT_FALSE(p.m_pDisplayPage->m_lbPalette->isChecked());
    for (int i = 0; i < p.GetPageCount(); ++i) EXPECT_EQ(static_cast<CSonarPage*>(p.GetPage(i))->GetSonar(), nullptr);
    p.UpdatePages();  // with no sonar: nothing
    p.m_pDisplayPage->OnDisplayMode();
}

TEST_F(PanelTest, SheetActivationIsReported) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    p.OnActivate(1);
    EXPECT_EQ(p.IsActive(), 1);
    p.OnActivate(0);
    EXPECT_EQ(p.IsActive(), 0);
    (void)s;
}

TEST_F(PanelTest, PopupMenuCommandsActOnTheCurrentSonar) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    CSubseaCfg& c = *s.m_pCfg;
    ASSERT_EQ(c.m_nMaxRange, 100);
    struct Case {
        int id;
        std::function<void()> before;
        std::function<int()> value;
        int want;
    };
    auto gain = [&] { return static_cast<int>(c.m_nGain); };
    auto range = [&] { return static_cast<int>(c.m_nRange); };
    auto rate = [&] { return static_cast<int>(c.m_nScanRate); };
    auto mode = [&] { return static_cast<int>(c.m_nScanMode); };
    auto display = [&] { return static_cast<int>(s.m_pGr->m_nDisplayMode); };
    auto palette = [&] { return static_cast<int>(s.m_pGr->m_nPalette); };
    const std::vector<Case> cases = {
        {cmd::kRange4, {}, range, 10},
        {cmd::kRange8, {}, range, 20},
        {cmd::kRange20, {}, range, 50},
        {cmd::kRange40, {}, range, 100},
        {cmd::kGainUp, [&] { s.SetGain(95); }, gain, 100},
        {cmd::kGainUp, [&] { s.SetGain(40); }, gain, 50},
        {cmd::kGainDown, [&] { s.SetGain(5); }, gain, 0},
        {cmd::kGainDown, [&] { s.SetGain(60); }, gain, 50},
        {cmd::kGainAuto, [&] { s.SetAutoGain(0); }, [&] { return static_cast<int>(c.m_bAutoGain); }, 1},
        {cmd::kSpeedVSlow, {}, rate, 3},
        {cmd::kSpeedSlow, {}, rate, 2},
        {cmd::kSpeedNormal, {}, rate, 1},
        {cmd::kSpeedFast, {}, rate, 0},
        {cmd::kStop, {}, mode, 0},
        {cmd::kScan, {}, mode, 1},
        {cmd::kFlyback, {}, mode, 2},
        {cmd::kRotate, {}, mode, 3},
        {cmd::kReverse, {}, [&] { return static_cast<int>(c.m_bReverse); }, 1},
        {cmd::kBScan, {}, display, 1},
        {cmd::kSideScan, {}, display, 2},
        {cmd::kAScan, {}, display, 3},
        {cmd::kPpi, {}, display, 0},
        {cmd::kColour2, {}, palette, 1},
        {cmd::kMonochrome, {}, palette, 2},
        {cmd::kCustom, {}, palette, 3},
        {cmd::kColour1, {}, palette, 0},
        {cmd::kFeet, {}, [&] { return static_cast<int>(c.m_nUnits); }, 1},
        {cmd::kMetres, {}, [&] { return static_cast<int>(c.m_nUnits); }, 0},
        {cmd::kGrid, {}, [&] { return static_cast<int>(s.m_pGr->m_bGrid); }, 1},
        {cmd::kGrid, {}, [&] { return static_cast<int>(s.m_pGr->m_bGrid); }, 0},
        {cmd::kAudio, {}, [&] { return static_cast<int>(c.m_bSound); }, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        if (k.before) k.before();
        EXPECT_TRUE(p.OnCommand(k.id));
        EXPECT_EQ(k.value(), k.want);
    }
    // The Display page shows what the commands left.
    EXPECT_EQ(p.m_pDisplayPage->m_cbPalette->currentIndex(), 0);
    EXPECT_TRUE(p.m_pDisplayPage->m_chAudio->isChecked());
    EXPECT_FALSE(p.OnCommand(12345));

    // Apply Default Setup removes the markers first.
    s.AddMarker();
    ASSERT_FALSE(s.m_pGr->m_arrMarkers.empty());
    s.SetGain(77);
    EXPECT_TRUE(p.OnCommand(cmd::kDefaultSetup));
    EXPECT_TRUE(s.m_pGr->m_arrMarkers.empty());
}

TEST_F(PanelTest, ViewPopupMenuSendsItsCommandToThePanel) {
    struct Host : ::sonar::ViewHost {
        int answer = 0;
        int TrackPopup(QWidget*, const std::vector<MenuItem>&, int, int) override { return answer; }
    } host;
    ::sonar::set_view_host(&host);
    CSonar& s = open_document("Survey");
    host.answer = cmd::kGainUp;
    s.SetGain(95);
    CPoint pt{10, 10};
    EXPECT_EQ(s.ShowPopupMenu(pt), 1);
    EXPECT_EQ(s.m_pCfg->m_nGain, 100);
    host.answer = cmd::kControlPanel;
    EXPECT_EQ(s.ShowPopupMenu(pt), 1);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_EQ(s.ShowPopupMenu(pt), 1);
    EXPECT_TRUE(panel().isVisible());
    ::sonar::set_view_host(nullptr);
}

TEST_F(PanelTest, AdjusterMirrorsItsListAndTakesThePagesRoad) {
    CSonar& s = open_document("Survey");
    CDisplayPage& d = *panel().m_pDisplayPage;
    d.m_lbPalette->click();
    CAnnotDlg* adj = d.m_pPaletteAdj;
    ASSERT_NE(adj, nullptr);
    EXPECT_TRUE(d.m_lbPalette->isChecked());
    EXPECT_EQ(adj->parentWidget(), views[0]);  // over the current view
    ASSERT_EQ(adj->List()->count(), 4);
    EXPECT_EQ(adj->List()->itemText(3).toStdString(), "Custom");
    EXPECT_EQ(adj->Label()->text().toStdString(), "Palette:");

    // A choice on the adjuster changes the sonar and the label, as one on the page would.
    adj->List()->setCurrentIndex(2);
    adj->OnListSelect();
    EXPECT_EQ(s.m_pGr->m_nPalette, 2);
    EXPECT_EQ(d.m_cbPalette->currentIndex(), 2);
    // A change on the page refreshes the adjuster's label.
    choose(d.m_cbPalette, 1);
    EXPECT_EQ(s.m_pGr->m_nPalette, 1);
    EXPECT_EQ(adj->List()->currentText().toStdString(), "Colour 2");

    d.m_lbPalette->click();
    EXPECT_EQ(d.m_pPaletteAdj, nullptr);
    EXPECT_FALSE(d.m_lbPalette->isChecked());
}

TEST_F(PanelTest, AQuickSectorShowsItsCentreOnTheSurfacePageAndOtherSettersDoNot) {
    CSonar& s = open_document("Survey");
    CSurfacePage& page = *panel().m_pSurfacePage;
    page.m_labels[CSurfacePage::kAdjCentre]->click();
    ASSERT_NE(page.m_pCentreAdj, nullptr);
    s.m_dCursorBearing = 123.7;
    s.SetQuickSector();  // the view's quick sector asks for the panel
    EXPECT_EQ(s.m_pCfg->m_nSectorCentre, 123);
    EXPECT_EQ(page.m_pCentreAdj->Edit()->text().toStdString(), "123");
    s.SetSectorCentre(200, 0);  // the keypad's road: no panel refresh
    EXPECT_EQ(page.m_pCentreAdj->Edit()->text().toStdString(), "123");
    page.m_labels[CSurfacePage::kAdjCentre]->click();
}

TEST_F(PanelTest, BlockWithEveryAdjusterClosed) {
    open_document("Survey");
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        panel().Serialize(ar);
    }
    // Version 2; Markers record (version 1, three flags), Surface (2, eight), Subsea (3, ten),
    // Display (1, three).
    std::string want;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) want.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    u32(2);
    for (auto [version, flags] : {std::pair{1u, 3}, {2u, 8}, {3u, 10}, {1u, 3}}) {
        u32(version);
        for (int i = 0; i < flags; ++i) u32(0);
    }
    ASSERT_EQ(want.size(), 116u);
    EXPECT_EQ(out.data(), want);
}

TEST_F(PanelTest, BlockRoundTripRestoresTheDisplayAdjusters) {
    open_document("Survey");
    CControlPanel& p = panel();
    CDisplayPage& d = *p.m_pDisplayPage;
    d.m_lbPalette->click();
    ASSERT_NE(d.m_pPaletteAdj, nullptr);
    d.m_pPaletteAdj->move(d.m_pPaletteAdj->pos() + QPoint(7, 5));
    const QPoint place = d.m_pPaletteAdj->pos();
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        p.Serialize(ar);
    }
    const std::string& bytes = out.data();
    ASSERT_GE(bytes.size(), 4u + 4 * 4 + 32);
    EXPECT_EQ(u32_at(bytes, 0), 2u);
    // The Display page record ends the block: version 1, then Display Mode (closed),
    // Colour Palette (open, with its 32-byte place record) and Units (closed).
    const size_t at = bytes.size() - (4 * 4 + 32);
    EXPECT_EQ(u32_at(bytes, at), 1u);
    EXPECT_EQ(u32_at(bytes, at + 4), 0u);
    EXPECT_EQ(u32_at(bytes, at + 8), 1u);
    EXPECT_EQ(u32_at(bytes, at + 12), 2u);  // the place record's own version
    EXPECT_EQ(u32_at(bytes, at + 44), 0u);

    // Read back: the closed palette adjuster opens at its place; an open one whose flag is 0 stays.
    d.m_lbPalette->click();
    d.m_lbUnits->click();
    ASSERT_EQ(d.m_pPaletteAdj, nullptr);
    ASSERT_NE(d.m_pUnitsAdj, nullptr);
    MemoryDevice in(bytes);
    CArchive ld(in, CArchive::load);
    p.Serialize(ld);
    EXPECT_EQ(in.remaining(), 0u);
    ASSERT_NE(d.m_pPaletteAdj, nullptr);
    EXPECT_TRUE(d.m_lbPalette->isChecked());
    EXPECT_EQ(d.m_pPaletteAdj->List()->count(), 4);
    EXPECT_EQ(d.m_pPaletteAdj->pos(), place);
    EXPECT_NE(d.m_pUnitsAdj, nullptr);
    EXPECT_EQ(shown(), "");

    // Through the sonar's configuration: reading attaches the sonar first.
    CSonar& other = open_document("Other");
    MemoryDevice in2(bytes);
    CArchive ld2(in2, CArchive::load);
    SerializeControlPanel(other, ld2);
    EXPECT_EQ(p.GetCurrentSonar(), &other);
    EXPECT_EQ(in2.remaining(), 0u);
}

TEST_F(PanelTest, BlockOfAnotherVersionIsRefusedAndOpenAdjustersWithoutAViewAreReadPast) {
    CSonar& s = open_document("Survey");
    CControlPanel& p = panel();
    {
        MemoryDevice in(std::string("\x03\x00\x00\x00", 4));
        CArchive ld(in, CArchive::load);
        p.Serialize(ld);
    }
    EXPECT_NE(shown().find("Invalid or unsupported file version. Cannot read SONAR control panel configuration."),
              std::string::npos);

    // A Display record of another version.
    {
        MemoryDevice in(std::string("\x07\x00\x00\x00", 4));
        CArchive ld(in, CArchive::load);
        p.m_pDisplayPage->Record().Serialize(ld);
    }
    EXPECT_NE(shown().find("Cannot read SONAR display dialog configuration."), std::string::npos);

    // A stored open adjuster while the current sonar has no view: the place record is read past.
    std::string bytes;
    bytes += std::string("\x01\x00\x00\x00", 4);                          // version 1
    bytes += std::string("\x01\x00\x00\x00", 4);                          // Display Mode open
    bytes += std::string("\x02\x00\x00\x00", 4) + std::string(28, '\0');  // its place record
    bytes += std::string(8, '\0');                                        // the two others closed
    CSonarGr* gr = s.m_pGr;
    s.m_pGr = nullptr;
    MemoryDevice in(bytes);
    CArchive ld(in, CArchive::load);
    p.m_pDisplayPage->Record().Serialize(ld);
    s.m_pGr = gr;
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(p.m_pDisplayPage->m_pDisplayModeAdj, nullptr);
}

TEST_F(PanelTest, AdjustersOpenOnlyOverALiveViewWindow) {
    // A view handle that is no live widget of the application (a headless view): nothing is
    // parented to it and the label button stays off.
    CSonar& s = open_document("Survey");
    CDisplayPage& d = *panel().m_pDisplayPage;
    QWidget* live = s.m_pGr->m_hWnd;
    s.m_pGr->m_hWnd = reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x7000));
    d.m_lbUnits->click();
    EXPECT_EQ(d.m_pUnitsAdj, nullptr);
    EXPECT_FALSE(d.m_lbUnits->isChecked());
    const QString title = panel().windowTitle();
    panel().UpdatePages();  // no frame to take the title from: the title stays
    EXPECT_EQ(panel().windowTitle(), title);
    s.m_pGr->m_hWnd = live;

    // An adjuster whose view window goes first is counted closed.
    d.m_lbUnits->click();
    ASSERT_NE(d.m_pUnitsAdj, nullptr);
    delete d.m_pUnitsAdj;
    EXPECT_EQ(d.m_pUnitsAdj, nullptr);
    EXPECT_FALSE(d.m_lbUnits->isChecked());
}

// The sonar's own configuration carries the panel's adjusters after its graphics block, and
// reading it makes that sonar the one the panel serves.
TEST_F(PanelTest, SonarConfigurationCarriesTheControlPanelBlock) {
    CSonar& first = open_document("Survey");
    CControlPanel& p = panel();
    CDisplayPage& d = *p.m_pDisplayPage;
    d.m_lbPalette->click();
    ASSERT_NE(d.m_pPaletteAdj, nullptr);
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        first.Serialize(ar);
    }
    const std::string& bytes = out.data();
    ASSERT_GE(bytes.size(), 116u + 32u);
    EXPECT_EQ(u32_at(bytes, bytes.size() - (4 * 4 + 32)), 1u);  // the Display page record ends it

    d.m_lbPalette->click();  // closed again
    ASSERT_EQ(d.m_pPaletteAdj, nullptr);
    CSonar& other = open_document("Other");
    MemoryDevice in(bytes);
    CArchive ld(in, CArchive::load);
    other.Serialize(ld);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(p.GetCurrentSonar(), &other);
    EXPECT_NE(d.m_pPaletteAdj, nullptr);
}
