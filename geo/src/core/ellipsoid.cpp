// Geodesy core: geographic <-> earth-centred coordinates and the inverse isometric latitude.
#include "core/ellipsoid.hpp"

namespace orvek::geo {

Status latitude_from_isometric(const Ellipsoid& s, double psi, double& phi) {
    if (!finite(psi)) return Status::BadInput;
    // phi = 2 atan(exp(psi + e atanh(e sin phi))) - pi/2, a contraction with factor ~e^2.
    phi = 2 * std::atan(std::exp(psi)) - kPi / 2;
    for (int i = 0; i < kMaxIterations; ++i) {
        const double next = 2 * std::atan(std::exp(psi + s.e * std::atanh(s.e * std::sin(phi)))) - kPi / 2;
        const double step = next - phi;
        phi = next;
        if (std::fabs(step) < 1e-14) return Status::Ok;
    }
    return Status::NotConverged;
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
    const double p = std::hypot(x, y);
    double phi = 0, n = s.a;
    Status st = Status::NotConverged;
    for (int i = 0; i < kMaxIterations; ++i) {
        const double sp = std::sin(phi);
        n = s.a / std::sqrt(1 - s.e2 * sp * sp);
        const double delta = std::atan((n * s.e2 * sp + z) / p) - phi;
        if (std::fabs(delta) < 1e-12) {
            st = Status::Ok;
            break;
        }
        phi += delta;
    }
    const double sp = std::sin(phi), cp = std::cos(phi);
    n = s.a / std::sqrt(1 - s.e2 * sp * sp);
    geog[0] = phi * kRadToDeg;
    geog[1] = std::atan2(y, x) * kRadToDeg;
    // h = p / cos(phi) - N, in the form that keeps its digits near the poles.
    geog[2] = p * cp + (z + s.e2 * n * sp) * sp - n;
    return st;
}

}  // namespace orvek::geo
