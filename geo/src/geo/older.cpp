// Geo, the older geodesy build: per-projection set-up functions and converters over caller-held records.
#include <geo/geo.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/angles.hpp"
#include "core/datum.hpp"
#include "core/geodesic.hpp"
#include "core/projection.hpp"
#include "core/setup_cache.hpp"

using namespace orvek;

namespace {

constexpr double kD2R = geo::kDegToRad, kR2D = geo::kRadToDeg;

// Nonzero `degrees` means the caller's value is already in degrees and passes unchanged; 0 means
// radians, so pi/2 becomes 90. from_deg is the way back for results.
double to_deg(double x, int degrees) { return degrees ? x : x * kR2D; }
double from_deg(double x, int degrees) { return degrees ? x : x * kD2R; }

/// The core's view of a caller's spheroid; invalid (refused by the converters) when a, e^2 are not usable.
geo::Ellipsoid ellipsoid_of(const GeoSpheroid* s) {
    if (!s) return geo::Ellipsoid{};
    // One slot per thread serves every caller here, so a datum shift between two spheroids refills
    // it on each call. The result is returned by value, which lets two calls stand in one argument
    // list without the second changing the first.
    static thread_local geo::SetupCache<geo::Ellipsoid, 3> slot;
    geo::SetupCache<geo::Ellipsoid, 3>& cache = geo::thread_slot(slot);
    // The key must hold every field the lambda reads. A field used there but left out here would
    // give back a stale spheroid after the caller changed it.
    const double key[3] = {s->a, s->e2, s->f};
    return cache.get(key, [&] {
        // A positive e2 wins over f. With e2 zero, negative or NaN the shape comes from f, so a
        // record with just a and f filled in still works.
        geo::Ellipsoid e = s->e2 > 0 ? geo::Ellipsoid::from_a_e2(s->a, s->e2) : geo::Ellipsoid::from_a_f(s->a, s->f);
        // The negated test also catches a NaN axis, which `s->a < 6000000` would let through;
        // exactly 6000000 passes.
        if (!(s->a >= 6000000)) e.a = NAN;  // the spheroid ranges of the current build
        return e;
    });
}

// Copies the values shared by the projections; par1, par2 and gamma stay 0 until the Lambert and
// skew wrappers set them. `p` is read unchecked, so callers test it for null first.
geo::ProjectionParams params_of(const GeoProjection* p, int type) {
    geo::ProjectionParams q;
    q.type = type;
    q.lat0 = p->lat0;
    q.lon0 = p->cm;
    q.fe = p->fe;
    q.fn = p->fn;
    q.k0 = p->k0;
    return q;
}

/// Runs a converter: degrees/radians at the interface, the core in degrees. 0 success, 1 failure.
int convert(int direction, int degrees, double geog[2], double grid[2], double* conv, double* scale,
            const geo::ProjectionParams& q, const GeoSpheroid* s) {
    // `conv` and `scale` are not tested here because null is allowed for them and means the value
    // is not wanted.
    if (!geog || !grid || !s) return 1;
    const geo::Ellipsoid e = ellipsoid_of(s);
    geo::ProjectedPoint pt;
    // Asking for either factor makes the core work out both; with neither wanted the core skips
    // them and nothing is copied out below.
    pt.factors = conv || scale;
    geo::Status st;
    // Direction 2 is geographic to grid; any other value runs the inverse.
    if (direction == 2) {
        pt.lat = to_deg(geog[0], degrees);
        pt.lon = to_deg(geog[1], degrees);
        st = geo::project_forward(e, q, geo::Flavour::Geo, pt);
        // Leaving before the first write keeps the caller's grid, convergence and scale as they
        // were when a point is refused.
        if (st != geo::Status::Ok) return 1;
        grid[0] = pt.e;
        grid[1] = pt.n;
    } else {
        pt.e = grid[0];
        pt.n = grid[1];
        st = geo::project_inverse(e, q, geo::Flavour::Geo, pt);
        if (st != geo::Status::Ok) return 1;
        geog[0] = from_deg(pt.lat, degrees);
        geog[1] = from_deg(pt.lon, degrees);
    }
    // The convergence goes out in degrees even when the caller works in radians; the `degrees`
    // flag governs latitude and longitude alone.
    if (conv) *conv = pt.convergence;
    if (scale) *scale = pt.scale;
    return 0;
}

// Attitude and position matrices kept between calls: geoGetTargetCoordFromRef and the two
// geoGet...Matrix functions write them, the geoRotate... functions read them. They start as
// identity, so a rotation before any of those calls gives the vector back unchanged.
double g_body_to_nav[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
double g_earth_to_nav[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

geo::Helmert helmert_of(const double p[7]) { return {p[0], p[1], p[2], p[3], p[4], p[5], p[6]}; }

// Reads all three values before writing, so `in` and `out` may be the same array.
void copy3(const double in[3], double out[3]) {
    const double a = in[0], b = in[1], c = in[2];
    out[0] = a;
    out[1] = b;
    out[2] = c;
}

}  // namespace

extern "C" {

// `radius2` is a squared radius. With distance 1000, heights 100 and 200 and R = 6400000, the
// slope term is 100 * 100 * 300 / (4 * 1000 * R) = 0.000117 and the height term 1000 * 300 / (2 *
// R) = 0.023438, together about 0.023555.
double geoSeaLevelCorrection(double distance, double h1, double h2, double radius2) {
    // The slope term divides by the distance, so a zero distance is answered with the height
    // difference instead.
    if (distance == 0) return std::fabs(h1 - h2);
    const double R = std::sqrt(radius2), d = h2 - h1, sum = h2 + h1;
    return d * d * sum / (4 * distance * R) + distance * sum / (2 * R);
}

// Slope length less horizontal length: distance 400 with heights 0 and 300 gives 500 - 400 = 100.
double geoSlopeCorrection(double distance, double h1, double h2) {
    if (distance == 0) return 0;
    return std::sqrt((h1 - h2) * (h1 - h2) + distance * distance) - distance;
}

// Run this before geoCalcRhoNu and the Lambert, RSO and stereographic set-ups, which read e or ep2
// from the record. The converters need just a, e2 and f.
void geoInitializeSpheroid(int mode, GeoSpheroid* s) {
    if (!s) return;
    // Mode 2 takes f as given and derives e2; any other mode takes e2 and derives f. For example f
    // = 0.5 gives e2 = 0.75, and e2 = 0.75 gives f = 0.5 back.
    if (mode == 2) s->e2 = 2 * s->f - s->f * s->f;
    else s->f = 1 - std::sqrt(1 - s->e2);
    // Both values derive from e2, so they must come after the mode has settled it.
    s->e = std::sqrt(s->e2);
    s->ep2 = s->e2 / (1 - s->e2);
}

double geoMeridianDistance(double latitude, int degrees, GeoSpheroid* s, GeoTMConstants* c) {
    if (!s || !c) return 0;
    // The coefficients come from the caller's record, so geoInitializeTranMerc must have filled it
    // for this spheroid's e2. The projection's k0 is not applied.
    const geo::MeridianCoefficients m{c->A0, c->A2, c->A4, c->A6};
    // Whichever unit comes in, to_deg followed by from_deg with flag 0 ends in the radians the
    // series needs.
    return geo::meridian_distance(s->a, m, from_deg(to_deg(latitude, degrees), 0));
}

void geoCalcRhoNu(double latitude, int degrees, double* rho, double* nu, GeoSpheroid* s, GeoProjection* p) {
    if (!rho || !nu || !s) return;
    // c is the radius of curvature at the pole. With V^2 = 1 + ep2 cos^2(latitude), nu is c / V
    // and rho is nu / V^2; at the pole V is 1 and both equal c.
    const double c = s->a / std::sqrt(1 - s->e2);
    const double cp = std::cos(to_deg(latitude, degrees) * kD2R);
    const double v2 = 1 + s->ep2 * cp * cp;
    *nu = c / std::sqrt(v2);
    *rho = *nu / v2;
    const double k0 = p ? p->k0 : 1.0;
    // geoArcToChord takes its squared radius from here, so the latitude and k0 of the latest call
    // decide that correction. Without a projection k0 counts as 1.
    s->scratch = k0 * k0 * *rho * *nu;
}

// The coefficients depend on e2 alone; the axis a is multiplied in later by the meridian distance.
void geoInitializeTranMerc(GeoTMConstants* out, GeoSpheroid* s) {
    if (!out || !s) return;
    const geo::MeridianCoefficients m = geo::meridian_coefficients(s->e2);
    *out = GeoTMConstants{m.a0, m.a2, m.a4, m.a6};
}

void geoTransMercGeogToGrid(double lat, double lon, double* E, double* N, double /*rho*/, double /*nu*/,
                            double* convergence, double* scale, GeoSpheroid* s, GeoProjection* p,
                            GeoTMConstants* /*c*/) {
    // rho and nu follow from the latitude; the meridian distance from the spheroid.
    if (!E || !N || !p || !s) return;
    double geog[2] = {lat, lon}, grid[2] = {*E, *N};
    // Flag 0: latitude and longitude are radians here. A refused point leaves E, N, convergence
    // and scale as they were, and there is no return value to tell of it.
    if (convert(2, 0, geog, grid, convergence, scale, params_of(p, geo::kTransverseMercator), s) == 0) {
        *E = grid[0];
        *N = grid[1];
    }
}

int geoTransverseMercator(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                          double* scale, GeoProjection* p, GeoSpheroid* s, GeoTMConstants* /*c*/) {
    if (!p) return 1;
    const int r =
        convert(direction, degrees, geog, grid, convergence, scale, params_of(p, geo::kTransverseMercator), s);
    // This covers every failure of the inverse, a null grid or spheroid included. Since 0, 0 is
    // also a real position, callers must go by the return value. A failed forward call keeps its
    // input.
    if (r != 0 && direction != 2 && geog) geog[0] = geog[1] = 0;  // a diverged inverse gives 0, 0
    return r;
}

// d is the radius of the standard parallel divided by a: on a sphere with lat0 = 60 it is 0.5.
// geoMercator accepts this value but works from the projection record.
void geoInitializeMercator(double* d, GeoProjection* p, GeoSpheroid* s) {
    if (!d || !p || !s) return;
    const double sp = std::sin(p->lat0 * kD2R);
    *d = std::cos(p->lat0 * kD2R) / std::sqrt(1 - s->e2 * sp * sp);
}

int geoMercator(int direction, int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                GeoProjection* p, GeoSpheroid* s, double* /*d*/) {
    if (!p) return 1;
    return convert(direction, degrees, geog, grid, convergence, scale, params_of(p, geo::kMercator), s);
}

// P1 and P2 in the record are inputs in degrees; the other constants are computed from them, lat0
// and the spheroid's a, e and e2.
void geoInitializeLambert(GeoLambertConstants* c, GeoProjection* p, GeoSpheroid* s) {
    if (!c || !p || !s) return;
    double p1 = c->P1 * kD2R, p2 = c->P2 * kD2R;
    // Equal parallels would make n below 0 / 0. Moving them 1e-7 degree apart, 45 to 44.9999999
    // and 45.0000001, gives a usable quotient close to the one-parallel limit. The record's own P1
    // and P2 stay untouched.
    if (p1 == p2) {
        p1 -= 1e-7 * kD2R;
        p2 += 1e-7 * kD2R;
    }
    c->m1 = geo::lambert_m(p1, s->e2);
    c->m2 = geo::lambert_m(p2, s->e2);
    c->t0 = geo::lambert_t(p->lat0 * kD2R, s->e);
    c->t1 = geo::lambert_t(p1, s->e);
    c->t2 = geo::lambert_t(p2, s->e);
    // This n makes m1 / t1^n equal to m2 / t2^n, so F on the next line may be taken from the first
    // parallel alone.
    c->n = (std::log(c->m1) - std::log(c->m2)) / (std::log(c->t1) - std::log(c->t2));
    c->F = c->m1 / (c->n * std::pow(c->t1, c->n));
    c->rho0 = s->a * c->F * std::pow(c->t0, c->n);
}

int geoLambertConical(int direction, int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                      GeoProjection* p, GeoSpheroid* s, GeoLambertConstants* c) {
    if (!p || !c) return 1;
    geo::ProjectionParams q = params_of(p, geo::kLambertTwoParallels);
    // Just the two parallels are read from the record. The constants computed by
    // geoInitializeLambert are not used, so a change to n, F or rho0 there has no effect on this
    // conversion.
    q.par1 = c->P1;
    q.par2 = c->P2;
    return convert(direction, degrees, geog, grid, convergence, scale, q, s);
}

double geoCalcLambertM(double latitude, int degrees, double e2) {
    return geo::lambert_m(to_deg(latitude, degrees) * kD2R, e2);
}
// Takes the eccentricity e itself, whereas geoCalcLambertM takes its square.
double geoCalcLambertT(double latitude, int degrees, double e) {
    return geo::lambert_t(to_deg(latitude, degrees) * kD2R, e);
}

// Takes gamma0, in degrees, from the record and fills in the rest. geoRectSkewOrtho reads back
// gamma0 alone.
void geoInitializeRSO(GeoRSOConstants* c, GeoProjection* p, GeoSpheroid* s) {
    if (!c || !p || !s) return;
    const double phi0 = p->lat0 * kD2R, c0 = std::cos(phi0);
    c->B = std::sqrt(1 + s->e2 * c0 * c0 * c0 * c0 / (1 - s->e2));
    const double sp = std::sin(phi0), cs = s->a / std::sqrt(1 - s->e2), v2 = 1 + s->ep2 * c0 * c0;
    const double nu0 = cs / std::sqrt(v2), rho0 = nu0 / v2;
    // k0 is left out of A; it enters through S.
    c->A = c->B * std::sqrt(nu0 * rho0);
    // D is 1 for an origin on the equator and rounding can push it just below, where acosh would
    // give NaN; fmax holds it at 1.
    const double D = std::fmax(1.0, c->A / (nu0 * c0));
    const geo::Ellipsoid e = ellipsoid_of(s);
    // acosh gives no sign, so a southern origin supplies it. At latitude 0, D is 1 and the term
    // vanishes, so the choice of sign there does not matter.
    c->H = (phi0 < 0 ? -1.0 : 1.0) * std::acosh(D) - c->B * geo::isometric_latitude(e, phi0);
    c->S = p->k0 * c->A / c->B;
    const double g = c->gamma0 * kD2R;
    c->sinGamma0 = std::sin(g);
    c->cosGamma0 = std::cos(g);
    c->tanGamma0 = std::tan(g);
    (void)sp;
}

int geoRectSkewOrtho(int direction, int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                     GeoProjection* p, GeoSpheroid* s, GeoRSOConstants* c) {
    if (!p || !c) return 1;
    geo::ProjectionParams q = params_of(p, geo::kRectifiedSkewOrthomorphic);
    q.gamma = c->gamma0;
    return convert(direction, degrees, geog, grid, convergence, scale, q, s);
}

void geoInitializeNzMap(GeoNZMGConstants* out) {
    if (!out) return;
    // The sizes are those of the destination, so the record's arrays must match NzmgCoefficients
    // in length and order.
    std::memcpy(out->A, geo::kNzmg.a, sizeof out->A);
    std::memcpy(out->B, geo::kNzmg.b, sizeof out->B);
    std::memcpy(out->C, geo::kNzmg.c, sizeof out->C);
    std::memcpy(out->D, geo::kNzmg.d, sizeof out->D);
    std::memcpy(out->S, geo::kNzmg.s, sizeof out->S);
}

int geoNewZealandMapGrid(int direction, int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                         GeoProjection* p, GeoSpheroid* s, GeoNZMGConstants* /*c*/) {
    if (!p) return 1;
    return convert(direction, degrees, geog, grid, convergence, scale, params_of(p, geo::kNewZealandMapGrid), s);
}

int geoDutchStereoGraphic(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                          double* scale, GeoProjection* p, GeoSpheroid* s) {
    if (!p) return 1;
    return convert(direction, degrees, geog, grid, convergence, scale, params_of(p, geo::kDutchStereographic), s);
}

// Computes the conformal sphere constants for the caller's own use; geoStereoGraphicGeneric does
// not read them. ep2 must already be set in the spheroid.
void geoInitializeStereo(GeoStereoConstants* c, GeoProjection* p, GeoSpheroid* s) {
    if (!c || !p || !s) return;
    const geo::Ellipsoid e = ellipsoid_of(s);
    const double phi0 = p->lat0 * kD2R, c0 = std::cos(phi0);
    double rho0, nu0;
    geo::rho_nu(e, phi0, rho0, nu0);
    c->n = std::sqrt(1 + s->ep2 * c0 * c0 * c0 * c0);
    c->sinChi0 = std::sin(phi0) / c->n;
    // Rounding can bring sinChi0 a hair above 1 at a pole; fmax keeps the square root from turning
    // that into NaN.
    c->cosChi0 = std::sqrt(std::fmax(0.0, 1 - c->sinChi0 * c->sinChi0));
    c->lambda0 = p->cm * kD2R;
    // At a pole both atanh(sinChi0) and the isometric latitude are infinite and their difference
    // is NaN. There n is 1 and the difference tends to e * atanh(e), negative in the south, so
    // that limit is used directly.
    c->c = std::fabs(p->lat0) >= 90 ? (p->lat0 < 0 ? -1 : 1) * e.e * std::atanh(e.e)
                                    : std::atanh(c->sinChi0) - c->n * geo::isometric_latitude(e, phi0);
    c->K = 2 * p->k0 * std::sqrt(rho0 * nu0);
}

int geoStereoGraphicGeneric(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                            double* scale, GeoProjection* p, GeoSpheroid* s, GeoStereoConstants* /*c*/) {
    if (!p) return 1;
    return convert(direction, degrees, geog, grid, convergence, scale, params_of(p, geo::kStereographic), s);
}

int geoStereoGridtoGeog(int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                        GeoProjection* p, GeoSpheroid* s, GeoStereoConstants* c) {
    // Any direction other than 2 means grid to geographic; 1 is the value used here.
    return geoStereoGraphicGeneric(1, degrees, geog, grid, convergence, scale, p, s, c);
}

int geoStereoGeogtoGrid(int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                        GeoProjection* p, GeoSpheroid* s, GeoStereoConstants* c) {
    return geoStereoGraphicGeneric(2, degrees, geog, grid, convergence, scale, p, s, c);
}

void geoCartesian(int direction, int degrees, double geog[3], double cart[3], GeoSpheroid* s) {
    if (!geog || !cart || !s) return;
    const geo::Ellipsoid e = ellipsoid_of(s);
    if (!e.valid()) return;
    if (direction == 2) {
        const double g[3] = {to_deg(geog[0], degrees), to_deg(geog[1], degrees), geog[2]};
        // A latitude or longitude that is not finite, or such a height, leaves `cart` untouched.
        if (!geo::finite(g[0], g[1], g[2])) return;
        geo::geographic_to_cartesian(e, g, cart);
        return;
    }
    double g[3];
    // BadInput alone stops the result; with any other status the position found is still handed
    // over. Height passes without unit conversion.
    if (geo::cartesian_to_geographic(e, cart, g) == geo::Status::BadInput) return;
    geog[0] = from_deg(g[0], degrees);
    geog[1] = from_deg(g[1], degrees);
    geog[2] = g[2];
}

void geoDatumShiftCart(double in[3], double out[3], double params[7], int reverse) {
    if (!in || !out || !params) return;
    geo::shift_cartesian(in, out, helmert_of(params), reverse != 0);
}

void geoDatumParam7(double in[3], double out[3], GeoSpheroid* from, GeoSpheroid* to, double params[7], int degrees,
                    int reverse) {
    if (!in || !out || !from || !to || !params) return;
    const double g[3] = {to_deg(in[0], degrees), to_deg(in[1], degrees), in[2]};
    // The result is held in a local until the shift succeeds, so a refused point leaves `out` as
    // it was and `in` may be the same array.
    double r[3];
    if (geo::shift_geographic(g, r, ellipsoid_of(from), ellipsoid_of(to), helmert_of(params), reverse != 0) !=
        geo::Status::Ok)
        return;
    out[0] = from_deg(r[0], degrees);
    out[1] = from_deg(r[1], degrees);
    out[2] = r[2];
}

// Angles are in degrees, with no flag for radians. The return is 0 on every path; a refused point
// shows only in `out` keeping its old contents.
int geoWG84ED50(double in[3], double out[3], GeoSpheroid* from, GeoSpheroid* to, int reverse) {
    if (!in || !out || !from || !to) return 0;
    double r[3];
    if (geo::wgs84_ed50(in, r, ellipsoid_of(from), ellipsoid_of(to), reverse != 0) == geo::Status::Ok) copy3(r, out);
    return 0;
}

void geoDatumShift(double in[3], double out[3], GeoSpheroid* from, GeoSpheroid* to, double params[7],
                   const char* fromName, const char* toName, int degrees, int reverse) {
    if (!in || !out) return;
    // One matching name is enough to take the Norwegian path, where the seven parameters are not
    // used.
    const bool norway = geo::is_norway_datum(fromName, 12) || geo::is_norway_datum(toName, 12);
    if (!norway) {
        geoDatumParam7(in, out, from, to, params, degrees, reverse);
        return;
    }
    // The Norwegian path works in degrees: radians are converted there and back.
    double g[3] = {to_deg(in[0], degrees), to_deg(in[1], degrees), in[2]}, r[3];
    // geoWG84ED50 leaves its output alone when it refuses a point and returns 0 all the same.
    // Starting r as the input makes such a point come out unshifted instead of uninitialised.
    copy3(g, r);
    geoWG84ED50(g, r, from, to, reverse);
    out[0] = from_deg(r[0], degrees);
    out[1] = from_deg(r[1], degrees);
    out[2] = r[2];
}

int geoED50ED87(double in[3], double out[3], GeoSpheroid* s, int reverse) {
    if (!in || !out || !s) return 0;
    double r[3];
    if (geo::ed87_ed50(in, r, ellipsoid_of(s), reverse != 0) == geo::Status::Ok) copy3(r, out);
    return 0;
}

void geoGridRangeBearing(const double from[2], const double to[2], double* bearing, double* range) {
    if (!from || !to || !bearing || !range) return;
    geo::grid_range_bearing(to[0] - from[0], to[1] - from[1], *bearing, *range);
}

void geoGridEastingNorthing(double bearing, double range, const double origin[2], double out[2]) {
    if (!origin || !out) return;
    const double b = bearing * kD2R;
    // Bearings run clockwise from north, hence sine for east and cosine for north: bearing 90 and
    // range 100 from (500, 1000) gives (600, 1000). Both sums are formed before writing, so `out`
    // may be `origin`.
    const double e = origin[0] + range * std::sin(b), n = origin[1] + range * std::cos(b);
    out[0] = e;
    out[1] = n;
}

// The offset is turned into a bearing and range relative to the heading, then the heading in
// degrees is added. Across 3 and along 4 is bearing 36.87, range 5; with heading 90 that becomes
// 126.87, a point 4 east and 3 south of the origin.
void geoGridOffset(const double origin[2], double across, double along, double heading, double out[2]) {
    if (!origin || !out) return;
    double b, r;
    geo::grid_range_bearing(across, along, b, r);
    geoGridEastingNorthing(b + heading, r, origin, out);
}

double geoNormalizeAngle360(double x) { return geo::normalize360(x); }
double geoNormalizeAngle180(double x) { return geo::normalize180(x); }
double geoNormalizeAnglePi(double x) { return geo::normalizepi(x); }
double geoNormalizeAngle2Pi(double x) { return geo::normalize2pi(x); }
// Both parts are computed before either is written, so `out` may be one of the operands.
void geoComplexMul(double x[2], double y[2], double out[2]) {
    if (x && y && out) geo::complex_mul(x, y, out);
}
void geoComplexDiv(double x[2], double y[2], double out[2]) {
    if (x && y && out) geo::complex_div(x, y, out);
}

int geoVincenty(GeoSpheroid* s, double p1[3], double p2[3], double* distance, double* az12, double* az21, int inverse,
                int degrees) {
    // -1 is failure and 0 success. The height elements take no part in the calculation.
    if (!s || !p1 || !p2 || !distance || !az12 || !az21) return -1;
    constexpr int kIterations = 17;
    const geo::Ellipsoid e = ellipsoid_of(s);
    if (inverse == 1) {  // any other value asks for the direct problem
        geo::GeodesicResult r;
        if (geo::vincenty_inverse(e, to_deg(p1[0], degrees), to_deg(p1[1], degrees), to_deg(p2[0], degrees),
                                  to_deg(p2[1], degrees), kIterations, r) != geo::Status::Ok)
            return -1;
        *distance = r.distance;
        *az12 = from_deg(r.az12, degrees);
        *az21 = from_deg(r.az21, degrees);
        return 0;
    }
    // With no distance to travel the start point, height included, becomes the end point and az21
    // keeps its old value. Otherwise the direct solution sets latitude and longitude and leaves
    // p2[2] alone.
    if (*distance == 0) {
        copy3(p1, p2);
        return 0;
    }
    double lat, lon, back;
    if (geo::vincenty_direct(e, to_deg(p1[0], degrees), to_deg(p1[1], degrees), to_deg(*az12, degrees), *distance,
                             kIterations, lat, lon, back) != geo::Status::Ok)
        return -1;
    p2[0] = from_deg(lat, degrees);
    p2[1] = from_deg(lon, degrees);
    *az21 = from_deg(back, degrees);
    return 0;
}

const char* geoVersion(void) { return "1.76.02"; }

// The sign comes from the hemisphere letter, with fields meant to be non-negative: 12, 30, 36 with
// S is -(12 + 0.5 + 0.01) = -12.51. Letters not tested below leave the value as it is.
void geoDMStoDeg(const GeoDMS* dms, double* degrees) {
    if (!dms || !degrees) return;
    double v = dms->lDegrees + dms->lMinutes / 60.0 + dms->dSeconds / 3600.0;
    const char h = dms->cHemisphere;
    if (h == 'S' || h == 's' || h == 'W' || h == 'w' || h == '-') v = -v;
    *degrees = v;
}

void geoDegToDMS(const double* degrees, int kind, GeoDMS* out) {
    if (!degrees || !out) return;
    const double x = *degrees;
    if (!geo::dms_splittable(x)) return;
    const geo::Dms d = geo::split_dms(x);
    out->lDegrees = d.degrees;
    out->lMinutes = d.minutes;
    out->dSeconds = d.seconds;
    // Zero counts as positive and gets N, E or a blank. A `kind` other than 1, 2 or 3 leaves the
    // hemisphere field unchanged.
    const bool pos = x >= 0;
    if (kind == 1) out->cHemisphere = pos ? 'N' : 'S';
    else if (kind == 2) out->cHemisphere = pos ? 'E' : 'W';
    else if (kind == 3) out->cHemisphere = pos ? ' ' : '-';
}

// Here the sign sits in the fields and the hemisphere is ignored. One negative field makes the
// whole angle negative: 0, -30, 0 is -0.5, not a mix of signs.
void geoDMStoDeg2(const GeoDMS* dms, double* degrees) {
    if (!dms || !degrees) return;
    const double v = std::abs(dms->lDegrees) + std::abs(dms->lMinutes) / 60.0 + std::fabs(dms->dSeconds) / 3600.0;
    *degrees = (dms->lDegrees < 0 || dms->lMinutes < 0 || dms->dSeconds < 0) ? -v : v;
}

void geoDegToDMS2(const double* degrees, GeoDMS* out) {
    if (!degrees || !out) return;
    const double x = *degrees;
    if (!geo::dms_splittable(x)) return;
    const geo::Dms d = geo::split_dms(x);
    out->lDegrees = d.degrees;
    out->lMinutes = d.minutes;
    out->dSeconds = d.seconds;
    // An integer zero cannot carry a minus sign, so it goes on the first field that is not zero:
    // -0.5 becomes 0, -30, 0, which geoDMStoDeg2 reads back as -0.5.
    if (x < 0) {
        if (d.degrees) out->lDegrees = -d.degrees;
        else if (d.minutes) out->lMinutes = -d.minutes;
        else out->dSeconds = -d.seconds;
    }
}

void geoArcToChord(double E1, double N1, double E2, double N2, double* t12, double* t21, GeoProjection* p,
                   GeoSpheroid* s) {
    if (!t12 || !t21 || !p || !s) return;
    const double R = s->scratch;  // k0^2 rho nu of the last geoCalcRhoNu for this spheroid
    // Eastings count from the false easting, so the sign follows the side of the central meridian.
    // A and B weight each correction's own end twice: with x1 = x2 = x both are 3x, and the two
    // corrections are equal and opposite.
    const double fe = p->fe, x1 = E1 - fe, x2 = E2 - fe, dn = N2 - N1, A = 2 * x1 + x2, B = x1 + 2 * x2;
    // Dividing by the sine of one arc second gives seconds, and the 3600 below turns them into
    // degrees.
    const double s1 = std::sin(geo::kArcSecond);
    *t12 = -(1 - A * A / (27 * R)) * dn * A / (6 * R * s1) / 3600;
    *t21 = (1 - B * B / (27 * R)) * dn * B / (6 * R * s1) / 3600;
}

double geoSinh(double x) { return std::sinh(x); }
double geoCosh(double x) { return std::cosh(x); }
double geoTanh(double x) { return std::tanh(x); }
double geoASinh(double x) { return std::log(x + std::sqrt(x * x + 1)); }
// Real for x of 1 or more; below 1 the result is NaN.
double geoACosh(double x) { return std::log(x + std::sqrt(x * x - 1)); }
double geoATanh(double x) { return 0.5 * std::log((1 + x) / (1 - x)); }

int geoFormatDMS(const GeoDMS* dms, int decimals, char* out) {
    if (!dms || !out) return 0;
    static const char* const kSeconds[4] = {"%3.0lf", "%4.1lf", "%5.2lf", "%6.3lf"};
    char sec[32] = "";  // any other count of decimals leaves the seconds out
    if (decimals >= 0 && decimals <= 3) std::snprintf(sec, sizeof sec, kSeconds[decimals], dms->dSeconds);
    // `out` must have room for 32 bytes, terminator included.
    const int n = std::snprintf(out, 32, "%3i\370%2i'%s\"%c", static_cast<int>(dms->lDegrees),
                                static_cast<int>(dms->lMinutes), sec, dms->cHemisphere);
    // snprintf reports the length it wanted, not what fitted, so the result is capped at the 31
    // characters stored. For 12, 30, 36.5, N and two decimals it is 3 + 1 + 2 + 1 + 5 + 1 + 1 =
    // 14.
    return n < 0 ? 0 : (n < 32 ? n : 31);
}

void geoGeogToGeogDMS(const double geog[2], int degrees, GeoDMS dms[2]) {
    if (!geog || !dms) return;
    const double lat = to_deg(geog[0], degrees), lon = to_deg(geog[1], degrees);
    geoDegToDMS(&lat, 1, &dms[0]);
    geoDegToDMS(&lon, 2, &dms[1]);
}

void geoGeogDMSToGeog(const GeoDMS dms[2], int degrees, double geog[2]) {
    if (!geog || !dms) return;
    // Left unset because geoDMStoDeg writes its result whenever both pointers are non-null, as
    // they are here.
    double lat, lon;
    geoDMStoDeg(&dms[0], &lat);
    geoDMStoDeg(&dms[1], &lon);
    geog[0] = from_deg(lat, degrees);
    geog[1] = from_deg(lon, degrees);
}

void geoGetTargetCoordFromRef(double refLat, double refLon, double refHeight, GeoSpheroid s, double out[3], double x,
                              double y, double z, double roll, double pitch, double heading, int degrees) {
    if (!out) return;
    const double ref[3] = {to_deg(refLat, degrees), to_deg(refLon, degrees), refHeight};
    const double off[3] = {x, y, z};
    const double r_deg = to_deg(roll, degrees), p_deg = to_deg(pitch, degrees), h_deg = to_deg(heading, degrees);
    // The placement goes through the library's own matrices, which keep this attitude and position.
    if (geo::finite(ref[0], ref[1], r_deg, p_deg, h_deg)) {
        // Both matrices are replaced before the target is computed, so later geoRotate... calls
        // use this attitude and position even when the placement below is refused.
        geo::body_to_nav(r_deg, p_deg, h_deg, g_body_to_nav);
        geo::earth_to_nav(ref[0], ref[1], g_earth_to_nav);
    }
    double r[3];
    if (geo::target_from_reference(ellipsoid_of(&s), ref, off, r_deg, p_deg, h_deg, r) != geo::Status::Ok) return;
    out[0] = from_deg(r[0], degrees);
    out[1] = from_deg(r[1], degrees);
    out[2] = r[2];
}

void geoRotateFromNavToEarth(int transpose, double e, double n, double u, double out[3]) {
    if (!out) return;
    const double v[3] = {e, n, u};
    // The stored matrix goes from earth to navigation axes, the reverse of this function, so the
    // flag is passed inverted; geoRotateFromBodyToNav passes it straight.
    geo::rotate(g_earth_to_nav, transpose == 0, v, out);
}

void geoRotateFromBodyToNav(int transpose, double x, double y, double z, double out[3]) {
    if (!out) return;
    const double v[3] = {x, y, z};
    geo::rotate(g_body_to_nav, transpose != 0, v, out);
}

void geoGetEarthToNavMatrix(double latitude, double longitude, int degrees) {
    // Here 1 alone means degrees; any other value, even nonzero, is taken as radians, unlike the
    // flag handled by to_deg.
    const bool deg = degrees == 1;
    geo::earth_to_nav(deg ? latitude : latitude * kR2D, deg ? longitude : longitude * kR2D, g_earth_to_nav);
}

void geoGetBodyToNavMatrix(double roll, double pitch, double heading, int degrees) {
    const bool deg = degrees == 1;
    geo::body_to_nav(deg ? roll : roll * kR2D, deg ? pitch : pitch * kR2D, deg ? heading : heading * kR2D,
                     g_body_to_nav);
}

void geoInitializeRhumbLine(GeoRhumbConstants* out, GeoSpheroid* s) { geoInitializeTranMerc(out, s); }

int geoRhumbLine(GeoSpheroid* s, double p1[2], double p2[2], double* distance, double* azimuth, double* reverseAzimuth,
                 int inverse, int degrees, GeoRhumbConstants* /*c*/) {
    if (!s || !p1 || !p2 || !distance || !azimuth || !reverseAzimuth) return -1;
    const geo::Ellipsoid e = ellipsoid_of(s);
    // Any nonzero `inverse` selects the inverse problem here, while geoVincenty accepts just 1.
    if (inverse) {
        double d, a, r;
        if (geo::rhumb_inverse(e, to_deg(p1[0], degrees), to_deg(p1[1], degrees), to_deg(p2[0], degrees),
                               to_deg(p2[1], degrees), d, a, r) != geo::Status::Ok)
            return -1;
        *distance = d;
        *azimuth = from_deg(a, degrees);
        *reverseAzimuth = from_deg(r, degrees);
        return 0;
    }
    // For the direct problem azimuth and distance are inputs; the end point and reverse azimuth
    // are written after success, so a failure leaves them unchanged.
    double lat, lon, r;
    if (geo::rhumb_direct(e, to_deg(p1[0], degrees), to_deg(p1[1], degrees), to_deg(*azimuth, degrees), *distance,
                          4.8e-6, lat, lon, r) != geo::Status::Ok)
        return -1;
    p2[0] = from_deg(lat, degrees);
    p2[1] = from_deg(lon, degrees);
    *reverseAzimuth = from_deg(r, degrees);
    return 0;
}

}  // extern "C"
