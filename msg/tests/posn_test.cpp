// The position message: range and bearing, headings, attitude rotation, identifiers, the offset-body layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>

#include "msg/messages.hpp"
#include "schemix/msgfmt.hpp"
#include "unit_support.hpp"

namespace {

// Feeds literal inputs to the position message code and compares the results with values worked
// out by hand. Angles go in and come out in degrees, and bearings run clockwise from north, so the
// east difference is the first argument of atan2. No test uses the state of another. The layout
// test reaches the same offsets twice, through a lookup by field path and through offsetof on the
// record, so the run-time description and the compiled structure cannot drift apart unnoticed.
TEST(PosnPolar, RangeAndBearing) {
    struct Case {
        double e1, n1, e2, n2, range, bearing;
    } cases[] = {
        {0, 0, 0, 0, 0, 360},  // coincident points give 360, not 0
        {0, 0, 10, 0, 10, 90},
        {0, 0, -10, 0, 10, 270},
        {0, 0, 0, -5, 5, 180},
        {0, 0, 0, 5, 5, 0},
        // atan2(3, 4) = 36.86989764584402 degrees.
        {1, 1, 4, 5, 5, 36.86989764584402},
        // South-west: atan2(-5, -5) = -135 degrees, wrapped to 225.
        {10, 10, 5, 5, 7.0710678118654755, 225},
        // North-west: atan2(-1, 1) = -45 degrees -> 315.
        {0, 0, -1, 1, 1.4142135623730951, 315},
        // A northing difference below 1e-10 counts as none.
        {0, 0, 2, 1e-11, 2, 90},
    };
    for (const Case& c : cases) {
        // Both outputs start at -1, which no case expects, so a result that Polar leaves unwritten
        // fails the comparison.
        double range = -1, bearing = -1;
        CPosnMsg::Polar(c.e1, c.n1, c.e2, c.n2, &range, &bearing);
        EXPECT_NEAR(range, c.range, 1e-9) << c.e2 << "," << c.n2;
        EXPECT_NEAR(bearing, c.bearing, 1e-9) << c.e2 << "," << c.n2;
    }
}

TEST(PosnHeadings, SettersDeriveTheOtherHeading) {
    CPosnMsg m;
    m.SetConvergence(20);
    // True heading is grid heading minus convergence: 10 - 20 = -10, wrapped to 350. The way back
    // adds it: 350 + 20 = 370, wrapped to 10.
    m.SetGridHdg(10);
    EXPECT_DOUBLE_EQ(m.m_dTrueHdg, 350);
    m.SetTrueHdg(350);
    EXPECT_DOUBLE_EQ(m.m_dGridHdg, 10);
    m.m_dGridHdg = 100;
    // The grid heading was written straight to its field, so the true heading must be derived here
    // from the stored value: 100 - (-5) = 105.
    m.SetConvergence(-5);
    EXPECT_DOUBLE_EQ(m.m_dTrueHdg, 105);
    // Far outside one turn the result still lies within [0, 360).
    m.SetConvergence(0);
    // One added turn would give only -365, so the wrap has to cope with several: -725 + 3 * 360 =
    // 355.
    m.SetGridHdg(-725);
    EXPECT_DOUBLE_EQ(m.m_dTrueHdg, 355);
}

// Each case sets at most one angle, so a failure points to one axis and its sign. A heading of 90
// takes +x to -y, a roll of 90 takes +z to -x, and a pitch of 90 takes +z to +y and +y to -z.
TEST(PosnAttitude, ApplyPRHRotatesRollPitchHeading) {
    struct Case {
        double roll, pitch, grid, x, y, z, ex, ey, ez;
    } cases[] = {
        {0, 0, 90, 1, 0, 0, 0, -1, 0}, {0, 0, 0, 1, 2, 3, 1, 2, 3},   {90, 0, 0, 0, 0, 1, -1, 0, 0},
        {0, 90, 0, 0, 0, 1, 0, 1, 0},  {0, 90, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 180, 1, 1, 5, -1, -1, 5},
    };
    for (const Case& c : cases) {
        CPosnMsg m;
        m.m_dRoll = c.roll;
        m.m_dPitch = c.pitch;
        m.m_dGridHdg = c.grid;
        double x = c.x, y = c.y, z = c.z;
        // The coordinates are rotated in place, hence the copies of the case values. The tolerance
        // is needed because the cosine of 90 degrees does not come out as exactly zero.
        m.ApplyPRH(&x, &y, &z);
        EXPECT_NEAR(x, c.ex, 1e-12);
        EXPECT_NEAR(y, c.ey, 1e-12);
        EXPECT_NEAR(z, c.ez, 1e-12);
    }
}

TEST(PosnGeometry, DistanceAndCopy) {
    CPosnMsg a, b;
    b.m_dEast = 3;
    b.m_dNorth = 4;
    b.m_dDepth = 12;
    // Depth counts as well: sqrt(9 + 16 + 144) = 13, where the plane distance alone would be 5.
    EXPECT_DOUBLE_EQ(a.DistanceFrom(&b), 13.0);
    b.m_strName = "N";
    b.m_strPrefix = "P";
    b.m_nType = 1;
    b.m_dConvergence = 2;
    b.m_dLatitude = 50;
    b.m_strOldName = "O";
    a.m_dLatitude = 10;
    a.Copy(b);
    EXPECT_EQ(a.m_strName, "N");
    EXPECT_EQ(a.m_strPrefix, "P");
    EXPECT_EQ(a.m_dDepth, 12);
    EXPECT_EQ(a.m_dConvergence, 2);
    EXPECT_EQ(a.m_dLatitude, 10);  // latitude, longitude and the old texts stay
    EXPECT_EQ(a.m_strOldName, "");
}

TEST(PosnIdentifiers, PrefixNameAndOldName) {
    CPosnMsg m;
    m.m_strName = "ROV1";
    std::string id;
    // Without a prefix the identifier is the bare name, with no leading slash.
    EXPECT_EQ(m.GetInstanceIdentifier(&id), 1);
    EXPECT_EQ(id, "ROV1");
    m.m_strPrefix = "Ship";
    m.SetInstanceIdentifier();
    EXPECT_EQ(m.m_strInstanceIdentifier, "Ship/ROV1");
    EXPECT_EQ(m.m_strOldInstanceIdentifier, "");
    m.m_strOldName = "ROV0";
    // Only the old name is set, so the current prefix fills the other half of the old identifier.
    // Further down an old prefix alone is completed by the current name in the same way.
    m.SetInstanceIdentifier();
    EXPECT_EQ(m.m_strOldInstanceIdentifier, "Ship/ROV0");
    // Without old texts the previous identifier is left as it was.
    m.m_strOldName.clear();
    m.SetInstanceIdentifier();
    EXPECT_EQ(m.m_strOldInstanceIdentifier, "Ship/ROV0");
    m.m_strOldPrefix = "Boat";
    m.SetInstanceIdentifier();
    EXPECT_EQ(m.m_strOldInstanceIdentifier, "Boat/ROV1");
    std::string version;
    EXPECT_EQ(m.GetVersion(&version), 1);
    EXPECT_EQ(version, "1.0.0.0");
    EXPECT_EQ(m.GetVersion(nullptr), 0);
}

TEST(PosnOffsetLayout, FieldsAtTheirOffsets) {
    const msgfmt* layout = MsgPositionOffsetLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout, MsgPositionOffsetLayout());  // built once
    // The size adds up without padding: 8 + 4 + 72 + 72 + 4 + 4 + 4 = 168. The alignment of 4 lets
    // the doubles of Position start at 12; with 8 they would move to 16.
    EXPECT_EQ(layout->size, 168);
    EXPECT_EQ(layout->alignment, 4);
    EXPECT_EQ(layout->count, 39);
    struct Case {
        const char* path;
        uint8_t type;
        uint16_t offset;
    } cases[] = {
        {"Time", FT_DOUBLE, 0},
        {"AvailFlags", FT_LONG, 8},
        {"Position.LocalENH.Easting", FT_DOUBLE, 12},
        {"Position.LocalENH.Height", FT_DOUBLE, 28},
        {"Position.LocalGeog.Latitude", FT_DOUBLE, 36},
        {"Position.WGS84Geog.Height", FT_DOUBLE, 76},
        {"FilterPos.LocalENH.Easting", FT_DOUBLE, 84},
        {"FilterPos.WGS84Geog.Height", FT_DOUBLE, 148},
        {"GridHding", FT_FLOAT, 156},
        {"TrueHding", FT_FLOAT, 160},
        {"ValidFlags", FT_LONG, 164},
    };
    for (const Case& c : cases) {
        msguser f{};
        ASSERT_EQ(SchemixGetField(layout, c.path, &f), SCX_OK) << c.path;
        EXPECT_EQ(f.type, c.type) << c.path;
        EXPECT_EQ(f.offset, c.offset) << c.path;
    }
    // The body record that callers fill or read lies exactly over the layout.
    const size_t recordOffsets[] = {offsetof(PositionOffsetBody, Time),
                                    offsetof(PositionOffsetBody, AvailFlags),
                                    offsetof(PositionOffsetBody, Position.LocalENH.Easting),
                                    offsetof(PositionOffsetBody, Position.LocalENH.Height),
                                    offsetof(PositionOffsetBody, Position.LocalGeog.Latitude),
                                    offsetof(PositionOffsetBody, Position.WGS84Geog.Height),
                                    offsetof(PositionOffsetBody, FilterPos.LocalENH.Easting),
                                    offsetof(PositionOffsetBody, FilterPos.WGS84Geog.Height),
                                    offsetof(PositionOffsetBody, GridHding),
                                    offsetof(PositionOffsetBody, TrueHding),
                                    offsetof(PositionOffsetBody, ValidFlags)};
    // The two arrays are paired by index alone, so a new path needs its offsetof at the same place
    // in recordOffsets.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(recordOffsets[i], cases[i].offset) << cases[i].path;
    EXPECT_EQ(sizeof(PositionOffsetBody), 168u);
    msguser time{};
    SchemixGetField(layout, "Time", &time);
    EXPECT_EQ(time.purpose, FP_GPS);
    msguser hdg{};
    SchemixGetField(layout, "GridHding", &hdg);
    EXPECT_EQ(hdg.purpose, FP_HEADING);
}

}  // namespace
