// The control-panel block: round trip of page records and refusal of other versions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../src/control_panel.hpp"

using namespace orvek::sonar;
using orvek::framework::CArchive;
using orvek::framework::MemoryDevice;

namespace {

// A page with two adjusters whose own record is one u32 place.
struct FakePage {
    explicit FakePage(uint32_t version) : record(version, "Invalid page " + std::to_string(version)) {
        for (int i = 0; i < 2; ++i)
            record.AddAdjuster({[this, i] { return open[i]; }, [this, i] { open[i] = true; ++opened; },
                                [this, i](CArchive& ar) {
                                    if (ar.IsStoring()) ar << place[i];
                                    else ar >> place[i];
                                }});
    }
    bool open[2] = {false, false};
    uint32_t place[2] = {0, 0};
    int opened = 0;
    CPageRecord record;
};

class ControlPanelBlock : public ::testing::Test {
protected:
    void SetUp() override {
        boxes = ::testing::TempDir() + "cp_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("ORVEK_MSGBOX_RECORD", boxes.c_str(), 1);
        setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
    }
    void TearDown() override { std::remove(boxes.c_str()); }
    std::string shown() {
        std::ifstream f(boxes);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string boxes;
};

TEST_F(ControlPanelBlock, RoundTripRestoresOpenAdjusters) {
    FakePage m(1), s(1), u(1), d(1);
    s.open[1] = true;
    s.place[1] = 77;
    d.open[0] = true;
    d.place[0] = 5;
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        SerializeControlPanelBlock(ar, &m.record, &s.record, &u.record, &d.record);
    }
    // version, markers(v + 2 flags), surface(v, 0, 1, 77), subsea(v, 0, 0), display(v, 1, 5, 0)
    EXPECT_EQ(out.data().size(), 4u * (1 + 3 + 4 + 3 + 4));
    FakePage m2(1), s2(1), u2(1), d2(1);
    d2.open[1] = true;  // a flag of 0 leaves an open adjuster open
    MemoryDevice in(out.data());
    CArchive ld(in, CArchive::load);
    SerializeControlPanelBlock(ld, &m2.record, &s2.record, &u2.record, &d2.record);
    EXPECT_TRUE(s2.open[1]);
    EXPECT_EQ(s2.place[1], 77u);
    EXPECT_FALSE(s2.open[0]);
    EXPECT_TRUE(d2.open[0]);
    EXPECT_EQ(d2.place[0], 5u);
    EXPECT_TRUE(d2.open[1]);
    EXPECT_EQ(in.remaining(), 0u);
}

TEST_F(ControlPanelBlock, VersionOneHasNoMarkersAndOthersAreRefused) {
    FakePage s(1), u(1), d(1);
    s.open[0] = true;
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        SerializeControlPanelBlock(ar, nullptr, &s.record, &u.record, &d.record);
    }
    FakePage m2(1), s2(1), u2(1), d2(1);
    m2.open[0] = true;
    MemoryDevice in(out.data());
    CArchive ld(in, CArchive::load);
    SerializeControlPanelBlock(ld, &m2.record, &s2.record, &u2.record, &d2.record);
    EXPECT_TRUE(s2.open[0]);
    EXPECT_TRUE(m2.open[0]);
    EXPECT_EQ(m2.opened, 0);

    std::string v3("\x03\0\0\0\x01\0\0\0", 8);
    MemoryDevice bad(v3);
    CArchive lb(bad, CArchive::load);
    SerializeControlPanelBlock(lb, &m2.record, &s2.record, &u2.record, &d2.record);
    EXPECT_NE(shown().find("Invalid or unsupported file version. Cannot read SONAR control panel configuration."),
              std::string::npos);
    EXPECT_EQ(bad.remaining(), 4u);

    // A page record of another version: the page's message, and that page's adjusters are untouched.
    std::string pageBad("\x01\0\0\0\x09\0\0\0", 8);
    MemoryDevice pb(pageBad);
    CArchive lp(pb, CArchive::load);
    FakePage s3(1), u3(1), d3(1);
    EXPECT_THROW(SerializeControlPanelBlock(lp, nullptr, &s3.record, &u3.record, &d3.record),
                 orvek::framework::CArchiveException);  // the following records are missing
    EXPECT_NE(shown().find("Invalid page 1"), std::string::npos);
}

}  // namespace
