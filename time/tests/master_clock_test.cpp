// The master clock between processes: reading, setting, killed readers and writers, attach counting.
#include "time_test_support.hpp"

#include "platform/named_event.hpp"
#include "platform/rw_guard.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvek::time::test {
namespace {

using namespace orvek::platform;

// Runs during static initialisation, before any test can load the library through Api(), so the
// setting is in place by then. A child process running this test program goes through the same
// step.
const bool kNoService = [] {
    ::setenv("ORVEK_TIME_AUTOSTART", "0", 1);
    return true;
}();

// Loads the library on the first call and keeps it for the life of the process. A process that
// never calls this stays unattached, which the hold-write role relies on.
TimeApi& Api() {
    static TimeApi api = LoadTimeLibrary();
    return api;
}

// On Linux the steady clock is common to the whole machine, so values taken in different processes
// can be compared.
std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Tells the parent that the role has reached its point of interest. Without a name, or if the
// event cannot be opened, nothing is signalled and the parent's own wait runs into its timeout.
void SetReady() {
    if (const char* name = std::getenv("ORVEK_TEST_TIME_READY")) {
        if (auto e = NamedEvent::open(name)) (void)e->set();
    }
}

void WaitForExitEvent() {
    if (const char* name = std::getenv("ORVEK_TEST_TIME_EXIT")) {
        // The limit of 60 seconds keeps a child from staying behind when its parent fails before
        // setting the event.
        if (auto e = NamedEvent::open(name)) (void)e->wait(60000);
    }
}

void WriteOut(const std::string& text) {
    if (const char* path = std::getenv("ORVEK_TEST_TIME_OUT")) {
        // The temporary stream is closed at the end of this statement, so the line is in the file
        // before the child leaves through _Exit, which runs no destructors.
        std::ofstream(path, std::ios::app) << text << "\n";
    }
}

/// The child processes of these tests, chosen by ORVEK_TEST_TIME_ROLE.
int RunRole(const std::string& role) {
    // Handled before Api() is called, so this child holds the guard without loading the library.
    // In all roles a non-zero return names the step that failed, and the parent sees it as the
    // exit status.
    if (role == "hold-write") {
        // Holds the master clock's write guard as a writer would, until it is killed.
        auto guard = RwGuard::create_or_open("SWMRGMutexNoWriterMasterTime");
        if (!guard) return 2;
        auto w = guard->begin_write(kInfinite);
        if (!w) return 3;
        // Signalled only once the guard is held, so the parent's attempt to set the clock is sure
        // to meet a writer.
        SetReady();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 4;
    }
    TimeApi& api = Api();
    // A missing entry point ends the child with its own code here instead of a crash on the first
    // call.
    if (!api.getSeconds) return 5;
    if (role == "set") {
        // setMaster returns 1 when the value was taken. The parent has to pass
        // ORVEK_TEST_TIME_VALUE, since atof needs a string.
        return api.setMaster(std::atof(std::getenv("ORVEK_TEST_TIME_VALUE"))) == 1 ? 0 : 6;
    }
    if (role == "read") {
        // The reading, bracketed by the monotonic clock before and after it.
        char line[128];
        const std::int64_t before = SteadyNs();
        const double t = api.getSeconds();
        const std::int64_t after = SteadyNs();
        // Nine decimals keep the printed reading finer than the double itself at these values, so
        // the text adds no error that the parent would notice.
        std::snprintf(line, sizeof line, "%.9f %lld %lld", t, static_cast<long long>(before),
                      static_cast<long long>(after));
        WriteOut(line);
        return 0;
    }
    // Signals first and then reads without end; only a kill stops this role.
    if (role == "read-loop") {
        SetReady();
        for (;;) (void)api.getSeconds();
    }
    if (role == "attach-wait") {
        // The library was loaded by Api() above, so this signal means the process is attached.
        SetReady();
        WaitForExitEvent();
        return 0;
    }
    if (role == "set-utc") {
        UtcParameterBlock b{};
        b.DTLS = 18.0;
        b.DTLSF = 18.0;
        b.WNLSF = 1929;
        b.DN = 7;
        api.setUtc(&b);
        SetReady();
        // Stays alive after setting the block, so the parent reads it while the process that wrote
        // it is still attached.
        WaitForExitEvent();
        return 0;
    }
    if (role == "fresh-clock") {
        // Before the service sets it, the clock counts seconds since the first attach.
        const double t0 = api.getSeconds();
        if (!(t0 >= 0.0 && t0 < 30.0)) return 10;
        // One second below 592704000, the start of week 980 and the lowest value shown to be
        // accepted. The refusal returns 0 and, as the next line checks, leaves the running clock
        // alone.
        if (api.setMaster(592703999.0) != 0) return 11;
        if (!(api.getSeconds() < 30.0)) return 12;
        if (api.setMaster(std::nan("")) != 0) return 13;
        if (api.setMaster(592704000.0) != 1) return 14;  // the refusal kept no guard
        const double t1 = api.getSeconds() - 592704000.0;
        if (!(t1 >= 0.0 && t1 < 10.0)) return 15;
        return 0;
    }
    if (role == "monotonic") {
        // Attaches together with others; the clock never runs backwards for anyone.
        if (std::getenv("ORVEK_TEST_TIME_SETTER")) (void)api.setMaster(1.4e9);
        // When one of the processes sets 1.4e9, the clock jumps forward from a few seconds, which
        // the loop allows. A step back means that somebody started the record afresh.
        double last = api.getSeconds();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            const double t = api.getSeconds();
            // Equal readings are allowed, since two reads may fall within one step of the clock.
            if (t < last) return 20;
            last = t;
        }
        return 0;
    }
    if (role == "no-counter") {
        double resolution = 0.0;
        auto isHighRes = api.Get<decltype(&::timeIsHighRes)>("timeIsHighRes");
        // Without the counter the clock moves in milliseconds, hence the exact 0.001 and the
        // return value 0.
        if (isHighRes(&resolution) != 0 || resolution != 0.001) return 30;
        const double t0 = api.getSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double t1 = api.getSeconds();
        // The lower limit lies below the 20 ms of sleep to leave room for the coarse tick, and the
        // upper one allows for a loaded machine.
        if (!(t1 - t0 >= 0.015 && t1 - t0 < 5.0)) return 31;
        if (api.setMaster(1.4e9) != 1 || std::fabs(api.getSeconds() - 1.4e9) > 1.0) return 32;
        return 0;
    }
    // Differs from the codes of the roles, so a misspelt role name is easy to recognise.
    return 99;
}

// The entry point of the child processes: the parents start the program with this test selected
// and name the role in the environment. In an ordinary run the variable is missing and the test
// skips itself.
TEST(TimeChild, Main) {
    const char* role = std::getenv("ORVEK_TEST_TIME_ROLE");
    if (!role) GTEST_SKIP() << "only run as a child of the other tests";
    // Ends the process with the role's code as its exit status, without returning to the test
    // framework or running static destructors. The streams are flushed by hand because _Exit need
    // not do it.
    std::_Exit([&] {
        const int rc = RunRole(role);
        std::fflush(nullptr);
        return rc;
    }());
}

// Takes the list by value, so the role can be appended without changing the caller's copy.
std::vector<std::string> ChildEnv(const std::string& role, std::vector<std::string> more = {}) {
    more.push_back("ORVEK_TEST_TIME_ROLE=" + role);
    return more;
}

std::string TempFile(const std::string& what) {
    // Only a path is built here; the file comes into being when something writes to it, and the
    // test that asked for it removes it.
    return (std::filesystem::temp_directory_path() / UniqueName(what)).string();
}

// The clock of the other tests may already be set, so the child gets an object root of its own and
// finds a record nobody has used. The directory is removed once the child has ended.
TEST(MasterClockTest, ClockCountsFromTheFirstAttachUntilItIsSet) {
    const std::string root = "/dev/shm/orvek-test-" + UniqueName("fresh");
    auto child = SpawnChild("TimeChild.Main", ChildEnv("fresh-clock", {"ORVEK_OBJECT_ROOT=" + root}));
    EXPECT_EQ(WaitChild(child), 0);
    std::filesystem::remove_all(root);
}

TEST(MasterClockTest, TwoProcessesReadOneClockThatAThirdSets) {
    ASSERT_NE(Api().getSeconds, nullptr);
    const double value = 1400000000.0;
    EXPECT_EQ(WaitChild(SpawnChild("TimeChild.Main", ChildEnv("set", {"ORVEK_TEST_TIME_VALUE=1400000000"}))), 0);
    const double here = Api().getSeconds();
    // The clock keeps running after the child has set it, so the reading is at or above the value;
    // the 30 seconds cover the end of the child and the call itself.
    EXPECT_GE(here, value);
    EXPECT_LT(here, value + 30.0);
    const std::string out1 = TempFile("r1"), out2 = TempFile("r2");
    // Both readers are started before either is waited for, so they may run side by side.
    auto r1 = SpawnChild("TimeChild.Main", ChildEnv("read", {"ORVEK_TEST_TIME_OUT=" + out1}));
    auto r2 = SpawnChild("TimeChild.Main", ChildEnv("read", {"ORVEK_TEST_TIME_OUT=" + out2}));
    EXPECT_EQ(WaitChild(r1), 0);
    EXPECT_EQ(WaitChild(r2), 0);
    double t1 = 0, t2 = 0;
    long long b1 = 0, a1 = 0, b2 = 0, a2 = 0;
    // All three fields must be parsed; an empty or missing file fails here and not in the
    // comparisons below.
    ASSERT_EQ(std::sscanf(ReadFile(out1).c_str(), "%lf %lld %lld", &t1, &b1, &a1), 3);
    ASSERT_EQ(std::sscanf(ReadFile(out2).c_str(), "%lf %lld %lld", &t2, &b2, &a2), 3);
    EXPECT_GE(t1, value);
    // Both read the same clock: their readings differ by the time between them, which the monotonic
    // clock brackets (1 us for the double's rounding at this value).
    EXPECT_GE(t1 - t2, static_cast<double>(b1 - a2) / 1e9 - 1e-6);
    // Each reading lies somewhere between its two brackets. If the first was taken between 100 and
    // 102 ms and the second between 105 and 106 ms, t1 - t2 must lie between 100 - 106 = -6 ms and
    // 102 - 105 = -3 ms.
    EXPECT_LE(t1 - t2, static_cast<double>(a1 - b2) / 1e9 + 1e-6);
    std::filesystem::remove(out1);
    std::filesystem::remove(out2);
}

TEST(MasterClockTest, AKilledWriterDoesNotStopTheClockBeingSetAgain) {
    ASSERT_NE(Api().setMaster, nullptr);
    const std::string ready = UniqueName("ready");
    // Created before the child starts, because the child only opens it. With manual reset it stays
    // signalled, so it does not matter whether the child sets it before or after the wait begins.
    auto event = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(event);
    auto child = SpawnChild("TimeChild.Main", ChildEnv("hold-write", {"ORVEK_TEST_TIME_READY=" + ready}));
    auto w = event->wait(20000);
    ASSERT_TRUE(w && *w == WaitStatus::Signalled);
    // While the guard is held elsewhere, setting gives up and returns 0 instead of hanging.
    EXPECT_EQ(Api().setMaster(1.5e9), 0) << "another writer holds the guard";
    KillChild(child);
    // The killed process never released the guard, so success here shows that the death of a
    // writer frees it.
    EXPECT_EQ(Api().setMaster(1.5e9), 1);
    EXPECT_NEAR(Api().getSeconds(), 1.5e9, 1.0);
}

TEST(MasterClockTest, AKilledReaderDoesNotStopTheClockBeingSetAgain) {
    ASSERT_NE(Api().setMaster, nullptr);
    for (int round = 0; round < 3; ++round) {
        const std::string ready = UniqueName("ready" + std::to_string(round));
        auto event = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
        ASSERT_TRUE(event);
        auto child = SpawnChild("TimeChild.Main", ChildEnv("read-loop", {"ORVEK_TEST_TIME_READY=" + ready}));
        auto w = event->wait(20000);
        ASSERT_TRUE(w && *w == WaitStatus::Signalled);
        // Waits 3, 10 and 17 ms in the three rounds, so the kill does not meet the loop at the
        // same moment each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 7));
        KillChild(child);  // most likely in the middle of a read
        const double value = 1.6e9 + round;
        EXPECT_EQ(Api().setMaster(value), 1);
        EXPECT_NEAR(Api().getSeconds(), value, 1.0);
    }
}

TEST(MasterClockTest, ProcessesKilledWhileAttachedAreCountedOut) {
    ASSERT_NE(Api().attached, nullptr);
    // This process and others may be attached already, so the test compares with this count and
    // not with fixed numbers.
    const int before = Api().attached();
    const std::string exitName = UniqueName("exit");
    auto exitEvent = NamedEvent::create(exitName, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(exitEvent);
    std::vector<orvek::testing::ChildProcess> children;
    for (int i = 0; i < 2; ++i) {
        const std::string ready = UniqueName("ready" + std::to_string(i));
        auto event = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
        ASSERT_TRUE(event);
        children.push_back(SpawnChild("TimeChild.Main", ChildEnv("attach-wait", {"ORVEK_TEST_TIME_READY=" + ready,
                                                                                 "ORVEK_TEST_TIME_EXIT=" + exitName})));
        // Each child is waited for before the next one starts, so both are attached by the time
        // the count is taken.
        auto w = event->wait(20000);
        ASSERT_TRUE(w && *w == WaitStatus::Signalled);
    }
    EXPECT_EQ(Api().attached(), before + 2);
    // Killed and not yet reaped (a zombie keeps its id): counted out all the same.
    ::kill(children[0].Pid(), SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A kill takes effect some time after the call returns, so the count is polled, for ten
    // seconds at most.
    while (Api().attached() != before + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Api().attached(), before + 1) << "a killed process is counted out";
    KillChild(children[0]);
    (void)exitEvent->set();
    EXPECT_EQ(WaitChild(children[1]), 0);
    // The second child has ended by itself at this point, so a normal exit is counted out as well
    // as a kill.
    EXPECT_EQ(Api().attached(), before) << "a detached process is counted out";
}

// Six processes share one fresh record and race to set it up, and the first of them also sets the
// clock to 1.4e9. If a late one initialised the record again, the others would see the time fall
// back to a few seconds and return 20.
TEST(MasterClockTest, ProcessesAttachingAtOnceNeverResetTheClock) {
    const std::string root = "/dev/shm/orvek-test-" + UniqueName("race");
    std::vector<orvek::testing::ChildProcess> children;
    for (int i = 0; i < 6; ++i) {
        std::vector<std::string> env{"ORVEK_OBJECT_ROOT=" + root};
        // Only one process sets the clock, so two settings cannot themselves cause a step back.
        if (i == 0) env.emplace_back("ORVEK_TEST_TIME_SETTER=1");
        children.push_back(SpawnChild("TimeChild.Main", ChildEnv("monotonic", env)));
    }
    for (auto& c : children) EXPECT_EQ(WaitChild(c), 0);
    std::filesystem::remove_all(root);
}

TEST(MasterClockTest, LeapSecondsSetByOneProcessAreReadByAnother) {
    ASSERT_NE(Api().getUtcOffset, nullptr);
    const std::string ready = UniqueName("ready"), exitName = UniqueName("exit");
    auto event = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
    auto exitEvent = NamedEvent::create(exitName, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(event && exitEvent);
    auto child = SpawnChild(
        "TimeChild.Main", ChildEnv("set-utc", {"ORVEK_TEST_TIME_READY=" + ready, "ORVEK_TEST_TIME_EXIT=" + exitName}));
    auto w = event->wait(20000);
    ASSERT_TRUE(w && *w == WaitStatus::Signalled);
    // The offset comes from the DTLS value of 18.0 that the child stored, so it has crossed from
    // one process to another.
    EXPECT_EQ(Api().getUtcOffset(), 18);
    UtcParameterBlock got{};
    Api().Get<decltype(&::timeGetUtc)>("timeGetUtc")(&got);
    EXPECT_EQ(got.WNLSF, 1929);
    EXPECT_EQ(got.DN, 7);
    (void)exitEvent->set();
    EXPECT_EQ(WaitChild(child), 0);

    // DTLS is truncated toward zero; every byte of the block comes back.
    struct Case {
        double dtls;
        int offset;
    };
    // A plain cast of NaN to int would be undefined; the expected offset is 0. The value -0.5 also
    // gives 0, where rounding down would give -1.
    for (const Case c : {Case{18.0, 18}, Case{18.9, 18}, Case{-0.5, 0}, Case{NAN, 0}, Case{13.0, 13}}) {
        UtcParameterBlock b{};
        b.DTLS = c.dtls;
        Api().setUtc(&b);
        EXPECT_EQ(Api().getUtcOffset(), c.offset) << c.dtls;
    }
    UtcParameterBlock full;
    // Gives each byte a value of its own, counting up from 1, so a byte that is lost, cleared or
    // moved shows in the comparison. This includes bytes that belong to no named field.
    for (std::size_t i = 0; i < sizeof full; ++i)
        reinterpret_cast<unsigned char*>(&full)[i] = static_cast<unsigned char>(i + 1);
    Api().setUtc(&full);
    UtcParameterBlock back{};
    Api().Get<decltype(&::timeGetUtc)>("timeGetUtc")(&back);
    EXPECT_EQ(std::memcmp(&full, &back, sizeof full), 0);
}

// The zone text, the display flag and the local offset live in the shared record, so the steps
// build on each other and their order matters. The flag selects what is shown: 0 gives UTC and
// leaves times alone, 1 gives the zone text and applies the offset.
TEST(MasterClockTest, QualityNamesZoneTextsAndDisplayTime) {
    auto quality = Api().Get<decltype(&::timeQualityString)>("timeQualityString");
    ASSERT_NE(quality, nullptr);
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {{21, "GPS Position (Man)"}, {10, "Unknown Quality"}, {11, "Unknown Quality"},
                          {16, "PC Clock (Man)"},     {-1, "Timer Board"},     {0, "PC Clock"},
                          {1, "PC Clock (Net)"},      {13, "GPS 1 PPS"},       {6, "Vespron (Net)"},
                          {31, "Timer Board (Man)"}};
    for (const Case& c : cases) EXPECT_STREQ(quality(c.code), c.name) << c.code;

    auto setZone = Api().Get<decltype(&::timeSetTimeZoneString)>("timeSetTimeZoneString");
    auto getZone = Api().Get<decltype(&::timeGetTimeZoneString)>("timeGetTimeZoneString");
    auto getLocal = Api().Get<decltype(&::timeGetLocalString)>("timeGetLocalString");
    auto setFlag = Api().Get<decltype(&::timeSetDisplayFlag)>("timeSetDisplayFlag");
    auto setOffset = Api().Get<decltype(&::timeSetLocalOffset)>("timeSetLocalOffset");
    auto getOffset = Api().Get<decltype(&::timeGetLocalOffset)>("timeGetLocalOffset");
    auto toDisplay = Api().Get<decltype(&::timeUTCtoDisplay)>("timeUTCtoDisplay");
    // Filled with x, so a missing terminator would show up in the string comparisons. Three
    // characters and the terminator fill it exactly.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    int length = -1;
    getLocal(&length, buffer);
    // Expects the text a new record starts with, so nothing may set the zone in this record
    // beforehand.
    EXPECT_STREQ(buffer, "LOC");
    setZone("ABCD");
    // Null changes nothing: the later reading still finds ABC, the first three characters of ABCD.
    setZone(nullptr);
    EXPECT_EQ(setFlag(0), 0);
    getZone(&length, buffer);
    EXPECT_STREQ(buffer, "UTC");
    EXPECT_EQ(length, 3);
    getLocal(&length, buffer);
    EXPECT_STREQ(buffer, "ABC");
    setZone("Z");
    getLocal(&length, buffer);
    EXPECT_STREQ(buffer, "Z");
    EXPECT_EQ(length, 1);
    getZone(nullptr, buffer);  // nothing happens
    setOffset(-5.5);
    EXPECT_EQ(getOffset(), -5.5);
    EXPECT_EQ(toDisplay(1e9), 1e9);
    EXPECT_EQ(setFlag(1), 1);
    // The offset is in hours: -5.5 * 3600 = -19800 seconds.
    EXPECT_EQ(toDisplay(1e9), 1e9 - 19800.0);
    getZone(&length, buffer);
    EXPECT_STREQ(buffer, "Z");
    // Flag and offset go back to zero, because the record outlives this test and is seen by the
    // others.
    setFlag(0);
    setOffset(0.0);
}

TEST(MasterClockTest, ResolutionVersionAndReadings) {
    auto isHighRes = Api().Get<decltype(&::timeIsHighRes)>("timeIsHighRes");
    auto version = Api().Get<decltype(&::timeVersion)>("timeVersion");
    auto getMaster = Api().Get<decltype(&::timeGetMaster)>("timeGetMaster");
    ASSERT_TRUE(isHighRes && version && getMaster);
    double resolution = 0.0;
    EXPECT_EQ(isHighRes(&resolution), 1);
    EXPECT_GT(resolution, 0.0);
    // A microsecond or better tells the high-resolution counter from the millisecond tick.
    EXPECT_LE(resolution, 1e-6);
    const std::string v = version();
    EXPECT_FALSE(v.empty());
    EXPECT_LE(v.size(), 19u);
    EXPECT_NE(v, "<unknown>") << "the library carries its version record";

    // The time lies in the middle of a day, so the few seconds until the readings cannot change
    // the date, the week or the day number, and those are compared exactly.
    ASSERT_EQ(Api().setMaster(1393245015.0), 1);  // 2024-02-29 12:30:15
    TimeMasterRecord r{};
    getMaster(&r);
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.month, 2);
    EXPECT_EQ(r.day, 29);
    EXPECT_EQ(r.dayOfYear, 60);
    EXPECT_EQ(r.week, 2303);
    EXPECT_EQ(r.mjd, 60369);
    // 390615 is four days (345600) plus 45015 seconds for 12:30:15. The clock is running, so
    // values in seconds get a window of 30.
    EXPECT_GE(r.secondsOfWeek, 390615);
    EXPECT_LT(r.secondsOfWeek, 390615 + 30);
    EXPECT_EQ(Api().Get<decltype(&::timeGetWeekNumber)>("timeGetWeekNumber")(), 2303);
    EXPECT_EQ(Api().Get<decltype(&::timeGetModJulianDay)>("timeGetModJulianDay")(), 60369);
    EXPECT_EQ(Api().Get<decltype(&::timeGetJulianDay)>("timeGetJulianDay")(), 60);
    const double sod = Api().Get<decltype(&::timeGetSecondsOfDay)>("timeGetSecondsOfDay")();
    EXPECT_GE(sod, 45015.0);
    EXPECT_LT(sod, 45045.0);
    int d = 0, m = 0, y = 0;
    Api().Get<decltype(&::timeGetDMY)>("timeGetDMY")(&d, &m, &y);
    // Packs the date into one number: 29 * 10000 + 2 * 100 + 24 = 290224.
    EXPECT_EQ(d * 10000 + m * 100 + y % 100, 290224);
}

// Runs in a child with its own object root, so the clock without a counter does not touch the
// record the other tests use.
TEST(MasterClockTest, WithoutTheHighResolutionCounterTheTickCountRunsTheClock) {
    const std::string root = "/dev/shm/orvek-test-" + UniqueName("nocounter");
    auto child =
        SpawnChild("TimeChild.Main", ChildEnv("no-counter", {"ORVEK_OBJECT_ROOT=" + root, "ORVEK_TIME_NO_COUNTER=1"}));
    EXPECT_EQ(WaitChild(child), 0);
    std::filesystem::remove_all(root);
}

TEST(MasterClockTest, DeletedFunctionsOnlyWarn) {
    // The variable names a file in which the warnings are looked up afterwards, so the test can
    // check their text.
    const std::string record = TempFile("boxes");
    ::setenv("ORVEK_MSGBOX_RECORD", record.c_str(), 1);
    const double before = Api().getSeconds();
    EXPECT_EQ(Api().Get<decltype(&::timeGetPcTime)>("timeGetPcTime")(), 0.0);
    Api().Get<decltype(&::timeSetPcTime)>("timeSetPcTime")(1.5e9);
    Api().Get<decltype(&::timeInitMasterFromPC)>("timeInitMasterFromPC")();
    ::unsetenv("ORVEK_MSGBOX_RECORD");
    const std::string text = ReadFile(record);
    // The doubled backslash stands for a backslash and the letter n, so the line break inside the
    // message is expected in escaped form.
    EXPECT_NE(text.find("WARNING|Function 'timeGetPcTime'\\nhas been deleted from TIME.DLL"), std::string::npos);
    EXPECT_NE(text.find("WARNING|Function 'timeSetPcTime'\\nhas been deleted from TIME.DLL"), std::string::npos);
    EXPECT_NE(text.find("WARNING|Function 'timeInitMasterFromPC'\\nhas been deleted from TIME.DLL"), std::string::npos);
    // The clock ran on during the calls, so it may differ by less than a second; the 1.5e9 passed
    // above would show as a jump if it had been taken.
    EXPECT_LT(std::fabs(Api().getSeconds() - before), 1.0) << "the master was not touched";
    std::filesystem::remove(record);
}

}  // namespace
}  // namespace orvek::time::test
