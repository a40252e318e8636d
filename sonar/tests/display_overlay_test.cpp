// Display overlays and zoom: grid steps, overlays that remove themselves when drawn again, sector
// lines, labels, markers on the view, the zoom box and entering and leaving zoom.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>
#include <cmath>

#include "display_fixture.hpp"
#include "sonar/view_host.hpp"

using display_test::DisplayTest;
using sonar::gfx::Canvas;
using sonar::gfx::Rect;

class OverlayTest : public DisplayTest {
protected:
    void TearDown() override {
        DisplayTest::TearDown();
        sonar::set_view_host(nullptr);
    }
    /// A picture of every level, as pings leave it.
    void picture() {
        for (int y = 0; y < gr->m_pWork->Height(); ++y)
            for (int x = 0; x < gr->m_pWork->Width(); ++x)
                gr->m_pWork->WritePixel(x, y, static_cast<uint32_t>(10 + (x * 7 + y * 13) % 118));
    }
    int count_of(uint8_t v) const {
        const auto b = bytes();
        return static_cast<int>(std::count(b.begin(), b.end(), v));
    }
};

// Grid steps, their first values, and the range labels, which carry as many decimals as the step
// needs so that no two read the same (a zoomed band of 3.6 to 4.4 m reads 3.75, 4.00, 4.25, not
// "4" three times).
TEST_F(OverlayTest, GridStepsAndTheirLabels) {
    make();
    struct Case {
        double start, end, unit;
        uint16_t size;
        double first, step;
        std::vector<std::string> labels;
    } cases[] = {
        {0, 40, 1, 0, 10, 10, {"10", "20", "30"}},
        {12, 32, 1, 5, 15, 5, {"15", "20", "25", "30"}},
        {0, 1.25, 1, 0, 1, 1, {"1"}},
        {0, 1.2, 1, 0, 0.25, 0.25, {"0.25", "0.50", "0.75", "1.00"}},
        {0, 10, 1, 0, 2.5, 2.5, {"2.5", "5.0", "7.5"}},
        {0, 20, 3, 0, 25, 25, {"25", "50"}},
        {0, 200, 3, 0, 250, 250, {"250", "500"}},
        {5, 100, 1, 0, 25, 25, {"25", "50", "75"}},
        {3.6, 4.4, 1, 0, 3.75, 0.25, {"3.75", "4.00", "4.25"}},
        {1.2, 1.4667, 3, 0, 3.75, 0.25, {"3.75", "4.00", "4.25"}},  // feet: the band in display units
    };
    for (const Case& c : cases) {
        s->m_pCfg->m_dDisplayStart = c.start;
        s->m_pCfg->m_dDisplayEnd = c.end;
        s->m_pCfg->m_dUnitFactor = c.unit;
        gr->m_nGridSize = c.size;
        double first = 0, step = 0;
        gr->GetGridStep(&first, &step);
        EXPECT_DOUBLE_EQ(step, c.step) << c.start << ".." << c.end;
        EXPECT_NEAR(first, c.first, 1e-9) << c.start << ".." << c.end;
        std::vector<std::string> labels;
        for (double v = first; v < c.end * c.unit; v += step) labels.push_back(CSonarGr::GridValueText(v, step));
        EXPECT_EQ(labels, c.labels) << c.start << ".." << c.end;
    }
    EXPECT_EQ(CSonarGr::GridValueText(-0.001, 0.25), "0.00");  // never a negative zero
}

TEST_F(OverlayTest, EveryOverlayDrawnTwiceLeavesThePicture) {
    make();
    s->m_pCfg->m_nSectorSize = 70;
    s->m_pCfg->m_nSectorCentre = 30;
    for (uint8_t mode = 0; mode < 4; ++mode) {
        gr->m_nDisplayMode = mode;
        picture();
        const auto before = bytes();
        Canvas* dc = nullptr;
        ASSERT_TRUE(gr->GetSurfaceDC(&dc));
        gr->DrawGrid(1, dc);
        EXPECT_NE(bytes(), before) << int(mode);
        gr->DrawGrid(1, dc);
        gr->ReleaseSurfaceDC(dc);
        EXPECT_EQ(bytes(), before) << "grid, mode " << int(mode);

        gr->DrawSectorLines();
        gr->EraseSectorLines();
        if (mode != 1) {  // B-scan writes its bearing labels too
            EXPECT_EQ(bytes(), before) << "sector lines, mode " << int(mode);
        }
        picture();

        gr->m_rcZoomBox = {230, 170, 120, 60};  // dragged up and left
        gr->ToggleZoomBox();
        EXPECT_NE(bytes(), before);
        gr->ToggleZoomBox();
        EXPECT_EQ(bytes(), before) << "zoom box, mode " << int(mode);

        // Every symbol, a label's text and the lost target's "?" among them, and the target circle.
        for (int symbol = 0; symbol <= 5; ++symbol) {
            auto* m = new CMarker;
            m->m_dRange = 4;
            m->m_dBearing = mode == 3 ? 60 : 40;
            m->m_nSymbol = symbol == 5 ? 0 : symbol;
            m->m_bLost = symbol == 5 ? 1 : 0;
            m->m_strLabel = "M1";
            m->m_bTracking = 1;
            m->m_nTargetRadius = 7;
            gr->m_arrMarkers.push_back(m);
            gr->DrawMarker(m);
            EXPECT_TRUE(m->m_bDrawn);
            EXPECT_NE(bytes(), before);
            gr->EraseMarker(m);
            EXPECT_EQ(bytes(), before) << "marker " << symbol << ", mode " << int(mode);
            s->RemoveAllMarkers();
        }

        if (mode == 0 || mode == 1) {
            gr->DrawHeadLine(0.5, 0);
            EXPECT_NE(bytes(), before);
            ASSERT_TRUE(gr->GetSurfaceDC(&dc));
            dc->SetROP2(Canvas::kNot);
            dc->Polyline(gr->m_ptHeadLine, 2);
            gr->ReleaseSurfaceDC(dc);
            EXPECT_EQ(bytes(), before) << "head line, mode " << int(mode);
        }
        gr->ResetHeadLine();
    }
}

// A marker dragged over the picture is removed from each place before it is drawn at the next,
// and one on the side-scan waterfall is taken off before every row moves down: nothing of it stays
// behind on the picture.
TEST_F(OverlayTest, AMovedMarkerAndAWaterfallMarkerLeaveNothingBehind) {
    make();
    picture();
    const auto before = bytes();
    auto* m = new CMarker;
    gr->m_arrMarkers.push_back(m);
    gr->MoveMarker(m, {200, 80});
    for (int i = 1; i <= 20; ++i) gr->MoveMarker(m, {200 - 5 * i, 80 + 3 * i});
    gr->MoveMarker(m, {200, 80});
    gr->EraseMarker(m);
    EXPECT_EQ(bytes(), before) << "the dragged marker left pixels on its way";
    s->RemoveAllMarkers();

    // Side-scan: the same rows with and without a marker on the newest row, which then goes.
    auto rows = [&](bool withMarker) {
        s->SetDisplayMode(2);
        gr->Redraw(1);
        if (withMarker) {
            auto* w = new CMarker;
            gr->m_arrMarkers.push_back(w);
            gr->MoveMarker(w, {200, 40});
        }
        for (int k = 0; k < 60; ++k) {
            for (int n = 0; n < 400; ++n)
                s->m_pLink->m_Line.m_Samples[n] = static_cast<uint8_t>(10 + (n / 4 + k) % 118);
            s->UpdateGr(0, 1);
        }
        s->RemoveAllMarkers();
        return bytes();
    };
    const auto plain = rows(false);
    EXPECT_EQ(rows(true), plain) << "the marker is smeared down the waterfall";
}

// The cursor readout follows a marker that moves under a still cursor (the tracker places it): it
// measures from where the marker is, not where it was when the mouse last moved.
TEST_F(OverlayTest, AMarkerMovedUnderAStillCursorMeasuresToItAgain) {
    make();
    auto* m = new CMarker;
    gr->m_arrMarkers.push_back(m);
    gr->MoveMarker(m, {240, 100});
    gr->TrackMouse(240, 100);  // the cursor on the marker
    EXPECT_NEAR(m->m_dRangeToCursor, 0.0, 1e-9);
    gr->MoveMarker(m, {200, 150});  // the tracker moves it back; the mouse stays
    double Rc = 0, Bc = 0, R = 0, B = 0;
    gr->ScreenToPolar(240, 100, &Rc, &Bc, 1);
    gr->ScreenToPolar(200, 150, &R, &B, 1);
    const double d = std::hypot(Rc * std::sin(Bc * M_PI / 180) - R * std::sin(B * M_PI / 180),
                                Rc * std::cos(Bc * M_PI / 180) - R * std::cos(B * M_PI / 180));
    EXPECT_GT(d, 0.5);
    EXPECT_NEAR(m->m_dRangeToCursor, d, 1e-6);
    EXPECT_NE(m->m_CursorReadout.m_strRange.rfind("0m", 0), 0u) << m->m_CursorReadout.m_strRange;
}

// The labels in a B-scan's margins: on the margin's own colour (no box around their text), and
// whole (none cut at the view's edge, nor wiped in part by the row of bearing labels).
TEST_F(OverlayTest, BScanLabelsStandOnTheMarginWithinTheView) {
    display_test::PlacedView wide(1024, 618);
    sonar::set_view_host(&wide);
    make();
    s->m_pCfg->m_nScanMode = 1;
    s->SetDisplayMode(1);
    s->SetGrid(1);
    for (const bool zoomed : {false, true}) {
        if (zoomed) {
            gr->StartZoomBox({400, 200});
            gr->m_rcZoomBox = {400, 200, 520, 300};
            ASSERT_TRUE(gr->EndZoomBox({520, 300}));
            s->SetZoom(1);
            ASSERT_EQ(gr->m_bZoom, 1u);
        }
        gr->DrawSectorLines();  // the bearing labels drawn again over those of the full redraw
        Rect r;
        gr->GetDrawRect(&r);
        const uint32_t margin = gr->m_nBorderPixel, ink = gr->m_pWork->PixelOfColour(RGB(255, 255, 255));
        int inked = 0, other = 0;
        for (int y = 0; y < r.top; ++y)
            for (int x = 0; x < 1024; ++x) {
                const uint32_t v = gr->m_pWork->ReadPixel(x, y);
                if (v == ink) {
                    ++inked;
                } else if (v != margin) {
                    ++other;
                }
            }
        EXPECT_GT(inked, 0) << "zoomed " << zoomed;
        EXPECT_EQ(other, 0) << "pixels of another colour in the top margin, zoomed " << zoomed;
        int boxed = 0;  // the range labels at the left
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = 0; x < r.left; ++x) {
                const uint32_t v = gr->m_pWork->ReadPixel(x, y);
                boxed += v != margin && v != ink;
            }
        EXPECT_EQ(boxed, 0) << "pixels of another colour around the range labels, zoomed " << zoomed;
    }
    // A grid value just below the far range: its range label at the right would stand in the row
    // of the bearing labels, which are drawn again on every change of the sector. It is whole or
    // not there: never a part of it (a stroke of a digit) left by the row's wipe.
    s->SetZoom(0);
    s->SetGridSize(10);
    s->m_pCfg->m_dDisplayStart = 0;
    s->m_pCfg->m_dDisplayEnd = 40.5;
    gr->Redraw(1);
    gr->DrawSectorLines();
    Rect r;
    gr->GetDrawRect(&r);
    const int y = gr->RangeToY(40.0);
    ASSERT_LT(y - Canvas::kCharHeight, r.top);
    sonar::gfx::Surface alone(1024, 618, 8);
    alone.m_pPalette = gr->m_pWork->m_pPalette;
    Canvas text(alone);
    text.SetTextColor(RGB(255, 255, 255));
    text.SetBkTransparent(true);
    text.SetTextAlign(sonar::gfx::kTaBottom | sonar::gfx::kTaLeft);
    text.TextOut(r.right, y, "40");
    const uint32_t ink = gr->m_pWork->PixelOfColour(RGB(255, 255, 255));
    int glyph = 0, shown = 0;
    for (int yy = y - Canvas::kCharHeight; yy < y; ++yy)
        for (int x = r.right; x < r.right + 2 * Canvas::kCharWidth; ++x)
            if (alone.ReadPixel(x, yy) == ink) {
                ++glyph;
                shown += gr->m_pWork->ReadPixel(x, yy) == ink;
            }
    ASSERT_GT(glyph, 0);
    EXPECT_TRUE(shown == 0 || shown == glyph) << shown << " of the " << glyph << " pixels of the range label";
}

TEST_F(OverlayTest, GridRecordAndHeadLine) {
    make();
    picture();
    const auto before = bytes();
    gr->DrawGrid(1, nullptr);
    const auto once = bytes();
    gr->DrawGrid(1, nullptr);  // already drawn: nothing
    EXPECT_EQ(bytes(), once);
    gr->DrawGrid(0, nullptr);
    EXPECT_EQ(bytes(), before);
    // Without a device context the record still follows the call, taken before the context is.
    gr->m_pWork->m_bFailDC = 1;
    gr->DrawGrid(1, nullptr);
    EXPECT_EQ(gr->m_bGridDrawn, 1);
    EXPECT_EQ(bytes(), before);
    gr->DrawGrid(0, nullptr);
    EXPECT_EQ(gr->m_bGridDrawn, 0);
    gr->m_pWork->m_bFailDC = 0;
    // The head line is a tick of a twentieth of the radius inside the edge; the next one moves it.
    gr->DrawHeadLine(0.0, 0);
    EXPECT_EQ(gr->m_ptHeadLine[0].x, 200);
    EXPECT_EQ(gr->m_ptHeadLine[0].y, 5);
    EXPECT_EQ(gr->m_ptHeadLine[1].y, 5 + 145 / 20);
    gr->DrawHeadLine(1.0, 0);
    gr->DrawHeadLine(1.0, 0);
    Canvas* dc = nullptr;
    ASSERT_TRUE(gr->GetSurfaceDC(&dc));
    dc->SetROP2(Canvas::kNot);
    dc->Polyline(gr->m_ptHeadLine, 2);
    gr->ReleaseSurfaceDC(dc);
    EXPECT_EQ(bytes(), before);  // only one tick was ever left on the picture
}

TEST_F(OverlayTest, SectorLimitsAndBScanEdges) {
    make();
    s->m_pCfg->m_nSectorCentre = 90;
    s->m_pCfg->m_nSectorSize = 45;
    gr->DrawSectorLines();
    CSonarGr::Point far68, far113;
    gr->PolarToScreen(s->m_pCfg->m_dFullRange, 68, &far68);
    gr->PolarToScreen(s->m_pCfg->m_dFullRange, 113, &far113);
    EXPECT_EQ(gr->m_ptSector[1], far68);
    EXPECT_EQ(gr->m_ptSector[3], far113);
    gr->EraseSectorLines();

    gr->m_nDisplayMode = 1;
    s->m_pCfg->m_nSectorCentre = 0;
    s->m_pCfg->m_nSectorSize = 180;  // limits 270 and 90 fall on the edges: not drawn
    picture();
    const auto before = bytes();
    gr->DrawSectorLines();
    EXPECT_EQ(gr->m_ptSector[0].x, 25);
    EXPECT_EQ(gr->m_ptSector[2].x, 375);
    EXPECT_EQ(at(25, 150), before[150 * gr->m_pWork->Pitch() + 25]);
    gr->EraseSectorLines();
    s->m_pCfg->m_nSectorSize = 170;
    gr->DrawSectorLines();
    EXPECT_EQ(at(35, 150), 255 - before[150 * gr->m_pWork->Pitch() + 35]);
}

TEST_F(OverlayTest, FitAspectAndNearestMarker) {
    Rect box{0, 0, 100, 50};
    const Rect view{0, 0, 400, 300};
    CSonarGr::FitAspect(&box, &view);
    EXPECT_EQ(box, (Rect{0, -12, 100, 63}));
    Rect tall{0, 0, 30, 60};
    CSonarGr::FitAspect(&tall, &view);
    EXPECT_EQ(tall, (Rect{-25, 0, 55, 60}));

    make();
    auto* a = new CMarker;
    auto* b = new CMarker;
    a->m_ptScreen = {100, 100};
    b->m_ptScreen = {100, 110};
    gr->m_arrMarkers = {a, b};
    int index = 0;
    EXPECT_EQ(gr->NearestMarker({110, 100}, &index), nullptr);  // exactly 10 pixels: not found
    EXPECT_EQ(index, -1);
    EXPECT_EQ(gr->NearestMarker({100, 105}, &index), a);  // a tie: the first
    EXPECT_EQ(index, 0);
    EXPECT_EQ(gr->NearestMarker({101, 108}, &index), b);
    EXPECT_EQ(index, 1);
}

TEST_F(OverlayTest, PpiLabelsNeedARadiusOf50) {
    display_test::PlacedView small(108, 108);  // radius 49
    sonar::set_view_host(&small);
    make();
    gr->Redraw(1);
    EXPECT_EQ(count_of(255), 0);
    display_test::PlacedView enough(110, 110);  // radius 50
    sonar::set_view_host(&enough);
    ASSERT_TRUE(gr->IsReady());
    EXPECT_GT(count_of(255), 0);
}

class ZoomTest : public OverlayTest {
protected:
    int end_box(Rect box) {
        gr->StartZoomBox({box.left, box.top});
        gr->m_rcZoomBox = box;
        return gr->EndZoomBox({box.right, box.bottom});
    }
    bool queued(uint8_t id) const {
        const auto* q = s->m_pLink->m_arrPendingCmd;
        return std::find(q, q + s->m_pLink->m_nPendingCount, id) != q + s->m_pLink->m_nPendingCount;
    }
};

TEST_F(ZoomTest, MagnificationLimit) {
    display_test::PlacedView wide(800, 600);
    sonar::set_view_host(&wide);
    make();
    EXPECT_FALSE(end_box({100, 100, 140, 130}));  // 800 / 40 = 20
    EXPECT_TRUE(end_box({100, 100, 141, 131}));
    EXPECT_DOUBLE_EQ(gr->m_dZoomFactor, 800.0 / 41.0);
    display_test::PlacedView narrow(100, 100);
    sonar::set_view_host(&narrow);
    ASSERT_TRUE(gr->IsReady());
    EXPECT_TRUE(end_box({40, 40, 48, 48}));
    s->SetZoom(1);  // 8 pixels is not above 10
    EXPECT_EQ(gr->m_bZoom, 0u);
    EXPECT_TRUE(s->m_pCfg->m_arrSectors.empty());  // no sector left saved
}

TEST_F(ZoomTest, BoxAroundTheCentreKeepsTheSector) {
    make();
    const uint16_t centre = s->m_pCfg->m_nSectorCentre, size = s->m_pCfg->m_nSectorSize;
    s->m_pCfg->m_nScanMode = 1;
    ASSERT_TRUE(end_box({170, 120, 230, 180}));
    s->SetZoom(1);
    ASSERT_EQ(gr->m_bZoom, 1u);
    EXPECT_EQ(s->m_pCfg->m_nSectorCentre, centre);
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, size);
    EXPECT_EQ(s->m_pCfg->m_nWindowStart, 0);
    const double far = std::hypot(30, 30) * 10.0 / 145.0;
    EXPECT_EQ(s->m_pCfg->m_nWindowEnd, static_cast<uint16_t>(far * 100));
    EXPECT_EQ(gr->m_nWindowEndCm, s->m_pCfg->m_nWindowEnd);
    EXPECT_TRUE(queued(9));
    EXPECT_TRUE(queued(10));
    // Leaving zoom restores the full range; a second zoom-off does nothing.
    s->SetZoom(0);
    EXPECT_EQ(gr->m_bZoom, 0u);
    EXPECT_EQ(s->m_pCfg->m_nWindowEnd, s->m_pCfg->m_nRange * 100);
    s->SetZoom(0);
    EXPECT_EQ(std::count(net.sent.begin(), net.sent.end(), 105), 1);
    EXPECT_EQ(std::count(net.sent.begin(), net.sent.end(), 106), 1);
}

TEST_F(ZoomTest, RotatingHeadBecomesASectorOnTheBox) {
    make();
    s->m_pCfg->m_nScanMode = 3;
    ASSERT_TRUE(end_box({250, 40, 290, 80}));
    const double bearing = gr->m_dZoomBearing, span = gr->m_dZoomSpan;
    EXPECT_NEAR(bearing, std::atan2(70.0, 90.0) * 180 / 3.14159265358979, 1e-6);
    s->SetZoom(1);
    ASSERT_EQ(gr->m_bZoom, 1u);
    EXPECT_EQ(s->m_pCfg->m_nScanMode, 1);
    EXPECT_EQ(s->m_pCfg->m_nSectorCentre, static_cast<uint16_t>(bearing));
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, static_cast<uint16_t>(span));
    s->SetZoom(0);
    EXPECT_EQ(s->m_pCfg->m_nScanMode, 3);  // the saved sector comes back
}

// A zoom aims a rotating head's sector at the box; a display mode chosen while zoomed leaves the
// zoom first (the saved scan comes back) and then applies its own rule to the head: B-scan makes
// the rotating head a sector of 180 degrees about its own centre, side-scan stops it, PPI and
// A-scan with the centre origin keep it rotating.
TEST_F(ZoomTest, ADisplayModeChosenWhileZoomedLeavesTheZoomFirst) {
    struct Case {
        uint8_t mode;
        uint8_t scanMode;
        uint16_t centre, size;
    } cases[] = {{1, 1, 0, 180}, {2, 0, 0, 90}, {3, 3, 0, 90}};
    for (const Case& c : cases) {
        make();
        s->m_pCfg->m_nScanMode = 3;
        s->m_pCfg->m_nSectorCentre = 0;
        s->m_pCfg->m_nSectorSize = 90;
        ASSERT_TRUE(end_box({250, 40, 290, 80}));
        s->SetZoom(1);
        ASSERT_EQ(gr->m_bZoom, 1u);
        ASSERT_EQ(s->m_pCfg->m_nScanMode, 1);  // aimed at the box
        s->SetDisplayMode(c.mode);
        EXPECT_EQ(gr->m_bZoom, 0u) << int(c.mode);
        EXPECT_EQ(s->m_pCfg->m_nScanMode, c.scanMode) << int(c.mode);
        EXPECT_EQ(s->m_pCfg->m_nSectorCentre, c.centre) << int(c.mode);
        EXPECT_EQ(s->m_pCfg->m_nSectorSize, c.size) << int(c.mode);
        EXPECT_TRUE(s->m_pCfg->m_arrSectors.empty()) << int(c.mode);
    }
}

TEST_F(ZoomTest, FarRangeBeyondTheHeadEndsAtTheFullRange) {
    make();
    s->m_pCfg->m_nMaxRange = 12;
    ASSERT_TRUE(end_box({340, 240, 399, 299}));
    s->SetZoom(1);
    ASSERT_EQ(gr->m_bZoom, 1u);
    EXPECT_EQ(s->m_pCfg->m_nWindowEnd, 1200);
    EXPECT_DOUBLE_EQ(s->m_pCfg->m_dDisplayEnd, s->m_pCfg->m_dFullRange);
}

// Marker labels, the lost-target mark and every character a typed name may hold draw their own pixels.
TEST_F(OverlayTest, LabelTextsOfMarkersDraw) {
    make();
    std::vector<std::string> texts = {"T12", "\xB0"};
    for (char c = '!'; c <= '~'; ++c) texts.emplace_back(1, c);  // every printable ASCII character
    for (const std::string& text : texts) {
        picture();
        const auto before = bytes();
        Canvas* dc = nullptr;
        ASSERT_TRUE(gr->GetSurfaceDC(&dc));
        dc->SetTextColor(RGB(255, 255, 255));
        dc->SetBkTransparent(true);  // only the glyph's own pixels change the picture
        dc->TextOut(100, 100, text);
        gr->ReleaseSurfaceDC(dc);
        EXPECT_NE(bytes(), before) << text;
    }
}
