// The broker's main road measured beside ZeroMQ ipc, a named-event ping-pong and a pipe ping-pong, with every ratio printed.
//
// Usage: bench_px_latency [section ...]   sections: rtt tput subs idle clients keys calls notify (default: all)
//   rtt     round trip with one message in flight (four hops through the broker) beside a named-event
//           ping-pong, a pipe ping-pong and a ZeroMQ ipc pair, in interleaved blocks; 64 B and 4 KiB;
//           default rings and 4 MiB rings; CPU time per round trip
//   tput    one publisher, 64 B and 4 KiB, 1 and 8 subscribers: PX beside ZeroMQ ipc PUB/SUB, runs
//           interleaved; loss and loss notices; paced runs that show the rate without loss
//   subs    the broker's CPU time per message for 1 to 64 subscribers (cost per subscriber)
//   idle    the broker's CPU time per message with 0 to 1,000 idle registered clients
//   clients 1,024 clients register and exchange messages under a soft open-file limit of 1,024;
//           the next one gets a clear error
//   keys    10 to 10,000 publications and as many subscriptions declared
//   calls   system calls per message on the sending and the receiving side (perf stat)
//   notify  the broker's cost per message for subscribers woken by thread message beside semaphore
// Not a test: nothing passes or fails; each line says the goal beside the figure. Everything runs under a
// private object root with a local-only broker; nothing leaves the machine. Absolute times swing with the
// load of the machine: the ratios are measured within one run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/settings.hpp"
#include "platform/thread_message.hpp"
#include "platform/wait.hpp"
#include "pxdll/PXdll.h"
#include "testing/broker_fixture.hpp"
#include "../common/bench_children.hpp"

extern char** environ;

namespace {

namespace pf = orvek::platform;
using Clock = std::chrono::steady_clock;
using orvek::bench::Child;
using orvek::bench::Median;
using orvek::bench::NowNs;
using orvek::bench::Percentiles;
using orvek::bench::Stats;
using orvek::bench::Tell;

std::string g_root;  ///< the private object root

// --- processes ------------------------------------------------------------------

/// CPU time (user + system) of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// On-CPU time of every thread of a process in nanoseconds (the scheduler's own count, finer
/// than the clock ticks of /proc/<pid>/stat).
uint64_t CpuNs(pid_t pid) {
    uint64_t ns = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t run = 0;
        if (in >> run) ns += run;
    }
    return ns;
}

pid_t BrokerPid() { return orvek::bench::BrokerPid(g_root); }

/// Waits until the broker of our root has gone (it leaves after its last client).
void WaitBrokerGone() {
    for (int i = 0; i < 500 && (pf::NamedEvent::exists("PX-Running") || BrokerPid() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

/// Counts the system calls of processes while `work` runs (perf stat on their ids); -1 without perf.
long CountSyscalls(const std::vector<pid_t>& pids, const std::function<void()>& work) {
    std::string list;
    for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
    // Counts nest (the sending side around the broker): each perf writes a file of its own.
    static int counter = 0;
    const std::string out =
        "/tmp/px-bench-perf-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".txt";
    std::vector<std::string> a = {"perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", out, "-p", list};
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t perf = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&perf, "perf", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        work();
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // attached
    work();
    kill(perf, SIGINT);
    int st = 0;
    waitpid(perf, &st, 0);
    std::ifstream in(out);
    std::string line;
    long n = -1;
    while (std::getline(in, line))
        if (line.find("raw_syscalls:sys_enter") != std::string::npos) n = std::atol(line.c_str());
    std::filesystem::remove(out);
    return n;
}

// --- statistics -------------------------------------------------------------------

/// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
    mx /= static_cast<double>(x.size());
    my /= static_cast<double>(y.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < x.size(); ++i) num += (x[i] - mx) * (y[i] - my), den += (x[i] - mx) * (x[i] - mx);
    return den > 0 ? num / den : 0;
}

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

// --- message bodies ------------------------------------------------------------------

/// What every benchmark message starts with: phase, sequence number, send time.
struct Head {
    uint32_t phase;  // 0 data, 1 end
    uint32_t seq;
    uint64_t sentNs;
};

// --- roles (children) ---------------------------------------------------------------

/// Echo over the broker: registers "PONG" (ring `size` both ways; 0 = default), answers every
/// "RAW~Ping" with "RAW~Pong" of the same bytes, until a message of phase 1.
int RoleEchoPx(uint32_t ring) {
    if (!PX_RegisterClientEx("PONG", nullptr, PX_NO_THREAD, 0, ring, ring)) return 1;
    PX_PublishMessage("RAW~Pong", nullptr, nullptr, 0);
    PX_SubscribeMessage(nullptr, "PING", 0, "RAW~Ping", nullptr, 0, 0);
    (void)PX_HostName();
    Tell("R");
    std::vector<char> data(1 << 16);
    for (;;) {
        uint32_t len = 0;
        if (!PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                               static_cast<uint32_t>(data.size()), &len)) {
            if (pf::last_error() == PX_E_NO_MESSAGE) {
                if (!PX_WaitForMessage(pf::kInfinite)) break;
                continue;
            }
            if (pf::last_error() == PX_E_FLOW_CONTROL) continue;
            break;
        }
        Head h;
        std::memcpy(&h, data.data(), sizeof h);
        if (h.phase == 1) break;
        PX_SendMessage("RAW~Pong", nullptr, data.data(), len);
    }
    PX_UnregisterClient();
    return 0;
}

/// The far side of a named-event ping-pong: `rounds` times, waits for "ping" and sets "pong".
int RoleEchoEvent(const std::string& ping, const std::string& pong, int rounds) {
    auto a = pf::NamedEvent::open(ping);
    auto b = pf::NamedEvent::open(pong);
    if (!a || !b) return 1;
    Tell("R");
    for (int i = 0; i < rounds; ++i) {
        if (!a->wait(pf::kInfinite)) return 2;
        (void)b->set();
    }
    return 0;
}

int RoleEchoPipe(size_t size) {
    std::vector<char> b(size);
    Tell("R");
    for (;;) {
        size_t got = 0;
        while (got < size) {
            ssize_t n = read(4, b.data() + got, size - got);
            if (n <= 0) return 0;
            got += static_cast<size_t>(n);
        }
        if (write(5, b.data(), size) != static_cast<ssize_t>(size)) return 1;
    }
}

int RoleEchoZmq(const std::string& endpoint) {
    void* ctx = zmq_ctx_new();
    void* s = zmq_socket(ctx, ZMQ_PAIR);
    if (zmq_connect(s, endpoint.c_str()) != 0) return 1;
    Tell("R");
    std::vector<char> b(1 << 16);
    for (;;) {
        int n = zmq_recv(s, b.data(), b.size(), 0);
        if (n < static_cast<int>(sizeof(Head))) break;
        Head h;
        std::memcpy(&h, b.data(), sizeof h);
        if (h.phase == 1) break;
        zmq_send(s, b.data(), static_cast<size_t>(n), 0);
    }
    zmq_close(s);
    zmq_ctx_term(ctx);
    return 0;
}

/// A subscriber over the broker: `threads` registrations in this process, each with ring `ring`,
/// notified by semaphore (mode "s") or by thread message (mode "q"); each counts the messages of
/// phase 0, the loss notices, and the gaps in the sequence that no notice came before; it says
/// "R" once ready and "D <received> <notices> <unannounced gaps> <last ns>" at the end.
int RoleSubPx(int threads, uint32_t ring, const std::string& mode, int startDelayMs) {
    std::vector<std::thread> ts;
    std::atomic<int> ready{0};
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            const bool queue = mode == "q";
            if (!PX_RegisterClientEx("BSUB", nullptr, queue ? 0 : PX_NO_THREAD, 0, ring, 0)) {
                Tell("F " + std::to_string(pf::last_error()));
                return;
            }
            PX_SubscribeMessage(nullptr, "BPUB", 0, "RAW~Bench", nullptr, static_cast<uint32_t>(t), 0);
            (void)PX_HostName();
            ++ready;
            std::vector<char> data(1 << 16);
            uint64_t received = 0, notices = 0, gaps = 0, last = 0;
            int64_t expect = -1;
            bool announced = false;
            if (startDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs));
            for (;;) {
                uint32_t len = 0;
                if (!PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                                       static_cast<uint32_t>(data.size()), &len)) {
                    const uint32_t e = pf::last_error();
                    if (e == PX_E_NO_MESSAGE) {
                        if (queue) {
                            auto m = pf::get_message(10000);
                            if (!m || !*m) break;
                        } else if (!PX_WaitForMessage(10000)) {
                            break;
                        }
                        continue;
                    }
                    if (e == PX_E_FLOW_CONTROL) {
                        ++notices;
                        announced = true;
                        continue;
                    }
                    break;
                }
                Head h;
                std::memcpy(&h, data.data(), sizeof h);
                if (h.phase == 1) break;
                ++received;
                last = NowNs();
                if (expect >= 0 && h.seq != expect && !announced) ++gaps;
                announced = false;
                expect = static_cast<int64_t>(h.seq) + 1;
            }
            Tell("D " + std::to_string(received) + " " + std::to_string(notices) + " " + std::to_string(gaps) + " " +
                 std::to_string(last));
            PX_UnregisterClient();
        });
        // One registration at a time keeps the registration order (and the instances) stable.
        while (ready.load() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Tell("R");
    for (auto& t : ts) t.join();
    return 0;
}

int RoleSubZmq(const std::string& endpoint) {
    void* ctx = zmq_ctx_new();
    void* s = zmq_socket(ctx, ZMQ_SUB);
    int zero = 0;
    zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
    zmq_setsockopt(s, ZMQ_SUBSCRIBE, "", 0);
    if (zmq_connect(s, endpoint.c_str()) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the subscription reaches the publisher
    Tell("R");
    std::vector<char> b(1 << 16);
    uint64_t received = 0, last = 0;
    int timeout = 10000;
    zmq_setsockopt(s, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    for (;;) {
        int n = zmq_recv(s, b.data(), b.size(), 0);
        if (n < static_cast<int>(sizeof(Head))) break;
        Head h;
        std::memcpy(&h, b.data(), sizeof h);
        if (h.phase == 1) break;
        ++received;
        last = NowNs();
    }
    Tell("D " + std::to_string(received) + " 0 0 " + std::to_string(last));
    zmq_close(s);
    zmq_ctx_term(ctx);
    return 0;
}

/// Idle clients: `threads` registrations that do nothing until their process is ended.
int RoleIdle(int threads, const std::string& name) {
    std::vector<std::thread> ts;
    std::atomic<int> ok{0}, failed{0};
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&] {
            if (!PX_RegisterClient(name.c_str(), nullptr, PX_NO_THREAD, 0)) {
                ++failed;
                return;
            }
            ++ok;
            pause();
        });
        while (ok.load() + failed.load() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Tell("R " + std::to_string(ok.load()) + " " + std::to_string(failed.load()));
    for (;;) pause();
}

/// `threads` clients that each publish a message of their own, subscribe to it, send it once and
/// take it back; "R <ok> <failed> <first error>".
int RoleExchange(int threads) {
    std::vector<std::thread> ts;
    std::atomic<int> ok{0}, failed{0};
    std::atomic<uint32_t> firstError{0};
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            uint32_t inst = 0;
            bool good = PX_RegisterClient("MANY", &inst, PX_NO_THREAD, 0);
            if (!good) {
                uint32_t zero = 0;
                firstError.compare_exchange_strong(zero, pf::last_error());
            }
            const std::string sub = "S" + std::to_string(inst);
            good = good && PX_PublishMessage("RAW~Each", sub.c_str(), nullptr, 0) &&
                   PX_SubscribeMessage(nullptr, "MANY", inst, "RAW~Each", sub.c_str(), 1, 0) &&
                   PX_SendMessage("RAW~Each", sub.c_str(), "x", 1) && PX_WaitForMessage(20000);
            char d[8];
            uint32_t len = 0;
            good = good && PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, d,
                                             sizeof d, &len) && len == 1;
            (good ? ok : failed)++;
            if (good) pause();
        });
        while (ok.load() + failed.load() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Tell("R " + std::to_string(ok.load()) + " " + std::to_string(failed.load()) + " " +
         std::to_string(firstError.load()));
    for (;;) pause();
}

/// Declares `n` subscriptions "*:DPUB:*:RAW~K<i>" and then asks the broker a command, so every
/// one of them has been taken; "R" when registered, then on "go" on its input "T <ns>".
int RoleDeclareSubs(int n) {
    if (!PX_RegisterClientEx("DSUB", nullptr, PX_NO_THREAD, 0, 0, 1 << 20)) return 1;
    Tell("R");
    char go;
    if (read(4, &go, 1) != 1) return 2;
    const uint64_t t0 = NowNs();
    for (int i = 0; i < n; ++i)
        PX_SubscribeMessage(nullptr, "DPUB", 0, ("RAW~K" + std::to_string(i)).c_str(), nullptr, 0, 0);
    (void)PX_HostName();
    Tell("T " + std::to_string(NowNs() - t0) + " " + std::to_string(t0));
    char done;
    if (read(4, &done, 1) != 1) return 3;
    PX_UnregisterClient();
    return 0;
}

// --- the driver's pieces -------------------------------------------------------------------

/// A publisher registration of the driver (this thread), ring `ring` both ways.
bool RegisterPublisher(const char* name, const char* message, uint32_t ring) {
    if (!PX_RegisterClientEx(name, nullptr, PX_NO_THREAD, 0, ring, ring)) {
        std::fprintf(stderr, "registration of %s failed: %s\n", name, PX_ErrorMessage(pf::last_error()));
        return false;
    }
    PX_PublishMessage(message, nullptr, nullptr, 0);
    return true;
}

void Unregister() {
    PX_UnregisterClient();
    WaitBrokerGone();
}

// --- section: round trip ------------------------------------------------------------------

void SectionRtt(bool pxOnly) {
    std::printf("\n== Round trip with one message in flight (PX: four hops through the broker)\n");
    std::printf("goal: PX median <= 4 x named-event ping-pong and < ZeroMQ ipc; PX p99 <= 5 x its median\n");
    std::printf("%-6s %-8s %-11s %10s %10s %8s %12s\n", "size", "rings", "via", "median us", "p99 us", "p99/med",
                "cpu us/rt");
    // Ten blocks of 500 round trips of each, in turn: a block's first round trips find every
    // party asleep since the others' blocks, and are counted, but a block is long enough that
    // they do not make the tail of a steady exchange. ORVEK_BENCH_RTT_BLOCKS lengthens the
    // broker-only run for profiling.
    const char* blocks = pxOnly ? std::getenv("ORVEK_BENCH_RTT_BLOCKS") : nullptr;
    const int kBlocks = blocks ? std::max(1, std::atoi(blocks)) : 10, kPerBlock = 500;
    for (uint32_t ring : {0u, 4u << 20}) {
        for (size_t size : {size_t{64}, size_t{4096}}) {
            // PX: this thread pings, the child answers.
            if (!RegisterPublisher("PING", "RAW~Ping", ring)) return;
            PX_SubscribeMessage(nullptr, "PONG", 0, "RAW~Pong", nullptr, 0, 0);
            Child px;
            px.Start({"echo-px", std::to_string(ring)});
            if (px.Line() != "R") return;
            (void)PX_HostName();
            const pid_t broker = BrokerPid();
            // Named events.
            const std::string ping = "bench-ping-" + std::to_string(getpid()), pong = ping + "-pong";
            auto evA = pf::NamedEvent::create(ping, pf::OpenMode::CreateOnly, pf::ResetMode::Auto, false);
            auto evB = pf::NamedEvent::create(pong, pf::OpenMode::CreateOnly, pf::ResetMode::Auto, false);
            Child ev;
            ev.Start({"echo-event", ping, pong, std::to_string(kBlocks * kPerBlock)});
            ev.Line();
            // Pipes: 4 in, 5 out in the child.
            int toChild[2], fromChild[2];
            if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
            Child pi;
            if (!pi.Start({"echo-pipe", std::to_string(size)}, {{toChild[0], 4}, {fromChild[1], 5}})) return;
            pi.Line();
            // ZeroMQ pair over ipc.
            const std::string endpoint = "ipc:///tmp/px-bench-rt-" + std::to_string(getpid()) + ".ipc";
            void* ctx = zmq_ctx_new();
            void* zs = zmq_socket(ctx, ZMQ_PAIR);
            zmq_bind(zs, endpoint.c_str());
            Child zq;
            zq.Start({"echo-zmq", endpoint});
            zq.Line();

            std::vector<char> msg(size, 'r'), back(1 << 16);
            std::map<std::string, std::vector<double>> us;
            std::map<std::string, double> cpu;
            auto measure = [&](const std::string& via, pid_t other, const std::function<bool()>& one) {
                const double c0 = CpuSeconds(getpid()) + CpuSeconds(other) + (via == "PX" ? CpuSeconds(broker) : 0);
                for (int i = 0; i < kPerBlock; ++i) {
                    const uint64_t t0 = NowNs();
                    if (!one()) break;
                    us[via].push_back((NowNs() - t0) / 1000.0);
                }
                cpu[via] += CpuSeconds(getpid()) + CpuSeconds(other) + (via == "PX" ? CpuSeconds(broker) : 0) - c0;
            };
            auto viaPx = [&] {
                Head h{0, 0, NowNs()};
                std::memcpy(msg.data(), &h, sizeof h);
                if (!PX_SendMessage("RAW~Ping", nullptr, msg.data(), static_cast<uint32_t>(size))) return false;
                for (;;) {
                    uint32_t len = 0;
                    if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, back.data(),
                                          static_cast<uint32_t>(back.size()), &len))
                        return true;
                    if (pf::last_error() != PX_E_NO_MESSAGE) return false;
                    if (!PX_WaitForMessage(pf::kInfinite)) return false;
                }
            };
            auto viaEvent = [&] {
                (void)evA->set();
                return evB->wait(pf::kInfinite).has_value();
            };
            auto viaPipe = [&] {
                if (write(toChild[1], msg.data(), size) != static_cast<ssize_t>(size)) return false;
                size_t got = 0;
                while (got < size) {
                    ssize_t n = read(fromChild[0], back.data() + got, size - got);
                    if (n <= 0) return false;
                    got += static_cast<size_t>(n);
                }
                return true;
            };
            auto viaZmq = [&] {
                Head h{0, 0, NowNs()};
                std::memcpy(msg.data(), &h, sizeof h);
                zmq_send(zs, msg.data(), size, 0);
                return zmq_recv(zs, back.data(), back.size(), 0) > 0;
            };
            for (int b = 0; b < kBlocks; ++b) {
                measure("PX", px.pid, viaPx);
                if (pxOnly) continue;  // for profiling the broker's round trip alone
                measure("named event", ev.pid, viaEvent);
                measure("pipe", pi.pid, viaPipe);
                measure("zmq ipc", zq.pid, viaZmq);
            }
            std::map<std::string, Stats> st;
            for (auto& [via, v] : us) {
                st[via] = Percentiles(v);
                std::printf("%-6zu %-8s %-11s %10.1f %10.1f %8.1f %12.1f\n", size, ring ? "4 MiB" : "default",
                            via.c_str(), st[via].median, st[via].p99, st[via].median > 0 ? st[via].p99 / st[via].median : 0,
                            v.empty() ? 0 : cpu[via] * 1e6 / static_cast<double>(v.size()));
            }
            if (pxOnly) st["named event"] = st["zmq ipc"] = st["PX"];
            const double rEvent = st["PX"].median / st["named event"].median;
            const double rZmq = st["PX"].median / st["zmq ipc"].median;
            const double rTail = st["PX"].p99 / st["PX"].median;
            std::printf("%-6zu %-8s PX / named event %.2f (goal <= 4: %s), PX / zmq %.2f (goal < 1: %s), "
                        "PX p99 / median %.2f (goal <= 5: %s)\n",
                        size, ring ? "4 MiB" : "default", rEvent, Verdict(rEvent <= 4), rZmq, Verdict(rZmq < 1), rTail,
                        Verdict(rTail <= 5));
            // End the partners (the named-event child counts its rounds).
            if (pxOnly)
                for (int i = 0; i < kBlocks * kPerBlock; ++i) viaEvent();
            Head end{1, 0, 0};
            std::memcpy(msg.data(), &end, sizeof end);
            PX_SendMessage("RAW~Ping", nullptr, msg.data(), static_cast<uint32_t>(size));
            px.Wait();
            ev.Wait();
            close(toChild[1]);
            close(fromChild[0]);
            pi.Wait();
            zmq_send(zs, msg.data(), size, 0);
            zq.Wait();
            zmq_close(zs);
            zmq_ctx_term(ctx);
            std::filesystem::remove("/tmp/px-bench-rt-" + std::to_string(getpid()) + ".ipc");
            Unregister();
        }
    }
}

// --- section: throughput --------------------------------------------------------------------

struct RunResult {
    double msgsPerSec = 0;
    uint64_t delivered = 0, expected = 0, notices = 0, gaps = 0;
};

/// One throughput run: `subs` subscribers, `count` messages of `size` bytes, every `paceNs` ns
/// (0: back to back), over the broker (subscriber rings `ring`) or ZeroMQ.
RunResult Throughput(bool zmq, int subs, size_t size, int count, uint32_t ring, uint64_t paceNs, int subProcesses) {
    RunResult out;
    const std::string endpoint = "ipc:///tmp/px-bench-tp-" + std::to_string(getpid()) + ".ipc";
    void* ctx = nullptr;
    void* pub = nullptr;
    if (zmq) {
        ctx = zmq_ctx_new();
        pub = zmq_socket(ctx, ZMQ_PUB);
        int zero = 0;
        zmq_setsockopt(pub, ZMQ_SNDHWM, &zero, sizeof zero);
        zmq_bind(pub, endpoint.c_str());
    } else if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) {
        return out;
    }
    std::vector<Child> kids(zmq ? subs : subProcesses);
    for (size_t k = 0; k < kids.size(); ++k) {
        const int threads = zmq ? 1 : subs / subProcesses + (static_cast<int>(k) < subs % subProcesses ? 1 : 0);
        if (zmq)
            kids[k].Start({"sub-zmq", endpoint});
        else
            kids[k].Start({"sub-px", std::to_string(threads), std::to_string(ring), "s", "0"});
    }
    for (auto& k : kids)
        if (k.Line() != "R") return out;
    if (!zmq) (void)PX_HostName();
    std::vector<char> msg(size, 'x');
    auto send = [&](uint32_t phase, uint32_t seq) {
        Head h{phase, seq, NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        if (zmq)
            zmq_send(pub, msg.data(), msg.size(), 0);
        else
            PX_SendMessage("RAW~Bench", nullptr, msg.data(), static_cast<uint32_t>(msg.size()));
    };
    const uint64_t start = NowNs();
    for (int i = 0; i < count; ++i) {
        send(0, static_cast<uint32_t>(i));
        if (paceNs > 0)
            while (NowNs() < start + paceNs * static_cast<uint64_t>(i + 1)) {
            }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send(1, 0);
    uint64_t last = start;
    for (auto& k : kids) {
        const int lines = zmq ? 1 : subs / subProcesses + (&k - kids.data() < subs % subProcesses ? 1 : 0);
        for (int l = 0; l < lines; ++l) {
            std::istringstream in(k.Line());
            std::string tag;
            uint64_t r = 0, n = 0, g = 0, t = 0;
            in >> tag >> r >> n >> g >> t;
            out.delivered += r;
            out.notices += n;
            out.gaps += g;
            last = std::max(last, t);
        }
        k.Wait();
    }
    out.expected = static_cast<uint64_t>(count) * static_cast<uint64_t>(subs);
    const double secs = static_cast<double>(last - start) / 1e9;
    out.msgsPerSec = secs > 0 ? static_cast<double>(out.delivered) / secs : 0;
    if (zmq) {
        zmq_close(pub);
        zmq_ctx_term(ctx);
        std::filesystem::remove("/tmp/px-bench-tp-" + std::to_string(getpid()) + ".ipc");
    } else {
        Unregister();
    }
    return out;
}

void SectionThroughput() {
    std::printf("\n== Throughput, one publisher (deliveries per second over all subscribers; 3 runs interleaved, median)\n");
    std::printf("goal: PX >= ZeroMQ ipc PUB/SUB with default rings; every loss told by a notice\n");
    std::printf("%-6s %-5s %-8s %12s %12s %9s %8s %9s %10s\n", "size", "subs", "rings", "PX msgs/s", "zmq msgs/s",
                "PX/zmq", "lost %", "notices", "untold");
    const int kCount = 100000;
    for (size_t size : {size_t{64}, size_t{4096}}) {
        for (int subs : {1, 8}) {
            for (uint32_t ring : {0u, 4u << 20}) {
                std::vector<double> px, zq;
                RunResult last;
                for (int r = 0; r < 3; ++r) {
                    last = Throughput(false, subs, size, kCount, ring, 0, std::min(subs, 4));
                    px.push_back(last.msgsPerSec);
                    zq.push_back(Throughput(true, subs, size, kCount, 0, 0, 0).msgsPerSec);
                }
                const double ratio = Median(px) / Median(zq);
                const double lost = 100.0 * (1.0 - double(last.delivered) / double(last.expected));
                std::printf("%-6zu %-5d %-8s %12.0f %12.0f %9.2f %8.2f %9llu %10llu   %s\n", size, subs,
                            ring ? "4 MiB" : "default", Median(px), Median(zq), ratio, lost,
                            static_cast<unsigned long long>(last.notices), static_cast<unsigned long long>(last.gaps),
                            ring ? "" : Verdict(ratio >= 1 && last.gaps == 0));
            }
        }
    }
    std::printf("\nPaced runs with default rings (64 B; subscribers that keep up lose nothing):\n");
    std::printf("%-12s %-5s %10s %9s %10s\n", "rate msgs/s", "subs", "lost %", "notices", "untold");
    for (int subs : {1, 8}) {
        for (int rate : {50000, 200000, 500000}) {
            RunResult r = Throughput(false, subs, 64, rate / 2, 0, 1000000000ull / static_cast<uint64_t>(rate),
                                     std::min(subs, 4));
            std::printf("%-12d %-5d %10.3f %9llu %10llu\n", rate, subs,
                        100.0 * (1.0 - double(r.delivered) / double(std::max<uint64_t>(r.expected, 1))),
                        static_cast<unsigned long long>(r.notices), static_cast<unsigned long long>(r.gaps));
        }
    }
}

// --- section: broker cost per subscriber and with idle clients --------------------------------------

/// The broker's CPU time per published message, microseconds, over `count` messages sent at a
/// pace the subscribers keep up with (the subscriber processes must be registered already).
double BrokerCostPerMessage(int count, uint64_t paceNs) {
    const pid_t broker = BrokerPid();
    std::vector<char> msg(64, 'c');
    const uint64_t c0 = CpuNs(broker);
    const uint64_t start = NowNs();
    for (int i = 0; i < count; ++i) {
        Head h{0, static_cast<uint32_t>(i), NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        PX_SendMessage("RAW~Bench", nullptr, msg.data(), 64);
        while (NowNs() < start + paceNs * static_cast<uint64_t>(i + 1)) {
        }
    }
    (void)PX_HostName();  // every message taken
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return static_cast<double>(CpuNs(broker) - c0) / 1e3 / count;
}

/// What waking one sleeping thread of another process costs the waker on this machine: a
/// datagram (to a socket that takes its sender's credentials, as the wake ports do) to a thread
/// asleep in its receive, one every 200 us. It is the floor under each sleeping subscriber.
double BareWakeUs(int rounds) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const int one = 1;
    (void)setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    const pid_t child = fork();
    if (child == 0) {
        char b;
        for (;;) (void)recv(sv[1], &b, 1, 0);
    }
    close(sv[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t spent = 0;
    const uint64_t start = NowNs();
    for (int i = 0; i < rounds; ++i) {
        const char b = 1;
        const uint64_t t0 = NowNs();
        (void)send(sv[0], &b, 1, MSG_DONTWAIT);
        spent += NowNs() - t0;
        while (NowNs() < start + 200000ull * static_cast<uint64_t>(i + 1)) {
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(sv[0]);
    return static_cast<double>(spent) / 1e3 / rounds;
}

void EndSubscribers(std::vector<Child>& kids, int lines) {
    Head end{1, 0, 0};
    PX_SendMessage("RAW~Bench", nullptr, &end, sizeof end);
    for (auto& k : kids) {
        for (int l = 0; l < lines; ++l) k.Line();
        k.Wait();
    }
    kids.clear();
}

void SectionSubscribers() {
    // Paced so that the broker has time to spare at every count (a broker busy all the time
    // costs the pace whatever it does, and its slope says nothing), and with gaps beyond the
    // IO thread's look, so the cost is the work and the wake-ups of the subscribers, who sleep
    // between messages.
    std::printf("\n== Broker CPU time per message by number of subscribers (64 B, 10k messages, one every\n"
                "   100 us + 10 us per subscriber; the subscribers sleep between messages)\n");
    std::printf("goal: linear, at most 1 us per subscriber\n");
    std::printf("%-6s %10s %14s %8s\n", "subs", "pace us", "broker us/msg", "busy %");
    std::vector<double> xs, ys;
    double busiest = 0;
    for (int subs : {1, 2, 4, 8, 16, 32, 64}) {
        if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) return;
        const int procs = std::min(subs, 8);
        std::vector<Child> kids(static_cast<size_t>(procs));
        for (int p = 0; p < procs; ++p)
            kids[static_cast<size_t>(p)].Start({"sub-px", std::to_string(subs / procs), "0", "s", "0"});
        for (auto& k : kids) k.Line();
        (void)PX_HostName();
        const uint64_t paceNs = 100000 + 10000 * static_cast<uint64_t>(subs);
        std::vector<double> runs;
        for (int r = 0; r < 3; ++r) runs.push_back(BrokerCostPerMessage(10000, paceNs));
        const double cost = Median(runs);
        const double busy = 100.0 * cost * 1000.0 / static_cast<double>(paceNs);
        busiest = std::max(busiest, busy);
        std::printf("%-6d %10.0f %14.2f %8.1f\n", subs, paceNs / 1000.0, cost, busy);
        xs.push_back(subs);
        ys.push_back(cost);
        EndSubscribers(kids, subs / procs);
        Unregister();
    }
    const double slope = Slope(xs, ys);
    std::printf("cost per subscriber %.3f us (goal <= 1: %s)%s\n", slope, Verdict(slope <= 1.0 && busiest < 95.0),
                busiest < 95.0 ? "" : "  (the broker was busy all the time: no slope)");
    const double bare = BareWakeUs(5000);
    std::printf("a bare wake-up of a sleeping thread in another process costs its waker %.2f us here;\n"
                "cost per subscriber / bare wake-up %.2f\n", bare, bare > 0 ? slope / bare : 0);
}

void SectionIdle() {
    std::printf("\n== Broker CPU time per message with idle registered clients (64 B, 1 subscriber)\n");
    std::printf("goal: with 1,000 idle clients within 1.2 x the cost with none\n");
    std::printf("%-6s %14s %8s\n", "idle", "broker us/msg", "ratio");
    if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) return;
    std::vector<Child> sub(1);
    sub[0].Start({"sub-px", "1", "0", "s", "0"});
    sub[0].Line();
    (void)PX_HostName();
    std::vector<Child> idle;
    int registered = 0;
    double base = 0;
    for (int target : {0, 10, 100, 1000}) {
        while (registered < target) {
            const int n = std::min(100, target - registered);
            idle.emplace_back();
            idle.back().Start({"idle", std::to_string(n), "IDLE"});
            std::istringstream in(idle.back().Line());
            std::string tag;
            int ok = 0, failed = 0;
            in >> tag >> ok >> failed;
            registered += ok;
            if (ok != n) {
                std::printf("idle clients: %d of %d registered\n", ok, n);
                break;
            }
        }
        std::vector<double> runs;
        for (int r = 0; r < 3; ++r) runs.push_back(BrokerCostPerMessage(20000, 50000));
        const double cost = Median(runs);
        if (target == 0) base = cost;
        std::printf("%-6d %14.2f %8.2f\n", registered, cost, base > 0 ? cost / base : 0);
        if (target == 1000) std::printf("ratio at 1,000 idle clients %.2f (goal <= 1.2: %s)\n", cost / base,
                                        Verdict(cost / base <= 1.2));
    }
    EndSubscribers(sub, 1);
    idle.clear();
    Unregister();
}

// --- section: 1,024 clients ------------------------------------------------------------------------

void SectionClients() {
    std::printf("\n== 1,024 clients under a soft open-file limit of 1,024 (as on a fresh machine)\n");
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit fresh = old;
    fresh.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
    setrlimit(RLIMIT_NOFILE, &fresh);
    // The first client (this thread) starts the broker, which inherits the limit.
    if (!PX_RegisterClient("FIRST", nullptr, PX_NO_THREAD, 0)) {
        std::printf("registration failed: %s\n", PX_ErrorMessage(pf::last_error()));
        setrlimit(RLIMIT_NOFILE, &old);
        return;
    }
    std::vector<Child> kids;
    int ok = 0, failed = 0;
    // 48 registrations per process keep each process within the limit too.
    for (int p = 0; p < 24 && ok + 1 < 1024; ++p) {
        const int n = std::min(48, 1023 - ok);
        kids.emplace_back();
        kids.back().Start({"exchange", std::to_string(n)});
        std::istringstream in(kids.back().Line());
        std::string tag;
        int o = 0, f = 0;
        uint32_t err = 0;
        in >> tag >> o >> f >> err;
        ok += o;
        failed += f;
        if (f > 0) std::printf("  %d failed: %s\n", f, PX_ErrorMessage(err));
    }
    std::printf("clients registered and exchanging a message: %d of 1024 (with this one) (goal 1024: %s)\n", ok + 1,
                Verdict(ok + 1 == 1024));
    std::thread([] {
        const bool extra = PX_RegisterClient("EXTRA", nullptr, PX_NO_THREAD, 0);
        const uint32_t e = pf::last_error();
        std::printf("client 1025: %s (%u: %s)\n", extra ? "registered" : "refused", e, extra ? "" : PX_ErrorMessage(e));
        if (extra) PX_UnregisterClient();
    }).join();
    kids.clear();
    Unregister();
    setrlimit(RLIMIT_NOFILE, &old);
}

// --- section: declarations ----------------------------------------------------------------------------

void SectionKeys() {
    std::printf("\n== Declaring publications and subscriptions (each subscription matches one publication)\n");
    std::printf("goal: 10,000 publications and 10,000 subscriptions declared in under 0.1 s in all\n");
    std::printf("%-8s %12s %12s %12s %12s\n", "keys", "publish ms", "subscribe ms", "total ms", "broker cpu ms");
    for (int n : {10, 100, 1000, 10000}) {
        if (!PX_RegisterClientEx("DPUB", nullptr, PX_NO_THREAD, 0, 0, 1 << 20)) return;
        (void)PX_HostName();
        const pid_t broker = BrokerPid();
        int toChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        Child sub;
        if (!sub.Start({"declare-subs", std::to_string(n)}, {{toChild[0], 4}})) return;
        if (sub.Line() != "R") return;
        const uint64_t cpu0 = CpuNs(broker);
        const uint64_t t0 = NowNs();
        for (int i = 0; i < n; ++i) PX_PublishMessage(("RAW~K" + std::to_string(i)).c_str(), nullptr, nullptr, 0);
        (void)PX_HostName();
        const double pubMs = (NowNs() - t0) / 1e6;
        if (write(toChild[1], "g", 1) != 1) return;
        std::istringstream in(sub.Line());
        std::string tag;
        uint64_t ns = 0;
        in >> tag >> ns;
        const double subMs = ns / 1e6;
        const double brokerMs = (CpuNs(broker) - cpu0) / 1e6;
        std::printf("%-8d %12.1f %12.1f %12.1f %12.1f", n, pubMs, subMs, pubMs + subMs, brokerMs);
        if (n == 10000) std::printf("   (goal < 100 ms: %s)", Verdict(pubMs + subMs < 100));
        std::printf("\n");
        if (write(toChild[1], "d", 1) != 1) return;
        close(toChild[1]);
        sub.Wait();
        Unregister();
    }
}

// --- section: system calls per message ---------------------------------------------------------------

void SectionCalls() {
    std::printf("\n== System calls per message with messages waiting (perf stat; 20k messages of 64 B)\n");
    std::printf("goal: at most 2 on the sending side and 2 on the receiving side\n");
    std::printf("%-8s %12s %12s %12s\n", "rings", "send side", "receive side", "broker");
    for (uint32_t ring : {0u, 4u << 20}) {
        const int kCount = 20000;
        if (!RegisterPublisher("BPUB", "RAW~Bench", ring)) return;
        std::vector<Child> kids(1);
        // The subscriber holds its reads until every message waits in its 4 MiB ring.
        kids[0].Start({"sub-px", "1", std::to_string(4u << 20), "s", "5000"});
        kids[0].Line();
        (void)PX_HostName();
        const pid_t broker = BrokerPid();
        std::vector<char> msg(64, 's');
        long brokerCalls = 0;
        const long sendCalls = CountSyscalls({getpid()}, [&] {
            brokerCalls = CountSyscalls({broker}, [&] {
                for (int i = 0; i < kCount; ++i) {
                    Head h{0, static_cast<uint32_t>(i), NowNs()};
                    std::memcpy(msg.data(), &h, sizeof h);
                    PX_SendMessage("RAW~Bench", nullptr, msg.data(), 64);
                }
                (void)PX_HostName();
            });
        });
        // The subscriber reads now: count its calls while it reads everything.
        const long recvCalls = CountSyscalls({kids[0].pid}, [&] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
        EndSubscribers(kids, 1);
        Unregister();
        // perf's own attaching costs a few calls; the command round trips a few more.
        std::printf("%-8s %12.2f %12.2f %12.2f   %s\n", ring ? "4 MiB" : "default", sendCalls / double(kCount),
                    recvCalls / double(kCount), brokerCalls / double(kCount),
                    sendCalls < 0 ? "(perf missing)" : Verdict(sendCalls <= 2L * kCount && recvCalls <= 2L * kCount));
    }
}

// --- section: thread-message notification ------------------------------------------------------------

void SectionNotify() {
    // Paced as the subscribers table at 8 (one every 140 us): time to spare, and every message
    // wakes each of the sleeping subscribers.
    std::printf("\n== Broker cost per message by the way 8 subscribers are woken (64 B, 10k messages, one every 140 us)\n");
    std::printf("goal: thread message within 1.5 x semaphore\n");
    std::map<std::string, double> cost;
    for (int round = 0; round < 2; ++round) {
        for (const char* mode : {"s", "q"}) {
            if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) return;
            std::vector<Child> kids(2);
            for (auto& k : kids) k.Start({"sub-px", "4", "0", mode, "0"});
            for (auto& k : kids) k.Line();
            (void)PX_HostName();
            cost[mode] += BrokerCostPerMessage(10000, 140000) / 2;
            EndSubscribers(kids, 4);
            Unregister();
        }
    }
    const double ratio = cost["q"] / cost["s"];
    std::printf("semaphore %.2f us/msg, thread message %.2f us/msg, ratio %.2f (goal <= 1.5: %s)\n", cost["s"],
                cost["q"], ratio, Verdict(ratio <= 1.5));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        // A child's role comes with its arguments; a word alone is a section ("idle" is both).
        const std::string role = argv[1];
        const auto is = [&](const char* name, int args) { return role == name && argc == 2 + args; };
        if (is("echo-px", 1)) return RoleEchoPx(static_cast<uint32_t>(std::atol(argv[2])));
        if (is("echo-event", 3)) return RoleEchoEvent(argv[2], argv[3], std::atoi(argv[4]));
        if (is("echo-pipe", 1)) return RoleEchoPipe(static_cast<size_t>(std::atol(argv[2])));
        if (is("echo-zmq", 1)) return RoleEchoZmq(argv[2]);
        if (is("sub-px", 4))
            return RoleSubPx(std::atoi(argv[2]), static_cast<uint32_t>(std::atol(argv[3])), argv[4], std::atoi(argv[5]));
        if (is("sub-zmq", 1)) return RoleSubZmq(argv[2]);
        if (is("idle", 2)) return RoleIdle(std::atoi(argv[2]), argv[3]);
        if (is("exchange", 1)) return RoleExchange(std::atoi(argv[2]));
        if (is("declare-subs", 1)) return RoleDeclareSubs(std::atoi(argv[2]));
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> sections;
    for (int i = 1; i < argc; ++i) sections.push_back(argv[i]);
    if (sections.empty()) sections = {"rtt", "tput", "subs", "idle", "clients", "keys", "calls", "notify"};

    // A private object root and key store with a local-only broker.
    const std::string dir = orvek::bench::UsePrivateBrokerRoot("px-bench");
    g_root = dir + "/obj";
    std::printf("bench_px_latency: %u cpus, load %s\n", std::thread::hardware_concurrency(),
                orvek::bench::LoadAverage().c_str());
    for (const auto& s : sections) {
        if (s == "rtt") SectionRtt(false);
        else if (s == "rtt-px") SectionRtt(true);
        else if (s == "tput") SectionThroughput();
        else if (s == "subs") SectionSubscribers();
        else if (s == "idle") SectionIdle();
        else if (s == "clients") SectionClients();
        else if (s == "keys") SectionKeys();
        else if (s == "calls") SectionCalls();
        else if (s == "notify") SectionNotify();
        else if (s.rfind("one:", 0) == 0) {
            // One run, for profiling: one:<px|zmq>:<subscribers>:<size>:<ring>[:<messages>[:<rate>]]
            // (a rate in messages/s paces the publisher, as the paced runs do)
            std::vector<std::string> f;
            std::stringstream in(s.substr(4));
            for (std::string x; std::getline(in, x, ':');) f.push_back(x);
            if (f.size() >= 4) {
                const int subs = std::atoi(f[1].c_str());
                const int count = f.size() > 4 ? std::atoi(f[4].c_str()) : 200000;
                const long rate = f.size() > 5 ? std::atol(f[5].c_str()) : 0;
                const uint64_t paceNs = rate > 0 ? 1000000000ull / static_cast<uint64_t>(rate) : 0;
                RunResult r = Throughput(f[0] == "zmq", subs, static_cast<size_t>(std::atol(f[2].c_str())), count,
                                         static_cast<uint32_t>(std::atol(f[3].c_str())), paceNs, std::min(subs, 4));
                std::printf("%s %d subs: %.0f msgs/s, delivered %llu of %llu, notices %llu\n", f[0].c_str(), subs,
                            r.msgsPerSec, static_cast<unsigned long long>(r.delivered),
                            static_cast<unsigned long long>(r.expected), static_cast<unsigned long long>(r.notices));
            }
        }
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
