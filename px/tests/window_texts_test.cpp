// Texts of the broker window made from real records: Format listings, Matches, Info, statistics blocks, pane rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core_fakes.hpp"
#include "schemix/msgfmt.hpp"
#include "window/record_texts.hpp"
#include "window/services.hpp"

namespace px::window {
namespace {

using test::Harness;
using test::Packet;
using test::SubscribePacket;
namespace ch = orvek::channel;

/// Builds a layout block from (type, purpose, count, name) rows.
std::vector<uint8_t> Layout(const std::vector<msgfielddef>& rows, const char* version = "1.01.01") {
    // The library keeps the layout being built between calls, as no handle is passed along, so the
    // order start, fields, version, finish has to stay.
    EXPECT_EQ(SchemixStart(4), 0);
    for (const auto& r : rows)
        if (SchemixAddField(r.type, r.purpose, r.count, r.name) != 0) {
            // A refused field ends the build with SchemixAbort, so no half-made layout is left
            // open for the next call. End markers carry a null name, hence the "?" in the message.
            SchemixAbort();
            ADD_FAILURE() << "field " << (r.name ? r.name : "?");
            return {};
        }
    SchemixSetVersion(version);
    msgfmt* block = nullptr;
    uint32_t length = 0;
    // A failed finish gives an empty vector and records no failure of its own, so callers test for
    // empty().
    if (SchemixFinish(0, &block, &length) != 0) return {};
    // The bytes are copied out first because SchemixRelease hands the block back to the library;
    // the vector then lives on its own.
    std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(block), reinterpret_cast<uint8_t*>(block) + length);
    SchemixRelease(block);
    return out;
}

// Only the name pointer is stored, so the string must outlive the row. The count depends on the
// type: for FT_CHAR 32 is an array length, listed as Text[32], and for FT_MEMBER 10 is the enum
// value, listed as 0x0000000A.
msgfielddef F(uint8_t type, const char* name, uint16_t count = 0, uint8_t purpose = FP_NONE) {
    msgfielddef d{};
    d.type = type;
    d.purpose = purpose;
    d.count = count;
    d.name = name;
    return d;
}

// The conversion ignores its argument, so each "Reset At" line reads the same whatever the reset
// time was, while the rates still follow the given now.
TextClock Clock(double now) {
    return TextClock{now, [](double) {
                         DayTime t;
                         t.year = 2026, t.month = 12, t.day = 15, t.hour = 7, t.minute = 30, t.second = 1.5;
                         return t;
                     }};
}

TEST(WindowTypeWordTest, EveryCodeHasANineCharacterWordAndUnknownCodesFallBack) {
    EXPECT_STREQ(TypeWord(0), "UNKNOWN  ");
    EXPECT_STREQ(TypeWord(9), "DOUBLE   ");
    EXPECT_STREQ(TypeWord(17), "SBITFIELD");
    EXPECT_STREQ(TypeWord(18), "EBITFIELD");
    EXPECT_STREQ(TypeWord(19), "SCONST   ");
    // The range runs past both ends of a byte, so negative codes and codes above 255 must fall
    // back too. The fixed length of 9 keeps the names in one column.
    for (int code = -3; code < 300; ++code) EXPECT_EQ(std::strlen(TypeWord(code)), 9u) << code;
    EXPECT_STREQ(TypeWord(255), "UNKNOWN  ");
    EXPECT_STREQ(TypeWord(-1), "UNKNOWN  ");
}

TEST(WindowFormatTest, ListsMembersWithPurposesArraysEnumValuesAndNestedBlocks) {
    // Nesting comes from the order of the rows: FT_ENUM and FT_STRUCT open a block, the nameless
    // end rows close it, and what lies between is indented by four spaces.
    auto block = Layout({F(FT_DOUBLE, "Time", 0, FP_GPS), F(FT_CHAR, "Text", 32), F(FT_ENUM, "Mode"),
                         F(FT_MEMBER, "Ten", 10), F(FT_ENUM_END, nullptr), F(FT_STRUCT, "Pos"),
                         F(FT_DOUBLE, "East", 0, FP_EASTING), F(FT_STRUCT_END, nullptr)});
    ASSERT_FALSE(block.empty());
    auto lines = LayoutListing(block.data(), block.size());
    // A named line is the nine-character word, one space and the name. The end lines have no name
    // and so no separator: "EENUM" plus four blanks is just the padded word.
    std::vector<std::string> want = {
        "DOUBLE    Time    ; Gps",
        "SCHAR     Text[32]",
        "SENUM     Mode",
        "    MEMBER    Ten = 0x0000000A",
        "EENUM    ",
        "SSTRUCT   Pos",
        "    DOUBLE    East    ; " + std::string(SchemixPurposeName(FP_EASTING)),
        "ESTRUCT  ",
    };
    EXPECT_EQ(lines, want);
}

TEST(WindowFormatTest, MoreMembersThanTheListingHoldsGivesTheLibrarysError) {
    std::vector<msgfielddef> rows;
    std::vector<std::string> names;
    // All names are made before a pointer is taken from them. Growing the vector moves the
    // strings, and a c_str() taken earlier could then dangle.
    for (int i = 0; i < 65; ++i) names.push_back("f" + std::to_string(i));
    for (auto& n : names) rows.push_back(F(FT_LONG, n.c_str()));
    auto block = Layout(rows);
    ASSERT_FALSE(block.empty());
    auto lines = LayoutListing(block.data(), block.size());
    // Building 65 fields succeeds; it is the listing that refuses them. The error is the only
    // line, so no partial listing comes before it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "GetFields failed: " + std::string(SchemixErrorMessage(SCX_TOO_MANY_FIELDS)));
    // A broken block is refused, not walked.
    std::vector<uint8_t> broken = block;
    broken[12] = 0xFF;
    broken[13] = 0xFF;
    EXPECT_EQ(LayoutListing(broken.data(), broken.size()).size(), 1u);
}

// One client publishes and the other subscribes on the same harness. The raw pointers are borrowed
// from records that smart pointers own, so they are good only while those records exist. The
// framework makes a new fixture for each test, so counts start afresh.
struct WindowRecordsTest : ::testing::Test {
    Harness h{"hosta"};
    CClient* pub = nullptr;
    CClient* sub = nullptr;
    CPublication* pos = nullptr;
    CPublication* bare = nullptr;
    CSubscription* s = nullptr;
    void SetUp() override {
        pub = h.Add("NAV");
        sub = h.Add("VIEW");
        auto layout = Layout({F(FT_DOUBLE, "Time", 0, FP_GPS), F(FT_CHAR, "Text", 32)}, "2.3");
        h.Send(pub, Packet(ch::kPacketPublish, "PRX~Pos", layout.data(), static_cast<uint32_t>(layout.size())));
        // This publication has no layout block, which gives the tests a record without a format
        // description.
        h.Send(pub, Packet(ch::kPacketPublish, "PRX~Bare@one"));
        // The pattern names PRX~Pos, so pos gets a match and bare stays without one.
        h.Send(sub, SubscribePacket("*:NAV:*:PRX~Pos", 0, 0x2A));
        // at() throws when the name is not there, so a publish that was not accepted stops the
        // setup here instead of leaving a null pointer for the tests.
        pos = pub->publications.at("PRX~Pos").get();
        bare = pub->publications.at("PRX~Bare@one").get();
        s = sub->subscriptions.begin()->second.get();
    }
};

TEST_F(WindowRecordsTest, FormatGivesTitleAndListingOrTheMissingDescription) {
    InfoListing f = FormatOf(*pos);
    EXPECT_EQ(f.title, "PRX~Pos - Version: 2.3");
    EXPECT_EQ(f.lines, (std::vector<std::string>{"DOUBLE    Time    ; Gps", "SCHAR     Text[32]"}));
    InfoListing b = FormatOf(*bare);
    // The record is stored under "PRX~Bare@one", but the title drops the part from "@" on, and
    // without a layout there is no version text either.
    EXPECT_EQ(b.title, "PRX~Bare");
    EXPECT_EQ(b.lines, std::vector<std::string>{"No Message Format Description"});
}

TEST_F(WindowRecordsTest, MatchesListLinkedRecordsBothWays) {
    RecordRef r;
    r.kind = RecordKind::Publication;
    r.publication = pos;
    InfoListing m = MatchesOf(r);
    EXPECT_EQ(m.title, "Matches");
    // A publication's match ends in a comma and the subscription's pattern; in the other
    // direction, below, it ends in a colon and the publication's name.
    EXPECT_EQ(m.lines, std::vector<std::string>{"hosta:VIEW:1,*:NAV:*:PRX~Pos"});
    RecordRef rs;
    rs.kind = RecordKind::Subscription;
    rs.subscription = s;
    EXPECT_EQ(MatchesOf(rs).lines, std::vector<std::string>{"hosta:NAV:1:PRX~Pos"});
    r.publication = bare;
    EXPECT_EQ(MatchesOf(r).lines, std::vector<std::string>{"No Matches found"});
}

TEST_F(WindowRecordsTest, RecordsAreFoundByTheirTreeItems) {
    // The item numbers are set by hand, as no tree widget exists here; they differ so that each
    // lookup can hit one record only.
    pub->item = 11;
    pos->item = 12;
    s->item = 13;
    pub->application->item = 14;
    EXPECT_EQ(FindRecord(h.broker->Tree(), 11).client, pub);
    EXPECT_EQ(FindRecord(h.broker->Tree(), 12).publication, pos);
    EXPECT_EQ(FindRecord(h.broker->Tree(), 13).subscription, s);
    EXPECT_EQ(FindRecord(h.broker->Tree(), 14).kind, RecordKind::Application);
    EXPECT_EQ(FindRecord(h.broker->Tree(), 99).kind, RecordKind::None);
    // Records such as bare and sub were given no item above; asking for 0 must not return one of
    // them.
    EXPECT_EQ(FindRecord(h.broker->Tree(), 0).kind, RecordKind::None);
}

TEST_F(WindowRecordsTest, InfoOfClientsPublicationsAndTheBrokersOwnClient) {
    const double t0 = h.clock.seconds;
    for (int i = 0; i < 4; ++i) {
        char body[100] = {};
        h.Send(pub, Packet(ch::kPacketData, "PRX~Pos", body, sizeof body));
    }
    RecordRef rc;
    rc.kind = RecordKind::Client;
    rc.client = pub;
    auto info = InfoOf(*h.broker, rc, Clock(t0 + 2.0));
    ASSERT_GE(info.lines.size(), 5u);
    EXPECT_EQ(info.title, "Info");
    // The client also sent two publish packets in SetUp, so the 4 shows that only data packets are
    // counted.
    EXPECT_EQ(info.lines[0], "ReceivedFrom: 4");
    EXPECT_EQ(info.lines[1], "SendErrors: 0");
    EXPECT_EQ(info.lines[2], "SendTo: 0");
    EXPECT_EQ(info.lines[3], "Characters in Input Buffer: 0");
    // rfind from position 0 is a starts-with test; the number after the prefix is left open.
    EXPECT_EQ(info.lines[4].rfind("Characters in Output Buffer: ", 0), 0u);
    // Receive statistics follow; the send statistics have a count of 0: nothing, not even the title.
    ASSERT_GE(info.lines.size(), 7u);
    EXPECT_EQ(info.lines[5], "Receive Statistics");
    EXPECT_EQ(info.lines[6], "    Reset At: 2026/12/15 07:30:01.500");
    for (const auto& l : info.lines) EXPECT_NE(l, "Send Statistics");

    RecordRef rs;
    rs.kind = RecordKind::Subscription;
    rs.subscription = s;
    auto si = InfoOf(*h.broker, rs, Clock(t0 + 2.0));
    ASSERT_GE(si.lines.size(), 3u);
    // All four packets reached the subscription through its pattern. The count appears twice:
    // first as the record's own counter, then indented within the statistics block, after its
    // title and reset time.
    EXPECT_EQ(si.lines[0], "NMessages: 4");
    EXPECT_EQ(si.lines[1], "Statistics");
    EXPECT_EQ(si.lines[3], "    NMessages: 4");

    RecordRef own;
    own.kind = RecordKind::Client;
    own.client = h.broker->OwnClient();
    auto oi = InfoOf(*h.broker, own, Clock(t0 + 2.0));
    ASSERT_GE(oi.lines.size(), 4u);
    // The expected count is read from the client itself, because the setup does not fix how much
    // the broker's own client has received.
    EXPECT_EQ(oi.lines[0], "ReceivedFrom: " + std::to_string(h.broker->OwnClient()->received));
    bool totals = false;
    for (const auto& l : oi.lines) {
        if (l == "Total Local Receive Statistics") totals = true;
        EXPECT_EQ(l.find("Characters in"), std::string::npos);
    }
    EXPECT_TRUE(totals);

    // Reset of the client: its statistics start again (no block is listed).
    ResetOf(*h.broker, rc, t0 + 3.0);
    auto after = InfoOf(*h.broker, rc, Clock(t0 + 4.0));
    for (const auto& l : after.lines) EXPECT_NE(l, "Receive Statistics");
    EXPECT_EQ(after.lines[0], "ReceivedFrom: 4");  // the counters are not statistics
}

TEST_F(WindowRecordsTest, InfoIsMeasuredOnTheBrokersOwnClock) {
    // The broker's clock (the time library's scale) gives both the reset time and "now":
    // 3 messages reset at 1000000 s, read 10 s later, are 0.3 messages/s.
    h.clock.seconds = 1000000.0;
    // The statistics are filled directly rather than by packets, so exactly three messages lie
    // between the reset and the reading.
    pos->stats.Reset(h.clock.seconds);
    for (int i = 0; i < 3; ++i) pos->stats.Add(100, 0);
    h.clock.seconds = 1000010.0;
    // The clock's now is a plain value taken at this call; it does not follow later changes, so
    // the reset below asks for a new clock.
    TextClock clock = IoTextClock(*h.broker);
    EXPECT_EQ(clock.now, 1000010.0);
    RecordRef r;
    r.kind = RecordKind::Publication;
    r.publication = pos;
    auto info = InfoOf(*h.broker, r, clock);
    EXPECT_NE(std::find(info.lines.begin(), info.lines.end(), "    Avg. MessageRate: 0.3 messages/s"),
              info.lines.end());
    h.clock.seconds = 1000020.0;
    ResetOf(*h.broker, r, IoTextClock(*h.broker).now);
    EXPECT_EQ(pos->stats.ResetTime(), 1000020.0);
}

TEST_F(WindowRecordsTest, TraceTogglesOnlyClientsPublicationsAndSubscriptions) {
    RecordRef r;
    r.kind = RecordKind::Publication;
    r.publication = pos;
    // The return value is the new state, true for on. A host also gives false, so false alone does
    // not tell "switched off" from "cannot be traced".
    EXPECT_TRUE(ToggleTrace(r));
    EXPECT_TRUE(pos->trace);
    EXPECT_FALSE(ToggleTrace(r));
    RecordRef host;
    host.kind = RecordKind::Host;
    EXPECT_FALSE(ToggleTrace(host));
    auto snap = TakeSnapshot(*h.broker);
    // The two are NAV and VIEW; the broker's own client is left out.
    EXPECT_EQ(snap.otherLocalClients, 2u);
    // The time service is not counted by the close question.
    ASSERT_NE(h.Add("TIME"), nullptr);
    EXPECT_EQ(OtherLocalClients(*h.broker), 2u);
    EXPECT_EQ(TakeSnapshot(*h.broker).otherLocalClients, 2u);
}

TEST(WindowStatisticsTest, BlockLinesFollowCountRatesAndBufferUse) {
    CTrafficStats st;
    std::vector<std::string> out;
    st.Reset(100.0);
    // Lines are appended to out, which is not emptied first. With no message counted nothing is
    // added, so out stays empty for the next call.
    StatisticsBlock(st, "Statistics", Clock(101.0), out);
    EXPECT_TRUE(out.empty());
    st.Add(2048, 0);
    StatisticsBlock(st, "Statistics", Clock(101.0), out);
    // One message of 2048 bytes in 101 - 100 = 1 s gives 2048 bytes/s, shown as 2.0 kB/s. The
    // second argument of Add was 0, so there is no buffer line.
    EXPECT_EQ(out, (std::vector<std::string>{"Statistics", "    Reset At: 2026/12/15 07:30:01.500", "    NMessages: 1",
                                             "    Avg. MessageSize: 2048 bytes", "    Avg. MessageRate: 1.0 messages/s",
                                             "    Avg. DataRate: 2.0 kB/s"}));
    out.clear();
    CTrafficStats kb;
    kb.Reset(0.0);
    // The 512 adds the seventh line, the buffer use. The 1024 bytes in 1 s sit right on the unit
    // limit: 1024 is still written in bytes, while 1024.5 below becomes 1.0 kB.
    kb.Add(1024, 512);
    StatisticsBlock(kb, "T", Clock(1.0), out);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[5], "    Avg. DataRate: 1024 bytes/s");
    EXPECT_EQ(out[6], "    Avg. Buffer Use: 512 bytes");
    EXPECT_EQ(DataRateLine(1024.5), "    Avg. DataRate: 1.0 kB/s");
}

TEST(WindowCloseTest, QuestionIsSingularForOneClientAndPluralAbove) {
    EXPECT_EQ(CloseQuestion(1),
              "There is 1 local client connected\nAre you really, really sure, that you want to quit PX?");
    EXPECT_EQ(CloseQuestion(2),
              "There are 2 local clients connected\nAre you really, really sure, that you want to quit PX?");
}

TEST(WindowPaneTest, HidingAndShowingFollowTheWindowMenuRule) {
    const int fallback[2] = {200, 600};
    struct Case {
        int w0, w1, s0, s1, pane;
        int want0, want1, saved0, saved1;
    };
    // Where one pane gives room to the other, the total stays 800. In the row with 150, 150 - 250
    // is below 0, so pane 1 ends at 200 and the total grows to 450. In the row where the panes
    // change places, pane 1 saves 800 - 250 = 550, which keeps the old split for later. In the
    // last row fallback[0] gives 200, leaving 600, and nothing is saved.
    const Case cases[] = {
        // both visible: the pane hides, the other takes its room, its width is saved
        {250, 550, 0, 0, 0, 0, 800, 250, 0},
        {250, 550, 0, 0, 1, 800, 0, 0, 550},
        // hidden: it comes back with the saved width, taken from the other
        {0, 800, 250, 0, 0, 250, 550, 250, 0},
        // the other would go below 0: it keeps its minimum
        {0, 150, 250, 0, 0, 250, 200, 250, 0},
        // the only visible pane: the panes change places
        {0, 800, 250, 0, 1, 800, 0, 250, 550},
        // shown without a saved width: the default width
        {0, 800, 0, 0, 0, 200, 600, 0, 0},
    };
    for (const auto& c : cases) {
        PaneWidths p;
        p.width[0] = c.w0;
        p.width[1] = c.w1;
        p.saved[0] = c.s0;
        p.saved[1] = c.s1;
        TogglePane(p, c.pane, fallback);
        EXPECT_EQ(p.width[0], c.want0) << c.w0 << "/" << c.w1 << " pane " << c.pane;
        EXPECT_EQ(p.width[1], c.want1) << c.w0 << "/" << c.w1 << " pane " << c.pane;
        EXPECT_EQ(p.saved[0], c.saved0) << c.w0 << "/" << c.w1 << " pane " << c.pane;
        EXPECT_EQ(p.saved[1], c.saved1) << c.w0 << "/" << c.w1 << " pane " << c.pane;
    }
    // Hiding the tree and showing it again gives back its width.
    PaneWidths p;
    p.width[0] = 230;
    p.width[1] = 570;
    // The first call gives 0/800 and saves 230; the second takes 230 back from the 800, leaving
    // 570.
    TogglePane(p, 0, fallback);
    TogglePane(p, 0, fallback);
    EXPECT_EQ(p.width[0], 230);
    EXPECT_EQ(p.width[1], 570);
}

}  // namespace
}  // namespace px::window
