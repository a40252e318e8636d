// Error texts, key composition and splitting for callers, and the checks made before any broker is involved.
#include "pxdll/PXdll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/last_error.hpp"

namespace pf = orvek::platform;

namespace {

// The object root is the one every test process gets; no broker program is started.
[[maybe_unused]] const bool kNoPrograms =
    ::setenv("ORVEK_PROGRAM_PATH", "/nonexistent", 1) == 0 &&
    ::setenv("ORVEK_TIME_AUTOSTART", "0", 1) == 0;  // the time library starts no time service

// Gives the number left by the most recent failing call, so each check of it comes straight after
// the call it belongs to, before another call can replace the number.
uint32_t Err() { return pf::last_error(); }

// Numbers with bit 0x20 set are built up from their bits, the others are looked up whole.
// 0x20000231 and 0x200002F1 share 0x11 below that bit and so name the same two parts; the extra
// 0xC0 in the second adds nothing. 0x20000228 sets only 0x08, which brings the colon but no name.
// 0x20001201 looks like 0x20000201 in its low bits, yet the stray 0x1000 makes it unknown.
TEST(ErrorTextTest, GivesTheTextOfEveryNumber) {
    struct Case {
        uint32_t number;
        const char* text;
    };
    const Case cases[] = {
        {0x20000200, "Unknown PX Error"},
        {0x20000201, "Application already registered with Postex"},
        {0x20000202, "Application not registered with Postex"},
        {0x20000203, "Message size exceeds current limit of Postex connection"},
        {0x20000204, "Reserved Characters used in Key, i.e. one of ,: or ?[]*|"},
        {0x20000205, "Total key of host:application:instance:message exceeds limit"},
        {0x20000206, "No message received"},
        {0x20000207, "Message received is not a data message ???"},
        {0x20000208, "Illegal instance number"},
        {0x20000209, "Postex Flow Control problem identification received"},
        {0x2000020A, "Can't use WaitForMessage because thread notification is selected"},
        {0x2000020B, "Illegal buffer size specified"},
        {0x2000020C, "Incompatible PX version"},
        {0x2000020D, "Unknown PX Error"},
        {0x20000220, "Supplied buffer is too small"},
        {0x20000231, "Supplied buffer is too small: hostname data"},
        {0x2000023F, "Supplied buffer is too small: hostname applicationname messagename data"},
        {0x20000228, "Supplied buffer is too small:"},
        // Any other number with the broker's bit is unknown; every number with all bits
        // of the buffer-size number is one, whatever else it has.
        {0x20000000, "Unknown PX Error"},
        {0x20000240, "Unknown PX Error"},
        {0x20001201, "Unknown PX Error"},
        {0x20000260, "Supplied buffer is too small"},
        {0x200002F1, "Supplied buffer is too small: hostname data"},
    };
    // The number is printed in hex so that a failure can be found in the table above.
    for (const auto& c : cases) EXPECT_STREQ(PX_ErrorMessage(c.number), c.text) << std::hex << c.number;
}

// 997 is 0x3E5 and 10060 is 0x274C, so both carry bit 0x200 but not 0x20000000; a test of the low
// bits alone would take them for broker errors.
TEST(ErrorTextTest, SystemErrorsGetTheSystemsTextOnOneLine) {
    // Numbers outside the broker's range are system errors, also those with bit 0x200 set.
    for (uint32_t n : {2u, 5u, 1460u, 997u, 10060u}) {
        const std::string t = PX_ErrorMessage(n);
        EXPECT_FALSE(t.empty()) << n;
        EXPECT_NE(t, "Unknown PX Error") << n;
        EXPECT_EQ(t.find('\n'), std::string::npos) << n;
        EXPECT_LE(t.size(), 255u);
    }
    EXPECT_EQ(std::string(PX_ErrorMessage(2)), pf::error_text(2));
}

TEST(KeysForCallersTest, ComposeExactAndWildcardKeys) {
    char out[64];
    EXPECT_EQ(PX_CombineKeys(out, sizeof out, "hostA", "NAV", 2, "PRX~Position", "ROV1"), 1);
    EXPECT_STREQ(out, "hostA:NAV:2:PRX~Position@ROV1");
    // Empty host and application with instance 0 are left out together with their colons, leaving
    // the bare message name.
    EXPECT_EQ(PX_CombineKeys(out, sizeof out, "", "", 0, "M", nullptr), 1);
    EXPECT_STREQ(out, "M");
    // In a wildcard key the parts not given turn into "*" instead of vanishing.
    EXPECT_EQ(PX_CombineWildCardKeys(out, sizeof out, nullptr, nullptr, 0, "RAW~*", nullptr), 1);
    EXPECT_STREQ(out, "*:*:*:RAW~*");
    // The message name accepted just above is refused here, because an exact key may not hold a
    // wildcard.
    EXPECT_EQ(PX_CombineKeys(out, sizeof out, "h", "a", 1, "RAW~*", nullptr), 0);
    EXPECT_EQ(Err(), PX_E_RESERVED_CHARS);
    // "h:a:1:m" needs 2 + 2 + 2 + 2 = 8 bytes.
    EXPECT_EQ(PX_CombineKeys(out, 8, "h", "a", 1, "m", nullptr), 1);
    // The seven characters would fit, but not the terminating zero.
    EXPECT_EQ(PX_CombineKeys(out, 7, "h", "a", 1, "m", nullptr), 0);
    EXPECT_EQ(Err(), PX_E_KEY_TOO_LONG);
    EXPECT_EQ(PX_CombineKeys(nullptr, 8, "h", "a", 1, "m", nullptr), 0);
    EXPECT_EQ(Err(), PX_E_RESERVED_CHARS);
    // A null host beside a named application is refused, unlike the call above that leaves out
    // both.
    EXPECT_EQ(PX_CombineKeys(out, sizeof out, nullptr, "a", 1, "m", nullptr), 0);
    EXPECT_EQ(Err(), PX_E_RESERVED_CHARS);
}

TEST(KeysForCallersTest, ExtractKeysFromAList) {
    // An array rather than a literal, since the call takes the address of a plain char pointer.
    char text[] = "h1:a:3:m@s,h2:b:4";
    char* cursor = text;
    char *host, *app, *msg, *sub;
    uint32_t inst = 0;
    ASSERT_EQ(PX_ExtractKeys(&cursor, &host, &app, &inst, &msg, &sub), 1);
    EXPECT_STREQ(host, "h1");
    EXPECT_EQ(inst, 3u);
    EXPECT_STREQ(msg, "m");
    EXPECT_STREQ(sub, "s");
    // A cursor that is not null means another key follows. The caller must step over the comma
    // itself before the next call.
    ASSERT_NE(cursor, nullptr);
    ++cursor;
    ASSERT_EQ(PX_ExtractKeys(&cursor, &host, &app, &inst, &msg, &sub), 1);
    EXPECT_STREQ(app, "b");
    EXPECT_EQ(inst, 4u);
    // A key of three parts is valid: the message comes back null, and the null cursor marks the
    // end of the list.
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(cursor, nullptr);
    // Two parts are too few, as the instance is missing.
    char bad[] = "h:a";
    cursor = bad;
    EXPECT_EQ(PX_ExtractKeys(&cursor, &host, &app, &inst, &msg, &sub), 0);
    EXPECT_EQ(Err(), PX_E_RESERVED_CHARS);
    EXPECT_EQ(PX_ExtractKeys(nullptr, &host, &app, &inst, &msg, &sub), 0);
}

TEST(RegistrationChecksTest, BadNamesAndSizesAreRefusedBeforeTheBroker) {
    uint32_t inst = 0;
    struct Case {
        const char* name;
        uint32_t receive, send;
        bool fake;
        uint32_t error;
    };
    // Each row has one fault only: bad names go with sizes of 0, and bad sizes with a good name
    // and 0 for the other size. In "h:a\b:7" it is the backslash that counts, since a fake client
    // may give a whole key with colons.
    const Case cases[] = {
        {nullptr, 0, 0, false, PX_E_RESERVED_CHARS},    {"", 0, 0, true, PX_E_RESERVED_CHARS},
        {"a:b", 0, 0, false, PX_E_RESERVED_CHARS},      {"a*", 0, 0, false, PX_E_RESERVED_CHARS},
        {"line\nend", 0, 0, true, PX_E_RESERVED_CHARS}, {"a/b", 0, 0, false, PX_E_RESERVED_CHARS},
        {"h:a\\b:7", 0, 0, true, PX_E_RESERVED_CHARS},  {"App", 4095, 0, false, PX_E_BUFFER_SIZE},
        {"App", 0, 4095, true, PX_E_BUFFER_SIZE},       {"App", 0, 0x7FFFFFFF, false, PX_E_BUFFER_SIZE},
    };
    for (const auto& c : cases) {
        const int r = c.fake ? PX_RegisterFakeClientEx(c.name, &inst, PX_NO_THREAD, 0, c.receive, c.send)
                             : PX_RegisterClientEx(c.name, &inst, PX_NO_THREAD, 0, c.receive, c.send);
        // A null name is replaced for printing, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(r, 0) << (c.name ? c.name : "(null)");
        EXPECT_EQ(Err(), c.error) << (c.name ? c.name : "(null)");
    }
    // Every character is a legal letter, so only the length can cause the refusal, which is
    // reported with the same number as a bad character.
    const std::string longName(128, 'n');
    EXPECT_EQ(PX_RegisterClient(longName.c_str(), &inst, PX_NO_THREAD, 0), 0);
    EXPECT_EQ(Err(), PX_E_RESERVED_CHARS);
}

// Relies on no earlier test in the process leaving a client registered; the registrations tried
// above all fail.
TEST(RegistrationChecksTest, CallsWithoutRegistrationSayNotRegistered) {
    EXPECT_EQ(PX_UnregisterClient(), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_PXVersion(), nullptr);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_SendMessage("M", nullptr, "x", 1), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_WaitForMessage(0), 0);
    EXPECT_EQ(Err(), PX_E_NOT_REGISTERED);
    EXPECT_EQ(PX_TimeOfLastMessage(), 0.0);
    EXPECT_EQ(PX_HostName(), nullptr);
    // From here on the calls need no registration and give real values, in contrast to
    // PX_PXVersion, which returns null without one.
    EXPECT_GE(PX_MessageId(), 0xC000u);
    EXPECT_STREQ(PX_Version(), "2.07.00");
    EXPECT_STREQ(PX_DLLVersion(), PX_Version());
}

}  // namespace
