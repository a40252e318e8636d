// The master clock, the local-time and display settings, the UTC parameter block and the quality names.
#include "library_state.hpp"
#include "time/master_clock.hpp"

#include "platform/settings.hpp"
#include "platform/version_record.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace orvek::time::detail {

using platform::RwGuard;
using platform::WaitStatus;

bool TimeSharedLock::Open(const char* suffix) noexcept {
    m_guard.close();
    if (!suffix || !*suffix) return false;  // unnamed guards would guard nothing between processes
    std::string name = std::string(kGuardPrefix) + suffix;
    if (name.size() >= kMaxGuardName) return false;
    auto g = RwGuard::create_or_open(name);
    if (!g) return false;
    m_guard = std::move(*g);
    return true;
}

bool TimeSharedLock::BeginWrite(std::uint32_t timeoutMs) noexcept {
    if (!m_guard.valid()) return true;
    auto w = m_guard.begin_write(timeoutMs);
    return w && *w != WaitStatus::Timeout;
}

void TimeSharedLock::EndWrite() noexcept {
    if (m_guard.valid()) m_guard.end_write();
}

LibraryState& State() noexcept {
    static LibraryState* state = new LibraryState();  // lives to the very end of the process
    return *state;
}

std::int64_t CounterNow() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t TickNow() noexcept {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool CounterPresentHere() noexcept {
    const char* v = std::getenv(settings::kTimeNoCounter);
    return !(v && std::strcmp(v, "1") == 0);
}

void LibraryMessageBox(const char* caption, const char* text) noexcept {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    if (const char* record = std::getenv(settings::kMsgBoxRecord); record && *record) {
        // One line per box, as the suite's message-box service records them (line breaks as \n).
        std::string line = std::string(caption) + "|";
        for (const char* c = text; *c; ++c) line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
        if (FILE* f = std::fopen(record, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

}  // namespace orvek::time::detail

namespace {

using namespace orvek::time::detail;

TimeShared& Rec() noexcept { return State().shared->record; }

/// Master seconds, counter and tick at the reference instant, read under the guard.
struct Reference {
    double master;
    std::int64_t counter;
    std::uint32_t tick;
};

Reference ReadReference() noexcept {
    LibraryState& s = State();
    TimeShared& r = s.shared->record;
    Reference ref{};
    s.masterLock.Read([&] {
        RwGuard::load(&ref.master, &r.masterSeconds, sizeof ref.master);
        RwGuard::load(&ref.counter, &r.referenceCounter, sizeof ref.counter);
        RwGuard::load(&ref.tick, &r.referenceTick, sizeof ref.tick);
    });
    return ref;
}

template <typename T>
T LoadPlain(const T& field) noexcept {
    T v;
    RwGuard::load(&v, &field, sizeof v);
    return v;
}

std::int32_t LoadInt(std::int32_t& field) noexcept {
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_relaxed);
}

void CopyZone(const char* zone, int* length, char* buffer) noexcept {
    char text[4];
    RwGuard::load(text, zone, 4);
    text[3] = '\0';
    std::memcpy(buffer, text, 4);
    *length = static_cast<int>(std::strlen(text));
}

constexpr const char* kQualityNames[16] = {
    "PC Clock",           "PC Clock (Net)", "GPS Corrections (Net)", "GPS Corrections",
    "GPS Position (Net)", "GPS Position",   "Vespron (Net)",         "Vespron",
    "GPS Raw Data (Net)", "GPS Raw Data",   "Unknown Quality",       "Unknown Quality",
    "GPS 1 PPS (Net)",    "GPS 1 PPS",      "Timer Board (Net)",     "Timer Board"};

void DeletedFunction(const char* name) noexcept {
    char text[96];
    std::snprintf(text, sizeof text, "Function '%s'\nhas been deleted from TIME.DLL", name);
    LibraryMessageBox("WARNING", text);
}

}  // namespace

int timeSetMaster(double seconds) {
    LibraryState& s = State();
    if (!s.masterLock.BeginWrite(0)) return 0;
    if (!(seconds >= orvek::time::kEarliestMasterSeconds) || !std::isfinite(seconds)) {
        s.masterLock.EndWrite();
        return 0;
    }
    TimeShared& r = s.shared->record;
    const std::int64_t counter = CounterNow();
    const std::uint32_t tick = TickNow();
    if (LoadInt(r.counterPresent)) RwGuard::store(&r.referenceCounter, &counter, sizeof counter);
    RwGuard::store(&r.referenceTick, &tick, sizeof tick);
    RwGuard::store(&r.masterSeconds, &seconds, sizeof seconds);
    s.masterLock.EndWrite();
    return 1;
}

double timeGetSeconds() {
    TimeShared& r = Rec();
    const Reference ref = ReadReference();
    double elapsed = 0.0;
    if (LoadInt(r.counterPresent)) {
        const double frequency = LoadPlain(r.counterFrequency);
        elapsed = frequency > 0.0 ? static_cast<double>(CounterNow() - ref.counter) / frequency : 0.0;
    } else {
        elapsed = static_cast<double>(static_cast<std::uint32_t>(TickNow() - ref.tick)) / 1000.0;
    }
    return ref.master + elapsed;
}

int timeUpdateMaster() {
    timeSetMaster(timeGetSeconds());
    return 1;
}

void timeSetLocalOffset(double hours) {
    LibraryState& s = State();
    const bool held = s.masterLock.BeginWrite(orvek::platform::kInfinite);
    RwGuard::store(&s.shared->record.localOffsetHours, &hours, sizeof hours);
    if (held) s.masterLock.EndWrite();
}

double timeGetLocalOffset() {
    LibraryState& s = State();
    double hours = 0.0;
    s.masterLock.Read([&] { RwGuard::load(&hours, &s.shared->record.localOffsetHours, sizeof hours); });
    return hours;
}

double timeGetLocalSeconds() { return timeGetSeconds() + timeGetLocalOffset() * 3600.0; }

double timeUTCtoDisplay(double seconds) {
    return LoadInt(Rec().displayLocal) ? seconds + timeGetLocalOffset() * 3600.0 : seconds;
}

int timeSetDisplayFlag(int flag) {
    std::atomic_ref<std::int32_t>(Rec().displayLocal).store(flag, std::memory_order_relaxed);
    return flag;
}

int timeGetDisplayFlag() { return LoadInt(Rec().displayLocal); }

void timeSetTimeZoneString(const char* text) {
    if (!text) return;
    char zone[4] = {};
    for (int i = 0; i < 3 && text[i] != '\0'; ++i) zone[i] = text[i];
    RwGuard::store(Rec().zoneText, zone, sizeof zone);
}

void timeGetTimeZoneString(int* length, char* buffer) {
    if (!length || !buffer) return;
    TimeShared& r = Rec();
    CopyZone(LoadInt(r.displayLocal) ? r.zoneText : r.utcText, length, buffer);
}

void timeGetLocalString(int* length, char* buffer) {
    if (!length || !buffer) return;
    CopyZone(Rec().zoneText, length, buffer);
}

void timeSetUtc(const UtcParameterBlock* block) {
    if (!block) return;
    LibraryState& s = State();
    const bool held = s.utcLock.BeginWrite(orvek::platform::kInfinite);
    RwGuard::store(&s.shared->record.utc, block, sizeof *block);
    if (held) s.utcLock.EndWrite();
}

void timeGetUtc(UtcParameterBlock* out) {
    if (!out) return;
    LibraryState& s = State();
    UtcParameterBlock copy{};
    s.utcLock.Read([&] { RwGuard::load(&copy, &s.shared->record.utc, sizeof copy); });
    *out = copy;
}

int timeGetUtcOffset() {
    UtcParameterBlock b{};
    timeGetUtc(&b);
    if (!std::isfinite(b.DTLS)) return 0;
    const double t = std::trunc(b.DTLS);
    if (t > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (t < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

const char* timeQualityString(int quality) {
    char* buffer = State().qualityText;
    std::snprintf(buffer, sizeof State().qualityText, "%s%s", kQualityNames[quality & 15],
                  quality >= 16 ? " (Man)" : "");
    return buffer;
}

int timeIsHighRes(double* resolution) {
    TimeShared& r = Rec();
    const bool present = LoadInt(r.counterPresent) != 0;
    const double frequency = LoadPlain(r.counterFrequency);
    if (present && frequency > 0.0) {
        if (resolution) *resolution = 1.0 / frequency;
        return 1;
    }
    if (resolution) *resolution = 0.001;
    return 0;
}

const char* timeVersion() {
    char* buffer = State().versionText;
    std::snprintf(buffer, sizeof State().versionText, "%s", "<unknown>");
    auto record = orvek::version_record_at(reinterpret_cast<const void*>(&timeVersion));
    if (!record || record->translations.empty()) return buffer;
    const std::string path =
        "\\StringFileInfo\\" + orvek::VersionRecord::table_key(record->translations.front()) + "\\FileVersion";
    const auto value = record->query_string(path);
    if (value && !value->empty()) {
        std::snprintf(buffer, sizeof State().versionText, "%.*s", static_cast<int>(value->size()), value->data());
    }
    return buffer;
}

double timeGetPcTime() {
    DeletedFunction("timeGetPcTime");
    return 0.0;
}

void timeSetPcTime(double) { DeletedFunction("timeSetPcTime"); }

void timeInitMasterFromPC() { DeletedFunction("timeInitMasterFromPC"); }
