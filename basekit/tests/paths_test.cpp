// Tests of Basekit's path texts, directory trees, file replacement, sizes, listings and environment directories.
#include "basekit/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "basekit/base.hpp"

namespace {

namespace fs = std::filesystem;
using namespace basekit;

// Checks the path functions on fixed texts, on real trees under /tmp and in child processes. The
// text tests run tables of inputs and expected results, with a writable copy where the function
// works in place. Each tree test gets a directory named after the process id and the test, emptied
// before it and removed after it. The environment tests start a child with chosen variables and
// compare the one marked line that it prints.
std::string reduced(const char* p) {
    std::vector<char> buf(p, p + std::strlen(p) + 1);
    return ReducePath(buf.data());
}

TEST(PathTextTest, ReduceDirAndBaseNames) {
    const struct {
        const char* in;
        const char* out;
    } reduce[] = {
        {"/a/./b/../c/", "/a/c"},
        {"a//b", "a/b"},
        {"../x", "../x"},
        {"../../x", "../../x"},
        {"/", "/"},
        {"/../x", "/x"},
        {"a/..", ""},
        {"a/b/../../..", ".."},
        {"./.", ""},
        {"x/./y/", "x/y"},
    };
    // A ".." cancels the part before it, stays when a relative path has none left, and is dropped
    // at the root: in "a/b/../../.." two of them use up b and a, and the third remains as "..".
    for (const auto& c : reduce) EXPECT_EQ(reduced(c.in), c.out) << c.in;
    const struct {
        const char* in;
        const char* out;
    } dir[] = {
        {"file", "."}, {"/file", "/"}, {"c:file", "c"}, {"a\\b", "a"}, {"a/b/c", "a/b"}, {"a\\b/c", "a\\b"},
    };
    for (const auto& c : dir) EXPECT_STREQ(DirName(c.in), c.out) << c.in;
    const struct {
        const char* in;
        const char* out;
    } base[] = {
        {"dir/name.tar.gz", "name.tar"},
        {"name", "name"},
        {"a\\b.c", "b"},
        {"/x/.profile", ""},
    };
    // Only the last dot ends the name, so "name.tar.gz" gives "name.tar", while ".profile" has
    // nothing before its dot and gives an empty text. The caller frees the result.
    for (const auto& c : base) {
        char* b = BaseName(c.in);
        EXPECT_STREQ(b, c.out) << c.in;
        _strfree(b);
    }
    const struct {
        const char* in;
        int abs;
    } absolute[] = {
        {"C:", 0}, {"C:/x", 1}, {"\\x", 1}, {"/x", 1}, {"x", 0}, {"C:x", 0}, {"1:/x", 0},
    };
    // A drive counts as absolute only with a letter, a colon and a slash after it: "C:x" is
    // relative, and the digit in "1:/x" is no drive.
    for (const auto& c : absolute) EXPECT_EQ(IsAbsPath(c.in), c.abs) << c.in;
    char u[] = "a\\b\\c";
    EXPECT_STREQ(UnixPath(u), "a/b/c");
    char* n = NativePath("a/b");
    EXPECT_STREQ(n, "a\\b");
    _strfree(n);
    const std::string cwd = fs::current_path().string();
    // A relative path is put under the current directory, and a drive without a slash is dropped
    // first, so "D:rel" becomes cwd + "/rel".
    for (const auto& [in, out] : std::vector<std::pair<const char*, std::string>>{
             {"/abs\\x", "/abs/x"}, {"rel\\y", cwd + "/rel/y"}, {"D:rel", cwd + "/rel"}, {"D:", cwd + "/"}}) {
        char* a = AbsPath(in);
        EXPECT_EQ(std::string(a), out) << in;
        _strfree(a);
    }
    EXPECT_EQ(AbsPath(nullptr), nullptr);
}

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = "/tmp/orvek-bk-paths-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Makes the parent folders first, since ofstream creates none, and fills the file so that its
    // size is exactly the given byte count.
    void file(const std::string& rel, size_t bytes) {
        fs::create_directories(fs::path(m_dir + "/" + rel).parent_path());
        std::ofstream(m_dir + "/" + rel) << std::string(bytes, 'x');
    }
    std::string m_dir;
};

TEST_F(TreeTest, CreatePathMakesEveryFolderButTheLast) {
    EXPECT_EQ(CreatePath((m_dir + "/a/b/c").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(m_dir + "/a/b"));
    EXPECT_FALSE(fs::exists(m_dir + "/a/b/c"));
    // With a slash at the end the last part is empty, so "e" counts as a folder and is made too.
    EXPECT_EQ(CreatePath((m_dir + "/d/e/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(m_dir + "/d/e"));
    file("f", 1);
    // Cleared first, so that the ENOTDIR below can only come from this call: "f" is a regular file
    // and cannot hold "g".
    errno = 0;
    EXPECT_EQ(CreatePath((m_dir + "/f/g/h").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(TreeTest, RenameReplacesRegularFilesOnly) {
    file("a", 3);
    file("b", 5);
    EXPECT_EQ(Rename((m_dir + "/a").c_str(), (m_dir + "/b").c_str()), 0);
    // Three bytes instead of five show that the content of "a" took the place of "b".
    EXPECT_EQ(fs::file_size(m_dir + "/b"), 3u);
    EXPECT_FALSE(fs::exists(m_dir + "/a"));
    EXPECT_EQ(Rename((m_dir + "/b").c_str(), (m_dir + "/new").c_str()), 0);
    fs::create_directories(m_dir + "/dir");
    EXPECT_EQ(Rename((m_dir + "/new").c_str(), (m_dir + "/dir").c_str()), -1);
    EXPECT_EQ(Rename((m_dir + "/missing").c_str(), (m_dir + "/new").c_str()), -1);
    EXPECT_EQ(fs::file_size(m_dir + "/new"), 3u);  // a failed move leaves the target intact
    // rfind with position 0 can match only at the start of the name, so this looks for names that
    // begin with ".tmp" and expects none to be left behind.
    for (const auto& e : fs::directory_iterator(m_dir)) {
        EXPECT_EQ(e.path().filename().string().rfind(".tmp", 0), std::string::npos);
    }
}

TEST_F(TreeTest, SortedListingComparesUnsignedBytes) {
    file("a", 1);
    file("B", 1);
    file("\xE9", 1);
    char** names = nullptr;
    const int n = GetSortedFilesInDir(m_dir.c_str(), &names);
    // The three files plus "." and "..".
    ASSERT_EQ(n, 5);
    const std::vector<std::string> got(names, names + n);
    // Byte 0xE9 is 233 unsigned and sorts after 'a' (97); as a signed char it would be negative
    // and come first.
    EXPECT_EQ(got, (std::vector<std::string>{".", "..", "B", "a", "\xE9"}));
    FreeSortedFiles(names, n);
    EXPECT_EQ(GetSortedFilesInDir("", &names), -1);
    EXPECT_EQ(GetSortedFilesInDir((m_dir + "/none").c_str(), &names), -1);
}

TEST_F(TreeTest, SizesRoundEachFileAndCountHardLinksOnce) {
    file("t/one", 1);
    file("t/two", 1025);
    fs::create_hard_link(m_dir + "/t/two", m_dir + "/t/two-again");
    fs::create_symlink("/usr", m_dir + "/t/link");
    struct stat st;
    ASSERT_EQ(::stat((m_dir + "/t").c_str(), &st), 0);
    const int64_t own = fssize(&st);
    // One byte rounds up to 1024 and 1025 bytes to 2048. The second name of "two" is the same
    // inode and adds nothing, nor does the tree behind the link to /usr; own is the share of the
    // directory itself.
    EXPECT_EQ(FileSize((m_dir + "/t").c_str(), nullptr), 1024 + 2048 + own);
    // The counter takes no path and tells of calls already made, so it has to be read before the
    // next FileSize.
    EXPECT_EQ(FileSizeNoFiles(), 3);
    EXPECT_EQ(FileSize((m_dir + "/t").c_str(), "*/one"), 1024 + own);
    // When no file matches the pattern, the directory's own size is left out as well.
    EXPECT_EQ(FileSize((m_dir + "/t").c_str(), "*/none"), 0);
    int rest = -1;
    // The size is rounded before it is split: 1025 bytes count as 2048, which is 2 KB with a rest
    // of 0.
    EXPECT_EQ(KBFileSize((m_dir + "/t/two").c_str(), nullptr, &rest), 2);
    EXPECT_EQ(rest, 0);
    EXPECT_EQ(FileSize((m_dir + "/missing").c_str(), nullptr), 0);
    EXPECT_EQ(FileSizeNonReadable(), 1);
    EXPECT_GT(fsspace(m_dir.c_str()), 0);
    // A path that does not exist yet still gives the free space.
    EXPECT_GT(fsspace((m_dir + "/not/yet/made").c_str()), 0);
}

TEST_F(TreeTest, CopyAndRemoveNeverFollowLinksOutOfTheTree) {
    file("outside/keep", 10);
    file("src/a", 1);
    file("src/sub/b", 2);
    fs::create_directory_symlink(m_dir + "/outside", m_dir + "/src/sub/link");
    ASSERT_EQ(CopyDir((m_dir + "/src").c_str(), (m_dir + "/dst").c_str()), 0);
    EXPECT_EQ(fs::file_size(m_dir + "/dst/sub/b"), 2u);
    EXPECT_TRUE(fs::is_symlink(m_dir + "/dst/sub/link"));
    // A target inside the source is refused before anything is made there; otherwise the copy
    // could meet its own output while walking the tree.
    EXPECT_EQ(CopyDir((m_dir + "/src").c_str(), (m_dir + "/src/sub/inside").c_str()), -1);
    EXPECT_FALSE(fs::exists(m_dir + "/src/sub/inside"));
    ASSERT_EQ(UnlinkDir((m_dir + "/src").c_str()), 0);
    EXPECT_FALSE(fs::exists(m_dir + "/src"));
    // Removing "src" took away the link itself and left the file behind it alone.
    EXPECT_TRUE(fs::exists(m_dir + "/outside/keep"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(UnlinkDir(""), -1);
    EXPECT_EQ(CopyDir((m_dir + "/none").c_str(), (m_dir + "/x").c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Can't find files.\nERROR: Can't find files.\n");
}

// Child half: prints the environment directories, computed once per process.
TEST(EnvironmentTest, ChildPrintsDirectories) {
    if (std::getenv("ORVEK_TEST_ENV_CHILD") == nullptr) GTEST_SKIP() << "runs as the child of another test";
    std::printf("ENV|%s|%s|%s|%s|%s|%s|%d|%s\n", GetOrvekDir(), GetVeltrixProcType(), GetVeltrixProcDir(),
                GetVeltrixUserDir(), GetQRLscriptsDir(), GetLibDir(), CheckEnv(), GetTmpDir("ORVEK_TEST_TMP"));
}

std::string env_line(const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    // This variable lets the child's test run instead of skipping itself.
    all.push_back("ORVEK_TEST_ENV_CHILD=1");
    auto r = orvek::testing::run_child("EnvironmentTest.ChildPrintsDirectories", all);
    const size_t at = r.output.find("ENV|");
    // Without the marker the whole output is returned, so that a failed comparison shows what the
    // child printed.
    return at == std::string::npos ? r.output : r.output.substr(at, r.output.find('\n', at) - at);
}

TEST(EnvironmentTest, DirectoriesFollowOrvekAndProcType) {
    const std::string root = "/tmp/orvek-bk-env-" + std::to_string(::getpid());
    fs::remove_all(root);
    // Backslashes in both variables become slashes, and the variable named in the GetTmpDir call
    // wins over TEMP. The 1 stands for ORVEK, since root + "/x" does not exist.
    EXPECT_EQ(env_line({"ORVEK=" + root + "\\x", "PROCTYPE=a\\b", "TEMP=/t", "ORVEK_TEST_TMP=/mine"}),
              "ENV|" + root + "/x|a/b|" + root + "/x/Veltrix/Proc|" + root + "/x/Veltrix/Proc/Template/a/b|" + root +
                  "/x/Veltrix/Proc/QRLScript/a/b|" + root + "/x/Shared/Data|1|/mine");
    fs::create_directories(root + "/Shared/Data");
    // Shared and Data exist now, so only the bit for Programs (4) is set; without ORVEK_TEST_TMP
    // the directory comes from TEMP.
    EXPECT_NE(env_line({"ORVEK=" + root, "TEMP=/t"}).find("|4|/t"), std::string::npos);
    fs::create_directories(root + "/Shared/Programs");
    EXPECT_NE(env_line({"ORVEK=" + root}).find("|0|"), std::string::npos);
    fs::remove_all(root + "/Shared");
    // With Shared gone only bit 2 is reported, without the bits of the folders below it.
    EXPECT_NE(env_line({"ORVEK=" + root}).find("|2|"), std::string::npos);
    fs::remove_all(root);
}

TEST(EnvironmentTest, PrintEnvErrWritesOneLinePerBit) {
    char buf[1024] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    // 31 is 1 + 2 + 4 + 8 + 16, so each of the five lines appears once, from the lowest bit up.
    PrintEnvErr(f, 31);
    // Closing flushes the stream into buf, so the comparison has to come after it.
    std::fclose(f);
    EXPECT_STREQ(buf,
                 "${ORVEK} env variable not correctly set\n"
                 "${ORVEK}/Shared does not exist or is NOT a directory.\n"
                 "${ORVEK}/Shared/Programs does not exist or is NOT a directory\n"
                 "${ORVEK}/Shared/Data does not exist or is NOT a directory\n"
                 "${ORVEK}/Veltrix/Proc/QRLScript does not exist or is NOT a directory\n");
}

TEST(FileCallsTest, NamesThatClashWithTheCLibraryStayApart) {
    EXPECT_EQ(basekit::eaccess("/", F_OK), 0);
    EXPECT_EQ(basekit::eaccess("/nonexistent/orvek", F_OK), -1);
    EXPECT_EQ(SetTxtMode(2, stdout, stderr), 0);
    EXPECT_EQ(SetBinMode(1, static_cast<FILE*>(nullptr)), 1);
    EXPECT_EQ(SetBinMode(0), 0);
}

}  // namespace
