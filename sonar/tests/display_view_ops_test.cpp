// View operations and the status bar: panes, stamps and ownership; range labels, double clicks,
// popup menu, display settings, marker commands and the image commands of a headless view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "display_fixture.hpp"
#include "sonar/bitmap_file.hpp"
#include "sonar/status_bar.hpp"
#include "sonar/view_host.hpp"

using display_test::DisplayTest;

namespace {

// The address only serves as an identity: RecordingBar ignores the widget it is handed, so it is
// never dereferenced there.
QWidget* fake_bar() { return reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x6000)); }

// Keeps the last string per pane index, so a pane that was never written has no entry. Reading
// through operator[] creates an empty entry, which matters to a test that checks the map for
// emptiness.
struct RecordingBar : sonar::StatusBarService {
    std::map<int, std::string> text, width;
    int indicators = 0;
    void SetIndicators(QWidget*, int n) override { indicators = n; }
    void SetPaneWidth(QWidget*, int i, const std::string& s) override { width[i] = s; }
    void SetPaneText(QWidget*, int i, const std::string& s) override { text[i] = s; }
    bool FrameMaximised(QWidget*) override { return false; }
};

/// A headless view host that answers the dialogs and the popup menu by script.
struct ScriptHost : sonar::ViewHost {
    // An empty path plays the part of a cancelled dialog, so both dialogs count as cancelled until
    // a test sets a path.
    std::string openPath, savePath, savedName;
    std::vector<MenuItem> menu;
    int choice = 0;
    std::string OpenFileName(QWidget*, const orvek::framework::FilePrompt&) override { return openPath; }
    std::string SaveFileName(QWidget*, const orvek::framework::FilePrompt& prompt) override {
        savedName = prompt.defaultName;
        return savePath;
    }
    int TrackPopup(QWidget*, const std::vector<MenuItem>& items, int, int) override {
        // Copied, because the tests look at the items after ShowPopupMenu has returned and the
        // caller's list need not live that long.
        menu = items;
        return choice;
    }
    // Null when the menu has no such id. The pointer goes into the recorded list and holds only
    // until the next TrackPopup replaces it.
    const MenuItem* item(int id) const {
        for (const auto& m : menu)
            if (m.id == id) return &m;
        return nullptr;
    }
};

// The expected prefix of a status message, in local time. It takes 10 characters and the
// terminator, so 16 bytes are enough.
std::string stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[16];
    std::strftime(b, sizeof b, "[%H:%M:%S]", &tm);
    return b;
}

}  // namespace

// Adds a recording status bar, a scripted host and a scratch directory to the display fixture.
// Both services are members registered through global setters, so they must be unregistered before
// the fixture goes.
class ViewOpsTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        sonar::set_status_bar(&bar);
        sonar::set_view_host(&host);
        // The process id and the test's name keep tests that run in parallel out of each other's
        // files.
        dir =
            std::filesystem::temp_directory_path() / ("sonar_display_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The base goes first, while the bar and the host are still registered, so whatever it
        // takes down can still call them.
        DisplayTest::TearDown();
        sonar::set_status_bar(nullptr);
        sonar::set_view_host(nullptr);
        std::filesystem::remove_all(dir);
    }
    void make_owned() {
        make();
        s->SetStatusBarRef(fake_bar());
    }
    // A point 165 pixels from the centre (200, 150), with the bearing clockwise from straight up;
    // screen y grows downwards, hence the minus. Bearing 0 gives (200, -15), which even lies above
    // the view.
    CPoint beyond_disc(double bearing) const {
        const double r = 165, b = bearing * 3.14159265358979 / 180;
        return {static_cast<int>(200 + r * std::sin(b)), static_cast<int>(150 - r * std::cos(b))};
    }
    RecordingBar bar;
    ScriptHost host;
    std::filesystem::path dir;
};

TEST_F(ViewOpsTest, StatusBarPanesAndStamps) {
    make_owned();
    s->OnPaint(display_test::fake_view(1));
    EXPECT_EQ(bar.indicators, 9);
    EXPECT_EQ(bar.text[0], "Ready...");
    EXPECT_EQ(bar.text[1], "Head:");
    EXPECT_EQ(bar.text[3], "Cursor:");
    EXPECT_EQ(bar.text[6], "Time:");
    // The widths are given as sample texts, not pixels. \xB0 is the degree sign as a single byte,
    // not UTF-8.
    EXPECT_EQ(bar.width[2], "000\xB0");
    EXPECT_EQ(bar.width[4], "000.000m");
    EXPECT_EQ(bar.width[7], "31 DEC 1997");
    EXPECT_EQ(bar.width[8], "00:00:000");

    s->m_pLink->m_Line.m_nHeadBearing = 512;
    s->UpdateStatusBar();
    // 512 reads as half a turn, as 1024 steps to the turn give: 512 x 360 / 1024 = 180.
    EXPECT_EQ(bar.text[2], "180\xB0");

    // The second may change while the message is being stamped, so the stamp taken before the call
    // and one taken after it are both accepted.
    const std::time_t before = std::time(nullptr);
    s->StatusMsg("WARNING:Failed to lock display surface.");
    // A reference, not a copy: it follows later messages too, so the pane must be compared before
    // the next StatusMsg.
    const std::string& shown = s->m_pCfg->m_strStatus;
    EXPECT_TRUE(shown == stamp(before) + "WARNING:Failed to lock display surface." ||
                shown == stamp(std::time(nullptr)) + "WARNING:Failed to lock display surface.")
        << shown;
    EXPECT_EQ(bar.text[0], shown);

    // While replaying, the stamp is the recorded ping's time.
    s->m_pCfg->m_nRecorderState = 1;
    // Seconds since the epoch, far from the present, so a stamp taken from the clock would hardly
    // match.
    s->m_tPing = 1000000000.0;
    s->StatusMsg("NOTICE:x");
    EXPECT_EQ(s->m_pCfg->m_strStatus, stamp(1000000000) + "NOTICE:x");
    s->m_pCfg->m_nRecorderState = 0;

    // The cursor readout.
    CPoint pt{345, 150};
    s->UpdateCursorPosition(pt);
    // The point lies 345 - 200 = 145 pixels right of the centre and level with it: range 10,
    // bearing 90.
    EXPECT_EQ(bar.text[4], "10" + s->m_pCfg->m_strUnits);
    EXPECT_EQ(bar.text[5], "90.0\xB0");
}

TEST_F(ViewOpsTest, OnlyThePanelsSonarWritesToTheBar) {
    make_owned();
    CSonar other;
    other.SetAddressId(const_cast<char*>(""));
    // The same bar as the fixture's sonar has, so holding the reference is not enough to be
    // allowed to write.
    other.SetStatusBarRef(fake_bar());
    // Emptied after the set-up, so that any entry found below comes from the two calls that
    // follow.
    bar.text.clear();
    other.StatusMsg("ERROR:not mine");
    other.m_pLink->m_Line.m_nHeadBearing = 256;
    other.UpdateStatusBar();
    EXPECT_TRUE(bar.text.empty());
    // The refused message is not kept in the configuration either.
    EXPECT_TRUE(other.m_pCfg->m_strStatus.empty());
}

TEST(RecorderTextTest, StatesGiveTheirTexts) {
    EXPECT_EQ(sonar::recorder_status_text(1, 0, "a.rec", 12, 50), "PLAY:a.rec(12; 50%)");
    EXPECT_EQ(sonar::recorder_status_text(2, 0, "a.rec", 12, 50), "RECORD:a.rec(12)");
    EXPECT_EQ(sonar::recorder_status_text(3, 0, "a.rec", 1, 2), "FFWD:a.rec(1; 2%)");
    EXPECT_EQ(sonar::recorder_status_text(4, 0, "a.rec", 1, 2), "RWD:a.rec(1; 2%)");
    // The second argument decides on the percentage here: a pause with 2 (the recording state)
    // shows the count alone, a pause with 1 (playing) shows both.
    EXPECT_EQ(sonar::recorder_status_text(5, 2, "a.rec", 7, 9), "PAUSE:a.rec(7)");
    EXPECT_EQ(sonar::recorder_status_text(5, 1, "a.rec", 7, 9), "PAUSE:a.rec(7; 9%)");
    EXPECT_EQ(sonar::recorder_status_text(0, 2, "a.rec", 7, 9), "STOP:a.rec(7)");
    // A long file name must not push the whole text beyond 80 characters.
    EXPECT_LE(sonar::recorder_status_text(1, 0, std::string(200, 'x'), 1, 1).size(), 80u);
}

TEST_F(ViewOpsTest, RangeLabels) {
    make();
    s->m_pCfg->m_nMaxRange = 100;
    // The four labels are the maximum range divided by 10, 5, 2 and 1. Feet count three to the
    // metre, so 50 becomes 150, while yards keep the metre figures.
    const char* expected[3][4] = {{"10 metres", "20 metres", "50 metres", "100 metres"},
                                  {"30 feet", "60 feet", "150 feet", "300 feet"},
                                  {"10 yards", "20 yards", "50 yards", "100 yards"}};
    for (uint8_t units = 0; units < 3; ++units) {
        s->m_pCfg->m_nUnits = units;
        for (uint8_t i = 0; i < 4; ++i) {
            std::string out;
            s->GetRangeLabel(i, out);
            EXPECT_EQ(out, expected[units][i]);
        }
    }
    std::string kept = "kept";
    // Only indices 0 to 3 have a label; the next one leaves the caller's string as it was.
    s->GetRangeLabel(4, kept);
    EXPECT_EQ(kept, "kept");
}

TEST_F(ViewOpsTest, DoubleClickBeyondTheDiscMovesTheOrigin) {
    make();
    s->m_pCfg->m_nScanMode = 0;
    // Origins are numbered row by row in a 3 x 3 grid with 4 in the centre, and the origin moves
    // towards the click. The bearing goes to the nearest of eight directions: 100 is nearer to 90
    // than to 135, so it gives 5, and 350 gives 1 like 0.
    const struct {
        double bearing;
        uint8_t origin;
    } cases[] = {{0, 1}, {45, 2}, {90, 5}, {100, 5}, {135, 8}, {180, 7}, {225, 6}, {270, 3}, {315, 0}, {350, 1}};
    for (const auto& c : cases) {
        // Each case needs the centred disc, since beyond_disc measures from the middle of the
        // view.
        ASSERT_EQ(gr->m_nOrigin, 4);
        const CPoint pt = beyond_disc(c.bearing);
        s->OnLButtonDblClk(display_test::fake_view(1), 0, pt);
        EXPECT_EQ(gr->m_nOrigin, c.origin) << c.bearing;
        s->OnLButtonDblClk(display_test::fake_view(1), 0, pt);  // beyond the disc again: back to the centre
        EXPECT_EQ(gr->m_nOrigin, 4) << c.bearing;
    }
    // Inside the displayed band a double click adds a marker; on a marker it deletes it.
    s->OnLButtonDblClk(display_test::fake_view(1), 0, CPoint{250, 120});
    ASSERT_EQ(gr->m_arrMarkers.size(), 1u);
    EXPECT_EQ(gr->m_arrMarkers[0]->m_ptScreen, (CSonarGr::Point{250, 120}));
    // Two pixels right of the marker and one below: near enough to hit it, so no second marker
    // appears.
    s->OnLButtonDblClk(display_test::fake_view(1), 0, CPoint{252, 121});
    EXPECT_TRUE(gr->m_arrMarkers.empty());
}

TEST_F(ViewOpsTest, MarkerCommands) {
    make();
    // AddMarker places the marker from the cursor's range and bearing, so these are set before the
    // call.
    s->m_bViewActive = 1;
    s->m_dCursorRange = 5;
    s->m_dCursorBearing = 90;
    s->AddMarker();
    ASSERT_EQ(gr->m_arrMarkers.size(), 1u);
    // m_pMarker is a second pointer to an object in the array, not another marker; it names the
    // one that follows the mouse.
    EXPECT_EQ(s->m_pMarker, gr->m_arrMarkers[0]);
    // Range 10 spans 145 pixels, so range 5 is 72.5 to the right of 200, cut down to 272.
    EXPECT_EQ(gr->m_arrMarkers[0]->m_ptScreen, (CSonarGr::Point{272, 150}));
    s->OnMouseMove(display_test::fake_view(1), 0, CPoint{220, 100});  // it follows the mouse
    EXPECT_EQ(gr->m_arrMarkers[0]->m_ptScreen, (CSonarGr::Point{220, 100}));
    s->OnLButtonUp(display_test::fake_view(1), 0, CPoint{220, 100});
    // Releasing the button lets go of the marker, which stays in the array where it was dropped.
    EXPECT_EQ(s->m_pMarker, nullptr);
    // This deletes nothing yet: it arms the removal, and the next press and release decide on it.
    s->RemoveMarker();
    s->OnLButtonDown(display_test::fake_view(1), 0, CPoint{300, 250});  // not on a marker: a zoom box
    s->OnLButtonUp(display_test::fake_view(1), 0, CPoint{300, 250});    // a release elsewhere disarms
    EXPECT_EQ(s->m_bRemoveMarkerPending, 0u);
    // The miss used up the first request, so the removal has to be armed again before the click on
    // the marker.
    s->RemoveMarker();
    s->OnLButtonDown(display_test::fake_view(1), 0, CPoint{221, 101});
    s->OnLButtonUp(display_test::fake_view(1), 0, CPoint{221, 101});
    EXPECT_TRUE(gr->m_arrMarkers.empty());
    s->AddMarker();
    // Added while the first marker still follows the mouse, so the removal below meets both a
    // placed pointer and a full array.
    s->AddMarker();
    s->RemoveAllMarkers();
    EXPECT_TRUE(gr->m_arrMarkers.empty());
    // Without this reset the pointer would still name a deleted marker at the next mouse move.
    EXPECT_EQ(s->m_pMarker, nullptr);
}

TEST_F(ViewOpsTest, PopupMenuStatesAndDisplaySettings) {
    make();
    host.choice = 32824;  // BScan
    // Read before the menu runs, because the scripted choice is carried out inside ShowPopupMenu
    // and changes the scan mode.
    const bool rotating = s->m_pCfg->m_nScanMode == 3;
    CPoint pt{10, 10};
    ASSERT_TRUE(s->ShowPopupMenu(pt));
    ASSERT_NE(host.item(32799), nullptr);
    std::string label;
    s->GetRangeLabel(0, label);
    EXPECT_EQ(host.item(32799)->text, label);
    // Label 0 stands for a tenth of the maximum range, so its item is checked when the current
    // range divides the maximum 10 times.
    EXPECT_EQ(host.item(32799)->checked, s->m_pCfg->m_nMaxRange / s->m_pCfg->m_nRange == 10);
    EXPECT_EQ(host.item(32819)->checked, s->m_pCfg->m_bAutoGain != 0);
    EXPECT_EQ(host.item(32820)->enabled, s->m_pCfg->m_bAutoGain == 0);
    // The recorded items show the state before the choice was carried out: PPI is still checked
    // although the mode is BScan by now.
    EXPECT_TRUE(host.item(32823)->checked);  // PPI
    EXPECT_TRUE(host.item(32811)->checked);  // Colour 1
    EXPECT_EQ(host.item(32810)->checked, rotating);
    EXPECT_TRUE(host.item(32826)->enabled);
    // The chosen BScan on a rotating head: sector scanning of 180 degrees.
    EXPECT_EQ(gr->m_nDisplayMode, 1);
    EXPECT_EQ(s->m_pCfg->m_nScanMode, 1);
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, 180);
    // Side-scan stops a scanning head and removes the sector lines.
    gr->DrawSectorLines();
    // Emptied so that a command found below was queued by SetDisplayMode and not by an earlier
    // step.
    s->m_pLink->m_nPendingCount = 0;
    s->SetDisplayMode(2);
    EXPECT_EQ(s->m_pCfg->m_nScanMode, 0);
    EXPECT_EQ(gr->m_bSectorLines, 0u);
    const auto* q = s->m_pLink->m_arrPendingCmd;
    // The command may stand anywhere in the queue; its place and its neighbours are not tested.
    EXPECT_NE(std::find(q, q + s->m_pLink->m_nPendingCount, 7), q + s->m_pLink->m_nPendingCount);
    // Cursor: the cross while the view is active.
    EXPECT_EQ(s->OnSetCursor(display_test::fake_view(1), 1), 0);
    s->m_bViewActive = 1;
    EXPECT_EQ(s->OnSetCursor(display_test::fake_view(1), 1), 1);
    EXPECT_EQ(s->OnSetCursor(display_test::fake_view(1), 2), 0);
}

TEST_F(ViewOpsTest, SaveAndLoadImage) {
    make();
    uint8_t line[400];
    std::fill(std::begin(line), std::end(line), uint8_t{90});
    // Four adjoining pings, each beginning at the angle where the one before ended, all of the one
    // level 90.
    for (int i = 0; i < 4; ++i) gr->DrawPing(i * 0.05, (i + 1) * 0.05, line, 400);
    int w = 0, h = 0;
    const auto picture = gr->PictureRgb(&w, &h);
    host.savePath = (dir / "picture.bmp").string();
    const std::time_t before = std::time(nullptr);
    s->OnFileSaveImage(display_test::fake_view(1));
    ASSERT_TRUE(std::filesystem::exists(host.savePath));
    std::tm tm{};
    localtime_r(&before, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%j%H%M", &tm);
    EXPECT_EQ(host.savedName.substr(0, 7), name);
    // Day of the year, hour and minute fill the first seven characters; the eighth, before the
    // extension, is left open.
    EXPECT_EQ(host.savedName.substr(8), ".bmp");

    gr->Redraw(1);  // the picture is gone
    // Shows that the picture is really gone, so the match after loading can only come from the
    // file.
    EXPECT_NE(gr->PictureRgb(&w, &h), picture);
    host.openPath.clear();  // cancelled: nothing changes
    s->OnFileLoadImage(display_test::fake_view(1));
    EXPECT_EQ(s->m_pLink->m_bIoEnabled, 1u);
    host.openPath = (dir / "missing.bmp").string();  // unreadable: nothing frozen, and the reason told
    ui.texts.clear();
    s->OnFileLoadImage(display_test::fake_view(1));
    EXPECT_EQ(s->m_pLink->m_bIoEnabled, 1u);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts.back(),
              "Benthix|ERROR: Failed to load the image \"" + host.openPath + "\": No such file or directory.");
    {
        // A run-length compressed picture: the reader does not read it, and says so.
        std::vector<uint8_t> rle{'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 4, 0, 0, 40, 0, 0,
                                 0,   2,   0,  0, 0, 2, 0, 0, 0, 1, 0,  8, 0, 1, 0,  0, 0};
        rle.resize(54 + 1024 + 8, 0);
        host.openPath = (dir / "rle.bmp").string();
        // The stream is a temporary: it is closed, and its bytes written out, at the end of this
        // statement, before the load opens the file.
        std::ofstream(host.openPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(rle.data()), static_cast<std::streamsize>(rle.size()));
    }
    s->OnFileLoadImage(display_test::fake_view(1));
    EXPECT_EQ(s->m_pLink->m_bIoEnabled, 1u);
    EXPECT_EQ(ui.texts.back(), "Benthix|ERROR: Failed to load the image \"" + host.openPath +
                                   "\": run-length compressed bitmaps (8 bits) are not read.");
    // Differs from the 30 that loading sets, so the saved gain can be told from the new one.
    s->m_pCfg->m_nGain = 55;
    host.openPath = host.savePath;
    s->OnFileLoadImage(display_test::fake_view(1));
    EXPECT_EQ(gr->PictureRgb(&w, &h), picture);  // the same colours back (levels and overlays)
    EXPECT_EQ(s->m_pLink->m_bIoEnabled, 0u);
    EXPECT_EQ(s->m_pCfg->m_nGain, 30);
    EXPECT_EQ(s->m_pCfg->m_nSavedGain, 55);
    EXPECT_EQ(s->m_pCfg->m_bAutoGain, 0);
    EXPECT_EQ(s->m_pCfg->m_bReplayGain, 1u);
    // Gain changes now act on the frozen picture: level 90 + trunc(80 x 10 / 100) = 98.
    const auto frozen = bytes();
    // The index of the first pixel of level 90. If there is none it equals the size, which the
    // assertion below catches before the index is used.
    const auto at90 = std::find(frozen.begin(), frozen.end(), uint8_t{90}) - frozen.begin();
    ASSERT_LT(at90, static_cast<long>(frozen.size()));
    s->SetGain(40);
    EXPECT_EQ(bytes()[static_cast<std::size_t>(at90)], 98);
    s->EnableIO(1);
    EXPECT_EQ(s->m_pCfg->m_nGain, 55);  // the saved gain comes back

    // Without a clipboard the copy says so.
    ui.texts.clear();
    s->OnEditCopy(display_test::fake_view(1));
    ASSERT_FALSE(ui.texts.empty());
    EXPECT_EQ(ui.texts.back(), "Benthix|Cannot open the Clipboard");
}

TEST_F(ViewOpsTest, PrintingUsesTheLastCapture) {
    make();
    int stretches = 0;
    sonar::Printer printer;
    printer.nHorzRes = 800;
    printer.nVertRes = 1100;
    printer.nLogPixelsX = printer.nLogPixelsY = 100;
    sonar::gfx::Rect page;
    // Stands in for the device: it counts the calls, keeps the target rectangle and reports
    // success.
    printer.stretch = [&](const sonar::gfx::Rect& dst, const sonar::DibBlock&, const sonar::gfx::Rect&) {
        ++stretches;
        page = dst;
        return true;
    };
    gr->PrintImage(&printer);  // no capture yet: nothing is printed
    EXPECT_EQ(stretches, 0);
    // A null printer means capture, a real one means print what was captured, so this call has to
    // come before the next.
    gr->PrintImage(nullptr);  // the capture: the main frame's client area (400 x 300 headless)
    EXPECT_EQ(g_rcCapture, (sonar::gfx::Rect{0, 0, 400, 300}));
    gr->PrintImage(&printer);
    EXPECT_EQ(stretches, 1);
    // The 400 x 300 capture is widened to the page's 800, so its height becomes 300 x 800 / 400 =
    // 600, which fits into 1100.
    EXPECT_EQ(page, (sonar::gfx::Rect{0, 0, 800, 600}));  // page width, aspect kept
}
