// Head and scan parameters: defaults, the head type table, setters at and beyond their limits, origins, mode byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/archive.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

namespace {

// Checks the parameter records CSubseaCfg and CSonarGr by themselves, and then the CSonar setters
// that write to them. A setter is judged by the stored value, the commands left waiting in
// m_pLink, the changed mark and, in server mode, the pairs that NetServices records. No window is
// built: the view given to StartSensor is a made-up address, so nothing on these paths may
// dereference it. The fixture empties the queue after the start, and tests empty it again before
// they compare commands. The last tests load default settings from files and watch the message
// boxes.
QWidget* fake_view(int n) { return reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x1000 + n)); }

/// Records what the setters send to the network clients.
struct NetServices : sonar::SonarServices {
    // Pairs of command and value in the order of sending; the order is part of what the tests
    // compare.
    std::vector<std::pair<int, int>> sent;
    void NetworkSend(CSonar&, int command, int value) override { sent.emplace_back(command, value); }
};

class ParametersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The services are in place before the sonar exists, so that anything it sends from its
        // construction on goes to this recorder.
        sonar::set_services(&net);
        s = std::make_unique<CSonar>();
        ASSERT_EQ(s->SetAddressId(const_cast<char*>("")), 1);
        ASSERT_EQ(s->StartSensor(fake_view(1), nullptr), 1);
        // Drops what the start itself has queued or marked as changed, so that a test sees the
        // effects of its own calls.
        clear_queue();
    }
    void TearDown() override {
        // The sonar goes first, while its services are still installed, in case its destruction
        // uses them.
        s.reset();
        sonar::set_services(nullptr);
    }
    void clear_queue() {
        // Resetting the count is enough to empty the queue: entries of m_arrPendingCmd beyond it
        // do not count, and queued() does not copy them.
        s->m_pLink->m_nPendingCount = 0;
        s->m_pLink->m_nSentCount = 0;
        s->m_pCfg->m_bChanged = 0;
    }
    std::vector<uint8_t> queued() const {
        return std::vector<uint8_t>(s->m_pLink->m_arrPendingCmd,
                                    s->m_pLink->m_arrPendingCmd + s->m_pLink->m_nPendingCount);
    }
    NetServices net;
    std::unique_ptr<CSonar> s;
};

}  // namespace

TEST(SubseaCfgTest, BuiltInDefaultsAndDerivedValues) {
    CSubseaCfg c;
    c.SetBuiltInDefaults();
    EXPECT_EQ(c.m_nRange, 10);
    EXPECT_EQ(c.m_nGain, 0);
    EXPECT_EQ(c.m_bAutoGain, 1);
    EXPECT_EQ(c.m_nTxPower, 1);
    EXPECT_EQ(c.m_nHeadType, 1);
    EXPECT_EQ(c.m_nFrequency, 500);
    EXPECT_EQ(c.m_nBits, 4);
    EXPECT_EQ(c.m_nSamples, 400);
    EXPECT_EQ(c.m_nScanRate, 1);
    EXPECT_EQ(c.m_nScanStep, 4);
    EXPECT_EQ(c.m_nScanMode, 3);
    EXPECT_EQ(c.m_nSectorSize, 90);
    EXPECT_EQ(c.m_nSpeedOfSound, 1480);
    // The window end follows from the range as 100 times its value: 10 gives 1000 here, and later
    // 100 gives 10000 and 55 gives 5500.
    EXPECT_EQ(c.m_nWindowEnd, 1000);
    EXPECT_EQ(c.m_nCmd0Value, 3000);
    EXPECT_EQ(c.m_nCmd23Value, 100);
    EXPECT_EQ(c.m_nFreqValue18, 1000);
    EXPECT_EQ(c.m_nFreqValue19, 955);
    EXPECT_EQ(c.m_nTxRangeLimit, 50);
    EXPECT_EQ(c.m_nMaxRange, 100);
    EXPECT_EQ(c.m_strUnits, "m");
}

TEST(SubseaCfgTest, GreatestRangeOfEveryHeadType) {
    struct Case {
        uint8_t type;
        uint16_t kHz;
        uint16_t maxRange;
    } cases[] = {{0, 200, 300}, {1, 500, 100}, {2, 1000, 40}, {3, 325, 300},
                 {3, 675, 140}, {4, 250, 400}, {5, 600, 160}, {5, 1200, 80}};
    for (const auto& c : cases) {
        CSubseaCfg cfg;
        cfg.m_nHeadType = c.type;
        cfg.m_nFrequency = c.kHz;
        // Above every limit in the table, so the calculation has to cut it and the result shows
        // which limit was used.
        cfg.m_nRange = 1000;
        cfg.CalcHeadFreqVars();
        EXPECT_EQ(cfg.m_nMaxRange, c.maxRange) << int(c.type) << " " << c.kHz;
        EXPECT_EQ(cfg.m_nRange, c.maxRange);
    }
}

// Bad values meet one of three fates. Some go back to the default, as scan rate 7 becomes 1; some
// go to the nearest limit, as gain 200 becomes 100; the sector centre wraps around the circle.
TEST(SubseaCfgTest, ValidateBringsEveryFieldIntoItsDomain) {
    CSubseaCfg c;
    c.m_nHeadType = 9;
    c.m_nBits = 5;
    c.m_nBitsReq = 0;
    c.m_nSamples = 0;
    c.m_nSamplesReq = 900;
    c.m_nTvgLaw = 2;
    c.m_nScanRate = 7;
    c.m_nScanStep = 0;
    c.m_nScanMode = 4;
    c.m_nUnits = 3;
    c.m_nHeadAxis = 3;
    c.m_nTxPower = 3;
    c.m_nGain = 200;
    c.m_nSpeedOfSound = 0;
    c.m_nHeadOffset = 400;
    c.m_nSectorCentre = 725;
    c.m_nSectorSize = 0;
    c.m_nRange = 0;
    c.m_nNetworkMode = 5;
    c.m_nSubseaUnitType = 9;
    EXPECT_TRUE(c.Validate());
    EXPECT_EQ(c.m_nHeadType, 1);
    // The frequency is repaired together with the head type, since it has a meaning only within
    // that type's band.
    EXPECT_EQ(c.m_nFrequency, 500);
    EXPECT_EQ(c.m_nBits, 4);
    EXPECT_EQ(c.m_nBitsReq, 4);
    EXPECT_EQ(c.m_nSamples, 1);
    EXPECT_EQ(c.m_nSamplesReq, 400);
    EXPECT_EQ(c.m_nTvgLaw, 0);
    EXPECT_EQ(c.m_nScanRate, 1);
    // 4 is the step that belongs to scan rate 1, so the repaired pair agrees.
    EXPECT_EQ(c.m_nScanStep, 4);
    EXPECT_EQ(c.m_nScanMode, 3);
    EXPECT_EQ(c.m_nUnits, 0);
    EXPECT_EQ(c.m_nHeadAxis, 0);
    EXPECT_EQ(c.m_nTxPower, 1);
    EXPECT_EQ(c.m_nGain, 100);
    EXPECT_EQ(c.m_nSpeedOfSound, 1330);
    EXPECT_EQ(c.m_nHeadOffset, 359);
    // 725 - 2 * 360 = 5: a direction past the full circle is still a direction, so it is wrapped
    // and not cut to 359.
    EXPECT_EQ(c.m_nSectorCentre, 5);
    EXPECT_EQ(c.m_nSectorSize, 1);
    EXPECT_EQ(c.m_nRange, 2);
    EXPECT_EQ(c.m_nNetworkMode, 0);
    EXPECT_EQ(c.m_nSubseaUnitType, 0);
    // The result tells whether anything was changed. A second call has to return false, because
    // one pass must leave a record that needs no more repair.
    EXPECT_FALSE(c.Validate());

    CSonarGr view;
    view.m_nOrigin = 9;
    view.m_nDisplayMode = 4;
    EXPECT_TRUE(view.Validate());
    EXPECT_EQ(view.m_nOrigin, 4u);
    EXPECT_EQ(view.m_nDisplayMode, 0u);
    EXPECT_FALSE(view.Validate());

    CSubseaCfg f;
    f.m_nHeadType = 3;
    f.m_nFrequency = 900;  // beyond the row
    f.Validate();
    EXPECT_EQ(f.m_nFrequency, 675);
}

TEST_F(ParametersTest, ConstructionGivesOneDefaultHeadAndTheModeByte) {
    EXPECT_EQ(s->m_HeadCfg.m_strSonarId, "Default");
    EXPECT_EQ(s->m_mapHeads.size(), 1u);
    EXPECT_EQ(s->m_nVideoMode, 0u);
    EXPECT_EQ(s->m_bVideoEnable, 0u);
    EXPECT_EQ(s->m_nCommsMode, 1u);
    EXPECT_EQ(s->m_bRemoteControl, 1u);
    EXPECT_EQ(s->m_nQuickSectorSize, 30u);
    EXPECT_EQ(s->m_crBorder, 0x00281E1Eu);
    // Asked of the CSensor class and not of s, so the byte is shared state and does not belong to
    // a single sonar.
    EXPECT_EQ(CSensor::GetM3A0Mode(), 0x18);

    s->SetSubseaUnitType(2);
    // 0x18 with bit 7 added: unit type 2 is the one change since the last check.
    EXPECT_EQ(CSensor::GetM3A0Mode(), 0x98);
    s->SetSubseaUnitType(1);
    s->SetVideoMode(3);
    s->EnableVideo(1);
    s->SetCommsMode(0);
    // Bits 5 and 6 are now set, while bits 3, 4 and 7 are clear. The byte is compared after four
    // calls, so their order is not tested.
    EXPECT_EQ(CSensor::GetM3A0Mode(), 0x60);
    CSensor::SetM3A0Mode(0x67);  // bits 0 to 2 belong to others
    s->SetCommsMode(1);
    // 0x67 plus bit 3 gives 0x6F. A setter that built the byte anew instead of changing its own
    // bits would lose the low 7.
    EXPECT_EQ(CSensor::GetM3A0Mode(), 0x6F);
    s->SetSubseaUnitType(7);  // not a unit type
    EXPECT_EQ(s->m_pCfg->m_nSubseaUnitType, 1);
}

// Setters answer a bad value in one of two ways, and callers depend on which: range, speed of
// sound and head offset are clipped to the nearest limit, while gain, sector size and the choices
// from a list keep their old value.
TEST_F(ParametersTest, SettersClipOrRefuseValuesBeyondTheirLimits) {
    CSubseaCfg& c = *s->m_pCfg;
    s->SetRange(1);
    EXPECT_EQ(c.m_nRange, 2);
    s->SetRange(1000);
    EXPECT_EQ(c.m_nRange, 100);
    EXPECT_EQ(c.m_nWindowEnd, 10000);
    // The argument is a step and not a percentage: step 1 gives 20 out of a greatest range of 100.
    // Step 4 is outside the choices and leaves that 20 alone.
    s->SetRangePercent(1);
    EXPECT_EQ(c.m_nRange, 20);
    s->SetRangePercent(4);
    EXPECT_EQ(c.m_nRange, 20);

    s->SetGain(101);
    // Refused, not clipped: clipping would have stored 100.
    EXPECT_EQ(c.m_nGain, 0);
    s->SetGain(100);
    EXPECT_EQ(c.m_nGain, 100);
    EXPECT_EQ(c.m_bAutoGain, 0);  // a gain turns automatic gain off

    s->SetSpeedOfSound(0);
    EXPECT_EQ(c.m_nSpeedOfSound, 1330);
    s->SetSpeedOfSound(2000);
    EXPECT_EQ(c.m_nSpeedOfSound, 1630);
    s->SetHeadOffset(400);
    EXPECT_EQ(c.m_nHeadOffset, 359);

    // The parameter is unsigned, so -30 arrives as 65506, and the setter has to read it as signed
    // before wrapping. A plain 65506 % 360 would give 346 instead of 330.
    s->SetSectorCentre(static_cast<uint16_t>(-30), 0);
    EXPECT_EQ(c.m_nSectorCentre, 330);
    s->SetSectorCentre(static_cast<uint16_t>(-750), 0);
    EXPECT_EQ(c.m_nSectorCentre, 330);  // -750 is 330 too
    // -751 + 3 * 360 = 329. The step before expects the value that was already stored, so this one
    // proves that such calls are carried out and not ignored.
    s->SetSectorCentre(static_cast<uint16_t>(-751), 0);
    EXPECT_EQ(c.m_nSectorCentre, 329);
    s->SetSectorSize(0);
    s->SetSectorSize(361);
    EXPECT_EQ(c.m_nSectorSize, 90);
    s->SetSectorSize(360);
    EXPECT_EQ(c.m_nSectorSize, 360);

    for (auto bad : {0, 5, 6, 7, 9, 16}) s->SetSampleRes(static_cast<uint8_t>(bad));
    EXPECT_EQ(c.m_nBitsReq, 4);
    s->SetSampleRes(8);
    EXPECT_EQ(c.m_nBitsReq, 8);
    EXPECT_EQ(c.m_nBits, 4);  // in use once the head acknowledges
    s->SetNumberSamples(0);
    s->SetNumberSamples(401);
    // Both calls are refused, the second just one above the greatest count of 400.
    EXPECT_EQ(c.m_nSamplesReq, 400);
    s->SetTvgLaw(2);
    s->SetScanRate(4);
    s->SetScanMode(4);
    s->SetUnits(3);
    s->SetHeadAxis(3);
    s->SetTxPower(3);
    s->SetOrigin(9);
    EXPECT_EQ(c.m_nTvgLaw, 0);
    EXPECT_EQ(c.m_nScanRate, 1);
    EXPECT_EQ(c.m_nScanMode, 3);
    EXPECT_EQ(c.m_nUnits, 0);
    EXPECT_EQ(c.m_nHeadAxis, 0);
    EXPECT_EQ(c.m_nTxPower, 1);
    EXPECT_EQ(s->m_pGr->m_nOrigin, 4u);
}

TEST_F(ParametersTest, SettersQueueTheirHeadCommandOnce) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas capture nothing and get the
        // sonar as an argument.
        void (*apply)(CSonar&);
        std::vector<uint8_t> commands;
    } cases[] = {
        {"scan rate 0", [](CSonar& x) { x.SetScanRate(0); }, {52, 17}},
        {"tvg law", [](CSonar& x) { x.SetTvgLaw(1); }, {20}},
        {"power", [](CSonar& x) { x.SetTxPower(0); }, {22}},
        {"axis", [](CSonar& x) { x.SetHeadAxis(2); }, {6}},
        {"offset", [](CSonar& x) { x.SetHeadOffset(90); }, {6}},
        {"reverse", [](CSonar& x) { x.SetReverse(); }, {15}},
        {"speed", [](CSonar& x) { x.SetSpeedOfSound(1500); }, {14}},
        {"bits", [](CSonar& x) { x.SetSampleRes(2); }, {16}},
        {"range", [](CSonar& x) { x.SetRange(50); }, {9, 10}},
        {"sector mode", [](CSonar& x) { x.SetScanMode(1); }, {6, 5, 7}},
        {"gain twice",
         [](CSonar& x) {
             // The first gain switches automatic gain off and queues 4, then 3. The second finds 3
             // already waiting and adds nothing; the queue holds command numbers without values.
             x.SetGain(30);
             x.SetGain(40);
         },
         {4, 3}},
    };
    for (const auto& c : cases) {
        // Empties the queue but not the settings, which carry over from case to case. A new case
        // therefore has to set a value that differs from what the earlier ones left, or it queues
        // nothing.
        clear_queue();
        c.apply(*s);
        // The comparison covers the order as well: scan mode 1 has to send the sector's centre and
        // size, 6 and 5, ahead of the mode itself, 7.
        EXPECT_EQ(queued(), c.commands) << c.what;
        EXPECT_EQ(s->m_pCfg->m_bChanged, 1u) << c.what;
    }
    clear_queue();
    // Relies on the "tvg law" case above, which left the law at 1.
    s->SetTvgLaw(1);  // already set: nothing
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(s->m_pCfg->m_bChanged, 0u);
}

TEST_F(ParametersTest, ScanRateSetsStepAndSamples) {
    s->SetScanRate(0);
    // A faster scan takes wider steps and asks for fewer samples: rate 0 gives step 8 with 200
    // samples, rate 3 gives step 1 with 400.
    EXPECT_EQ(s->m_pCfg->m_nScanStep, 8);
    EXPECT_EQ(s->m_pCfg->m_nSamplesReq, 200);
    s->SetScanRate(3);
    EXPECT_EQ(s->m_pCfg->m_nScanStep, 1);
    EXPECT_EQ(s->m_pCfg->m_nSamplesReq, 400);

    s->SetSubseaUnitType(1);
    // Removes the commands of the setters above, so that the comparison sees SetScanRate(2) alone.
    clear_queue();
    s->SetScanRate(2);
    EXPECT_EQ(queued(), (std::vector<uint8_t>{1}));  // ping timing instead of the scan step; 400 samples already
}

TEST_F(ParametersTest, HeadTypeOnlyWithinItsFrequencyBand) {
    // 700 lies above the band of type 3, so the whole request is refused and type 1 stays.
    // Validate treats a stored frequency differently and pulls 900 down to 675.
    s->SetHeadType(3, 700);
    EXPECT_EQ(s->m_pCfg->m_nHeadType, 1);
    s->SetHeadType(9, 500);  // no such row
    EXPECT_EQ(s->m_pCfg->m_nHeadType, 1);
    s->SetHeadType(3, 675);
    EXPECT_EQ(s->m_pCfg->m_nHeadType, 3);
    EXPECT_EQ(s->m_pCfg->m_nMaxRange, 140);
    EXPECT_EQ(s->m_pLink->m_nPendingCount, sonar::kDefaultCommandCount);  // the full list goes out
    EXPECT_EQ(s->m_pLink->m_bPortsChanged, 1u);
}

TEST_F(ParametersTest, OriginKeepsASectorWithinReachOfItsDirection) {
    s->SetScanMode(1);
    s->SetSectorCentre(10, 0);
    s->SetSectorSize(40);
    s->SetOrigin(1);
    EXPECT_EQ(s->m_pCfg->m_nSectorCentre, 10);
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, 40);
    // Leaving origin 4 puts the sector in use aside, so that a return to it can bring the sector
    // back.
    EXPECT_EQ(s->m_pCfg->m_arrSectors.size(), 1u);

    s->SetOrigin(4);  // back to the centre: the saved sector comes back
    EXPECT_TRUE(s->m_pCfg->m_arrSectors.empty());
    // With its size of 40 this sector runs from 330 through 0 to 10. That is out of reach for
    // origin 1, which replaces it with centre 0 and size 90.
    s->SetSectorCentre(350, 0);
    s->SetOrigin(1);
    EXPECT_EQ(s->m_pCfg->m_nSectorCentre, 0);
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, 90);
}

TEST_F(ParametersTest, UnitsAndNetworkCommandsInServerMode) {
    s->SetUnits(1);
    EXPECT_EQ(s->m_pCfg->m_dUnitFactor, 3.0);
    EXPECT_EQ(s->m_pCfg->m_strUnits, "ft");
    s->SetUnits(2);
    // Yards use the factor of metres, so the numbers stay as they are and the unit text alone
    // changes.
    EXPECT_EQ(s->m_pCfg->m_dUnitFactor, 1.0);
    EXPECT_EQ(s->m_pCfg->m_strUnits, "yd");
    EXPECT_TRUE(net.sent.empty());  // not a server

    s->m_pCfg->m_nNetworkMode = 1;
    s->SetRange(30);
    s->SetHeadAxis(1);
    s->SetHeadOffset(45);
    s->SetNumberSamples(100);  // no network command
    // Network commands have their own numbers: axis and offset go out as 60 and 61, although both
    // queue the same head command, 6.
    EXPECT_EQ(net.sent, (std::vector<std::pair<int, int>>{{10, 30}, {60, 1}, {61, 45}}));
}

/// Message boxes of a test, as "caption|text".
struct RecordedBoxes : orvek::sensor::UiServices {
    // Installs itself for as long as it lives, and the destructor sets the services to null
    // instead of restoring earlier ones. Two of these must therefore not overlap.
    RecordedBoxes() { orvek::sensor::set_ui(this); }
    ~RecordedBoxes() override { orvek::sensor::set_ui(nullptr); }
    int message_box(const std::string& c, const std::string& t, unsigned) override {
        lines.push_back(c + "|" + t);
        return 1;
    }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::vector<std::string> lines;
};

TEST_F(ParametersTest, DefaultSettingsThatCannotBeReadLeaveTheRecord) {
    RecordedBoxes boxes;
    // Differs from the default of 10, so a failed load that fell back to the defaults would show.
    s->SetRange(40);
    s->m_strDefaultSettings = "/nonexistent/sonar.bxd";
    s->SetDefaultParameters();
    EXPECT_EQ(s->m_pCfg->m_nRange, 40);
    EXPECT_EQ(boxes.lines, std::vector<std::string>{"Benthix|Failed to load settings from '/nonexistent/sonar.bxd'."});
}

// A default-settings document is a sensor document of the program: its header in any of its three
// versions, then the sonar's own configuration block; a document of another version (0, or one
// newer than the program knows) has no header after its version, and the sonar's block is read
// all the same.
TEST_F(ParametersTest, ADefaultSettingsDocumentOfEveryVersionSetsTheSonar) {
    CSonar source;
    ASSERT_EQ(source.SetAddressId(const_cast<char*>("")), 1);
    source.SetRange(55);
    // Setting a gain also turns automatic gain off, which gives the document a third value to
    // recognise.
    source.SetGain(17);
    const std::string path = ::testing::TempDir() + "defaults_" + std::to_string(::getpid()) + ".bx";
    // Writes a document of the given version to path. A cutTo of 0 keeps all of it; any other
    // value is the length in bytes that remains.
    auto write = [&](uint32_t version, std::size_t cutTo) {
        std::string bytes;
        {
            orvek::framework::MemoryDevice device;
            orvek::framework::CArchive ar(device, orvek::framework::CArchive::store);
            ar << version;
            if (version == 3) ar << uint32_t{0} << std::string("SONAR  KQA001");
            if (version == 2 || version == 3) ar << uint32_t{1} << uint32_t{1};
            if (version >= 1 && version <= 3) ar << std::string("SONAR");
            source.Serialize(ar);
            // The archive is still alive when the device is read, so its buffer has to be emptied
            // by hand.
            ar.Flush();
            bytes = device.data();
        }
        if (cutTo) bytes.resize(cutTo);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // An ASSERT returns from the lambda alone, so the test itself goes on after a failure
        // here.
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    for (uint32_t version : {3u, 2u, 1u, 0u, 4u}) {
        SCOPED_TRACE(version);
        RecordedBoxes boxes;
        // Moves range and gain mode away from the document's values on each pass; otherwise the
        // results of the previous version would satisfy the checks.
        s->SetRange(40);
        s->SetAutoGain(1);
        write(version, 0);
        s->m_strDefaultSettings = path;
        s->SetDefaultParameters();
        // The text after << is evaluated only when the check fails, and then there is a first
        // line, so front() is never called on an empty list.
        EXPECT_TRUE(boxes.lines.empty()) << boxes.lines.front();
        EXPECT_EQ(s->m_pCfg->m_nRange, 55);
        EXPECT_EQ(s->m_pCfg->m_nGain, 17);
        EXPECT_EQ(s->m_pCfg->m_bAutoGain, 0);
        EXPECT_EQ(s->m_pCfg->m_nWindowEnd, 5500);  // applied: the full range of the new range
        EXPECT_EQ(s->m_pCfg->m_bChanged, 1u);
    }
    // Cut short inside the sonar's block: the message, and the settings as they were.
    RecordedBoxes boxes;
    s->SetRange(40);
    write(3, 80);
    // m_strDefaultSettings still holds the path from the loop, so this reads the shortened
    // document.
    s->SetDefaultParameters();
    // 55 here would mean that values read before the break had reached the settings; a load has to
    // apply completely or not at all.
    EXPECT_EQ(s->m_pCfg->m_nRange, 40);
    EXPECT_EQ(boxes.lines, std::vector<std::string>{"Benthix|Failed to load settings from '" + path + "'."});
    std::remove(path.c_str());
}
