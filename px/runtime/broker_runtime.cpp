// The running broker: single start, IO thread main loop, registration exchange, client channels and liveness.
#include "runtime/broker_runtime.hpp"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "channel/local_io.hpp"
#include "channel/registration.hpp"
#include "core/reg_settings.hpp"
#include "platform/named_event.hpp"
#include "platform/process.hpp"
#include "platform/process_handle.hpp"
#include "platform/settings.hpp"
#include "platform/thread_id.hpp"
#include "platform/version_record.hpp"
#include "platform/wait.hpp"
#include "core/interbroker.hpp"
#include "runtime/broker_link.hpp"
#include "runtime/time_binding.hpp"

namespace px {
namespace ch = orvek::channel;
namespace pf = orvek::platform;

namespace {

constexpr const char* kRunningEvent = "PX-Running";
constexpr const char* kStartingEvent = "PX-Starting";
/// Held by the one broker that runs (or starts) under this object root.
constexpr const char* kInstanceLock = "PX-Instance";

/// A local client's channel: the broker's side of its two rings.
class LocalChannel : public ClientChannel {
public:
    int Initialize(const std::string& base, uint32_t toSize, uint32_t fromSize, uint32_t thread, uint32_t message) {
        return m_io.Initialize(base, toSize, fromSize, thread, message);
    }
    int Send(const void* b, uint32_t n) override { return m_io.Send(b, n); }
    int Receive(void* buf, uint32_t size, uint32_t* len) override { return m_io.Receive(buf, size, len); }
    int Reply(const void* b, uint32_t n) override { return m_io.Reply(b, n); }
    uint8_t* BeginReply() override { return m_io.BeginReply(); }
    uint32_t MaxReplySize() const override { return const_cast<ch::LocalIO&>(m_io).MaxReplySize(); }
    void CommitReply(uint32_t n) override { m_io.CommitReply(n); }
    void BufferSizes(uint32_t* f, uint32_t* t) const override { m_io.BufferSizes(f, t); }
    uint32_t FromBytesWaiting() const override { return Used(const_cast<ch::LocalIO&>(m_io).WriteSide()); }
    uint32_t ToBytesWaiting() const override { return Used(const_cast<ch::LocalIO&>(m_io).ReadSide()); }
    /// The "-to" semaphore, released once per request the client writes.
    pf::NamedSemaphore& RequestSemaphore() { return m_io.ReadSide().Put(); }

private:
    static uint32_t Used(ch::LocalIODirection& d) {
        int64_t u = d.Ring().UsedBytes();
        return u < 0 ? 0 : static_cast<uint32_t>(u);
    }
    ch::LocalIO m_io;
};

/// The registering thread of a local client: ended once the thread is gone.
class ThreadWatch : public ClientWatch {
public:
    ThreadWatch(pf::ThreadIdentity who, pf::ThreadHandle thread, pf::ProcessHandle process)
        : m_who(who), m_thread(std::move(thread)), m_process(std::move(process)) {}
    bool Ended() override { return !pf::is_thread_alive(m_who); }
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
    pf::ProcessHandle m_process;
};

/// Every log line goes to the file named by ORVEK_PX_LOG (as "<severity> <line>")
/// and to the window, when there is one.
class LogMirror : public LogSink {
public:
    LogMirror() {
        if (const char* path = std::getenv(orvek::settings::kBrokerLog); path != nullptr && *path != '\0')
            m_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    ~LogMirror() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    void SetWindow(BrokerWindow* w) { m_window = w; }
    void Line(int severity, const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd >= 0) {
            std::string out = std::to_string(severity) + " " + line + "\n";
            ssize_t r = ::write(m_fd, out.data(), out.size());
            (void)r;
        }
        if (m_window != nullptr) m_window->PostLogLine(severity, line);
    }

private:
    std::mutex m_mutex;
    int m_fd = -1;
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
    uint32_t chosen = 0;               ///< host byte order; 0 = none
    std::vector<uint32_t> all;         ///< every IPv4 address of the host's interfaces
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
    void WaitIoThread() {
        if (m_thread.joinable()) m_thread.join();
    }
    void RequestStop() noexcept {
        m_stop.store(true);
        Wake();
    }
    void Post(std::function<void(CBroker&)> fn) {
        {
            std::lock_guard<std::mutex> lock(m_postMutex);
            m_posted.push_back(std::move(fn));
        }
        Wake();
    }

    // WindowControl of the engine: the window's, or (without one) the end of the IO thread.
    void Exit() override {
        if (m_window != nullptr)
            m_window->Exit();
        else
            m_stop.store(true);
    }
    void Hide() override {
        if (m_window != nullptr) m_window->Hide();
    }
    void Show() override {
        if (m_window != nullptr) m_window->Show();
    }

private:
    struct ClientSlots {
        LocalChannel* channel = nullptr;
        ThreadWatch* watch = nullptr;
    };
    enum class SlotKind : uint8_t { Stop, Register, Wake, Udp, Accept, Request, Ended };
    struct Slot {
        SlotKind kind;
        CClient* client;
    };

    void Wake() noexcept {
        if (m_wakeFd >= 0) {
            uint64_t one = 1;
            ssize_t r = ::write(m_wakeFd, &one, sizeof one);
            (void)r;
        }
    }
    void IoThreadMain();
    void MainLoop();
    void RegisterLocalClient();
    void RunPosted();
    void LookForEndedThreads();
    void DropBroken(CClient* c);

    BrokerWindow* m_window = nullptr;
    LogMirror m_log;
    TimeBinding m_time;
    std::unique_ptr<CBroker> m_broker;
    std::unique_ptr<BrokerLink> m_link;
    pf::NamedEvent m_instance;
    pf::NamedEvent m_running;
    ch::LocalIODirection m_register;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_started = false;
    int m_wakeFd = -1;
    uint32_t m_tickMs = 10000;
    /// Started by a client (hidden): closes when only the time service is served this long
    /// after the start; 0 when started by hand (it then runs until closed).
    uint32_t m_idleExitMs = 0;
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_idleExitAsked = false;
    std::map<CClient*, ClientSlots> m_clients;
    std::mutex m_postMutex;
    std::deque<std::function<void(CBroker&)>> m_posted;
    std::deque<std::vector<uint8_t>> m_pendingRequests;
    std::vector<pf::WaitItem> m_items;
    std::vector<Slot> m_slots;
    size_t m_rotate = 0;
};

BrokerRuntime::StartResult BrokerRuntime::Impl::Start(int mode, BrokerWindow* window) {
    if (m_started) return StartResult::AlreadyRunning;
    // One broker per object root: the running event tells clients, the
    // instance lock closes the race of two brokers started together.
    if (pf::NamedEvent::exists(kRunningEvent)) return StartResult::AlreadyRunning;
    auto lock = pf::NamedEvent::create(kInstanceLock, pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
    if (!lock) return lock.error() == pf::ObjectError::AlreadyExists ? StartResult::AlreadyRunning : StartResult::Failed;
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
    }
    const bool wantLocal = mode < 0 ? localOnly != 0 : mode == 1;
    // Without the inter-broker link the broker serves local clients only.
    cfg.localOnly = true;
    cfg.noRemoteTransmit = noRemote != 0;
    early_line(domain != 0 ? "Using full domain name for host names"
                           : "Using host name only (ignoring domain name)");
    std::vector<std::string> pending;
    HostAddress host = FindHost(domain != 0, addressIndex, nullptr, pending);
    for (auto& p : pending) early_line(p);
    cfg.hostName = host.name;
    if (host.found) early_line("Using host name " + host.name + " and address " + host.address);

    m_broker = std::make_unique<CBroker>(cfg, m_time, &m_log);
    for (auto& [sev, text] : early) m_broker->Log(sev, text);
    m_broker->SetWindow(this);
    if (window != nullptr) m_broker->SetTreeSink(window->Tree());
    m_broker->SetClientRemoved([this](CClient* c) { m_clients.erase(c); });
    m_broker->Start();
    // With remote mode the link's sockets; any failure leaves the broker local only.
    bool remote = false;
    if (!wantLocal && host.found && host.chosen != 0) {
        m_link = std::make_unique<BrokerLink>(*m_broker, [this](std::function<void(CBroker&)> fn) { Post(std::move(fn)); });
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
        m_broker->SetLocalOnly(false);  // before the settings writer: the stored mode stays
        m_broker->SetRemote(m_link.get());
    }
    m_broker->SetSettingsWriter([](const char* path, uint32_t v) { CRegSettings().SetDword(path, v); });

    // High priority where the system allows it; an ordinary user cannot raise it.
    (void)setpriority(PRIO_PROCESS, 0, -10);

    m_started = true;
    m_thread = std::thread([this] { IoThreadMain(); });
    if (wantLocal)
        m_broker->Information("Remote mode possible, but forced to run in local mode");
    else if (!remote)
        m_broker->Information("Socket services not found, running in local mode");
    m_broker->Information("Postex started");
    return StartResult::Started;
}

int BrokerRuntime::Impl::Stop() {
    if (!m_started) return -1;
    if (m_broker) m_broker->Information("Postex stopping");
    RequestStop();
    WaitIoThread();
    m_time.Unload();
    // The IO thread has ended: nothing else touches the records now.
    m_clients.clear();
    m_broker->Tree().RemoveAll();
    m_register.Close();
    m_running.close();
    m_instance.close();
    m_broker->Information("Postex stopped");
    m_started = false;
    return 0;
}

void BrokerRuntime::Impl::IoThreadMain() {
    CBroker& b = *m_broker;
    b.Information("PX IO Thread started");
    int r = m_register.Open(ch::kRegisterChannelName, ch::kRegisterChannelSize, true, 0, 0);
    if (r != 0) {
        b.Alarm("Can't create the register channel %s (%d)", ch::kRegisterChannelName, r);
        m_register.Discard();
        Exit();
        return;
    }
    b.Information("PX IO Thread Broadcast Socket Initialization done");
    // "PX-Running" appears once the register channel exists, so a client that
    // sees it never finds the channel missing.
    auto running = pf::NamedEvent::create(kRunningEvent, pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
    if (!running) {
        b.Alarm("Can't create the running event %s", kRunningEvent);
        Exit();
        return;
    }
    m_running = std::move(*running);
    if (auto starting = pf::NamedEvent::open(kStartingEvent)) (void)starting->set();

    if (m_time.Load())
        b.Information("Time.dll loaded");
    else
        b.Information("Time.dll not found, using Substitude function (PC-Clock)");
    if (m_link != nullptr && !b.LocalOnly()) b.AnnounceToOthers();

    MainLoop();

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

void BrokerRuntime::Impl::MainLoop() {
    CBroker& b = *m_broker;
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + std::chrono::milliseconds(m_tickMs);
    auto nextLook = Clock::now();
    while (!m_stop.load()) {
        b.CheckFirstTime();
        // Wait list: stop, register, wake-ups; then two slots per local client
        // (its request semaphore and its thread), starting at a rotating client
        // so that one busy client cannot keep the others waiting.
        m_items.clear();
        m_slots.clear();
        m_items.emplace_back(m_running);
        m_slots.push_back({SlotKind::Stop, nullptr});
        m_items.emplace_back(m_register.Put());
        m_slots.push_back({SlotKind::Register, nullptr});
        m_items.push_back(pf::WaitItem::descriptor(m_wakeFd));
        m_slots.push_back({SlotKind::Wake, nullptr});
        if (m_link != nullptr && m_link->UdpFd() >= 0) {
            m_items.push_back(pf::WaitItem::descriptor(m_link->UdpFd()));
            m_slots.push_back({SlotKind::Udp, nullptr});
            m_items.push_back(pf::WaitItem::descriptor(m_link->ListenFd()));
            m_slots.push_back({SlotKind::Accept, nullptr});
        }
        std::vector<std::pair<CClient*, ClientSlots*>> order;
        order.reserve(m_clients.size());
        for (auto& [c, s] : m_clients) order.emplace_back(c, &s);
        size_t n = order.size();
        for (size_t i = 0; i < n; ++i) {
            auto& [c, s] = order[(i + m_rotate) % n];
            m_items.emplace_back(s->channel->RequestSemaphore());
            m_slots.push_back({SlotKind::Request, c});
            if (s->watch != nullptr) {
                pf::WaitItem w = s->watch->Item();
                if (w.kind() != pf::WaitItem::Kind::None) {
                    m_items.push_back(w);
                    m_slots.push_back({SlotKind::Ended, c});
                }
            }
        }
        ++m_rotate;

        auto now = Clock::now();
        uint32_t timeout = nextTick <= now ? 0
                                           : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                       nextTick - now).count() + 1);
        bool looking = false;
        for (auto& [c, s] : m_clients) looking = looking || (s.watch != nullptr && s.watch->NeedsLooking());
        if (looking) {
            if (now >= nextLook) {
                LookForEndedThreads();
                nextLook = now + std::chrono::seconds(1);
            }
            timeout = std::min<uint32_t>(timeout, 1001);
        }
        auto res = pf::wait_any(m_items, timeout);
        // The sweep runs whenever its tick has come, also under steady traffic.
        if (Clock::now() >= nextTick) {
            b.Sweep();
            // The client that started this broker may have ended before it registered: with
            // the time service as its only client the broker would never close by itself.
            if (m_idleExitMs != 0 && !m_idleExitAsked && b.ShouldAutoExit() &&
                Clock::now() - m_startedAt >= std::chrono::milliseconds(m_idleExitMs)) {
                m_idleExitAsked = true;
                b.Information("No local client other than TIME left, Postex closing");
                Exit();
            }
            nextTick += std::chrono::milliseconds(m_tickMs);
            if (nextTick < Clock::now()) nextTick = Clock::now() + std::chrono::milliseconds(m_tickMs);
            if (m_stop.load()) break;
        }
        if (!res) {
            b.Alarm("MsgWaitForMultipleObjects failed (GetLastError => %u)", pf::error_code(res.error()));
            for (size_t i = 2; i < m_slots.size(); ++i)
                if (m_slots[i].client != nullptr) {
                    auto one = pf::wait_one(m_items[i], 0);
                    if (!one) b.Alarm("Handle %zu (of %zu): Client is invalid", i, m_slots.size());
                }
            break;
        }
        if (res->timed_out()) continue;
        const Slot slot = m_slots[res->index];
        switch (slot.kind) {
            case SlotKind::Stop:
                m_stop.store(true);
                break;
            case SlotKind::Register:
                RegisterLocalClient();
                while (!m_pendingRequests.empty()) RegisterLocalClient();
                break;
            case SlotKind::Wake: {
                uint64_t v;
                ssize_t rr = ::read(m_wakeFd, &v, sizeof v);
                (void)rr;
                RunPosted();
                break;
            }
            case SlotKind::Udp:
                m_link->OnReceive();
                break;
            case SlotKind::Accept:
                m_link->OnAccept();
                break;
            case SlotKind::Request: {
                if (m_clients.count(slot.client) == 0) break;
                // One request per turn: a command's answer waits in the same "-to" ring,
                // so the ring is never read ahead of what its semaphore announced.
                RequestResult rr = b.ReadRequest(slot.client);
                if (rr == RequestResult::Broken) DropBroken(slot.client);
                break;
            }
            case SlotKind::Ended:
                if (m_clients.count(slot.client) != 0) b.ClientEnded(slot.client);
                break;
        }
    }
}

void BrokerRuntime::Impl::LookForEndedThreads() {
    std::vector<CClient*> ended;
    for (auto& [c, s] : m_clients)
        if (s.watch != nullptr && s.watch->NeedsLooking() && c->registered && s.watch->Ended()) ended.push_back(c);
    for (CClient* c : ended)
        if (m_clients.count(c) != 0) m_broker->ClientEnded(c);
}

void BrokerRuntime::Impl::RunPosted() {
    std::deque<std::function<void(CBroker&)>> work;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        work.swap(m_posted);
    }
    for (auto& fn : work) fn(*m_broker);
}

void BrokerRuntime::Impl::DropBroken(CClient* c) {
    if (m_clients.count(c) != 0) m_broker->UnregisterLocalClient(c);
}

void BrokerRuntime::Impl::RegisterLocalClient() {
    CBroker& b = *m_broker;
    uint8_t buf[256];
    uint32_t length = 0;
    if (!m_pendingRequests.empty()) {
        // A request that arrived where an answer was awaited.
        length = static_cast<uint32_t>(m_pendingRequests.front().size());
        std::memcpy(buf, m_pendingRequests.front().data(), length);
        m_pendingRequests.pop_front();
    } else {
        int r = m_register.Receive(buf, sizeof buf, &length);
        if (r == ch::kRingBufferTooSmall || r == ch::kRingBroken) {
            b.Warning("Register channel holds an impossible record (%u bytes); channel emptied", length);
            m_register.Ring().Clear();
            m_register.Pending() = -1;
            return;
        }
        if (r != 0) return;
    }
    auto request = ch::DecodeRegisterRequest(buf, length);
    if (!request) {
        // An answer that came too late, or a stray record: not a request.
        b.Warning("Unexpected record of %u bytes on the register channel dropped", length);
        return;
    }
    std::string name(ch::FieldText(request->application));

    ch::RegisterReply reply{};
    reply.processId = pf::current_process_id();
    reply.result = 0;
    ch::SetFieldText(reply.version, b.VersionText().substr(0, 15));

    uint32_t fromSize = request->fromSize, toSize = request->toSize;
    CClient* client = nullptr;
    LocalChannel* channel = nullptr;
    // A channel name still held by a process (a registration undone while its client
    // kept the channel open) cannot be created again: a plain name then takes the next
    // instance, so no two clients ever share a channel.
    std::vector<CClient*> blocked;
    for (int attempt = 0; attempt < 4 && client == nullptr; ++attempt) {
        uint32_t f = fromSize, t = toSize;
        auto added = b.AddLocalClient(name, f, t);
        if (!added) {
            static constexpr const char* kWhy[] = {"bad name", "identity in use", "bad instance", "bad ring sizes",
                                                   "too many clients"};
            b.Warning("Registration of %s refused (%s)", name.c_str(), kWhy[static_cast<int>(added.error())]);
            break;
        }
        CClient* c = *added;
        std::string base = CBroker::ChannelBaseName(*c);
        auto chan = std::make_unique<LocalChannel>();
        int ir = chan->Initialize(base, t, f, request->notifyThread, request->notifyMessage);
        if (ir != 0) {
            b.Alarm("LocalIO.Initialize failed for client %s (%u)", c->key.Text().c_str(), static_cast<unsigned>(-ir));
            blocked.push_back(c);
            if (name.find(':') != std::string::npos) break;
            continue;
        }
        channel = chan.get();
        c->channel = std::move(chan);
        client = c;
        reply.result = static_cast<int32_t>(client->InstanceNumber());
        ch::SetFieldText(reply.channelName, base);
    }
    for (CClient* c : blocked) b.AbortRegistration(c);
    if (m_register.Reply(&reply, sizeof reply) != 0) {
        if (client != nullptr) b.AbortRegistration(client);
        return;
    }
    if (client == nullptr) {
        // Refused: the client reads the reply and answers; take that answer out of the ring.
        if (m_register.Put().wait(ch::kAnswerWaitMs).value_or(pf::WaitStatus::Timeout) == pf::WaitStatus::Signalled) {
            uint32_t n = 0;
            (void)m_register.Receive(buf, sizeof buf, &n);
        }
        return;
    }

    // The answer: the registering thread's id, checked against the living thread.
    auto waited = m_register.Put().wait(ch::kAnswerWaitMs);
    uint32_t answerLength = 0;
    int rr = -1;
    uint32_t answer = 0;
    std::unique_ptr<ThreadWatch> watch;
    if (waited && *waited == pf::WaitStatus::Signalled) {
        rr = m_register.Receive(buf, sizeof buf, &answerLength);
        if (rr == 0 && answerLength == sizeof(ch::RegisterRequest)) {
            // The next client's request came first: keep it for the next turn, and take
            // the semaphore count it released, so that count is not read as its answer.
            m_pendingRequests.emplace_back(buf, buf + answerLength);
            (void)m_register.Put().wait(0);
        }
        if (rr == 0 && answerLength == sizeof(ch::RegisterAnswer)) {
            std::memcpy(&answer, buf, 4);
            if (answer != 0 && !ch::IsAnswerError(answer)) {
                if (auto who = pf::identify_thread(answer)) {
                    auto th = pf::ThreadHandle::open(*who);
                    auto proc = pf::ProcessHandle::open(who->pid);
                    watch = std::make_unique<ThreadWatch>(*who, th ? std::move(*th) : pf::ThreadHandle(),
                                                          proc ? std::move(*proc) : pf::ProcessHandle());
                }
            }
        }
    } else {
        // No answer: the client may never have read the reply; read it back out.
        rr = m_register.Receive(buf, sizeof buf, &answerLength);
    }
    if (watch == nullptr) {
        b.Warning("Non complete registration of client %s:%u (r = %d, length = %u, hThread = %x)", name.c_str(),
                  client->InstanceNumber(), rr, answerLength, answer);
        b.AbortRegistration(client);
        return;
    }
    ThreadWatch* w = watch.get();
    m_clients[client] = ClientSlots{channel, w};
    b.CompleteRegistration(client, std::move(watch));
}

// ---------------------------------------------------------------------------------

BrokerRuntime::BrokerRuntime() : m_impl(std::make_unique<Impl>()) {}
BrokerRuntime::~BrokerRuntime() {
    if (m_impl) m_impl->Stop();
}
BrokerRuntime::StartResult BrokerRuntime::Start(int mode, BrokerWindow* window) { return m_impl->Start(mode, window); }
int BrokerRuntime::Stop() { return m_impl->Stop(); }
void BrokerRuntime::WaitIoThread() { m_impl->WaitIoThread(); }
void BrokerRuntime::RequestStop() noexcept { m_impl->RequestStop(); }
void BrokerRuntime::Post(std::function<void(CBroker&)> fn) { m_impl->Post(std::move(fn)); }

int BrokerRuntime::ModeFromCommandLine(const char* args) {
    if (args == nullptr) return -1;
    if (args[0] == 'l') return 1;
    if (args[0] == 'r') return 0;
    return -1;
}

}  // namespace px
