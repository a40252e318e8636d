// Client registration: per-thread records, starting the broker, the exchange on "PX-Register", unregistration.
#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "basekit/version_info.hpp"
#include "channel/keys.hpp"
#include "channel/object_names.hpp"
#include "channel/packet.hpp"
#include "channel/pc_clock.hpp"
#include "channel/registration.hpp"
#include "client.hpp"
#include "platform/file_names.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/process.hpp"
#include "channel/pacing.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"
#include "pxdll/PXdll.h"
#include "pxdll/broker_start.hpp"
#include "pxdll/registration_number.hpp"

namespace ch = orvek::channel;
namespace pf = orvek::platform;
using pf::win_error::kTimeout;

void PXClientState::Drop() {
    number = 0;
    // A thread of this registration that sleeps on the "-from" semaphore holds the channel too:
    // one count wakes it, and it finds the channel no longer its registration's.
    if (io != nullptr && io.use_count() > 1 && io->ReadSide().HasPut()) (void)io->ReadSide().Put().release(1);
    io.reset();
    broker.reset();
}

void PXClientState::DropIfCurrent(const std::shared_ptr<orvek::channel::LocalIO>& channel) {
    if (io == channel) Drop();
}

void PXClientState::Forget() {
    number = 0;
    if (io != nullptr) {
        // Closed without the wake-ups a closing channel gives (its reader and the broker would
        // take them for news), so the channel is as the registering process left it.
        io->ReadSide().Discard();
        io->WriteSide().Discard();
    }
    io.reset();
    broker.reset();
}

bool PXClientState::MadeHere() const { return process == static_cast<uint32_t>(::getpid()); }

namespace pxdll {
namespace {

// --- Process-wide state ------------------------------------------------------------------

struct Library {
    uint32_t loadingThread = 0;
    std::once_flag messageOnce;
    uint32_t dataMessage = 0;
    char version[17] = "?.??.??";
    PXClientState loadingState;
    std::mutex processLock;               // broker handle and time binding
    std::weak_ptr<BrokerProcess> broker;  // the broker of the latest registration
    TimeFunction timeFunction = nullptr;
    void* timeLibrary = nullptr;
    bool timeBound = false;

    Library();
    ~Library();
};

// A thread's own record. When the thread ends while registered, the broker is told
// at once (one attempt, no waiting for room) and the channel is closed; the broker
// would notice the ended thread anyway.
struct ThreadRecordDeleter {
    void operator()(PXClientState* s) const {
        EndRegistration(*s, false);
        delete s;
    }
};
thread_local std::unique_ptr<PXClientState, ThreadRecordDeleter> t_state;

Library& Lib() {
    static Library lib;
    return lib;
}

// The loading thread, the message id and the version text are taken when the library loads.
__attribute__((constructor)) void OnLoad() { (void)Lib(); }

// A forked child may go on with its parent's registration (the loading thread's record): the
// record's lock and the process lock are taken around the fork, so the child never inherits
// them held by a thread it does not have, and are made anew in the child, where the forking
// thread has another id. A request of another thread is then either wholly written or not begun.
void BeforeFork() {
    Library& lib = Lib();
    lib.loadingState.lock.lock();
    lib.processLock.lock();
}
void AfterForkInParent() {
    Library& lib = Lib();
    lib.processLock.unlock();
    lib.loadingState.lock.unlock();
}
void AfterForkInChild() {
    Library& lib = Lib();
    new (&lib.processLock) std::mutex;
    new (&lib.loadingState.lock) std::recursive_mutex;
}

Library::Library() {
    loadingThread = pf::current_thread_id();
    (void)::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    basekit::VersionInfo info;
    info.UpdateFromAddress(reinterpret_cast<const void*>(&PX_Version));
    if (const char* v = info.GetProductVersion()) {
        std::strncpy(version, v, 16);
        version[16] = '\0';
    }
}

// At unload: a registration of the loading thread with a living broker is unregistered (in
// the process that made it).
Library::~Library() {
    EndRegistration(loadingState, true);
    if (timeLibrary != nullptr) {
        timeFunction = nullptr;
        // The time library stays loaded until the process ends: other modules may use it.
    }
}

// --- Time function ---------------------------------------------------------------------------

void BindTimeFunction(Library& lib) {
    std::lock_guard g(lib.processLock);
    if (lib.timeBound) return;
    lib.timeBound = true;
    // "Time" is looked up beside this library and in the install folders, never in the
    // current folder; without it (or its entry point) the PC clock stands in.
    if (auto handle = orvek::load_library("Time")) {
        lib.timeLibrary = *handle;
        lib.timeFunction = reinterpret_cast<TimeFunction>(orvek::find_symbol(*handle, "timeGetSeconds"));
    }
    if (lib.timeFunction == nullptr) lib.timeFunction = &ch::PcClockSeconds;
}

// --- Starting the broker ---------------------------------------------------------------------

// The broker program's exit status when another broker holds the instance (one still closing
// itself, or one another client started a moment before).
constexpr int kBrokerAlreadyRunningExit = 1;
// How often a client starts the broker again when the one it started found another in its
// place that then went away.
constexpr int kBrokerStartTries = 4;

// Starts the broker program detached and hidden (its own session, no console) and returns its
// process id, or 0 with the last error set. The caller reaps it: `ReapBroker` once it runs.
uint32_t SpawnBroker() {
    auto program = orvek::find_program(orvek::file_names::kBrokerProgram);
    if (!program) {
        pf::set_last_error(pf::error_from_errno(program.error()));
        return 0;
    }
    orvek::SpawnOptions options;
    options.startHidden = true;
    options.keepChild = true;  // its exit status tells why a broker that never ran ended
    auto pid = orvek::spawn_detached(*program, {}, options);
    if (!pid) {
        pf::set_last_error(pf::error_from_errno(pid.error()));
        return 0;
    }
    return *pid;
}

// The exit status of a broker this client started once it has ended (128 + signal when
// killed), -1 while it runs. One that another part of the program reaped already counts as
// having found another broker in its place.
int EndedBrokerStatus(uint32_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return -1;
    if (r < 0) return kBrokerAlreadyRunningExit;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kBrokerAlreadyRunningExit;
}

// A broker this client started and that runs: a thread reaps it when it ends.
void ReapBroker(uint32_t pid) {
    if (pid == 0) return;
    try {
        std::thread([pid] { (void)orvek::wait_child(pid, -1); }).detach();
    } catch (...) {
        // No thread to spare: the ended broker stays a zombie until this process ends.
    }
}

// True while some process holds the object `name`. Looked at without opening it: a look that opened
// it would hold it for its moment too, and with many clients looking at once an object whose
// broker was killed would be held by its lookers from one look to the next and never go.
bool Living(const char* name) { return pf::object_identity(name) != 0; }

// True once a broker is up: "PX-Running" and its register channel exist.
bool BrokerReady() {
    static const std::string registerPut = std::string(ch::kRegisterChannelName) + "-put";
    return Living(ch::kRunningEventName) && Living(registerPut.c_str());
}

// --- The starter's place ---------------------------------------------------------------------

// Processes are told apart by their id and their start: the place and the broker program it
// started are kept as one 64-bit word each, the id in the low bits (ids stay below 2^22).
constexpr uint64_t kPidBits = 22;
constexpr uint64_t kPidMask = (uint64_t{1} << kPidBits) - 1;

uint64_t BootMs() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// When the process `pid` started, in milliseconds since boot (the clock of BootMs), floored to the
// system's tick. 0: no such process; UINT64_MAX: it cannot be told (out of descriptors), so it
// counts as living.
uint64_t ProcessStartMs(uint32_t pid) {
    auto who = pf::identify_thread(pid);  // a process's first thread has its id and its start
    if (!who) return who.error() == pf::ThreadError::NotFound ? 0 : UINT64_MAX;
    if (who->pid != pid) return 0;
    static const long ticks = std::max(1L, ::sysconf(_SC_CLK_TCK));
    return who->start_time * 1000 / static_cast<uint64_t>(ticks);
}

// The process identity word of the broker program a starter started: its id and its start tick.
uint64_t ProgramWord(uint32_t pid) {
    auto who = pf::identify_thread(pid);
    if (!who || who->pid != pid) return 0;
    return (who->start_time << kPidBits) | (pid & kPidMask);
}

// True while the program of a ProgramWord runs (a process that cannot be told counts as running).
bool ProgramRuns(uint64_t word) {
    if (word == 0) return false;
    const auto pid = static_cast<uint32_t>(word & kPidMask);
    auto who = pf::identify_thread(pid);
    if (!who) return who.error() != pf::ThreadError::NotFound;
    return who->pid == pid && who->start_time == word >> kPidBits;
}

// The starter's place of a waiting period ("PX-Starter", a page every client of the period maps):
// which client process starts the broker, when it was last seen waiting, and the broker program it
// started. The client that starts the broker holds the place for as long as it waits for it, and
// refreshes it every turn of that wait, so the other clients of that waiting period start none of
// their own. A place is free again when its holder lets go, has ended (killed, or gone with its
// program), or has been silent for kStarterSilenceMs (a holder that was stopped, or hangs): a
// waiting client then takes it, and first looks whether the broker program its holder started is
// still coming up. So the clients that wait are served within their wait however the starter stalls.
class StarterPlace {
public:
    ~StarterPlace() {
        if (m_record != nullptr && m_mine != 0) {
            uint64_t mine = m_mine;
            (void)m_record->holder.compare_exchange_strong(mine, 0);
        }
    }
    StarterPlace(const StarterPlace&) = delete;
    StarterPlace& operator=(const StarterPlace&) = delete;
    StarterPlace() = default;

    bool Open() {
        auto m = pf::SharedMapping::create(ch::kStarterPlaceName, pf::OpenMode::CreateOrOpen, sizeof(Record));
        if (!m) {
            pf::set_last_error(pf::error_code(m.error()));
            return false;
        }
        if (m->size() < sizeof(Record)) {
            pf::set_last_error(pf::win_error::kInvalidHandle);
            return false;
        }
        m_map = std::move(*m);
        m_record = static_cast<Record*>(m_map.data());
        return true;
    }

    // Takes the place when it is free; true while this client holds it (until another took it
    // from a holder that held it too long: this client, stopped meanwhile).
    bool Take() {
        if (Held()) return true;
        m_mine = 0;
        const uint64_t now = BootMs();
        uint64_t held = m_record->holder.load();
        const uint64_t seen = held >> kPidBits;
        const bool silent = now > seen && now - seen > kStarterSilenceMs;
        if (held != 0 && HolderLives(held) && !silent) return false;
        const uint64_t mine = Word(now);
        if (!m_record->holder.compare_exchange_strong(held, mine)) return false;
        m_mine = mine;
        return true;
    }
    [[nodiscard]] bool Held() const { return m_mine != 0 && m_record->holder.load() == m_mine; }
    // The holder says it still waits (once a turn of its wait). False when another took the place
    // meanwhile (this client was stopped, or hung, for too long).
    bool Refresh() {
        if (m_mine == 0) return false;
        const uint64_t now = Word(BootMs());
        uint64_t mine = m_mine;
        if (now == mine) return true;
        if (!m_record->holder.compare_exchange_strong(mine, now)) {
            m_mine = 0;
            return false;
        }
        m_mine = now;
        return true;
    }

    // The broker program the holder of the place started, while it has not ended (0: none).
    [[nodiscard]] uint64_t ProgramOnItsWay() const {
        const uint64_t program = m_record->program.load();
        return ProgramRuns(program) ? program : 0;
    }
    // Notes the broker program this holder started.
    void Started(uint32_t pid) { m_record->program.store(ProgramWord(pid)); }

private:
    struct Record {
        std::atomic<uint64_t> holder;   // since when (BootMs) << kPidBits | holder's id; 0: free
        std::atomic<uint64_t> program;  // ProgramWord of the broker program it started; 0: none
    };
    static_assert(std::atomic<uint64_t>::is_always_lock_free);

    // This process's place word: when it was seen waiting, and its id.
    static uint64_t Word(uint64_t nowMs) {
        return (nowMs << kPidBits) | (static_cast<uint64_t>(::getpid()) & kPidMask);
    }
    // The holder's process lives and is the one that took the place (started before it took it,
    // not a later process that was given its id); one that cannot be told counts as living.
    static bool HolderLives(uint64_t held) {
        const uint64_t start = ProcessStartMs(static_cast<uint32_t>(held & kPidMask));
        return start == UINT64_MAX || (start != 0 && start <= held >> kPidBits);
    }

    pf::SharedMapping m_map;
    Record* m_record = nullptr;
    uint64_t m_mine = 0;
};

// Whether this process's registrations start the broker (StartBrokerWhenAbsent).
std::atomic<bool> g_startsBroker{true};

// For a process that starts no broker: waits while one is on its way (its instance lock held, or
// "PX-Starting" held by clients that start one) until it runs; false with ERROR_FILE_NOT_FOUND when
// none is, with the time-out error when it does not come within the wait for a broker.
bool AwaitBrokerStartedByOthers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrokerStartWaitMs);
    for (;;) {
        if (Living(ch::kRunningEventName)) return true;
        if (!Living(ch::kInstanceLockName) && !Living(ch::kStartingEventName)) {
            pf::set_last_error(pf::win_error::kFileNotFound);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            pf::set_last_error(kTimeout);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool StartBroker() {
    if (Living(ch::kRunningEventName)) return true;
    // A broker that holds its instance lock without "PX-Running" is starting, or closing
    // itself: wait until it runs, or has gone (a second broker started meanwhile would refuse).
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrokerStartWaitMs);
    while (Living(ch::kInstanceLockName) && std::chrono::steady_clock::now() < settle) {
        if (Living(ch::kRunningEventName)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!g_startsBroker.load()) return AwaitBrokerStartedByOthers();
    auto starting =
        pf::NamedEvent::create(ch::kStartingEventName, pf::OpenMode::CreateOrOpen, pf::ResetMode::Manual, false);
    if (!starting) {
        pf::set_last_error(pf::error_code(starting.error()));
        return false;
    }
    // Let go of before the event is closed: a client that makes the next "PX-Starting" finds the
    // place free.
    StarterPlace place;
    if (!place.Open()) return false;
    // Wait for "PX-Starting"; a broker that comes up without setting this very event
    // (one started by a client whose event was another) also ends the wait. The place this
    // client takes is refreshed every turn and let go when the wait ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrokerStartWaitMs);
    // The broker this client started and has not seen running yet (0: none).
    uint32_t spawned = 0;
    int spawns = 0;
    struct Reap {
        uint32_t& pid;
        ~Reap() { ReapBroker(pid); }
    } reap{spawned};
    // The broker program an earlier holder of the place started, which this client waits for
    // instead of starting another (0: none).
    uint64_t adopted = 0;
    // Starts the broker program while this client holds the place; one that an earlier holder
    // started and that is still on its way is waited for instead.
    const auto start = [&]() -> bool {
        if (!place.Held()) return true;
        if (spawned == 0 && adopted == 0) adopted = place.ProgramOnItsWay();
        if (adopted != 0) return true;
        if (spawned != 0) {
            if (EndedBrokerStatus(spawned) < 0) return true;  // the one started before is still on its way
            spawned = 0;
        }
        spawned = SpawnBroker();
        if (spawned == 0) return false;
        place.Started(spawned);
        ++spawns;
        return true;
    };
    if (!starting->already_existed()) {
        // Another client's broker may have come up, and closed its "PX-Starting", between
        // our first look and the creation: then there is nothing to start.
        if (Living(ch::kRunningEventName)) return true;
        // The maker of the event starts the broker, unless the starter of a waiting period
        // that is just ending still holds the place: then it waits with the others.
        if (place.Take() && !start()) return false;
    }
    // The event outlives a starter that ended before its broker ran as long as some client waits
    // on it, and every later client would wait on it too: when no broker has held the instance
    // lock for a while and the starter's place is free, this client takes the place and starts one.
    auto noBrokerSince = std::chrono::steady_clock::now();
    // The broker we started (or waited for) left without running (another held the instance, or
    // it was killed while it started): when no broker holds the instance, ours is started again.
    bool startAgain = false;
    for (;;) {
        auto w = starting->wait(100);
        (void)place.Refresh();
        if (w && *w == pf::WaitStatus::Signalled) {
            if (Living(ch::kRunningEventName) || Living(ch::kInstanceLockName)) return true;
            // Set by a broker that has gone since (killed soon after it came up), and kept set by
            // the clients that wait on it: every client after them would take it for a broker up
            // and start none. It is cleared, and the next broker started from this wait.
            (void)starting->reset();
            startAgain = true;
        }
        if (BrokerReady()) return true;
        if (!w) {
            // This thread cannot wait (out of descriptors for its wake port): say why.
            pf::set_last_error(pf::error_code(w.error()));
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (spawned != 0) {
            if (const int status = EndedBrokerStatus(spawned); status >= 0) {
                spawned = 0;
                // A broker that could not run (its libraries missing, its object root unusable)
                // ends at once: its client says so now, not after the whole wait. One that found
                // another broker in its place, or was killed while it started, is started again
                // once no broker holds the instance.
                const bool couldNotRun = status != kBrokerAlreadyRunningExit && status <= 128;
                if (couldNotRun || spawns >= kBrokerStartTries) {
                    pf::set_last_error(pf::win_error::kProcessAborted);
                    return false;
                }
                startAgain = true;
            }
        }
        if (adopted != 0 && !ProgramRuns(adopted)) {
            adopted = 0;
            startAgain = true;
        }
        if (Living(ch::kInstanceLockName)) {
            noBrokerSince = now;
        } else if (startAgain && place.Held()) {
            startAgain = false;
            if (!start()) return false;
        } else if (!place.Held() &&
                   (startAgain || now - noBrokerSince >= std::chrono::milliseconds(kOrphanStartWaitMs)) &&
                   place.Take()) {
            startAgain = false;
            if (!start()) return false;
        }
    }
    pf::set_last_error(kTimeout);
    return false;
}

// --- The exchange on "PX-Register" -----------------------------------------------------------

struct Handshake {
    int result = 0;  // instance (> 0), or 0 / negative
    std::string channelName = "?";
    std::string brokerVersion = "?";
    std::shared_ptr<BrokerProcess> broker;
    /// The client's own channel, opened before the answer (result > 0 only).
    std::shared_ptr<ch::LocalIO> io;
    /// The broker ended during the exchange (or before its channel could be opened):
    /// the registration may start a new one and try again.
    bool brokerGone = false;
    /// The result is the broker's (its reply was read), not a failure of the exchange.
    bool brokerReplied = false;
    /// The register channel was found damaged, or made anew by its broker during the exchange:
    /// the registration tries again on the channel the broker makes.
    bool channelRemade = false;
    /// The broker undid the exchange after its reply, before this client had opened the channel
    /// it named (the answer would have come after the broker's wait for it, or the broker made its
    /// register channel anew meanwhile): the registration tries again.
    bool undone = false;
};

// The register channel as one exchange found it: which objects carry its names, so that a channel
// its broker made anew (it found the old one damaged) is told from the one this exchange opened.
struct RegisterChannelIdentity {
    uint64_t map = 0, mutex = 0;
    static RegisterChannelIdentity Now() {
        const std::string base = ch::kRegisterChannelName;
        return {pf::object_identity(base + "-map"), pf::object_identity(base + "-mutex")};
    }
    [[nodiscard]] bool Same(const RegisterChannelIdentity& o) const { return map == o.map && mutex == o.mutex; }
};

// How often an exchange that waits on the register channel looks whether its broker made it anew.
constexpr uint32_t kRegisterLookMs = 100;

// A reply of an exchange another client gave up on can still sit in the ring: a reply is
// ours when it carries our request's own bytes (from a broker that echoes none: when its
// channel name ends in "-<application>-<instance>" for our name).
bool ReplyIsOurs(const ch::RegisterReply& r, const char* name, const uint8_t (&nonce)[ch::kRegisterNonceSize]) {
    const auto* echoed = reinterpret_cast<const uint8_t*>(r.channelName) + ch::kRegisterNonceOffset;
    static const uint8_t kNone[ch::kRegisterNonceSize] = {};
    if (std::memcmp(echoed, kNone, sizeof kNone) != 0) return std::memcmp(echoed, nonce, sizeof kNone) == 0;
    if (r.result <= 0) return true;
    const std::string base(ch::FieldText(r.channelName));
    std::string want = "-" + std::to_string(r.result);
    if (std::strchr(name, ':') == nullptr) want = "-" + std::string(name) + want;
    return base.size() >= want.size() && base.compare(base.size() - want.size(), want.size(), want) == 0;
}

Handshake RegisterHandshake(uint32_t thread, uint32_t message, const char* name, uint32_t receiveSize,
                            uint32_t sendSize) {
    Handshake h;
    ch::LocalIODirection reg;
    // The broker makes "PX-Register" a moment after "PX-Running": retry while it starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrokerStartWaitMs);
    RegisterChannelIdentity opened;
    for (;;) {
        // The five objects are opened one after another. A broker that makes its channel anew
        // takes the map's name first and makes the mutex first and the map last: the channel
        // looked at before and after the opens is the same only when all five are of one channel.
        opened = RegisterChannelIdentity::Now();
        pf::set_last_error(0);
        h.result = ch::Code(reg.Open(ch::kRegisterChannelName, 0, false, 0, 0));
        if (h.result == 0 && RegisterChannelIdentity::Now().Same(opened)) break;
        reg.Discard();
        // Out of descriptors, memory or room, or not allowed: the channel is there, and waiting
        // for it changes nothing. A channel not there (yet), one whose objects hold no valid
        // object (overwritten: its broker makes it anew), or one opened while it was made anew,
        // is waited for.
        if (const uint32_t e = pf::last_error(); h.result != 0 && e != 0 && e != pf::win_error::kFileNotFound &&
                                                 e != pf::win_error::kInvalidHandle &&
                                                 e != pf::win_error::kIncorrectSize) {
            pf::set_last_error(e);
            return h;
        }
        const bool starting = Living(ch::kStartingEventName) || Living(ch::kRunningEventName);
        if (!starting || std::chrono::steady_clock::now() >= deadline) {
            h.brokerGone = !starting;  // a broker on its way out: "PX-Running" went with it
            pf::set_last_error(pf::win_error::kFileNotFound);
            return h;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The mutex is robust: a client that died in its exchange does not block us. It is waited for
    // in slices, and between them the channel is looked at: one whose objects were overwritten, or
    // whose mutex a thread keeps and does nothing with (stopped), is made anew by the broker, and
    // this exchange goes to the new one.
    const auto mutexDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRegisterMutexWaitMs);
    for (;;) {
        auto locked = reg.Mutex().lock(kRegisterLookMs);
        if (locked && *locked != pf::WaitStatus::Timeout) break;
        const bool remade = !RegisterChannelIdentity::Now().Same(opened);
        if (remade || std::chrono::steady_clock::now() >= mutexDeadline) {
            // A mutex whose words are no mutex's cannot be taken: its broker makes it anew.
            h.channelRemade = remade || !locked;
            pf::set_last_error(locked ? kTimeout : pf::error_code(locked.error()));
            h.result = -7;
            reg.Discard();
            return h;
        }
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(kRegisterLookMs));
    }
    // Everything opened belongs to one channel (none was made anew between the opens).
    if (!RegisterChannelIdentity::Now().Same(opened)) {
        (void)reg.Mutex().unlock();
        reg.Discard();
        h.channelRemade = true;
        h.result = -7;
        pf::set_last_error(pf::win_error::kFileNotFound);
        return h;
    }
    // The broker we write to, told apart from one started after it: a broker killed a moment
    // ago can still be seen as running, and the one after it empties the ring that holds our
    // request.
    pf::set_last_error(0);
    const uint64_t running = pf::object_identity(ch::kRunningEventName);
    if (running == 0 && pf::last_error() == pf::win_error::kTooManyOpenFiles) {
        (void)reg.Mutex().unlock();
        h.result = -8;
        return h;
    }
    // A look that cannot be made (out of descriptors) takes the broker for the same.
    auto sameBroker = [running] {
        pf::set_last_error(0);
        const uint64_t now = pf::object_identity(ch::kRunningEventName);
        return now == running || (now == 0 && pf::last_error() == pf::win_error::kTooManyOpenFiles);
    };
    if (running == 0) {
        // The broker went while we waited for the mutex (killed, or closing itself): a request
        // written now would wait for nobody, and requests of clients that line up behind us
        // would fill the ring. The next broker is waited for instead.
        (void)reg.Mutex().unlock();
        h.brokerGone = true;
        h.result = -8;
        pf::set_last_error(pf::win_error::kFileNotFound);
        return h;
    }
    // A reply signal left from an exchange someone gave up on must not end our wait.
    // The ring itself is not emptied: the previous client's answer may still be in it,
    // unread by the broker (the broker takes out the replies nobody took).
    (void)reg.Replied().wait(0);

    ch::RegisterRequest req{};
    req.notifyThread = thread;
    req.notifyMessage = message;
    (void)ch::SetFieldText(req.application, name);
    // Bytes of our own behind the name: the broker's reply to this request carries them back.
    uint8_t nonce[ch::kRegisterNonceSize] = {};
    while (std::all_of(std::begin(nonce), std::end(nonce), [](uint8_t b) { return b == 0; })) {
        if (::getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) {
            const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               (uint64_t{pf::current_thread_id()} << 40);
            std::memcpy(nonce, &t, sizeof nonce);
        }
    }
    std::memcpy(req.application + ch::kRegisterNonceOffset, nonce, sizeof nonce);
    req.fromSize = receiveSize;
    req.toSize = sendSize;
    (void)ch::SetFieldText(req.version, LibraryVersion());
    // Where our request ends in the ring: only the broker writes while we hold the mutex, and
    // it writes its reply behind the request.
    const uint32_t capacity = reg.Ring().capacity();
    const uint32_t requestEnd =
        capacity > 0 ? static_cast<uint32_t>((uint64_t{reg.Ring().LoadWrite()} + 4 + sizeof req) % capacity) : 0;
    if (const ch::SendResult sent = reg.Send(&req, sizeof req); sent != ch::SendResult::Ok) {
        (void)reg.Mutex().unlock();
        // A ring without room is one nobody reads: of a broker that has gone, or one that no
        // longer serves. A ring or semaphore whose words are impossible is made anew by its broker.
        h.brokerGone = sent == ch::SendResult::NoRoom && !sameBroker();
        h.channelRemade = !h.brokerGone && sent != ch::SendResult::NoRoom;
        pf::set_last_error(h.brokerGone ? pf::win_error::kFileNotFound : pf::win_error::kTooManyPosts);
        h.result = -8;
        reg.Discard();
        return h;
    }

    uint32_t answer = 0;
    const auto replyDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ch::kReplyWaitMs);
    for (;;) {
        // The ring is looked at before each wait: the reply may be there already, its signal
        // taken by a wait that found another record at the head. Only our own reply is taken;
        // anything else at the head (our request not read yet, a reply nobody took, the answer
        // of the client before us) is the broker's to take.
        ch::RingSpan span;
        const ch::ReceiveResult r = reg.Peek(&span);
        const auto decoded = ch::DecodeRegisterReply(span);
        if (r == ch::ReceiveResult::Ok && decoded) {
            const ch::RegisterReply& reply = *decoded;
            if (ReplyIsOurs(reply, name, nonce)) {
                (void)reg.Consume(span);
                auto proc = pf::ProcessHandle::open(reply.processId);
                if (!proc) {
                    // A broker that ended right after its reply: the next one serves us.
                    h.brokerGone = proc.error() == pf::ProcessError::NotFound;
                    h.result = -9;
                    const uint32_t e = pf::error_code(proc.error());
                    answer = ch::kAnswerSystemError + (e & 0xFFFF);
                    pf::set_last_error(h.brokerGone ? pf::win_error::kFileNotFound : e);
                    break;
                }
                h.result = reply.result;
                h.brokerReplied = true;
                h.channelName = ch::FieldText(reply.channelName);
                h.brokerVersion = ch::FieldText(reply.version);
                h.broker = std::make_shared<BrokerProcess>();
                h.broker->handle = std::move(*proc);
                // The broker pins this very thread from its id while we wait (see thread_id.hpp).
                answer = pf::current_thread_id();
                if (h.result <= 0) break;
                // Our own channel is opened before the answer: a registration this client cannot
                // complete (out of descriptors, say) is answered with its reason, so the broker
                // drops it at once instead of keeping a client nobody serves.
                auto io = std::make_shared<ch::LocalIO>();
                pf::set_last_error(0);
                if (!io->Initialize(h.channelName, 0, 0, thread, message)) {
                    uint32_t e = pf::last_error();
                    // No reason given: the channel is gone (the broker ended meanwhile).
                    if (e == 0) e = pf::win_error::kFileNotFound;
                    h.brokerGone = !h.broker->handle.alive();
                    // Gone while its broker lives: the broker undid the exchange (on a busy host
                    // this client may take longer than the broker waits for its answer).
                    h.undone = !h.brokerGone && e == pf::win_error::kFileNotFound;
                    h.brokerReplied = false;
                    h.result = -9;
                    answer = ch::kAnswerSystemError + (e & 0xFFFF);
                    pf::set_last_error(e);
                    break;
                }
                h.io = std::move(io);
                break;
            }
        }
        if (r == ch::ReceiveResult::NoMessage && reg.Ring().LoadRead() != requestEnd &&
            reg.Ring().LoadWrite() != requestEnd) {
            // Empty, and not because our request was read: a broker that took the channel over
            // from an ended one emptied it. Nobody will answer this exchange.
            h.brokerGone = true;
            h.result = -8;
            answer = ch::kAnswerNoReply;
            pf::set_last_error(pf::win_error::kFileNotFound);
            break;
        }
        if (r == ch::ReceiveResult::Broken || !RegisterChannelIdentity::Now().Same(opened)) {
            // The ring's words are impossible (no reply can be read from it), or its broker made
            // the channel anew: nobody answers this exchange, the next one goes to the new channel.
            h.channelRemade = true;
            h.result = -8;
            answer = r == ch::ReceiveResult::Broken ? ch::kAnswerReadFailed + static_cast<uint32_t>(-ch::Code(r))
                                                    : ch::kAnswerNoReply;
            pf::set_last_error(pf::win_error::kInvalidHandle);
            break;
        }
        // A broker that ends while we wait never answers: its end (also the wake-up its closing
        // register channel gives) is noticed at once, and the next broker is started.
        if (!sameBroker()) {
            h.brokerGone = true;
            h.result = -8;
            answer = ch::kAnswerNoReply;
            pf::set_last_error(pf::win_error::kFileNotFound);
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(replyDeadline - std::chrono::steady_clock::now())
                .count();
        if (left > 0) {
            auto w = reg.Replied().wait(static_cast<uint32_t>(left < kRegisterLookMs ? left : kRegisterLookMs));
            if (!w) {
                // This thread cannot wait (out of descriptors for its wake port): no time-out, its reason.
                const uint32_t e = pf::error_code(w.error());
                h.result = -8;
                answer = ch::kAnswerSystemError + (e & 0xFFFF);
                pf::set_last_error(e);
                break;
            }
            continue;
        }
        h.result = -8;
        answer = ch::kAnswerNoReply;
        pf::set_last_error(kTimeout);
        break;
    }
    (void)reg.Send(&answer, sizeof answer);
    (void)reg.Mutex().unlock();
    reg.Discard();
    return h;
}

// Characters that no registered name may hold, whatever the variant: line ends and other
// controls, and "/" and "\" (the name becomes part of the channel's object names; the
// broker refuses such names too, so refusing them here gives the caller the clear error).
bool HasBadCharacter(const char* name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\') return true;
    }
    return false;
}

bool SizeOk(uint32_t size) { return size == 0 || (size >= ch::kMinimumChannelSize && size <= ch::kMaximumChannelSize); }

}  // namespace

int Fail(uint32_t error) {
    pf::set_last_error(error);
    return 0;
}

const char* LibraryVersion() { return Lib().version; }
// "PXdataMsg" is registered on first use rather than at load, so that a program can
// still choose its object root (ORVEK_OBJECT_ROOT) after the library was loaded.
uint32_t DataMessageId() {
    Library& lib = Lib();
    std::call_once(lib.messageOnce, [&lib] {
        if (auto id = pf::register_window_message("PXdataMsg")) lib.dataMessage = *id;
    });
    return lib.dataMessage;
}

double Now() {
    TimeFunction f = Lib().timeFunction;
    return f != nullptr ? f() : ch::PcClockSeconds();
}

bool BrokerProcess::Alive() const {
    if (m_ended.load(std::memory_order_relaxed)) return false;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const int64_t lived = m_livedAtNs.load(std::memory_order_relaxed);
    if (lived <= now && lived > now - kAliveTrustNs) return true;
    if (!handle.valid() || !handle.alive()) {
        m_ended.store(true, std::memory_order_relaxed);
        return false;
    }
    m_livedAtNs.store(now, std::memory_order_relaxed);
    return true;
}

bool CheckAlive(PXClientState& s) {
    RecordLock guard(s);  // threads sharing the record may be using its channel
    return CheckAliveHeld(s);
}

bool CheckAliveHeld(PXClientState& s) {
    if (!s.Registered()) return false;
    if (s.broker == nullptr || !s.broker->Alive()) {
        s.Drop();
        return false;
    }
    return true;
}

PXClientState* OwnClientState() {
    Library& lib = Lib();
    if (pf::current_thread_id() == lib.loadingThread) return &lib.loadingState;
    if (!t_state) {
        t_state.reset(new PXClientState);
        t_state->ownThread = true;
    }
    return t_state.get();
}

PXClientState* CurrentClientState() {
    Library& lib = Lib();
    if (pf::current_thread_id() != lib.loadingThread && t_state && CheckAlive(*t_state)) {
        return t_state.get();
    }
    if (CheckAlive(lib.loadingState)) return &lib.loadingState;
    pf::set_last_error(PX_E_NOT_REGISTERED);
    return nullptr;
}

// True when the channel base name of a registration under `name` ("PX-" host "-" application
// "-" instance, at most 114 characters) cannot fit whatever the broker's host and instance are:
// a plain name counts with the shortest of both, a full client key "host:application:instance"
// exactly (its ":" become "-").
bool CannotFitChannelName(const char* name) {
    const size_t n = std::strlen(name);
    if (std::strchr(name, ':') == nullptr) return n > kMaxPlainClientName;
    return 3 + n > ch::kMaxChannelBaseName;
}

int RegisterInto(PXClientState& s, const char* name, uint32_t* instance, uint32_t thread, uint32_t message,
                 uint32_t receiveSize, uint32_t sendSize) {
    if (name == nullptr || name[0] == '\0') return Fail(PX_E_RESERVED_CHARS);
    if (std::strlen(name) > kMaxClientName || HasBadCharacter(name)) return Fail(PX_E_RESERVED_CHARS);
    if (CannotFitChannelName(name)) return Fail(PX_E_RESERVED_CHARS);
    if (!SizeOk(receiveSize) || !SizeOk(sendSize)) return Fail(PX_E_BUFFER_SIZE);

    RecordLock guard(s);
    if (CheckAliveHeld(s)) return Fail(PX_E_ALREADY_REGISTERED);
    s.Drop();

    Library& lib = Lib();

    if (thread == 0) {
        thread = pf::current_thread_id();
        // The broker posts to this thread: its queue must exist before the first delivery.
        if (auto queue = pf::ensure_thread_queue(); !queue) return Fail(pf::error_code(queue.error()));
    } else if (thread == PX_NO_THREAD) {
        thread = 0;
    }
    if (message == 0) message = DataMessageId();

    // A broker that is closing itself (its last client just left) may still be seen as
    // running: when it goes during the exchange, start a new one and try again. An exchange the
    // broker undid, or one on a register channel it made anew, is tried again too.
    Handshake h;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrokerStartWaitMs);
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!StartBroker()) return 0;
        if (attempt == 0) BindTimeFunction(lib);
        h = RegisterHandshake(thread, message, name, receiveSize, sendSize);
        if (!(h.brokerGone || h.channelRemade || h.undone) || std::chrono::steady_clock::now() >= giveUp) break;
        // A damaged channel is made anew within the broker's next check.
        if (h.channelRemade) std::this_thread::sleep_for(std::chrono::milliseconds(kRegisterLookMs));
    }
    if (h.result <= 0) {
        if (h.brokerReplied && h.result < 0) return Fail(ch::RefusalError(h.result));  // the broker's own reason
        if (h.brokerReplied && h.result == 0) {
            // Refused by the broker: the identity is taken, or its instance is not valid.
            const char* colon = std::strrchr(name, ':');
            if (colon == nullptr) return Fail(PX_E_UNKNOWN);
            const char* inst = colon + 1;
            const bool zero = std::strcmp(inst, "*") == 0 || std::strtoul(inst, nullptr, 10) == 0;
            return Fail(zero ? PX_E_BAD_INSTANCE : PX_E_ALREADY_REGISTERED);
        }
        if (pf::last_error() == 0) pf::set_last_error(PX_E_UNKNOWN);
        return 0;
    }
    if (instance != nullptr) *instance = static_cast<uint32_t>(h.result);

    auto io = std::move(h.io);
    // The registration is this program's: the mark goes when the process ends or runs another
    // program (exec), and the broker then drops it; a forked child neither takes it nor ends it.
    // Without it (no descriptor to spare) the broker watches the thread alone.
    (void)io->WriteSide().Put().hold_for_program();
    // Writers of the "-to" ring (threads sharing this registration, a forked child) keep it for
    // one message; a command keeps it until its answer has come, which may take the broker a
    // while: they wait as long as for room.
    io->SetWriterWait(kRequestWaitMs);
    s.io = std::move(io);
    s.process = static_cast<uint32_t>(::getpid());
    s.brokerVersion = h.brokerVersion;
    static std::atomic<uint64_t> registrations{0};
    s.number = ++registrations;
    s.lastTime = 0.0;
    // The high priority class, where this user may raise it (ignored otherwise), and the
    // pacing's short slice (a delivery's wake-up then takes the CPU at once).
    (void)orvek::set_priority_class(orvek::PriorityClass::High);
    orvek::channel::Pacing::process().WokenProcess();

    std::lock_guard g(lib.processLock);
    auto current = lib.broker.lock();
    if (current && current->Alive() && current->handle.pid() == h.broker->handle.pid()) {
        s.broker = current;  // the same broker: share its handle
    } else {
        s.broker = h.broker;
        lib.broker = h.broker;
    }
    return 1;
}

int UnregisterState(PXClientState& s) {
    RecordLock guard(s);
    if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
    if (SendRequest(s, ch::kPacketUnregister, nullptr, nullptr, 0) == 0) return 0;
    s.Drop();
    return 1;
}

void EndRegistration(PXClientState& s, bool waitForRoom) {
    RecordLock guard(s);
    if (!s.Registered()) return;
    // A forked child's end (its exit runs the library's end too) is no unregistration.
    if (!s.MadeHere()) {
        s.Forget();
        return;
    }
    if (CheckAliveHeld(s)) {
        if (waitForRoom) {
            (void)UnregisterState(s);
        } else {
            const auto h = ch::MakeLocalHeader(ch::kPacketUnregister, 0.0);
            (void)s.io->Send(&h, sizeof h);
        }
    }
    s.Drop();
}

}  // namespace pxdll

// --- Exported registration functions --------------------------------------------------------

namespace {

// A plain client name: present, not empty, none of the reserved characters of exact keys.
bool CheckClientName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strpbrk(name, ch::kExactKeyReserved) == nullptr;
}

}  // namespace

extern "C" {

PXDLL_API int PX_RegisterClient(const char* name, uint32_t* instance, uint32_t thread, uint32_t message) {
    return PX_RegisterClientEx(name, instance, thread, message, 0, 0);
}

PXDLL_API int PX_RegisterClientEx(const char* name, uint32_t* instance, uint32_t thread, uint32_t message,
                                  uint32_t receiveSize, uint32_t sendSize) {
    if (!CheckClientName(name)) return pxdll::Fail(PX_E_RESERVED_CHARS);
    return PX_RegisterFakeClientEx(name, instance, thread, message, receiveSize, sendSize);
}

PXDLL_API int PX_RegisterFakeClient(const char* name, uint32_t* instance, uint32_t thread, uint32_t message) {
    return PX_RegisterFakeClientEx(name, instance, thread, message, 0, 0);
}

PXDLL_API int PX_RegisterFakeClientEx(const char* name, uint32_t* instance, uint32_t thread, uint32_t message,
                                      uint32_t receiveSize, uint32_t sendSize) {
    PXClientState* s = pxdll::OwnClientState();
    if (s == nullptr) return pxdll::Fail(pf::win_error::kNotEnoughMemory);
    return pxdll::RegisterInto(*s, name, instance, thread, message, receiveSize, sendSize);
}

PXDLL_API int PX_UnregisterClient(void) {
    PXClientState* s = pxdll::CurrentClientState();
    if (s == nullptr) return 0;
    return pxdll::UnregisterState(*s);
}

PXDLL_API const char* PX_Version(void) { return pxdll::LibraryVersion(); }
PXDLL_API const char* PX_DLLVersion(void) { return pxdll::LibraryVersion(); }

PXDLL_API const char* PX_PXVersion(void) {
    PXClientState* s = pxdll::CurrentClientState();
    if (s == nullptr) return nullptr;
    return s->brokerVersion.c_str();
}

PXDLL_API uint32_t PX_MessageId(void) { return pxdll::DataMessageId(); }

}  // extern "C"

PXDLL_API void pxdll::StartBrokerWhenAbsent(bool start) noexcept { pxdll::g_startsBroker.store(start); }

PXDLL_API uint64_t pxdll::CurrentRegistrationNumber() noexcept {
    const uint32_t error = pf::last_error();
    PXClientState* s = pxdll::CurrentClientState();
    pf::set_last_error(error);
    if (s == nullptr) return 0;
    RecordLock guard(*s);
    return s->number;
}
