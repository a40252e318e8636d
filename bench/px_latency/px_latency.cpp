// The broker's main road measured beside ZeroMQ ipc, a named-event ping-pong and a pipe ping-pong, with every ratio printed.
//
// Usage: bench_px_latency [--load[=N]] [--ref-nice=N] [section ...]
//   sections (default: all but "paced"):
//   rtt     round trip with one message in flight, in interleaved blocks (20 x 200 of each): the
//           client shape of a plain application (1 MiB rings both ways, waits of 5 s) and the
//           project's own (default rings, waits without end), 64 B and 4 KiB, beside a
//           named-event ping-pong, a pipe ping-pong and a ZeroMQ ipc pair; median, p10, p90,
//           p99, CPU per round trip; the quiet goals, or with --load the goal under load
//   rtt-px  the PX series of rtt alone, for profiling (ORVEK_BENCH_RTT_BLOCKS blocks, default 20)
//   tput    one publisher at full rate, 64 B and 4 KiB, 1 and 8 subscribers: PX beside ZeroMQ ipc
//           PUB/SUB with its default queue limit and with none, 3 runs of each interleaved; sent
//           and delivered rates, loss over all runs with and without notice; then paced runs
//   paced[:<subs>:<rate>:<seconds>]
//           subscribers that wait for every message (default 16 on default rings, 5,000 messages/s
//           of 64 B for 10 s), loss per subscriber with its notices, beside ZeroMQ; give --load for
//           a busy machine
//   subs    CPU time per message of the broker and of the subscribers for 1 to 64 sleeping
//           subscribers, beside ZeroMQ and the waker's CPU per added sleeper (futex, datagram)
//   idle    the broker's CPU time per message with 0 to 1,000 idle registered clients
//   clients 1,024 clients register and exchange messages under a soft open-file limit of 1,024;
//           the next one gets a clear error
//   keys    10 to 10,000 publications and as many subscriptions declared: the broker's CPU time
//   calls   system calls per message (perf stat): paced with a sleeping reader, and pre-filled
//   notify  the broker's cost per message for subscribers woken by thread message beside semaphore
//   one:<px|zmq|zmqlimit>:<subscribers>:<size>:<ring>[:<messages>[:<rate>]]   one throughput run
// Options: --load[=N] runs N busy processes (default twice the cpus it may use) beside every section;
// --ref-nice=N runs the references at nice N (default: the nice the benchmark was started at;
// PX clients and the broker raise their own priority).
// Not a test: each verdict line says its goal, what was measured and the loss. A section that
// cannot run says why, and the exit status is then 1. Everything runs under a private object root
// with a local-only broker; nothing leaves the machine. Absolute times swing with the load of the
// machine: the ratios are measured within one run.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/wake_floor.hpp"
#include "platform/named_event.hpp"
#include "platform/speed_policy.hpp"
#include "px_bench.hpp"

namespace pxbench {

namespace pf = orvek::platform;

std::string g_root;
bool g_failed = false;
int g_refNice = 0;
int g_loadProcesses = 0;
int g_cpus = 1;

void Fail(const std::string& why) {
    g_failed = true;
    std::printf("NOT RUN / FAILED: %s\n", why.c_str());
    std::fflush(stdout);
}

void SetNice(int nice) { (void)setpriority(PRIO_PROCESS, 0, nice); }

int NiceOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 19 && rest >> f; ++i)
        if (i == 19) return std::atoi(f.c_str());
    return 0;
}

std::string ThreadNices(pid_t pid) {
    std::vector<std::pair<int, int>> runs;  // nice, count
    std::error_code ec;
    std::vector<std::filesystem::path> tasks;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        tasks.push_back(t.path());
    std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) {
        return std::atol(a.filename().c_str()) < std::atol(b.filename().c_str());
    });
    for (const auto& t : tasks) {
        const int n = NiceOf(static_cast<pid_t>(std::atol(t.filename().c_str())));
        if (!runs.empty() && runs.back().first == n) ++runs.back().second;
        else runs.push_back({n, 1});
    }
    std::string out;
    for (const auto& [n, c] : runs)
        out += (out.empty() ? "" : " ") + std::to_string(n) + (c > 1 ? "x" + std::to_string(c) : "");
    return out.empty() ? "?" : out;
}

std::string LoadNote() {
    char b[256];
    std::snprintf(b, sizeof b, "background load: %d busy processes; load average %s", g_loadProcesses,
                  orvek::bench::LoadAverage().c_str());
    return b;
}

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

std::string QuietNote() {
    if (g_loadProcesses > 0) return "  [not a quiet machine: this run has background load]";
    // The load average counts the whole machine's runnable threads.
    const double avg = std::atof(orvek::bench::LoadAverage().c_str());
    const double cores = std::thread::hardware_concurrency();
    if (avg < cores / 2) return {};
    char b[160];
    std::snprintf(b, sizeof b, "  [not a quiet machine: load average %.1f on %.0f cpus]", avg, cores);
    return b;
}

pid_t BrokerPid() { return orvek::bench::BrokerPid(g_root); }

bool WaitBrokerGone(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pf::NamedEvent::exists("PX-Running") || BrokerPid() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool RegisterPublisher(const char* name, const char* message, uint32_t ring) {
    if (!PX_RegisterClientEx(name, nullptr, PX_NO_THREAD, 0, ring, ring)) {
        Fail(std::string("registration of ") + name + " failed: " + PX_ErrorMessage(pf::last_error()));
        return false;
    }
    if (!PX_PublishMessage(message, nullptr, nullptr, 0)) {
        Fail(std::string("publishing ") + message + " failed: " + PX_ErrorMessage(pf::last_error()));
        PX_UnregisterClient();
        return false;
    }
    return true;
}

void Unregister() {
    PX_UnregisterClient();
    if (!WaitBrokerGone()) std::printf("(the broker stayed 20 s after its last client left)\n");
}

SubReport ParseSubReport(const std::string& line) {
    SubReport r;
    std::istringstream in(line);
    std::string tag;
    int ended = 0;
    in >> tag >> r.received >> r.told >> r.untold >> r.notices >> r.lastNs >> ended >> r.medianUs >> r.p99Us >> r.maxUs;
    r.ended = ended != 0;
    r.valid = tag == "D" && !in.fail();
    return r;
}

bool EndAndCollect(std::vector<Child>& kids, const std::vector<int>& lines, const std::function<void()>& send,
                   std::vector<std::string>& out, int ms) {
    std::vector<std::vector<std::string>> got(kids.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool all = true;
        for (size_t k = 0; k < kids.size(); ++k) {
            std::string l;
            while (static_cast<int>(got[k].size()) < lines[k] && kids[k].PollLine(l))
                if (l.rfind("D ", 0) == 0) got[k].push_back(l);
            all = all && static_cast<int>(got[k].size()) >= lines[k];
        }
        if (all || std::chrono::steady_clock::now() > end) {
            for (auto& g : got) out.insert(out.end(), g.begin(), g.end());
            return all;
        }
        send();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool StartPxSubscribers(std::vector<Child>& kids, std::vector<int>& lines, int subs, int procs, uint32_t ring,
                        const char* mode, int delayMs) {
    kids.clear();
    lines.clear();
    kids.resize(static_cast<size_t>(procs));
    for (int p = 0; p < procs; ++p) {
        const int threads = subs / procs + (p < subs % procs ? 1 : 0);
        lines.push_back(threads);
        if (!kids[static_cast<size_t>(p)].Start(
                {"sub-px", std::to_string(threads), std::to_string(ring), mode, std::to_string(delayMs)})) {
            Fail("a subscriber process could not be started");
            return false;
        }
    }
    for (auto& k : kids) {
        const std::string l = k.Line();
        if (l != "R") {
            Fail("a subscriber did not come up: " + (l.empty() ? std::string("no answer within 60 s") : l));
            return false;
        }
    }
    return true;
}

}  // namespace pxbench

// The speed policy's mechanisms that are on: "on" (all), "off" (none) or their names.
static std::string PolicyNote() {
    using P = orvek::platform::SpeedPolicy;
    const P& policy = P::process();
    if (!policy.enabled()) return "off";
    std::string names;
    const std::pair<P::Mechanism, const char*> all[] = {
        {P::kLooks, "looks"}, {P::kBatches, "batches"}, {P::kDefer, "defer"}, {P::kSlices, "slices"}};
    bool every = true;
    for (const auto& [m, name] : all) {
        if (!policy.has(m)) {
            every = false;
            continue;
        }
        names += names.empty() ? name : std::string(",") + name;
    }
    return every ? "on" : names;
}

int main(int argc, char** argv) {
    using namespace pxbench;
    if (argc >= 2) {
        // A child's role comes with its arguments; a word alone is a section ("idle" is both).
        const std::string role = argv[1];
        const auto is = [&](const char* name, int args) { return role == name && argc == 2 + args; };
        if (is("echo-px", 1)) return RoleEchoPx(static_cast<uint32_t>(std::atol(argv[2])));
        if (is("rt-echo", 4))
            return RoleRtEcho(argv[2], static_cast<uint32_t>(std::atol(argv[3])),
                              static_cast<uint32_t>(std::atoll(argv[4])), argv[5]);
        if (is("rt-driver", 4))
            return RoleRtDriver(argv[2], static_cast<uint32_t>(std::atol(argv[3])),
                                static_cast<uint32_t>(std::atoll(argv[4])), argv[5]);
        if (is("echo-event", 2)) return RoleEchoEvent(argv[2], argv[3]);
        if (is("echo-pipe", 1)) return RoleEchoPipe(static_cast<size_t>(std::atol(argv[2])));
        if (is("echo-zmq", 1)) return RoleEchoZmq(argv[2]);
        if (is("sub-px", 4))
            return RoleSubPx(std::atoi(argv[2]), static_cast<uint32_t>(std::atol(argv[3])), argv[4],
                             std::atoi(argv[5]));
        if (is("sub-zmq", 3)) return RoleSubZmq(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "limit") == 0);
        if (is("pub-zmq", 3))
            return RolePubZmq(argv[2], std::atoi(argv[3]), static_cast<uint64_t>(std::atoll(argv[4])));
        if (is("idle", 2)) return RoleIdle(std::atoi(argv[2]), argv[3]);
        if (is("exchange", 1)) return RoleExchange(std::atoi(argv[2]));
        if (is("declare-subs", 1)) return RoleDeclareSubs(std::atoi(argv[2]));
        if (is("relay", 1)) return orvek::bench::RoleRelay(argv[2]);
        if (is("wake-sleeper", 3))
            return orvek::bench::RoleWakeSleeper(static_cast<orvek::bench::WakeKind>(std::atoi(argv[2])),
                                                 std::atoi(argv[3]), std::atoi(argv[4]));
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    g_refNice = getpriority(PRIO_PROCESS, 0);
    const std::string cpus = orvek::bench::UsableCpus(&g_cpus);
    std::vector<std::string> sections;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--load") g_loadProcesses = 2 * g_cpus;
        else if (a.rfind("--load=", 0) == 0) g_loadProcesses = std::atoi(a.c_str() + 7);
        else if (a.rfind("--ref-nice=", 0) == 0) g_refNice = std::atoi(a.c_str() + 11);
        else sections.push_back(a);
    }
    if (sections.empty()) sections = {"rtt", "tput", "subs", "idle", "clients", "keys", "calls", "notify"};

    // A private object root and key store with a local-only broker.
    const std::string dir = orvek::bench::UsePrivateBrokerRoot("px-bench");
    g_root = dir + "/obj";
    SetNice(g_refNice);
    orvek::bench::BackgroundLoad load;
    load.Start(g_loadProcesses, g_refNice);
    std::printf("bench_px_latency: %s; %s; references at nice %d; speed policy %s\n", cpus.c_str(), LoadNote().c_str(),
                g_refNice, PolicyNote().c_str());
    for (const auto& s : sections) {
        SetNice(g_refNice);
        if (s == "rtt") SectionRtt(false);
        else if (s == "rtt-px") SectionRtt(true);
        else if (s == "tput") SectionThroughput();
        else if (s == "subs") SectionSubscribers();
        else if (s == "idle") SectionIdle();
        else if (s == "clients") SectionClients();
        else if (s == "keys") SectionKeys();
        else if (s == "calls") SectionCalls();
        else if (s == "notify") SectionNotify();
        else if (s == "paced" || s.rfind("paced:", 0) == 0) {
            int subs = 16, rate = 5000, seconds = 10;
            if (s.size() > 6) std::sscanf(s.c_str() + 6, "%d:%d:%d", &subs, &rate, &seconds);
            SectionPaced(std::max(1, subs), std::max(1, rate), std::max(1, seconds));
        } else if (s.rfind("one:", 0) == 0) SectionOne(s.substr(4));
        else Fail("no section \"" + s + "\"");
        std::fflush(stdout);
    }
    load.Stop();
    orvek::bench::RemoveBenchFolder(dir);
    if (g_failed) std::printf("\nsome sections could not run or failed (see NOT RUN / FAILED above)\n");
    return g_failed ? 1 : 0;
}
