// Terrakit per point beside a reference library doing the same work: every projection worker in
// both directions, the seven-parameter datum shift both ways, the geodesic and the rhumb line.
//
// The reference is GeographicLib where it has the method (transverse Mercator, Lambert, Mercator
// as the Lambert cone on the equator, geocentric conversion for the datum shift, geodesic, rhumb
// line) and PROJ where it has none (oblique Mercator, New Zealand Map Grid, oblique
// stereographic). PROJ's forward and inverse give coordinates alone; ours give convergence and
// scale too, so each PROJ row comes twice: ours with convergence and scale, and ours asked for
// coordinates only (both against PROJ's coordinates). Each row converts the same points on both
// sides. Time is the thread's CPU time; the rows run round-robin, ours and the reference one after
// the other in alternating order, so a change in the machine's load falls on both sides of a
// ratio. Each row prints the median time per point of both, the median ratio with its spread over
// the repetitions, the goal verdict on that median (at most 1.0 x), and the worst difference from
// the reference over the points.
//
// usage: geo_bench [repetitions]   (default 15)
// Exit 0 when every row ran; 1 when a row could not run (its reference missing).
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LambertConformalConic.hpp>
#include <GeographicLib/Rhumb.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <terrakit/terrakit.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "proj_api.hpp"

namespace {

// Degrees to radians: every angle in this file is held in degrees and multiplied by this just
// before a sine, a cosine or an arc length is taken.
constexpr double kRad = 3.14159265358979323846 / 180;
// Every row must cover exactly this many points, because per_point divides by it whatever the
// row's own containers hold.
constexpr size_t kPoints = 4096;

// The thread clock stands still while the thread is descheduled, so only differences between two
// calls mean anything. A double holds whole nanoseconds exactly up to 2^53, about 104 days of CPU
// time.
double cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Storing each checksum in a volatile is an effect the compiler must keep, so it cannot discard
// the passes whose results nobody else reads.
volatile double g_sink;

/// One row: two passes over the same points, ours and the reference's, each returning a checksum.
struct Row {
    std::string name, reference;
    // Each call runs over all kPoints points. The indirect call through std::function is therefore
    // paid once per pass, not once per point.
    std::function<double()> ours, ref;
    // Stays NAN for a row that cannot run; infinity marks a point for which our side gave no
    // result.
    double worst = NAN;  ///< largest difference from the reference
    const char* unit = "m";
    std::string missing;  ///< why the row cannot run (empty when it can)
    // Set once in main from a trial timing, then used for both sides in every repetition.
    int passes = 1;
    // One entry per repetition, at the same index in all three: ratio[k] is oursNs[k] / refNs[k].
    std::vector<double> oursNs, refNs, ratio;
};

// Degrees, latitude first, which is also the order the workers' geographic arrays use.
struct Geog {
    double lat, lon;
};
struct Grid {
    double e, n;
};

// The fixed seed gives the same points on every run of the same build, so the timings and worst
// differences of two runs can be compared. Braced initialisation evaluates left to right, so
// latitude is drawn before longitude for each point.
std::vector<Geog> area(unsigned seed, double lat0, double lat1, double lon0, double lon1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lat(lat0, lat1), lon(lon0, lon1);
    std::vector<Geog> v(kPoints);
    for (auto& g : v) g = {lat(rng), lon(rng)};
    return v;
}

// Only the semi-major axis and the inverse flattening are given; everything else starts at zero
// until geoInitializeSpheroid has run. The Mercator row reads dEccentricity2 from the result, so
// the call must come before the record is used.
Spheroid spheroid(double a, double rf) {
    Spheroid s{};
    s.dSMAxis = a;
    s.dIFlattening = rf;
    geoInitializeSpheroid(3, &s);
    return s;
}

/// Ground distance (m) between two geographic points a few metres apart at most.
double ground(const Spheroid& s, double lat, double lon, double lat2, double lon2) {
    double rho, nu;
    geoCalcRhoNu(lat, &rho, &nu, &s);
    // Treats the gap as flat: latitude difference times the meridian radius, longitude difference
    // times the parallel's radius. The remainder brings 179.9999 against -179.9999 to 0.0002
    // degrees instead of 359.9998. With infinite coordinates the east part becomes NaN but the
    // north part is infinite, and hypot then returns infinity, so a failed point still shows.
    const double dn = (lat2 - lat) * kRad * rho,
                 de = std::remainder(lon2 - lon, 360.0) * kRad * nu * std::cos(lat * kRad);
    return std::hypot(dn, de);
}

using Pair = std::array<double, 2>;

/// One pass of ours over `in` (geographic points for the forward, direction 2, grid points for the
/// inverse), asking for convergence and scale or not.
std::function<double()> worker_pass(GeoProjectionWorker worker, std::shared_ptr<const Projection> p,
                                    std::shared_ptr<const Spheroid> s, std::shared_ptr<const std::vector<Pair>> in,
                                    int direction, bool factors) {
    // Captures by copy, so the closure shares ownership of the parameters and the points. It runs
    // from main, long after the function that built it has returned.
    return [=] {
        double sum = 0;
        for (const Pair& q : *in) {
            // Both arrays start with the input, so the same code serves either direction: the
            // worker reads one and overwrites the other. They are filled afresh for each point, so
            // no result leaks into the next one.
            double g[2] = {q[0], q[1]}, x[2] = {q[0], q[1]}, c = 0, k = 0;
            // Null pointers ask for coordinates only; c and k then stay 0 and add nothing to the
            // sum. The status is not looked at here, since projection_rows checks it point by
            // point outside the timing.
            worker(direction, g, x, factors ? &c : nullptr, factors ? &k : nullptr, p.get(), s.get());
            sum += (direction == 2 ? x[0] + x[1] : g[0] + g[1]) + c + k;
        }
        return sum;
    };
}

/// A projection worker beside a reference forward and inverse: two rows (forward, inverse). The
/// reference's forward gives the grid points of the inverse row, so both inverses start from the
/// grid the reference itself would give.
/// With `coordinatesOnly` two more rows run ours without asking for convergence and scale, which
/// is what the reference's own time buys when it gives coordinates alone.
template <typename RefForward, typename RefInverse>
void projection_rows(std::vector<Row>& rows, const std::string& name, const std::string& reference,
                     GeoProjectionWorker worker, const Projection& p, const Spheroid& s, std::vector<Geog> geog,
                     RefForward refForward, RefInverse refInverse, const std::string& missing = "",
                     bool coordinatesOnly = false) {
    Row f, i, fc, ic;
    f.name = name + " forward";
    i.name = name + " inverse";
    fc.name = name + " forward, coordinates only";
    ic.name = name + " inverse, coordinates only";
    f.reference = i.reference = fc.reference = ic.reference = reference;
    f.missing = i.missing = fc.missing = ic.missing = missing;
    // Returns before either reference function is called, because with PROJ absent or the
    // definition refused they would be working on a null handle. The rows are still listed, so the
    // report can say why they did not run.
    if (!missing.empty()) {
        rows.push_back(f);
        rows.push_back(i);
        if (coordinatesOnly) {
            rows.push_back(fc);
            rows.push_back(ic);
        }
        return;
    }
    auto pts = std::make_shared<std::vector<Geog>>(std::move(geog));
    auto grid = std::make_shared<std::vector<Grid>>();
    // Runs the reference forward during setup, untimed. Whatever refForward depends on must be
    // ready before projection_rows is called.
    for (const Geog& g : *pts) {
        Grid x;
        refForward(g.lat, g.lon, x.e, x.n);
        grid->push_back(x);
    }
    // Copies on the heap, because p and s belong to a caller's block that ends before the timing
    // starts.
    auto pp = std::make_shared<Projection>(p);
    auto ss = std::make_shared<Spheroid>(s);
    // The same values again as plain pairs, the form worker_pass takes, so forward and inverse can
    // share one loop.
    auto geoIn = std::make_shared<std::vector<Pair>>(), gridIn = std::make_shared<std::vector<Pair>>();
    for (const Geog& q : *pts) geoIn->push_back({q.lat, q.lon});
    for (const Grid& q : *grid) gridIn->push_back({q.e, q.n});
    f.ours = worker_pass(worker, pp, ss, geoIn, 2, true);
    i.ours = worker_pass(worker, pp, ss, gridIn, 1, true);
    fc.ours = worker_pass(worker, pp, ss, geoIn, 2, false);
    ic.ours = worker_pass(worker, pp, ss, gridIn, 1, false);
    // refForward is captured with its own type rather than behind a std::function, so the compiler
    // can inline it into the loop and the reference carries no extra indirect call per point.
    f.ref = [=] {
        double sum = 0;
        for (const Geog& q : *pts) {
            double e, n;
            refForward(q.lat, q.lon, e, n);
            sum += e + n;
        }
        return sum;
    };
    i.ref = [=] {
        double sum = 0;
        for (const Grid& q : *grid) {
            double lat, lon;
            refInverse(q.e, q.n, lat, lon);
            sum += lat + lon;
        }
        return sum;
    };
    // The coordinates-only rows reuse the reference's passes, yet main times them again for each
    // row, so every ratio comes from measurements taken side by side.
    fc.ref = f.ref;
    ic.ref = i.ref;
    // An untimed pass for accuracy. The worst values must start at 0 here, since the NAN a Row
    // begins with would make every comparison in std::max false and stay.
    f.worst = i.worst = 0;
    for (size_t j = 0; j < pts->size(); ++j) {
        const Geog& q = (*pts)[j];
        const Grid& r = (*grid)[j];
        double g[2] = {q.lat, q.lon}, x[2] = {NAN, NAN}, c, k;
        // A worker reports success with 1. On failure infinity is stored, because std::max would
        // silently pass over a NaN and the failed point would vanish from the result.
        if (worker(2, g, x, &c, &k, &p, &s) != 1) x[0] = x[1] = INFINITY;
        // The larger of the two axis differences, not the distance: 3 mm east and 4 mm north count
        // as 4 mm, not 5.
        f.worst = std::max({f.worst, std::fabs(x[0] - r.e), std::fabs(x[1] - r.n)});
        double back[2] = {NAN, NAN}, in[2] = {r.e, r.n};
        if (worker(1, back, in, &c, &k, &p, &s) != 1) back[0] = back[1] = INFINITY;
        // Our inverse is held against the point the grid was made from, not against refInverse, so
        // the figure also contains any error of the reference's forward.
        i.worst = std::max(i.worst, ground(s, q.lat, q.lon, back[0], back[1]));
    }
    // Not measured separately: the figure comes from the calls that also asked for convergence and
    // scale.
    fc.worst = f.worst;
    ic.worst = i.worst;
    rows.push_back(f);
    rows.push_back(i);
    if (coordinatesOnly) {
        rows.push_back(fc);
        rows.push_back(ic);
    }
}

// ---------------------------------------------------------------- the projections

Projection projection(int type, double lat0, double lon0, double fe, double fn, double k0) {
    // Value initialisation zeroes ProjectionExtra too; the projections that need parallels or a
    // rectification angle fill it in afterwards.
    Projection p{};
    p.lType = type;
    p.dLatOrigin = lat0;
    p.dCMeridian = lon0;
    p.dFalseE = fe;
    p.dFalseN = fn;
    p.dCSFact = k0;
    return p;
}

std::string ellipsoid_text(double a, double rf) {
    char t[96];
    // The leading space lets the text be appended straight to a PROJ definition. Ten significant
    // digits are just enough for the longest axis used here, 6377298.556.
    std::snprintf(t, sizeof t, " +a=%.10g +rf=%.15g", a, rf);
    return t;
}

void add_projection_rows(std::vector<Row>& rows) {
    const geo_bench::Proj& proj = geo_bench::Proj::instance();
    using GeographicLib::LambertConformalConic;
    using GeographicLib::TransverseMercator;

    {  // UTM zone 31 on WGS 84, within 5 degrees of the central meridian
        const Spheroid s = spheroid(6378137, 298.257223563);
        // Static, so the captureless lambdas below can name it and it still exists when main times
        // them. GeographicLib takes the flattening itself, hence the reciprocal.
        static const TransverseMercator tm(s.dSMAxis, 1 / s.dIFlattening, 0.9996);
        projection_rows(
            rows, "transverse Mercator", "GeographicLib TransverseMercator", geoTransverseMercator,
            projection(1, 0, 3, 500000, 0, 0.9996), s, area(12, -80, 80, -2, 8),
            [](double lat, double lon, double& e, double& n) {
                // The library knows no false origin, so 500000 is added after the forward and
                // taken off before the inverse. It works out convergence and scale as well, which
                // the lambda drops.
                double x, y, g, k;
                tm.Forward(3, lat, lon, x, y, g, k);
                e = x + 500000;
                n = y;
            },
            [](double e, double n, double& lat, double& lon) {
                double g, k;
                tm.Reverse(3, e - 500000, n, lat, lon, g, k);
            });
    }
    {  // Louisiana South (the default record): two standard parallels
        const Spheroid s = spheroid(6378137, 298.257222101);
        Projection p = projection(2, 28.666666666666668, -91.33333333333333, 609601.219, 0, 1);
        p.ProjectionExtra.Lambert.dParallel1 = 29.3;
        p.ProjectionExtra.Lambert.dParallel2 = 30.7;
        static const LambertConformalConic lcc(s.dSMAxis, 1 / s.dIFlattening, 29.3, 30.7, 1);
        // The library counts northing from a latitude of origin of its own, not from the record's
        // 28.67 degrees. y0 is the northing it gives to the record's origin; the lambdas subtract
        // it going forward and add it back for the inverse.
        static double y0;
        double x0, g0, k0;
        // Must run before projection_rows, which calls the forward lambda at once and would
        // otherwise see y0 as 0.
        lcc.Forward(p.dCMeridian, p.dLatOrigin, p.dCMeridian, x0, y0, g0, k0);
        projection_rows(
            rows, "Lambert two parallels", "GeographicLib LambertConformalConic", geoLambertConical, p, s,
            area(13, 27, 32.5, -94, -88.5),
            [](double lat, double lon, double& e, double& n) {
                double x, y, g, k;
                lcc.Forward(-91.33333333333333, lat, lon, x, y, g, k);
                e = x + 609601.219;
                n = y - y0;
            },
            [](double e, double n, double& lat, double& lon) {
                double g, k;
                lcc.Reverse(-91.33333333333333, e - 609601.219, n + y0, lat, lon, g, k);
            });
    }
    {  // Jamaica 1969: one standard parallel
        const Spheroid s = spheroid(6378206.4, 294.978698213898);
        // With a single parallel the library's latitude of origin is that parallel, which is also
        // the record's origin, so no y0 is needed: latitude 18, longitude -77 gives x = y = 0 and
        // thus the false origin 250000, 150000.
        static const LambertConformalConic lcc(s.dSMAxis, 1 / s.dIFlattening, 18, 1);
        projection_rows(
            rows, "Lambert one parallel", "GeographicLib LambertConformalConic", geoLambertConical,
            projection(3, 18, -77, 250000, 150000, 1), s, area(14, 17.5, 18.7, -78.5, -76),
            [](double lat, double lon, double& e, double& n) {
                double x, y, g, k;
                lcc.Forward(-77, lat, lon, x, y, g, k);
                e = x + 250000;
                n = y + 150000;
            },
            [](double e, double n, double& lat, double& lon) {
                double g, k;
                lcc.Reverse(-77, e - 250000, n - 150000, lat, lon, g, k);
            });
    }
    {  // Caspian Sea (EPSG's variant B example): standard parallel 42
        const Spheroid s = spheroid(6378245, 298.3);
        // Converts a standard parallel into the scale on the equator: cos(42) / sqrt(1 - e2
        // sin2(42)) is about 0.7443. The reference wants the equator and this scale, while our
        // record carries 42 in dLatOrigin and a factor of 1.
        const double sp = std::sin(42 * kRad), d = std::cos(42 * kRad) / std::sqrt(1 - s.dEccentricity2 * sp * sp);
        static const LambertConformalConic merc(s.dSMAxis, 1 / s.dIFlattening, 0, d);
        projection_rows(
            rows, "Mercator", "GeographicLib LambertConformalConic on the equator", geoMercator,
            projection(6, 42, 51, 0, 0, 1), s, area(15, 36, 48, 46, 56),
            [](double lat, double lon, double& e, double& n) {
                // Both false coordinates are 0 in this record, so the library writes e and n
                // directly.
                double g, k;
                merc.Forward(51, lat, lon, e, n, g, k);
            },
            [](double e, double n, double& lat, double& lon) {
                double g, k;
                merc.Reverse(51, e, n, lat, lon, g, k);
            });
    }

    const std::string noProj = proj.ok() ? "" : proj.why();
    auto projRows = [&](const std::string& name, const std::string& what, GeoProjectionWorker worker,
                        const Projection& p, const Spheroid& s, std::vector<Geog> geog, const std::string& definition) {
        // A definition is created only once PROJ has loaded. The handle is captured by value in
        // both lambdas and has to stay valid until main's last repetition.
        void* pj = proj.ok() ? proj.create(definition) : nullptr;
        std::string missing = noProj;
        // Added only when no reason is set yet, so a failure to load PROJ is not hidden behind a
        // refused definition.
        if (missing.empty() && !pj) missing = "PROJ refused \"" + definition + "\"";
        projection_rows(
            rows, name, what, worker, p, s, std::move(geog),
            [pj](double lat, double lon, double& e, double& n) {
                geo_bench::Proj::instance().forward(pj, lat, lon, e, n);
            },
            [pj](double e, double n, double& lat, double& lon) {
                geo_bench::Proj::instance().inverse(pj, e, n, lat, lon);
            },
            missing, true);
    };
    {  // RSO Borneo: the record holds the natural origin's longitude (derived from EPSG's centre
        // longitude 115 and azimuth 53 18 56.9537) and EPSG's rectification angle 53 07 48.3685
        const Spheroid s = spheroid(6377298.556, 300.8017);
        Projection p = projection(4, 4, 109.68552020297579, 0, 0, 0.99984);
        // The angle in decimal degrees: 53 + 7/60 + 48.3685/3600 = 53.13010236. It must agree with
        // +gamma in the definition below, or the two grids are turned against each other.
        p.ProjectionExtra.RSO.dGamma = 53.13010236111111;
        // PROJ is given the centre's longitude and azimuth while our record has the natural
        // origin's longitude; +no_uoff makes PROJ count its grid from that natural origin as well.
        projRows("rectified skew orthomorphic", "PROJ omerc", geoRectSkewOrtho, p, s, area(16, 0.9, 7.1, 109.6, 119.3),
                 "+proj=omerc +no_uoff +lat_0=4 +lonc=115 +alpha=53.31582047222222 +gamma=53.13010236111111"
                 " +k_0=0.99984 +x_0=0 +y_0=0" +
                     ellipsoid_text(s.dSMAxis, s.dIFlattening));
    }
    {
        const Spheroid s = spheroid(6378388, 297);
        projRows(
            "New Zealand Map Grid", "PROJ nzmg", geoNewZealandMapGrid, projection(5, -41, 173, 2510000, 6023150, 1), s,
            area(17, -47, -34.5, 166.5, 178.5),
            "+proj=nzmg +lat_0=-41 +lon_0=173 +x_0=2510000 +y_0=6023150" + ellipsoid_text(s.dSMAxis, s.dIFlattening));
    }
    // The two stereographic rows share this ellipsoid, the definition and the seed, so two
    // different workers are timed on identical points and their rows can be read against each
    // other.
    const Spheroid bessel = spheroid(6377397.155, 299.1528128);
    const std::string rd =
        "+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079"
        " +x_0=155000 +y_0=463000" +
        ellipsoid_text(bessel.dSMAxis, bessel.dIFlattening);
    projRows("Dutch stereographic", "PROJ sterea", geoDutchStereoGraphic,
             projection(7, 52.15616055555555, 5.38763888888889, 155000, 463000, 0.9999079), bessel,
             area(18, 50.75, 53.5, 3.4, 7.2), rd);
    projRows("general stereographic", "PROJ sterea", geoStereoGraphicGeneric,
             projection(8, 52.15616055555555, 5.38763888888889, 155000, 463000, 0.9999079), bessel,
             area(18, 50.75, 53.5, 3.4, 7.2), rd);
}

// ---------------------------------------------------------------- datum shift

/// The seven-parameter shift of the reference: the same rotation formula as a matrix set up once.
struct Helmert {
    double m[3][3], t[3], s;
    Helmert(const Transform& p, bool reverse) {
        // The reverse shift negates all seven parameters instead of inverting the matrix, so
        // forward followed by reverse does not return exactly to the start. The angles are given
        // in arc seconds and turned into radians by `as`.
        const double sg = reverse ? -1 : 1, as = 4.84813681109536e-6;
        const double rx = sg * p.dRX * as, ry = sg * p.dRY * as, rz = sg * p.dRZ * as;
        const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry), cz = std::cos(rz),
                     sz = std::sin(rz);
        const double r[3][3] = {
            {cz * cy, sz * cy, -sy}, {-sz * cx, cz * cx, cy * sx}, {cx * cz * sy, -cz * sx, cy * cx}};
        std::copy(&r[0][0], &r[0][0] + 9, &m[0][0]);
        t[0] = sg * p.dDX;
        t[1] = sg * p.dDY;
        t[2] = sg * p.dDZ;
        // The scale correction is in parts per million: -0.0983 gives 0.9999999017 forward and
        // 1.0000000983 in reverse.
        s = 1 + sg * p.dK * 1e-6;
    }
    void apply(const double in[3], double out[3]) const {
        // The translation is added after rotation and scale, and is not scaled itself. `in` and
        // `out` must be different arrays, since out[0] is written while in[0] is still needed for
        // out[1].
        for (int i = 0; i < 3; ++i) out[i] = s * (m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]) + t[i];
    }
};

struct Geog3 {
    double lat, lon, h;
};

void add_datum_rows(std::vector<Row>& rows) {
    // WGS 84 -> AGD 84 (the second default record) over Australia, and back.
    static const Spheroid wgs = geoWGS84Sphere;
    // These locals are static because the rows keep pointers to them, or name them directly, until
    // main has finished timing.
    static const Spheroid ans = spheroid(6378160, 298.25);
    // The values follow the order in which Transform declares its fields, so reordering that
    // struct would change the shift without any error here.
    static const Transform t{0.23, 0.39, 0.344, 116.0, 50.47, -141.69, -0.0983};
    static const GeographicLib::Geocentric gw(wgs.dSMAxis, 1 / wgs.dIFlattening), ga(ans.dSMAxis, 1 / ans.dIFlattening);
    auto pts = std::make_shared<std::vector<Geog3>>();
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> lat(-44, -10), lon(112, 154), h(-100, 1000);
    for (size_t i = 0; i < kPoints; ++i) pts->push_back({lat(rng), lon(rng), h(rng)});
    for (int reverse = 0; reverse <= 1; ++reverse) {
        const Spheroid* from = reverse ? &ans : &wgs;
        const Spheroid* to = reverse ? &wgs : &ans;
        const GeographicLib::Geocentric* gf = reverse ? &ga : &gw;
        const GeographicLib::Geocentric* gt = reverse ? &gw : &ga;
        // Built once per direction, outside the timed pass, so the reference pays for no sines or
        // cosines of the rotation angles per point.
        const auto helmert = std::make_shared<Helmert>(t, reverse != 0);
        Row r;
        r.name = reverse ? "datum shift, local to WGS 84" : "datum shift, WGS 84 to local";
        r.reference = "GeographicLib Geocentric and the matrix";
        // from, to and reverse are copied into the closure, so the second turn of the loop does
        // not change the row made by the first.
        r.ours = [=] {
            double sum = 0;
            for (const Geog3& q : *pts) {
                double in[3] = {q.lat, q.lon, q.h}, out[3];
                geoDatumParam7(in, out, from, to, &t, reverse);
                sum += out[0] + out[1] + out[2];
            }
            return sum;
        };
        r.ref = [=] {
            double sum = 0;
            for (const Geog3& q : *pts) {
                double c[3], d[3], lat2, lon2, h2;
                // The reference's path is geographic to geocentric on the source ellipsoid, the
                // matrix, then back to geographic on the target ellipsoid.
                gf->Forward(q.lat, q.lon, q.h, c[0], c[1], c[2]);
                helmert->apply(c, d);
                gt->Reverse(d[0], d[1], d[2], lat2, lon2, h2);
                sum += lat2 + lon2 + h2;
            }
            return sum;
        };
        r.worst = 0;
        for (const Geog3& q : *pts) {
            double in[3] = {q.lat, q.lon, q.h}, out[3], c[3], d[3], lat2, lon2, h2;
            geoDatumParam7(in, out, from, to, &t, reverse);
            gf->Forward(q.lat, q.lon, q.h, c[0], c[1], c[2]);
            helmert->apply(c, d);
            gt->Reverse(d[0], d[1], d[2], lat2, lon2, h2);
            // Measured on the target ellipsoid, where both results lie. Position and height are
            // compared separately and the larger one counts.
            r.worst = std::max({r.worst, ground(*to, lat2, lon2, out[0], out[1]), std::fabs(out[2] - h2)});
        }
        rows.push_back(r);
    }
}

// ---------------------------------------------------------------- geodesic and rhumb line

/// A row over kPoints cases: `ours(i)` and `ref(i)` compute case i and give a checksum,
/// `diff(i)` their difference (m).
template <typename Ours, typename Ref, typename Diff>
Row line_row(const std::string& name, const std::string& reference, Ours ours, Ref ref, Diff diff) {
    Row r;
    r.name = name;
    r.reference = reference;
    r.ours = [=] {
        double sum = 0;
        for (size_t i = 0; i < kPoints; ++i) sum += ours(i);
        return sum;
    };
    r.ref = [=] {
        double sum = 0;
        for (size_t i = 0; i < kPoints; ++i) sum += ref(i);
        return sum;
    };
    // The differences are found here while the row is being built, so diff may run both sides
    // again without touching the timing.
    r.worst = 0;
    for (size_t i = 0; i < kPoints; ++i) r.worst = std::max(r.worst, diff(i));
    return r;
}

void add_line_rows(std::vector<Row>& rows) {
    static const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
    // The last argument, false, selects the series expansion rather than the exact method.
    static const GeographicLib::Rhumb rhumb(6378137, 1 / 298.257223563, false);
    // Inverse: from each point to another 40 degrees of longitude east; direct: from each point
    // along an azimuth and a distance that vary with it.
    auto pts = std::make_shared<std::vector<Geog>>(area(12, -80, 80, -2, 8));
    auto from = [pts](size_t i) { return (*pts)[i]; };
    auto to = [pts](size_t i) {
        // 7 is odd and kPoints a power of two, so every point serves as an end point exactly once:
        // 0 goes to 3, 1 to 10, 1000 to 2907. No point is paired with itself, as 6i + 3 is odd and
        // cannot be a multiple of 4096.
        Geog b = (*pts)[(i * 7 + 3) % kPoints];
        // Starting longitudes span 10 degrees, so the pairs lie 30 to 50 degrees apart in
        // longitude, far from the nearly antipodal cases where Vincenty's iteration converges
        // slowly or not at all.
        b.lon += 40;
        return b;
    };
    // Latitudes from -80 to 80 become azimuths from 10 to 170. Points in the north head south and
    // points in the south head north, so no line runs into a pole, where a rhumb line would end.
    auto azimuth = [pts](size_t i) { return (*pts)[i].lat + 90; };
    // Longitudes from -2 to 8 give distances from 980 to 1080 km.
    auto distance = [pts](size_t i) { return 1e6 + (*pts)[i].lon * 1e4; };

    auto vincentyInverse = [=](size_t i, double& d) {
        const Geog a = from(i), b = to(i);
        double p1[3] = {a.lat, a.lon, 0}, p2[3] = {b.lat, b.lon, 0}, a1 = 0, a2 = 0;
        // Starts at infinity, so a call that leaves the distance unwritten shows up as an infinite
        // difference.
        d = INFINITY;
        // The last argument chooses the problem: 1 solves for distance and azimuths from two
        // points, 0 for the end point from an azimuth and a distance.
        geoVincenty(&geoWGS84Sphere, p1, p2, &d, &a1, &a2, 1);
        return d + a1 + a2;
    };
    auto geodInverse = [=](size_t i, double& s12) {
        const Geog a = from(i), b = to(i);
        double a1, a2;
        geod.Inverse(a.lat, a.lon, b.lat, b.lon, s12, a1, a2);
        return s12 + a1 + a2;
    };
    // Only the distances are compared. The azimuths enter the checksum, which keeps their
    // computation in the timed work, but not the worst difference.
    rows.push_back(line_row(
        "geodesic inverse", "GeographicLib Geodesic",
        [=](size_t i) {
            double d;
            return vincentyInverse(i, d);
        },
        [=](size_t i) {
            double d;
            return geodInverse(i, d);
        },
        [=](size_t i) {
            double d, s12;
            vincentyInverse(i, d);
            geodInverse(i, s12);
            return std::fabs(d - s12);
        }));

    auto vincentyDirect = [=](size_t i, Geog& end) {
        const Geog a = from(i);
        // In the direct problem d and az are inputs, while p2 and back are filled by the call.
        // Azimuth and distance are worked out inside the timed pass on both sides, so their small
        // cost falls on each alike.
        double p1[3] = {a.lat, a.lon, 0}, p2[3] = {NAN, NAN, 0}, d = distance(i), az = azimuth(i), back = 0;
        geoVincenty(&geoWGS84Sphere, p1, p2, &d, &az, &back, 0);
        end = {p2[0], p2[1]};
        return p2[0] + p2[1] + back;
    };
    auto geodDirect = [=](size_t i, Geog& end) {
        const Geog a = from(i);
        double azi2;
        geod.Direct(a.lat, a.lon, azimuth(i), distance(i), end.lat, end.lon, azi2);
        return end.lat + end.lon + azi2;
    };
    rows.push_back(line_row(
        "geodesic direct", "GeographicLib Geodesic",
        [=](size_t i) {
            Geog e;
            return vincentyDirect(i, e);
        },
        [=](size_t i) {
            Geog e;
            return geodDirect(i, e);
        },
        [=](size_t i) {
            Geog a, b;
            vincentyDirect(i, a);
            geodDirect(i, b);
            // The error is the ground distance between the two end points, taken at the
            // reference's one.
            return ground(geoWGS84Sphere, b.lat, b.lon, a.lat, a.lon);
        }));

    auto rhumbInverse = [=](size_t i, double& d) {
        const Geog a = from(i), b = to(i);
        double p1[2] = {a.lat, a.lon}, p2[2] = {b.lat, b.lon}, a1 = 0, a2 = 0;
        d = INFINITY;
        geoRhumbLine(&geoWGS84Sphere, p1, p2, &d, &a1, &a2, 1);
        return d + a1 + a2;
    };
    auto glRhumbInverse = [=](size_t i, double& s12) {
        const Geog a = from(i), b = to(i);
        // A rhumb line keeps one bearing all the way, so the reference returns a single azimuth
        // where our call fills two.
        double azi;
        rhumb.Inverse(a.lat, a.lon, b.lat, b.lon, s12, azi);
        return s12 + azi;
    };
    rows.push_back(line_row(
        "rhumb line inverse", "GeographicLib Rhumb (series)",
        [=](size_t i) {
            double d;
            return rhumbInverse(i, d);
        },
        [=](size_t i) {
            double d;
            return glRhumbInverse(i, d);
        },
        [=](size_t i) {
            double d, s12;
            rhumbInverse(i, d);
            glRhumbInverse(i, s12);
            return std::fabs(d - s12);
        }));

    auto rhumbDirect = [=](size_t i, Geog& end) {
        const Geog a = from(i);
        double p1[2] = {a.lat, a.lon}, p2[2] = {NAN, NAN}, d = distance(i), az = azimuth(i), back = 0;
        geoRhumbLine(&geoWGS84Sphere, p1, p2, &d, &az, &back, 0);
        end = {p2[0], p2[1]};
        return p2[0] + p2[1] + back;
    };
    auto glRhumbDirect = [=](size_t i, Geog& end) {
        const Geog a = from(i);
        // No azimuth comes back, since it equals the one passed in; the checksum therefore has one
        // term fewer than ours.
        rhumb.Direct(a.lat, a.lon, azimuth(i), distance(i), end.lat, end.lon);
        return end.lat + end.lon;
    };
    rows.push_back(line_row(
        "rhumb line direct", "GeographicLib Rhumb (series)",
        [=](size_t i) {
            Geog e;
            return rhumbDirect(i, e);
        },
        [=](size_t i) {
            Geog e;
            return glRhumbDirect(i, e);
        },
        [=](size_t i) {
            Geog a, b;
            rhumbDirect(i, a);
            glRhumbDirect(i, b);
            return ground(geoWGS84Sphere, b.lat, b.lon, a.lat, a.lon);
        }));
}

// ---------------------------------------------------------------- timing

double median(std::vector<double> v) {
    // Works on its own copy, so the caller's samples stay in repetition order. The list must not
    // be empty, which main ensures with at least three repetitions. An even count averages the
    // middle two: 1, 2, 3, 4 gives 2.5.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// CPU time per point of `passes` passes.
double per_point(const std::function<double()>& pass, int passes) {
    double sum = 0;
    const double t0 = cpu_ns();
    for (int i = 0; i < passes; ++i) sum += pass();
    const double t1 = cpu_ns();
    // Stored after the second clock reading, so the volatile write is not part of the measured
    // time.
    g_sink = sum;
    return (t1 - t0) / (static_cast<double>(passes) * kPoints);
}

std::string length_text(double m) {
    char t[32];
    // Catches the infinity that stands for a failed point before it can reach a number format.
    if (!std::isfinite(m)) return "no result";
    // Each unit is used up to a thousandth of a metre step above it: 2.5e-7 m prints as 2.5e+02 nm
    // and 2.5e-4 m as 250 um.
    if (m < 1e-6) std::snprintf(t, sizeof t, "%.2g nm", m * 1e9);
    else if (m < 1e-3) std::snprintf(t, sizeof t, "%.3g um", m * 1e6);
    else if (m < 1) std::snprintf(t, sizeof t, "%.3g mm", m * 1e3);
    else std::snprintf(t, sizeof t, "%.4g m", m);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 3, like any smaller count.
    const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::vector<Row> rows;
    add_projection_rows(rows);
    add_datum_rows(rows);
    add_line_rows(rows);

    // Passes per measurement: about 4 ms of the slower side.
    for (Row& r : rows) {
        if (!r.missing.empty()) continue;
        // One discarded pass of each side first, so caches and lazy setup do not inflate the trial
        // timing below.
        per_point(r.ours, 1);
        per_point(r.ref, 1);
        const double slower = std::max(per_point(r.ours, 1), per_point(r.ref, 1)) * kPoints;
        // At 200 ns per point a pass takes 819200 ns, so 4e6 / 819200 = 4.88 gives 4 passes. A
        // pass longer than 4 ms would give 0 and is raised to 1; the floor of 1 ns keeps the
        // division finite and the result within an int.
        r.passes = std::max(1, static_cast<int>(4e6 / std::max(slower, 1.0)));
    }
    // Repetitions form the outer loop, so each row's samples are spread over the whole run and a
    // short disturbance spoils only a few samples of any row.
    for (int rep = 0; rep < reps; ++rep) {
        for (Row& r : rows) {
            if (!r.missing.empty()) continue;
            double o, f;
            if (rep % 2 == 0) {
                o = per_point(r.ours, r.passes);
                f = per_point(r.ref, r.passes);
            } else {
                f = per_point(r.ref, r.passes);
                o = per_point(r.ours, r.passes);
            }
            r.oursNs.push_back(o);
            r.refNs.push_back(f);
            // Divides two neighbouring measurements, so a slowdown lasting through both largely
            // cancels out.
            r.ratio.push_back(o / f);
        }
    }

    std::printf("Terrakit per point beside the reference: thread CPU time, %d interleaved repetitions of %zu points\n",
                reps, kPoints);
    std::printf("(the machine may be shared with other work: read the ratio's spread beside its median)\n\n");
    std::printf("%-54s %-52s %8s %8s %6s %15s  %-26s %s\n", "row", "reference", "ours ns", "ref ns", "ratio",
                "(min - max)", "goal <= 1.0 x (median)", "worst difference");
    int missing = 0, over = 0;
    for (const Row& r : rows) {
        if (!r.missing.empty()) {
            std::printf("%-54s %-52s cannot run: %s\n", r.name.c_str(), r.reference.c_str(), r.missing.c_str());
            ++missing;
            continue;
        }
        const double ratio = median(r.ratio);
        const auto [lo, hi] = std::minmax_element(r.ratio.begin(), r.ratio.end());
        // Counts repetitions strictly above 1.0; a ratio of exactly 1.0 meets the goal, here as in
        // the verdict.
        const long above = std::count_if(r.ratio.begin(), r.ratio.end(), [](double x) { return x > 1.0; });
        char verdict[64];
        // A median within the goal can still have slower repetitions: 4 of 15 above prints "met (4
        // of 15 above)". With none above, the short format leaves the extra arguments unused,
        // which printf permits.
        if (ratio <= 1.0) std::snprintf(verdict, sizeof verdict, above ? "met (%ld of %d above)" : "met", above, reps);
        else std::snprintf(verdict, sizeof verdict, "NOT met (%ld of %d above)", above, reps);
        over += ratio > 1.0;
        // Each column has its own median, so the ratio shown need not equal the quotient of the
        // two times beside it.
        std::printf("%-54s %-52s %8.1f %8.1f %6.2f %6.2f - %6.2f  %-26s %s\n", r.name.c_str(), r.reference.c_str(),
                    median(r.oursNs), median(r.refNs), ratio, *lo, *hi, verdict, length_text(r.worst).c_str());
    }
    // A row is counted as missing or as over, never both, so the unsigned subtraction cannot go
    // below zero.
    std::printf("\n%zu rows, %d cannot run; goal met by %zu, not met by %d\n", rows.size(), missing,
                rows.size() - missing - over, over);
    // A goal that is not met does not change the exit status; only a row that could not run does.
    return missing ? 1 : 0;
}
