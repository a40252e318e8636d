// Geodesy core: the projection workers (transverse Mercator, Lambert, RSO, NZMG, Mercator, stereographic).
#include "core/projection.hpp"

#include <algorithm>

#include "core/angles.hpp"
#include "core/setup_cache.hpp"

namespace orvek::geo {

namespace {

constexpr double kHalfPi = kPi / 2;

/// atan(x), for |x| <= 1/8 by its series to x^17 (the next term is below 2^-58 x: within 0.53
/// ulp), else the library's.
double atan_small(double x) {
    if (!(std::fabs(x) <= 0.125)) return std::atan(x);
    const double t = x * x, t2 = t * t, t4 = t2 * t2;
    const double p = (-1.0 / 3 + t * (1.0 / 5) + t2 * (-1.0 / 7 + t * (1.0 / 9))) +
                     t4 * (-1.0 / 11 + t * (1.0 / 13) + t2 * (-1.0 / 15 + t * (1.0 / 17)));
    return x + x * t * p;
}

/// atan2(y, x), by the cheaper atan of y / x where x is positive (within rounding of atan2).
double atan2_by_ratio(double y, double x) { return x > 0 ? std::atan(y / x) : std::atan2(y, x); }

/// atan2(y, x) in degrees, by the cheaper atan where x is positive (+ 0.0: none is +0, not -0).
double angle_deg(double y, double x) { return (x > 0 ? atan_small(y / x) : std::atan2(y, x)) * kRadToDeg + 0.0; }

double sign_of(double x) { return x < 0 ? -1.0 : 1.0; }

/// Longitude difference (radians) of a point from the origin, wrapped or not.
double delta_lon(double lon, double lon0, bool wrap) {
    const double d = lon - lon0;
    return (wrap ? normalize180(d) : d) * kDegToRad;
}

/// Newton polish of an inverse: moves (lat, lon) until the forward gives (E, N) within 0.01 mm.
/// A correction step of under 1 mm leaves an error far below that (the step uses the local
/// convergence and scale), so such a step ends the polish without another forward pass.
template <typename Forward>
Status polish_inverse(const Ellipsoid& s, Forward fwd, ProjectedPoint& pt) {
    const double e = pt.e, n = pt.n;
    for (int i = 0; i < kMaxIterations; ++i) {
        ProjectedPoint q = pt;
        q.factors = true;  // the step below turns by the convergence and divides by the scale
        if (fwd(q) != Status::Ok) return Status::NotConverged;
        const double de = e - q.e, dn = n - q.n;
        pt.convergence = q.convergence;
        pt.scale = q.scale;
        if (std::fabs(de) < 1e-5 && std::fabs(dn) < 1e-5) return Status::Ok;
        const bool last = std::fabs(de) < 1e-3 && std::fabs(dn) < 1e-3;
        const double g = q.convergence * kDegToRad, k = q.scale;
        const double east = (de * std::cos(g) + dn * std::sin(g)) / k;
        const double north = (-de * std::sin(g) + dn * std::cos(g)) / k;
        double rho, nu;
        const double phi = pt.lat * kDegToRad;
        rho_nu(s, phi, rho, nu);
        pt.lat += north / rho * kRadToDeg;
        pt.lon += east / (nu * std::cos(phi)) * kRadToDeg;
        if (!finite(pt.lat, pt.lon) || std::fabs(pt.lat) > 90) return Status::NotConverged;
        if (last) return Status::Ok;
    }
    return Status::NotConverged;
}

// ---------------------------------------------------------------- transverse Mercator

/// Convergence and scale at latitude phi (with its radii, tangent and cosine) and longitude difference dl.
void tm_factors(double k0, double phi, double rho, double nu, double t, double cp, double dl, ProjectedPoint& pt) {
    const double psi = nu / rho, t2 = t * t, L = dl * cp, L2 = L * L;
    const double psi2 = psi * psi, psi3 = psi2 * psi, psi4 = psi3 * psi;
    const double g =
        dl * std::sin(phi) *
        (1 + L2 * (2 * psi2 - psi) / 3 +
         L2 * L2 * (psi4 * (11 - 24 * t2) - psi3 * (11 - 36 * t2) + 2 * psi2 * (1 - 7 * t2) + psi * t2) / 15 +
         L2 * L2 * L2 * (17 - 26 * t2 + 2 * t2 * t2) / 315);
    // Redfearn's scale: the fourth-order term in psi^3, psi^2, psi.
    const double k =
        k0 * (1 + L2 * psi / 2 + L2 * L2 * (4 * psi3 * (1 - 6 * t2) + psi2 * (1 + 24 * t2) - 4 * psi * t2) / 24 +
              L2 * L2 * L2 * (61 - 148 * t2 + 16 * t2 * t2) / 720);
    pt.convergence = g * kRadToDeg;
    pt.scale = k;
}

Status tm_forward(const Ellipsoid& s, const ProjectionParams& p, ProjectedPoint& pt) {
    const double phi = pt.lat * kDegToRad, dl = delta_lon(pt.lon, p.lon0, true);
    const double c = std::cos(phi), t = std::tan(phi), t2 = t * t, t4 = t2 * t2, eta2 = s.ep2 * c * c;
    double rho, nu;
    rho_nu_of_cos(s, c, rho, nu);
    const double A = p.k0 * nu;
    const double l1 = dl * c, l2 = l1 * l1, l3 = l2 * l1, l4 = l2 * l2, l5 = l4 * l1, l6 = l4 * l2, l7 = l6 * l1;
    pt.e = p.fe + A * (l1 + l3 * (1 - t2 + eta2) / 6 + l5 * (5 - 18 * t2 + t4 + 14 * eta2 - 58 * t2 * eta2) / 120 +
                       l7 * (61 - 479 * t2 + 179 * t4 - t4 * t2) / 5040);
    pt.n = p.fn + meridian_arc(s, p.k0, p.lat0 * kDegToRad, phi) +
           A * t *
               (l2 / 2 + l4 * (5 - t2 + 9 * eta2 + 4 * eta2 * eta2) / 24 +
                l6 * (61 - 58 * t2 + t4 + 270 * eta2 - 330 * t2 * eta2) / 720);
    if (pt.factors) tm_factors(p.k0, phi, rho, nu, t, c, dl, pt);
    return finite(pt.e, pt.n) ? Status::Ok : Status::BadInput;
}

/// The older build's forward: Redfearn's formulae over the meridian distance series.
Status tm_forward_redfearn(const Ellipsoid& s, const ProjectionParams& p, ProjectedPoint& pt) {
    const double phi = pt.lat * kDegToRad, dl = delta_lon(pt.lon, p.lon0, true);
    const double cp = std::cos(phi);
    double rho, nu;
    rho_nu_of_cos(s, cp, rho, nu);
    const MeridianCoefficients mc = meridian_coefficients(s.e2);
    const double psi = nu / rho, psi2 = psi * psi, psi3 = psi2 * psi, psi4 = psi3 * psi;
    const double t = std::tan(phi), t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double L = dl * cp, L2 = L * L, L3 = L2 * L, L5 = L3 * L2, L7 = L5 * L2;
    pt.e = p.fe + p.k0 * nu *
                      (L + L3 * (psi - t2) / 6 +
                       L5 * (4 * psi3 * (1 - 6 * t2) + psi2 * (1 + 8 * t2) - 2 * psi * t2 + t4) / 120 +
                       L7 * (61 - 479 * t2 + 179 * t4 - t6) / 5040);
    const double m0 = p.lat0 != 0 ? meridian_distance(s.a, mc, p.lat0 * kDegToRad) : 0.0;
    pt.n = p.fn + p.k0 * (meridian_distance(s.a, mc, phi) - m0 +
                          nu * std::sin(phi) * dl *
                              (L / 2 + L3 * (psi + 4 * psi2 - t2) / 24 +
                               L5 *
                                   (8 * psi4 * (11 - 24 * t2) - 28 * psi3 * (1 - 6 * t2) + psi2 * (1 - 32 * t2) -
                                    2 * psi * t2 + t4) /
                                   720 +
                               L7 * (1385 - 3111 * t2 + 543 * t4 - t6) / 40320));
    if (pt.factors) tm_factors(p.k0, phi, rho, nu, t, cp, dl, pt);
    return finite(pt.e, pt.n) ? Status::Ok : Status::BadInput;
}

/// Series inverse: the foot-point latitude, then the Ordnance Survey terms VII to XIIA.
Status tm_inverse_series(const Ellipsoid& s, const ProjectionParams& p, ProjectedPoint& pt) {
    static thread_local SetupCache<double, 4> slot;
    SetupCache<double, 4>& arcToOrigin = thread_slot(slot);
    const double key[4] = {s.a, s.b, p.k0, p.lat0};
    const double target =
        arcToOrigin.get(key, [&] { return meridian_arc(s, p.k0, 0, p.lat0 * kDegToRad); }) + (pt.n - p.fn);
    // Start from the rectifying latitude's series inverse (exact to n^5), then Newton steps.
    const double n = (s.a - s.b) / (s.a + s.b), n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    const double mu = target / (s.b * p.k0 * (1 + n + 1.25 * n2 + 1.25 * n3));
    double fp = mu + (1.5 * n - 27.0 / 32 * n3) * std::sin(2 * mu) +
                (21.0 / 16 * n2 - 55.0 / 32 * n4) * std::sin(4 * mu) + 151.0 / 96 * n3 * std::sin(6 * mu) +
                1097.0 / 512 * n4 * std::sin(8 * mu);
    bool done = false;
    // Newton steps on the arc (its derivative is k0 rho); stops within 0.001 m as before.
    for (int i = 0; i < kMaxIterations; ++i) {
        const double r = target - meridian_arc(s, p.k0, 0, fp);
        if (std::fabs(r) < 0.001) {
            done = true;
            break;
        }
        double rho_f, nu_f;
        rho_nu(s, fp, rho_f, nu_f);
        fp += r / (p.k0 * rho_f);
    }
    if (!done || std::fabs(fp) >= kHalfPi) return Status::NotConverged;
    double rho, nu;
    rho_nu(s, fp, rho, nu);
    const double c = std::cos(fp), t = std::tan(fp), t2 = t * t, t4 = t2 * t2, eta2 = s.ep2 * c * c;
    const double F = p.k0 * nu, r = F * (rho / nu);  // k0 rho
    const double x = pt.e - p.fe, x2 = x * x, x3 = x2 * x, x4 = x2 * x2, x5 = x4 * x, x6 = x4 * x2, x7 = x6 * x;
    const double F2 = F * F, F3 = F2 * F, F5 = F3 * F2, F7 = F5 * F2;
    const double vii = t / (2 * r * F);
    const double viii = t / (24 * r * F3) * (5 + 3 * t2 + eta2 - 9 * t2 * eta2);
    const double ix = t / (720 * r * F5) * (61 + 90 * t2 + 45 * t4);
    const double phi = fp - vii * x2 + viii * x4 - ix * x6;
    const double lam = x / (F * c) - (1 + 2 * t2 + eta2) * x3 / (6 * F3 * c) +
                       (5 + 28 * t2 + 24 * t4) * x5 / (120 * F5 * c) -
                       (61 + 662 * t2 + 1320 * t4 + 720 * t4 * t2) * x7 / (5040 * F7 * c);
    pt.lat = phi * kRadToDeg;
    pt.lon = normalize180(p.lon0 + lam * kRadToDeg);
    return finite(pt.lat, pt.lon) ? Status::Ok : Status::BadInput;
}

// ---------------------------------------------------------------- Lambert conformal conic

struct LambertSetup {
    double n, F, rho0;
};

Status lambert_setup(const Ellipsoid& s, double phi0, double phi1, double phi2, LambertSetup& ls) {
    const double m1 = lambert_m(phi1, s.e2), m2 = lambert_m(phi2, s.e2);
    const double psi1 = isometric_latitude(s, phi1), psi2 = isometric_latitude(s, phi2);
    if (std::fabs(phi1 - phi2) < 1e-10) {
        ls.n = std::sin(phi1);  // one standard parallel: the limit of the two-parallel cone constant
    } else {
        ls.n = (std::log(m1) - std::log(m2)) / (psi2 - psi1);
    }
    if (!finite(ls.n) || std::fabs(ls.n) < 1e-10) return Status::BadInput;
    ls.F = m1 / (ls.n * std::exp(-ls.n * psi1));
    ls.rho0 = s.a * ls.F * std::exp(-ls.n * isometric_latitude(s, phi0));
    return finite(ls.F, ls.rho0) ? Status::Ok : Status::BadInput;
}

void lambert_parallels(const ProjectionParams& p, double& phi1, double& phi2) {
    if (p.type == kLambertOneParallel) {
        phi1 = phi2 = p.lat0 * kDegToRad;
    } else {
        phi1 = p.par1 * kDegToRad;
        phi2 = p.par2 * kDegToRad;
    }
}

[[gnu::noinline]] Status lambert(const Ellipsoid& s, const ProjectionParams& p, double k0, bool forward,
                                 ProjectedPoint& pt) {
    double phi1, phi2;
    lambert_parallels(p, phi1, phi2);
    struct Setup {
        Status status;
        LambertSetup ls;
    };
    static thread_local SetupCache<Setup, 6> slot;
    SetupCache<Setup, 6>& cache = thread_slot(slot);
    const double key[6] = {s.a, s.e2, s.e, p.lat0, phi1, phi2};
    const Setup& setup = cache.get(key, [&] {
        Setup v{};
        v.status = lambert_setup(s, p.lat0 * kDegToRad, phi1, phi2, v.ls);
        return v;
    });
    if (setup.status != Status::Ok) return Status::BadInput;
    const LambertSetup ls = setup.ls;
    double phi, sp, r;
    if (forward) {
        phi = pt.lat * kDegToRad;
        sp = std::sin(phi);
        r = s.a * ls.F * std::exp(-ls.n * isometric_of_sin(s, sp));
        const double theta = ls.n * delta_lon(pt.lon, p.lon0, true);
        pt.e = p.fe + k0 * r * std::sin(theta);
        pt.n = p.fn + k0 * (ls.rho0 - r * std::cos(theta));
        if (!finite(pt.e, pt.n)) return Status::BadInput;
    } else {
        double x = (pt.e - p.fe) / k0, y = (pt.n - p.fn) / k0, rho0 = ls.rho0;
        if (ls.n < 0) {
            x = -x;
            y = -y;
            rho0 = -rho0;
        }
        const double radius = std::hypot(x, rho0 - y);
        double cp;
        if (radius == 0) {
            phi = sign_of(ls.n) * kHalfPi;
            sp = std::sin(phi);
            cp = std::cos(phi);
        } else {
            const double psi = -std::log(radius / std::fabs(s.a * ls.F)) / ls.n;
            if (latitude_from_isometric(s, psi, phi, &sp, &cp) != Status::Ok) return Status::NotConverged;
        }
        const double theta = std::atan2(x, rho0 - y);
        pt.lat = phi * kRadToDeg;
        pt.lon = normalize180(theta / ls.n * kRadToDeg + p.lon0);
        if (!pt.factors) return finite(pt.lat, pt.lon) ? Status::Ok : Status::BadInput;
        // The cone's radius there is the grid point's own (r carries the sign of n in the forward).
        pt.scale = std::fabs(ls.n) * radius * k0 / (cp / std::sqrt(1 - s.e2 * sp * sp) * s.a);
        pt.convergence = ls.n * normalize180(pt.lon - p.lon0);
        return finite(pt.lat, pt.lon) ? Status::Ok : Status::BadInput;
    }
    if (!pt.factors) return Status::Ok;
    pt.scale =
        ls.n * r * k0 / (std::cos(phi) / std::sqrt(1 - s.e2 * sp * sp) * s.a);  // m(phi) = cos / sqrt(1 - e2 sin^2)
    pt.convergence = ls.n * normalize180(pt.lon - p.lon0);
    return finite(pt.lat, pt.lon) ? Status::Ok : Status::BadInput;
}

// ---------------------------------------------------------------- Mercator

[[gnu::noinline]] Status mercator(const Ellipsoid& s, const ProjectionParams& p, bool wrap, bool forward,
                                  ProjectedPoint& pt) {
    static thread_local SetupCache<double, 2> slot;
    SetupCache<double, 2>& cache = thread_slot(slot);
    const double key[2] = {s.e2, p.lat0};
    const double d = cache.get(key, [&] {
        const double sp0 = std::sin(p.lat0 * kDegToRad);
        return std::cos(p.lat0 * kDegToRad) / std::sqrt(1 - s.e2 * sp0 * sp0);
    });
    double sp, cp;
    if (forward) {
        // The poles lie at infinity.
        if (!(std::fabs(pt.lat) < 90)) return Status::BadInput;
        sin_cos_of_latitude(pt.lat, sp, cp);
        pt.e = p.fe + s.a * d * delta_lon(pt.lon, p.lon0, wrap);
        pt.n = p.fn + d * s.a * isometric_of(s, sp, cp);
        if (!finite(pt.e, pt.n)) return Status::BadInput;
    } else {
        double phi;
        if (latitude_from_isometric(s, (pt.n - p.fn) / (d * s.a), phi, &sp, &cp) != Status::Ok)
            return Status::NotConverged;
        pt.lat = phi * kRadToDeg;
        const double lon = (pt.e - p.fe) / (d * s.a) * kRadToDeg + p.lon0;
        pt.lon = wrap ? normalize180(lon) : lon;
        if (!pt.factors) return finite(pt.lat, pt.lon) ? Status::Ok : Status::BadInput;
        pt.scale = d * std::sqrt(1 - s.e2 * sp * sp) / cp;
        pt.convergence = 0;
        return finite(pt.lat, pt.lon) ? Status::Ok : Status::BadInput;
    }
    if (!pt.factors) return Status::Ok;
    pt.scale = d * std::sqrt(1 - s.e2 * sp * sp) / cp;
    pt.convergence = 0;
    return finite(pt.lat, pt.lon) ? Status::Ok : Status::BadInput;
}

// ---------------------------------------------------------------- rectified skew orthomorphic

struct RsoSetup {
    double B, A, H, S, g0, sg, cg;
};

RsoSetup rso_setup(const Ellipsoid& s, const ProjectionParams& p) {
    RsoSetup r;
    const double phi0 = p.lat0 * kDegToRad, c0 = std::cos(phi0);
    r.B = std::sqrt(1 + s.e2 * c0 * c0 * c0 * c0 / (1 - s.e2));
    double rho0, nu0;
    rho_nu(s, phi0, rho0, nu0);
    r.A = r.B * std::sqrt(nu0 * rho0);
    const double D = std::max(1.0, r.A / (nu0 * c0));  // D rounds below 1 on the equator
    r.H = sign_of(phi0) * std::acosh(D) - r.B * isometric_latitude(s, phi0);
    r.S = p.k0 * r.A / r.B;
    r.g0 = p.gamma * kDegToRad;
    r.sg = std::sin(r.g0);
    r.cg = std::cos(r.g0);
    return r;
}

/// The point on the aposphere: sinh and cosh of Q = H + B psi(phi) and the sine and cosine of
/// Lambda = B (lambda0 - lambda).
struct RsoTerms {
    double shQ, chQ, sL, cL;
    double sp, cp2;  ///< sin phi, cos^2 phi
};

/// The aposphere's terms at (phi, lam) from psi = asinh(tan phi) - e atanh(e sin phi), which keeps
/// its digits near the poles where atanh(sin phi) loses them (for convergence and scale only).
RsoTerms rso_terms_at(const Ellipsoid& s, const ProjectionParams& p, const RsoSetup& r, double phi, double lam) {
    const double L = r.B * normalizepi(p.lon0 * kDegToRad - lam);
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double Q = r.H + r.B * isometric_of(s, sp, cp);
    return {std::sinh(Q), std::cosh(Q), std::sin(L), std::cos(L), sp, cp * cp};
}

/// cos^2 phi from sin phi, to 1e-14 (relative) where |sin phi| <= 0.995.
double cos2_of_sin(double sp) { return (1 - sp) * (1 + sp); }

/// A longitude L = n (lambda - lambda0) on the conformal sphere or the aposphere (n > 1) lies
/// within its one turn (-pi, pi], the range of the inverse's arctangent. Beyond, within
/// 180 (n - 1) / n degrees of the origin's anti-meridian, a point shares its grid point with one
/// 360 / n degrees of longitude away, on the other side, which is the inverse's answer there:
/// such a point is refused, and every grid point then has one answer.
bool within_one_turn(double L) { return L > -kPi && L <= kPi; }

Status rso_forward_raw(const Ellipsoid& s, const ProjectionParams& p, const RsoSetup& r, double phi, double lam,
                       double& e, double& n, RsoTerms& t) {
    const double L = r.B * normalizepi(p.lon0 * kDegToRad - lam);
    if (!within_one_turn(L)) return Status::BadInput;
    const double sp = std::sin(phi);
    const double Q = r.H + r.B * isometric_of_sin(s, sp);
    // cosh Q as sqrt(1 + sinh^2 Q) and u by the ratio's arctangent: cheaper than cosh and atan2,
    // and the point as near the formulas' extended-precision value (to 1 nm over Borneo).
    const double shQ = std::sinh(Q);
    t = {shQ, std::sqrt(1 + shQ * shQ), std::sin(L), std::cos(L), sp, cos2_of_sin(sp)};
    const double u = atan2_by_ratio(t.shQ * r.cg - t.sL * r.sg, t.cL);
    const double v = std::atanh((-t.shQ * r.sg - t.sL * r.cg) / t.chQ);
    e = p.fe + r.S * (v * r.cg + u * r.sg);
    n = p.fn + r.S * (u * r.cg - v * r.sg);
    return finite(e, n) ? Status::Ok : Status::BadInput;
}

/// Convergence and scale from the aposphere's terms at latitude phi. On the aposphere the meridian
/// runs along (u, v) as (cos L cos g0 cosh Q, sin L cos g0 sinh Q - sin g0) (a positive factor
/// apart); the grid turns (u, v) by the skew azimuth. The scale is B S cosh v / (nu cos phi cosh Q)
/// with cosh Q / cosh v = |(sinh Q cos g0 - sin L sin g0, cos L)|.
void rso_factors(const Ellipsoid& s, const RsoSetup& r, const RsoTerms& t, ProjectedPoint& pt) {
    const double X = t.cL * r.cg * t.chQ, Y = t.sL * r.cg * t.shQ - r.sg;
    pt.convergence = angle_deg(-(Y * r.cg + X * r.sg), X * r.cg - Y * r.sg);
    // k = B S / (nu cos phi |(u, cos L)|), nu cos phi = a sqrt(cos^2 phi / (1 - e^2 sin^2 phi))
    const double u = t.shQ * r.cg - t.sL * r.sg;
    pt.scale = r.B * r.S / s.a * std::sqrt((1 - s.e2 * t.sp * t.sp) / (t.cp2 * (u * u + t.cL * t.cL)));
}

[[gnu::noinline]] Status rso(const Ellipsoid& s, const ProjectionParams& p, bool forward, ProjectedPoint& pt) {
    static thread_local SetupCache<RsoSetup, 7> slot;
    SetupCache<RsoSetup, 7>& cache = thread_slot(slot);
    const double key[7] = {s.a, s.e2, s.ep2, s.e, p.lat0, p.k0, p.gamma};
    const RsoSetup& r = cache.get(key, [&] { return rso_setup(s, p); });
    if (!finite(r.B, r.A, r.H, r.S)) return Status::BadInput;
    RsoTerms t;
    double phi;
    if (forward) {
        phi = pt.lat * kDegToRad;
        if (rso_forward_raw(s, p, r, phi, pt.lon * kDegToRad, pt.e, pt.n, t) != Status::Ok) return Status::BadInput;
    } else {
        const double x = pt.e - p.fe, y = pt.n - p.fn;
        const double u = (y * r.cg + x * r.sg) / r.S, v = (x * r.cg - y * r.sg) / r.S;
        // (cosh v and the longitude's arctangent as in the forward)
        const double su = std::sin(u), cu = std::cos(u), shv = std::sinh(v), chv = std::sqrt(1 + shv * shv);
        const double tQ = (su * r.cg - shv * r.sg) / chv;
        const double Q = std::atanh(tQ);
        // Solve psi(phi) = (Q - H) / B exactly.
        double sp, cp;
        if (latitude_from_isometric(s, (Q - r.H) / r.B, phi, &sp, &cp) != Status::Ok) return Status::NotConverged;
        const double sL = -su * r.sg - shv * r.cg;
        pt.lat = phi * kRadToDeg;
        pt.lon = normalize180(p.lon0 - atan2_by_ratio(sL, cu) / r.B * kRadToDeg);
        if (!finite(pt.lat, pt.lon)) return Status::BadInput;
        if (!pt.factors) return Status::Ok;
        const double chQ = 1 / std::sqrt(1 - tQ * tQ), d = std::sqrt(sL * sL + cu * cu);
        t = {tQ * chQ, chQ, sL / d, cu / d, sp, cp * cp};
    }
    if (!pt.factors) return Status::Ok;
    // Poleward of 84 degrees the terms above lose digits (to the relative error of 1 - sin phi).
    if (std::fabs(t.sp) > 0.995) t = rso_terms_at(s, p, r, phi, pt.lon * kDegToRad);
    rso_factors(s, r, t, pt);
    return finite(pt.convergence, pt.scale) ? Status::Ok : Status::BadInput;
}

// ---------------------------------------------------------------- New Zealand Map Grid

}  // namespace

constexpr NzmgCoefficients kNzmg = {
    {0.6399175073, -0.1358797613, 0.063294409, -0.02526853, 0.0117879, -0.0055161, 0.0026906, -0.001333, 0.00067,
     -0.00034},
    {{0.7557853228, 0.0},
     {0.249204646, 0.003371507},
     {-0.001541739, 0.041058560},
     {-0.10162907, 0.01727609},
     {-0.26623489, -0.36249218},
     {-0.6870983, -1.1651967}},
    {{1.3231270439, 0.0},
     {-0.577245789, -0.007809598},
     {0.508307513, -0.112208952},
     {-0.15094762, 0.18200602},
     {1.01418179, 1.64497696},
     {1.9660549, 2.5127645}},
    {1.5627014243, 0.5185406398, -0.03333098, -0.1052906, -0.0368594, 0.007317, 0.01220, 0.00394, -0.0013},
    {1.3230946238, -0.8680281742, 0.6629999306, -0.14371346, 0.05551665, -0.00729966, 0.001708, -0.00021},
};

namespace {

// Every series by Estrin's scheme: pairs of terms, then pairs of pairs, which keeps the chain of
// dependent operations (what a point's time comes to) some two thirds as long as with the powers
// summed in turn, for fewer operations; the sums are as near their extended-precision values
// (within 1 nm on the grid over New Zealand). The same point gives the same bits whether
// convergence and scale are asked for or not.

/// A complex number of the series (real, imaginary).
struct Complex {
    double re, im;
};
constexpr Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
constexpr Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
constexpr Complex operator*(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Complex operator/(Complex a, Complex b) {
    const double d = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

/// Six complex coefficients c1...c6 of a set; with `derivative` n cn, those of the derivative of
/// sum cn z^n (from B: w = sum n Bn z^(n-1)).
struct Coefficients6 {
    Complex c[6];
};
constexpr Coefficients6 complex_set(const double (&c)[6][2], bool derivative) {
    Coefficients6 out{};
    for (int i = 0; i < 6; ++i) {
        const double k = derivative ? i + 1 : 1;
        out.c[i] = {k * c[i][0], k * c[i][1]};
    }
    return out;
}
constexpr Coefficients6 kB = complex_set(kNzmg.b, false), kW = complex_set(kNzmg.b, true),
                        kC = complex_set(kNzmg.c, false);

/// c0 + c1 z + ... + c5 z^5, with z^2 and z^4 (inline everywhere: a call would cost what it saves).
[[gnu::always_inline]] inline Complex series(const Coefficients6& k, Complex z, Complex z2, Complex z4) {
    const Complex* c = k.c;
    return (c[0] + c[1] * z) + z2 * (c[2] + c[3] * z) + z4 * (c[4] + c[5] * z);
}

/// c0 + c1 x + ... + c(N-1) x^(N-1), N = 8, 9 or 10.
template <int N>
[[gnu::always_inline]] inline double series(const double (&c)[N], double x) {
    static_assert(N >= 8 && N <= 10);
    const double x2 = x * x, x4 = x2 * x2;
    const double low = ((c[0] + c[1] * x) + x2 * (c[2] + c[3] * x)) + x4 * ((c[4] + c[5] * x) + x2 * (c[6] + c[7] * x));
    if constexpr (N == 8) return low;
    else if constexpr (N == 9) return low + (x4 * x4) * c[8];
    else return low + (x4 * x4) * (c[8] + c[9] * x);
}

/// Convergence and scale at z, with w = sum n Bn z^(n-1) there. |w| lies near 1 (0.76 at the
/// origin) wherever the series hold, so its square root needs none of hypot's scaling and is
/// within an ulp of it.
void nzmg_factors(Complex z, Complex w, bool geo, ProjectedPoint& pt) {
    const double g = atan_small(w.im / w.re) * kRadToDeg;
    pt.convergence = (geo ? g : -g) + 0.0;  // (+ 0.0: none at the origin is +0, not -0)
    pt.scale = std::sqrt(w.re * w.re + w.im * w.im) * series(kNzmg.s, z.re);
}

/// The forward series: geographic (degrees) to grid, with z = (delta psi, delta lambda) of the
/// point and, with Factors, w at z.
template <bool Factors>
void nzmg_grid(const Ellipsoid& s, const ProjectionParams& p, double lat, double lon, Complex& z, double& e, double& n,
               Complex* w = nullptr) {
    const double dphi = (lat - p.lat0) * 0.036;
    z = {dphi * series(kNzmg.a, dphi), delta_lon(lon, p.lon0, true)};
    const Complex z2 = z * z, z4 = z2 * z2, zeta = z * series(kB, z, z2, z4);
    n = p.fn + s.a * zeta.re;
    e = p.fe + s.a * zeta.im;
    if (Factors) *w = series(kW, z, z2, z4);
}

/// How far (m) an inverse's answer may lie, on the ground, from the grid point's own answer (the
/// one that the Newton steps converge on, PROJ's), and how far its forward may miss the grid point.
/// Over the North, South, Stewart and Chatham Islands the answer's forward misses by 0.1 mm at most,
/// at the outlying islands (Auckland, Campbell, Kermadec) by up to 10 cm, where the grid's series no
/// longer agree to the millimetre and its answers are still the grid's own. Farther out the two
/// Newton steps fall short of the solution, and from some 2000 km on they may not converge at all.
constexpr double kNzmgReproduce = 1.0;
/// Within this grid distance (m) of the origin the two Newton steps miss by a centimetre at most:
/// the inverse's answer needs no check there.
constexpr double kNzmgCheckBeyond = 1200e3;

/// The latitude (degrees) of z.
double nzmg_latitude(const ProjectionParams& p, Complex z) {
    return p.lat0 + z.re * series(kNzmg.d, z.re) * 27.777777777777775;
}

/// Grid to geographic: z from the C series, two Newton steps, the latitude from the D series; the
/// answer's z for the factors. Beyond kNzmgCheckBeyond the answer must lie within kNzmgReproduce
/// on the ground of the one a further step gives (where the steps converge, the distance left to
/// the solution), and its forward must give the grid point back within kNzmgReproduce.
Status nzmg_inverse(const Ellipsoid& s, const ProjectionParams& p, ProjectedPoint& pt, Complex& z) {
    const Complex zeta{(pt.n - p.fn) / s.a, (pt.e - p.fe) / s.a}, zeta2 = zeta * zeta;
    z = zeta * series(kC, zeta, zeta2, zeta2 * zeta2);
    // z = (zeta + sum (n - 1) Bn z^n) / sum n Bn z^(n-1), as z plus the miss over the derivative
    auto newton_step = [&zeta](Complex at) {
        const Complex at2 = at * at, at4 = at2 * at2;
        return (zeta - at * series(kB, at, at2, at4)) / series(kW, at, at2, at4);
    };
    for (int step = 0; step < 2; ++step) z = z + newton_step(z);
    pt.lat = nzmg_latitude(p, z);
    pt.lon = normalize180(p.lon0 + z.im * kRadToDeg);
    if (!finite(pt.lat, pt.lon)) return Status::BadInput;
    // (Compared squared: a point the rounding moves across the bound is within 1600 km, where the
    // checks pass.)
    if (!((zeta.re * zeta.re + zeta.im * zeta.im) * (s.a * s.a) <= kNzmgCheckBeyond * kNzmgCheckBeyond)) {
        // On the ground (the semi-major axis as the radius: within a percent).
        const Complex further = z + newton_step(z);
        const double dlat = (nzmg_latitude(p, further) - pt.lat) * kDegToRad, dlon = (further.im - z.im),
                     across = dlon * std::cos(pt.lat * kDegToRad);
        if (!((dlat * dlat + across * across) * (s.a * s.a) <= kNzmgReproduce * kNzmgReproduce))
            return Status::NotConverged;
        Complex zf;
        double e, n;
        nzmg_grid<false>(s, p, pt.lat, pt.lon, zf, e, n);
        const double de = e - pt.e, dn = n - pt.n;  // the distance, compared squared
        if (!(de * de + dn * dn <= kNzmgReproduce * kNzmgReproduce)) return Status::NotConverged;
    }
    return Status::Ok;
}

[[gnu::noinline]] Status nzmg(const Ellipsoid& s, const ProjectionParams& p, bool geo, bool forward,
                              ProjectedPoint& pt) {
    Complex z, w;
    if (forward) {
        if (pt.factors) {
            nzmg_grid<true>(s, p, pt.lat, pt.lon, z, pt.e, pt.n, &w);
        } else {
            nzmg_grid<false>(s, p, pt.lat, pt.lon, z, pt.e, pt.n);
        }
        if (!finite(pt.e, pt.n)) return Status::BadInput;
    } else {
        const Status st = nzmg_inverse(s, p, pt, z);
        if (st != Status::Ok) return st;
        if (!pt.factors) return Status::Ok;
        const Complex z2 = z * z;
        w = series(kW, z, z2, z2 * z2);
    }
    if (pt.factors) nzmg_factors(z, w, geo, pt);
    return Status::Ok;
}

// ---------------------------------------------------------------- Dutch stereographic (polynomial)

/// The published polynomials hold over the RD grid's area of use, 50.75-53.7 N, 3.2-7.22 E, here
/// as the latitude and longitude differences from RD's origin (Amersfoort, 52 09 22.178 N,
/// 5 23 15.5 E) that bound it: the worker answers there and nowhere else.
constexpr double kRdLat0 = 52.15616055555555, kRdLon0 = 5.38763888888889;
constexpr double kRdSouth = 50.75 - kRdLat0, kRdNorth = 53.7 - kRdLat0, kRdWest = 3.2 - kRdLon0,
                 kRdEast = 7.22 - kRdLon0;

bool dutch_in_area(const ProjectionParams& p, double lat, double lon) {
    const double dlat = lat - p.lat0, dlon = normalize180(lon - p.lon0);
    return dlat >= kRdSouth && dlat <= kRdNorth && dlon >= kRdWest && dlon <= kRdEast;
}

[[gnu::noinline]] Status dutch(const Ellipsoid& s, const ProjectionParams& p, bool forward, ProjectedPoint& pt) {
    if (forward) {
        if (!dutch_in_area(p, pt.lat, pt.lon)) return Status::BadInput;
        const double f = (pt.lat - p.lat0) * 0.36, l = normalize180(pt.lon - p.lon0) * 0.36;
        const double f2 = f * f, f3 = f2 * f, l2 = l * l, l3 = l2 * l;
        pt.e = p.fe + 190066.91 * l - 11831 * f * l - 114.2 * f2 * l - 32.39 * l3 - 2.33 * f3 * l - 0.61 * f * l3;
        pt.n = p.fn + 309020.34 * f + 3638.36 * l2 + 72.92 * f2 - 157.97 * f * l2 + 59.77 * f3 + 0.09 * l2 * l2 -
               6.45 * f2 * l2 + 0.07 * f2 * f2;
        if (!finite(pt.e, pt.n)) return Status::BadInput;
    } else {
        const double x = (pt.e - p.fe) * 1e-5, y = (pt.n - p.fn) * 1e-5, x2 = x * x, y2 = y * y;
        const double lat = p.lat0 + (3236.033 * y - 32.592 * x2 - 0.247 * y2 - 0.85 * x2 * y - 0.065 * y2 * y +
                                     0.005 * x2 * x2 - 0.017 * x2 * y2) /
                                        3600;
        const double lon = normalize180(p.lon0 + (5261.305 * x + 105.979 * x * y - 0.819 * x2 * x + 2.458 * x * y2 +
                                                  0.056 * x * y2 * y - 0.056 * x2 * x * y) /
                                                     3600);
        // (Not a number is outside the area too.)
        if (!dutch_in_area(p, lat, lon)) return Status::BadInput;
        pt.lat = lat;
        pt.lon = lon;
    }
    if (!pt.factors) return Status::Ok;
    const double dx = pt.e - p.fe, dy = pt.n - p.fn, u = dx * 1e-5, v = dy * 1e-5;
    double rho, nu;
    rho_nu(s, pt.lat * kDegToRad, rho, nu);
    pt.scale = p.k0 + (dx * dx + dy * dy) / (4 * rho * nu * p.k0);
    pt.convergence = 0.00009 * (12823.383 * u + 336.454 * u * v + 7.564 * u * v * v - 2.521 * u * u * u +
                                0.173 * u * v * v * v - 0.173 * u * u * u * v);
    return Status::Ok;
}

// ---------------------------------------------------------------- stereographic through the conformal sphere

struct StereoSetup {
    double n, sc0, cc0, c, K, R;
};

StereoSetup stereo_setup(const Ellipsoid& s, const ProjectionParams& p) {
    StereoSetup st;
    const double phi0 = p.lat0 * kDegToRad, c0 = std::cos(phi0);
    double rho0, nu0;
    rho_nu(s, phi0, rho0, nu0);
    st.R = std::sqrt(rho0 * nu0);
    st.n = std::sqrt(1 + s.ep2 * c0 * c0 * c0 * c0);
    st.sc0 = std::sin(phi0) / st.n;
    st.cc0 = std::sqrt(std::max(0.0, 1 - st.sc0 * st.sc0));
    if (std::fabs(p.lat0) >= 90) {
        st.sc0 = sign_of(p.lat0);
        st.cc0 = 0;
        st.c = sign_of(p.lat0) * s.e * std::atanh(s.e);  // the limit of atanh(sin chi0) - n psi(phi0)
    } else {
        st.c = std::atanh(st.sc0) - st.n * isometric_latitude(s, phi0);
    }
    st.K = 2 * st.R * p.k0;
    return st;
}

/// The point on the conformal sphere: sine and cosine of its latitude chi and of its longitude
/// L = n (lambda - lambda0), and 1 + cos of its angular distance from the origin.
struct StereoTerms {
    double sc, cc, sL, cL, Bd;
    double sp, cp2;  ///< sin phi, cos^2 phi
};

/// The sphere's terms at (phi, lam) from psi = asinh(tan phi) - e atanh(e sin phi), which keeps
/// its digits near the poles where atanh(sin phi) loses them (for convergence and scale only).
StereoTerms stereo_terms_at(const Ellipsoid& s, const ProjectionParams& p, const StereoSetup& st, double phi,
                            double lam) {
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double arg = st.n * isometric_of(s, sp, cp) + st.c;
    const double sc = std::tanh(arg), cc = 1 / std::cosh(arg);
    const double L = st.n * normalizepi(lam - p.lon0 * kDegToRad), cL = std::cos(L);
    return {sc, cc, std::sin(L), cL, 1 + sc * st.sc0 + cc * st.cc0 * cL, sp, cp * cp};
}

Status stereo_forward_raw(const Ellipsoid& s, const ProjectionParams& p, const StereoSetup& st, double phi, double lam,
                          double& e, double& n, StereoTerms& t) {
    // Conformal latitude chi: tanh-form of w = exp(n psi + c), q = (w - 1)/(w + 1) = tanh(...).
    const double sp = std::sin(phi);
    const double arg = st.n * isometric_of_sin(s, sp) + st.c;
    const double sc = std::tanh(arg), cc = 1 / std::cosh(arg);  // sin chi, cos chi
    const double L = st.n * normalizepi(lam - p.lon0 * kDegToRad);
    if (!within_one_turn(L)) return Status::BadInput;
    const double cL = std::cos(L), sL = std::sin(L);
    const double T = sc * st.cc0 - cc * st.sc0 * cL;
    const double Bd = 1 + sc * st.sc0 + cc * st.cc0 * cL;
    n = p.fn + st.K * T / Bd;
    e = p.fe + st.K * cc * sL / Bd;
    t = {sc, cc, sL, cL, Bd, sp, cos2_of_sin(sp)};
    return finite(e, n) ? Status::Ok : Status::BadInput;
}

/// Convergence and scale from the sphere's terms at latitude phi: the ellipsoid's meridians are
/// the sphere's, whose stereographic convergence is atan2(sin L (sin chi + sin chi0),
/// cos chi cos chi0 + cos L (1 + sin chi sin chi0)); the scale is that of the sphere, 2 k0 / Bd,
/// times the conformal sphere's own, R n cos chi / (nu cos phi).
void stereo_factors(const Ellipsoid& s, const StereoSetup& st, const StereoTerms& t, ProjectedPoint& pt) {
    pt.convergence = angle_deg(t.sL * (t.sc + st.sc0), t.cc * st.cc0 + t.cL * (1 + t.sc * st.sc0));
    // k = K n cos chi / (Bd nu cos phi), nu cos phi = a sqrt(cos^2 phi / (1 - e^2 sin^2 phi))
    pt.scale = st.K * st.n / s.a * t.cc / t.Bd * std::sqrt((1 - s.e2 * t.sp * t.sp) / t.cp2);
}

[[gnu::noinline]] Status stereo(const Ellipsoid& s, const ProjectionParams& p, bool forward, ProjectedPoint& pt) {
    static thread_local SetupCache<StereoSetup, 6> slot;
    SetupCache<StereoSetup, 6>& cache = thread_slot(slot);
    const double key[6] = {s.a, s.e2, s.ep2, s.e, p.lat0, p.k0};
    const StereoSetup& st = cache.get(key, [&] { return stereo_setup(s, p); });
    if (!finite(st.n, st.c, st.K)) return Status::BadInput;
    StereoTerms t;
    double phi;
    if (forward) {
        phi = pt.lat * kDegToRad;
        if (stereo_forward_raw(s, p, st, phi, pt.lon * kDegToRad, pt.e, pt.n, t) != Status::Ok) return Status::BadInput;
    } else {
        const double x = pt.e - p.fe, y = pt.n - p.fn, rr = std::hypot(x, y);
        double sc, L;
        if (rr == 0) {
            sc = st.sc0;
            L = 0;
            t = {sc, st.cc0, 0, 1, 2, 0, 0};
        } else {
            const double cang = 2 * std::atan(rr / st.K), sa = std::sin(cang), ca = std::cos(cang);
            sc = ca * st.sc0 + y * sa * st.cc0 / rr;
            const double east = x * sa, north = rr * st.cc0 * ca - y * st.sc0 * sa;  // cos chi (sin L, cos L) rr
            L = std::atan2(east, north);
            const double d = std::sqrt(east * east + north * north);
            t = {std::clamp(sc, -1.0, 1.0), d / rr, d > 0 ? east / d : 0, d > 0 ? north / d : 1, 1 + ca, 0, 0};
        }
        sc = std::clamp(sc, -1.0, 1.0);
        double cp;
        if (std::fabs(sc) == 1.0) {
            phi = sign_of(sc) * kHalfPi;
            t.sp = std::sin(phi);
            cp = std::cos(phi);
        } else if (latitude_from_isometric(s, (std::atanh(sc) - st.c) / st.n, phi, &t.sp, &cp) != Status::Ok) {
            return Status::NotConverged;
        }
        t.cp2 = cp * cp;
        pt.lat = phi * kRadToDeg;
        pt.lon = normalize180(L / st.n * kRadToDeg + p.lon0);
        if (!finite(pt.lat, pt.lon)) return Status::BadInput;
    }
    if (!pt.factors) return Status::Ok;
    // Poleward of 84 degrees the terms above lose digits (to the relative error of 1 - sin phi).
    if (std::fabs(t.sp) > 0.995) t = stereo_terms_at(s, p, st, phi, pt.lon * kDegToRad);
    stereo_factors(s, st, t, pt);
    return finite(pt.convergence, pt.scale) ? Status::Ok : Status::BadInput;
}

/// The farthest longitude difference (degrees) from the central meridian at which the series
/// answer: against the exact projection on WGS 84 they are within 0.87 km there (Thomas; Redfearn
/// 0.45 km), and pass 1 km at 35.6 degrees (Redfearn 38.4), 17 km at 50 and thousands at 80.
constexpr double kTmMaxLonDiff = 35;

bool tm_in_domain(const ProjectionParams& p, double lon) {
    return std::fabs(normalize180(lon - p.lon0)) <= kTmMaxLonDiff;
}

/// Transverse Mercator both ways: the inverse series polished against the build's forward. A
/// point farther from the central meridian is refused, and so is a grid point whose answer is.
[[gnu::noinline]] Status tm(const Ellipsoid& s, const ProjectionParams& p, bool geo, bool forward, ProjectedPoint& pt) {
    auto fwd = [&](ProjectedPoint& q) { return geo ? tm_forward_redfearn(s, p, q) : tm_forward(s, p, q); };
    if (forward) return tm_in_domain(p, pt.lon) ? fwd(pt) : Status::BadInput;
    const Status st = tm_inverse_series(s, p, pt);
    if (st != Status::Ok) return st;
    const Status ps = polish_inverse(s, fwd, pt);
    pt.lon = normalize180(pt.lon);
    if (ps == Status::Ok && !tm_in_domain(p, pt.lon)) return Status::BadInput;
    return ps;
}

/// Each worker is a function of its own (never inlined here): the dispatch is then a jump, and no
/// call pays for saving every register that the largest of them needs.
Status run(const Ellipsoid& s, const ProjectionParams& p, Flavour fl, bool forward, ProjectedPoint& pt) {
    const bool geo = fl == Flavour::Geo;
    switch (p.type) {
    case kTransverseMercator: return tm(s, p, geo, forward, pt);
    case kLambertTwoParallels:
    case kLambertOneParallel:
        // The two-parallel form has no scale factor of its own; the older build never applies it.
        return lambert(s, p, (geo || p.type == kLambertTwoParallels) ? 1.0 : p.k0, forward, pt);
    case kRectifiedSkewOrthomorphic: return rso(s, p, forward, pt);
    case kNewZealandMapGrid: return nzmg(s, p, geo, forward, pt);
    case kMercator: return mercator(s, p, !geo, forward, pt);
    case kDutchStereographic: return dutch(s, p, forward, pt);
    case kStereographic: return stereo(s, p, forward, pt);
    default: return Status::BadInput;
    }
}

}  // namespace

double meridian_arc(const Ellipsoid& s, double k0, double pa, double pb) {
    const double n = (s.a - s.b) / (s.a + s.b), n2 = n * n, n3 = n2 * n;
    const double d = pb - pa, m = pb + pa;
    return s.b * k0 *
           ((1 + n + 1.25 * n2 + 1.25 * n3) * d - (3 * n + 3 * n2 + 21.0 / 8 * n3) * std::sin(d) * std::cos(m) +
            15.0 / 8 * (n2 + n3) * std::sin(2 * d) * std::cos(2 * m) -
            35.0 / 24 * n3 * std::sin(3 * d) * std::cos(3 * m));
}

MeridianCoefficients meridian_coefficients(double e2) {
    const double e4 = e2 * e2, e6 = e4 * e2;
    return MeridianCoefficients{1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256, 3.0 / 8 * (e2 + e4 / 4 + 15 * e6 / 128),
                                15.0 / 256 * (e4 + 3 * e6 / 4), 35 * e6 / 3072};
}

double lambert_m(double phi, double e2) {
    const double sp = std::sin(phi);
    return std::cos(phi) / std::sqrt(1 - e2 * sp * sp);
}

double lambert_t(double phi, double e) {
    const double sp = std::sin(phi);
    return std::sqrt(((1 - sp) / (1 + sp)) * std::pow((1 + e * sp) / (1 - e * sp), e));
}

namespace {
/// The projection's own values are usable: finite, and a positive scale factor where it is used.
bool params_valid(const ProjectionParams& p, Flavour fl) {
    if (!finite(p.lat0, p.lon0, p.fe, p.fn, p.k0, p.par1, p.par2, p.gamma) || std::fabs(p.lat0) > 90) return false;
    const bool usesK0 = p.type == kTransverseMercator || p.type == kRectifiedSkewOrthomorphic ||
                        p.type == kDutchStereographic || p.type == kStereographic ||
                        (p.type == kLambertOneParallel && fl == Flavour::Terrakit);
    return !usesK0 || p.k0 > 0;
}

}  // namespace

bool projection_usable(const Ellipsoid& s, const ProjectionParams& p, Flavour fl) {
    return s.valid() && params_valid(p, fl);
}

Status project_usable(const Ellipsoid& s, const ProjectionParams& p, Flavour fl, bool forward, ProjectedPoint& pt) {
    const bool point = forward ? finite(pt.lat, pt.lon) && std::fabs(pt.lat) <= 90 : finite(pt.e, pt.n);
    if (!point) return Status::BadInput;
    return run(s, p, fl, forward, pt);
}

Status project_forward(const Ellipsoid& s, const ProjectionParams& p, Flavour fl, ProjectedPoint& pt) {
    return projection_usable(s, p, fl) ? project_usable(s, p, fl, true, pt) : Status::BadInput;
}

Status project_inverse(const Ellipsoid& s, const ProjectionParams& p, Flavour fl, ProjectedPoint& pt) {
    return projection_usable(s, p, fl) ? project_usable(s, p, fl, false, pt) : Status::BadInput;
}

}  // namespace orvek::geo
