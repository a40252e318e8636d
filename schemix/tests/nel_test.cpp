// Tests of named-value files: golden chunks, keys, time order, relations, logs, and a table of damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "testing.hpp"

using namespace schemix_test;

namespace {

#pragma pack(push, 4)
// Must match posLayout byte for byte, because records are handed over as raw memory. Packing to 4
// gives 12 bytes; natural alignment would pad the structure to 16.
struct Pos {
    double Time;
    int32_t v;
};
#pragma pack(pop)

// A group needs a first field called Time that is a double with purpose 3, so this is about the
// smallest layout that is useful here.
Built posLayout() { return build(4, {{9, 3, 0, "Time"}, {6, 0, 0, "v"}}); }

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A value pointer is the start of the record itself, so the cast is correct only for groups with
// the layout of Pos. The group must not be null.
std::vector<int32_t> valuesOf(NELGroup* g) {
    std::vector<int32_t> out;
    NELValueIterator it(g->GetValues());
    for (NELValue* v = it.First(); v; v = it.Next()) out.push_back(static_cast<Pos*>(v)->v);
    return out;
}

// The stored form of posLayout, 43 bytes long. DamagedFiles uses the same 43 to compute its chunk
// positions.
const char* kPosDefinition =
    "03 04 00 0C 31 2E 30 31 2E 30 31 00 00 2B 00 02 09 03 00 00 00 00 00 08 00 00 "
    "06 00 00 00 00 05 00 04 00 08 54 69 6D 65 00 76 00";

class SchemixNelTest : public ::testing::Test {
protected:
    // The running test's name is part of the path, so tests of this class do not meet in one file.
    // It must be declared before other, which is built from it.
    std::string path = tempPath(std::string("nel-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string other = path + ".2";
    void TearDown() override {
        std::remove(path.c_str());
        std::remove(other.c_str());
    }
};

}  // namespace

TEST_F(SchemixNelTest, LogFileHoldsExactChunksAndLoadsBack) {
    Built b = posLayout();
    ASSERT_EQ(b.code, 0);
    // Mode a+b creates the file if needed, allows reading what it holds and puts each write at its
    // end.
    FILE* f = std::fopen(path.c_str(), "a+b");
    ASSERT_NE(f, nullptr);
    {
        NEL log;
        ASSERT_EQ(log.SetFILE(f), 0);
        // Attaching writes the 8-byte header at once. It is seen through a second stream while f
        // is still open, so it has been flushed too.
        EXPECT_EQ(readFile(path).size(), 8u);
        EXPECT_EQ(log.AddType("Pos", b.block.get()), -1);
        Pos p{1.0, 7};
        EXPECT_EQ(log.AddValue(-1, &p), 0);
        // Detached before fclose, so that the log does not hold a closed FILE.
        log.SetFILE(nullptr);
    }
    std::fclose(f);
    // Header, group chunk and value chunk follow each other without gaps. Numbers are big-endian,
    // as 1.0 shows with 3F F0 in front. The group chunk carries its key as -1, the value chunk as
    // 1.
    EXPECT_EQ(hex(readFile(path)), std::string("4E 45 4C 00 01 01 01 00 ") +
                                       "5B FF FF FF FF 00 00 00 10 5D 50 6F 73 00 " + kPosDefinition +
                                       " 5B 00 00 00 01 00 00 00 0C 5D 3F F0 00 00 00 00 00 00 00 00 00 07");
    // Attaching a file that already holds a log writes nothing.
    f = std::fopen(path.c_str(), "a+b");
    const size_t before = readFile(path).size();
    {
        NEL again;
        ASSERT_EQ(again.SetFILE(f), 0);
    }
    std::fclose(f);
    EXPECT_EQ(readFile(path).size(), before);

    NEL back;
    ASSERT_EQ(back.Load(path.c_str(), 4), 0);
    NELGroup* g = back.FindByName("Pos");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetKey(), -1);
    EXPECT_EQ(g->GetDataSize(), 12u);
    EXPECT_EQ(SchemixCompare(g->GetDefinition(), b.block.get()), 0);
    EXPECT_EQ(valuesOf(g), std::vector<int32_t>{7});
    // After a file with group key -1 a new type takes -2.
    Built q = build(4, {{9, 3, 0, "Time"}, {9, 0, 0, "q"}});
    // New keys go on below the lowest one loaded, so they cannot clash with keys from the file.
    EXPECT_EQ(back.AddType("Other", q.block.get()), -2);
}

TEST_F(SchemixNelTest, TypesKeysAndConflicts) {
    Built b = posLayout();
    NEL nel;
    // The name identifies a group: equal layouts under three names get three keys, while the same
    // name with the same layout returns the key it already has.
    EXPECT_EQ(nel.AddType("A", b.block.get()), -1);
    EXPECT_EQ(nel.AddType("B", b.block.get()), -2);
    EXPECT_EQ(nel.AddType("C", b.block.get()), -3);
    EXPECT_EQ(nel.AddType("A", b.block.get()), -1);
    Built other = build(4, {{9, 3, 0, "Time"}, {9, 0, 0, "x"}});
    ::testing::internal::CaptureStdout();
    // Keys are negative and error codes positive, so the sign of the result tells them apart. The
    // conflict is also printed to stdout, which is captured around this call.
    EXPECT_EQ(nel.AddType("A", other.block.get()), 31);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Conflict: A\n");
    struct Case {
        const char* what;
        std::vector<Field> fields;
    };
    // Each layout builds without error but breaks one demand on the time field: a double, with
    // purpose 3, in first place, called Time, at the top level.
    const Case cases[] = {
        {"float time", {{8, 3, 0, "Time"}, {6, 0, 0, "v"}}},
        {"double without Gps", {{9, 2, 0, "Time"}, {6, 0, 0, "v"}}},
        {"time not first", {{6, 0, 0, "v"}, {9, 3, 0, "Time"}}},
        {"no time", {{9, 3, 0, "t"}}},
        {"time only nested", {{10, 0, 0, "s"}, {9, 3, 0, "Time"}, {11, 0, 0, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built bad = build(4, c.fields);
        ASSERT_EQ(bad.code, 0);
        EXPECT_EQ(nel.AddType("Bad", bad.block.get()), 33);
    }
    // The sign of the key is ignored in a lookup, so 2 finds the group with key -2.
    EXPECT_EQ(nel.FindByKey(2)->GetName(), std::string("B"));
    EXPECT_EQ(nel.FindByKey(-3)->GetName(), std::string("C"));
    EXPECT_EQ(nel.FindByName("nope"), nullptr);
    // The answer -4 also shows that the refused "Bad" types used up no keys.
    EXPECT_EQ(nel.GetGroups().AddGroup(-2, "D", b.block.get()), -4);  // a key in use is replaced
    Pos p{1, 1};
    EXPECT_EQ(nel.AddValue("nope", &p), 32);
    EXPECT_EQ(nel.AddValue(-9, &p), 32);

    // The pointer is taken before Reset, which drops the group from the lookup but must leave it
    // readable for those who still hold it.
    NELGroup* a = nel.FindByName("A");
    nel.Reset();
    EXPECT_EQ(nel.FindByName("A"), nullptr);
    EXPECT_STREQ(a->GetName(), "A");  // still valid
    // Reset also restarts the keys at -1.
    EXPECT_EQ(nel.AddType("E", b.block.get()), -1);
}

TEST_F(SchemixNelTest, ValuesStaySortedByTime) {
    Built b = posLayout();
    NEL nel;
    ASSERT_EQ(nel.AddType("Pos", b.block.get()), -1);
    for (Pos p : {Pos{5, 50}, Pos{3, 30}, Pos{4, 40}, Pos{4, 41}}) ASSERT_EQ(nel.AddValue("Pos", &p), 0);
    // Among equal times the value added last comes first: 41 went in after 40 and stands before
    // it.
    EXPECT_EQ(valuesOf(nel.FindByKey(-1)), (std::vector<int32_t>{30, 41, 40, 50}));
    // Only the values go; the group can still be found by its key.
    nel.RemoveValues();
    EXPECT_EQ(nel.FindByKey(-1)->GetValues().Count(), 0u);
}

TEST_F(SchemixNelTest, SaveLoadRelationsTextsAndAlignment) {
    Built pos = posLayout();
    Built note = build(4, {{9, 3, 0, "Time"}, {2, 0, 0, "c"}, {1, 0, 0, "text"}});
    ASSERT_EQ(note.code, 0);
    NEL nel;
    ASSERT_EQ(nel.AddType("Pos", pos.block.get()), -1);
    ASSERT_EQ(nel.AddType("Note", note.block.get()), -2);
    Pos p{2, 9};
    ASSERT_EQ(nel.AddValue(-1, &p), 0);
    // Needs no packing: t, c and text lie at 0, 8 and 9 here just as in the layout, since chars
    // need no padding.
    struct {
        double t;
        char c;
        char text[20];
    } n{1.5, 'k', "a long note text"};
    ASSERT_EQ(nel.AddValue("Note", &n), 0);  // the text past the record size is kept
    ASSERT_EQ(nel.AddRelation("Pos", "v", "Note", "c"), 0);
    // The same relation again returns 0 but is not stored twice, as the count below shows.
    ASSERT_EQ(nel.AddRelation("Pos", "v", "Note", "c"), 0);
    EXPECT_EQ(nel.GetRelations().Count(), 1u);
    // Both ends are checked when a relation is added: an unknown field gives 5, an unknown group
    // 32.
    EXPECT_EQ(nel.AddRelation("Pos", "nope", "Note", "c"), 5);
    EXPECT_EQ(nel.AddRelation("Pos", "v", "Gone", "c"), 32);
    ASSERT_EQ(nel.Save(path.c_str()), 0);
    const std::vector<uint8_t> saved = readFile(path);
    // The relation chunk: key 0, exact length 3 + 1 + 4 + 1 + 4 = 13.
    EXPECT_NE(hex(saved).find("5B 00 00 00 00 00 00 00 0D 5D 50 6F 73 00 76 00 4E 6F 74 65 00 63 00"),
              std::string::npos);

    NEL back;
    // The file was saved from layouts with alignment 4. Load lays them out again for the alignment
    // asked for, so the offset of text is looked up in the loaded definition below.
    ASSERT_EQ(back.Load(path.c_str(), 8), 0);
    NELGroup* g = back.FindByName("Note");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetDefinition()->alignment, 8u);
    msguser text{};
    ASSERT_EQ(SchemixGetField(g->GetDefinition(), "text", &text), 0);
    NELValueIterator it(g->GetValues());
    ASSERT_NE(it.First(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(it.First()) + text.offset, "a long note text");
    ASSERT_EQ(back.GetRelations().Count(), 1u);
    NELRelationIterator rit(back.GetRelations());
    EXPECT_STREQ(rit.First()->path2, "c");
    // The loaded relation points to the groups of this NEL, not to copies of its own.
    EXPECT_EQ(rit.First()->group1, back.FindByName("Pos"));
    // Loading the same file again adds its values again to the same groups: no conflict after relayout.
    ASSERT_EQ(back.Load(path.c_str(), 8), 0);
    EXPECT_EQ(back.FindByName("Pos")->GetValues().Count(), 2u);
}

TEST_F(SchemixNelTest, SaveKeepsTheAttachedLogAndLoadWritesGroupsBeforeValues) {
    Built b = posLayout();
    {
        // A source of its own, saved to a second file, so that the load below has values to pass
        // on to the log.
        NEL src;
        src.AddType("Pos", b.block.get());
        Pos p{1, 1};
        src.AddValue(-1, &p);
        ASSERT_EQ(src.Save(other.c_str()), 0);
    }
    FILE* log = std::fopen(path.c_str(), "a+b");
    ASSERT_NE(log, nullptr);
    NEL nel;
    ASSERT_EQ(nel.SetFILE(log), 0);
    ASSERT_EQ(nel.Load(other.c_str(), 4), 0);  // its values reach the log with their group
    FILE* copy = std::fopen((path + ".copy").c_str(), "wb");
    // Saving to another FILE must not redirect later writes, which GetFILE and the value q below
    // check. Save leaves the file open, so the test closes it.
    ASSERT_EQ(nel.Save(copy), 0);
    std::fclose(copy);
    // TearDown does not know this third file, so it is removed here.
    std::remove((path + ".copy").c_str());
    EXPECT_EQ(nel.GetFILE(), log);
    Pos q{2, 2};
    ASSERT_EQ(nel.AddValue("Pos", &q), 0);
    nel.SetFILE(nullptr);
    std::fclose(log);
    NEL back;
    // Reads only the log. Value 1 came through Load and value 2 through AddValue after the save;
    // both can be read only if their group was written before them.
    ASSERT_EQ(back.Load(path.c_str(), 4), 0);
    EXPECT_EQ(valuesOf(back.FindByName("Pos")), (std::vector<int32_t>{1, 2}));
}

TEST_F(SchemixNelTest, DamagedFilesFailWithoutLosingWhatWasHeld) {
    Built b = posLayout();
    {
        NEL src;
        src.AddType("Pos", b.block.get());
        for (Pos p : {Pos{1, 1}, Pos{2, 2}}) src.AddValue(-1, &p);
        src.AddRelation("Pos", "v", "Pos", "Time");
        ASSERT_EQ(src.Save(path.c_str()), 0);
    }
    const std::vector<uint8_t> good = readFile(path);
    // Each chunk starts with 10 bytes, '[' to ']'. The group adds "Pos" with its zero byte (10 + 4
    // = 14) and the definition of 43; a value adds its 12-byte record, giving 22. The chunks
    // therefore start at 8, 65, 87 and 109.
    const size_t group = 8, value1 = group + 14 + 43, value2 = value1 + 22, relation = value2 + 22;
    // The relation holds four texts with their zero bytes, 4 + 2 + 4 + 5 = 15. If the format
    // changes, this stops the test before damage is done at wrong positions.
    ASSERT_EQ(good.size(), relation + 10 + 15);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int code;
        size_t values;  // values of "Pos" read when the load succeeds
    };
    // Load skips bytes between chunks until it finds the next one, so a stray byte costs nothing
    // and a missing ']' costs only its own value. Other damage fails the whole load. The key is in
    // bytes 1 to 4 of a chunk, so 0x04 in byte 3 turns value key 1 into 1025.
    const std::vector<Case> cases = {
        {"intact", [](auto&) {}, 0, 2},
        {"stray byte between chunks", [&](auto& v) { v.insert(v.begin() + long(value1), 0x77); }, 0, 2},
        {"missing ']' is searched past", [&](auto& v) { v[value2 + 9] = 'x'; }, 0, 1},
        {"cut inside a record", [&](auto& v) { v.resize(value2 + 15); }, 20, 0},
        {"cut inside the definition", [&](auto& v) { v.resize(group + 30); }, 20, 0},
        {"magic", [](auto& v) { v[0] = 'M'; }, 27, 0},
        {"version", [](auto& v) { v[6] = 2; }, 28, 0},
        {"empty", [](auto& v) { v.clear(); }, 27, 0},
        {"magic only", [](auto& v) { v.resize(4); }, 28, 0},
        {"header only", [](auto& v) { v.resize(8); }, 0, 0},
        {"value of an unknown group", [&](auto& v) { v[value1 + 4] = 2; }, 32, 0},
        {"value key beyond the table", [&](auto& v) { v[value1 + 3] = 0x04; }, 32, 0},
        {"group key beyond the table",
         [&](auto& v) {
             // With FF FF in front this makes the group key FF FF FB FF, which is -1025.
             v[group + 3] = 0xFB;
             v[group + 4] = 0xFF;
         },
         34, 0},
        {"group name too long", [&](auto& v) { v.insert(v.begin() + long(group + 10), 200, 'n'); }, 20, 0},
        {"definition damaged", [&](auto& v) { v[group + 14 + 16 + 4 + 1] = 0x70; }, 6, 0},
        {"relation to an unknown field", [&](auto& v) { v[relation + 14] = 'w'; }, 5, 0},
        {"relation texts without end",
         [&](auto& v) {
             // Keeps the chunk start of the relation and puts 600 letters without a zero byte
             // after it, so the end of the first text is not found.
             v.resize(relation + 10);
             v.insert(v.end(), 600, 'r');
         },
         20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> v = good;
        c.damage(v);
        writeFile(other, v);
        NEL nel;
        // "Mine" takes key -1, the key that "Pos" has in the file. A successful load must give
        // "Pos" another key and sort its values accordingly, or the counts below would be wrong.
        Built mine = build(4, {{9, 3, 0, "Time"}, {8, 0, 0, "mine"}});
        ASSERT_EQ(nel.AddType("Mine", mine.block.get()), -1);
        // A Pos can stand in for a record of "Mine" because both have a double and four more
        // bytes. Only the number of values is checked, not what they hold.
        Pos held{9, 9};
        ASSERT_EQ(nel.AddValue(-1, &held), 0);
        ASSERT_EQ(nel.AddRelation("Mine", "mine", "Mine", "Time"), 0);
        EXPECT_EQ(nel.Load(other.c_str(), 4), c.code);
        ASSERT_NE(nel.FindByName("Mine"), nullptr);
        EXPECT_EQ(nel.FindByName("Mine")->GetValues().Count(), 1u);
        // A failed load is undone completely, including groups, values and relations read before
        // the damage was met.
        if (c.code) {
            EXPECT_EQ(nel.GetGroups().Count(), 1u);
            EXPECT_EQ(nel.GetRelations().Count(), 1u);
            EXPECT_EQ(nel.AddType("Next", b.block.get()), -2);  // the keys the load took are free again
        } else if (c.values == 0) {
            EXPECT_EQ(nel.FindByName("Pos"), nullptr);  // a file of its header alone holds nothing
        } else {
            ASSERT_NE(nel.FindByName("Pos"), nullptr);
            EXPECT_EQ(nel.FindByName("Pos")->GetValues().Count(), c.values);
        }
    }
    NEL nel;
    // A file that cannot be opened gives 30, for reading and for writing.
    EXPECT_EQ(nel.Load("/nonexistent/dir/file.nel", 4), 30);
    EXPECT_EQ(nel.Save("/nonexistent/dir/file.nel"), 30);
}

TEST_F(SchemixNelTest, ForeignFilesAreNotAttachedAndWriteErrorsAreReported) {
    writeFile(path, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    FILE* f = std::fopen(path.c_str(), "a+b");
    NEL nel;
    // The contents are checked before anything is written, so the file keeps its 11 bytes and
    // stays unattached.
    EXPECT_EQ(nel.SetFILE(f), 27);
    EXPECT_EQ(nel.GetFILE(), nullptr);
    std::fclose(f);
    EXPECT_EQ(readFile(path).size(), 11u);
    // On Linux a write to /dev/full fails for lack of space. Buffered output fails only when it is
    // flushed, so the code 20 also shows that the header is flushed before SetFILE and Save
    // return.
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full not available";
    EXPECT_EQ(nel.SetFILE(full), 20);
    Built b = posLayout();
    EXPECT_EQ(nel.Save(full), 20);
    std::fclose(full);
}
