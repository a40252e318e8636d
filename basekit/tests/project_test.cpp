// Tests of the project list: entries and listings, adds, making current with exclusive holds, removal, two writers.
#include "basekit/project.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "basekit/base.hpp"
#include "basekit/paths.hpp"

namespace {

using namespace basekit;
namespace fs = std::filesystem;

// Runs the ProcHome operations on a list file of the test's own and compares both the returned
// path and the text left in the file. The fixture makes a fresh directory for each test, and op()
// adds the list's path to each call and turns the result into a string. The user name from the
// effective user id is the one expected in entries that the calls write. Two tests start child
// processes, one to run with another ORVEK and one to have two writers on the same list.
std::string me() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "unknown";
}

class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = "/tmp/orvek-bk-proj-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_list = m_dir + "/projectlist.db";
        // The temporary project is kept outside the fixture, so it is cleared before and after
        // each test; left set, it would answer for the list in the next one.
        SetTmpCurrentProject(nullptr);
    }
    void TearDown() override {
        SetTmpCurrentProject(nullptr);
        fs::remove_all(m_dir);
    }
    void write(const std::string& text) { std::ofstream(m_list) << text; }
    std::string read(const std::string& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    /// ProcHome on the test's list; the result as a text ("NULL" for none).
    template <typename... A>
    std::string op(int code, A... args) {
        char* r = ProcHome(code | kProjListFile, m_list.c_str(), args...);
        if (r == nullptr) return "NULL";
        std::string s = r;
        // The text is copied before it is freed. The result of operation 1 is not the caller's to
        // free, unlike the others.
        if ((code & 0xFFF) != 1) _strfree(r);
        return s;
    }
    std::string m_dir, m_list;
};

TEST_F(ProjectTest, EntriesOldLinesAndListings) {
    write(
        "# shared list\nanna,survey1,C:/proj,unlock,none\nanna survey2 C:/proj lock bob\nshort line\n"
        "eve,s3,/data/a,b,unlock,eve\n");
    // Eve's line has one comma too many. Owner and name are taken from the front, lock and user
    // from the end, so what remains in the middle is the directory "/data/a,b". The comment and
    // the short line give no entry.
    EXPECT_EQ(op(256), "C:/proj/survey1\nC:/proj/survey2\n/data/a,b/s3");
    EXPECT_EQ(op(512),
              "[none                ]-[unlock] C:/proj/survey1\n[bob                 ]-[  lock] C:/proj/survey2\n"
              "[eve                 ]-[unlock] /data/a,b/s3");
    // Each parent directory appears once, although two entries share C:/proj.
    EXPECT_EQ(op(128), "C:/proj;/data/a,b");
    EXPECT_EQ(op(16, "bob"), "C:/proj/survey2");
    // User names are compared whole, so "bo" does not find "bob".
    EXPECT_EQ(op(16, "bo"), "NULL");
    EXPECT_EQ(op(999), "NULL");
    // Any rewrite writes the old line in the comma form and keeps the other lines in place.
    fs::create_directories(m_dir + "/p/new");
    EXPECT_EQ(op(4, "new", (m_dir + "/p").c_str()), m_dir + "/p/new");
    EXPECT_EQ(read(m_list),
              "# shared list\nanna,survey1,C:/proj,unlock,none\nanna,survey2,C:/proj,lock,bob\nshort line\n"
              "eve,s3,/data/a,b,unlock,eve\n" +
                  me() + ",new," + m_dir + "/p,unlock,none\n");
}

TEST_F(ProjectTest, AddsCheckNamesDirectoriesAndDuplicates) {
    fs::create_directories(m_dir + "/data/survey2");
    // A list that does not exist yet is made with one entry.
    EXPECT_EQ(op(4, "survey2", (m_dir + "/data").c_str()), m_dir + "/data/survey2");
    EXPECT_EQ(read(m_list), me() + ",survey2," + m_dir + "/data,unlock,none\n");
    // The slash at the end does not make it another directory.
    EXPECT_EQ(op(4, "survey2", (m_dir + "/data/").c_str()), "NULL");  // duplicate
    EXPECT_EQ(op(4, "absent", (m_dir + "/data").c_str()), "NULL");    // no such directory
    // A comma would shift the fields of the line, and a line break would put a second entry of the
    // caller's choosing into the list.
    for (const char* bad : {"a,b", ".hidden", "a/b", "a=b", "a#", "a?", "x\nmallory,p,/tmp,lock,none", ""}) {
        EXPECT_EQ(op(4, bad, (m_dir + "/data").c_str()), "NULL") << bad;
    }
    EXPECT_EQ(op(4, "survey2", (m_dir + "/da\nta").c_str()), "NULL");
    // A relative directory is stored as an absolute one.
    const fs::path cwd = fs::current_path();
    // The current directory belongs to the whole process, so it is put back right after the add.
    fs::current_path(m_dir);
    fs::create_directories(m_dir + "/rel/s4");
    EXPECT_EQ(op(4, "s4", "rel"), m_dir + "/rel/s4");
    fs::current_path(cwd);
    EXPECT_NE(read(m_list).find(",s4," + m_dir + "/rel,unlock,none\n"), std::string::npos);
    // An empty list gives nothing but adds.
    write("");
    EXPECT_EQ(op(256), "NULL");
    EXPECT_EQ(op(8), "NULL");
}

TEST_F(ProjectTest, MakingCurrentTakesTheUserInAndLetsGoElsewhere) {
    const std::string u = me();
    // The user starts out in p3 beside eve, which lets the test see the move from one project to
    // another.
    write("anna,p1,/x,unlock,anna\nanna,p2,/x,lock,anna\nanna,p3,/x,unlock," + u + "|eve\nanna,p1,/y,unlock,none\n");
    const std::string before = read(m_list);
    EXPECT_EQ(op(32 | kProjExclusive, "p1", "/x"), "NULL");  // others use it: no exclusive hold
    EXPECT_EQ(read(m_list), before);                         // a failure leaves the file as it was
    EXPECT_EQ(op(32, "p2", "/x"), "NULL");                   // held by anna
    EXPECT_EQ(op(32, "p1", nullptr), "NULL");                // two entries of that name
    EXPECT_EQ(op(32, "p1", "/x"), "/x/p1");
    // One call makes both changes: the user joins anna in p1 after a "|" and leaves p3 to eve
    // alone. The entry of the same name under /y is not touched.
    EXPECT_EQ(read(m_list), "anna,p1,/x,unlock,anna|" + u +
                                "\nanna,p2,/x,lock,anna\nanna,p3,/x,unlock,eve\n"
                                "anna,p1,/y,unlock,none\n");
    EXPECT_EQ(op(8), "/x/p1");
    // Nobody uses the p1 under /y, so the hold is granted: its state becomes "lock" with this user
    // as the only name, and the p1 under /x goes back to anna alone.
    EXPECT_EQ(op(32 | kProjExclusive, "p1", "/y"), "/y/p1");
    EXPECT_NE(read(m_list).find("anna,p1,/y,lock," + u + "\n"), std::string::npos);
    EXPECT_NE(read(m_list).find("anna,p1,/x,unlock,anna\n"), std::string::npos);
    // Without a name the call picks the project the user is already in, and without the exclusive
    // flag its "lock" turns back into "unlock".
    EXPECT_EQ(op(32, nullptr, nullptr), "/y/p1");  // the own project, released
    EXPECT_NE(read(m_list).find("anna,p1,/y,unlock," + u + "\n"), std::string::npos);
    // The temporary project goes before the list and loses its extension; it even answers for a
    // user who has no entry.
    SetTmpCurrentProject("/x/p3.x");
    EXPECT_EQ(op(8), "/x/p3");
    EXPECT_EQ(op(16, "nobody"), "/x/p3");
    SetTmpCurrentProject(nullptr);
    // A directory written into the list by hand in a relative form is found as it is written.
    write("anna,p4,rel/dir,unlock,none\n");
    EXPECT_EQ(op(32, "p4", "rel/dir"), "rel/dir/p4");
    EXPECT_EQ(read(m_list), "anna,p4,rel/dir,unlock," + u + "\n");
}

TEST_F(ProjectTest, RemovalLogsTheEntryAndDropsItsLine) {
    write("anna,survey1,C:/proj,unlock,none\nbob,s2,/Data/Proj,unlock,none\nbob,s2,/data/proj,unlock,none\n");
    // "c:/" is only the beginning of the stored directory, and a removal needs the whole of it.
    EXPECT_EQ(op(64, "survey1", "c:/"), "NULL");
    EXPECT_EQ(op(64, "survey1", "c:/PROJ"), "C:/proj/survey1");  // drive paths compare without case
    EXPECT_EQ(read(m_list + ".old"), "#anna,survey1,C:/proj,unlock,none\n");
    EXPECT_EQ(op(64, "s2", "/data/proj"), "/data/proj/s2");  // other paths exactly
    // The two s2 lines differ only in the case of their directory, so this shows that just the
    // exact one was dropped.
    EXPECT_EQ(read(m_list), "bob,s2,/Data/Proj,unlock,none\n");
    EXPECT_EQ(op(64, "s2", "/data/proj"), "NULL");
    // A log that cannot be written fails the removal and leaves the list as it was.
    fs::remove(m_list + ".old");
    // A directory in the place of the log file makes it impossible to open for writing.
    fs::create_directories(m_list + ".old");
    const std::string before = read(m_list);
    EXPECT_EQ(op(64, "s2", "/Data/Proj"), "NULL");
    EXPECT_EQ(read(m_list), before);
}

TEST_F(ProjectTest, ScriptsDirectoryOnlyForTheLocalHost) {
    EXPECT_EQ(op(1, "localhost"), GetQRLscriptsDir());
    EXPECT_EQ(op(1, "other"), "NULL");
}

TEST_F(ProjectTest, TemplateCopyOnCreation) {
    // The template lies under ORVEK: run in a child with its own ORVEK.
    if (const char* list = std::getenv("ORVEK_TEST_PROJ_LIST")) {
        char* r = ProcHome(2 | kProjListFile, list, "made", std::getenv("ORVEK_TEST_PROJ_PARENT"), "");
        std::printf("MADE|%s|\n", r != nullptr ? r : "NULL");
        // Without this return the child would go on to start a child of its own.
        return;
    }
    const std::string orvek = m_dir + "/orvek";
    fs::create_directories(orvek + "/Veltrix/Proc/Template/default/sub");
    std::ofstream(orvek + "/Veltrix/Proc/Template/default/sub/file.cfg") << "cfg";
    // "projects/area" does not exist beforehand, so the call has to make it as well as copy the
    // template with its subfolder.
    auto r = orvek::testing::run_child("ProjectTest.TemplateCopyOnCreation",
                                       {"ORVEK=" + orvek, "PROCTYPE=default", "ORVEK_TEST_PROJ_LIST=" + m_list,
                                        "ORVEK_TEST_PROJ_PARENT=" + m_dir + "/projects/area"});
    EXPECT_NE(r.output.find("MADE|" + m_dir + "/projects/area/made|"), std::string::npos) << r.output;
    EXPECT_EQ(read(m_dir + "/projects/area/made/sub/file.cfg"), "cfg");
    EXPECT_NE(read(m_list).find(",made," + m_dir + "/projects/area,unlock,none\n"), std::string::npos);
}

// Child half: adds twenty projects.
TEST_F(ProjectTest, ChildAddsProjects) {
    const char* list = std::getenv("ORVEK_TEST_PROJ_WRITER");
    if (list == nullptr) GTEST_SKIP() << "runs as the child of another test";
    const std::string tag = std::getenv("ORVEK_TEST_PROJ_TAG");
    const std::string parent = fs::path(list).parent_path().string() + "/dirs";
    for (int i = 0; i < 20; ++i) {
        const std::string name = tag + std::to_string(i);
        char* r = ProcHome(4 | kProjListFile, list, name.c_str(), parent.c_str());
        // A failed add ends the child's test, and the parent sees it as an exit code other than 0.
        ASSERT_NE(r, nullptr) << name;
        _strfree(r);
    }
}

TEST_F(ProjectTest, TwoWritersAtOnceLoseNoEntry) {
    for (const char* tag : {"a", "b"}) {
        // An add refuses a directory that does not exist, so all forty are made before the writers
        // start.
        for (int i = 0; i < 20; ++i) fs::create_directories(m_dir + "/dirs/" + tag + std::to_string(i));
    }
    ASSERT_FALSE(orvek::testing::TestBinary().empty());
    std::vector<orvek::testing::ChildProcess> writers;
    for (const char* tag : {"a", "b"}) {
        // Both children are started before either is waited for, so that their adds can overlap.
        // An add that wrote back a list read before the other's change would lose that entry.
        writers.push_back(orvek::testing::StartTestChild(
            "ProjectTest.ChildAddsProjects",
            {"ORVEK_TEST_PROJ_WRITER=" + m_list, std::string("ORVEK_TEST_PROJ_TAG=") + tag}));
        ASSERT_TRUE(writers.back().Started());
    }
    for (auto& w : writers) EXPECT_EQ(w.Wait().code(), 0);
    // The listing has no line break after its last entry. With one added, each search can end in a
    // line break, and "a1" is not found inside "a10".
    const std::string all = op(256) + "\n";
    for (const char* tag : {"a", "b"}) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_NE(all.find("/dirs/" + std::string(tag) + std::to_string(i) + "\n"), std::string::npos) << tag << i;
        }
    }
}

}  // namespace
