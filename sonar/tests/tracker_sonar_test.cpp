// The target tracker inside the sonar: pings of the sonar reach it, its markers move on their own
// view, and closing a view or the sonar lets go of the markers before they are deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "display_fixture.hpp"
#include "sonar/marker.hpp"
#include "sonar/target_tracker.hpp"

namespace {

struct CountingLink : sonar::TrackerLink {
    std::vector<std::string> sent;
    int Publish(const char*, const char*, const msgfmt*, uint32_t) override { return 1; }
    int Unpublish(const char*, const char*) override { return 1; }
    int Send(const char* m, const char* s, const void*, uint32_t length) override {
        sent.push_back(std::string(m) + "@" + s + ":" + std::to_string(length));
        return 1;
    }
};

class TrackerSonarTest : public display_test::DisplayTest {
protected:
    CMarker* tracked_marker() {
        auto* m = new CMarker;
        m->m_strLabel = "M1";
        m->m_dRange = 5.0;
        m->m_dBearing = 90.0;
        m->m_bTracking = 1;
        gr->m_arrMarkers.push_back(m);
        EXPECT_EQ(s->m_Tracker.TrackMarker(m, 1), 1);
        return m;
    }
    CountingLink link;
};

TEST_F(TrackerSonarTest, PingsReachTheTrackerAndItsMarkerMovesOnItsView) {
    make();
    s->m_Tracker.SetLink(&link);
    CMarker* m = tracked_marker();
    s->UpdateImage(1);
    {
        std::lock_guard l(s->m_Tracker.m_Lock);
        unsigned cells = 0;
        for (unsigned n : s->m_Tracker.m_nHistogram) cells += n;
        EXPECT_EQ(cells, 400u);  // every cell of the ping was counted
    }
    EXPECT_EQ(link.sent, (std::vector<std::string>{"RAW~RangeBearing@M1:56", "PRX~PositionOffset@M1:168"}));
    CSonarGr::Point p;
    gr->PolarToScreen(5.0, 90.0, &p);
    EXPECT_EQ(m->m_ptScreen, p);
    // Closing the view untracks its markers: the tracker keeps no pointer to them or to the view.
    ASSERT_EQ(s->EndSensor(display_test::fake_view(1)), 1);
    std::lock_guard l(s->m_Tracker.m_Lock);
    EXPECT_TRUE(s->m_Tracker.m_arrMarkers.empty());
    EXPECT_TRUE(s->m_Tracker.m_arrTargets.empty());
    EXPECT_EQ(s->m_Tracker.m_pGr, nullptr);
}

TEST_F(TrackerSonarTest, TrackerTextsReachTheStatusLine) {
    make();
    s->m_Tracker.SetLink(&link);
    tracked_marker();
    s->UpdateImage(1);
    s->UpdateStatusBar();
    EXPECT_EQ(s->LastStatus(), sonar::kTextTrackingInit);
    EXPECT_TRUE(s->m_Tracker.m_strLastStatus.empty());  // shown once
    // With a match quality every text carries it, and an idle turn says "Tracking...".
    s->m_Tracker.m_strLastQc = "[QC:099%]";
    s->UpdateStatusBar();
    EXPECT_EQ(s->LastStatus(), "[QC:099%]Tracking...");
    s->StatusMsg("WARNING:x");
    EXPECT_EQ(s->LastStatus(), "[QC:099%]WARNING:x");
}

TEST_F(TrackerSonarTest, ASonarThatIsTrackingCanBeDestroyed) {
    make();
    s->m_Tracker.SetLink(&link);
    tracked_marker();
    // Four lines a ping: past the marker twice, then scans are asked for on every ping.
    for (int i = 0; i < 160; ++i) {
        const int line = (i * 4) % 256;
        s->m_pLink->m_Line.m_nHeadBearing = static_cast<uint16_t>(line * 4);
        std::memset(s->m_pLink->m_Line.m_Samples, line >= 60 && line <= 68 ? 200 : 0, 400);
        s->UpdateImage(1);
    }
    EXPECT_TRUE(s->m_Tracker.WorkerRunning());
    {
        std::lock_guard l(s->m_Tracker.m_Lock);
        EXPECT_EQ(s->m_Tracker.m_nSweepState, 0);
    }
    s.reset();  // views, markers and the worker go without a use of a freed marker
}

}  // namespace
