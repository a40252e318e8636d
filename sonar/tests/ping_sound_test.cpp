// The ping sound: wave reading, shared buffers, pitch from echo strength on a fake wave output, the
// mixing of a voice, and the system's output played into ALSA's "null" device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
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
    void Play(bool loop) override {
        ++log.plays;
        log.loop = loop;
    }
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

/// A RIFF WAVE image: 8-bit mono at 11025 Hz, or `samples` as given.
std::string wave(uint32_t dataBytes, const std::string& samples = "", uint16_t channels = 1, uint16_t bits = 8) {
    auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<char*>(&v), 2); };
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    std::string fmt;
    u16(fmt, 1);
    u16(fmt, channels);
    u32(fmt, 11025);
    u32(fmt, 11025u * block);
    u16(fmt, block);
    u16(fmt, bits);
    std::string body = "WAVE";
    body += "fmt ";
    u32(body, 16);
    body += fmt;
    body += "data";
    const std::string data = samples.empty() ? std::string(dataBytes, '\x80') : samples;
    u32(body, static_cast<uint32_t>(data.size()));
    body += data;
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
    // A data chunk claiming more than the file holds: what the file holds is the sound.
    std::string big = wave(10);
    const uint32_t huge = 1000000;
    std::memcpy(big.data() + 40, &huge, 4);
    ASSERT_TRUE(ParseWave(big, d));
    EXPECT_EQ(d.samples.size(), 10u);
    std::string why;
    EXPECT_FALSE(ParseWave(wave(10).substr(0, 30), d, &why));
    EXPECT_EQ(why, "no whole \"fmt \" chunk");
    EXPECT_FALSE(ParseWave("", d, &why));
    EXPECT_EQ(why, "not a RIFF WAVE file");
    EXPECT_FALSE(ParseWave(wave(10).substr(0, 40), d, &why));  // the file ends inside the data chunk's header
    EXPECT_EQ(why, "no \"data\" chunk");
}

/// The same sound in the extensible form: format tag 0xFFFE, 22 extra bytes (valid bits, channel
/// mask, sub-format GUID), with `code` 1 for PCM or 3 for float in the GUID's first two bytes.
std::string extensible_wave(const std::string& samples, uint16_t channels, uint16_t bits, uint16_t code = 1) {
    auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<char*>(&v), 2); };
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    std::string fmt;
    u16(fmt, 0xFFFE);
    u16(fmt, channels);
    u32(fmt, 11025);
    u32(fmt, 11025u * block);
    u16(fmt, block);
    u16(fmt, bits);
    u16(fmt, 22);
    u16(fmt, bits);
    u32(fmt, channels == 1 ? 0x4 : 0x3);
    u16(fmt, code);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    std::string body = "WAVEfmt ";
    u32(body, static_cast<uint32_t>(fmt.size()));
    body += fmt + "data";
    u32(body, static_cast<uint32_t>(samples.size()));
    body += samples;
    std::string out = "RIFF";
    u32(out, static_cast<uint32_t>(body.size()));
    return out + body;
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

TEST_F(PingSound, MissingFileOrNoDeviceIsSilentWithOneLine) {
    CPingSound missing((file + ".absent").c_str());
    EXPECT_TRUE(missing.Sound().IsSilent());
    missing.EnablePingSound(1);
    missing.SetPingPitch(std::vector<int8_t>(3, 9).data(), 3);
    EXPECT_EQ(device.log.plays, 0);
    // The system's output on a device that is not there: silent, and said once.
    const std::string absent = "orvek_no_device_" + std::to_string(getpid());
    ::setenv("ORVEK_SOUND_DEVICE", absent.c_str(), 1);
    SetWaveDevice(nullptr);
    ::testing::internal::CaptureStderr();
    {
        CPingSound quiet(file.c_str());
        EXPECT_TRUE(quiet.Sound().IsSilent());
    }
    CPingSound again(file.c_str());
    EXPECT_TRUE(again.Sound().IsSilent());
    again.EnablePingSound(1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::setenv("ORVEK_SOUND_DEVICE", "null", 1);
    size_t lines = 0;
    for (size_t at = said.find("no sound output"); at != std::string::npos; at = said.find("no sound output", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_NE(said.find(absent), std::string::npos) << said;
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << "the sound library's own lines are not shown: " << said;
}

// The pitch: the playback frequency is the rate at which the file's frames are played.
TEST(WaveVoiceMix, FrequencySetsThePaceThroughTheFile) {
    WaveData d;
    ASSERT_TRUE(ParseWave(wave(0, std::string(1000, '\xC0')), d));
    ASSERT_TRUE(WaveVoice::Accepts(d.format));
    WaveVoice v(d);
    ASSERT_EQ(v.Frames(), 1000u);
    EXPECT_EQ(v.Frequency(), 11025) << "the file's own rate until set";
    std::vector<float> out(2 * 441, 0.0f);
    v.MixInto(out.data(), 441, 44100);
    EXPECT_EQ(v.Position(), 0.0) << "nothing moves before Play";
    v.Play(true);
    v.SetFrequency(5100);  // the pitch of a ping whose samples are all 50
    v.MixInto(out.data(), 441, 44100);
    EXPECT_NEAR(v.Position(), 441 * 5100.0 / 44100.0, 1e-9);
    EXPECT_FLOAT_EQ(out[0], 0.5f) << "0xC0 of 8-bit unsigned is half the full scale";
    EXPECT_FLOAT_EQ(out[1], 0.5f) << "mono plays on both channels";
    struct Case {
        int hertz, expected;
    };
    for (const Case c : {Case{50, 5100}, Case{-5500, 5100}, Case{250000, 5100}, Case{12800, 12800}, Case{0, 11025},
                         Case{100, 100}, Case{200000, 200000}}) {
        v.SetFrequency(c.hertz);
        EXPECT_EQ(v.Frequency(), c.expected) << c.hertz << " Hz";
    }
    // Looping wraps; played once, the voice ends at the end of the file.
    v.SetFrequency(44100);
    v.MixInto(std::vector<float>(2 * 1500).data(), 1500, 44100);
    EXPECT_TRUE(v.Playing());
    EXPECT_NEAR(v.Position(), 441 * 5100.0 / 44100.0 + 1500 - 1000, 1e-6);
    v.Play(false);
    v.MixInto(std::vector<float>(2 * 1500).data(), 1500, 44100);
    EXPECT_FALSE(v.Playing());
}

TEST(WaveVoiceMix, OnlyFormatsItCanPlayAreTaken) {
    WaveData d;
    ASSERT_TRUE(ParseWave(wave(0, std::string("\x00\x40\x00\xC0", 4), 2, 16), d));  // one stereo 16-bit frame
    ASSERT_TRUE(WaveVoice::Accepts(d.format));
    WaveVoice v(d);
    v.Play(false);
    std::vector<float> out(2, 0.0f);
    v.MixInto(out.data(), 1, 11025);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.5f);
    WaveFormat f = d.format;
    f.formatTag = 3;
    std::string why;
    EXPECT_FALSE(WaveVoice::Accepts(f, &why)) << "float of 16 bits";
    EXPECT_EQ(why, "float samples of 16 bits");
    f.formatTag = 2;
    EXPECT_FALSE(WaveVoice::Accepts(f, &why)) << "compressed (ADPCM)";
    EXPECT_EQ(why, "format 0x0002, neither PCM nor float");
    f = d.format;
    f.bitsPerSample = 24;
    EXPECT_FALSE(WaveVoice::Accepts(f));
    f = d.format;
    f.blockAlign = 3;
    EXPECT_FALSE(WaveVoice::Accepts(f)) << "a block size that does not fit the channels";
    f = d.format;
    f.samplesPerSec = 0;
    EXPECT_FALSE(WaveVoice::Accepts(f));
}

// What the sound system plays is played: PCM of 16, 24 and 32 bits and 32-bit float, in the plain and
// the extensible form (a 16-bit extensible file is what many editors write), with the samples the
// plain file gives; an extensible format whose sub-format is neither is refused.
TEST(WaveVoiceMix, ExtensibleAndWiderFormatsPlayTheirSamples) {
    struct Case {
        const char* what;
        std::string samples;  // one stereo frame: half scale left, minus half right
        uint16_t bits, code;
    } cases[] = {
        {"16-bit PCM", std::string("\x00\x40\x00\xC0", 4), 16, 1},
        {"24-bit PCM", std::string("\x00\x00\x40\x00\x00\xC0", 6), 24, 1},
        {"32-bit PCM", std::string("\x00\x00\x00\x40\x00\x00\x00\xC0", 8), 32, 1},
        {"32-bit float", std::string("\x00\x00\x00\x3F\x00\x00\x00\xBF", 8), 32, 3},
    };
    for (const Case& c : cases) {
        for (bool extensible : {false, true}) {
            WaveData d;
            const std::string image =
                extensible ? extensible_wave(c.samples, 2, c.bits, c.code) : wave(0, c.samples, 2, c.bits);
            ASSERT_TRUE(ParseWave(image, d)) << c.what;
            if (!extensible) d.format.formatTag = c.code;
            std::string why;
            ASSERT_TRUE(WaveVoice::Accepts(d.format, &why)) << c.what << " " << extensible << ": " << why;
            WaveVoice v(d);
            v.Play(false);
            std::vector<float> out(2, 0.0f);
            v.MixInto(out.data(), 1, 11025);
            EXPECT_FLOAT_EQ(out[0], 0.5f) << c.what << " " << extensible;
            EXPECT_FLOAT_EQ(out[1], -0.5f) << c.what << " " << extensible;
        }
    }
    WaveData d;
    ASSERT_TRUE(ParseWave(extensible_wave(std::string(4, '\0'), 2, 16, 2), d));
    std::string why;
    EXPECT_FALSE(WaveVoice::Accepts(d.format, &why));
    EXPECT_EQ(why, "format 0x0002, neither PCM nor float");
    d.format.extra.resize(10);
    EXPECT_FALSE(WaveVoice::Accepts(d.format, &why));
    EXPECT_EQ(why, "an extensible format whose sub-format is not given as PCM or float");
}

// Through the system's own output (ALSA's "null" device): a 16-bit extensible file and a file whose
// data chunk is cut short both sound; a file that cannot be played is named once on standard error
// with the reason (however many views load it), and no file at all says nothing.
TEST_F(PingSound, WhatCanBePlayedSoundsAndWhatCannotIsNamedOnce) {
    ::setenv("ORVEK_SOUND_DEVICE", "null", 1);
    SetWaveDevice(nullptr);
    std::string frames;
    for (int i = 0; i < 2000; ++i) frames += std::string("\x00\x40\x00\xC0", 4);
    std::ofstream(file, std::ios::binary) << extensible_wave(frames, 2, 16);
    {
        CPingSound sound(file.c_str());
        EXPECT_FALSE(sound.Sound().IsSilent()) << "16-bit PCM in the extensible form";
    }
    std::string cut = wave(0, frames, 2, 16);
    cut.resize(cut.size() - 1001);  // the data chunk ends early, in the middle of a frame
    std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;
    {
        CPingSound sound(file.c_str());
        EXPECT_FALSE(sound.Sound().IsSilent()) << "what the file holds is played";
    }
    const std::string bad = file + ".adpcm.wav";
    std::ofstream(bad, std::ios::binary) << extensible_wave(frames, 2, 16, 2);  // sub-format 2: ADPCM
    const std::string notWave = file + ".text.wav";
    std::ofstream(notWave, std::ios::binary) << "just some text";
    ::testing::internal::CaptureStderr();
    for (int view = 0; view < 2; ++view) {
        CPingSound a(bad.c_str()), b(notWave.c_str()), c((file + ".absent").c_str());
        EXPECT_TRUE(a.Sound().IsSilent());
        EXPECT_TRUE(b.Sound().IsSilent());
        EXPECT_TRUE(c.Sound().IsSilent());
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "sonar: the ping sound \"" + bad +
                        "\" cannot be played (format 0x0002, neither PCM nor float); it stays silent\n"
                        "sonar: the ping sound \"" +
                        notWave + "\" cannot be played (not a RIFF WAVE file); it stays silent\n");
    std::remove(bad.c_str());
    std::remove(notWave.c_str());
}

// The system's output into ALSA's "null" device: a sound that plays is mixed and handed to the device.
TEST_F(PingSound, PlaysThroughTheSystemOutput) {
    ::setenv("ORVEK_SOUND_DEVICE", "null", 1);
    SetWaveDevice(nullptr);
    std::ofstream(file, std::ios::binary) << wave(11025);
    auto sound = std::make_unique<CPingSound>(file.c_str());
    ASSERT_FALSE(sound->Sound().IsSilent()) << "the null device opens";
    const uint64_t before = SoundOutputFrames();
    sound->EnablePingSound(1);
    sound->SetPingPitch(std::vector<int8_t>(400, 50).data(), 400);
    // Wait for the output to take frames (bounded only so that a hang fails instead of stalling).
    for (int i = 0; i < 2000 && SoundOutputFrames() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(SoundOutputFrames(), before);
    sound->EnablePingSound(0);
    sound.reset();  // the last sound closes the output
    CPingSound next(file.c_str());
    EXPECT_FALSE(next.Sound().IsSilent()) << "and the next one opens it again";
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
