// Recorder and playback: a recording written through the per-turn cycle and read back from the
// file, appending, the recorder's states and damaged recordings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sensor/ui_services.hpp"
#include "sonar/config.hpp"
#include "sonar/recorder.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/sonar_services.hpp"

namespace {

// The pointer serves only as an identity: 0x7000 + n is non-null and differs for each n, but no
// object lives there, so it must not be dereferenced.
QWidget* fake_view(int n) { return reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x7000 + n)); }

// Stands in for the user: a message box is noted in `texts` and answered at once with `answer`,
// which a test sets before the turn that is to ask.
struct ScriptUi : orvek::sensor::UiServices {
    std::vector<std::string> texts;
    int answer = orvek::sensor::kIdNo;
    int message_box(const std::string& caption, const std::string& text, unsigned) override {
        // Caption and text are joined by "|", so a single comparison checks both.
        texts.push_back(caption + "|" + text);
        return answer;
    }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
};

std::string slurp(const std::filesystem::path& p) {
    // Binary mode keeps the bytes exact for the size and offset checks; a file that does not open
    // gives an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Low byte first, whatever the host's byte order: 400 (0x0190) becomes 0x90, 0x01. Bits above the
// 16th are dropped.
void put_u16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& s, uint32_t v) {
    put_u16(s, v & 0xFFFF);
    put_u16(s, v >> 16);
}
/// A ping record written by hand.
std::string ping_record(unsigned bearing, unsigned start, unsigned end, unsigned n, uint8_t level) {
    // The fields take 20 bytes (three of 4 and four of 2), so a full record with 400 samples is
    // the 420 bytes the size checks count on.
    std::string s;
    put_u32(s, 1);
    put_u32(s, 1700000000);
    put_u32(s, 0);
    put_u16(s, bearing);
    put_u16(s, start);
    put_u16(s, end);
    put_u16(s, n);
    // The count field above holds n as given, but at most 400 samples follow: n = 401 makes a
    // record that claims one sample more than it carries.
    s.append(std::min(n, 400u), static_cast<char>(level));
    return s;
}
// The leading byte 0x19 is 25, the length of the header text, which makes the whole header 26
// bytes.
const std::string kHeader = std::string(1, '\x19') + sonar::kRecordHeader;

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        dir =
            std::filesystem::temp_directory_path() / ("sonarcore-rec-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        sonar::set_profile_path((dir / "Benthix.ini").string());
        // The services keep using this fixture's member, so TearDown must unregister it before the
        // fixture is destroyed.
        orvek::sensor::set_ui(&ui);
        CSonarGr::s_nDisplayBits = 8;
    }
    // The sonars are locals of the test bodies and are gone by now, so none outlives the dialogs,
    // the profile path or the folder taken away here.
    void TearDown() override {
        orvek::sensor::set_ui(nullptr);
        sonar::set_profile_path("");
        std::filesystem::remove_all(dir);
    }
    // The configuration and link are adjusted after StartSensor. Simulation and link I/O are off
    // so that the line's samples come from record() or from a playback.
    std::unique_ptr<CSonar> make(int view) {
        auto s = std::make_unique<CSonar>();
        s->SetAddressId(const_cast<char*>(""));
        s->StartSensor(fake_view(view), nullptr);
        s->m_pCfg->m_bSimulate = 0;
        s->m_pLink->m_bIoEnabled = 0;
        return s;
    }
    /// Records k pings of levels 20, 21, ... at bearings 0, 8, 16, ...
    void record(CSonar& s, int k, int first = 0) {
        // `first` continues the series over several calls: record(s, 1, 3) writes one ping at
        // bearing 24 with level 23.
        for (int i = 0; i < k; ++i) {
            s.m_pLink->m_Line.m_nHeadBearing = static_cast<uint16_t>((first + i) * 8);
            std::memset(s.m_pLink->m_Line.m_Samples, 20 + first + i, sizeof s.m_pLink->m_Line.m_Samples);
            sonar::services().RecordPing(s);
        }
    }
    std::filesystem::path dir;
    ScriptUi ui;
};

}  // namespace

TEST_F(RecorderTest, RecordingIsWrittenAppendedAndPlayedBack) {
    const std::string file = (dir / "run.dat").string();
    {
        // The recording sonar lives only in this block; playback uses a second one, so what it
        // shows must come from the file.
        auto s = make(1);
        s->m_pCfg->m_nGain = 44;
        ASSERT_EQ(sonar::record_to(*s, file), 1);
        EXPECT_EQ(s->VCRStatus(), sonar::kVcrRecording);
        record(*s, 3);
        EXPECT_EQ(s->Recorder().m_nRecordCount, 3u);
        s->VCRStop();
        EXPECT_EQ(s->VCRStatus(), sonar::kVcrStopped);
        // Header, one configuration record, three ping records of 420 bytes.
        const std::string bytes = slurp(file);
        ASSERT_EQ(bytes.substr(0, 26), kHeader);
        // A configuration record starts with tag 0, a ping record with tag 1.
        EXPECT_EQ(bytes.substr(26, 8), std::string("\0\0\0\0\x06\0\0\0", 8));
        const std::size_t pings = 3 * 420;
        // What remains after the 26-byte header, the 4-byte tag and the pings is the
        // configuration's body. Its size varies with the texts it stores, hence the string lengths
        // in the check.
        const std::size_t config = bytes.size() - 26 - 4 - pings;
        // The recording's configuration block holds the version blocks only.
        EXPECT_EQ(config, 270u + s->m_strPositionInput.size() + s->m_strDepthInput.size() +
                              s->m_strHeadingInput.size() + s->m_pCfg->m_strServerKey.size());
        EXPECT_EQ(bytes.substr(bytes.size() - 420, 4), std::string("\x01\0\0\0", 4));

        // Recording again appends: one header, a new configuration record, more pings; a
        // setting changed while recording puts a configuration record before the next ping.
        ASSERT_EQ(sonar::record_to(*s, file), 1);
        record(*s, 1, 3);
        s->SetGain(45);
        record(*s, 1, 4);
        s->VCRStop();
        const std::string again = slurp(file);
        // The first header's text starts at offset 1, so a search from 2 passes it and would find
        // only a second header.
        EXPECT_EQ(again.find(sonar::kRecordHeader, 2), std::string::npos);
        // Two configuration records were added, one for reopening the file and one for the changed
        // gain, each with its 4-byte tag, plus two pings.
        EXPECT_EQ(again.size(), bytes.size() + 2 * (4 + config) + 2 * 420);
    }
    auto p = make(2);
    // Starting from 0, the gain can reach 45 only through the configuration records in the file.
    p->m_pCfg->m_nGain = 0;
    ASSERT_EQ(sonar::play_from(*p, file), 1);
    EXPECT_EQ(p->VCRStatus(), sonar::kVcrPlaying);
    p->m_pCfg->m_nRecorderState = sonar::kVcrFastForward;
    std::vector<uint8_t> levels;
    // Each turn yields one ping; the configuration records between them use up no turn of their
    // own.
    for (int turn = 0; turn < 5; ++turn) {
        p->Process();
        levels.push_back(p->m_pLink->m_Line.m_Samples[0]);
    }
    EXPECT_EQ(levels, (std::vector<uint8_t>{20, 21, 22, 23, 24}));
    EXPECT_EQ(p->m_pCfg->m_nGain, 45);  // the recording's settings follow it
    EXPECT_EQ(p->m_pLink->m_Line.m_nHeadBearing, 32);
    EXPECT_EQ(p->Recorder().m_nPlayPercent, 100u);
    EXPECT_TRUE(ui.texts.empty());
    // The end: "No" stops.
    ui.answer = orvek::sensor::kIdNo;
    // The fifth turn already stood at 100%, but the question comes only when a further turn finds
    // nothing left.
    p->Process();
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0], "Notice|End of file reached.\nRepeat playback?");
    EXPECT_EQ(p->VCRStatus(), sonar::kVcrStopped);
    // "Yes" plays again from the start and does not ask at the next end.
    ASSERT_EQ(sonar::play_from(*p, file), 1);
    p->m_pCfg->m_nRecorderState = sonar::kVcrFastForward;
    ui.answer = orvek::sensor::kIdYes;
    ui.texts.clear();
    // Five turns play the pings and the sixth meets the end and asks.
    for (int turn = 0; turn < 6; ++turn) p->Process();
    EXPECT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(p->VCRStatus(), sonar::kVcrPlaying);
    EXPECT_EQ(p->Recorder().m_bRepeat, 1u);
    // Repeating put the state back to playing, so fast forward is set again. Finding it back at
    // playing after six more turns shows that the end was passed a second time, without a
    // question.
    p->m_pCfg->m_nRecorderState = sonar::kVcrFastForward;
    for (int turn = 0; turn < 6; ++turn) p->Process();
    EXPECT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(p->VCRStatus(), sonar::kVcrPlaying);
}

TEST_F(RecorderTest, States) {
    auto s = make(1);
    s->VCRPause();
    EXPECT_EQ(s->VCRStatus(), sonar::kVcrStopped);
    const std::string file = (dir / "s.dat").string();
    // The status line names the file (without its folder), the records and, but for recording, the place.
    auto status = [&] {
        s->m_pLink->m_strLinkStatus.clear();
        s->UpdateStatusBar();
        return s->LastStatus();
    };
    ASSERT_EQ(sonar::record_to(*s, file), 1);
    record(*s, 2);
    EXPECT_EQ(status(), "RECORD:s.dat(2)");
    s->VCRPause();
    EXPECT_EQ(s->VCRStatus(), sonar::kVcrPaused);
    EXPECT_EQ(status(), "PAUSE:s.dat(2)");
    // A second pause returns to what was interrupted, here recording; after the rewind below it
    // leads to playing.
    s->VCRPause();
    EXPECT_EQ(s->VCRStatus(), sonar::kVcrRecording);
    s->VCRStop();
    ASSERT_EQ(sonar::play_from(*s, file), 1);
    s->VCRFastForward();
    EXPECT_EQ(s->VCRStatus(), sonar::kVcrFastForward);
    s->Process();
    // The percentage depends on the file's size, and so on the stored texts; it is read here and
    // must come out the same for the first ping after the rewind.
    const uint32_t percent = s->Recorder().m_nPlayPercent;
    EXPECT_GT(percent, 0u);
    EXPECT_EQ(status(), "FFWD:s.dat(1; " + std::to_string(percent) + "%)");
    s->VCRRewind();
    EXPECT_EQ(s->VCRStatus(), sonar::kVcrPaused);
    EXPECT_EQ(s->Recorder().m_nRecordCount, 0u);
    EXPECT_EQ(status(), "PAUSE:s.dat(0; 0%)");
    s->VCRPause();
    EXPECT_EQ(s->VCRStatus(), sonar::kVcrPlaying);
    s->Process();
    EXPECT_EQ(status(), "PLAY:s.dat(1; " + std::to_string(percent) + "%)");
    s->VCRStop();
    EXPECT_EQ(s->Recorder().m_pRecordFile, nullptr);
}

TEST_F(RecorderTest, DamagedRecordingsAreRefused) {
    // `state` tells the kinds of damage apart: contents that are read but invalid leave the
    // playback paused, while a wrong header or a failed access leaves it stopped.
    struct Case {
        const char* name;
        std::string body;  // after the header
        bool header = true;
        const char* text;
        uint32_t state;
    };
    // In the "401 samples" case a second record supplies enough bytes for the claimed count, so
    // the refusal is due to the count and not to the end of the file. Bearing 1024 is the first
    // value past a turn, and a window from 500 to 500 has no extent.
    const std::vector<Case> cases = {
        {"not a recording", "hello", false, "Warning|Invalid file.", sonar::kVcrStopped},
        {"unknown tag", std::string("\x07\0\0\0", 4), true, "Warning|Invalid data.", sonar::kVcrPaused},
        {"401 samples", ping_record(0, 0, 1000, 401, 30) + ping_record(0, 0, 1000, 10, 30), true,
         "Warning|Error occurred while accessing file.", sonar::kVcrStopped},
        {"bearing past a turn", ping_record(1024, 0, 1000, 10, 30), true, "Warning|Invalid data.", sonar::kVcrPaused},
        {"empty window", ping_record(0, 500, 500, 10, 30), true, "Warning|Invalid data.", sonar::kVcrPaused},
        {"huge text length",
         std::string("\0\0\0\0\x06\0\0\0\x01\0\0\0", 12) + std::string(32, '\0') +
             std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7) + std::string(500, 'a'),
         true, "Warning|Error occurred while accessing file.", sonar::kVcrStopped},
    };
    for (const Case& c : cases) {
        auto s = make(1);
        const auto path = dir / "bad.dat";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << (c.header ? kHeader : std::string()) << c.body;
        }
        ui.texts.clear();
        // Kept to show that a refused record leaves the line's samples as they were.
        const uint8_t before = s->m_pLink->m_Line.m_Samples[0];
        // A file may be refused on opening or in the first turn; either way a message must have
        // appeared.
        if (sonar::play_from(*s, path.string())) {
            s->m_pCfg->m_nRecorderState = sonar::kVcrFastForward;
            s->Process();
        }
        ASSERT_FALSE(ui.texts.empty()) << c.name;
        EXPECT_EQ(ui.texts[0], c.text) << c.name;
        EXPECT_EQ(s->VCRStatus(), c.state) << c.name;
        EXPECT_EQ(s->m_pLink->m_Line.m_Samples[0], before) << c.name;
        // Some cases end paused, so the playback is stopped before the file is opened for
        // recording or rewritten by the next case.
        s->VCRStop();
        // Refusing a file to record into leaves it untouched.
        if (!c.header) {
            EXPECT_EQ(sonar::record_to(*s, path.string()), 0);
            EXPECT_EQ(slurp(path), c.body);
        }
    }
}

TEST(RecorderNameTest, DefaultFileName) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // Months count from 0, so 2 is March.
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 32;
    t.tm_sec = 37;
    // Only the tens of the seconds enter the name (37 gives 3), so two names made within the same
    // ten seconds are equal.
    EXPECT_EQ(sonar::default_record_name(t), "05-March-2024-1432-3.dat");
}
