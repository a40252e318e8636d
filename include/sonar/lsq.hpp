// Least-squares adjustment of point coordinates: observations between position objects and the
// point members to adjust, solved by an iterative, weighted Gauss-Newton adjustment.
//
// The target tracker uses distance (type 3) and direction (type 11) observations from the
// origin to a target, adjusting the target's easting and northing in two dimensions.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "sonar/export.hpp"

class CPosnMsg;

namespace sonar {

/// A small dense matrix of doubles, elements addressed (row, column) from 1.
class SONAR_API Matrix {
public:
    Matrix() = default;
    Matrix(std::size_t rows, std::size_t cols) : m_rows(rows), m_cols(cols), m_v(rows * cols, 0.0) {}
    std::size_t Rows() const { return m_rows; }
    std::size_t Cols() const { return m_cols; }
    double& operator()(std::size_t r, std::size_t c) { return m_v[(r - 1) * m_cols + (c - 1)]; }
    double operator()(std::size_t r, std::size_t c) const { return m_v[(r - 1) * m_cols + (c - 1)]; }

private:
    std::size_t m_rows = 0;
    std::size_t m_cols = 0;
    std::vector<double> m_v;
};

SONAR_API Matrix Zeros(std::size_t rows, std::size_t cols);
/// Ones on the diagonal, zeros elsewhere.
SONAR_API Matrix Eye(std::size_t rows, std::size_t cols);
SONAR_API Matrix Trans(const Matrix& a);
/// Matrix product; the inner sizes must agree (an empty matrix otherwise).
SONAR_API Matrix operator*(const Matrix& a, const Matrix& b);
SONAR_API Matrix operator-(const Matrix& a, const Matrix& b);
/// Determinant of a square matrix by elimination with partial pivoting (exactly 0 for a
/// matrix with a zero column).
SONAR_API double Det(const Matrix& a);
/// Inverse of a square, non-singular matrix (Gauss-Jordan with partial pivoting).
SONAR_API Matrix Inv(const Matrix& a);

/// The matrix arithmetic's set-up object; it holds nothing.
struct SONAR_API MatInitial {};

}  // namespace sonar

/// One observation between points (not owned) with a caller's weight and residual output.
class SONAR_API CObs {
public:
    virtual ~CObs();
    int m_nType = 0;
    double m_dValue = 0.0;
    double* m_pWeight = nullptr;
    int m_bAdapt = 0;
    CPosnMsg* m_pFrom = nullptr;
    CPosnMsg* m_pTo = nullptr;
    double* m_pResidual = nullptr;
    double m_dRefOffset[3] = {0.0, 0.0, 0.0};
    int m_nRowsFilled = 0;
};

/// One adjusted member of one point.
class SONAR_API CUnk {
public:
    virtual ~CUnk();
    int m_nComponent = 0;
    double* m_pMember = nullptr;
    double m_dInitial = 0.0;
    CPosnMsg* m_pPoint = nullptr;
};

/// The adjustment: created, filled, solved once and destroyed.
class SONAR_API CLSqr {
public:
    enum ObsType {
        ObsEast = 0,
        ObsNorth,
        ObsDepth,
        ObsDistance,
        ObsGridHdg,
        ObsPitch,
        ObsRoll,
        ObsDiffEast,
        ObsDiffNorth,
        ObsDiffDepth,
        ObsRefDistance,
        ObsDirection
    };
    enum Component { UnkEast = 0, UnkNorth = 1, UnkDepth = 2, UnkGridHdg = 4, UnkPitch = 5, UnkRoll = 6 };

    CLSqr() = default;
    CLSqr(const CLSqr&) = delete;
    CLSqr& operator=(const CLSqr&) = delete;
    virtual ~CLSqr();

    int AddObs(int type, double value, double* weight, int adapt, double* residual, CPosnMsg* from, CPosnMsg* to);
    int AddUnk(int component, CPosnMsg* point);
    /// 1 when the adjustment converged (members adjusted, residuals and weights written);
    /// 0 otherwise (members back at their initial values).
    int Solve(int twoD);

    /// Writes A(i, j) and L(i) for observation i and parameter j (both from 1); true when the
    /// observation bears on the parameter.
    bool BuildRow(std::size_t i, std::size_t j, sonar::Matrix& A, sonar::Matrix& L);

    /// The convergence tolerance shared by every adjustment of the plug-in.
    static double Tolerance();
    static void SetTolerance(double tolerance);

    double m_dVarianceFactor = 0.0;
    std::vector<CObs*> m_arrObs;
    std::vector<CUnk*> m_arrUnk;
    int m_b2D = 0;

private:
    static std::atomic<double> s_dTolerance;
};
