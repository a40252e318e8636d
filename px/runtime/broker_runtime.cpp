// The running broker: single start, IO thread main loop, registration exchange, client channels and liveness.
#include "runtime/broker_runtime.hpp"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>

#include "channel/local_io.hpp"
#include "channel/object_names.hpp"
#include "channel/pacing.hpp"
#include "channel/registration.hpp"
#include "core/reg_settings.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/system_log.hpp"
#include "platform/object_root.hpp"
#include "platform/process.hpp"
#include "platform/process_handle.hpp"
#include "platform/settings.hpp"
#include "platform/thread_id.hpp"
#include "platform/version_record.hpp"
#include "platform/wait.hpp"
#include "platform/wait_set.hpp"
#include "core/interbroker.hpp"
#include "runtime/broker_link.hpp"
#include "runtime/time_binding.hpp"

namespace px {
namespace ch = orvek::channel;
namespace pf = orvek::platform;

namespace {

/// Longest wait of the broker for a client's "-from" writer mutex. The broker is the only writer
/// of that ring: another holder means harm, and the client is dropped instead of stalling the
/// IO thread.
constexpr uint32_t kFromWriterWaitMs = 100;
/// Requests of one client the broker takes in a row before the next ready client's turn, so a
/// busy client cannot keep the others waiting: a bound of fairness, the rule's, the same with
/// the speed policy on or off.
constexpr uint64_t kRequestsPerTurn = 256;

// The broker's budgets for its pacing (channel::Pacing decides when they apply; the figures are in
// bench/results.md).
/// A client's turn holds its readers' wake-ups to the turn's end, but wakes a reader at once when
/// more than this share of its ring waits: it must not fill while its reader sleeps (a burst of
/// 4 KiB deliveries lost a quarter of them more without it, 8 CPUs).
constexpr pf::speed::RingShare kEarlyWakeShare{1, 2};
/// The broker stores its read index of a client's ring once a turn, or as soon as it has taken
/// this share: the index shares a cache line with the writer's, and each store while the client
/// writes costs both sides a transfer of that line; a writer waits for room no longer than this.
constexpr pf::speed::RingShare kReadIndexShare{1, 4};

/// A local client's channel: the broker's side of its two rings.
class LocalChannel : public ClientChannel {
public:
    /// `pacing` decides what its turns hold: a reader whose ring fills is woken early, and the
    /// client's read index is stored once a turn.
    explicit LocalChannel(const ch::Pacing& pacing) : m_pacing(pacing) {}
    ch::InitializeResult Initialize(const std::string& base, uint32_t toSize, uint32_t fromSize, uint32_t thread,
                                    uint32_t message) {
        m_io.SetWriterWait(kFromWriterWaitMs);
        return m_io.Initialize(base, toSize, fromSize, thread, message);
    }
    ch::SendResult Send(const void* b, uint32_t n) override { return m_io.Send(b, n); }
    ch::SendResult SendGather(const ch::RingPiece* pieces, size_t count, uint32_t* waitingBefore) override {
        *waitingBefore = 0;
        const ch::SendResult r = m_io.SendGather(pieces, count, waitingBefore);
        // Wake-ups wait for the end of a turn; a reader whose ring fills is woken now.
        if (m_pacing.WakeNow(*waitingBefore, m_io.WriteSide().Ring().capacity(), kEarlyWakeShare)) {
            m_io.ReleaseOwed();
            pf::WakeBatch::flush();
        }
        return r;
    }
    // The requests of a client are read from a place of the broker's own: the ring's read index
    // is stored once a turn (or at kReadIndexShare of the ring; in the pacing's null form, once a
    // request), and the client's write index is read again only when everything up to it
    // is read. The ring's header words share a cache line, so each store or load of them while
    // the client writes costs both sides a transfer of that line.
    ch::ReceiveResult PeekRequest(ch::RingSpan* span) override { return m_io.ReadSide().PeekReader(span); }
    bool ConsumeRequest(const ch::RingSpan& span) override { return m_io.ReadSide().Consume(span); }
    bool ConsumeRequestLater(const ch::RingSpan& span) override {
        ch::LocalIODirection& to = m_io.ReadSide();
        if (!m_pacing.HoldsTurns()) return to.ConsumeReader(span);
        const int64_t held = to.ConsumeReaderLater(span);
        if (held < 0) return false;
        if (m_pacing.GiveRoomNow(static_cast<uint64_t>(held), to.Ring().capacity(), kReadIndexShare))
            to.PublishReader();
        return true;
    }
    void PublishConsumed() override { m_io.ReadSide().PublishReader(); }
    ch::SendResult Reply(const void* b, uint32_t n) override {
        m_io.ReadSide().ForgetReader();
        return m_io.Reply(b, n);
    }
    uint8_t* BeginReply() override {
        m_io.ReadSide().ForgetReader();  // the ring is emptied: both its indexes start again
        return m_io.BeginReply();
    }
    uint32_t MaxReplySize() const override { return const_cast<ch::LocalIO&>(m_io).MaxReplySize(); }
    void CommitReply(uint32_t n) override {
        m_io.ReadSide().ForgetReader();
        m_io.CommitReply(n);
    }
    void BufferSizes(uint32_t* f, uint32_t* t) const override { m_io.BufferSizes(f, t); }
    uint32_t FromBytesWaiting() const override { return Used(const_cast<ch::LocalIO&>(m_io).WriteSide()); }
    uint32_t ToBytesWaiting() const override {
        // From the broker's own place to where the client had written when it last looked.
        ch::LocalIODirection& to = const_cast<ch::LocalIO&>(m_io).ReadSide();
        const int64_t waiting = to.ReaderWaiting();
        return waiting >= 0 ? static_cast<uint32_t>(waiting) : Used(to);
    }
    /// The "-to" semaphore, released once per request the client writes.
    pf::NamedSemaphore& RequestSemaphore() { return m_io.ReadSide().Put(); }

private:
    static uint32_t Used(ch::LocalIODirection& d) {
        int64_t u = d.Ring().UsedBytes();
        return u < 0 ? 0 : static_cast<uint32_t>(u);
    }
    ch::LocalIO m_io;
    const ch::Pacing& m_pacing;
};

/// The registering thread of a local client: ended once the thread is gone, or once the program
/// that registered no longer holds the channel. A process that runs another program (exec) keeps
/// its threads' ids and start times, but not the mark its client library put on the channel's
/// request semaphore (a record lock of the process, gone with its close-on-exec descriptor; a
/// forked child neither inherits it nor ends it). The mark is looked at, at no descriptor's cost,
/// whenever the thread is: at every liveness tick.
class ThreadWatch : public ClientWatch {
public:
    ThreadWatch(pf::ThreadIdentity who, pf::ThreadHandle thread, pf::ProcessHandle process,
                const pf::NamedSemaphore* marked)
        : m_who(who), m_thread(std::move(thread)), m_process(std::move(process)), m_marked(marked) {}
    bool Ended() override {
        if (m_thread.valid() ? !m_thread.alive() : !pf::is_thread_alive(m_who)) return true;
        // A client library that marks nothing (Unmarked) is watched by its thread alone.
        if (!m_programEnded && m_marked != nullptr)
            m_programEnded = m_marked->program_hold() == pf::ProgramHold::Released;
        return m_programEnded;
    }
    [[nodiscard]] bool ProgramEnded() const override { return m_programEnded; }
    /// Without a handle on the thread itself (kernels before thread descriptors) the end of a
    /// thread that leaves its process running is only seen by looking: the IO thread looks
    /// every second.
    [[nodiscard]] bool NeedsLooking() const { return !m_thread.valid(); }
    /// What the IO thread waits on to see the end at once: the thread, else its process.
    [[nodiscard]] pf::WaitItem Item() const {
        if (m_thread.valid()) return pf::WaitItem(m_thread);
        if (m_process.valid()) return pf::WaitItem(m_process);
        return {};
    }

private:
    pf::ThreadIdentity m_who;
    pf::ThreadHandle m_thread;
    pf::ProcessHandle m_process;         ///< only when the thread itself cannot be held
    const pf::NamedSemaphore* m_marked;  ///< the channel's request semaphore (the client's record owns it)
    bool m_programEnded = false;
};

/// The log file of a broker that a client started, when ORVEK_PX_LOG names none:
/// "orvek-px.log" in the user's state folder ($XDG_STATE_HOME/orvek, else ~/.local/state/orvek),
/// made when missing; empty when there is no such folder. `why`: the error of a folder that could
/// not be made (0: none).
std::string DefaultLogPath(int* why) {
    *why = 0;
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        folder = std::string(state) + "/orvek";
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home != '/') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : nullptr;
        }
        if (home == nullptr || *home != '/') return {};
        folder = std::string(home) + "/.local/state/orvek";
    }
    auto make = [why](const std::string& path) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) *why = errno;
        else *why = 0;
    };
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        make(folder.substr(0, at));
    make(folder);
    return folder + "/orvek-px.log";
}

/// Every log line goes to the log file (as "<severity> <line>") and to the window, when there is
/// one. The file is the one ORVEK_PX_LOG names; a broker that a client started without it has
/// one in the user's state folder, kept below kMaxDefaultLogBytes (then renamed to
/// "orvek-px.log.old", which the next renaming replaces). A log file that cannot be opened or
/// written (a read-only or full disk, no home folder) is given up for "orvek-px.log" in the object
/// root (memory, kept below the same bound), and that is said once there, in the window, on
/// standard error and in the system log. A line that has neither (no file or its write failed,
/// and no window that shows it) goes to standard error as "PX: <line>" and to the system log (the
/// journal or syslog, unless ORVEK_SYSLOG is "0"), so that no alarm is lost.
class LogMirror : public LogSink {
public:
    static constexpr off_t kMaxDefaultLogBytes = 1 << 20;
    LogMirror() {
        if (const char* path = std::getenv(orvek::settings::kBrokerLog); path != nullptr && *path != '\0') {
            m_wanted = path;
            m_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (m_fd < 0) m_failure = errno;
        } else if (orvek::started_hidden()) {
            int folderError = 0;
            m_boundedPath = DefaultLogPath(&folderError);
            m_wanted = m_boundedPath.empty() ? std::string("orvek-px.log (no state folder)") : m_boundedPath;
            if (m_boundedPath.empty()) m_failure = ENOENT;
            else OpenBounded();
            // Missing because its folder could not be made: that is why.
            if (m_fd < 0 && m_failure == ENOENT && folderError != 0) m_failure = folderError;
        }
        m_systemLog = pf::system_log_wanted();
    }
    ~LogMirror() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    void SetWindow(BrokerWindow* w) { m_window = w; }
    /// Whether lines go to a log file (then not to standard error).
    [[nodiscard]] bool Files() const { return m_fd >= 0; }
    void Line(int severity, const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0 && m_failure != 0 && !m_gaveUp) GiveUpTheFile();
        const bool filed = File(severity, line);
        if (m_window != nullptr) m_window->PostLogLine(severity, line);
        if (filed || (m_window != nullptr && m_window->ShowsLog())) return;
        Unfiled(severity, line);
    }

private:
    /// Writes the line to the log file; a write that fails gives the file up (once) and the line
    /// goes to the one that takes its place.
    bool File(int severity, const std::string& line) {
        if (m_fd < 0) return false;
        const std::string out = std::to_string(severity) + " " + line + "\n";
        if (::write(m_fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            m_failure = errno != 0 ? errno : ENOSPC;
            ::close(m_fd);
            m_fd = -1;
            if (m_gaveUp) return false;
            GiveUpTheFile();
            if (m_fd < 0 || ::write(m_fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
        }
        if (!m_boundedPath.empty() && (m_size += static_cast<off_t>(out.size())) >= kMaxDefaultLogBytes) OpenBounded();
        return true;
    }
    /// Standard error and the system log.
    void Unfiled(int severity, const std::string& line) const {
        std::string out = "PX: " + line + "\n";
        ssize_t r = ::write(STDERR_FILENO, out.data(), out.size());
        (void)r;
        if (m_systemLog) {
            pf::system_log("orvek-px",
                           severity == kSeverityAlarm     ? pf::LogSeverity::Alarm
                           : severity == kSeverityWarning ? pf::LogSeverity::Warning
                                                          : pf::LogSeverity::Information,
                           line);
        }
    }
    /// The log file cannot be written: its lines go on in "orvek-px.log" of the object root, and
    /// that is said once wherever a person may look.
    void GiveUpTheFile() {
        m_gaveUp = true;
        const int why = m_failure;
        std::string notice = "Log file " + m_wanted + " cannot be written (" + std::strerror(why) + ")";
        auto root = pf::ObjectRoot::current();
        m_boundedPath = root ? (*root)->path() + "/orvek-px.log" : std::string();
        if (!m_boundedPath.empty()) OpenBounded();
        if (m_fd >= 0) {
            notice += ": the log goes on in " + m_boundedPath;
        } else {
            notice += m_boundedPath.empty() ? std::string() : ", nor " + m_boundedPath;
            notice += ": its lines go to standard error and the system log only";
            m_boundedPath.clear();
        }
        const bool filed = File(kSeverityWarning, notice);
        if (m_window != nullptr) m_window->PostLogLine(kSeverityWarning, notice);
        if (filed || m_window == nullptr || !m_window->ShowsLog()) Unfiled(kSeverityWarning, notice);
    }
    /// Opens the bounded log file, after renaming it to ".old" when it has reached its bound.
    void OpenBounded() {
        if (m_fd >= 0) ::close(m_fd);
        struct stat st {};
        if (::stat(m_boundedPath.c_str(), &st) == 0 && st.st_size >= kMaxDefaultLogBytes)
            (void)::rename(m_boundedPath.c_str(), (m_boundedPath + ".old").c_str());
        m_fd = ::open(m_boundedPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (m_fd < 0) m_failure = errno;
        m_size = m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? st.st_size : 0;
    }

    std::mutex m_mutex;
    int m_fd = -1;
    std::string m_wanted;       ///< the log file asked for (ORVEK_PX_LOG's, or the default one)
    int m_failure = 0;          ///< why it could not be opened or written (errno); 0: it could
    bool m_gaveUp = false;      ///< its lines go to the object root's file (or nowhere) now
    std::string m_boundedPath;  ///< the bounded log file, when it is the one written
    off_t m_size = 0;           ///< its size
    bool m_systemLog = false;
    BrokerWindow* m_window = nullptr;
};

uint32_t TickMs() {
    if (const char* t = std::getenv(orvek::settings::kBrokerTickMs); t != nullptr && *t != '\0') {
        char* end = nullptr;
        unsigned long v = std::strtoul(t, &end, 10);
        if (end != t && *end == '\0' && v >= 10 && v <= 3600000) return static_cast<uint32_t>(v);
    }
    return 10000;
}

/// How long after its start a broker started by a client waits for a client other than the
/// time service before it closes itself.
uint32_t IdleExitMs() {
    if (const char* t = std::getenv(orvek::settings::kBrokerIdleExitMs); t != nullptr && *t != '\0') {
        char* end = nullptr;
        unsigned long v = std::strtoul(t, &end, 10);
        if (end != t && *end == '\0' && v >= 10 && v <= 3600000) return static_cast<uint32_t>(v);
    }
    return 60000;
}

/// The product version of the program's version record ("2.07.00").
std::string ProgramVersionText() {
    auto rec = orvek::program_version_record();
    if (rec) {
        for (const auto& s : rec->strings)
            if (s.name == "ProductVersion" && !s.value.empty()) return s.value.substr(0, 15);
    }
    return "2.07.00";
}

struct HostAddress {
    std::string name = "local";
    std::string address = "0.0.0.0";
    uint32_t chosen = 0;        ///< host byte order; 0 = none
    std::vector<uint32_t> all;  ///< every IPv4 address of the host's interfaces
    bool found = false;
};

/// The host's name (lower case; the full domain name when `domain`) and its
/// `index`-th IPv4 address other than loopback, taken from the interfaces.
HostAddress FindHost(bool domain, uint32_t index, CBroker* log, std::vector<std::string>& pending) {
    HostAddress h;
    char name[129] = {};
    if (gethostname(name, 128) != 0 || name[0] == '\0') return h;
    std::string host = name;
    if (domain) {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res != nullptr) {
            if (res->ai_canonname != nullptr && *res->ai_canonname != '\0') host = res->ai_canonname;
            freeaddrinfo(res);
        }
    } else if (auto dot = host.find('.'); dot != std::string::npos) {
        pending.push_back("Shouldn't you upgrade to WinSock2 ?");
        host.resize(dot);
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    // Host names become key fields: keep only what a key field may hold.
    for (char& c : host)
        if (std::strchr(",:&@[]?*|!^\n\r/\\", c) != nullptr || static_cast<unsigned char>(c) < 0x20) c = '_';
    h.name = host.substr(0, 128);
    h.found = true;
    std::vector<std::string> addresses;
    std::vector<uint32_t> numbers;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            uint32_t a = ntohl(sin->sin_addr.s_addr);
            h.all.push_back(a);
            if ((a >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
            addresses.push_back(text);
            numbers.push_back(a);
        }
        freeifaddrs(list);
    }
    if (index >= addresses.size() && index != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "Address index %u not found, using first", index);
        pending.push_back(line);
        index = 0;
    }
    if (!addresses.empty()) {
        h.address = addresses[index];
        h.chosen = numbers[index];
    }
    (void)log;
    return h;
}

}  // namespace

// ---------------------------------------------------------------------------------

class BrokerRuntime::Impl : public WindowControl {
public:
    ~Impl() override {
        if (m_wakeFd >= 0) ::close(m_wakeFd);
    }

    StartResult Start(int mode, BrokerWindow* window);
    int Stop();
    void AddStartNotice(std::string line) { m_startNotices.push_back(std::move(line)); }
    void WaitIoThread() {
        if (m_thread.joinable()) m_thread.join();
    }
    void RequestStop(int signal) noexcept {
        if (signal > 0) m_stopSignal.store(signal);
        StopFor(signal > 0 ? StopWhy::Signal : StopWhy::Asked);
        Wake();
    }
    void Post(std::function<void(CBroker&)> fn) {
        {
            std::lock_guard<std::mutex> lock(m_postMutex);
            m_posted.push_back(std::move(fn));
        }
        Wake();
    }

    // WindowControl of the engine: the window's, or (without one) the end of the IO thread. Its
    // callers have said why.
    void Exit() override {
        if (m_window != nullptr) m_window->Exit();
        else StopFor(StopWhy::Said);
    }
    void Hide() override {
        if (m_window != nullptr) m_window->Hide();
    }
    void Show() override {
        if (m_window != nullptr) m_window->Show();
    }

private:
    // Keys of the wait set: the fixed items, then two per local client (its request semaphore and
    // its thread).
    static constexpr uint64_t kKeyStop = 1, kKeyRegister = 2, kKeyWake = 3, kKeyUdp = 4, kKeyAccept = 5;
    static constexpr uint64_t kClientKeys = uint64_t{1} << 32;
    static uint64_t RequestKey(uint64_t id) { return kClientKeys + 2 * id; }
    static uint64_t EndKey(uint64_t id) { return kClientKeys + 2 * id + 1; }
    /// What an ended client is owed: everything its ring holds.
    static constexpr uint64_t kEndedOwes = UINT64_MAX / 2;
    /// How often the IO thread checks its register channel (milliseconds).
    static constexpr uint32_t kRegisterCheckMs = 250;
    /// How long one thread may keep the register mutex while nothing comes through the ring
    /// before the channel counts as taken from the others: an exchange's whole length is a few
    /// milliseconds, and the broker undoes one whose answer is late after kAnswerWaitMs.
    static constexpr uint32_t kRegisterHoldMs = 3000;

    /// Why the IO thread ends: the first reason given is the one the log names.
    enum class StopWhy : uint8_t { None, Said, Signal, RunningEventSet, Asked };
    void StopFor(StopWhy why) noexcept {
        auto none = StopWhy::None;
        (void)m_stopWhy.compare_exchange_strong(none, why);
        m_stop.store(true);
    }
    /// The reason of the stop, in the log before the IO thread's last lines (unless it is there).
    void SayWhyStopping();

    /// A local client as the IO thread serves it.
    struct Entry {
        CClient* client = nullptr;
        LocalChannel* channel = nullptr;
        bool registered = false;  ///< the exchange is complete: its requests are served
        bool queued = false;      ///< in the ready list
        bool looking = false;     ///< its thread's end is seen only by looking
        bool ended = false;       ///< its thread ended: what it wrote is served in its turn, then it goes
        uint64_t owed = 0;        ///< requests its semaphore announced that were not read yet
    };
    /// The registration exchange under way: its reply is written, its answer awaited.
    struct Exchange {
        uint64_t id = 0;
        CClient* client = nullptr;  ///< none: a refused registration, whose answer is only taken out
        std::string name;
        ch::RegisterReply reply{};
        std::chrono::steady_clock::time_point deadline;
    };

    void Wake() noexcept {
        if (m_wakeFd >= 0) {
            uint64_t one = 1;
            ssize_t r = ::write(m_wakeFd, &one, sizeof one);
            (void)r;
        }
    }
    void IoThreadMain();
    bool OpenWaitSet();
    void MainLoop();
    void Dispatch(uint64_t key);
    void Queue(uint64_t id);
    /// Its thread ended: it is served once more, in its turn, and then dropped.
    void End(uint64_t id);
    void ServeReady();
    void Rescan();
    void RunPosted();
    void LookForEndedThreads();
    void ForgetClient(CClient* c);
    // The register ring.
    void ServeRegisterRing();
    void OnRequest(const ch::RegisterRequest& request);
    void OnAnswer(const ch::RegisterAnswer& answer);
    void AbortExchange(int r, uint32_t length, uint32_t answer);
    void DropStaleReplies();
    bool IsCurrentReply(const ch::RingSpan& span) const;
    /// Makes the register channel: a ring of that name left by an ended broker is taken over,
    /// one whose objects another process overwrote is made anew. 0, or the code of the failed open.
    ch::OpenResult OpenRegisterChannel(bool* takenOver);
    /// Why the register channel cannot serve as it is (its objects' words overwritten, its ring's
    /// header impossible, its mutex kept by a thread that does nothing with it); empty when sound.
    std::string RegisterChannelFault(std::chrono::steady_clock::time_point now);
    /// Closes the register channel (waking the clients still waiting in it), takes its names from
    /// its objects and makes it anew under them. False when it cannot be made now.
    bool RemakeRegisterChannel();

    BrokerWindow* m_window = nullptr;
    LogMirror m_log;
    TimeBinding m_time;
    std::unique_ptr<CBroker> m_broker;
    std::unique_ptr<BrokerLink> m_link;
    pf::NamedEvent m_instance;
    pf::NamedEvent m_running;
    ch::LocalIODirection m_register;
    /// The register channel's mapping as this broker checks it (its header: the ring's own view
    /// does not show it).
    pf::SharedMapping m_registerMap;
    /// Whether the register channel serves: false while it could not be made anew.
    bool m_registerOpen = false;
    std::chrono::steady_clock::time_point m_nextRegisterCheck;
    /// The thread the register mutex's word named at the last check, since when, and the
    /// exchanges' records read by then: a holder that keeps it while no record comes does
    /// nothing with it (stopped, or hung).
    uint32_t m_registerHolder = 0;
    std::chrono::steady_clock::time_point m_registerHeldSince;
    uint64_t m_registerRecordsThen = 0;
    uint64_t m_registerRecords = 0;  ///< records read from the register ring
    /// The fault the last check found, if any: made anew when the next check finds it again.
    std::string m_registerSuspect;
    pf::WaitSet m_set;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<StopWhy> m_stopWhy{StopWhy::None};
    std::atomic<int> m_stopSignal{0};
    bool m_started = false;
    int m_wakeFd = -1;
    /// What the turns hold, the IO thread's deferral and slice.
    const ch::Pacing& m_pacing = ch::Pacing::process();
    uint32_t m_tickMs = 10000;
    /// Started by a client (hidden): closes when only the time service is served this long
    /// after the start; 0 when started by hand (it then runs until closed).
    uint32_t m_idleExitMs = 0;
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_idleExitAsked = false;
    std::mutex m_postMutex;
    std::deque<std::function<void(CBroker&)>> m_posted;
    std::unordered_map<uint64_t, Entry> m_entries;
    uint64_t m_entriesChanged = 0;  ///< raised at every insert or erase (iterators may be stale)
    std::unordered_map<CClient*, uint64_t> m_ids;
    std::deque<uint64_t> m_ready;
    uint64_t m_nextId = 1;
    size_t m_looking = 0;  ///< clients whose thread's end is seen only by looking
    std::optional<Exchange> m_exchange;
    uint64_t m_registerOwed = 0;              ///< records on the register ring announced and not yet read
    std::vector<std::string> m_startNotices;  ///< logged at the start, after "Postex starting"
};

BrokerRuntime::StartResult BrokerRuntime::Impl::Start(int mode, BrokerWindow* window) {
    if (m_started) return StartResult::AlreadyRunning;
    // One broker per object root: the running event tells clients, the
    // instance lock closes the race of two brokers started together.
    if (pf::NamedEvent::exists(ch::kRunningEventName)) return StartResult::AlreadyRunning;
    auto lock = pf::NamedEvent::create(ch::kInstanceLockName, pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
    if (!lock) {
        if (lock.error() == pf::ObjectError::AlreadyExists) return StartResult::AlreadyRunning;
        // Nothing runs yet: why it cannot goes to its log, to standard error and the system log.
        std::string why =
            std::string("Postex cannot start: its object root cannot be used (") + pf::to_string(lock.error()) + ")";
        if (std::string notice = pf::object_root_notice(); !notice.empty()) why += "; " + notice;
        m_log.Line(kSeverityAlarm, why);
        if (m_log.Files()) std::fprintf(stderr, "PX: %s\n", why.c_str());
        return StartResult::Failed;
    }
    m_instance = std::move(*lock);

    m_window = window;
    m_log.SetWindow(window);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_tickMs = TickMs();
    m_idleExitMs = orvek::started_hidden() ? IdleExitMs() : 0;
    m_startedAt = std::chrono::steady_clock::now();

    BrokerConfig cfg;
    cfg.versionText = ProgramVersionText();
    if (const char* t = std::getenv(orvek::settings::kBrokerPeerTimeouts); t != nullptr && *t != '\0') {
        double warn = 0, remove = 0;
        if (std::sscanf(t, "%lf,%lf", &warn, &remove) == 2 && warn > 0 && remove > warn && remove <= 100000) {
            cfg.peerWarnSeconds = warn;
            cfg.peerRemoveSeconds = remove;
            // A live peer must be heard well within the warning time.
            cfg.stillAliveSeconds = std::min(10.0, warn / 2);
        }
    }
    if (const char* t = std::getenv(orvek::settings::kBrokerOldFormPeers); t != nullptr && std::strcmp(t, "0") == 0)
        cfg.oldFormPeers = false;
    // Until the engine exists its lines go straight to the log.
    std::vector<std::pair<int, std::string>> early;
    auto early_line = [&](const std::string& t) { early.emplace_back(kSeverityInfo, t); };
    early_line("Postex starting");
    if (std::string n = pf::object_root_notice(); !n.empty()) early_line(n);
    for (const std::string& n : m_startNotices) early_line(n);
    // Every client holds two descriptors here (its thread, and the port the IO thread waits on
    // for its requests; its channel's objects are held by their mappings), and the pokes of
    // sleeping clients keep up to 128 more: 1,024 clients take some 2,200, beyond the soft limit
    // of a fresh machine (1,024). Its rings are mapped here too. A broker started by a client
    // inherits that client's soft limits: they go as far as the hard ones allow.
    for (const int resource : {RLIMIT_NOFILE, RLIMIT_AS, RLIMIT_DATA}) {
        if (rlimit l{}; getrlimit(resource, &l) == 0 && l.rlim_cur < l.rlim_max) {
            l.rlim_cur = l.rlim_max;
            (void)setrlimit(resource, &l);
        }
    }

    uint32_t localOnly = kDefaultLocalOnly, noRemote = kDefaultNoRemoteTransmit, domain = kDefaultDomainName,
             addressIndex = kDefaultAddressIndex;
    {
        CRegSettings s;
        // Remote mode must be chosen: with no "PX/LocalOnly" value stored (a fresh key store,
        // or a test that seeded none) the broker stays local and sends nothing on the network.
        if (mode < 0 && !s.GetDword("PX/LocalOnly", &localOnly)) localOnly = 1;
        s.GetDword("PX/NoRemoteTransmit", &noRemote);
        s.GetDword("PX/DomainName", &domain);
        s.GetDword("PX/AddressIndex", &addressIndex);
        if (std::string why = s.ReadProblem(); !why.empty()) early_line(why + ": running with the default settings");
    }
    const bool wantLocal = mode < 0 ? localOnly != 0 : mode == 1;
    // Without the inter-broker link the broker serves local clients only.
    cfg.localOnly = true;
    cfg.noRemoteTransmit = noRemote != 0;
    early_line(domain != 0 ? "Using full domain name for host names" : "Using host name only (ignoring domain name)");
    std::vector<std::string> pending;
    HostAddress host = FindHost(domain != 0, addressIndex, nullptr, pending);
    for (auto& p : pending) early_line(p);
    cfg.hostName = host.name;
    if (host.found) early_line("Using host name " + host.name + " and address " + host.address);

    m_broker = std::make_unique<CBroker>(cfg, m_time, &m_log);
    for (auto& [sev, text] : early) m_broker->Log(sev, text);
    m_broker->SetWindow(this);
    if (window != nullptr) m_broker->SetTreeSink(window->Tree());
    m_broker->SetClientRemoved([this](CClient* c) { ForgetClient(c); });
    m_broker->Start();
    // With remote mode the link's sockets; any failure leaves the broker local only.
    bool remote = false;
    if (!wantLocal && host.found && host.chosen != 0) {
        m_link =
            std::make_unique<BrokerLink>(*m_broker, [this](std::function<void(CBroker&)> fn) { Post(std::move(fn)); });
        if (!m_link->OpenUdp(host.chosen, VersionBytes(cfg.versionText))) {
            m_broker->Alarm("Can't setup data broadcasting (%d)", errno);
        } else if (!m_link->OpenListen(host.chosen)) {
            m_broker->Alarm("Can't setup config listen (%d)", errno);
        } else {
            remote = true;
        }
        if (!remote) m_link.reset();
    }
    if (remote) {
        m_broker->SetOwnAddresses(host.all);
        m_link->SetOwnAddresses(host.all);
        m_broker->SetLocalOnly(false);  // before the settings writer: the stored mode stays
        m_broker->SetRemote(m_link.get());
    }
    m_broker->SetSettingsWriter([](const char* path, uint32_t v) { CRegSettings().SetDword(path, v); });

    // High priority where the system allows it (an ordinary user cannot raise it), and the
    // pacing's short time slice: the IO thread started below takes both. A refusal is said once.
    if (!orvek::set_thread_class(orvek::platform::current_thread_id(), orvek::PriorityClass::High)) {
        const int why = errno;
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        m_broker->Information("High priority class refused (%s): running at nice %d", std::strerror(why),
                              errno == 0 ? nice : 0);
    }
    m_pacing.Woken();

    m_started = true;
    m_thread = std::thread([this] { IoThreadMain(); });
    if (wantLocal) m_broker->Information("Remote mode possible, but forced to run in local mode");
    else if (!remote) m_broker->Information("Socket services not found, running in local mode");
    m_broker->Information("Postex started");
    return StartResult::Started;
}

int BrokerRuntime::Impl::Stop() {
    if (!m_started) return -1;
    if (m_broker) m_broker->Information("Postex stopping");
    RequestStop(0);
    WaitIoThread();
    m_time.Unload();
    // The IO thread has ended: nothing else touches the records now. The wait set goes first,
    // while the objects it holds slots in are open; then every channel closes (waking its client).
    m_set = pf::WaitSet();
    m_entries.clear();
    ++m_entriesChanged;
    m_ids.clear();
    m_broker->Tree().RemoveAll();
    // "PX-Running" goes before the register channel wakes the client waiting in it for a reply,
    // so that client sees at once that this broker has gone and starts the next.
    m_running.close();
    m_register.Close();
    m_instance.close();
    m_broker->Information("Postex stopped");
    m_started = false;
    return 0;
}

void BrokerRuntime::Impl::IoThreadMain() {
    CBroker& b = *m_broker;
    b.Information("PX IO Thread started");
    // A register channel left by a broker that ended (killed), which waiting clients still hold
    // open, is ours to serve: this broker holds the instance lock.
    bool takenOver = false;
    const ch::OpenResult r = OpenRegisterChannel(&takenOver);
    if (r != ch::OpenResult::Ok) {
        b.Alarm("Can't create the register channel %s (%d)", ch::kRegisterChannelName, ch::Code(r));
        m_register.Discard();
        Exit();
        return;
    }
    if (takenOver) b.Information("Register channel of an ended broker taken over");
    b.Information("PX IO Thread Broadcast Socket Initialization done");
    // "PX-Running" appears once the register channel exists, so a client that
    // sees it never finds the channel missing.
    auto running =
        pf::NamedEvent::create(ch::kRunningEventName, pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
    if (!running) {
        b.Alarm("Can't create the running event %s", ch::kRunningEventName);
        Exit();
        return;
    }
    m_running = std::move(*running);
    if (!OpenWaitSet()) {
        Exit();
        return;
    }
    if (auto starting = pf::NamedEvent::open(ch::kStartingEventName)) (void)starting->set();

    if (m_time.Load()) b.Information("Time.dll loaded");
    else b.Information("Time.dll not found, using Substitude function (PC-Clock)");
    if (m_link != nullptr && !b.LocalOnly()) b.AnnounceToOthers();

    MainLoop();

    SayWhyStopping();
    b.Information("Out of Main Loop");
    if (m_link != nullptr) {
        // This host leaves the other brokers; then the link's threads are joined.
        if (!b.LocalOnly()) b.SendControlPacket(ch::kPacketUnregister);
        m_link->Close();
    }
    b.Information("PX IO Thread stopped");
    // Without a window the program ends with its IO thread.
    if (m_window == nullptr) m_stop.store(true);
}

void BrokerRuntime::Impl::SayWhyStopping() {
    CBroker& b = *m_broker;
    if (b.Closing()) return;  // the automatic exit has said why
    switch (m_stopWhy.load()) {
    case StopWhy::Said: return;
    case StopWhy::Signal: {
        const int signal = m_stopSignal.load();
        const char* name = ::sigabbrev_np(signal);
        b.Information("Signal SIG%s received, Postex closing", name != nullptr ? name : std::to_string(signal).c_str());
        return;
    }
    case StopWhy::RunningEventSet: b.Information("Running event set from outside, Postex closing"); return;
    case StopWhy::Asked:
        b.Information(m_window != nullptr ? "Main window closed, Postex closing" : "Stop asked, Postex closing");
        return;
    case StopWhy::None: b.Information("IO thread ended without a reason, Postex closing"); return;
    }
}

bool BrokerRuntime::Impl::OpenWaitSet() {
    CBroker& b = *m_broker;
    auto set = pf::WaitSet::create();
    if (!set) {
        b.Alarm("MsgWaitForMultipleObjects failed (GetLastError => %u)", pf::error_code(set.error()));
        return false;
    }
    m_set = std::move(*set);
    bool ok = m_set.add(m_running, kKeyStop) && m_set.add(m_register.Put(), kKeyRegister) &&
              m_set.add(pf::WaitItem::descriptor(m_wakeFd), kKeyWake);
    // Both link descriptors are waited level-triggered: the link leaves them readable while
    // it has more to hand over than one call takes.
    if (ok && m_link != nullptr && m_link->ReceiveFd() >= 0) {
        ok = m_set.add(pf::WaitItem::descriptor(m_link->ReceiveFd()), kKeyUdp) &&
             m_set.add(pf::WaitItem::descriptor(m_link->ListenFd()), kKeyAccept);
    }
    if (!ok) b.Alarm("MsgWaitForMultipleObjects failed (GetLastError => %u)", 8u);
    return ok;
}

void BrokerRuntime::Impl::MainLoop() {
    CBroker& b = *m_broker;
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + std::chrono::milliseconds(m_tickMs);
    auto nextLook = Clock::now();
    // The first look at whether a broker started for a client is left without one comes when
    // its idle time is up, later ones with the tick.
    const auto idleAt = m_startedAt + std::chrono::milliseconds(m_idleExitMs);
    bool idleLookDue = m_idleExitMs != 0;
    uint64_t fired[64];
    // Woken by a client, the IO thread takes the CPU when that client sleeps (as it does once it
    // waits for the answer), not at once, while that pays (platform::speed::kDeferRunNs): on two
    // CPUs the round trip took four to five times as long without it.
    ch::Pacing::Deferral defer(m_pacing);
    while (!m_stop.load()) {
        defer.Tick();
        b.CheckFirstTime();
        // Sleep until the next tick, the end of the exchange under way, the next look at
        // threads or the end of the idle time; not at all while clients have requests waiting.
        auto now = Clock::now();
        auto until = nextTick;
        if (m_exchange) until = std::min(until, m_exchange->deadline);
        if (m_looking > 0) until = std::min(until, nextLook);
        if (idleLookDue) until = std::min(until, idleAt);
        until = std::min(until, m_nextRegisterCheck);
        uint32_t timeout = 0;
        if (m_ready.empty() && until > now)
            timeout =
                static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
        auto n = m_set.wait(fired, timeout);
        if (!n) {
            b.Alarm("MsgWaitForMultipleObjects failed (GetLastError => %u)", pf::error_code(n.error()));
            StopFor(StopWhy::Said);
            break;
        }
        {
            // What arrived is handled in one turn: where the pacing batches, each reader it reaches
            // wakes once for all of it, and its writer mutex is taken once.
            const ch::Pacing::Turn turn(m_pacing);
            for (size_t i = 0; i < *n && !m_stop.load(); ++i) Dispatch(fired[i]);
        }
        ServeReady();
        b.DropBrokenClients();
        // Closing (its last client left, or it was told to): nothing more is taken on, so a
        // client that registers now meets a broker on its way out and starts a new one.
        if (m_stop.load()) break;

        now = Clock::now();
        if (m_exchange && now >= m_exchange->deadline) {
            // No answer within its time: the exchange is undone, and a reply its client never
            // took is taken out, so the register ring is empty again.
            AbortExchange(-1, 0, 0);
            DropStaleReplies();
        }
        if (m_looking > 0 && now >= nextLook) {
            LookForEndedThreads();
            nextLook = now + std::chrono::seconds(1);
        }
        if (now >= m_nextRegisterCheck) {
            // Every client can write the register channel's objects: what one wrote over them
            // costs new clients one check's wait, not the broker's lifetime.
            m_nextRegisterCheck = now + std::chrono::milliseconds(kRegisterCheckMs);
            std::string why = RegisterChannelFault(now);
            // A fault is judged at two checks in a row: what a client was changing while it was
            // looked at (a holder that let go and ended between two reads) is gone by the next.
            const bool seenTwice = !why.empty() && (why == m_registerSuspect || !m_registerOpen);
            m_registerSuspect = seenTwice ? std::string() : why;
            if (seenTwice) {
                if (m_registerOpen) {
                    b.Warning("Register channel %s is damaged (%s): made anew", ch::kRegisterChannelName, why.c_str());
                }
                if (RemakeRegisterChannel()) b.Information("Register channel %s made anew", ch::kRegisterChannelName);
            }
        }
        // The sweep runs whenever its tick has come, also under steady traffic.
        const bool tick = now >= nextTick;
        if (tick) {
            b.Sweep();
            Rescan();
        }
        // The client that started this broker may have ended before it registered: with the
        // time service as its only client the broker would never close by itself.
        if (m_idleExitMs != 0 && now >= idleAt && (tick || idleLookDue)) {
            idleLookDue = false;
            if (!m_idleExitAsked && b.ShouldAutoExit()) {
                m_idleExitAsked = true;
                b.RequestAutoExit();
            }
        }
        if (tick) {
            nextTick += std::chrono::milliseconds(m_tickMs);
            if (nextTick < Clock::now()) nextTick = Clock::now() + std::chrono::milliseconds(m_tickMs);
        }
    }
}

void BrokerRuntime::Impl::Dispatch(uint64_t key) {
    switch (key) {
    case kKeyStop:
        // The running event set from outside stops the IO thread.
        if (m_running.is_set() || m_set.rearm(kKeyStop)) StopFor(StopWhy::RunningEventSet);
        return;
    case kKeyRegister:
        do {
            m_registerOwed += static_cast<uint64_t>(m_register.Put().take_all());
            ServeRegisterRing();
        } while (m_set.rearm(kKeyRegister));
        return;
    case kKeyWake: {
        uint64_t v;
        ssize_t rr = ::read(m_wakeFd, &v, sizeof v);
        (void)rr;
        RunPosted();
        return;
    }
    case kKeyUdp:
        if (m_link) m_link->OnReceive();
        return;
    case kKeyAccept:
        if (m_link) m_link->OnAccept();
        return;
    default: break;
    }
    if (key < kClientKeys) return;
    const uint64_t id = (key - kClientKeys) / 2;
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    Entry& e = it->second;
    if (key == EndKey(id)) {
        if (e.registered) End(id);
        return;
    }
    // Every release since the last take is one request; they are read in the client's turn.
    e.owed += static_cast<uint64_t>(e.channel->RequestSemaphore().take_all());
    Queue(id);
}

void BrokerRuntime::Impl::End(uint64_t id) {
    // Its requests are read in its turn, behind the clients that were ready before it (a client
    // that subscribed before this one sent keeps its place), and every one is read.
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    it->second.ended = true;
    it->second.owed = kEndedOwes;
    Queue(id);
}

void BrokerRuntime::Impl::Queue(uint64_t id) {
    auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.queued) return;
    it->second.queued = true;
    m_ready.push_back(id);
}

void BrokerRuntime::Impl::ServeReady() {
    CBroker& b = *m_broker;
    // One turn for each client that was ready when the turn began: a busy client cannot keep
    // the others waiting.
    for (size_t turns = m_ready.size(); turns > 0 && !m_ready.empty() && !m_stop.load(); --turns) {
        const uint64_t id = m_ready.front();
        m_ready.pop_front();
        auto it = m_entries.find(id);
        if (it == m_entries.end()) continue;
        // Where the pacing batches, the deliveries of one client's turn wake each reader once, at
        // the end of the turn, and take each reader's writer mutex once.
        const ch::Pacing::Turn turn(m_pacing);
        it->second.queued = false;
        if (!it->second.registered) continue;  // its turn comes with the end of its exchange
        CClient* c = it->second.client;
        bool gone = false;
        // The clock read costs as much as a small request: once for the turn (the broker's
        // times are milliseconds, a turn lasts microseconds).
        b.BeginTurn();
        for (uint64_t done = 0; done < kRequestsPerTurn && it->second.owed > 0; ++done) {
            const uint64_t seen = m_entriesChanged;
            const RequestResult rr = b.ReadRequest(c);
            // Looked up again only when a client came or went meanwhile.
            if (m_entriesChanged != seen) it = m_entries.find(id);
            if (it == m_entries.end()) {
                gone = true;  // it unregistered (or was dropped while it was served)
                break;
            }
            Entry& e = it->second;
            if (rr == RequestResult::Nothing) {
                e.owed = 0;  // a count without a request: nothing more to read
                break;
            }
            --e.owed;
            if (rr == RequestResult::Broken) {
                b.UnregisterLocalClient(c);
                gone = true;
                break;
            }
            if (rr == RequestResult::Replied) {
                // The answer lies in its ring: its next request comes with a count of its own.
                e.owed = 0;
                break;
            }
        }
        b.EndTurn();
        if (gone) continue;
        Entry& e = it->second;
        e.channel->PublishConsumed();  // the client sees the room of its turn's requests
        if (e.owed > 0) {
            Queue(id);  // more than a turn's worth: again after the others
            continue;
        }
        if (e.ended) {
            b.ClientEnded(c, false);  // everything it wrote is served
            continue;
        }
        // Nothing owed: arm its semaphore again; a request written meanwhile is read at once.
        while (m_set.rearm(RequestKey(id))) {
            e.owed += static_cast<uint64_t>(e.channel->RequestSemaphore().take_all());
            if (e.owed > 0) {
                Queue(id);
                break;
            }
        }
    }
}

void BrokerRuntime::Impl::Rescan() {
    // Once a tick every quiet client is armed again: a waiter slot that one of the client's own
    // processes overwrote is taken again, and nothing it announced is left unread.
    for (auto& [id, e] : m_entries) {
        if (!e.registered || e.queued || e.owed > 0) continue;
        while (m_set.rearm(RequestKey(id))) {
            e.owed += static_cast<uint64_t>(e.channel->RequestSemaphore().take_all());
            if (e.owed > 0) {
                Queue(id);
                break;
            }
        }
    }
    if (!m_exchange) {
        while (m_set.rearm(kKeyRegister)) {
            m_registerOwed += static_cast<uint64_t>(m_register.Put().take_all());
            ServeRegisterRing();
        }
    }
}

void BrokerRuntime::Impl::LookForEndedThreads() {
    std::vector<CClient*> ended;
    for (auto& [id, e] : m_entries) {
        if (!e.registered || !e.looking) continue;
        if (e.client->watch && e.client->watch->Ended()) ended.push_back(e.client);
    }
    for (CClient* c : ended)
        if (auto id = m_ids.find(c); id != m_ids.end()) End(id->second);
}

void BrokerRuntime::Impl::RunPosted() {
    std::deque<std::function<void(CBroker&)>> work;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        work.swap(m_posted);
    }
    for (auto& fn : work) fn(*m_broker);
}

void BrokerRuntime::Impl::ForgetClient(CClient* c) {
    // Called before the client's record (with its channel and watch) is deleted.
    auto it = m_ids.find(c);
    if (it == m_ids.end()) return;
    const uint64_t id = it->second;
    m_set.remove(RequestKey(id));
    m_set.remove(EndKey(id));
    if (auto e = m_entries.find(id); e != m_entries.end()) {
        if (e->second.looking && m_looking > 0) --m_looking;
        m_entries.erase(e);
        ++m_entriesChanged;
    }
    m_ids.erase(it);
    if (m_exchange && m_exchange->client == c) m_exchange->client = nullptr;
}

// --- the register ring ---------------------------------------------------------------

bool BrokerRuntime::Impl::IsCurrentReply(const ch::RingSpan& span) const {
    if (!m_exchange) return false;
    const auto r = ch::DecodeRegisterReply(span);
    return r && std::memcmp(&*r, &m_exchange->reply, sizeof *r) == 0;
}

void BrokerRuntime::Impl::DropStaleReplies() {
    // Replies at the head of the ring that no exchange waits for: their clients gave up or died.
    ch::RingSpan span;
    while (m_register.Peek(&span) == ch::ReceiveResult::Ok && span.size() == sizeof(ch::RegisterReply) &&
           !IsCurrentReply(span)) {
        if (!m_register.Consume(span)) break;
    }
}

ch::OpenResult BrokerRuntime::Impl::OpenRegisterChannel(bool* takenOver) {
    *takenOver = false;
    // A ring of that name left by a broker that ended (killed), which waiting clients still hold
    // open, is ours to serve: this broker holds the instance lock.
    ch::OpenResult r = m_register.OpenOrTakeOver(ch::kRegisterChannelName, ch::kRegisterChannelSize, 2000, takenOver);
    if (r != ch::OpenResult::Ok) {
        // Left overwritten (not the objects of a ring): made anew under the names.
        m_register.Discard();
        *takenOver = false;
        if (!RemakeRegisterChannel()) return r;
        r = ch::OpenResult::Ok;
    }
    auto map = pf::SharedMapping::open(std::string(ch::kRegisterChannelName) + "-map");
    if (map) m_registerMap = std::move(*map);
    m_registerOpen = true;
    return r;
}

std::string BrokerRuntime::Impl::RegisterChannelFault(std::chrono::steady_clock::time_point now) {
    if (!m_registerOpen || !m_register.IsOpen()) return "it could not be made";
    const auto sound = [](bool ok, const char* which) { return ok ? std::string() : std::string(which); };
    std::string why = sound(m_register.Mutex().sound(), "its mutex");
    if (why.empty()) why = sound(m_register.Put().sound(ch::kPutSemaphoreMaximum), "its -put semaphore");
    if (why.empty()) why = sound(m_register.Got().sound(pf::ResetMode::Auto), "its -got event");
    if (why.empty()) why = sound(m_register.Replied().sound(pf::ResetMode::Auto), "its -replied event");
    if (why.empty()) why = sound(m_registerMap.valid() && m_registerMap.header_intact(), "its mapping");
    if (why.empty()) {
        // The ring's header: its capacity as made, both indexes inside it.
        uint32_t capacity = 0;
        std::memcpy(&capacity, m_registerMap.data(), sizeof capacity);
        const uint32_t read = m_register.Ring().LoadRead(), write = m_register.Ring().LoadWrite();
        const uint32_t made = ch::kRegisterChannelSize - ch::kRingHeaderSize;
        if (capacity != made || read >= made || write >= made) why = "its ring's header";
    }
    if (!why.empty()) return "the words of " + why + " are impossible";
    // A mutex kept past any exchange's length by one thread while nothing comes through the ring.
    const uint32_t holder = m_register.Mutex().holder();
    if (holder == 0 || holder != m_registerHolder || m_registerRecords != m_registerRecordsThen || m_exchange) {
        m_registerHolder = holder;
        m_registerHeldSince = now;
        m_registerRecordsThen = m_registerRecords;
        return {};
    }
    if (now - m_registerHeldSince < std::chrono::milliseconds(kRegisterHoldMs)) return {};
    return "its mutex is kept by thread " + std::to_string(holder) + ", which does nothing with it";
}

bool BrokerRuntime::Impl::RemakeRegisterChannel() {
    // The exchange under way is undone: its client is answered by no one, and starts again.
    if (m_exchange) AbortExchange(-1, 0, 0);
    if (m_register.IsOpen()) m_set.remove(kKeyRegister);
    m_register.Close();
    m_registerMap.close();
    m_registerOpen = false;
    m_registerOwed = 0;
    m_registerHolder = 0;
    m_registerSuspect.clear();
    // The mapping's name is taken first, and the mapping is made last (Open makes the mutex
    // first): a client that looks at the channel before and after its opens sees whether they
    // met this, and opens again.
    const std::string base = ch::kRegisterChannelName;
    for (const char* suffix : {"-map", "-mutex", "-put", "-got", "-replied"}) (void)pf::unlink_object(base + suffix);
    const ch::OpenResult r = m_register.Open(base, ch::kRegisterChannelSize, true, 0, 0);
    if (r == ch::OpenResult::Ok) {
        if (auto map = pf::SharedMapping::open(base + "-map")) m_registerMap = std::move(*map);
    }
    if (r != ch::OpenResult::Ok || !m_registerMap.valid() ||
        (m_set.valid() && !m_set.add(m_register.Put(), kKeyRegister))) {
        m_broker->Alarm("Can't create the register channel %s (%d)", ch::kRegisterChannelName, ch::Code(r));
        m_register.Discard();
        m_registerMap.close();
        return false;
    }
    m_registerOpen = true;
    return true;
}

void BrokerRuntime::Impl::ServeRegisterRing() {
    CBroker& b = *m_broker;
    // A broker that closes itself takes nobody on: the requests stay unread, and their clients
    // start a new broker once this one has gone.
    if (b.Closing()) return;
    // Every record that clients write (requests, answers) comes with one release of the
    // register semaphore; the broker's own replies come with none. Records are taken in ring
    // order and each counted one takes one count, so a record is never read as another's.
    for (;;) {
        ch::RingSpan span;
        const ch::ReceiveResult r = m_register.Peek(&span);
        if (r == ch::ReceiveResult::NoMessage) {
            m_registerOwed = 0;  // counts without records: nothing more to read
            return;
        }
        if (r != ch::ReceiveResult::Ok) {
            b.Warning("Register channel holds an impossible record; channel emptied");
            m_register.Ring().Clear();
            m_register.Pending() = -1;
            m_registerOwed = 0;
            return;
        }
        const uint32_t length = span.size();
        if (length == sizeof(ch::RegisterReply)) {
            // A reply of ours that its client has not taken. While the exchange waits for it,
            // it stays; a counted record behind it means its client is gone (another took the
            // register mutex), and the exchange is undone.
            if (IsCurrentReply(span)) {
                if (m_registerOwed == 0) return;
                AbortExchange(0, length, 0);
            }
            if (!m_register.Consume(span)) return;
            continue;
        }
        if (m_registerOwed == 0) return;  // its count has not been taken yet: the next turn reads it
        const auto answer = ch::DecodeRegisterAnswer(span);
        const auto request = ch::DecodeRegisterRequest(span);
        if (!m_register.Consume(span)) return;
        --m_registerOwed;
        ++m_registerRecords;
        if (answer) {
            OnAnswer(*answer);
        } else if (request) {
            OnRequest(*request);
        } else {
            b.Warning("Unexpected record of %u bytes on the register channel dropped", length);
        }
    }
}

void BrokerRuntime::Impl::AbortExchange(int r, uint32_t length, uint32_t answer) {
    if (!m_exchange) return;
    Exchange ex = std::move(*m_exchange);
    m_exchange.reset();
    if (ex.client == nullptr) return;  // a refused registration: nothing was made
    m_broker->Warning("Non complete registration of client %s:%u (r = %d, length = %u, hThread = %x)", ex.name.c_str(),
                      ex.client->InstanceNumber(), r, length, answer);
    m_broker->AbortRegistration(ex.client);
}

void BrokerRuntime::Impl::OnRequest(const ch::RegisterRequest& request) {
    CBroker& b = *m_broker;
    // A request where an answer was awaited: that exchange's client died holding the register
    // mutex (or gave up); it is undone and this client is served at once.
    if (m_exchange) AbortExchange(0, sizeof(ch::RegisterRequest), 0);
    std::string name(ch::FieldText(request.application));

    ch::RegisterReply reply{};
    reply.processId = pf::current_process_id();
    reply.result = 0;
    ch::SetFieldText(reply.version, b.VersionText().substr(0, 15));

    uint32_t fromSize = request.fromSize, toSize = request.toSize;
    CClient* client = nullptr;
    uint64_t id = 0;
    uint32_t refusal = 0;
    // A channel name still held by a process (a registration undone while its client
    // kept the channel open, or clients of a killed broker that have not noticed yet) cannot
    // be created again: a plain name then takes the next instance, as many times as there are
    // such channels (the instances passed over stay taken until the end), and no two clients
    // ever share a channel.
    std::vector<CClient*> blocked;
    while (client == nullptr) {
        uint32_t f = fromSize, t = toSize;
        auto added = b.AddLocalClient(name, f, t);
        if (!added) {
            static constexpr const char* kWhy[] = {"bad name", "identity in use", "bad instance", "bad ring sizes",
                                                   "too many clients"};
            static constexpr uint32_t kError[] = {0x20000204u, 0x20000201u, 0x20000208u, 0x2000020Bu,
                                                  pf::win_error::kReqNotAccep};
            const auto why = static_cast<size_t>(added.error());
            b.Warning("Registration of %s refused (%s)", name.c_str(), kWhy[why]);
            refusal = kError[why];
            break;
        }
        CClient* c = *added;
        std::string base = CBroker::ChannelBaseName(*c);
        auto chan = std::make_unique<LocalChannel>(m_pacing);
        pf::set_last_error(0);
        if (!chan->Initialize(base, t, f, request.notifyThread, request.notifyMessage)) {
            // The system's reason: a channel name still held by a process (see above) takes the
            // next instance; anything else (no room on the object root, out of memory or of
            // descriptors) refuses the registration with that reason.
            const uint32_t e = pf::last_error();
            b.Alarm("LocalIO.Initialize failed for client %s (%u)", c->key.Text().c_str(), e);
            blocked.push_back(c);
            if (e != pf::win_error::kAlreadyExists && e != 0) {
                refusal = e;
                break;
            }
            if (name.find(':') != std::string::npos) break;
            continue;
        }
        // Waited on from the start: nobody can fill its waiter table before the broker is in it.
        const uint64_t newId = m_nextId++;
        auto added2 = m_set.add(chan->RequestSemaphore(), RequestKey(newId));
        if (!added2) {
            b.Warning("Registration of %s refused (its request semaphore cannot be waited on: %s)", name.c_str(),
                      pf::to_string(added2.error()));
            blocked.push_back(c);
            break;
        }
        LocalChannel* channel = chan.get();
        c->channel = std::move(chan);
        client = c;
        id = newId;
        m_entries[id] = Entry{client, channel};
        ++m_entriesChanged;
        m_ids[client] = id;
        reply.result = static_cast<int32_t>(client->InstanceNumber());
        ch::SetFieldText(reply.channelName, base);
    }
    for (CClient* c : blocked) b.AbortRegistration(c);
    if (client == nullptr && refusal != 0) reply.result = ch::RefusalResult(refusal);
    // The client's own bytes go back behind the channel name: it knows the reply is its own.
    std::memcpy(reply.channelName + ch::kRegisterNonceOffset, request.application + ch::kRegisterNonceOffset,
                ch::kRegisterNonceSize);
    DropStaleReplies();
    if (m_register.Reply(&reply, sizeof reply) != ch::SendResult::Ok) {
        if (client != nullptr) b.AbortRegistration(client);
        return;
    }
    // The answer is awaited without stopping the IO thread: other clients are served meanwhile.
    Exchange ex;
    ex.id = id;
    ex.client = client;
    ex.name = name;
    ex.reply = reply;
    ex.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ch::kAnswerWaitMs);
    m_exchange = std::move(ex);
}

void BrokerRuntime::Impl::OnAnswer(const ch::RegisterAnswer& record) {
    CBroker& b = *m_broker;
    if (!m_exchange) {
        b.Warning("Unexpected record of %u bytes on the register channel dropped",
                  static_cast<unsigned>(sizeof(ch::RegisterAnswer)));
        return;
    }
    Exchange ex = std::move(*m_exchange);
    m_exchange.reset();
    if (ex.client == nullptr) return;  // the last word of a refused registration
    const uint32_t answer = record.value;
    auto it = m_entries.find(ex.id);
    // The answer: the registering thread's id, checked against the living thread.
    std::unique_ptr<ThreadWatch> watch;
    if (answer != 0 && !ch::IsAnswerError(answer) && it != m_entries.end()) {
        if (auto who = pf::identify_thread(answer)) {
            auto th = pf::ThreadHandle::open(*who);
            pf::ProcessHandle proc;
            if (!th) {
                if (auto p = pf::ProcessHandle::open(who->pid)) proc = std::move(*p);
            }
            watch = std::make_unique<ThreadWatch>(*who, th ? std::move(*th) : pf::ThreadHandle(), std::move(proc),
                                                  &it->second.channel->RequestSemaphore());
        }
    }
    if (watch == nullptr && answer != 0 && !ch::IsAnswerError(answer) && it != m_entries.end()) {
        // The thread it named has ended already: a client that registered, sent and ended
        // before its answer was read (a busy host). Its registration is complete on its side,
        // and what it wrote is served before it is dropped.
        struct Gone : ClientWatch {
            bool Ended() override { return true; }
        };
        it->second.registered = true;
        b.CompleteRegistration(ex.client, std::make_unique<Gone>());
        End(ex.id);
        return;
    }
    if (watch == nullptr) {
        b.Warning("Non complete registration of client %s:%u (r = %d, length = %u, hThread = %x)", ex.name.c_str(),
                  ex.client->InstanceNumber(), 0, static_cast<unsigned>(sizeof(ch::RegisterAnswer)), answer);
        b.AbortRegistration(ex.client);
        return;
    }
    if (it == m_entries.end()) return;
    Entry& e = it->second;
    const pf::WaitItem end = watch->Item();
    e.looking = watch->NeedsLooking() || end.kind() == pf::WaitItem::Kind::None || !m_set.add(end, EndKey(ex.id));
    if (e.looking) ++m_looking;
    e.registered = true;
    b.CompleteRegistration(ex.client, std::move(watch));
    Queue(ex.id);  // requests it wrote right after its answer, and the arming of its semaphore
}

// ---------------------------------------------------------------------------------

BrokerRuntime::BrokerRuntime() : m_impl(std::make_unique<Impl>()) {}
BrokerRuntime::~BrokerRuntime() {
    if (m_impl) m_impl->Stop();
}
BrokerRuntime::StartResult BrokerRuntime::Start(int mode, BrokerWindow* window) { return m_impl->Start(mode, window); }
int BrokerRuntime::Stop() { return m_impl->Stop(); }
void BrokerRuntime::AddStartNotice(std::string line) { m_impl->AddStartNotice(std::move(line)); }
void BrokerRuntime::WaitIoThread() { m_impl->WaitIoThread(); }
void BrokerRuntime::RequestStop(int signal) noexcept { m_impl->RequestStop(signal); }
void BrokerRuntime::Post(std::function<void(CBroker&)> fn) { m_impl->Post(std::move(fn)); }

std::optional<int> BrokerRuntime::ModeFromArguments(const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    if (args.size() > 1) return std::nullopt;
    if (args.front() == "l") return 1;
    if (args.front() == "r") return 0;
    return std::nullopt;
}

}  // namespace px
