// The ping sound of a sonar view: made with the view's display from "sonar.wav" in the current
// folder, started at most once a second by new pings, re-pitched by each ping, stopped when it is
// switched off or the control panel serves another sonar. Played on a fake wave output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display_fixture.hpp"
#include "sonar/ping_sound.hpp"
#include "sonar/status_bar.hpp"

using namespace orvek::sonar;

namespace {

struct FakeLog {
    int buffers = 0, plays = 0, stops = 0;
    std::vector<int> frequencies;
};

class FakeBuffer final : public WaveBuffer {
public:
    explicit FakeBuffer(FakeLog& l) : log(l) {}
    void Play(bool) override { ++log.plays; }
    void Stop() override { ++log.stops; }
    void SetFrequency(int hz) override { log.frequencies.push_back(hz); }
    FakeLog& log;
};

class FakeDevice final : public WaveDevice {
public:
    std::unique_ptr<WaveBuffer> CreateBuffer(const WaveData&) override {
        ++log.buffers;
        return std::make_unique<FakeBuffer>(log);
    }
    FakeLog log;
};

std::string wave() {
    auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<char*>(&v), 2); };
    std::string body = "WAVEfmt ";
    u32(body, 16);
    u16(body, 1);
    u16(body, 1);
    u32(body, 11025);
    u32(body, 11025);
    u16(body, 1);
    u16(body, 8);
    body += "data";
    u32(body, 32);
    body.append(32, '\x80');
    std::string out = "RIFF";
    u32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

int64_t g_now = 0;
int64_t fake_clock() { return g_now; }

class PingSoundView : public display_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        old = std::filesystem::current_path();
        dir =
            std::filesystem::temp_directory_path() / ("pingsound-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);  // "sonar.wav" is opened by its bare name
        SetWaveDevice(&device);
        CSonar::s_pfnSoundClock = fake_clock;
        CSonar::s_nLastSoundStart = -1;
        g_now = 1000;
    }
    void TearDown() override {
        s.reset();
        sonar::set_panel_sonar(nullptr);
        SetWaveDevice(nullptr);
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
        DisplayTest::TearDown();
    }
    void with_wave() { std::ofstream(dir / "sonar.wav", std::ios::binary) << wave(); }
    /// A sonar whose view is active, served by the control panel, with the sound switched on.
    void start() {
        make();
        sonar::set_panel_sonar(s.get());
        s->Activate(display_test::fake_view(1), 1);
        s->m_pCfg->m_bSound = 1;
    }
    void ping(uint8_t level) {
        std::memset(s->m_pLink->m_Line.m_Samples, level, sizeof s->m_pLink->m_Line.m_Samples);
        s->UpdateGr(0.0, 1);
    }

    std::filesystem::path old, dir;
    FakeDevice device;
};

TEST_F(PingSoundView, StartsOnceASecondFollowsTheEchoAndStopsWhenSwitchedOff) {
    with_wave();
    start();
    ASSERT_NE(gr->m_pSound, nullptr);
    ping(50);  // the first ping only takes the time
    EXPECT_EQ(device.log.plays, 0);
    g_now = 1001;
    ping(50);
    EXPECT_EQ(device.log.plays, 1);
    EXPECT_EQ(gr->m_bSoundOn, 1);
    ping(50);
    ASSERT_FALSE(device.log.frequencies.empty());
    EXPECT_EQ(device.log.frequencies.back(), 5100);
    ping(200);  // a byte of 200 is -56
    EXPECT_EQ(device.log.frequencies.back(), -5500);
    EXPECT_EQ(device.log.plays, 1);  // it keeps looping

    s->m_pCfg->m_bSound = 0;
    ping(50);
    EXPECT_EQ(device.log.stops, 1);
    EXPECT_EQ(gr->m_bSoundOn, 0);
    s->m_pCfg->m_bSound = 1;
    ping(50);  // the same second as the last start attempt: not yet
    EXPECT_EQ(device.log.plays, 1);
    g_now = 1002;
    ping(50);
    EXPECT_EQ(device.log.plays, 2);

    // The panel serves another sonar: the sound stops at the next ping.
    CSonar other;
    sonar::set_panel_sonar(&other);
    ping(50);
    EXPECT_EQ(device.log.stops, 2);
    sonar::set_panel_sonar(nullptr);
}

TEST_F(PingSoundView, TwoViewsShareOneLoadedSound) {
    with_wave();
    start();
    ASSERT_EQ(s->StartSensor(display_test::fake_view(2), nullptr), 1);
    ASSERT_EQ(s->m_arrGr.size(), 2u);
    EXPECT_NE(s->m_arrGr[1]->m_pSound, nullptr);
    EXPECT_EQ(device.log.buffers, 1);  // the file is read once
    EXPECT_EQ(CWaveSound::LoadedCount(), 1u);
    ASSERT_EQ(s->EndSensor(display_test::fake_view(2)), 1);
    EXPECT_EQ(CWaveSound::LoadedCount(), 1u);  // the other view still holds it
    s.reset();
    EXPECT_EQ(CWaveSound::LoadedCount(), 0u);
}

TEST_F(PingSoundView, WithoutTheFileTheSonarIsSilentAndSaysNothing) {
    start();
    g_now = 1001;
    ping(50);
    g_now = 1003;
    ping(50);
    EXPECT_EQ(device.log.buffers, 0);
    EXPECT_EQ(device.log.plays, 0);
    EXPECT_TRUE(ui.texts.empty());
}

}  // namespace
