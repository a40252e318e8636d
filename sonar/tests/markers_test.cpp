// Marker records: written and read back, older versions, other versions refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/archive.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/marker.hpp"

using orvek::framework::CArchive;
using orvek::framework::MemoryDevice;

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
    m.m_pOriginInfo->m_nLeft = 101;
    m.m_pOriginInfo->m_nTop = -7;
    m.m_pLinkedInfo->m_nAnchor = 6;
    m.m_pLinkedInfo->m_rcParent[2] = 640;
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
    EXPECT_EQ(r.m_pOriginInfo->m_nLeft, 101);
    EXPECT_EQ(r.m_pOriginInfo->m_nTop, -7);
    EXPECT_EQ(r.m_pLinkedInfo->m_nAnchor, 6u);
    EXPECT_EQ(r.m_pLinkedInfo->m_rcParent[2], 640);
    // The windows follow their flags: origin and linked shown, cursor hidden.
    EXPECT_EQ(r.m_pOriginInfo->m_bShown, 1);
    EXPECT_EQ(r.m_pCursorInfo->m_bShown, 0);
    EXPECT_EQ(r.m_pLinkedInfo->m_bShown, 1);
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
    }
    ASSERT_EQ(ui.texts.size(), 3u);
    EXPECT_EQ(ui.texts[0], "Invalid or unsupported file version. Cannot read SONAR marker configuration.");
}

TEST(MarkerInfoWindow, TitlesAndReadoutTexts) {
    sonar::CMarkerInfoWindow w;
    w.UpdateLabel("O-" + std::string(50, 'X') + ":", 12.345, 45.66, "m", "\xB0", "%.3g%s", "%.1f%s");
    EXPECT_EQ(w.m_strTitle.size(), 39u);
    EXPECT_EQ(w.m_strRange, "12.3m");
    EXPECT_EQ(w.m_strBearing, "45.7\xB0");
}

}  // namespace
