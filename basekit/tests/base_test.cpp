// Tests of Basekit's base layer: messages, ending the program, allocation, the growable array, texts, exceptions.
#include "basekit/base.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "testing/child_process.hpp"

namespace {

using namespace basekit;

// Checks basekit's base layer by calling it directly and comparing return values, structure fields
// and captured stderr. Calls that end the process run apart: the ending test starts
// EndingTest.Child through run_child, and the child picks its ending from ORVEK_TEST_END. ProgName
// is a global that these tests share, so ProgNameGuard remembers its value on construction and
// puts it back on destruction, even when an ASSERT leaves the test early.
struct ProgNameGuard {
    const char* saved = ProgName;
    ~ProgNameGuard() { ProgName = saved; }
};

// Takes a plain function pointer, so only lambdas without captures fit. Their input has to come
// from constants or globals such as ProgName and errno.
std::string captured(void (*f)()) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

TEST(MessagesTest, ErrorWritesTheProgramNameWhenSet) {
    ProgNameGuard g;
    // With a null ProgName the message has no prefix at all, not even the colon.
    ProgName = nullptr;
    EXPECT_EQ(captured([] { Error("x=%d", 5); }), "x=5\n");
    ProgName = "prog";
    EXPECT_EQ(captured([] { Error("x=%d", 5); }), "prog: x=5\n");
}

TEST(MessagesTest, SysErrorAddsTheSystemTextOfTheLastError) {
    ProgNameGuard g;
    ProgName = "prog";
    EXPECT_EQ(captured([] {
                  // Set inside the lambda, right before the call, because starting the capture
                  // makes system calls that may change errno.
                  errno = ENOENT;
                  SysError("open");
              }),
              std::string("prog: open <") + std::strerror(ENOENT) + ">\n");
    EXPECT_EQ(captured([] {
                  // With errno 0 there is no system text to add, so the part in angle brackets is
                  // left out.
                  errno = 0;
                  SysError("open");
              }),
              "prog: open\n");
}

TEST(MessagesTest, StrErrorNamesUnknownNumbers) {
    const struct {
        int number;
        std::string text;
    } cases[] = {
        {-1, "System error -1"},
        {1000000, "System error 1000000"},
        {ENOENT, std::strerror(ENOENT)},
        {0, std::strerror(0)},
    };
    for (const auto& c : cases) {
        // StrError takes its number from errno, not from an argument. Zero is no special case: it
        // gives the system's own text for 0.
        errno = c.number;
        EXPECT_EQ(std::string(StrError()), c.text) << c.number;
    }
}

TEST(MessagesTest, ExceptionWritesItsReasonLiterallyAndKeepsIt) {
    ProgNameGuard g;
    ProgName = "prog";
    // The reason is data, not a format. If it were used as one, "%s" would read an argument that
    // was never passed.
    EXPECT_EQ(captured([] { AnException e("%s"); }), "prog: %s\n");
    std::string reason;
    try {
        char local[32];
        std::snprintf(local, sizeof local, "bad value %d", 7);
        throw AnException0(local);
    } catch (const AnException0& e) {
        reason = e.getReason();  // the thrower's buffer is gone; the exception kept a copy
    }
    EXPECT_EQ(reason, "bad value 7");
    // A derived exception that passes no reason still has a readable one, "?", so getReason need
    // not be checked for null here.
    struct Derived : AnException0 {
        Derived() = default;
    } d;
    EXPECT_STREQ(d.getReason(), "?");
    AnException0 a("one");
    // The right-hand side is a temporary that dies at the end of this statement, so the assigned
    // exception must not depend on the temporary's text.
    a = AnException0("two");
    EXPECT_STREQ(a.getReason(), "two");
}

// Child halves: each ends the process in its own way.
TEST(EndingTest, Child) {
    // Without the variable the test has to stop here, since the branches below end the process and
    // would take the whole test run with them.
    const char* what = std::getenv("ORVEK_TEST_END");
    if (what == nullptr) GTEST_SKIP() << "runs as the child of another test";
    ProgName = "prog";
    const std::string w = what;
    if (w == "fatal") Fatal("boom %d", 3);
    if (w == "sysfatal") {
        errno = ENOENT;
        SysFatal("gone");
    }
    // Half the address range is more than an allocator can serve, so the request fails on every
    // machine without using up memory.
    if (w == "alloc") (void)Alloc2(SIZE_MAX / 2, "big");
    // Starts from a real 8-byte block, so the failure comes from growing it and gives the "realloc
    // with" wording.
    if (w == "realloc") (void)ReAlloc2(Alloc(8), SIZE_MAX / 2, "bigger");
    if (w == "array") {
        // Elements of 1 MiB at an index near 2^31 need about 2^51 bytes. The size has to be worked
        // out in 64 bits, as a 32-bit product would wrap to a small number.
        DynArray* a = CreateDynArray(1 << 20, 1, 1, "huge");
        (void)DynArrayEntry(a, 0x7FFFFFF0);
    }
}

TEST(EndingTest, FatalAndOutOfMemoryEndTheProgramWithExitCode1) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"fatal", "prog: boom 3\n"},
        {"sysfatal", std::string("prog: gone <") + std::strerror(ENOENT) + ">\n"},
        {"alloc", "prog: Out of memory for big (needed " + std::to_string(SIZE_MAX / 2) + " bytes)\n"},
        {"realloc", "prog: Out of memory for bigger (realloc with " + std::to_string(SIZE_MAX / 2) + " bytes)\n"},
        {"array", "prog: Out of memory for huge"},
    };
    for (const auto& c : cases) {
        // The sanitizer option makes huge requests return null instead of aborting, so basekit's
        // own message is reached. Leak detection is off because a leak report could change the
        // exit code.
        auto child = orvek::testing::run_child(
            "EndingTest.Child",
            {std::string("ORVEK_TEST_END=") + c.what, "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0"});
        ASSERT_FALSE(child.timedOut) << c.what;
        // A failed gtest run normally exits with 1 too, so the code alone proves little. The
        // message check below shows that the intended ending was taken.
        EXPECT_EQ(child.exitCode, 1) << c.what << ": " << child.output;
        EXPECT_NE(child.output.find(c.text), std::string::npos) << c.what << ": " << child.output;
    }
}

TEST(MemoryTest, AllocationsAreZeroFilledAndNeverNull) {
    auto* p = static_cast<unsigned char*>(Alloc2(64, "test"));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
    // Growing may move the block, so the old pointer is overwritten at once and must not be used
    // again.
    p = static_cast<unsigned char*>(ReAlloc(p, 128));
    ASSERT_NE(p, nullptr);
    // _Free hands back the pointer it was given, as a value to compare only, because the memory
    // behind it is gone.
    EXPECT_EQ(_Free(p), p);
    // A request for 0 bytes still gives a real pointer, so callers can take null to mean failure
    // for every size.
    void* empty = Alloc2(0, "empty");
    EXPECT_NE(empty, nullptr);
    _Free(empty);
    EXPECT_EQ(_Free(nullptr), nullptr);
    void* m = Malloc(16);
    EXPECT_NE(m, nullptr);
    _Free(m);
}

TEST(DynArrayTest, GrowsByStepOrToTheIndexWithZeroedElements) {
    // The second argument is 0, yet the array starts with 16 elements, which is the step.
    DynArray* a = CreateDynArray(8, 0, 16, "arr");
    EXPECT_EQ(a->allocated, 16);
    EXPECT_EQ(a->elementSize, 8);
    EXPECT_EQ(a->count, 0);
    // Marks element 15, the last of the first 16, to show later that growing keeps old contents.
    std::memset(DynArrayEntry(a, 15), 0xAB, 8);
    // One step would give 16 + 16 = 32 elements, too few for index 40, so the array grows to
    // exactly 41.
    auto* e40 = static_cast<unsigned char*>(DynArrayEntry(a, 40));
    EXPECT_EQ(a->allocated, 41);
    // Read only after the growth, since growing may move the data and leave older element pointers
    // dangling.
    auto* base = static_cast<unsigned char*>(a->data);
    EXPECT_EQ(e40, base + 40 * 8);
    EXPECT_EQ(base[15 * 8], 0xAB);
    for (int i = 16 * 8; i < 41 * 8; ++i) ASSERT_EQ(base[i], 0) << i;
    (void)DynArrayEntry(a, 20);
    EXPECT_EQ(a->allocated, 41);
    (void)DynArrayEntry(a, 41);
    // Index 41 needs 42 elements, but a full step gives 41 + 16 = 57, and the larger of the two
    // wins.
    EXPECT_EQ(a->allocated, 57);  // by the step
    a->count = 5;
    EXPECT_EQ(DynArrayClear(a), 0);
    EXPECT_EQ(a->count, 0);
    // Clearing resets the count and also wipes the elements: the 0xAB mark set earlier is gone.
    EXPECT_EQ(static_cast<unsigned char*>(a->data)[15 * 8], 0);
    DestroyDynArray(a);
}

TEST(TextTest, HelpersGiveTheDocumentedResults) {
    EXPECT_EQ(basekit::strnlen("abc", 2), 2);
    EXPECT_EQ(basekit::strnlen("abc", 10), 3);
    EXPECT_EQ(basekit::strnlen("abc", 0), 0);
    // The limit is signed here, and a negative one counts as 0.
    EXPECT_EQ(basekit::strnlen("abc", -1), 0);
    char* s = strnsave("abcdef", 3);
    EXPECT_STREQ(s, "abc");
    _strfree(s);
    s = strnsave("ab", 10);  // shorter text: copied up to its end only
    EXPECT_STREQ(s, "ab");
    _strfree(s);
    s = strsave("copy");
    EXPECT_STREQ(s, "copy");
    _strfree(s);
    EXPECT_EQ(strsave(nullptr), nullptr);
    _strfree(nullptr);
    const char* padded = "  \tx y";
    // The result points into the caller's text, past two spaces and a tab, so it must not be
    // freed. The space inside "x y" stays.
    EXPECT_EQ(strip(padded), padded + 3);
    EXPECT_STREQ(strip("   "), "");
}

TEST(TextTest, SwapReversesEachItem) {
    const struct {
        int itemSize;
        int n;
        std::vector<uint8_t> in, out;
    } cases[] = {
        {2, 3, {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
        {4, 1, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {8, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {1, 3, {1, 2, 3}, {1, 2, 3}},
        {3, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
    };
    // Copies each case on purpose, because Swap reverses the bytes in place and the table is
    // const.
    for (auto c : cases) {
        Swap(c.in.data(), c.itemSize, c.n);
        EXPECT_EQ(c.in, c.out) << c.itemSize;
    }
}

TEST(TextTest, StreamOverABufferReadsItsBytes) {
    char buf[] = "12 34";
    // The size 5 leaves out the terminating zero, so "34" ends with the buffer and the third read
    // meets the end of the stream.
    FILE* f = stropen("r", buf, 5);
    ASSERT_NE(f, nullptr);
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(std::fscanf(f, "%d", &a), 1);
    EXPECT_EQ(std::fscanf(f, "%d", &b), 1);
    EXPECT_EQ(std::fscanf(f, "%d", &c), EOF);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
    EXPECT_EQ(strclose(f), 0);
    // An empty buffer gives no stream but null, so callers have to check before reading.
    EXPECT_EQ(stropen("r", buf, 0), nullptr);
}

// The C library's strnlen stays the C library's for everyone else in the process.
TEST(TextTest, CLibraryStrnlenIsNotReplaced) {
    EXPECT_EQ(::strnlen("abc", 2), 2u);
    EXPECT_EQ(::strnlen("abc", static_cast<size_t>(-1)), 3u);  // basekit's would give 0 for -1
}

}  // namespace
