// Tests of the layout builder: offsets against the compiler, exact block bytes, limits, the lock, lookups and texts.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <future>
#include <thread>

#include "testing.hpp"

using namespace schemix_test;

namespace {

// The same structures as C sees them under the same packing (layout "long" is 32-bit).
#pragma pack(push, 1)
struct CDS1 {
    // Without padding d lies at 1 and s at 9, 11 bytes in all.
    char c;
    double d;
    short s;
};
#pragma pack(pop)
#pragma pack(push, 4)
// c is at 0, d at 4, s at 12; the end at 14 is rounded up to 16 so that array elements stay
// aligned.
struct CDS4 {
    char c;
    double d;
    short s;
};
struct Alarm4 {
    double t;
    uint32_t a;
    char m[256];
    uint32_t b;
    int32_t c;
};
// 12 bytes, since d under pack 4 asks only for a multiple of 4; the same members take 16 in U8.
union U4 {
    double d;
    char t[12];
};
struct Elem4 {
    int32_t l;
    char c;
};
// Elem4 has 5 bytes of data padded to 8, so s runs from 4 to 28, and tail at 28 brings the size to
// 32.
struct Arr4 {
    char h;
    Elem4 s[3];
    char tail;
};
#pragma pack(pop)
#pragma pack(push, 8)
struct CDS8 {
    char c;
    double d;
    short s;
};
union U8 {
    double d;
    char t[12];
};
#pragma pack(pop)
#pragma pack(push, 2)
struct Inner2 {
    char a;
    int32_t b;
};
// Outside Inner2, gaps come only before in and after z: txt ends at 35, in starts at 36, z is at
// 54, size 56.
struct All2 {
    char c;
    unsigned char uc;
    short s;
    unsigned short us;
    int32_t l;
    uint32_t ul;
    float f;
    double d;
    // Layout type 21 takes 4 bytes whatever the host's pointers take; a real function pointer
    // would shift everything behind it on a 64-bit host.
    uint32_t fn;
    char txt[5];
    Inner2 in;
    Inner2 ia[2];
    char z;
};
#pragma pack(pop)
#pragma pack(push, 16)
struct Mid16 {
    short a;
    double b;
};
// n lies at 8 and takes 24 bytes, as m within it is moved to 8; tail follows at 32, size 40. No
// member needs more than 8, so pack 16 has no further effect.
struct Outer16 {
    char c;
    struct {
        char x;
        Mid16 m;
    } n;
    char tail[3];
};
union UU16 {
    char a;
    Mid16 m;
};
// The alignment of m passes through the union: u is pushed from 2 to 8, e follows at 24, and the
// size is rounded from 25 to 32.
struct WithUnion16 {
    short s;
    UU16 u;
    char e;
};
#pragma pack(pop)

// One layout written twice: as builder fields and as what the compiler makes of the matching
// structure. Field rows hold type, purpose, count and name; a count of 0 on a value marks a single
// one, not an array.
struct LayoutCase {
    const char* what;
    unsigned alignment;
    std::vector<Field> fields;
    // The index counts every field row, end rows included: in the big pack 2 case z is record 18,
    // behind the end rows 13 and 17. Offsets of nested members count from their own block.
    std::vector<std::pair<unsigned, size_t>> offsets;  // record index, compiler's offset
    size_t size;                                       // compiler's size
    // The header must hold the largest alignment a member really needs, not the one asked for:
    // both pack 16 cases expect 8.
    unsigned headerAlignment;
};

std::vector<LayoutCase> layoutCases() {
    return {
        {"char double short, pack 1",
         1,
         {{2, 0, 0, "c"}, {9, 0, 0, "d"}, {4, 0, 0, "s"}},
         {{0, offsetof(CDS1, c)}, {1, offsetof(CDS1, d)}, {2, offsetof(CDS1, s)}},
         sizeof(CDS1),
         1},
        {"char double short, pack 4",
         4,
         {{2, 0, 0, "c"}, {9, 0, 0, "d"}, {4, 0, 0, "s"}},
         {{0, offsetof(CDS4, c)}, {1, offsetof(CDS4, d)}, {2, offsetof(CDS4, s)}},
         sizeof(CDS4),
         4},
        {"char double short, pack 8",
         8,
         {{2, 0, 0, "c"}, {9, 0, 0, "d"}, {4, 0, 0, "s"}},
         {{0, offsetof(CDS8, c)}, {1, offsetof(CDS8, d)}, {2, offsetof(CDS8, s)}},
         sizeof(CDS8),
         8},
        {"alarm layout",
         4,
         {{9, 3, 0, "t"}, {7, 0, 0, "a"}, {2, 0, 256, "m"}, {7, 0, 0, "b"}, {6, 0, 0, "c"}},
         {{0, offsetof(Alarm4, t)},
          {1, offsetof(Alarm4, a)},
          {2, offsetof(Alarm4, m)},
          {3, offsetof(Alarm4, b)},
          {4, offsetof(Alarm4, c)}},
         sizeof(Alarm4),
         4},
        {"union, pack 4",
         4,
         {{12, 0, 0, "u"}, {9, 0, 0, "d"}, {2, 0, 12, "t"}, {13, 0, 0, nullptr}},
         {{1, 0}, {2, 0}},
         sizeof(U4),
         4},
        {"union, pack 8",
         8,
         {{12, 0, 0, "u"}, {9, 0, 0, "d"}, {2, 0, 12, "t"}, {13, 0, 0, nullptr}},
         {{1, 0}, {2, 0}},
         sizeof(U8),
         8},
        {"structure array",
         4,
         {{2, 0, 0, "h"}, {10, 0, 3, "s"}, {6, 0, 0, "l"}, {2, 0, 0, "c"}, {11, 0, 0, nullptr}, {2, 0, 0, "tail"}},
         {{0, offsetof(Arr4, h)},
          {1, offsetof(Arr4, s)},
          {2, offsetof(Elem4, l)},
          {3, offsetof(Elem4, c)},
          {5, offsetof(Arr4, tail)}},
         sizeof(Arr4),
         4},
        {"every value type and nested structures, pack 2",
         2,
         {{2, 0, 0, "c"},
          {3, 0, 0, "uc"},
          {4, 0, 0, "s"},
          {5, 0, 0, "us"},
          {6, 0, 0, "l"},
          {7, 0, 0, "ul"},
          {8, 0, 0, "f"},
          {9, 0, 0, "d"},
          {21, 0, 0, "fn"},
          {2, 0, 5, "txt"},
          {10, 0, 0, "in"},
          {2, 0, 0, "a"},
          {6, 0, 0, "b"},
          {11, 0, 0, nullptr},
          {10, 0, 2, "ia"},
          {2, 0, 0, "a"},
          {6, 0, 0, "b"},
          {11, 0, 0, nullptr},
          {2, 0, 0, "z"}},
         {{0, offsetof(All2, c)},
          {1, offsetof(All2, uc)},
          {2, offsetof(All2, s)},
          {3, offsetof(All2, us)},
          {4, offsetof(All2, l)},
          {5, offsetof(All2, ul)},
          {6, offsetof(All2, f)},
          {7, offsetof(All2, d)},
          {8, offsetof(All2, fn)},
          {9, offsetof(All2, txt)},
          {10, offsetof(All2, in)},
          {11, offsetof(Inner2, a)},
          {12, offsetof(Inner2, b)},
          {14, offsetof(All2, ia)},
          {18, offsetof(All2, z)}},
         sizeof(All2),
         2},
        {"two nested levels, pack 16",
         16,
         {{2, 0, 0, "c"},
          {10, 0, 0, "n"},
          {2, 0, 0, "x"},
          {10, 0, 0, "m"},
          {4, 0, 0, "a"},
          {9, 0, 0, "b"},
          {11, 0, 0, nullptr},
          {11, 0, 0, nullptr},
          {2, 0, 3, "tail"}},
         {{0, offsetof(Outer16, c)},
          {1, offsetof(Outer16, n)},
          {3, offsetof(Mid16, a) + 8},
          {4, offsetof(Mid16, a)},
          {5, offsetof(Mid16, b)},
          {8, offsetof(Outer16, tail)}},
         sizeof(Outer16),
         8},
        {"union holding a structure, pack 16",
         16,
         {{4, 0, 0, "s"},
          {12, 0, 0, "u"},
          {2, 0, 0, "a"},
          {10, 0, 0, "m"},
          {4, 0, 0, "a"},
          {9, 0, 0, "b"},
          {11, 0, 0, nullptr},
          {13, 0, 0, nullptr},
          {2, 0, 0, "e"}},
         {{0, offsetof(WithUnion16, s)}, {1, offsetof(WithUnion16, u)}, {2, 0}, {3, 0}, {8, offsetof(WithUnion16, e)}},
         sizeof(WithUnion16),
         8},
    };
}

}  // namespace

// Compares record offsets, total size and header alignment with the compiler's figures. The
// finished block must also pass SchemixValidate with its own length. A failed build ends the whole
// test, later cases included.
TEST(SchemixBuilderTest, OffsetsAndSizesMatchTheCompilerUnderTheSamePacking) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.what);
        Built b = build(c.alignment, c.fields);
        ASSERT_EQ(b.code, 0);
        EXPECT_EQ(b.block->size, c.size);
        EXPECT_EQ(b.block->alignment, c.headerAlignment);
        for (auto [index, offset] : c.offsets) EXPECT_EQ(rec(b.block, index).offset, offset) << "record " << index;
        EXPECT_EQ(SchemixValidate(b.block.get(), b.block->length), 0);
    }
}

// An array of structures is one begin record that holds the size of a single element, 8, next to
// the count 3; the two are multiplied only in the total.
TEST(SchemixBuilderTest, NestedBlockRecordsHoldSizeDimensionAndEndName) {
    Built b = build(4, {{2, 0, 0, "h"}, {10, 0, 3, "s"}, {6, 0, 0, "l"}, {2, 0, 0, "c"}, {11, 0, 0, nullptr}});
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(rec(b.block, 1).size, 8);
    EXPECT_EQ(rec(b.block, 1).count, 3);
    EXPECT_EQ(rec(b.block, 1).offset, 4);
    EXPECT_EQ(rec(b.block, 4).size, 0);
    EXPECT_EQ(rec(b.block, 4).offset, 0);
    // The end row was given no name, yet its record points at the name of its begin record, so the
    // pair shares one text.
    EXPECT_EQ(rec(b.block, 4).name, rec(b.block, 1).name);
    EXPECT_EQ(b.block->size, 28);  // 4 + 24
}

// Whole blocks are compared, so a change in record form, name order or default version shows here
// even when offsets and sizes still agree.
TEST(SchemixBuilderTest, BlockBytesAreExactlyTheDocumentedForm) {
    struct Case {
        const char* what;
        unsigned alignment;
        std::vector<Field> fields;
        const char* hex;
    };
    const Case cases[] = {
        {"char double short at 4",
         4,
         {{2, 0, 0, "c"}, {9, 0, 0, "d"}, {4, 0, 0, "s"}},
         "03 04 10 00 31 2E 30 31 2E 30 31 00 34 00 03 00 "
         "02 00 00 00 00 00 01 00 00 00 09 00 00 00 02 00 08 00 04 00 04 00 00 00 04 00 02 00 0C 00 "
         "63 00 64 00 73 00"},
        {"long, char, filler, char, String_t",
         4,
         {{6, 0, 0, "n"}, {2, 0, 0, "k"}, {0, 32, 0, nullptr}, {2, 0, 0, "z"}, {1, 0, 0, "Text"}},
         "03 04 0C 00 31 2E 30 31 2E 30 31 00 43 00 04 00 "
         "06 00 00 00 00 00 04 00 00 00 02 00 00 00 02 00 01 00 04 00 02 00 00 00 04 00 01 00 08 00 "
         "01 00 00 00 06 00 00 00 09 00 6E 00 6B 00 7A 00 54 65 78 74 00"},
        {"char then enumeration",
         4,
         {{2, 0, 0, "c"}, {15, 0, 0, "e"}, {14, 0, 0, "A"}, {14, 0, 1, "B"}, {16, 0, 0, nullptr}},
         "03 01 05 00 31 2E 30 31 2E 30 31 00 4A 00 05 00 "
         "02 00 00 00 00 00 01 00 00 00 0F 00 00 00 02 00 04 00 01 00 0E 00 00 00 04 00 00 00 04 00 "
         "0E 00 01 00 06 00 00 00 04 00 10 00 00 00 02 00 00 00 00 00 63 00 65 00 41 00 42 00"},
        {"flag set, constant group and array",
         4,
         {{17, 0, 0, "f"},
          {14, 0, 1, "X"},
          {16 + 2, 0, 0, nullptr},
          {19, 0, 0, "g"},
          {14, 0, 0, "R"},
          {20, 0, 0, nullptr},
          {4, 0, 2, "v"}},
         "03 02 08 00 31 2E 30 31 2E 30 31 00 60 00 07 00 "
         "11 00 00 00 00 00 04 00 00 00 0E 00 01 00 02 00 00 00 04 00 12 00 00 00 00 00 00 00 00 00 "
         "13 00 00 00 04 00 00 00 04 00 0E 00 00 00 06 00 00 00 00 00 14 00 00 00 04 00 00 00 00 00 "
         "04 00 02 00 08 00 02 00 04 00 66 00 58 00 67 00 52 00 76 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b = build(c.alignment, c.fields);
        ASSERT_EQ(b.code, 0);
        EXPECT_EQ(hex(bytes(b.block.get(), b.block->length)), c.hex);
        EXPECT_EQ(SchemixValidate(b.block.get(), b.block->length), 0);
    }
}

TEST(SchemixBuilderTest, PlacementRulesOfTheEdgeCases) {
    Built onlyChars = build(4, {{2, 0, 0, "a"}, {2, 0, 0, "b"}});
    EXPECT_EQ(onlyChars.block->alignment, 1);
    Built text = build(4, {{1, 0, 0, "Text"}});
    EXPECT_EQ(text.block->size, 0);
    // 16 bytes of header, 10 for the one record and 5 for Text with its terminator.
    EXPECT_EQ(text.block->length, 31);
    Built noFiller = build(4, {{6, 0, 0, "n"}, {2, 0, 0, "k"}, {2, 0, 0, "z"}});
    // n ends at 4 and k takes one byte, so z lands at 5. With a filler between k and z, as in the
    // nested layout further down, z moves to 8.
    EXPECT_EQ(rec(noFiller.block, 2).offset, 5);
    Built alarm = build(4, {{9, 3, 0, "t"}, {7, 0, 0, "a"}, {2, 0, 256, "m"}, {7, 0, 0, "b"}, {6, 0, 0, "c"}}, 276);
    EXPECT_EQ(alarm.code, 0);
    // One byte less than the computed 276: the finish refuses with 11 and hands out no block.
    Built wrong = build(4, {{9, 3, 0, "t"}, {7, 0, 0, "a"}, {2, 0, 256, "m"}, {7, 0, 0, "b"}, {6, 0, 0, "c"}}, 275);
    EXPECT_EQ(wrong.code, 11);
    EXPECT_FALSE(wrong.block);
}

// Counts are tried at a value that passes and one that does not: 256 and 257 fields, 4095 and 4097
// bytes of names, 32 and 33 open blocks.
TEST(SchemixBuilderTest, LimitsAndBadFieldsGiveTheirCodes) {
    std::vector<Field> many(256, Field{2, 0, 0, "c"});
    EXPECT_EQ(build(4, many).code, 0);
    many.push_back({2, 0, 0, "c"});
    EXPECT_EQ(build(4, many).code, 8);

    static std::string longName(4094, 'a');  // 4094 + 1 = 4095 bytes fit; one more name does not
    EXPECT_EQ(build(4, {{2, 0, 0, longName.c_str()}}).code, 0);
    EXPECT_EQ(build(4, {{2, 0, 0, longName.c_str()}, {2, 0, 0, "b"}}).code, 9);

    // The 32 ends matter: a block left open also gives 10, which would hide whether the depth
    // itself was accepted.
    std::vector<Field> deep(32, Field{10, 0, 0, "s"});
    deep.push_back({2, 0, 0, "c"});
    for (int i = 0; i < 32; ++i) deep.push_back({11, 0, 0, nullptr});
    EXPECT_EQ(build(4, deep).code, 0);
    std::vector<Field> tooDeep(33, Field{10, 0, 0, "s"});
    EXPECT_EQ(build(4, tooDeep).code, 10);

    struct Case {
        const char* what;
        std::vector<Field> fields;
        int code;
    };
    // Code 6 is for a name, 7 for a type or an end that does not fit, 10 for a block opened where
    // none may be or left open, 16 for a size past 65535. The big array plus one char makes 65536
    // bytes; in the union one structure of 40000 bytes would fit, but two make 80000. Members of
    // an enumeration are exempt from the name rules, so 3 blind-mice gives 0.
    const Case cases[] = {
        {"begin inside an enumeration", {{15, 0, 0, "e"}, {10, 0, 0, "s"}}, 10},
        {"end without begin", {{11, 0, 0, nullptr}}, 7},
        {"end of the wrong type", {{10, 0, 0, "s"}, {13, 0, 0, nullptr}}, 7},
        {"finish with an open block", {{10, 0, 0, "s"}, {2, 0, 0, "c"}}, 10},
        {"name starting with a digit", {{6, 0, 0, "1a"}}, 6},
        {"name with a minus", {{6, 0, 0, "a-b"}}, 6},
        {"no name", {{6, 0, 0, nullptr}}, 6},
        {"empty name", {{6, 0, 0, ""}}, 6},
        {"member of any name", {{15, 0, 0, "e"}, {14, 0, 3, "3 blind-mice"}, {16, 0, 0, nullptr}}, 0},
        {"type 0 without filler purpose", {{0, 0, 0, "x"}}, 7},
        {"type 22", {{22, 0, 0, "x"}}, 7},
        {"record too big", {{2, 0, 65535, "big"}, {2, 0, 0, "c"}}, 16},
        {"union member above 65535 bytes",
         {{12, 0, 0, "u"}, {10, 0, 2, "s"}, {2, 0, 40000, "c"}, {11, 0, 0, nullptr}, {13, 0, 0, nullptr}},
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build(4, c.fields).code, c.code);
    }
}

// A refused alignment still makes the calling thread the owner, and the 18 sticks to later calls,
// so a start needs its abort whatever it returned.
TEST(SchemixBuilderTest, BadAlignmentKeepsTheLockUntilAbort) {
    EXPECT_EQ(SchemixStart(3), 18);
    EXPECT_EQ(SchemixAddField(6, 0, 0, "x"), 18);
    // The second start has to run on another thread, because the owner may start again without
    // waiting. Its abort belongs in the same lambda, as only the thread that took the lock can
    // give it back.
    auto other = std::async(std::launch::async, [] {
        int e = SchemixStart(4);
        SchemixAbort();
        return e;
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(SchemixAbort(), 0);
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);
}

// Two ways of not being the owner give the same 12: no thread has started, or another one has.
// Unlike the start, adding a field does not wait for the lock.
TEST(SchemixBuilderTest, ThreadThatDoesNotOwnTheBuilderIsRefused) {
    EXPECT_EQ(SchemixAddField(6, 0, 0, "x"), 12);
    EXPECT_EQ(SchemixFinish(0, nullptr, nullptr), 12);
    EXPECT_EQ(SchemixAbort(), 12);
    ASSERT_EQ(SchemixStart(4), 0);
    auto other = std::async(std::launch::async, [] { return SchemixAddField(6, 0, 0, "x"); });
    // This would hang if the call waited, since the lock is released only after it.
    EXPECT_EQ(other.get(), 12);
    EXPECT_EQ(SchemixAbort(), 0);
}

// Starts on one thread nest like a recursive lock. The field and the finish belong to the inner
// start, which leaves the outer one to be ended by its own abort.
TEST(SchemixBuilderTest, NestedStartOnTheOwningThreadNeedsItsOwnFinish) {
    ASSERT_EQ(SchemixStart(4), 0);
    ASSERT_EQ(SchemixStart(1), 0);
    ASSERT_EQ(SchemixAddField(6, 0, 0, "x"), 0);
    msgfmt* b = nullptr;
    ASSERT_EQ(SchemixFinish(0, &b, nullptr), 0);
    SchemixRelease(b);
    EXPECT_EQ(SchemixAbort(), 0);  // the outer start
    EXPECT_EQ(SchemixAbort(), 12);
}

// The field holds 8 bytes, so 123456789 loses its 9 and no terminator fits. A reader has to bound
// the text itself or go through SchemixGetVersion, which gives a terminated one.
TEST(SchemixBuilderTest, UserVersionIsEightBytesWithoutTerminatorWhenFull) {
    ASSERT_EQ(SchemixStart(4), 0);
    SchemixSetVersion("123456789");
    SchemixAddField(6, 0, 0, "x");
    msgfmt* raw = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(SchemixFinish(0, &raw, &length), 0);
    Block b(raw);
    EXPECT_EQ(length, b->length);
    EXPECT_EQ(std::string(b->userVersion, 8), "12345678");
    EXPECT_STREQ(SchemixGetVersion(b.get()), "12345678");
    // A build that sets no version gets the default; the text set for the build before does not
    // carry over.
    Built d = build(4, {{6, 0, 0, "x"}});
    EXPECT_EQ(hex(bytes(d.block->userVersion, 8)), "31 2E 30 31 2E 30 31 00");
}

// inner has n at 0, k at 4, z at 8 and 12 bytes in all. Behind the single char its array of two
// starts at 4, so in[1].z is at 24 and the total is 28.
TEST(SchemixBuilderTest, AddFieldsAndAddDefinitionNestAnExistingLayout) {
    Built inner = build(4, {{6, 0, 0, "n"}, {2, 0, 0, "k"}, {0, 32, 0, nullptr}, {2, 0, 0, "z"}});
    ASSERT_EQ(inner.code, 0);
    ASSERT_EQ(SchemixStart(4), 0);
    const msgfielddef head[] = {{2, 0, 0, "c", {}}};
    ASSERT_EQ(SchemixAddFields(head, 1), 0);
    ASSERT_EQ(SchemixAddDefinition(inner.block.get(), 2, "in"), 0);
    // Null arguments are refused on the spot without spoiling the build: the finish below still
    // succeeds.
    EXPECT_EQ(SchemixAddFields(nullptr, 1), 12);
    EXPECT_EQ(SchemixAddDefinition(nullptr, 0, "x"), 12);
    msgfmt* raw = nullptr;
    ASSERT_EQ(SchemixFinish(0, &raw, nullptr), 0);
    Block outer(raw);
    msguser u{};
    ASSERT_EQ(SchemixGetField(outer.get(), "in[1].z", &u), 0);
    EXPECT_EQ(u.offset, 4 + 12 + 8);  // the filler of the nested layout is kept
    EXPECT_EQ(outer->size, 4 + 24);
}

// RelayoutDefinition works on the caller's pointer: after success it refers to the new layout,
// after a failure to the old block with its content unchanged. So the pointer goes to its owner
// only after the call.
TEST(SchemixBuilderTest, CloneAndRelayout) {
    Built b = build(4, {{2, 0, 0, "c"}, {9, 0, 0, "d"}, {4, 0, 0, "s"}});
    SchemixSetVersion(nullptr);  // not owner: refused, no effect
    Block copy(SchemixClone(b.block.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(bytes(copy.get(), copy->length), bytes(b.block.get(), b.block->length));
    EXPECT_EQ(SchemixClone(nullptr), nullptr);

    msgfmt* raw = SchemixClone(b.block.get());
    // A version other than the default makes visible that a new layout does not take it over:
    // 1.01.01 is expected afterwards.
    std::memcpy(raw->userVersion, "2.00.00", 8);
    ASSERT_EQ(RelayoutDefinition(&raw, 1), 0);
    Block packed(raw);
    EXPECT_EQ(rec(packed, 1).offset, 1);
    EXPECT_EQ(rec(packed, 2).offset, 9);
    EXPECT_EQ(packed->size, 11);
    EXPECT_STREQ(SchemixGetVersion(packed.get()), "1.01.01");
    EXPECT_EQ(RelayoutDefinition(nullptr, 4), 12);
    msgfmt* none = nullptr;
    EXPECT_EQ(RelayoutDefinition(&none, 4), 12);

    // A definition built with a filler keeps it when laid out again.
    Built f = build(4, {{6, 0, 0, "n"}, {2, 0, 0, "k"}, {0, 32, 0, nullptr}, {2, 0, 0, "z"}});
    raw = SchemixClone(f.block.get());
    // Alignment 8 has nothing to change: no member needs more than 4, and z stays at 8.
    ASSERT_EQ(RelayoutDefinition(&raw, 8), 0);
    Block same(raw);
    EXPECT_EQ(bytes(same.get(), same->length), bytes(f.block.get(), f.block->length));
    // A block read from outside may hold a field record with the filler purpose, which the
    // builder never stores: it cannot be laid out again, and the block is kept as it was.
    raw = SchemixClone(b.block.get());
    SchemixFieldRecords(raw)[1].purpose = 32;
    ASSERT_EQ(SchemixValidate(raw, raw->length), 0);
    const auto before = bytes(raw, raw->length);
    EXPECT_EQ(RelayoutDefinition(&raw, 8), 11);
    Block odd(raw);
    EXPECT_EQ(bytes(odd.get(), odd->length), before);
    // Alignment 3 is refused and the old block kept; the lock is free afterwards.
    raw = SchemixClone(f.block.get());
    EXPECT_EQ(RelayoutDefinition(&raw, 3), 18);
    Block kept(raw);
    EXPECT_EQ(build(4, {{6, 0, 0, "x"}}).code, 0);
}

// At alignment 4 the top members lie at n 0, pos 4, arr 20, s 40, val 56 and e 64; a path adds
// index times element size and the member's offset.
TEST(SchemixBuilderTest, GetFieldFollowsPaths) {
    Built b = build(4, {{6, 0, 0, "n"},
                        {10, 0, 0, "pos"},
                        {9, 12, 0, "lat"},
                        {9, 13, 0, "lon"},
                        {11, 0, 0, nullptr},
                        {6, 0, 5, "arr"},
                        {10, 0, 2, "s"},
                        {2, 0, 0, "a"},
                        {6, 0, 0, "b"},
                        {11, 0, 0, nullptr},
                        {9, 0, 0, "val"},
                        {15, 0, 0, "e"},
                        {14, 0, 1, "ONE"},
                        {16, 0, 0, nullptr}});
    ASSERT_EQ(b.code, 0);
    struct Case {
        const char* path;
        int code;
        unsigned offset;
        unsigned count;
    };
    // Code 1 is for an index on something that is no array, 2 for malformed brackets, 3 for an
    // index out of range, 4 for a dot after a plain value, 5 for a name not found. Indexes are
    // read as in C: 0x4 gives 20 + 4 * 4 = 36, while 010 is 8 and exceeds the 5 elements. An
    // indexed element reports count 0. Nested names such as lat and constants such as ONE are not
    // found from the top.
    const Case cases[] = {
        {"n", 0, 0, 0},        {"pos", 0, 4, 0},     {"pos.lat", 0, 4, 0},
        {"pos.lon", 0, 12, 0}, {"arr", 0, 20, 5},    {"arr[0x4]", 0, 36, 0},
        {"arr[010]", 3, 0, 0}, {"arr[2]", 0, 28, 0}, {"s[1].b", 0, 40 + 8 + 4, 0},
        {"s.a", 0, 40, 0},     {"val", 0, 56, 0},    {"e", 0, 64, 0},
        {"pos[1]", 1, 0, 0},   {"arr[x]", 2, 0, 0},  {"arr[]", 2, 0, 0},
        {"arr[2", 2, 0, 0},    {"arr[5]", 3, 0, 0},  {"arr[-1]", 3, 0, 0},
        {"val.x", 4, 0, 0},    {"nope", 5, 0, 0},    {"arr[1][2]", 5, 0, 0},
        {"pos.nope", 5, 0, 0}, {"lat", 5, 0, 0},     {"ONE", 5, 0, 0},
        {"", 12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        msguser u{};
        ASSERT_EQ(SchemixGetField(b.block.get(), c.path, &u), c.code);
        if (c.code == 0) {
            EXPECT_EQ(u.offset, c.offset);
            EXPECT_EQ(u.count, c.count);
        }
    }
    msguser u{};
    ASSERT_EQ(SchemixGetField(b.block.get(), "pos.lon", &u), 0);
    EXPECT_STREQ(u.name, "lon");
    EXPECT_EQ(u.purpose, 13);
    // Counted over all records, nested ones included: n, pos, lat, lon.
    EXPECT_EQ(u.index, 3);
    EXPECT_EQ(u.size, 8);
    Block old(SchemixClone(b.block.get()));
    old->version = 2;
    EXPECT_EQ(SchemixGetField(old.get(), "n", &u), 14);
}

// An entry from one call serves as the parent of the next, so a caller can walk down level by
// level; a null parent stands for the top.
TEST(SchemixBuilderTest, GetFieldsListsDirectMembers) {
    Built b = build(4, {{6, 0, 0, "n"},
                        {21, 0, 0, "fn"},
                        {10, 0, 0, "pos"},
                        {9, 0, 0, "lat"},
                        {9, 0, 0, "lon"},
                        {11, 0, 0, nullptr},
                        {17, 0, 0, "f"},
                        {14, 0, 1, "A"},
                        {14, 0, 2, "B"},
                        {18, 0, 0, nullptr}});
    ASSERT_EQ(b.code, 0);
    msguser list[8];
    int found = -1;
    ASSERT_EQ(SchemixGetFields(b.block.get(), nullptr, list, 8, &found), 0);
    ASSERT_EQ(found, 3);  // n, pos, f: no function pointer, no nested members
    EXPECT_STREQ(list[1].name, "pos");
    // fn is left out of the list but keeps its 4 bytes, so pos starts at 8 and not at 4.
    EXPECT_EQ(list[1].offset, 8);
    EXPECT_EQ(list[1].size, 16);
    // The results go behind the three entries already held, because list[1] and list[2] are still
    // needed as parents; 5 is the room left.
    ASSERT_EQ(SchemixGetFields(b.block.get(), &list[1], list + 3, 5, &found), 0);
    ASSERT_EQ(found, 2);
    EXPECT_EQ(list[4].offset, 8);  // relative to the block
    ASSERT_EQ(SchemixGetFields(b.block.get(), &list[2], list + 3, 5, &found), 0);
    ASSERT_EQ(found, 2);
    EXPECT_STREQ(list[4].name, "B");
    // For a constant the count carries its value, here 2 for B.
    EXPECT_EQ(list[4].count, 2);
    EXPECT_EQ(SchemixGetFields(b.block.get(), nullptr, list, 2, &found), 8);
    msguser notBlock = list[0];
    notBlock.index = 0;
    EXPECT_EQ(SchemixGetFields(b.block.get(), &notBlock, list, 8, &found), 12);
    EXPECT_EQ(SchemixGetFields(nullptr, nullptr, list, 8, &found), 12);
}

// Numbers outside the tables get a fallback text and not null, so a caller can print a code
// without checking its range first.
TEST(SchemixBuilderTest, TextsOfCodes) {
    EXPECT_STREQ(SchemixErrorMessage(0), "No Error");
    EXPECT_STREQ(SchemixErrorMessage(11), "Calculated message size doesn't match supplied value");
    EXPECT_STREQ(SchemixErrorMessage(20), "Buffer under/overrun in data I/O");
    EXPECT_STREQ(SchemixErrorMessage(26), "FBF No Seek Support on variable sized records");
    EXPECT_STREQ(SchemixErrorMessage(33), "NEL Type doesn't have a GPS Time field as first member !");
    for (int code = 1; code <= 33; ++code) EXPECT_STRNE(SchemixErrorMessage(code), "Unknown Message Format Error");
    EXPECT_STREQ(SchemixErrorMessage(34), "Unknown Message Format Error");
    EXPECT_STREQ(SchemixErrorMessage(-1), "Unknown Message Format Error");
    EXPECT_STREQ(SchemixTypeName(0), "??");
    EXPECT_STREQ(SchemixTypeName(7), "unsigned long");
    EXPECT_STREQ(SchemixTypeName(17), "unsigned int");
    EXPECT_STREQ(SchemixTypeName(21), "void (*)()");
    EXPECT_STREQ(SchemixTypeName(22), "INVALID TYPE");
    EXPECT_STREQ(SchemixTypeName(-1), "INVALID TYPE");
    EXPECT_STREQ(SchemixPurposeName(0), "");
    EXPECT_STREQ(SchemixPurposeName(4), "Seconds Since Midnight");
    EXPECT_STREQ(SchemixPurposeName(30), "Array Reference");
    EXPECT_STREQ(SchemixPurposeName(6), "UNKNOWN PURPOSE");
}

// Two ways to the version must agree: SchemixVersion finds the record through its own address in
// memory, VersionByName reads it from a file.
TEST(SchemixBuilderTest, FileVersionsComeFromVersionRecords) {
    EXPECT_STREQ(SchemixVersion(), "1.01.01");
    Dl_info info{};
    // The function's address leads to the path of the binary that holds it, so no library name is
    // fixed here. dladdr gives 0 on failure.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&SchemixVersion), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_STREQ(VersionByName(info.dli_fname), "1.01.01");
    EXPECT_STREQ(VersionByName("/nonexistent/libnothing.so"), "?.??.??");
    const std::string plain = tempPath("no-record");
    FILE* f = std::fopen(plain.c_str(), "wb");
    std::fputs("not a binary", f);
    std::fclose(f);
    EXPECT_STREQ(VersionByName(plain.c_str()), "?.??.??");
    std::remove(plain.c_str());
    EXPECT_STREQ(VersionByName(nullptr), "?.??.??");
}
