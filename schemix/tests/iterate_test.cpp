// Tests of the walk, typed field access, copying by name and purpose, and layout comparison.
#include <gtest/gtest.h>

#include <cmath>

#include "testing.hpp"

using namespace schemix_test;

namespace {

// The path is copied into a std::string, so the events stay comparable after the walk whatever
// happens to the name buffer behind the msguser.
struct Event {
    int type;
    std::string path;
    unsigned offset;
    unsigned count;
};

// Callback for the walks below. The last argument of SchemixIterate arrives here as user and must
// point to a std::vector<Event>. The return value 0 lets the walk go on; WalkErrors shows that a
// nonzero one ends it.
int record(void* user, msguser* e, void*) {
    static_cast<std::vector<Event>*>(user)->push_back({e->type, e->name, e->offset, e->count});
    return 0;
}

// Joins the events as "type:path@offset " with a space after the last one too, so expected strings
// must end in a space. The count is left out and needs a check of its own.
std::string events(const std::vector<Event>& v) {
    std::string s;
    for (const Event& e : v) s += std::to_string(e.type) + ":" + e.path + "@" + std::to_string(e.offset) + " ";
    return s;
}

// Looks up a path and reports a failure without stopping, because the ASSERT macros of GoogleTest
// cannot be used in a function that returns a value. After a failure the caller goes on with a
// msguser that may still be all zero.
msguser field(const Block& b, const char* path) {
    msguser u{};
    EXPECT_EQ(SchemixGetField(b.get(), path, &u), 0) << path;
    return u;
}

}  // namespace

TEST(SchemixIterateTest, ArrayReferenceLimitsTheElementsWalked) {
    // Purpose 30 on n, placed right before v, makes n the element count of v. With alignment 4, v
    // starts at offset 4 and not at 8.
    Built b = build(4, {{5, 30, 0, "n"}, {9, 0, 8, "v"}});
    ASSERT_EQ(b.code, 0);
    struct Rec {
        uint16_t n;
        uint16_t pad;
        double v[8];
    } r{};
    std::vector<Event> ev;
    r.n = 3;
    ASSERT_EQ(SchemixIterate(b.block.get(), &r, record, &ev), 0);
    // Events 19 and 20 bracket an array. The closing event repeats the path of the last element
    // walked but carries the offset of the array: v[2] is at 4 + 2 * 8 = 20, yet the 20 event says
    // v[2]@4.
    EXPECT_EQ(events(ev), "5:n@0 19:v@4 9:v[0]@4 9:v[1]@12 9:v[2]@20 20:v[2]@4 ");
    ev.clear();
    // One more than the 8 declared elements. The count in the record may shorten the array but not
    // lengthen it, so the walk fails with 3.
    r.n = 9;
    EXPECT_EQ(SchemixIterate(b.block.get(), &r, record, &ev), 3);
    ev.clear();
    // An empty array still gives its 19 and 20 events. With no last element to name, the closing
    // event carries the plain path v.
    r.n = 0;
    ASSERT_EQ(SchemixIterate(b.block.get(), &r, record, &ev), 0);
    EXPECT_EQ(events(ev), "5:n@0 19:v@4 20:v@4 ");
    ev.clear();
    r.n = 40000;  // an unsigned count is not taken as negative
    EXPECT_EQ(SchemixIterate(b.block.get(), &r, record, &ev), 3);
    ev.clear();
    // Without a record there is no count to read, so all 8 declared elements are walked: n, the
    // opening event, 8 elements and the closing event make 11.
    ASSERT_EQ(SchemixIterate(b.block.get(), nullptr, record, &ev), 0);
    EXPECT_EQ(ev.size(), 11u);
    // Bounded: the reference itself outside the record.
    EXPECT_EQ(SchemixIterateExN(b.block.get(), &r, 1, record, &ev, 1), 17);
    r.n = 3;
    EXPECT_EQ(SchemixIterateExN(b.block.get(), &r, 20, record, &ev, 1), 17);  // v[2] ends at 28
    // The bound covers only the elements in use: 4 + 3 * 8 = 28 bytes are enough, although all 8
    // elements would need 68.
    EXPECT_EQ(SchemixIterateExN(b.block.get(), &r, 28, record, &ev, 1), 0);
}

TEST(SchemixIterateTest, StructureArraysConstantNamesAndSkippedStructures) {
    Built b = build(4, {{10, 0, 2, "s"}, {6, 0, 0, "a"}, {6, 0, 0, "b"}, {11, 0, 0, nullptr}});
    std::vector<Event> ev;
    ASSERT_EQ(SchemixIterate(b.block.get(), nullptr, record, &ev), 0);
    // In an array of structures each element has its own 10 and 11 events inside the 19 and 20
    // pair. Two 4-byte longs give a stride of 8, so s[1] starts at 8.
    EXPECT_EQ(events(ev),
              "19:s@0 10:s[0]@0 6:s[0].a@0 6:s[0].b@4 11:s[0]@0 10:s[1]@8 6:s[1].a@8 6:s[1].b@12 "
              "11:s[1]@8 20:s[1]@0 ");

    // In a layout, 19 and 20 enclose a group of constants, while in a walk the same numbers open
    // and close an array. The group before c gives no events itself; its constants replace the
    // numeric indexes in the paths of c.
    Built g =
        build(4, {{19, 0, 0, "colour"}, {14, 0, 0, "RED"}, {14, 0, 1, "GREEN"}, {20, 0, 0, nullptr}, {6, 0, 2, "c"}});
    ev.clear();
    ASSERT_EQ(SchemixIterate(g.block.get(), nullptr, record, &ev), 0);
    EXPECT_EQ(events(ev), "19:c@0 6:c[RED]@0 6:c[GREEN]@4 20:c[GREEN]@0 ");

    // A count of 0 drops an array of structures completely, without the 19 and 20 events that an
    // empty plain array gives. The offset of the next field still allows for all 4 declared
    // elements: 4 + 4 * 4 = 20.
    Built skip = build(4, {{7, 30, 0, "n"}, {10, 0, 4, "s"}, {6, 0, 0, "a"}, {11, 0, 0, nullptr}, {6, 0, 0, "after"}});
    struct {
        uint32_t n;
        int32_t a[4];
        int32_t after;
    } r{};
    ev.clear();
    ASSERT_EQ(SchemixIterate(skip.block.get(), &r, record, &ev), 0);
    EXPECT_EQ(events(ev), "7:n@0 6:after@20 ");

    Built five = build(4, {{6, 0, 5, "v"}, {2, 0, 16, "name"}});
    ev.clear();
    // With the last argument 0 the elements of v are not walked one by one: a single event stands
    // for all five. The char array gets one event without brackets, and its length of 16 is passed
    // in count.
    ASSERT_EQ(SchemixIterateEx(five.block.get(), nullptr, record, &ev, 0), 0);
    EXPECT_EQ(events(ev), "19:v@0 6:v@0 20:v@0 2:name@20 ");
    EXPECT_EQ(ev[3].count, 16u);
}

TEST(SchemixIterateTest, WalkErrors) {
    Built u = build(4, {{6, 0, 0, "a"}, {12, 0, 0, "u"}, {6, 0, 0, "x"}, {13, 0, 0, nullptr}});
    std::vector<Event> ev;
    // A union ends the walk with 21. The event for a has been delivered by then, so a callback
    // must be ready for a walk that stops halfway.
    EXPECT_EQ(SchemixIterate(u.block.get(), nullptr, record, &ev), 21);
    EXPECT_EQ(ev.size(), 1u);
    Built b = build(4, {{6, 0, 0, "a"}});
    // The callback's own value 1 is not passed on; a walk that it ends returns 21.
    EXPECT_EQ(SchemixIterate(
                  b.block.get(), nullptr, [](void*, msguser*, void*) { return 1; }, nullptr),
              21);
    // The count field is a double here. Its value 1 would be in range, so it is the type that
    // makes the walk fail.
    Built ref = build(4, {{9, 30, 0, "n"}, {6, 0, 2, "v"}});
    double r[3] = {1, 0, 0};
    EXPECT_EQ(SchemixIterate(ref.block.get(), r, record, &ev), 21);
    // The block and the callback are required, unlike the record, which may be null.
    EXPECT_EQ(SchemixIterate(nullptr, nullptr, record, &ev), 12);
    EXPECT_EQ(SchemixIterate(b.block.get(), nullptr, nullptr, &ev), 12);
    // The version is changed in a clone, so b keeps its valid header.
    Block old(SchemixClone(b.block.get()));
    old->version = 2;
    EXPECT_EQ(SchemixIterate(old.get(), nullptr, record, &ev), 14);
}

TEST(SchemixIterateTest, EveryLeafPathOfTheWalkHasTheOffsetOfItsLookup) {
    // Alignment 2 and nested arrays put the fields at offsets that natural alignment would not
    // give: c at 0, pos at 2 with a stride of 8 + 3 * 2 = 14, and arr at 2 + 2 * 14 = 30. The walk
    // and the lookup must both arrive at them.
    Built b = build(2, {{2, 0, 0, "c"},
                        {10, 0, 2, "pos"},
                        {9, 12, 0, "lat"},
                        {10, 0, 3, "q"},
                        {4, 0, 0, "x"},
                        {11, 0, 0, nullptr},
                        {11, 0, 0, nullptr},
                        {6, 0, 3, "arr"}});
    ASSERT_EQ(b.code, 0);
    std::vector<Event> ev;
    ASSERT_EQ(SchemixIterate(b.block.get(), nullptr, record, &ev), 0);
    int leaves = 0;
    for (const Event& e : ev) {
        // Types from 10 up are the brackets of structures and arrays here, not values to look up.
        if (e.type >= 10) continue;
        msguser u{};
        // GetField understands one index per component: check paths with at most one per component.
        ASSERT_EQ(SchemixGetField(b.block.get(), e.path.c_str(), &u), 0) << e.path;
        EXPECT_EQ(u.offset, e.offset) << e.path;
        ++leaves;
    }
    // Counted by hand: c, then lat and three x in each of the two pos elements, then three arr
    // elements, 12 in all. Without this check a walk that gave no events would pass.
    EXPECT_EQ(leaves, 1 + 2 * (1 + 3) + 3);
}

TEST(SchemixIterateTest, GetAndPutByType) {
    Built b = build(4, {{1, 0, 0, "text"},
                        {2, 0, 0, "ch"},
                        {2, 0, 4, "four"},
                        {4, 0, 0, "s"},
                        {7, 0, 0, "ul"},
                        {8, 0, 0, "f"},
                        {6, 0, 0, "l"}});
    ASSERT_EQ(b.code, 0);
    alignas(8) uint8_t rec[64] = {};
    msguser text = field(b.block, "text"), ch = field(b.block, "ch"), four = field(b.block, "four"),
            s = field(b.block, "s"), ul = field(b.block, "ul"), f = field(b.block, "f"), l = field(b.block, "l");
    int32_t i = 99;
    double d = 99;
    char out[64];

    // Reals are cut toward zero, so -2.7 reads back as -2; rounding down would give -3.
    ASSERT_EQ(SchemixPutReal(&f, rec, -2.7), 0);
    ASSERT_EQ(SchemixGetInteger(&f, rec, &i), 0);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(SchemixGetInteger(&ch, rec, &i), 7);
    EXPECT_EQ(i, 0);  // cleared first
    // The bits of -1 are stored unchanged in the unsigned field and read back as 2^32 - 1.
    ASSERT_EQ(SchemixPutInteger(&ul, rec, -1), 0);
    ASSERT_EQ(SchemixGetReal(&ul, rec, &d), 0);
    EXPECT_EQ(d, 4294967295.0);
    // Only the low 16 bits are stored, without an error: 70000 - 65536 = 4464.
    ASSERT_EQ(SchemixPutInteger(&s, rec, 70000), 0);
    ASSERT_EQ(SchemixGetInteger(&s, rec, &i), 0);
    EXPECT_EQ(i, 4464);
    // A single char takes the low byte of an integer, 0x41 of 0x141, although reading it as an
    // integer is refused above.
    ASSERT_EQ(SchemixPutInteger(&ch, rec, 0x141), 0);
    EXPECT_EQ(rec[ch.offset], 0x41);
    ASSERT_EQ(SchemixPutReal(&l, rec, -3.9), 0);
    ASSERT_EQ(SchemixGetInteger(&l, rec, &i), 0);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(SchemixPutReal(&ch, rec, 1.0), 7);

    // Eight bytes are filled for a field of four, so that the fifth byte, 0x78, shows a write past
    // the field.
    std::memset(rec + four.offset, 'x', 8);
    ASSERT_EQ(SchemixPutString(&four, rec, "ab"), 0);
    EXPECT_EQ(hex(bytes(rec + four.offset, 5)), "61 62 00 00 78");
    // A text that is too long is cut to four characters with no zero byte after them, and the call
    // still returns 0. SchemixGetString below adds the zero byte in its output.
    ASSERT_EQ(SchemixPutString(&four, rec, "abcdef"), 0);
    EXPECT_EQ(hex(bytes(rec + four.offset, 5)), "61 62 63 64 78");
    ASSERT_EQ(SchemixGetString(&four, rec, out), 0);
    EXPECT_STREQ(out, "abcd");
    // An integer into a char array: exactly count digits, nothing written past the field.
    ASSERT_EQ(SchemixPutInteger(&four, rec, 42), 0);
    EXPECT_EQ(hex(bytes(rec + four.offset, 5)), "30 30 34 32 78");
    // Six digits do not fit four characters. Numbers are refused, where a text would be cut.
    EXPECT_EQ(SchemixPutInteger(&four, rec, 123456), 7);
    EXPECT_EQ(SchemixGetString(&s, rec, out), 7);

    // String_t sits at its offset and runs over what follows it in the record.
    alignas(8) uint8_t trec[64] = {};
    ASSERT_EQ(SchemixPutString(&text, trec, "42x"), 0);
    // The number is read from the front of the text and stops at the first character that does not
    // belong to it, so "42x" gives 42.
    ASSERT_EQ(SchemixGetInteger(&text, trec, &i), 0);
    EXPECT_EQ(i, 42);
    ASSERT_EQ(SchemixGetReal(&text, trec, &d), 0);
    EXPECT_EQ(d, 42.0);
    ASSERT_EQ(SchemixPutInteger(&text, trec, -17), 0);
    ASSERT_EQ(SchemixGetString(&text, trec, out), 0);
    EXPECT_STREQ(out, "-17");
}

TEST(SchemixIterateTest, BoundedAccessStaysInsideTheRecord) {
    Built b = build(4, {{1, 0, 0, "text"}});
    msguser text = field(b.block, "text");
    char rec[4] = {'a', 'b', 'c', 'd'};
    char out[8];
    // All four bytes are letters, so no zero byte is found inside the record and the read fails
    // with 17.
    EXPECT_EQ(SchemixGetStringN(&text, rec, sizeof rec, out, sizeof out), 17);
    rec[3] = 0;
    EXPECT_EQ(SchemixGetStringN(&text, rec, sizeof rec, out, sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    // Two bytes of output hold one character and the zero byte. The cut is reported with 20, but
    // the output is still a valid string.
    EXPECT_EQ(SchemixGetStringN(&text, rec, sizeof rec, out, 2), 20);
    EXPECT_STREQ(out, "a");
    // "abcd" needs five bytes with its zero byte, one more than the record has.
    EXPECT_EQ(SchemixPutStringN(&text, rec, sizeof rec, "abcd"), 17);
    // With alignment 4 the double v covers bytes 4 to 11, so a length of 11 is one byte short and
    // 12 fits exactly.
    Built d = build(4, {{6, 0, 0, "a"}, {9, 0, 0, "v"}});
    msguser v = field(d.block, "v");
    double r[2] = {};
    double x = 0;
    EXPECT_EQ(SchemixGetRealN(&v, r, 11, &x), 17);
    EXPECT_EQ(SchemixPutRealN(&v, r, 12, 1.0), 0);
    EXPECT_EQ(SchemixGetRealN(&v, r, 12, &x), 0);
    EXPECT_EQ(x, 1.0);
}

TEST(SchemixIterateTest, CopyValueConvertsTimeBases) {
    // The second number of each field is its purpose: 1 to 5 are time bases, 10 and 12 angles, 20
    // an easting. SchemixCopyValue uses them to decide between converting, plain copying and
    // refusing.
    Built b = build(4, {{9, 3, 0, "gps"},
                        {9, 2, 0, "ansi"},
                        {9, 4, 0, "ssm"},
                        {9, 10, 0, "deg"},
                        {9, 12, 0, "lat"},
                        {9, 5, 0, "acad"},
                        {9, 1, 0, "hp"},
                        {9, 20, 0, "east"},
                        {6, 0, 0, "l"},
                        {2, 0, 0, "c"},
                        {1, 0, 0, "t"}});
    ASSERT_EQ(b.code, 0);
    alignas(8) uint8_t rec[128] = {};
    // The result of the put is not checked here; a failed one shows in the value compared later.
    auto put = [&](const char* p, double v) {
        msguser u = field(b.block, p);
        SchemixPutReal(&u, rec, v);
    };
    auto copy = [&](const char* to, const char* from) {
        msguser d = field(b.block, to), s = field(b.block, from);
        return SchemixCopyValue(&d, rec, &s, rec);
    };
    auto get = [&](const char* p) {
        msguser u = field(b.block, p);
        double v = 0;
        SchemixGetReal(&u, rec, &v);
        return v;
    };
    // The Gps base starts on 6 January 1980, which is 3657 days or 315964800 seconds after the
    // Ansi base of 1970.
    put("gps", 1000.0);
    ASSERT_EQ(copy("ansi", "gps"), 0);
    EXPECT_EQ(get("ansi"), 1000.0 + 315964800.0);
    // Only the time of day is kept: 100000 - 86400 = 13600. The day is lost, so the copy from ssm
    // to gps is refused with 15.
    put("ansi", 100000.0);
    ASSERT_EQ(copy("ssm", "ansi"), 0);
    EXPECT_EQ(get("ssm"), 13600.0);
    EXPECT_EQ(copy("gps", "ssm"), 15);
    put("deg", -12.5);
    ASSERT_EQ(copy("lat", "deg"), 0);
    EXPECT_EQ(get("lat"), -12.5);
    EXPECT_EQ(copy("gps", "deg"), 15);
    EXPECT_EQ(copy("east", "gps"), 15);  // a time goes only into another time
    // Day 2440588 is 1 January 1970 in this base and the fraction counts from midnight, so .5
    // becomes 43200 seconds.
    put("acad", 2440588.5);
    ASSERT_EQ(copy("ansi", "acad"), 0);
    EXPECT_EQ(get("ansi"), 43200.0);
    // 210866803200 is the start of 1970 in the hp base. Five seconds later lies before the Gps
    // base, and the negative result is stored as it is.
    put("hp", 210866803200.0 + 5);
    ASSERT_EQ(copy("gps", "hp"), 0);
    EXPECT_EQ(get("gps"), 5 - 315964800.0);
    // Relies on ansi still holding the 43200 copied from acad above, so this step closes a round
    // trip. New steps in between must not change ansi.
    ASSERT_EQ(copy("acad", "ansi"), 0);
    EXPECT_DOUBLE_EQ(get("acad"), 2440588.5);
    EXPECT_EQ(copy("l", "c"), 7);
    msguser t = field(b.block, "t");
    ASSERT_EQ(SchemixPutString(&t, rec, "42"), 0);
    ASSERT_EQ(copy("l", "t"), 0);
    msguser l = field(b.block, "l");
    int32_t i = 0;
    SchemixGetInteger(&l, rec, &i);
    EXPECT_EQ(i, 42);
}

TEST(SchemixIterateTest, CopyMatchingByName) {
    // The two layouts differ on purpose in field order, array lengths and extra fields, so a copy
    // by position would give wrong values.
    Built src = build(4, {{6, 0, 3, "arr"},
                          {2, 0, 8, "name"},
                          {10, 0, 0, "pos"},
                          {9, 0, 0, "y"},
                          {9, 0, 0, "x"},
                          {11, 0, 0, nullptr},
                          {6, 0, 0, "one"},
                          {6, 0, 3, "three"},
                          {6, 0, 0, "st"}});
    Built dst = build(4, {{10, 0, 0, "pos"},
                          {9, 0, 0, "x"},
                          {9, 0, 0, "y"},
                          {11, 0, 0, nullptr},
                          {2, 0, 4, "name"},
                          {6, 0, 2, "arr"},
                          {6, 0, 0, "extra"}});
    ASSERT_EQ(src.code, 0);
    ASSERT_EQ(dst.code, 0);
#pragma pack(push, 4)
    // Packing to 4 makes the C++ offsets equal those of build(4, ...). With natural alignment y
    // would move from 20 to 24.
    struct S {
        int32_t arr[3];
        char name[8];
        double y, x;
        int32_t one, three[3], st;
    } s{{1, 2, 3}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 20, 10, 0, {}, 0};
    struct D {
        double x, y;
        char name[4];
        int32_t arr[2];
        int32_t extra;
    } d{};
#pragma pack(pop)
    // No source field is called extra, so this mark must survive the copy.
    d.extra = 77;
    // Arrays and char fields are copied up to the shorter length: two of three longs, four of
    // eight characters. Source fields without a partner do not count as errors.
    ASSERT_EQ(SchemixCopyMatching(dst.block.get(), &d, src.block.get(), &s), 0);
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 20);
    EXPECT_EQ(std::string(d.name, 4), "abcd");
    EXPECT_EQ(d.arr[0], 1);
    EXPECT_EQ(d.arr[1], 2);
    EXPECT_EQ(d.extra, 77);
    ASSERT_EQ(SchemixCopyMatchingN(dst.block.get(), &d, sizeof d, src.block.get(), &s, sizeof s), 0);
    // In 16 bytes of source only arr is complete; name ends at 20 and the doubles lie behind it.
    EXPECT_EQ(SchemixCopyMatchingN(dst.block.get(), &d, sizeof d, src.block.get(), &s, 16), 17);

    Built single = build(4, {{6, 0, 0, "three"}});
    int32_t one = 0;
    // The names match but the shapes do not: a single long against an array gives 1, and a
    // structure against a long gives 4 below.
    EXPECT_EQ(SchemixCopyMatching(single.block.get(), &one, src.block.get(), &s), 1);
    Built structVsLong = build(4, {{10, 0, 0, "st"}, {6, 0, 0, "a"}, {11, 0, 0, nullptr}});
    EXPECT_EQ(SchemixCopyMatching(structVsLong.block.get(), &one, src.block.get(), &s), 4);
    Built withUnion = build(4, {{12, 0, 0, "u"}, {6, 0, 0, "a"}, {13, 0, 0, nullptr}, {6, 0, 0, "st"}});
    // A union in the source layout alone is enough for 21; the target has none.
    EXPECT_EQ(SchemixCopyMatching(single.block.get(), &one, withUnion.block.get(), &s), 21);
    EXPECT_EQ(SchemixCopyMatching(nullptr, &one, src.block.get(), &s), 12);
}

TEST(SchemixIterateTest, PurposeMatchingAndComparison) {
    // The columns same and xy hold the expected results, where 0 means that the purposes match.
    struct Case {
        int a, b, same, xy;
    };
    // Argument order matters. For xy the pair 20,21 or 13,12 matches while its reverse gives 15,
    // and for same 10,12 matches as 12,10 does. The pair 1,2 gives 15 although SchemixCopyValue
    // can convert between time bases: matching asks whether values fit unconverted.
    const Case cases[] = {{0, 7, 0, 0},    {10, 12, 0, 0},   {12, 10, 0, 15},  {11, 12, 15, 15}, {1, 2, 15, 15},
                          {20, 21, 15, 0}, {21, 20, 15, 15}, {12, 13, 15, 15}, {13, 12, 15, 0},  {3, 3, 0, 15},
                          {3, 20, 15, 0},  {10, 10, 0, 0},   {13, 10, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(SchemixMatchingPurposes(c.a, c.b), c.same) << c.a << "," << c.b;
        EXPECT_EQ(SchemixMatchingPurposeXY(c.a, c.b), c.xy) << c.a << "," << c.b;
    }
    Built a = build(4, {{6, 0, 0, "abc"}});
    Built b = build(4, {{6, 0, 0, "abd"}});
    // A clone has another address but the same contents, so the 0 below shows that contents are
    // compared and not pointers.
    Block clone(SchemixClone(a.block.get()));
    EXPECT_EQ(SchemixCompare(a.block.get(), a.block.get()), 0);
    EXPECT_EQ(SchemixCompare(a.block.get(), clone.get()), 0);
    EXPECT_EQ(SchemixCompare(a.block.get(), b.block.get()), -1);
    EXPECT_EQ(SchemixCompare(b.block.get(), a.block.get()), 1);
    // The user version takes part in the comparison, so layouts with equal fields can still
    // differ.
    clone->userVersion[0] = '9';
    EXPECT_NE(SchemixCompare(a.block.get(), clone.get()), 0);
}
