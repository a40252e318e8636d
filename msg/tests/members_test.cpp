// The member-access protocol of every class: definition rows, texts, raw copies, values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "msg/ext_msg.hpp"
#include "msg/messages.hpp"
#include "unit_support.hpp"

namespace {

// Reduces the definition rows to pairs of id and size, in table order, so a whole table can be
// compared at once. Labels are left out and checked separately.
std::vector<std::pair<uint16_t, uint16_t>> Rows(CMsg& m) {
    MsgMemberDefs rows;
    EXPECT_EQ(m.GetMemberDefinitions(&rows), 1);
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const MsgMemberDef* r : rows) out.emplace_back(r->id, r->size);
    return out;
}

// The preset marker tells three outcomes apart: a text was written, an empty text was written, or
// nothing was written. The result code is optional because most checks need the text only.
std::string Text(CMsg& m, uint16_t id, uint16_t index = 0, const char* format = nullptr, int* result = nullptr) {
    std::string out = "<unchanged>";
    int r = m.FormatString(id, index, format, &out);
    if (result != nullptr) *result = r;
    return out;
}

// Derived tables put their own rows first and the shared message time last, so code that reads the
// table can rely on the last row being id 1.
TEST(MemberRows, EveryClassEndsWithTheBaseRow) {
    std::vector<std::unique_ptr<CMsg>> all;
    for (const char* const* n = GetMsgList(); *n != nullptr; ++n) {
        CMsg* m = nullptr;
        ASSERT_EQ(AllocMsg(*n, nullptr, &m), 1);
        // The unique_ptr takes over the message and deletes it through CMsg, so FreeMsg must not
        // be called on it as well.
        all.emplace_back(m);
    }
    // CCopMsg and the plain CMsg are not made from the name list, so they are added by hand.
    all.emplace_back(new CCopMsg());
    all.emplace_back(new CMsg());
    for (auto& m : all) {
        MsgMemberDefs rows;
        ASSERT_EQ(m->GetMemberDefinitions(&rows), 1);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back()->id, 1);
        EXPECT_EQ(rows.back()->size, 8);
        EXPECT_STREQ(rows.back()->label, "Msg Time");
        EXPECT_EQ(m->GetMemberDefinitions(nullptr), 0);
    }
}

TEST(MemberRows, OrderOfTheTables) {
    CAcObsMsg ac;
    using R = std::vector<std::pair<uint16_t, uint16_t>>;
    // Table order is not id order: the acoustic rows 110 to 112 come before the plain observation
    // rows 100 to 109. Sizes are the bytes of a raw copy, with 256 for a text and its closing
    // zero.
    EXPECT_EQ(Rows(ac), (R{{110, 8},
                           {111, 8},
                           {112, 4},
                           {100, 256},
                           {101, 2},
                           {102, 8},
                           {103, 8},
                           {104, 8},
                           {105, 8},
                           {106, 4},
                           {107, 4},
                           {108, 4},
                           {109, 8},
                           {1, 8}}));
    CTransMsg t;
    // Id 112 stands before 111 in this table, and its 12 bytes hold three four-byte flags. Code
    // that looks up rows must go by id, not by position.
    EXPECT_EQ(Rows(t), (R{{100, 256},
                          {101, 2},
                          {102, 8},
                          {103, 8},
                          {104, 8},
                          {105, 8},
                          {106, 8},
                          {107, 8},
                          {108, 8},
                          {109, 8},
                          {110, 4},
                          {112, 12},
                          {111, 4},
                          {113, 4},
                          {114, 4},
                          {1, 8}}));
    CPosnMsg p;
    EXPECT_EQ(Rows(p), (R{{100, 256},
                          {101, 2},
                          {102, 8},
                          {103, 8},
                          {104, 8},
                          {105, 8},
                          {106, 8},
                          {107, 8},
                          {108, 8},
                          {109, 8},
                          {110, 8},
                          {111, 8},
                          {1, 8}}));
    CMobTransMsg mob;
    auto rows = Rows(mob);
    // The sum follows the class chain: 19 rows of the mobile itself, the 15 transponder rows and
    // the base row. A row added to the transponder therefore changes this count too.
    ASSERT_EQ(rows.size(), 19u + 15u + 1u);
    EXPECT_EQ(rows[0], std::make_pair(uint16_t(203), uint16_t(256)));
    EXPECT_EQ(rows[15], std::make_pair(uint16_t(215), uint16_t(4)));
    CCompPosnMsg comp;
    EXPECT_EQ(Rows(comp).size(), 13u + 12u + 1u);
    CProfProcessedMsg prof;
    auto pr = Rows(prof);
    // Here the chain is 32 rows of the profile, 12 of the position and one of the base.
    ASSERT_EQ(pr.size(), 32u + 12u + 1u);
    EXPECT_EQ(pr[26], std::make_pair(uint16_t(225), uint16_t(2)));
    EXPECT_EQ(pr[27], std::make_pair(uint16_t(226), uint16_t(4)));
    MsgMemberDefs labels;
    prof.GetMemberDefinitions(&labels);
    EXPECT_STREQ(labels[0]->label, "Port Seabed X");
    EXPECT_STREQ(labels[31]->label, "Minimum Cover Y");
}

// The base ids 1 to 6 are tested on a target because its identifier is built from reference and
// name, which shows that the base reaches the rule of the derived class.
TEST(MemberBase, IdsOneToSix) {
    CTargMsg m;
    m.m_dTime = 441763200.0;
    m.m_strHost = "host";
    m.m_strApplication = "app";
    m.m_nInstance = 3;
    m.m_strName = "T1";
    m.m_strReference = "R";
    EXPECT_EQ(Text(m, 1, 0, "%Y"), "1994");
    EXPECT_EQ(Text(m, 2), "PRX~Target");
    EXPECT_EQ(Text(m, 3), "app");
    EXPECT_EQ(Text(m, 4), "3");
    EXPECT_EQ(Text(m, 4, 0, "%03d"), "003");
    EXPECT_EQ(Text(m, 5), "host");
    // MemberCopy of an empty identifier does not compute it; FormatString does.
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(m.MemberCopy(6, 0, buf), 1);
    EXPECT_STREQ(buf, "");
    // Formatting id 6 computes the identifier and stores it, so the order matters: the same
    // MemberCopy gave an empty text before this line and gives "R->T1" after it.
    EXPECT_EQ(Text(m, 6), "R->T1");
    EXPECT_EQ(m.MemberCopy(6, 0, buf), 1);
    EXPECT_STREQ(buf, "R->T1");
    double v = 0;
    EXPECT_EQ(m.GetMemberValue(4, 0, &v), 1);
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(m.GetMemberValue(2, 0, &v), 0);
    // The instance is a whole number, so 7.9 is stored as 7. The time just below keeps its
    // fraction.
    EXPECT_EQ(m.SetMemberValue(4, 0, 7.9), 1);
    EXPECT_EQ(m.m_nInstance, 7u);
    EXPECT_EQ(m.SetMemberValue(1, 0, 5.5), 1);
    EXPECT_EQ(m.m_dTime, 5.5);
    // Texts cannot be set through a number; the host answers 0, just as reading the text id 2 as a
    // value does above.
    EXPECT_EQ(m.SetMemberValue(5, 0, 1.0), 0);
    // Unknown ids and null outputs answer 0.
    EXPECT_EQ(m.FormatString(999, 0, nullptr, nullptr), 0);
    int r = -1;
    Text(m, 999, 0, nullptr, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(m.MemberCopy(1, 0, nullptr), 0);
    EXPECT_EQ(m.GetMemberValue(1, 0, nullptr), 0);
    // A text member is copied with its zero, at most 255 characters.
    m.m_strName = std::string(300, 'z');
    EXPECT_EQ(m.MemberCopy(100, 0, buf), 1);
    EXPECT_EQ(std::strlen(buf), 255u);
}

TEST(MemberObservation, IdsAndChoices) {
    CObsMsg m;
    // Status 2 has only bit 1 set. Id 108 reads that as "USED", while 107 still says "OK"; read as
    // a value, 107 gives the whole status word.
    m.m_nStatus = 2;
    EXPECT_EQ(Text(m, 108), "USED");
    EXPECT_EQ(Text(m, 107), "OK");
    double v = 0;
    EXPECT_EQ(m.GetMemberValue(107, 0, &v), 1);
    EXPECT_EQ(v, 2.0);
    m.SetStatusBit(32, 1);  // bit 0, modulo 32
    EXPECT_EQ(Text(m, 107), "TIMED OUT");
    EXPECT_EQ(m.GetStatusBit(0), 1);
    m.SetStatusBit(1, 5);  // any value but 1 clears
    // Bit 33 is bit 1 modulo 32, the one just cleared. Clearing needs an explicit value other than
    // 1, here 5.
    EXPECT_EQ(m.GetStatusBit(33), 0);
    int r = -1;
    Text(m, 111, 0, nullptr, &r);
    EXPECT_EQ(r, 0);  // acoustic id on a plain observation
    // Type 0 has no text: the caller's text stays.
    EXPECT_EQ(Text(m, 101), "<unchanged>");
    m.m_nType = CObsMsg::Bearing;
    EXPECT_EQ(Text(m, 101), "Bearing");
    // The filler bytes show how much is written: the type takes two bytes, so byte 2 must still be
    // 0xAA. The check of byte 0 expects the low byte first.
    uint8_t raw[8] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(m.MemberCopy(101, 0, raw), 1);
    EXPECT_EQ(raw[0], 12);
    EXPECT_EQ(raw[2], 0xAA);
    // The type has a text and a raw copy but no numeric value, so reading it as a number answers
    // 0.
    EXPECT_EQ(m.GetMemberValue(101, 0, &v), 0);
    m.m_dResidual = 0.125;
    EXPECT_EQ(Text(m, 103, 0, "%.3f"), "0.125");
    EXPECT_EQ(m.SetMemberValue(106, 0, 12.9), 1);
    EXPECT_EQ(m.m_nTimeOut, 12u);
    // AssignWeight replaces the weight by one chosen from the type: 0.5 for a bearing, 2500 for a
    // baseline and 1.0 when there is no type. It must be called again after the type changes.
    m.AssignWeight();
    EXPECT_EQ(m.m_dWeight, 0.5);
    m.m_nType = CObsMsg::Baseline;
    m.AssignWeight();
    EXPECT_EQ(m.m_dWeight, 2500.0);
    m.m_nType = 0;
    m.AssignWeight();
    EXPECT_EQ(m.m_dWeight, 1.0);

    CAcObsMsg ac;
    // A new acoustic observation is already a range, unlike the plain one, whose type starts
    // without a text.
    EXPECT_EQ(Text(ac, 101), "Range");
    ac.m_nHoldCount = 4;
    EXPECT_EQ(Text(ac, 112), "4");
    EXPECT_EQ(ac.SetMemberValue(111, 0, 2.5), 1);
    EXPECT_EQ(ac.m_dTwoWayMs, 2.5);
}

// An identifier is the type text, a slash, the source and, where the type uses one, an arrow and
// the target. Dependencies are sorted by this text, so changing its form also changes their order.
TEST(MemberObservation, Identifiers) {
    CObsMsg r;
    r.m_nType = CObsMsg::Range;
    r.m_strSource = "A";
    r.m_strTarget = "B";
    std::string id;
    EXPECT_EQ(r.GetInstanceIdentifier(&id), 1);
    EXPECT_EQ(id, "Range/A->B");
    EXPECT_EQ(Text(r, 100), "A->B");
    EXPECT_EQ(r.GetInstanceIdentifier(nullptr), 0);

    // The name is computed for MemberCopy too when it is still empty.
    CObsMsg fresh;
    fresh.m_nType = CObsMsg::Baseline;
    fresh.m_strSource = "P";
    fresh.m_strTarget = "Q";
    // The buffer starts with other text so that the check can tell a computed name from one that
    // was not written.
    char name[256] = "stale";
    EXPECT_EQ(fresh.MemberCopy(100, 0, name), 1);
    EXPECT_STREQ(name, "P->Q");

    CObsMsg d;
    d.m_nType = CObsMsg::Depth;
    d.m_strSource = "A";
    // The target is filled in on purpose: a depth has one end only, and its identifier must leave
    // the target out.
    d.m_strTarget = "ignored";
    d.SetInstanceIdentifier();
    EXPECT_EQ(d.m_strInstanceIdentifier, "Depth/A");

    CObsMsg b;
    b.m_nType = CObsMsg::Bearing;
    b.m_strSource = "A";
    b.m_strTarget = "B";
    // Only the old source is set. The missing old target is taken from the current one, so the old
    // identifier is "Bearing/C->B" and still names a complete pair.
    b.m_strOldSource = "C";
    b.SetInstanceIdentifier();
    EXPECT_EQ(b.m_strInstanceIdentifier, "Bearing/A->B");
    EXPECT_EQ(b.m_strOldInstanceIdentifier, "Bearing/C->B");

    CObsMsg none;
    none.m_strSource = "A";
    none.SetInstanceIdentifier();
    // Without a type the part before the slash is empty but the slash stays; without a target
    // there is no arrow either.
    EXPECT_EQ(none.m_strInstanceIdentifier, "/A");
}

TEST(MemberPosition, Texts) {
    CPosnMsg m;
    m.m_nType = 3;
    EXPECT_EQ(Text(m, 101), "COMPUTED+OFFSET");
    m.m_nType = 2;
    EXPECT_EQ(Text(m, 101), "MANUAL+OFFSET");
    uint8_t raw[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(m.MemberCopy(101, 0, raw), 1);
    EXPECT_EQ(raw[0], 2);
    EXPECT_EQ(raw[1], 0);
    EXPECT_EQ(raw[2], 0xAA);  // exactly two bytes
    m.m_dLatitude = -10.25;
    // The latitude is an angle, so degree tokens apply and the negative value turns N into S:
    // -10.25 is shown as 10S.
    EXPECT_EQ(Text(m, 110, 0, "DEG%03.0fN"), "10S");
    EXPECT_EQ(Text(m, 102, 0, "%.1f"), "0.0");
    EXPECT_EQ(m.SetMemberValue(107, 0, 45.0), 1);
    EXPECT_EQ(m.m_dGridHdg, 45.0);
    double v = 0;
    // The name is a text and has no numeric value, while id 108 is a real and can be read.
    EXPECT_EQ(m.GetMemberValue(100, 0, &v), 0);
    EXPECT_EQ(m.GetMemberValue(108, 0, &v), 1);
}

TEST(MemberComputedPosition, ForwardsToObservations) {
    CCompPosnMsg m;
    // A computed position starts with a type that reads "COMPUTED"; nothing is set here
    // beforehand.
    EXPECT_EQ(Text(m, 101), "COMPUTED");
    // An infinite deviation marks a position without a solution and is shown in words. A finite
    // one goes through the caller's format.
    m.m_dStdDev = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Text(m, 199), "NO SOLUTION");
    m.m_dStdDev = 0.5;
    EXPECT_EQ(Text(m, 199, 0, "%.2f"), "0.50");

    CObsMsg plain;
    plain.m_nType = CObsMsg::Depth;
    plain.m_strSource = "A";
    plain.m_dValue = 42.0;
    CAcObsMsg ac;
    ac.m_strSource = "B";
    ac.m_strTarget = "C";
    ac.m_dTwoWayMs = 7.5;
    m.AddObservation(plain);
    m.AddObservation(ac);
    // Dependencies in the order of their identifiers: "Depth/A", "Range/B->C".
    ASSERT_NE(m.GetObservation(0), nullptr);
    EXPECT_EQ(m.GetObservation(0)->m_strSource, "A");
    EXPECT_EQ(m.GetObservation(2), nullptr);
    // Ids from 200 on reach into the observations, and the index picks which one: 200 gives the
    // name and 201 the type text that the observation itself has under 100 and 101.
    EXPECT_EQ(Text(m, 200, 0), "A");
    EXPECT_EQ(Text(m, 200, 1), "B->C");
    EXPECT_EQ(Text(m, 201, 1), "Range");
    double v = 0;
    EXPECT_EQ(m.GetMemberValue(202, 0, &v), 1);
    EXPECT_EQ(v, 42.0);
    // The write goes through to the acoustic observation at index 1, and the read after it sees
    // the new value.
    EXPECT_EQ(m.SetMemberValue(210, 1, 8.0), 1);
    EXPECT_EQ(m.GetMemberValue(210, 1, &v), 1);
    EXPECT_EQ(v, 8.0);
    int r = -1;
    Text(m, 210, 0, nullptr, &r);
    EXPECT_EQ(r, 0);  // the first observation is not acoustic
    // No such observation: 1 and nothing written.
    uint8_t raw[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // Two observations exist, so index 2 is the first one past the end. A result of 1 is therefore
    // no proof that the buffer was filled.
    EXPECT_EQ(m.MemberCopy(202, 2, raw), 1);
    EXPECT_EQ(raw[0], 0xAA);
    // Text ids are not numeric through a computed position.
    EXPECT_EQ(m.GetMemberValue(200, 0, &v), 0);
    EXPECT_EQ(m.GetMemberValue(207, 0, &v), 0);
}

TEST(MemberTransponder, TextsByType) {
    CTransMsg t;
    t.m_nType = 0;
    // Two of the three mode flags are set, and the text joins their names with a slash in flag
    // order.
    t.m_nInterrogationMode[1] = 1;
    t.m_nInterrogationMode[2] = 1;
    t.m_nTurnAround = 4;
    t.m_nIRF = 9;
    EXPECT_EQ(Text(t, 112), "IIF/USBL");
    // The text is derived and not the stored number: a turnaround of 4 is shown as 250.0.
    EXPECT_EQ(Text(t, 111, 0, "%.1f"), "250.0");
    EXPECT_EQ(Text(t, 110), "9");
    EXPECT_EQ(Text(t, 114), "Beacon");
    t.m_nPositioningMethod = 2;
    EXPECT_EQ(Text(t, 113), "CI(Mobile To Array)");
    t.m_nType = 2;
    EXPECT_EQ(Text(t, 112), "n/a");
    // For a hydrophone the text "n/a" replaces the number, and it appears even though the caller
    // asked for "%d".
    EXPECT_EQ(Text(t, 110, 0, "%d"), "n/a");
    // The positioning method is still 2 here. The text of id 113 depends on the transponder type
    // first, so the same method reads "CI(Mobile To Array)" for a beacon and "LB" for a
    // hydrophone.
    EXPECT_EQ(Text(t, 113), "LB");
    EXPECT_EQ(Text(t, 114), "Hydrophone");
    t.m_nType = 1;
    int r = -1;
    EXPECT_EQ(Text(t, 113, 0, nullptr, &r), "<unchanged>");
    // The member is known, so the result is 1, but this type has no text for it and the output
    // stays untouched. Callers should set their text before the call.
    EXPECT_EQ(r, 1);
    t.m_nType = 3;
    EXPECT_EQ(Text(t, 113), "None");
    t.m_nType = 7;
    EXPECT_EQ(Text(t, 114), "<unchanged>");
    t.m_nAddress = 0xFFFF;
    // The address is read as a signed 16-bit number, so 0xFFFF is shown as -1, both as text and as
    // value.
    EXPECT_EQ(Text(t, 101), "-1");
    double v = 0;
    EXPECT_EQ(t.GetMemberValue(101, 0, &v), 1);
    EXPECT_EQ(v, -1.0);
    uint8_t flags[12] = {};
    EXPECT_EQ(t.MemberCopy(112, 0, flags), 1);
    // Byte 4 is the low byte of the second four-byte flag, the one set as element 1 above. The
    // flags have a raw copy but no single numeric value.
    EXPECT_EQ(flags[4], 1);
    EXPECT_EQ(t.GetMemberValue(112, 0, &v), 0);
    t.m_strName = "T9";
    t.m_strOldName = "T8";
    t.SetInstanceIdentifier();
    EXPECT_EQ(t.m_strInstanceIdentifier, "T9");
    EXPECT_EQ(t.m_strOldInstanceIdentifier, "T8");
    std::string id = "x";
    EXPECT_EQ(t.GetInstanceIdentifier(&id), 0);  // no rule of its own: keyed by the empty text
}

TEST(MemberTransponder, RangesOfAMobile) {
    CMobTransMsg mob;
    mob.m_nType = 1;
    // The two ranges differ in type and length: index 0 is type 0 with 10.0, index 1 is type 2
    // with 10.0 * 3 = 30.0. They come from new because the mobile frees them.
    for (uint32_t type : {0u, 2u}) {
        auto* r = new CTransRange();
        r->m_nRangeType = type;
        r->m_strRangeName = "R" + std::to_string(type);
        r->m_dRange = 10.0 * (type + 1);
        mob.m_arrRanges.push_back(r);
    }
    // Id 114 describes the mobile itself, while 217 describes the range at the given index, so one
    // message can give different type texts.
    EXPECT_EQ(Text(mob, 114), "DMT");
    EXPECT_EQ(Text(mob, 217, 1), "Hydrophone");
    EXPECT_EQ(Text(mob, 217, 0), "Beacon");
    EXPECT_EQ(Text(mob, 203, 1), "R2");
    EXPECT_EQ(Text(mob, 215, 1), "n/a");
    EXPECT_EQ(Text(mob, 199, 1, "%.0f"), "30");
    double v = 0;
    EXPECT_EQ(mob.GetMemberValue(199, 0, &v), 1);
    EXPECT_EQ(v, 10.0);
    uint8_t raw[8] = {0xAA};
    // Index 5 is past the two ranges: the copy answers 1 and writes nothing, the same rule as for
    // missing observations.
    EXPECT_EQ(mob.MemberCopy(205, 5, raw), 1);
    EXPECT_EQ(raw[0], 0xAA);
    // This id answers 0 although range 0 exists, so here the refusal comes from the id and not
    // from the index.
    EXPECT_EQ(mob.MemberCopy(213, 0, raw), 0);
    EXPECT_EQ(Text(mob, 203, 5), "<unchanged>");
}

TEST(MemberProfileTargetCop, ChoicesAndSpecialTexts) {
    CProfProcessedMsg prof;
    EXPECT_EQ(Text(prof, 101), "MANUAL+OFFSET");
    prof.m_nPipePositionStatus = 5;
    int r = -1;
    // Status 5 has no text, so the caller's text stays while the result is still 1.
    EXPECT_EQ(Text(prof, 225, 0, nullptr, &r), "<unchanged>");
    EXPECT_EQ(r, 1);
    prof.m_nPipePositionStatus = 1;
    EXPECT_EQ(Text(prof, 225), "Pipe Tracker");
    EXPECT_EQ(Text(prof, 226), "Exposed");
    // The text does not depend on one exact number: a negative status such as -3 also reads
    // "Buried".
    prof.m_nPipeBuriedStatus = -3;
    EXPECT_EQ(Text(prof, 226), "Buried");
    // The status is signed and cut toward zero, so -1.7 is stored as -1.
    EXPECT_EQ(prof.SetMemberValue(225, 0, -1.7), 1);
    EXPECT_EQ(prof.m_nPipePositionStatus, -1);
    EXPECT_EQ(prof.SetMemberValue(230, 0, 2.5), 1);
    // Id 230 lands in element 3 of the burial array; the id selects the element here, not the
    // index argument, which is 0.
    EXPECT_EQ(prof.m_dBurial[3], 2.5);

    CTargMsg targ;
    targ.m_dBearing = 45.4;
    EXPECT_EQ(Text(targ, 106, 0, "DEG%03.0f"), "045");
    EXPECT_EQ(Text(targ, 105, 0, "DEG%03.0f"), "DEG000");  // a real, not an angle: the token is literal text
    double v = 0;
    EXPECT_EQ(targ.GetMemberValue(101, 0, &v), 0);

    CCopMsg cop;
    cop.m_nChecksum = 0x0A;
    // The checksum is shown as two hexadecimal digits whatever the format says: "%d" would have
    // given 10.
    EXPECT_EQ(Text(cop, 101, 0, "%d"), "0A");
    // 511 is 0x1FF and does not fit. Keeping the low eight bits and stopping at 255 would both end
    // at 0xFF, so this check does not tell the two apart.
    EXPECT_EQ(cop.SetMemberValue(101, 0, 511.0), 1);
    EXPECT_EQ(cop.m_nChecksum, 0xFF);
    cop.m_dTimeZoneOffset = 3600.0;
    cop.m_dTime = 100.0;
    cop.UpdateTime();
    // UpdateTime replaces the 100.0 and sets the local time to the new time plus the zone offset.
    // The difference of two large reals is rounded, hence the small tolerance.
    EXPECT_NEAR(cop.m_dLocalTime - cop.m_dTime, 3600.0, 1e-9);
    cop.m_dLocalTime = 441763200.0;
    EXPECT_EQ(Text(cop, 103, 0, "%Y"), "1994");
    std::string id;
    EXPECT_EQ(cop.GetInstanceIdentifier(&id), 1);
    EXPECT_EQ(id, "Standard COP Parameters");
}

TEST(MemberTarget, Identifiers) {
    CTargMsg t;
    t.m_strName = "T1";
    t.m_strReference = "R";
    t.SetInstanceIdentifier();
    EXPECT_EQ(t.m_strInstanceIdentifier, "R->T1");
    EXPECT_EQ(t.m_strOldInstanceIdentifier, "");
    t.m_strPrefix = "P";
    t.SetInstanceIdentifier();
    // The prefix and its slash appear only when a prefix is set; without one the identifier begins
    // with the reference.
    EXPECT_EQ(t.m_strInstanceIdentifier, "P/R->T1");
    t.m_strPrefix.clear();
    t.m_strOldName = "T0";
    t.SetInstanceIdentifier();
    // The old identifier joins the current reference with the old name, so it describes a rename
    // under the same reference.
    EXPECT_EQ(t.m_strOldInstanceIdentifier, "R->T0");
    t.m_strOldName.clear();
    t.SetInstanceIdentifier();
    // Clearing the old name also clears the old identifier at the next call. Otherwise a rename
    // already dealt with would seem to be still open.
    EXPECT_EQ(t.m_strOldInstanceIdentifier, "");
}

TEST(MemberPositionList, IdentifierAndCopy) {
    CPosnListMsg a;
    a.m_strListName = "L1";
    a.m_strOldListName = "L0";
    a.m_arrList = {"x", "y"};
    std::string id;
    EXPECT_EQ(a.GetInstanceIdentifier(&id), 1);
    EXPECT_EQ(id, "L1");
    // Asking for the identifier also fills in the old one, so no separate SetInstanceIdentifier
    // call is needed before reading it.
    EXPECT_EQ(a.m_strOldInstanceIdentifier, "L0");
    CPosnListMsg b;
    b.m_arrList = {"old"};
    b.m_strOldListName = "keep";
    b.Copy(a);
    // Copy replaces the list and does not append: "old" is gone. The old list name is not carried
    // over, so the receiver keeps its own.
    EXPECT_EQ(b.m_arrList, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(b.m_strListName, "L1");
    EXPECT_EQ(b.m_strOldListName, "keep");
    int r = -1;
    Text(b, 100, 0, nullptr, &r);
    // The list name is no numbered member: id 100, a name in several other classes, is unknown
    // here.
    EXPECT_EQ(r, 0);
}

// Without a layout there are no members to describe, and the calls tried here answer 0. That
// includes GetVersion, which answers 1 for the classes made by the factory, so callers must check
// its result before using the text.
TEST(MemberExtended, NothingWithoutALayout) {
    CExtMsg e;
    EXPECT_EQ(e.GetMemberDefinitions(nullptr), 0);
    MsgMemberDefs rows;
    EXPECT_EQ(e.GetMemberDefinitions(&rows), 0);
    std::string out;
    EXPECT_EQ(e.FormatString(100, 0, nullptr, &out), 0);
    EXPECT_EQ(e.GetVersion(&out), 0);
    EXPECT_EQ(e.GetInstanceIdentifier(&out), 0);
}

}  // namespace
