// Tests of the speed policy: when a look pays and what the setting turns on, the gate that learns from a party's waits, and a thread that defers to its wakers.
#include "platform/speed_policy.hpp"
#include "kernel_test_support.hpp"

#include "platform/named_semaphore.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

using namespace orvek::platform;

namespace {
// The first CPU this test may use, as a set of one.
bool FirstCpuOfMine(cpu_set_t& one) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return false;
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;
    if (cpu == CPU_SETSIZE) return false;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return true;
}
}  // namespace

TEST(LookGateTest, LooksWhileEventsComeCloseStopsAfterThreeFruitlessLooksAndBacksOffWhereLooksMiss) {
    constexpr std::uint64_t kBudget = 1000;
    enum class Op { Ended, Open, Missed };
    struct Step {
        Op op;
        std::uint64_t gap;
        bool looked;
        bool wantedAfter;
    };
    // From a fresh gate: what each ended wait leaves the next one to do.
    const Step steps[] = {
        {Op::Ended, 5000, false, false},  // far apart: sleep
        {Op::Ended, 1500, false, false},  // within twice the budget, asleep: not yet
        {Op::Ended, 900, false, true},    // within the budget: look next time
        {Op::Ended, 400, true, true},     // found by looking
        {Op::Ended, 1500, true, true},    // beyond the budget, within twice: keep looking (1 miss)
        {Op::Ended, 1800, true, true},    // 2 misses
        {Op::Ended, 1900, true, false},   // 3 misses: stop, and ask two close events to start again
        {Op::Ended, 800, false, false},   // one
        {Op::Ended, 800, false, true},    // two
        {Op::Ended, 2500, true, false},   // beyond twice the budget: stop at once (now four to start)
        {Op::Ended, 800, false, false},  {Op::Ended, 5000, false, false},  // a gap breaks the row of close events
        {Op::Ended, 800, false, false},  {Op::Ended, 800, false, false},
        {Op::Ended, 800, false, false},  {Op::Ended, 800, false, true},  // four in a row
        {Op::Ended, 300, true, true},     // a look that found its event halves the row again (two)
        {Op::Ended, 3000, false, false},  // sleeping far beyond the budget: stop, no back-off
        {Op::Ended, 700, false, false},  {Op::Ended, 700, false, true},
    };
    // A fresh gate that a stream opens: it stops once more than a quarter of its recent looks
    // missed, in a row or not.
    const Step stream[] = {
        {Op::Open, 0, false, true},    // a stream outran the sleep: look
        {Op::Missed, 0, true, true},   // a look that found nothing (1 in 8 of the recent ones)
        {Op::Missed, 0, true, true},   // two
        {Op::Ended, 300, true, true},  // one that found its event
        {Op::Missed, 0, true, false},  // and another miss: more than a quarter missed
    };
    for (const auto& table : {std::vector<Step>(std::begin(steps), std::end(steps)),
                              std::vector<Step>(std::begin(stream), std::end(stream))}) {
        LookGate gate(kBudget);
        EXPECT_FALSE(gate.wanted());
        int i = 0;
        for (const Step& s : table) {
            if (s.op == Op::Ended) gate.ended(s.gap, s.looked);
            if (s.op == Op::Open) gate.open();
            if (s.op == Op::Missed) gate.missed();
            EXPECT_EQ(gate.wanted(), s.wantedAfter) << "step " << i << " of " << table.size();
            ++i;
        }
    }
    // Looks that keep missing open the gate ever more seldom, up to a bound.
    LookGate missing(kBudget);
    unsigned opened = 0;
    for (int wait = 0; wait < 4000; ++wait) {
        if (missing.wanted()) {
            ++opened;
            missing.ended(1800, true);
        } else {
            missing.ended(800, false);
        }
    }
    EXPECT_LT(opened, 4000u / speed::kLookReopenLimit * speed::kLookMisses + 60) << "looks that never pay go on";
    EXPECT_GT(opened, 0u) << "a gate that backs off still tries now and then";
    LookGate off;
    off.ended(10, false);
    off.open();
    EXPECT_FALSE(off.wanted()) << "no budget, no look";
}

// A look needs a CPU for each party that must run while it looks: where they outnumber the CPUs
// (or looks are off) its gate has no budget, so it never looks and its waits are not timed. The
// setting names what is on: "0" nothing, unset or "1" everything, else the mechanisms listed.
TEST(SpeedPolicyTest, ALookPaysOnlyWhereItsPartiesFitTheCpusAndTheSettingNamesWhatIsOn) {
    constexpr speed::Look kTwo{50000, 2}, kThree{100000, 3};
    struct Case {
        unsigned on, cpus;
        std::uint64_t two, three;  // the gates' budgets
    };
    const Case cases[] = {
        {SpeedPolicy::kAll, 1, 0, 0},
        {SpeedPolicy::kAll, 2, kTwo.budget_ns, 0},
        {SpeedPolicy::kAll, 3, kTwo.budget_ns, kThree.budget_ns},
        {SpeedPolicy::kBatches | SpeedPolicy::kDefer, 8, 0, 0},
        {0, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SpeedPolicy policy(c.on, c.cpus);
        EXPECT_EQ(policy.gate(kTwo).budget(), c.two) << c.on << " " << c.cpus;
        EXPECT_EQ(policy.gate(kThree).budget(), c.three) << c.on << " " << c.cpus;
        EXPECT_EQ(policy.enabled(), c.on != 0);
        EXPECT_EQ(policy.woken_slice(), (c.on & SpeedPolicy::kSlices) != 0 ? speed::kWokenSliceNs : 0u);
    }
    struct Setting {
        const char* value;
        unsigned on;
    };
    const Setting settings[] = {
        {nullptr, SpeedPolicy::kAll},
        {"1", SpeedPolicy::kAll},
        {"0", 0},
        {"", 0},
        {"looks", SpeedPolicy::kLooks},
        {"batches,defer", SpeedPolicy::kBatches | SpeedPolicy::kDefer},
        {"slices,,looks,", SpeedPolicy::kSlices | SpeedPolicy::kLooks},
        {"look,batchesx,defer", SpeedPolicy::kDefer},
    };
    for (const Setting& t : settings)
        EXPECT_EQ(SpeedPolicy::parse(t.value), t.on) << (t.value != nullptr ? t.value : "(unset)");
}

// A thread that defers to its wakers runs under the batch policy, its nice value and slice kept,
// and is woken at once again when its deferral goes (whether it defers at all is its pacing's). Beside a busy thread on its CPU it would wait
// out that thread's slices at every wake-up: within a window or two it is woken at once again.
TEST(WakeDeferralTest, DefersWhereThePolicyIsOnAndStopsBesideABusyThreadOnItsCpu) {
    if (::access("/proc/thread-self/schedstat", R_OK) != 0) GTEST_SKIP() << "no schedstat: nothing defers";
    cpu_set_t one;
    ASSERT_TRUE(FirstCpuOfMine(one));

    auto sem = NamedSemaphore::create(orvek::test::unique_name("defer"), OpenMode::CreateOnly, 0, 1 << 20);
    ASSERT_TRUE(sem);
    std::atomic<bool> done{false};
    std::atomic<int> policyDeferring{-1}, policyAfter{-1};
    std::atomic<bool> stopped{false};
    std::thread deferrer([&] {
        ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
        const int niceBefore = ::getpriority(PRIO_PROCESS, 0);
        {
            WakeDeferral defer;
            defer.begin();
            policyDeferring = ::sched_getscheduler(0);
            EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), niceBefore);
            if (defer.deferring()) {
                std::thread busy([&] {
                    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
                    while (!done.load(std::memory_order_relaxed)) {}
                });
                const std::uint64_t end = SpeedPolicy::now() + 20 * speed::kDeferHoldNs;
                while (defer.deferring() && SpeedPolicy::now() < end) {
                    (void)sem->wait(50);
                    defer.tick(SpeedPolicy::now());
                }
                stopped = !defer.deferring();
                done = true;
                busy.join();
            }
        }
        policyAfter = ::sched_getscheduler(0);
        done = true;
    });
    // The waker: a release every half millisecond, from any CPU.
    while (!done.load()) {
        (void)sem->release(1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    deferrer.join();
    EXPECT_EQ(policyAfter.load(), SCHED_OTHER);
    EXPECT_EQ(policyDeferring.load(), SCHED_BATCH);
    EXPECT_TRUE(stopped.load()) << "a deferring thread beside a busy one on its CPU is woken at once again";
}
