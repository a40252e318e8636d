// Target tracker: the bit image and sweep detection, blobs, matching and smoothing, the outputs
// and their layouts, the worker on synthetic pings, switching on and off.
#include <limits>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "schemix/msgfmt.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/geometry.hpp"
#include "sonar/marker.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/target_tracker.hpp"
#include "box_ui.hpp"

namespace {

using namespace sonar;

/// Records the broker calls instead of making them.
struct FakeLink : TrackerLink {
    struct Sent {
        std::string message, subKey;
        std::vector<uint8_t> body;
    };
    std::vector<std::string> published, unpublished;
    std::vector<Sent> sent;
    std::mutex lock;
    int publishResult = 1;
    int Publish(const char* m, const char* s, const msgfmt*, uint32_t) override {
        std::lock_guard l(lock);
        published.push_back(std::string(m) + "@" + s);
        return publishResult;
    }
    int Unpublish(const char* m, const char* s) override {
        std::lock_guard l(lock);
        unpublished.push_back(std::string(m) + "@" + s);
        return 1;
    }
    int Send(const char* m, const char* s, const void* data, uint32_t length) override {
        std::lock_guard l(lock);
        const auto* p = static_cast<const uint8_t*>(data);
        sent.push_back({m, s, std::vector<uint8_t>(p, p + length)});
        return 1;
    }
    std::size_t count() {
        std::lock_guard l(lock);
        return sent.size();
    }
};

template <typename T>
T at(const std::vector<uint8_t>& b, std::size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}
template <typename T>
T at(const uint8_t* b, std::size_t offset) {
    T v;
    std::memcpy(&v, b + offset, sizeof v);
    return v;
}

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::sensor::set_ui(&ui);
        t = std::make_unique<CTargetTracker>();
        t->SetLink(&link);
        marker.m_strLabel = "M1";
    }
    void TearDown() override {
        t.reset();
        orvek::sensor::set_ui(nullptr);
    }
    /// Sets cell x of image line y.
    void set(int y, int x) { t->m_Image[y][x / 8] |= static_cast<uint8_t>(1u << (x % 8)); }
    /// A tracker running over a 0 to 10 m window (2.5 cm cells), without the worker's scans.
    void running() {
        std::lock_guard l(t->m_Lock);
        t->m_bEnabled = 1;
        t->m_nSweepState = 0;
        t->m_dRangeCellSize = 2.5;
        t->m_nStartRange = 0;
    }
    /// A tracked target for the marker at (range, bearing), on the target list only.
    CTarget* target(double range, double bearing) {
        auto* tg = new CTarget;
        tg->m_pMarker = &marker;
        tg->m_dRange = tg->m_dRefRange = range;
        tg->m_dBearing = tg->m_dRefBearing = bearing;
        tg->m_nLine = static_cast<int>(bearing / 360.0 * 256) % 256;
        tg->m_dTime = TimeNowSeconds();
        t->m_arrTargets.push_back(tg);
        return tg;
    }
    CTarget* blob(double range, double bearing, double size, int pixels = 10) {
        auto* b = new CTarget;
        b->m_dRange = range;
        b->m_dBearing = bearing;
        b->m_dSize = size;
        b->m_nPixels = pixels;
        t->m_arrBlobs.push_back(b);
        return b;
    }
    std::vector<uint8_t> samples(uint8_t level, int from = 0, int to = 400, int count = 400) {
        std::vector<uint8_t> s(static_cast<std::size_t>(count), 0);
        for (int i = from; i < to && i < count; ++i) s[static_cast<std::size_t>(i)] = level;
        return s;
    }

    BoxUi ui;
    FakeLink link;
    CMarker marker;
    std::unique_ptr<CTargetTracker> t;
};

// --- Geometry helpers, time -----------------------------------------------------------------------------
TEST(TrackerTime, TargetAgeIsWholeSecondsSinceTheUpdate) {
    CTarget tg;
    tg.m_dTime = TimeNowSeconds() - 3.7;
    EXPECT_EQ(TargetAge(tg), 3);
    tg.m_dTime = TimeNowSeconds() + 5.0;
    EXPECT_LE(TargetAge(tg), 0);
}

// --- Image ------------------------------------------------------------------------------------------------
TEST_F(TrackerTest, PingSetsCellsAtTheThresholdAndSamplesByIndex) {
    t->EnableTracking(1);
    // 200 samples over 400 cells: cell c takes sample c / 2. Threshold 8: an echo is 100 or more.
    std::vector<uint8_t> s(200, 0);
    s[10] = 100;   // cells 20, 21
    s[11] = 99;    // cells 22, 23: below the threshold
    s[150] = 255;  // cells 300, 301
    t->AddPing(400, s.data(), 200, 0, 1000);
    std::lock_guard l(t->m_Lock);
    const int line = 100;
    for (int c : {20, 21, 300, 301}) EXPECT_TRUE(t->Cell(line, c)) << c;
    for (int c : {19, 22, 23, 299, 302}) EXPECT_FALSE(t->Cell(line, c)) << c;
    EXPECT_EQ(t->m_Image[line][20 / 8], 0x30);  // bits 4 and 5 of byte 2
    EXPECT_EQ(t->m_nStartRange, 0);
    EXPECT_DOUBLE_EQ(t->m_dRangeCellSize, 2.5);
    // Histogram of the 400 cells: two of 99, two of 100, two of 255 (in the last bin).
    EXPECT_EQ(t->m_nHistogram[0], 394u);
    EXPECT_EQ(t->m_nHistogram[9], 2u);
    EXPECT_EQ(t->m_nHistogram[10], 2u);
    EXPECT_EQ(t->m_nHistogram[11], 2u);
}

// A zoomed view narrows the head's receive window: the image keeps the ranges its sweep began with,
// and every ping's samples land at the cells of their own ranges.
TEST_F(TrackerTest, AZoomedPingLandsAtTheCellsOfItsOwnRanges) {
    struct Case {
        int frameStart, frameEnd;    // window of the sweep's first ping, cm
        int windowStart, windowEnd;  // window of the zoomed ping, cm
        double echo;                 // range of its one echo sample, m
    } cases[] = {
        {0, 1000, 0, 1000, 4.0},    // not zoomed
        {0, 1000, 100, 600, 4.0},   // zoomed in after the sweep began (6.0 m before the fix)
        {0, 1000, 350, 450, 4.0},   // a 1 m band: the echo sample covers less than a cell
        {250, 750, 250, 750, 5.0},  // begun while zoomed: the image starts at a whole metre (4.5 m before)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.windowStart) + ".." + std::to_string(c.windowEnd));
        t = std::make_unique<CTargetTracker>();
        t->SetLink(&link);
        t->EnableTracking(1);
        const auto none = samples(0);
        t->AddPing(0, none.data(), 400, c.frameStart, c.frameEnd);
        const int index = static_cast<int>((c.echo * 100 - c.windowStart) * 400 / (c.windowEnd - c.windowStart));
        const auto echo = samples(200, index, index + 1);
        t->AddPing(40 * 4, echo.data(), 400, c.windowStart, c.windowEnd);
        std::lock_guard l(t->m_Lock);
        const double cell = t->m_dRangeCellSize / 100.0, sample = (c.windowEnd - c.windowStart) / 400.0 / 100.0;
        int set = 0;
        for (int x = 0; x < kTrackCells; ++x) {
            if (!t->Cell(40, x)) continue;
            ++set;
            const double range = x * t->m_dRangeCellSize / 100.0 + t->m_nStartRange;  // as the matcher reads it
            EXPECT_GE(range, c.echo - cell - 1e-9) << x;
            EXPECT_LE(range, c.echo + sample + 1e-9) << x;
        }
        EXPECT_GE(set, 1);
    }
}

TEST_F(TrackerTest, StepAcrossLineZeroFillsEveryPassedLineAndPassesATargetOnLineZero) {
    t->TrackMarker(&marker, 1);  // marker at bearing 0: its target lies on line 0
    const auto echo = samples(200, 100, 110);
    const auto none = samples(0);
    t->AddPing(254 * 4, none.data(), 400, 0, 1000);  // sweep state 1 -> 3 at line 254
    {
        std::lock_guard l(t->m_Lock);
        EXPECT_EQ(t->m_nSweepState, 3);
    }
    t->AddPing(2 * 4, echo.data(), 400, 0, 1000);
    std::lock_guard l(t->m_Lock);
    for (int line : {255, 0, 1, 2}) EXPECT_TRUE(t->Cell(line, 105)) << line;
    for (int line : {254, 3}) EXPECT_FALSE(t->Cell(line, 105)) << line;
    EXPECT_EQ(t->m_nSweepState, 4);  // the first target was passed
    EXPECT_EQ(t->m_strLastStatus, kTextTrackingInit);
}

TEST_F(TrackerTest, SweepGoesFromInitialisingToRunningAfterTwoPasses) {
    marker.m_dBearing = 90.0;  // line 64
    t->TrackMarker(&marker, 1);
    const auto none = samples(0);
    std::vector<int> states;
    // One line per ping, twice round.
    for (int i = 0; i < 2 * 256 + 80; ++i) {
        t->AddPing((i * 4) % 1024, none.data(), 400, 0, 1000);
        std::lock_guard l(t->m_Lock);
        if (states.empty() || states.back() != t->m_nSweepState) states.push_back(t->m_nSweepState);
    }
    EXPECT_EQ(states, (std::vector<int>{3, 4, 0}));
    std::lock_guard l(t->m_Lock);
    EXPECT_EQ(t->m_nSweepsToWait, 0);         // six scan requests counted down
    EXPECT_TRUE(t->m_strLastStatus.empty());  // running: no initialising text
}

TEST_F(TrackerTest, PassedFirstTargetOnPlainAndWrappingSteps) {
    target(5.0, 90.0);  // line 64
    struct Case {
        int a, b, passed;
    } cases[] = {{60, 64, 1}, {64, 70, 1}, {70, 60, 1}, {65, 70, 0}, {250, 10, 0}};
    for (const Case& c : cases) EXPECT_EQ(t->PassedFirstTarget(c.a, c.b), c.passed) << c.a << "-" << c.b;
    t->m_arrTargets.front()->m_nLine = 0;
    EXPECT_EQ(t->PassedFirstTarget(254, 2), 1);
    EXPECT_EQ(t->PassedFirstTarget(2, 254), 1);
    t->m_arrTargets.front()->m_nLine = 128;
    EXPECT_EQ(t->PassedFirstTarget(254, 2), 0);
}

// --- Blobs ------------------------------------------------------------------------------------------------
TEST_F(TrackerTest, SmallBlobsAreDroppedByTheSweepState) {
    struct Case {
        int state, cells;
        bool kept;
    } cases[] = {{0, 5, false}, {0, 6, true}, {3, 2, false}, {3, 3, true}};
    for (const Case& c : cases) {
        std::lock_guard l(t->m_Lock);
        std::memset(t->m_Image, 0, sizeof t->m_Image);
        t->m_nSweepState = c.state;
        t->m_nCurLine = 200;
        for (int x = 100; x < 100 + c.cells; ++x) set(20, x);
        t->ProcessScan();
        ASSERT_EQ(t->m_arrBlobs.size(), c.kept ? 1u : 0u) << c.state << "/" << c.cells;
        if (c.kept) {
            const CTarget& b = *t->m_arrBlobs.front();
            EXPECT_EQ(b.m_nPixels, c.cells);
            EXPECT_EQ(b.m_nXMin, 100);
            EXPECT_EQ(b.m_nXMax, 100 + c.cells - 1);
            EXPECT_EQ(b.m_nLine, 20);
        }
    }
}

TEST_F(TrackerTest, BlobAcrossLineZeroHasItsCentreOnLineZero) {
    std::lock_guard l(t->m_Lock);
    t->m_nSweepState = 3;
    t->m_nCurLine = 128;
    for (int y : {254, 255, 0, 1, 2})
        for (int x = 50; x < 53; ++x) set(y, x);
    t->ProcessScan();
    ASSERT_EQ(t->m_arrBlobs.size(), 1u);
    const CTarget& b = *t->m_arrBlobs.front();
    EXPECT_EQ(b.m_nPixels, 15);
    EXPECT_EQ(b.m_nLine, 0);
    EXPECT_EQ(b.m_nX, 51);
}

TEST_F(TrackerTest, AFullImageIsTooBigRaisesTheThresholdAndClearsTheImage) {
    for (uint32_t start : {8u, 10u}) {
        std::lock_guard l(t->m_Lock);
        std::memset(t->m_Image, 0xFF, sizeof t->m_Image);
        t->m_nImageThreshold = start;
        t->m_nSweepState = 0;
        t->m_bAbort = 0;
        t->ProcessScan();
        EXPECT_EQ(t->m_strStatus, kTextTargetsTooBig);
        EXPECT_EQ(t->m_nImageThreshold, start < 10 ? start + 1 : 10u);
        EXPECT_EQ(t->m_nSweepState, 1);
        EXPECT_EQ(t->m_bAbort, 1);
        for (int y = 0; y < kTrackLines; ++y)
            for (int x = 0; x < kTrackCells; ++x) ASSERT_FALSE(t->Cell(y, x));
    }
}

TEST_F(TrackerTest, FiveHundredBlobsAtMost) {
    std::lock_guard l(t->m_Lock);
    t->m_nSweepState = 3;
    t->m_nCurLine = 0;
    // 600 separate 3-cell blobs: 12 per line on 50 lines, two lines apart.
    for (int k = 0; k < 600; ++k) {
        const int y = (k / 12) * 4 + 10, x = (k % 12) * 30;
        for (int i = 0; i < 3; ++i) set(y, x + i);
    }
    t->ProcessScan();
    EXPECT_EQ(t->m_arrBlobs.size(), 500u);
}

// --- Matching ---------------------------------------------------------------------------------------------
TEST_F(TrackerTest, BlobMatchesANearbyTargetAndMovesItsReference) {
    CSonarGr gr(nullptr);
    t->SetDisplay(&gr);
    running();
    std::lock_guard l(t->m_Lock);
    CTarget* tg = target(5.0, 90.0);
    t->m_nCurLine = 192;
    for (int y : {63, 64, 65})
        for (int x = 198; x <= 202; ++x) set(y, x);
    t->ProcessScan();
    ASSERT_EQ(t->m_arrBlobs.size(), 1u);
    const CTarget& b = *t->m_arrBlobs.front();
    EXPECT_DOUBLE_EQ(b.m_dRange, 5.0);
    EXPECT_DOUBLE_EQ(b.m_dBearing, 90.703125);
    EXPECT_DOUBLE_EQ(b.m_dSize, 0.1);
    EXPECT_EQ(b.m_nPixels, 0);  // taken by the target
    // dist = 2 x 5 x sin(0.3515625 deg) = 0.061359; D = 20 m; score 0.99693.
    EXPECT_EQ(t->m_strQc, "[QC:099%]");
    EXPECT_DOUBLE_EQ(tg->m_dRange, 5.0);
    EXPECT_DOUBLE_EQ(tg->m_dBearing, 90.703125);
    EXPECT_DOUBLE_EQ(tg->m_dRefBearing, 90.703125);
    EXPECT_EQ(tg->m_nLine, 64);
    EXPECT_EQ(tg->m_nX, 200);
    EXPECT_EQ(tg->m_nMatches, 2);
    EXPECT_EQ(tg->m_bUpdated, 1);
    EXPECT_EQ(marker.m_bLost, 0);
    t->SetDisplay(nullptr);
}

TEST_F(TrackerTest, ATargetSevenLinesFromTheHeadDefersMatching) {
    running();
    std::lock_guard l(t->m_Lock);
    CTarget* tg = target(5.0, 90.0);  // line 64
    blob(5.0, 90.7, 0.0);
    for (int cur : {71, 57, 64}) {
        t->m_nCurLine = cur;
        t->MatchTargets();
        EXPECT_TRUE(t->m_strQc.empty()) << cur;
        EXPECT_EQ(tg->m_nMatches, 1) << cur;
    }
    t->m_nCurLine = 72;
    t->MatchTargets();
    EXPECT_EQ(tg->m_nMatches, 2);
}

TEST_F(TrackerTest, SpeedLimitRefusesABlobTooFarForTheTargetsAge) {
    marker.m_nQcFilter = 10;
    running();
    std::lock_guard l(t->m_Lock);
    CTarget* tg = target(5.0, 90.0);
    tg->m_dTime = TimeNowSeconds() - 3.5;  // updated 3 s ago
    blob(15.0, 90.0, 0.0);                 // 10 m away
    double best = 0.0, own = 0.0;
    marker.m_nMaxSpeed = 2;
    EXPECT_EQ(t->FindBestBlob(tg, &best, &own), nullptr);
    marker.m_nMaxSpeed = 4;
    EXPECT_NE(t->FindBestBlob(tg, &best, &own), nullptr);
    EXPECT_NEAR(own, 0.5, 1e-12);  // (20 - 10) / 20
    EXPECT_NEAR(best, 0.5, 1e-12);
    // A blob at the target itself is never refused by age (no distance).
    tg->m_dTime = TimeNowSeconds();
    t->m_arrBlobs.front()->m_dRange = 5.0;
    EXPECT_NE(t->FindBestBlob(tg, &best, &own), nullptr);
}

TEST_F(TrackerTest, ABlobOfTwiceTheSizeScoresHalf) {
    marker.m_nQcFilter = 0;
    running();
    std::lock_guard l(t->m_Lock);
    CTarget* tg = target(5.0, 90.0);
    tg->m_dSize = 1.0;
    CTarget* right = blob(6.0, 90.0, 1.0);
    double best = 0.0, same = 0.0, twice = 0.0;
    ASSERT_EQ(t->FindBestBlob(tg, &best, &same), right);
    right->m_dSize = 2.0;
    ASSERT_EQ(t->FindBestBlob(tg, &best, &twice), right);
    EXPECT_NEAR(same, 0.95, 1e-12);
    EXPECT_NEAR(twice, same / 2.0, 1e-12);
    // The better of two blobs is taken; a score at the QC filter is not.
    CTarget* near = blob(5.5, 90.0, 1.0);
    EXPECT_EQ(t->FindBestBlob(tg, &best, &same), near);
    marker.m_nQcFilter = 98;
    EXPECT_EQ(t->FindBestBlob(tg, &best, &same), nullptr);
}

TEST_F(TrackerTest, AnotherTargetsGoodMatchDoesNotMoveAPoorlyMatchedReference) {
    CMarker second;
    second.m_strLabel = "M2";
    second.m_nQcFilter = 10;
    running();
    std::lock_guard l(t->m_Lock);
    target(5.0, 90.0);  // matched at 0.99
    auto* poor = new CTarget;
    poor->m_pMarker = &second;
    poor->m_dRange = poor->m_dRefRange = 5.0;
    poor->m_dBearing = poor->m_dRefBearing = 270.0;
    poor->m_nLine = 192;
    t->m_arrTargets.push_back(poor);
    // Matching places the blobs by their cells: 5 m at 90.7 and 9 m at 270.7 degrees.
    blob(0, 0, 0)->m_nX = 200;
    t->m_arrBlobs.back()->m_nLine = 64;
    blob(0, 0, 0)->m_nX = 360;  // 4 m from the second target: score 0.8
    t->m_arrBlobs.back()->m_nLine = 192;
    t->m_nCurLine = 128;
    t->MatchTargets();
    EXPECT_DOUBLE_EQ(poor->m_dRange, 9.0);
    EXPECT_DOUBLE_EQ(poor->m_dRefRange, 5.0);
}

TEST_F(TrackerTest, ATargetWithoutABlobIsLostAndSentAsNotValid) {
    running();
    std::lock_guard l(t->m_Lock);
    CTarget* tg = target(5.0, 90.0);
    tg->m_bUpdated = 0;
    t->m_nCurLine = 192;
    t->MatchTargets();
    EXPECT_EQ(marker.m_bLost, 1);
    EXPECT_EQ(tg->m_bUpdated, 1);
    EXPECT_EQ(t->m_strQc, "[QC:000%]");
    uint8_t rb[56];
    t->RangeBearingBody(*tg, 90.0, rb);
    EXPECT_EQ(at<int32_t>(rb, 16), 0);
    uint8_t po[168];
    t->m_bPositionSeen = 1;
    t->PositionOffsetBody(*tg, po);
    EXPECT_EQ(at<int32_t>(po, 164), 0);
}

// --- Smoothing --------------------------------------------------------------------------------------------
TEST_F(TrackerTest, SmoothingWeighsTheNewestMeasurementMost) {
    std::lock_guard l(t->m_Lock);
    CTarget* tg = target(10.0, 30.0);
    marker.m_nSmoothing = 2;
    t->SmoothTarget(tg);
    EXPECT_NEAR(tg->m_dRange, 10.0, 1e-6);
    EXPECT_NEAR(tg->m_dBearing, 30.0, 1e-6);
    // Weights 1 (older) and 2 (newest): (1 x 10 + 2 x 12) / 3 along the same bearing.
    tg->m_dRange = 12.0;
    t->SmoothTarget(tg);
    EXPECT_NEAR(tg->m_dRange, 34.0 / 3.0, 1e-3);
    EXPECT_NEAR(tg->m_dBearing, 30.0, 1e-6);
    EXPECT_EQ(tg->m_bHistoryFull, 1);
    // A count above 10 is held at 10 in the marker; a count of 1 smooths nothing.
    marker.m_nSmoothing = 25;
    t->SmoothTarget(tg);
    EXPECT_EQ(marker.m_nSmoothing, 10);
    marker.m_nSmoothing = 1;
    tg->m_dRange = 20.0;
    t->SmoothTarget(tg);
    EXPECT_EQ(tg->m_dRange, 20.0);
}

// --- Outputs ----------------------------------------------------------------------------------------------
TEST(TrackerLayouts, DeclaredLayoutsHaveTheirFieldsAlignmentAndSize) {
    struct Want {
        const msgfmt* f;
        unsigned count, size;
        std::vector<std::pair<unsigned, std::string>> names;  // field record index, name
    } wants[] = {
        {RangeBearingLayout(), 9, 56, {{0, "dTime"}, {3, "sID"}, {7, "dQuality"}, {8, "lMode"}}},
        {TrackerPositionOffsetLayout(),
         39,
         168,
         {{1, "Available"}, {2, "Position"}, {19, "FilteredPosition"}, {36, "GridHeading"}, {38, "Valid"}}},
    };
    for (const Want& w : wants) {
        ASSERT_NE(w.f, nullptr);
        EXPECT_EQ(w.f->alignment, 4);
        EXPECT_EQ(w.f->size, w.size);
        ASSERT_EQ(w.f->count, w.count);
        const msgfield* fields = SchemixFieldRecords(w.f);
        for (const auto& [i, name] : w.names) EXPECT_STREQ(SchemixNamePool(w.f) + fields[i].name, name.c_str());
    }
    const msgfield* rb = SchemixFieldRecords(RangeBearingLayout());
    EXPECT_EQ(rb[0].purpose, FP_GPS);
    EXPECT_EQ(rb[3].offset, 20);
    EXPECT_EQ(rb[8].offset, 52);
    const msgfield* po = SchemixFieldRecords(TrackerPositionOffsetLayout());
    EXPECT_EQ(po[36].purpose, FP_HEADING);
    EXPECT_EQ(po[38].offset, 164);
}

TEST_F(TrackerTest, RangeBearingBodyCarriesTheTarget) {
    marker.m_strLabel = "M123";
    CTarget* tg = target(12.5, 271.25);
    tg->m_dTime = 1234.5;
    uint8_t b[56];
    t->RangeBearingBody(*tg, 75.0, b);
    EXPECT_EQ(at<double>(b, 0), 1234.5);
    EXPECT_EQ(at<double>(b, 8), 1234.5);
    EXPECT_EQ(at<int32_t>(b, 16), 47);
    EXPECT_EQ(std::memcmp(b + 20, "M12\0", 4), 0);
    EXPECT_EQ(at<double>(b, 24), 12.5);
    EXPECT_EQ(at<double>(b, 32), 271.25);
    EXPECT_EQ(at<double>(b, 40), 75.0);
    EXPECT_EQ(at<float>(b, 48), 0.0f);
    EXPECT_EQ(at<int32_t>(b, 52), 1);
}

class TrackerPositionTest : public TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        // On the central meridian the grid convergence is 0.
        lat0 = t->m_Geodesy.m_Projection.lat0 + 10.0;
        lon0 = t->m_Geodesy.m_Projection.cm;
        t->m_dLatitude = lat0;
        t->m_dLongitude = lon0;
        CGeodesy g;
        ASSERT_EQ(g.LatLon2EN(lat0, lon0, 0.0, &e0, &n0), 1);
        ASSERT_NEAR(g.m_dConvergence, 0.0, 1e-9);
    }
    std::vector<uint8_t> body(double range, double bearing) {
        CTarget* tg = target(range, bearing);
        std::vector<uint8_t> b(168);
        t->PositionOffsetBody(*tg, b.data());
        return b;
    }
    double lat0 = 0, lon0 = 0, e0 = 0, n0 = 0;
};

TEST_F(TrackerPositionTest, HeadOffsetTurnsWithTheHeading) {
    t->m_dHeading = 90.0;
    t->m_dOffsetX = 1.0;
    const auto b = body(0.0, 0.0);
    EXPECT_NEAR(at<double>(b, 12) - e0, 0.0, 1e-6);
    EXPECT_NEAR(at<double>(b, 20) - n0, -1.0, 1e-6);  // 1 m south
    EXPECT_EQ(at<float>(b, 156), 90.0f);
    EXPECT_EQ(at<float>(b, 160), 90.0f);
    EXPECT_EQ(at<int32_t>(b, 8), 398);
    for (std::size_t o = 84; o < 156; o += 8) EXPECT_EQ(at<double>(b, o), 0.0) << o;
}

TEST_F(TrackerPositionTest, TargetAlongTheHorizontalOrDownToTheDepth) {
    {
        const auto b = body(100.0, 0.0);  // vertical angle 90: level with the head
        EXPECT_NEAR(at<double>(b, 12) - e0, 0.0, 1e-6);
        EXPECT_NEAR(at<double>(b, 20) - n0, 100.0, 1e-6);
        EXPECT_NEAR(at<double>(b, 28), 0.0, 1e-9);
        // The geographic positions are the grid position's.
        CGeodesy g;
        double lat = 0, lon = 0, h = 0;
        ASSERT_EQ(g.EN2LatLon(at<double>(b, 12), at<double>(b, 20), &lat, &lon, &h), 1);
        EXPECT_NEAR(at<double>(b, 60), lat, 1e-12);
        EXPECT_NEAR(at<double>(b, 68), lon, 1e-12);
        EXPECT_GT(lat, lat0);
        EXPECT_NEAR(at<double>(b, 36), lat, 1e-6);  // local datum = WGS 84 by default
        EXPECT_EQ(marker.m_dTargetLat, at<double>(b, 60));
        EXPECT_EQ(marker.m_dTargetHeight, at<double>(b, 76));
    }
    t->m_strDepthInput = "ROV";
    t->m_dDepth = 30.0;
    struct Case {
        double range, horizontal;
    } cases[] = {{50.0, 40.0}, {10.0, 0.0}};  // a range shorter than the depth: straight below
    for (const Case& c : cases) {
        const auto b = body(c.range, 90.0);
        EXPECT_NEAR(at<double>(b, 12) - e0, c.horizontal, 1e-6) << c.range;
        EXPECT_NEAR(at<double>(b, 20) - n0, 0.0, 1e-6);
        EXPECT_EQ(at<double>(b, 28), -30.0);
        EXPECT_EQ(at<double>(b, 76), -30.0);
    }
}

TEST_F(TrackerPositionTest, ValidOnlyOnceTheNavigationInputsHaveArrived) {
    EXPECT_EQ(at<int32_t>(body(10.0, 0.0), 164), 0);
    t->m_bPositionSeen = 1;
    EXPECT_EQ(at<int32_t>(body(10.0, 0.0), 164), 1);
    t->m_strGyroInput = "GYRO1";
    EXPECT_EQ(at<int32_t>(body(10.0, 0.0), 164), 0);
    t->m_bHeadingSeen = 1;
    EXPECT_EQ(at<int32_t>(body(10.0, 0.0), 164), 1);
    t->m_dLatitude = 89.0;  // outside the projection
    EXPECT_EQ(at<int32_t>(body(10.0, 0.0), 164), 0);
}

// --- Markers, switching on and off, the worker ------------------------------------------------------------
// A marker read from a damaged file may carry any bearing: its target still lies on a line of one turn.
TEST_F(TrackerTest, AMarkerOfAnyBearingGetsATargetWithinOneTurn) {
    for (double bearing : {std::nan(""), std::numeric_limits<double>::infinity(), 1.0e12, -725.0}) {
        marker.m_dBearing = bearing;
        ASSERT_EQ(t->TrackMarker(&marker, 1), 1);
        std::lock_guard l(t->m_Lock);
        ASSERT_EQ(t->m_arrTargets.size(), 1u);
        const CTarget& tg = *t->m_arrTargets.front();
        EXPECT_GE(tg.m_dBearing, 0.0) << bearing;
        EXPECT_LT(tg.m_dBearing, 360.0) << bearing;
        EXPECT_GE(tg.m_nLine, 0) << bearing;
        EXPECT_LT(tg.m_nLine, 256) << bearing;
    }
    EXPECT_EQ(t->TrackMarker(&marker, 0), 1);
}

TEST_F(TrackerTest, TrackingAMarkerDeclaresItsMessagesAndMakesItsTarget) {
    marker.m_dRange = 7.5;
    marker.m_dBearing = 360.0;
    marker.m_dTargetSize = 0.4;
    EXPECT_EQ(t->TrackMarker(&marker, 1), 1);
    EXPECT_TRUE(t->m_bEnabled);
    EXPECT_TRUE(t->WorkerRunning());
    EXPECT_EQ(link.published, (std::vector<std::string>{"RAW~RangeBearing@M1", "PRX~PositionOffset@M1"}));
    {
        std::lock_guard l(t->m_Lock);
        ASSERT_EQ(t->m_arrTargets.size(), 1u);
        const CTarget& tg = *t->m_arrTargets.front();
        EXPECT_EQ(tg.m_dRange, 7.5);
        EXPECT_EQ(tg.m_dBearing, 0.0);  // bearing 360 is line 0
        EXPECT_EQ(tg.m_nLine, 0);
        EXPECT_EQ(tg.m_dSize, 0.4);
        EXPECT_EQ(tg.m_bUpdated, 1);
    }
    // Tracking it again replaces its target; dropping it removes it and unpublishes.
    EXPECT_EQ(t->TrackMarker(&marker, 1), 1);
    EXPECT_EQ(t->m_arrTargets.size(), 1u);
    EXPECT_EQ(t->TrackMarker(&marker, 0), 1);
    EXPECT_TRUE(t->m_arrTargets.empty());
    EXPECT_EQ(link.unpublished, (std::vector<std::string>{"RAW~RangeBearing@M1", "PRX~PositionOffset@M1"}));
    EXPECT_EQ(t->TrackMarker(&marker, 0), 0);
    EXPECT_TRUE(ui.texts.empty());
}

TEST_F(TrackerTest, FailedDeclarationsShowTheirMessagesAndTrackingGoesOn) {
    link.publishResult = 0;
    EXPECT_EQ(t->TrackMarker(&marker, 1), 1);
    EXPECT_EQ(ui.texts, (std::vector<std::string>{kTextPublishRangeBearingFailed, kTextPublishPositionFailed}));
    EXPECT_EQ(t->m_arrTargets.size(), 1u);
}

TEST_F(TrackerTest, DroppingTheLastMarkerCountsDownToOff) {
    const auto none = samples(0);
    // Dropping a marker that was never tracked starts no countdown.
    t->TrackMarker(&marker, 0);
    EXPECT_EQ(t->m_nCountdown, 0);
    t->TrackMarker(&marker, 1);
    t->TrackMarker(&marker, 0);
    EXPECT_EQ(t->m_nCountdown, kTrackCountdown);
    t->AddPing(0, none.data(), 400, 0, 1000);
    EXPECT_EQ(t->m_strLastStatus, "Target Tracking will be disabled in 60 seconds.");
    // The worker counts down every 200 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (t->m_nCountdown == kTrackCountdown && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(t->m_nCountdown, kTrackCountdown);
    t->m_nCountdown = 1;
    t->AddPing(4, none.data(), 400, 0, 1000);
    EXPECT_FALSE(t->m_bEnabled);
    EXPECT_EQ(t->m_strLastStatus, kTextTrackingDisabled);
    EXPECT_EQ(t->m_nCountdown, 0);
    // Tracking again starts a fresh worker once the old one has ended.
    t->TrackMarker(&marker, 1);
    EXPECT_TRUE(t->WorkerRunning());
    EXPECT_EQ(t->m_nCountdown, 0);
}

TEST_F(TrackerTest, SwitchingQuicklyOffAndOnAndDestroyingWhileRunning) {
    for (int i = 0; i < 5; ++i) {
        t->EnableTracking(1);
        t->EnableTracking(0);
    }
    t->EnableTracking(1);
    std::lock_guard l(t->m_Lock);  // a worker waiting for the lock still ends when asked
    t->EnableTracking(1);
    EXPECT_TRUE(t->WorkerRunning());
}

TEST_F(TrackerTest, DetachingAViewDropsItsTrackedMarkers) {
    CSonarGr gr(nullptr);
    auto* m = new CMarker;
    m->m_strLabel = "M7";
    gr.m_arrMarkers.push_back(m);
    std::vector<CSonarGr*> displays{&gr};
    t->m_pDisplays = &displays;
    t->SetDisplay(&gr);
    t->TrackMarker(m, 1);
    t->TrackMarker(&marker, 1);  // on no view
    t->DetachDisplay(&gr);
    EXPECT_EQ(t->m_pGr, nullptr);
    ASSERT_EQ(t->m_arrMarkers.size(), 1u);
    EXPECT_EQ(t->m_arrMarkers.front(), &marker);
    ASSERT_EQ(t->m_arrTargets.size(), 1u);
    EXPECT_EQ(t->m_arrTargets.front()->m_pMarker, &marker);
    t->m_pDisplays = nullptr;
    gr.m_arrMarkers.clear();
    delete m;
}

// Synthetic scans: an echo patch at 5.4 to 5.6 m on lines 62 to 66, the head turning one line
// per ping. After two passes the worker finds the patch and the next ping publishes it.
TEST_F(TrackerTest, WorkerFindsTheEchoOfATrackedMarkerAndTheNextPingPublishesIt) {
    CSonarGr gr(nullptr);
    t->SetDisplay(&gr);
    marker.m_dRange = 5.0;
    marker.m_dBearing = 90.0;
    ASSERT_EQ(t->TrackMarker(&marker, 1), 1);
    const auto echo = samples(200, 216, 225), none = samples(0);
    auto ping = [&](int i) {
        const int line = i % 256;
        t->AddPing(line * 4, line >= 62 && line <= 66 ? echo.data() : none.data(), 400, 0, 1000);
    };
    int i = 0;
    for (; i < 2 * 256 + 192; ++i) ping(i);
    {
        std::lock_guard l(t->m_Lock);
        EXPECT_EQ(t->m_nSweepState, 0);
    }
    auto found = [&] {
        std::lock_guard l(link.lock);
        for (const auto& s : link.sent)
            if (s.message == kMsgRangeBearing && std::fabs(at<double>(s.body, 24) - 5.5) < 1e-9) return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!found() && std::chrono::steady_clock::now() < until) {
        ping(i);  // the head rests at line 192, far from the target
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(found());
    std::lock_guard l(link.lock);
    const auto& first = link.sent.front();  // the marker's own position, sent when tracking began
    EXPECT_EQ(first.subKey, "M1");
    EXPECT_EQ(at<double>(first.body, 24), 5.0);
    std::size_t k = 0;
    while (!(link.sent[k].message == kMsgRangeBearing && std::fabs(at<double>(link.sent[k].body, 24) - 5.5) < 1e-9))
        ++k;
    EXPECT_EQ(at<double>(link.sent[k].body, 32), 90.703125);
    EXPECT_EQ(at<int32_t>(link.sent[k].body, 16), 47);
    ASSERT_LT(k + 1, link.sent.size());
    EXPECT_EQ(link.sent[k + 1].message, kMsgPositionOffset);
    EXPECT_EQ(link.sent[k + 1].subKey, "M1");
    EXPECT_EQ(link.sent[k + 1].body.size(), 168u);
    EXPECT_EQ(marker.m_bLost, 0);
    EXPECT_EQ(t->m_strLastQc.rfind("[QC:", 0), 0u) << t->m_strLastQc;
    t->SetDisplay(nullptr);
}

}  // namespace
