// Tests of the clock: a monotonic counter, the PC clock that refuses to be set unless enabled, and the fake for tests.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace {

TEST(ClockTest, CounterNeverGoesBack) {
    int64_t last = orvek::performance_counter();
    // Equal readings pass: the counter may stand still between two calls but may not step back.
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = orvek::performance_counter();
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_GT(orvek::performance_resolution(), 0.0);
    EXPECT_LE(orvek::performance_resolution(), 1e-3);
}

TEST(ClockTest, RealPcClockIsNotSetUnlessEnabled) {
    ::unsetenv("ORVEK_CLOCK_SET");
    EXPECT_FALSE(orvek::pc_clock_setting_enabled());
    // The time to set is the time just read, so a set that did go through would hardly move the
    // machine's clock.
    const timespec now = orvek::pc_clock().now();
    EXPECT_EQ(orvek::pc_clock().set(now).error(), EPERM);
    ::setenv("ORVEK_CLOCK_SET", "yes", 1);
    EXPECT_FALSE(orvek::pc_clock_setting_enabled());  // only "1" enables it
    EXPECT_EQ(orvek::pc_clock().set(now).error(), EPERM);
    ::unsetenv("ORVEK_CLOCK_SET");
}

TEST(ClockTest, FakeClockTakesTheSettingInstead) {
    orvek::FakePcClock fake;
    // The call hands back the clock it replaces, so the real time can still be read while the fake
    // is in place.
    orvek::PcClock* real = orvek::set_pc_clock_for_testing(&fake);
    timespec target = real->now();
    target.tv_sec += 3600;
    ASSERT_TRUE(orvek::pc_clock().set(target).has_value());
    EXPECT_EQ(fake.setCount(), 1);
    // The two clocks are read one after the other in whole seconds, so the difference may miss
    // 3600 by a second.
    EXPECT_NEAR(static_cast<double>(orvek::pc_clock().now().tv_sec - real->now().tv_sec), 3600.0, 2.0);
    // Nanoseconds must stay below 1'000'000'000.
    EXPECT_EQ(orvek::pc_clock().set(timespec{0, 2'000'000'000}).error(), EINVAL);
    orvek::set_pc_clock_for_testing(nullptr);
    EXPECT_EQ(&orvek::pc_clock(), real);
}

}  // namespace
