// The program itself: started as a child, it scans its plug-in folder, reports what it cannot load and ends.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

/// Runs the program with the given plug-in folder; message boxes answered OK and recorded.
int run_program(const std::string& pluginFolder, const bxtest::MessageRecord& boxes, const std::string& script) {
    orvek::SpawnOptions options;
    options.keepChild = true;
    options.environment = {"ORVEK_BENTHIX_PLUGIN_DIR=" + pluginFolder, "ORVEK_MSGBOX_RECORD=" + boxes.path,
                           "ORVEK_MSGBOX_SCRIPT=" + script, "QT_QPA_PLATFORM=offscreen"};
    auto pid = orvek::spawn_detached(std::string(BX_BUILD_DIR) + "/bin/benthix", {}, options);
    if (!pid) return -1;
    auto rc = orvek::wait_child(*pid, 30000);
    return rc ? *rc : -2;
}

}  // namespace

// Without a document it ends with 1, as its manual page says: here no library to make one with.
TEST(Program, WithoutAnyUsableLibraryTheProgramSaysSoAndEnds) {
    bxtest::MessageRecord boxes;
    bxtest::IniFile script("IDOK\n");
    bxtest::TempFolder folder;
    folder.add(bxtest::fixture("bx_noentry", "libnoentry.so"), "libnoentry.so");
    EXPECT_EQ(run_program(folder.path, boxes, script.path), 1);
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"Benthix|Failed to load sensor interface libraries."}));

    ::chmod(folder.path.c_str(), 0777);
    boxes.clear();
    EXPECT_EQ(run_program(folder.path, boxes, script.path), 1);
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{
                                 "Benthix|The sensor interface folder \"" + folder.path +
                                     "\" can be written by other users: no sensor interface library is loaded from it.",
                                 "Benthix|Failed to load sensor interface libraries."}));
    ::chmod(folder.path.c_str(), 0755);
}
