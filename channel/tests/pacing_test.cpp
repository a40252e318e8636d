// The road's pacing at each of its points: the null form answers what the rule alone does, each mechanism only where it is on, and a turn holds a reader's wake-up to its end.
#include "channel/pacing.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/named_semaphore.hpp"
#include "platform/wait.hpp"
#include "testing/wait_for.hpp"

using namespace orvek::channel;
namespace pf = orvek::platform;
using Policy = pf::SpeedPolicy;

namespace {
constexpr pf::speed::Look kLook{20'000'000'000, 2};  // long enough that no machine misses the event
constexpr pf::speed::RingShare kHalf{1, 2};
}  // namespace

TEST(PacingTest, EachPointAnswersWhatTheRuleAloneDoesUnlessItsMechanismIsOn) {
    struct Case {
        unsigned on;
        bool looks, holds;
    };
    const Case cases[] = {
        {0, false, false},
        {Policy::kAll, true, true},
        {Policy::kLooks, true, false},
        {Policy::kBatches, false, true},
        {Policy::kDefer | Policy::kSlices, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on);
        const Policy policy(c.on, 8);
        const Pacing pacing(policy);
        EXPECT_EQ(pacing.null(), c.on == 0);
        // Before a sleep: a look, and only where looks are on; it ends when its event comes.
        Pacing::Wait w = pacing.MakeWait(kLook);
        EXPECT_EQ(w.timed(), c.looks);
        pacing.Outran(w);  // a stream outran a sleep: the next wait looks
        EXPECT_EQ(w.looks(), c.looks);
        int asked = 0;
        const bool found = pacing.BeforeSleep(w, [&] { return ++asked == 100; });
        EXPECT_EQ(found, c.looks);
        EXPECT_EQ(asked, c.looks ? 100 : 0) << "nothing is looked at where looks are off";
        EXPECT_EQ(w.looks(), c.looks) << "a look that found its event keeps looking";
        // After a delivery and a consume within a turn: held only where turns hold.
        EXPECT_EQ(pacing.HoldsTurns(), c.holds);
        EXPECT_EQ(pacing.WakeNow(3000, 4096, kHalf), c.holds);
        EXPECT_FALSE(pacing.WakeNow(2048, 4096, kHalf));
        EXPECT_EQ(pacing.GiveRoomNow(100, 4096, kHalf), !c.holds);
        EXPECT_TRUE(pacing.GiveRoomNow(2048, 4096, kHalf));
        EXPECT_EQ(pacing.GatherNs(50000), c.holds ? 50000u : 0u);
    }
}

// A reader sleeping on its semaphore: a release within a turn wakes it at the turn's end where
// turns hold, at once in the null form. Its count is there at once either way.
TEST(PacingTest, ATurnHoldsTheWakeUpOfAReaderToItsEndWhereTurnsHold) {
    for (const unsigned on : {0u, static_cast<unsigned>(Policy::kBatches)}) {
        SCOPED_TRACE(on);
        const Policy policy(on, 8);
        const Pacing pacing(policy);
        auto sem = pf::NamedSemaphore::create("pacing-turn-" + std::to_string(::getpid()) + "-" + std::to_string(on),
                                              pf::OpenMode::CreateOnly, 0, 1000);
        ASSERT_TRUE(sem);
        std::atomic<pid_t> reader{0};
        std::atomic<bool> woken{false};
        std::thread t([&] {
            reader = ::gettid();
            auto r = sem->wait(pf::kInfinite);
            EXPECT_TRUE(r && *r == pf::WaitStatus::Signalled);
            woken = true;
        });
        ASSERT_TRUE(orvek::testing::WaitFor(
            [&] { return reader != 0 && orvek::testing::ThreadAsleep(reader); }, 30000));
        {
            const Pacing::Turn turn(pacing);
            ASSERT_TRUE(sem->release(1));
            if (on == 0) {
                EXPECT_TRUE(orvek::testing::WaitFor([&] { return woken.load(); }, 30000)) << "woken at once";
            } else {
                // Nothing has woken it: it sleeps on, its count waiting.
                EXPECT_TRUE(orvek::testing::ThreadAsleep(reader));
                EXPECT_FALSE(woken.load());
            }
        }
        EXPECT_TRUE(orvek::testing::WaitFor([&] { return woken.load(); }, 30000)) << "woken at the turn's end";
        t.join();
    }
}
