// Terrakit: projection workers, datum shifts, geodesic and rhumb line, target placement.
#include <cmath>
#include <cstring>

#include "core/datum.hpp"
#include "core/geodesic.hpp"
#include "terrakit/internal.hpp"

using namespace orvek;
using orvek::terrakit::fail;

namespace {

/// A worker's spheroid and projection as the core takes them, and whether they can be used, made
/// once per thread for the record values they were last made from (each key value to the bit).
struct Prepared {
    geo::Ellipsoid e;
    geo::ProjectionParams q;
    // Stays false until prepared() has stored the core's verdict; run_worker tests it before each
    // projection.
    bool usable = false;
};

// Returns the set-up for one worker and pair of records, built again when a key value differs.
// Treat the reference as good only until the next call on the same thread, since the slot may then
// hold another set-up.
const Prepared& prepared(int type, const Projection& p, const Spheroid& s) {
    // Being per thread, the slot needs no lock, and threads working with different projections do
    // not displace each other's set-up.
    static thread_local geo::SetupCache<Prepared, 13> slot;
    geo::SetupCache<Prepared, 13>& cache = geo::thread_slot(slot);
    // The key has to hold whatever the set-up below reads: the worker type, nine projection values
    // used by params_of and three spheroid values used by ellipsoid_of, 13 in all. A field added
    // to either helper but left out here would bring back a stale set-up.
    const double key[13] = {static_cast<double>(type),
                            static_cast<double>(p.lType),
                            p.dLatOrigin,
                            p.dCMeridian,
                            p.dFalseE,
                            p.dFalseN,
                            p.dCSFact,
                            p.ProjectionExtra.Lambert.dParallel1,
                            p.ProjectionExtra.Lambert.dParallel2,
                            p.ProjectionExtra.RSO.dGamma,
                            s.dSMAxis,
                            s.dEccentricity2,
                            s.dFlattening};
    return cache.get(key, [&] {
        Prepared w;
        w.q = terrakit::params_of(p);
        // geoLambertConical passes the two-parallel type for both Lambert forms, and the record's
        // own type picks the single-parallel one here. For the other workers the record's type is
        // overridden, so geoMercator projects as Mercator whatever lType says.
        const bool oneParallel = type == geo::kLambertTwoParallels && p.lType == geo::kLambertOneParallel;
        w.q.type = oneParallel ? geo::kLambertOneParallel : type;
        w.e = terrakit::ellipsoid_of(s);
        w.usable = geo::projection_usable(w.e, w.q, geo::Flavour::Terrakit);
        return w;
    });
}

// Common body of the seven projection workers. Direction 2 goes from latitude and longitude to
// easting and northing; any other value goes back. Returns 1, or 0 with the error number set. conv
// and scale may be null.
int run_worker(int type, int direction, double geog[2], double grid[2], double* conv, double* scale,
               const Projection* p, const Spheroid* s) {
    if (!geog || !grid || !p || !s) return fail(GEO_ERR_PARAMETER);
    const Prepared& w = prepared(type, *p, *s);
    if (!w.usable) return fail(GEO_ERR_PARAMETER);
    geo::ProjectedPoint pt;
    // Asks the core for convergence and scale when the caller wants at least one of them.
    pt.factors = conv || scale;
    if (direction == 2) {
        pt.lat = geog[0];
        pt.lon = geog[1];
    } else {
        pt.e = grid[0];
        pt.n = grid[1];
    }
    const geo::Status st = geo::project_usable(w.e, w.q, geo::Flavour::Terrakit, direction == 2, pt);
    // BadInput means the arguments were at fault; any other failing status is reported as a failed
    // conversion.
    if (st != geo::Status::Ok) return fail(st == geo::Status::BadInput ? GEO_ERR_PARAMETER : GEO_ERR_CONVERSION);
    // Results are stored after the status check, so a failing call leaves both coordinate pairs as
    // they were.
    if (direction == 2) {
        grid[0] = pt.e;
        grid[1] = pt.n;
    } else {
        geog[0] = pt.lat;
        geog[1] = pt.lon;
    }
    if (conv) *conv = pt.convergence;
    if (scale) *scale = pt.scale;
    return 1;
}

// The braces fill by position: rotations first, then translations, then scale. Swapped values
// would still compile and give a wrong shift.
geo::Helmert helmert_of(const Transform& t) { return {t.dRX, t.dRY, t.dRZ, t.dDX, t.dDY, t.dDZ, t.dK}; }

// Reads all three values before writing the first, so in and out may overlap.
void copy3(const double in[3], double out[3]) {
    const double a = in[0], b = in[1], c = in[2];
    out[0] = a;
    out[1] = b;
    out[2] = c;
}

}  // namespace

extern "C" {

// This and the following workers differ just in the projection type they pass on; run_worker holds
// the rules for direction, null pointers and errors.
int geoTransverseMercator(int d, double g[2], double x[2], double* c, double* k, const Projection* p,
                          const Spheroid* s) {
    return run_worker(geo::kTransverseMercator, d, g, x, c, k, p, s);
}
int geoLambertConical(int d, double g[2], double x[2], double* c, double* k, const Projection* p, const Spheroid* s) {
    return run_worker(geo::kLambertTwoParallels, d, g, x, c, k, p, s);
}
int geoRectSkewOrtho(int d, double g[2], double x[2], double* c, double* k, const Projection* p, const Spheroid* s) {
    return run_worker(geo::kRectifiedSkewOrthomorphic, d, g, x, c, k, p, s);
}
int geoNewZealandMapGrid(int d, double g[2], double x[2], double* c, double* k, const Projection* p,
                         const Spheroid* s) {
    return run_worker(geo::kNewZealandMapGrid, d, g, x, c, k, p, s);
}
int geoMercator(int d, double g[2], double x[2], double* c, double* k, const Projection* p, const Spheroid* s) {
    return run_worker(geo::kMercator, d, g, x, c, k, p, s);
}
int geoDutchStereoGraphic(int d, double g[2], double x[2], double* c, double* k, const Projection* p,
                          const Spheroid* s) {
    return run_worker(geo::kDutchStereographic, d, g, x, c, k, p, s);
}
int geoStereoGraphicGeneric(int d, double g[2], double x[2], double* c, double* k, const Projection* p,
                            const Spheroid* s) {
    return run_worker(geo::kStereographic, d, g, x, c, k, p, s);
}

// Has no result to return, so a null argument shows up solely in the error number. A non-zero
// reverse applies the shift backwards.
void geoDatumShiftCart(const double in[3], double out[3], const Transform* t, int reverse) {
    if (!in || !out || !t) return (void)fail(GEO_ERR_PARAMETER);
    geo::shift_cartesian(in, out, helmert_of(*t), reverse != 0);
}

// The result is built in r and copied at the end. A failed shift therefore leaves out unchanged,
// and in and out may be the same array, which geoDatumShift relies on.
void geoDatumParam7(const double in[3], double out[3], const Spheroid* from, const Spheroid* to, const Transform* t,
                    int reverse) {
    if (!in || !out || !from || !to || !t) return (void)fail(GEO_ERR_PARAMETER);
    double r[3];
    if (geo::shift_geographic(in, r, terrakit::ellipsoid_of(*from), terrakit::ellipsoid_of(*to), helmert_of(*t),
                              reverse != 0) != geo::Status::Ok)
        return (void)fail(GEO_ERR_CONVERSION);
    copy3(r, out);
}

// Takes no Transform, unlike geoDatumParam7, but keeps the same rules for failure and for shared
// arrays.
void geoWG84ED50(const double in[3], double out[3], const Spheroid* from, const Spheroid* to, int reverse) {
    if (!in || !out || !from || !to) return (void)fail(GEO_ERR_PARAMETER);
    double r[3];
    if (geo::wgs84_ed50(in, r, terrakit::ellipsoid_of(*from), terrakit::ellipsoid_of(*to), reverse != 0) !=
        geo::Status::Ok)
        return (void)fail(GEO_ERR_CONVERSION);
    copy3(r, out);
}

// Shifts in two legs with WGS 84 as the hub: from its datum to WGS 84 with reverse 1, then to the
// target with reverse 0. A null datum skips its leg, so with both null the input is just copied.
void geoDatumShift(const double in[3], double out[3], const DatumHorizontal* from, const DatumHorizontal* to) {
    if (!in || !out) return (void)fail(GEO_ERR_PARAMETER);
    double p[3];
    copy3(in, p);
    if (from) {
        // The datum's name decides here: when it is recognised, the record's Transform is not used
        // at all.
        if (geo::is_norway_datum(from->szName, sizeof from->szName))
            geoWG84ED50(p, p, &from->Spheroid, &geoWGS84Sphere, 1);
        else geoDatumParam7(p, p, &from->Spheroid, &geoWGS84Sphere, &from->Transform, 1);
    }
    if (to) {
        if (geo::is_norway_datum(to->szName, sizeof to->szName)) geoWG84ED50(p, p, &geoWGS84Sphere, &to->Spheroid, 0);
        else geoDatumParam7(p, p, &geoWGS84Sphere, &to->Spheroid, &to->Transform, 0);
    }
    copy3(p, out);
}

// With inverse equal to 1, takes two points and gives the distance and both azimuths. Any other
// value runs the direct problem, which reads *distance and *az12 and writes p2 and *az21.
int geoVincenty(const Spheroid* s, double p1[3], double p2[3], double* distance, double* az12, double* az21,
                int inverse) {
    if (!s || !p1 || !p2 || !distance || !az12 || !az21) return fail(GEO_ERR_PARAMETER);
    const geo::Ellipsoid e = terrakit::ellipsoid_of(*s);
    geo::Status st;
    if (inverse == 1) {
        geo::GeodesicResult r;
        st = geo::vincenty_inverse(e, p1[0], p1[1], p2[0], p2[1], geo::kMaxIterations, r);
        if (st == geo::Status::Ok) {
            *distance = r.distance;
            *az12 = r.az12;
            *az21 = r.az21;
            return 1;
        }
    } else {
        // Start and end coincide, so the iteration is skipped and p1 is copied whole, third
        // element included. The ordinary path below writes just latitude and longitude.
        if (*distance == 0) {
            copy3(p1, p2);
            return 1;
        }
        double lat2, lon2, back;
        st = geo::vincenty_direct(e, p1[0], p1[1], *az12, *distance, geo::kMaxIterations, lat2, lon2, back);
        if (st == geo::Status::Ok) {
            p2[0] = lat2;
            p2[1] = lon2;
            *az21 = back;
            return 1;
        }
    }
    return fail(st == geo::Status::BadInput ? GEO_ERR_PARAMETER : GEO_ERR_CONVERSION);
}

// Same pattern as geoVincenty along a line of constant bearing, except that here any non-zero
// inverse selects the inverse problem. Outputs are written after success alone.
int geoRhumbLine(const Spheroid* s, double p1[2], double p2[2], double* distance, double* azimuth,
                 double* reverseAzimuth, int inverse) {
    if (!s || !p1 || !p2 || !distance || !azimuth || !reverseAzimuth) return fail(GEO_ERR_PARAMETER);
    const geo::Ellipsoid e = terrakit::ellipsoid_of(*s);
    geo::Status st;
    if (inverse) {
        double d, a, r;
        st = geo::rhumb_inverse(e, p1[0], p1[1], p2[0], p2[1], d, a, r);
        if (st == geo::Status::Ok) {
            *distance = d;
            *azimuth = a;
            *reverseAzimuth = r;
            return 1;
        }
    } else {
        double lat, lon, r;
        st = geo::rhumb_direct(e, p1[0], p1[1], *azimuth, *distance, geo::kArcSecond, lat, lon, r);
        if (st == geo::Status::Ok) {
            p2[0] = lat;
            p2[1] = lon;
            *reverseAzimuth = r;
            return 1;
        }
    }
    return fail(st == geo::Status::BadInput ? GEO_ERR_PARAMETER : GEO_ERR_CONVERSION);
}

// Places a target from a reference position, an offset and the attitude angles. The local r keeps
// out unchanged on failure and lets out be the ref array.
void geoGetTargetCoordFromRef(const double ref[3], const Spheroid* s, double out[3], const double offset[3],
                              double roll, double pitch, double heading) {
    if (!ref || !s || !out || !offset) return (void)fail(GEO_ERR_PARAMETER);
    double r[3];
    if (geo::target_from_reference(terrakit::ellipsoid_of(*s), ref, offset, roll, pitch, heading, r) != geo::Status::Ok)
        return (void)fail(GEO_ERR_CONVERSION);
    copy3(r, out);
}

}  // extern "C"
