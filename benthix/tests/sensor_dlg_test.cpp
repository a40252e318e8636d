// "Benthix Sensor Options": the Multi-Drop rule, the OK state, the identifier list and the text OK leaves.
#include <gtest/gtest.h>

#include "benthix/sensor_dlg.hpp"

using benthix::CSensorDlg;

namespace {

CSensorDlg opened(std::string ids = {}, bool preset = false) {
    CSensorDlg d;
    d.m_arrTypes = {"PROFILER", "SONAR  KQA001", "SONAR  KQB006"};
    d.m_strIds = std::move(ids);
    d.m_bSelectPreset = preset;
    d.Open();
    return d;
}

}  // namespace

TEST(SensorDlg, MultiDropFollowsTheTypeAndOkNeedsAnIdentifier) {
    struct Case {
        const char* type;
        bool multiDrop;
    } cases[] = {{"SONAR  KQB006", true}, {"PROFILER", true}, {"SONAR  KQA001", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CSensorDlg d = opened("SONAR0002\r\nSONAR0001");
        d.ChooseType(c.type);
        EXPECT_EQ(d.m_bMultiDrop, c.multiDrop);
        EXPECT_EQ(d.IdsEnabled(), c.multiDrop);
        EXPECT_EQ(d.OkEnabled(), !c.multiDrop);
        d.ClickMultiDrop(!c.multiDrop);  // a click on the check is overridden
        EXPECT_EQ(d.m_bMultiDrop, c.multiDrop);
        d.SelectId("SONAR0002", true);
        EXPECT_TRUE(d.OkEnabled());
        d.SelectId("SONAR0002", false);
        EXPECT_EQ(d.OkEnabled(), !c.multiDrop);
    }
}

TEST(SensorDlg, TheListIsSortedHoldsDemoModeAndOkJoinsTheSelection) {
    CSensorDlg d = opened("SONAR0002,SONAR0001\r\n\r\nzeta00001");
    EXPECT_EQ(d.m_strType, "PROFILER");  // nothing preset: the first entry
    EXPECT_EQ(d.m_arrIds, (std::vector<std::string>{"Demo Mode", "SONAR0001", "SONAR0002", "zeta00001"}));
    EXPECT_TRUE(d.m_bMultiDrop);
    d.SelectId("zeta00001", true);
    d.SelectId("SONAR0001", true);
    d.Ok();
    EXPECT_EQ(d.m_strIds, "SONAR0001\r\nzeta00001");  // list order, not the order of the clicks

    // A multi-drop document being reopened comes with its identifiers chosen.
    CSensorDlg again = opened("SONAR0002\r\nSONAR0001", true);
    again.ChooseType("SONAR  KQB006");
    EXPECT_TRUE(again.OkEnabled());
    again.Ok();
    EXPECT_EQ(again.m_strIds, "SONAR0001\r\nSONAR0002");

    CSensorDlg preset;
    preset.m_arrTypes = {"PROFILER", "SONAR  KQA001"};
    preset.m_strType = "SONAR  KQA001";
    preset.Open();
    EXPECT_EQ(preset.m_strType, "SONAR  KQA001");
    EXPECT_FALSE(preset.m_bMultiDrop);
    EXPECT_EQ(preset.m_arrIds, (std::vector<std::string>{"Demo Mode"}));
}
