// Small numeric helpers of the sonar display: angle wrapping, range and bearing of a point, the
// cosine rules, and one saturating conversion from real numbers to pixels.
#pragma once

#include <algorithm>
#include <cmath>

namespace sonar::disp {

inline constexpr double kPi = 3.14159265358979323846;
inline double rad(double degrees) { return degrees * kPi / 180.0; }
inline double deg(double radians) { return radians * 180.0 / kPi; }

/// Truncation toward zero, saturated to a range no drawing reaches (NaN gives 0).
inline int ti(double v) {
    if (!(v == v)) return 0;
    if (v > 1.0e9) return 1000000000;
    if (v < -1.0e9) return -1000000000;
    return static_cast<int>(v);
}

/// Into (-180, 180] and [0, 360) by one subtraction or addition of 360.
inline double Wrap180(double d) {
    if (d > 180.0) return d - 360.0;
    if (d <= -180.0) return d + 360.0;
    return d;
}
inline double Wrap360(double d) {
    if (d >= 360.0) return d - 360.0;
    if (d < 0.0) return d + 360.0;
    return d;
}

/// Distance and bearing (clockwise from north, 0 to 360) of a point east and north of the origin.
inline void CalcRangeBearing(double east, double north, double* range, double* bearing) {
    *range = std::hypot(east, north);
    double b = deg(std::atan2(east, north));
    if (b < 0.0) b += 360.0;
    if (b >= 360.0) b -= 360.0;
    *bearing = b;
}

/// Third side of a triangle from two sides and the angle (degrees) between them.
inline double CosineRuleSide(double a, double b, double angleDegrees) {
    const double v = a * a + b * b - 2.0 * a * b * std::cos(rad(angleDegrees));
    return v > 0.0 ? std::sqrt(v) : 0.0;
}
/// Angle (degrees) opposite side a, from the three sides; the cosine is kept within [-1, 1].
inline double CosineRuleAngle(double a, double b, double c) {
    if (b == 0.0 || c == 0.0) return 0.0;
    const double v = std::clamp((a * a - b * b - c * c) / (-2.0 * b * c), -1.0, 1.0);
    return deg(std::acos(v));
}

}  // namespace sonar::disp
