// Geodesy core: the spheroid's derived constants, radii of curvature, geographic <-> earth-centred coordinates.
//
// The core is shared by both geodesy builds (Terrakit and the older Geo); it works in
// degrees and metres at its interface, radians inside, and never touches a C record.
#pragma once

#include <cmath>

namespace orvek::geo {

/// Result of every core computation that can fail.
enum class Status : int {
    Ok = 0,
    BadInput,      ///< a NaN, an infinity or a value outside the method's domain
    NotConverged,  ///< an iteration reached its bound
};

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kRadToDeg = 180.0 / kPi;
/// One arc second in radians, as the system writes it.
inline constexpr double kArcSecond = 4.84813681109536e-6;

/// Bound of every iteration in the core.
inline constexpr int kMaxIterations = 100;

inline bool finite(double x) { return std::isfinite(x); }
template <typename... T>
inline bool finite(double x, T... rest) {
    return std::isfinite(x) && finite(rest...);
}

/// Shape of one spheroid: semi-major axis a (m) and flattening f, with what follows from them.
struct Ellipsoid {
    double a = 0, f = 0, b = 0, e2 = 0, e = 0, ep2 = 0;

    static Ellipsoid from_a_f(double a, double f) {
        Ellipsoid s;
        s.a = a;
        s.f = f;
        s.b = a * (1 - f);
        s.e2 = f * (2 - f);
        s.e = std::sqrt(s.e2);
        s.ep2 = s.e2 / (1 - s.e2);
        return s;
    }
    /// From a, e^2 and e'^2 as a caller-held record gives them (b and f follow from e^2).
    static Ellipsoid from_a_e2(double a, double e2) {
        Ellipsoid s;
        s.a = a;
        s.e2 = e2;
        s.e = std::sqrt(e2);
        s.ep2 = e2 / (1 - e2);
        s.f = 1 - std::sqrt(1 - e2);
        s.b = a * (1 - s.f);
        return s;
    }
    /// Usable for computation: a positive, 0 <= e^2 < 1, everything finite.
    bool valid() const { return finite(a, e2, e, ep2, b) && a > 0 && e2 >= 0 && e2 < 1 && b > 0; }
};

/// Radii of curvature in the meridian (rho) and the prime vertical (nu) from the cosine of the latitude.
inline void rho_nu_of_cos(const Ellipsoid& s, double cp, double& rho, double& nu) {
    const double c = s.a / std::sqrt(1 - s.e2);
    const double v2 = 1 + s.ep2 * cp * cp;
    nu = c / std::sqrt(v2);
    rho = nu / v2;
}
/// Radii of curvature in the meridian (rho) and the prime vertical (nu) at latitude phi (radians).
inline void rho_nu(const Ellipsoid& s, double phi, double& rho, double& nu) {
    rho_nu_of_cos(s, std::cos(phi), rho, nu);
}

/// Isometric latitude psi from the sine of the latitude. Near the poles atanh(sin phi) loses
/// digits (to the relative error of 1 - sin phi): isometric_of below keeps them.
inline double isometric_of_sin(const Ellipsoid& s, double sp) { return std::atanh(sp) - s.e * std::atanh(s.e * sp); }
/// Isometric latitude psi from the sine and cosine of the latitude, asinh(tan phi) - e atanh(e sin phi):
/// the same value with its digits kept at every latitude.
inline double isometric_of(const Ellipsoid& s, double sp, double cp) {
    return std::asinh(sp / cp) - s.e * std::atanh(s.e * sp);
}
/// Isometric latitude psi(phi), radians.
inline double isometric_latitude(const Ellipsoid& s, double phi) { return isometric_of_sin(s, std::sin(phi)); }

/// Sine and cosine of a latitude given in degrees (|lat| <= 90). Poleward of 45 degrees they come
/// from the colatitude, 90 - |lat|, exact in degrees: the cosine keeps its digits to the pole,
/// where that of the latitude in radians keeps only those of the difference from pi/2 (1e-11
/// relative at 89.999 degrees).
inline void sin_cos_of_latitude(double lat, double& sp, double& cp) {
    if (std::fabs(lat) <= 45) {
        sp = std::sin(lat * kDegToRad);
        cp = std::cos(lat * kDegToRad);
        return;
    }
    const double colat = (90 - std::fabs(lat)) * kDegToRad;
    sp = std::copysign(std::cos(colat), lat);
    cp = std::sin(colat);
}

/// Latitude (radians) whose isometric latitude is psi, to rounding (3e-16 rad); with the pointers
/// also its sine and cosine.
Status latitude_from_isometric(const Ellipsoid& s, double psi, double& phi, double* sinPhi = nullptr,
                               double* cosPhi = nullptr);

/// Geographic (latitude, longitude in degrees, height in m) to earth-centred X, Y, Z (m).
void geographic_to_cartesian(const Ellipsoid& s, const double geog[3], double cart[3]);

/// Earth-centred X, Y, Z to geographic, the latitude to rounding (1.5e-16 rad) from 6000 km below
/// the surface to 40000 km above it; NotConverged (the last latitude kept) after 10 passes, which
/// only points within some 40 km of the earth's centre take.
Status cartesian_to_geographic(const Ellipsoid& s, const double cart[3], double geog[3]);

}  // namespace orvek::geo
