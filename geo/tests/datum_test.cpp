// Datum shifts, earth-centred coordinates and target placement against PROJ, GeographicLib and EPSG's example.
#include <gtest/gtest.h>
#include <terrakit/terrakit.h>

#include <cmath>
#include <cstring>

#include "reference_table.hpp"

namespace {

// Radians in one degree. The calls in these tests pass angles in degrees, so only the conversions
// to metres need this factor.
constexpr double kDeg = 3.14159265358979323846 / 180;

// Mode 3 derives the remaining members from the semi-major axis and the inverse flattening, so
// both must be set before the call. EXPECT is used because the ASSERT macros need a function
// returning void; a failed set-up is therefore recorded while the test carries on.
Spheroid spheroid(double a, double rf) {
    Spheroid s{};
    s.dSMAxis = a;
    s.dIFlattening = rf;
    EXPECT_EQ(geoInitializeSpheroid(3, &s), 1);
    return s;
}

// Straight-line distance in metres between two points given as latitude, longitude and height.
// Angles become metres through the radii of curvature at a, so the result holds only when the
// points are close together; 1e-6 degree of latitude comes to about 0.11 m.
double ground(const Spheroid& s, const double a[3], const double b[3]) {
    double rho, nu;
    geoCalcRhoNu(a[0], &rho, &nu, &s);
    // Brings the difference into -180 to 180, so that 179.9999 and -179.9999 are 0.0002 degrees
    // apart and not 359.9998.
    const double dl = std::remainder(b[1] - a[1], 360.0);
    return std::sqrt(std::pow((b[0] - a[0]) * kDeg * rho, 2) + std::pow(dl * kDeg * nu * std::cos(a[0] * kDeg), 2) +
                     std::pow(b[2] - a[2], 2));
}

}  // namespace

// The kind column selects the library call, and each branch reduces its result to one error in
// metres that is held against the row's own tolerance.
TEST(DatumTableTest, ShiftsCartesianAndTargetsMatchTheReferences) {
    const auto rows = geo_test::read_table("datums.csv");
    // Keeps an empty or shortened table from passing simply because the loop had little to check.
    ASSERT_GE(rows.size(), 14u);
    geo_test::WorstError worst;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text("id") + " (" + r.text("source") + ")");
        const std::string kind = r.text("kind");
        const Spheroid s1 = spheroid(r.num("a1"), r.num("rf1"));
        double in[3] = {r.num("in1"), r.num("in2"), r.num("in3")}, out[3] = {0, 0, 0};
        const double ref[3] = {r.num("out1"), r.num("out2"), r.num("out3")};
        double err = 0;
        if (kind == "helmert") {
            const Spheroid s2 = spheroid(r.num("a2"), r.num("rf2"));
            // The aggregate is filled by position: three rotations, three translations, then the
            // scale.
            const Transform t = {r.num("rx"), r.num("ry"), r.num("rz"), r.num("dx"),
                                 r.num("dy"), r.num("dz"), r.num("k")};
            geoDatumParam7(in, out, &s1, &s2, &t, static_cast<int>(r.num("reverse")));
            err = ground(s2, ref, out);
        } else if (kind == "cartesian") {
            // Direction 2 writes earth-centred metres, so the plain distance in space is the
            // error. Direction 1 takes its arguments in the same places but fills the first array,
            // which gives the way back.
            geoCartesian(2, in, out, &s1);
            err = std::sqrt(std::pow(out[0] - ref[0], 2) + std::pow(out[1] - ref[1], 2) + std::pow(out[2] - ref[2], 2));
            double back[3];
            geoCartesian(1, back, out, &s1);
            EXPECT_LE(ground(s1, in, back), 1e-6);
        } else if (kind == "target") {
            // Target rows reuse the shift columns: rx, ry, rz hold the offset and dx, dy, dz the
            // last three arguments of the call.
            const double off[3] = {r.num("rx"), r.num("ry"), r.num("rz")};
            geoGetTargetCoordFromRef(in, &s1, out, off, r.num("dx"), r.num("dy"), r.num("dz"));
            err = ground(s1, ref, out);
        } else if (kind == "ed50-ed87") {
            // The polynomial alone: ED 50 -> ED 87 is the reverse direction of the Norwegian path's second step.
            DatumHorizontal ed{};
            std::strcpy(ed.szName, "ED 50 NORWAY");
            ed.Spheroid = s1;
            double w[3];
            geoWG84ED50(in, w, &s1, &s1, 1);  // ED 50 -> ED 87 -> WGS 84 on one spheroid
            // Has to equal the shift inside the Norwegian path, since anything that does not
            // cancel here is counted as an error of the polynomial.
            const Transform fixed = {-0.1047, 0.031, 0.0804, 82.981, 99.719, 110.709, 0.3143};
            geoDatumParam7(w, out, &s1, &s1, &fixed, 0);  // back to ED 87
            err = ground(s1, ref, out);
        } else {
            // Without this an unknown kind would keep err at 0 and pass.
            ADD_FAILURE() << "unknown kind " << kind;
        }
        worst.note(kind + " (m)", err, r.text("id"));
        EXPECT_LE(err, r.num("tol")) << out[0] << " " << out[1] << " " << out[2];
    }
    std::printf("%s", worst.report().c_str());
}

// Exact equality is meant: a zero shift may not disturb even the last bit. With 100 on the first
// axis and the reverse flag set, 4000000 must become 3999900.
TEST(DatumTest, ZeroShiftKeepsThePointAndReverseNegates) {
    const double in[3] = {4000000, 500000, 4900000};
    double out[3];
    Transform t{};
    geoDatumShiftCart(in, out, &t, 0);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_EQ(out[2], in[2]);
    t.dDX = 100;
    geoDatumShiftCart(in, out, &t, 1);
    EXPECT_DOUBLE_EQ(out[0], in[0] - 100);
}

TEST(DatumTest, BothDatumsAbsentCopiesThePoint) {
    const double in[3] = {59, 10, 20};
    double out[3];
    geoDatumShift(in, out, nullptr, nullptr);
    EXPECT_EQ(out[0], 59);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 20);
}

// The first twelve characters, "ED 50 NORWAY", decide. The longer name must give exactly the
// result of the direct call, while the eleven-character one must miss the path. The null first
// datum stands for WGS 84, as the comparison call shows.
TEST(DatumTest, NorwegianPathIsChosenByTheTwelveCharacterName) {
    Spheroid intl = spheroid(6378388, 297);
    DatumHorizontal longer{}, shorter{};
    std::strcpy(longer.szName, "ED 50 NORWAY (offshore)");
    std::strcpy(shorter.szName, "ED 50 NORWA");
    longer.Spheroid = shorter.Spheroid = intl;
    const double in[3] = {60, 4, 0};
    double a[3], b[3], c[3];
    geoDatumShift(in, a, nullptr, &longer);
    geoDatumShift(in, b, nullptr, &shorter);  // zero Transform: only the change of spheroid
    geoWG84ED50(in, c, &geoWGS84Sphere, &intl, 0);
    EXPECT_EQ(a[0], c[0]);
    EXPECT_EQ(a[1], c[1]);
    EXPECT_NE(a[0], b[0]);
}

// The edges at 62 and 65 degrees are each approached to within 1e-6 degree. Shifts (output minus
// input) are compared for the latitude, because the step itself is a hundred times the 1e-8
// tolerance, which is about 1 mm on the ground.
TEST(DatumTest, NorwegianPathIsContinuousAcrossItsBandAndKeepsTheHeight) {
    Spheroid intl = spheroid(6378388, 297);
    const double lon = 8;
    auto shift = [&](double lat, double h, double out[3]) {
        const double in[3] = {lat, lon, h};
        geoWG84ED50(in, out, &geoWGS84Sphere, &intl, 0);
    };
    double a[3], b[3], c[3], d[3];
    shift(62.0, 50, a);
    shift(62.000001, 50, b);
    EXPECT_NEAR(a[0] - 62.0, b[0] - 62.000001, 1e-8);
    EXPECT_NEAR(a[1], b[1], 1e-8);
    shift(64.999999, 50, c);
    shift(65.0, 50, d);
    EXPECT_NEAR(c[0] - 64.999999, d[0] - 65.0, 1e-8);
    EXPECT_NEAR(c[2], d[2], 0.01);
    double m[3];
    shift(63.5, 50, m);
    EXPECT_NEAR(m[2], (a[2] + d[2]) / 2, 0.5);  // the height follows the input, not 0
}

TEST(DatumTest, TargetWithoutOffsetIsTheReference) {
    const double ref[3] = {-33, 151, 12}, off[3] = {0, 0, 0};
    double out[3];
    geoGetTargetCoordFromRef(ref, &geoWGS84Sphere, out, off, 10, -5, 123);
    EXPECT_NEAR(out[0], ref[0], 1e-10);
    EXPECT_NEAR(out[1], ref[1], 1e-10);
    EXPECT_NEAR(out[2], ref[2], 1e-6);
}
