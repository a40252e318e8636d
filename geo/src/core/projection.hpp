// Geodesy core: the eight map projections, geographic <-> grid, with grid convergence and point scale.
//
// Methods (their measured accuracy and domain: include/terrakit/terrakit.h, include/geo/geo.h):
//  1 transverse Mercator, Thomas series to the seventh power of the longitude difference (the
//    older build: Redfearn's), the inverse by the Ordnance Survey terms polished against the
//    forward;
//  2, 3 Lambert conformal conic (EPSG 9802, 9801), exact;
//  4 rectified skew orthomorphic (Hotine, EPSG 9812 with the origin at the natural origin), exact;
//  5 New Zealand Map Grid, the published complex power series, the inverse refused where its
//    answer does not give the grid point back;
//  6 Mercator with a standard parallel (EPSG 9805), exact;
//  7 Dutch stereographic, the published polynomial;
//  8 oblique and polar stereographic through the conformal sphere (EPSG 9809), exact.
// Convergence and scale come from each method's own closed form. Every inverse latitude from an
// isometric latitude is exact to rounding. Longitude differences are brought into (-180, 180] in
// every worker except where the older build's convention says otherwise. Set-ups (cone, sphere,
// aposphere constants) are kept per thread for the last projection used (core/setup_cache.hpp).
#pragma once

#include "core/ellipsoid.hpp"

namespace orvek::geo {

enum ProjectionType : int {
    kTransverseMercator = 1,
    kLambertTwoParallels = 2,
    kLambertOneParallel = 3,
    kRectifiedSkewOrthomorphic = 4,
    kNewZealandMapGrid = 5,
    kMercator = 6,
    kDutchStereographic = 7,
    kStereographic = 8,
};

/// Which build's conventions the worker follows where the two differ.
enum class Flavour {
    Terrakit,  ///< the current build
    Geo,       ///< the older build: Redfearn TM with iterative inverse, Lambert without k0,
               ///< Mercator without longitude wrap, NZMG convergence of the opposite sign
};

/// A projection's defining values. Angles in degrees, lengths in metres.
struct ProjectionParams {
    int type = 0;
    double lat0 = 0;  ///< latitude of origin (Mercator: standard parallel)
    double lon0 = 0;  ///< central meridian / longitude of origin
    double fe = 0, fn = 0;
    double k0 = 1;              ///< scale factor at the origin
    double par1 = 0, par2 = 0;  ///< Lambert standard parallels (type 2; type 3 uses lat0)
    double gamma = 0;           ///< RSO skew azimuth of the initial line
};

/// One point on both sides of a projection, with the grid convergence (degrees, the bearing of
/// grid north clockwise from true north) and the point scale factor.
struct ProjectedPoint {
    // The two numbers of a pair lie apart: a worker writes them one at a time, and a caller that
    // read them as one pair (as compilers copy adjacent doubles) would wait for both writes to
    // drain from the store buffer, up to some 30 cycles a conversion.
    double lat = 0;          ///< degrees
    double e = 0;            ///< metres
    double lon = 0;          ///< degrees
    double n = 0;            ///< metres
    double convergence = 0;  ///< degrees
    double scale = 1;
    bool factors = true;  ///< convergence and scale wanted (else they are left as they are)
};

/// Geographic (pt.lat, pt.lon) to grid; fills e, n, convergence, scale.
Status project_forward(const Ellipsoid& s, const ProjectionParams& p, Flavour fl, ProjectedPoint& pt);
/// Grid (pt.e, pt.n) to geographic; fills lat, lon, convergence, scale.
Status project_inverse(const Ellipsoid& s, const ProjectionParams& p, Flavour fl, ProjectedPoint& pt);
/// The spheroid and the projection's values can be used: what both directions check before the point.
bool projection_usable(const Ellipsoid& s, const ProjectionParams& p, Flavour fl);
/// Either direction for a spheroid and projection found usable (a caller that keeps that finding
/// for the values it was made from): only the point is checked.
Status project_usable(const Ellipsoid& s, const ProjectionParams& p, Flavour fl, bool forward, ProjectedPoint& pt);

/// Meridian arc from latitude 0 to phi (radians), times k0: the Helmert series in n.
double meridian_arc(const Ellipsoid& s, double k0, double phi_a, double phi_b);

/// Meridian distance a (A0 phi - A2 sin 2phi + A4 sin 4phi - A6 sin 6phi), with its coefficients.
struct MeridianCoefficients {
    double a0, a2, a4, a6;
};
MeridianCoefficients meridian_coefficients(double e2);
inline double meridian_distance(double a, const MeridianCoefficients& c, double phi) {
    return a * (c.a0 * phi - c.a2 * std::sin(2 * phi) + c.a4 * std::sin(4 * phi) - c.a6 * std::sin(6 * phi));
}

/// Lambert conformal conic, m(phi) and tau(phi) of the set-up.
double lambert_m(double phi, double e2);
double lambert_t(double phi, double e);

/// The New Zealand Map Grid coefficient sets (published values).
struct NzmgCoefficients {
    double a[10];
    double b[6][2];
    double c[6][2];
    double d[9];
    double s[8];
};
extern const NzmgCoefficients kNzmg;

/// Complex product and quotient on (real, imaginary) pairs.
inline void complex_mul(const double x[2], const double y[2], double out[2]) {
    const double re = x[0] * y[0] - x[1] * y[1], im = x[0] * y[1] + x[1] * y[0];
    out[0] = re;
    out[1] = im;
}
inline void complex_div(const double x[2], const double y[2], double out[2]) {
    const double d = y[0] * y[0] + y[1] * y[1];
    const double re = (x[0] * y[0] + x[1] * y[1]) / d, im = (x[1] * y[0] - x[0] * y[1]) / d;
    out[0] = re;
    out[1] = im;
}

}  // namespace orvek::geo
