// The plug-in scan: the sonar beside an old, a debug-built and entry-point-less library; filter, skip list, unsafe folders.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "benthix/benthix_app.hpp"
#include "benthix/elf_exports.hpp"
#include "benthix/plugin_folder.hpp"
#include "benthix/sensor_dlg.hpp"
#include "benthix/sensor_instance.hpp"
#include "test_support.hpp"

using benthix::CBenthixApp;
using benthix::ScanOutcome;

namespace {

// Plays the user at the sensor dialog. A test puts its decision into choose: true confirms through
// Ok, false or an unset choose cancels, and the return value passes that on to SelectSensor.
struct FakeUi : benthix::HostUi {
    int dialogs = 0;
    std::vector<std::string> offered;
    std::function<bool(benthix::CSensorDlg&)> choose;
    bool RunSensorDialog(benthix::CSensorDlg& d) override {
        ++dialogs;
        d.Open();
        // Copied before choose runs, so a cancelled dialog still leaves its list for the test to
        // check.
        offered = d.m_arrTypes;
        // The empty check comes first because calling an unset std::function throws.
        if (!choose || !choose(d)) return false;
        d.Ok();
        return true;
    }
};

/// Which fixture libraries ran their start-up code.
struct LoadMark {
    // The fixture libraries are loaded into this process, so they find the mark file through its
    // environment. A leftover file is removed first, or lines from an earlier run would count as
    // loads.
    LoadMark() : path(std::string(BX_BUILD_DIR) + "/" + bxtest::unique_name("mark")) {
        ::unlink(path.c_str());
        ::setenv("BX_FIXTURE_MARK", path.c_str(), 1);
    }
    ~LoadMark() {
        ::unsetenv("BX_FIXTURE_MARK");
        ::unlink(path.c_str());
    }
    // Sorted, so that the expected lists do not depend on the order of loading. When nothing ran
    // there is no file to open, and the result is empty rather than an error.
    std::vector<std::string> loaded() const {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string path;
};

// Keyed by the exact file name, so names that differ only in letter case stay apart. When a file
// has several entries, the last one wins.
std::map<std::string, ScanOutcome> outcomes(const CBenthixApp& app) {
    std::map<std::string, ScanOutcome> out;
    for (const auto& e : app.m_arrScan) out[e.file] = e.outcome;
    return out;
}

std::vector<std::string> names(const CBenthixApp& app) {
    std::vector<std::string> out;
    for (const auto& [name, lib] : app.m_mapLibs) out.push_back(name);
    return out;
}

// Every test gets a new folder, mark file and application. SetUp loads the settings but does not
// scan, so a test can first fill the folder or replace the INI file.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.SetPluginFolder(folder.path);
        app.SetIniPath(ini.path);
        app.SetUi(&ui);
        app.LoadHostSettings();
    }
    bxtest::TempFolder folder;
    bxtest::IniFile ini{"[System]\n"};
    bxtest::MessageRecord boxes;
    LoadMark mark;
    FakeUi ui;
    // Declared last and so destroyed first, while the user interface it was given by pointer still
    // exists.
    CBenthixApp app;
};

}  // namespace

// One scan over ten files covers the outcomes side by side. A refused file must not stop the scan
// or disturb the libraries that are bound.
TEST_F(PluginTest, TheSonarIsBoundBesideAnOldADebugAndLibrariesWithoutEntryPoints) {
    // The first three names differ only in letter case, so the test needs a file system that tells
    // them apart. Each is judged on its own, and only this one may become SONAR.
    folder.add(bxtest::built_sonar(), "libsonar.so");
    folder.add(bxtest::fixture("bx_sonar_old", "libsonar.so"), "LIBSONAR.SO");
    folder.add(bxtest::fixture("bx_sonar_debug", "libsonar.so"), "libSonar.so");
    folder.add(bxtest::fixture("bx_profiler", "libprofiler.so"), "libprofiler.so");
    folder.add(bxtest::fixture("bx_echo", "libecho.so"), "libecho.so");
    folder.add(bxtest::fixture("bx_time", "libtime.so"), "libtime.so");
    folder.add(bxtest::fixture("bx_noentry", "libnoentry.so"), "libnoentry.so");
    folder.add(bxtest::fixture("bx_nofree", "libnofree.so"), "libnofree.so");
    std::ofstream(folder.path + "/libjunk.so") << "not a library";
    std::ofstream(folder.path + "/notes.txt") << "not a candidate";

    // The result is a success flag and not a count: three libraries are bound here and it is still
    // 1.
    ASSERT_EQ(app.LoadLibs(), 1);
    EXPECT_EQ(names(app), (std::vector<std::string>{"ECHO", "PROFILER", "SONAR"}));
    // The scan only fills the map. A current library exists once SelectSensor has chosen one.
    EXPECT_EQ(app.m_pCurrentLib, nullptr);

    const auto& sonar = *app.m_mapLibs.at("SONAR");
    EXPECT_EQ(sonar.m_strPath, folder.path + "/libsonar.so");
    ASSERT_NE(sonar.m_pGetFeatures, nullptr);
    EXPECT_STREQ(sonar.m_pGetFeatures(), "Target Tracking");
    EXPECT_NE(sonar.m_pAllocClass, nullptr);
    EXPECT_NE(sonar.m_pFreeClass, nullptr);
    EXPECT_EQ(app.m_mapLibs.at("PROFILER")->m_pGetFeatures, nullptr);  // optional
    EXPECT_STREQ(app.m_mapLibs.at("ECHO")->m_pGetFeatures(), "Echo");

    const std::string where = folder.path;
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{
                                 "Benthix|" + where +
                                     "> File \"LIBSONAR.SO\" v3.9.0.0 is an old version and is not compatible with "
                                     "this version of Benthix v4.0.0.0",
                                 "Benthix|" + where +
                                     "> File \"libSonar.so\" v6.0.0.0 is a debug version and is not compatible with "
                                     "this release version of Benthix v4.0.0.0"}));

    const auto got = outcomes(app);
    EXPECT_EQ(got.at("libsonar.so"), ScanOutcome::Bound);
    EXPECT_EQ(got.at("LIBSONAR.SO"), ScanOutcome::OldVersion);
    EXPECT_EQ(got.at("libSonar.so"), ScanOutcome::DebugVersion);
    EXPECT_EQ(got.at("libtime.so"), ScanOutcome::SkipList);
    EXPECT_EQ(got.at("libnoentry.so"), ScanOutcome::NotAPlugin);
    EXPECT_EQ(got.at("libnofree.so"), ScanOutcome::NoFreeClass);
    EXPECT_EQ(got.at("libjunk.so"), ScanOutcome::LoadFailed);
    // A file that is no candidate gets no entry at all, unlike libjunk.so, which is tried and
    // fails.
    EXPECT_EQ(got.count("notes.txt"), 0u);
    // Only the libraries that were bound ran any code of theirs.
    EXPECT_EQ(mark.loaded(), (std::vector<std::string>{"bx_echo", "bx_profiler"}));

    // Once a library was chosen, a second scan changes nothing.
    ASSERT_EQ(app.SelectSensor(0, "ECHO", ""), 1);
    folder.add(bxtest::fixture("bx_nofree", "libnofree.so"), "libother.so");
    EXPECT_EQ(app.LoadLibs(), 1);
    EXPECT_EQ(app.m_mapLibs.size(), 3u);
}

// The setting is written in lower case and compared in upper case. Libraries it does not name are
// passed over before any of their code runs, and without a message.
TEST_F(PluginTest, TheSensorSettingBindsOnlyTheLibraryItNames) {
    folder.add(bxtest::built_sonar(), "libsonar.so");
    folder.add(bxtest::fixture("bx_profiler", "libprofiler.so"), "libprofiler.so");
    folder.add(bxtest::fixture("bx_echo", "libecho.so"), "libecho.so");
    bxtest::IniFile filtered("[System]\nSensor=sonar\n");
    app.SetIniPath(filtered.path);
    app.LoadHostSettings();
    EXPECT_EQ(app.m_strSensorFilter, "SONAR");
    ASSERT_EQ(app.LoadLibs(), 1);
    EXPECT_EQ(names(app), (std::vector<std::string>{"SONAR"}));
    EXPECT_EQ(outcomes(app).at("libecho.so"), ScanOutcome::Filtered);
    EXPECT_TRUE(mark.loaded().empty());
    EXPECT_TRUE(boxes.lines().empty());
}

TEST_F(PluginTest, NothingBoundIsReported) {
    folder.add(bxtest::fixture("bx_noentry", "libnoentry.so"), "libnoentry.so");
    EXPECT_EQ(app.LoadLibs(), 0);
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"Benthix|Failed to load sensor interface libraries."}));
    // With an empty map the selection fails before the dialog would open.
    EXPECT_EQ(app.SelectSensor(0, "", ""), 0);  // nothing to choose from
    EXPECT_EQ(ui.dialogs, 0);
}

TEST_F(PluginTest, AFolderOrFileOthersCanWriteIsRefused) {
    folder.add(bxtest::fixture("bx_echo", "libecho.so"), "libecho.so");
    // 0775 adds write permission for the group only and 0757 for others only, so either one alone
    // must be enough for the refusal.
    for (const mode_t mode : {0777, 0775, 0757}) {
        SCOPED_TRACE(mode);
        ::chmod(folder.path.c_str(), mode);
        boxes.clear();
        // A new application for each mode, so no result of an earlier scan carries over.
        CBenthixApp other;
        other.SetPluginFolder(folder.path);
        EXPECT_EQ(other.LoadLibs(), 0);
        const auto lines = boxes.lines();
        // The reason comes first, then the same general message as for a folder without usable
        // libraries.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Benthix|The sensor interface folder \"" + folder.path +
                                "\" can be written by other users: no sensor interface library is loaded from it.");
        EXPECT_EQ(lines[1], "Benthix|Failed to load sensor interface libraries.");
    }
    EXPECT_TRUE(mark.loaded().empty());
    ::chmod(folder.path.c_str(), 0755);

    // A file others can write, and a link into a folder others can write, are not loaded; the rest is.
    folder.add(bxtest::fixture("bx_profiler", "libprofiler.so"), "libprofiler.so");
    ::chmod((folder.path + "/libprofiler.so").c_str(), 0666);
    // The link itself lies in a folder with proper permissions; only its target's folder is open.
    // The check therefore has to follow the link and judge where the file really is.
    bxtest::TempFolder open("bxt-open");
    open.add(bxtest::fixture("bx_echo", "libecho.so"), "libecho.so");
    ::chmod(open.path.c_str(), 0777);
    ::symlink((open.path + "/libecho.so").c_str(), (folder.path + "/liblinked.so").c_str());
    boxes.clear();
    // Unlike an open folder, an unsafe file costs only itself: ECHO is still bound and the scan
    // succeeds.
    EXPECT_EQ(app.LoadLibs(), 1);
    EXPECT_EQ(names(app), (std::vector<std::string>{"ECHO"}));
    EXPECT_EQ(outcomes(app).at("libprofiler.so"), ScanOutcome::UnsafeFile);
    EXPECT_EQ(outcomes(app).at("liblinked.so"), ScanOutcome::UnsafeFile);
    EXPECT_EQ(mark.loaded(), (std::vector<std::string>{"bx_echo"}));
    ::chmod(open.path.c_str(), 0755);
}

TEST_F(PluginTest, VersionRuleOfTheSonarAndProfilerFiles) {
    struct Case {
        std::string file;
        int expected;
        int boxes;
    } cases[] = {
        {bxtest::fixture("bx_sonar_old", "libsonar.so"), 0, 1},
        {bxtest::fixture("bx_sonar_debug", "libsonar.so"), 0, 1},
        {bxtest::fixture("bx_profiler", "libprofiler.so"), 1, 0},
        {bxtest::built_sonar(), 1, 0},
        {folder.path + "/missing.so", 0, 0},  // no version information: refused without a word
    };
    for (const auto& c : cases) {
        boxes.clear();
        // The minimum is passed as two numbers with two version parts each: 4u << 16 is
        // 0x00040000, that is 4 in the upper half and 0 in the lower, and with the second number 0
        // it reads 4.0.0.0.
        EXPECT_EQ(app.CheckFileVersion(4u << 16, 0, c.file), c.expected) << c.file;
        EXPECT_EQ(static_cast<int>(boxes.lines().size()), c.boxes) << c.file;
    }
    // A higher minimum build refuses a file whose release and build are lower.
    EXPECT_EQ(app.CheckFileVersion(4u << 16, 1, bxtest::fixture("bx_profiler", "libprofiler.so")), 0);
}

TEST(ElfExports, EntryPointsAreFoundWithoutLoadingAndDamagedFilesAreSafe) {
    // The order matters: found[i] answers for want[i].
    const std::vector<std::string> want{"AllocClass", "FreeClass", "GetFeatures"};
    const auto echo = benthix::elf_exported_functions(bxtest::fixture("bx_echo", "libecho.so"), want);
    ASSERT_TRUE(echo.ok);
    EXPECT_EQ(echo.found, (std::vector<bool>{true, true, true}));
    const auto none = benthix::elf_exported_functions(bxtest::fixture("bx_noentry", "libnoentry.so"), want);
    // ok tells that the file could be read as a library, not that anything was found. A library
    // without entry points is ok with three times false, while a missing file is not ok.
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.found, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(benthix::elf_exported_functions("/nonexistent/lib.so", want).ok);

    // Every cut and many damaged copies of a real library: an answer, never a read outside the image.
    std::ifstream in(bxtest::fixture("bx_nofree", "libnofree.so"), std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 1000u);
    // The step grows with the length: lengths 0 to 16 are tried one by one, then 18, 20 and so on
    // to 32, then 35. This is dense over the headers and keeps the number of rounds small.
    for (std::size_t cut = 0; cut < image.size(); cut += 1 + cut / 16) {
        // A copy of exactly the cut length, so that a read past the cut leaves the allocation and
        // a memory checker can report it.
        std::vector<char> part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
        (void)benthix::elf_exported_functions_image(part.data(), part.size(), want);
    }
    // The fixed seed damages the same bytes in every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        // Each round starts from the intact image; the damage does not add up.
        std::vector<char> copy = image;
        for (int k = 0; k < 8; ++k) copy[rng() % copy.size()] = static_cast<char>(rng());
        (void)benthix::elf_exported_functions_image(copy.data(), copy.size(), want);
    }
    // The intact image has to give the right answer, or a parser that rejects everything would
    // pass the loops above. AllocClass without FreeClass is what the scan reports as NoFreeClass.
    const auto whole = benthix::elf_exported_functions_image(image.data(), image.size(), want);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.found, (std::vector<bool>{true, false, false}));
}

TEST_F(PluginTest, SelectionByNameTakesTheDocumentsOwnConfiguration) {
    folder.add(bxtest::built_sonar(), "libsonar.so");
    folder.add(bxtest::fixture("bx_echo", "libecho.so"), "libecho.so");
    ASSERT_EQ(app.LoadLibs(), 1);

    EXPECT_EQ(app.SelectSensor(0, "SONAR", ""), 1);
    EXPECT_EQ(app.m_pCurrentLib, app.m_mapLibs.at("SONAR").get());
    // An unknown name fails outright and does not fall back to the dialog.
    EXPECT_EQ(app.SelectSensor(0, "NOSUCH", ""), 0);
    EXPECT_EQ(ui.dialogs, 0);

    // Each document hands its sensor the configuration it was saved with, not the one of the
    // document made last from the same library.
    auto config_of = [](const benthix::SensorInstance& doc) {
        auto fn = reinterpret_cast<const char* (*)(CSensor*)>(::dlsym(doc.Library()->m_hModule, "FixtureConfig"));
        // The question mark keeps a library without FixtureConfig from passing as one with an
        // empty configuration.
        return std::string(fn ? fn(doc.Sensor()) : "?");
    };
    auto first = benthix::SensorInstance::Create(app, 0, "ECHO", "ECHO first");
    ASSERT_TRUE(first);
    EXPECT_EQ(config_of(*first), "ECHO first");
    auto second = benthix::SensorInstance::Create(app, 0, "ECHO", "");
    ASSERT_TRUE(second);
    EXPECT_EQ(config_of(*second), "");
    // Creating the second document with an empty configuration must not change what the first one
    // holds, although both use the same library.
    EXPECT_EQ(first->Config(), "ECHO first");
    EXPECT_EQ(app.m_nOpenSensors, 2);
    // Destroying an instance gives its sensor back, and the count of open sensors falls from 2 to
    // 1.
    second.reset();
    EXPECT_EQ(app.m_nOpenSensors, 1);
    EXPECT_TRUE(boxes.lines().empty());
}

TEST_F(PluginTest, TheDialogOffersEveryLibraryAndTheSonarsEightHeads) {
    folder.add(bxtest::built_sonar(), "libsonar.so");
    folder.add(bxtest::fixture("bx_profiler", "libprofiler.so"), "libprofiler.so");
    ASSERT_EQ(app.LoadLibs(), 1);
    // Switched on beforehand, so that the 0 expected below shows that choosing this head switched
    // it off.
    CSensor::EnableMultiDrop(1);
    ui.choose = [](benthix::CSensorDlg& d) {
        EXPECT_EQ(d.m_strType, "PROFILER");  // no preset: the first entry
        d.ChooseType("SONAR  Peridax");
        return true;
    };
    ASSERT_EQ(app.SelectSensor(0, "", ""), 1);
    EXPECT_EQ(ui.offered,
              (std::vector<std::string>{"PROFILER", "SONAR  KQA001", "SONAR  KQA002", "SONAR  KQA004", "SONAR  Peridax",
                                        "SONAR  KQB002", "SONAR  KQB003", "SONAR  KQB004", "SONAR  KQB006"}));
    // The chosen entry is split: the part before the spaces names the library, while the whole
    // text is kept as its configuration.
    EXPECT_EQ(app.m_pCurrentLib->m_strName, "SONAR");
    EXPECT_EQ(app.m_pCurrentLib->m_strConfig, "SONAR  Peridax");
    EXPECT_EQ(CSensor::IsMultiDrop(), 0);
    EXPECT_EQ(app.m_nMultiDropCount, 0);

    ui.choose = [](benthix::CSensorDlg&) { return false; };  // Cancel
    EXPECT_EQ(app.SelectSensor(0, "", ""), 0);
    // A multi-drop document of one library offers only that library.
    ui.choose = [](benthix::CSensorDlg&) { return false; };
    // Here the dialog opens although a library is named, unlike the selection by name with a first
    // argument of 0.
    EXPECT_EQ(app.SelectSensor(1, "PROFILER", "PROFILER,0,ABCDEFGHI"), 0);
    EXPECT_EQ(ui.offered, (std::vector<std::string>{"PROFILER"}));
    EXPECT_EQ(CSensor::GetSensorAddress("ABCDEFGHI"), 1);  // registered before the dialog opened
    // These lists are static and outlive the application, so the identifier would otherwise still
    // be registered in later tests.
    CSensor::m_arrSensorIDs.clear();
    CSensor::m_arrFreeSensorIDs.clear();
}
