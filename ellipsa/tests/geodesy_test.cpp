// CGeodesy: defaults, conversions against reference values, limits, the Lambert search, the lock, the archive form.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "ellipsa/geodesy.hpp"
#include "ellipsa/spheroid_table.hpp"
#include "framework/archive.hpp"

using orvek::framework::CArchive;
using orvek::framework::CArchiveException;
using orvek::framework::MemoryDevice;

namespace {

/// Message boxes recorded to a file of this test and answered with OK.
class MessageBoxes {
public:
    MessageBoxes() {
        const std::string base = "/tmp/ellipsa_geodesy_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_record = base + ".record";
        m_script = base + ".script";
        std::remove(m_record.c_str());
        std::ofstream(m_script) << "IDOK\n";
        ::setenv("ORVEK_MSGBOX_RECORD", m_record.c_str(), 1);
        ::setenv("ORVEK_MSGBOX_SCRIPT", m_script.c_str(), 1);
    }
    ~MessageBoxes() {
        ::unsetenv("ORVEK_MSGBOX_RECORD");
        ::unsetenv("ORVEK_MSGBOX_SCRIPT");
        std::remove(m_record.c_str());
        std::remove(m_script.c_str());
    }
    std::string Lines() const {
        std::ifstream in(m_record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_record, m_script;
};

void use_row(CGeodesy& g, const std::string& spheroid, const std::string& datum) {
    const int i = orvek::ellipsa::FindSpheroidRow(spheroid, datum);
    ASSERT_GE(i, 0);
    const orvek::ellipsa::SpheroidRow& r = orvek::ellipsa::SpheroidTable()[i];
    g.InitialiseSpheroid(r.spheroid, r.a, r.invF);
    g.m_strDatumName = r.datum;
    const double shift[7] = {r.rX, r.rY, r.rZ, r.dX, r.dY, r.dZ, r.dS};
    std::memcpy(g.m_dShift, shift, sizeof shift);
}

void set_projection(CGeodesy& g, int type) {
    g.m_Projection.type = type;
    g.AssignDefaultProjection();
    g.InitialiseProjection();
    ASSERT_EQ(g.InitialiseLambert(), 1);
}

std::string stored(CGeodesy& g) {
    MemoryDevice dev;
    CArchive ar(dev, CArchive::store);
    g.Serialize(ar);
    return dev.data();
}

void load(CGeodesy& g, const std::string& bytes) {
    MemoryDevice dev(bytes);
    CArchive ar(dev, CArchive::load);
    g.Serialize(ar);
}

/// The stored form written independently of the archive class: little-endian numbers, one-byte text lengths.
struct Bytes {
    std::string s;
    Bytes& i32(int32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) s += static_cast<char>((u >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& text(const std::string& t) {
        s += static_cast<char>(t.size());
        s += t;
        return *this;
    }
};

}  // namespace

TEST(CGeodesyTest, NewObjectHoldsWgs84AndUtmDefaults) {
    CGeodesy g;
    EXPECT_EQ(g.m_strDatumName, "WGS 84");
    EXPECT_EQ(RecordName(g.m_LocalSpheroid.name), "WGS 84");
    EXPECT_EQ(g.m_Wgs84Spheroid.a, 6378137.0);
    EXPECT_EQ(g.m_Wgs84Spheroid.f, 0.00335281066474748);
    EXPECT_NEAR(g.m_Wgs84Spheroid.e2, 0.0066943799901413165, 1e-17);
    EXPECT_EQ(+g.m_Projection.type, 1);
    EXPECT_EQ(RecordName(g.m_Projection.name), "Transverse Mercator (UTM)");
    EXPECT_EQ(g.m_nDefaultDatum, 1);
    EXPECT_EQ(g.m_pCfgSheet, nullptr);
    for (double s : g.m_dShift) EXPECT_EQ(s, 0);

    tagGrid grid{};
    tagGeog geog{0, 0, 0};
    ASSERT_EQ(g.LatLon2EN(&geog, &grid), 1);
    EXPECT_NEAR(grid.easting, 500000, 1e-6);
    EXPECT_NEAR(grid.northing, 0, 1e-6);
    EXPECT_NEAR(g.m_dConvergence, 0, 1e-12);
    EXPECT_NEAR(g.m_dScale, 0.9996, 1e-12);
}

TEST(CGeodesyTest, ConfigureWithoutAWindowLayerOpensNothing) {
    CGeodesy g;  // this program has no application object
    g.Configure();
    EXPECT_EQ(g.m_pCfgSheet, nullptr);
    EXPECT_EQ(g.m_bSheetOpen, 0);
}

TEST(CGeodesyTest, DefaultProjectionsFollowTheTable) {
    struct Row {
        int type;
        const char* name;
        double lat0, cm, fe, fn, k0;
        int units;
        double toMetres;
    };
    const Row rows[] = {
        {1, "Transverse Mercator (UTM)", 0, 0, 500000, 0, 0.9996, 1, 1.0},
        {2, "Lambert Conical 2 Parallel", 21, 114, 500000, 500000, 0.9986374786, 1, 1.0},
        {3, "Lambert Conical 1 Parallel", 21, 114, 500000, 500000, 0.9986374786, 1, 1.0},
        {4, "Rectified Skew Orthomorphic", 4.0, 109.68552019444445, 0, 0, 0.99984, 2, 0.3048},
        {5, "New Zealand Map Grid", -41, 173, 2510000, 6023150, 0.999975497, 1, 1.0},
        {6, "Mercator", 0, 0, 0, 0, 0, 1, 1.0},
        {7, "Stereographic (Dutch)", 52.15616055555555, 5.3876388888888895, 155000, 463000, 0.99990791, 1, 1.0},
        {8, "Stereographic", 34.2, 39.15, 0, 0, 0.9995341, 1, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        CGeodesy g;
        g.m_Projection.type = r.type;
        g.AssignDefaultProjection();
        const GeoProjection p = g.m_Projection;
        EXPECT_EQ(RecordName(g.m_Projection.name), r.name);
        EXPECT_EQ(+p.lat0, r.lat0);
        EXPECT_EQ(+p.cm, r.cm);
        EXPECT_EQ(+p.fe, r.fe);
        EXPECT_EQ(+p.fn, r.fn);
        EXPECT_EQ(+p.k0, r.k0);
        EXPECT_EQ(+p.units, r.units);
        EXPECT_EQ(+p.toMetres, r.toMetres);
        EXPECT_EQ(+p.convergenceSign, r.type == 5 ? 1 : 0);
        if (r.type == 2) {
            EXPECT_EQ(g.m_Lambert.P1, 18);
            EXPECT_EQ(g.m_Lambert.P2, 24);
        }
        if (r.type == 4) {
            EXPECT_EQ(g.m_RSO.gamma0, 53.130102388888886);
        }
    }
}

TEST(CGeodesyTest, AnsSpheroidSetsSouthernUtmAndTheAustralianConvention) {
    CGeodesy g;
    g.InitialiseSpheroid("ANS (Woodside)", 6378160.0, 298.25);
    for (int type = 1; type <= 8; ++type) {
        g.m_Projection.type = type;
        g.AssignDefaultProjection();
        EXPECT_EQ(+g.m_Projection.convergenceSign, 1) << type;
    }
    g.m_Projection.type = 1;
    g.AssignDefaultProjection();
    EXPECT_EQ(+g.m_Projection.fn, 10000000);

    CGeodesy w;
    w.m_Projection.type = 1;
    w.AssignDefaultProjection();
    EXPECT_EQ(+w.m_Projection.fn, 0);
    EXPECT_EQ(+w.m_Projection.convergenceSign, 0);
}

// Reference values: PROJ 9 (cct: tmerc, lcc, nzmg, cart + helmert coordinate frame) and GeographicLib
// (TransverseMercatorProj, ConicProj) for convergence and scale. Tolerances: grid 1 mm (Dutch 0.1 m),
// geographic 1e-8 deg (1e-6), convergence 1e-7 deg, scale 1e-8.
TEST(CGeodesyTest, ConversionsAgreeWithTheReferenceTools) {
    struct Case {
        const char* what;
        const char* spheroid;
        const char* datum;
        int type;
        double cm, fn;  // applied after the defaults when cm is not NAN
        double lat, lon, e, n;
        double gamma, k;    // NAN: not checked
        double tol = 1e-3;  // grid (m); geographic tol / 1e5 degrees
    };
    const Case cases[] = {
        // tmerc +lon_0=117 +k=0.9996 +x_0=500000 +y_0=10000000 +ellps=WGS84; gamma, k: TransverseMercatorProj
        {"UTM 50 south", "WGS 84", "WGS 84", 1, 117, 10000000, -20.5, 116.25, 421795.070136, 7733007.857988,
         0.262668932984, 0.999675584631},
        // tmerc +lon_0=3 +k=0.9996 +x_0=500000 +ellps=intl; TransverseMercatorProj -e 6378388 1/297
        {"ED 50 UTM 31", "International 24", "ED 50", 1, 3, 0, 52.000805507, 3.501326984, 534417.304996, 5761366.229975,
         0.395059244312, 0.999614540269},
        // lcc +lat_1=18 +lat_2=24 +lat_0=21 +lon_0=114 +x_0=500000 +y_0=500000 +ellps=WGS84; ConicProj -c 18 24
        {"Lambert 2 parallels", "WGS 84", "WGS 84", 2, NAN, 0, 23.5, 116.0, 704191.130940, 777821.599283,
         0.717071417183937, 0.999580929491160},
        // nzmg +ellps=intl
        {"NZMG", "International 24", "NZGD 1949", 5, NAN, 0, -41.5, 174.5, 2635236.716417, 5966546.560027, NAN, NAN},
        // omerc +no_uoff with the centre line from the natural origin (EPSG Hotine A set-up), a 6377298.561
        // rf 300.8017, at the EPSG Borneo example point (published 679245.73, 596562.78 on a 5 mm smaller a)
        {"RSO Borneo", "Everest 1830B", "Timbalai-Bru", 4, NAN, 0, 5.387253583333334, 115.80550544444444, 679245.734862,
         596562.784504, NAN, NAN},
        // sterea on Bessel 1841: the Dutch polynomial agrees to 0.1 m inside the Netherlands
        {"Dutch stereographic", "Bessel 1841", "RD (Neth)", 7, NAN, 0, 52.5, 5.0, 128680.848367, 501322.918258, NAN,
         NAN, 0.1},
        // sterea +lat_0=34.2 +lon_0=39.15 +k=0.9995341 +ellps=WGS84
        {"Stereographic", "WGS 84", "WGS 84", 8, NAN, 0, 35.5, 38.0, -104303.632714, 144756.372852, NAN, NAN},
        // merc +lat_ts=0 +ellps=WGS84 (the scale factor 0 of the defaults is not applied)
        {"Mercator", "WGS 84", "WGS 84", 6, NAN, 0, 45.0, 10.0, 1113194.907933, 5591295.918553, NAN, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGeodesy g;
        use_row(g, c.spheroid, c.datum);
        set_projection(g, c.type);
        if (!std::isnan(c.cm)) {
            g.m_Projection.cm = c.cm;
            g.m_Projection.fn = c.fn;
            g.InitialiseProjection();
        }
        double e, n;
        ASSERT_EQ(g.LatLon2EN(c.lat, c.lon, 0, &e, &n), 1);
        EXPECT_NEAR(e, c.e, c.tol);
        EXPECT_NEAR(n, c.n, c.tol);
        // Grid convergence as the bearing of grid north from true north, negated in the European
        // convention; the Australian/New Zealand convention keeps it.
        const double sign = g.m_Projection.convergenceSign ? 1 : -1;
        if (!std::isnan(c.gamma)) {
            EXPECT_NEAR(sign * g.m_dConvergence, c.gamma, 1e-7);
        }
        if (!std::isnan(c.k)) {
            EXPECT_NEAR(g.m_dScale, c.k, 1e-8);
        }
        double lat, lon, h = -1;
        ASSERT_EQ(g.EN2LatLon(c.e, c.n, &lat, &lon, &h), 1);
        EXPECT_NEAR(lat, c.lat, c.tol / 1e5);
        EXPECT_NEAR(lon, c.lon, c.tol / 1e5);
        EXPECT_EQ(h, 0);
    }
}

// cct: cart +ellps=WGS84, helmert +x=89.5 +y=93.8 +z=123.1 +rz=-0.156 +s=-1.2 +convention=coordinate_frame,
// inv cart +ellps=intl: WGS 84 (52, 3.5, 40 m) -> ED 50 (52.000805507, 3.501326984, -6.444177422 m).
TEST(CGeodesyTest, DatumShiftAgreesWithTheReferenceAndComesBack) {
    CGeodesy g;
    use_row(g, "International 24", "ED 50");
    double lat, lon, h;
    ASSERT_EQ(g.Wgs842Local(52.0, 3.5, 40.0, &lat, &lon, &h), 1);
    EXPECT_NEAR(lat, 52.000805507, 2e-9);
    EXPECT_NEAR(lon, 3.501326984, 2e-9);
    EXPECT_NEAR(h, -6.444177422, 1e-3);
    double lat2, lon2, h2;
    ASSERT_EQ(g.Local2Wgs84(lat, lon, h, &lat2, &lon2, &h2), 1);
    EXPECT_NEAR(lat2, 52.0, 1e-7);
    EXPECT_NEAR(lon2, 3.5, 1e-7);
    EXPECT_NEAR(h2, 40.0, 5e-3);
    EXPECT_EQ(g.Wgs842Local(nullptr, nullptr), 0);
    tagGeog in{52, 3.5, 0};
    EXPECT_EQ(g.Local2Wgs84(&in, nullptr), 0);
}

TEST(CGeodesyTest, GeographicToGridRefusesLatitudesBeyondTheGrid) {
    CGeodesy g;
    struct {
        double lat;
        int result;
    } const cases[] = {{81.0, 1}, {81.0000001, 0}, {-80.0, 1}, {-80.0000001, 0}, {NAN, 0}};
    for (const auto& c : cases) {
        tagGeog geog{c.lat, 1.0, 0};
        tagGrid grid{};
        EXPECT_EQ(g.ConvertCoords(2, &geog, &grid), c.result) << c.lat;
    }
    tagGrid grid{};
    EXPECT_EQ(g.ConvertCoords(2, nullptr, &grid), 0);
    EXPECT_EQ(g.ConvertCoords(1, nullptr, &grid), 0);
}

TEST(CGeodesyTest, UnknownProjectionTypeIsRefusedAndClearsConvergenceAndScale) {
    CGeodesy g;
    tagGeog geog{10, 10, 0};
    tagGrid grid{};
    ASSERT_EQ(g.LatLon2EN(&geog, &grid), 1);
    g.m_Projection.type = 9;
    EXPECT_EQ(g.LatLon2EN(&geog, &grid), 0);
    EXPECT_EQ(g.m_dConvergence, 0);
    EXPECT_EQ(g.m_dScale, 0);
}

TEST(CGeodesyTest, FailedWorkerIsARefusal) {
    // A user-defined spheroid far too small: Geo refuses it, and so does the object.
    CGeodesy g;
    g.InitialiseSpheroid("USER DEFINED", 1000.0, 298.0);
    tagGeog geog{10, 10, 0};
    tagGrid grid{};
    EXPECT_EQ(g.LatLon2EN(&geog, &grid), 0);
    double lat, lon, h;
    EXPECT_EQ(g.EN2LatLon(500000, 1000000, &lat, &lon, &h), 0);
}

TEST(CGeodesyTest, NewZealandGridFarOutsideNewZealandIsRefused) {
    // 2400 km south of the origin the grid's inverse does not converge: no position, rather than
    // one hundreds of degrees off. Auckland still converts.
    CGeodesy g;
    g.InitialiseSpheroid("International 1924", 6378388.0, 297.0);
    g.m_Projection.type = 5;
    g.AssignDefaultProjection();
    g.InitialiseProjection();
    double lat = 1, lon = 2, h = 3;
    EXPECT_EQ(g.EN2LatLon(2510000, 6023150 - 2400000, &lat, &lon, &h), 0);
    EXPECT_EQ(lat, 1);
    EXPECT_EQ(lon, 2);
    ASSERT_EQ(g.EN2LatLon(2667368.263, 6482219.908, &lat, &lon, &h), 1);
    EXPECT_NEAR(lat, -36.85, 1e-8);
    EXPECT_NEAR(lon, 174.76, 1e-8);
}

TEST(CGeodesyTest, OneParallelLambertFindsSymmetricParallelsWithTheScaleFactor) {
    MessageBoxes boxes;
    CGeodesy g;
    g.m_Projection.type = 3;
    g.AssignDefaultProjection();
    g.InitialiseProjection();
    ASSERT_EQ(g.InitialiseLambert(), 1);
    EXPECT_NEAR(g.m_Lambert.P1 + g.m_Lambert.P2, 42.0, 1e-9);
    // ConicProj -c 18 24 gives scale 0.998637478715767 at 21: the search lands on 18 / 24.
    EXPECT_NEAR(g.m_Lambert.P2, 24.0, 1.0 / 3600);
    EXPECT_NEAR(g.m_Lambert.P1, 18.0, 1.0 / 3600);
    double e, n;
    ASSERT_EQ(g.LatLon2EN(21, 114, 0, &e, &n), 1);
    EXPECT_NEAR(e, 500000, 1e-6);
    EXPECT_NEAR(n, 500000, 1e-6);
    EXPECT_NEAR(g.m_dScale, 0.9986374786, 5e-6);
    EXPECT_EQ(boxes.Lines(), "");

    // A southern origin searches southwards.
    g.m_Projection.lat0 = -21;
    ASSERT_EQ(g.InitialiseLambert(), 1);
    EXPECT_NEAR(g.m_Lambert.P1 + g.m_Lambert.P2, -42.0, 1e-9);
    EXPECT_NEAR(g.m_Lambert.P2, -24.0, 1.0 / 3600);
}

TEST(CGeodesyTest, OneParallelLambertRefusesAnEquatorialOriginAndAnUnreachableScale) {
    MessageBoxes boxes;
    CGeodesy g;
    g.m_Projection.type = 3;
    g.AssignDefaultProjection();
    g.m_Projection.lat0 = 0;
    EXPECT_EQ(g.InitialiseLambert(), 0);
    EXPECT_NE(boxes.Lines().find("|Latitude Origin is 0. Use Mercator Projection."), std::string::npos);

    g.m_Projection.lat0 = 21;
    g.m_Projection.k0 = 0.1;  // no pair of parallels gives this scale
    EXPECT_EQ(g.InitialiseLambert(), 0);
    EXPECT_NE(boxes.Lines().find("|Could not resolve parallels."), std::string::npos);
}

TEST(CGeodesyTest, CopyTakesTheConfigurationButNotTheSheet) {
    CGeodesy a;
    use_row(a, "International 24", "ED 50");
    set_projection(a, 5);
    a.m_nDefaultDatum = 0;
    CGeodesy b;
    b.m_bSheetOpen = 1;
    b = a;
    EXPECT_EQ(b.m_bSheetOpen, 1);
    EXPECT_EQ(b.m_pCfgSheet, nullptr);
    EXPECT_EQ(b.m_strDatumName, "ED 50");
    EXPECT_EQ(b.m_nDefaultDatum, 0);
    EXPECT_EQ(b.m_dShift[5], 123.1);
    EXPECT_EQ(stored(b), stored(a));
    double e1, n1, e2, n2;
    ASSERT_EQ(a.LatLon2EN(-41, 174, 0, &e1, &n1), 1);
    ASSERT_EQ(b.LatLon2EN(-41, 174, 0, &e2, &n2), 1);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(n1, n2);
}

// A conversion never sees a half-copied geodesy: while one thread copies two configurations in
// turn into the object, every conversion gives exactly the result of one of them.
TEST(CGeodesyTest, ConversionsNeverSeeAHalfCopiedGeodesy) {
    CGeodesy a, b;
    use_row(b, "International 24", "ED 50");
    b.m_Projection.cm = 3;
    b.InitialiseProjection();
    double ea, na, eb, nb;
    ASSERT_EQ(a.LatLon2EN(52, 3.5, 0, &ea, &na), 1);
    ASSERT_EQ(b.LatLon2EN(52, 3.5, 0, &eb, &nb), 1);
    ASSERT_NE(ea, eb);
    CGeodesy live;
    std::atomic<bool> stop{false};
    std::thread copier([&] {
        for (int i = 0; !stop; ++i) live = (i % 2) ? a : b;
    });
    int bad = 0;
    for (int i = 0; i < 20000; ++i) {
        double e, n;
        if (live.LatLon2EN(52, 3.5, 0, &e, &n) != 1 || !((e == ea && n == na) || (e == eb && n == nb))) ++bad;
    }
    stop = true;
    copier.join();
    EXPECT_EQ(bad, 0);
}

TEST(CGeodesyTest, StoredFormIsSchemaTwoInFieldOrder) {
    CGeodesy g;
    const std::string expected = Bytes{}
                                     .i32(2)
                                     .i32(1)
                                     .text("WGS 84")
                                     .f64(g.m_dConvergence)
                                     .f64(g.m_dScale)
                                     .i32(1)
                                     .text("Transverse Mercator (UTM)")
                                     .f64(0)
                                     .f64(0)
                                     .f64(500000)
                                     .f64(0)
                                     .f64(0.9996)
                                     .i32(1)
                                     .f64(1.0)
                                     .text("WGS 84")
                                     .f64(6378137.0)
                                     .f64(1.0 / 0.00335281066474748)
                                     .f64(g.m_Lambert.P1)
                                     .f64(g.m_Lambert.P2)
                                     .f64(g.m_RSO.gamma0)
                                     .s;
    EXPECT_EQ(stored(g), expected);
    EXPECT_EQ(expected.substr(0, 8), std::string("\x02\0\0\0\x01\0\0\0", 8));
}

TEST(CGeodesyTest, ArchiveRoundTripRestoresTheConfiguration) {
    CGeodesy a;
    use_row(a, "International 24", "NZGD 1949");
    set_projection(a, 5);
    a.m_nDefaultDatum = 0;
    const std::string bytes = stored(a);
    CGeodesy b;  // a new object: WGS 84, UTM, European convention, no shift
    load(b, bytes);
    EXPECT_EQ(stored(b), bytes);
    EXPECT_EQ(b.m_nDefaultDatum, 0);
    EXPECT_EQ(b.m_strDatumName, "NZGD 1949");
    EXPECT_EQ(RecordName(b.m_LocalSpheroid.name), "International 24");
    // Not stored, but restored: the table's shift of the datum.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(b.m_dShift[i], a.m_dShift[i]) << i;
    // Not stored and not derived again: the convention stays the loading object's own.
    EXPECT_EQ(+b.m_Projection.convergenceSign, 0);
    double e1, n1, e2, n2;
    ASSERT_EQ(a.LatLon2EN(-41, 174, 0, &e1, &n1), 1);
    const double c1 = a.m_dConvergence;
    ASSERT_EQ(b.LatLon2EN(-41, 174, 0, &e2, &n2), 1);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(b.m_dConvergence, -c1);
}

// The convention chosen on the projection page survives storing and loading the object again,
// whatever the defaults' rule would give for its spheroid and projection.
TEST(CGeodesyTest, ReloadingKeepsTheConvergenceConvention) {
    for (const uint8_t convention : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(+convention);
        CGeodesy g;  // transverse Mercator on WGS 84, central meridian 0
        g.m_Projection.convergenceSign = convention;
        double e, n;
        ASSERT_EQ(g.LatLon2EN(52, 4, 0, &e, &n), 1);
        const double before = g.m_dConvergence;
        // About sin(52 deg) x 4 deg, positive east of the meridian in the Australian/New Zealand convention.
        EXPECT_NEAR(before, convention ? 3.154 : -3.154, 0.001);
        load(g, stored(g));
        EXPECT_EQ(+g.m_Projection.convergenceSign, +convention);
        ASSERT_EQ(g.LatLon2EN(52, 4, 0, &e, &n), 1);
        EXPECT_EQ(g.m_dConvergence, before);
    }
    // A stored New Zealand grid loaded into an object of the Australian convention keeps it too.
    CGeodesy nz;
    use_row(nz, "International 24", "NZGD 1949");
    set_projection(nz, 5);
    CGeodesy g;
    g.m_Projection.convergenceSign = 1;
    load(g, stored(nz));
    EXPECT_EQ(+g.m_Projection.convergenceSign, 1);
}

TEST(CGeodesyTest, OneParallelLambertIsSearchedAgainAfterLoading) {
    MessageBoxes boxes;
    CGeodesy a;
    set_projection(a, 3);
    CGeodesy b;
    load(b, stored(a));
    EXPECT_EQ(+b.m_Projection.type, 3);
    EXPECT_EQ(b.m_Lambert.P1, a.m_Lambert.P1);
    EXPECT_EQ(b.m_Lambert.P2, a.m_Lambert.P2);
    double e1, n1, e2, n2;
    ASSERT_EQ(a.LatLon2EN(25, 118, 0, &e1, &n1), 1);
    ASSERT_EQ(b.LatLon2EN(25, 118, 0, &e2, &n2), 1);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(n1, n2);
}

TEST(CGeodesyTest, SchemaOneLoadsWithoutTheDefaultDatum) {
    CGeodesy a;
    std::string bytes = stored(a);
    bytes.erase(0, 8);
    bytes = Bytes{}.i32(1).s + bytes;
    CGeodesy b;
    b.m_nDefaultDatum = 0;
    load(b, bytes);
    EXPECT_EQ(b.m_nDefaultDatum, 0);
    EXPECT_EQ(b.m_strDatumName, "WGS 84");
}

TEST(CGeodesyTest, OtherSchemasAndUnusableValuesAreRefusedAndChangeNothing) {
    CGeodesy source;
    use_row(source, "International 24", "ED 50");
    const std::string good = stored(source);
    const std::string scale = Bytes{}.f64(0.9996).s;

    auto with_schema = [&](int32_t schema) { return Bytes{}.i32(schema).s + good.substr(4); };
    std::string nan_k0 = good;
    const size_t k0_at = nan_k0.find(scale);
    ASSERT_NE(k0_at, std::string::npos);
    nan_k0.replace(k0_at, 8, Bytes{}.f64(NAN).s);

    struct Case {
        const char* what;
        std::string bytes;
        CArchiveException::Cause cause;
    } const cases[] = {
        {"schema 3", with_schema(3), CArchiveException::badSchema},
        {"schema 0", with_schema(0), CArchiveException::badSchema},
        {"schema -1", with_schema(-1), CArchiveException::badSchema},
        {"cut short", good.substr(0, good.size() - 3), CArchiveException::endOfFile},
        {"scale factor not a number", nan_k0, CArchiveException::genericException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGeodesy g;
        const std::string before = stored(g);
        try {
            load(g, c.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, c.cause);
            if (c.cause == CArchiveException::badSchema) {
                EXPECT_EQ(e.m_strFileName, "CGeodesy");
            }
        }
        EXPECT_EQ(stored(g), before);
        EXPECT_EQ(g.m_strDatumName, "WGS 84");
    }
}

TEST(CGeodesyTest, LongNamesFromAnArchiveAreCutTo31Characters) {
    CGeodesy a;
    const std::string bytes = stored(a);
    const std::string longName(200, 'x');
    std::string edited = bytes;
    const std::string old = Bytes{}.text("Transverse Mercator (UTM)").s;
    edited.replace(edited.find(old), old.size(), Bytes{}.text(longName).s);
    CGeodesy b;
    load(b, edited);
    EXPECT_EQ(RecordName(b.m_Projection.name), std::string(31, 'x'));
    EXPECT_EQ(+b.m_Projection.name[31], '\0');
}
