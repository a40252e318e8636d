// The time service's settings file and its dispatch of received messages, over the real time library.
#include "time_app.hpp"

#include "testing/read_only_folder.hpp"

#include "platform/clock.hpp"
#include "platform/ini_file.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvek::timesvc {
namespace {

// The library is loaded on first use and shared by the tests of this process. Its offsets, UTC
// parameters and master time therefore carry over from one test to the next, and a test has to set
// or check the state it relies on.
TimeLibrary& Library() {
    static TimeLibrary* lib = [] {
        ::setenv("ORVEK_TIME_AUTOSTART", "0", 1);
        // The object is never deleted, so its entry points stay usable until the process ends,
        // whatever the order in which statics are destroyed.
        auto* l = new TimeLibrary();
        std::string why;
        EXPECT_TRUE(l->Load(&why)) << why;
        return l;
    }();
    return *lib;
}

// Stands in for the message broker: each message sent is recorded and reported as delivered, so a
// test can inspect what the application published without a network.
class FakeBroker : public BrokerPort {
public:
    struct Sent {
        std::string message, subKey;
        std::vector<unsigned char> data;
    };
    std::vector<Sent> sent;
    bool Send(const char* message, const char* subKey, const void* data, std::uint32_t length) override {
        const auto* p = static_cast<const unsigned char*>(data);
        // The bytes are copied, so the record does not depend on the sender's buffer after the
        // call. A null sub-key is recorded as empty text.
        sent.push_back({message, subKey ? subKey : "", std::vector<unsigned char>(p, p + length)});
        return true;
    }
    double TimeOfLastMessage() override { return 0.0; }
    bool Gone() override { return false; }
};

// A file that does not exist reads as empty text, so a search in the result fails instead of the
// read itself.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The span only views the value's own bytes and copies nothing, so the value has to outlive the
// delivery it is passed to.
template <typename T>
std::span<const std::uint8_t> Bytes(const T& v) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&v), sizeof v);
}

// Each test works in a folder named after the process id and the test, so parallel runs do not
// meet in one TIME.INI. The PC clock is replaced by a fake for the length of the test, which keeps
// the machine's own clock from being set.
class TimeAppTest : public ::testing::Test {
protected:
    std::string dir =
        (std::filesystem::temp_directory_path() / ("timesvc-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            .string();
    std::string ini = dir + "/TIME.INI";
    FakeBroker broker;
    FakePcClock pcClock;
    PcClock* realClock = nullptr;

    void SetUp() override {
        ASSERT_NE(Library().timeGetSeconds, nullptr);
        std::filesystem::create_directories(dir);
        // The call returns the clock in use until now. TearDown puts it back, before the fixture
        // and its fake are destroyed.
        realClock = set_pc_clock_for_testing(&pcClock);
    }
    void TearDown() override {
        set_pc_clock_for_testing(realClock);
        std::filesystem::remove_all(dir);
    }
    TimeSettingsFile File() const { return TimeSettingsFile(ini, "TIME", "1.00.00"); }
    // The application believes it runs on "hostA": messages delivered with that host name are
    // local, those with another name are remote.
    CTimeApp MakeApp() { return CTimeApp(Library(), broker, File(), "hostA"); }
};

// The fixed time stamped into written files. Its single-digit month and second show that the
// creation line is not padded: "29/2/2024  12:30:5".
TimeMasterRecord LeapDay() {
    TimeMasterRecord m{};
    m.day = 29;
    m.month = 2;
    m.year = 2024;
    m.hour = 12;
    m.minute = 30;
    m.second = 5;
    return m;
}

TEST_F(TimeAppTest, SettingsFileDefaultsWithoutAFile) {
    const TimeSettingsFile f = File();
    const UtcParameterBlock utc = f.ReadUtc();
    EXPECT_EQ(utc.A0, 0.0);
    EXPECT_EQ(utc.A1, 0.0);
    EXPECT_EQ(utc.DTLS, 18.0) << "GPS-UTC since 2017";
    EXPECT_EQ(utc.DTLSF, 0.0);
    EXPECT_EQ(utc.WNt, 0);
    // The argument is the system zone's offset, used as long as the file does not override it.
    const LocalSettings local = f.ReadLocal(2.0);
    EXPECT_EQ(local.override_, 0);
    EXPECT_EQ(local.offsetHours, 2.0) << "without override the zone's offset";
    EXPECT_EQ(local.displayLocal, 0);
    EXPECT_EQ(local.zone, "LOC");
    EXPECT_EQ(f.ReadView().concise, 0);
    EXPECT_EQ(f.ReadView().dialogBox, 1);
    EXPECT_EQ(f.ReadPcClockMode(), 0);
    const SourceSettings source = f.ReadSource();
    EXPECT_EQ(source.manual, 0);
    EXPECT_EQ(source.source, "");
    EXPECT_EQ(source.minimum, 0);
    EXPECT_FALSE(std::filesystem::exists(ini)) << "reading writes nothing";
}

TEST_F(TimeAppTest, SettingsFileRoundTripKeepsEveryValueAndTheFormats) {
    const TimeSettingsFile f = File();
    // The figures survive the six decimals of the file's number format without loss, which the
    // bytewise comparison below depends on.
    UtcParameterBlock utc{1.5e-9, -2.25e-15, 18.0, 405504.0, 18.0, 2200, 1929, 7};
    EXPECT_EQ(f.WriteUtc(utc, LeapDay()), 0);
    EXPECT_EQ(f.WriteLocal(LocalSettings{5.75, 1, 1, "NPT"}, LeapDay()), 0);
    EXPECT_EQ(f.WriteView(ViewSettings{1, 0}, LeapDay()), 0);
    EXPECT_EQ(f.WritePcClockMode(2, LeapDay()), 0);
    EXPECT_EQ(f.WriteSource(SourceSettings{1, "13 GPS 1 PPS PPS", 5, ""}, LeapDay()), 0);

    const UtcParameterBlock back = f.ReadUtc();
    // Comparing bytes demands that each number reads back as exactly the same double, not merely a
    // close one: 1.5e-9 is written as 1.500000e-09 and returns unchanged.
    EXPECT_EQ(std::memcmp(&back, &utc, sizeof utc), 0);
    const LocalSettings local = f.ReadLocal(0.0);
    EXPECT_EQ(local.offsetHours, 5.75) << "quarter-hour zones survive";
    EXPECT_EQ(local.override_, 1);
    EXPECT_EQ(local.displayLocal, 1);
    EXPECT_EQ(local.zone, "NPT");
    EXPECT_EQ(f.ReadView().concise, 1);
    EXPECT_EQ(f.ReadView().dialogBox, 0);
    EXPECT_EQ(f.ReadPcClockMode(), 2);
    EXPECT_EQ(f.ReadSource().source, "13 GPS 1 PPS PPS");
    EXPECT_EQ(f.ReadSource().minimum, 5);
    EXPECT_EQ(f.ReadSource().manual, 1);

    const std::string text = ReadAll(ini);
    // These are searched as pieces of the text, wherever they stand. The order of sections is
    // checked separately, for the first two only.
    for (const char* line : {"[TIME]",
                             "VersionNumber=1.00.00",
                             "INIfileCreated=29/2/2024  12:30:5  UTC",
                             "[UTC]",
                             "A0=1.500000e-09",
                             "A1=-2.250000e-15",
                             "DTLS=18.000000",
                             "TOT=405504.000000",
                             "WNt=2200",
                             "WNLSF=1929",
                             "DN=7",
                             "[LOCAL]",
                             "Offset=5.7500",
                             "Override=1",
                             "TimeZoneString=NPT",
                             "[VIEW]",
                             "Concise=1",
                             "DialogBox=0",
                             "[PCCLOCK]",
                             "UpdatePcClock=2",
                             "[SOURCE]",
                             "Manual=1",
                             "Source=13 GPS 1 PPS PPS",
                             "Minimum=5"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_LT(text.find("[TIME]"), text.find("[UTC]")) << "the version keys are written first";
    // One decimal is used where it holds the value exactly; quarter hours get four, since 12.75
    // with one decimal would be rounded and lost on the next read.
    EXPECT_EQ(FormatOffsetHours(-5.5), "-5.5");
    EXPECT_EQ(FormatOffsetHours(1.0), "1.0");
    EXPECT_EQ(FormatOffsetHours(12.75), "12.7500");
}

TEST_F(TimeAppTest, BadValuesInTheFileFallBackToDefaults) {
    // Three kinds of bad value are mixed here: text that is no number, a number that is not
    // finite, and numbers outside their range.
    std::ofstream(ini) << "[UTC]\nDTLS=abc\nA0=nan\n[SOURCE]\nMinimum=99\n[PCCLOCK]\nUpdatePcClock=7\n"
                          "[LOCAL]\nOverride=1\nOffset=junk\n";
    const TimeSettingsFile f = File();
    EXPECT_EQ(f.ReadUtc().DTLS, 18.0);
    EXPECT_EQ(f.ReadUtc().A0, 0.0);
    // A Minimum above the range is limited to 16, the highest entry, whereas the clock mode 7
    // below goes back to 0.
    EXPECT_EQ(f.ReadSource().minimum, 16);
    EXPECT_EQ(f.ReadPcClockMode(), 0);
    // The override flag alone is not enough: with an unreadable offset the zone's 3.0 is taken.
    EXPECT_EQ(f.ReadLocal(3.0).offsetHours, 3.0);
}

TEST_F(TimeAppTest, ReadSettingsHandsLocalTimeAndLeapSecondsToTheLibrary) {
    std::ofstream(ini) << "[LOCAL]\nOverride=1\nOffset=-5.5\nDisplayLocal=0\nTimeZoneString=ESTX\n";
    CTimeApp app = MakeApp();
    app.ReadSettings(1.0);
    // The getter is looked up by name in the loaded library, so the check sees what the library
    // itself holds and not the application's copy.
    auto getOffset =
        reinterpret_cast<decltype(&::timeGetLocalOffset)>(find_symbol(Library().handle, "timeGetLocalOffset"));
    // The file's override wins over the zone offset of 1.0 given to ReadSettings.
    EXPECT_EQ(getOffset(), -5.5);
    EXPECT_EQ(app.Local().zone, "UTC") << "the zone text reads UTC while local display is off";
    // Room for three letters and the closing zero, which is why "ESTX" comes back as "EST".
    char zone[4];
    int length = 0;
    Library().timeGetLocalString(&length, zone);
    EXPECT_STREQ(zone, "EST");
    // Without TIME.INI's UTC section DTLS is 18, GPS-UTC since 2017: a GPS-scale update loses 18 s.
    EXPECT_EQ(Library().timeGetUtcOffset(), 18);
    TimeUpdateBody u{1.4e9, 9, 0, 1, 0};
    app.HandleDelivery(kValueTimeUpdate, "hostA", "RAW", Bytes(u));
    ASSERT_EQ(app.Steering().Sources().size(), 1u);
    EXPECT_EQ(app.Steering().Sources()[0].lastSourceTime, 1.4e9 - 18);
    // Parameters from the receiver change that, and are kept in TIME.INI.
    UtcParameterBlock p{0.0, 0.0, 17.0, 0.0, 18.0, 1920, 1929, 7};
    app.HandleDelivery(kValueGpsUtcParams, "hostA", "GPS", Bytes(p));
    EXPECT_EQ(Library().timeGetUtcOffset(), 17);
    EXPECT_EQ(File().ReadUtc().DTLS, 17.0);
    // and a stored value is what the next start takes, whatever the default.
    UtcParameterBlock other{};
    // The shared library is first moved to a third value, 5. The 17 found after the second start
    // can then only have come from the file, not from what the library still held.
    other.DTLS = 5;
    Library().timeSetUtc(&other);
    CTimeApp again = MakeApp();
    again.ReadSettings(1.0);
    EXPECT_EQ(Library().timeGetUtcOffset(), 17);
}

TEST_F(TimeAppTest, ADaylightChangeGivesTheLibraryTheNewOffsetUnlessOverridden) {
    auto getOffset =
        reinterpret_cast<decltype(&::timeGetLocalOffset)>(find_symbol(Library().handle, "timeGetLocalOffset"));
    {
        // The block ends this application before the file is written, so the second one starts
        // from the override.
        CTimeApp app = MakeApp();
        app.ReadSettings(1.0);
        EXPECT_EQ(getOffset(), 1.0);
        // The same offset as before is no change. The return value tells whether the zone moved,
        // and nothing about whether the library was given a new offset.
        EXPECT_FALSE(app.OnTimeChange(1.0));
        EXPECT_TRUE(app.OnTimeChange(2.0));
        EXPECT_EQ(getOffset(), 2.0);
    }
    std::ofstream(ini) << "[LOCAL]\nOverride=1\nOffset=5.5\n";
    CTimeApp app = MakeApp();
    app.ReadSettings(1.0);
    // The zone did change, so the answer is true even though the override keeps the library at
    // 5.5.
    EXPECT_TRUE(app.OnTimeChange(2.0));
    EXPECT_EQ(getOffset(), 5.5) << "an overridden offset stays";
}

TEST_F(TimeAppTest, LocalOffsetFollowsTheSystemTimeZoneDatabase) {
    const char* saved = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    struct Case {
        const char* tz;
        double hours;
    };
    // POSIX counts offsets positive to the west, so "-5:45" stands for 5.75 hours east and "3:30"
    // for -3.5. None of the three has a daylight rule, so the results hold on every date.
    for (const Case c : {Case{"UTC0", 0.0}, Case{"<+0545>-5:45", 5.75}, Case{"<-0330>3:30", -3.5}}) {
        ::setenv("TZ", c.tz, 1);
        EXPECT_EQ(SystemZoneOffsetHours(), c.hours) << c.tz;
    }
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    const double cet = SystemZoneOffsetHours();
    // This zone has a daylight rule, so the right answer depends on the date the test runs.
    EXPECT_TRUE(cet == 1.0 || cet == 2.0) << cet;
    if (saved) ::setenv("TZ", keep.c_str(), 1);
    else ::unsetenv("TZ");
    // The C library caches the zone; this makes it read the restored variable.
    tzset();
}

TEST_F(TimeAppTest, ReceivedMessagesAreCheckedBeforeUse) {
    // Together with the local hostA, this sets up the kinds of sender used below: hostB and hostD
    // are listed, hostC is not.
    std::ofstream(ini) << "[SOURCE]\nRemoteHosts=hostB, hostD\n";
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    const TimeUpdateBody good{1.4e9, 12, 1, 1, 0};
    // An update body has 12 bytes, so these are one short and one too long.
    std::vector<std::uint8_t> shortBody(11, 0), longBody(13, 0);
    TimeUpdateBody badQuality = good;
    badQuality.Quality = static_cast<char>(0x80);
    TimeUpdateBody notFinite = good;
    notFinite.Time = INFINITY;

    struct Case {
        const char* what;
        std::uint32_t value;
        const char* host;
        std::string subKey;
        std::vector<std::uint8_t> data;
        bool taken;
    };
    // The bytes are copied into a vector, so each case in the table owns its data and may have any
    // length.
    auto bytes = [](const auto& v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        return std::vector<std::uint8_t>(p, p + sizeof v);
    };
    // Each block differs from the valid one in a single field, so a refusal can be traced to that
    // field.
    UtcParameterBlock halfLeap{0.0, 0.0, 18.5, 0.0, 18.0, 0, 0, 0};
    UtcParameterBlock hugeA0{5.0, 0.0, 18.0, 0.0, 18.0, 0, 0, 0};
    UtcParameterBlock fine{0.0, 0.0, 18.0, 0.0, 18.0, 0, 0, 0};
    std::vector<std::uint8_t> utc53 = bytes(fine);
    // One byte more than the 52 of a valid block: the size has to match exactly, not just be
    // sufficient.
    utc53.push_back(0);
    const Case cases[] = {
        {"an update of 11 bytes", kValueTimeUpdate, "hostA", "GPS", shortBody, false},
        {"an update of 13 bytes", kValueTimeUpdate, "hostA", "GPS", longBody, false},
        {"quality byte 0x80", kValueTimeUpdate, "hostA", "GPS", bytes(badQuality), false},
        {"a time that is not finite", kValueTimeUpdate, "hostA", "GPS", bytes(notFinite), false},
        {"a sub-key too long for a source key", kValueTimeUpdate, "hostA", std::string(120, 's'), bytes(good), false},
        {"this service's own network re-send", kValueTimeUpdate, "hostA", kSubKeyNetwork, bytes(good), false},
        {"a network update of a host not listed", kValueTimeUpdate, "hostC", kSubKeyNetwork, bytes(good), false},
        {"a network update of a listed host", kValueTimeUpdate, "hostB", kSubKeyNetwork, bytes(good), true},
        {"a local update", kValueTimeUpdate, "hostA", "GPS", bytes(good), true},
        {"GPS-UTC parameters of 53 bytes", kValueGpsUtcParams, "hostA", "GPS", utc53, false},
        {"half a leap second", kValueGpsUtcParams, "hostA", "GPS", bytes(halfLeap), false},
        {"an A0 of 5 s", kValueGpsUtcParams, "hostA", "GPS", bytes(hugeA0), false},
        {"parameters of a host not listed", kValueGpsUtcParams, "hostC", "GPS", bytes(fine), false},
        {"parameters of a listed host", kValueGpsUtcParams, "hostD", "GPS", bytes(fine), true},
        {"a fixing command of 15 bytes", kValueFixing, "hostA", "", std::vector<std::uint8_t>(15, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int dropped = app.DroppedMessages();
        const std::size_t sources = app.Steering().Sources().size();
        app.HandleDelivery(c.value, c.host, c.subKey, c.data);
        if (c.value == kValueTimeUpdate) {
            // An accepted update shows as a new source. That works because the two accepted ones
            // have different keys; a repeated key would update its source and leave the count as
            // it was.
            EXPECT_EQ(app.Steering().Sources().size() > sources, c.taken);
        } else {
            // GPS-UTC and fixing messages create no source, so here the count of dropped messages
            // tells whether one was taken.
            EXPECT_EQ(app.DroppedMessages() == dropped, c.taken);
        }
    }
    // The same sub-key "Network" from another host is a source of its own.
    EXPECT_EQ(app.Steering().Sources()[0].key, "12 GPS 1 PPS Network hostB");
}

// Builds a control message: a 16-byte head with the command bits at offset 8 and the client id at
// 12, followed by the list of program names. The first eight bytes stay zero.
std::vector<std::uint8_t> Control(std::uint32_t bits, std::uint32_t client, const std::string& programs) {
    std::vector<std::uint8_t> d(16, 0);
    std::memcpy(d.data() + 8, &bits, 4);
    std::memcpy(d.data() + 12, &client, 4);
    d.insert(d.end(), programs.begin(), programs.end());  // no zero byte: the list ends with the data
    return d;
}

TEST_F(TimeAppTest, ControlCommandsActOnlyForThisServiceFromThisPc) {
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    app.SetClientId(7);
    // Bit 0x8 makes the service write its settings file, so the presence of that file shows
    // whether a command was obeyed. Bit 0x2 asks for the exit.
    app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x3 | 0x8, 8, "TIME"));
    EXPECT_FALSE(app.QuitRequested());
    EXPECT_FALSE(std::filesystem::exists(ini)) << "another client id changes nothing";
    app.HandleDelivery(kValueVeltrixControl, "hostB", "", Control(0x8, 7, "TIME"));
    EXPECT_FALSE(std::filesystem::exists(ini)) << "not from another PC";
    // "TIMER" begins with this program's name, so a comparison of the first letters only would
    // wrongly accept it.
    app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x8, 7, "NAVLINK,TIMER"));
    EXPECT_FALSE(std::filesystem::exists(ini)) << "the list must name this program as a whole";
    // The name matches in lower case, after a blank and with ".exe" at its end. This is the first
    // command here that is obeyed.
    app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x8, 7, "navlink, time.exe"));
    EXPECT_NE(ReadAll(ini).find("VersionNumber=1.00.00"), std::string::npos);
    // The exit asks first; the answer is No without a box to ask.
    app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x2, 7, "TIME"));
    EXPECT_FALSE(app.QuitRequested());
}

TEST_F(TimeAppTest, ExitCommandEndsTheServiceOnlyWhenConfirmed) {
    const std::string script = dir + "/answers";
    // The script answers Yes to the exit question. The No in the first block can therefore only
    // come from DialogBox=0, not from a missing answer.
    std::ofstream(script) << "TIME|Exit TIME=>IDYES\n";
    ::setenv("ORVEK_MSGBOX_SCRIPT", script.c_str(), 1);
    {
        std::ofstream(ini) << "[VIEW]\nDialogBox=0\n";
        CTimeApp app = MakeApp();
        app.ReadSettings(0.0);
        app.SetClientId(7);
        app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x2, 7, "TIME"));
        EXPECT_FALSE(app.QuitRequested()) << "DialogBox 0 answers No";
    }
    // Without the file DialogBox returns to its default of 1, so the question is asked and the
    // scripted Yes counts.
    std::filesystem::remove(ini);
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    app.SetClientId(7);
    app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x2, 7, "TIME"));
    EXPECT_TRUE(app.QuitRequested());
    ::unsetenv("ORVEK_MSGBOX_SCRIPT");
}

/// Counts what the application asks of its window.
class CountingWindow : public TimeWindowSink {
public:
    int refreshes = 0, restores = 0;
    void SourceAdded(const std::string&, int) override {}
    void SourceUpdated(const std::string&, double, bool) override {}
    void SourceRemoved(const std::string&) override {}
    void Refresh() override { ++refreshes; }
    void ShowSourceMode(bool) override {}
    void Restore() override { ++restores; }
};

TEST_F(TimeAppTest, NewGpsUtcParametersAndTheRestoreCommandReachTheWindow) {
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    app.SetClientId(7);
    CountingWindow window;
    app.SetWindow(&window);
    const UtcParameterBlock block{1e-9, 0.0, 18.0, 405504.0, 18.0, 2300, 2300, 7};
    app.HandleDelivery(kValueGpsUtcParams, "hostA", "GPS", Bytes(block));
    // The parameters arrive in one message and must cause exactly one refresh.
    EXPECT_EQ(window.refreshes, 1) << "the UTC page shows the new block";
    EXPECT_EQ(app.Utc().WNt, 2300);
    EXPECT_EQ(Library().timeGetUtcOffset(), 18);
    app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x1, 8, "TIME"));
    // The client id has to match for the restore bit 0x1 as well: the same command with id 8 does
    // nothing, with id 7 it restores the window once.
    EXPECT_EQ(window.restores, 0) << "another client id";
    app.HandleDelivery(kValueVeltrixControl, "hostA", "", Control(0x1, 7, "TIME"));
    EXPECT_EQ(window.restores, 1);
    // The window was declared after the application and is destroyed before it, so it is detached
    // while both still exist.
    app.SetWindow(nullptr);
}

// A settings file (or log) in a folder that cannot be written: the service goes on with what it
// holds, says so once for each file (a log line and a message box), and the files keep their text.
TEST_F(TimeAppTest, AFileThatCannotBeWrittenIsReportedOnceAndKeepsWhatItHeld) {
    // The comment line and the Minimum entry are not touched by the changes below. They show
    // whether a write, failed or successful, keeps the rest of the file.
    const std::string before = "; the crew's settings\n[VIEW]\nConcise=0\nDialogBox=1\n[SOURCE]\nMinimum=5\n";
    std::ofstream(ini) << before;
    std::ofstream(dir + "/TIME.LOG") << "2024/02/29 12:30:05.000 an old line\n";
    const std::string oldLog = ReadAll(dir + "/TIME.LOG");
    // The record of message boxes lies outside the test folder, because that folder is about to
    // become read-only.
    const std::string boxes = std::filesystem::temp_directory_path() / ("timesvc-boxes-" + std::to_string(::getpid()));
    std::filesystem::remove(boxes);
    ::setenv("ORVEK_MSGBOX_RECORD", boxes.c_str(), 1);
    ::setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
    ::setenv("ORVEK_SYSLOG", "0", 1);  // the lines stay on standard error, off the machine's log
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    testing::ReadOnlyFolder readOnly(dir);
    // Some accounts, such as root, can write regardless of the folder's permissions; the failure
    // cannot be provoked there.
    if (!readOnly.Made()) GTEST_SKIP() << "the folder cannot be made read-only here";

    ::testing::internal::CaptureStderr();
    // Three changes follow that each want to write TIME.INI: the view, the clock mode and the
    // GPS-UTC block. All fail, yet only the first may be reported.
    app.SetConcise(true);
    app.SetPcClockMode(1);
    const UtcParameterBlock block{1e-9, 0.0, 18.0, 405504.0, 18.0, 2300, 2300, 7};
    app.HandleDelivery(kValueGpsUtcParams, "hostA", "GPS", Bytes(block));
    app.Log("a line of its own");
    const std::string said = ::testing::internal::GetCapturedStderr();
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(said, "TIME: Unable to write TIME.INI " + ini), 1) << said;
    EXPECT_EQ(count(said, "TIME: Unable to write TIME.LOG " + dir + "/TIME.LOG"), 1) << said;
    // The failing log file does not silence the log: the line is still said once on standard
    // error.
    EXPECT_EQ(count(said, "TIME: a line of its own"), 1) << "the log's lines still go to standard error";
    EXPECT_EQ(app.Utc().WNt, 2300) << "the service goes on with what it was given";
    EXPECT_EQ(app.View().concise, 1);
    // One message waits for each file, settings and log. They are only queued at the time of
    // failure and shown when ShowPendingMessages is called, which empties the queue.
    ASSERT_EQ(app.PendingMessages().size(), 2u);
    app.ShowPendingMessages();
    EXPECT_TRUE(app.PendingMessages().empty());
    const std::string shown = ReadAll(boxes);
    // The record keeps each box on one line, with the line break inside the text written as a
    // backslash and an n.
    EXPECT_EQ(count(shown, "TIME|Unable to write TIME.INI\\n" + ini), 1) << shown;
    EXPECT_EQ(count(shown, "TIME|Unable to write TIME.LOG\\n" + dir + "/TIME.LOG"), 1) << shown;
    EXPECT_EQ(ReadAll(ini), before) << "nothing that was in the file is lost";
    EXPECT_EQ(ReadAll(dir + "/TIME.LOG"), oldLog);

    // Writable again, the next change is written; a later failure is reported anew.
    readOnly.Release();
    // This write succeeds, which also ends the period in which further failures of the settings
    // file stay unreported.
    app.SetConcise(false);
    EXPECT_EQ(File().ReadView().concise, 0);
    EXPECT_EQ(File().ReadSource().minimum, 5);
    EXPECT_NE(ReadAll(ini).find("; the crew's settings"), std::string::npos);
    EXPECT_TRUE(app.PendingMessages().empty());
    {
        testing::ReadOnlyFolder again(dir);
        ASSERT_TRUE(again.Made());
        app.SetConcise(true);
        // After the success in between, the same failure counts as new and queues one message
        // again.
        EXPECT_EQ(app.PendingMessages().size(), 1u) << "the settings file's failure, reported again";
    }
    ::unsetenv("ORVEK_MSGBOX_RECORD");
    ::unsetenv("ORVEK_MSGBOX_SCRIPT");
    ::unsetenv("ORVEK_SYSLOG");
    std::filesystem::remove(boxes);
}

// The cases run in order on one application, and some results depend on the state left by the case
// before.
TEST_F(TimeAppTest, FixingCommands) {
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    struct Case {
        std::uint32_t validity, state;
        bool fixing;
    };
    // With validity 0 the message changes nothing. Otherwise 0x8 turns fixing on, 0x20 without 0x8
    // turns it off, and a state with neither bit leaves it: {1, 0} gives false after false, and
    // true after {1, 0x8}.
    const Case cases[] = {{0, 0x8, false}, {1, 0x28, true}, {0, 0x20, true}, {1, 0x20, false},
                          {1, 0, false},   {1, 0x8, true},  {1, 0, true}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> d(16, 0);
        std::memcpy(d.data() + 8, &c.validity, 4);
        std::memcpy(d.data() + 12, &c.state, 4);
        app.HandleDelivery(kValueFixing, "hostB", "", d);
        EXPECT_EQ(app.Steering().Fixing(), c.fixing) << c.validity << " " << c.state;
    }
}

// The library entry is a plain function pointer, which cannot carry a captured variable, so the
// count it returns is a global.
int g_attached = 1;
int AttachedForTest() { return g_attached; }

TEST_F(TimeAppTest, EndsOnceEveryOtherProcessHasDetached) {
    // This is a copy, so the replaced entry does not reach the other tests that share the library.
    TimeLibrary lib = Library();  // the real entry points, with the attach count under the test's control
    lib.timeAttachedProcesses = &AttachedForTest;
    {
        CTimeApp alone(lib, broker, File(), "hostA");
        alone.ReadSettings(0.0);
        g_attached = 1;
        // A count of 1 does not end the service by itself; another process must have been seen
        // first.
        for (int i = 0; i < 3; ++i) alone.OnTimer1();
        EXPECT_FALSE(alone.QuitRequested()) << "started by hand with nobody else: it waits for the first";
    }
    CTimeApp app(lib, broker, File(), "hostA");
    app.ReadSettings(0.0);
    // The count falls from 3 to 2 on the way: one process leaving is no reason to end while
    // another remains.
    for (int count : {2, 3, 2}) {
        g_attached = count;
        app.OnTimer1();
        EXPECT_FALSE(app.QuitRequested()) << count;
    }
    g_attached = 1;  // only the service itself is left (the others detached or were killed)
    app.OnTimer1();
    EXPECT_TRUE(app.QuitRequested());
}

TEST_F(TimeAppTest, ThePcClockStepsTheLibrarysMasterOnItsThirdSecond) {
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    // The master starts 100 seconds behind the PC clock, so the size and sign of the step are
    // known: +100.
    ASSERT_EQ(Library().timeSetMaster(app.GetPcClockSeconds() - 100.0), 1);
    // Collects the jump sizes from the recorded messages, skipping other kinds. The body is copied
    // out with memcpy because the byte buffer need not be aligned for it.
    auto jumps = [&] {
        std::vector<double> out;
        for (const auto& m : broker.sent) {
            if (m.message != kMsgTimeJump) continue;
            TimeJumpBody j;
            EXPECT_EQ(m.data.size(), sizeof j);
            std::memcpy(&j, m.data.data(), sizeof j);
            out.push_back(j.Jump);
        }
        return out;
    };
    for (int i = 0; i < 3; ++i) app.OnSecondTick();
    EXPECT_EQ(app.Steering().SelectedKey(), "0 PC Clock local");
    EXPECT_NEAR(Library().timeGetSeconds(), app.GetPcClockSeconds(), 1.0);
    const std::vector<double> step = jumps();
    // Three ticks, but a single jump: the master is stepped once and not on every second.
    ASSERT_EQ(step.size(), 1u);
    EXPECT_NEAR(step[0], 100.0, 1.0);
    // The step takes the master to the PC clock's reading as it came in; the next second catches
    // up the time its processing took (the settings file was written on the way).
    app.OnSecondTick();
    EXPECT_NEAR(Library().timeGetSeconds(), app.GetPcClockSeconds(), 0.05);
}

// A settings folder that cannot be made (a home that cannot be written) is named with its reason,
// not as a file that is missing.
TEST_F(TimeAppTest, ASettingsFolderThatCannotBeMadeIsNamedWithItsReason) {
    // Two levels are missing here, ".config" and "orvek", and with the test folder read-only
    // neither can be created.
    const std::string folder = dir + "/.config/orvek";
    ::setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
    ::setenv("ORVEK_SYSLOG", "0", 1);
    CTimeApp app(Library(), broker, TimeSettingsFile(folder + "/TIME.INI", "TIME", "1.00.00"), "hostA");
    testing::ReadOnlyFolder readOnly(dir);
    if (!readOnly.Made()) GTEST_SKIP() << "the folder cannot be made read-only here";
    ::testing::internal::CaptureStderr();
    // Any change of a setting will do; it is what triggers the attempt to write, and with it to
    // make the folder.
    app.SetConcise(true);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        said.find("TIME: Unable to write TIME.INI " + folder + "/TIME.INI: its folder " + folder + " cannot be made: "),
        std::string::npos)
        << said;
    // Had the write gone ahead without its folder, the system would have reported a missing file
    // and hidden the real cause.
    EXPECT_EQ(said.find("No such file or directory"), std::string::npos) << said;
}

// The first source of a master that still counts from its zero sets it: the log says so, with no
// jump of some billion seconds.
TEST_F(TimeAppTest, TheLogSaysTheFirstSourceSetTheMasterFromItsZero) {
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    // The library is shared, so this stops the test at once if its master has already been set;
    // the text checked below would not appear then.
    ASSERT_LT(Library().timeGetSeconds(), 86400.0) << "a master no source has set";
    // The PC clock is taken as a source on its third second, so three ticks are needed before it
    // sets the master.
    for (int i = 0; i < 3; ++i) app.OnSecondTick();
    ASSERT_EQ(app.Steering().SelectedKey(), "0 PC Clock local");
    std::ifstream log(app.LogPath());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Master clock set to "), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(" by time source 0 PC Clock local"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("Master clock moved by"), std::string::npos) << text.str();
}

// A remote host's time may move this host's master clock; the service's log then names that
// source, and cuts a line at any control character a remote name brings.
TEST_F(TimeAppTest, TheLogNamesTheSourceThatMovedTheMaster) {
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    // The master is first brought level with the PC clock, so the update an hour ahead is a jump
    // of 3600 s and not a first setting from zero.
    ASSERT_EQ(Library().timeSetMaster(app.GetPcClockSeconds()), 1);
    // The newline in the host name would start a line of its own if it were written to the log
    // unchanged.
    const std::string host = "hostB\nForged line";
    for (int i = 0; i < 2; ++i) {  // a new source's first update counts as a jump of its own
        // The time is taken anew in each round, so the update stays one hour ahead of the running
        // clock.
        TimeUpdateBody u{app.GetPcClockSeconds() + 3600.0, 12, 1, 1, 0};
        app.HandleDelivery(kValueTimeUpdate, host, kSubKeyNetwork, Bytes(u));
    }
    // The key keeps the newline as received. Only the log replaces it, with a blank, as the last
    // check shows.
    const std::string key = "12 GPS 1 PPS Network " + host;
    ASSERT_EQ(app.Steering().LastMove().key, key);
    EXPECT_NEAR(app.Steering().LastMove().jump, 3600.0, 1.0);
    EXPECT_NEAR(Library().timeGetSeconds(), app.GetPcClockSeconds() + 3600.0, 1.0);
    ASSERT_EQ(app.LogPath(), dir + "/TIME.LOG");
    std::ifstream log(app.LogPath());
    std::string line, moved;
    while (std::getline(log, line)) {
        EXPECT_NE(line.rfind("Forged", 0), 0u) << "a remote name cannot begin a line of its own";
        // The jump is the update's time less the master's when it came in, a little under the hour.
        const std::size_t at = line.find("Master clock moved by ");
        // The offset 22 is the length of "Master clock moved by ", so atof starts at the number
        // and stops at the first character after it. Moves of another size are passed over,
        // leaving the last one of about an hour.
        if (at != std::string::npos && std::abs(std::atof(line.c_str() + at + 22) - 3600.0) < 1.0) moved = line;
    }
    EXPECT_NE(moved.find("by time source 12 GPS 1 PPS Network hostB Forged line"), std::string::npos) << moved;
}

TEST_F(TimeAppTest, PcClockIsSetOnlyThroughThePlatformClock) {
    CTimeApp app = MakeApp();
    app.ReadSettings(0.0);
    // A quarter second is exact in binary, so the fraction brings no rounding of its own.
    const double target = 1.5e9 + 0.25;
    ASSERT_TRUE(app.SetPcClockSeconds(target));
    EXPECT_EQ(pcClock.setCount(), 1);
    // 315964800 is the Unix time of 1980-01-06, the zero of these time values. The clock therefore
    // receives 1500000000 + 315964800 = 1815964800, with no leap seconds added.
    EXPECT_EQ(pcClock.lastSet().tv_sec, static_cast<time_t>(1.5e9) + 315964800);
    EXPECT_NEAR(app.PcClockSeconds(), target, 0.5);
    EXPECT_FALSE(app.SetPcClockSeconds(1000.0)) << "a value before 1998 is refused";
    // The count is still 1, so the refused value was stopped before it reached the clock.
    EXPECT_EQ(pcClock.setCount(), 1);
}

}  // namespace
}  // namespace orvek::timesvc
