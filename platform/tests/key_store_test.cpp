// Tests of the key store: typed values, names without regard to case, the file format, and a killed writer.
#include "platform/key_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/child_process.hpp"

namespace {

using orvek::KeySection;
using orvek::KeyStore;
using orvek::KeyStoreError;
using orvek::KeyValue;
using orvek::ValueType;
namespace fs = std::filesystem;

// Gives each test a store root of its own, wiped before and after, so nothing a test writes
// reaches a later one. The directory itself is not created here: a test that goes through the
// store leaves that to the store, and the hand-seeded test makes its own.
class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps simultaneous runs apart and the test name keeps tests of one
        // process apart. It also gives the child started by the killed-writer test a different
        // m_root from its parent, so the child's SetUp does not wipe the store under test.
        m_root = "/tmp/orvek-keys-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A process id can come round again, so a crashed run may have left this path behind. A
        // missing path is no error for remove_all.
        fs::remove_all(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }
    std::string m_root;
};

TEST_F(KeyStoreTest, TypedValuesRoundTripAndWrongTypesAreRefused) {
    KeyStore ks(m_root);
    const char* key = "SOFTWARE\\Orvek\\PX";
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, key, "LocalOnly", 1).has_value());
    // The eight bytes take in a quote, a backslash, a newline, a byte above 0x7F and a control
    // byte, those a line-based text form would most easily damage.
    ASSERT_TRUE(ks.set_string(KeySection::Machine, key, "Name", std::string("a\"b\\c\n\xB0\x01", 8)).has_value());
    ASSERT_TRUE(ks.set_binary(KeySection::Machine, key, "Blob", {0, 1, 0xFF}).has_value());
    // The fallback 99 differs from the expected 1, so a failed read shows as a mismatch and cannot
    // pass for the stored value. The other value_or calls work the same way.
    EXPECT_EQ(ks.get_dword(KeySection::Machine, key, "LocalOnly").value_or(99), 1u);
    EXPECT_EQ(ks.get_string(KeySection::Machine, key, "Name").value_or(""), std::string("a\"b\\c\n\xB0\x01", 8));
    EXPECT_EQ(ks.get_binary(KeySection::Machine, key, "Blob").value_or(std::vector<uint8_t>{}),
              (std::vector<uint8_t>{0, 1, 0xFF}));
    // A string under a number's name is not read as a number; a missing value is NotFound.
    EXPECT_EQ(ks.get_dword(KeySection::Machine, key, "Name").error(), KeyStoreError::WrongType);
    EXPECT_EQ(ks.get_dword(KeySection::Machine, key, "Missing").error(), KeyStoreError::NotFound);
    EXPECT_EQ(ks.get_dword(KeySection::Machine, "SOFTWARE\\Nothing", "x").error(), KeyStoreError::NotFound);
    // The sections are apart.
    EXPECT_EQ(ks.get_dword(KeySection::User, key, "LocalOnly").error(), KeyStoreError::NotFound);
    // An empty value name is allowed, and set_value takes the type and raw bytes directly, here
    // the eight of a Qword.
    ASSERT_TRUE(ks.set_value(KeySection::User, "Software/Benthix", "", {ValueType::Qword, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(ks.get_value(KeySection::User, "Software/Benthix", "")->data,
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(KeyStoreTest, NamesCompareWithoutCaseAndAreKeptAsWritten) {
    KeyStore ks(m_root);
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, "SOFTWARE/Orvek/PX", "Tree", 200));
    // Both the case and the separator differ from the writing call, yet the lookup must reach the
    // same key and give 200.
    EXPECT_EQ(ks.get_dword(KeySection::Machine, "software\\orvek\\px", "TREE").value_or(0), 200u);
    // Another spelling replaces the value and adds no second one: 200 becomes 300, while the
    // listing still has the single name "Tree" from the first write.
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, "Software/ORVEK/px", "tree", 300));
    EXPECT_EQ(ks.value_names(KeySection::Machine, "SOFTWARE/Orvek/PX").value(), std::vector<std::string>{"Tree"});
    EXPECT_EQ(ks.get_dword(KeySection::Machine, "SOFTWARE/Orvek/PX", "Tree").value_or(0), 300u);
    EXPECT_EQ(ks.subkey_names(KeySection::Machine, "SOFTWARE").value(), std::vector<std::string>{"Orvek"});
    // Names with separators, dots and bytes above 0x7F stay inside their key.
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, "K", "../../escape", 1));
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, "K", "a/b\\c\xE9", 2));
    EXPECT_EQ(ks.value_names(KeySection::Machine, "K").value(),
              (std::vector<std::string>{"../../escape", "a/b\\c\xE9"}));
    // Used unescaped, the name would climb from machine/K by two levels to the root and create
    // escape.value there, so this is the path to check.
    EXPECT_FALSE(fs::exists(m_root + "/escape.value"));
    // Two separators in a row leave an empty component between them, which is refused.
    EXPECT_EQ(ks.create_key(KeySection::Machine, "a\\\\b").error(), KeyStoreError::InvalidName);
    // The explicit length 3 keeps the zero byte in the name; built from the bare literal, the
    // string would stop at "x" and be valid.
    EXPECT_EQ(ks.set_dword(KeySection::Machine, "K", std::string("x\0y", 3), 1).error(), KeyStoreError::InvalidName);
}

TEST_F(KeyStoreTest, DeletingValuesAndKeys) {
    KeyStore ks(m_root);
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, "A/B/C", "v", 1));
    ASSERT_TRUE(ks.delete_value(KeySection::Machine, "A/B/C", "V"));
    EXPECT_EQ(ks.delete_value(KeySection::Machine, "A/B/C", "v").error(), KeyStoreError::NotFound);
    // The value is put back so that the key deleted next has both a subkey and a value beneath it.
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, "A/B/C", "v", 1));
    // Deleting B takes its whole subtree along but leaves the parent A.
    ASSERT_TRUE(ks.delete_key(KeySection::Machine, "a/b"));
    EXPECT_FALSE(ks.key_exists(KeySection::Machine, "A/B"));
    EXPECT_TRUE(ks.key_exists(KeySection::Machine, "A"));
    // An empty path names the section itself, which cannot be deleted as a key.
    EXPECT_EQ(ks.delete_key(KeySection::Machine, "").error(), KeyStoreError::InvalidName);
}

TEST_F(KeyStoreTest, HandSeededFilesAreReadAndBadFilesAreCorrupt) {
    // The layout on disk is a directory for the section, one for each part of the key, and one
    // file per value, named after it with ".value" added. The first line of a file holds the type
    // and the next the data.
    const std::string dir = m_root + "/machine/SOFTWARE/Orvek/PX";
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of its statement, so the content is on file
    // before the store reads it.
    std::ofstream(dir + "/LocalOnly.value") << "REG_DWORD\n1\n";
    std::ofstream(dir + "/Hex.value") << "REG_DWORD\n0x10\n";
    // Text without quotes is accepted as it stands, which lets a person write the file by hand.
    std::ofstream(dir + "/Raw.value") << "REG_SZ\nplain text\n";
    // 4294967296 is 2^32, one more than a 32-bit number can hold, so it must be reported and not
    // wrapped to 0.
    std::ofstream(dir + "/Bad.value") << "REG_DWORD\n4294967296\n";
    // The literal is split because a hex escape takes in as many hex digits as follow: unsplit,
    // the E of "ELF" would become part of it.
    std::ofstream(dir + "/Junk.value") << "\x7F"
                                          "ELF...";
    KeyStore ks(m_root);
    EXPECT_EQ(ks.get_dword(KeySection::Machine, "SOFTWARE\\Orvek\\PX", "LocalOnly").value_or(0), 1u);
    EXPECT_EQ(ks.get_dword(KeySection::Machine, "SOFTWARE\\Orvek\\PX", "Hex").value_or(0), 16u);
    EXPECT_EQ(ks.get_string(KeySection::Machine, "SOFTWARE\\Orvek\\PX", "Raw").value_or(""), "plain text");
    EXPECT_EQ(ks.get_dword(KeySection::Machine, "SOFTWARE\\Orvek\\PX", "Bad").error(), KeyStoreError::Corrupt);
    EXPECT_EQ(ks.get_value(KeySection::Machine, "SOFTWARE\\Orvek\\PX", "Junk").error(), KeyStoreError::Corrupt);
}

TEST(KeyValueFormatTest, EncodingRoundTripsEveryType) {
    // The samples sit at the edges: a Dword with all bits set, empty data for String and None,
    // zero bytes inside a MultiString, and a Qword whose last byte is 0x80.
    const KeyValue values[] = {
        {ValueType::Dword, {0xFF, 0xFF, 0xFF, 0xFF}},         {ValueType::String, {}},
        {ValueType::ExpandString, {'%', 'T', '%'}},           {ValueType::MultiString, {'a', 0, 'b', 0, 0}},
        {ValueType::Binary, std::vector<uint8_t>(100, 0xA5)}, {ValueType::None, {}},
        {ValueType::Qword, {0, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const auto& v : values) {
        auto back = orvek::decode_key_value(orvek::encode_key_value(v));
        ASSERT_TRUE(back.has_value()) << orvek::encode_key_value(v);
        EXPECT_EQ(back->type, v.type);
        EXPECT_EQ(back->data, v.data);
    }
    // Each text breaks one rule: no type line, an unknown type, an odd count of hex digits, a
    // quote left open, an escape one digit short, a negative number, and a number line with
    // nothing on it.
    for (const char* bad : {"", "REG_FOO\n", "REG_BINARY\nabc\n", "REG_SZ\n\"unterminated\n", "REG_SZ\n\"\\x4\"\n",
                            "REG_QWORD\n-1\n", "REG_DWORD\n\n"}) {
        EXPECT_FALSE(orvek::decode_key_value(bad).has_value()) << bad;
    }
}

// Child half: writes large values in a loop until it is killed.
TEST_F(KeyStoreTest, ChildWritesUntilKilled) {
    // The variable is set only by the parent test, so an ordinary run skips this endless loop.
    const char* root = std::getenv("ORVEK_TEST_KEYS_ROOT");
    if (root == nullptr) GTEST_SKIP() << "runs as the child of another test";
    KeyStore ks(root);
    // Rounds start at 1 because the parent has already stored a value filled with 0. The counter
    // wraps from 255 to 0, and the loop has no end of its own.
    for (uint8_t round = 1;; ++round) {
        std::vector<uint8_t> big(4u << 20, round);
        ASSERT_TRUE(ks.set_binary(KeySection::Machine, "Big", "Value", big));
        // Written only after a whole value has been stored, this file tells the parent that the
        // next round is under way.
        std::ofstream(std::string(root) + "/written") << int(round);
    }
}

TEST_F(KeyStoreTest, AWriterKilledHalfWayLeavesAWholeValue) {
    KeyStore ks(m_root);
    // A complete value is in place before the child starts, so a whole one must be readable
    // whenever the kill comes.
    ASSERT_TRUE(ks.set_binary(KeySection::Machine, "Big", "Value", std::vector<uint8_t>(4u << 20, 0)));
    auto writer =
        orvek::testing::StartTestChild("KeyStoreTest.ChildWritesUntilKilled", {"ORVEK_TEST_KEYS_ROOT=" + m_root});
    ASSERT_TRUE(writer.Started());
    // Let it finish one value and be somewhere in the next, then kill it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(m_root + "/written") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(7));  // somewhere in the next value: any point will do
    writer.Kill();
    auto v = ks.get_binary(KeySection::Machine, "Big", "Value");
    ASSERT_TRUE(v.has_value()) << orvek::key_store_error_text(v.error());
    // The size is asserted first because the next check reads element 0.
    ASSERT_EQ(v->size(), 4u << 20);
    // Each round fills its 4194304 bytes with one number, so a mix of two rounds would make the
    // count fall short of the size.
    EXPECT_EQ(std::count(v->begin(), v->end(), (*v)[0]), static_cast<long>(v->size()));  // all of one round
    // The next writer clears what the killed one left behind.
    ASSERT_TRUE(ks.set_dword(KeySection::Machine, "Big", "After", 1));
    for (const auto& e : fs::directory_iterator(m_root + "/machine/Big")) {
        // With start position 0, rfind matches only at the beginning of the name, so npos means
        // the name lacks that prefix.
        EXPECT_EQ(e.path().filename().string().rfind(".tmp-", 0), std::string::npos) << e.path();
    }
}

// The machine-wide store beneath the machine section: its administrator's defaults are read where
// the user's own store has none, the user's own value wins, listings show both, and every write
// and delete stays in the user's store, so the machine-wide one is never written; a store made at
// the machine-wide root (its administrator's) makes what every user may read.
TEST_F(KeyStoreTest, TheMachineWideStoreHoldsDefaultsThatTheUsersOwnStoreOverrides) {
    // Both stores lie under m_root, so the test leaves the real machine-wide store alone and
    // TearDown removes them together.
    const std::string wide = m_root + "/etc-keys", own = m_root + "/own";
    const char* key = "SOFTWARE\\Orvek\\PX";
    const KeyStore admin(wide, wide);
    EXPECT_EQ(admin.machine_root(), "") << "nothing lies beneath the machine-wide store itself";
    ASSERT_TRUE(admin.set_dword(KeySection::Machine, key, "LocalOnly", 1));
    ASSERT_TRUE(admin.set_dword(KeySection::Machine, key, "AddressIndex", 2));
    ASSERT_TRUE(admin.set_dword(KeySection::Machine, "SOFTWARE\\Orvek\\Site", "Depth", 30));
    // The 7 is there to be missed: the user's store must not find it through its own user section.
    ASSERT_TRUE(admin.set_dword(KeySection::User, key, "LocalOnly", 7));
    for (const std::string& made :
         {wide + "/machine/SOFTWARE/Orvek/PX", wide + "/machine/SOFTWARE/Orvek/PX/LocalOnly.value"})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::others_read, fs::perms::others_read) << made;
    // Kept as a baseline to show later that the user's writes left this file alone.
    const auto before = fs::last_write_time(wide + "/machine/SOFTWARE/Orvek/PX/LocalOnly.value");

    const KeyStore user(own, wide);
    EXPECT_EQ(user.machine_root(), wide);
    EXPECT_EQ(user.get_dword(KeySection::Machine, key, "LocalOnly").value_or(99), 1u) << "the machine's default";
    EXPECT_TRUE(user.key_exists(KeySection::Machine, "SOFTWARE\\Orvek\\Site"));
    EXPECT_EQ(user.get_dword(KeySection::User, key, "LocalOnly").error(), KeyStoreError::NotFound)
        << "only the machine section lies over the machine-wide store";
    // Written in another case on purpose, it must still hide the machine's "LocalOnly".
    ASSERT_TRUE(user.set_dword(KeySection::Machine, key, "localonly", 0));
    ASSERT_TRUE(user.set_dword(KeySection::Machine, key, "DomainName", 1));
    EXPECT_EQ(user.get_dword(KeySection::Machine, key, "LocalOnly").value_or(99), 0u) << "the user's own value";
    // The user's two names and the machine's two merge into three, since "localonly" and
    // "LocalOnly" are one name and the user's spelling is shown.
    EXPECT_EQ(user.value_names(KeySection::Machine, key).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"AddressIndex", "DomainName", "localonly"}));
    // "PX" exists in both stores and is listed once; "Site" comes from the machine-wide one alone.
    EXPECT_EQ(user.subkey_names(KeySection::Machine, "SOFTWARE\\Orvek").value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"PX", "Site"}));
    EXPECT_EQ(fs::last_write_time(wide + "/machine/SOFTWARE/Orvek/PX/LocalOnly.value"), before);
    EXPECT_FALSE(fs::exists(wide + "/machine/SOFTWARE/Orvek/PX/DomainName.value"));
    // The user's own value deleted, the machine's shows through; the machine's cannot be deleted here.
    ASSERT_TRUE(user.delete_value(KeySection::Machine, key, "LocalOnly"));
    EXPECT_EQ(user.get_dword(KeySection::Machine, key, "LocalOnly").value_or(99), 1u);
    // Reading this name would give 2, but a delete looks only in the user's own store, where it
    // does not exist.
    EXPECT_EQ(user.delete_value(KeySection::Machine, key, "AddressIndex").error(), KeyStoreError::NotFound);
    EXPECT_EQ(admin.get_dword(KeySection::Machine, key, "AddressIndex").value_or(99), 2u);
    // A machine-wide store that is not there, or none at all, is no machine default.
    EXPECT_EQ(KeyStore(own, m_root + "/none").get_dword(KeySection::Machine, key, "AddressIndex").error(),
              KeyStoreError::NotFound);
    EXPECT_EQ(KeyStore(own, "").get_dword(KeySection::Machine, key, "AddressIndex").error(), KeyStoreError::NotFound);
    // One the user cannot read is said as such, never taken for a missing value.
    if (::geteuid() != 0) {
        // Without search permission on this directory, nothing below it can be opened. Root passes
        // such checks, hence the condition.
        fs::permissions(wide + "/machine", fs::perms::none);
        EXPECT_EQ(user.get_dword(KeySection::Machine, key, "AddressIndex").error(), KeyStoreError::AccessDenied);
        // Access is restored so that TearDown can walk the tree and remove it.
        fs::permissions(wide + "/machine", fs::perms::owner_all);
    }
}

TEST(KeyStoreRootTest, EnvironmentMovesTheMachineWideStore) {
    // Every test runs over an empty machine-wide store of its own, never the machine's.
    ASSERT_NE(std::getenv("ORVEK_KEYSTORE_MACHINE_ROOT"), nullptr);
    // Copied into a string because the setenv calls below may invalidate the pointer getenv gives.
    // The copy also restores the variable at the end for the tests that follow.
    const std::string own = std::getenv("ORVEK_KEYSTORE_MACHINE_ROOT");
    EXPECT_EQ(KeyStore::default_machine_root(), own);
    EXPECT_EQ(KeyStore("/tmp/some-root").machine_root(), own);
    ::setenv("ORVEK_KEYSTORE_MACHINE_ROOT", "", 1);
    // Set but empty means no machine-wide store at all, unlike unset, which falls back to the
    // built-in path.
    EXPECT_EQ(KeyStore("/tmp/some-root").machine_root(), "");
    ::unsetenv("ORVEK_KEYSTORE_MACHINE_ROOT");
    EXPECT_EQ(KeyStore::default_machine_root(), "/etc/orvek/keys") << "the build's";
    ::setenv("ORVEK_KEYSTORE_MACHINE_ROOT", own.c_str(), 1);
}

TEST(KeyStoreRootTest, EnvironmentMovesTheRoot) {
    ::setenv("ORVEK_KEYSTORE_ROOT", "/tmp/some-root", 1);
    EXPECT_EQ(KeyStore::default_root(), "/tmp/some-root");
    EXPECT_EQ(KeyStore().root(), "/tmp/some-root");
    ::unsetenv("ORVEK_KEYSTORE_ROOT");
    // Only the tail is compared, as the folders before it are not fixed by this test.
    EXPECT_NE(KeyStore::default_root().find("orvek/keys"), std::string::npos);
}

}  // namespace
