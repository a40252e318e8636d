// The ping sound: wave file reading, the shared sound table, the pitch of a ping and the ALSA output.
#include "sonar/ping_sound.hpp"

#include "platform/settings.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#if defined(SONAR_WITH_ALSA)
#include <alsa/asoundlib.h>
#endif

namespace orvek::sonar {

WaveBuffer::~WaveBuffer() = default;
WaveDevice::~WaveDevice() = default;

namespace {

// Copies the bytes out rather than casting the pointer, because chunk fields can sit at any offset
// in the file and need not be aligned for a 32-bit read.
uint32_t le32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t le16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Finds a chunk by its tag inside [pos, end); returns its data offset and size. A chunk that runs
// past `end` is found only when `cut` allows it, and then holds what lies before `end`.
bool findChunk(std::string_view b, size_t pos, size_t end, const char* tag, size_t& at, size_t& size,
               bool cut = false) {
    // Eight bytes is one chunk header, tag plus size. The condition also keeps `end - pos - 8`
    // below from wrapping under zero.
    while (pos + 8 <= end) {
        const uint32_t n = le32(b.data() + pos + 4);
        if (std::memcmp(b.data() + pos, tag, 4) == 0) {
            if (n > end - pos - 8 && !cut) return false;
            at = pos + 8;
            size = std::min<size_t>(n, end - pos - 8);
            return true;
        }
        // Chunks start on even offsets, so an odd size is followed by one pad byte. A chunk at 12
        // with 17 data bytes puts the next header at 12 + 8 + 17 + 1 = 38.
        const size_t next = pos + 8 + static_cast<size_t>(n) + (n & 1);
        // The first test catches a size so large that the sum wraps, which would send the search
        // backwards.
        if (next <= pos || next > end) return false;
        pos = next;
    }
    return false;
}

// Counts frames the output has accepted. The mixing thread adds to it while SoundOutputFrames
// reads it from elsewhere, hence the atomic.
std::atomic<uint64_t> g_outputFrames{0};

/// Says once per file (name compared without regard to case) that it cannot be played, and why.
void SayNotPlayed(const std::string& file, const std::string& why) {
    static std::mutex m;
    static std::set<std::string> said;
    std::string key = file;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::lock_guard lock(m);
    // The set holds the lower-case key, while the message keeps the spelling the caller used.
    if (!said.insert(key).second) return;
    std::fprintf(stderr, "sonar: the ping sound \"%s\" cannot be played (%s); it stays silent\n", file.c_str(),
                 why.c_str());
}

/// The sub-format of an extensible wave format: its format code (1 PCM, 3 IEEE float), or 0 when the
/// extra bytes do not hold one (fewer than 22, or a sub-format GUID of another family).
uint16_t extensible_code(const WaveFormat& f) {
    // {xxxxxxxx-0000-0010-8000-00AA00389B71}: the code in the first two bytes, the rest fixed.
    static const unsigned char kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The extra bytes hold 2 bytes of valid bits, 4 of channel mask and then the 16-byte GUID, 22
    // in all. The GUID therefore starts at offset 6 and its fixed tail at offset 8.
    if (f.extra.size() < 22 || std::memcmp(f.extra.data() + 8, kTail, 14) != 0) return 0;
    return le16(f.extra.data() + 6);
}

constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

/// Says once per device name that the sound stays silent, and why.
void SayNoOutput(const std::string& device, const std::string& why) {
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard lock(m);
    if (!said.insert(device).second) return;
    std::fprintf(stderr, "sonar: no sound output (%s%s%s); the ping sound stays silent\n", device.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
}

#if defined(SONAR_WITH_ALSA)

/// ALSA prints its own lines for a device it cannot open; the sonar says it in one line itself.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

/// One open PCM device and the thread that mixes the playing voices into it. Shared by the buffers
/// made on it; closed when the last of them goes.
class AlsaOutput {
public:
    static constexpr unsigned kRate = 44100;
    static constexpr size_t kPeriod = 1024;  // frames mixed at a time, about 23 ms
    // Used twice: as the queue length asked of ALSA, and in Run as how far ahead of the clock the
    // writing may get.
    static constexpr unsigned kLatencyUs = 100000;

    // Returns null with the reason in `why` when the device cannot be opened or set up. On success
    // the mixing thread is already running, asleep until a voice plays.
    static std::shared_ptr<AlsaOutput> Open(const std::string& device, std::string& why) {
        static std::once_flag quiet;
        // The error handler belongs to the whole process, so it is installed once, before the
        // first open could print anything.
        std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
        snd_pcm_t* pcm = nullptr;
        int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (rc >= 0) {
            // Two interleaved 16-bit channels at kRate. The 1 lets ALSA resample when the hardware
            // has another rate.
            rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 1, kLatencyUs);
            // No AlsaOutput owns the handle yet, so it has to be closed here.
            if (rc < 0) snd_pcm_close(pcm);
        }
        if (rc < 0) {
            why = snd_strerror(rc);
            return nullptr;
        }
        return std::shared_ptr<AlsaOutput>(new AlsaOutput(pcm, device));
    }

    // The flag is set under the mutex so that the thread cannot test it, miss the change and then
    // sleep through the notification. The join comes before the close because Run uses the handle
    // until it returns.
    ~AlsaOutput() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
    }

    // Guards the voice list, both flags and the state of every registered voice. Callers hold it
    // around Add, Remove and any call on a voice; Wake does not need it.
    std::mutex& Mutex() { return m_mutex; }
    /// Under Mutex().
    void Add(WaveVoice* v) { m_voices.push_back(v); }
    // Run touches voices only with the mutex held, so once this returns and the caller unlocks,
    // the voice may be destroyed.
    void Remove(WaveVoice* v) { m_voices.erase(std::remove(m_voices.begin(), m_voices.end(), v), m_voices.end()); }
    void Wake() { m_wake.notify_all(); }

private:
    // The thread is started in the body, when the other members that Run uses are already
    // constructed.
    AlsaOutput(snd_pcm_t* pcm, std::string device) : m_pcm(pcm), m_device(std::move(device)) {
        m_thread = std::thread([this] { Run(); });
    }

    bool AnyPlaying() const {
        return std::any_of(m_voices.begin(), m_voices.end(), [](const WaveVoice* v) { return v->Playing(); });
    }

    // Alternates between sleeping while nothing plays and mixing one period at a time. The mutex
    // is held for looking at voices and released for conversion and device calls, so Play and Stop
    // do not wait for the sound card.
    void Run() {
        std::vector<float> mix(kPeriod * 2);
        std::vector<int16_t> out(kPeriod * 2);
        bool running = false;
        auto started = std::chrono::steady_clock::now();
        uint64_t written = 0;  // frames since the output last started
        std::unique_lock lock(m_mutex);
        for (;;) {
            // m_broken is never cleared, so after a lost device the thread only waits for m_stop,
            // and this output stays silent for the rest of its life.
            if (!m_stop && (m_broken || !AnyPlaying())) {
                if (running) {
                    // The last sound stopped: what is still queued goes too.
                    running = false;
                    lock.unlock();
                    snd_pcm_drop(m_pcm);
                    // Dropping leaves the stream in a state that refuses writes; preparing it
                    // makes the next start possible.
                    snd_pcm_prepare(m_pcm);
                    lock.lock();
                }
                // The predicate is tested before sleeping, so a sound started while the mutex was
                // released above is not missed.
                m_wake.wait(lock, [this] { return m_stop || (!m_broken && AnyPlaying()); });
            }
            if (m_stop) return;
            // The clock and the frame count restart together. With old values the due times would
            // lie in the past after a pause, and the pacing would have no effect.
            if (!running) {
                running = true;
                started = std::chrono::steady_clock::now();
                written = 0;
            }
            // MixInto adds to what is there, so the block has to begin at zero.
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (WaveVoice* v : m_voices) {
                if (v->Playing()) v->MixInto(mix.data(), kPeriod, kRate);
            }
            lock.unlock();
            for (size_t i = 0; i < mix.size(); ++i) {
                // Voices are summed without scaling and can pass full range. Two at 0.8 give 1.6,
                // which is clamped to 1.0 and becomes 32767; unclamped it would not fit 16 bits.
                out[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i], -1.0f, 1.0f) * 32767.0f));
            }
            if (!Write(out.data(), kPeriod)) {
                // The top of the loop expects the mutex to be held, on this path too.
                lock.lock();
                m_broken = true;
                continue;
            }
            written += kPeriod;
            g_outputFrames += kPeriod;
            // A device that takes data without waiting (the null device) is kept to the clock.
            const auto due = started + std::chrono::microseconds(written * 1000000 / kRate);
            lock.lock();
            // Lets the writing run about 100 ms ahead. After four periods (4096 frames, 92 ms) the
            // target is still before the start and there is no wait; after the fifth (5120 frames,
            // 116 ms) it sleeps until 16 ms after the start. Only m_stop ends the wait early, so a
            // newly started voice joins with the next period.
            m_wake.wait_until(lock, due - std::chrono::milliseconds(kLatencyUs / 1000), [this] { return m_stop; });
        }
    }

    bool Write(const int16_t* frames, size_t count) {
        while (count > 0) {
            // May take fewer frames than offered; the loop passes the rest again.
            snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, frames, count);
            // A successful recovery returns 0, so nothing is advanced below and the same frames
            // are written again.
            if (n < 0) n = snd_pcm_recover(m_pcm, static_cast<int>(n), 1);  // an underrun after a pause
            if (n < 0) {
                SayNoOutput(m_device, std::string("lost: ") + snd_strerror(static_cast<int>(n)));
                return false;
            }
            // Each frame is two samples, left and right.
            frames += static_cast<size_t>(n) * 2;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    snd_pcm_t* m_pcm;
    std::string m_device;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Not owned: each AlsaBuffer registers its own voice and removes it before it goes.
    std::vector<WaveVoice*> m_voices;
    bool m_stop = false;
    bool m_broken = false;
    std::thread m_thread;
};

// Joins one voice to the shared output. The output keeps the address of m_voice, so the object
// must stay where it was built. Each call locks the output's mutex because the mixing thread reads
// the same voice.
class AlsaBuffer final : public WaveBuffer {
public:
    // The samples are converted while the voice is constructed, before the lock is taken, so a
    // long file does not hold up the mixing.
    AlsaBuffer(std::shared_ptr<AlsaOutput> output, const WaveData& data) : m_output(std::move(output)), m_voice(data) {
        std::lock_guard lock(m_output->Mutex());
        m_output->Add(&m_voice);
    }
    // The lock ends with this body, before m_output is released. If that was the last reference,
    // ~AlsaOutput can then take the same mutex and join its thread.
    ~AlsaBuffer() override {
        std::lock_guard lock(m_output->Mutex());
        m_output->Remove(&m_voice);
    }
    void Play(bool loop) override {
        {
            std::lock_guard lock(m_output->Mutex());
            m_voice.Play(loop);
        }
        m_output->Wake();
    }
    // No wake is needed: the thread sees the change on its next pass and, if nothing else plays,
    // drops what is queued.
    void Stop() override {
        std::lock_guard lock(m_output->Mutex());
        m_voice.Stop();
    }
    void SetFrequency(int hertz) override {
        std::lock_guard lock(m_output->Mutex());
        m_voice.SetFrequency(hertz);
    }

private:
    std::shared_ptr<AlsaOutput> m_output;
    WaveVoice m_voice;
};

#endif

/// The system's sound output: ALSA on the device ORVEK_SOUND_DEVICE names ("default" when unset),
/// opened with the first sound and closed with the last; silent where it cannot be opened.
class SystemDevice final : public WaveDevice {
public:
    std::unique_ptr<WaveBuffer> CreateBuffer(const WaveData& data) override {
        const char* name = std::getenv(orvek::settings::kSoundDevice);
        // The variable is read for each new buffer; an empty value counts as unset.
        const std::string device = name && *name ? name : "default";
#if defined(SONAR_WITH_ALSA)
        if (!WaveVoice::Accepts(data.format) || data.samples.size() < data.format.blockAlign) return nullptr;
        std::lock_guard lock(m_mutex);
        // An output is shared only while some buffer keeps it alive and the device name is
        // unchanged. After a change of name a new output is opened, and older buffers go on
        // playing through theirs.
        std::shared_ptr<AlsaOutput> output = m_device == device ? m_output.lock() : nullptr;
        if (!output) {
            std::string why;
            output = AlsaOutput::Open(device, why);
            if (!output) {
                SayNoOutput(device, why);
                return nullptr;
            }
            m_output = output;
            m_device = device;
        }
        return std::make_unique<AlsaBuffer>(std::move(output), data);
#else
        (void)data;
        SayNoOutput(device, "built without ALSA");
        return nullptr;
#endif
    }

private:
#if defined(SONAR_WITH_ALSA)
    std::mutex m_mutex;
    // Weak, so that this object does not hold the device open; the buffers do.
    std::weak_ptr<AlsaOutput> m_output;
    std::string m_device;
#endif
};

SystemDevice& system_device() {
    static SystemDevice d;
    return d;
}
// Null selects the system device. The pointer is not owned, so a device set here must outlive its
// use.
WaveDevice* g_device = nullptr;

std::string lower(std::string s) {
    // tolower is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Fills `out` as it goes, so after a false return it may hold a partial format. `why` may be null.
bool ParseWave(std::string_view b, WaveData& out, std::string* why) {
    auto refuse = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return refuse("not a RIFF WAVE file");
    // The size in the header counts from byte 8. Bytes after that are ignored, and a header
    // claiming more than the file holds is cut to the file's length.
    const size_t end = std::min<size_t>(b.size(), 8 + static_cast<size_t>(le32(b.data() + 4)));
    size_t at = 0, size = 0;
    if (!findChunk(b, 12, end, "fmt ", at, size)) return refuse("no whole \"fmt \" chunk");
    if (size < 16) return refuse("a \"fmt \" chunk of fewer than 16 bytes");
    const char* f = b.data() + at;
    out.format.formatTag = le16(f);
    out.format.channels = le16(f + 2);
    out.format.samplesPerSec = le32(f + 4);
    out.format.avgBytesPerSec = le32(f + 8);
    out.format.blockAlign = le16(f + 12);
    out.format.bitsPerSample = le16(f + 14);
    out.format.extra.clear();
    // Plain PCM needs only the 16 bytes read so far. Other formats carry a 2-byte count and then
    // that many extra bytes: an extensible format with 22 extra bytes needs a chunk of 40.
    if (out.format.formatTag != 1) {
        if (size < 18) return refuse("a \"fmt \" chunk without the size of its extra bytes");
        const uint16_t extra = le16(f + 16);
        if (extra > size - 18) return refuse("a \"fmt \" chunk shorter than its extra bytes");
        out.format.extra.assign(f + 18, extra);
    }
    // The sample data as far as the file holds it.
    if (!findChunk(b, 12, end, "data", at, size, true)) return refuse("no \"data\" chunk");
    out.samples.assign(b.data() + at, size);
    return true;
}

bool ReadWaveFile(const std::string& file, WaveData& out, std::string* why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    // The whole file is read into memory. ParseWave copies what it keeps, so the temporary string
    // may go afterwards.
    std::ostringstream s;
    s << in.rdbuf();
    return ParseWave(s.str(), out, why);
}

WaveDevice& CurrentWaveDevice() { return g_device ? *g_device : system_device(); }
void SetWaveDevice(WaveDevice* device) { g_device = device; }
uint64_t SoundOutputFrames() { return g_outputFrames.load(); }

// Decides whether the constructor can decode a format. `why` is written only on refusal and may be
// null.
bool WaveVoice::Accepts(const WaveFormat& f, std::string* why) {
    auto refuse = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    uint16_t code = f.formatTag;
    if (code == kTagExtensible) {
        code = extensible_code(f);
        if (code == 0) return refuse("an extensible format whose sub-format is not given as PCM or float");
    }
    const unsigned bits = f.bitsPerSample;
    if (code == kTagPcm) {
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return refuse("PCM of " + std::to_string(bits) + " bits per sample");
    } else if (code == kTagFloat) {
        if (bits != 32) return refuse("float samples of " + std::to_string(bits) + " bits");
    } else {
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04X", code);
        return refuse(std::string("format ") + tag + ", neither PCM nor float");
    }
    if (f.channels == 0) return refuse("no channels");
    // A frame must be exactly its samples with no padding: 2 channels of 16 bits need 4 bytes. The
    // constructor relies on this to stay inside each frame.
    if (f.blockAlign != f.channels * bits / 8)
        return refuse("a block of " + std::to_string(f.blockAlign) + " bytes for " + std::to_string(f.channels) +
                      " channels of " + std::to_string(bits) + " bits");
    if (f.samplesPerSec < static_cast<uint32_t>(kMinFrequency) ||
        f.samplesPerSec > static_cast<uint32_t>(kMaxFrequency))
        return refuse("a rate of " + std::to_string(f.samplesPerSec) + " Hz");
    return true;
}

// Expects a format that Accepts has passed. Everything is converted to two float channels here, so
// mixing does not depend on the file's format.
WaveVoice::WaveVoice(const WaveData& data) : m_fileRate(static_cast<int>(data.format.samplesPerSec)) {
    const WaveFormat& f = data.format;
    const uint16_t code = f.formatTag == kTagExtensible ? extensible_code(f) : f.formatTag;
    // Bytes after the last whole frame are dropped: 10 bytes in blocks of 4 give 2 frames.
    const size_t frames = f.blockAlign ? data.samples.size() / f.blockAlign : 0;
    m_left.resize(frames);
    m_right.resize(frames);
    const auto* p = reinterpret_cast<const unsigned char*>(data.samples.data());
    const size_t bytes = f.bitsPerSample / 8;
    // One sample at byte `at`, scaled to [-1, 1): 8 bits unsigned, wider ones signed little-endian
    // (a sample narrower than its container is left-justified in it), or a 32-bit float.
    auto sample = [&](size_t at) -> float {
        // 128 is silence: 0 gives -1, 128 gives 0 and 255 gives about 0.992.
        if (bytes == 1) return (static_cast<float>(p[at]) - 128.0f) / 128.0f;
        uint32_t raw = 0;
        for (size_t k = 0; k < bytes; ++k) raw |= static_cast<uint32_t>(p[at + k]) << (8 * k);
        if (code == kTagFloat) {
            float v = 0;
            std::memcpy(&v, &raw, 4);
            // A NaN or infinity would spoil the whole mix, so it becomes silence.
            return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
        // Moving the sample to the top gives every width the same sign bit and divisor. The 24-bit
        // value 0x400000 becomes 0x40000000, which is 0.5; the 16-bit value 0x8000 becomes -1.
        const int32_t v = static_cast<int32_t>(raw << (32 - 8 * bytes));  // sign at bit 31
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    };
    for (size_t i = 0; i < frames; ++i) {
        m_left[i] = sample(i * f.blockAlign);
        // Mono goes to both sides; channels after the second are not used.
        m_right[i] = f.channels >= 2 ? sample(i * f.blockAlign + bytes) : m_left[i];
    }
    m_frequency = m_fileRate;
}

// Rewinds even when already playing. A voice without frames never starts, which also keeps MixInto
// from dividing by a length of zero.
void WaveVoice::Play(bool loop) {
    m_position = 0;
    m_loop = loop;
    m_playing = !m_left.empty();
}

void WaveVoice::Stop() { m_playing = false; }

// A value outside the limits, negatives included, leaves the current frequency as it was.
void WaveVoice::SetFrequency(int hertz) {
    if (hertz == 0) {
        m_frequency = m_fileRate;  // the original frequency
    } else if (hertz >= kMinFrequency && hertz <= kMaxFrequency) {
        m_frequency = hertz;
    }
}

// Adds up to `frames` stereo frames to `out`. Pitch comes from the step through the source: at
// 22050 Hz into a 44100 Hz output it is 0.5, so each source frame lasts two output frames and
// sounds an octave lower than at 44100.
void WaveVoice::MixInto(float* out, size_t frames, unsigned outputRate) {
    if (!m_playing || outputRate == 0) return;
    const double step = static_cast<double>(m_frequency) / outputRate;
    const size_t n = m_left.size();
    for (size_t i = 0; i < frames; ++i) {
        if (m_position >= static_cast<double>(n)) {
            if (!m_loop) {
                // The voice ends itself here; the rest of the block keeps whatever the other
                // voices put there.
                m_playing = false;
                m_position = static_cast<double>(n);
                return;
            }
            // Keeps the overshoot, so the loop stays in step: position 100.5 in 100 frames goes on
            // at 0.5. It also handles a step longer than the whole sound.
            m_position = std::fmod(m_position, static_cast<double>(n));
        }
        // Linear between this frame and the next (the first again when looping).
        const size_t a = static_cast<size_t>(m_position);
        const size_t b = a + 1 < n ? a + 1 : (m_loop ? 0 : a);
        const float t = static_cast<float>(m_position - static_cast<double>(a));
        out[2 * i] += m_left[a] + (m_left[b] - m_left[a]) * t;
        out[2 * i + 1] += m_right[a] + (m_right[b] - m_right[a]) * t;
        m_position += step;
    }
}

// One loaded sound, shared by every CWaveSound with the same file name and number. `refs` counts
// those objects and `playing` counts those among them that are started, so `playing` never exceeds
// `refs`.
struct CWaveSound::Entry {
    std::string name;  // lower case
    int number = 0;
    int refs = 0;
    int playing = 0;  // sounds of this entry playing now: the buffer stops with the last
    std::unique_ptr<WaveBuffer> buffer;
};

namespace {
// Entries are held by pointer, so the raw m_entry in each sound stays valid while others are added
// or removed. There is no lock: sounds have to be created and destroyed from one thread at a time.
std::list<std::unique_ptr<CWaveSound::Entry>>& table() {
    static std::list<std::unique_ptr<CWaveSound::Entry>> t;
    return t;
}
}  // namespace

size_t CWaveSound::LoadedCount() { return table().size(); }

// When any step fails m_entry stays null, and the other methods then do nothing, so callers need
// not check whether the sound loaded.
CWaveSound::CWaveSound(const char* file, int number, int loop) : m_loop(loop) {
    if (!file || !*file) return;
    const std::string key = lower(file);
    // A match shares the existing buffer without reading the file again. A different number for
    // the same file gets its own buffer, and so its own pitch.
    for (auto& e : table())
        if (e->name == key && e->number == number) {
            ++e->refs;
            m_entry = e.get();
            return;
        }
    // A file that is there but cannot be played is named once with the reason; no file at all is
    // no sound, without a word.
    std::error_code absent;
    // When the check itself fails, the read goes ahead so that its reason can be reported.
    if (!std::filesystem::exists(file, absent) && !absent) return;
    WaveData data;
    std::string why;
    if (!ReadWaveFile(file, data, &why)) {
        SayNotPlayed(file, why);
        return;
    }
    if (!WaveVoice::Accepts(data.format, &why)) {
        SayNotPlayed(file, why);
        return;
    }
    // Less than one whole frame counts as no data; the 1 keeps the test meaningful should
    // blockAlign be zero.
    if (data.samples.size() < std::max<size_t>(1, data.format.blockAlign)) {
        SayNotPlayed(file, "no sample data");
        return;
    }
    auto buffer = CurrentWaveDevice().CreateBuffer(data);
    if (!buffer) return;
    auto e = std::make_unique<Entry>();
    e->name = key;
    e->number = number;
    e->refs = 1;
    e->buffer = std::move(buffer);
    // Taken before the move into the table; moving the unique_ptr does not move the entry itself.
    m_entry = e.get();
    table().push_back(std::move(e));
}

CWaveSound::~CWaveSound() {
    // Takes this sound out of the playing count first, since the entry may live on for others.
    Stop();
    if (!m_entry || --m_entry->refs > 0) return;
    auto& t = table();
    // Destroys the entry and with it the buffer.
    t.remove_if([this](const std::unique_ptr<Entry>& e) { return e.get() == m_entry; });
}

void CWaveSound::Play() {
    if (!m_entry) return;
    // Counted once per sound however often Play is called, so that one Stop balances it. The
    // buffer is told to play each time.
    if (!m_playing) ++m_entry->playing;
    m_playing = 1;
    m_entry->buffer->Play(m_loop != 0);
}

void CWaveSound::Stop() {
    if (!m_entry || !m_playing) return;
    m_playing = 0;
    // With two sounds playing on one entry, the first Stop lowers the count from 2 to 1 and the
    // buffer goes on; the second reaches 0 and stops it.
    if (--m_entry->playing == 0) m_entry->buffer->Stop();
}

void CWaveSound::SetFrequency(int hertz) {
    // An unchanged value is not sent to the buffer again, which makes it cheap to set the pitch
    // repeatedly.
    if (!m_entry || hertz == m_lastFrequency) return;
    m_lastFrequency = hertz;
    m_entry->buffer->SetFrequency(hertz);
}

// Turns the mean sample into hertz in steps of 100: 100, 120 and 140 average 120 and give (120 +
// 1) * 100 = 12100. The division drops the fraction, and results run from -12700 to 12800. Without
// samples it returns 0, which WaveVoice takes as the file's own rate.
int PingFrequency(const int8_t* samples, int count) {
    if (!samples || count <= 0) return 0;
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += samples[i];
    return static_cast<int>(sum / count + 1) * 100;
}

// Entry number 0, looping: once enabled, the sound repeats until it is disabled.
CPingSound::CPingSound(const char* file) : m_sound(std::make_unique<CWaveSound>(file, 0, 1)) {}

// The pitch is followed only while the sound is on; samples that arrive while it is off are
// ignored.
void CPingSound::SetPingPitch(const int8_t* samples, int count) {
    if (!m_sound || !m_soundOn || count <= 0) return;
    m_sound->SetFrequency(PingFrequency(samples, count));
}

void CPingSound::EnablePingSound(int on) {
    // Repeating the current setting does nothing, so the loop is not restarted from its beginning.
    if (!m_sound || m_soundOn == on) return;
    if (on) m_sound->Play();
    else m_sound->Stop();
    m_soundOn = on;
}

// True at most once per second of `nowSeconds`. A negative `last` means not started: the first
// call only records the time. From -1, a call at 100 returns false, another at 100 false, and one
// at 101 true.
bool PingStartDue(int64_t nowSeconds, int64_t& last) {
    if (last < 0) {
        last = nowSeconds;
        return false;
    }
    if (nowSeconds < last + 1) return false;
    // Set to now rather than moved on by one, so a gap of several seconds gives one start, not a
    // burst to catch up.
    last = nowSeconds;
    return true;
}

}  // namespace orvek::sonar
