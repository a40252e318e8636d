// The ping sound: wave reading, shared buffers, pitch from echo strength on a fake wave output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sonar/ping_sound.hpp"

using namespace orvek::sonar;

namespace {

struct FakeLog {
    int buffers = 0, plays = 0, stops = 0;
    std::vector<int> frequencies;
    bool loop = false;
};

class FakeBuffer final : public WaveBuffer {
public:
    explicit FakeBuffer(FakeLog& l) : log(l) {}
    void Play(bool loop) override { ++log.plays; log.loop = loop; }
    void Stop() override { ++log.stops; }
    void SetFrequency(int hz) override { log.frequencies.push_back(hz); }
    FakeLog& log;
};

class FakeDevice final : public WaveDevice {
public:
    std::unique_ptr<WaveBuffer> CreateBuffer(const WaveData& d) override {
        ++log.buffers;
        last = d;
        return std::make_unique<FakeBuffer>(log);
    }
    FakeLog log;
    WaveData last;
};

std::string wave(uint32_t dataBytes) {
    auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<char*>(&v), 2); };
    std::string fmt;
    u16(fmt, 1); u16(fmt, 1); u32(fmt, 11025); u32(fmt, 11025); u16(fmt, 1); u16(fmt, 8);
    std::string body = "WAVE";
    body += "fmt ";
    u32(body, 16);
    body += fmt;
    body += "data";
    u32(body, dataBytes);
    body.append(dataBytes, '\x80');
    std::string out = "RIFF";
    u32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

class PingSound : public ::testing::Test {
protected:
    void SetUp() override {
        file = ::testing::TempDir() + "ping_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
        std::ofstream(file, std::ios::binary) << wave(64);
        SetWaveDevice(&device);
    }
    void TearDown() override {
        SetWaveDevice(nullptr);
        std::remove(file.c_str());
    }
    FakeDevice device;
    std::string file;
};

TEST(WaveFile, ParseAcceptsWaveAndRefusesOthers) {
    WaveData d;
    ASSERT_TRUE(ParseWave(wave(10), d));
    EXPECT_EQ(d.format.samplesPerSec, 11025u);
    EXPECT_EQ(d.samples.size(), 10u);
    std::string bad = wave(10);
    bad[8] = 'X';
    EXPECT_FALSE(ParseWave(bad, d));
    // A data chunk claiming more than the file holds.
    std::string big = wave(10);
    const uint32_t huge = 1000000;
    std::memcpy(big.data() + 40, &huge, 4);
    EXPECT_FALSE(ParseWave(big, d));
    EXPECT_FALSE(ParseWave(wave(10).substr(0, 30), d));
    EXPECT_FALSE(ParseWave("", d));
}

TEST(PingPitch, MeanOfSignedSamples) {
    const std::vector<int8_t> fifty(100, 50);
    EXPECT_EQ(PingFrequency(fifty.data(), 100), 5100);
    const int8_t wrapped[2] = {static_cast<int8_t>(200), static_cast<int8_t>(200)};  // each -56
    EXPECT_EQ(PingFrequency(wrapped, 2), -5500);
    const int8_t truncates[2] = {-3, 0};  // -1.5 truncates to -1
    EXPECT_EQ(PingFrequency(truncates, 2), 0);
    EXPECT_EQ(PingFrequency(std::vector<int8_t>(4, 10).data(), 4), 1100);
    EXPECT_EQ(PingFrequency(std::vector<int8_t>(4, 127).data(), 4), 12800);
}

TEST_F(PingSound, PitchFollowsEchoStrengthOnlyWhileOn) {
    CPingSound sound(file.c_str());
    ASSERT_FALSE(sound.Sound().IsSilent());
    const std::vector<int8_t> fifty(500, 50);
    sound.SetPingPitch(fifty.data(), 500);
    EXPECT_TRUE(device.log.frequencies.empty());  // not started yet
    sound.EnablePingSound(1);
    EXPECT_EQ(device.log.plays, 1);
    EXPECT_TRUE(device.log.loop);
    sound.SetPingPitch(fifty.data(), 500);
    sound.SetPingPitch(fifty.data(), 500);  // same frequency is not set again
    sound.SetPingPitch(fifty.data(), 0);    // an empty line changes nothing
    ASSERT_EQ(device.log.frequencies, std::vector<int>{5100});
    sound.EnablePingSound(1);
    EXPECT_EQ(device.log.plays, 1);
    sound.EnablePingSound(0);
    EXPECT_EQ(device.log.stops, 1);
}

TEST_F(PingSound, ViewsShareOneLoadedFile) {
    auto a = std::make_unique<CPingSound>(file.c_str());
    std::string upper = file;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    CWaveSound sameNameOtherCase(upper.c_str(), 0, 1);  // the table compares names without case
    CPingSound b(file.c_str());
    EXPECT_EQ(device.log.buffers, 1);
    EXPECT_EQ(CWaveSound::LoadedCount(), 1u);
    a.reset();
    b.EnablePingSound(1);
    EXPECT_EQ(device.log.plays, 1);
    EXPECT_EQ(CWaveSound::LoadedCount(), 1u);
}

// Two views play the one shared buffer: the first view to stop, or to close, leaves the other playing.
TEST_F(PingSound, SharedBufferStopsWithTheLastViewPlaying) {
    auto a = std::make_unique<CPingSound>(file.c_str());
    CPingSound b(file.c_str());
    a->EnablePingSound(1);
    b.EnablePingSound(1);
    a->EnablePingSound(0);
    EXPECT_EQ(device.log.stops, 0);
    a->EnablePingSound(1);
    a.reset();  // a view closes while playing
    EXPECT_EQ(device.log.stops, 0);
    b.EnablePingSound(0);
    EXPECT_EQ(device.log.stops, 1);
}

TEST_F(PingSound, MissingFileOrNoDeviceIsSilent) {
    CPingSound missing((file + ".absent").c_str());
    EXPECT_TRUE(missing.Sound().IsSilent());
    missing.EnablePingSound(1);
    missing.SetPingPitch(std::vector<int8_t>(3, 9).data(), 3);
    SetWaveDevice(nullptr);  // the suite's own silent output
    CPingSound quiet(file.c_str());
    EXPECT_TRUE(quiet.Sound().IsSilent());
    EXPECT_EQ(device.log.plays, 0);
}

TEST(PingStart, AtMostOncePerSecond) {
    int64_t last = -1;
    EXPECT_FALSE(PingStartDue(100, last));
    EXPECT_EQ(last, 100);
    EXPECT_FALSE(PingStartDue(100, last));
    EXPECT_TRUE(PingStartDue(101, last));
    EXPECT_FALSE(PingStartDue(50, last));  // clock set back: wait until it passes again
    EXPECT_TRUE(PingStartDue(102, last));
}

}  // namespace
