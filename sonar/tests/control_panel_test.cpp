// The control-panel block: round trip of page records and refusal of other versions; a host
// that ends while the panel is open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QMainWindow>
#include <QPushButton>
#include <QWidget>

#include "testing/child_process.hpp"
#include "../src/control_panel.hpp"
#include "../src/panel/control_panel_sheet.hpp"
#include "../src/panel/display_page.hpp"
#include "../src/panel/marker_page.hpp"
#include "offscreen_app.hpp"
#include "sonar/sonar.hpp"

extern "C" int AllocClass(void* module, CSensor** out);
extern "C" void FreeClass(CSensor* sensor);

using namespace orvek::sonar;
using orvek::framework::CArchive;
using orvek::framework::MemoryDevice;

namespace {

// A page with two adjusters whose own record is one u32 place; a place of kBadPlace stands for a
// place record of another version.
constexpr uint32_t kBadPlace = 0xBAD;
struct FakePage {
    explicit FakePage(uint32_t version) : record(version, "Invalid page " + std::to_string(version)) {
        for (int i = 0; i < 2; ++i)
            record.AddAdjuster({[this, i] { return open[i]; },
                                [this, i] {
                                    open[i] = true;
                                    ++opened;
                                },
                                [this, i](CArchive& ar) {
                                    if (ar.IsStoring()) ar << place[i];
                                    else ar >> place[i];
                                    return place[i] != kBadPlace;  // a place record of another version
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
}

// A page record of another version, or one whose adjuster's place record is of another version,
// shows one message and ends the block: the records after it cannot be found, so they are not read
// (no more messages, no adjuster opened from bytes of another record).
TEST_F(ControlPanelBlock, ARecordThatCannotBeReadEndsTheBlock) {
    auto words = [](std::initializer_list<uint32_t> w) {
        std::string b;
        for (uint32_t v : w)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
        return b;
    };
    struct Case {
        const char* what;
        std::string block;
        std::size_t readTo;  // bytes read of the block
        const char* message;
    } cases[] = {
        // version 2, markers (v1, 0, 0), surface of version 9, then subsea and display records
        {"surface page of another version", words({2, 1, 0, 0, 9, 1, 1, 7, 0, 1, 0, 1}), 20, "Invalid page 1"},
        {"markers page of another version", words({2, 5, 1, 7, 0, 1, 0, 0, 1, 0, 0}), 8, "Invalid page 1"},
        // surface: adjuster 0 open with a place record of another version; subsea would open one
        {"place record of another version", words({2, 1, 0, 0, 1, 1, kBadPlace, 0, 1, 1, 1, 1, 0, 0}), 28, nullptr},
    };
    for (const Case& c : cases) {
        std::remove(boxes.c_str());
        FakePage m(1), s(1), u(1), d(1);
        std::string bytes = c.block + words({0x55555555});  // what follows the block in the file
        MemoryDevice in(bytes);
        CArchive ld(in, CArchive::load);
        EXPECT_NO_THROW(SerializeControlPanelBlock(ld, &m.record, &s.record, &u.record, &d.record)) << c.what;
        EXPECT_EQ(bytes.size() - in.remaining(), c.readTo) << c.what;
        EXPECT_EQ(u.opened + d.opened, 0) << c.what;  // nothing after it was taken for a record
        const std::string text = shown();
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        if (c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << c.what;
            EXPECT_EQ(lines, 1u) << c.what << "\n" << text;  // one message for the block
        } else {
            EXPECT_EQ(lines, 0u) << c.what << "\n" << text;  // the place record's own message is its panel's
        }
    }
}

// The child: a host that makes a sonar through the plug-in's entry points on a view of its main
// window, so the control panel opens; an adjuster of the Display page and a marker position window
// are opened over the view. Then the host ends: with the sonar still held ("kept"), after giving it
// back ("freed"), or after closing the view first, which takes the adjusters with it, and then giving
// the sonar back, as the sonar program closes its documents ("view first"). Its main window and
// application are never torn down, as a host's need not be.
TEST(ControlPanelExit, ChildEndsWithThePanelOpen) {
    const char* mode = std::getenv("ORVEK_TEST_PANEL_EXIT");
    if (mode == nullptr) GTEST_SKIP() << "runs as the child of another test";
    sonar_test::offscreen_app();
    ::setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
    auto* main = new QMainWindow;
    auto* view = new QWidget;
    main->resize(900, 700);
    main->setCentralWidget(view);
    main->show();
    CSensor* sensor = nullptr;
    ASSERT_EQ(AllocClass(nullptr, &sensor), 1);
    char config[256] = "";
    ASSERT_EQ(sensor->SetAddressId(config), 1);
    ASSERT_EQ(sensor->StartSensor(view, main), 1);
    CControlPanel* panel = control_panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    panel->m_pDisplayPage->m_lbPalette->click();
    ASSERT_NE(panel->m_pDisplayPage->m_pPaletteAdj, nullptr);
    panel->m_pMarkerPage->OnPositionWindow(0);
    ASSERT_FALSE(orvek::sensor::CAnnotDlg::LivePanels().empty());
    if (std::string(mode) == "view first") delete view;
    if (std::string(mode) != "kept") {
        FreeClass(sensor);
        EXPECT_EQ(control_panel(), nullptr);  // the last object given back took the panel with it
        EXPECT_TRUE(orvek::sensor::CAnnotDlg::LivePanels().empty());
    }
    std::printf("HOST ENDS\n");
}

TEST(ControlPanelExit, HostEndsCleanlyWithThePanelOpen) {
    for (const char* mode : {"kept", "freed", "view first"}) {
        const auto r = orvek::testing::run_child("ControlPanelExit.ChildEndsWithThePanelOpen",
                                                 {std::string("ORVEK_TEST_PANEL_EXIT=") + mode});
        EXPECT_NE(r.output.find("HOST ENDS"), std::string::npos) << mode << "\n" << r.output;
        EXPECT_EQ(r.exitCode, 0) << mode << "\n" << r.output;
    }
}

}  // namespace
