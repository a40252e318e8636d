// The last error of a failed call, read from C through the client library's C header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"

extern "C" int c_refused_registration(uint32_t* number, const char** text, uint32_t* afterText);
extern "C" int c_set_and_clear(uint32_t value, uint32_t* read, uint32_t* cleared);

namespace {

// No broker is started: the refusal comes before any.
const int kNoProgram = ::setenv("ORVEK_PROGRAM_PATH", "/nonexistent", 1);

TEST(CLastErrorTest, ARefusedRegistrationLeavesItsNumberAndTextForC) {
    (void)kNoProgram;
    uint32_t number = 0, after = 0;
    const char* text = nullptr;
    ASSERT_EQ(c_refused_registration(&number, &text, &after), 1);
    EXPECT_EQ(number, PX_E_RESERVED_CHARS);
    EXPECT_STREQ(text, "Reserved Characters used in Key, i.e. one of ,: or ?[]*|");
    EXPECT_EQ(after, PX_E_RESERVED_CHARS);                          // reading the text keeps the number
    EXPECT_EQ(orvek::platform::last_error(), PX_E_RESERVED_CHARS);  // the same one C++ reads
}

TEST(CLastErrorTest, SetAndClearedFromCAndKeptPerThread) {
    uint32_t read = 0, cleared = 1;
    EXPECT_EQ(c_set_and_clear(1460, &read, &cleared), 1);
    EXPECT_EQ(read, 1460u);
    EXPECT_EQ(cleared, 0u);
    PX_SetLastError(PX_E_NOT_REGISTERED);
    uint32_t other = 1;
    std::thread([&other] { other = PX_GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(PX_GetLastError(), PX_E_NOT_REGISTERED);
    EXPECT_STREQ(PX_LastErrorMessage(), "Application not registered with Postex");
}

}  // namespace
