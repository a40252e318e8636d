// Window timers: the shortest period, ticks by number, kill and re-arm from the handler.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <vector>

#include "framework/window_timer.hpp"
#include "platform/settings.hpp"

using orvek::framework::MinimumTimerPeriod;
using orvek::framework::WindowTimers;

// Checks the shortest period for a table of environment values, then runs real timers in a Qt
// event loop. The second test uses WindowTimers once before an application exists, then lets a
// handler kill and re-arm its own timer for five ticks. It expects the default of 10, so the
// setting must be unset when it starts.
TEST(WindowTimers, ShortestPeriodFromTheSetting) {
    // A null value removes the variable. "0" and "-5" are numbers and rise to 1, while "abc" and
    // "" are not and give 10.
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{nullptr, 10}, {"25", 25}, {"0", 1}, {"-5", 1}, {"abc", 10}, {"", 10}};
    for (const auto& c : cases) {
        if (c.value) ::setenv(orvek::settings::kTimerMinimumMs, c.value, 1);
        else ::unsetenv(orvek::settings::kTimerMinimumMs);
        EXPECT_EQ(MinimumTimerPeriod(), c.expected) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv(orvek::settings::kTimerMinimumMs);
}

TEST(WindowTimers, AZeroPeriodReArmedFromItsHandlerRunsAtTheShortestPeriod) {
    {
        WindowTimers none(nullptr, [](int) {});
        EXPECT_FALSE(none.SetTimer(101, 0));  // no application: nothing set
        EXPECT_EQ(none.Period(101), -1);
    }
    // QApplication refers to argc and argv for its whole life; declared before it, they are
    // destroyed after it.
    int argc = 1;
    char name[] = "framework_window_timer_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    std::vector<int> ids;
    int depth = 0, deepest = 0;
    QEventLoop loop;
    // The handler needs the object it is being passed to, so it goes through this pointer, which
    // is set before the first SetTimer.
    WindowTimers* self = nullptr;
    WindowTimers timers(nullptr, [&](int id) {
        ids.push_back(id);
        ++depth;
        // Depth would pass 1 if SetTimer called the handler directly, so this shows that a zero
        // period still goes through the event loop.
        deepest = std::max(deepest, depth);
        // The fifth tick kills without re-arming, which leaves the timer stopped for the checks
        // below.
        self->KillTimer(id);
        if (ids.size() < 5) self->SetTimer(id, 0);
        else loop.quit();
        --depth;
    });
    self = &timers;
    ASSERT_TRUE(timers.SetTimer(101, 0));
    EXPECT_EQ(timers.Period(101), 10);
    EXPECT_TRUE(timers.IsActive(101));
    // Ends the wait after ten seconds, so missing ticks fail the test instead of hanging it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(ids, (std::vector<int>{101, 101, 101, 101, 101}));
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(timers.IsActive(101));
    EXPECT_FALSE(timers.KillTimer(101));
    EXPECT_FALSE(timers.KillTimer(7));  // never set
    ASSERT_TRUE(timers.SetTimer(7, 50));
    EXPECT_EQ(timers.Period(7), 50);
    ASSERT_TRUE(timers.SetTimer(7, 3));  // set again: restarted with the new period, raised to the shortest
    EXPECT_EQ(timers.Period(7), 10);
}
