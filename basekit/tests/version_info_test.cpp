// Tests of VersionInfo: texts from module records, printing, copies and the table of instances.
#include "basekit/version_info.hpp"

#include "basekit/file_match.hpp"
#include "platform/version_record.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace {

using basekit::VersionInfo;

// Keeps a loaded module open for the length of a test and closes it on every way out, including
// the early return of a failed ASSERT. A failed load leaves the handle null. The tests must stop
// on that before they build a VersionInfo, because a null handle selects the running program's own
// record instead of reporting an error.
struct Module {
    void* handle;
    explicit Module(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (handle != nullptr) ::dlclose(handle);
    }
};

std::string printed(const VersionInfo& v, bool withCompany) {
    std::ostringstream out;
    v.Print(out, withCompany);
    return out.str();
}

TEST(VersionInfoTest, ModuleRecordGivesTheThreeTexts) {
    Module m(VI_FIXTURE_full);
    ASSERT_NE(m.handle, nullptr) << ::dlerror();
    VersionInfo v(m.handle);
    EXPECT_STREQ(v.GetCompanyName(), "Acme Test");
    EXPECT_STREQ(v.GetProductName(), "TestProd");
    EXPECT_STREQ(v.GetProductVersion(), "1.2.3");
    EXPECT_EQ(printed(v, true), "TestProd: 1.2.3 (Acme Test)\n");
    EXPECT_EQ(printed(v, false), "TestProd: 1.2.3\n");
}

TEST(VersionInfoTest, ModuleWithoutRecordLeavesTextsNullAndPrintsNothing) {
    Module m(VI_FIXTURE_none);
    ASSERT_NE(m.handle, nullptr) << ::dlerror();
    VersionInfo v(m.handle);
    EXPECT_EQ(v.GetCompanyName(), nullptr);
    EXPECT_EQ(v.GetProductName(), nullptr);
    EXPECT_EQ(v.GetProductVersion(), nullptr);
    EXPECT_EQ(printed(v, true), "");
    // Texts already held stay when the module has no record.
    VersionInfo w("C", "P", "1");
    w.UpdateFromModule(m.handle);
    EXPECT_STREQ(w.GetProductName(), "P");
}

TEST(VersionInfoTest, RecordWithoutProductNameKeepsTheEarlierName) {
    Module m(VI_FIXTURE_noproduct);
    ASSERT_NE(m.handle, nullptr) << ::dlerror();
    VersionInfo fresh(m.handle);
    EXPECT_EQ(fresh.GetProductName(), nullptr);
    EXPECT_STREQ(fresh.GetCompanyName(), "Acme Test");
    EXPECT_STREQ(fresh.GetProductVersion(), "1.2.3");
    // Starts with all three texts set, so the update shows both outcomes: "Old Co" gives way to
    // the record's company, while "Keep" survives because the record has no product name.
    VersionInfo named("Old Co", "Keep", "0.1");
    named.UpdateFromModule(m.handle);
    EXPECT_STREQ(named.GetProductName(), "Keep");
    EXPECT_STREQ(named.GetCompanyName(), "Acme Test");
}

TEST(VersionInfoTest, StringsComeFromTheTableOfTheFirstTranslation) {
    Module m(VI_FIXTURE_utf8);
    ASSERT_NE(m.handle, nullptr) << ::dlerror();
    auto record = orvek::module_version_record(m.handle);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->translations.size(), 1u);
    // Pins the key of the fixture's only translation, which names the string table that the texts
    // below are expected from.
    EXPECT_EQ(orvek::VersionRecord::table_key(record->translations[0]), "0409fde9");
    VersionInfo v(m.handle);
    EXPECT_STREQ(v.GetProductName(), "WideProd");
    EXPECT_STREQ(v.GetProductVersion(), "2.0");
}

TEST(VersionInfoTest, ProgramAndOwnLibraryRecords) {
    VersionInfo program(nullptr);
    EXPECT_STREQ(program.GetProductName(), "Orvek tests");
    EXPECT_STREQ(program.GetCompanyName(), "Orvek");
    VersionInfo own;
    // Any address inside a loaded module identifies it, so a function of the library is enough and
    // no handle is needed.
    own.UpdateFromAddress(reinterpret_cast<const void*>(&basekit::FileMatch));
    EXPECT_STREQ(own.GetProductName(), "Basekit");
}

TEST(VersionInfoTest, ShortFormWhenCompanyIsMissing) {
    VersionInfo v;
    VersionInfo w("", "", "");
    EXPECT_EQ(printed(v, true), "");
    // A null company drops the parenthesised part even though the caller asks for it.
    VersionInfo x(nullptr, "Prod", "2.07.00");
    EXPECT_EQ(printed(x, true), "Prod: 2.07.00\n");
}

TEST(VersionInfoTest, CopiesOwnTheirTexts) {
    auto source = std::make_unique<VersionInfo>("Co", "Prod", "1.0");
    VersionInfo assigned;
    assigned = *source;
    VersionInfo copied(*source);
    assigned = assigned;  // self-assignment keeps the texts
    // Destroying the source before the checks matters: a copy that merely shared its pointers
    // would now refer to freed texts.
    source.reset();
    EXPECT_STREQ(assigned.GetProductName(), "Prod");
    EXPECT_STREQ(copied.GetCompanyName(), "Co");
}

// The table is per process: its tests run in a child of their own.
TEST(VersionInfoTest, ChildTableCounts) {
    // Instances made by other tests in the same process would already have taken slots and shifted
    // the counts below, so the body runs only when the parent test sets this variable.
    if (std::getenv("ORVEK_TEST_VI_TABLE") == nullptr) GTEST_SKIP() << "runs as the child of another test";
    std::ostringstream out;
    {
        VersionInfo a("A", "PA", "1");
        auto b = std::make_unique<VersionInfo>("B", "PB", "2");
        VersionInfo c("C", "PC", "3");
        b.reset();
        // The result counts slots ever taken, not lines printed: a, b and c took three, but b is
        // gone, so two lines appear.
        EXPECT_EQ(basekit::VersionList(out, false), 3);
        EXPECT_EQ(out.str(), "PA: 1\nPC: 3\n");
        // A destroyed instance does not free its slot: the next one takes slot 4.
        VersionInfo d("D", "PD", "4");
        EXPECT_EQ(basekit::VersionList(out, false), 4);
    }
    std::vector<std::unique_ptr<VersionInfo>> many;
    // The four earlier instances are destroyed but still use up slots 1..4. Of these 300, the
    // first 252 fill the table to 256 and the last 48 exist without a slot.
    for (int i = 0; i < 300; ++i) many.push_back(std::make_unique<VersionInfo>("X", "PX", "9"));
    std::ostringstream full;
    EXPECT_EQ(basekit::VersionList(full, false), 256);
    // Slots 5..256 hold live instances: 252 lines.
    const std::string lines = full.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 252);
    many.pop_back();  // an unlisted instance leaves the table as it was
    EXPECT_EQ(basekit::VersionList(full, false), 256);
}

TEST(VersionInfoTest, TableListsLiveInstancesAndCountsEveryTakenSlot) {
    auto child = orvek::testing::run_child("VersionInfoTest.ChildTableCounts", {"ORVEK_TEST_VI_TABLE=1"});
    ASSERT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The exit code alone is not enough: a skipped test also exits with 0, so the summary must
    // show that one test really passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
