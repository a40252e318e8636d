// Two Terrakit builds side by side: workers, dispatch, datum shifts, Cartesian, geodesic, rhumb line.
#include <terrakit/terrakit.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "same_bits.hpp"

namespace geo_same_bits {

// Reads the projection table and runs two Terrakit builds on the same inputs, counting the results
// that differ in any bit. read_setups turns the rows into the set-ups that main hands to both
// compare functions. compare_terrakit loads each build's functions into an Api and sends points
// through the projection workers and the range-checked dispatch, forward and then inverse, with
// the newer build's forward result supplying most inverse inputs. Datum shifts, Cartesian
// conversions, geodesics and rhumb lines follow, on spheroids prepared by the newer build. One
// Tally collects the counts, and its report gives the return value.
std::vector<Setup> read_setups(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::vector<Setup> out;
    std::getline(in, line);  // header: id,source,type,a,rf,lat0,lon0,fe,fn,k0,par1,par2,gamma,...
    while (std::getline(in, line)) {
        std::vector<std::string> c;
        std::stringstream ss(line);
        // Splits at every comma, quoted or not, so a cell cannot contain one. An empty cell at the
        // very end of a line is not stored.
        for (std::string cell; std::getline(ss, cell, ',');) c.push_back(cell);
        // Cell 12 is the last one read, so a row needs 13 cells; blank and short lines are passed
        // over without a message.
        if (c.size() < 13) continue;
        // An empty cell or one that is not a number reads as 0, so a projection without parallels
        // can leave those cells blank.
        auto num = [&](int i) { return std::strtod(c[i].c_str(), nullptr); };
        // The order follows the members of Setup. Cell 1, the source, is not kept.
        out.push_back({c[0], static_cast<int>(num(2)), num(3), num(4), num(5), num(6), num(7), num(8), num(9), num(10),
                       num(11), num(12)});
    }
    return out;
}

namespace {

const char* const kGeog[3] = {"latitude", "longitude", "height"};
const char* const kCart[3] = {"X", "Y", "Z"};

// This struct shares its name with the one in the Geo comparison. Both sit in unnamed namespaces,
// which keeps the two definitions apart when the program is linked.
struct Api {
    decltype(&geoInitializeSpheroid) initSpheroid;
    decltype(&geoSetErrorNo) setError;
    decltype(&geoGetErrorNo) getError;
    // Indexed by projection type. The workers share one signature, which lets call handle all
    // types without a switch.
    GeoProjectionWorker workers[9];
    decltype(&geoGridGeogConvert) convert;
    decltype(&geoDatumParam7) param7;
    decltype(&geoDatumShiftCart) shiftCart;
    decltype(&geoDatumShift) datumShift;
    decltype(&geoWG84ED50) ed50;
    decltype(&geoCartesian) cartesian;
    decltype(&geoVincenty) vincenty;
    decltype(&geoRhumbLine) rhumb;
    explicit Api(const Library& l) {
        initSpheroid = l.get<decltype(initSpheroid)>("geoInitializeSpheroid");
        setError = l.get<decltype(setError)>("geoSetErrorNo");
        getError = l.get<decltype(getError)>("geoGetErrorNo");
        // The position is the type code. Types 2 and 3 use the same Lambert function, which gets
        // the type in the projection record.
        const char* names[9] = {nullptr,
                                "geoTransverseMercator",
                                "geoLambertConical",
                                "geoLambertConical",
                                "geoRectSkewOrtho",
                                "geoNewZealandMapGrid",
                                "geoMercator",
                                "geoDutchStereoGraphic",
                                "geoStereoGraphicGeneric"};
        // Type 0 has no worker, so call needs a type from 1 to 8.
        workers[0] = nullptr;
        for (int i = 1; i < 9; ++i) workers[i] = l.get<GeoProjectionWorker>(names[i]);
        convert = l.get<decltype(convert)>("geoGridGeogConvert");
        param7 = l.get<decltype(param7)>("geoDatumParam7");
        shiftCart = l.get<decltype(shiftCart)>("geoDatumShiftCart");
        datumShift = l.get<decltype(datumShift)>("geoDatumShift");
        ed50 = l.get<decltype(ed50)>("geoWG84ED50");
        cartesian = l.get<decltype(cartesian)>("geoCartesian");
        vincenty = l.get<decltype(vincenty)>("geoVincenty");
        rhumb = l.get<decltype(rhumb)>("geoRhumbLine");
    }
};

// Follows the order of the worker table, since the same type code indexes both.
const char* kTypeNames[9] = {"",     "TM",       "Lambert 2SP",         "Lambert 1SP",  "RSO",
                             "NZMG", "Mercator", "Dutch stereographic", "stereographic"};

// Half the width, in degrees, of the area sampled around a set-up's origin. For type 6 with its
// origin at latitude 0, most points fall between 30 south and 30 north.
double span_of(int type) {
    switch (type) {
    case 1: return 10;
    case 6: return 30;
    case 7: return 3;
    case 8: return 20;
    default: return 12;
    }
}

// The spheroid's remaining fields are filled by the given build's own initialiser, so the choice
// of api decides whose arithmetic goes into them.
Spheroid spheroid(const Api& api, double a, double rf) {
    Spheroid s{};
    s.dSMAxis = a;
    s.dIFlattening = rf;
    api.initSpheroid(3, &s);
    return s;
}

struct Outputs {
    int rc, err;
    double v[4];  ///< the two coordinates written, convergence, scale
};

/// One worker call on fresh copies of the inputs; outputs start as the same sentinels on both sides.
/// Without `factors` convergence and scale are not asked for (they keep their sentinels).
Outputs call(const Api& api, int type, int direction, const double in[2], const Projection& p, const Spheroid& s,
             bool factors = true) {
    double geog[2] = {-1234.5, -1234.5}, grid[2] = {-1234.5, -1234.5}, c = -1234.5, k = -1234.5;
    // Only the input side is filled; the other pair keeps its sentinels until the worker writes
    // it.
    if (direction == 2) geog[0] = in[0], geog[1] = in[1];
    else grid[0] = in[0], grid[1] = in[1];
    // The error number outlives a call, so it is cleared first; otherwise an earlier failure could
    // be read as this call's.
    api.setError(0);
    Outputs o;
    o.rc = api.workers[type](direction, geog, grid, factors ? &c : nullptr, factors ? &k : nullptr, &p, &s);
    o.err = api.getError();
    // The result is on the side opposite the input: grid for direction 2, geographic for direction
    // 1.
    o.v[0] = direction == 2 ? grid[0] : geog[0];
    o.v[1] = direction == 2 ? grid[1] : geog[1];
    o.v[2] = c;
    o.v[3] = k;
    return o;
}

/// True when any output differs.
bool tally(Tally& t, const std::string& what, const Outputs& a, const Outputs& b) {
    // The comparisons are joined with |= and not ||, because each must run to be counted even
    // after a difference has been found.
    bool differ = t.compare(what, "result", a.rc, b.rc);
    differ |= t.compare(what, "error number", a.err, b.err);
    if (a.rc != b.rc) return true;  // values are compared where both builds answer
    static const char* q[4] = {"first coordinate", "second coordinate", "convergence", "scale"};
    for (int i = 0; i < 4; ++i) differ |= t.compare(what, q[i], a.v[i], b.v[i]);
    return differ;
}

}  // namespace

long compare_terrakit(const Library& older, const Library& newer, const std::vector<Setup>& setups, int points) {
    const Api oa(older), na(newer);
    Tally t;
    // The fixed seed repeats the same draws from run to run as long as the newer build's results
    // stay the same; those results decide how many numbers each inverse input uses.
    PointSource src(7);
    for (const Setup& su : setups) {
        // Each build prepares its own spheroid and works with it, so a difference in a derived
        // field can also show in the projections.
        const Spheroid so = spheroid(oa, su.a, su.rf), sn = spheroid(na, su.a, su.rf);
        // Reads seven doubles in a row starting at dSMAxis, so the loop depends on the order and
        // number of these fields in Spheroid.
        for (int i = 0; i < 7; ++i) t.compare("spheroid set-up", "fields", (&so.dSMAxis)[i], (&sn.dSMAxis)[i]);
        Projection p{};
        p.lType = su.type;
        p.dLatOrigin = su.lat0;
        p.dCMeridian = su.lon0;
        p.dFalseE = su.fe;
        p.dFalseN = su.fn;
        p.dCSFact = su.k0;
        p.ProjectionExtra.Lambert.dParallel1 = su.par1;
        p.ProjectionExtra.Lambert.dParallel2 = su.par2;
        p.ProjectionExtra.RSO.dGamma = su.gamma;
        // A template for the dispatch calls below. It holds the newer build's spheroid; the older
        // build's copy gets its own.
        GeodesyRecord rec{};
        rec.DatumHorizontal.Spheroid = sn;
        rec.Projection = p;
        rec.lRangeCalculationType = 2;
        const std::string name = kTypeNames[su.type];
        for (int i = 0; i < points; ++i) {
            double g[2];
            src.geographic(su, span_of(su.type), g[0], g[1]);
            const Outputs fo = call(oa, su.type, 2, g, p, so), fn = call(na, su.type, 2, g, p, sn);
            // tally stands first so that it counts every point; the environment is looked up only
            // for a point that differs.
            if (tally(t, name + " forward", fo, fn) && std::getenv("GEO_SAME_BITS_SHOW"))
                std::printf("  %s forward at %.17g %.17g: %d %.17g %.17g / %d %.17g %.17g\n", su.id.c_str(), g[0], g[1],
                            fo.rc, fo.v[0], fo.v[1], fn.rc, fn.v[0], fn.v[1]);
            // Inverse: the forward's grid point (exact or moved up to 1 km), or anywhere within 3000 km.
            double x[2];
            const double r = src.uniform(0, 1);
            // The newer build's answer decides, and a result code other than 1 means there is no
            // grid point to use. For example, r = 0.05 draws a new point, r = 0.3 keeps the
            // forward point and r = 0.7 moves it.
            if (r < 0.1 || fn.rc != 1 || !std::isfinite(fn.v[0] + fn.v[1])) {
                x[0] = su.fe + src.uniform(-3e6, 3e6);
                x[1] = su.fn + src.uniform(-3e6, 3e6);
            } else {
                x[0] = fn.v[0] + (r < 0.5 ? 0 : src.uniform(-1000, 1000));
                x[1] = fn.v[1] + (r < 0.5 ? 0 : src.uniform(-1000, 1000));
            }
            // Both calls get the same x, so a forward difference does not carry over into the
            // inverse counts.
            if (tally(t, name + " inverse", call(oa, su.type, 1, x, p, so), call(na, su.type, 1, x, p, sn)))
                t.differs_at(name + " inverse", std::hypot(x[0] - su.fe, x[1] - su.fn));
            // Coordinates alone (convergence and scale not asked for), both directions.
            tally(t, name + " forward, coordinates only", call(oa, su.type, 2, g, p, so, false),
                  call(na, su.type, 2, g, p, sn, false));
            if (tally(t, name + " inverse, coordinates only", call(oa, su.type, 1, x, p, so, false),
                      call(na, su.type, 1, x, p, sn, false)))
                t.differs_at(name + " inverse, coordinates only", std::hypot(x[0] - su.fe, x[1] - su.fn));
            // The dispatch with its range checks, both directions.
            for (int direction = 1; direction <= 2; ++direction) {
                // Both pairs are filled whatever the direction: one is the input, and the other
                // gives the output a known start that is equal on both sides.
                double gg[2][2] = {{g[0], g[1]}, {g[0], g[1]}}, xx[2][2] = {{x[0], x[1]}, {x[0], x[1]}},
                       c[2] = {-1, -1}, k[2] = {-1, -1};
                // Copied anew for each direction, so nothing a build writes into its record
                // reaches the next call.
                GeodesyRecord ro = rec, rn = rec;
                ro.DatumHorizontal.Spheroid = so;
                oa.setError(0);
                na.setError(0);
                const int a = oa.convert(direction, gg[0], xx[0], &c[0], &k[0], &ro);
                const int b = na.convert(direction, gg[1], xx[1], &c[1], &k[1], &rn);
                const std::string w = name + (direction == 2 ? " dispatch forward" : " dispatch inverse");
                bool differ = t.compare(w, "result", a, b);
                differ |= t.compare(w, "error number", oa.getError(), na.getError());
                if (a != b) {  // values are compared where both builds answer
                    // The early exit skips the distance at the end of the loop, so a differing
                    // inverse result is recorded here.
                    if (direction == 1) t.differs_at(w, std::hypot(x[0] - su.fe, x[1] - su.fn));
                    continue;
                }
                for (int j = 0; j < 2; ++j) {
                    // The input pair is compared as well as the output, so a build that changes
                    // its input differently is also noticed.
                    differ |= t.compare(w, "coordinates", gg[0][j], gg[1][j]);
                    differ |= t.compare(w, "coordinates", xx[0][j], xx[1][j]);
                }
                differ |= t.compare(w, "convergence", c[0], c[1]);
                differ |= t.compare(w, "scale", k[0], k[1]);
                if (differ && direction == 1) t.differs_at(w, std::hypot(x[0] - su.fe, x[1] - su.fn));
            }
        }
    }

    // Seven-parameter shifts (a set of the default records, a 20 ppm set, one with large rotations).
    const Transform sets[3] = {{0.23, 0.39, 0.344, 116.0, 50.47, -141.69, -0.0983},
                               {1.5, -2.1, 0.8, -87.0, -98.0, -121.0, 20.0},
                               {30.0, -45.0, 60.0, 500.0, -300.0, 200.0, -5.0}};
    // One set of spheroids serves both builds, which keeps set-up differences out of the shift
    // results.
    const Spheroid w = spheroid(na, 6378137, 298.257223563), ans = spheroid(na, 6378160, 298.25),
                   intl = spheroid(na, 6378388, 297);
    // Matched by index with the parameter sets above: the first set goes with ans, the other two
    // with intl.
    const Spheroid locals[3] = {ans, intl, intl};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < points * 4; ++i) {
            const double in[3] = {src.uniform(-90, 90), src.uniform(-180, 180), src.uniform(-1000, 10000)};
            for (int reverse = 0; reverse <= 1; ++reverse) {
                double o[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
                // The forward pass goes from w to the local spheroid and the reverse pass back,
                // both from the same input numbers.
                const Spheroid* from = reverse ? &locals[s] : &w;
                const Spheroid* to = reverse ? &w : &locals[s];
                oa.param7(in, o[0], from, to, &sets[s], reverse);
                na.param7(in, o[1], from, to, &sets[s], reverse);
                for (int j = 0; j < 3; ++j) t.compare("datum shift (seven parameters)", kGeog[j], o[0][j], o[1][j]);
                double c[3] = {src.uniform(-7e6, 7e6), src.uniform(-7e6, 7e6), src.uniform(-7e6, 7e6)};
                // Writes over the seven-parameter results in o, which have been compared by this
                // point.
                oa.shiftCart(c, o[0], &sets[s], reverse);
                na.shiftCart(c, o[1], &sets[s], reverse);
                for (int j = 0; j < 3; ++j) t.compare("Cartesian shift", kCart[j], o[0][j], o[1][j]);
            }
        }
    }
    // The Norwegian path and the record-to-record shift.
    DatumHorizontal norway{}, agd{};
    // The name field must hold at least 24 characters, counting the terminator. This record
    // carries only a name and a spheroid, and its transform stays zero, while the other one takes
    // the first parameter set.
    std::strcpy(norway.szName, "ED 50 NORWAY (offshore)");
    norway.Spheroid = intl;
    std::strcpy(agd.szName, "AGD 84");
    agd.Spheroid = ans;
    agd.Transform = sets[0];
    for (int i = 0; i < points * 4; ++i) {
        const double in[3] = {src.uniform(54, 75), src.uniform(-2, 32), src.uniform(-100, 2000)};
        for (int reverse = 0; reverse <= 1; ++reverse) {
            double o[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
            oa.ed50(in, o[0], reverse ? &intl : &w, reverse ? &w : &intl, reverse);
            na.ed50(in, o[1], reverse ? &intl : &w, reverse ? &w : &intl, reverse);
            for (int j = 0; j < 3; ++j) t.compare("WGS 84 <-> ED 50 Norway", kGeog[j], o[0][j], o[1][j]);
            // datumShift has no reverse flag; the direction lies in the order of the two records.
            const DatumHorizontal* from = reverse ? &norway : &agd;
            const DatumHorizontal* to = reverse ? &agd : &norway;
            oa.datumShift(in, o[0], from, to);
            na.datumShift(in, o[1], from, to);
            for (int j = 0; j < 3; ++j) t.compare("datum to datum", kGeog[j], o[0][j], o[1][j]);
        }
    }
    // Geographic <-> earth-centred, geodesic and rhumb line.
    for (int i = 0; i < points * 4; ++i) {
        double g[2][3], c[2][3];
        const double in[3] = {src.uniform(-90, 90), src.uniform(-180, 180), src.uniform(-1000, 1e5)};
        for (int j = 0; j < 3; ++j) g[0][j] = g[1][j] = in[j];
        oa.cartesian(2, g[0], c[0], &w);
        na.cartesian(2, g[1], c[1], &w);
        for (int j = 0; j < 3; ++j) t.compare("geographic to Cartesian", kCart[j], c[0][j], c[1][j]);
        double cc[2][3];
        // The inverse input is the newer build's point moved by up to 100 km per axis. Both builds
        // get the same numbers, so differences from the conversion above do not count twice.
        for (int j = 0; j < 3; ++j) cc[0][j] = cc[1][j] = c[1][j] + src.uniform(-1e5, 1e5);
        oa.cartesian(1, g[0], cc[0], &w);
        na.cartesian(1, g[1], cc[1], &w);
        for (int j = 0; j < 3; ++j) t.compare("Cartesian to geographic", kGeog[j], g[0][j], g[1][j]);

        double p1[3] = {src.uniform(-89, 89), src.uniform(-180, 180), 0};
        double p2[2][3] = {{src.uniform(-89, 89), src.uniform(-180, 180), 0}, {0, 0, 0}};
        // The direct call later writes its end point here, so each build needs its own copy, equal
        // at the start.
        std::memcpy(p2[1], p2[0], sizeof p2[0]);
        double d[2] = {0, 0}, a1[2] = {-1, -1}, a2[2] = {-1, -1};
        // The last argument selects the problem: 1 finds the distance and azimuths between two
        // points, 0 finds the end point from a start, a distance and an azimuth.
        t.compare("geodesic inverse", "result", oa.vincenty(&w, p1, p2[0], &d[0], &a1[0], &a2[0], 1),
                  na.vincenty(&w, p1, p2[1], &d[1], &a1[1], &a2[1], 1));
        t.compare("geodesic inverse", "values", d[0], d[1]);
        t.compare("geodesic inverse", "values", a1[0], a1[1]);
        t.compare("geodesic inverse", "values", a2[0], a2[1]);
        // Replaces the inverse results with one distance, up to 15,000 km, and one azimuth for
        // both builds, so the direct problem starts from equal input.
        d[0] = d[1] = src.uniform(0, 1.5e7);
        a1[0] = a1[1] = src.uniform(0, 360);
        t.compare("geodesic direct", "result", oa.vincenty(&w, p1, p2[0], &d[0], &a1[0], &a2[0], 0),
                  na.vincenty(&w, p1, p2[1], &d[1], &a1[1], &a2[1], 0));
        // Only latitude and longitude are compared; the third element of the end point is left
        // out.
        for (int j = 0; j < 2; ++j) t.compare("geodesic direct", "values", p2[0][j], p2[1][j]);
        t.compare("geodesic direct", "values", a2[0], a2[1]);

        // The rhumb line takes end points of two elements and gets new ones here, as p2 now holds
        // the direct geodesic's results.
        double q2[2][2] = {{src.uniform(-85, 85), src.uniform(-180, 180)}, {0, 0}};
        q2[1][0] = q2[0][0];
        q2[1][1] = q2[0][1];
        t.compare("rhumb line inverse", "result", oa.rhumb(&w, p1, q2[0], &d[0], &a1[0], &a2[0], 1),
                  na.rhumb(&w, p1, q2[1], &d[1], &a1[1], &a2[1], 1));
        t.compare("rhumb line inverse", "values", d[0], d[1]);
        t.compare("rhumb line inverse", "values", a1[0], a1[1]);
        t.compare("rhumb line inverse", "values", a2[0], a2[1]);
        // As with the geodesic, the direct problem gets a common distance, here up to 5000 km, and
        // a common azimuth.
        d[0] = d[1] = src.uniform(0, 5e6);
        a1[0] = a1[1] = src.uniform(0, 360);
        t.compare("rhumb line direct", "result", oa.rhumb(&w, p1, q2[0], &d[0], &a1[0], &a2[0], 0),
                  na.rhumb(&w, p1, q2[1], &d[1], &a1[1], &a2[1], 0));
        for (int j = 0; j < 2; ++j) t.compare("rhumb line direct", "values", q2[0][j], q2[1][j]);
        t.compare("rhumb line direct", "values", a2[0], a2[1]);
    }
    std::printf("Terrakit: %s against %s\n", newer.path.c_str(), older.path.c_str());
    return t.report();
}

}  // namespace geo_same_bits
