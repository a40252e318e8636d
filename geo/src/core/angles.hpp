// Geodesy core: angle normalising, degrees-minutes-seconds and plane range/bearing on the grid.
#pragma once

#include <cmath>

namespace orvek::geo {

// Each normaliser returns an angle already in its range as it is (fmod would too, exactly) and
// leaves the division to the others.

/// [0, 360)
inline double normalize360(double x) {
    if (x >= 0.0 && x < 360.0) return x;
    double r = std::fmod(x, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0) r -= 360.0;
    return r;
}
/// (-180, 180]
inline double normalize180(double x) {
    if (x > -180.0 && x <= 180.0) return x;
    double r = std::fmod(x, 360.0);
    if (r <= -180.0) r += 360.0;
    else if (r > 180.0) r -= 360.0;
    return r;
}
/// [0, 2 pi)
inline double normalize2pi(double x) {
    const double tp = 2 * 3.14159265358979323846;
    if (x >= 0.0 && x < tp) return x;
    double r = std::fmod(x, tp);
    if (r < 0) r += tp;
    if (r >= tp) r -= tp;
    return r;
}
/// (-pi, pi]
inline double normalizepi(double x) {
    const double pi = 3.14159265358979323846;
    if (x > -pi && x <= pi) return x;
    double r = std::fmod(x, 2 * pi);
    if (r <= -pi) r += 2 * pi;
    else if (r > pi) r -= 2 * pi;
    return r;
}

/// Degrees, minutes, seconds of |x| with the carries of the system: seconds of 59.99995 or
/// more become 0 with one more minute, 60 minutes one more degree, 360 degrees become 0.
struct Dms {
    int degrees;
    int minutes;
    double seconds;
};
Dms split_dms(double x);
/// x can be split: finite and its whole degrees fit the 32-bit degrees field.
inline bool dms_splittable(double x) { return std::fabs(x) < 2147483647.0; }

/// Plane range and bearing (degrees clockwise from grid north) from (e0, n0) to (e1, n1).
inline void grid_range_bearing(double de, double dn, double& bearing, double& range) {
    range = std::hypot(de, dn);
    bearing = normalize360(std::atan2(de, dn) * (180.0 / 3.14159265358979323846));
}

}  // namespace orvek::geo
