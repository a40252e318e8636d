// Archive forms of every message class: exact bytes, round trips, older versions, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "framework/archive.hpp"
#include "msg/ext_msg.hpp"
#include "msg/messages.hpp"
#include "unit_support.hpp"

using msg_test::Bytes;
using msg_test::Hex;
using orvek::framework::CArchiveException;

namespace {

// Checks the bytes that messages encode to and what decoding makes of them, without a broker. The
// Fill functions set a message's members, and the matching Part functions write by hand the bytes
// expected for them, so the two must change together. Encoded and DecodedAs carry data through
// m_strData, and Refusal turns a thrown archive exception into a comparable pair. In the expected
// bytes a derived class's fields come first, then its parent's part, and the CMsg part with time
// and dependencies closes the form; each part starts with its own version byte. Tests that need
// earlier member values call Decode on a prepared object instead.
std::string Encoded(CMsg& m) {
    m.Encode();
    return m.m_strData;
}

// Decodes bytes into a fresh object of the class; the exception (if any) reaches the caller.
template <typename T>
std::unique_ptr<T> DecodedAs(const std::string& bytes) {
    // A fresh object means members the bytes do not set hold their constructed values. The
    // unique_ptr also frees the half-filled object when Decode throws.
    auto m = std::make_unique<T>();
    m->m_strData = bytes;
    // With a null argument Decode reads the object's own m_strData, so the bytes must be stored
    // first.
    m->Decode(nullptr);
    return m;
}

// The cause and text of the exception that decoding the bytes raises (cause none when it does not).
template <typename T>
std::pair<int, std::string> Refusal(const std::string& bytes) {
    try {
        // The decoded object is dropped at once, as only the exception matters here. Exceptions of
        // other types are not caught and fail the test that called.
        DecodedAs<T>(bytes);
    } catch (const CArchiveException& e) {
        return {e.m_cause, e.m_strFileName};
    }
    return {CArchiveException::none, ""};
}

// Builds the observation part alone, without the closing base part, so that callers can put it
// after the acoustic fields or inside a dependency. The two empty texts near the front are the old
// source and old target, which FillObs leaves unset.
Bytes ObsPart() {
    Bytes b;
    b.u8(3).f64(0.25).txt("").txt("").u16(1).f64(12.5).u32(3).u32(7).txt("A").txt("B").f64(2.0).f64(1.5).f64(-0.5);
    return b;
}

// Takes the base class by reference, so it fills an acoustic observation too. The fractions are
// exact in binary, so tests can compare them with EXPECT_EQ after a round trip.
void FillObs(CObsMsg& m) {
    m.m_dTime = 100.0;
    m.m_nType = 1;
    m.m_dValue = 12.5;
    m.m_strSource = "A";
    m.m_strTarget = "B";
    m.m_dCorrection = 0.25;
    m.m_nStatus = 3;
    m.m_nTimeOut = 7;
    m.m_dWeight = 2.0;
    m.m_dScaleFactor = 1.5;
    m.m_dResidual = -0.5;
}

// Like ObsPart, this stops before the base part. The empty text after "Ship" is the old prefix,
// which FillPosn does not set.
Bytes PosnPart(const std::string& name) {
    Bytes b;
    b.u8(4).txt("Ship").txt("").f64(57.5).f64(-3.25).txt("ROV0").txt(name).u16(1);
    // The order is east, north, depth, pitch, roll, true heading, grid heading, convergence. The
    // values differ from one another, so two swapped fields would change the bytes.
    for (double v : {1000.0, 2000.0, 30.0, 1.5, -2.5, 90.0, 91.0, 1.0}) b.f64(v);
    return b;
}

void FillPosn(CPosnMsg& m, const std::string& name) {
    m.m_dTime = 200.0;
    m.m_strPrefix = "Ship";
    m.m_dLatitude = 57.5;
    m.m_dLongitude = -3.25;
    m.m_strOldName = "ROV0";
    m.m_strName = name;
    m.m_nType = 1;
    m.m_dEast = 1000.0;
    m.m_dNorth = 2000.0;
    m.m_dDepth = 30.0;
    m.m_dPitch = 1.5;
    m.m_dRoll = -2.5;
    m.m_dTrueHdg = 90.0;
    m.m_dGridHdg = 91.0;
    m.m_dConvergence = 1.0;
}

TEST(ArchiveBase, BasePartClosesEveryForm) {
    CMsg m;
    m.m_dTime = 1.0;
    // Version 1, then 1.0 as a little-endian double (00 00 00 00 00 00 F0 3F), then a four-byte
    // dependency count of 0: 13 bytes, which end the other forms as well.
    EXPECT_EQ(Hex(Encoded(m)), "01 00 00 00 00 00 00 F0 3F 00 00 00 00 ");
}

TEST(ArchiveBytes, ObservationsExactly) {
    CObsMsg obs;
    FillObs(obs);
    EXPECT_EQ(Hex(Encoded(obs)), Hex(ObsPart().base(100.0).b));

    CAcObsMsg ac;
    FillObs(ac);
    ac.m_dSpeedOfSound = 1500.0;
    ac.m_dTwoWayMs = 10.0;
    ac.m_nHoldCount = 2;
    // The acoustic fields have a version byte of their own and precede the whole observation part,
    // so the two versions can change independently.
    EXPECT_EQ(Hex(Encoded(ac)), Hex(Bytes().u8(1).f64(1500.0).f64(10.0).u32(2).add(ObsPart()).base(100.0).b));

    CObsMsg fresh;
    // Empty texts take one length byte. The observation part is 1+8+2+2+8+8+2+24 = 55 bytes, and
    // the base part adds 13, which gives 68.
    EXPECT_EQ(Encoded(fresh).size(), 68u);
    CAcObsMsg freshAc;
    // The acoustic part adds 1+8+8+4 = 21 bytes to the 68 of a plain observation.
    EXPECT_EQ(Encoded(freshAc).size(), 89u);
}

TEST(ArchiveBytes, PositionsExactly) {
    CPosnMsg posn;
    FillPosn(posn, "ROV1");
    EXPECT_EQ(Hex(Encoded(posn)), Hex(PosnPart("ROV1").base(200.0).b));
    CPosnMsg fresh;
    EXPECT_EQ(Encoded(fresh).size(), 100u);

    // A computed position carries its observation, with its message name, inside its base part.
    CCompPosnMsg comp;
    FillPosn(comp, "ROV1");
    comp.m_dStdDev = 0.125;
    CObsMsg obs;
    FillObs(obs);
    comp.AddObservation(obs);
    // Set after AddObservation, so the 200.0 expected below holds whatever that call does to the
    // time.
    comp.m_dTime = 200.0;
    Bytes want;
    want.u8(1)
        .f64(0.125)
        .add(PosnPart("ROV1"))
        .u8(1)
        .f64(200.0)
        .u32(1)
        .txt("RAW~Observation")
        .add(ObsPart())
        .base(100.0);
    // The base part here is written out by hand because its count is 1. The dependency follows as
    // its message name and then its complete form, including a base part of its own with time
    // 100.0.
    EXPECT_EQ(Hex(Encoded(comp)), Hex(want.b));
    CCompPosnMsg emptyComp;
    CObsMsg plain;
    emptyComp.AddObservation(plain);
    // The position forms take 1+8+87 = 96 bytes and the base part 13. The dependency adds 16 for
    // its name with length byte and 68 for the default observation: 193 in all.
    EXPECT_EQ(Encoded(emptyComp).size(), 193u);

    CProfProcessedMsg prof;
    prof.m_dTime = 200.0;
    FillPosn(prof, "P");
    for (int i = 0; i < 26; ++i) prof.m_dPoints[i] = i + 0.5;
    prof.m_nPipePositionStatus = -2;
    prof.m_nPipeBuriedStatus = 1;
    // The negation is done on an int, so the first entry is plain 0.0 and not negative zero, whose
    // bytes would differ. The expected side negates the same way.
    for (int i = 0; i < 4; ++i) prof.m_dBurial[i] = -i;
    Bytes p;
    p.u8(1);
    for (int i = 0; i < 26; ++i) p.f64(i + 0.5);
    p.i16(-2).i32(1);
    for (int i = 0; i < 4; ++i) p.f64(-i);
    EXPECT_EQ(Hex(Encoded(prof)), Hex(p.add(PosnPart("P")).base(200.0).b));
    CProfProcessedMsg freshProf;
    // 26 points take 208 bytes and the four burial values 32. With the version byte, a two-byte
    // and a four-byte status that makes 247, and a default position adds 100.
    EXPECT_EQ(Encoded(freshProf).size(), 347u);

    CPosnListMsg list;
    list.m_dTime = 5.0;
    list.m_strListName = "L";
    list.m_strOldListName = "K";
    list.m_arrList = {"one", "two", "three"};
    EXPECT_EQ(Hex(Encoded(list)),
              Hex(Bytes().u8(1).txt("L").txt("K").u32(3).txt("one").txt("two").txt("three").base(5.0).b));
    CPosnListMsg freshList;
    EXPECT_EQ(Encoded(freshList).size(), 20u);
}

// The seven integers are IRF, turnaround, three interrogation modes, type and positioning method.
// FillTrans leaves the middle mode alone, so the 0 expected there is its constructed value.
Bytes TransPart(const std::string& name) {
    Bytes b;
    b.u8(2);
    for (uint32_t v : {4u, 5u, 1u, 0u, 1u, 0u, 3u}) b.u32(v);
    b.txt(name).txt("T0").u16(12);
    for (int i = 1; i <= 8; ++i) b.f64(i * 1.25);
    return b;
}

void FillTrans(CTransMsg& t, const std::string& name) {
    t.m_dTime = 300.0;
    t.m_nIRF = 4;
    t.m_nTurnAround = 5;
    t.m_nInterrogationMode[0] = 1;
    t.m_nInterrogationMode[2] = 1;
    t.m_nType = 0;
    t.m_nPositioningMethod = 3;
    t.m_strName = name;
    t.m_strOldName = "T0";
    t.m_nAddress = 12;
    // The pointers stand in archive order, so the loop gives depth 1.25 and the last one 10.0,
    // matching the loop in TransPart. Reordering this table alone would break the byte comparison.
    double* reals[] = {&t.m_dDepth,   &t.m_dPitch,   &t.m_dRoll,   &t.m_dTemperature,
                       &t.m_dDepthCO, &t.m_dPitchCO, &t.m_dRollCO, &t.m_dTemperatureCO};
    for (int i = 0; i < 8; ++i) *reals[i] = (i + 1) * 1.25;
}

TEST(ArchiveBytes, TranspondersExactly) {
    CTransMsg t;
    FillTrans(t, "T1");
    EXPECT_EQ(Hex(Encoded(t)), Hex(TransPart("T1").base(300.0).b));
    CTransMsg fresh;
    EXPECT_EQ(Encoded(fresh).size(), 110u);

    // The ranges lie between the count and the transponder part (which repeats the seven integers).
    CMobTransMsg mob;
    FillTrans(mob, "M");
    for (int i = 0; i < 2; ++i) {
        // The raw pointer is handed over to m_arrRanges; the test does not delete it.
        auto* r = new CTransRange();
        r->m_strRangeName = "R" + std::to_string(i);
        r->m_nRangeAddress = static_cast<uint16_t>(20 + i);
        r->m_dRange = 100.0 + i;
        r->m_dTwoWayMs = 133.0;
        r->m_dSpeedOfSound = 1500.0;
        r->m_nHolds = 3;
        r->m_dRangeDepth = 50.0;
        r->m_nRangeIRF = 99;  // not archived
        mob.m_arrRanges.push_back(r);
    }
    Bytes want;
    want.u8(2);
    for (uint32_t v : {4u, 5u, 1u, 0u, 1u, 0u, 3u}) want.u32(v);
    want.u32(2);
    for (int i = 0; i < 2; ++i) {
        want.u8(1)
            .txt("R" + std::to_string(i))
            .u16(static_cast<uint16_t>(20 + i))
            .f64(100.0 + i)
            .f64(133.0)
            .f64(1500.0)
            .u16(3);
        want.f64(50.0);
        // The range depth is the first of eight doubles. The other seven were left at their
        // constructed value of 0.
        for (int k = 0; k < 7; ++k) want.f64(0.0);
    }
    want.add(TransPart("M")).base(300.0);
    EXPECT_EQ(Hex(Encoded(mob)), Hex(want.b));

    CMobTransMsg freshMob;
    for (int i = 0; i < 3; ++i) freshMob.m_arrRanges.push_back(new CTransRange());
    // The mobile part takes 1+28+4 = 33 bytes, and each default range 1+1+2+24+2+64 = 94. So 33 +
    // 3*94 + 110 for the static transponder form gives 425.
    EXPECT_EQ(Encoded(freshMob).size(), 425u);
}

TEST(ArchiveBytes, TargetAndCopExactly) {
    CTargMsg t;
    t.m_dTime = 7.0;
    t.m_strPrefix = "P";
    t.m_strOldName = "T0";
    t.m_strName = "T1";
    t.m_strReference = "R";
    t.m_dDeltaX = 1;
    t.m_dDeltaY = 2;
    t.m_dDeltaZ = 3;
    t.m_dRange = 4;
    t.m_dBearing = 45;
    EXPECT_EQ(Hex(Encoded(t)), Hex(Bytes()
                                       .u8(2)
                                       .txt("P")
                                       .txt("T0")
                                       .txt("")
                                       .txt("")
                                       .txt("T1")
                                       .txt("R")
                                       .f64(1)
                                       .f64(2)
                                       .f64(3)
                                       .f64(4)
                                       .f64(45)
                                       .base(7.0)
                                       .b));
    CTargMsg fresh;
    EXPECT_EQ(Encoded(fresh).size(), 60u);

    CCopMsg cop;
    cop.m_dTime = 8.0;
    cop.m_dTimeZoneOffset = 3600.0;
    cop.m_dLocalTime = 3608.0;
    cop.m_nEventCounter = 9;
    cop.m_nChecksum = 0x0A;  // local only
    EXPECT_EQ(Hex(Encoded(cop)), Hex(Bytes().u8(2).f64(3600.0).f64(3608.0).u32(9).base(8.0).b));
}

TEST(ArchiveBytes, LongTextsUseTheWiderPrefixes) {
    CPosnMsg m;
    m.m_strName = std::string(300, 'n');
    m.m_strPrefix = std::string(254, 'p');
    const std::string bytes = Encoded(m);
    // The cast matters where char is signed: 0xFE would otherwise compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);  // prefix of 254 characters: one byte
    const size_t name = 1 + 255 + 1 + 16 + 1;               // version, prefix, old prefix, lat/lon, old name
    // A length of 300 does not fit the one-byte form, so FF marks a two-byte length, and 2C 01 is
    // 0x012C = 300 in little-endian order.
    EXPECT_EQ(Hex(bytes.substr(name, 3)), "FF 2C 01 ");
    EXPECT_EQ(DecodedAs<CPosnMsg>(bytes)->m_strName, m.m_strName);
}

TEST(ArchiveRoundTrip, EveryClassDecodesWhatItEncodes) {
    CObsMsg obs;
    FillObs(obs);
    auto o = DecodedAs<CObsMsg>(Encoded(obs));
    EXPECT_EQ(o->m_strSource, "A");
    EXPECT_EQ(o->m_dResidual, -0.5);
    EXPECT_EQ(o->m_dTime, 100.0);
    // Decoding computes the identifier from the contents.
    EXPECT_EQ(o->m_strInstanceIdentifier, "Range/A->B");

    CMobTransMsg mob;
    FillTrans(mob, "M");
    for (const char* n : {"X", "Y", "Z"}) {
        auto* r = new CTransRange();
        r->m_strRangeName = n;
        mob.m_arrRanges.push_back(r);
    }
    auto m = DecodedAs<CMobTransMsg>(Encoded(mob));
    ASSERT_EQ(m->m_arrRanges.size(), 3u);
    EXPECT_EQ(m->m_arrRanges[0]->m_strRangeName, "X");
    EXPECT_EQ(m->m_arrRanges[2]->m_strRangeName, "Z");
    EXPECT_EQ(m->m_arrRanges[1]->m_nRangeIRF, 0u);  // the five integers of a range are not archived
    EXPECT_EQ(m->m_nPositioningMethod, 3u);
    EXPECT_EQ(m->m_strInstanceIdentifier, "M");

    // Two observations come back with their own classes.
    CCompPosnMsg comp;
    CObsMsg depth;
    depth.m_nType = CObsMsg::Depth;
    depth.m_strSource = "A";
    CAcObsMsg range;
    range.m_strSource = "A";
    range.m_strTarget = "B";
    range.m_dTwoWayMs = 12.0;
    comp.AddObservation(depth);
    comp.AddObservation(range);
    auto c = DecodedAs<CCompPosnMsg>(Encoded(comp));
    ASSERT_EQ(c->m_mapDependencies.size(), 2u);
    ASSERT_EQ(c->m_mapDependencies.count("Range/A->B"), 1u);
    // Decoding has to pick the class from the stored message name. Had it built a plain CObsMsg,
    // this cast would give null and the two-way time would be lost.
    auto* ac = dynamic_cast<CAcObsMsg*>(c->m_mapDependencies["Range/A->B"]);
    ASSERT_NE(ac, nullptr);
    EXPECT_EQ(ac->m_dTwoWayMs, 12.0);
    ASSERT_EQ(c->m_mapDependencies.count("Depth/A"), 1u);
    // Compares the exact type, because a cast to CObsMsg would also succeed for the derived
    // CAcObsMsg.
    EXPECT_EQ(typeid(*c->m_mapDependencies["Depth/A"]), typeid(CObsMsg));
}

TEST(ArchiveVersions, OlderBodiesKeepWhatTheyDoNotCarry) {
    // Observation version 1: no correction, no old names.
    auto obs = std::make_unique<CObsMsg>();
    // Members are given marker values before Decode, since a fresh object could not show whether a
    // field was kept or reset. DecodedAs is therefore not used in this test.
    obs->m_dCorrection = 9.0;
    obs->m_strOldSource = "keep";
    obs->m_strData = Bytes().u8(1).u16(2).f64(4.0).u32(0).u32(0).txt("S").txt("").f64(1).f64(1).f64(0).base(1.0).b;
    EXPECT_EQ(obs->Decode(nullptr), 1);
    EXPECT_EQ(obs->m_dCorrection, 9.0);
    EXPECT_EQ(obs->m_strOldSource, "keep");
    EXPECT_EQ(obs->m_nType, 2);
    EXPECT_EQ(obs->m_strInstanceIdentifier, "Depth/S");

    // Position version 1: latitude, longitude and old name stay; prefixes are emptied.
    CPosnMsg posn;
    posn.m_dLatitude = 11.0;
    posn.m_dLongitude = 12.0;
    posn.m_strOldName = "old";
    posn.m_strPrefix = "gone";
    posn.m_strOldPrefix = "gone too";
    Bytes v1;
    v1.u8(1).txt("N").u16(0);
    // The doubles 0 to 7 go to east through convergence in order, so a convergence of 7.0 below
    // shows that all eight were read from the right place.
    for (int i = 0; i < 8; ++i) v1.f64(i);
    posn.m_strData = v1.base(2.0).b;
    EXPECT_EQ(posn.Decode(nullptr), 1);
    EXPECT_EQ(posn.m_dLatitude, 11.0);
    EXPECT_EQ(posn.m_dLongitude, 12.0);
    EXPECT_EQ(posn.m_strOldName, "old");
    EXPECT_EQ(posn.m_strPrefix, "");
    EXPECT_EQ(posn.m_strOldPrefix, "");
    EXPECT_EQ(posn.m_dConvergence, 7.0);

    // Static transponder version 1 keeps its seven integers.
    CTransMsg trans;
    trans.m_nIRF = 4;
    trans.m_nType = 2;
    trans.m_nInterrogationMode[1] = 1;
    Bytes t1;
    t1.u8(1).txt("T").txt("").u16(3);
    for (int i = 0; i < 8; ++i) t1.f64(0);
    trans.m_strData = t1.base(3.0).b;
    EXPECT_EQ(trans.Decode(nullptr), 1);
    EXPECT_EQ(trans.m_nIRF, 4u);
    EXPECT_EQ(trans.m_nType, 2u);
    EXPECT_EQ(trans.m_nInterrogationMode[1], 1u);
    EXPECT_EQ(trans.m_nAddress, 3);

    // Mobile transponder version 1: no integers of its own before the count; a count of 0 or
    // less reads no range.
    CMobTransMsg mob;
    // A range held beforehand must be gone after decoding, which shows that Decode replaces the
    // list instead of appending to it.
    mob.m_arrRanges.push_back(new CTransRange());
    Bytes m1;
    // Only the mobile part is version 1. The transponder part behind it is version 2 and still
    // carries its integers, which is where the IRF of 4 checked below comes from.
    m1.u8(1).i32(-3).add(TransPart("M1")).base(6.0);
    mob.m_strData = m1.b;
    EXPECT_EQ(mob.Decode(nullptr), 1);
    EXPECT_TRUE(mob.m_arrRanges.empty());
    EXPECT_EQ(mob.m_strName, "M1");
    EXPECT_EQ(mob.m_nIRF, 4u);

    // Target version 1 empties the prefix and keeps the old texts.
    CTargMsg targ;
    targ.m_strPrefix = "P";
    targ.m_strOldName = "T0";
    targ.m_strData = Bytes().u8(1).txt("T1").txt("R").f64(0).f64(0).f64(0).f64(0).f64(0).base(4.0).b;
    EXPECT_EQ(targ.Decode(nullptr), 1);
    EXPECT_EQ(targ.m_strPrefix, "");
    EXPECT_EQ(targ.m_strOldName, "T0");
    // The identifiers are computed from the members after loading: the name comes from the bytes,
    // while the old one uses the T0 that this version left in place.
    EXPECT_EQ(targ.m_strInstanceIdentifier, "R->T1");
    EXPECT_EQ(targ.m_strOldInstanceIdentifier, "R->T0");

    // COP version 1 keeps offset and local time.
    CCopMsg cop;
    cop.m_dTimeZoneOffset = 60.0;
    cop.m_dLocalTime = 61.0;
    cop.m_strData = Bytes().u8(1).u32(5).base(1.0).b;
    EXPECT_EQ(cop.Decode(nullptr), 1);
    EXPECT_EQ(cop.m_nEventCounter, 5u);
    EXPECT_EQ(cop.m_dTimeZoneOffset, 60.0);
    EXPECT_EQ(cop.m_dLocalTime, 61.0);
}

TEST(ArchiveRefusals, UnknownVersionsAreBadSchemaWithTheClassName) {
    const int bad = CArchiveException::badSchema;
    // A version byte past the newest, and 0, for each class; the body behind it does not matter.
    const std::string tail(400, '\0');
    for (uint8_t v : {uint8_t(0), uint8_t(99)}) {
        const std::string b = std::string(1, static_cast<char>(v)) + tail;
        EXPECT_EQ(Refusal<CMsg>(b), std::make_pair(bad, std::string("CMsg")));
        EXPECT_EQ(Refusal<CObsMsg>(b), std::make_pair(bad, std::string("CObsMsg")));
        EXPECT_EQ(Refusal<CAcObsMsg>(b), std::make_pair(bad, std::string("CAcObsMsg")));
        EXPECT_EQ(Refusal<CPosnMsg>(b), std::make_pair(bad, std::string("CPosnMsg")));
        EXPECT_EQ(Refusal<CCompPosnMsg>(b), std::make_pair(bad, std::string("CCompPosnMsg")));
        EXPECT_EQ(Refusal<CPosnListMsg>(b), std::make_pair(bad, std::string("CPosnListMsg")));
        EXPECT_EQ(Refusal<CProfProcessedMsg>(b), std::make_pair(bad, std::string("CProfProcessedMsg")));
        EXPECT_EQ(Refusal<CTransMsg>(b), std::make_pair(bad, std::string("CTransMsg")));
        EXPECT_EQ(Refusal<CMobTransMsg>(b), std::make_pair(bad, std::string("CMobTransMsg")));
        EXPECT_EQ(Refusal<CTargMsg>(b), std::make_pair(bad, std::string("CTargMsg")));
        EXPECT_EQ(Refusal<CCopMsg>(b), std::make_pair(bad, std::string("CCopMsg")));
    }
    // A range of a version it does not know.
    Bytes mob;
    // Mobile version 1 with a count of 1, then a range whose version is 2. The exception names the
    // part that refused, CTransRange, not the message being decoded.
    mob.u8(1).u32(1).u8(2);
    EXPECT_EQ(Refusal<CMobTransMsg>(mob.b + tail), std::make_pair(bad, std::string("CTransRange")));
    // The base part's own version.
    EXPECT_EQ(Refusal<CCopMsg>(Bytes().u8(2).f64(0).f64(0).u32(0).u8(2).b + tail),
              std::make_pair(bad, std::string("CMsg")));
}

TEST(ArchiveRefusals, DependencyOutsideTheFactoryListIsBadSchema) {
    const std::string b =
        Bytes().u8(1).f64(0).u32(1).txt("Standard COP Parameters").add(Bytes().u8(2).f64(0).f64(0).u32(0).base(0)).b;
    EXPECT_EQ(Refusal<CMsg>(b), std::make_pair(int(CArchiveException::badSchema), std::string("CMsg")));
}

TEST(ArchiveRefusals, EveryShortBodyIsEndOfFile) {
    CCompPosnMsg comp;
    CAcObsMsg range;
    range.m_strSource = "A";
    range.m_strTarget = "B";
    comp.AddObservation(range);
    const std::string full = Encoded(comp);
    // Starts at 1 because empty data is not refused: Decode returns 0 for it. The cuts also fall
    // inside the nested observation, its name and its base part.
    for (size_t n = 1; n < full.size(); ++n) {
        EXPECT_EQ(Refusal<CCompPosnMsg>(full.substr(0, n)).first, CArchiveException::endOfFile) << n;
    }
    CMobTransMsg mob;
    mob.m_arrRanges.push_back(new CTransRange());
    const std::string m = Encoded(mob);
    for (size_t n = 1; n < m.size(); ++n) {
        EXPECT_EQ(Refusal<CMobTransMsg>(m.substr(0, n)).first, CArchiveException::endOfFile) << n;
    }
}

TEST(ArchiveRefusals, DeepNestingIsRefused) {
    // A chain of computed positions, each the dependency of the next.
    auto chain = [](int depth) {
        auto top = std::make_unique<CCompPosnMsg>();
        CCompPosnMsg* at = top.get();
        for (int i = 0; i < depth; ++i) {
            auto* inner = new CCompPosnMsg();
            inner->m_strName = "P" + std::to_string(i);
            // The pointer form stores the object itself, so the next round can go on adding to it
            // through at. The name is set before the call, because the identifier it is stored
            // under comes from the contents.
            at->AddMsgDependency(static_cast<CMsg*>(inner));
            at = inner;
        }
        return Encoded(*top);
    };
    auto ok = DecodedAs<CCompPosnMsg>(chain(kMsgMaxDependencyDepth));
    EXPECT_EQ(ok->m_mapDependencies.size(), 1u);
    // Encoding happens in chain, outside the try block of Refusal, so an exception there would
    // fail the test. The limit is thus shown to act on decoding, one level past the deepest
    // accepted chain.
    EXPECT_EQ(Refusal<CCompPosnMsg>(chain(kMsgMaxDependencyDepth + 1)).first, CArchiveException::badSchema);
    EXPECT_EQ(Refusal<CCompPosnMsg>(chain(200)).first, CArchiveException::badSchema);
}

TEST(ArchiveDecode, DuplicateDependencyKeysKeepOneAndLeakNothing) {
    Bytes b;
    b.u8(1).f64(0).u32(3);
    for (int i = 0; i < 3; ++i) {
        CTransMsg t;  // no identifier rule: every one is keyed by the empty text
        t.m_nAddress = static_cast<uint16_t>(i);
        // Encodes twice, once for the pointer and once for the size. Both results are the same
        // length, and the temporaries live until the end of the statement, so the pointer stays
        // valid for the copy.
        b.txt("PRX~StaticTransponder").raw(Encoded(t).data(), Encoded(t).size());
    }
    auto m = DecodedAs<CMsg>(b.b);
    ASSERT_EQ(m->m_mapDependencies.size(), 1u);
    // The addresses were 0, 1 and 2 in stored order, so a 2 means the last duplicate replaced the
    // earlier ones.
    EXPECT_EQ(static_cast<CTransMsg*>(m->m_mapDependencies[""])->m_nAddress, 2);
}

TEST(ArchiveDecode, EmptyDataOrNoDecodeChangesNothing) {
    CPosnMsg m;
    m.m_strName = "keep";
    EXPECT_EQ(m.Decode(nullptr), 0);
    CPosnMsg other;
    other.m_strName = "other";
    m.m_strData = Encoded(other);
    m.m_bNoDecode = 1;
    // The data is now a valid form holding "other", so the kept name shows that the flag alone
    // stops decoding.
    EXPECT_EQ(m.Decode(nullptr), 0);
    EXPECT_EQ(m.m_strName, "keep");
    m.m_bNoDecode = 0;
    // Decoding another message's data loads into this one.
    CPosnMsg target;
    // The name of m is still "keep" while its m_strData holds "other". Getting "other" shows that
    // Decode reads the source's bytes and not its members.
    EXPECT_EQ(target.Decode(&m), 1);
    EXPECT_EQ(target.m_strName, "other");
}

TEST(ArchiveEncode, FormsLargerThanTheSendBufferFail) {
    CPosnListMsg list;
    // A 1000-character text takes 1003 bytes with its three-byte prefix, so 130 of them need
    // 130390 bytes plus 20 for the rest.
    list.m_arrList.assign(130, std::string(1000, 'x'));
    EXPECT_THROW(list.Encode(), CArchiveException);
    // The same object is used again after the throw, so a failed Encode must leave it usable. This
    // form is 100*1003 + 20 = 100320 bytes and fits.
    list.m_arrList.assign(100, std::string(1000, 'x'));
    EXPECT_EQ(list.Encode(), 1);
    EXPECT_GT(list.m_strData.size(), 100000u);
}

TEST(ArchiveAssign, AssignmentGoesThroughTheArchive) {
    CObsMsg a;
    FillObs(a);
    // The host does not appear in the archive bytes, so assignment has to copy it separately.
    a.m_strHost = "h";
    a.SetInstanceIdentifier();
    CObsMsg b;
    // Declared first and assigned afterwards, because CObsMsg b = a would run the copy constructor
    // and not the assignment operator.
    b = a;
    EXPECT_EQ(b.m_dValue, 12.5);
    EXPECT_EQ(b.m_strHost, "h");
    EXPECT_EQ(b.m_strInstanceIdentifier, "Range/A->B");
    EXPECT_EQ(b == a, 1);
    b.m_dTime = 1.0;
    b.m_strData = "x";
    EXPECT_EQ(b == a, 1);  // time and data are not compared
    b.m_strHost = "other";
    EXPECT_EQ(b == a, 0);

    CPosnMsg p;
    FillPosn(p, "ROV1");
    CPosnMsg q;
    q = p;
    EXPECT_EQ(q.m_dGridHdg, 91.0);
    EXPECT_EQ(q.m_strPrefix, "Ship");

    // An extended message keeps its record when assigned (its archive form is empty).
    CExtMsg e1, e2;
    e1.m_strData = "raw record";
    e2 = e1;
    EXPECT_EQ(e2.m_strData, "raw record");
    EXPECT_EQ(e1.m_strData, "raw record");
    // Encode overwrites m_strData with the archive form, so the record is lost here. An assignment
    // that simply encoded its source would have emptied e1 above.
    e1.Encode();
    EXPECT_EQ(e1.m_strData, "");
}

TEST(ArchiveDependencies, AddRemoveAndUpdate) {
    CMsg m;
    CObsMsg obs;
    obs.m_strSource = "A";
    obs.m_strTarget = "B";
    obs.m_nType = 1;
    obs.m_dValue = 1.0;
    // Passing a reference stores a copy, so changing obs afterwards does not reach the message
    // until it is added again.
    EXPECT_EQ(m.AddMsgDependency(obs), 1);
    obs.m_dValue = 2.0;
    EXPECT_EQ(m.AddMsgDependency(obs), 1);  // the same identifier: the held copy is updated
    ASSERT_EQ(m.m_mapDependencies.size(), 1u);
    EXPECT_EQ(static_cast<CObsMsg*>(m.m_mapDependencies["Range/A->B"])->m_dValue, 2.0);
    auto* owned = new CObsMsg();
    owned->m_nType = 2;
    owned->m_strSource = "C";
    EXPECT_EQ(m.AddMsgDependency(owned), 1);  // stored itself, owned by the message
    EXPECT_EQ(m.m_mapDependencies["Depth/C"], owned);
    // The argument only identifies the entry: obs itself was never stored, but its identifier
    // Range/A->B matches the held copy. The second call finds nothing and returns 0.
    EXPECT_EQ(m.RemoveMsgDependency(&obs), 1);
    EXPECT_EQ(m.RemoveMsgDependency(&obs), 0);
    EXPECT_EQ(m.m_mapDependencies.size(), 1u);
    m.RemoveAllMsgDependencies();
    EXPECT_TRUE(m.m_mapDependencies.empty());
}

}  // namespace
