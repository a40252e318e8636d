// Markers: the marker record (written and read back, older versions, others refused), the symbols
// and cursor line drawn by inversion, the readout texts, and the markers in the graphics block of
// the configuration, through a real file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "display_fixture.hpp"
#include "framework/archive.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/config.hpp"
#include "sonar/marker.hpp"
#include "sonar/sonar.hpp"

using orvek::framework::CArchive;
using orvek::framework::FileDevice;
using orvek::framework::MemoryDevice;
using sonar::gfx::Canvas;
using sonar::gfx::Surface;

namespace {

class CapturedUi : public orvek::sensor::UiServices {
public:
    int message_box(const std::string&, const std::string& text, unsigned) override {
        texts.push_back(text);
        return orvek::sensor::kIdOk;
    }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::vector<std::string> texts;
};

class MarkerRecordTest : public ::testing::Test {
protected:
    void SetUp() override { orvek::sensor::set_ui(&ui); }
    void TearDown() override { orvek::sensor::set_ui(nullptr); }
    static std::string Store(CMarker& m) {
        MemoryDevice dev;
        {
            CArchive ar(dev, CArchive::store);
            m.Serialize(ar);
            ar.Flush();
        }
        return dev.data();
    }
    CapturedUi ui;
};

TEST_F(MarkerRecordTest, VersionThreeRoundTrip) {
    CMarker m;
    EXPECT_EQ(m.m_pOriginInfo, nullptr);  // no parent window: no readout windows
    m.m_strLabel = "M1";
    ASSERT_EQ(Store(m).size(), 184u);  // 88 bytes of fields, three 32-byte window records

    m.m_nSymbol = 3;
    m.m_strLabel = "M7";
    m.m_strLinkedMarker = "M2";
    m.m_nLinkedMarker = 1;
    m.m_dRange = 12.5;
    m.m_dBearing = 271.25;
    m.m_dRangeToLinked = 3.5;
    m.m_dBearingToLinked = 45.0;
    m.m_bLineToCursor = 1;
    m.m_bShowCursorInfo = 0;
    m.m_bShowLinkedInfo = 1;
    m.m_bTracking = 1;
    m.m_dTargetSize = 1.75;
    m.m_nQcFilter = 80;
    m.m_bAutoSize = 1;
    m.m_nMaxSpeed = 3;
    m.m_OriginReadout.m_nLeft = 101;
    m.m_OriginReadout.m_nTop = -7;
    m.m_LinkedReadout.m_nAnchor = 6;
    m.m_LinkedReadout.m_rcParent[2] = 640;
    const std::string bytes = Store(m);
    ASSERT_EQ(bytes.size(), 186u);  // the linked label "M2" adds two bytes

    MemoryDevice in(bytes);
    CArchive ar(in, CArchive::load);
    CMarker r;
    r.Serialize(ar);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(r.m_nSymbol, 3);
    EXPECT_EQ(r.m_strLabel, "M7");
    EXPECT_EQ(r.m_strLinkedMarker, "M2");
    EXPECT_EQ(r.m_nLinkedMarker, 1);
    EXPECT_EQ(r.m_dRange, 12.5);
    EXPECT_EQ(r.m_dBearing, 271.25);
    EXPECT_EQ(r.m_dRangeToLinked, 3.5);
    EXPECT_EQ(r.m_dBearingToLinked, 45.0);
    EXPECT_EQ(r.m_bLineToCursor, 1);
    EXPECT_EQ(r.m_bTracking, 1);
    EXPECT_EQ(r.m_dTargetSize, 1.75);
    EXPECT_EQ(r.m_nQcFilter, 80);
    EXPECT_EQ(r.m_bAutoSize, 1);
    EXPECT_EQ(r.m_nMaxSpeed, 3);
    EXPECT_EQ(r.m_OriginReadout.m_nLeft, 101);
    EXPECT_EQ(r.m_OriginReadout.m_nTop, -7);
    EXPECT_EQ(r.m_LinkedReadout.m_nAnchor, 6u);
    EXPECT_EQ(r.m_LinkedReadout.m_rcParent[2], 640);
    // The windows follow their flags: origin and linked shown, cursor hidden.
    EXPECT_EQ(r.m_OriginReadout.m_bShown, 1);
    EXPECT_EQ(r.m_CursorReadout.m_bShown, 0);
    EXPECT_EQ(r.m_LinkedReadout.m_bShown, 1);
    // Written again, the record is the same bytes (the kept places are not lost).
    EXPECT_EQ(Store(r), bytes);
    EXPECT_TRUE(ui.texts.empty());
}

TEST_F(MarkerRecordTest, OlderVersionsKeepTheTrackingDefaults) {
    CMarker m;
    m.m_strLabel = "M4";
    m.m_dRange = 9.0;
    m.m_bTracking = 1;
    m.m_nQcFilter = 90;
    const std::string v3 = Store(m);
    // Version 2: the version, then rows 7 to 21 (the five tracking rows, 24 bytes, dropped).
    std::string v2 = v3.substr(0, 4) + v3.substr(28);
    v2[0] = 2;
    // Version 1: the version, then rows 13 to 21.
    const size_t linkedRows = 1 + 4 + 8 + 8 + 4 + 32;
    std::string v1 = v3.substr(0, 4) + v3.substr(28 + linkedRows);
    v1[0] = 1;
    for (const std::string& bytes : {v2, v1}) {
        MemoryDevice in(bytes);
        CArchive ar(in, CArchive::load);
        CMarker r;
        r.Serialize(ar);
        EXPECT_EQ(in.remaining(), 0u);
        EXPECT_EQ(r.m_strLabel, "M4");
        EXPECT_EQ(r.m_dRange, 9.0);
        EXPECT_EQ(r.m_bTracking, 0);
        EXPECT_EQ(r.m_dTargetSize, 0.0);
        EXPECT_EQ(r.m_nQcFilter, 60);
    }
    EXPECT_TRUE(ui.texts.empty());
}

TEST_F(MarkerRecordTest, OtherVersionsAreRefused) {
    CMarker m;
    m.m_strLabel = "M1";
    std::string bytes = Store(m);
    for (uint8_t version : {0, 4, 200}) {
        bytes[0] = static_cast<char>(version);
        MemoryDevice in(bytes);
        CArchive ar(in, CArchive::load);
        CMarker r;
        r.Serialize(ar);
        EXPECT_EQ(in.remaining(), bytes.size() - 4) << int(version);  // nothing after the version
        EXPECT_EQ(r.m_strLabel, "");
        EXPECT_EQ(r.m_nQcFilter, 60);
        EXPECT_EQ(r.m_bBadRecord, 1);
    }
    ASSERT_EQ(ui.texts.size(), 3u);
    EXPECT_EQ(ui.texts[0], "Invalid or unsupported file version. Cannot read SONAR marker configuration.");
}

TEST(MarkerReadouts, TitlesTextsAndVisibility) {
    CMarker m;
    m.m_strLabel = "M1";
    m.m_strLinkedMarker = "M2";
    m.m_dRange = 12.345 / 3.0;
    m.m_dBearing = 45.66;
    m.m_dRangeToCursor = 2.0;
    m.m_dBearingToCursor = 90.0;
    m.m_bShowLinkedInfo = 1;
    m.m_bShowCursorInfo = 0;
    m.UpdateInfoWindows(3.0, "ft");
    EXPECT_EQ(m.m_OriginReadout.m_strTitle, "O-M1:");
    EXPECT_EQ(m.m_OriginReadout.m_strRange, "12.3ft");  // range x unit factor, "%.3g"
    EXPECT_EQ(m.m_OriginReadout.m_strBearing, "45.7\xB0");
    EXPECT_EQ(m.m_LinkedReadout.m_strTitle, "M1-M2:");
    EXPECT_EQ(m.m_OriginReadout.m_bShown, 1);
    EXPECT_EQ(m.m_CursorReadout.m_bShown, 0);
    EXPECT_EQ(m.m_LinkedReadout.m_bShown, 1);
    EXPECT_EQ(m.m_CursorReadout.m_strTitle, "");  // a hidden window is not refreshed

    m.m_strLabel = std::string(50, 'L');
    m.m_bShowCursorInfo = 1;
    m.UpdateInfoWindows(1.0, "m");
    EXPECT_EQ(m.m_OriginReadout.m_strTitle, "O-" + std::string(37, 'L'));
    EXPECT_EQ(m.m_CursorReadout.m_strTitle.size(), 39u);
    EXPECT_EQ(m.m_LinkedReadout.m_strTitle.size(), 39u);
}

// --- Drawing on a 32-bit surface: every pass inverts, so a removing pass restores the picture.
class MarkerDrawTest : public ::testing::Test {
protected:
    MarkerDrawTest() : surface(80, 60, 32), dc(surface) { surface.ColourFill(0x405060, nullptr); }
    std::vector<uint8_t> bits() const { return surface.m_Bits; }
    /// Pixels that differ from the background.
    int changed() const {
        int n = 0;
        for (int y = 0; y < surface.Height(); ++y)
            for (int x = 0; x < surface.Width(); ++x) n += surface.ReadPixel(x, y) != 0x405060;
        return n;
    }
    Surface surface;
    Canvas dc;
};

TEST_F(MarkerDrawTest, EachSymbolIsRemovedWhollyByItsSecondPass) {
    const int expected[4] = {0, 32, 28, 16};  // the outline pixels of circle (any), square, triangle, diamond
    for (int symbol = 0; symbol <= 4; ++symbol) {
        surface.ColourFill(0x405060, nullptr);
        CMarker m;
        m.m_ptScreen = {40, 30};
        m.m_nSymbol = symbol;
        m.m_strLabel = "M12";
        m.DrawSymbol(dc);
        EXPECT_EQ(m.m_bDrawn, 1);
        EXPECT_EQ(surface.ReadPixel(40, 30) & 0xFFFFFFu, 0xBFAF9Fu) << symbol;  // the centre is inverted
        if (symbol > 0 && symbol < 4) EXPECT_EQ(changed(), expected[symbol] + 1) << symbol;
        else EXPECT_GT(changed(), 16);
        m.DrawSymbol(dc);
        EXPECT_EQ(m.m_bDrawn, 0);
        EXPECT_EQ(changed(), 0) << symbol;  // the centre and a label's text too
    }
    // The square's box is (x - 4, y - 4) to (x + 4, y + 4); the triangle's tip is at (x, y - 4).
    surface.ColourFill(0x405060, nullptr);
    CMarker sq;
    sq.m_ptScreen = {40, 30};
    sq.m_nSymbol = 1;
    sq.DrawSymbol(dc);
    EXPECT_NE(surface.ReadPixel(36, 26), 0x405060u);
    EXPECT_NE(surface.ReadPixel(44, 34), 0x405060u);
    EXPECT_EQ(surface.ReadPixel(45, 30), 0x405060u);
}

TEST_F(MarkerDrawTest, ALostTargetIsRemovedWithTheSymbolThatWasDrawn) {
    CMarker m;
    m.m_ptScreen = {40, 30};
    m.m_nSymbol = 1;
    m.m_bLost = 1;
    m.DrawSymbol(dc);
    EXPECT_EQ(m.m_nDrawnSymbol, 5);  // the "?"
    m.m_bLost = 0;                   // found again before the removing pass
    m.DrawSymbol(dc);
    EXPECT_EQ(m.m_nDrawnSymbol, 5);
    m.DrawSymbol(dc);
    EXPECT_EQ(m.m_nDrawnSymbol, 1);
    EXPECT_GT(changed(), 30);  // the square is drawn now
    m.DrawSymbol(dc);
    m.m_bLost = 1;  // a lost target's "?" goes as it came
    m.DrawSymbol(dc);
    m.DrawSymbol(dc);
    EXPECT_EQ(changed(), 0);
}

TEST_F(MarkerDrawTest, TheTargetCircleDrawnIsTheOneRemoved) {
    CMarker m;
    m.m_ptScreen = {40, 30};
    m.m_nSymbol = 1;
    m.m_bTracking = 1;
    m.m_nTargetRadius = 12;
    m.DrawSymbol(dc);
    EXPECT_EQ(m.m_nDrawnRadius, 12);
    EXPECT_NE(surface.ReadPixel(52, 30), 0x405060u);  // on the circle
    m.m_nTargetRadius = 20;                           // the tracker moved on meanwhile
    m.DrawSymbol(dc);
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(m.m_nDrawnRadius, 20);
}

TEST_F(MarkerDrawTest, CursorLineFollowsTheCursorAndIsRemoved) {
    const auto before = bits();
    CMarker m;
    m.m_ptScreen = {10, 10};
    m.DrawCursorLine(dc, 0, 0, 50, 10);  // the line is off: nothing
    EXPECT_EQ(bits(), before);
    m.m_bLineToCursor = 1;
    m.DrawCursorLine(dc, 0, 0, 50, 10);
    EXPECT_EQ(m.m_bCursorLineDrawn, 1);
    EXPECT_EQ(changed(), 40);  // (10, 10) to (49, 10), the end excluded
    m.DrawCursorLine(dc, 0, 0, 10, 40);
    EXPECT_EQ(changed(), 30);
    EXPECT_EQ(surface.ReadPixel(30, 10), 0x405060u);  // the old line is gone
    m.m_bLineToCursor = 0;                            // switched off: the next call only removes it
    m.DrawCursorLine(dc, 0, 0, 30, 30);
    EXPECT_EQ(m.m_bCursorLineDrawn, 0);
    EXPECT_EQ(bits(), before);
}

// --- Markers in the graphics block of the configuration, through a file.
class GraphicsBlockMarkers : public display_test::DisplayTest {};

TEST_F(GraphicsBlockMarkers, MarkersAreWrittenAndReadBackThroughAFile) {
    make();
    auto* a = new CMarker;
    a->m_strLabel = "M1";
    a->m_dRange = 4.0;
    a->m_dBearing = 30.0;
    auto* b = new CMarker;
    b->m_strLabel = "Wreck";
    b->m_nSymbol = 4;
    b->m_dRange = 7.5;
    b->m_bShowOriginInfo = 0;
    gr->m_arrMarkers = {a, b};

    const auto path = std::filesystem::temp_directory_path() / ("markers-block-" + std::to_string(::getpid()) + ".cfg");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        FileDevice dev(f);
        CArchive ar(dev, CArchive::store);
        s->Serialize(ar);
        ar.Flush();
        std::fclose(f);
    }
    auto other = std::make_unique<CSonar>();
    ASSERT_EQ(other->SetAddressId(const_cast<char*>("")), 1);
    ASSERT_EQ(other->StartSensor(display_test::fake_view(2), nullptr), 1);
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        FileDevice dev(f);
        CArchive ar(dev, CArchive::load);
        other->Serialize(ar);
        std::fclose(f);
    }
    std::filesystem::remove(path);
    EXPECT_TRUE(ui.texts.empty());
    const auto& got = other->m_pGr->m_arrMarkers;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->m_strLabel, "M1");
    EXPECT_EQ(got[0]->m_dBearing, 30.0);
    EXPECT_EQ(got[1]->m_strLabel, "Wreck");
    EXPECT_EQ(got[1]->m_nSymbol, 4);
    EXPECT_EQ(got[1]->m_dRange, 7.5);
    EXPECT_EQ(got[1]->m_bShowOriginInfo, 0);
    // Read into the view, the markers are drawn with it.
    EXPECT_EQ(got[0]->m_bDrawn, 1);
}

TEST_F(GraphicsBlockMarkers, ARefusedMarkerRecordEndsTheMarkers) {
    make();
    gr->m_arrMarkers = {new CMarker, new CMarker};
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        s->Serialize(ar);
        ar.Flush();
    }
    std::string bytes = out.data();
    // Make the first marker record's version unknown.
    MemoryDevice one;
    {
        CArchive ar(one, CArchive::store);
        gr->m_arrMarkers[0]->Serialize(ar);
        ar.Flush();
    }
    const auto at = bytes.find(std::string("\x02\0\0\0", 4) + one.data());  // the count, then the record
    ASSERT_NE(at, std::string::npos);
    bytes[at + 4] = 9;
    auto other = std::make_unique<CSonar>();
    ASSERT_EQ(other->SetAddressId(const_cast<char*>("")), 1);
    ASSERT_EQ(other->StartSensor(display_test::fake_view(2), nullptr), 1);
    MemoryDevice in(bytes);
    CArchive ar(in, CArchive::load);
    other->Serialize(ar);
    EXPECT_TRUE(other->m_pGr->m_arrMarkers.empty());
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find("Cannot read SONAR marker configuration."), std::string::npos);
}

}  // namespace
