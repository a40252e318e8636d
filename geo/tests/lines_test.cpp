// Geodesic (Vincenty) and rhumb line, inverse and direct, against GeographicLib and the published example.
#include <gtest/gtest.h>
#include <terrakit/terrakit.h>

#include <cmath>

#include "reference_table.hpp"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

Spheroid spheroid(double a, double rf) {
    Spheroid s{};
    s.dSMAxis = a;
    s.dIFlattening = rf;
    EXPECT_EQ(geoInitializeSpheroid(3, &s), 1);
    return s;
}

// Smallest separation of two directions, without sign: 359.9999 and 0.0001 differ by 0.0002. A
// plain subtraction would fail azimuths that lie on either side of north.
double angle_diff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

/// Distance on the ground between two nearby geographic points.
double ground(const Spheroid& s, double lat1, double lon1, double lat2, double lon2) {
    // The radii are taken at the first point only, which is good enough for the tiny distances
    // between a computed and a reference position.
    double rho, nu;
    geoCalcRhoNu(lat1, &rho, &nu, &s);
    return std::hypot((lat2 - lat1) * kDeg * rho, angle_diff(lon2, lon1) * kDeg * nu * std::cos(lat1 * kDeg));
}

}  // namespace

// Each row is solved twice: the inverse problem from both points, then the direct one from the
// first point. Distances, azimuths and positions have separate tolerances because their units and
// their sensitivity differ.
TEST(LineTableTest, GeodesicsAndRhumbLinesMatchTheReferencesBothWays) {
    const auto rows = geo_test::read_table("geodesics.csv");
    ASSERT_GE(rows.size(), 14u);
    geo_test::WorstError worst;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text("id") + " (" + r.text("source") + ")");
        const Spheroid s = spheroid(r.num("a"), r.num("rf"));
        const bool vincenty = r.text("kind") == "vincenty";
        // Neither lambda captures anything, so both convert to the same function pointer type and
        // the conditional has a common type. A capture in one of them would stop this from
        // compiling.
        auto line = vincenty ? [](const Spheroid* sp, double* p1, double* p2, double* d, double* a1, double* a2,
                                  int inv) { return geoVincenty(sp, p1, p2, d, a1, a2, inv); }
                             : [](const Spheroid* sp, double* p1, double* p2, double* d, double* a1, double* a2,
                                  int inv) { return geoRhumbLine(sp, p1, p2, d, a1, a2, inv); };
        double p1[3] = {r.num("lat1"), r.num("lon1"), 0}, p2[3] = {r.num("lat2"), r.num("lon2"), 0};
        double d = 0, a12 = 0, a21 = 0;
        // The last argument 1 asks for the inverse problem, where the distance and both azimuths
        // are outputs. With 0 the distance and first azimuth are read, and the second point and
        // reverse azimuth are written.
        ASSERT_EQ(line(&s, p1, p2, &d, &a12, &a21, 1), 1);
        const double dd = std::fabs(d - r.num("distance"));
        const double da = std::max(angle_diff(a12, r.num("az12")), angle_diff(a21, r.num("az21")));
        worst.note(r.text("kind") + " distance (m)", dd, r.text("id"));
        worst.note(r.text("kind") + " azimuth (deg)", da, r.text("id"));
        EXPECT_LE(dd, r.num("tol_dist"));
        EXPECT_LE(da, r.num("tol_az")) << a12 << " " << a21;

        // Direct from point 1 with the reference azimuth and distance.
        double q2[3] = {0, 0, 0}, dist = r.num("distance"), az = r.num("az12"), back = 0;
        ASSERT_EQ(line(&s, p1, q2, &dist, &az, &back, 0), 1);
        const double dp = ground(s, r.num("lat2"), r.num("lon2"), q2[0], q2[1]);
        worst.note(r.text("kind") + " direct position (m)", dp, r.text("id"));
        EXPECT_LE(dp, r.num("tol_pos")) << q2[0] << " " << q2[1];
        EXPECT_LE(angle_diff(back, r.num("az21")), r.num("tol_az"));
    }
    std::printf("%s", worst.report().c_str());
}

// A quarter of the equator is 6378137 * pi / 2, about 10018754.17 m. The second azimuth looks from
// point 2 back to point 1, hence 270 and not 90.
TEST(LineTest, VincentyAlongTheEquatorGivesQuarterCircleAndDueEast) {
    double p1[3] = {0, 0, 0}, p2[3] = {0, 90, 0}, d, a12, a21;
    ASSERT_EQ(geoVincenty(&geoWGS84Sphere, p1, p2, &d, &a12, &a21, 1), 1);
    EXPECT_NEAR(d, 6378137.0 * 3.14159265358979323846 / 2, 0.001);
    EXPECT_DOUBLE_EQ(a12, 90);
    EXPECT_DOUBLE_EQ(a21, 270);
}

// No distance means that the end is the start, bit for bit and including the height of 56. The
// zeros in p2 show that the call really wrote it.
TEST(LineTest, VincentyDirectOfNoDistanceCopiesTheStartWithItsHeight) {
    double p1[3] = {12, 34, 56}, p2[3] = {0, 0, 0}, d = 0, a12 = 45, a21 = 0;
    ASSERT_EQ(geoVincenty(&geoWGS84Sphere, p1, p2, &d, &a12, &a21, 0), 1);
    EXPECT_EQ(p2[0], 12);
    EXPECT_EQ(p2[1], 34);
    EXPECT_EQ(p2[2], 56);
}

TEST(LineTest, VincentyStartingDueEastOrWithANegativeAzimuthIsPlacedCorrectly) {
    // Due east from 30N: the azimuth 90 exactly (an atan of a zero denominator gave 0 before).
    double p1[3] = {30, 10, 0}, p2[3] = {0, 0, 0}, d = 100000, az = 90, back = 0;
    ASSERT_EQ(geoVincenty(&geoWGS84Sphere, p1, p2, &d, &az, &back, 0), 1);
    // A geodesic that leaves 30N due east does not stay on the parallel, so the end point is
    // checked by recovering the azimuth with the inverse and not by its latitude.
    double d2, a12, a21;
    ASSERT_EQ(geoVincenty(&geoWGS84Sphere, p1, p2, &d2, &a12, &a21, 1), 1);
    EXPECT_NEAR(a12, 90, 1e-9);
    // -45 is the same direction as 315.
    double q1[3] = {0, 0, 0}, q2[3] = {0, 0, 0}, dd = 50000, m45 = -45, p315 = 315, b;
    ASSERT_EQ(geoVincenty(&geoWGS84Sphere, p1, q1, &dd, &m45, &b, 0), 1);
    ASSERT_EQ(geoVincenty(&geoWGS84Sphere, p1, q2, &dd, &p315, &b, 0), 1);
    EXPECT_NEAR(q1[0], q2[0], 1e-12);
    EXPECT_NEAR(q1[1], q2[1], 1e-12);
}

// Vincenty's iteration may not converge for points almost opposite each other. Both outcomes are
// accepted here, but a result of 0 must come with the conversion error code.
TEST(LineTest, NearlyAntipodalInverseEndsWithAResultCodeNotAHang) {
    double p1[3] = {0, 0, 0}, p2[3] = {0.5, 179.7, 0}, d, a12, a21;
    const int r = geoVincenty(&geoWGS84Sphere, p1, p2, &d, &a12, &a21, 1);
    if (r == 0) {
        EXPECT_EQ(geoGetErrorNo(), GEO_ERR_CONVERSION);
    }
}

// With equal latitudes the usual relation, meridian arc divided by the cosine of the azimuth,
// becomes 0 / 0, so this case needs the length of the parallel instead: nu * cos(50) times 10
// degrees in radians, about 717 km.
TEST(LineTest, RhumbLineAlongAParallelRunsDueEastOrWestWithTheDepartureDistance) {
    // Arrays of two are enough here, so geoRhumbLine must not touch a third element when solving
    // the inverse.
    double p1[2] = {50, 0}, p2[2] = {50, -10}, d, az, rev;
    ASSERT_EQ(geoRhumbLine(&geoWGS84Sphere, p1, p2, &d, &az, &rev, 1), 1);
    double rho, nu;
    geoCalcRhoNu(50, &rho, &nu, &geoWGS84Sphere);
    EXPECT_NEAR(d, nu * std::cos(50 * kDeg) * 10 * kDeg, 1e-6);
    EXPECT_DOUBLE_EQ(az, 270);
    EXPECT_DOUBLE_EQ(rev, 90);
}

// Every ordered comparison with a NaN is false, so a limit check of the form "too large or too
// small" lets it through. Both line functions have to refuse it explicitly.
TEST(LineTest, NotANumberIsRefused) {
    double p1[3] = {NAN, 0, 0}, p2[3] = {1, 1, 0}, d = 1, a12 = 0, a21 = 0;
    EXPECT_EQ(geoVincenty(&geoWGS84Sphere, p1, p2, &d, &a12, &a21, 1), 0);
    EXPECT_EQ(geoRhumbLine(&geoWGS84Sphere, p1, p2, &d, &a12, &a21, 1), 0);
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
}
