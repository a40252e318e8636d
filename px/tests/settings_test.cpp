// Broker settings over the key store: paths, defaults, types.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "core/reg_settings.hpp"

namespace px {
namespace {

// Checks that dword settings pass through CRegSettings into a key store kept in a directory of its
// own for each test, named by process id and test name, so that tests running in parallel
// processes don't see each other's keys.
class CRegSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root =
            std::filesystem::temp_directory_path() / ("px-settings-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers under a reused process id would break the first test, which expects the base
        // key to be absent.
        std::filesystem::remove_all(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

TEST_F(CRegSettingsTest, FirstObjectCreatesTheBaseKeyAndAbsentValuesKeepTheDefault) {
    orvek::KeyStore store(root.string());
    EXPECT_FALSE(store.key_exists(orvek::KeySection::Machine, "SOFTWARE\\Orvek"));
    CRegSettings s(store);
    EXPECT_TRUE(store.key_exists(orvek::KeySection::Machine, "SOFTWARE\\Orvek"));
    // Preloaded with the default (1), which a failed read must leave untouched.
    uint32_t v = kDefaultDomainName;
    EXPECT_FALSE(s.GetDword("PX/DomainName", &v));
    EXPECT_EQ(v, 1u);
}

TEST_F(CRegSettingsTest, ValuesRoundTripUnderEitherSeparatorAndStringsAreNotDwords) {
    orvek::KeyStore store(root.string());
    EXPECT_TRUE(CRegSettings(store).SetDword("PX/LocalOnly", 1));
    uint32_t v = 0;
    // A fresh object reads here, so the value must come from the store.
    EXPECT_TRUE(CRegSettings(store).GetDword("PX\\LocalOnly", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(*store.get_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "LocalOnly"), 1u);
    EXPECT_FALSE(CRegSettings(store).SetDword("LocalOnly", 1));  // no separator
    ASSERT_TRUE(store.set_string(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "AddressIndex", "3"));
    // Zeroed so that a converted "3" would show.
    v = 0;
    EXPECT_FALSE(CRegSettings(store).GetDword("PX/AddressIndex", &v));
    EXPECT_EQ(v, 0u);
}

}  // namespace
}  // namespace px
