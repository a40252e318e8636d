// The ping sound: a looping wave file whose pitch follows the mean echo level of each ping.
//
// Sound goes through a wave-output device (`WaveDevice`). The system's own device plays through
// ALSA on the PCM device named by ORVEK_SOUND_DEVICE ("default" when unset; tests use "null"):
// it opens when the first sound is loaded and closes with the last. Where no device can be opened
// it says so in one line on standard error (once per device name) and every sound object stays
// silent, so the sonar works as before. Objects for the same file (name compared without regard
// to case, and number) share one loaded sound and one buffer, so the file is read once per process.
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

/// Reads a RIFF WAVE image: "RIFF" of form "WAVE", a "fmt " chunk of at least 16 bytes and a "data"
/// chunk. A data chunk cut short by the end of the image holds what is there (a last incomplete
/// frame is left to the voice). Returns false (and leaves `out` unspecified) for anything else, with
/// the reason in `why` when given.
SONAR_API bool ParseWave(std::string_view bytes, WaveData& out, std::string* why = nullptr);
/// The same from a file; a file that cannot be opened gives the system's error text.
SONAR_API bool ReadWaveFile(const std::string& file, WaveData& out, std::string* why = nullptr);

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

/// One loaded sound as the output mixes it: its frames at the file's own rate, a play position and
/// the playback frequency, which sets the pitch (a frequency twice the file's rate plays it an
/// octave higher and in half the time).
class SONAR_API WaveVoice {
public:
    /// Lowest and highest playback frequency taken, in Hz; others are refused and change nothing.
    static constexpr int kMinFrequency = 100;
    static constexpr int kMaxFrequency = 200000;

    /// Whether a voice can play this format: PCM of 8 (unsigned), 16, 24 or 32 bits (signed) or
    /// IEEE float of 32 bits, as a plain format or in the extensible form (whose sub-format names
    /// PCM or float), any number of channels (the first two are played), a block size that fits
    /// them and a rate within the frequency range. `why` (when given) says why a format is not.
    static bool Accepts(const WaveFormat& format, std::string* why = nullptr);
    /// The samples of `data` (whose format is accepted); a last incomplete frame is left out.
    explicit WaveVoice(const WaveData& data);

    /// From the start; `loop` plays it over and over, otherwise it stops at its end.
    void Play(bool loop);
    void Stop();
    /// 0 gives back the file's own rate.
    void SetFrequency(int hertz);
    [[nodiscard]] int Frequency() const { return m_frequency; }
    [[nodiscard]] bool Playing() const { return m_playing; }
    [[nodiscard]] double Position() const { return m_position; }  ///< in frames of the file
    [[nodiscard]] size_t Frames() const { return m_left.size(); }
    /// Adds the next `frames` output frames at `outputRate` Hz, two channels interleaved, into `out`.
    void MixInto(float* out, size_t frames, unsigned outputRate);

private:
    std::vector<float> m_left, m_right;
    int m_fileRate = 0;
    int m_frequency = 0;
    double m_position = 0;
    bool m_playing = false;
    bool m_loop = false;
};

/// The device sound objects use: the one set (tests), or the system's (ALSA where it opens).
SONAR_API WaveDevice& CurrentWaveDevice();
/// Sets the device for the sound objects made after it (nullptr: back to the system's).
SONAR_API void SetWaveDevice(WaveDevice* device);
/// Frames the system's device has handed to its output since the process started.
SONAR_API uint64_t SoundOutputFrames();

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
