// Geodesy core: seven-parameter shifts and the Norwegian ED 50 <-> ED 87 <-> WGS 84 path.
#include "core/datum.hpp"

#include <cstring>

#include "core/setup_cache.hpp"

namespace orvek::geo {

// Moves latitude, longitude and height between datums. shift_geographic goes through cartesian
// coordinates, where shift_cartesian applies rotations, a scale and translations. ed87_ed50 uses a
// polynomial, that shift or a blend of both, depending on latitude, and wgs84_ed50 chains the two
// steps through ED 87. Positions are in degrees, rotations in arc seconds and the scale in parts
// per million. Reversing negates the parameters or corrections instead of solving for the exact
// inverse, so a round trip closes only approximately.
const Helmert kWgs84ToEd87 = {-0.1047, 0.031, 0.0804, 82.981, 99.719, 110.709, 0.3143};
const Helmert kEd87ToEd50North = {-0.390459278, -0.141703922, -0.570115924, 1.51, 0.84, 3.5, -0.609};

void shift_cartesian(const double in[3], double out[3], const Helmert& p, bool reverse) {
    // The rotations' sines and cosines, the scale and the signed translations of this parameter set.
    struct Terms {
        double cx, sx, cy, sy, cz, sz, s, dx, dy, dz;
    };
    // Each thread has its own cache, so threads share no terms.
    static thread_local SetupCache<Terms, 8> slot;
    SetupCache<Terms, 8>& cache = thread_slot(slot);
    // The key holds every value the lambda reads, direction included; with one left out, a lookup
    // could return the terms of another shift.
    const double key[8] = {p.rx, p.ry, p.rz, p.dx, p.dy, p.dz, p.k, reverse ? -1.0 : 1.0};
    const Terms& t = cache.get(key, [&] {
        const double sg = reverse ? -1.0 : 1.0;
        const double rx = sg * p.rx * kArcSecond, ry = sg * p.ry * kArcSecond, rz = sg * p.rz * kArcSecond;
        // The scale is a small offset from 1: a k of 0.3143 gives 1.0000003143 forward and
        // 0.9999996857 reversed.
        return Terms{std::cos(rx), std::sin(rx),        std::cos(ry), std::sin(ry), std::cos(rz),
                     std::sin(rz), 1 + sg * p.k * 1e-6, sg * p.dx,    sg * p.dy,    sg * p.dz};
    });
    // Read before anything is written, so in and out may be the same array.
    const double x = in[0], y = in[1], z = in[2];
    const double cx = t.cx, sx = t.sx, cy = t.cy, sy = t.sy, cz = t.cz, sz = t.sz, s = t.s;
    // None of the three sums has a product of two sines. For two rotations of half an arc second
    // such a product is about 6e-12, or some 0.04 mm at the earth's radius.
    const double X = s * ((x * cz + y * sz) * cy - z * sy) + t.dx;
    const double Y = s * ((y * cz - x * sz) * cx + z * cy * sx) + t.dy;
    const double Z = s * (x * cx * cz * sy - y * cz * sx + z * cy * cx) + t.dz;
    out[0] = X;
    out[1] = Y;
    out[2] = Z;
}

// The flag reverses only the parameters, not the ellipsoids: from must always be the one the input
// stands on. Bad input is refused before out is touched.
Status shift_geographic(const double in[3], double out[3], const Ellipsoid& from, const Ellipsoid& to, const Helmert& t,
                        bool reverse) {
    if (!finite(in[0], in[1], in[2]) || !from.valid() || !to.valid()) return Status::BadInput;
    double c[3], d[3];
    geographic_to_cartesian(from, in, c);
    shift_cartesian(c, d, t, reverse);
    return cartesian_to_geographic(to, d, out);
}

namespace {

// ED 87 -> ED 50 corrections (degrees) by term: 1, L, h, L^2, hL, h^2, L^3, hL^2, h^2L, h^3,
// L^4, hL^3, h^2L^2, h^3L, h^4 with h = latitude - 55 and L = longitude (degrees).
constexpr double kDphi[15] = {5.56098e-6, 4.0262e-7,   1.55391e-6, 2.47592e-7,  8.19775e-7,
                              5.09693e-7, -5.68797e-8, -1.2335e-7, -1.86198e-7, -1.36682e-7,
                              4.01382e-9, 6.12216e-9,  7.86953e-9, 7.69931e-9,  2.32217e-9};
// Same term order as kDphi, since polynomial multiplies both tables by one index.
constexpr double kDlam[15] = {-1.48944e-5, -2.4529e-6,  -2.68191e-6, -9.10592e-7, -1.5226e-6,
                              -2.944e-7,   1.85188e-7,  5.66713e-7,  8.51732e-7,  3.68241e-7,
                              -7.62236e-9, -4.15937e-8, -5.00828e-8, -6.84853e-8, -2.84312e-8};

// Evaluates both corrections at the input position, whichever datum it is on, and flips only their
// sign with the direction. At latitude 55 and longitude 0 just the constant terms remain: toward
// ED 50 the latitude gains 5.56098e-6 degrees and the longitude loses 1.48944e-5.
void polynomial(double lat, double lon, bool toEd50, double& outLat, double& outLon) {
    const double h = lat - 55, L = lon;
    const double terms[15] = {1,
                              L,
                              h,
                              L * L,
                              h * L,
                              h * h,
                              L * L * L,
                              h * L * L,
                              h * h * L,
                              h * h * h,
                              L * L * L * L,
                              h * L * L * L,
                              h * h * L * L,
                              h * h * h * L,
                              h * h * h * h};
    double dp = 0, dl = 0;
    for (int i = 0; i < 15; ++i) {
        dp += kDphi[i] * terms[i];
        dl += kDlam[i] * terms[i];
    }
    const double sg = toEd50 ? 1.0 : -1.0;
    outLat = lat + sg * dp;
    outLon = lon + sg * dl;
}

}  // namespace

Status ed87_ed50(const double in[3], double out[3], const Ellipsoid& s, bool toEd50) {
    if (!finite(in[0], in[1], in[2])) return Status::BadInput;
    const double lat = in[0], lon = in[1], h = in[2];
    // The seven-parameter form runs ED 87 -> ED 50 forward, ED 50 -> ED 87 reversed.
    if (lat <= 62) {
        polynomial(lat, lon, toEd50, out[0], out[1]);
        // The polynomial has no height part, so the height passes through unchanged.
        out[2] = h;
        return Status::Ok;
    }
    if (lat >= 65) return shift_geographic(in, out, s, s, kEd87ToEd50North, !toEd50);
    double w[2];
    // Between 62 and 65 degrees each method is evaluated at its own edge of the band, at the
    // point's longitude. The blend then meets the polynomial at 62 and the shift at 65 without a
    // jump.
    polynomial(62, lon, toEd50, w[0], w[1]);
    const double at65[3] = {65, lon, h};
    double v[3];
    const Status st = shift_geographic(at65, v, s, s, kEd87ToEd50North, !toEd50);
    if (st != Status::Ok) return st;
    // Runs from 0 at 62 degrees to 1 at 65, so 63.5 weighs both methods equally.
    const double t = (lat - 62) / 3;
    // Latitude and longitude: the interpolated correction. Height: the input height plus the
    // interpolated height change (0 at 62 degrees, that of the shift at 65 degrees).
    out[0] = lat + (w[0] - 62) + t * ((v[0] - 65) - (w[0] - 62));
    // Both edge results started from the same longitude and can be blended directly, whereas the
    // latitudes started at 62 and 65, so only their corrections can.
    out[1] = w[1] + t * (v[1] - w[1]);
    out[2] = h + t * (v[2] - h);
    return Status::Ok;
}

// ED 87 and ED 50 share an ellipsoid, which is to on the way forward and from in reverse.
Status wgs84_ed50(const double in[3], double out[3], const Ellipsoid& from, const Ellipsoid& to, bool reverse) {
    double tmp[3];
    if (!reverse) {
        const Status st = shift_geographic(in, tmp, from, to, kWgs84ToEd87, false);
        if (st != Status::Ok) return st;
        return ed87_ed50(tmp, out, to, true);
    }
    // The reverse path takes the steps in the opposite order, first back to ED 87 and then to WGS
    // 84.
    const Status st = ed87_ed50(in, tmp, from, false);
    if (st != Status::Ok) return st;
    return shift_geographic(tmp, out, from, to, kWgs84ToEd87, true);
}

bool is_norway_datum(const char* name, unsigned capacity) {
    // The name compared has 12 characters, so a smaller field cannot hold it, and the check keeps
    // strncmp inside a field without a terminator. Longer names with this beginning match too.
    if (!name || capacity < 12) return false;
    return std::strncmp(name, "ED 50 NORWAY", 12) == 0;
}

}  // namespace orvek::geo
