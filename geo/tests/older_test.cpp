// The older build's per-projection interface against the same reference tables, and its own conventions.
#include <geo/geo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "reference_table.hpp"

// Callers hand these structs over by address, so size and member positions belong to the
// interface, and a changed packing or member order stops the build here. A size of 92 is not a
// multiple of 8, so GeoProjection cannot have eight-byte alignment.
static_assert(sizeof(GeoSpheroid) == 80);
static_assert(sizeof(GeoProjection) == 92);
static_assert(offsetof(GeoProjection, lat0) == 36 && offsetof(GeoProjection, units) == 76);
static_assert(offsetof(GeoProjection, convergenceSign) == 88);
static_assert(sizeof(GeoDMS) == 20);

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

// Takes the inverse flattening like the tables but stores the flattening, because mode 2 of this
// interface starts from a and f.
GeoSpheroid spheroid(double a, double rf) {
    GeoSpheroid s{};
    s.a = a;
    s.f = 1 / rf;
    geoInitializeSpheroid(2, &s);
    return s;
}

// Members not named here, among them units and convergenceSign, stay zero.
GeoProjection projection(int type, double lat0, double cm, double fe, double fn, double k0) {
    GeoProjection p{};
    p.type = type;
    p.lat0 = lat0;
    p.cm = cm;
    p.fe = fe;
    p.fn = fn;
    p.k0 = k0;
    return p;
}

/// One converter call with the constants the projection needs, set up the way a caller does.
struct Converter {
    // Own copies, because the constants below are worked out from exactly these values and every
    // later call passes them together. Changing p or s afterwards would leave the constants stale,
    // so build a new Converter instead.
    GeoProjection p;
    GeoSpheroid s;
    GeoTMConstants tm{};
    double d = 0;
    GeoLambertConstants lam{};
    GeoRSOConstants rso{};
    GeoNZMGConstants nz{};
    GeoStereoConstants st{};

    // Runs only the initialiser that the projection type needs. Type 7 has none: its converter
    // takes no constants and falls to the default.
    Converter(const GeoProjection& proj, const GeoSpheroid& sph, double p1, double p2, double gamma) : p(proj), s(sph) {
        switch (p.type) {
        case 1: geoInitializeTranMerc(&tm, &s); break;
        case 2:
        case 3:
            // The parallels are inputs inside the same struct that receives the constants, so they
            // must be in place before the initialiser runs. The same holds for gamma0 below.
            lam.P1 = p1;
            lam.P2 = p2;
            geoInitializeLambert(&lam, &p, &s);
            break;
        case 4:
            rso.gamma0 = gamma;
            geoInitializeRSO(&rso, &p, &s);
            break;
        case 5: geoInitializeNzMap(&nz); break;
        case 6: geoInitializeMercator(&d, &p, &s); break;
        case 8: geoInitializeStereo(&st, &p, &s); break;
        default: break;
        }
    }
    // Direction 2 goes from geographic to grid, direction 1 from grid to geographic, and the
    // caller passes both arrays either way. The result is 0 for success and 1 for a refusal, the
    // reverse of the terrakit calls, where 1 is success. An unknown type counts as a refusal.
    int operator()(int direction, int degrees, double geog[2], double grid[2], double* c, double* k) {
        switch (p.type) {
        case 1: return geoTransverseMercator(direction, degrees, geog, grid, c, k, &p, &s, &tm);
        case 2:
        case 3: return geoLambertConical(direction, degrees, geog, grid, c, k, &p, &s, &lam);
        case 4: return geoRectSkewOrtho(direction, degrees, geog, grid, c, k, &p, &s, &rso);
        case 5: return geoNewZealandMapGrid(direction, degrees, geog, grid, c, k, &p, &s, &nz);
        case 6: return geoMercator(direction, degrees, geog, grid, c, k, &p, &s, &d);
        case 7: return geoDutchStereoGraphic(direction, degrees, geog, grid, c, k, &p, &s);
        case 8: return geoStereoGraphicGeneric(direction, degrees, geog, grid, c, k, &p, &s, &st);
        default: return 1;
        }
    }
};

double angle_diff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

}  // namespace

// Runs every usable row twice, once in degrees and once in radians, forward and then inverse. The
// inverse starts from the reference grid values and not from the forward result, so errors in the
// two directions cannot hide each other.
TEST(OlderTableTest, ConvertersMatchTheReferencesInDegreesAndRadians) {
    const auto rows = geo_test::read_table("projections.csv");
    ASSERT_GT(rows.size(), 40u);
    geo_test::WorstError worst;
    // Counts the rows that were really converted, since the two skips below could otherwise empty
    // the test unnoticed.
    int checked = 0;
    for (const auto& r : rows) {
        const int type = static_cast<int>(r.num("type"));
        // The older build's own conventions: Lambert without k0, Mercator without longitude wrap.
        if (type == 3 && r.num("k0") != 1) continue;
        if (type == 6 && std::fabs(r.num("lon") - r.num("lon0")) > 180) continue;
        SCOPED_TRACE(r.text("id") + " (" + r.text("source") + ")");
        // Type 3 has a single standard parallel, so the latitude of origin is passed for both and
        // the table's parallel columns are not used.
        Converter conv(projection(type, r.num("lat0"), r.num("lon0"), r.num("fe"), r.num("fn"), r.num("k0")),
                       spheroid(r.num("a"), r.num("rf")), type == 3 ? r.num("lat0") : r.num("par1"),
                       type == 3 ? r.num("lat0") : r.num("par2"), r.num("gamma"));
        // Where its series differ from the current build's, the row may give this build's tolerance.
        const double tol_en = r.has("tol_older") ? r.num("tol_older") : r.num("tol_en");
        const double tol_ll = r.has("tol_older") ? r.num("tol_older") : r.num("tol_ll");
        for (int degrees : {1, 0}) {
            // Scales the table's degrees to the unit under test; dividing by it brings results
            // back to degrees.
            const double f = degrees ? 1.0 : kDeg;
            // The 7s mark outputs as untouched, which is how the refusal branch recognises that
            // nothing was written.
            double geog[2] = {r.num("lat") * f, r.num("lon") * f}, grid[2] = {7, 7}, c = 7, k = 7;
            double ref_grid[2] = {r.num("e"), r.num("n")}, back[2] = {7, 7};
            if (geo_test::forward_expect(r) == geo_test::Expect::Refusal) {
                // Outside the domain: 1, the outputs as they stood (a refused transverse Mercator
                // inverse gives 0, 0 as a diverged one does).
                EXPECT_EQ(conv(2, degrees, geog, grid, &c, &k), 1) << "forward answered " << grid[0] << " " << grid[1];
                EXPECT_EQ(grid[0], 7);
                EXPECT_EQ(c, 7);
                // A point refused going forward need not have refused grid values, so the inverse
                // is tried only where the row says so.
                if (geo_test::inverse_expect(r) == geo_test::Expect::Refusal) {
                    EXPECT_EQ(conv(1, degrees, back, ref_grid, &c, &k), 1)
                        << "inverse answered " << back[0] << " " << back[1];
                }
                continue;
            }
            ASSERT_EQ(conv(2, degrees, geog, grid, &c, &k), 0);
            const double de = std::max(std::fabs(grid[0] - r.num("e")), std::fabs(grid[1] - r.num("n")));
            worst.note("type " + r.text("type") + " grid (m)", de, r.text("id"));
            EXPECT_LE(de, tol_en) << degrees;
            if (r.has("conv")) {
                const double ref = type == 5 ? -r.num("conv") : r.num("conv");  // NZMG: the opposite sign
                // The convergence is not divided by f: it is compared in degrees in both passes,
                // even when the coordinates are in radians.
                EXPECT_LE(angle_diff(c, ref), r.num("tol_conv")) << c << " " << ref;
            }
            if (r.has("scale")) {
                EXPECT_LE(std::fabs(k - r.num("scale")), r.num("tol_scale"));
            }
            // Some rows convert forward but must be refused on the way back, in which case there
            // is no position to compare.
            if (geo_test::inverse_expect(r) == geo_test::Expect::Refusal) {
                EXPECT_EQ(conv(1, degrees, back, ref_grid, &c, &k), 1)
                    << "inverse answered " << back[0] << " " << back[1];
                continue;
            }
            ASSERT_EQ(conv(1, degrees, back, ref_grid, &c, &k), 0);
            // Turns the angular error into metres with a rounded earth radius: 1e-8 degree is
            // about 1.1 mm. The longitude goes through angle_diff to survive the change at 180
            // degrees, and is shortened by the cosine of the latitude.
            const double dlat = std::fabs(back[0] / f - r.num("lat")) * kDeg * 6.4e6;
            const double dlon = angle_diff(back[1] / f, r.num("lon")) * kDeg * 6.4e6 * std::cos(r.num("lat") * kDeg);
            worst.note("type " + r.text("type") + " inverse position (m)", std::max(dlat, dlon), r.text("id"));
            EXPECT_LE(std::max(dlat, dlon), tol_ll) << degrees;
        }
        ++checked;
    }
    EXPECT_GT(checked, 40);
    std::printf("%s", worst.report().c_str());
}

// Mode 2 derives e2 from the flattening and mode 1 the flattening from e2. Feeding the result of
// one into the other must return the flattening at the start.
TEST(OlderTest, SpheroidSetUpBothWays) {
    GeoSpheroid s{};
    s.a = 6378137;
    s.f = 1 / 298.257223563;
    geoInitializeSpheroid(2, &s);
    EXPECT_NEAR(s.e2, 0.0066943799901413165, 1e-18);
    GeoSpheroid t{};
    t.a = 6378137;
    t.e2 = s.e2;
    geoInitializeSpheroid(1, &t);
    EXPECT_NEAR(t.f, s.f, 1e-15);
}

// 151 lies two degrees west of the central meridian 153, so the easting falls below the false
// 500000. The southern latitude is taken off the false northing of 10000000. The round trip is
// compared on the grid, to 0.1 mm.
TEST(OlderTest, TransverseMercatorForwardAndBack) {
    GeoSpheroid s = spheroid(6378137, 298.257223563);
    Converter tm(projection(1, 0, 153, 500000, 10000000, 0.9996), s, 0, 0, 0);
    double g[2] = {-33, 151}, x[2], c, k, back[2];
    ASSERT_EQ(tm(2, 1, g, x, &c, &k), 0);
    EXPECT_NEAR(x[0], 313152.777, 0.001);
    EXPECT_NEAR(x[1], 6346936.496, 0.001);
    ASSERT_EQ(tm(1, 1, back, x, &c, &k), 0);
    double again[2];
    ASSERT_EQ(tm(2, 1, back, again, &c, &k), 0);
    EXPECT_NEAR(again[0], x[0], 1e-4);
    EXPECT_NEAR(again[1], x[1], 1e-4);
    double far[2] = {1e9, 1e9}, out[2] = {5, 5};
    EXPECT_EQ(tm(1, 1, out, far, &c, &k), 1);  // a diverged inverse: result 1 and the point 0, 0
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

// Two set-ups that differ only in k0, 0.99 against 1.0, must agree to the last bit. This is also
// why the table test skips type 3 rows with another scale factor.
TEST(OlderTest, LambertIgnoresTheScaleFactor) {
    GeoSpheroid s = spheroid(6378206.4, 294.978698213898);
    Converter a(projection(3, 18, -77, 250000, 150000, 0.99), s, 18, 18, 0);
    Converter b(projection(3, 18, -77, 250000, 150000, 1.0), s, 18, 18, 0);
    double g[2] = {17.5, -76}, x1[2], x2[2], c, k;
    ASSERT_EQ(a(2, 1, g, x1, &c, &k), 0);
    ASSERT_EQ(b(2, 1, g, x2, &c, &k), 0);
    EXPECT_EQ(x1[0], x2[0]);
    EXPECT_EQ(x1[1], x2[1]);
}

// Longitude 190 is taken as it stands and gives an easting of about 21150703 m. Wrapped to -170 it
// would come out near -18924313 m.
TEST(OlderTest, MercatorDoesNotWrapTheLongitude) {
    GeoSpheroid s = spheroid(6378137, 298.257223563);
    Converter m(projection(6, 0, 0, 0, 0, 1), s, 0, 0, 0);
    double g[2] = {10, 190}, x[2], c, k;
    ASSERT_EQ(m(2, 1, g, x, &c, &k), 0);
    EXPECT_NEAR(x[0], 6378137 * 190 * kDeg, 1e-6);
}

// Here 0 is success and -1 means that the iteration ran out. The last two arguments select the
// inverse problem and degrees. As in the terrakit call, a direct line of no length copies the
// start together with its height.
TEST(OlderTest, VincentyDirectOfNoDistanceAndIterationLimit) {
    GeoSpheroid s = spheroid(6378137, 298.257223563);
    double p1[3] = {1, 2, 3}, p2[3] = {0, 0, 0}, d = 0, a12 = 10, a21 = 0;
    EXPECT_EQ(geoVincenty(&s, p1, p2, &d, &a12, &a21, 0, 1), 0);
    EXPECT_EQ(p2[2], 3);
    double q1[3] = {0, 0, 0}, q2[3] = {0.5, 179.7, 0};
    EXPECT_EQ(geoVincenty(&s, q1, q2, &d, &a12, &a21, 1, 1), -1);  // 17 iterations are not enough here
    double r1[3] = {-37.95103341666667, 144.42486788888889, 0}, r2[3] = {-37.65282113888889, 143.92649552777778, 0};
    ASSERT_EQ(geoVincenty(&s, r1, r2, &d, &a12, &a21, 1, 1), 0);
    EXPECT_NEAR(d, 54972.271, 0.01);
    // Only 1 asks for the inverse problem: any other value is the direct one (to the same end point).
    const double az = a12;
    for (int flag : {2, -1}) {
        double end[3] = {0, 0, 0}, dist = d, fwd = az, back = 0;
        ASSERT_EQ(geoVincenty(&s, r1, end, &dist, &fwd, &back, flag, 1), 0) << flag;
        EXPECT_NEAR(end[0], r2[0], 1e-9) << flag;
        EXPECT_NEAR(end[1], r2[1], 1e-9) << flag;
        EXPECT_NEAR(back, a21, 1e-7) << flag;
    }
}

// Degrees are padded to three places and minutes to two. The degree sign is the single byte with
// octal value 370, not a UTF-8 sequence. With one decimal 3.25 prints as 3.2, because it is exact
// in binary and the tie goes to the even digit.
TEST(OlderTest, FormatsWithItsOwnDecimalsAndDegreeSign) {
    GeoDMS d{};
    d.lDegrees = 5;
    d.lMinutes = 7;
    d.dSeconds = 3.25;
    d.cHemisphere = 'E';
    char out[32];
    geoFormatDMS(&d, 1, out);
    EXPECT_EQ(std::string(out), std::string("  5\370 7'") + " 3.2\"E");
    geoFormatDMS(&d, 3, out);
    EXPECT_EQ(std::string(out), std::string("  5\370 7'") + " 3.250\"E");
    for (int other : {4, -1}) {  // the seconds text is empty, the rest is printed
        geoFormatDMS(&d, other, out);
        EXPECT_EQ(std::string(out), std::string("  5\370 7'") + "\"E") << other;
    }
}

// geoCalcRhoNu leaves k0 squared times rho times nu in the spheroid's scratch member, and
// geoArcToChord is then given the same spheroid. Keep this order, and call geoCalcRhoNu again when
// the latitude changes.
TEST(OlderTest, RhoNuKeepsTheRadiusTermForArcToChord) {
    GeoSpheroid s = spheroid(6378137, 298.257223563);
    GeoProjection p = projection(1, 0, 3, 500000, 0, 0.9996);
    double rho, nu;
    geoCalcRhoNu(50, 1, &rho, &nu, &s, &p);
    EXPECT_NEAR(s.scratch, 0.9996 * 0.9996 * rho * nu, 1);
    double t12, t21;
    geoArcToChord(600000, 5500000, 600000, 5510000, &t12, &t21, &p, &s);
    // The result is in degrees, hence the 3600 for seconds of arc. By hand: 10000 m of northing
    // times three times the 100000 m distance from the central meridian, divided by 6 * 4.07e13,
    // is 1.23e-5 radians or about 2.5 seconds.
    EXPECT_NEAR(t12 * 3600, -2.54, 0.02);
}

// The same point is shifted once in degrees and once in radians, with the height in metres both
// times. The names are passed as separate arguments here, and the seven parameters are zero.
TEST(OlderTest, NorwegianPathTakesRadiansToo) {
    GeoSpheroid w = spheroid(6378137, 298.257223563), i = spheroid(6378388, 297);
    double params[7] = {0, 0, 0, 0, 0, 0, 0};
    double in_d[3] = {60, 5, 10}, in_r[3] = {60 * kDeg, 5 * kDeg, 10}, out_d[3], out_r[3];
    geoDatumShift(in_d, out_d, &w, &i, params, "WGS 84", "ED 50 NORWAY", 1, 0);
    geoDatumShift(in_r, out_r, &w, &i, params, "WGS 84", "ED 50 NORWAY", 0, 0);
    EXPECT_NEAR(out_r[0] / kDeg, out_d[0], 1e-12);
    EXPECT_NEAR(out_r[1] / kDeg, out_d[1], 1e-12);
    // Guards against two results that agree only because nothing was shifted; 1e-5 degree is about
    // 1.1 m.
    EXPECT_GT(std::fabs(out_d[0] - 60), 1e-5);
}

// The rotation matrices are state held by the library: geoGetBodyToNavMatrix sets one, and later
// rotate calls use whatever was set last. Calls that depend on a matrix must therefore follow the
// call that sets it, with no other set-up in between.
TEST(OlderTest, RotationsAndTargetPlacement) {
    geoGetBodyToNavMatrix(0, 0, 90, 1);
    double n[3];
    // With the third angle at 90 degrees, 10 along the second body axis turns into 10 along the
    // first navigation axis. Flag 1 in the next call applies the opposite rotation and brings it
    // back.
    geoRotateFromBodyToNav(0, 0, 10, 0, n);
    EXPECT_NEAR(n[0], 10, 1e-12);
    geoRotateFromBodyToNav(1, n[0], n[1], n[2], n);
    EXPECT_NEAR(n[1], 10, 1e-12);
    GeoSpheroid s = spheroid(6378137, 298.257223563);
    double out[3];
    // An offset of 100 on the second axis with the same 90 degrees points due east, so the
    // latitude stays at 60 and the longitude grows.
    geoGetTargetCoordFromRef(60, 5, 0, s, out, 0, 100, 0, 0, 0, 90, 1);
    EXPECT_NEAR(out[0], 60, 1e-6);
    EXPECT_GT(out[1], 5);
    // The placement goes through the library's matrices: they now hold its attitude and position.
    geoRotateFromBodyToNav(0, 0, 100, 0, n);
    EXPECT_NEAR(n[0], 100, 1e-9);
    EXPECT_NEAR(n[1], 0, 1e-9);
    double ecef[3];
    // No call here sets the navigation-to-earth matrix; it comes from the placement above. The
    // expected vector is the ellipsoid normal at that position, roughly 0.498, 0.044, 0.866.
    geoRotateFromNavToEarth(0, 0, 0, 1, ecef);  // "up" at 60 N, 5 E
    EXPECT_NEAR(ecef[0], std::cos(60 * kDeg) * std::cos(5 * kDeg), 1e-12);
    EXPECT_NEAR(ecef[1], std::cos(60 * kDeg) * std::sin(5 * kDeg), 1e-12);
    EXPECT_NEAR(ecef[2], std::sin(60 * kDeg), 1e-12);
}

// Ordinals start at 1 while the array starts at 0, so index 37 holds ordinal 38. The entries are
// stored as a general function pointer type, and a caller must cast one back to its real signature
// before calling it. An ordinal past the end, such as 62, yields null.
TEST(OlderTest, OrdinalTableListsAllSixtyOneExports) {
    int n = 0;
    const GeoOrdinal* t = geoOrdinalTable(&n);
    ASSERT_EQ(n, 61);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(t[i].ordinal, i + 1);
        EXPECT_NE(t[i].entry, nullptr);
    }
    EXPECT_STREQ(t[37].name, "geoVersion");
    EXPECT_EQ(geoGetProcByOrdinal(40), reinterpret_cast<void (*)(void)>(geoDegToDMS));
    EXPECT_EQ(geoGetProcByOrdinal(62), nullptr);
    EXPECT_STREQ(geoVersion(), "1.76.02");
}

// Covers the same line and datum tables through this interface, with the lines in degrees and in
// radians and only the inverse problem solved.
TEST(OlderTableTest, LinesAndShiftsMatchTheReferences) {
    geo_test::WorstError worst;
    for (const auto& r : geo_test::read_table("geodesics.csv")) {
        SCOPED_TRACE(r.text("id") + " (" + r.text("source") + ")");
        GeoSpheroid s = spheroid(r.num("a"), r.num("rf"));
        GeoRhumbConstants rc{};
        // The rhumb line needs these constants for the row's spheroid, so they are prepared before
        // the first call and shared by both passes.
        geoInitializeRhumbLine(&rc, &s);
        const bool vincenty = r.text("kind") == "vincenty";
        for (int degrees : {1, 0}) {
            const double f = degrees ? 1.0 : kDeg;
            double p1[3] = {r.num("lat1") * f, r.num("lon1") * f, 0}, p2[3] = {r.num("lat2") * f, r.num("lon2") * f, 0};
            double d = 0, a12 = 0, a21 = 0;
            const int rc1 = vincenty ? geoVincenty(&s, p1, p2, &d, &a12, &a21, 1, degrees)
                                     : geoRhumbLine(&s, p1, p2, &d, &a12, &a21, 1, degrees, &rc);
            if (rc1 != 0) {
                // The older build stops Vincenty's iteration after 17 passes: long lines may fail.
                EXPECT_TRUE(vincenty) << "rhumb line failed";
                continue;
            }
            worst.note(r.text("kind") + " distance (m)", std::fabs(d - r.num("distance")), r.text("id"));
            EXPECT_LE(std::fabs(d - r.num("distance")), r.num("tol_dist"));
            // Unlike the convergence of the converters, azimuths come back in the caller's unit
            // and have to be divided by f.
            EXPECT_LE(angle_diff(a12 / f, r.num("az12")), r.num("tol_az"));
            EXPECT_LE(angle_diff(a21 / f, r.num("az21")), r.num("tol_az"));
        }
    }
    for (const auto& r : geo_test::read_table("datums.csv")) {
        // The other kinds in this table exercise calls with different arguments, so only the
        // seven-parameter rows apply.
        if (r.text("kind") != "helmert") continue;
        SCOPED_TRACE(r.text("id"));
        GeoSpheroid s1 = spheroid(r.num("a1"), r.num("rf1")), s2 = spheroid(r.num("a2"), r.num("rf2"));
        double params[7] = {r.num("rx"), r.num("ry"), r.num("rz"), r.num("dx"), r.num("dy"), r.num("dz"), r.num("k")};
        double in[3] = {r.num("in1"), r.num("in2"), r.num("in3")}, out[3];
        // The names "A" and "B" are neutral on purpose, since a Norwegian name would select the
        // other path. The parameters go in as rotations, translations and scale.
        geoDatumShift(in, out, &s1, &s2, params, "A", "B", 1, static_cast<int>(r.num("reverse")));
        // Horizontal error only. The height is already in metres and is held against the same
        // tolerance separately.
        const double err = std::hypot((out[0] - r.num("out1")) * kDeg * 6.4e6,
                                      angle_diff(out[1], r.num("out2")) * kDeg * 6.4e6 * std::cos(out[0] * kDeg));
        worst.note("helmert (m)", std::max(err, std::fabs(out[2] - r.num("out3"))), r.text("id"));
        EXPECT_LE(err, r.num("tol"));
        EXPECT_LE(std::fabs(out[2] - r.num("out3")), r.num("tol"));
    }
    std::printf("%s", worst.report().c_str());
}

// A failed inverse reports 1 and leaves the 7s standing, unlike the transverse Mercator, which
// writes 0, 0. The round trip that follows uses the same Converter, showing that a failure does
// not spoil its constants.
TEST(OlderTest, NewZealandMapGridInverseFarOutsideFailsAndLeavesTheOutputs) {
    Converter conv(projection(5, -41, 173, 2510000, 6023150, 1), spheroid(6378388, 297), 0, 0, 0);
    double grid[2] = {2510000, 6023150 + 2400e3}, geog[2] = {7, 7}, c = 7, k = 7;  // 2400 km north
    EXPECT_EQ(conv(1, 1, geog, grid, &c, &k), 1);
    EXPECT_EQ(geog[0], 7);
    EXPECT_EQ(c, 7);
    double auckland[2] = {-36.85, 174.76}, x[2];
    ASSERT_EQ(conv(2, 1, auckland, x, &c, &k), 0);
    EXPECT_EQ(conv(1, 1, geog, x, &c, &k), 0);
    EXPECT_NEAR(geog[0], -36.85, 1e-8);
}
