// The Markers page on real widgets (offscreen) over a real sonar with a live view: new markers and
// their readout windows, renumbering after a deletion, display units, the two views, tracking
// through the tracker (its broker calls recorded), the floating position windows and the page
// record through a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractSpinBox>
#include <QToolButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "offscreen_app.hpp"
#include "../src/panel/marker_page.hpp"
#include "../src/panel/surface_page.hpp"
#include "framework/archive.hpp"
#include "sensor/annot_dlg.hpp"
#include "sensor/info_dlg.hpp"
#include "sonar/marker.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/target_tracker.hpp"

using orvek::framework::CArchive;
using orvek::framework::FileDevice;
using orvek::framework::MemoryDevice;
using orvek::sensor::CAnnotDlg;
using orvek::sonar::CMarkerPage;
using orvek::sonar::CSpinButtonCtrl;

namespace {

// Empty until the initialiser in app() fills it in. Paths built from it, such as the message box
// files and page.rec, therefore need app() to have run, which SetUp() sees to. The process id in
// the name keeps two test processes running at once out of each other's files.
std::filesystem::path g_dir;

// The static's initialiser runs once, on the first call, and later calls just return the same
// application. The folder, the answers file and the two variables are in place before the
// application is obtained, so a message box shown at any later point finds its script.
QApplication& app() {
    static QApplication* a = [] {
        g_dir = std::filesystem::temp_directory_path() / ("panel-marker-" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_dir);
        // The handler is registered after g_dir was constructed, so it runs before g_dir is
        // destroyed. The error_code overload matters: an exception leaving an exit handler would
        // end the process through std::terminate.
        std::atexit([] {  // the folder goes with the test process
            std::error_code ignored;
            std::filesystem::remove_all(g_dir, ignored);
        });
        // The temporary stream is closed at the end of this statement, so the answer is on disk
        // before the variable names the file.
        std::ofstream(g_dir / "answers") << "IDOK\n";
        ::setenv("ORVEK_MSGBOX_SCRIPT", (g_dir / "answers").c_str(), 1);
        ::setenv("ORVEK_MSGBOX_RECORD", (g_dir / "boxes").c_str(), 1);
        return &sonar_test::offscreen_app();
    }();
    return *a;
}

// Reads the whole record afresh on each call, so boxes shown since the last call are included. If
// no box has been recorded the file does not exist and the result is an empty string.
std::string boxes() {
    std::ifstream in(g_dir / "boxes");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The tracker's broker calls.
struct RecordingLink : sonar::TrackerLink {
    // One entry per call in call order: a sign, the message, '@' and the sub key, as in
    // "+RAW~RangeBearing@M1". The tests rely on that order when they take back() as the latest
    // call.
    std::vector<std::string> calls;
    // Reports 1 for each publication without reaching a broker, so tracking can start in a test
    // that has no broker running.
    int Publish(const char* message, const char* subKey, const msgfmt*, uint32_t) override {
        calls.push_back(std::string("+") + message + "@" + subKey);
        return 1;
    }
    int Unpublish(const char* message, const char* subKey) override {
        calls.push_back(std::string("-") + message + "@" + subKey);
        return 1;
    }
    // Sent data is accepted but not recorded; otherwise back() could be a data message instead of
    // the last publication.
    int Send(const char*, const char*, const void*, uint32_t) override { return 1; }
};

/// Records the network mode the page asks for.
struct NetServices : sonar::SonarServices {
    std::vector<int> modes;
    // Notes the mode first, then lets the base class do the real change, so the page and the sonar
    // go on as they would without the recorder.
    void SetNetwork(CSonar& s, uint8_t mode, const std::string& key) override {
        modes.push_back(mode);
        SonarServices::SetNetwork(s, mode, key);
    }
};

// Gives each test its own frame, view, sonar and page, wired together as in the program: the sonar
// draws on the view, the page edits the sonar's markers, and the two recorders catch what would
// leave the process. The recorders are declared before the sonar and the page, so they are
// destroyed after them.
class MarkerPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // The record is shared by the whole process; removing it means that a text found by
        // boxes() was put there by the running test.
        std::filesystem::remove(g_dir / "boxes");
        // Installed before the sonar is created, so a network change it asks for at any time in
        // its life reaches the recorder.
        sonar::set_services(&net);
        frame = std::make_unique<QWidget>();
        frame->resize(500, 400);
        view = new QWidget(frame.get());
        view->setGeometry(50, 50, 400, 300);
        frame->show();
        s = std::make_unique<CSonar>();
        // A fatal failure here or in the next two checks leaves SetUp() early, and GoogleTest then
        // skips the test body, which would otherwise work with a sonar that has no graph.
        ASSERT_EQ(s->SetAddressId(const_cast<char*>("")), 1);
        ASSERT_EQ(s->StartSensor(view, frame.get()), 1);
        ASSERT_NE(s->m_pGr, nullptr);
        s->m_Tracker.SetLink(&link);
        page = std::make_unique<CMarkerPage>();
        page->SetSonar(s.get());
        // SetSonar() and RebuildMarkerList() go in pairs in these tests: the first tells the page
        // which sonar it serves, the second fills the lists and fields from that sonar's markers.
        page->RebuildMarkerList();
    }
    // The page was given a raw pointer to the sonar and the sonar one to the view, so they go in
    // that order and the frame, which owns the view, follows. The services are taken back last,
    // while net still exists.
    void TearDown() override {
        page.reset();
        s.reset();
        frame.reset();
        sonar::set_services(nullptr);
    }
    QComboBox* list(int id) const { return page->ItemAs<QComboBox>(id); }
    QLineEdit* edit(int id) const { return page->ItemAs<QLineEdit>(id); }
    QCheckBox* check(int id) const { return page->ItemAs<QCheckBox>(id); }
    // Keeps the order of the box, so a comparison checks the sequence of the entries as well as
    // their names.
    static std::vector<std::string> entries(QComboBox* c) {
        std::vector<std::string> out;
        for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
        return out;
    }
    // A reference to the graph's own vector, not a copy: additions and deletions show at once, and
    // an index taken before a deletion may mean another marker after it.
    std::vector<CMarker*>& markers() const { return s->m_pGr->m_arrMarkers; }

    NetServices net;
    RecordingLink link;
    std::unique_ptr<QWidget> frame;
    // Owned by the frame through Qt's parent relation, hence a plain pointer that is not deleted
    // here.
    QWidget* view = nullptr;
    std::unique_ptr<CSonar> s;
    std::unique_ptr<CMarkerPage> page;
};

TEST_F(MarkerPageTest, ANewMarkerIsM1ACircleAtTheOriginWithItsTwoWindows) {
    page->NewMarker();
    ASSERT_EQ(markers().size(), 1u);
    CMarker* m = markers()[0];
    EXPECT_EQ(m->m_strLabel, "M1");
    EXPECT_EQ(m->m_nSymbol, 0);
    EXPECT_EQ(m->m_dRange, 0.0);
    EXPECT_EQ(m->m_dBearing, 0.0);
    EXPECT_EQ(m->m_bDrawn, 1);
    // Fatal, because the lines below dereference these windows.
    ASSERT_TRUE(m->m_pOriginInfo && m->m_pCursorInfo && m->m_pLinkedInfo);
    EXPECT_TRUE(m->m_pOriginInfo->isVisible());
    EXPECT_TRUE(m->m_pCursorInfo->isVisible());
    EXPECT_FALSE(m->m_pLinkedInfo->isVisible());
    EXPECT_EQ(m->m_pOriginInfo->Title()->text().toStdString(), "O-M1:");
    EXPECT_EQ(entries(list(1038)), std::vector<std::string>{"M1"});
    EXPECT_EQ(entries(list(1046)), std::vector<std::string>{"M1"});
    EXPECT_EQ(list(1038)->currentIndex(), 0);
    EXPECT_EQ(edit(1040)->text().toStdString(), "M1");
    EXPECT_EQ(list(1039)->currentText().toStdString(), "Circle");
    EXPECT_EQ(page->GetMarker(), m);
    // With one marker, 0 is the last valid index; an index past the end gives null, not an error.
    EXPECT_EQ(page->GetMarker(1), nullptr);

    // The symbol list redraws it as a diamond; hiding the origin window hides it.
    list(1039)->setCurrentIndex(3);
    // The test calls the handler itself once the list holds the new choice; list index 3 becomes
    // symbol number 3 unchanged.
    page->OnSymbol();
    EXPECT_EQ(m->m_nSymbol, 3);
    EXPECT_EQ(m->m_bDrawn, 1);
    // click() toggles the box and emits clicked(), as a user would, while setChecked() does not
    // emit that signal. The box starts ticked, so one click clears it.
    check(1065)->click();
    EXPECT_EQ(m->m_bShowOriginInfo, 0);
    EXPECT_FALSE(m->m_pOriginInfo->isVisible());
}

// A second document with no markers: the page shows a new marker's values, not the first's.
TEST_F(MarkerPageTest, AViewWithoutMarkersShowsNoneOfAnotherViewsMarker) {
    page->NewMarker();
    CMarker* m = markers()[0];
    s->m_pGr->MoveMarker(m, {300, 80});
    m->m_nSymbol = 2;
    m->m_strLabel = "Wreck";
    m->m_bShowOriginInfo = 0;
    m->m_dTargetSize = 3;
    // The fields above were written straight into the marker, which the page has no way of
    // noticing; this copies them into its controls.
    page->LoadMarker();
    ASSERT_EQ(edit(1040)->text().toStdString(), "Wreck");
    // Confirms that the first marker left something other than the defaults in the controls.
    // Without that, the checks for "0.000" further down would pass even if nothing had been reset.
    ASSERT_NE(edit(1042)->text().toStdString(), "0.000");

    auto* other = new QWidget(frame.get());
    other->setGeometry(50, 50, 400, 300);
    other->show();
    // A local, so it is destroyed when the test body ends, before TearDown() releases the page.
    // Its view belongs to the frame and outlives it.
    CSonar second;
    ASSERT_EQ(second.SetAddressId(const_cast<char*>("")), 1);
    ASSERT_EQ(second.StartSensor(other, frame.get()), 1);
    page->SetSonar(&second);
    page->RebuildMarkerList();
    EXPECT_EQ(list(1038)->count(), 0);
    EXPECT_EQ(edit(1040)->text().toStdString(), "");
    EXPECT_EQ(list(1039)->currentText().toStdString(), "Circle");
    for (int id : {1042, 1043, 1044, 1045}) EXPECT_EQ(edit(id)->text().toStdString(), "0.000") << id;
    EXPECT_TRUE(check(1065)->isChecked());
    EXPECT_TRUE(check(1066)->isChecked());
    EXPECT_EQ(edit(1048)->text().toStdString(), "0");
    // Switching back shows that the first view's marker kept its values, and it also takes the
    // page off the second sonar before that one is destroyed.
    page->SetSonar(s.get());
    page->RebuildMarkerList();
    EXPECT_EQ(edit(1040)->text().toStdString(), "Wreck");
}

TEST_F(MarkerPageTest, DeletingRenumbersTheListAndLinksFollowTheirMarker) {
    for (int i = 0; i < 3; ++i) page->NewMarker();
    // M3 measures to M2 (index 1), M2 to M1 (index 0).
    markers()[2]->m_nLinkedMarker = 1;
    markers()[2]->m_strLinkedMarker = "M2";
    markers()[1]->m_nLinkedMarker = 0;
    markers()[1]->m_strLinkedMarker = "M1";
    page->SelectMarker(0);
    // Removing index 0 moves the others down by one, so a stored link index has to follow: M3's
    // link to M2 goes from 1 to 0, and M2's link to the deleted marker becomes -1 with an empty
    // name.
    page->DeleteMarker();
    ASSERT_EQ(markers().size(), 2u);
    // The list numbers its entries by position while the markers keep their labels, so the entry
    // "M1" now stands for the marker labelled M2.
    EXPECT_EQ(entries(list(1038)), (std::vector<std::string>{"M1", "M2"}));
    EXPECT_EQ(markers()[0]->m_strLabel, "M2");
    EXPECT_EQ(markers()[1]->m_strLabel, "M3");
    EXPECT_EQ(markers()[1]->m_nLinkedMarker, 0);   // still the marker labelled M2
    EXPECT_EQ(markers()[0]->m_nLinkedMarker, -1);  // its marker is gone
    EXPECT_EQ(markers()[0]->m_strLinkedMarker, "");
    page->NewMarker();
    EXPECT_EQ(markers()[2]->m_strLabel, "M3");  // the new count, though M3 exists
    EXPECT_EQ(list(1038)->currentIndex(), 2);
}

TEST_F(MarkerPageTest, SizesAndSpeedsInDisplayUnits) {
    s->SetUnits(1);  // feet
    // The numbers below depend on this factor. Markers keep their values in the sonar's own unit,
    // and the page multiplies by the factor to show them and divides by it to store them.
    ASSERT_EQ(s->m_pCfg->m_dUnitFactor, 3.0);
    page->NewMarker();
    CMarker* m = markers()[0];
    m->m_dTargetSize = 2.0;
    // Rebuilding also reloads the selected marker's fields, so the size set directly above appears
    // as 2.0 * 3 = 6.
    page->RebuildMarkerList();
    EXPECT_EQ(edit(1048)->text().toStdString(), "6");
    EXPECT_EQ(page->ItemAs<QLabel>(1013)->text().toStdString(), "Target Size (" + s->m_pCfg->m_strUnits + "):");
    // setText() emits textChanged(), and the value is stored at once, without Enter or a change of
    // focus. 10 / 3 is 3.33, kept as the whole number 3.
    edit(1051)->setText("10");
    EXPECT_EQ(m->m_nMaxSpeed, 3);  // 10 / 3 truncated
    edit(1050)->setText("75");
    EXPECT_EQ(m->m_nQcFilter, 75);
    // Unlike the fields around it, this one goes to the tracker and so is shared by the sonar's
    // markers.
    edit(1049)->setText("4");
    EXPECT_EQ(s->m_Tracker.m_nImageThreshold, 4u);
    edit(1050)->setText("x");  // not a number: refused with the framework's message, nothing stored
    EXPECT_EQ(m->m_nQcFilter, 75);
    EXPECT_NE(boxes().find("Please enter an integer."), std::string::npos);
}

TEST_F(MarkerPageTest, SpinRangesAndTheTwoViews) {
    EXPECT_EQ(page->ItemAs<CSpinButtonCtrl>(1015)->Upper(), 10000);
    EXPECT_EQ(page->ItemAs<CSpinButtonCtrl>(1029)->Lower(), 1);
    EXPECT_EQ(page->ItemAs<CSpinButtonCtrl>(1029)->Upper(), 10);
    EXPECT_EQ(page->ItemAs<CSpinButtonCtrl>(1016)->Upper(), 10);
    EXPECT_EQ(page->ItemAs<CSpinButtonCtrl>(1017)->Upper(), 100);
    EXPECT_EQ(page->ItemAs<CSpinButtonCtrl>(1018)->Upper(), 30);
    auto* button = page->ItemAs<QPushButton>(1020);
    EXPECT_EQ(button->text().toStdString(), "Targets >>");
    // The page is not shown in this test, so isVisible() would be false for every control;
    // isHidden() tells a control's own state.
    EXPECT_FALSE(page->Item(1039)->isHidden());
    EXPECT_TRUE(page->Item(1047)->isHidden());
    EXPECT_FALSE(page->Item(1070)->isHidden());  // the position group is shown once laid out
    // The caption names the view the button leads to, so it changes along with the controls. 1039
    // and 1047 swap places, while 1038 and 1070 stay in both views.
    button->click();
    EXPECT_EQ(button->text().toStdString(), "<< Markers");
    EXPECT_TRUE(page->Item(1039)->isHidden());
    EXPECT_FALSE(page->Item(1047)->isHidden());
    EXPECT_FALSE(page->Item(1070)->isHidden());
    EXPECT_FALSE(page->Item(1038)->isHidden());
}

// In the targets view each spin is a pair of arrows at its number's right, not a box of its own.
TEST_F(MarkerPageTest, TheTargetSpinsAreArrowsAtTheirNumbers) {
    page->NewMarker();
    page->ItemAs<QPushButton>(1020)->click();
    page->resize(700, 400);
    page->show();
    // Lets the pending layout and show events run; before that the controls have no final
    // positions to compare.
    QApplication::processEvents();
    for (const auto& [number, spin] : {std::pair{1048, 1015}, {1051, 1018}, {1050, 1017}, {1049, 1016}, {1058, 1029}}) {
        SCOPED_TRACE(spin);
        QWidget* arrows = page->Item(spin);
        QWidget* field = page->Item(number);
        ASSERT_TRUE(arrows && field);
        EXPECT_EQ(dynamic_cast<QAbstractSpinBox*>(arrows), nullptr);
        EXPECT_TRUE(arrows->isVisible());
        // Both rectangles are mapped to the page, since positions relative to different parents
        // could not be compared.
        const QRect a(arrows->mapTo(page.get(), QPoint(0, 0)), arrows->size());
        const QRect f(field->mapTo(page.get(), QPoint(0, 0)), field->size());
        // QRect::right() is the last column inside the rectangle, so a field at 100 with width 50
        // ends at 149 and arrows that touch it begin at 150.
        EXPECT_EQ(a.left(), f.right() + 1);
        // The centres may differ by up to two pixels, which leaves room for integer rounding and
        // slightly different heights.
        EXPECT_LT(std::abs(a.center().y() - f.center().y()), 3);
    }
    // An arrow steps its number; the size's arrow adds a tenth to the size.
    edit(1051)->setText("10");
    // The arrow works from the number in the field, so the field is set first: 10 becomes 11, and
    // the change reaches the marker just as typing would.
    page->ItemAs<CSpinButtonCtrl>(1018)->UpArrow()->click();
    EXPECT_EQ(edit(1051)->text().toStdString(), "11");
    EXPECT_EQ(markers()[0]->m_nMaxSpeed, 11);
    edit(1048)->setText("2");
    page->ItemAs<CSpinButtonCtrl>(1015)->UpArrow()->click();
    EXPECT_EQ(edit(1048)->text().toStdString(), "2.1");
    EXPECT_DOUBLE_EQ(markers()[0]->m_dTargetSize, 2.1);
    page->hide();
}

TEST_F(MarkerPageTest, TrackingPublishesUnderTheLabelAndDeletingAllStopsIt) {
    page->NewMarker();
    page->NewMarker();
    // The page's switch to mode 1 below is a change only if the sonar starts out in mode 0.
    ASSERT_EQ(s->m_pCfg->m_nNetworkMode, 0);
    // A new marker becomes the selected one, so after two of them M1 has to be chosen again before
    // its box is clicked.
    page->SelectMarker(0);
    check(1047)->click();
    CMarker* m = markers()[0];
    EXPECT_EQ(m->m_bTracking, 1);
    EXPECT_EQ(check(1047)->text().toStdString(), "Enabled");
    EXPECT_EQ(net.modes, std::vector<int>{1});  // the sonar became a network server
    EXPECT_EQ(s->m_Tracker.m_arrMarkers, std::vector<CMarker*>{m});
    // Searched for, not compared with a whole list, so neither the order of the calls nor further
    // publications matter here.
    EXPECT_NE(std::find(link.calls.begin(), link.calls.end(), "+RAW~RangeBearing@M1"), link.calls.end());
    EXPECT_NE(std::find(link.calls.begin(), link.calls.end(), "+PRX~PositionOffset@M1"), link.calls.end());

    // A new label is published in place of the old one.
    link.calls.clear();
    // Relabelling a tracked marker withdraws the messages under the old sub key and publishes them
    // under the new one, the position offset last. The record was cleared first, so these calls
    // come from the new label.
    edit(1040)->setText("Wreck");
    EXPECT_EQ(m->m_strLabel, "Wreck");
    EXPECT_NE(std::find(link.calls.begin(), link.calls.end(), "-RAW~RangeBearing@M1"), link.calls.end());
    EXPECT_EQ(link.calls.back(), "+PRX~PositionOffset@Wreck");

    // Auto-align belongs to one marker at a time.
    markers()[1]->m_bFollowSector = 1;
    // The box acts on the selected marker, M1. M2 got the flag directly above, so the click has
    // something to take away.
    check(1052)->click();
    EXPECT_EQ(m->m_bFollowSector, 1);
    EXPECT_EQ(m->m_bForceUpdate, 1);
    EXPECT_EQ(markers()[1]->m_bFollowSector, 0);

    // The tracker holds plain pointers to the markers it follows, so its list has to be emptied
    // along with the markers; m is not used after this.
    page->DeleteAllMarkers();
    EXPECT_TRUE(markers().empty());
    EXPECT_TRUE(s->m_Tracker.m_arrMarkers.empty());
    EXPECT_EQ(list(1038)->count(), 0);
    EXPECT_EQ(list(1046)->count(), 0);
}

// The readouts keep the targets view's formats wherever they are shown (mouse moves, a chosen
// marker, a published target), and a depth of zero reads without a minus sign.
TEST_F(MarkerPageTest, ReadoutsAreRoundedAndNeverANegativeZero) {
    page->NewMarker();
    CMarker* m = markers()[0];
    // Ranges and bearings have three decimals: 4.00118959 reads 4.001, 0.0004 reads 0.000, and
    // 359.99951 rounds up to 360.000 without wrapping to 0. Positions have seven, so -2.00000004
    // reads -2.0000000.
    m->m_dRange = 4.00118959110437;
    m->m_dBearing = 271.99999;
    m->m_dRangeToCursor = 0.0004;
    m->m_dBearingToCursor = 359.99951;
    m->m_dTargetLat = 57.1234567891;
    m->m_dTargetLon = -2.00000004;
    m->m_dTargetHeight = 0.0;  // depth = -height: a negative zero
    // The same marker goes through the three ways that fill these fields, and each has to give the
    // same texts; a failure names the one that differed.
    for (const char* how : {"cursor", "target", "chosen"}) {
        if (std::string(how) == "cursor") page->ShowCursorReadouts();
        else if (std::string(how) == "target") page->ShowTargetPosition();
        else page->SelectMarker(0);
        EXPECT_EQ(edit(1042)->text().toStdString(), "4.001") << how;
        EXPECT_EQ(edit(1043)->text().toStdString(), "272.000") << how;
        EXPECT_EQ(edit(1044)->text().toStdString(), "0.000") << how;
        EXPECT_EQ(edit(1045)->text().toStdString(), "360.000") << how;
        EXPECT_EQ(edit(1057)->text().toStdString(), "57.1234568") << how;
        EXPECT_EQ(edit(1053)->text().toStdString(), "-2.0000000") << how;
        EXPECT_EQ(edit(1054)->text().toStdString(), "0.0000000") << how;
    }
}

TEST_F(MarkerPageTest, PositionWindowsAndThePageRecordThroughAFile) {
    page->NewMarker();
    CMarker* m = markers()[0];
    m->m_dRange = 12.3456;
    m->m_dTargetLat = 57.1234567;
    m->m_dTargetLon = -2.5;
    m->m_dTargetHeight = -31.25;
    check(1070)->click();
    check(1072)->click();
    // Two of the three windows are opened and the longitude one left closed, so the record below
    // covers both the open and the closed case.
    ASSERT_NE(page->m_pLatitudeWnd, nullptr);
    EXPECT_EQ(page->m_pLongitudeWnd, nullptr);
    ASSERT_NE(page->m_pDepthWnd, nullptr);
    EXPECT_TRUE(check(1070)->isChecked());
    page->ShowTargetPosition();
    EXPECT_EQ(edit(1042)->text().toStdString(), "12.346");
    EXPECT_EQ(edit(1054)->text().toStdString(), "31.2500000");  // depth = -height
    // 0xB0 is the degree sign as a single Latin-1 byte. Converting the label to a std::string
    // would give UTF-8, where the sign takes two bytes.
    EXPECT_EQ(page->m_pLatitudeWnd->Label()->text(), QString::fromLatin1("Lat(\xB0):"));
    // The floating window rounds to six decimals, so 57.1234567 reads 57.123457, although the page
    // itself shows seven.
    EXPECT_EQ(page->m_pLatitudeWnd->ValueText()->text().toStdString(), "57.123457");
    EXPECT_EQ(page->m_pDepthWnd->Label()->text().toStdString(), "Depth(" + s->m_pCfg->m_strUnits + "):");

    const auto path = g_dir / "page.rec";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        FileDevice dev(f);
        CArchive ar(dev, CArchive::store);
        page->Serialize(ar);
        // The archive outlives the fclose() below, so its data must be flushed out while the file
        // is still open.
        ar.Flush();
        std::fclose(f);
    }
    // A version, then a flag for each window, followed by 32 bytes if that window is open: 4, 4 +
    // 32 for latitude, 4 for the closed longitude, 4 + 32 for depth, 80 in all.
    EXPECT_EQ(std::filesystem::file_size(path), 4u + 4 + 32 + 4 + 4 + 32);
    // Closes the windows so that those found after loading can only have been opened by the
    // record.
    page->CloseAdjusters();
    EXPECT_EQ(page->m_pLatitudeWnd, nullptr);
    EXPECT_FALSE(check(1070)->isChecked());
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        FileDevice dev(f);
        CArchive ar(dev, CArchive::load);
        page->Serialize(ar);
        std::fclose(f);
    }
    EXPECT_NE(page->m_pLatitudeWnd, nullptr);
    EXPECT_EQ(page->m_pLongitudeWnd, nullptr);
    EXPECT_NE(page->m_pDepthWnd, nullptr);

    // All closed: 16 bytes. Another version: the page's message and nothing more read.
    page->CloseAdjusters();
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        page->Serialize(ar);
        ar.Flush();
    }
    // The length is given because the zeros would otherwise end the string after its first byte.
    // The 16 bytes are the version and three cleared flags.
    ASSERT_EQ(out.data(), std::string("\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    std::string bad = out.data();
    bad[0] = 2;
    MemoryDevice in(bad);
    CArchive ar(in, CArchive::load);
    page->Serialize(ar);
    // Of the 16 bytes only the 4 of the version were taken, so a refused record leaves the flags
    // unread in the device.
    EXPECT_EQ(in.remaining(), 12u);
    EXPECT_NE(boxes().find("Invalid or unsupported file version. Cannot read SONAR marker dialog configuration."),
              std::string::npos);
}

TEST_F(MarkerPageTest, TheViewsMarkerCommandsWorkOnTheLiveView) {
    s->AddMarker();  // through the control panel's Markers page when it serves this sonar
    ASSERT_EQ(markers().size(), 1u);
    EXPECT_EQ(markers()[0]->m_strLabel, "M1");
    EXPECT_EQ(s->m_pMarker, markers()[0]);  // it follows the mouse until the next release
    ASSERT_TRUE(markers()[0]->m_pOriginInfo);
    EXPECT_TRUE(markers()[0]->m_pOriginInfo->isVisible());
    s->AddMarker();
    EXPECT_EQ(markers()[1]->m_strLabel, "M2");
    s->RemoveAllMarkers();
    EXPECT_TRUE(markers().empty());
    // The sonar's pointer to the marker being moved has to be cleared with the markers, or the
    // next mouse move would follow a deleted one.
    EXPECT_EQ(s->m_pMarker, nullptr);
}

TEST_F(MarkerPageTest, AMarkerReadWithItsWindowsShowsThemByTheirFlags) {
    // Built without a view; it serves just to produce a record whose two flags differ.
    CMarker source;
    source.m_strLabel = "M1";
    source.m_bShowOriginInfo = 1;
    source.m_bShowCursorInfo = 0;
    source.m_OriginReadout.m_nLeft = 120;
    source.m_OriginReadout.m_nTop = 80;
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        source.Serialize(ar);
        ar.Flush();
    }
    // Given the view, so reading the record can create its windows there. As a local it is gone
    // before TearDown() deletes that view.
    CMarker m(view);
    MemoryDevice in(out.data());
    CArchive ar(in, CArchive::load);
    m.Serialize(ar);
    // Loading consumed exactly what storing wrote; a field handled on one side alone would leave
    // bytes over or run short.
    EXPECT_EQ(in.remaining(), 0u);
    ASSERT_TRUE(m.m_pOriginInfo && m.m_pCursorInfo);
    EXPECT_TRUE(m.m_pOriginInfo->isVisible());
    EXPECT_FALSE(m.m_pCursorInfo->isVisible());
    EXPECT_EQ(m.m_pOriginInfo->OwnRect().left, 120);
}

}  // namespace
