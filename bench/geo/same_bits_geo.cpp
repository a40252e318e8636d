// Two builds of the older Geo side by side: its converters over its own records, datum shifts, lines.
#include <geo/geo.h>

#include "same_bits.hpp"

namespace geo_same_bits {

namespace {

// Runs the converters of two Geo builds on the same inputs and counts the results that differ in
// any bit. Each build is reached through its own table of function pointers and fills its own
// projection records, so a change in the set-up constants shows up in the conversions. compare_geo
// takes each set-up forward, turns the newer build's grid point into a common input for the
// inverse, then tests datum shifts, Cartesian conversions, geodesics and rhumb lines on spheroids
// that both builds share. All comparisons go into one Tally, whose report gives the return value.
const char* const kGeog[3] = {"latitude", "longitude", "height"};
const char* const kCart[3] = {"X", "Y", "Z"};

// Each pointer takes its type from the included header's declaration, so both builds are called
// with that header's signatures. An older build has to have the same parameter lists and record
// layouts for the comparison to mean anything.
struct Api {
    decltype(&geoInitializeSpheroid) initSpheroid;
    decltype(&geoInitializeTranMerc) initTm;
    decltype(&geoTransverseMercator) tm;
    decltype(&geoInitializeMercator) initMercator;
    decltype(&geoMercator) mercator;
    decltype(&geoInitializeLambert) initLambert;
    decltype(&geoLambertConical) lambert;
    decltype(&geoInitializeRSO) initRso;
    decltype(&geoRectSkewOrtho) rso;
    decltype(&geoInitializeNzMap) initNz;
    decltype(&geoNewZealandMapGrid) nz;
    decltype(&geoDutchStereoGraphic) dutch;
    decltype(&geoInitializeStereo) initStereo;
    decltype(&geoStereoGraphicGeneric) stereo;
    decltype(&geoDatumShift) datumShift;
    decltype(&geoCartesian) cartesian;
    decltype(&geoVincenty) vincenty;
    decltype(&geoRhumbLine) rhumb;
    decltype(&geoInitializeRhumbLine) initRhumb;
    explicit Api(const Library& l) {
// The cast type comes from the member itself, so only the symbol's name has to be kept in step by
// hand.
#define GEO_SYMBOL(member, name) member = l.get<decltype(member)>(name)
        GEO_SYMBOL(initSpheroid, "geoInitializeSpheroid");
        GEO_SYMBOL(initTm, "geoInitializeTranMerc");
        GEO_SYMBOL(tm, "geoTransverseMercator");
        GEO_SYMBOL(initMercator, "geoInitializeMercator");
        GEO_SYMBOL(mercator, "geoMercator");
        GEO_SYMBOL(initLambert, "geoInitializeLambert");
        GEO_SYMBOL(lambert, "geoLambertConical");
        GEO_SYMBOL(initRso, "geoInitializeRSO");
        GEO_SYMBOL(rso, "geoRectSkewOrtho");
        GEO_SYMBOL(initNz, "geoInitializeNzMap");
        GEO_SYMBOL(nz, "geoNewZealandMapGrid");
        GEO_SYMBOL(dutch, "geoDutchStereoGraphic");
        GEO_SYMBOL(initStereo, "geoInitializeStereo");
        GEO_SYMBOL(stereo, "geoStereoGraphicGeneric");
        GEO_SYMBOL(datumShift, "geoDatumShift");
        GEO_SYMBOL(cartesian, "geoCartesian");
        GEO_SYMBOL(vincenty, "geoVincenty");
        GEO_SYMBOL(rhumb, "geoRhumbLine");
        GEO_SYMBOL(initRhumb, "geoInitializeRhumbLine");
#undef GEO_SYMBOL
    }
};

/// A set-up in Geo's records, as the geodesy object holds them.
struct Records {
    // The records start zeroed, so a field that is not set below has the same value for both
    // builds.
    GeoSpheroid s{};
    GeoProjection p{};
    GeoProjectionConstants c{};
    Records(const Api& api, const Setup& su) {
        s.a = su.a;
        // The table gives the inverse flattening and Geo's record takes the flattening: 298.25
        // becomes about 0.0033529.
        s.f = 1 / su.rf;
        api.initSpheroid(2, &s);
        p.type = su.type;
        p.lat0 = su.lat0;
        p.cm = su.lon0;
        p.fe = su.fe;
        p.fn = su.fn;
        p.k0 = su.k0;
        // Runs after the spheroid and the projection fields are filled, because the initialisers
        // are handed both. The constants written here are the ones convert passes on for the same
        // type, so the two switches must agree. Type 7 has no constants and falls to the default.
        switch (su.type) {
        case 1: api.initTm(&c.tm, &s); break;
        case 2:
        case 3:
            // Type 3 ignores the table's parallels and takes one degree either side of the origin:
            // a lat0 of 46.5 gives 45.5 and 47.5.
            c.lambert.P1 = su.type == 2 ? su.par1 : su.lat0 - 1;
            c.lambert.P2 = su.type == 2 ? su.par2 : su.lat0 + 1;
            api.initLambert(&c.lambert, &p, &s);
            break;
        case 4:
            c.rso.gamma0 = su.gamma;
            api.initRso(&c.rso, &p, &s);
            break;
        case 5: api.initNz(&c.nzmg); break;
        case 6: api.initMercator(&c.mercator, &p, &s); break;
        case 8: api.initStereo(&c.stereo, &p, &s); break;
        default: break;
        }
    }
    // Picks the converter by the type stored in the record and returns its result code. Direction
    // 2 reads geog and writes grid, direction 1 the reverse. A type outside 1 to 7 goes to the
    // stereographic converter.
    int convert(const Api& api, int direction, int degrees, double geog[2], double grid[2], double* conv,
                double* scale) {
        switch (p.type) {
        case 1: return api.tm(direction, degrees, geog, grid, conv, scale, &p, &s, &c.tm);
        case 2:
        case 3: return api.lambert(direction, degrees, geog, grid, conv, scale, &p, &s, &c.lambert);
        case 4: return api.rso(direction, degrees, geog, grid, conv, scale, &p, &s, &c.rso);
        case 5: return api.nz(direction, degrees, geog, grid, conv, scale, &p, &s, &c.nzmg);
        case 6: return api.mercator(direction, degrees, geog, grid, conv, scale, &p, &s, &c.mercator);
        case 7: return api.dutch(direction, degrees, geog, grid, conv, scale, &p, &s);
        default: return api.stereo(direction, degrees, geog, grid, conv, scale, &p, &s, &c.stereo);
        }
    }
};

// Indexed directly by a set-up's type, so the order must follow the type codes and a type must lie
// in 0 to 8.
const char* kTypeNames[9] = {"",         "Geo TM",       "Geo Lambert 2SP",         "Geo Lambert 1SP",  "Geo RSO",
                             "Geo NZMG", "Geo Mercator", "Geo Dutch stereographic", "Geo stereographic"};

}  // namespace

long compare_geo(const Library& older, const Library& newer, const std::vector<Setup>& setups, int points) {
    const Api oa(older), na(newer);
    Tally t;
    // A fixed seed makes a run repeatable. The number of draws per point still depends on the
    // newer build's answers, since some inverse inputs take two extra draws, so a changed result
    // can shift the points that follow.
    PointSource src(11);
    constexpr double kD2R = 3.14159265358979323846 / 180;
    for (const Setup& su : setups) {
        Records ro(oa, su), rn(na, su);
        const std::string name = kTypeNames[su.type];
        // Half the width, in degrees, of the area sampled around the origin: 3 means up to 3
        // degrees either way.
        const double span = su.type == 7 ? 3 : su.type == 6 ? 30 : 12;
        for (int i = 0; i < points; ++i) {
            // Points 7, 15, 23 and so on go in as radians: latitude 45 is then passed as about
            // 0.785.
            const int degrees = i % 8 == 7 ? 0 : 1;  // radians now and then
            const double unit = degrees ? 1 : kD2R;
            double lat, lon;
            src.geographic(su, span, lat, lon);
            double go[2] = {lat * unit, lon * unit}, gn[2] = {go[0], go[1]};
            // Both sides start from the same sentinel, so an output that neither build writes
            // compares equal.
            double xo[2] = {-1, -1}, xn[2] = {-1, -1}, c[2] = {-1, -1}, k[2] = {-1, -1};
            // (Values are compared where both builds answer: a refusal's outputs are what they were.)
            if (!t.compare(name + " forward", "result", ro.convert(oa, 2, degrees, go, xo, &c[0], &k[0]),
                           rn.convert(na, 2, degrees, gn, xn, &c[1], &k[1]))) {
                t.compare(name + " forward", "grid", xo[0], xn[0]);
                t.compare(name + " forward", "grid", xo[1], xn[1]);
                t.compare(name + " forward", "convergence", c[0], c[1]);
                t.compare(name + " forward", "scale", k[0], k[1]);
            }
            const double r = src.uniform(0, 1);
            // Chooses the inverse input from the newer build's grid point. With r below 0.1, or
            // without a usable point (not finite, or still the sentinel), it is drawn within 3000
            // km of the false origin on each axis. From 0.1 up to 0.5 the point stays exact, and
            // from 0.5 it moves by up to 1 km per axis.
            if (r < 0.1 || !std::isfinite(xn[0] + xn[1]) || xn[0] == -1) {
                xn[0] = su.fe + src.uniform(-3e6, 3e6);
                xn[1] = su.fn + src.uniform(-3e6, 3e6);
            } else if (r >= 0.5) {
                xn[0] += src.uniform(-1000, 1000);
                xn[1] += src.uniform(-1000, 1000);
            }
            // Both builds invert the same point; otherwise a difference in the forward result
            // would be counted again here.
            xo[0] = xn[0];
            xo[1] = xn[1];
            // Clears what the forward call left, so old values cannot pass for inverse results.
            go[0] = go[1] = gn[0] = gn[1] = -1;
            c[0] = c[1] = k[0] = k[1] = -1;
            // Kept apart because the converters get the grid arrays through non-const pointers,
            // and the distance below needs the point as it was passed.
            const double x = xn[0], y = xn[1];
            bool differ = t.compare(name + " inverse", "result", ro.convert(oa, 1, degrees, go, xo, &c[0], &k[0]),
                                    rn.convert(na, 1, degrees, gn, xn, &c[1], &k[1]));
            // The values are compared only when the result codes agree; a differing code already
            // counts as a difference.
            if (!differ) {
                differ |= t.compare(name + " inverse", "geographic", go[0], gn[0]);
                differ |= t.compare(name + " inverse", "geographic", go[1], gn[1]);
                differ |= t.compare(name + " inverse", "convergence", c[0], c[1]);
                differ |= t.compare(name + " inverse", "scale", k[0], k[1]);
            }
            // A point 3000 m east and 4000 m north of the false origin is recorded as 5000 m,
            // which the report prints as 5 km.
            if (differ) t.differs_at(name + " inverse", std::hypot(x - su.fe, y - su.fn));
        }
    }
    // The geodesy object's datum shift, Cartesian, geodesic and rhumb line.
    GeoSpheroid w{}, intl{};
    w.a = 6378137;
    w.f = 1 / 298.257223563;
    // The newer build prepares these spheroids and the rhumb constants for both sides, so the
    // differences counted below come from the functions under test and not from their set-up.
    na.initSpheroid(2, &w);
    intl.a = 6378388;
    intl.f = 1.0 / 297;
    na.initSpheroid(2, &intl);
    double shift[7] = {1.5, -2.1, 0.8, -87.0, -98.0, -121.0, 20.0};
    GeoRhumbConstants rc{};
    na.initRhumb(&rc, &w);
    for (int i = 0; i < points * 4; ++i) {
        const double in[3] = {src.uniform(-90, 90), src.uniform(-180, 180), src.uniform(-1000, 10000)};
        for (int reverse = 0; reverse <= 1; ++reverse) {
            double a[3] = {in[0], in[1], in[2]}, b[3] = {in[0], in[1], in[2]}, o[2][3];
            // Fresh copies for each pass, so a build that changes its spheroid cannot affect the
            // other build or the next pass.
            GeoSpheroid wo = w, wn = w, lo = intl, ln = intl;
            // With reverse set, source and target spheroid change places along with the flag,
            // while the input coordinates stay the same.
            oa.datumShift(a, o[0], reverse ? &lo : &wo, reverse ? &wo : &lo, shift, "ED50", "WGS84", 1, reverse);
            na.datumShift(b, o[1], reverse ? &ln : &wn, reverse ? &wn : &ln, shift, "ED50", "WGS84", 1, reverse);
            for (int j = 0; j < 3; ++j) t.compare("Geo datum shift", kGeog[j], o[0][j], o[1][j]);
        }
        double c[2][3], g[2][3] = {{in[0], in[1], in[2]}, {in[0], in[1], in[2]}};
        GeoSpheroid wo = w, wn = w;
        oa.cartesian(2, 1, g[0], c[0], &wo);
        na.cartesian(2, 1, g[1], c[1], &wn);
        for (int j = 0; j < 3; ++j) t.compare("Geo geographic to Cartesian", kCart[j], c[0][j], c[1][j]);
        // The way back starts from the newer build's point moved by up to 100 km per axis, the
        // same for both builds.
        for (int j = 0; j < 3; ++j) c[0][j] = c[1][j] = c[1][j] + src.uniform(-1e5, 1e5);
        oa.cartesian(1, 1, g[0], c[0], &wo);
        na.cartesian(1, 1, g[1], c[1], &wn);
        for (int j = 0; j < 3; ++j) t.compare("Geo Cartesian to geographic", kGeog[j], g[0][j], g[1][j]);

        double p1[3] = {src.uniform(-89, 89), src.uniform(-180, 180), 0};
        double p2[2][3] = {{src.uniform(-89, 89), src.uniform(-180, 180), 0}, {0, 0, 0}};
        // Each build gets its own copy of the end point, equal to the other's at the start.
        for (int j = 0; j < 3; ++j) p2[1][j] = p2[0][j];
        double d[2] = {0, 0}, a1[2] = {-1, -1}, a2[2] = {-1, -1};
        t.compare("Geo geodesic inverse", "result", oa.vincenty(&wo, p1, p2[0], &d[0], &a1[0], &a2[0], 1, 1),
                  na.vincenty(&wn, p1, p2[1], &d[1], &a1[1], &a2[1], 1, 1));
        t.compare("Geo geodesic inverse", "values", d[0], d[1]);
        t.compare("Geo geodesic inverse", "values", a1[0], a1[1]);
        t.compare("Geo geodesic inverse", "values", a2[0], a2[1]);
        // Both copies come from the older build's array, so the rhumb line starts from equal
        // points whatever the geodesic calls did to theirs.
        double q2[2][2] = {{p2[0][0], p2[0][1]}, {p2[0][0], p2[0][1]}};
        t.compare("Geo rhumb line inverse", "result", oa.rhumb(&wo, p1, q2[0], &d[0], &a1[0], &a2[0], 1, 1, &rc),
                  na.rhumb(&wn, p1, q2[1], &d[1], &a1[1], &a2[1], 1, 1, &rc));
        t.compare("Geo rhumb line inverse", "values", d[0], d[1]);
        t.compare("Geo rhumb line inverse", "values", a1[0], a1[1]);
    }
    std::printf("Geo: %s against %s\n", newer.path.c_str(), older.path.c_str());
    return t.report();
}

}  // namespace geo_same_bits
