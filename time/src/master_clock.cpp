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

#include <time.h>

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

double PcClockSeconds() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // 1980-01-06 00:00:00 UTC is 315964800 s after the system clock's origin.
    return static_cast<double>(ts.tv_sec - 315964800) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

MasterReference PcClockReference() noexcept {
    MasterReference r{};
    r.referenceCounter = CounterNow();
    r.referenceTick = TickNow();
    r.masterSeconds = PcClockSeconds();
    return r;
}

namespace {

void WriteMasterFields(TimeShared& r, const MasterReference& ref) noexcept {
    r.masterSeconds = ref.masterSeconds;
    r.referenceCounter = ref.referenceCounter;
    r.referenceTick = ref.referenceTick;
    r.localOffsetHours = ref.localOffsetHours;
}

}  // namespace

void InitialiseRecord(TimeSharedMapping* m) noexcept {
    std::memset(m, 0, sizeof *m);
    std::memcpy(m->record.zoneText, "LOC", 4);
    std::memcpy(m->record.utcText, "UTC", 4);
    // Until the time service sets it, the master counts from 0 at this first attach.
    MasterReference ref{};
    ref.referenceCounter = CounterNow();
    ref.referenceTick = TickNow();
    RwGuard::write(m->ext.master, &ref, sizeof ref);
    WriteMasterFields(m->record, ref);
    const UtcParameterBlock none{};
    RwGuard::write(m->ext.utc, &none, sizeof none);
    m->ext.initialised = kInitialisedMagic;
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

/// Copies that fail their checks are written back whole by the first reader that finds them so,
/// at most once per this many milliseconds in a process.
constexpr std::uint64_t kMendIntervalMs = 100;
/// A writer that waits without time-out waits for a stopped writer at most this long; its own
/// write then goes on unguarded (the stopped one's unfinished copy fails its check).
constexpr std::uint32_t kStoppedWriterWaitMs = 1000;

std::uint64_t NowMs() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool MendDue(LibraryState& s) noexcept {
    const std::uint64_t now = NowMs();
    std::uint64_t next = s.nextMend.load(std::memory_order_relaxed);
    return now >= next && s.nextMend.compare_exchange_strong(next, now + kMendIntervalMs);
}

/// A reference that the master can be: a finite time value of the scale (0 up to year 5000).
bool Plausible(const MasterReference& r) noexcept {
    return std::isfinite(r.masterSeconds) && r.masterSeconds >= 0.0 && r.masterSeconds < 1.0e11 &&
           std::isfinite(r.localOffsetHours);
}

bool ReadShared(LibraryState& s, MasterReference* out, std::uint64_t* sequence) noexcept {
    return RwGuard::read(s.shared->ext.master, out, sizeof *out, sequence) && Plausible(*out);
}

void WriteReference(LibraryState& s, const MasterReference& ref) noexcept {
    RwGuard::write(s.shared->ext.master, &ref, sizeof ref);
    WriteMasterFields(s.shared->record, ref);
}

/// The master reference: the newest whole copy of the record. When neither copy passes its checks
/// (overwritten), this process goes on with the last one it read whole, or with the PC clock, and
/// writes that back for every process.
MasterReference ReadReference() noexcept {
    LibraryState& s = State();
    MasterReference ref{};
    std::uint64_t sequence = 0;
    if (ReadShared(s, &ref, &sequence)) {
        s.master.Keep(ref, sequence);
        return ref;
    }
    if (!s.master.Get(&ref)) ref = PcClockReference();
    if (MendDue(s) && s.masterLock.BeginWrite(0)) {
        MasterReference now{};
        if (!ReadShared(s, &now, &sequence)) WriteReference(s, ref);
        s.masterLock.EndWrite();
    }
    return ref;
}

UtcParameterBlock ReadUtcBlock() noexcept {
    LibraryState& s = State();
    UtcParameterBlock b{};
    std::uint64_t sequence = 0;
    if (RwGuard::read(s.shared->ext.utc, &b, sizeof b, &sequence)) {
        s.utc.Keep(b, sequence);
        return b;
    }
    if (!s.utc.Get(&b)) b = UtcParameterBlock{};
    if (MendDue(s) && s.utcLock.BeginWrite(0)) {
        UtcParameterBlock now{};
        if (!RwGuard::read(s.shared->ext.utc, &now, sizeof now)) {
            RwGuard::write(s.shared->ext.utc, &b, sizeof b);
            s.shared->record.utc = b;
        }
        s.utcLock.EndWrite();
    }
    return b;
}

/// Begins a write that waits without time-out: a writer stopped inside the guard keeps it no
/// longer than kStoppedWriterWaitMs. True when the guard is held (to be ended).
bool BeginLongWrite(TimeSharedLock& lock) noexcept { return lock.BeginWrite(kStoppedWriterWaitMs); }

std::int32_t LoadInt(std::int32_t& field) noexcept {
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_relaxed);
}

/// A zone text as stored: up to 3 printable characters, zero bytes after them; any other bytes
/// (overwritten) read as `otherwise`.
void CopyZone(const char* zone, const char* otherwise, int* length, char* buffer) noexcept {
    char text[4];
    for (int i = 0; i < 4; ++i) text[i] = std::atomic_ref<char>(const_cast<char&>(zone[i])).load(std::memory_order_relaxed);
    bool ok = text[3] == '\0';
    bool ended = false;
    for (int i = 0; i < 3 && ok; ++i) {
        if (text[i] == '\0') ended = true;
        else ok = !ended && text[i] >= 0x20 && text[i] < 0x7F;
    }
    if (!ok) std::memcpy(text, otherwise, 4);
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
    MasterReference ref = ReadReference();  // its local-time offset stays
    ref.referenceCounter = CounterNow();
    ref.referenceTick = TickNow();
    ref.masterSeconds = seconds;
    WriteReference(s, ref);
    s.masterLock.EndWrite();
    return 1;
}

double timeGetSeconds() {
    const LibraryState& s = State();
    const MasterReference ref = ReadReference();
    double elapsed = 0.0;
    if (s.counterPresent) {
        elapsed = static_cast<double>(CounterNow() - ref.referenceCounter) / kCounterFrequency;
    } else {
        elapsed = static_cast<double>(static_cast<std::uint32_t>(TickNow() - ref.referenceTick)) / 1000.0;
    }
    return ref.masterSeconds + elapsed;
}

int timeUpdateMaster() {
    timeSetMaster(timeGetSeconds());
    return 1;
}

void timeSetLocalOffset(double hours) {
    LibraryState& s = State();
    const bool held = BeginLongWrite(s.masterLock);
    MasterReference ref = ReadReference();
    ref.localOffsetHours = hours;
    WriteReference(s, ref);
    if (held) s.masterLock.EndWrite();
}

double timeGetLocalOffset() { return ReadReference().localOffsetHours; }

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
    for (int i = 0; i < 4; ++i) std::atomic_ref<char>(Rec().zoneText[i]).store(zone[i], std::memory_order_relaxed);
}

void timeGetTimeZoneString(int* length, char* buffer) {
    if (!length || !buffer) return;
    TimeShared& r = Rec();
    if (LoadInt(r.displayLocal)) {
        CopyZone(r.zoneText, "LOC", length, buffer);
    } else {
        CopyZone(r.utcText, "UTC", length, buffer);
    }
}

void timeGetLocalString(int* length, char* buffer) {
    if (!length || !buffer) return;
    CopyZone(Rec().zoneText, "LOC", length, buffer);
}

void timeSetUtc(const UtcParameterBlock* block) {
    if (!block) return;
    LibraryState& s = State();
    const bool held = BeginLongWrite(s.utcLock);
    RwGuard::write(s.shared->ext.utc, block, sizeof *block);
    s.shared->record.utc = *block;
    if (held) s.utcLock.EndWrite();
}

void timeGetUtc(UtcParameterBlock* out) {
    if (!out) return;
    *out = ReadUtcBlock();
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
    if (State().counterPresent) {
        if (resolution) *resolution = 1.0 / kCounterFrequency;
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
