// The time library's start and end in each process, the attach table and the start of the time service.
#include "library_state.hpp"
#include "time/master_clock.hpp"

#include "platform/file_names.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/settings.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"
#include "platform/version_record.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using namespace orvek::time::detail;
using namespace orvek::platform;

constexpr const char* kTimeRunning = "TimeRunning";
constexpr const char* kTimeStarting = "TimeStarting";
constexpr std::uint32_t kStartWaitMs = 5000;
constexpr std::uint32_t kSetupWaitMs = 5000;

/// The mutex that serialises the first set-up of the shared record and every change of the
/// attach table. Robust: a holder killed inside it is reported as Abandoned to the next one.
class SetupLock {
public:
    SetupLock() {
        auto m = NamedMutex::create(kSetupMutexName, OpenMode::CreateOrOpen, false);
        if (!m) return;
        m_mutex = std::move(*m);
        auto r = m_mutex.lock(kSetupWaitMs);
        m_held = r && *r != WaitStatus::Timeout;
    }
    ~SetupLock() {
        if (m_held) (void)m_mutex.unlock();
    }
    SetupLock(const SetupLock&) = delete;
    SetupLock& operator=(const SetupLock&) = delete;

private:
    NamedMutex m_mutex;
    bool m_held = false;
};

ThreadIdentity ProcessIdentity() noexcept {
    const std::uint32_t pid = current_process_id();
    auto who = identify_thread(pid);
    return who ? *who : ThreadIdentity{pid, pid, 0};
}

bool SlotAlive(const AttachSlot& slot) noexcept {
    if (slot.pid == 0) return false;
    return is_thread_alive(ThreadIdentity{slot.pid, slot.pid, slot.startTime}) && !ProcessIsZombie(slot.pid);
}

/// Frees the slots of processes that ended without detaching and stores the living count.
/// Call under the setup lock.
int CountLiving(TimeSharedMapping* m) noexcept {
    int living = 0;
    for (AttachSlot& slot : m->ext.slots) {
        if (slot.pid == 0) continue;
        if (SlotAlive(slot)) {
            ++living;
        } else {
            slot = AttachSlot{};
        }
    }
    std::atomic_ref<std::int32_t>(m->record.attachCount).store(living, std::memory_order_relaxed);
    return living;
}

void InitialiseRecord(TimeSharedMapping* m) noexcept {
    std::memset(m, 0, sizeof *m);
    std::memcpy(m->record.zoneText, "LOC", 4);
    std::memcpy(m->record.utcText, "UTC", 4);
    // The clock counts from the first process that loads the library.
    m->record.referenceCounter = CounterNow();
    m->record.referenceTick = TickNow();
    m->ext.initialised = kInitialisedMagic;
}

void Attach() noexcept {
    LibraryState& s = State();
    if (s.attached) return;
    s.masterLock.Open(kMasterGuardSuffix);
    s.utcLock.Open(kUtcGuardSuffix);
    {
        SetupLock lock;
        auto mapping = SharedMapping::create(kSharedName, OpenMode::CreateOrOpen, sizeof(TimeSharedMapping));
        if (mapping && mapping->size() >= sizeof(TimeSharedMapping)) {
            s.mapping = std::move(*mapping);
            s.shared = static_cast<TimeSharedMapping*>(s.mapping.data());
        } else {
            InitialiseRecord(&s.local);  // unshared: this process keeps its own clock
        }
        TimeSharedMapping* m = s.shared;
        // Only the first process sets the record up; two attaching at once never reset the clock.
        if (m->ext.initialised != kInitialisedMagic) InitialiseRecord(m);
        const bool counter = CounterPresentHere();
        std::atomic_ref<std::int32_t>(m->record.counterPresent).store(counter ? 1 : 0);
        const double frequency = counter ? 1e9 : 0.0;
        RwGuard::store(&m->record.counterFrequency, &frequency, sizeof frequency);
        // Enter this process in the attach table (a slot of an ended process is reused).
        const ThreadIdentity self = ProcessIdentity();
        CountLiving(m);
        for (AttachSlot& slot : m->ext.slots) {
            if (slot.pid == 0) {
                slot.pid = self.pid;
                slot.startTime = self.start_time;
                break;
            }
        }
        CountLiving(m);
    }
    s.attached = true;
    const char* autostart = std::getenv(orvek::settings::kTimeAutostart);
    if (!(autostart && std::strcmp(autostart, "0") == 0)) (void)timeEnsureService();
}

void Detach() noexcept {
    LibraryState& s = State();
    if (!s.attached) return;
    s.attached = false;
    TimeSharedMapping* m = s.shared;
    std::optional<ThreadIdentity> quitTo;
    {
        SetupLock lock;
        const std::uint32_t pid = current_process_id();
        for (AttachSlot& slot : m->ext.slots) {
            if (slot.pid == pid) slot = AttachSlot{};
        }
        const int living = CountLiving(m);
        // Only the time service itself still has the library: tell it to end. The identity it
        // recorded is checked first, so the quit never reaches a thread that reused its id.
        if (living == 1 && m->ext.servicePid != 0 && m->ext.servicePid != pid) {
            const ThreadIdentity service{m->ext.serviceTid, m->ext.servicePid, m->ext.serviceStartTime};
            for (const AttachSlot& slot : m->ext.slots) {
                if (slot.pid == service.pid && is_thread_alive(service)) quitTo = service;
            }
        }
    }
    if (quitTo) (void)post_thread_message(quitTo->tid, kWmQuit, 0, 0);
    s.masterLock.Close();
    s.utcLock.Close();
    s.shared = &s.local;
    s.mapping.close();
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
        std::atomic_ref<std::uint32_t>(State().shared->record.serviceThreadId).store(pid);
        (void)created->wait(kStartWaitMs);
        return 1;
    }
    return 0;
}

void timeRegisterService(int running) {
    LibraryState& s = State();
    TimeSharedMapping* m = s.shared;
    SetupLock lock;
    const ThreadIdentity self = current_thread();
    if (running) {
        m->ext.servicePid = self.pid;
        m->ext.serviceTid = self.tid;
        m->ext.serviceStartTime = self.start_time;
        std::atomic_ref<std::uint32_t>(m->record.serviceThreadId).store(self.tid);
    } else if (m->ext.servicePid == self.pid) {
        m->ext.servicePid = 0;
        m->ext.serviceTid = 0;
        m->ext.serviceStartTime = 0;
        std::atomic_ref<std::uint32_t>(m->record.serviceThreadId).store(0);
    }
}

int timeAttachedProcesses() {
    LibraryState& s = State();
    if (!s.attached) return 0;
    SetupLock lock;
    return CountLiving(s.shared);
}
