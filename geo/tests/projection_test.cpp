// The eight projection workers against the reference tables (PROJ, GeographicLib, published examples).
#include <gtest/gtest.h>
#include <terrakit/terrakit.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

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

Projection projection_of(const geo_test::Row& r) {
    Projection p{};
    p.lType = static_cast<int32_t>(r.num("type"));
    p.dLatOrigin = r.num("lat0");
    p.dCMeridian = r.num("lon0");
    p.dFalseE = r.num("fe");
    p.dFalseN = r.num("fn");
    p.dCSFact = r.num("k0");
    p.ProjectionExtra.Lambert.dParallel1 = r.num("par1");
    p.ProjectionExtra.Lambert.dParallel2 = r.num("par2");
    p.ProjectionExtra.RSO.dGamma = r.num("gamma");
    return p;
}

GeoProjectionWorker worker_of(int type) {
    switch (type) {
    case 1: return geoTransverseMercator;
    case 2:
    case 3: return geoLambertConical;
    case 4: return geoRectSkewOrtho;
    case 5: return geoNewZealandMapGrid;
    case 6: return geoMercator;
    case 7: return geoDutchStereoGraphic;
    case 8: return geoStereoGraphicGeneric;
    default: return nullptr;
    }
}

double angle_diff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

Projection nzmg() {
    Projection p{};
    p.lType = 5;
    p.dLatOrigin = -41;
    p.dCMeridian = 173;
    p.dFalseE = 2510000;
    p.dFalseN = 6023150;
    p.dCSFact = 1;
    return p;
}

/// A refusal: result 0 with the library's error number, the outputs left as they stood.
void expect_refused(GeoProjectionWorker w, int direction, const double in[2], const Projection& p, const Spheroid& s) {
    double geog[2] = {7, 7}, grid[2] = {7, 7}, conv = 7, scale = 7;
    double* from = direction == 2 ? geog : grid;
    from[0] = in[0];
    from[1] = in[1];
    geoSetErrorNo(0);
    const int rc = w(direction, geog, grid, &conv, &scale, &p, &s);
    EXPECT_EQ(rc, 0) << (direction == 2 ? "forward" : "inverse") << " answered " << geog[0] << " " << geog[1] << " / "
                     << grid[0] << " " << grid[1];
    if (rc != 0) return;
    // Outside the domain ("Parameter out of range"), or no answer found there ("Conversion failed").
    EXPECT_TRUE(geoGetErrorNo() == GEO_ERR_PARAMETER || geoGetErrorNo() == GEO_ERR_CONVERSION) << geoGetErrorNo();
    const double* to = direction == 2 ? grid : geog;
    EXPECT_EQ(to[0], 7);
    EXPECT_EQ(to[1], 7);
    EXPECT_EQ(conv, 7);
    EXPECT_EQ(scale, 7);
}

}  // namespace

TEST(ProjectionTableTest, EveryProjectionMatchesTheReferencesBothWaysAndRefusesOutsideItsDomain) {
    const auto rows = geo_test::read_table("projections.csv");
    ASSERT_GT(rows.size(), 40u);
    geo_test::WorstError worst;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text("id") + " (" + r.text("source") + ")");
        const Spheroid s = spheroid(r.num("a"), r.num("rf"));
        const Projection p = projection_of(r);
        GeoProjectionWorker w = worker_of(p.lType);
        ASSERT_NE(w, nullptr);
        const double lat = r.num("lat"), lon = r.num("lon");
        const double point[2] = {lat, lon}, ref_grid[2] = {r.num("e"), r.num("n")};

        if (geo_test::forward_expect(r) == geo_test::Expect::Refusal) {
            expect_refused(w, 2, point, p, s);
            if (geo_test::inverse_expect(r) == geo_test::Expect::Refusal) expect_refused(w, 1, ref_grid, p, s);
            continue;
        }
        double geog[2] = {lat, lon}, grid[2] = {0, 0}, conv = 0, scale = 0;
        if (w(2, geog, grid, &conv, &scale, &p, &s) != 1) {
            ADD_FAILURE() << "forward failed";
            continue;
        }
        const double de = std::fabs(grid[0] - r.num("e")), dn = std::fabs(grid[1] - r.num("n"));
        worst.note("type " + r.text("type") + " grid (m)", std::max(de, dn), r.text("id"));
        EXPECT_LE(de, r.num("tol_en"));
        EXPECT_LE(dn, r.num("tol_en"));
        if (r.has("conv") && r.has("tol_conv")) {
            const double dc = angle_diff(conv, r.num("conv"));
            worst.note("type " + r.text("type") + " convergence (deg)", dc, r.text("id"));
            EXPECT_LE(dc, r.num("tol_conv")) << "convergence " << conv << " reference " << r.num("conv");
        }
        if (r.has("scale") && r.has("tol_scale")) {
            const double dk = std::fabs(scale - r.num("scale"));
            worst.note("type " + r.text("type") + " scale", dk, r.text("id"));
            EXPECT_LE(dk, r.num("tol_scale")) << "scale " << scale << " reference " << r.num("scale");
        }

        // Inverse from the reference grid point; the error as a distance on the ground.
        if (geo_test::inverse_expect(r) == geo_test::Expect::Refusal) {
            expect_refused(w, 1, ref_grid, p, s);
            continue;
        }
        double back[2] = {0, 0}, from_grid[2] = {ref_grid[0], ref_grid[1]}, c2 = 0, k2 = 0;
        if (w(1, back, from_grid, &c2, &k2, &p, &s) != 1) {
            ADD_FAILURE() << "inverse failed";
            continue;
        }
        double rho, nu;
        geoCalcRhoNu(lat, &rho, &nu, &s);
        const double dlat = std::fabs(back[0] - lat) * kDeg * rho;
        const double dlon = angle_diff(back[1], lon) * kDeg * nu * std::cos(lat * kDeg);
        worst.note("type " + r.text("type") + " inverse position (m)", std::max(dlat, dlon), r.text("id"));
        EXPECT_LE(dlat, r.num("tol_ll")) << "latitude " << back[0];
        EXPECT_LE(dlon, r.num("tol_ll")) << "longitude " << back[1];
    }
    std::printf("%s", worst.report().c_str());
}

TEST(ProjectionTest, TransverseMercatorOnTheCentralMeridianGivesFalseEastingAndK0) {
    const Spheroid s = spheroid(6378137, 298.257223563);
    Projection p{};
    p.lType = 1;
    p.dCMeridian = 3;
    p.dLatOrigin = 49;
    p.dFalseE = 500000;
    p.dFalseN = -100000;
    p.dCSFact = 0.9996;
    double geog[2] = {60, 3}, grid[2], conv = 1, scale = 0;
    ASSERT_EQ(geoTransverseMercator(2, geog, grid, &conv, &scale, &p, &s), 1);
    EXPECT_DOUBLE_EQ(grid[0], 500000);
    EXPECT_EQ(conv, 0);
    EXPECT_DOUBLE_EQ(scale, 0.9996);
    double back[2];
    ASSERT_EQ(geoTransverseMercator(1, back, grid, &conv, &scale, &p, &s), 1);
    EXPECT_NEAR(back[0], 60, 1e-9);
    EXPECT_NEAR(back[1], 3, 1e-12);
}

TEST(ProjectionTest, LambertWithEqualParallelsBehavesAsOneParallel) {
    const Spheroid s = spheroid(6378206.4, 294.978698213898);
    Projection one{};
    one.lType = 3;
    one.dLatOrigin = 18;
    one.dCMeridian = -77;
    one.dFalseE = 250000;
    one.dFalseN = 150000;
    one.dCSFact = 1;
    Projection two = one;
    two.lType = 2;
    two.ProjectionExtra.Lambert.dParallel1 = two.ProjectionExtra.Lambert.dParallel2 = 18;
    double g[2] = {17.5, -76.5}, a[2], b[2], c1, c2, k1, k2;
    ASSERT_EQ(geoLambertConical(2, g, a, &c1, &k1, &one, &s), 1);
    ASSERT_EQ(geoLambertConical(2, g, b, &c2, &k2, &two, &s), 1);
    EXPECT_NEAR(a[0], b[0], 1e-6);
    EXPECT_NEAR(a[1], b[1], 1e-6);
    EXPECT_NEAR(c1, c2, 1e-12);
}

TEST(ProjectionTest, LambertOneParallelOnTheEquatorIsRefused) {
    const Spheroid s = spheroid(6378137, 298.257223563);
    Projection p{};
    p.lType = 3;
    p.dCSFact = 1;
    double g[2] = {1, 1}, x[2] = {7, 7}, c = 0, k = 0;
    EXPECT_EQ(geoLambertConical(2, g, x, &c, &k, &p, &s), 0);
    EXPECT_EQ(x[0], 7);  // outputs left as they stood
}

TEST(ProjectionTest, MercatorWrapsTheLongitudeDifference) {
    const Spheroid s = spheroid(6378137, 298.257223563);
    Projection p{};
    p.lType = 6;
    p.dCMeridian = 0;
    double g1[2] = {10, 190}, g2[2] = {10, -170}, a[2], b[2], c, k;
    ASSERT_EQ(geoMercator(2, g1, a, &c, &k, &p, &s), 1);
    ASSERT_EQ(geoMercator(2, g2, b, &c, &k, &p, &s), 1);
    EXPECT_DOUBLE_EQ(a[0], b[0]);
}

TEST(ProjectionTest, MercatorRefusesThePolesAndAnswersNextToThem) {
    // The poles lie at infinity; tan phi of 90 degrees in radians rounds to a finite number.
    const Spheroid s = spheroid(6378137, 298.257223563);
    Projection p{};
    p.lType = 6;
    for (double lat : {90.0, -90.0}) {
        double g[2] = {lat, 10}, x[2] = {7, 7}, c = 7, k = 7;
        geoSetErrorNo(0);
        EXPECT_EQ(geoMercator(2, g, x, &c, &k, &p, &s), 0) << lat;
        EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
        EXPECT_EQ(x[1], 7);
        double near[2] = {std::nextafter(lat, 0.0), 10};
        ASSERT_EQ(geoMercator(2, near, x, &c, &k, &p, &s), 1) << lat;
        EXPECT_GT(std::fabs(x[1]), 2e8);
    }
}

TEST(ProjectionTest, NzmgOriginGivesFalseOriginAndNoConvergence) {
    const Spheroid s = spheroid(6378388, 297);
    const Projection p = nzmg();
    double g[2] = {-41, 173}, x[2], c = 1, k = 0;
    ASSERT_EQ(geoNewZealandMapGrid(2, g, x, &c, &k, &p, &s), 1);
    EXPECT_DOUBLE_EQ(x[0], 2510000);
    EXPECT_DOUBLE_EQ(x[1], 6023150);
    EXPECT_EQ(c, 0);
    EXPECT_FALSE(std::signbit(c));  // 0, not -0
}

TEST(ProjectionTest, StereographicPointsJustNorthOfTheOriginComeBackExactly) {
    // A grid point 1 mm north of the origin is converted as it is (no substitute northing).
    const Spheroid s = spheroid(6377397.155, 299.1528128);
    Projection p{};
    p.lType = 8;
    p.dLatOrigin = 52.156160555555555;
    p.dCMeridian = 5.387638888888889;
    p.dFalseE = 155000;
    p.dFalseN = 463000;
    p.dCSFact = 0.9999079;
    double grid[2] = {156000, 463000.001}, geog[2], c, k, again[2];
    ASSERT_EQ(geoStereoGraphicGeneric(1, geog, grid, &c, &k, &p, &s), 1);
    ASSERT_EQ(geoStereoGraphicGeneric(2, geog, again, &c, &k, &p, &s), 1);
    EXPECT_NEAR(again[0], grid[0], 1e-6);
    EXPECT_NEAR(again[1], grid[1], 1e-6);
    EXPECT_GT(c, 0);  // east of the origin meridian in the north: positive convergence
    // On the origin meridian there is none: 0, and not -0.
    double on[2] = {155000, 463000.001};
    ASSERT_EQ(geoStereoGraphicGeneric(1, geog, on, &c, &k, &p, &s), 1);
    EXPECT_NEAR(c, 0, 1e-12);
    EXPECT_FALSE(std::signbit(c));
}

TEST(ProjectionTest, NotANumberIsRefusedByEveryWorker) {
    const Spheroid s = spheroid(6378137, 298.257223563);
    for (int type = 1; type <= 8; ++type) {
        Projection p{};
        p.lType = type;
        p.dLatOrigin = 40;
        p.dCSFact = 1;
        p.ProjectionExtra.Lambert.dParallel1 = 35;
        p.ProjectionExtra.Lambert.dParallel2 = 45;
        p.ProjectionExtra.RSO.dGamma = 10;
        double g[2] = {NAN, 1}, x[2] = {INFINITY, 0}, c = 0, k = 0;
        EXPECT_EQ(worker_of(type)(2, g, x, &c, &k, &p, &s), 0) << type;
        EXPECT_EQ(worker_of(type)(1, g, x, &c, &k, &p, &s), 0) << type;
        EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
    }
}

TEST(ProjectionTest, NzmgInverseGivesPlacesOfNewZealandBackFromTheirGrid) {
    // The North, South, Stewart and Chatham Islands: the answer's forward gives the grid point back.
    const Spheroid s = spheroid(6378388, 297);
    const Projection p = nzmg();
    const double places[][2] = {{-34.43, 172.68}, {-36.85, 174.76}, {-41.29, 174.78},  {-43.53, 172.64},
                                {-46.9, 168.1},   {-47.29, 167.5},  {-43.95, -176.56}, {-37.7, 178.55}};
    for (const auto& place : places) {
        double g[2] = {place[0], place[1]}, x[2], c, k, back[2], again[2];
        ASSERT_EQ(geoNewZealandMapGrid(2, g, x, &c, &k, &p, &s), 1);
        ASSERT_EQ(geoNewZealandMapGrid(1, back, x, &c, &k, &p, &s), 1) << place[0] << " " << place[1];
        ASSERT_EQ(geoNewZealandMapGrid(2, back, again, &c, &k, &p, &s), 1);
        EXPECT_LT(std::hypot(again[0] - x[0], again[1] - x[1]), 2e-4) << place[0] << " " << place[1];
    }
}

TEST(ProjectionTest, NzmgInverseFailsWhereItsAnswerDoesNotGiveTheGridPointBack) {
    // 2300-2500 km from the origin the two Newton steps often do not converge and the answer may
    // lie hundreds of degrees off: every answer given there must map back onto its grid point,
    // and the others fail and leave the outputs. At Campbell Island the series agree to
    // centimetres only, and the grid's answer there is still given.
    const Spheroid s = spheroid(6378388, 297);
    const Projection p = nzmg();
    double campbell[2] = {-52.55, 169.15}, cx[2], back[2], c, k;
    ASSERT_EQ(geoNewZealandMapGrid(2, campbell, cx, &c, &k, &p, &s), 1);
    ASSERT_EQ(geoNewZealandMapGrid(1, back, cx, &c, &k, &p, &s), 1);
    EXPECT_NEAR(back[0], campbell[0], 1e-5);
    EXPECT_NEAR(back[1], campbell[1], 1e-5);
    int refused = 0;
    for (double r : {2300e3, 2400e3, 2500e3}) {
        for (int bearing = 0; bearing < 360; bearing += 30) {
            double x[2] = {p.dFalseE + r * std::sin(bearing * kDeg), p.dFalseN + r * std::cos(bearing * kDeg)};
            double g[2] = {7, 7}, conv = 7, scale = 7;
            geoSetErrorNo(0);
            if (geoNewZealandMapGrid(1, g, x, &conv, &scale, &p, &s) == 1) {
                double again[2];
                ASSERT_EQ(geoNewZealandMapGrid(2, g, again, &c, &k, &p, &s), 1);
                EXPECT_LT(std::hypot(again[0] - x[0], again[1] - x[1]), 1.0) << x[0] << " " << x[1];
                continue;
            }
            ++refused;
            EXPECT_EQ(geoGetErrorNo(), GEO_ERR_CONVERSION);
            EXPECT_EQ(g[0], 7);
            EXPECT_EQ(g[1], 7);
            EXPECT_EQ(conv, 7);
            EXPECT_EQ(scale, 7);
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(ProjectionTest, RsoTakesEpsgHotineParametersThroughTheNaturalOrigin) {
    // EPSG's Hotine (variant A) example, Timbalai 1948 / RSO Borneo: projection centre 4 N 115 E,
    // azimuth of the initial line 53 18 56.9537, rectification angle 53 07 48.3685, k 0.99984,
    // Everest 1830 (1967); the point 5 23 14.1129 N, 115 48 19.8196 E lies at E 679245.73,
    // N 596562.78 (PROJ omerc: 679245.733526, 596562.783871). The record holds the natural origin
    // instead: its longitude lambda0 = lambdac - asin(G tan gamma0) / B, with EPSG's
    // B = sqrt(1 + e^2 cos^4 phic / (1 - e^2)), D = B sqrt(1 - e^2) / (cos phic sqrt(1 - e^2 sin^2 phic)),
    // F = D + sqrt(D^2 - 1), G = (F - 1/F) / 2, gamma0 = asin(sin alphac / D); and as its skew
    // azimuth the rectification angle.
    const double a = 6377298.556, rf = 300.8017, f = 1 / rf, e2 = f * (2 - f);
    const double phic = 4 * kDeg, lonc = 115, alphac = 53.31582047222222, gammac = 53.13010236111111;
    const double B = std::sqrt(1 + e2 * std::pow(std::cos(phic), 4) / (1 - e2));
    const double D = B * std::sqrt(1 - e2) / (std::cos(phic) * std::sqrt(1 - e2 * std::sin(phic) * std::sin(phic)));
    const double F = D + std::sqrt(D * D - 1), G = (F - 1 / F) / 2, gamma0 = std::asin(std::sin(alphac * kDeg) / D);
    const double lon0 = lonc - std::asin(G * std::tan(gamma0)) / B / kDeg;
    EXPECT_NEAR(lon0, 109.68552020297579, 1e-12);  // 109 41 07.87273

    const Spheroid s = spheroid(a, rf);
    Projection p{};
    p.lType = 4;
    p.dLatOrigin = 4;
    p.dCMeridian = lon0;
    p.dCSFact = 0.99984;
    p.ProjectionExtra.RSO.dGamma = gammac;
    const double point[2] = {5.387253583333334, 115.80550544444444};
    double g[2] = {point[0], point[1]}, x[2], c, k;
    ASSERT_EQ(geoRectSkewOrtho(2, g, x, &c, &k, &p, &s), 1);
    EXPECT_NEAR(x[0], 679245.733526, 5e-4);
    EXPECT_NEAR(x[1], 596562.783871, 5e-4);
    double back[2];
    ASSERT_EQ(geoRectSkewOrtho(1, back, x, &c, &k, &p, &s), 1);
    EXPECT_NEAR(back[0], point[0], 1e-11);
    EXPECT_NEAR(back[1], point[1], 1e-11);

    // EPSG's centre longitude and azimuth entered as they are put the point some 590 km off.
    Projection wrong = p;
    wrong.dCMeridian = lonc;
    wrong.ProjectionExtra.RSO.dGamma = alphac;
    ASSERT_EQ(geoRectSkewOrtho(2, g, x, &c, &k, &wrong, &s), 1);
    EXPECT_GT(std::hypot(x[0] - 679245.73, x[1] - 596562.78), 580e3);
}

TEST(ProjectionTest, PolarStereographicScaleIsThatOfItsParallels) {
    // A conformal projection centred on the pole maps each parallel to a circle: its scale is the
    // circle's radius over the parallel's, rho sqrt(1 - e^2 sin^2 phi) / (a cos phi), k0 at the pole.
    const Spheroid s = spheroid(6378137, 298.257223563);
    Projection p{};
    p.lType = 8;
    p.dLatOrigin = 90;
    p.dFalseE = 2000000;
    p.dFalseN = 2000000;
    p.dCSFact = 0.994;
    for (double lat : {60.0, 85.0, 89.9, 89.99}) {
        double g[2] = {lat, 30}, x[2], c, k;
        ASSERT_EQ(geoStereoGraphicGeneric(2, g, x, &c, &k, &p, &s), 1);
        const double sp = std::sin(lat * kDeg);
        const double parallel = std::hypot(x[0] - p.dFalseE, x[1] - p.dFalseN) *
                                std::sqrt(1 - s.dEccentricity2 * sp * sp) / (s.dSMAxis * std::cos(lat * kDeg));
        EXPECT_NEAR(k, parallel, 1e-8 * parallel) << lat;
        EXPECT_NEAR(c, 30, 1e-12) << lat;  // grid north is the origin meridian
        double back[2], c2, k2;
        ASSERT_EQ(geoStereoGraphicGeneric(1, back, x, &c2, &k2, &p, &s), 1);
        EXPECT_NEAR(k2, parallel, 1e-8 * parallel) << lat;
    }
    double pole[2] = {90, 0}, x[2], c, k;
    ASSERT_EQ(geoStereoGraphicGeneric(2, pole, x, &c, &k, &p, &s), 1);
    EXPECT_NEAR(k, 0.994, 1e-12);
    double origin[2] = {p.dFalseE, p.dFalseN}, g[2];
    ASSERT_EQ(geoStereoGraphicGeneric(1, g, origin, &c, &k, &p, &s), 1);
    EXPECT_EQ(g[0], 90);
    EXPECT_NEAR(k, 0.994, 1e-12);
}

TEST(ProjectionTest, CoordinatesAreTheSameWithoutConvergenceAndScale) {
    // A caller that asks for neither gets the same coordinates to the bit, both ways.
    const auto rows = geo_test::read_table("projections.csv");
    for (const auto& r : rows) {
        if (geo_test::forward_expect(r) == geo_test::Expect::Refusal) continue;
        SCOPED_TRACE(r.text("id"));
        const Spheroid s = spheroid(r.num("a"), r.num("rf"));
        const Projection p = projection_of(r);
        GeoProjectionWorker w = worker_of(p.lType);
        double g[2] = {r.num("lat"), r.num("lon")}, x1[2], x2[2], c, k;
        ASSERT_EQ(w(2, g, x1, &c, &k, &p, &s), 1);
        ASSERT_EQ(w(2, g, x2, nullptr, nullptr, &p, &s), 1);
        EXPECT_EQ(std::memcmp(x1, x2, sizeof x1), 0);
        if (geo_test::inverse_expect(r) == geo_test::Expect::Refusal) continue;
        double b1[2], b2[2];
        ASSERT_EQ(w(1, b1, x1, &c, &k, &p, &s), 1);
        ASSERT_EQ(w(1, b2, x1, nullptr, nullptr, &p, &s), 1);
        EXPECT_EQ(std::memcmp(b1, b2, sizeof b1), 0);
    }
}

TEST(ProjectionTest, ConvergenceAndScaleAreTheDirectionAndStretchOfTheMeridiansImage) {
    // On a conformal grid the meridian's image runs at the convergence west of grid north and is
    // stretched by the scale: both from the forward alone, by central differences along the
    // meridian extrapolated from two steps (to some 1e-10 degrees and 1e-11). Transverse Mercator
    // and the Dutch polynomial give theirs by series of their own, not from their forward, and so
    // does the New Zealand grid far outside New Zealand (a row without the reference's factors).
    const auto rows = geo_test::read_table("projections.csv");
    int checked = 0;
    for (const auto& r : rows) {
        const int type = static_cast<int>(r.num("type"));
        if (type == 1 || type == 7 || !r.has("scale")) continue;
        if (geo_test::forward_expect(r) == geo_test::Expect::Refusal) continue;
        SCOPED_TRACE(r.text("id"));
        const Spheroid s = spheroid(r.num("a"), r.num("rf"));
        const Projection p = projection_of(r);
        GeoProjectionWorker w = worker_of(type);
        const double lat = r.num("lat"), lon = r.num("lon");
        double g[2] = {lat, lon}, x[2], conv, scale;
        ASSERT_EQ(w(2, g, x, &conv, &scale, &p, &s), 1);
        const double h = std::min(1e-3, (90 - std::fabs(lat)) / 1000);  // degrees of latitude
        if (h <= 0) continue;                                           // a pole has no meridian
        auto central = [&](double step, double d[2]) {
            double north[2] = {lat + step, lon}, south[2] = {lat - step, lon}, xn[2], xs[2];
            ASSERT_EQ(w(2, north, xn, nullptr, nullptr, &p, &s), 1);
            ASSERT_EQ(w(2, south, xs, nullptr, nullptr, &p, &s), 1);
            for (int i = 0; i < 2; ++i) d[i] = (xn[i] - xs[i]) / (2 * step);
        };
        double d1[2], d2[2];
        central(h, d1);
        central(h / 2, d2);
        const double de = (4 * d2[0] - d1[0]) / 3, dn = (4 * d2[1] - d1[1]) / 3;  // m per degree
        double rho, nu;
        geoCalcRhoNu(lat, &rho, &nu, &s);
        EXPECT_LE(angle_diff(conv, std::atan2(-de, dn) / kDeg), 2e-9) << "convergence " << conv;
        // (The New Zealand grid's scale is its published series, within 1.5e-9 of the stretch.)
        EXPECT_NEAR(scale / (std::hypot(de, dn) / (rho * kDeg)), 1, 5e-9) << "scale " << scale;
        ++checked;
    }
    EXPECT_GT(checked, 30);
}
