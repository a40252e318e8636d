// Tests of the speed policy: when a look pays, the gate that learns from a party's waits, and a look on crowded CPUs.
#include "platform/speed_policy.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

using namespace orvek::platform;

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
// (or the policy is off) its gate has no budget, so it never looks and its waits are not timed.
TEST(SpeedPolicyTest, ALookPaysOnlyWhereItsPartiesFitTheCpusAndThePolicyIsOn) {
    struct Case {
        bool on;
        unsigned cpus;
        std::uint64_t answer, room, requests;  // the gates' budgets
    };
    const Case cases[] = {
        {true, 1, 0, 0, 0},
        {true, 2, 0, speed::kRoomLook.budget_ns, speed::kRequestLook.budget_ns},
        {true, 3, speed::kAnswerLook.budget_ns, speed::kRoomLook.budget_ns, speed::kRequestLook.budget_ns},
        {false, 8, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SpeedPolicy policy(c.on, c.cpus);
        EXPECT_EQ(policy.gate(speed::kAnswerLook).budget(), c.answer) << c.cpus;
        EXPECT_EQ(policy.gate(speed::kRoomLook).budget(), c.room) << c.cpus;
        EXPECT_EQ(policy.gate(speed::kRequestLook).budget(), c.requests) << c.cpus;
        EXPECT_EQ(policy.batches(), c.on);
        EXPECT_EQ(policy.may_look(2, SpeedPolicy::now()), c.on && c.cpus >= 2) << c.cpus;
    }
}

// Beside a busy thread on its one CPU a look is off its CPU for the busy thread's slices: it
// ends at once, and nothing looks for a while after, where looking on would give the CPU away
// again and again while the event it waits for comes and wakes nobody.
TEST(SpeedPolicyTest, ALookThatFindsItsCpuCrowdedEndsAndNothingLooksForAWhile) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &mine)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> stop{false}, spinning{false};
    std::thread busy([&] {
        (void)::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        spinning = true;
        while (!stop.load(std::memory_order_relaxed)) {}
    });
    bool ended = false, lookedAfter = true;
    std::uint64_t took = 0;
    std::thread looker([&] {
        if (::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) != 0) return;
        while (!spinning) std::this_thread::yield();
        SpeedPolicy policy(true, 2);
        constexpr std::uint64_t kBudget = 20'000'000'000;  // 20 s: far longer than any slice
        const std::uint64_t start = SpeedPolicy::now();
        ended = !policy.look(start, kBudget, [](std::uint64_t) { return false; });
        took = SpeedPolicy::now() - start;
        lookedAfter = policy.may_look(2, SpeedPolicy::now());
    });
    looker.join();
    stop = true;
    busy.join();
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 10'000'000'000u) << "the look ran on beside the busy thread";
    EXPECT_FALSE(lookedAfter) << "crowded CPUs: no look for a while";
}
