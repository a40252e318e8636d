// The steering core on simulated time: sources appearing, degrading, jumping, timing out and chosen by hand.
#include "steering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace orvek::timesvc {
namespace {

constexpr double kStart = 1400000000.0;  // a UTC time value in 2024

/// A simulated PC: true time, a PC clock with an error, and the master of the time library.
class SimHost : public TimeSteeringHost {
public:
    // Both clocks are computed from this value, so moving it forward advances the PC clock and the
    // master together at the same rate. A test creates an error by changing pcError or masterBase
    // instead.
    double now = kStart;      // true UTC time
    double pcError = 0.0;     // PC clock minus true time
    double masterBase = 5.0;  // master value at masterSetAt (5 s since the first attach)
    double masterSetAt = kStart;
    double latency = 0.0;  // master minus the time stamp of the last message
    int utcOffset = 18;
    bool pcSetWorks = true;
    std::vector<double> pcSets;
    int sourceWrites = 0;
    std::vector<std::string> messages;

    struct Sent {
        std::string message, subKey;
        std::vector<unsigned char> body;
    };
    std::vector<Sent> sent;

    double PcClockSeconds() override { return now + pcError; }
    // The attempt is recorded before its success is decided, so tests can count refused sets as
    // well. On failure pcError is left alone and the PC clock keeps its old error.
    bool SetPcClockSeconds(double s) override {
        pcSets.push_back(s);
        if (pcSetWorks) pcError = s - now;
        return pcSetWorks;
    }
    double MasterSeconds() override { return masterBase + (now - masterSetAt); }
    // A value below the limit is refused and changes nothing. On success the base and its set time
    // must change together: MasterSeconds adds the time passed since masterSetAt, so a new base
    // with the old set time would count that stretch twice.
    bool SetMaster(double s) override {
        if (s < 592704000.0) return false;
        masterBase = s;
        masterSetAt = now;
        return true;
    }
    int UtcOffset() override { return utcOffset; }
    void GetMaster(TimeMasterRecord* out) override { *out = TimeMasterRecord{}; }
    // Taking the latency off the master makes "master minus time stamp" come out as the latency
    // the test asked for, wherever the master stands.
    double TimeOfLastMessage() override { return MasterSeconds() - latency; }
    // The bytes are copied because the body belongs to the caller and the tests look at it long
    // after the call has returned.
    void Send(const char* message, const char* subKey, const void* body, std::size_t size) override {
        const auto* p = static_cast<const unsigned char*>(body);
        sent.push_back({message, subKey, std::vector<unsigned char>(p, p + size)});
    }
    void WriteSourceSection() override { ++sourceWrites; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }

    // Texts come back in the order they were sent, and several tests compare the whole list, so
    // the order of alarms is part of what they check. The body is copied into a real struct
    // because the stored bytes are not an AlarmBody object; it must be at least as long as the
    // struct.
    std::vector<std::string> Alarms() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) {
            if (s.message == kMsgAlarm) {
                AlarmBody a;
                std::memcpy(&a, s.body.data(), sizeof a);
                out.emplace_back(a.Message);
            }
        }
        return out;
    }
    std::vector<AlarmBody> AlarmBodies() const {
        std::vector<AlarmBody> out;
        for (const Sent& s : sent) {
            if (s.message == kMsgAlarm) {
                AlarmBody a;
                std::memcpy(&a, s.body.data(), sizeof a);
                out.push_back(a);
            }
        }
        return out;
    }
    std::vector<TimeJumpBody> Jumps() const {
        std::vector<TimeJumpBody> out;
        for (const Sent& s : sent) {
            if (s.message == kMsgTimeJump) {
                TimeJumpBody j;
                std::memcpy(&j, s.body.data(), sizeof j);
                out.push_back(j);
            }
        }
        return out;
    }
    std::vector<TimeUpdateBody> Resends() const {
        std::vector<TimeUpdateBody> out;
        for (const Sent& s : sent) {
            if (s.message == kMsgTimeUpdate) {
                // Any test that reads the re-sends thereby also checks their sub key. A wrong one
                // is a non-fatal failure, and the body is still returned.
                EXPECT_EQ(s.subKey, kSubKeyNetwork);
                TimeUpdateBody u;
                std::memcpy(&u, s.body.data(), sizeof u);
                out.push_back(u);
            }
        }
        return out;
    }
    int Count(const std::string& message, const std::string& subKey) const {
        int n = 0;
        for (const Sent& s : sent) n += (s.message == message && s.subKey == subKey) ? 1 : 0;
        return n;
    }
};

class TimeSteeringTest : public ::testing::Test {
protected:
    // The host must be declared before the core: members are built in order of declaration, and
    // the core is constructed from the host.
    SimHost host;
    TimeSteering core{host};

    /// Advances simulated time by one second and runs the second tick.
    void Tick(int n = 1) {
        // Time moves before the core is called, so the core already sees the new second. The tick
        // also feeds the PC clock in as a source, which is why ticks alone are enough to get it
        // selected.
        for (int i = 0; i < n; ++i) {
            host.now += 1.0;
            core.OnSecondTick("hostA");
        }
    }
    /// One update of a source that reads true time plus `offset`.
    bool Update(int quality, double offset, const char* origin = "GPS1", const char* from = "hostA", char utc = 1,
                char datum = 1) {
        // The quality passes through a char, so -128 arrives as the byte 0x80. Time is not
        // advanced here: a caller that wants the source to show progress must move host.now first.
        TimeUpdateBody u{host.now + offset, static_cast<char>(quality), utc, datum, 0};
        return core.ProcessTimeUpdate(&u, origin, from);
    }
    double MasterError() { return host.MasterSeconds() - host.now; }
    /// Brings the service to a steady state: the PC clock selected and the master on true time.
    void SteadyOnPcClock() {
        // Three ticks are the least that select the PC clock. A failed ASSERT here leaves this
        // helper but not the calling test. Clearing the sent messages at the end drops the
        // start-up alarms and the first jump, so later lists hold just what the test itself
        // causes.
        Tick(3);
        ASSERT_EQ(core.SelectedKey(), "0 PC Clock local");
        // Doubles near 1.4e9 are about 2.4e-7 apart, so a tolerance of 1e-9 really demands that
        // the master equals true time exactly.
        ASSERT_NEAR(MasterError(), 0.0, 1e-9);
        host.sent.clear();
    }
};

TEST_F(TimeSteeringTest, PcClockAloneIsSelectedOnItsThirdUpdateAndStepsTheMaster) {
    Tick();
    EXPECT_EQ(core.SelectedIndex(), -1);
    EXPECT_EQ(host.Alarms(), std::vector<std::string>{"New time source 0 PC Clock local"});
    EXPECT_EQ(host.Count(kMsgClockTick, "OneSecond"), 0) << "no ticks before the first adjustment";
    Tick();
    EXPECT_EQ(core.SelectedIndex(), -1);
    EXPECT_FALSE(core.FirstAdjustmentDone());
    Tick();
    EXPECT_EQ(core.SelectedKey(), "0 PC Clock local");
    EXPECT_TRUE(core.MasterValid());
    EXPECT_NEAR(MasterError(), 0.0, 1e-9);
    EXPECT_EQ(host.Alarms().back(), "Automatic selection of 0 PC Clock local");
    ASSERT_EQ(host.Jumps().size(), 1u);
    // The master starts at 5 s and runs for three ticks to 8 s, while true time is 1400000003. The
    // jump is therefore 1399999995 s, the new master value minus the old one.
    EXPECT_NEAR(host.Jumps()[0].Jump, host.now - 8.0, 1e-6);  // master was 5 s + 3 ticks
    EXPECT_GE(host.sourceWrites, 1) << "the first adjustment writes the SOURCE section";
    EXPECT_EQ(host.Count(kMsgClockTick, "OneSecond"), 1);
    // The PC clock is re-sent to the network as quality 1.
    ASSERT_FALSE(host.Resends().empty());
    EXPECT_EQ(host.Resends().back().Quality, 1);
}

struct SlewCase {
    const char* what;
    double offset;  // source minus master, s
    int updates;    // updates after the first
    bool fixing;
    double expectedShift;  // master change over all updates (without the first), s
};

TEST_F(TimeSteeringTest, SlewRulesOfTheSourceInUse) {
    // The update counts matter. With the master 0.5 s ahead, the first update shows a progress
    // error and is not counted towards a step, and the next two bring the count to 2. One more
    // would step the master and hide the creep of 3 x 0.1 ms = 0.3 ms.
    const SlewCase cases[] = {
        {"master 0.5 s behind catches up at once", 0.5, 1, false, 0.5},
        {"master 0.5 s ahead creeps back 0.1 ms per update", -0.5, 3, false, -0.0003},
        {"while fixing the master moves forward 1 ms per update", 0.5, 4, true, 0.004},
    };
    for (const SlewCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new host and its own core, so neither the selection nor the step
        // count of one case reaches the next. The fixture's core is not used here.
        host = SimHost{};
        TimeSteering fresh(host);
        // Steady on the PC clock, then a GPS source that agrees with true time arrives.
        for (int i = 0; i < 3; ++i) {
            host.now += 1.0;
            fresh.OnSecondTick("hostA");
        }
        for (int i = 0; i < 3; ++i) {
            host.now += 1.0;
            TimeUpdateBody u{host.now, 5, 1, 1, 0};
            fresh.ProcessTimeUpdate(&u, "GPS1", "hostA");
        }
        ASSERT_EQ(fresh.SelectedKey(), "5 GPS Position GPS1");
        // Now the master is moved away from the source by -offset.
        host.masterBase -= c.offset;
        fresh.SetFixing(c.fixing);
        // Taken after the master has been displaced, so the difference at the end holds the
        // steering alone and not the displacement.
        const double before = MasterError();
        for (int i = 0; i < c.updates; ++i) {
            host.now += 1.0;
            TimeUpdateBody u{host.now, 5, 1, 1, 0};
            ASSERT_TRUE(fresh.ProcessTimeUpdate(&u, "GPS1", "hostA"));
        }
        // Each correction is rounded to the spacing of doubles at this size, so the tolerance is
        // 1e-6 and not 1e-9. It is still far below the smallest shift expected, 3e-4.
        EXPECT_NEAR(MasterError() - before, c.expectedShift, 1e-6);
    }
}

TEST_F(TimeSteeringTest, SourceFiveSecondsOffStepsTheMasterOnItsSecondUpdate) {
    SteadyOnPcClock();
    host.now += 0.2;
    // The update is accepted, as the return value shows, although it does not steer yet.
    // Acceptance and use are separate: the source is now listed and its next update can be
    // measured against this one.
    EXPECT_TRUE(Update(13, 5.0, "PPS"));
    EXPECT_NEAR(MasterError(), 0.0, 1e-9) << "the first update of a new source is a jump";
    EXPECT_EQ(core.SelectedKey(), "0 PC Clock local");
    host.now += 1.0;
    EXPECT_TRUE(Update(13, 5.0, "PPS"));
    EXPECT_EQ(core.SelectedKey(), "13 GPS 1 PPS PPS");
    EXPECT_NEAR(MasterError(), 5.0, 1e-9);
    // The large jump from start-up was cleared by SteadyOnPcClock, so the one counted here is the
    // 5 s step to the new source.
    ASSERT_EQ(host.Jumps().size(), 1u);
    EXPECT_NEAR(host.Jumps()[0].Jump, 5.0, 1e-9);
    EXPECT_EQ(host.Alarms(), (std::vector<std::string>{"New time source 13 GPS 1 PPS PPS",
                                                       "Automatic selection of 13 GPS 1 PPS PPS"}));
}

TEST_F(TimeSteeringTest, ASourceThatJumpsIsIgnored) {
    SteadyOnPcClock();
    for (int i = 0; i < 3; ++i) {
        host.now += 1.0;
        Update(5, 0.0);
    }
    ASSERT_EQ(core.SelectedKey(), "5 GPS Position GPS1");
    host.now += 1.0;
    Update(5, 3.0);  // progress 4 s against the master's 1 s
    EXPECT_NEAR(MasterError(), 0.0, 1e-9);
    // Had the bad update been followed, the master would be 3 s ahead and a jump would have been
    // sent. Both checks together rule out a step and a slow pull.
    EXPECT_TRUE(host.Jumps().empty());
}

TEST_F(TimeSteeringTest, ThreeSteadyUpdatesMoreThanATenthOffStepAndTheCountIsShared) {
    SteadyOnPcClock();
    for (int i = 0; i < 3; ++i) {
        host.now += 1.0;
        Update(5, 0.0);
    }
    ASSERT_EQ(core.SelectedKey(), "5 GPS Position GPS1");
    host.masterBase += 0.2;  // the master is now 0.2 s ahead
    // The source advances 1.0 s between its updates, but the master appears to have advanced 1.2 s
    // because of the shift just made. That is why this update leaves the counter at 0 and the next
    // one is the first to count.
    host.now += 1.0;
    Update(5, 0.0);  // progress disagrees by 0.2 s on this one: not counted
    EXPECT_EQ(core.StepCounter(), 0);
    host.now += 1.0;
    Update(5, 0.0);
    EXPECT_EQ(core.StepCounter(), 1);
    // A second source 0.2 s off with steady progress counts on the same counter.
    host.now += 0.5;
    Update(3, 0.0, "COR");  // first update of a new source: its progress is from zero
    host.now += 1.0;
    Update(3, 0.0, "COR");
    EXPECT_EQ(core.StepCounter(), 2);
    host.now += 0.5;
    // The creep of 0.1 ms per update has hardly touched the 0.2 s error, so the fall to zero below
    // can come only from a step. The count reaches three with two updates of GPS1 and one of COR.
    EXPECT_GT(MasterError(), 0.1);
    Update(5, 0.0);  // the third: a step to the source
    EXPECT_NEAR(MasterError(), 0.0, 1e-9);
    // An update within 0.1 s resets the counter.
    host.now += 1.0;
    Update(5, 0.0);
    EXPECT_EQ(core.StepCounter(), 0);
}

TEST_F(TimeSteeringTest, CompletionOfSecondsOfWeekAndDayAndTheGpsScale) {
    // In the cases below datum 0 is seconds of week, 1 a complete value and 2 seconds of day; utc
    // 0 means the GPS scale, which runs 18 s ahead here. An incomplete value is placed in the week
    // or day that brings it nearest the estimate: second 10 against second 604795 is 15 s ahead in
    // the next week, not 604785 s back in the same one.
    struct Case {
        const char* what;
        double estimate;  // PC clock
        double time;
        char utc, datum;
        double completed;
    };
    const Case cases[] = {
        {"seconds of week late in a week complete to the next week", 1000 * 604800.0 + 604795, 10, 1, 0,
         1001 * 604800.0 + 10},
        {"seconds of week early in a week complete to the week before", 1000 * 604800.0 + 5, 604790, 1, 0,
         999 * 604800.0 + 604790},
        {"seconds of day in the same day", 20000 * 86400.0 + 1000, 1002, 1, 2, 20000 * 86400.0 + 1002},
        {"seconds of day just after midnight", 20000 * 86400.0 + 86399, 1, 1, 2, 20001 * 86400.0 + 1},
        {"complete value on the GPS scale loses the leap seconds", 1.4e9, 1.4e9 + 18, 0, 1, 1.4e9},
        {"seconds of week on the GPS scale", 1000 * 604800.0 + 100, 118, 0, 0, 1000 * 604800.0 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimHost h;
        // With pcError at 0 the PC clock reads the estimate. The master cannot serve as one here:
        // it still counts from 5 s at kStart and is far from the value wanted.
        h.now = c.estimate;
        TimeSteering s(h);
        TimeUpdateBody u{c.time, 9, c.utc, c.datum, 0};
        ASSERT_TRUE(s.ProcessTimeUpdate(&u, "RAW", "hostA"));
        // The core rewrites the caller's body in place: whatever form came in, it leaves as a
        // complete UTC value with both flags at 1.
        EXPECT_EQ(u.UtcFlag, 1);
        EXPECT_EQ(u.Datum, 1);
        EXPECT_DOUBLE_EQ(s.Sources()[0].lastSourceTime, c.completed);
    }
}

TEST_F(TimeSteeringTest, MinimumSixteenTakesOnlyManualMarkedSources) {
    core.SetMinimumQuality(16);
    // One tick more than the PC clock needs when there is no minimum, so a missing selection is
    // due to the minimum and not to too few updates.
    Tick(4);
    EXPECT_EQ(core.SelectedIndex(), -1);
    for (int i = 0; i < 3; ++i) {
        host.now += 1.0;
        Update(15, 0.0, "TB");
    }
    EXPECT_EQ(core.SelectedIndex(), -1) << "a timer board without the manual mark is not chosen";
    for (int i = 0; i < 3; ++i) {
        host.now += 1.0;
        // 20 is 16 + 4, the manual mark on the network code for a GPS position. The mark lifts it
        // over the minimum although the plain code 4 is far below the 15 just passed over.
        Update(20, 0.0, kSubKeyNetwork, "hostB");
    }
    EXPECT_EQ(core.SelectedKey(), "20 M GPS Position Network hostB");
}

TEST_F(TimeSteeringTest, ReSendToTheNetwork) {
    struct Case {
        const char* what;
        int quality;
        bool manual;
        int sent;  // -1: nothing
    };
    // A local code goes out one lower and the PC clock one higher. The manual mark of 16 is added
    // before that step: 5 + 16 - 1 = 20 and 0 + 16 + 1 = 17.
    const Case cases[] = {
        {"local GPS position goes out as its network code", 5, false, 4},
        {"in manual mode the manual mark is added first", 5, true, 20},
        {"the PC clock goes out one up", 0, false, 1},
        {"a manual PC clock goes out as 17", 0, true, 17},
        {"network codes are not re-sent", 4, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimHost h;
        TimeSteering s(h);
        if (c.manual) {
            // The remembered key is built with the plain quality, without the mark, because it has
            // to equal the key under which the updates below are listed.
            s.SetRememberedSource(SourceKey(c.quality, "SRC", "hostA"));
            s.SetManualFlag(true);
        }
        for (int i = 0; i < 3; ++i) {
            h.now += 1.0;
            TimeUpdateBody u{h.now, static_cast<char>(c.quality), 1, 1, 0};
            s.ProcessTimeUpdate(&u, "SRC", "hostA");
        }
        const auto resends = h.Resends();
        if (c.sent < 0) {
            EXPECT_TRUE(resends.empty());
        } else {
            ASSERT_FALSE(resends.empty());
            EXPECT_EQ(resends.back().Quality, c.sent);
        }
    }
    // A manual-marked PC clock from the network (17) is a network source: no latency, no re-send.
    EXPECT_FALSE(IsLocalQuality(17));
    EXPECT_TRUE(IsLocalQuality(21));
    EXPECT_TRUE(IsLocalQuality(0));
    EXPECT_FALSE(IsLocalQuality(2));
    EXPECT_TRUE(IsLocalQuality(3));
}

TEST_F(TimeSteeringTest, LatencyIsAddedToLocalSourcesOnly) {
    struct Case {
        const char* what;
        int quality;
        double latency;
        double difference;  // master minus source
    };
    // The source reads the same as the master, so without latency the difference is 0, and adding
    // 0.3 s to the source gives -0.3. Quality 0 counts as local for IsLocalQuality and still gets
    // nothing added, so that function alone does not decide this. A latency outside the range is
    // dropped whole, not cut to the limit.
    const Case cases[] = {
        {"a local source gets the broker's latency added", 9, 0.3, -0.3},
        {"a network source does not", 8, 0.3, 0.0},
        {"nor does the PC clock", 0, 0.3, 0.0},
        {"nor a PC clock marked as chosen by hand", 16, 0.3, 0.0},
        {"a local source marked as chosen by hand does", 21, 0.3, -0.3},
        {"a second or more is no latency", 9, 1.5, 0.0},
        {"nor is a negative one", 9, -0.2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimHost h;
        h.masterBase = h.now;  // the master on true time
        h.latency = c.latency;
        TimeSteering s(h);
        TimeUpdateBody u{h.now, static_cast<char>(c.quality), 1, 1, 0};
        ASSERT_TRUE(s.ProcessTimeUpdate(&u, "SRC", "hostA"));
        EXPECT_NEAR(s.Sources()[0].lastDifference, c.difference, 1e-6);
    }
}

TEST_F(TimeSteeringTest, SilentSourceTimesOutAndThePcClockTakesOverAgain) {
    SteadyOnPcClock();
    for (int i = 0; i < 2; ++i) {
        host.now += 0.5;
        Update(13, 0.0, "PPS");
        Tick();
    }
    ASSERT_EQ(core.SelectedKey(), "13 GPS 1 PPS PPS");
    host.sent.clear();
    // The ticks keep feeding the PC clock while the GPS source stays silent, so a live source is
    // ready to take over when the silent one is removed. The time-out has to be announced before
    // the new selection.
    Tick(12);
    const auto alarms = host.Alarms();
    ASSERT_GE(alarms.size(), 2u);
    EXPECT_EQ(alarms[0], "Time Out on time source 13 GPS 1 PPS PPS");
    EXPECT_EQ(alarms[1], "Automatic selection of 0 PC Clock local");
    EXPECT_EQ(core.SelectedKey(), "0 PC Clock local");
    EXPECT_EQ(core.Sources().size(), 1u);
    EXPECT_TRUE(core.MasterValid());
}

TEST_F(TimeSteeringTest, NoValidSourceIsRaisedOnceAndClearedOnReturn) {
    // This keeps the PC clock, quality 0, from being chosen, so losing the GPS source leaves
    // nothing to fall back on.
    core.SetMinimumQuality(5);
    for (int i = 0; i < 4; ++i) {
        host.now += 1.0;
        Update(5, 0.0);
        core.OnSecondTick("hostA");
    }
    ASSERT_EQ(core.SelectedKey(), "5 GPS Position GPS1");
    host.sent.clear();
    Tick(15);
    EXPECT_FALSE(core.MasterValid());
    int raised = 0;
    for (const AlarmBody& a : host.AlarmBodies()) {
        if (std::string(a.Message) == "No Valid Time Source, updating on PC Clock") {
            ++raised;
            EXPECT_EQ(a.Severity, 10u);
            EXPECT_EQ(a.Identity, 1u);
            EXPECT_EQ(a.SetFlag, 1);
        }
    }
    EXPECT_EQ(raised, 1);
    host.sent.clear();
    Tick(3);
    EXPECT_EQ(host.Count(kMsgClockTick, "OneSecond"), 0) << "no ticks without a valid master";
    EXPECT_TRUE(host.Alarms().empty()) << "raised once";
    host.sent.clear();
    host.now += 1.0;
    // A single update is enough here: with no valid source the returning one is listed, selected
    // and the alarm cleared in one call. The clearing alarm repeats severity 10 and identity 1 of
    // the raised one and differs in SetFlag, 0 instead of 1.
    Update(5, 0.0);
    const auto bodies = host.AlarmBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_STREQ(bodies[0].Message, "New time source 5 GPS Position GPS1");
    EXPECT_STREQ(bodies[1].Message, "Automatic selection of 5 GPS Position GPS1");
    EXPECT_STREQ(bodies[2].Message, "Return of Time Source");
    EXPECT_EQ(bodies[2].Severity, 10u);
    EXPECT_EQ(bodies[2].Identity, 1u);
    EXPECT_EQ(bodies[2].SetFlag, 0);
}

TEST_F(TimeSteeringTest, ClockTicksOfEveryPeriod) {
    host.now = std::floor(kStart / 86400.0) * 86400.0 - 4.0;  // 4 s before midnight
    Tick(3);                                                  // selected and stepped on the third
    host.sent.clear();
    // After three ticks the time is 23:59:59, so these twelve run from 00:00:00 to 00:00:11.
    // Midnight is also a full hour and a full day, hence one tick of each.
    Tick(12);
    EXPECT_EQ(host.Count(kMsgClockTick, "OneSecond"), 12);
    EXPECT_EQ(host.Count(kMsgClockTick, "TenSecond"), 2);  // at :00 and :10
    EXPECT_EQ(host.Count(kMsgClockTick, "OneDay"), 1);
    EXPECT_EQ(host.Count(kMsgClockTick, "OneHour"), 1);
    // A missed zero is made up one second later, once.
    ClockTickBody tick{86401.0, 0};
    // 86401 is one second past a full minute. Flag 0 says the tick at the zero was not sent, so it
    // is sent now; flag 1 says it was, so nothing goes out and the flag is cleared for the next
    // period. The message count stays at 1 because the list is not emptied in between.
    int flag = 0;
    host.sent.clear();
    core.SendClockTick(tick, &flag, 60, "OneMinute");
    EXPECT_EQ(host.Count(kMsgClockTick, "OneMinute"), 1);
    flag = 1;
    core.SendClockTick(tick, &flag, 60, "OneMinute");
    EXPECT_EQ(host.Count(kMsgClockTick, "OneMinute"), 1);
    EXPECT_EQ(flag, 0);
}

TEST_F(TimeSteeringTest, ManualModeWaitsForTheRememberedSourceAndHoldsIt) {
    core.SetRememberedSource("9 GPS Raw Data RAW");
    core.SetManualFlag(true);
    Tick(5);
    EXPECT_EQ(core.SelectedIndex(), -1);
    EXPECT_FALSE(core.FirstAdjustmentDone()) << "nothing is steered before the remembered source is heard";
    for (int i = 0; i < 3; ++i) {
        host.now += 0.5;
        Update(9, 0.0, "RAW");
        Tick();
    }
    EXPECT_EQ(core.SelectedKey(), "9 GPS Raw Data RAW");
    EXPECT_TRUE(core.MasterValid());
    // A better source does not take over in manual mode.
    for (int i = 0; i < 3; ++i) {
        host.now += 0.5;
        Update(15, 0.0, "TB");
        Update(9, 0.0, "RAW");
    }
    EXPECT_EQ(core.SelectedKey(), "9 GPS Raw Data RAW");
    EXPECT_EQ(core.BestKey(), "15 Timer Board TB");
    // Switching to automatic takes the best source and says so.
    host.sent.clear();
    // The switch acts at once on the sources already known, without waiting for another update.
    core.SetSourceMode(0);
    EXPECT_EQ(core.SelectedKey(), "15 Timer Board TB");
    EXPECT_EQ(host.Alarms(), std::vector<std::string>{"Automatic selection of 15 Timer Board TB"});
}

TEST_F(TimeSteeringTest, RememberedSourceNeverHeardIsReported) {
    core.SetRememberedSource("13 GPS 1 PPS PPS");
    // No source was ever fed in, so the key is not among those heard. The report goes to the
    // operator through ShowMessage, not out as an alarm.
    core.CheckRememberedSource();
    EXPECT_EQ(host.messages, std::vector<std::string>{"Time Out on Time Source.\n13 GPS 1 PPS PPS"});
    host.messages.clear();
    core.SetRememberedSource("");
    core.CheckRememberedSource();
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(TimeSteeringTest, PcClockUpdatesAndTheirFailure) {
    SteadyOnPcClock();
    host.pcError = 2.5;  // the PC clock drifts away; the PC-clock source follows the master
    host.now += 1.0;
    Update(13, 0.0, "PPS");
    host.now += 1.0;
    Update(13, 0.0, "PPS");
    ASSERT_EQ(core.SelectedKey(), "13 GPS 1 PPS PPS");
    EXPECT_NEAR(core.PcClockOffset(), 2.5, 1e-6);
    core.RequestPcClockUpdate();
    host.now += 1.0;
    Update(13, 0.0, "PPS");
    ASSERT_EQ(host.pcSets.size(), 1u);
    // Time moved on by 1 s after the request, and the value set is the later one. So the request
    // merely leaves a mark, and the next update of the source in use carries it out.
    EXPECT_NEAR(host.pcSets[0], host.now, 1e-6);
    EXPECT_EQ(core.PcClockOffset(), 0.0) << "after a set the PC clock reads the master";
    EXPECT_FALSE(core.PcClockUpdateRequested());
    host.pcSetWorks = false;
    host.sent.clear();
    core.RequestPcClockUpdate();
    host.now += 1.0;
    Update(13, 0.0, "PPS");
    EXPECT_EQ(host.Alarms(), std::vector<std::string>{"Unable to set the PC Clock"});
    // Mode 2 asks for an update every 61 ticks.
    core.SetPcClockUpdateMode(2);
    // One dummy entry is the baseline; a size above 1 after an update means a set was tried.
    // pcSetWorks is still false, so attempts are counted, not successes. Two in 122 passes (2 x
    // 61) also shows that a failed set is not tried again on each following update.
    host.pcSets.assign(1, 0.0);
    int requests = 0;
    for (int i = 0; i < 122; ++i) {
        host.now += 1.0;
        core.OnSecondTick("hostA");
        Update(13, 0.0, "PPS");
        requests += host.pcSets.size() > 1 ? 1 : 0;
        host.pcSets.resize(1);
    }
    EXPECT_EQ(requests, 2);
}

TEST_F(TimeSteeringTest, BadUpdatesAreRefused) {
    EXPECT_FALSE(Update(-128, 0.0)) << "quality byte 0x80";
    EXPECT_FALSE(Update(32, 0.0));
    EXPECT_FALSE(Update(-1, 0.0));
    EXPECT_FALSE(Update(5, 0.0, std::string(127, 'x').c_str()));
    TimeUpdateBody u{NAN, 5, 1, 1, 0};
    EXPECT_FALSE(core.ProcessTimeUpdate(&u, "GPS1", "hostA"));
    // A refused update must leave no trace: no entry in the list, no "New time source" alarm and
    // no re-send.
    EXPECT_TRUE(core.Sources().empty());
    EXPECT_TRUE(host.sent.empty());
    // Keys as the Sources page shows them.
    EXPECT_EQ(SourceKey(12, kSubKeyNetwork, "hostB"), "12 GPS 1 PPS Network hostB");
    // A network source is told apart by the host that sent it, a local one by its origin; the host
    // "h" does not appear in the last key.
    EXPECT_EQ(SourceKey(17, kSubKeyNetwork, "hostB"), "17 M PC Clock Network hostB");
    EXPECT_EQ(SourceKey(0, "local", "hostA"), "0 PC Clock local");
    EXPECT_EQ(SourceKey(31, "x", "h"), "31 M Timer Board x");
}

}  // namespace
}  // namespace orvek::timesvc
