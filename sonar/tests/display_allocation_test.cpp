// Once a view exists, drawing a ping allocates nothing, in any display mode, with the grid, markers,
// the head line, the sector lines and a zoom box on it: every heap allocation of this program is
// counted while pings are drawn through the sonar's own path.
#include <gtest/gtest.h>

#include "display_fixture.hpp"
#include "sonar/view_host.hpp"
#include "testing/count_allocations.hpp"

using display_test::DisplayTest;

class AllocationTest : public DisplayTest {
protected:
    void TearDown() override {
        DisplayTest::TearDown();
        sonar::set_view_host(nullptr);
    }
    /// Heap allocations made by `count` pings from bearing `from` by `step` degrees.
    long pings(double from, double step, int count) {
        const long before = orvek::testing::AllocationCount();
        for (int i = 0; i < count; ++i) {
            uint8_t* line = s->m_pLink->m_Line.m_Samples;
            for (int k = 0; k < 400; ++k) line[k] = static_cast<uint8_t>(10 + (k / 3 + i * 7) % 118);
            s->UpdateGr(from + i * step, 1);
        }
        return orvek::testing::AllocationCount() - before;
    }
    display_test::PlacedView host{640, 480};
};

TEST_F(AllocationTest, APingAllocatesNothingOnceTheViewExists) {
    for (int bits : {8, 32}) {
        sonar::set_view_host(&host);
        make(bits);
        s->OnPaint(display_test::fake_view(1));
        for (uint8_t mode = 0; mode < 4; ++mode) {
            s->SetDisplayMode(mode);
            s->m_pCfg->m_nScanMode = mode == 2 ? 0 : 1;
            s->m_pCfg->m_nSectorCentre = 0;
            s->m_pCfg->m_nSectorSize = mode == 1 ? 180 : 90;
            gr->DrawSectorLines();
            s->SetGrid(1);
            for (int k = 0; k < 3; ++k) {
                auto* m = new CMarker;
                m->m_nSymbol = k + 2;  // the polylines and the label
                m->m_strLabel = "M" + std::to_string(k);
                gr->m_arrMarkers.push_back(m);
                gr->MoveMarker(m, {200 + 40 * k, 150 + 30 * k});
            }
            gr->StartZoomBox({300, 200});
            gr->TrackMouse(340, 230);
            pings(-40, 2.5, 5);  // the first pings may still size what the view keeps
            EXPECT_EQ(pings(-30, 2.5, 30), 0) << bits << " bits, display mode " << int(mode);
            EXPECT_EQ(pings(40, -2.5, 30), 0) << bits << " bits, display mode " << int(mode);
            gr->CancelZoom();
            s->RemoveAllMarkers();
        }
        s.reset();
    }
}
