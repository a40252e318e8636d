// Terrakit's primitives: spheroid set-up, DMS, normalising, grid computations, corrections, error numbers, records.
#include <gtest/gtest.h>
#include <terrakit/terrakit.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

// Record layouts are part of the file and message formats.
static_assert(sizeof(Spheroid) == 88);
// 20 is no multiple of 8, so a record holding the double dSeconds reaches this size only when
// packed more tightly than eight-byte alignment.
static_assert(sizeof(GeoDMS) == 20);
static_assert(sizeof(Projection) == 136);
static_assert(offsetof(Projection, lType) == 64 && offsetof(Projection, dLatOrigin) == 72);
// An eight-byte dGamma at 128 ends exactly at the record size of 136.
static_assert(offsetof(Projection, ProjectionExtra.RSO.dGamma) == 128);
static_assert(sizeof(Transform) == 56);
static_assert(sizeof(DatumHorizontal) == 176);
static_assert(sizeof(DatumVertical) == 40);
static_assert(sizeof(GeodesyRecord) == 360);
// The parts follow each other without gaps: Spheroid 32 + 88 = 120, Transform 120 + 56 = 176, the
// vertical datum 176 + 40 = 216, Projection 216 + 136 = 352. Growing one of them moves everything
// after it.
static_assert(offsetof(GeodesyRecord, DatumHorizontal.Spheroid) == 32);
static_assert(offsetof(GeodesyRecord, DatumHorizontal.Transform) == 120);
static_assert(offsetof(GeodesyRecord, DatumVertical) == 176);
static_assert(offsetof(GeodesyRecord, DatumVertical.dEllipsoidalSeparation) == 208);
static_assert(offsetof(GeodesyRecord, Projection) == 216);
static_assert(offsetof(GeodesyRecord, lRangeCalculationType) == 352);
static_assert(sizeof(GeodesyPosition) == 72);

TEST(SpheroidTest, InverseFlatteningGivesTheWgs84Constants) {
    Spheroid s{};
    s.dSMAxis = 6378137;
    s.dIFlattening = 298.257223563;
    ASSERT_EQ(geoInitializeSpheroid(3, &s), 1);
    EXPECT_NEAR(s.dSMinAxis, 6356752.314245, 1e-6);
    EXPECT_NEAR(s.dEccentricity2, 0.0066943799901413, 1e-16);
    EXPECT_NEAR(s.dSecondEccentricity2, 0.0067394967422764, 1e-16);
    EXPECT_NEAR(s.dEccentricity, 0.081819190842621, 1e-15);
    // Each mode from the one quantity it names.
    for (int mode : {1, 2, 4}) {
        // A fresh zeroed record for each mode, so nothing but the major axis and the one quantity
        // set below can lead to the expected flattening.
        Spheroid t{};
        t.dSMAxis = 6378137;
        if (mode == 1) t.dEccentricity2 = s.dEccentricity2;
        if (mode == 2) t.dFlattening = s.dFlattening;
        if (mode == 4) t.dSMinAxis = s.dSMinAxis;
        ASSERT_EQ(geoInitializeSpheroid(mode, &t), 1) << mode;
        EXPECT_NEAR(t.dIFlattening, 298.257223563, 1e-6) << mode;
    }
}

TEST(SpheroidTest, OutOfRangeQuantitiesGiveTheirErrorNumbers) {
    struct Case {
        int mode;
        double a, q;
        int error;
    } cases[] = {{3, 6378137, 249, GEO_ERR_INVERSE_FLATTENING}, {1, 5999999, 0.0067, GEO_ERR_SEMI_MAJOR},
                 {3, 5999999, 298, GEO_ERR_SEMI_MAJOR},         {1, 6378137, 0.009, GEO_ERR_ECCENTRICITY},
                 {2, 6378137, 0.005, GEO_ERR_FLATTENING},       {4, 6378137, 5999999, GEO_ERR_SEMI_MINOR},
                 {3, 6378137, NAN, GEO_ERR_INVERSE_FLATTENING}, {3, INFINITY, 298, GEO_ERR_SEMI_MAJOR}};
    for (const auto& c : cases) {
        Spheroid s{};
        s.dSMAxis = c.a;
        // All four quantities get the same value, so the mode alone decides which one is read and
        // which error number comes back. The NAN case needs a range test that fails for it, since
        // every ordered comparison with NaN is false.
        s.dEccentricity2 = s.dFlattening = s.dIFlattening = s.dSMinAxis = c.q;
        EXPECT_EQ(geoInitializeSpheroid(c.mode, &s), 0);
        EXPECT_EQ(geoGetErrorNo(), c.error) << c.mode << " " << c.q;
    }
    EXPECT_EQ(geoInitializeSpheroid(3, nullptr), 0);
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
}

TEST(DmsTest, SplitsWithTheCarriesAndHemispheres) {
    GeoDMS d{};
    // 1e-8 degrees short of 11 is 0.000036 seconds, which is carried through seconds and minutes
    // into the degrees. The 1e-7 case further down is 0.00036 seconds short and must stay at
    // 59.99964.
    double x = 10.99999999;
    geoDegToDMS(&x, 1, &d);
    EXPECT_EQ(d.lDegrees, 11);
    EXPECT_EQ(d.lMinutes, 0);
    EXPECT_EQ(d.dSeconds, 0);
    EXPECT_EQ(d.cHemisphere, 'N');
    x = 10.9999999;
    geoDegToDMS(&x, 1, &d);
    EXPECT_EQ(d.lDegrees, 10);
    EXPECT_EQ(d.lMinutes, 59);
    EXPECT_NEAR(d.dSeconds, 59.99964, 1e-6);
    // The whole degrees are 0 here, so only the hemisphere letter keeps the sign. Kind 2 gives W
    // where kind 1 gave N, and geoDMStoDeg has to turn that letter back into the minus.
    x = -0.5;
    geoDegToDMS(&x, 2, &d);
    EXPECT_EQ(d.lDegrees, 0);
    EXPECT_EQ(d.lMinutes, 30);
    EXPECT_NEAR(d.dSeconds, 0, 1e-9);
    EXPECT_EQ(d.cHemisphere, 'W');
    double back;
    geoDMStoDeg(&d, &back);
    EXPECT_DOUBLE_EQ(back, -0.5);
    d.cHemisphere = 'Q';
    geoDegToDMS(&x, 7, &d);  // other kinds keep the character
    EXPECT_EQ(d.cHemisphere, 'Q');
    // Values that have no degrees field are refused and leave the record as it was.
    for (double bad : {double(NAN), double(INFINITY), -1e12}) {
        GeoDMS e{};
        // A marker value: a refused angle must not overwrite it.
        e.lDegrees = 7;
        geoSetErrorNo(0);
        geoDegToDMS(&bad, 1, &e);
        EXPECT_EQ(e.lDegrees, 7);
        geoDegToDMS2(&bad, &e);
        EXPECT_EQ(e.lDegrees, 7);
        EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
    }
}

// An integer degrees field cannot tell -0 from 0, so an angle such as -0.5 has to carry its minus
// elsewhere in the record. -1/3600 is the extreme case, a single second with no degrees or
// minutes.
TEST(DmsTest, SignedFormKeepsTheSignOfAnglesBetweenMinusOneAndZero) {
    for (double x : {-0.5, -0.0001, -12.25, 0.75, -1.0 / 3600}) {
        GeoDMS d{};
        geoDegToDMS2(&x, &d);
        double back;
        geoDMStoDeg2(&d, &back);
        EXPECT_NEAR(back, x, 1e-12) << x;
    }
}

TEST(DmsTest, FormatsWithTheDegreeSignAndABoundedText) {
    GeoDMS d{};
    d.lDegrees = 52;
    d.lMinutes = 9;
    d.dSeconds = 22.178;
    d.cHemisphere = 'N';
    char out[GEO_DMS_TEXT_SIZE];
    const int n = geoFormatDMS(&d, 3, out);
    const char* env = std::getenv("DEGREESSYMBOL");
    // Base 0 accepts decimal, 0x and leading-zero octal. Reading the same variable as the library
    // keeps the expectation right when the run itself has a number set there.
    const char sign = env ? static_cast<char>(std::strtol(env, nullptr, 0)) : static_cast<char>(248);
    // Degrees are padded to three characters and minutes to two, which gives the blanks before 52
    // and 9.
    const std::string expect = std::string(" 52") + sign + " 9'22.178\"N";
    EXPECT_EQ(std::string(out), expect);
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(n, static_cast<int>(expect.size()));
    d.dSeconds = 1e300;  // a huge value is cut at the text size
    EXPECT_LT(geoFormatDMS(&d, 40, out), GEO_DMS_TEXT_SIZE);
    EXPECT_LT(std::strlen(out), static_cast<size_t>(GEO_DMS_TEXT_SIZE));
}

TEST(AngleTest, NormalisesIntoTheirRanges) {
    EXPECT_EQ(geoNormalizeAngle180(-180), 180);
    EXPECT_EQ(geoNormalizeAngle360(-30), 330);
    EXPECT_EQ(geoNormalizeAngle360(720), 0);
    // -1e-20 + 360 rounds to exactly 360 in a double, so adding a full turn is not enough to stay
    // below the open upper end.
    EXPECT_GE(geoNormalizeAngle360(-1e-20), 0);
    EXPECT_LT(geoNormalizeAngle360(-1e-20), 360);
    EXPECT_NEAR(geoNormalizeAnglePi(-3.14159265358979323846), 3.14159265358979323846, 1e-15);
    EXPECT_NEAR(geoNormalizeAngle2Pi(-1), 2 * 3.14159265358979323846 - 1, 1e-15);
    EXPECT_NEAR(geoATanh(0.5), std::atanh(0.5), 1e-15);
    EXPECT_NEAR(geoASinh(-2), std::asinh(-2), 1e-15);
    EXPECT_NEAR(geoACosh(3), std::acosh(3), 1e-15);
}

TEST(GridTest, RangeBearingAndOffsets) {
    const double o[2] = {0, 0}, w[2] = {-1, 0};
    double b, r;
    geoGridRangeBearing(o, w, &b, &r);
    EXPECT_DOUBLE_EQ(b, 270);
    EXPECT_DOUBLE_EQ(r, 1);
    double out[3];
    const double o3[3] = {1000, 2000, 5};
    // At bearing 90 the forward direction is grid east, so 10 forward changes the easting only.
    geoGridOffset(o3, 0, 10, 90, out);
    EXPECT_NEAR(out[0], 1010, 1e-9);
    EXPECT_NEAR(out[1], 2000, 1e-9);
    double el;
    // Straight above the start there is no horizontal direction, so the elevation is checked and
    // the bearing is not.
    const double up[3] = {1000, 2000, 15};
    geoGridRangeBearing3D(o3, up, &b, &el, &r);
    EXPECT_DOUBLE_EQ(el, 90);
    geoGrid3D(45, 10, 30, o3, out);
    // Height 5 plus 10 sin 30 = 10.
    EXPECT_NEAR(out[2], 10, 1e-12);
}

TEST(GridTest, ThreeDimensionalOffsetKeepsTheLeverArmLength) {
    const double o[3] = {0, 0, 0};
    double out[3];
    geoGridOffset3D(o, 23, -5, -12, 30, 20, 20, out);
    // The start is the zero point, so the result is the rotated arm itself, and rotations must
    // keep its length of sqrt(698), about 26.42.
    EXPECT_NEAR(std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]), std::sqrt(23 * 23 + 25 + 144), 1e-9);
    // Heading alone turns the forward axis clockwise.
    geoGridOffset3D(o, 0, 10, 0, 90, 0, 0, out);
    EXPECT_NEAR(out[0], 10, 1e-12);
    EXPECT_NEAR(out[1], 0, 1e-12);
}

TEST(GridTest, ArcToChordUsesTheRadiusOfTheGrid) {
    // A 10 km north-south line 100 km east of the central meridian: (t - T) = -dN (2x1 + x2)/(6R),
    // about 2.5 arc seconds for a UTM grid at 50N.
    Projection p{};
    p.lType = 1;
    p.dCMeridian = 3;
    p.dFalseE = 500000;
    p.dCSFact = 0.9996;
    double t12, t21;
    geoArcToChord(600000, 5500000, 600000, 5510000, &t12, &t21, &p, &geoWGS84Sphere);
    // The easting less the false easting is 100000 at both ends, so the angle is 10000 * 300000 /
    // (6 R^2), about 1.23e-5 rad or 2.5 seconds. The factor 3600 turns degrees into seconds. Equal
    // eastings make the reverse angle the same size with the opposite sign.
    EXPECT_NEAR(t12 * 3600, -2.54, 0.02);
    EXPECT_NEAR(t21 * 3600, 2.54, 0.02);
}

TEST(GridTest, SeaLevelAndSlopeCorrections) {
    EXPECT_EQ(geoSeaLevelCorrection(0, 3, 10, 4e13), 7);
    // A zero distance gives 0 although the heights differ; the sea level form above answers the
    // height difference, 7, for the same three values.
    EXPECT_EQ(geoSlopeCorrection(0, 3, 10), 0);
    // Distance 4 and height difference 3 give a slope of 5, so the correction is 5 - 4 = 1.
    EXPECT_NEAR(geoSlopeCorrection(4, 0, 3), 1, 1e-12);
}

TEST(ErrorTest, NumbersAndTexts) {
    EXPECT_EQ(geoSetErrorNo(5), 5);
    EXPECT_EQ(geoGetErrorNo(), 5);
    EXPECT_STREQ(geoGetErrorString(), "Projection data error");
    // An unknown number is handed back to the caller but not stored, so the 5 set before remains.
    // 16 is still accepted below.
    EXPECT_EQ(geoSetErrorNo(17), 17);
    EXPECT_EQ(geoGetErrorNo(), 5);
    geoSetErrorNo(0);
    EXPECT_STREQ(geoGetErrorString(), "Meridex OK");
    geoSetErrorNo(16);
    EXPECT_STREQ(geoGetErrorString(), "Bad binary file version");
    EXPECT_STREQ(geoVersion(), "1.76.02");  // the file version of its version record
}

TEST(CartesianTest, RoundTripAndPoles) {
    double g[3] = {60, 5, 100}, c[3], b[3];
    geoCartesian(2, g, c, &geoWGS84Sphere);
    EXPECT_NEAR(c[0], 3184988.4485, 1e-3);
    EXPECT_NEAR(c[1], 278650.3827, 1e-3);
    EXPECT_NEAR(c[2], 5500563.7365, 1e-3);
    // The geographic array stays the second argument in both directions; direction 1 writes it and
    // reads the Cartesian one.
    geoCartesian(1, b, c, &geoWGS84Sphere);
    EXPECT_NEAR(b[0], 60, 1e-9);
    EXPECT_NEAR(b[1], 5, 1e-9);
    EXPECT_NEAR(b[2], 100, 1e-3);
    // The semi-minor axis 6356752.314245 plus 100 m, on the southern side. Every longitude meets
    // on the axis, so pg[1] is left unchecked.
    double pole[3] = {0, 0, -6356852.314245}, pg[3];
    geoCartesian(1, pg, pole, &geoWGS84Sphere);
    EXPECT_EQ(pg[0], -90);
    EXPECT_NEAR(pg[2], 100, 1e-6);
}

TEST(CartesianTest, BackToGeographicToRounding) {
    // From 6000 km below the surface to 40000 km above it, at every latitude: the latitude comes
    // back to 1e-15 rad and the height to the rounding of the coordinates (1e-8 m here).
    const double lats[] = {-89.999, -60, -30.5, -1e-7, 0, 12.25, 45, 71.3, 89.9, 89.99999};
    const double heights[] = {-6e6, -1000, 0, 8848, 4e5, 3.6e7};
    for (double lat : lats) {
        for (double h : heights) {
            double g[3] = {lat, 123.4, h}, c[3], b[3];
            geoCartesian(2, g, c, &geoWGS84Sphere);
            geoCartesian(1, b, c, &geoWGS84Sphere);
            EXPECT_NEAR(b[0], lat, 1e-15 * 57.29577951308232) << lat << " " << h;
            EXPECT_NEAR(b[1], 123.4, 1e-12) << lat << " " << h;
            // The relative part matters only far out: at 3.6e7 m it adds 3.6e-8 to the fixed 1e-8.
            EXPECT_NEAR(b[2], h, 1e-8 + 1e-15 * std::fabs(h)) << lat << " " << h;
        }
    }
}

// The degree sign is read once per process: each case runs this binary again as a child.
TEST(DmsTest, ChildPrintsItsDegreeSign) {
    if (!std::getenv("GEO_DMS_CHILD")) GTEST_SKIP() << "runs only as the child of DegreeSignComesFromTheEnvironment";
    GeoDMS d{};
    char out[GEO_DMS_TEXT_SIZE];
    geoFormatDMS(&d, 0, out);
    // The sign follows the three degree characters. Without the unsigned cast, 176 or 248 would
    // print as a negative number where char is signed.
    std::printf("SIGN=%d\n", static_cast<unsigned char>(out[3]));
}

TEST(DmsTest, DegreeSignComesFromTheEnvironment) {
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    if (!self) GTEST_SKIP() << "ORVEK_TEST_BINARY not set";
    // 176, 0xB0 and 0260 are one value in three notations; text that is no number falls back to
    // 248, as does an unset variable.
    struct Case {
        const char* value;
        int sign;
    } cases[] = {{"176", 176}, {"0xB0", 0xB0}, {"0260", 0260}, {"degrees", 248}, {nullptr, 248}};
    for (const auto& c : cases) {
        // The variable is removed first, so that one inherited from the parent cannot reach the
        // unset case.
        std::string cmd = "env -u DEGREESSYMBOL GEO_DMS_CHILD=1 ";
        if (c.value) cmd += std::string("DEGREESSYMBOL=") + c.value + " ";
        cmd += "timeout 30 '" + std::string(self) + "' --gtest_filter=DmsTest.ChildPrintsItsDegreeSign 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) text += buf;
        // A skipped test also exits with 0, so the status alone does not show that the child
        // printed anything.
        EXPECT_EQ(pclose(p), 0) << text;
        // The newline is part of the search text so that a longer number beginning with the same
        // digits cannot match.
        EXPECT_NE(text.find("SIGN=" + std::to_string(c.sign) + "\n"), std::string::npos)
            << (c.value ? c.value : "(unset)") << ": " << text;
    }
}
