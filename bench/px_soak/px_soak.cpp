// The bus under load while clients and the broker are killed: losses, recovery times and the broker's footprint.
//
// Usage: bench_px_soak [seconds] [clients] [rate] [seed]   (default 300, 20, 200 messages/s per client, seed 25)
// Every client is a process of its own that registers, publishes "RAW~Soak@C<index>" at `rate`
// messages per second (a sequence number per sender in the data) and subscribes to every other
// client's key; it checks, per sender, gaps (lost: "told" when a flow-control notice came before
// the gap, "untold" otherwise), duplicates and messages out of order. A quarter of the clients
// (at least 2) is never killed: the messages among these survivors should be lost only across a
// broker kill. The parent kills a random other client at random moments (about 2.5 a second,
// restarted at once as a new process), kills a client in the middle of its registration every
// few seconds, and kills the broker every 60 s (once in a run shorter than two minutes); clients
// then register again and the first of them starts a new broker.
// Printed every 10 s and at the end: messages sent and received, losses, duplicates; the time from
// a client kill until the broker no longer lists it (the parent's own client asks the client list
// every 2 ms while a kill waits); the time from a broker kill until a client is served again and
// until every client is back; registrations that failed with their error numbers; the broker's
// resident and virtual size, threads and open descriptors at its start and end and their largest.
// Not a test: nothing passes or fails. Everything runs under a private object root with a
// local-only broker; nothing leaves the machine. Every child is killed and waited for at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "../common/bench_children.hpp"

namespace {

namespace pf = orvek::platform;
using orvek::bench::Child;
using orvek::bench::NowNs;
using orvek::bench::Percentiles;
using orvek::bench::Tell;

constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kSec = 1000000000ull;
constexpr uint64_t kDrainNs = 2 * kSec;  ///< clients keep reading this long after the last send

/// What every message carries.
struct Head {
    uint32_t sender;  ///< the sending client's index
    uint32_t gen;     ///< which process of that index (each restart is the next)
    uint32_t seq;     ///< per sender process, counted by successful sends
    uint32_t pad;
    uint64_t sentNs;
};
constexpr uint32_t kMessageSize = 64;

std::string ClientName(int index, int gen) { return "SK" + std::to_string(index) + "x" + std::to_string(gen); }
std::string SubKey(int index) { return "C" + std::to_string(index); }

// --- what a client counts --------------------------------------------------------------------

struct Counts {
    uint64_t recv = 0, told = 0, untold = 0, dup = 0, ooo = 0, late = 0, broker = 0;
    void Add(const Counts& o) {
        recv += o.recv, told += o.told, untold += o.untold, dup += o.dup, ooo += o.ooo, late += o.late,
            broker += o.broker;
    }
    std::string Text() const {
        std::ostringstream s;
        s << recv << ' ' << told << ' ' << untold << ' ' << dup << ' ' << ooo << ' ' << late << ' ' << broker;
        return s.str();
    }
    void Read(std::istream& in) { in >> recv >> told >> untold >> dup >> ooo >> late >> broker; }
};

/// One sender as a receiver sees it.
struct Peer {
    int64_t gen = -1;
    uint32_t expect = 0;
    bool resync = false;               ///< our own registration was new since its last message
    bool noticed = false;              ///< a flow-control notice came since its last message
    std::map<uint32_t, bool> missing;  ///< recent gaps: sequence -> it was told
};

/// Checks one message against its sender's record; `c` gets the verdict.
void Check(Peer& p, const Head& h, Counts& c) {
    ++c.recv;
    if (static_cast<int64_t>(h.gen) != p.gen) {
        if (p.gen >= 0 && static_cast<int64_t>(h.gen) < p.gen) {
            ++c.late;  // from an earlier process of that sender, after its successor's first
            return;
        }
        p = Peer{};
        p.gen = h.gen;
        p.expect = h.seq + 1;
        return;
    }
    if (h.seq == p.expect) {
        ++p.expect;
    } else if (h.seq > p.expect) {
        const uint32_t gap = h.seq - p.expect;
        if (p.resync) {
            c.broker += gap;
        } else {
            (p.noticed ? c.told : c.untold) += gap;
            for (uint32_t s = p.expect; s < h.seq && p.missing.size() < 4096; ++s) p.missing[s] = p.noticed;
        }
        p.expect = h.seq + 1;
    } else if (auto it = p.missing.find(h.seq); it != p.missing.end()) {
        ++c.ooo;  // it came after all: not lost
        --(it->second ? c.told : c.untold);
        p.missing.erase(it);
    } else {
        ++c.dup;
    }
    p.resync = false;
    p.noticed = false;
    while (p.missing.size() > 2048) p.missing.erase(p.missing.begin());
}

// --- roles (children) -----------------------------------------------------------------------

/// A client: registers (again after the broker's end), publishes its key, subscribes to the
/// others', sends at `rate` until `endNs`, reads until `endNs` + kDrainNs.
/// Lines: "G <ns> <again>" registered, "F <error> <ms>" a failed registration, "S <sent> <notices>
/// <counts> <survivor counts>" every 500 ms and at the end, then "E".
int RoleClient(int index, int gen, int clients, int survivors, double rate, uint64_t endNs) {
    const std::string name = ClientName(index, gen);
    const std::string own = SubKey(index);
    const bool survivor = index < survivors;
    std::vector<Peer> peers(static_cast<size_t>(clients));
    Counts all, surv;
    uint64_t sent = 0, notices = 0;
    uint32_t seq = 0;
    bool again = false;

    auto registerAll = [&]() -> bool {
        while (NowNs() < endNs + kDrainNs) {
            (void)PX_UnregisterClient();
            const uint64_t t0 = NowNs();
            uint32_t instance = 0;
            bool ok = PX_RegisterClient(name.c_str(), &instance, PX_NO_THREAD, 0) != 0;
            if (!ok) {
                Tell("F " + std::to_string(pf::last_error()) + " " + std::to_string((NowNs() - t0) / kMs));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            ok = PX_PublishMessage("RAW~Soak", own.c_str(), nullptr, 0) != 0;
            for (int j = 0; ok && j < clients; ++j)
                if (j != index)
                    ok = PX_SubscribeMessage(nullptr, nullptr, 0, "RAW~Soak", SubKey(j).c_str(),
                                             static_cast<uint32_t>(j), 0) != 0;
            if (!ok) continue;  // the broker went meanwhile
            for (auto& p : peers) p.resync = true;
            Tell("G " + std::to_string(NowNs()) + " " + (again ? "1" : "0"));
            again = true;
            return true;
        }
        return false;
    };
    auto report = [&] {
        Tell("S " + std::to_string(sent) + " " + std::to_string(notices) + " " + all.Text() + " " + surv.Text());
    };

    if (!registerAll()) {
        report();
        Tell("E");
        return 0;
    }
    const uint64_t period = static_cast<uint64_t>(1e9 / rate);
    uint64_t next = NowNs(), nextReport = next + 500 * kMs;
    std::vector<char> data(4096);
    bool lost = false;  // the registration is gone: register again
    for (;;) {
        uint64_t now = NowNs();
        if (now >= endNs + kDrainNs) break;
        if (lost) {
            if (!registerAll()) break;
            lost = false;
            next = std::max(next, NowNs());
            continue;
        }
        if (now < endNs) {
            if (next + 50 * kMs < now) next = now;  // after a pause: the rate, no burst
            while (next <= now && !lost) {
                Head h{static_cast<uint32_t>(index), static_cast<uint32_t>(gen), seq, 0, NowNs()};
                std::memcpy(data.data(), &h, sizeof h);
                if (PX_SendMessage("RAW~Soak", own.c_str(), data.data(), kMessageSize)) {
                    ++seq;
                    ++sent;
                    next += period;
                } else {
                    lost = true;
                }
            }
        }
        if (lost) continue;
        // Read everything waiting, then wait for more until the next send.
        for (;;) {
            uint32_t len = 0;
            if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                                  static_cast<uint32_t>(data.size()), &len)) {
                if (len < sizeof(Head)) continue;
                Head h;
                std::memcpy(&h, data.data(), sizeof h);
                if (h.sender >= peers.size()) continue;
                Counts one;  // a late arrival takes back a loss: sums are modulo 2^64
                Check(peers[h.sender], h, one);
                all.Add(one);
                if (survivor && static_cast<int>(h.sender) < survivors) surv.Add(one);
                continue;
            }
            const uint32_t e = pf::last_error();
            if (e == PX_E_NO_MESSAGE) break;
            if (e == PX_E_FLOW_CONTROL) {
                ++notices;
                for (auto& p : peers) p.noticed = true;
                continue;
            }
            lost = true;
            break;
        }
        if (lost) continue;
        now = NowNs();
        if (now >= nextReport) {
            report();
            nextReport = now + 500 * kMs;
        }
        const uint64_t until = now < endNs ? std::min(next, endNs) : endNs + kDrainNs;
        const uint32_t waitMs = until > now ? static_cast<uint32_t>(std::min<uint64_t>((until - now) / kMs, 20)) : 0;
        if (!PX_WaitForMessage(waitMs == 0 ? 1 : waitMs) && pf::last_error() != PX_E_NO_MESSAGE) lost = true;
    }
    report();
    Tell("E");
    (void)PX_UnregisterClient();
    return 0;
}

/// A client that registers and unregisters in a loop until it is killed (at most 5 s).
int RoleVictim(int n) {
    const std::string name = "SKV" + std::to_string(n);
    const uint64_t end = NowNs() + 5 * kSec;
    while (NowNs() < end) {
        if (PX_RegisterClient(name.c_str(), nullptr, PX_NO_THREAD, 0)) (void)PX_UnregisterClient();
    }
    return 0;
}

// --- the parent: the broker's footprint ----------------------------------------------------------

struct Footprint {
    long rssKb = 0, vszKb = 0, threads = 0, fds = 0;
    void Max(const Footprint& o) {
        rssKb = std::max(rssKb, o.rssKb), vszKb = std::max(vszKb, o.vszKb), threads = std::max(threads, o.threads),
        fds = std::max(fds, o.fds);
    }
    std::string Text() const {
        char b[128];
        std::snprintf(b, sizeof b, "rss %ld kB, vsz %ld kB, %ld threads, %ld fds", rssKb, vszKb, threads, fds);
        return b;
    }
};

/// The footprint of a process from /proc; false when it is gone.
bool ReadFootprint(pid_t pid, Footprint& f) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream in(base + "/status");
    if (!in) return false;
    f = Footprint{};
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmSize:", 0) == 0) f.vszKb = std::atol(line.c_str() + 7);
        if (line.rfind("Threads:", 0) == 0) f.threads = std::atol(line.c_str() + 8);
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(base + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++f.fds;
    return f.threads > 0;
}

/// One broker process from its first sample to its last.
struct BrokerLife {
    pid_t pid = -1;
    uint64_t firstNs = 0, lastNs = 0;
    Footprint first, last, max;
};

// --- the parent: watching the broker's client list ---------------------------------------------------

/// A client of the parent's own (a thread) that, while a killed client waits, asks the broker's
/// client list every 2 ms until the killed one is no longer in it; it registers again when the
/// broker went.
class Monitor {
public:
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    /// A client of this name (registered with the broker that runs now) was killed at `killNs`.
    void Watch(const std::string& name, uint64_t killNs) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            pending_.push_back({":" + name + ":", killNs});
        }
        wake_.notify_one();
    }
    /// The broker was killed: the kills still waiting are not measured.
    void BrokerKilled() {
        std::lock_guard<std::mutex> l(mutex_);
        cut_ += static_cast<int>(pending_.size());
        pending_.clear();
    }
    int Listed() const { return listed_.load(); }
    struct Result {
        std::vector<double> dropMs;
        int cut = 0, notDropped = 0;
        uint64_t registrations = 0;
    };
    Result Take() {
        std::lock_guard<std::mutex> l(mutex_);
        return {dropMs_, cut_, notDropped_, registrations_};
    }

private:
    void Run() {
        bool registered = false;
        std::vector<char> list(1 << 20);
        while (!stop_) {
            if (!registered) {
                (void)PX_UnregisterClient();
                if (!PX_RegisterClient("SKMON", nullptr, PX_NO_THREAD, 0)) {
                    listed_ = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                registered = true;
                std::lock_guard<std::mutex> l(mutex_);
                ++registrations_;
            }
            if (!PX_GetClientList(list.data(), static_cast<uint32_t>(list.size()))) {
                registered = false;
                listed_ = 0;
                continue;
            }
            const uint64_t now = NowNs();
            const std::string text(list.data(), strnlen(list.data(), list.size()));
            int listed = 0;
            for (size_t at = 0; (at = text.find(":SK", at)) != std::string::npos; ++at)
                if (text.compare(at, 6, ":SKMON") != 0 && text.compare(at, 4, ":SKV") != 0) ++listed;
            listed_ = listed;
            bool waiting = false;
            {
                std::lock_guard<std::mutex> l(mutex_);
                for (auto it = pending_.begin(); it != pending_.end();) {
                    if (text.find(it->key) == std::string::npos) {
                        dropMs_.push_back(static_cast<double>(now - it->killNs) / 1e6);
                        it = pending_.erase(it);
                    } else if (now - it->killNs > 30 * kSec) {
                        ++notDropped_;
                        it = pending_.erase(it);
                    } else {
                        ++it;
                    }
                }
                waiting = !pending_.empty();
            }
            if (waiting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } else {
                // Idle: the list now and then (the count of listed clients), at once after a kill.
                std::unique_lock<std::mutex> l(mutex_);
                wake_.wait_for(l, std::chrono::milliseconds(100), [this] { return stop_ || !pending_.empty(); });
            }
        }
        (void)PX_UnregisterClient();
    }
    struct Pending {
        std::string key;
        uint64_t killNs;
    };
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> listed_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Pending> pending_;
    std::vector<double> dropMs_;
    int cut_ = 0, notDropped_ = 0;
    uint64_t registrations_ = 0;
};

// --- the parent: the run --------------------------------------------------------------------------------

struct Slot {
    Child child;
    int gen = 0;
    bool ended = false;  ///< said "E"
    bool eof = false;    ///< its pipe is at its end
    uint64_t regNs = 0;  ///< its last registration (0: none yet)
    uint64_t sent = 0, notices = 0;
    Counts all, surv;
};

struct Recovery {
    uint64_t killNs = 0, firstNs = 0, allNs = 0;
    std::vector<bool> back;
};

struct Run {
    int seconds = 300, clients = 20, survivors = 5;
    double rate = 200;
    uint64_t seed = 25;
    std::string root;
    uint64_t runStart = 0, endNs = 0;
    std::vector<Slot> slots;
    Monitor monitor;
    // What the killed processes counted.
    Counts doneAll, doneSurv;
    uint64_t doneSent = 0, doneNotices = 0;
    int clientKills = 0, victimKills = 0, brokerKills = 0, startFailures = 0;
    uint64_t lastBrokerKillNs = 0;
    std::vector<Recovery> recoveries;
    std::map<uint32_t, uint64_t> failures;  ///< registration failures by error number
    std::vector<std::string> failureNotes;  ///< the first few, with their time
    std::vector<BrokerLife> brokers;
    pid_t brokerPid = -1;

    std::vector<std::string> ClientArgs(int i) const {
        return {"client",
                std::to_string(i),
                std::to_string(slots[static_cast<size_t>(i)].gen),
                std::to_string(clients),
                std::to_string(survivors),
                std::to_string(rate),
                std::to_string(endNs)};
    }
    double At(uint64_t ns) const { return (static_cast<double>(ns) - static_cast<double>(runStart)) / 1e9; }

    void OnLine(int i, const std::string& line) {
        Slot& s = slots[static_cast<size_t>(i)];
        std::istringstream in(line);
        char tag = 0;
        in >> tag;
        if (tag == 'G') {
            uint64_t ns = 0;
            in >> ns;
            s.regNs = ns;
            if (!recoveries.empty()) {
                Recovery& r = recoveries.back();
                if (ns > r.killNs && !r.back[static_cast<size_t>(i)]) {
                    if (r.firstNs == 0) r.firstNs = ns;
                    r.back[static_cast<size_t>(i)] = true;
                    if (std::count(r.back.begin(), r.back.end(), true) == clients) r.allNs = ns;
                }
            }
        } else if (tag == 'F') {
            uint32_t e = 0;
            uint64_t ms = 0;
            in >> e >> ms;
            ++failures[e];
            if (failureNotes.size() < 12) {
                char b[200];
                std::snprintf(b, sizeof b, "  at %.1f s client %d: 0x%X after %" PRIu64 " ms (%s)", At(NowNs()), i, e,
                              ms, PX_ErrorMessage(e));
                failureNotes.push_back(b);
            }
        } else if (tag == 'S') {
            in >> s.sent >> s.notices;
            s.all.Read(in);
            s.surv.Read(in);
        } else if (tag == 'E') {
            s.ended = true;
        }
    }
    void Pump(int i) {
        Slot& s = slots[static_cast<size_t>(i)];
        if (!s.child.ReadSome()) s.eof = true;
        for (std::string l; s.child.TakeLine(l);) OnLine(i, l);
    }
    /// Kills client `i`, folds what it counted, starts its next process.
    void KillClient(int i) {
        Slot& s = slots[static_cast<size_t>(i)];
        const uint64_t killNs = NowNs();
        kill(s.child.pid, SIGKILL);
        s.child.Wait();
        // What it wrote before it died (the pipe may stay open in a broker it started).
        fcntl(s.child.out, F_SETFL, O_NONBLOCK);
        while (s.child.ReadSome()) {}
        for (std::string l; s.child.TakeLine(l);) OnLine(i, l);
        close(s.child.out);
        s.child.out = -1;
        s.child.buffer.clear();
        if (s.regNs > lastBrokerKillNs) monitor.Watch(ClientName(i, s.gen), killNs);
        doneAll.Add(s.all);
        doneSurv.Add(s.surv);
        doneSent += s.sent;
        doneNotices += s.notices;
        s.all = s.surv = Counts{};
        s.sent = s.notices = 0;
        s.regNs = 0;
        s.eof = s.ended = false;
        ++s.gen;
        ++clientKills;
        if (!s.child.Start(ClientArgs(i))) ++startFailures;
    }
    void KillBroker() {
        const pid_t pid = orvek::bench::BrokerPid(root);
        if (pid <= 0) {
            std::printf("%6.1f s  no broker runs: none killed\n", At(NowNs()));
            return;
        }
        Footprint f;
        if (ReadFootprint(pid, f)) Sample(pid, f);
        kill(pid, SIGKILL);
        lastBrokerKillNs = NowNs();
        ++brokerKills;
        monitor.BrokerKilled();
        Recovery r;
        r.killNs = lastBrokerKillNs;
        r.back.assign(static_cast<size_t>(clients), false);
        recoveries.push_back(r);
        brokerPid = -1;
        std::printf("%6.1f s  broker %d killed\n", At(lastBrokerKillNs), pid);
    }
    void Sample(pid_t pid, const Footprint& f) {
        if (brokers.empty() || brokers.back().pid != pid) {
            brokers.push_back({pid, NowNs(), NowNs(), f, f, f});
            return;
        }
        BrokerLife& b = brokers.back();
        b.lastNs = NowNs();
        b.last = f;
        b.max.Max(f);
    }
    void SampleBroker() {
        Footprint f;
        if (brokerPid > 0 && ReadFootprint(brokerPid, f)) {
            Sample(brokerPid, f);
            return;
        }
        brokerPid = orvek::bench::BrokerPid(root);
        if (brokerPid > 0 && ReadFootprint(brokerPid, f)) Sample(brokerPid, f);
    }
    void Totals(Counts& all, Counts& surv, uint64_t& sent, uint64_t& notices) const {
        all = doneAll, surv = doneSurv, sent = doneSent, notices = doneNotices;
        for (const auto& s : slots) all.Add(s.all), surv.Add(s.surv), sent += s.sent, notices += s.notices;
    }
    uint64_t FailureCount() const {
        uint64_t n = 0;
        for (auto& [e, c] : failures) n += c;
        return n;
    }
    void StatusLine(uint64_t now) {
        Counts all, surv;
        uint64_t sent = 0, notices = 0;
        Totals(all, surv, sent, notices);
        std::string broker = "no broker";
        if (!brokers.empty() && brokers.back().pid == brokerPid) broker = brokers.back().last.Text();
        std::printf("%6.1f s  sent %" PRIu64 " received %" PRIu64 " lost told %" PRIu64 " untold %" PRIu64
                    " across broker kills %" PRIu64 " dup %" PRIu64 " out of order %" PRIu64
                    " | survivors lost %" PRIu64 " untold %" PRIu64
                    " | kills: clients %d mid-registration %d broker %d"
                    " | failed registrations %" PRIu64 " | listed clients %d | broker %s\n",
                    At(now), sent, all.recv, all.told, all.untold, all.broker, all.dup, all.ooo,
                    surv.told + surv.untold, surv.untold, clientKills, victimKills, brokerKills, FailureCount(),
                    monitor.Listed(), broker.c_str());
    }
    void Report();
};

void Run::Report() {
    Counts all, surv;
    uint64_t sent = 0, notices = 0;
    Totals(all, surv, sent, notices);
    std::printf(
        "\n== bench_px_soak: %d clients (%d survivors never killed) at %.0f messages/s each for %d s, seed %" PRIu64
        "\n",
        clients, survivors, rate, seconds, seed);
    std::printf("messages sent %" PRIu64 ", received %" PRIu64
                " (each by %d subscribers), flow-control notices %" PRIu64 "\n",
                sent, all.recv, clients - 1, notices);
    std::printf("lost: told (a flow-control notice came) %" PRIu64 ", untold %" PRIu64 ", across broker kills %" PRIu64
                "; duplicates %" PRIu64 ", out of order %" PRIu64 ", late from a killed sender's process %" PRIu64 "\n",
                all.told, all.untold, all.broker, all.dup, all.ooo, all.late);
    std::printf("survivors (messages among the %d clients never killed): received %" PRIu64 ", lost told %" PRIu64
                ", untold %" PRIu64 ", across broker kills %" PRIu64 ", duplicates %" PRIu64 ", out of order %" PRIu64
                " (expected: lost only across broker kills)\n",
                survivors, surv.recv, surv.told, surv.untold, surv.broker, surv.dup, surv.ooo);
    const Monitor::Result m = monitor.Take();
    const auto drop = Percentiles(m.dropMs);
    std::printf(
        "client kills %d (and %d in the middle of a registration); kill -> the broker no longer lists it: %zu "
        "measured, median %.1f ms, p99 %.1f ms, max %.1f ms; %d not dropped within 30 s, %d cut by a broker kill\n",
        clientKills, victimKills, m.dropMs.size(), drop.median, drop.p99, drop.max, m.notDropped, m.cut);
    std::vector<double> first, every;
    int never = 0;
    for (const auto& r : recoveries) {
        if (r.firstNs) first.push_back(static_cast<double>(r.firstNs - r.killNs) / 1e6);
        if (r.allNs) every.push_back(static_cast<double>(r.allNs - r.killNs) / 1e6);
        if (!r.allNs) ++never;
    }
    const auto f = Percentiles(first), e = Percentiles(every);
    std::printf(
        "broker kills %d; kill -> a client served by a new broker: median %.0f ms, max %.0f ms; -> every client "
        "back: median %.0f ms, max %.0f ms (%d kills without every client back)\n",
        brokerKills, f.median, f.max, e.median, e.max, never);
    for (const auto& r : recoveries)
        std::printf("  broker kill at %.1f s: first client back after %.0f ms, all after %s\n", At(r.killNs),
                    r.firstNs ? static_cast<double>(r.firstNs - r.killNs) / 1e6 : -1.0,
                    r.allNs ? (std::to_string((r.allNs - r.killNs) / kMs) + " ms").c_str() : "never");
    std::printf("registrations that failed: %" PRIu64 "%s\n", FailureCount(), failures.empty() ? "" : " by error:");
    for (auto& [code, n] : failures) std::printf("  0x%X %s: %" PRIu64 "\n", code, PX_ErrorMessage(code), n);
    if (!failureNotes.empty()) std::printf(" the first of them:\n");
    for (auto& n : failureNotes) std::printf("%s\n", n.c_str());
    std::printf("the parent's own client registered %" PRIu64 " times; clients that could not be started: %d\n",
                m.registrations, startFailures);
    std::printf("broker footprint (per broker process, first and last sample and the largest):\n");
    for (const auto& b : brokers)
        std::printf("  pid %d from %.1f s to %.1f s: first %s; last %s; max %s\n", b.pid, At(b.firstNs), At(b.lastNs),
                    b.first.Text().c_str(), b.last.Text().c_str(), b.max.Text().c_str());
}

int RunSoak(Run& run) {
    std::mt19937_64 rng(run.seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    std::exponential_distribution<double> killGap(2.5);  // client kills per second
    const uint64_t setup = 3 * kSec;
    run.runStart = NowNs() + setup;
    run.endNs = run.runStart + static_cast<uint64_t>(run.seconds) * kSec;
    std::vector<uint64_t> brokerKillAt;
    const double interval = run.seconds >= 120 ? 60.0 : run.seconds / 2.0;
    for (double t = interval; t < run.seconds - 5; t += interval)
        brokerKillAt.push_back(run.runStart + static_cast<uint64_t>(t * 1e9));
    size_t nextBrokerKill = 0;

    run.slots = std::vector<Slot>(static_cast<size_t>(run.clients));
    for (int i = 0; i < run.clients; ++i)
        if (!run.slots[static_cast<size_t>(i)].child.Start(run.ClientArgs(i))) ++run.startFailures;
    run.monitor.Start();

    Child victim;
    int victims = 0;
    uint64_t victimKillAt = 0, nextVictim = run.runStart + static_cast<uint64_t>(uniform(1, 4) * 1e9);
    uint64_t nextKill = run.runStart + static_cast<uint64_t>(killGap(rng) * 1e9);
    uint64_t nextStatus = run.runStart + 10 * kSec, nextSample = 0;
    const uint64_t deadline = run.endNs + kDrainNs + 20 * kSec;
    for (;;) {
        uint64_t now = NowNs();
        if (now > deadline) break;
        if (std::all_of(run.slots.begin(), run.slots.end(), [](const Slot& s) { return s.ended || s.eof; })) break;
        std::vector<pollfd> fds;
        std::vector<int> who;
        for (int i = 0; i < run.clients; ++i) {
            const Slot& s = run.slots[static_cast<size_t>(i)];
            if (!s.eof && s.child.out >= 0) {
                fds.push_back({s.child.out, POLLIN, 0});
                who.push_back(i);
            }
        }
        (void)poll(fds.data(), fds.size(), 5);
        for (size_t k = 0; k < fds.size(); ++k)
            if (fds[k].revents & (POLLIN | POLLHUP)) run.Pump(who[k]);
        now = NowNs();
        if (now >= nextSample && now + 500 * kMs < run.endNs + kDrainNs) {
            run.SampleBroker();
            nextSample = now + kSec;
        }
        if (now >= nextStatus && now < run.endNs + kSec) {
            run.StatusLine(now);
            nextStatus += 10 * kSec;
        }
        if (now < run.runStart || now >= run.endNs) continue;
        if (now >= nextKill && run.clients > run.survivors) {
            run.KillClient(run.survivors +
                           static_cast<int>(rng() % static_cast<uint64_t>(run.clients - run.survivors)));
            nextKill = NowNs() + static_cast<uint64_t>(killGap(rng) * 1e9);
        }
        if (victim.pid < 0 && now >= nextVictim) {
            victim.out >= 0 ? (void)close(victim.out) : (void)0;
            victim.out = -1;
            victim.Start({"victim", std::to_string(++victims)});
            victimKillAt = NowNs() + static_cast<uint64_t>(uniform(1, 60) * 1e6);
        } else if (victim.pid > 0 && now >= victimKillAt) {
            kill(victim.pid, SIGKILL);
            victim.Wait();
            ++run.victimKills;
            nextVictim = NowNs() + static_cast<uint64_t>(uniform(2, 5) * 1e9);
        }
        if (nextBrokerKill < brokerKillAt.size() && now >= brokerKillAt[nextBrokerKill]) {
            run.KillBroker();
            ++nextBrokerKill;
        }
    }
    run.StatusLine(NowNs());
    run.monitor.Stop();
    for (auto& s : run.slots)  // any client still there (its counts so far stay)
        if (s.child.pid > 0) {
            kill(s.child.pid, SIGKILL);
            s.child.Wait();
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "client") == 0 && argc >= 8)
        return RoleClient(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                          std::atof(argv[6]), std::strtoull(argv[7], nullptr, 10));
    if (argc >= 3 && std::strcmp(argv[1], "victim") == 0) return RoleVictim(std::atoi(argv[2]));
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Run run;
    auto number = [&](int i, double fallback) {
        if (argc <= i) return fallback;
        char* end = nullptr;
        const double v = std::strtod(argv[i], &end);
        if (end == argv[i] || *end != '\0' || !(v > 0)) {
            std::fprintf(stderr, "bench_px_soak: \"%s\" is not a positive number\n", argv[i]);
            std::exit(2);
        }
        return v;
    };
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: bench_px_soak [seconds] [clients] [rate] [seed]   (default 300 20 200 25)\n");
        return 0;
    }
    run.seconds = static_cast<int>(number(1, 300));
    run.clients = std::clamp(static_cast<int>(number(2, 20)), 2, 200);
    run.rate = std::min(number(3, 200), 100000.0);
    run.seed = static_cast<uint64_t>(number(4, 25));
    run.survivors = std::min(run.clients, std::max(2, run.clients / 4));
    const std::string dir = orvek::bench::UsePrivateBrokerRoot("px-soak");
    run.root = dir + "/obj";
    std::printf("bench_px_soak: %s, load %s; %d clients at %.0f messages/s for %d s, seed %" PRIu64
                "; client kills about 2.5/s, broker kills every %d s\n",
                orvek::bench::UsableCpus().c_str(), orvek::bench::LoadAverage().c_str(), run.clients, run.rate,
                run.seconds, run.seed, run.seconds >= 120 ? 60 : run.seconds / 2);
    RunSoak(run);
    // The broker leaves after its last client; one that stays is reported and ended.
    const bool left = orvek::testing::WaitFor([&] { return orvek::bench::BrokerPid(run.root) <= 0; }, 10000);
    run.Report();
    if (!left) {
        const pid_t pid = orvek::bench::BrokerPid(run.root);
        std::printf("the broker (%d) did not leave within 10 s of its last client: killed\n", pid);
        if (pid > 0) kill(pid, SIGKILL);
    }
    orvek::bench::RemoveBenchFolder(dir);
    return 0;
}
