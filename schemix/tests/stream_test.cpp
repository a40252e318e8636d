// Tests of the big-endian encodings of definitions and records, on memory buffers and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "testing.hpp"

using namespace schemix_test;

namespace {

// Lays out t at 0, a at 8, m at 12, b at 268 and c at 272, which ends at 276, the size handed to
// SchemixFinish as the expected one. Byte positions and damage values in the definition tests
// depend on this layout and on the five records.
Built alarm() {
    return build(4, {{9, 3, 0, "t"}, {7, 0, 0, "a"}, {2, 0, 256, "m"}, {7, 0, 0, "b"}, {6, 0, 0, "c"}}, 276);
}

// Uses EXPECT because ASSERT needs a function returning void. The default length is only an upper
// bound larger than the records passed here, so the definition decides how much is read. The
// output is cut to the bytes used, so padding in the expected strings would show up as a mismatch.
std::vector<uint8_t> encodeRecord(const Block& b, const void* record, size_t length = 4096) {
    std::vector<uint8_t> out(4096);
    size_t used = 0;
    EXPECT_EQ(SchemixWriteDataMemoryN(out.data(), out.size(), b.get(), record, length, &used), 0);
    out.resize(used);
    return out;
}

}  // namespace

TEST(SchemixStreamTest, DefinitionEncodesBigEndianAndReadsBackEqual) {
    Built b = alarm();
    ASSERT_EQ(b.code, 0);
    const int L = b.block->length;
    std::vector<uint8_t> buf(L);
    ASSERT_EQ(SchemixWriteMemory(buf.data(), L, b.block.get()), 0);
    // Checks the 16-byte header: version 3, alignment 4, size 01 14 (276), eight bytes of text
    // with its zero, block length, record count 5. The high length byte is the literal 00, and
    // substr(3) drops it from the computed pair, so L must stay below 256.
    EXPECT_EQ(hex({buf.begin(), buf.begin() + 16}),
              "03 04 01 14 31 2E 30 31 2E 30 31 00 00 " + hex({uint8_t(L >> 8), uint8_t(L)}).substr(3) + " 00 05");
    // Record 2 (char m[256] at 12): type 02, purpose 00, count 01 00, name 00 04, size 00 01, offset 00 0C.
    EXPECT_EQ(hex({buf.begin() + 36, buf.begin() + 46}), "02 00 01 00 00 04 00 01 00 0C");
    msgfmt* raw = nullptr;
    ASSERT_EQ(SchemixReadMemory(buf.data(), L, &raw), 0);
    // The block takes ownership of the raw pointer and releases it through SchemixRelease, also
    // when a later ASSERT leaves the test early.
    Block back(raw);
    EXPECT_EQ(SchemixCompare(back.get(), b.block.get()), 0);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(SchemixWriteFILE(f, b.block.get()), 0);
    // A stream opened for update needs repositioning between writing and reading, and the
    // definition starts at byte 0.
    std::rewind(f);
    raw = nullptr;
    ASSERT_EQ(SchemixReadFILE(f, &raw), 0);
    Block fromFile(raw);
    EXPECT_EQ(SchemixCompare(fromFile.get(), b.block.get()), 0);
    std::fclose(f);
}

TEST(SchemixStreamTest, DefinitionErrors) {
    Built b = alarm();
    const int L = b.block->length;
    std::vector<uint8_t> buf(L + 8);
    // A buffer one byte too small gives 20, while a zero size or a null argument gives 12, so
    // callers can tell lack of room from misuse.
    EXPECT_EQ(SchemixWriteMemory(buf.data(), L - 1, b.block.get()), 20);
    EXPECT_EQ(SchemixWriteMemory(buf.data(), 0, b.block.get()), 12);
    EXPECT_EQ(SchemixWriteMemory(nullptr, L, b.block.get()), 12);
    EXPECT_EQ(SchemixWriteMemory(buf.data(), L, nullptr), 12);
    Block old(SchemixClone(b.block.get()));
    old->version = 2;
    EXPECT_EQ(SchemixWriteMemory(buf.data(), L, old.get()), 14);

    ASSERT_EQ(SchemixWriteMemory(buf.data(), L, b.block.get()), 0);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int size;
        int code;
    };
    // Each case damages the encoded form, where two-byte values have the high byte first. Sizes
    // sit at bytes 2-3, the block length at 12-13, the record count at 14-15, and the records
    // start at 16 with 10 bytes each.
    const std::vector<Case> cases = {
        {"one byte short", [](auto&) {}, L - 1, 20},
        {"version 2", [](auto& v) { v[0] = 2; }, L, 14},
        {"block length below its records",
         [](auto& v) {
             // Length 40 is less than the 16 + 5 * 10 = 66 bytes that header and records need.
             v[12] = 0;
             v[13] = 40;
         },
         L, 20},
        {"block length below the header",
         [](auto& v) {
             // With the count zeroed as well, the records cannot be the cause: length 4 is below
             // the 16-byte header on its own.
             v[12] = 0;
             v[13] = 4;
             v[14] = 0;
             v[15] = 0;
         },
         L, 20},
        {"257 records",
         [](auto& v) {
             // Count 0x0101 is 257, and length 65535 would have room for that many records. The
             // buffer holds only L bytes, so the answer is 20 and not the 8 that SchemixValidate
             // gives when enough bytes are there.
             v[14] = 1;
             v[15] = 1;
             v[12] = 0xFF;
             v[13] = 0xFF;
         },
         L, 20},
        {"block length beyond the buffer", [L](auto& v) { v[13] = uint8_t(L + 2); }, L, 20},
        {"name offset outside the pool", [](auto& v) { v[16 + 4] = 0x10; }, L, 6},
        {"field beyond the record size",
         [](auto& v) {
             // With a record size of 8, t still fits exactly, but a starts at offset 8 and falls
             // outside.
             v[2] = 0;
             v[3] = 8;
         },
         L, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case keeps one damage from leaking into the next.
        std::vector<uint8_t> v(buf.begin(), buf.begin() + L);
        c.damage(v);
        // A marker that is not null is needed here: starting from null, an output cleared on
        // failure would look the same as one left alone. It is compared but never dereferenced.
        msgfmt* out = reinterpret_cast<msgfmt*>(1);
        EXPECT_EQ(SchemixReadMemory(v.data(), c.size, &out), c.code);
        EXPECT_EQ(out, reinterpret_cast<msgfmt*>(1));  // nothing stored
    }
    msgfmt* out = nullptr;
    EXPECT_EQ(SchemixReadMemory(nullptr, L, &out), 12);
    EXPECT_EQ(SchemixReadMemory(buf.data(), L, nullptr), 12);
}

TEST(SchemixStreamTest, RecordsEncodeEachValueBigEndian) {
    Built tm = build(4, {{9, 3, 0, "Time"}, {2, 0, 8, "Message"}});
    struct {
        double t;
        char m[8];
    } r1{1.0, {'A', 'B', 0, 'x', 'y', 0, 0, 'z'}};
    // A char array is written at its full dimension, so the bytes after the first zero are kept
    // too.
    EXPECT_EQ(hex(encodeRecord(tm.block, &r1)), "3F F0 00 00 00 00 00 00 41 42 00 78 79 00 00 7A");

#pragma pack(push, 4)
    struct R2 {
        float f;
        short s;
        int32_t l;
        unsigned char u[2];
        double d;
    };
#pragma pack(pop)
    Built vals = build(4, {{8, 0, 0, "f"}, {4, 0, 0, "s"}, {6, 0, 0, "l"}, {3, 0, 2, "u"}, {9, 0, 0, "d"}});
    // The fields lie at 0, 4, 8, 12 and 16, giving 24 bytes with padding after s and u. The
    // encoding leaves the padding out: 4 + 2 + 4 + 2 + 8 = 20 bytes.
    ASSERT_EQ(vals.block->size, sizeof(R2));
    R2 r2{1.0f, -2, 0x01020304, {0xAB, 0xCD}, -0.5};
    const std::vector<uint8_t> enc = encodeRecord(vals.block, &r2);
    EXPECT_EQ(hex(enc), "3F 80 00 00 FF FE 01 02 03 04 AB CD BF E0 00 00 00 00 00 00");
    R2 back{};
    size_t used = 0;
    ASSERT_EQ(SchemixReadDataMemoryN(enc.data(), enc.size(), vals.block.get(), &back, sizeof back, &used), 0);
    EXPECT_EQ(used, enc.size());
    EXPECT_EQ(std::memcmp(&back, &r2, sizeof r2), 0);

    Built txt = build(4, {{1, 0, 0, "t"}});
    char r3[8] = "abc";
    // A text is written up to and including its zero byte, so only 4 of the 8 bytes in r3 appear.
    EXPECT_EQ(hex(encodeRecord(txt.block, r3)), "61 62 63 00");

    Built cl = build(4, {{2, 0, 0, "c"}, {6, 0, 0, "l"}});
    struct {
        char c;
        int32_t l;
    } r4{'q', 5};
    EXPECT_EQ(hex(encodeRecord(cl.block, &r4)), "71 00 00 00 05");
    EXPECT_EQ(SchemixFixedRecordSize(cl.block.get()), 5u);
}

TEST(SchemixStreamTest, ArrayReferenceLimitsWhatIsWrittenAndRead) {
    Built b = build(4, {{5, 30, 0, "n"}, {6, 0, 4, "v"}});
    struct R {
        uint16_t n;
        uint16_t pad;
        int32_t v[4];
    } r{2, 0, {7, 8, 9, 10}};
    // The value of n limits v: with n = 2 only 7 and 8 are written, 2 + 2 * 4 = 10 bytes, and the
    // padding is skipped.
    const std::vector<uint8_t> enc = encodeRecord(b.block, &r);
    EXPECT_EQ(hex(enc), "00 02 00 00 00 07 00 00 00 08");
    R back;
    // The fill pattern shows that reading leaves the elements beyond the stored count untouched.
    std::memset(&back, 0x55, sizeof back);
    ASSERT_EQ(SchemixReadDataMemory(enc.data(), int(enc.size()), b.block.get(), &back), 0);
    EXPECT_EQ(back.n, 2);
    EXPECT_EQ(back.v[0], 7);
    EXPECT_EQ(back.v[1], 8);
    EXPECT_EQ(uint32_t(back.v[2]), 0x55555555u);
    // Zero stands for no fixed size, because the encoded length depends on n.
    EXPECT_EQ(SchemixFixedRecordSize(b.block.get()), 0u);
    // A stored count above the dimension.
    const uint8_t bad[] = {0, 5, 0, 0, 0, 1};
    EXPECT_EQ(SchemixReadDataMemory(bad, sizeof bad, b.block.get(), &back), 3);
}

TEST(SchemixStreamTest, RecordErrorsAndBounds) {
    Built u = build(4, {{12, 0, 0, "u"}, {6, 0, 0, "a"}, {13, 0, 0, nullptr}});
    int32_t x = 0;
    uint8_t buf[64];
    // A definition holding a block opened by type 12 and closed by 13 cannot be written as a
    // record, whatever the buffer size.
    EXPECT_EQ(SchemixWriteDataMemory(buf, sizeof buf, u.block.get(), &x), 21);
    Built d = build(4, {{9, 0, 0, "d"}, {6, 0, 0, "l"}});
    double r[2] = {1, 2};
    // The encoding needs 8 + 4 = 12 bytes, so 11 fails and 12 is the exact fit.
    EXPECT_EQ(SchemixWriteDataMemory(buf, 11, d.block.get(), r), 20);
    EXPECT_EQ(SchemixWriteDataMemory(buf, 12, d.block.get(), r), 0);
    EXPECT_EQ(SchemixReadDataMemory(buf, 11, d.block.get(), r), 20);
    EXPECT_EQ(SchemixWriteDataMemory(buf, 12, d.block.get(), nullptr), 12);
    EXPECT_EQ(SchemixWriteDataMemory(buf, 0, d.block.get(), r), 12);
    size_t used = 0;
    // Here the buffer is large enough but the record is declared as 8 bytes while the definition
    // covers 12, hence 17 instead of 20.
    EXPECT_EQ(SchemixWriteDataMemoryN(buf, sizeof buf, d.block.get(), r, 8, &used), 17);

    // A text from outside never passes the record: cut, terminated, refused.
    Built t = build(4, {{6, 0, 0, "n"}, {1, 0, 0, "text"}});
    const uint8_t longText[] = {0, 0, 0, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0};
    char small[9];
    std::memset(small, 'z', sizeof small);
    // With n taking 4 of the 8 record bytes, the text has room for three characters and a zero.
    // small[8] lies just past the declared size and must keep its 'z'.
    EXPECT_EQ(SchemixReadDataMemoryN(longText, sizeof longText, t.block.get(), small, 8, &used), 20);
    EXPECT_EQ(small[7], 0);
    EXPECT_EQ(small[8], 'z');
    char fits[16];
    ASSERT_EQ(SchemixReadDataMemoryN(longText, sizeof longText, t.block.get(), fits, sizeof fits, &used), 0);
    EXPECT_STREQ(fits + 4, "abcdefgh");
    // Writing a text without its zero byte inside the record.
    char unterminated[8] = {0, 0, 0, 1, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(SchemixWriteDataMemoryN(buf, sizeof buf, t.block.get(), unterminated, sizeof unterminated, &used), 17);
}

TEST(SchemixStreamTest, MemoryStreamSeeksBelowItsSizeOnly) {
    uint8_t buf[10] = {};
    MsgMemoryStream s(buf, sizeof buf);
    EXPECT_EQ(s.Seek(9), 1);
    EXPECT_EQ(s.Tell(), 9);
    // A refused seek leaves the position at 9, which is why the next write still succeeds and only
    // the one after it hits the end.
    EXPECT_EQ(s.Seek(10), 0);
    EXPECT_EQ(s.WriteByte(7), 7);
    EXPECT_EQ(s.WriteByte(8), -1);
    EXPECT_TRUE(s.WriteError());
    EXPECT_EQ(s.ReadByte(), -1);
    EXPECT_TRUE(s.AtEnd());
    // Clearing the flags ensures that the AtEnd below comes from the short read of 2 bytes, not
    // from the earlier ReadByte.
    s.ClearFlags();
    s.Seek(8);
    uint8_t two[4];
    EXPECT_EQ(s.Read(two, 4), 2u);
    EXPECT_TRUE(s.AtEnd());
    const uint8_t ro[2] = {1, 2};
    MsgMemoryStream r(static_cast<const void*>(ro), 2);
    // A stream over const memory takes no bytes even though it has room, and flags a write error.
    EXPECT_EQ(r.Write(two, 1), 0u);
    EXPECT_TRUE(r.WriteError());
}

TEST(SchemixStreamTest, FixedRecordSizes) {
    // Fixed sizes count encoded bytes without padding: 1 + 3 * 4 = 13. The temporary Built lives
    // until the end of the full expression, so the pointer stays valid during the call.
    EXPECT_EQ(SchemixFixedRecordSize(build(4, {{2, 0, 0, "c"}, {6, 0, 3, "v"}}).block.get()), 13u);
    EXPECT_EQ(SchemixFixedRecordSize(build(4, {{9, 0, 0, "t"}, {6, 0, 0, "n"}}).block.get()), 12u);
    EXPECT_EQ(SchemixFixedRecordSize(build(4, {{9, 0, 0, "t"}, {1, 0, 0, "s"}}).block.get()), 0u);
    // Two structure elements of 3 + 2 bytes give 10; the padding byte before x is not counted.
    EXPECT_EQ(SchemixFixedRecordSize(
                  build(4, {{10, 0, 2, "s"}, {2, 0, 3, "c"}, {4, 0, 0, "x"}, {11, 0, 0, nullptr}}).block.get()),
              10u);
    // The enumeration counts as one 4-byte value, and its named constant adds nothing.
    EXPECT_EQ(SchemixFixedRecordSize(build(4, {{15, 0, 0, "e"}, {14, 0, 0, "A"}, {16, 0, 0, nullptr}}).block.get()),
              4u);
}
