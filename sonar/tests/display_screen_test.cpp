// What the screen shows: a view's blit converts only what changed since its last one, yet after every
// step the view's part of the screen is its whole work surface converted, whatever happened in
// between (pings in every mode, overlays, zoom boxes, scheme changes, redraws, moves, and another
// view's blits over the same part of the screen).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "display_fixture.hpp"
#include "sonar/view_host.hpp"

namespace {

using sonar::gfx::Rect;

/// Two views in a main frame of 420 x 170, each where the test puts it (a hidden one wherever its
/// frame lays it out).
struct TwoViews : sonar::ViewHost {
    std::map<QWidget*, Rect> where;
    std::map<QWidget*, bool> hidden;
    bool Geometry(QWidget* view, sonar::ViewGeometry& g) override {
        auto it = where.find(view);
        if (it == where.end()) return false;
        g.rcView = it->second;
        g.bShown = !hidden[view];
        g.nFrameWidth = 420;
        g.nFrameHeight = 170;
        g.nScreenWidth = 1024;
        g.nScreenHeight = 768;
        return true;
    }
};

class ScreenTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        orvek::sensor::set_ui(&ui);
        sonar::set_services(&net);
        sonar::set_view_host(&host);
        CSonarGr::s_nDisplayBits = GetParam();
        host.where[display_test::fake_view(1)] = {0, 0, 200, 150};
        host.where[display_test::fake_view(2)] = {210, 10, 410, 160};
        for (int i = 0; i < 2; ++i) {
            sonars[i] = std::make_unique<CSonar>();
            ASSERT_EQ(sonars[i]->SetAddressId(const_cast<char*>("")), 1);
            ASSERT_EQ(sonars[i]->StartSensor(display_test::fake_view(i + 1), nullptr), 1);
            sonars[i]->OnPaint(display_test::fake_view(i + 1));
        }
    }
    void TearDown() override {
        for (auto& s : sonars) s.reset();
        CSonarGr::s_nDisplayBits = 8;
        sonar::set_view_host(nullptr);
        sonar::set_services(nullptr);
        orvek::sensor::set_ui(nullptr);
    }

    /// The view's part of the screen against its work surface converted whole.
    ::testing::AssertionResult shows_its_picture(CSonarGr& gr) {
        sonar::gfx::Surface whole(420, 170, 32);
        whole.Blt(gr.m_rcView, *gr.m_pWork, {0, 0, gr.m_rcView.Width(), gr.m_rcView.Height()});
        for (int y = std::max(gr.m_rcView.top, 0); y < std::min(gr.m_rcView.bottom, 170); ++y)
            for (int x = std::max(gr.m_rcView.left, 0); x < std::min(gr.m_rcView.right, 420); ++x)
                if (gr.m_pPrimary->ReadPixel(x, y) != whole.ReadPixel(x, y))
                    return ::testing::AssertionFailure() << "screen differs at " << x << ", " << y;
        return ::testing::AssertionSuccess();
    }

    display_test::BoxUi ui;
    display_test::NetServices net;
    TwoViews host;
    std::unique_ptr<CSonar> sonars[2];
};

}  // namespace

TEST_P(ScreenTest, EachBlitLeavesTheViewsWholePictureOnTheScreen) {
    std::minstd_rand r(41);
    auto any = [&](int n) { return static_cast<int>(r() % static_cast<unsigned>(n)); };
    double bearing[2] = {0, 0};
    std::string done;
    for (int step = 0; step < 260; ++step) {
        const int i = any(2);
        CSonar& s = *sonars[i];
        CSonarGr& gr = *s.m_pGr;
        QWidget* view = display_test::fake_view(i + 1);
        switch (any(12)) {
        case 0:
        case 1:
        case 2:
            for (int k = 0; k < 6; ++k) {
                for (int n = 0; n < 400; ++n)
                    s.m_pLink->m_Line.m_Samples[n] = static_cast<uint8_t>(10 + (n + step * 3 + k) % 118);
                bearing[i] += any(2) ? 2.5 : -2.5;
                s.UpdateGr(bearing[i], 1);
            }
            done = "pings";
            break;
        case 3:
            s.SetDisplayMode(static_cast<uint8_t>(any(4)));
            done = "display mode";
            break;
        case 4:
            s.SetGrid(gr.m_bGrid ? 0 : 1);
            done = "grid";
            break;
        case 5: {
            auto* m = new CMarker;
            gr.m_arrMarkers.push_back(m);
            gr.MoveMarker(m, {any(200), any(150)});
            done = "marker";
            break;
        }
        case 6:
            if (gr.m_bZoomBox) {
                gr.CancelZoom();
            } else {
                gr.StartZoomBox({any(200), any(150)});
                gr.TrackMouse(any(200), any(150));
            }
            done = "zoom box";
            break;
        case 7:
            s.SetPalette(static_cast<uint8_t>(any(4)));
            done = "scheme";
            break;
        case 8:
            gr.Redraw(1);
            done = "full redraw";
            break;
        case 9: {  // moved (kept its size), now and then over the other view
            const int x = any(3) == 0 ? 120 + any(60) : (i == 0 ? any(10) : 210 + any(10)), y = any(20);
            host.where[view] = {x, y, x + 200, y + 150};
            ASSERT_TRUE(gr.IsReady());
            done = "moved";
            break;
        }
        case 10:
            gr.AdjustImageGain(any(2) ? 10 : -10);
            done = "gain";
            break;
        default:
            s.SetBorderColour(RGB(any(256), any(256), any(256)));
            done = "border colour";
            break;
        }
        s.OnPaint(view);  // the host's paint: the palette, then the picture shown
        ASSERT_TRUE(shows_its_picture(gr)) << "view " << i + 1 << " after " << done << ", step " << step;
    }
}

// Two documents in tabs: their views lie on the same part of the screen, and the one behind is
// hidden, laid out by its frame at a size of its own (even an empty one). It is no resize and no
// failure: it keeps its picture and goes on drawing its pings into it, shows nothing over the view
// in front, and shown again it shows its picture whole.
TEST_P(ScreenTest, AViewBehindAnotherKeepsItsPictureAndLeavesTheScreenToIt) {
    QWidget* front = display_test::fake_view(2);
    QWidget* behind = display_test::fake_view(1);
    host.where[front] = host.where[behind] = {0, 0, 200, 150};
    CSonar& back = *sonars[0];
    CSonar& shown = *sonars[1];
    auto ping = [](CSonar& s, int k) {
        for (int n = 0; n < 400; ++n) s.m_pLink->m_Line.m_Samples[n] = static_cast<uint8_t>(10 + (n + k) % 118);
        s.UpdateGr(k * 2.0, 1);
    };
    for (int k = 0; k < 20; ++k) ping(back, k);
    back.OnPaint(behind);
    const sonar::gfx::Surface* work = back.m_pGr->m_pWork.get();
    host.hidden[behind] = true;
    for (const Rect& laidOut : {Rect{4, 24, 116, 24}, Rect{0, 0, 0, 0}}) {
        host.where[behind] = laidOut;
        for (int k = 0; k < 20; ++k) {
            ping(back, 20 + k);
            ping(shown, k);
        }
        shown.OnPaint(front);
        back.OnPaint(behind);
        EXPECT_EQ(back.m_pGr->m_pWork.get(), work) << "the surface was made anew";
        EXPECT_TRUE(back.m_pGr->m_bReady);
        ASSERT_TRUE(shows_its_picture(*shown.m_pGr)) << "the view behind drew over the one in front";
    }
    EXPECT_EQ(back.LastStatus().find("FATAL"), std::string::npos) << back.LastStatus();
    EXPECT_EQ(back.m_pGr->m_rcView, (Rect{0, 0, 200, 150}));
    // In front again, at its place and size: its picture as drawn (the pings of its time behind too).
    host.hidden[behind] = false;
    host.where[behind] = {0, 0, 200, 150};
    back.OnPaint(behind);
    EXPECT_EQ(back.m_pGr->m_pWork.get(), work);
    EXPECT_TRUE(shows_its_picture(*back.m_pGr));
}

INSTANTIATE_TEST_SUITE_P(Depths, ScreenTest, ::testing::Values(8, 32),
                         [](const ::testing::TestParamInfo<int>& p) { return "Bits" + std::to_string(p.param); });
