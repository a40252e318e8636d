// Ping drawing: the view geometry, the pixel rule, lines, the four display modes, overlays under
// pings, the frozen-picture gain, and the ping path from the sonar to its views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "display_fixture.hpp"
#include "sonar/view_host.hpp"

using display_test::DisplayTest;

namespace {
constexpr double kDeg = 3.14159265358979323846 / 180.0;

}  // namespace

class PingTest : public DisplayTest {
protected:
    void lock_bounds() {
        gr->m_pBitsStart = gr->m_pWork->m_Bits.data();
        gr->m_pBitsEnd = gr->m_pBitsStart + gr->m_pWork->m_Bits.size();
    }
    void mode(uint8_t m) {
        gr->m_nDisplayMode = m;
        gr->Redraw(1);
    }
    uint8_t line[400];
};

TEST_F(PingTest, PpiCentreAndRadiusOfEveryOrigin) {
    make();
    struct Case {
        uint8_t origin;
        int cx, cy, r;
    } cases[] = {{0, 400, 300, 295}, {1, 200, 300, 195}, {2, 0, 300, 295}, {3, 400, 150, 188}, {4, 200, 150, 145},
                 {5, 0, 150, 188},   {6, 400, 0, 295},   {7, 200, 0, 195}, {8, 0, 0, 295}};
    for (const Case& c : cases) {
        gr->m_nOrigin = c.origin;
        int cx = -1, cy = -1, r = -1;
        ASSERT_TRUE(gr->GetCentreAndRadius(&cx, &cy, &r));
        EXPECT_EQ(cx, c.cx) << int(c.origin);
        EXPECT_EQ(cy, c.cy) << int(c.origin);
        EXPECT_EQ(r, c.r) << int(c.origin);
    }
    gr->m_nOrigin = 9;  // out of its domain: no geometry at all
    int cx = 0, cy = 0, r = 0;
    EXPECT_FALSE(gr->GetCentreAndRadius(&cx, &cy, &r));
    gr->m_nOrigin = 4;
    gr->m_nDisplayMode = 1;
    EXPECT_FALSE(gr->GetCentreAndRadius(&cx, &cy, &r));
}

TEST_F(PingTest, AxisAndPolarMaps) {
    make();
    // PPI, origin 4, full range 10 m.
    int x = 0, y = 0;
    gr->PolarToXY(10, 90, &x, &y);
    EXPECT_EQ(x, 345);
    EXPECT_EQ(y, 150);
    gr->PolarToXY(5, 0, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 77);
    double range = 0, bearing = 0;
    gr->ScreenToPolar(345, 150, &range, &bearing, 1);
    EXPECT_NEAR(range, 10.0, 1e-9);
    EXPECT_NEAR(bearing, 90.0, 1e-9);
    // Other modes: drawing rectangle {25, 25, 375, 275}.
    gr->m_nDisplayMode = 1;
    EXPECT_EQ(gr->BearingToX(0), 200);
    EXPECT_EQ(gr->BearingToX(90), 375);
    EXPECT_EQ(gr->RangeToY(0), 275);
    EXPECT_EQ(gr->RangeToY(10), 25);
    EXPECT_EQ(gr->LevelToY(117), 31);
    EXPECT_NEAR(gr->XToBearing(375), 90.0, 1e-9);
    EXPECT_NEAR(gr->YToRange(150), 5.0, 1e-9);
    gr->m_nDisplayMode = 2;
    gr->PolarToXY(5, 33, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 26);  // the newest row
}

TEST_F(PingTest, PixelRuleByDisplayDepth) {
    make(8);
    lock_bounds();
    uint8_t* bits = gr->m_pWork->m_Bits.data();
    const int pitch = gr->m_pWork->Pitch();
    fill(50);
    EXPECT_FALSE(gr->PutPixel(5, 5, bits, 0, pitch));
    EXPECT_FALSE(gr->PutPixel(400, 5, bits, 60, pitch));
    EXPECT_FALSE(gr->PutPixel(5, -1, bits, 60, pitch));
    EXPECT_TRUE(gr->PutPixel(5, 5, bits, 60, pitch));
    EXPECT_EQ(at(5, 5), 60);
    bits[6 * pitch + 5] = 200;  // an overlay pixel stays an overlay pixel
    EXPECT_TRUE(gr->PutPixel(5, 6, bits, 60, pitch));
    EXPECT_EQ(at(5, 6), 195);
    gr->m_pBitsEnd = gr->m_pBitsStart + 5 * pitch;  // outside the locked memory: not written
    EXPECT_FALSE(gr->PutPixel(5, 7, bits, 60, pitch));

    for (int depth : {16, 24, 32}) {
        make(depth);
        s->OnPaint(display_test::fake_view(1));
        lock_bounds();
        gr->m_ColourMap[60] = 0x00ABCDEFu;
        ASSERT_TRUE(gr->PutPixel(3, 4, gr->m_pWork->m_Bits.data(), 60, gr->m_pWork->Pitch()));
        const uint8_t* p = gr->m_pWork->m_Bits.data() + 4 * gr->m_pWork->Pitch() + 3 * (depth / 8);
        EXPECT_EQ(p[0], 0xEF) << depth;
        EXPECT_EQ(p[1], 0xCD) << depth;
        if (depth >= 24) {
            EXPECT_EQ(p[2], 0xAB) << depth;
        }
    }
}

TEST_F(PingTest, LinesWalkThePlatformRuleAndSpeckleAtFastScan) {
    make(8);
    lock_bounds();
    fill(1);
    uint8_t* bits = gr->m_pWork->m_Bits.data();
    const int pitch = gr->m_pWork->Pitch();
    ASSERT_TRUE(gr->DrawLine(0, 0, 5, 2, bits, 60, pitch));
    std::set<std::pair<int, int>> written;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            if (at(x, y) == 60) written.insert({x, y});
    EXPECT_EQ(written, (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));
    EXPECT_FALSE(gr->DrawLine(-5, 10, 500, 10, bits, 60, pitch));  // both ends outside

    s->m_pCfg->m_nScanRate = 0;
    gr->DrawLine(0, 20, 399, 20, bits, 30, pitch);
    std::set<int> levels;
    for (int x = 0; x < 400; ++x) levels.insert(at(x, 20));
    EXPECT_GT(levels.size(), 10u);
    EXPECT_GE(*levels.begin(), 10);
    EXPECT_LE(*levels.rbegin(), 39);
    gr->DrawLine(0, 21, 399, 21, bits, 60, pitch);  // outside 21 to 49: uniform
    for (int x = 0; x < 400; ++x) ASSERT_EQ(at(x, 21), 60);
}

// Lines are walked only where they cross the view, yet write the same pixels and take the same
// speckle levels as the whole walk of the platform's rule (major + 1 points, error 2 minor -
// major, one minor step while the error is not negative) would.
TEST_F(PingTest, LinesClippedToTheViewWriteTheWholeWalksPixelsAndLevels) {
    make(8);
    lock_bounds();
    uint8_t* bits = gr->m_pWork->m_Bits.data();
    const int pitch = gr->m_pWork->Pitch(), W = 400, H = 300;
    auto walk = [&](std::vector<uint8_t>& picture, sonar::SpeckleRandom& rng, int x0, int y0, int x1, int y1,
                    uint8_t index, bool speckle) {
        const bool startOut = x0 < 0 || x0 > W - 1, endOut = x1 < 0 || x1 > W - 1 || y1 < 0 || y1 > H - 1;
        if (startOut && endOut) return;
        const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0), sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
        const bool xMajor = dx >= dy;
        const int major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
        int err = 2 * minor - major, x = x0, y = y0;
        for (int i = 0; i <= major; ++i) {
            const uint8_t v = speckle ? static_cast<uint8_t>(10 + rng() % 30u) : index;
            if (x >= 0 && x < W && y >= 0 && y < H && v != 0) {
                uint8_t& p = picture[static_cast<std::size_t>(y) * pitch + x];
                p = p >= 128 ? static_cast<uint8_t>(255 - v) : v;
            }
            while (err >= 0 && major > 0) {
                (xMajor ? y : x) += xMajor ? sy : sx;
                err -= 2 * major;
            }
            (xMajor ? x : y) += xMajor ? sx : sy;
            err += 2 * minor;
        }
    };
    std::minstd_rand pick(7);
    auto coord = [&](int size) {
        const int kinds[] = {-5000, -40, -1, 0, size / 2, size - 1, size, size + 37, size + 6000};
        const int k = static_cast<int>(pick() % 12);
        return k < 9 ? kinds[k] + static_cast<int>(pick() % 7) - 3 : static_cast<int>(pick() % (size + 200)) - 100;
    };
    for (int scanRate : {1, 0}) {
        s->m_pCfg->m_nScanRate = static_cast<uint8_t>(scanRate);
        for (int n = 0; n < 1200; ++n) {
            const int x0 = coord(W), y0 = coord(H), x1 = coord(W), y1 = coord(H);
            const uint8_t index = static_cast<uint8_t>(n % 5 == 0 ? 30 : 10 + n % 118);
            std::vector<uint8_t> want = bytes();
            for (std::size_t i = 0; i < want.size(); i += 7) want[i] = static_cast<uint8_t>(i % 3 ? 40 : 200);
            std::copy(want.begin(), want.end(), bits);  // a picture with overlay pixels in it
            sonar::SpeckleRandom rng = gr->m_Rng;
            walk(want, rng, x0, y0, x1, y1, index, scanRate == 0 && index >= 21 && index <= 49);
            gr->DrawLine(x0, y0, x1, y1, bits, index, pitch);
            ASSERT_EQ(bytes(), want) << "(" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
            ASSERT_EQ(gr->m_Rng.state, rng.state) << "(" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
        }
    }
    // The speckle's generator is the minimal standard one; skipping n values is n draws.
    std::minstd_rand reference(12345);
    sonar::SpeckleRandom mine, skipped;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(mine(), reference());
    skipped.discard(1000);
    EXPECT_EQ(skipped.state, mine.state);
}

TEST_F(PingTest, PpiWedges) {
    make(8);
    std::fill(std::begin(line), std::end(line), uint8_t{60});
    gr->DrawPing(0.0, 0.0, line, 400);  // a = b: a radial line two pixels wide
    for (int y = 10; y < 145; ++y) {
        ASSERT_EQ(at(200, y), 60) << y;
        ASSERT_EQ(at(199, y), 60) << y;
        ASSERT_NE(at(201, y), 60) << y;
        ASSERT_NE(at(198, y), 60) << y;
    }
    // Sample i lands at radius r0 + (r1 - r0) i / n along the edge.
    for (int i = 0; i < 400; ++i) line[i] = static_cast<uint8_t>(10 + i / 4);
    gr->DrawPing(90 * kDeg, 90 * kDeg, line, 400);
    const int r = 145 * 200 / 400;
    EXPECT_NEAR(at(200 + r, 150), line[200], 1);
    // A disc smaller than 5 pixels draws and shows nothing.
    display_test::PlacedView tiny(18, 18);
    sonar::set_view_host(&tiny);
    ASSERT_TRUE(gr->IsReady());
    const auto before = bytes();
    const unsigned blits = gr->m_nBlits;
    gr->DrawPing(0.0, 0.2, line, 400);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(gr->m_nBlits, blits);
    sonar::set_view_host(nullptr);
}

TEST_F(PingTest, BScanSideScanAndAScan) {
    make(8);
    std::fill(std::begin(line), std::end(line), uint8_t{60});
    mode(1);
    auto before = bytes();
    gr->DrawPing(170 * kDeg, 190 * kDeg, line, 400);  // crosses the bearing opposite the centre
    EXPECT_EQ(bytes(), before);
    gr->DrawPing(0.0, 2 * kDeg, line, 400);
    EXPECT_EQ(at(200, 270), 60);
    EXPECT_EQ(at(203, 150), 60);
    EXPECT_NE(at(210, 150), 60);

    mode(2);
    gr->DrawPing(0, 0, line, 400);
    EXPECT_EQ(at(100, 26), 60);
    std::fill(std::begin(line), std::end(line), uint8_t{90});
    gr->DrawPing(0, 0, line, 400);
    EXPECT_EQ(at(100, 26), 90);  // the newest row on top
    EXPECT_EQ(at(100, 27), 60);  // the older one moved down

    mode(3);
    std::fill(std::begin(line), std::end(line), uint8_t{20});
    line[0] = 110;
    gr->DrawPing(0, 0, line, 400);
    EXPECT_EQ(gr->LevelToY(100), 66);
    EXPECT_EQ(at(26, 66), 100);  // the first two points both use the first sample
    EXPECT_EQ(at(27, 66), 100);
    EXPECT_EQ(at(60, gr->LevelToY(10)), 100);
}

TEST_F(PingTest, PingsUnderAGridRingStayRed) {
    make(8);
    s->SetGrid(1);  // 0 to 10 m: step 2.5, rings at 2.5, 5 and 7.5 m
    const uint8_t ring = at(200, 77);
    EXPECT_GE(ring, 128);
    std::fill(std::begin(line), std::end(line), uint8_t{60});
    gr->DrawPing(0.0, 0.0, line, 400);
    EXPECT_EQ(at(200, 77), 255 - 60);  // red, over the new level
    s->SetGrid(0);
    EXPECT_EQ(at(200, 77), 60);  // without the ring the level shows
}

TEST_F(PingTest, FrozenPictureGain) {
    make(8);
    uint8_t* bits = gr->m_pWork->m_Bits.data();
    bits[0] = 120;
    bits[1] = 10;
    bits[2] = 135;  // overlay over level 120
    bits[3] = 5;
    bits[4] = 255;  // a white label keeps its colour
    gr->AdjustImageGain(10);
    EXPECT_EQ(bits[0], 127);
    EXPECT_EQ(bits[1], 10);
    EXPECT_EQ(bits[2], 128);
    EXPECT_EQ(bits[3], 10);
    EXPECT_EQ(bits[4], 255);
}

TEST_F(PingTest, WedgesFollowTheHeadAndJumpsRestart) {
    make(8);
    s->m_dLastBearing = 0;
    unsigned pings = gr->m_nPings;
    s->UpdateGr(10.0, 1);
    EXPECT_EQ(gr->m_nPings, pings + 1);
    EXPECT_DOUBLE_EQ(s->m_dLastBearing, 10.0);
    s->UpdateGr(20.5, 1);  // 10.5 degrees: nothing drawn, the wedge starts again here
    EXPECT_EQ(gr->m_nPings, pings + 1);
    EXPECT_DOUBLE_EQ(s->m_dLastBearing, 20.5);
    s->m_dLastBearing = 355;
    s->UpdateGr(5.0, 1);
    EXPECT_EQ(gr->m_nPings, pings + 2);
    EXPECT_NEAR(s->m_dLastBearing, 5.0, 1e-9);
    // No ping is drawn while a sample count change is pending, nor the first after a range change.
    s->m_pCfg->m_nSamplesReq = 200;
    s->UpdateImage(1);
    EXPECT_EQ(gr->m_nPings, pings + 2);
    s->m_pCfg->m_nSamplesReq = s->m_pCfg->m_nSamples;
    s->m_pCfg->m_bRangeChanged = 1;
    s->UpdateImage(1);
    EXPECT_EQ(gr->m_nPings, pings + 2);
    EXPECT_EQ(s->m_pCfg->m_bRangeChanged, 0u);
}

TEST(StretchCopyTest, ResamplesOntoAnotherWindow) {
    uint8_t src[400], dst[400];
    for (int i = 0; i < 400; ++i) src[i] = static_cast<uint8_t>(10 + i % 100);
    CSonar::StretchCopyData(dst, 400, 500, 1000, src, 400, 0, 1000);
    EXPECT_EQ(dst[0], src[200]);
    EXPECT_EQ(dst[1], src[200]);
    EXPECT_EQ(dst[2], src[200]);
    EXPECT_EQ(dst[3], src[201]);
    CSonar::StretchCopyData(dst, 400, 0, 2000, src, 400, 0, 1000);
    EXPECT_EQ(dst[399], 0);                                            // beyond the source window: no data
    CSonar::StretchCopyData(dst, 400, 0, 1000, src, 400, 1000, 1000);  // empty source window
    EXPECT_EQ(std::count(dst, dst + 400, 0), 400);
    CSonar::StretchCopyData(dst, 400, 0, 1000, src, 400, 0, 1000);
    EXPECT_TRUE(std::equal(dst, dst + 400, src));
}
