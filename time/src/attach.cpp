// The time library's start and end in each process, the attached processes and the start of the time service.
#include "library_state.hpp"
#include "time/master_clock.hpp"

#include "platform/file_names.hpp"
#include "platform/named_event.hpp"
#include "platform/settings.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using namespace orvek::time::detail;
using namespace orvek::platform;

constexpr const char* kTimeRunning = "TimeRunning";
constexpr const char* kTimeStarting = "TimeStarting";
constexpr std::uint32_t kStartWaitMs = 5000;

template <typename T>
T LoadShared(const T& field) noexcept {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void StoreShared(T& field, T value) noexcept {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

void InitialiseShared(void* data, std::size_t, const void*) {
    InitialiseRecord(static_cast<TimeSharedMapping*>(data));
}

/// The processes that hold the shared record (each has the library loaded), asked of the system;
/// none when they cannot be told.
std::optional<std::vector<std::uint32_t>> Holders() noexcept {
    auto holders = object_holders(kSharedName);
    if (holders) return std::move(*holders);
    if (holders.error() == ObjectError::NotFound) return std::vector<std::uint32_t>{};
    return std::nullopt;
}

/// What a process finds of a record that another process overwrote: the texts and the mark are
/// written anew (the guarded copies are checked by every reader, and written back whole by the
/// first that finds them not so).
void CheckRecord(TimeSharedMapping* m) noexcept {
    if (LoadShared(m->ext.initialised) == kInitialisedMagic) return;
    char utc[4];
    for (int i = 0; i < 4; ++i) utc[i] = LoadShared(m->record.utcText[i]);
    if (std::memcmp(utc, "UTC", 4) != 0) {
        for (int i = 0; i < 4; ++i) StoreShared(m->record.utcText[i], "UTC"[i]);
    }
    StoreShared(m->ext.initialised, kInitialisedMagic);
}

void Attach() noexcept {
    LibraryState& s = State();
    if (s.attached) return;
    s.counterPresent = CounterPresentHere();
    s.masterLock.Open(kMasterGuardSuffix);
    s.utcLock.Open(kUtcGuardSuffix);
    // The first process fills the record before anyone else sees it; a record whose file another
    // process overwrote is made anew in place, and its bytes are checked.
    auto mapping = SharedMapping::create_checked(kSharedName, sizeof(TimeSharedMapping), &InitialiseShared, nullptr);
    if (mapping && mapping->size() >= sizeof(TimeSharedMapping)) {
        s.mapping = std::move(*mapping);
        s.shared = static_cast<TimeSharedMapping*>(s.mapping.data());
    } else {
        InitialiseRecord(&s.local);  // unshared: this process keeps its own clock, on the PC clock
        std::fprintf(stderr, "Time: the shared master clock cannot be opened (%s); this process keeps a clock of its own\n",
                     mapping ? "too small" : to_string(mapping.error()));
    }
    TimeSharedMapping* m = s.shared;
    CheckRecord(m);
    // As every attaching process did: the counter's presence and frequency.
    StoreShared(m->record.counterPresent, s.counterPresent ? 1 : 0);
    StoreShared(m->record.counterFrequency, s.counterPresent ? kCounterFrequency : 0.0);
    s.attached = true;
    if (auto holders = Holders()) StoreShared(m->record.attachCount, static_cast<std::int32_t>(holders->size()));
    const char* autostart = std::getenv(orvek::settings::kTimeAutostart);
    if (!(autostart && std::strcmp(autostart, "0") == 0)) (void)timeEnsureService();
}

void Detach() noexcept {
    LibraryState& s = State();
    if (!s.attached) return;
    s.attached = false;
    TimeSharedMapping* m = s.shared;
    const std::uint32_t pid = current_process_id();
    const ThreadIdentity service{LoadShared(m->ext.serviceTid), LoadShared(m->ext.servicePid),
                                 LoadShared(m->ext.serviceStartTime)};
    s.masterLock.Close();
    s.utcLock.Close();
    s.shared = &s.local;
    s.mapping.close();
    // Only the time service itself still has the library: tell it to end. The identity it
    // recorded is checked first, so the quit never reaches a thread that reused its id.
    if (service.pid == 0 || service.pid == pid) return;
    auto holders = Holders();
    if (holders && holders->size() == 1 && holders->front() == service.pid && is_thread_alive(service)) {
        (void)post_thread_message(service.tid, kWmQuit, 0, 0);
    }
}

__attribute__((constructor)) void TimeLibraryProcessAttach() { Attach(); }
__attribute__((destructor)) void TimeLibraryProcessDetach() { Detach(); }

}  // namespace

int timeEnsureService() {
    if (NamedEvent::exists(kTimeRunning)) return 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto starting = NamedEvent::open(kTimeStarting)) {
            (void)starting->wait(kStartWaitMs);  // another process is starting the service
            return 1;
        }
        auto created = NamedEvent::create(kTimeStarting, OpenMode::CreateOnly, ResetMode::Manual, false);
        if (!created) {
            if (created.error() == ObjectError::AlreadyExists) continue;  // lost the race: wait for the winner
            break;
        }
        const std::uint32_t pid = StartTimeServiceProgram();
        if (pid == 0) {
            created->close();
            LibraryMessageBox("ALARM", "Could not start TIME.EXE");
            return 0;
        }
        StoreShared(State().shared->record.serviceThreadId, pid);
        (void)created->wait(kStartWaitMs);
        return 1;
    }
    return 0;
}

void timeRegisterService(int running) {
    TimeSharedMapping* m = State().shared;
    const ThreadIdentity self = current_thread();
    if (running) {
        StoreShared(m->ext.servicePid, self.pid);
        StoreShared(m->ext.serviceTid, self.tid);
        StoreShared(m->ext.serviceStartTime, self.start_time);
        StoreShared(m->record.serviceThreadId, self.tid);
    } else if (LoadShared(m->ext.servicePid) == self.pid) {
        StoreShared(m->ext.servicePid, 0u);
        StoreShared(m->ext.serviceTid, 0u);
        StoreShared(m->ext.serviceStartTime, std::uint64_t{0});
        StoreShared(m->record.serviceThreadId, 0u);
    }
}

int timeAttachedProcesses() {
    LibraryState& s = State();
    if (!s.attached) return 0;
    CheckRecord(s.shared);
    auto holders = Holders();
    if (!holders) return -1;
    const auto count = static_cast<std::int32_t>(holders->size());
    StoreShared(s.shared->record.attachCount, count);
    return count;
}
