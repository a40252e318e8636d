// The program's command line: a document named by an absolute path is opened, switches are "-x" or "--x".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "benthix/app_shell.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

using benthix::CBXCmdLineInfo;

namespace {

TEST(CommandLineFileName, AnAbsolutePathIsTheDocumentAndSwitchesAreNot) {
    struct Case {
        std::vector<const char*> params;
        const char* file;
        size_t items;
    };
    const Case cases[] = {
        {{"/data/survey/line 7.bx"}, "/data/survey/line 7.bx", 0},
        {{"-x", "--keep", "/abs/survey.bx", "second.bx"}, "/abs/survey.bx", 0},
        {{"show", "/srv/a.bx", "move10x20"}, "/srv/a.bx", 2},
        {{"relative/survey.bx"}, "relative/survey.bx", 0},
        {{"-", "--"}, "", 0},
    };
    for (const Case& c : cases) {
        CBXCmdLineInfo cmd;
        for (const char* p : c.params) cmd.ParseParam(p);
        EXPECT_EQ(cmd.FileName(), c.file) << c.params.front();
        EXPECT_EQ(cmd.Items().size(), c.items) << c.params.front();
    }
}

// The real program, given a document by its absolute path, tries to open that document (it does
// not exist here, so it says so and ends with 1) instead of a recent or a new one.
TEST(CommandLineFileName, TheProgramOpensTheDocumentOfAnAbsolutePath) {
    bxtest::MessageRecord boxes;
    bxtest::TempFolder plugins;
    bxtest::TempFolder work;
    const std::string document = work.path + "/absent survey.bx";
    orvek::SpawnOptions options;
    options.keepChild = true;
    options.environment = {"ORVEK_BENTHIX_PLUGIN_DIR=" + plugins.path, "QT_QPA_PLATFORM=offscreen"};
    auto pid = orvek::spawn_detached(std::string(BX_BUILD_DIR) + "/bin/benthix", {document}, options);
    ASSERT_TRUE(pid.has_value());
    auto rc = orvek::wait_child(*pid, 30000);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 1);
    const auto lines = boxes.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Benthix|Failed to open document '" + document + "'."), lines.end())
        << "message boxes: " << ::testing::PrintToString(lines);
}

}  // namespace
