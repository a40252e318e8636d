// Geodesy core: geographic <-> earth-centred coordinates and the inverse isometric latitude.
#include "core/ellipsoid.hpp"

namespace orvek::geo {

Status latitude_from_isometric(const Ellipsoid& s, double psi, double& phi, double* sinPhi, double* cosPhi) {
    if (!finite(psi)) return Status::BadInput;
    // The conformal latitude chi = gd(psi), the series for the latitude in chi to e^8 (within
    // 2e-11 rad), then one Newton step on psi(phi) = asinh(tan phi) - e atanh(e sin phi), whose
    // derivative is (1 - e^2) / ((1 - e^2 sin^2 phi) cos phi): the error squares to rounding.
    const double e2 = s.e2, e4 = e2 * e2, e6 = e4 * e2, e8 = e6 * e2;
    const double c2 = e2 / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360,
                 c4 = 7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520, c6 = 7 * e6 / 120 + 81 * e8 / 1120,
                 c8 = 4279 * e8 / 161280;
    const double chi = std::atan(std::sinh(psi));
    const double s2 = std::sin(2 * chi), k2 = std::cos(2 * chi);
    const double s4 = 2 * s2 * k2, k4 = 1 - 2 * s2 * s2, s6 = s4 * k2 + k4 * s2, s8 = 2 * s4 * k4;
    phi = chi + c2 * s2 + c4 * s4 + c6 * s6 + c8 * s8;
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double f = isometric_of(s, sp, cp) - psi;
    const double step = f * cp * (1 - e2 * sp * sp) / (1 - e2);
    phi -= step;
    if (!finite(phi)) return Status::NotConverged;
    const bool clamped = std::fabs(phi) > kPi / 2;
    if (clamped) phi = std::copysign(kPi / 2, phi);
    if (sinPhi && cosPhi) {
        // The step is below 2e-11 rad: its sine and cosine to rounding without computing them again.
        if (!clamped && std::fabs(step) < 1e-8) {
            *sinPhi = sp - cp * step;
            *cosPhi = cp + sp * step;
        } else {
            *sinPhi = std::sin(phi);
            *cosPhi = std::cos(phi);
        }
    }
    return Status::Ok;
}

void geographic_to_cartesian(const Ellipsoid& s, const double geog[3], double cart[3]) {
    const double phi = geog[0] * kDegToRad, lam = geog[1] * kDegToRad, h = geog[2];
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double n = s.a / std::sqrt(1 - s.e2 * sp * sp);
    cart[0] = (n + h) * cp * std::cos(lam);
    cart[1] = (n + h) * cp * std::sin(lam);
    cart[2] = (n * (1 - s.e2) + h) * sp;
}

Status cartesian_to_geographic(const Ellipsoid& s, const double cart[3], double geog[3]) {
    const double x = cart[0], y = cart[1], z = cart[2];
    if (!finite(x, y, z)) return Status::BadInput;
    if (x == 0 && y == 0) {
        // On the axis: a pole, the height measured from the semi-minor axis.
        geog[0] = z >= 0 ? 90.0 : -90.0;
        geog[1] = 0;
        geog[2] = std::fabs(z) - s.a * (1 - s.e2) / std::sqrt(1 - s.e2);
        return Status::Ok;
    }
    // Bowring's iteration on the parametric latitude beta (tan beta = (1 - f) tan phi), in
    // tangents: tan phi = (z + e'^2 b sin^3 beta) / (p - e^2 a cos^3 beta). It converges so fast
    // that a pass changing the tangent by less than 1e-9 (relative) leaves the latitude within
    // rounding (1.5e-16 rad, measured from 6000 km below the surface to 40000 km above it): two
    // passes from beta's value on the surface for any height of a few hundred kilometres, three
    // or four beyond.
    const double p = std::hypot(x, y);
    double tb = z * s.a / (p * s.b), tp = 0;
    Status st = Status::NotConverged;
    for (int i = 0; i < 10; ++i) {
        const double cb = 1 / std::sqrt(1 + tb * tb), sb = tb * cb;
        const double next = (z + s.ep2 * s.b * sb * sb * sb) / (p - s.e2 * s.a * cb * cb * cb);
        const bool done = i > 0 && std::fabs(next - tp) <= 1e-9 * (1 + std::fabs(next));
        tp = next;
        tb = (1 - s.f) * tp;
        if (done) {
            st = Status::Ok;
            break;
        }
    }
    const double cp = 1 / std::sqrt(1 + tp * tp), sp = tp * cp;
    geog[0] = std::atan(tp) * kRadToDeg;
    geog[1] = std::atan2(y, x) * kRadToDeg;
    // h = p cos phi + z sin phi - a sqrt(1 - e^2 sin^2 phi): the distance along the normal, which
    // keeps its digits everywhere, the poles included.
    geog[2] = p * cp + z * sp - s.a * std::sqrt(1 - s.e2 * sp * sp);
    return finite(geog[0], geog[2]) ? st : Status::BadInput;
}

}  // namespace orvek::geo
