// Display surfaces and palette: colour schemes and their values, the palette layout, display depth,
// colour map, life of the surfaces (move, resize, lost surfaces) and the failure texts.
#include <gtest/gtest.h>

#include "display_fixture.hpp"
#include "sonar/view_host.hpp"

using display_test::DisplayTest;
using sonar::gfx::PaletteEntry;

namespace {

uint32_t rgb_of(const PaletteEntry& e) { return (e.red << 16) | (e.green << 8) | e.blue; }

}  // namespace

TEST(PaletteTest, SchemesGiveTheirColours) {
    struct Case {
        uint8_t scheme;
        int entry;
        uint32_t rgb;
    } cases[] = {
        {0, 10, 0x000000},  {0, 28, 0x000050}, {0, 29, 0x000055}, {0, 48, 0x005555},
        {0, 127, 0xFFFFF2}, {1, 10, 0x000000}, {1, 33, 0x00B8FC}, {1, 126, 0xFC60E0},
        {1, 127, 0xFC48D8}, {2, 10, 0x000000}, {2, 11, 0x020202}, {2, 127, 0xFFFFFF},
        {3, 10, 0x000000},  {3, 17, 0x141414}, {3, 24, 0x191928}, {3, 127, 0xB41000},
    };
    for (const Case& c : cases) {
        PaletteEntry e[256] = {};
        CSonarGr::BuildPalette(e, c.scheme);
        EXPECT_EQ(rgb_of(e[c.entry]), c.rgb) << "scheme " << int(c.scheme) << " entry " << c.entry;
    }
}

TEST(PaletteTest, LayoutOfTheEntries) {
    for (uint8_t scheme = 0; scheme <= 4; ++scheme) {
        PaletteEntry e[256] = {};
        CSonarGr::BuildPalette(e, scheme);
        for (int i = 128; i < 246; ++i) {
            ASSERT_EQ(rgb_of(e[i]), 0xFF0000u) << i;
            ASSERT_EQ(e[i].flags, 5);
        }
        for (int i = 10; i < 128; ++i)
            ASSERT_EQ(e[i].flags, scheme <= 3 ? 5 : 0) << "scheme above 3 fills only the overlay";
    }
    // A ramp never reaches its "to" colour: the entry after it is not written.
    PaletteEntry e[256] = {};
    CSonarGr::BuildColourRamp(e, 10, 29, RGB(0, 0, 0), RGB(0, 0, 0x55));
    EXPECT_EQ(rgb_of(e[28]), 0x000050u);
    EXPECT_EQ(e[29].flags, 0);
}

class SurfaceTest : public DisplayTest {};

TEST_F(SurfaceTest, SystemEntriesAndPenOfThe256ColourDisplay) {
    make(8);
    EXPECT_EQ(gr->m_nColours, 256u);
    EXPECT_EQ(gr->m_hPen, RGB(255, 0, 0));
    for (int i : {0, 5, 9, 246, 255}) {
        EXPECT_EQ(gr->m_Entries[i].flags, 2);
        EXPECT_EQ(gr->m_Entries[i].red, i);
    }
    EXPECT_EQ(gr->m_ColourMap[0], 0xFFFFFFFFu);  // never built on 256 colours
    s->OnPaint(display_test::fake_view(1));
    EXPECT_EQ(gr->m_ColourMap[0], 0xFFFFFFFFu);
}

TEST_F(SurfaceTest, ColourCountsByDepth) {
    struct Case {
        int bits;
        uint32_t colours;
        COLORREF pen;
    } cases[] = {{1, 2u, RGB(255, 0, 0)}, {4, 16u, RGB(255, 0, 0)}, {8, 256u, RGB(255, 0, 0)},
                 {16, 0x10000u, 0},       {24, 0x1000000u, 0},      {32, 0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        ui.texts.clear();
        make(c.bits);
        EXPECT_EQ(gr->m_nColours, c.colours) << c.bits;
        EXPECT_EQ(gr->m_hPen, c.pen) << c.bits;
        EXPECT_EQ(s->m_bGraphicsOk, c.bits >= 8 ? 1u : 0u) << c.bits;
        if (c.bits < 8) {
            ASSERT_FALSE(ui.texts.empty());
            EXPECT_EQ(ui.texts.front(), "Warning|Display Driver has less than 256 colours.");
        }
        s.reset();
    }
}

TEST_F(SurfaceTest, TrueColourDisplaysUseTheColourMap) {
    make(32);
    EXPECT_EQ(gr->m_ColourMap[0], 0xFFFFFFFFu);  // no work surface at Init: not built yet
    s->OnPaint(display_test::fake_view(1));      // the first paint builds it
    EXPECT_EQ(gr->m_ColourMap[127], 0x00FFFFF2u);
    EXPECT_EQ(gr->m_ColourMap[200], 0x00FF0000u);
    // A drawn pixel keeps its value when the scheme changes; only later pings use the new map.
    gr->m_pBitsStart = gr->m_pWork->m_Bits.data();
    gr->m_pBitsEnd = gr->m_pBitsStart + gr->m_pWork->m_Bits.size();
    gr->PutPixel(10, 10, gr->m_pWork->m_Bits.data(), 127, gr->m_pWork->Pitch());
    const uint32_t before = gr->m_pWork->ReadPixel(10, 10);
    s->SetPalette(2);
    EXPECT_EQ(gr->m_pWork->ReadPixel(10, 10), before);
    EXPECT_EQ(gr->m_ColourMap[127], 0x00FFFFFFu);

    make(16);
    s->OnPaint(display_test::fake_view(1));
    EXPECT_EQ(gr->m_ColourMap[200], 0xF800u);  // red in 5-6-5
}

TEST_F(SurfaceTest, SchemeSwitchRecoloursThe256ColourPicture) {
    make(8);
    fill(100);
    int w = 0, h = 0;
    const uint32_t before = gr->PictureRgb(&w, &h)[0];
    s->SetPalette(2);
    EXPECT_EQ(at(0, 0), 100);
    const uint32_t after = gr->PictureRgb(&w, &h)[0];
    EXPECT_NE(before, after);
    EXPECT_EQ(after, 0x00C4C4C4u);  // level 100 is grey 255 x 90 / 117 = 196
}

// On a 256-colour display a scheme change is one palette update: no pixel of the picture changes,
// not the border, not the labels on the system background colour, not the pings at the disc's
// edge, whichever scheme it leaves (Colour 2 included) and whichever it takes; what the pixels
// show follows the palette.
TEST_F(SurfaceTest, ASchemeChangeTouchesNoPixel) {
    for (uint8_t mode : {0, 1, 2, 3}) {
        make(8);
        s->SetBorderColour(RGB(0x22, 0x22, 0x22));
        s->SetDisplayMode(mode);
        s->SetGrid(1);
        s->SetPalette(1);  // Colour 2 first, then away from it
        uint8_t line[400];
        for (int i = 0; i < 400; ++i) line[i] = static_cast<uint8_t>(10 + i % 118);
        for (int i = 0; i < 60; ++i)
            gr->DrawPing((i * 6) * 3.14159265358979 / 180, (i * 6 + 6) * 3.14159265358979 / 180, line, 400);
        s->OnPaint(display_test::fake_view(1));
        const auto before = bytes();
        int w = 0, h = 0;
        const auto shown = gr->PictureRgb(&w, &h);
        for (uint8_t scheme : {0, 2, 3, 1, 2}) {
            s->SetPalette(scheme);
            s->OnPaint(display_test::fake_view(1));
            EXPECT_EQ(bytes(), before) << "mode " << int(mode) << ", scheme " << int(scheme);
        }
        EXPECT_NE(gr->PictureRgb(&w, &h), shown) << "mode " << int(mode) << ": the picture shows the new scheme";
    }
}

TEST_F(SurfaceTest, MovingKeepsThePictureAndResizingClearsIt) {
    display_test::PlacedView host({0, 0, 400, 300}, 800, 600);
    sonar::set_view_host(&host);
    make(8);
    fill(77);
    host.view = {50, 40, 450, 340};  // moved
    EXPECT_TRUE(gr->IsReady());
    EXPECT_EQ(at(200, 150), 77);
    EXPECT_EQ(gr->m_rcView.left, 50);
    gr->m_bZoom = 1;
    gr->m_dZoomFactor = 2.0;
    host.view = {50, 40, 451, 340};  // one pixel wider
    EXPECT_TRUE(gr->IsReady());
    EXPECT_EQ(gr->m_pWork->Width(), 401);
    EXPECT_EQ(gr->m_bZoom, 0u);
    EXPECT_NE(at(200, 150), 77);
    // A lost surface is restored on the next IsReady; a failed restore makes the view not ready.
    gr->m_pWork->MarkLost();
    EXPECT_TRUE(gr->IsReady());
    EXPECT_FALSE(gr->m_pWork->IsLost());
    gr->m_pWork->MarkLost();
    gr->m_pWork->m_bFailRestore = true;
    EXPECT_FALSE(gr->IsReady());
    gr->m_pWork->m_bFailRestore = false;
    host.gone = true;
    EXPECT_FALSE(gr->IsReady());
    s.reset();
    sonar::set_view_host(nullptr);
}

TEST_F(SurfaceTest, FailuresReportTheirTexts) {
    struct Case {
        int step;
        const char* text;
        bool started;
    } cases[] = {
        {1, sonar::kTextNoLibrary, false},     {2, sonar::kTextNoDevice, false},
        {3, sonar::kTextCoopLevel, false},     {4, sonar::kTextCreateSurface, false},
        {5, sonar::kTextCreateClipper, false}, {6, sonar::kTextClipperHwnd, false},
        {7, sonar::kTextSetClipper, false},    {8, sonar::kTextCreatePalette, true},
        {9, sonar::kTextSetPalette, true},     {10, sonar::kTextCreateSurface, false},
    };
    for (const Case& c : cases) {
        if (c.step == 1) g_bDirectDrawLib = 0;
        CSonarGr::s_nFailStep = c.step;
        ui.texts.clear();
        s = std::make_unique<CSonar>();
        s->SetAddressId(const_cast<char*>(""));
        const int started = s->StartSensor(display_test::fake_view(c.step), nullptr);
        EXPECT_EQ(started != 0, c.started) << c.step;
        if (c.step == 10) {
            ASSERT_FALSE(ui.texts.empty());
            EXPECT_EQ(ui.texts.back(), "Warning|Failed to initialise graphics.");
        } else if (c.step != 9) {
            EXPECT_EQ(s->LastStatus(), c.text) << c.step;
        }
        CSonarGr::s_nFailStep = 0;
        s.reset();
    }
    g_bDirectDrawLib = 1;
    make(8);
    gr->m_pWork->m_bFailLock = true;
    const unsigned blits = gr->m_nBlits;
    uint8_t line[400];
    std::fill(std::begin(line), std::end(line), uint8_t{60});
    gr->DrawPing(0.0, 0.1, line, 400);
    EXPECT_EQ(s->LastStatus(), "WARNING:Failed to lock display surface.");
    EXPECT_EQ(gr->m_nBlits, blits + 1);  // the drawing is skipped, the rest runs
    gr->m_pWork->m_bFailLock = false;
    gr->m_pWork->m_bFailDC = true;
    CSonarGr::Canvas* dc = nullptr;
    EXPECT_FALSE(gr->GetSurfaceDC(&dc));
    EXPECT_EQ(s->LastStatus(), "WARNING:Failed to lock display device context.");
}

TEST_F(SurfaceTest, ErrorCodesGiveTheirNames) {
    make(8);
    EXPECT_STREQ(sonar::gfx::dd_error_name(1), "DDERR_GENERIC");
    EXPECT_STREQ(sonar::gfx::dd_error_name(100), "DDERR_NOTPAGELOCKED");
    EXPECT_EQ(sonar::gfx::dd_error_name(0), nullptr);
    EXPECT_EQ(sonar::gfx::dd_error_name(101), nullptr);
    gr->DDErrorText(sonar::gfx::kDDErrSurfaceLost);
    EXPECT_EQ(s->LastStatus(), "DDERR_SURFACELOST!");
    gr->DDErrorText(0x7777);
    EXPECT_EQ(s->LastStatus(), "DDERR_SURFACELOST!");  // an unknown code reports nothing
}
