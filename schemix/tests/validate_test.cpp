// Tests of the checker of layout definitions from outside: every damaged form is refused, every built one passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "testing.hpp"

using namespace schemix_test;

namespace {

// A block copied into a 2-byte aligned buffer that can be damaged at will.
struct Raw {
    // Storage in 16-bit words gives the 2-byte alignment that SchemixValidate insists on. Values
    // in it are in the machine's own byte order, unlike the big-endian stream form.
    std::vector<uint16_t> words;
    // The byte count is rounded up to whole words plus one spare. Extra bytes stay zero, because
    // the vector clears its elements and only b->length bytes are copied.
    explicit Raw(const msgfmt* b, size_t extra = 0) : words((b->length + extra + 1) / 2 + 1) {
        std::memcpy(words.data(), b, b->length);
    }
    msgfmt* get() { return reinterpret_cast<msgfmt*>(words.data()); }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
    msgfield& rec(unsigned i) { return SchemixFieldRecords(get())[i]; }
};

// The cases below address these records by index: 0 n, 1 s, 2 a, 3 b, 4 end of s, 5 e, 6 ONE, 7
// end of e, 8 txt. An element of s takes 12 bytes, so s covers 4 to 28, e starts at 28 and txt at
// 32, for a record of 40 bytes. Reordering the fields breaks the cases.
Built sample() {
    return build(4, {{6, 0, 0, "n"},
                     {10, 0, 2, "s"},
                     {2, 0, 0, "a"},
                     {9, 0, 0, "b"},
                     {11, 0, 0, nullptr},
                     {15, 0, 0, "e"},
                     {14, 0, 1, "ONE"},
                     {16, 0, 0, nullptr},
                     {2, 0, 8, "txt"}});
}

}  // namespace

TEST(SchemixValidateTest, BuiltBlocksPassAndTrailingBytesAreAllowed) {
    Built b = sample();
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(SchemixValidate(b.block.get(), b.block->length), 0);
    Raw r(b.block.get(), 10);
    // The block may be followed by other bytes: the size passed in is an upper limit, not an exact
    // length.
    EXPECT_EQ(SchemixValidate(r.get(), b.block->length + 10), 0);
    Built text = build(4, {{1, 0, 0, "Text"}});
    EXPECT_EQ(SchemixValidate(text.block.get(), text.block->length), 0);
    Built unnamedGroup = build(4, {{6, 0, 0, "x"}, {19, 0, 0, nullptr}, {20, 0, 0, nullptr}});
    EXPECT_EQ(SchemixValidate(unnamedGroup.block.get(), unnamedGroup.block->length), 0);
    // A missing name reads back as an empty string, not as null.
    EXPECT_STREQ(SchemixFieldName(unnamedGroup.block.get(), rec(unnamedGroup.block, 1)), "");
}

TEST(SchemixValidateTest, DamagedBlocksAreRefusedWithTheirCodes) {
    Built b = sample();
    ASSERT_EQ(b.code, 0);
    const size_t len = b.block->length;
    struct Case {
        const char* what;
        std::function<void(Raw&)> damage;
        size_t bytes;  // 0: the block length
        int code;
    };
    // Several checks share a code, so each case changes just enough to reach the check it names.
    // For example, txt with count 9 would end at 32 + 9 = 41 in a record of 40. Three elements of
    // s would still end at 4 + 36 = 40, hence the count of 4.
    const std::vector<Case> cases = {
        {"version 2", [](Raw& r) { r.get()->version = 2; }, 0, 14},
        {"fewer bytes than the block length", [](Raw&) {}, len - 1, 20},
        {"fewer than a header", [](Raw&) {}, 15, 20},
        {"block length below its records", [](Raw& r) { r.get()->length = 16 + 10 * 8; }, 0, 20},
        {"block length above the bytes", [](Raw& r) { r.get()->length = uint16_t(r.get()->length + 2); }, 0, 20},
        {"257 fields",
         [](Raw& r) {
             // The length is raised and 70000 bytes are supplied so that both length checks pass
             // and the count itself is refused with 8.
             r.get()->count = 257;
             r.get()->length = 65535;
         },
         70000, 8},
        {"pool not terminated", [&](Raw& r) { r.data()[len - 1] = 'x'; }, 0, 6},
        {"name offset beyond the pool", [](Raw& r) { r.rec(0).name = 400; }, 0, 6},
        {"alignment 3", [](Raw& r) { r.get()->alignment = 3; }, 0, 18},
        {"type 0", [](Raw& r) { r.rec(0).type = 0; }, 0, 7},
        {"type 22", [](Raw& r) { r.rec(0).type = 22; }, 0, 7},
        {"end of the wrong type", [](Raw& r) { r.rec(4).type = 13; }, 0, 7},
        {"end turned into a value",
         [](Raw& r) {
             // Without its end the structure stays open, so e at offset 28 is measured against the
             // 12 bytes of s and the result is 17.
             r.rec(4).type = 2;
             r.rec(4).size = 1;
         },
         0, 17},
        {"unclosed block",
         [](Raw& r) {
             // Only n and s remain, 16 + 2 * 10 = 36 bytes with an empty name pool. The name
             // offsets are zeroed so that the missing end is what gets reported, not a bad name.
             r.get()->count = 2;
             r.get()->length = 36;
             r.rec(0).name = r.rec(1).name = 0;
         },
         0, 7},
        {"element size not the type's", [](Raw& r) { r.rec(3).size = 4; }, 0, 7},
        {"enumeration of 2 bytes", [](Raw& r) { r.rec(5).size = 2; }, 0, 7},
        {"field past its structure", [](Raw& r) { r.rec(3).offset = 8; }, 0, 17},
        {"array past the record", [](Raw& r) { r.rec(8).count = 9; }, 0, 17},
        {"structure array past the record", [](Raw& r) { r.rec(1).count = 4; }, 0, 17},
        {"record size too small", [](Raw& r) { r.get()->size = 10; }, 0, 17},
        {"begin inside an enumeration", [](Raw& r) { r.rec(6).type = 10; }, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer grows only for cases claiming more bytes than the block has, so the validator
        // never gets a size larger than the memory behind it.
        Raw r(b.block.get(), c.bytes > len ? c.bytes - len : 0);
        c.damage(r);
        EXPECT_EQ(SchemixValidate(r.get(), c.bytes ? c.bytes : len), c.code);
    }
    EXPECT_EQ(SchemixValidate(nullptr, 100), 12);
    Raw r(b.block.get(), 2);
    // An odd address is refused with the same code as null. The 2 extra bytes keep the shifted
    // range inside the buffer.
    EXPECT_EQ(SchemixValidate(reinterpret_cast<const msgfmt*>(r.data() + 1), len), 12);
}

TEST(SchemixValidateTest, MoreThanThirtyTwoLevelsAreRefused) {
    // 32 nested structures are the deepest form accepted, so the build must succeed before the
    // extra level is added by hand.
    std::vector<Field> deep(32, Field{10, 0, 0, "s"});
    deep.push_back({2, 0, 0, "c"});
    for (int i = 0; i < 32; ++i) deep.push_back({11, 0, 0, nullptr});
    Built b = build(4, deep);
    ASSERT_EQ(b.code, 0);
    // Turn the char into a 33rd begin and add an end: the form the builder refuses.
    std::vector<uint8_t> bytesOf(b.block->length + 10);
    const unsigned n = b.block->count;
    std::memcpy(bytesOf.data(), b.block.get(), 16 + 10 * n);
    // The pool moves 10 bytes up to free the slot for one more record. Name offsets count from the
    // start of the pool, so they remain valid.
    std::memcpy(bytesOf.data() + 16 + 10 * (n + 1), SchemixNamePool(b.block.get()),
                SchemixNamePoolLength(b.block.get()));
    std::vector<uint16_t> words(bytesOf.size() / 2 + 1);
    std::memcpy(words.data(), bytesOf.data(), bytesOf.size());
    auto* m = reinterpret_cast<msgfmt*>(words.data());
    m->count = uint16_t(n + 1);
    m->length = uint16_t(b.block->length + 10);
    msgfield* r = SchemixFieldRecords(m);
    // Record 32 was the char. Turning it into a begin and filling slot n with an end gives 33 of
    // each, so the blocks balance and only the depth can cause code 10.
    r[32] = msgfield{10, 0, 0, 0, 0, 0};
    r[n] = msgfield{11, 0, 0, 0, 0, 0};
    EXPECT_EQ(SchemixValidate(m, m->length), 10);
}

TEST(SchemixValidateTest, EveryOneByteDamageIsEitherRefusedOrSafeToLookUp) {
    Built b = sample();
    ASSERT_EQ(b.code, 0);
    const size_t len = b.block->length;
    const uint8_t values[] = {0, 1, 2, 3, 0x7F, 0x80, 0xFF};
    for (size_t at = 0; at < len; ++at) {
        for (uint8_t v : values) {
            // Every try starts from an undamaged copy, so exactly one byte can differ. Where the
            // value equals the original byte, the block simply passes.
            Raw r(b.block.get());
            r.data()[at] = v;
            if (SchemixValidate(r.get(), len) != 0) continue;
            // The list has more entries than a valid definition can have records, since 257 are
            // already refused.
            msguser list[300];
            int found = 0;
            EXPECT_EQ(SchemixGetFields(r.get(), nullptr, list, 300, &found), 0);
            // The lookups may fail, as the damage can hit a name, so their results are ignored.
            // They are run to exercise the name and offset walks on an accepted block.
            msguser u{};
            (void)SchemixGetField(r.get(), "s[1].b", &u);
            (void)SchemixGetField(r.get(), "txt", &u);
        }
    }
}
