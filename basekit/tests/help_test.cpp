// Tests of help texts and their index: finding topics by pattern, reading bodies, stale and damaged indexes.
#include "basekit/help.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace basekit;
namespace fs = std::filesystem;

// Writes a small help text into a fresh directory for each test and uses it through one handle:
// InitHelp opens the text and makes an index beside it, SearchHelp selects a topic by pattern, and
// ReadHelp returns that topic's body line by line. A search with a null pattern goes on with the
// last one. The later tests close the handle, change the text or the index on disk and open it
// again, to see that the index is rebuilt.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and neighbouring tests out of each
        // other's files.
        m_dir = "/tmp/orvek-bk-help-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_text = m_dir + "/tool.hlp";
        // Two names share the first body. The heading takes 13 bytes, so that body starts at 13;
        // its two lines take 12 and the next heading 7, so the body of "save" starts at 32.
        std::ofstream(m_text) << "# open,close\nline1\nline2\n# save\nbody\n";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string read_all(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string m_dir, m_text;
};

std::string record(int32_t offset, const std::string& name) {
    // An index record is two 32-bit numbers in the machine's byte order, the body's offset and the
    // name's length with its zero, followed by the name. For "open" that is 8 + 5 = 13 bytes.
    const int32_t rec[2] = {offset, static_cast<int32_t>(name.size() + 1)};
    return std::string(reinterpret_cast<const char*>(rec), sizeof rec) + name + '\0';
}

TEST_F(HelpTest, IndexRecordsAndSearches) {
    HelpFile* h = InitHelp(m_text.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_all(m_text + ".idx"), record(13, "open") + record(13, "close") + record(32, "save"));
    struct stat st;
    ASSERT_EQ(::stat((m_text + ".idx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u);  // not writable by everyone
    EXPECT_STREQ(SearchHelp(h, "c*"), "close");
    char line[128];
    ASSERT_EQ(ReadHelp(h, line, sizeof line), 0);
    EXPECT_STREQ(line, "line1\n");
    ASSERT_EQ(ReadHelp(h, line, sizeof line), 0);
    EXPECT_STREQ(line, "line2\n");
    // The next heading ends the body, and reading stays at the end instead of running on into
    // "save".
    EXPECT_EQ(ReadHelp(h, line, sizeof line), -1);
    EXPECT_EQ(ReadHelp(h, line, sizeof line), -1);
    // Cleared first, so that ENOENT can only come from the search that finds no further topic.
    errno = 0;
    EXPECT_EQ(SearchHelp(h, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(SearchHelp(h, "s*"), "save");
    ASSERT_EQ(ReadHelp(h, line, sizeof line), 0);
    EXPECT_STREQ(line, "body\n");
    EXPECT_EQ(ReadHelp(h, line, sizeof line), -1);
    EXPECT_STREQ(SearchHelp(h, "*"), "open");
    EXPECT_STREQ(SearchHelp(h, nullptr), "close");
    EXPECT_STREQ(SearchHelp(h, nullptr), "save");
    EXPECT_EQ(SearchHelp(h, nullptr), nullptr);
    ExitHelp(h);
    EXPECT_EQ(ReadHelp(nullptr, line, sizeof line), -1);
    EXPECT_EQ(InitHelp((m_dir + "/missing.hlp").c_str()), nullptr);
}

TEST_F(HelpTest, EditedTextRebuildsTheIndexAndCutsItsOldTail) {
    HelpFile* h = InitHelp(m_text.c_str());
    ASSERT_NE(h, nullptr);
    ExitHelp(h);
    std::ofstream(m_text) << "# quit\nbye\n";
    // The text is newer than its index.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
    // Sets the index's modification time to 1970 and leaves its access time alone, so the text is
    // surely newer without waiting for the clock.
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_text + ".idx").c_str(), times, 0), 0);
    h = InitHelp(m_text.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(SearchHelp(h, "*"), "quit");
    EXPECT_EQ(SearchHelp(h, nullptr), nullptr);  // no stale "close" or "save" left behind
    // The new index has 13 bytes and the old one had 40, so the file must be shortened as well as
    // overwritten.
    EXPECT_EQ(read_all(m_text + ".idx"), record(7, "quit"));
    ExitHelp(h);
}

TEST_F(HelpTest, DamagedIndexIsRebuiltNotTrusted) {
    HelpFile* h = InitHelp(m_text.c_str());
    ASSERT_NE(h, nullptr);
    ExitHelp(h);
    // A record whose name length runs far past the file, and one pointing outside the text.
    std::ofstream(m_text + ".idx", std::ios::binary)
        << record(13, "open").substr(0, 4) + std::string("\xFF\xFF\x00\x00", 4);
    // The damaged index was written after the text, so its age gives no reason to rebuild it; the
    // contents have to be checked.
    h = InitHelp(m_text.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(SearchHelp(h, "o*"), "open");
    ExitHelp(h);
    // This record is well formed, but its offset lies far beyond the end of the short text.
    std::ofstream(m_text + ".idx", std::ios::binary) << record(99999, "open");
    h = InitHelp(m_text.c_str());
    EXPECT_STREQ(SearchHelp(h, "o*"), "open");
    char line[128];
    // Reading the right first line shows that the rebuilt record points to offset 13 again, not
    // just that the name was found.
    ASSERT_EQ(ReadHelp(h, line, sizeof line), 0);
    EXPECT_STREQ(line, "line1\n");
    ExitHelp(h);
}

}  // namespace
