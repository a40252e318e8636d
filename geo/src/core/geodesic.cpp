// Geodesy core: Vincenty's geodesic, rhumb lines and attitude rotations.
#include "core/geodesic.hpp"

#include <algorithm>

#include "core/angles.hpp"
#include "core/projection.hpp"

namespace orvek::geo {

namespace {

// The two series values of Vincenty's formulae for one geodesic: A turns an angle on the auxiliary
// sphere into a distance, B sizes the correction made by delta_sigma.
struct VincentyTerms {
    double A, B;
};
// Both series run in u^2, taken from cos^2 of the line's azimuth at the equator (cos2a). On a
// sphere, or for a line along the equator, u^2 is 0, giving A = 1 and B = 0, so the correction
// vanishes.
VincentyTerms ab(const Ellipsoid& s, double cos2a) {
    const double u2 = cos2a * (s.a * s.a - s.b * s.b) / (s.b * s.b);
    return {1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2))),
            u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)))};
}
// The difference between the spheroid's and the sphere's angular distance. c2sm is the cosine of
// twice the angle from the equator crossing to the line's midpoint.
double delta_sigma(double B, double sinS, double cosS, double c2sm) {
    return B * sinS *
           (c2sm +
            B / 4 * (cosS * (-1 + 2 * c2sm * c2sm) - B / 6 * c2sm * (-3 + 4 * sinS * sinS) * (-3 + 4 * c2sm * c2sm)));
}

}  // namespace

// Iterates lam, the longitude difference on the auxiliary sphere, until it agrees with the true
// difference L, then reads distance and azimuths off that sphere. r is written after convergence
// only; a maxIter of 0 or less gives NotConverged.
Status vincenty_inverse(const Ellipsoid& s, double lat1, double lon1, double lat2, double lon2, int maxIter,
                        GeodesicResult& r) {
    if (!s.valid() || !finite(lat1, lon1, lat2, lon2) || std::fabs(lat1) > 90 || std::fabs(lat2) > 90)
        return Status::BadInput;
    const double f = s.f;
    // Wrapped so that the line takes the short way round: from 179 to -179 degrees the difference
    // is 2, not -358.
    const double L = normalize180(lon2 - lon1) * kDegToRad;
    // Reduced latitudes. The tangent of 90 degrees in floating point is huge but finite, so the
    // poles need no branch.
    const double U1 = std::atan((1 - f) * std::tan(lat1 * kDegToRad));
    const double U2 = std::atan((1 - f) * std::tan(lat2 * kDegToRad));
    const double sU1 = std::sin(U1), cU1 = std::cos(U1), sU2 = std::sin(U2), cU2 = std::cos(U2);
    double lam = L, sinS = 0, cosS = 1, sigma = 0, cos2a = 1, c2sm = 0, sinA = 0;
    bool converged = false;
    for (int i = 0; i < maxIter; ++i) {
        const double sl = std::sin(lam), cl = std::cos(lam);
        const double t1 = cU2 * sl, t2 = cU1 * sU2 - sU1 * cU2 * cl;
        sinS = std::sqrt(t1 * t1 + t2 * t2);
        cosS = sU1 * sU2 + cU1 * cU2 * cl;
        sigma = std::atan2(sinS, cosS);
        // Coincident points would divide 0 by 0 here. The clamp stops rounding from pushing sinA
        // past 1, which would make cos2a negative.
        sinA = sinS == 0 ? 0.0 : std::clamp(cU1 * cU2 * sl / sinS, -1.0, 1.0);
        cos2a = 1 - sinA * sinA;
        // cos2a is 0 along the equator. The substituted 0 has no effect on the result, because C
        // and B are then 0 too.
        c2sm = cos2a != 0 ? cosS - 2 * sU1 * sU2 / cos2a : 0.0;
        const double C = f / 16 * cos2a * (4 + f * (4 - 3 * cos2a));
        const double next = L + (1 - C) * f * sinA * (sigma + C * sinS * (c2sm + C * cosS * (-1 + 2 * c2sm * c2sm)));
        const double d = std::fabs(next - lam);
        lam = next;
        // 1e-12 rad is about 6 micrometres on the ground.
        if (d < 1e-12) {
            converged = true;
            break;
        }
    }
    if (!converged) return Status::NotConverged;
    const VincentyTerms t = ab(s, cos2a);
    // Worked case, 1 degree along the equator: lam settles at L / (1 - f), and b times that is a
    // L, 111319.49 m on WGS 84.
    r.distance = s.b * t.A * (sigma - delta_sigma(t.B, sinS, cosS, c2sm));
    // Coincident points have no direction, so both azimuths are set to 0; the formulas below would
    // give 180 for az21.
    if (sinS == 0) {
        r.az12 = 0;
        r.az21 = 0;
        return Status::Ok;
    }
    const double sl = std::sin(lam), cl = std::cos(lam);
    const double a1 = std::atan2(cU2 * sl, cU1 * sU2 - sU1 * cU2 * cl);
    const double a2 = std::atan2(cU1 * sl, cU1 * sU2 * cl - cU2 * sU1);  // forward azimuth at point 2
    r.az12 = normalize360(a1 * kRadToDeg);
    // Half a turn makes the onward direction the back azimuth: due east along the equator, a2 is
    // 90 and az21 is 270.
    r.az21 = normalize360(a2 * kRadToDeg + 180.0);
    return Status::Ok;
}

// Iterates the angular distance sigma from the given length, then solves the spherical triangle
// and corrects its longitude. Outputs stay untouched unless the iteration converges.
Status vincenty_direct(const Ellipsoid& s, double lat1, double lon1, double az12, double distance, int maxIter,
                       double& lat2, double& lon2, double& az21) {
    if (!s.valid() || !finite(lat1, lon1, az12, distance) || std::fabs(lat1) > 90) return Status::BadInput;
    const double f = s.f;
    const double a1 = normalize360(az12) * kDegToRad;
    const double sa1 = std::sin(a1), ca1 = std::cos(a1);
    const double U1 = std::atan((1 - f) * std::tan(lat1 * kDegToRad));
    const double sU1 = std::sin(U1), cU1 = std::cos(U1);
    const double sigma1 = std::atan2(std::tan(U1), ca1);
    const double sinA = std::clamp(cU1 * sa1, -1.0, 1.0), cos2a = 1 - sinA * sinA;
    const VincentyTerms t = ab(s, cos2a);
    const double s0 = distance / (s.b * t.A);
    double sigma = s0, c2sm = 0, sinS = 0, cosS = 1;
    bool converged = false;
    for (int i = 0; i < maxIter; ++i) {
        c2sm = std::cos(2 * sigma1 + sigma);
        sinS = std::sin(sigma);
        cosS = std::cos(sigma);
        const double next = s0 + delta_sigma(t.B, sinS, cosS, c2sm);
        const double d = std::fabs(next - sigma);
        sigma = next;
        if (d < 1e-12) {
            converged = true;
            break;
        }
    }
    if (!converged) return Status::NotConverged;
    // The loop's values belong to the sigma before its last update, so they are taken again from
    // the final one.
    sinS = std::sin(sigma);
    cosS = std::cos(sigma);
    c2sm = std::cos(2 * sigma1 + sigma);
    const double tmp = sU1 * sinS - cU1 * cosS * ca1;
    // The square root is the cosine of the reduced latitude at the end point; the factor 1 - f
    // turns the result back into a geographic latitude.
    const double phi2 = std::atan2(sU1 * cosS + cU1 * sinS * ca1, (1 - f) * std::sqrt(sinA * sinA + tmp * tmp));
    const double lam = std::atan2(sinS * sa1, cU1 * cosS - sU1 * sinS * ca1);
    const double C = f / 16 * cos2a * (4 + f * (4 - 3 * cos2a));
    // The inverse's longitude equation solved for L: sigma is already known, so no iteration is
    // needed.
    const double L = lam - (1 - C) * f * sinA * (sigma + C * sinS * (c2sm + C * cosS * (-1 + 2 * c2sm * c2sm)));
    const double a2 = std::atan2(sinA, -tmp);
    lat2 = phi2 * kRadToDeg;
    lon2 = normalize180(lon1 + L * kRadToDeg);
    az21 = normalize360(a2 * kRadToDeg + 180.0);
    return finite(lat2, lon2, az21) ? Status::Ok : Status::BadInput;
}

namespace {

/// Metres of rhumb line per radian of longitude: Delta M / Delta psi, or nu cos phi in the limit.
double rhumb_q(const Ellipsoid& s, double phi1, double phi2, double dM, double dPsi) {
    // Along a parallel both differences approach 0 and their quotient would be rounding noise, so
    // the limit at the mean latitude replaces it.
    if (std::fabs(dPsi) > 1e-10) return dM / dPsi;
    const double pm = (phi1 + phi2) / 2, sp = std::sin(pm);
    return s.a * std::cos(pm) / std::sqrt(1 - s.e2 * sp * sp);
}

}  // namespace

Status rhumb_inverse(const Ellipsoid& s, double lat1, double lon1, double lat2, double lon2, double& distance,
                     double& azimuth, double& reverseAzimuth) {
    // The poles themselves are refused, since the isometric latitude is infinite there.
    if (!s.valid() || !finite(lat1, lon1, lat2, lon2) || std::fabs(lat1) >= 90 || std::fabs(lat2) >= 90)
        return Status::BadInput;
    const MeridianCoefficients mc = meridian_coefficients(s.e2);
    const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
    const double dM = meridian_distance(s.a, mc, p2) - meridian_distance(s.a, mc, p1);
    const double dPsi = isometric_latitude(s, p2) - isometric_latitude(s, p1);
    const double dl = normalizepi((lon2 - lon1) * kDegToRad);
    const double q = rhumb_q(s, p1, p2, dM, dPsi);
    // A rhumb line is straight on the Mercator plane, so its northward and eastward parts are the
    // legs of a right triangle.
    distance = std::hypot(dM, q * dl);
    // Along a parallel the line runs due east or west.
    double a = (dPsi == 0) ? (dl < 0 ? 1.5 * kPi : 0.5 * kPi) : std::atan2(dl, dPsi);
    // Coincident points come out as 90 degrees, with distance 0.
    azimuth = normalize360(a * kRadToDeg);
    reverseAzimuth = normalize360(azimuth + 180);
    return Status::Ok;
}

// Finds the latitude from the northward part of the distance, then the longitude from the eastward
// part.
Status rhumb_direct(const Ellipsoid& s, double lat1, double lon1, double azimuth, double distance, double margin,
                    double& lat2, double& lon2, double& reverseAzimuth) {
    if (!s.valid() || !finite(lat1, lon1, azimuth, distance) || std::fabs(lat1) >= 90) return Status::BadInput;
    const MeridianCoefficients mc = meridian_coefficients(s.e2);
    const double a = normalize2pi(azimuth * kDegToRad);
    const double p1 = lat1 * kDegToRad;
    double p2 = p1;
    // Within the margin the latitude is held and the northward part dropped: at most about 1 m
    // over 1000 km for a margin of 1e-6.
    const bool eastWest = std::fabs(a - kPi / 2) < margin || std::fabs(a - 1.5 * kPi) < margin;
    if (!eastWest) {
        const double target = meridian_distance(s.a, mc, p1) + distance * std::cos(a);
        bool done = false;
        p2 = target / s.a;
        for (int i = 0; i < 10; ++i) {
            double rho, nu;
            rho_nu(s, p2, rho, nu);
            // Newton step: the meridian distance grows by rho per radian of latitude.
            const double step = (target - meridian_distance(s.a, mc, p2)) / rho;
            p2 += step;
            if (std::fabs(step) < 1e-13) {
                done = true;
                break;
            }
        }
        if (!done) return Status::NotConverged;
        // Checked before the isometric latitude is taken, because past a pole the sine falls again
        // and would yield the mirrored latitude's value.
        if (!(std::fabs(p2) < kPi / 2)) return Status::BadInput;  // the line would pass a pole
    }
    const double dM = meridian_distance(s.a, mc, p2) - meridian_distance(s.a, mc, p1);
    const double dPsi = isometric_latitude(s, p2) - isometric_latitude(s, p1);
    const double q = rhumb_q(s, p1, p2, dM, dPsi);
    // On a sphere at 60 degrees north q is a / 2, so 1000 km due east spans about 18 degrees of
    // longitude.
    const double dl = distance * std::sin(a) / q;
    lat2 = p2 * kRadToDeg;
    lon2 = normalizepi(lon1 * kDegToRad + dl) * kRadToDeg;
    reverseAzimuth = normalize360(azimuth + 180);
    return finite(lat2, lon2) ? Status::Ok : Status::BadInput;
}

// Applies roll first, then pitch, then heading. Heading is negated because it runs clockwise while
// the matrix turns anticlockwise: at heading 90 the forward axis maps to east (1, 0, 0). Positive
// pitch raises the bow, positive roll lowers starboard.
void body_to_nav(double roll, double pitch, double heading, Matrix3 m) {
    const double r = roll * kDegToRad, p = pitch * kDegToRad, h = -heading * kDegToRad;
    const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p), ch = std::cos(h),
                 sh = std::sin(h);
    m[0][0] = ch * cr - sh * sp * sr;
    m[0][1] = -sh * cp;
    m[0][2] = ch * sr + sh * sp * cr;
    m[1][0] = cr * sh + sr * ch * sp;
    m[1][1] = ch * cp;
    m[1][2] = sh * sr - cr * ch * sp;
    m[2][0] = -sr * cp;
    m[2][1] = sp;
    m[2][2] = cr * cp;
}

// The rows are the local east, north and up unit vectors in earth-centred axes, so the transpose
// leads back from navigation to earth-centred.
void earth_to_nav(double lat, double lon, Matrix3 m) {
    const double f = lat * kDegToRad, l = lon * kDegToRad;
    const double sf = std::sin(f), cf = std::cos(f), sl = std::sin(l), cl = std::cos(l);
    m[0][0] = -sl;
    m[0][1] = cl;
    m[0][2] = 0;
    m[1][0] = -cl * sf;
    m[1][1] = -sl * sf;
    m[1][2] = cf;
    m[2][0] = cl * cf;
    m[2][1] = sl * cf;
    m[2][2] = sf;
}

void rotate(const Matrix3 m, bool transpose, const double v[3], double out[3]) {
    // Collected here first, so that out may be the same array as v.
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = transpose ? m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2]
                         : m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// Turns the offset from body to navigation to earth-centred axes, adds it to the reference's X, Y,
// Z and converts the sum back. The offset is thus a straight line in space, not a distance along
// the surface.
Status target_from_reference(const Ellipsoid& s, const double ref[3], const double offset[3], double roll, double pitch,
                             double heading, double out[3]) {
    if (!s.valid() || !finite(ref[0], ref[1], ref[2], offset[0], offset[1], offset[2]) || !finite(roll, pitch, heading))
        return Status::BadInput;
    double R[3][3], E[3][3], n[3], d[3], c[3];
    body_to_nav(roll, pitch, heading, R);
    earth_to_nav(ref[0], ref[1], E);
    rotate(R, false, offset, n);
    // Transposed, since E leads from earth-centred to navigation axes and the opposite is needed.
    rotate(E, true, n, d);
    geographic_to_cartesian(s, ref, c);
    for (int i = 0; i < 3; ++i) c[i] += d[i];
    return cartesian_to_geographic(s, c, out);
}

}  // namespace orvek::geo
