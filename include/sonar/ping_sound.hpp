// The ping sound: a looping wave file whose pitch follows the mean echo level of each ping.
//
// Sound goes through a wave-output device of ours (`WaveDevice`). The suite's
// own device is silent: it says so once on standard error and every sound
// object stays silent, so the sonar works as before. Objects for the same file
// (name compared without regard to case, and number) share one loaded sound
// and one buffer, so the file is read once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sonar/export.hpp"

namespace orvek::sonar {

/// The wave format as the file holds it (the PCM part and any extra bytes).
struct WaveFormat {
    uint16_t formatTag = 0, channels = 0;
    uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
    uint16_t blockAlign = 0, bitsPerSample = 0;
    std::string extra;
};

/// A loaded wave file: its format and its sample data.
struct WaveData {
    WaveFormat format;
    std::string samples;
};

/// Reads a RIFF WAVE image: "RIFF" of form "WAVE", a "fmt " chunk of at least 16 bytes and a "data" chunk.
/// Returns false (and leaves `out` unspecified) for anything else.
SONAR_API bool ParseWave(std::string_view bytes, WaveData& out);
/// The same from a file.
SONAR_API bool ReadWaveFile(const std::string& file, WaveData& out);

/// One playable buffer of the output device.
class SONAR_API WaveBuffer {
public:
    virtual ~WaveBuffer();
    virtual void Play(bool loop) = 0;  ///< from the start
    virtual void Stop() = 0;
    virtual void SetFrequency(int hertz) = 0;
};

/// The sound output.
class SONAR_API WaveDevice {
public:
    virtual ~WaveDevice();
    /// A buffer for the loaded sound, or nullptr when no output is available.
    virtual std::unique_ptr<WaveBuffer> CreateBuffer(const WaveData& data) = 0;
};

/// The device sound objects use: the one set (tests), or the silent device.
SONAR_API WaveDevice& CurrentWaveDevice();
/// Sets the device for the sound objects made after it (nullptr: back to the silent one).
SONAR_API void SetWaveDevice(WaveDevice* device);

/// A looping sound from a wave file, sharing the loaded file with other objects.
class SONAR_API CWaveSound {
public:
    CWaveSound(const char* file, int number, int loop);
    ~CWaveSound();
    CWaveSound(const CWaveSound&) = delete;
    CWaveSound& operator=(const CWaveSound&) = delete;

    void Play();
    void Stop();
    void SetFrequency(int hertz);
    bool IsSilent() const { return m_entry == nullptr; }
    bool IsPlaying() const { return m_playing != 0; }

    struct Entry;
    /// Number of loaded files (for tests).
    static size_t LoadedCount();

private:
    Entry* m_entry = nullptr;
    int m_loop = 0;
    int m_playing = 0;
    int m_lastFrequency = -1;
};

/// The frequency for a ping line: (mean of the samples as signed bytes, truncated, + 1) * 100.
SONAR_API int PingFrequency(const int8_t* samples, int count);

/// A view's ping sound (the display object owns one).
class SONAR_API CPingSound {
public:
    /// Loads (or shares) "sonar.wav" by its bare name; `file` may name another for tests.
    explicit CPingSound(const char* file = "sonar.wav");
    void SetPingPitch(const int8_t* samples, int count);
    void EnablePingSound(int on);
    int IsOn() const { return m_soundOn; }
    CWaveSound& Sound() { return *m_sound; }

private:
    std::unique_ptr<CWaveSound> m_sound;
    int m_soundOn = 0;
};

/// Whether a start attempt is due: at least one whole second after the last one (which is then updated).
/// `last` < 0 means no attempt yet: it is set to now and false is returned, as at the first ping.
SONAR_API bool PingStartDue(int64_t nowSeconds, int64_t& last);

}  // namespace orvek::sonar
