// Tests of INI files: profile-function lookups, defaults, in-place edits that keep other lines, any bytes.
#include "platform/ini_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using orvek::IniFile;
namespace fs = std::filesystem;

// Each test works in a folder named after the process and the test, so tests run side by side do
// not share a file. SetUp only chooses the file's path; the file exists once a test writes it.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = "/tmp/orvek-ini-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A folder left by an earlier process with the same id would bring in old files.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_file = m_dir + "/Benthix.ini";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the bytes are in the file before the next lookup. Binary mode keeps line ends as given.
    void write(const std::string& text) { std::ofstream(m_file, std::ios::binary) << text; }
    std::string read() {
        std::ifstream in(m_file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string get(const char* section, const char* key, const char* def = "dflt") {
        char buf[256];
        const uint32_t n = orvek::GetPrivateProfileString(section, key, def, buf, sizeof buf, m_file.c_str());
        // The string is built from the returned length and not up to the first zero, so a wrong
        // length shows up in the comparison.
        return std::string(buf, n);
    }
    std::string m_dir, m_file;
};

TEST_F(IniFileTest, LookupsFollowTheProfileRules) {
    write(
        "; settings\n"
        "orphan=1\n"
        "[Sonar]\n"
        "  PingsPerProfile = 3  \n"
        "Quoted=\"  spaced  \"\n"
        "Single='x'\n"
        "Half=\"x\n"
        "Empty=\n"
        "NoEquals\n"
        ";Comment=7\n"
        "pingsperprofile=9\n"
        "[ sonar ]\n"
        "Later=1\n"
        "[System]\n"
        "Port=0x1F\n"
        "Neg= -12abc\n");
    // The first match wins: the later pingsperprofile=9 does not count, and Later is not found
    // because it stands under a second header of the same name. Names match without regard to case
    // or outer blanks. One matching pair of quotes is taken off, while the lone quote of Half
    // stays. A line without an equals sign is a key with an empty value, not a missing one. The
    // orphan line before the first header cannot be reached through an empty section name.
    const struct {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"Sonar", "PingsPerProfile", "3"}, {"SONAR", "pingsperprofile", "3"}, {"Sonar", "Quoted", "  spaced  "},
        {"Sonar", "Single", "x"},          {"Sonar", "Half", "\"x"},          {"Sonar", "Empty", ""},
        {"Sonar", "NoEquals", ""},         {"Sonar", ";Comment", "dflt"},     {"Sonar", "Later", "dflt"},
        {"Sonar", "Missing", "dflt"},      {"Nothing", "x", "dflt"},          {"", "orphan", "dflt"},
        {" System ", " Port ", "0x1F"},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.section, c.key), c.expected) << c.section << "/" << c.key;
    // Defaults lose their trailing blanks, and a null default counts as empty.
    EXPECT_EQ(get("Sonar", "Missing", "with blanks   "), "with blanks");
    EXPECT_EQ(get("Sonar", "Missing", nullptr), "");
    const char* f = m_file.c_str();
    // Numbers may be hexadecimal: 0x1F is 16 + 15 = 31. Reading stops at the first character that
    // is no digit, so " -12abc" gives -12. An empty value gives the default 5, but text that holds
    // no number gives 0.
    EXPECT_EQ(orvek::GetPrivateProfileInt("System", "Port", 5, f), 31);
    EXPECT_EQ(orvek::GetPrivateProfileInt("System", "Neg", 5, f), -12);
    EXPECT_EQ(orvek::GetPrivateProfileInt("Sonar", "Empty", 5, f), 5);
    EXPECT_EQ(orvek::GetPrivateProfileInt("Sonar", "Quoted", 5, f), 0);
    EXPECT_EQ(orvek::GetPrivateProfileInt("Sonar", "Missing", 5, f), 5);
    EXPECT_EQ(orvek::GetPrivateProfileInt("Sonar", "Missing", 5, (m_dir + "/none.ini").c_str()), 5);
}

TEST_F(IniFileTest, ListsOfSectionsAndKeysAndCutBuffers) {
    write("[A]\nx=1\nY=2\n[b]\n[a]\nz=3\n");
    char buf[64];
    uint32_t n = orvek::GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, m_file.c_str());
    // The length 4 covers "A", "b" and the zero after each, but not the zero that ends the list,
    // hence n + 1. [a] repeats [A] and is listed once, in the first spelling.
    EXPECT_EQ(std::string(buf, n + 1), std::string("A\0b\0", 4) + '\0');
    n = orvek::GetPrivateProfileString("a", nullptr, "", buf, sizeof buf, m_file.c_str());
    // Only the keys under the first [A] are listed; z stands under the repeated header.
    EXPECT_EQ(std::string(buf, n), std::string("x\0Y\0", 4));
    // Cut to the buffer: a value to size - 1, a list ending in two zeros at size - 2.
    n = orvek::GetPrivateProfileString("A", "x", "", buf, 1, m_file.c_str());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '\0');
    // The default is cut like a value: 4 bytes hold "abc" and the final zero.
    n = orvek::GetPrivateProfileString("Q", "q", "abcdef", buf, 4, m_file.c_str());
    EXPECT_EQ(std::string(buf, n), "abc");
    // The whole list takes 5 bytes. In 3 bytes there is room for "x" and the two closing zeros, so
    // the length is 3 - 2 = 1.
    n = orvek::GetPrivateProfileString("A", nullptr, "", buf, 3, m_file.c_str());
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(std::string(buf, 3), std::string("x\0\0", 3));
}

TEST_F(IniFileTest, WritesUpdateInPlaceAndKeepOtherLines) {
    write("; top comment\r\n[Sonar]\r\nA=1\r\n; keep me\r\nB = 2\r\n\r\n[Other]\r\nC=3\r\n");
    const char* f = m_file.c_str();
    // The key keeps the spelling it has in the file, but the line is written anew, so "B = 2"
    // becomes "B=20" without blanks.
    ASSERT_TRUE(orvek::WritePrivateProfileString("SONAR", "b", "20", f));
    // A new key goes after the section's last key and before the blank line that parts it from
    // [Other].
    ASSERT_TRUE(orvek::WritePrivateProfileString("sonar", "New", "x y", f));
    ASSERT_TRUE(orvek::WritePrivateProfileString("Added", "K", "v", f));
    EXPECT_EQ(read(),
              "; top comment\r\n[Sonar]\r\nA=1\r\n; keep me\r\nB=20\r\nNew=x y\r\n\r\n[Other]\r\nC=3\r\n"
              "[Added]\r\nK=v\r\n");
    ASSERT_TRUE(orvek::WritePrivateProfileString("Sonar", "A", nullptr, f));
    // A null key deletes the section, header included. The blank line above [Other] belongs to
    // [Sonar] and stays.
    ASSERT_TRUE(orvek::WritePrivateProfileString("other", nullptr, nullptr, f));
    ASSERT_TRUE(orvek::WritePrivateProfileString("Gone", "x", nullptr, f));  // nothing to delete
    EXPECT_EQ(read(), "; top comment\r\n[Sonar]\r\n; keep me\r\nB=20\r\nNew=x y\r\n\r\n[Added]\r\nK=v\r\n");
    // A new file is made; a missing folder fails.
    const std::string fresh = m_dir + "/TIME.INI";
    ASSERT_TRUE(orvek::WritePrivateProfileString("UTC", "Valid", "1", fresh.c_str()));
    EXPECT_EQ(orvek::profile_string(fresh, "utc", "valid", "0"), "1");
    EXPECT_FALSE(orvek::WritePrivateProfileString("UTC", "Valid", "1", (m_dir + "/no/such.ini").c_str()));
}

TEST_F(IniFileTest, LineBreaksThatWouldForgeKeysAreRefused) {
    write("[Sonar]\nA=1\n");
    const char* f = m_file.c_str();
    errno = 0;
    // Written as it is, this value would be read back as a second section with a key of its own.
    EXPECT_FALSE(orvek::WritePrivateProfileString("Sonar", "A", "x\n[System]\nPort=9", f));
    EXPECT_EQ(errno, EINVAL);
    // "K=1" would be read back as key K with the value "1=v". In the next call the bracket would
    // end the section name early.
    EXPECT_FALSE(orvek::WritePrivateProfileString("Sonar", "K=1", "v", f));
    EXPECT_FALSE(orvek::WritePrivateProfileString("Son]ar", "K", "v", f));
    EXPECT_FALSE(orvek::WritePrivateProfileString("Sonar", "", "v", f));
    // A refused write leaves the file as it was.
    EXPECT_EQ(read(), "[Sonar]\nA=1\n");
}

TEST_F(IniFileTest, AnyBytesAreAcceptedAndKeptExactly) {
    std::string bytes;
    // The run holds a zero byte and both line-end characters, so it also splits into lines of its
    // own.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string text = "[S]\nk=\xB0\xFF\x01value\n" + bytes + "\n[T]\r\nx=1";
    write(text);
    EXPECT_EQ(get("S", "k"), "\xB0\xFF\x01value");
    EXPECT_EQ(get("T", "x"), "1");
    ASSERT_TRUE(orvek::WritePrivateProfileString("T", "y", "\xE9t\xE9", m_file.c_str()));
    // The last line had no line end, so one is added before the new key. The file mixes both kinds
    // of line end, and the added ones are "\n" here even though the [T] header ends in "\r\n".
    EXPECT_EQ(read(), "[S]\nk=\xB0\xFF\x01value\n" + bytes + "\n[T]\r\nx=1\ny=\xE9t\xE9\n");
    EXPECT_EQ(IniFile::parse(text).text(), text);  // an unchanged file is written back byte for byte
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoUpdate) {
    std::vector<std::thread> writers;
    // Every thread writes keys of its own, 4 * 25 = 100 in all. A writer that saved text read
    // before another's change would drop that key and leave fewer than 100.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                ASSERT_TRUE(orvek::WritePrivateProfileString("S", key.c_str(), "1", m_file.c_str()));
            }
        });
    }
    for (auto& w : writers) w.join();
    auto f = IniFile::load(m_file);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->key_names("S").size(), 100u);
}

// Lookups of a file that has not changed use the text parsed once; any change is seen at the next
// lookup: one in place of the same size, a file put in its place, a write of the profile functions.
TEST_F(IniFileTest, AFileIsParsedOncePerChange) {
    write("[Sonar]\nRange=10\n");
    // Moves both the access and the modification time back, so the file does not look freshly
    // written.
    auto age = [&] {  // as a file saved an hour ago
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, m_file.c_str(), times, 0), 0);
    };
    age();
    const auto first = IniFile::load_shared(m_file);
    EXPECT_EQ(first->get("Sonar", "Range"), "10");
    // Equality here means the same parsed object, not equal contents; a second parse would give
    // another one.
    EXPECT_EQ(IniFile::load_shared(m_file), first);
    EXPECT_EQ(get("Sonar", "Range"), "10");
    EXPECT_EQ(IniFile::load_shared(m_file), first);

    {  // rewritten in place, same size
        // Opening for both reading and writing keeps the contents, and the end of the block closes
        // the stream, so the change is in the file before the lookup.
        std::fstream f(m_file, std::ios::in | std::ios::out | std::ios::binary);
        // "[Sonar]\n" takes 8 bytes and "Range=" 6, so offset 14 is the "1" of "10". The value
        // becomes 20 and the size does not change.
        f.seekp(14);
        f << "2";
    }
    EXPECT_EQ(get("Sonar", "Range"), "20");
    EXPECT_EQ(orvek::GetPrivateProfileInt("Sonar", "Range", 0, m_file.c_str()), 20);

    const std::string other = m_dir + "/other.ini";
    std::ofstream(other) << "[Sonar]\nRange=30\n";
    // The rename puts a different file under the same path.
    fs::rename(other, m_file);
    EXPECT_EQ(get("Sonar", "Range"), "30");

    ASSERT_TRUE(orvek::WritePrivateProfileString("Sonar", "Range", "40", m_file.c_str()));
    EXPECT_EQ(get("Sonar", "Range"), "40");
    age();
    const auto settled = IniFile::load_shared(m_file);
    EXPECT_NE(settled, first);
    EXPECT_EQ(IniFile::load_shared(m_file), settled);

    fs::remove(m_file);
    // Once the file is gone the default comes back, not the value parsed earlier.
    EXPECT_EQ(get("Sonar", "Range"), "dflt");
}

// A file of many lines that are neither sections nor keys, and one of many sections and keys:
// lookups and listings give what the profile rules say.
TEST_F(IniFileTest, LargeFilesKeepTheProfileRules) {
    // 1,048,576 empty lines stand before the first section.
    std::string text(1u << 20, '\n');
    text += "[Sonar]\nRange=55\n";
    // Each of the 2000 names appears under two headers: [S1999] holds k1999 at i = 1999 and k3999
    // at i = 3999.
    for (int i = 0; i < 4000; ++i)
        text += "[S" + std::to_string(i % 2000) + "]\nk" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    write(text);
    EXPECT_EQ(get("Sonar", "Range"), "55");
    EXPECT_EQ(get("S1999", "k1999"), "1999");
    EXPECT_EQ(get("S1999", "k3999"), "dflt");  // in the second header of that name
    const IniFile f = IniFile::parse(text);
    const auto sections = f.section_names();
    // The 2000 different S names and Sonar, each listed once in the order of first appearance.
    ASSERT_EQ(sections.size(), 2001u);
    EXPECT_EQ(sections.front(), "Sonar");
    EXPECT_EQ(sections.back(), "S1999");
    // k2005 is missing from the list because it stands under the second [S5].
    EXPECT_EQ(f.key_names("s5"), std::vector<std::string>{"k5"});
    EXPECT_EQ(f.text(), text);
}

TEST_F(IniFileTest, SymbolicLinkStaysALinkAndModeIsKept) {
    const std::string real = m_dir + "/real.ini";
    std::ofstream(real) << "[A]\nx=1\n";
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, m_file);
    ASSERT_TRUE(orvek::WritePrivateProfileString("A", "x", "2", m_file.c_str()));
    // A write that put a new file at the link's own path would leave a plain file here and the old
    // value in the target.
    EXPECT_TRUE(fs::is_symlink(m_file));
    EXPECT_EQ(orvek::profile_string(real, "A", "x", ""), "2");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mode was set with chmod, which the umask does not alter, so exactly 0640 must come back
    // after the write.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
