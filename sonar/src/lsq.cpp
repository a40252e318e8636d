// Least-squares adjustment of point coordinates and the small matrix arithmetic it needs.
#include "sonar/lsq.hpp"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "msg/messages.hpp"

namespace sonar {

// Adjusts point coordinates by iterated weighted least squares. Callers register measurements with
// AddObs and unknown coordinates with AddUnk, then call Solve. In each pass BuildRow fills the
// design matrix and the misclosures, the matrix functions solve the normal equations, and the
// corrections go straight into the points, so the next pass linearises about the moved points.
// This ends when the correction falls below a tolerance that all solvers share. Failure puts the
// starting values back; success gives residuals, a variance factor and adapted weights. Matrix
// indices count from 1.
Matrix Zeros(std::size_t rows, std::size_t cols) { return Matrix(rows, cols); }

Matrix Eye(std::size_t rows, std::size_t cols) {
    Matrix m(rows, cols);
    // Only the diagonal is written, so this relies on a new Matrix being filled with zeros.
    for (std::size_t i = 1; i <= rows && i <= cols; ++i) m(i, i) = 1.0;
    return m;
}

Matrix Trans(const Matrix& a) {
    Matrix t(a.Cols(), a.Rows());
    for (std::size_t r = 1; r <= a.Rows(); ++r)
        for (std::size_t c = 1; c <= a.Cols(); ++c) t(c, r) = a(r, c);
    return t;
}

Matrix operator*(const Matrix& a, const Matrix& b) {
    // Shapes that do not fit give a default Matrix instead of an error, so the caller has to know
    // its sizes.
    if (a.Cols() != b.Rows()) return Matrix();
    Matrix p(a.Rows(), b.Cols());
    for (std::size_t r = 1; r <= a.Rows(); ++r)
        for (std::size_t c = 1; c <= b.Cols(); ++c) {
            double s = 0.0;
            for (std::size_t k = 1; k <= a.Cols(); ++k) s += a(r, k) * b(k, c);
            p(r, c) = s;
        }
    return p;
}

Matrix operator-(const Matrix& a, const Matrix& b) {
    if (a.Rows() != b.Rows() || a.Cols() != b.Cols()) return Matrix();
    Matrix d(a.Rows(), a.Cols());
    for (std::size_t r = 1; r <= a.Rows(); ++r)
        for (std::size_t c = 1; c <= a.Cols(); ++c) d(r, c) = a(r, c) - b(r, c);
    return d;
}

double Det(const Matrix& a) {
    const std::size_t n = a.Rows();
    if (n == 0 || n != a.Cols()) return 0.0;
    Matrix m = a;
    double det = 1.0;
    for (std::size_t k = 1; k <= n; ++k) {
        // Partial pivoting: the largest entry left in column k moves to the diagonal, which limits
        // rounding error and avoids a zero divisor that a row swap can remove.
        std::size_t p = k;
        for (std::size_t r = k + 1; r <= n; ++r)
            if (std::fabs(m(r, k)) > std::fabs(m(p, k))) p = r;
        if (m(p, k) == 0.0) return 0.0;
        if (p != k) {
            for (std::size_t c = 1; c <= n; ++c) std::swap(m(p, c), m(k, c));
            // Each row swap reverses the sign: the rows (0, 1) and (1, 0) need one swap and give
            // -1.
            det = -det;
        }
        det *= m(k, k);
        for (std::size_t r = k + 1; r <= n; ++r) {
            const double f = m(r, k) / m(k, k);
            for (std::size_t c = k; c <= n; ++c) m(r, c) -= f * m(k, c);
        }
    }
    return det;
}

Matrix Inv(const Matrix& a) {
    const std::size_t n = a.Rows();
    if (n == 0 || n != a.Cols()) return Matrix();
    Matrix m = a;
    // Gauss-Jordan elimination: the row operations that turn m into the identity turn this
    // identity into the inverse, so both must receive every step.
    Matrix inv = Eye(n, n);
    for (std::size_t k = 1; k <= n; ++k) {
        std::size_t p = k;
        for (std::size_t r = k + 1; r <= n; ++r)
            if (std::fabs(m(r, k)) > std::fabs(m(p, k))) p = r;
        if (m(p, k) == 0.0) return Matrix();
        if (p != k)
            for (std::size_t c = 1; c <= n; ++c) {
                std::swap(m(p, c), m(k, c));
                std::swap(inv(p, c), inv(k, c));
            }
        const double d = m(k, k);
        for (std::size_t c = 1; c <= n; ++c) {
            m(k, c) /= d;
            inv(k, c) /= d;
        }
        for (std::size_t r = 1; r <= n; ++r) {
            if (r == k) continue;
            // Saved first, because the loop below overwrites m(r, k) when c reaches k.
            const double f = m(r, k);
            if (f == 0.0) continue;
            for (std::size_t c = 1; c <= n; ++c) {
                m(r, c) -= f * m(k, c);
                inv(r, c) -= f * inv(k, c);
            }
        }
    }
    return inv;
}

}  // namespace sonar

namespace {
// The matrix arithmetic's set-up objects, alive while the plug-in is loaded.
[[maybe_unused]] sonar::MatInitial g_matInitial1;
[[maybe_unused]] sonar::MatInitial g_matInitial2;

// Expects a point that is not null. A null result tells AddUnk to refuse the component.
double* MemberOf(CPosnMsg* p, int component) {
    switch (component) {
    case CLSqr::UnkEast: return &p->m_dEast;
    case CLSqr::UnkNorth: return &p->m_dNorth;
    case CLSqr::UnkDepth: return &p->m_dDepth;
    case CLSqr::UnkGridHdg: return &p->m_dGridHdg;
    case CLSqr::UnkPitch: return &p->m_dPitch;
    case CLSqr::UnkRoll: return &p->m_dRoll;
    default: return nullptr;
    }
}
}  // namespace

// One value for all solvers: Solve loosens or tightens it, and the next adjustment starts from
// what is left here.
std::atomic<double> CLSqr::s_dTolerance{0.001};

CObs::~CObs() = default;
CUnk::~CUnk() = default;

CLSqr::~CLSqr() {
    // Only the records are owned; the points, weights and residuals they refer to belong to the
    // caller.
    for (CObs* o : m_arrObs) delete o;
    for (CUnk* u : m_arrUnk) delete u;
}

double CLSqr::Tolerance() { return s_dTolerance.load(); }
void CLSqr::SetTolerance(double tolerance) { s_dTolerance.store(tolerance); }

int CLSqr::AddObs(int type, double value, double* weight, int adapt, double* residual, CPosnMsg* from, CPosnMsg* to) {
    auto* o = new CObs;
    o->m_nType = type;
    o->m_dValue = value;
    // The pointers are kept, not the values, so their targets must outlive the last Solve. A null
    // weight counts as 1, and a null residual is not reported.
    o->m_pWeight = weight;
    o->m_bAdapt = adapt;
    o->m_pResidual = residual;
    o->m_pFrom = from;
    o->m_pTo = to;
    m_arrObs.push_back(o);
    return 1;
}

int CLSqr::AddUnk(int component, CPosnMsg* point) {
    if (point == nullptr) return 0;
    double* member = MemberOf(point, component);
    if (member == nullptr) return 0;
    auto* u = new CUnk;
    u->m_nComponent = component;
    u->m_pMember = member;
    // Taken when the unknown is registered, not when Solve starts; a failed Solve goes back to
    // this value.
    u->m_dInitial = *member;
    u->m_pPoint = point;
    m_arrUnk.push_back(u);
    return 1;
}

// Linearises observation i for parameter j at the points' current values and returns whether the
// one bears on the other. L receives observed minus computed; several parameters may write the
// same row, with equal results, since no point moves while the rows are built.
bool CLSqr::BuildRow(std::size_t i, std::size_t j, sonar::Matrix& A, sonar::Matrix& L) {
    const CObs& o = *m_arrObs[i - 1];
    const CUnk& u = *m_arrUnk[j - 1];
    CPosnMsg* own = u.m_pPoint;
    const bool both = o.m_pFrom != nullptr && o.m_pTo != nullptr;
    const bool ownIsEnd = own == o.m_pFrom || own == o.m_pTo;

    // Works because the single-point observation types have the same numbers as the components
    // they measure.
    if (o.m_nType == u.m_nComponent) {  // direct
        if (o.m_pFrom == nullptr || own != o.m_pFrom) return false;
        if (m_b2D && o.m_nType == ObsDepth) return false;
        A(i, j) = 1.0;
        L(i, 1) = o.m_dValue - *u.m_pMember;
        return true;
    }
    switch (o.m_nType) {
    case ObsEast:
    case ObsNorth: return true;  // bears on the parameter with the element 0
    case ObsDepth:
    case ObsGridHdg:
    case ObsPitch:
    case ObsRoll: return false;  // the attitude forms are not provided
    case ObsDiffEast:
    case ObsDiffNorth:
    case ObsDiffDepth: {
        if (!both || !ownIsEnd) return false;
        const int wanted = o.m_nType - ObsDiffEast;  // 0, 1, 2
        if (u.m_nComponent != wanted) return false;
        if (wanted == UnkDepth && m_b2D) return false;
        const double diff = *MemberOf(o.m_pTo, wanted) - *MemberOf(o.m_pFrom, wanted);
        // The derivative of "to minus from" is 1 for the far point and -1 for the near one.
        A(i, j) = own == o.m_pTo ? 1.0 : -1.0;
        L(i, 1) = o.m_dValue - diff;
        return true;
    }
    case ObsDistance:
    case ObsRefDistance: {
        if (!both || !ownIsEnd) return false;
        const CPosnMsg* other = own == o.m_pFrom ? o.m_pTo : o.m_pFrom;
        const double dE = own->m_dEast - other->m_dEast;
        const double dN = own->m_dNorth - other->m_dNorth;
        const double dH = m_b2D ? 0.0 : own->m_dDepth - other->m_dDepth;
        const double d = std::sqrt(dE * dE + dN * dN + dH * dH);
        // Coincident points give no direction to differentiate. The negated test also refuses NaN.
        if (!(d >= 1e-10)) return false;
        double a;
        // The elements are the unit vector from the other point to this one: 3 east and 4 north
        // give d = 5 and elements 0.6 and 0.8.
        switch (u.m_nComponent) {
        case UnkEast: a = dE / d; break;
        case UnkNorth: a = dN / d; break;
        case UnkDepth: a = dH / d; break;
        default: return false;
        }
        A(i, j) = a;
        L(i, 1) = o.m_dValue - d;
        return true;
    }
    case ObsDirection: {
        if (!both || !ownIsEnd) return false;
        double range = 0.0, bearing = 0.0;
        CPosnMsg::Polar(o.m_pFrom->m_dEast, o.m_pFrom->m_dNorth, o.m_pTo->m_dEast, o.m_pTo->m_dNorth, &range, &bearing);
        if (!(range >= 1e-10)) return false;
        // Adding 360 keeps fmod from giving a negative angle: bearing 10 with heading 30 gives
        // 340.
        const double t = std::fmod(bearing - o.m_pFrom->m_dGridHdg + 360.0, 360.0);
        const double dE = o.m_pTo->m_dEast - o.m_pFrom->m_dEast;
        const double dN = o.m_pTo->m_dNorth - o.m_pFrom->m_dNorth;
        const double r2 = range * range;
        double a;
        switch (u.m_nComponent) {
        case UnkEast: a = -dN / r2; break;
        case UnkNorth: a = dE / r2; break;
        default: return false;
        }
        // The derivatives above are those for the From point; moving the To point turns the
        // bearing the opposite way.
        if (own == o.m_pTo) a = -a;
        A(i, j) = a * 180.0 / M_PI;
        // Brought to the shorter way round: observed 359 and computed 1 differ by 358, which
        // becomes -2.
        double l = o.m_dValue - t;
        if (l < -180.0) l += 360.0;
        else if (l > 180.0) l -= 360.0;
        L(i, 1) = l;
        return true;
    }
    default: return true;  // unknown types bear on every parameter with the element 0
    }
}

int CLSqr::Solve(int twoD) {
    const std::size_t m = m_arrObs.size();
    const std::size_t n = m_arrUnk.size();
    // Fewer observations than unknowns cannot fix them all, so nothing is touched.
    if (n == 0 || n > m) return 0;
    m_b2D = twoD;

    sonar::Matrix L = sonar::Zeros(m, 1);
    sonar::Matrix A = sonar::Zeros(m, n);
    sonar::Matrix P = sonar::Eye(m, m);
    sonar::Matrix x = sonar::Zeros(n, 1);
    int counter = 0;
    bool converged = false;

    for (;;) {
        ++counter;
        for (std::size_t i = 1; i <= m; ++i) {
            CObs& o = *m_arrObs[i - 1];
            o.m_nRowsFilled = 0;
            // The weight is the diagonal element, so observations count as independent of each
            // other.
            P(i, i) = o.m_pWeight != nullptr ? *o.m_pWeight : 1.0;
            for (std::size_t j = 1; j <= n; ++j)
                if (BuildRow(i, j, A, L)) ++o.m_nRowsFilled;
        }
        const sonar::Matrix At = sonar::Trans(A);
        const sonar::Matrix N = At * P * A;
        const sonar::Matrix u = At * P * L;
        bool failed = false;
        converged = false;
        if (sonar::Det(N) == 0.0) {
            failed = true;
        } else {
            x = sonar::Inv(N) * u;
            double sum = 0.0;
            for (std::size_t j = 1; j <= n; ++j) {
                *m_arrUnk[j - 1]->m_pMember += x(j, 1);
                sum += x(j, 1) * x(j, 1);
            }
            const double norm = std::sqrt(sum);
            // The first two passes may take huge steps from poor starting values; from the third
            // on, such a step counts as divergence.
            if (counter > 2 && (!std::isfinite(norm) || norm >= 1e6)) failed = true;
            else if (norm < Tolerance()) converged = true;
        }
        // The counter is not reset after a loosening, so from pass 13 on every pass that does not
        // converge loosens the tolerance tenfold.
        if (counter <= 12 && !failed && !converged) continue;
        if (converged) break;
        // Gives up at a tolerance of 100, about five loosenings up from 0.001.
        if (Tolerance() >= 100.0) break;
        SetTolerance(Tolerance() * 10.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    if (!converged) {
        // Only observations that bear on no parameter are marked; the other residuals keep their
        // earlier values.
        for (CObs* o : m_arrObs)
            if (o->m_pResidual != nullptr && o->m_nRowsFilled == 0) *o->m_pResidual = 1e6;
        for (CUnk* u : m_arrUnk) *u->m_pMember = u->m_dInitial;
        return 0;
    }

    // Quick convergence takes back one earlier loosening, so the shared tolerance returns towards
    // 0.001 step by step.
    if (counter < 3 && Tolerance() > 0.001) SetTolerance(Tolerance() / 10.0);
    // x is the last correction, so these are computed minus observed values, to first order, after
    // it was applied.
    const sonar::Matrix v = A * x - L;
    if (m > n) {
        double vv = 0.0;
        for (std::size_t i = 1; i <= m; ++i) vv += v(i, 1) * v(i, 1);
        // Divided by the redundancy: 5 observations for 3 unknowns divide by 2. Without redundancy
        // the factor is 0.
        m_dVarianceFactor = vv / static_cast<double>(m - n);
        if (!std::isfinite(m_dVarianceFactor)) m_dVarianceFactor = 1e6;
    } else {
        m_dVarianceFactor = 0.0;
    }
    for (std::size_t i = 1; i <= m; ++i) {
        CObs& o = *m_arrObs[i - 1];
        const double r = v(i, 1);
        if (o.m_pResidual != nullptr) *o.m_pResidual = (o.m_nRowsFilled == 0 || !std::isfinite(r)) ? 1e6 : r;
        // A weight outside 0.01 to 2.0 is never adapted, so a caller can fix one, for instance at
        // 0. Otherwise a residual of 2 gives 0.25, and 0.5 gives 4, cut to 2. The new weight
        // counts from the next Solve.
        if (o.m_bAdapt && o.m_pWeight != nullptr && r != 0.0 && *o.m_pWeight >= 0.01 && *o.m_pWeight <= 2.0) {
            double w = 1.0 / (r * r);
            if (w < 0.01) w = 0.01;
            if (w > 2.0) w = 2.0;
            *o.m_pWeight = w;
        }
    }
    return 1;
}
