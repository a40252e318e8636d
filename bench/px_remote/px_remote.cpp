// Remote delivery between the brokers of two simulated hosts, beside local delivery on the publisher's host.
//
// Usage (as root): bench_px_remote [--sub-ring=BYTES] [--pub-ring=BYTES] [latency messages]
//                  [throughput messages] [rate per second]   (default 2000, 20000 and 20000)
// Two network and host-name namespaces joined by a bridge on a private subnet that exists only
// inside them (192.168.79.0/24) each run a broker. A publisher on host2 sends to 1, 3 and 6
// subscribers on host1 (over the link: one datagram per message, which host1's broker hands to
// each of them) and one on host2 (local). Each run has a light phase (one message every 200 us)
// and a throughput phase at the rate asked. For 64-byte and 4 KiB messages, on the subscribers'
// default rings and on rings of 4 MiB (or the ring given), the program prints per row the
// median and 99th percentile of the one-way latency in both phases, the rate asked beside the
// rate the sender reached and its longest send, the deliveries per second, the share lost (the
// worst subscriber) with and without its notice, and the datagrams host1's system dropped for
// a full socket buffer. Each remote row ends with its verdict (goal: nothing lost, median
// latency of the throughput phase under 5 ms, the sender not held back: it reached 99 % of the
// rate asked). Not a test. Nothing is sent outside the namespaces it makes; it removes them at
// the end. When it cannot run it says why and exits with status 1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_children.hpp"
#include "platform/key_store.hpp"
#include "platform/last_error.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"

extern char** environ;

namespace {

namespace pf = orvek::platform;

uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // one clock for every namespace of the machine
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

/// The message: phase (0 latency, 1 throughput, 2 end), sequence, send time; padded to the size.
struct Head {
    uint32_t phase;
    uint32_t seq;
    uint64_t sentNs;
};

struct SubResult {
    double medianUs = 0, p99Us = 0;      ///< light phase
    double tpMedianUs = 0, tpP99Us = 0;  ///< throughput phase
    uint64_t received = 0;               ///< throughput phase
    uint64_t lastNs = 0;
    uint64_t notices = 0;           ///< flow-control notices (messages the broker could not hand over)
    uint64_t told = 0, untold = 0;  ///< throughput messages lost after a notice, and without one
};

void Percentiles(std::vector<uint64_t>& v, double& med, double& p99) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    med = v[v.size() / 2] / 1000.0;
    p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)] / 1000.0;
}

int Sh(const std::string& cmd) { return std::system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()); }

/// A subscriber on the host whose object root it was given, ring `ring` (0: default): tells
/// "R", reads until the end message (phase 2, whose sequence number is the count of the
/// throughput phase) and writes its SubResult.
int RunSubscriber(int fd, uint32_t ring) {
    if (!PX_RegisterClientEx("BENCHSUB", nullptr, PX_NO_THREAD, 0, ring, 0)) {
        std::fprintf(stderr, "bench_px_remote: a subscriber's registration failed: 0x%X\n", pf::last_error());
        return 1;
    }
    PX_SubscribeMessage(nullptr, "BENCHPUB", 0, "RAW~Bench", nullptr, 0, 0);
    (void)PX_HostName();
    char ready = 'R';
    if (write(fd, &ready, 1) != 1) return 1;
    std::vector<uint64_t> lat, tpLat;
    tpLat.reserve(1 << 17);
    std::vector<char> data(1 << 16);
    SubResult r;
    int64_t expect = 0;
    bool announced = false;
    while (true) {
        uint32_t len = 0;
        if (!PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                               static_cast<uint32_t>(data.size()), &len)) {
            uint32_t e = pf::last_error();
            if (e == PX_E_NO_MESSAGE) {
                if (!PX_WaitForMessage(5000)) break;  // the end message was lost
                continue;
            }
            if (e == PX_E_FLOW_CONTROL) {
                ++r.notices;
                announced = true;
                continue;
            }
            break;
        }
        uint64_t now = NowNs();
        Head h;
        std::memcpy(&h, data.data(), sizeof h);
        if (h.phase == 0) {
            lat.push_back(now - h.sentNs);
            continue;
        }
        const int64_t seq = h.seq;
        if (seq > expect) (announced ? r.told : r.untold) += static_cast<uint64_t>(seq - expect);
        if (h.phase == 2) break;
        announced = false;
        expect = std::max<int64_t>(expect, seq + 1);
        tpLat.push_back(now - h.sentNs);
        ++r.received;
        r.lastNs = now;
    }
    Percentiles(lat, r.medianUs, r.p99Us);
    Percentiles(tpLat, r.tpMedianUs, r.tpP99Us);
    ssize_t n = write(fd, &r, sizeof r);
    (void)n;
    PX_UnregisterClient();
    return 0;
}

/// Keeps host1's broker running between runs (a broker leaves with its last client): registers,
/// tells "R", and stays until its pipe is closed.
int RunHold(int readFd, int tellFd) {
    if (!PX_RegisterClient("BENCHHOLD", nullptr, PX_NO_THREAD, 0)) {
        std::fprintf(stderr, "bench_px_remote: the holder's registration failed: 0x%X\n", pf::last_error());
        return 1;
    }
    char ready = 'R';
    if (write(tellFd, &ready, 1) != 1) return 1;
    char c;
    while (read(readFd, &c, 1) > 0) {}
    PX_UnregisterClient();
    return 0;
}

struct Hosts {
    std::string prefix, dir, program;
    std::vector<pid_t> brokers;
    bool made = false;

    std::string Ns(int i) const { return prefix + "h" + std::to_string(i); }
    std::string Dir(int i) const { return dir + "/host" + std::to_string(i); }
    std::map<std::string, std::string> Env(int i) const {
        return {{orvek::settings::kObjectRoot, Dir(i) + "/obj"},
                {orvek::settings::kKeyStoreRoot, Dir(i) + "/keys"},
                {orvek::settings::kBrokerLog, Dir(i) + "/px.log"},
                {"ORVEK_TIME_AUTOSTART", "0"}};
    }
    int Log(int i, const std::string& part) const {
        std::ifstream in(Dir(i) + "/px.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
    bool Make() {
        const std::string bridge = prefix + "br";
        if (Sh("ip netns add " + bridge) != 0) return false;
        made = true;
        Sh("ip -n " + bridge + " link set lo up");
        if (Sh("ip -n " + bridge + " link add br0 type bridge") != 0) return false;
        Sh("ip -n " + bridge + " link set br0 up");
        for (int i = 1; i <= 2; ++i) {
            std::string ns = Ns(i), v = "v" + std::to_string(i);
            if (Sh("ip netns add " + ns) != 0) return false;
            Sh("ip -n " + ns + " link set lo up");
            if (Sh("ip -n " + ns + " link add eth0 type veth peer name " + v + " netns " + bridge) != 0) return false;
            Sh("ip -n " + bridge + " link set " + v + " master br0");
            Sh("ip -n " + bridge + " link set " + v + " up");
            Sh("ip -n " + ns + " addr add 192.168.79." + std::to_string(i) + "/24 brd 192.168.79.255 dev eth0");
            Sh("ip -n " + ns + " link set eth0 up");
            std::filesystem::create_directories(Dir(i) + "/obj");
            std::filesystem::permissions(Dir(i) + "/obj", std::filesystem::perms::owner_all);
            orvek::KeyStore store(Dir(i) + "/keys");
            (void)store.set_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "LocalOnly", 0);
            (void)store.set_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "DomainName", 0);
        }
        return true;
    }
    /// Runs `args` with host i's environment; inside its namespaces when `inside`.
    pid_t Spawn(int i, std::vector<std::string> args, bool inside) {
        std::vector<std::string> argv;
        if (inside) {
            argv = {"/usr/sbin/ip",
                    "netns",
                    "exec",
                    Ns(i),
                    "unshare",
                    "--uts",
                    "sh",
                    "-c",
                    "hostname host" + std::to_string(i) + " && exec \"$@\"",
                    "sh"};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = Env(i);
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            if (env.count(entry.substr(0, entry.find('='))) == 0) envs.push_back(entry);
        }
        for (auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0) return -1;
        return pid;
    }
    ~Hosts() {
        for (pid_t pid : brokers) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (made) {
            for (int i = 1; i <= 2; ++i) Sh("ip netns del " + Ns(i));
            Sh("ip netns del " + prefix + "br");
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

bool WaitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

/// Reads n bytes within `ms` milliseconds (a child that failed must not stall the program).
bool ReadWithin(int fd, void* buf, size_t n, int ms) {
    size_t done = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (done < n) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        ssize_t r = read(fd, static_cast<char*>(buf) + done, n - done);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

struct RunResult {
    std::vector<SubResult> remote;
    SubResult local;
    uint64_t expected = 0;
    uint64_t startNs = 0;
    double sentPerSec = 0;  ///< the rate the sender reached in the throughput phase
    double longestSendUs = 0;
};

void Pace(uint64_t untilNs) {
    while (NowNs() < untilNs) {}
}

/// Datagrams host i's system dropped for full socket buffers so far (UDP RcvbufErrors).
long SocketDrops(const Hosts& hosts, int i) {
    std::string cmd = "ip netns exec " + hosts.Ns(i) + " cat /proc/net/snmp";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return -1;
    char line[1024];
    std::vector<std::string> names, values;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "Udp:", 4) != 0) continue;
        std::vector<std::string>& into = names.empty() ? names : values;
        char* save = nullptr;
        for (char* t = strtok_r(line + 4, " \n", &save); t != nullptr; t = strtok_r(nullptr, " \n", &save))
            into.emplace_back(t);
    }
    pclose(f);
    for (size_t k = 0; k < names.size() && k < values.size(); ++k)
        if (names[k] == "RcvbufErrors") return std::atol(values[k].c_str());
    return -1;
}

/// One run of `size`-byte messages from the publisher (this process, on host2) to `remoteSubs`
/// subscribers on host1 and one on host2, the throughput phase paced at `rate` per second.
bool RunOne(Hosts& hosts, const std::string& self, size_t size, uint32_t subRing, int remoteSubs, int latencyMessages,
            int throughputMessages, double rate, RunResult& out) {
    struct Sub {
        int fd[2] = {-1, -1};
        pid_t pid = -1;
    };
    std::vector<Sub> subs(static_cast<size_t>(remoteSubs) + 1);  // the last one is local
    bool spawned = true;
    for (size_t i = 0; i < subs.size(); ++i) {
        if (pipe(subs[i].fd) != 0) return false;
        fcntl(subs[i].fd[0], F_SETFD, FD_CLOEXEC);
        const int host = i + 1 < subs.size() ? 1 : 2;
        subs[i].pid = hosts.Spawn(host, {self, "sub", std::to_string(subs[i].fd[1]), std::to_string(subRing)}, false);
        spawned = spawned && subs[i].pid > 0;
    }
    char c;
    bool ready = spawned;
    for (auto& sub : subs) ready = ready && ReadWithin(sub.fd[0], &c, 1, 20000);
    // Every remote subscription must have reached the publisher's broker.
    std::string key = std::string(PX_HostName()) + ":BENCHPUB:1:RAW~Bench";
    ready = ready && WaitFor(
                         [&] {
                             std::vector<char> reply(16384);
                             uint32_t len = 0;
                             PX_Command(PX_CMD_PUBLICATION_MATCH, key.data(), static_cast<uint32_t>(key.size()),
                                        reply.data(), static_cast<uint32_t>(reply.size()), &len);
                             std::string r(reply.data(), std::min<size_t>(len, reply.size()));
                             int found = 0;
                             for (size_t at = r.find("host1:BENCHSUB"); at != std::string::npos;
                                  at = r.find("host1:BENCHSUB", at + 1))
                                 ++found;
                             return found >= remoteSubs && r.find("host2:BENCHSUB") != std::string::npos;
                         },
                         15000);
    std::vector<char> msg(size, 'x');
    uint64_t longest = 0;
    auto send = [&](uint32_t phase, uint32_t seq) {
        Head h{phase, seq, NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        PX_SendMessage("RAW~Bench", nullptr, msg.data(), static_cast<uint32_t>(msg.size()));
        longest = std::max(longest, NowNs() - h.sentNs);
    };
    if (ready) {
        for (int i = 0; i < latencyMessages; ++i) {  // one message every 200 microseconds
            uint64_t next = NowNs() + 200000;
            send(0, static_cast<uint32_t>(i));
            Pace(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        out.startNs = NowNs();
        const double gapNs = rate > 0 ? 1e9 / rate : 0;
        longest = 0;
        for (int i = 0; i < throughputMessages; ++i) {
            Pace(out.startNs + static_cast<uint64_t>(gapNs * i));
            send(1, static_cast<uint32_t>(i));
        }
        const uint64_t sendEnd = NowNs();
        out.sentPerSec =
            sendEnd > out.startNs ? throughputMessages * 1e9 / static_cast<double>(sendEnd - out.startNs) : 0;
        out.longestSendUs = static_cast<double>(longest) / 1e3;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int i = 0; i < 3; ++i) send(2, static_cast<uint32_t>(throughputMessages));  // thrice: a datagram may be lost
    bool ok = ready;
    out.remote.assign(static_cast<size_t>(remoteSubs), SubResult{});
    for (size_t i = 0; i < subs.size(); ++i) {
        SubResult& r = i + 1 < subs.size() ? out.remote[i] : out.local;
        ok = ok && ReadWithin(subs[i].fd[0], &r, sizeof r, 30000);
    }
    for (auto& sub : subs) {
        if (!ok && sub.pid > 0) kill(sub.pid, SIGKILL);
        if (sub.pid > 0) waitpid(sub.pid, nullptr, 0);
        close(sub.fd[0]);
        close(sub.fd[1]);
    }
    out.expected = static_cast<uint64_t>(throughputMessages);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "sub") == 0)
        return RunSubscriber(std::atoi(argv[2]), static_cast<uint32_t>(std::atol(argv[3])));
    if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) return RunHold(std::atoi(argv[2]), std::atoi(argv[3]));
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> numbers;
    std::vector<uint32_t> subRings = {0, 4u << 20};
    uint32_t pubRing = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--sub-ring=", 0) == 0) subRings = {static_cast<uint32_t>(std::atol(a.c_str() + 11))};
        else if (a.rfind("--pub-ring=", 0) == 0) pubRing = static_cast<uint32_t>(std::atol(a.c_str() + 11));
        else numbers.push_back(a);
    }
    int latencyMessages = numbers.size() > 0 ? std::atoi(numbers[0].c_str()) : 2000;
    int throughputMessages = numbers.size() > 1 ? std::atoi(numbers[1].c_str()) : 20000;
    double rate = numbers.size() > 2 ? std::atof(numbers[2].c_str()) : 20000;
    if (geteuid() != 0 || Sh("command -v ip && command -v unshare") != 0) {
        std::printf("bench_px_remote: needs root and iproute2 to make network namespaces; nothing measured\n");
        return 1;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    Hosts hosts;
    hosts.prefix = "pxb" + std::to_string(getpid() % 100000);
    hosts.dir = orvek::bench::BenchFolder("px-remote-bench");
    hosts.program = (std::filesystem::path(self).parent_path() / "orvek-px").string();
    if (!hosts.Make()) {
        std::printf("bench_px_remote: could not make the namespaces; nothing measured\n");
        return 1;
    }
    for (int i = 1; i <= 2; ++i) hosts.brokers.push_back(hosts.Spawn(i, {hosts.program}, true));
    for (int i = 1; i <= 2; ++i)
        if (!WaitFor([&] { return hosts.Log(i, "is called host") >= 1; }, 20000)) {
            std::printf("bench_px_remote: the brokers did not find each other; nothing measured\n");
            return 1;
        }
    int hold[2], told[2];
    if (pipe(hold) != 0 || pipe(told) != 0) return 1;
    // Only the holder's ends reach it: it sees its end when this process closes hold[1].
    fcntl(hold[1], F_SETFD, FD_CLOEXEC);
    fcntl(told[0], F_SETFD, FD_CLOEXEC);
    pid_t holder = hosts.Spawn(1, {self, "hold", std::to_string(hold[0]), std::to_string(told[1])}, false);
    char c;
    if (holder < 0 || !ReadWithin(told[0], &c, 1, 20000)) {
        std::printf("bench_px_remote: no client could stay on host1; nothing measured\n");
        return 1;
    }
    // The publisher is this process, a client of host2's broker.
    for (auto& [k, v] : hosts.Env(2)) setenv(k.c_str(), v.c_str(), 1);
    if (!PX_RegisterClientEx("BENCHPUB", nullptr, PX_NO_THREAD, 0, pubRing, pubRing)) {
        std::printf("bench_px_remote: publisher registration failed: 0x%X; nothing measured\n", pf::last_error());
        return 1;
    }
    PX_PublishMessage("RAW~Bench", nullptr, nullptr, 0);

    {
        std::ifstream in("/proc/loadavg");
        std::string l;
        std::getline(in, l);
        std::printf("bench_px_remote: %s, load average %s\n", orvek::bench::UsableCpus().c_str(), l.c_str());
    }
    std::printf(
        "light phase: %d messages, one every 200 us; throughput phase: %d messages at %.0f per second asked;\n"
        "publisher's rings %s\n",
        latencyMessages, throughputMessages, rate, pubRing ? std::to_string(pubRing).c_str() : "default");
    std::printf(
        "goal per remote row: nothing lost, median latency of the throughput phase under 5 ms (worst\n"
        "subscriber), the sender not held back (it reached 99 %% of the rate asked)\n");
    std::printf("%-5s %-8s %-4s %-7s %9s %9s %9s %9s %8s %8s %9s %9s %7s %6s %6s %8s\n", "size", "rings", "subs", "via",
                "light med", "light p99", "tput med", "tput p99", "asked/s", "sent/s", "longest", "deliver/s", "lost %",
                "told", "untold", "sockdrop");
    std::printf("%-5s %-8s %-4s %-7s %9s %9s %9s %9s %8s %8s %9s %9s\n", "", "", "", "", "us", "us", "us", "us", "", "",
                "send us", "(worst)");
    bool failed = false;
    for (size_t size : {size_t{64}, size_t{4096}}) {
        for (uint32_t subRing : subRings) {
            const std::string ringName = subRing ? std::to_string(subRing >> 10) + " KiB" : "default";
            for (int remoteSubs : {1, 3, 6}) {
                RunResult r;
                const long dropsBefore = SocketDrops(hosts, 1);
                if (!RunOne(hosts, self, size, subRing, remoteSubs, latencyMessages, throughputMessages, rate, r)) {
                    std::printf("%-5zu %-8s %-4d run failed (a subscriber did not come up or did not report)\n", size,
                                ringName.c_str(), remoteSubs);
                    failed = true;
                    continue;
                }
                const long drops = SocketDrops(hosts, 1) - dropsBefore;
                auto rateOf = [&](const SubResult& s) {
                    double secs = s.lastNs > r.startNs ? (s.lastNs - r.startNs) / 1e9 : 0;
                    return secs > 0 ? s.received / secs : 0;
                };
                auto lostOf = [&](const SubResult& s) {
                    return r.expected ? 100.0 * (1.0 - double(s.received) / double(r.expected)) : 0;
                };
                // The remote row shows the worst of the remote subscribers.
                SubResult worst = r.remote[0];
                uint64_t told = 0, untold = 0, lost = 0;
                for (const SubResult& s : r.remote) {
                    worst.received = std::min(worst.received, s.received);
                    worst.medianUs = std::max(worst.medianUs, s.medianUs);
                    worst.p99Us = std::max(worst.p99Us, s.p99Us);
                    worst.tpMedianUs = std::max(worst.tpMedianUs, s.tpMedianUs);
                    worst.tpP99Us = std::max(worst.tpP99Us, s.tpP99Us);
                    worst.lastNs = std::max(worst.lastNs, s.lastNs);
                    told += s.told;
                    untold += s.untold;
                    lost += r.expected - s.received;
                }
                auto row = [&](const char* via, const SubResult& s, uint64_t t, uint64_t u,
                               const std::string& dropText) {
                    std::printf(
                        "%-5zu %-8s %-4d %-7s %9.1f %9.1f %9.1f %9.1f %8.0f %8.0f %9.0f %9.0f %7.2f %6llu %6llu "
                        "%8s\n",
                        size, ringName.c_str(), remoteSubs, via, s.medianUs, s.p99Us, s.tpMedianUs, s.tpP99Us, rate,
                        r.sentPerSec, r.longestSendUs, rateOf(s), lostOf(s), static_cast<unsigned long long>(t),
                        static_cast<unsigned long long>(u), dropText.c_str());
                };
                row("local", r.local, r.local.told, r.local.untold, "");
                row("remote", worst, told, untold, std::to_string(drops));
                const bool held = r.sentPerSec < 0.99 * rate;
                const bool ok = lost == 0 && worst.tpMedianUs < 5000 && !held;
                std::printf(
                    "      -> remote: lost %llu of %llu (%llu told, %llu untold), worst median %.2f ms, sent "
                    "%.0f of %.0f asked/s%s: %s\n",
                    static_cast<unsigned long long>(lost),
                    static_cast<unsigned long long>(r.expected * static_cast<uint64_t>(remoteSubs)),
                    static_cast<unsigned long long>(told), static_cast<unsigned long long>(untold),
                    worst.tpMedianUs / 1e3, r.sentPerSec, rate, held ? " (held back)" : "", ok ? "ok" : "MISSED");
            }
        }
    }
    PX_UnregisterClient();
    close(hold[1]);
    waitpid(holder, nullptr, 0);
    return failed ? 1 : 0;
}
