// The pictures the display draws, pixel for pixel: a fixed sequence of pings, overlays, zooms and
// palette changes in every display mode and display depth, compared with the recorded pictures in
// display_pictures/ (a checksum of the work surface and of the view's part of the screen at every
// checkpoint, and a few whole pictures as indexed PNG files a person can look at).
//
// To record the pictures again after a deliberate change of the drawing, run the test binary by
// hand with SONAR_DISPLAY_RECORD=1: it rewrites the files in the source tree.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "display_fixture.hpp"
#include "sonar/view_host.hpp"

namespace {

namespace fs = std::filesystem;
using sonar::gfx::Rect;

// The build names the folder (a compiler may give __FILE__ relative to a build folder the test
// does not run in).
fs::path fixture_dir() { return SONAR_DISPLAY_PICTURES; }
bool recording() { return std::getenv("SONAR_DISPLAY_RECORD") != nullptr; }

uint64_t fnv1a(const uint8_t* p, std::size_t n, uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

/// The samples of ping p: rings along range, a few bright echoes, gaps without data (0) and now
/// and then a byte outside the levels, as a damaged line from a peer may hold.
void fill_line(uint8_t* line, int p, int lo = 10, int span = 118) {
    for (int i = 0; i < 400; ++i) {
        int v = lo + (i / 3 + 5 * p + ((i * 37 + p * 11) % 23 == 0 ? 40 : 0)) % span;
        if (i % 89 == 88) v = 0;
        if ((i + p) % 151 == 0) v = 200;
        line[i] = static_cast<uint8_t>(v);
    }
}

/// One recorded run: a sonar with one view and the checkpoints taken on it.
class Picture {
public:
    explicit Picture(std::string name) : m_name(std::move(name)) {}

    void make(int bits) {
        CSonarGr::s_nDisplayBits = bits;
        s.reset();
        s = std::make_unique<CSonar>();
        ASSERT_EQ(s->SetAddressId(const_cast<char*>("")), 1);
        ASSERT_EQ(s->StartSensor(display_test::fake_view(1), nullptr), 1);
        gr = s->m_pGr;
        ASSERT_NE(gr, nullptr);
        ASSERT_TRUE(gr->m_pWork);
    }

    /// A new ping at d degrees through the sonar's drawing path (head line, wedge, blit).
    void ping(double d, int lo = 10, int span = 118) {
        fill_line(s->m_pLink->m_Line.m_Samples, m_nPing++, lo, span);
        s->UpdateGr(d, 1);
    }
    /// Pings from `from` by `step` degrees, `count` of them.
    void sweep(double from, double step, int count, int lo = 10, int span = 118) {
        for (int i = 0; i < count; ++i) ping(from + i * step, lo, span);
    }

    CMarker* marker(double range, double bearing, int symbol) {
        auto* m = new CMarker;
        m->m_dRange = range;
        m->m_dBearing = bearing;
        m->m_nSymbol = symbol;
        m->m_strLabel = "T" + std::to_string(gr->m_arrMarkers.size() + 1);
        gr->m_arrMarkers.push_back(m);
        gr->DrawMarker(m);
        return m;
    }
    /// Three markers of different symbols; the last is tracked with a target circle.
    void markers(double scale = 1.0) {
        marker(3.0 * scale, 30, 0);
        marker(6.0 * scale, 75, 2);
        CMarker* t = marker(4.5 * scale, 300, 4);
        t->m_bTracking = 1;
        t->m_nTargetRadius = 6;
        gr->EraseMarker(t);
        gr->DrawMarker(t);
    }

    /// Sector scanning with its lines, the grid and the markers, shown.
    void sector_overlays(uint16_t centre, uint16_t size) {
        s->m_pCfg->m_nScanMode = 1;
        s->m_pCfg->m_nSectorCentre = centre;
        s->m_pCfg->m_nSectorSize = size;
        gr->DrawSectorLines();
        s->SetGrid(1);
        markers();
        shown("overlays");
    }

    void zoom(Rect box) {
        gr->StartZoomBox({box.left, box.top});
        gr->m_rcZoomBox = box;
        ASSERT_TRUE(gr->EndZoomBox({box.right, box.bottom}));
        s->SetZoom(1);
        ASSERT_EQ(gr->m_bZoom, 1u);
    }
    /// A zoom box being dragged (shown, not yet accepted).
    void drag_box(int x0, int y0, int x1, int y1) {
        gr->StartZoomBox({x0, y0});
        gr->TrackMouse(x1, y1);
    }

    /// The checksums of the work surface and of the view's part of the screen.
    void check(const std::string& label) {
        const std::vector<uint8_t>& work = gr->m_pWork->m_Bits;
        uint64_t screen = 1469598103934665603ull;
        const sonar::gfx::Surface& sc = *gr->m_pPrimary;
        const Rect& v = gr->m_rcView;
        for (int y = v.top; y < v.bottom; ++y) {
            const uint8_t* row = sc.m_Bits.data() + static_cast<std::size_t>(y) * sc.Pitch() + 4 * v.left;
            screen = fnv1a(row, static_cast<std::size_t>(v.Width()) * 4, screen);
        }
        m_lines.push_back(m_name + " " + label + " " + hex(fnv1a(work.data(), work.size())) + " " + hex(screen));
    }
    /// What the host's paint shows: the screen brought up to date.
    void shown(const std::string& label) {
        gr->Redraw(0);
        check(label);
    }

    /// The work surface (8 bits) as an indexed image with the view's palette.
    [[nodiscard]] QImage image() const {
        const sonar::gfx::Surface& w = *gr->m_pWork;
        QImage img(w.Width(), w.Height(), QImage::Format_Indexed8);
        QVector<QRgb> colours(256);
        for (int i = 0; i < 256; ++i) {
            const COLORREF c = sonar::gfx::entry_colour(gr->m_Entries, i);
            colours[i] = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        }
        img.setColorTable(colours);
        for (int y = 0; y < w.Height(); ++y)
            std::copy_n(w.m_Bits.data() + static_cast<std::size_t>(y) * w.Pitch(), w.Width(), img.scanLine(y));
        return img;
    }

    /// Compares the checkpoints (and the whole picture when `withImage`) with the recorded ones,
    /// or records them.
    void compare(bool withImage = false) {
        const fs::path sums = fixture_dir() / "checksums.txt";
        const fs::path png = fixture_dir() / (m_name + ".png");
        std::vector<std::string> recorded;
        {
            std::ifstream in(sums);
            for (std::string line; std::getline(in, line);)
                if (!line.empty() && line[0] != '#') recorded.push_back(line);
        }
        std::vector<std::string> mine;
        std::vector<std::string> keep;
        for (const std::string& l : recorded) {
            if (l.rfind(m_name + " ", 0) == 0) mine.push_back(l);
            else keep.push_back(l);
        }
        if (recording()) {
            keep.insert(keep.end(), m_lines.begin(), m_lines.end());
            std::stable_sort(keep.begin(), keep.end(), [](const std::string& a, const std::string& b) {
                return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
            });
            fs::create_directories(fixture_dir());
            std::ofstream out(sums);
            out << "# scenario checkpoint work-surface-fnv1a64 view-on-screen-fnv1a64\n";
            for (const std::string& l : keep) out << l << '\n';
            if (withImage) {
                ASSERT_TRUE(image().save(QString::fromStdString(png.string()), "PNG"));
            }
            return;
        }
        ASSERT_FALSE(mine.empty()) << "no recorded pictures for " << m_name;
        EXPECT_EQ(m_lines.size(), mine.size());
        for (std::size_t i = 0; i < std::min(m_lines.size(), mine.size()); ++i) EXPECT_EQ(m_lines[i], mine[i]);
        if (withImage) {
            QImage want(QString::fromStdString(png.string()));
            ASSERT_FALSE(want.isNull()) << png;
            const QImage got = image();
            ASSERT_EQ(want.size(), got.size());
            int differ = 0;
            for (int y = 0; y < got.height(); ++y)
                for (int x = 0; x < got.width(); ++x) differ += want.pixelIndex(x, y) != got.pixelIndex(x, y);
            EXPECT_EQ(differ, 0) << "pixels differ from " << png;
            if (differ)
                got.save(QString::fromStdString((fs::current_path() / (m_name + "_drawn.png")).string()), "PNG");
        }
    }

    std::unique_ptr<CSonar> s;
    CSonarGr* gr = nullptr;

private:
    std::string m_name;
    std::vector<std::string> m_lines;
    int m_nPing = 0;
};

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::sensor::set_ui(&ui);
        sonar::set_services(&net);
        sonar::set_view_host(&host);
    }
    void TearDown() override {
        CSonarGr::s_nDisplayBits = 8;
        sonar::set_view_host(nullptr);
        sonar::set_services(nullptr);
        orvek::sensor::set_ui(nullptr);
    }
    display_test::BoxUi ui;
    display_test::NetServices net;
    /// A view of 200 x 150 pixels at (20, 12) in a main frame of 240 x 180: blits must land in the
    /// view's own part of the screen.
    display_test::PlacedView host{{20, 12, 220, 162}, 240, 180};
};

}  // namespace

TEST_F(PictureTest, PpiRotating) {
    Picture p("ppi_rotate");
    p.make(8);
    p.shown("redraw");
    p.sweep(0, 5.5, 35);
    p.check("pings35");
    p.sweep(192.5, 5.5, 35);
    p.check("pings70");
    p.s->UpdateGr(60, 0);  // the head line moves without a ping and is shown at once
    p.check("headline");
    p.ping(100);  // a jump: nothing drawn, the next wedge starts here
    p.sweep(104, 4, 10);
    p.check("after_jump");
    p.shown("shown");
    p.compare();
}

TEST_F(PictureTest, PpiSectorWithGridMarkersAndCursorLine) {
    Picture p("ppi_sector_overlays");
    p.make(8);
    p.sector_overlays(40, 100);
    p.sweep(-10, 3, 34);
    p.check("sweep_out");
    p.sweep(90, -4, 26);
    p.check("sweep_back");
    p.gr->m_arrMarkers[0]->m_bLineToCursor = 1;
    p.gr->TrackMouse(150, 40);
    p.gr->TrackMouse(140, 110);
    p.sweep(-14, 3, 10);
    p.check("cursor_line");
    p.s->SetGridSize(1);
    p.shown("grid_size");
    p.gr->Redraw(1);
    p.shown("full_redraw");
    p.sweep(0, 3, 20);
    p.check("after_redraw");
    p.compare(true);
}

TEST_F(PictureTest, PpiOriginsAndTheirClipping) {
    Picture p("ppi_origins");
    p.make(8);
    p.s->SetGrid(1);
    for (uint8_t origin : {0, 2, 3, 5, 7, 8}) {
        p.gr->m_nOrigin = origin;
        p.gr->Redraw(1);
        p.sweep(origin * 40.0, 6, 18);
        p.check("origin" + std::to_string(origin));
    }
    p.compare();
}

TEST_F(PictureTest, PpiZoomedAwayFromTheCentre) {
    Picture p("ppi_zoom_offcentre");
    p.make(8);
    p.s->SetGrid(1);
    p.markers();
    p.zoom({150, 40, 174, 58});
    p.shown("zoomed");
    const double c = p.s->m_pCfg->m_nSectorCentre, half = p.s->m_pCfg->m_nSectorSize / 2.0;
    p.sweep(c - half - 4, 2, static_cast<int>(half) + 6);
    p.check("pings");
    p.s->SetZoom(0);
    p.shown("unzoomed");
    p.sweep(0, 7, 20);
    p.check("pings_after");
    p.compare();
}

TEST_F(PictureTest, PpiZoomedAboutTheCentre) {
    Picture p("ppi_zoom_centre");
    p.make(8);
    p.s->SetGrid(1);
    p.markers(0.4);
    p.zoom({100, 65, 140, 95});
    p.shown("zoomed");
    p.sweep(0, 6.5, 60);
    p.check("pings");
    p.compare();
}

TEST_F(PictureTest, PpiSpeckleAtFastScan) {
    Picture p("ppi_speckle");
    p.make(8);
    p.s->m_pCfg->m_nScanRate = 0;
    p.s->SetGrid(1);
    p.sweep(0, 8, 30, 15, 40);
    p.check("pings");
    p.compare();
}

TEST_F(PictureTest, PpiOnTrueColourDisplays) {
    for (int bits : {16, 24, 32}) {
        Picture p("ppi_depth" + std::to_string(bits));
        p.make(bits);
        p.s->OnPaint(display_test::fake_view(1));  // builds the colour map
        p.sector_overlays(300, 120);
        p.sweep(240, 4, 20);
        p.check("pings");
        p.drag_box(60, 50, 80, 70);
        p.sweep(320, 4, 12);
        p.check("pings_under_box");
        p.s->SetPalette(2);
        p.shown("monochrome");
        p.sweep(0, -4, 12);
        p.check("pings_monochrome");
        p.compare();
    }
}

TEST_F(PictureTest, BScan) {
    Picture p("bscan");
    p.make(8);
    p.s->SetDisplayMode(1);
    p.gr->DrawSectorLines();
    p.s->SetGrid(1);
    p.markers();
    p.shown("overlays");
    p.sweep(-84, 4, 42);
    p.check("sweep_out");
    p.sweep(84, -3, 40);
    p.check("sweep_back");
    p.ping(176);
    p.ping(184);  // across the bearing behind the sector's centre: nothing drawn
    p.check("behind");
    p.zoom({60, 40, 90, 62});
    p.shown("zoomed");
    const double c = p.s->m_pCfg->m_nSectorCentre;
    p.sweep(c - 30, 2, 30);
    p.check("zoomed_pings");
    p.compare(true);
}

TEST_F(PictureTest, BScanOnATrueColourDisplay) {
    Picture p("bscan_depth32");
    p.make(32);
    p.s->OnPaint(display_test::fake_view(1));
    p.s->SetDisplayMode(1);
    p.gr->DrawSectorLines();
    p.s->SetGrid(1);
    p.markers();
    p.shown("overlays");
    p.sweep(-60, 4, 30);
    p.check("pings");
    p.compare();
}

TEST_F(PictureTest, SideScanAndAScan) {
    struct Case {
        uint8_t mode;
        const char* name;
        int pings, pingsUnderBox, zoomedPings;
        Rect zoom;
    } cases[] = {{2, "sidescan", 40, 10, 30, {70, 50, 110, 80}}, {3, "ascan", 5, 3, 4, {60, 40, 120, 85}}};
    for (const Case& c : cases) {
        for (int bits : {8, 32}) {
            Picture p(bits == 8 ? std::string(c.name) : std::string(c.name) + "_depth32");
            p.make(bits);
            p.s->OnPaint(display_test::fake_view(1));
            p.s->SetDisplayMode(c.mode);
            p.s->SetGrid(1);
            p.markers();
            p.shown("overlays");
            p.sweep(0, 1, c.pings);
            p.check("pings");
            p.drag_box(100, 80, 120, 92);
            p.sweep(0, 1, c.pingsUnderBox);
            p.check("pings_under_box");
            p.gr->CancelZoom();
            p.zoom(c.zoom);
            p.shown("zoomed");
            p.sweep(0, 1, c.zoomedPings);
            p.check("zoomed_pings");
            p.compare(bits == 8);
        }
    }
}

TEST_F(PictureTest, PalettesAndBorder) {
    Picture p("palettes");
    p.make(8);
    p.s->SetBorderColour(RGB(30, 30, 30));  // what the program gives a new document
    p.s->SetGrid(1);
    p.sweep(0, 6, 30);
    p.check("colour1");
    for (uint8_t scheme : {1, 2, 3, 1}) {
        p.s->SetPalette(scheme);
        p.s->OnPaint(display_test::fake_view(1));
        p.check("scheme" + std::to_string(scheme));
    }
    p.gr->Redraw(1);
    p.sweep(180, 6, 30);
    p.shown("colour2_redrawn");
    p.compare(true);
}

// Leaving "Colour 2" on a 256-colour display (a grey border, a B-scan with its labels on the system
// background colour and pings up to the display's edges): every scheme shows the same pixels.
TEST_F(PictureTest, LeavingColour2TouchesNoPixel) {
    Picture p("palettes_from_colour2");
    p.make(8);
    p.s->SetBorderColour(RGB(0x22, 0x22, 0x22));
    p.s->SetPalette(1);
    p.s->SetDisplayMode(1);
    p.gr->DrawSectorLines();
    p.s->SetGrid(1);
    p.sweep(-84, 4, 42);
    p.shown("colour2");
    const auto pixels = p.gr->m_pWork->m_Bits;
    for (uint8_t scheme : {2, 0, 3}) {
        p.s->SetPalette(scheme);
        p.s->OnPaint(display_test::fake_view(1));
        p.check("scheme" + std::to_string(scheme));
        EXPECT_EQ(p.gr->m_pWork->m_Bits, pixels) << "scheme " << int(scheme);
    }
    p.compare(true);
}

TEST_F(PictureTest, FrozenPictureGain) {
    Picture p("frozen_gain");
    p.make(8);
    p.s->SetGrid(1);
    p.markers();
    p.sweep(0, 6, 60);
    p.check("pings");
    p.gr->AdjustImageGain(20);
    p.check("gain_up");
    p.gr->AdjustImageGain(-35);
    p.check("gain_down");
    p.compare();
}

TEST_F(PictureTest, MovedAndResizedView) {
    Picture p("move_resize");
    p.make(8);
    p.s->SetGrid(1);
    p.sweep(0, 6, 30);
    p.check("pings");
    host.view = {30, 20, 230, 170};  // moved: the picture stays and is shown at the new place
    ASSERT_TRUE(p.gr->IsReady());
    p.shown("moved");
    p.sweep(180, 6, 10);
    p.check("moved_pings");
    host.view = {0, 0, 240, 180};  // resized: drawn again
    ASSERT_TRUE(p.gr->IsReady());
    p.shown("resized");
    p.sweep(0, 6, 30);
    p.check("resized_pings");
    p.compare();
}
