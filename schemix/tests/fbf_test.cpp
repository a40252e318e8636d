// Tests of record files: golden bytes, records by number and in sequence, relayout on open, damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "testing.hpp"

using namespace schemix_test;

namespace {

#pragma pack(push, 4)
// 12 bytes with n at 8, which matches tnLayout at its default alignment; natural alignment would
// pad it to 16 where a double aligns to 8.
struct TN {
    double t;
    int32_t n;
};
#pragma pack(pop)

Built tnLayout(unsigned alignment = 4) { return build(alignment, {{9, 0, 0, "t"}, {6, 0, 0, "n"}}); }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters, since DamagedFilesAreRefused writes variants of differing length over one
// path. The stream closes on return, so the next open sees all bytes.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class SchemixFbfTest : public ::testing::Test {
protected:
    // The test's name in the path keeps tests that run side by side from sharing one file.
    std::string path = tempPath(std::string("fbf-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { std::remove(path.c_str()); }
};

const char* kGolden =
    "46 42 46 00 01 01 01 00 00 00 00 28 "
    "03 04 00 0C 31 2E 30 31 2E 30 31 00 00 28 00 02 "
    "09 00 00 00 00 00 00 08 00 00 06 00 00 00 00 02 00 04 00 08 74 00 6E 00 "
    "3F F0 00 00 00 00 00 00 00 00 00 02 "
    "C0 00 00 00 00 00 00 00 FF FF FF FD";

}  // namespace

TEST_F(SchemixFbfTest, GoldenFileIsWrittenAndReadBackByteForByte) {
    Built b = tnLayout();
    ASSERT_EQ(b.code, 0);
    {
        // The inner scope ends the writer before the file is read, so that nothing is left in a
        // buffer.
        FBF f;
        ASSERT_EQ(f.Create(path.c_str(), b.block.get()), 0);
        EXPECT_EQ(f.GetRecordSize(), 12u);
        EXPECT_EQ(f.GetFixedRecordSize(), 12u);
        const TN recs[2] = {{1.0, 2}, {-2.0, -3}};
        EXPECT_EQ(f.WriteRecord(recs, 2), 2);
    }
    const std::vector<uint8_t> bytesOnDisk = readFile(path);
    // 12 for the file header, 40 for the definition (16 + 2 * 10 + 4 for the names) and 2 * 12 for
    // the records.
    EXPECT_EQ(bytesOnDisk.size(), 12u + 40u + 24u);
    EXPECT_EQ(hex(bytesOnDisk), kGolden);

    FBF f;
    ASSERT_EQ(f.Open(path.c_str(), 4), 0);
    EXPECT_EQ(SchemixCompare(f.GetRecordDefinition(), b.block.get()), 0);
    EXPECT_EQ(f.GetAlignment(), 4u);
    TN back[3] = {};
    // Three are asked for and two exist: the end of the file gives a short count, not an error.
    EXPECT_EQ(f.ReadRecord(back, 3), 2);
    // The plus makes a copy, because EXPECT_EQ takes references and a packed double may lie off
    // the alignment that a reference to it needs.
    EXPECT_EQ(+back[0].t, 1.0);
    EXPECT_EQ(back[0].n, 2);
    EXPECT_EQ(+back[1].t, -2.0);
    EXPECT_EQ(back[1].n, -3);
    // Numbers start at 0, and the seek works although the read before ran into the end.
    ASSERT_EQ(f.GotoRecord(1), 0);
    TN one{};
    ASSERT_EQ(f.ReadRecord(&one, 1), 1);
    EXPECT_EQ(one.n, -3);
    ASSERT_EQ(f.GotoRecord(0), 0);
    ASSERT_EQ(f.ReadRecord(&one, 1), 1);
    EXPECT_EQ(one.n, 2);
    EXPECT_EQ(f.GotoRecord(-1), 26);
    f.Close();
    f.Close();
}

TEST_F(SchemixFbfTest, PlainFunctionsAndStreamsHandedIn) {
    Built b = tnLayout();
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    FBF* w = FBFCreateFP(out, b.block.get());  // the object owns the stream from now on
    ASSERT_NE(w, nullptr);
    TN recs[3] = {{1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(FBFWriteRecord(w, recs, 3), 3);
    EXPECT_EQ(FBFGetRecordSize(w), 12u);
    FBFClose(w);
    FBF* r = FBFOpen(path.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(FBFGetAlignment(r), 4u);
    EXPECT_NE(FBFGetRecordDefinition(r), nullptr);
    TN back[10] = {};
    EXPECT_EQ(FBFReadRecord(r, back, 10), 3);
    EXPECT_EQ(back[2].n, 3);
    FBFClose(r);
    EXPECT_EQ(FBFOpen("/nonexistent/dir/file.fbf"), nullptr);
    EXPECT_EQ(FBFCreate(path.c_str(), nullptr), nullptr);
}

// Records are written at alignment 2 as 14 bytes (c at 0, d at 2, l at 10) and read at 8, where d
// is at 8 and l at 16. Open lays the stored definition out again, so R8 can be filled directly.
TEST_F(SchemixFbfTest, StoredLayoutIsFittedToTheReadersAlignment) {
    Built b2 = build(2, {{2, 0, 0, "c"}, {9, 0, 0, "d"}, {6, 0, 0, "l"}});
    ASSERT_EQ(b2.code, 0);
#pragma pack(push, 2)
    struct R2 {
        char c;
        double d;
        int32_t l;
    } w2[2] = {{'a', 1.5, 7}, {'b', -2.5, 8}};
#pragma pack(pop)
    {
        FBF f;
        ASSERT_EQ(f.Create(path.c_str(), b2.block.get()), 0);
        ASSERT_EQ(f.WriteRecord(w2, 2), 2);
    }
    struct R8 {
        char c;
        double d;
        int32_t l;
    } r8[2] = {};
    FBF f;
    ASSERT_EQ(f.Open(path.c_str(), 8), 0);
    EXPECT_EQ(f.GetRecordSize(), sizeof(R8));
    EXPECT_EQ(f.GetAlignment(), 8u);
    ASSERT_EQ(f.ReadRecord(r8, 2), 2);
    EXPECT_EQ(r8[1].c, 'b');
    EXPECT_EQ(+r8[1].d, -2.5);
    EXPECT_EQ(r8[1].l, 8);
    // An alignment the layout cannot take is reported, not ignored.
    FBF g;
    EXPECT_EQ(g.Open(path.c_str(), 3), 18);
}

// A trailing text gives records of differing length, so no position follows from a number:
// GotoRecord answers 26 both while writing and while reading.
TEST_F(SchemixFbfTest, VariableSizeRecordsAreReadInSequenceOnly) {
    Built b = build(4, {{5, 30, 0, "n"}, {6, 0, 4, "v"}, {1, 0, 0, "text"}});
    ASSERT_EQ(b.code, 0);
    // pad spells out the gap before v; text starts at 20, where the fixed part counted by the
    // block size ends.
    struct R {
        uint16_t n;
        uint16_t pad;
        int32_t v[4];
        char text[12];
    };
    ASSERT_EQ(b.block->size, 20u);
    {
        FBF f;
        ASSERT_EQ(f.Create(path.c_str(), b.block.get()), 0);
        EXPECT_EQ(f.GetFixedRecordSize(), 0u);
        EXPECT_EQ(f.GotoRecord(1), 26);
        R r{1, 0, {9, 0, 0, 0}, "ab"};
        ASSERT_EQ(f.WriteRecord(&r, 1), 1);
        R s{2, 0, {5, 6, 0, 0}, "xyz"};
        ASSERT_EQ(f.WriteRecord(&s, 1), 1);
    }
    FBF f;
    ASSERT_EQ(f.Open(path.c_str(), 4), 0);
    R back[2];
    std::memset(back, 0, sizeof back);
    // The third argument is the room in bytes for the record with its text: 32 here, of which 12
    // are for text.
    ASSERT_EQ(f.ReadRecord(&back[0], 1, sizeof(R)), 1);
    ASSERT_EQ(f.ReadRecord(&back[1], 1, sizeof(R)), 1);
    EXPECT_EQ(back[0].v[0], 9);
    EXPECT_STREQ(back[0].text, "ab");
    EXPECT_EQ(back[1].v[1], 6);
    EXPECT_STREQ(back[1].text, "xyz");
    EXPECT_EQ(f.GotoRecord(0), 26);
}

// Reading is bounded by the caller's room and not by the text length found in the file.
TEST_F(SchemixFbfTest, TextsThatWouldPassTheCallersRecordsAreNotRead) {
    Built b = build(4, {{6, 0, 0, "n"}, {1, 0, 0, "text"}});
    {
        FBF f;
        ASSERT_EQ(f.Create(path.c_str(), b.block.get()), 0);
        char big[64] = {};
        std::memset(big + 4, 'q', 40);
        ASSERT_EQ(f.WriteRecord(big, 1), 1);
    }
    FBF f;
    ASSERT_EQ(f.Open(path.c_str(), 4), 0);
    char small[16];
    std::memset(small, 0, sizeof small);
    EXPECT_EQ(f.ReadRecord(small, 4), 0);  // 4 records of 4 bytes: the text of 40 does not fit
    f.Close();
    // Opened anew to start again at the first record after the refused read.
    ASSERT_EQ(f.Open(path.c_str(), 4), 0);
    char room[64];
    ASSERT_EQ(f.ReadRecord(room, 1, sizeof room), 1);
    EXPECT_EQ(std::string(room + 4), std::string(40, 'q'));
    char unterminated[8] = {1, 0, 0, 0, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(f.WriteRecord(unterminated, 1, sizeof unterminated), 0);
}

// Each case damages a fresh copy of a file with a header and a definition but no records, 12 + 40
// bytes. A wrong magic or version gets its own code even when the file ends right behind it.
TEST_F(SchemixFbfTest, DamagedFilesAreRefused) {
    Built b = tnLayout();
    {
        FBF f;
        ASSERT_EQ(f.Create(path.c_str(), b.block.get()), 0);
    }
    const std::vector<uint8_t> good = readFile(path);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int code;
    };
    // Two-byte values lie high byte first, so the later byte is changed: a name at 0x30 is past
    // the 4 bytes of names, a block length of 20 is below the 36 of header and records, and offset
    // 10 plus the 4 bytes of n exceeds 12.
    const std::vector<Case> cases = {
        {"empty file", [](auto& v) { v.clear(); }, 22},
        {"magic byte", [](auto& v) { v[3] = 'x'; }, 22},
        {"version 01 01 02 00", [](auto& v) { v[6] = 2; }, 23},
        {"header cut in the length", [](auto& v) { v.resize(10); }, 20},
        {"magic only, another last byte",
         [](auto& v) {
             v.resize(4);
             v[3] = 1;
         },
         22},
        {"header cut in the magic", [](auto& v) { v.resize(3); }, 22},
        {"version 01 01 02 00 and nothing after it",
         [](auto& v) {
             v.resize(8);
             v[6] = 2;
         },
         23},
        {"version cut", [](auto& v) { v.resize(6); }, 23},
        {"length field not the block length", [](auto& v) { v[11] = 0x29; }, 22},
        {"definition cut", [](auto& v) { v.resize(30); }, 20},
        {"definition version", [](auto& v) { v[12] = 2; }, 14},
        {"block length below its records", [](auto& v) { v[25] = 20; }, 20},
        {"name outside the pool", [](auto& v) { v[12 + 16 + 5] = 0x30; }, 6},
        {"offset outside the record", [](auto& v) { v[12 + 16 + 10 + 9] = 0x0A; }, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> v = good;
        c.damage(v);
        writeFile(path, v);
        FBF f;
        EXPECT_EQ(f.Open(path.c_str(), 4), c.code);
        EXPECT_EQ(f.GetRecordDefinition(), nullptr);
        // A stream handed in stays the caller's after a failed open.
        FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(f.Open(in, 4), c.code);
        EXPECT_EQ(std::fclose(in), 0);
    }
    FBF f;
    EXPECT_EQ(f.Open("/nonexistent/dir/file.fbf", 4), 25);
    EXPECT_EQ(f.Create("/nonexistent/dir/file.fbf", b.block.get()), 25);
    EXPECT_EQ(f.Create(path.c_str(), nullptr), 24);
}

// /dev/full can be opened but fails writes for lack of space. Create has to report this itself,
// although so few bytes could otherwise wait in the stream's buffer until the close.
TEST_F(SchemixFbfTest, WriteErrorsAreReported) {
    Built b = tnLayout();
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full not available";
    FBF f;
    EXPECT_EQ(f.Create(full, b.block.get()), 20);
    EXPECT_EQ(std::fclose(full), 0);  // still the caller's
}
