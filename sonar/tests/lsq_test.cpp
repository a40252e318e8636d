// Least-squares adjustment against small networks worked by hand.
#include <cmath>

#include <gtest/gtest.h>

#include "msg/messages.hpp"
#include "sonar/lsq.hpp"

namespace {

// The tolerance belongs to the class CLSqr, not to one solution, and a failed Solve leaves it
// raised for the next instance. Resetting it to 0.001 on both sides of a test keeps one test's
// outcome from deciding where another starts.
class LsqTest : public ::testing::Test {
protected:
    void SetUp() override { CLSqr::SetTolerance(0.001); }
    void TearDown() override { CLSqr::SetTolerance(0.001); }
    // The heading is zeroed along with the coordinates because a direction observation is taken
    // relative to the from point's heading; with 0 the direction is the plain bearing.
    static void Place(CPosnMsg& p, double e, double n, double d = 0.0) {
        p.m_dEast = e;
        p.m_dNorth = n;
        p.m_dDepth = d;
        p.m_dGridHdg = 0.0;
    }
};

TEST(LsqMatrix, DeterminantAndInverseOfSmallMatrices) {
    sonar::Matrix a(3, 3);
    const double v[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
    // The table counts from 0 while Matrix counts rows and columns from 1, hence the + 1 on both
    // indices.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a(r + 1, c + 1) = v[r][c];
    EXPECT_NEAR(sonar::Det(a), 18.0, 1e-12);  // 2(12-1) - 1(4-0)
    const sonar::Matrix i = a * sonar::Inv(a);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_NEAR(i(r, c), r == c ? 1.0 : 0.0, 1e-12);
    EXPECT_EQ(sonar::Det(sonar::Zeros(2, 2)), 0.0);
    // A zero stands in the first diagonal place, so elimination cannot divide by it without
    // exchanging rows, and an exchange turns the sign: 0 * 0 - 1 * 1 = -1.
    sonar::Matrix swap(2, 2);
    swap(1, 2) = 1.0;
    swap(2, 1) = 1.0;
    EXPECT_EQ(sonar::Det(swap), -1.0);
    // Eye(2, 3) has two rows and three columns, so its transpose has three rows and its last row
    // holds no one.
    const sonar::Matrix t = sonar::Trans(sonar::Eye(2, 3));
    EXPECT_EQ(t.Rows(), 3u);
    EXPECT_EQ(t(2, 2), 1.0);
    EXPECT_EQ(t(3, 1), 0.0);
}

TEST_F(LsqTest, AddUnkTakesOnlyExistingComponents) {
    CPosnMsg p;
    Place(p, 1, 2, 3);
    CLSqr lsq;
    for (int c : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(lsq.AddUnk(c, &p), 1) << c;
    for (int c : {3, 7, -1}) EXPECT_EQ(lsq.AddUnk(c, &p), 0) << c;
    // Refused codes leave no entry behind. Code 4 therefore sits at index 3, directly after codes
    // 0 to 2, and points at the heading.
    ASSERT_EQ(lsq.m_arrUnk.size(), 6u);
    EXPECT_EQ(lsq.m_arrUnk[2]->m_pMember, &p.m_dDepth);
    EXPECT_EQ(lsq.m_arrUnk[2]->m_dInitial, 3.0);
    EXPECT_EQ(lsq.m_arrUnk[3]->m_pMember, &p.m_dGridHdg);
}

TEST_F(LsqTest, DegenerateSizesChangeNothing) {
    CPosnMsg p;
    Place(p, 5, 6);
    double w = 1.0;
    {
        CLSqr lsq;  // no parameter
        lsq.AddObs(0, 10.0, &w, 0, nullptr, &p, nullptr);
        EXPECT_EQ(lsq.Solve(1), 0);
    }
    {
        CLSqr lsq;  // more parameters than observations
        lsq.AddObs(0, 10.0, &w, 0, nullptr, &p, nullptr);
        lsq.AddUnk(0, &p);
        lsq.AddUnk(1, &p);
        EXPECT_EQ(lsq.Solve(1), 0);
    }
    EXPECT_EQ(p.m_dEast, 5.0);
    EXPECT_EQ(p.m_dNorth, 6.0);
    // A refusal for its sizes leaves the tolerance alone, unlike the failure with coincident
    // points further down.
    EXPECT_EQ(CLSqr::Tolerance(), 0.001);
}

TEST_F(LsqTest, OneDirectObservationIsTakenExactly) {
    CPosnMsg p;
    Place(p, 3, 0);
    // The residual starts at -1 so that the 0 expected below proves it was written.
    double w = 1.0, res = -1.0;
    CLSqr lsq;
    lsq.AddObs(0, 10.0, &w, 0, &res, &p, nullptr);
    lsq.AddUnk(0, &p);
    ASSERT_EQ(lsq.Solve(1), 1);
    EXPECT_NEAR(p.m_dEast, 10.0, 1e-12);
    // One observation less one parameter leaves a redundancy of 0. The variance factor is reported
    // as 0 instead of being divided by that.
    EXPECT_EQ(lsq.m_dVarianceFactor, 0.0);
    EXPECT_NEAR(res, 0.0, 1e-12);
}

TEST_F(LsqTest, WeightedMeanResidualsAndAdaptation) {
    CPosnMsg p;
    Place(p, 0, 0);
    double w1 = 1.0, w2 = 2.0, r1 = 0, r2 = 0;
    CLSqr lsq;
    lsq.AddObs(0, 10.0, &w1, 1, &r1, &p, nullptr);
    lsq.AddObs(0, 13.0, &w2, 1, &r2, &p, nullptr);
    lsq.AddUnk(0, &p);
    ASSERT_EQ(lsq.Solve(1), 1);
    EXPECT_NEAR(p.m_dEast, 12.0, 1e-9);  // (10 + 2*13) / 3
    // The last iteration's misclosures are what remained before its (tiny) increment.
    EXPECT_NEAR(r1, 2.0, 1e-6);
    EXPECT_NEAR(r2, -1.0, 1e-6);
    // The squares enter without their weights: with weights 1 and 2 the sum would be 4 + 2 = 6.
    EXPECT_NEAR(lsq.m_dVarianceFactor, 5.0, 1e-6);  // (4 + 1) / (2 - 1)
    // An adapted weight becomes one over the squared residual: 1 / 2^2 = 0.25 here and 1 / 1^2 = 1
    // for the other.
    EXPECT_NEAR(w1, 0.25, 1e-6);
    EXPECT_NEAR(w2, 1.0, 1e-6);
}

TEST_F(LsqTest, AdaptedWeightsAreLimited) {
    struct Case {
        double value;
        double weight;
        double expected;
    };
    // A residual of 0.5 would give 1 / 0.25 = 4 and is held at 2; one of 20 would give 1 / 400 =
    // 0.0025 and is held at 0.01. A weight that starts at 5 comes back as it was.
    for (const Case& c : {Case{0.5, 1.0, 2.0}, Case{20.0, 1.0, 0.01}, Case{20.0, 5.0, 5.0}}) {
        CPosnMsg p;
        Place(p, 0, 0);
        // A second observation of 0 with a huge weight keeps the point at 0, so the residual
        // of the adapted one is its value.
        double w = c.weight, big = 1e9, r = 0, r0 = 0;
        CLSqr lsq;
        lsq.AddObs(0, c.value, &w, 1, &r, &p, nullptr);
        lsq.AddObs(0, 0.0, &big, 0, &r0, &p, nullptr);
        lsq.AddUnk(0, &p);
        ASSERT_EQ(lsq.Solve(1), 1);
        EXPECT_NEAR(std::fabs(r), c.value, 1e-6);
        EXPECT_NEAR(w, c.expected, 1e-12) << c.value << " " << c.weight;
    }
}

TEST_F(LsqTest, RangesAndDirectionsSmoothTheTarget) {
    CPosnMsg a, b;
    Place(a, 0, 0);
    const double b0 = 40.0 * M_PI / 180.0;
    Place(b, 10.0 * std::sin(b0), 10.0 * std::cos(b0), 7.5);
    double w[4] = {1, 1, 1, 1}, r[4] = {0, 0, 0, 0};
    CLSqr lsq;
    lsq.AddObs(3, 10.0, &w[0], 0, &r[0], &a, &b);
    lsq.AddObs(11, 45.0, &w[1], 0, &r[1], &a, &b);
    lsq.AddObs(3, 12.0, &w[2], 0, &r[2], &a, &b);
    lsq.AddObs(11, 45.0, &w[3], 0, &r[3], &a, &b);
    // Only b's east and north are unknowns, so a and b's depth must come out untouched. The depth
    // difference of 7.5 also stays out of the distance, or the plan range could not settle at the
    // mean of 10 and 12.
    lsq.AddUnk(0, &b);
    lsq.AddUnk(1, &b);
    ASSERT_EQ(lsq.Solve(1), 1);
    double range = 0, bearing = 0;
    CPosnMsg::Polar(a.m_dEast, a.m_dNorth, b.m_dEast, b.m_dNorth, &range, &bearing);
    EXPECT_NEAR(range, 11.0, 1e-3);
    EXPECT_NEAR(bearing, 45.0, 1e-3);
    EXPECT_EQ(b.m_dDepth, 7.5);
    EXPECT_EQ(a.m_dEast, 0.0);
    EXPECT_NEAR(r[0], 1.0, 1e-3);  // A x - L: adjusted minus observed
    EXPECT_NEAR(r[2], -1.0, 1e-3);
    EXPECT_NEAR(r[1], 0.0, 1e-3);
}

TEST_F(LsqTest, TrilaterationRecoversThePoint) {
    CPosnMsg k[3], p;
    Place(k[0], 0, 0);
    Place(k[1], 100, 0);
    Place(k[2], 0, 100);
    Place(p, 50, 50);  // start guess; truth (30, 40)
    double w[3] = {1, 1, 1};
    CLSqr lsq;
    for (int i = 0; i < 3; ++i) {
        // The distances to the truth are 50, about 80.6 and about 67.1. They agree exactly, so the
        // one redundant observation leaves a variance factor of 0.
        const double d = std::hypot(30.0 - k[i].m_dEast, 40.0 - k[i].m_dNorth);
        lsq.AddObs(3, d, &w[i], 0, nullptr, &k[i], &p);
    }
    lsq.AddUnk(0, &p);
    lsq.AddUnk(1, &p);
    ASSERT_EQ(lsq.Solve(1), 1);
    EXPECT_NEAR(p.m_dEast, 30.0, 1e-4);
    EXPECT_NEAR(p.m_dNorth, 40.0, 1e-4);
    EXPECT_NEAR(lsq.m_dVarianceFactor, 0.0, 1e-6);
}

TEST_F(LsqTest, RowFormsMatchTheHandWorkedValues) {
    CPosnMsg a, b;
    Place(a, 0, 0);
    Place(b, 3, 4);
    double w = 1.0;
    CLSqr lsq;
    lsq.AddObs(11, 359.0, &w, 0, nullptr, &a, &b);  // computed direction set below to 1
    lsq.AddObs(3, 6.0, &w, 0, nullptr, &a, &b);
    lsq.AddObs(7, 2.0, &w, 0, nullptr, &a, &b);
    lsq.AddUnk(0, &b);
    lsq.AddUnk(0, &a);
    lsq.AddUnk(1, &b);
    // BuildRow is called here without Solve, so the plan mode has to be set by hand.
    lsq.m_b2D = 1;
    // Rows follow the order of AddObs and columns that of AddUnk: column 1 is b's east, 2 is a's
    // east, 3 is b's north.
    sonar::Matrix A(3, 3), L(3, 1);
    // Distance: own minus other over d.
    ASSERT_TRUE(lsq.BuildRow(2, 1, A, L));
    // The computed distance is 5, so the coefficient is 3 / 5, and the misclosure is observed
    // minus computed, 6 - 5 = 1.
    EXPECT_NEAR(A(2, 1), 0.6, 1e-12);
    EXPECT_NEAR(L(2, 1), 1.0, 1e-12);
    ASSERT_TRUE(lsq.BuildRow(2, 2, A, L));
    EXPECT_NEAR(A(2, 2), -0.6, 1e-12);
    // Coordinate difference: +1 for the to point, -1 for the from point; not against northing.
    ASSERT_TRUE(lsq.BuildRow(3, 1, A, L));
    EXPECT_EQ(A(3, 1), 1.0);
    // The observed difference of 2 against a computed 3 - 0 gives -1.
    EXPECT_EQ(L(3, 1), -1.0);
    ASSERT_TRUE(lsq.BuildRow(3, 2, A, L));
    EXPECT_EQ(A(3, 2), -1.0);
    EXPECT_FALSE(lsq.BuildRow(3, 3, A, L));
    // Direction derivatives: for the to point -(-dN/r^2) and -(dE/r^2), in degrees.
    ASSERT_TRUE(lsq.BuildRow(1, 1, A, L));
    EXPECT_NEAR(A(1, 1), 4.0 / 25.0 * 180.0 / M_PI, 1e-12);
    ASSERT_TRUE(lsq.BuildRow(1, 3, A, L));
    EXPECT_NEAR(A(1, 3), -3.0 / 25.0 * 180.0 / M_PI, 1e-12);
    // Direction wrap: 359 observed against 1 computed is -2.
    Place(b, 1.0, 57.28996163075943);  // bearing atan(1/57.29) = 1 degree
    ASSERT_TRUE(lsq.BuildRow(1, 1, A, L));
    EXPECT_NEAR(L(1, 1), -2.0, 1e-9);
    a.m_dGridHdg = 90.0;  // relative to the from point's heading: 1 - 90 -> 271
    ASSERT_TRUE(lsq.BuildRow(1, 1, A, L));
    EXPECT_NEAR(L(1, 1), 88.0, 1e-9);
}

TEST_F(LsqTest, CoincidentPointsFailAndLeaveTheToleranceRaised) {
    CPosnMsg a, b;
    Place(a, 0, 0);
    Place(b, 0, 0);
    double w = 1.0, r1 = 0, r2 = 0;
    {
        CLSqr lsq;
        lsq.AddObs(3, 5.0, &w, 0, &r1, &a, &b);
        lsq.AddObs(11, 30.0, &w, 0, &r2, &a, &b);
        lsq.AddUnk(0, &b);
        lsq.AddUnk(1, &b);
        EXPECT_EQ(lsq.Solve(1), 0);
    }
    EXPECT_EQ(b.m_dEast, 0.0);
    // Failure leaves the point where it was and marks each residual with 1e6; both started at 0.
    EXPECT_EQ(r1, 1e6);
    EXPECT_EQ(r2, 1e6);
    EXPECT_NEAR(CLSqr::Tolerance(), 100.0, 1e-9);
    // The next solution starts at 100, and a one-step convergence brings it down by ten.
    CPosnMsg p;
    Place(p, 0, 0);
    CLSqr lsq;
    lsq.AddObs(0, 4.0, &w, 0, nullptr, &p, nullptr);
    lsq.AddUnk(0, &p);
    EXPECT_EQ(lsq.Solve(1), 1);
    EXPECT_NEAR(CLSqr::Tolerance(), 10.0, 1e-9);
}

}  // namespace
