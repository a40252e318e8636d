// The plug-in's geometry helpers and time function.
#include <cmath>
#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "sonar/geometry.hpp"

namespace {

TEST(SonarGeometry, RangeBearingTable) {
    struct Case {
        double x, y, range, bearing;
    };
    const Case cases[] = {{1, 1, std::sqrt(2.0), 45},
                          {-1, 1, std::sqrt(2.0), 315},
                          {1, -1, std::sqrt(2.0), 135},
                          {-1, -1, std::sqrt(2.0), 225},
                          {5, 0, 5, 90},
                          {-5, 0, 5, 270},
                          {0, 0, 0, 360},
                          {0, 3, 3, 0},
                          {0, -3, 3, 180}};
    for (const Case& c : cases) {
        double r = -1, b = -1;
        CalcRangeBearing(0, 0, c.x, c.y, &r, &b);
        EXPECT_NEAR(r, c.range, 1e-12) << c.x << "," << c.y;
        EXPECT_NEAR(b, c.bearing, 1e-12) << c.x << "," << c.y;
    }
    double r, b;
    CalcRangeBearing(10, 10, 11, 11, &r, &b);
    EXPECT_NEAR(b, 45.0, 1e-12);
}

TEST(SonarGeometry, CosineRulesAndWrapsTable) {
    EXPECT_NEAR(CosineRuleSide(3, 4, 90), 5.0, 1e-12);
    EXPECT_NEAR(CosineRuleSide(2, 2, 60), 2.0, 1e-12);
    EXPECT_EQ(CosineRuleSide(5, 5, 0), 0.0);  // never NaN for an exact match
    EXPECT_NEAR(CosineRuleAngle(5, 3, 4), 90.0, 1e-12);
    EXPECT_NEAR(CosineRuleAngle(2, 2, 2), 60.0, 1e-12);
    EXPECT_FALSE(std::isnan(CosineRuleAngle(2, 1, 1)));

    const double w180[][2] = {{190, -170}, {-180, 180}, {540, 180}, {180, 180}, {-179, -179}, {0, 0}};
    for (auto& c : w180) EXPECT_EQ(Wrap180(c[0]), c[1]) << c[0];
    const double w360[][2] = {{360, 0}, {-10, 350}, {720, 360}, {359.5, 359.5}, {0, 0}};
    for (auto& c : w360) EXPECT_EQ(Wrap360(c[0]), c[1]) << c[0];
    const int steps[][2] = {{1024, 0}, {-1, 1023}, {1023, 1023}, {0, 0}, {1500, 476}};
    for (auto& c : steps) EXPECT_EQ(WrapHeadStep(c[0]), c[1]) << c[0];
    const int signs[][2] = {{-7, -1}, {0, 0}, {9, 1}};
    for (auto& c : signs) EXPECT_EQ(SignOf(c[0]), c[1]);
}

// The plug-in reads the master clock of the time library. Until the time service (which the
// library starts) first sets it, the master counts from the first load; the service then puts
// it on the PC clock, as UTC seconds since the GPS epoch.
TEST(SonarGeometry, TimeNowIsTheMasterClockOnceTheTimeServiceSetsIt) {
    double t = TimeNowSeconds();
    for (int i = 0; i < 300 && t < 592704000.0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        t = TimeNowSeconds();
    }
    const double pc = static_cast<double>(std::time(nullptr) - 315964800);
    EXPECT_NEAR(t, pc, 2.0);
}

}  // namespace
