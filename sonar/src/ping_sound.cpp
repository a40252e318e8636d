// The ping sound: wave file reading, the shared sound table and the pitch of a ping.
#include "sonar/ping_sound.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>

namespace orvek::sonar {

WaveBuffer::~WaveBuffer() = default;
WaveDevice::~WaveDevice() = default;

namespace {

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

// Finds a chunk by its tag inside [pos, end); returns its data offset and size.
bool findChunk(std::string_view b, size_t pos, size_t end, const char* tag, size_t& at, size_t& size) {
    while (pos + 8 <= end) {
        const uint32_t n = le32(b.data() + pos + 4);
        if (std::memcmp(b.data() + pos, tag, 4) == 0) {
            if (n > end - pos - 8) return false;
            at = pos + 8;
            size = n;
            return true;
        }
        const size_t next = pos + 8 + static_cast<size_t>(n) + (n & 1);
        if (next <= pos || next > end) return false;
        pos = next;
    }
    return false;
}

class SilentDevice final : public WaveDevice {
public:
    std::unique_ptr<WaveBuffer> CreateBuffer(const WaveData&) override {
        if (!m_said) {
            m_said = true;
            std::fputs("sonar: no sound output on this system; the ping sound stays silent\n", stderr);
        }
        return nullptr;
    }

private:
    bool m_said = false;
};

SilentDevice& silent() {
    static SilentDevice d;
    return d;
}
WaveDevice* g_device = nullptr;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool ParseWave(std::string_view b, WaveData& out) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    const size_t end = std::min<size_t>(b.size(), 8 + static_cast<size_t>(le32(b.data() + 4)));
    size_t at = 0, size = 0;
    if (!findChunk(b, 12, end, "fmt ", at, size) || size < 16) return false;
    const char* f = b.data() + at;
    out.format.formatTag = le16(f);
    out.format.channels = le16(f + 2);
    out.format.samplesPerSec = le32(f + 4);
    out.format.avgBytesPerSec = le32(f + 8);
    out.format.blockAlign = le16(f + 12);
    out.format.bitsPerSample = le16(f + 14);
    out.format.extra.clear();
    if (out.format.formatTag != 1) {
        if (size < 18) return false;
        const uint16_t extra = le16(f + 16);
        if (extra > size - 18) return false;
        out.format.extra.assign(f + 18, extra);
    }
    if (!findChunk(b, 12, end, "data", at, size)) return false;
    out.samples.assign(b.data() + at, size);
    return true;
}

bool ReadWaveFile(const std::string& file, WaveData& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    return ParseWave(s.str(), out);
}

WaveDevice& CurrentWaveDevice() { return g_device ? *g_device : silent(); }
void SetWaveDevice(WaveDevice* device) { g_device = device; }

struct CWaveSound::Entry {
    std::string name;  // lower case
    int number = 0;
    int refs = 0;
    int playing = 0;  // sounds of this entry playing now: the buffer stops with the last
    std::unique_ptr<WaveBuffer> buffer;
};

namespace {
std::list<std::unique_ptr<CWaveSound::Entry>>& table() {
    static std::list<std::unique_ptr<CWaveSound::Entry>> t;
    return t;
}
}  // namespace

size_t CWaveSound::LoadedCount() { return table().size(); }

CWaveSound::CWaveSound(const char* file, int number, int loop) : m_loop(loop) {
    if (!file || !*file) return;
    const std::string key = lower(file);
    for (auto& e : table())
        if (e->name == key && e->number == number) {
            ++e->refs;
            m_entry = e.get();
            return;
        }
    WaveData data;
    if (!ReadWaveFile(file, data)) return;
    auto buffer = CurrentWaveDevice().CreateBuffer(data);
    if (!buffer) return;
    auto e = std::make_unique<Entry>();
    e->name = key;
    e->number = number;
    e->refs = 1;
    e->buffer = std::move(buffer);
    m_entry = e.get();
    table().push_back(std::move(e));
}

CWaveSound::~CWaveSound() {
    Stop();
    if (!m_entry || --m_entry->refs > 0) return;
    auto& t = table();
    t.remove_if([this](const std::unique_ptr<Entry>& e) { return e.get() == m_entry; });
}

void CWaveSound::Play() {
    if (!m_entry) return;
    if (!m_playing) ++m_entry->playing;
    m_playing = 1;
    m_entry->buffer->Play(m_loop != 0);
}

void CWaveSound::Stop() {
    if (!m_entry || !m_playing) return;
    m_playing = 0;
    if (--m_entry->playing == 0) m_entry->buffer->Stop();
}

void CWaveSound::SetFrequency(int hertz) {
    if (!m_entry || hertz == m_lastFrequency) return;
    m_lastFrequency = hertz;
    m_entry->buffer->SetFrequency(hertz);
}

int PingFrequency(const int8_t* samples, int count) {
    if (!samples || count <= 0) return 0;
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += samples[i];
    return static_cast<int>(sum / count + 1) * 100;
}

CPingSound::CPingSound(const char* file) : m_sound(std::make_unique<CWaveSound>(file, 0, 1)) {}

void CPingSound::SetPingPitch(const int8_t* samples, int count) {
    if (!m_sound || !m_soundOn || count <= 0) return;
    m_sound->SetFrequency(PingFrequency(samples, count));
}

void CPingSound::EnablePingSound(int on) {
    if (!m_sound || m_soundOn == on) return;
    if (on) m_sound->Play();
    else m_sound->Stop();
    m_soundOn = on;
}

bool PingStartDue(int64_t nowSeconds, int64_t& last) {
    if (last < 0) {
        last = nowSeconds;
        return false;
    }
    if (nowSeconds < last + 1) return false;
    last = nowSeconds;
    return true;
}

}  // namespace orvek::sonar
