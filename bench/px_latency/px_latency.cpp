// Broker publish-to-receive latency and throughput beside ZeroMQ's ipc transport and the bare cross-process wake.
//
// Usage: bench_px_latency [latency messages] [throughput messages]   (default 2000 and 20000)
// For 64-byte and 4 KiB messages with 1 and 8 subscriber processes it prints the median and
// 99th percentile of the one-way latency, the delivered messages per second, and the ratios to
// the floor (a named-event wake between two processes, half its round trip) and to ZeroMQ.
// Not a test: nothing passes or fails. Everything runs under a private object root with a
// local-only broker; nothing leaves the machine.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"

extern char** environ;

namespace {

namespace pf = orvek::platform;

uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

/// The message: phase (0 latency, 1 throughput, 2 end), sequence, send time; padded to the size.
struct Head {
    uint32_t phase;
    uint32_t seq;
    uint64_t sentNs;
};

struct SubResult {
    double medianUs = 0, p99Us = 0;
    uint64_t received = 0;
    uint64_t lastNs = 0;
};

/// Median and 99th percentile of latencies in ns, as microseconds.
void Percentiles(std::vector<uint64_t>& v, double& med, double& p99) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    med = v[v.size() / 2] / 1000.0;
    p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)] / 1000.0;
}

void Report(int fd, std::vector<uint64_t>& lat, uint64_t received, uint64_t lastNs) {
    SubResult r;
    Percentiles(lat, r.medianUs, r.p99Us);
    r.received = received;
    r.lastNs = lastNs;
    ssize_t n = write(fd, &r, sizeof r);
    (void)n;
}

/// A broker subscriber: registers, subscribes, tells "ready" (one byte), reads until the end message.
int RunPxSubscriber(int fd) {
    if (!PX_RegisterClientEx("BENCHSUB", nullptr, PX_NO_THREAD, 0, 4u << 20, 0)) return 1;
    PX_SubscribeMessage(nullptr, "BENCHPUB", 0, "RAW~Bench", nullptr, 0, 0);
    (void)PX_HostName();
    char ready = 'R';
    if (write(fd, &ready, 1) != 1) return 1;
    std::vector<uint64_t> lat;
    std::vector<char> data(1 << 16);
    uint64_t received = 0, lastNs = 0;
    while (true) {
        uint32_t len = 0;
        if (!PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                               static_cast<uint32_t>(data.size()), &len)) {
            uint32_t e = pf::last_error();
            if (e == PX_E_NO_MESSAGE) {
                if (!PX_WaitForMessage(5000)) break;
                continue;
            }
            if (e == PX_E_FLOW_CONTROL) continue;
            break;
        }
        uint64_t now = NowNs();
        Head h;
        std::memcpy(&h, data.data(), sizeof h);
        if (h.phase == 2) break;
        if (h.phase == 0) lat.push_back(now - h.sentNs);
        if (h.phase == 1) {
            ++received;
            lastNs = now;
        }
    }
    Report(fd, lat, received, lastNs);
    PX_UnregisterClient();
    return 0;
}

int RunZmqSubscriber(int fd, const char* endpoint) {
    void* ctx = zmq_ctx_new();
    void* s = zmq_socket(ctx, ZMQ_SUB);
    int zero = 0;
    zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
    zmq_setsockopt(s, ZMQ_SUBSCRIBE, "", 0);
    if (zmq_connect(s, endpoint) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the subscription reaches the publisher
    char ready = 'R';
    if (write(fd, &ready, 1) != 1) return 1;
    std::vector<uint64_t> lat;
    std::vector<char> data(1 << 16);
    uint64_t received = 0, lastNs = 0;
    int timeout = 5000;
    zmq_setsockopt(s, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    while (true) {
        int n = zmq_recv(s, data.data(), data.size(), 0);
        if (n < static_cast<int>(sizeof(Head))) break;
        uint64_t now = NowNs();
        Head h;
        std::memcpy(&h, data.data(), sizeof h);
        if (h.phase == 2) break;
        if (h.phase == 0) lat.push_back(now - h.sentNs);
        if (h.phase == 1) {
            ++received;
            lastNs = now;
        }
    }
    Report(fd, lat, received, lastNs);
    zmq_close(s);
    zmq_ctx_term(ctx);
    return 0;
}

/// The floor's far side: waits for "ping", sets "pong", `rounds` times.
int RunEcho(const char* ping, const char* pong, int rounds) {
    auto a = pf::NamedEvent::open(ping);
    auto b = pf::NamedEvent::open(pong);
    if (!a || !b) return 1;
    for (int i = 0; i < rounds; ++i) {
        if (!a->wait(5000)) return 1;
        (void)b->set();
    }
    return 0;
}

pid_t Spawn(std::vector<std::string> args, int keepFd) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    (void)keepFd;
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

struct RunResult {
    double medianUs = 0, p99Us = 0, msgsPerSec = 0;
    uint64_t delivered = 0, expected = 0;
};

void Pace(uint64_t untilNs) {
    while (NowNs() < untilNs) {
    }
}

/// One run: `subs` subscriber processes, `size`-byte messages, over the broker or ZeroMQ.
RunResult RunOne(bool zmq, int subs, size_t size, int latencyMessages, int throughputMessages) {
    RunResult out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    std::string endpoint = "ipc:///tmp/px-bench-" + std::to_string(getpid()) + ".ipc";
    void* ctx = nullptr;
    void* pub = nullptr;
    if (zmq) {
        ctx = zmq_ctx_new();
        pub = zmq_socket(ctx, ZMQ_PUB);
        int zero = 0;
        zmq_setsockopt(pub, ZMQ_SNDHWM, &zero, sizeof zero);
        zmq_bind(pub, endpoint.c_str());
    } else {
        if (!PX_RegisterClient("BENCHPUB", nullptr, PX_NO_THREAD, 0)) {
            std::fprintf(stderr, "publisher registration failed: 0x%X\n", pf::last_error());
            return out;
        }
        PX_PublishMessage("RAW~Bench", nullptr, nullptr, 0);
    }
    std::vector<pid_t> kids;
    for (int i = 0; i < subs; ++i)
        kids.push_back(Spawn({"bench", zmq ? "sub-zmq" : "sub-px", std::to_string(fds[1]), endpoint}, fds[1]));
    for (int i = 0; i < subs; ++i) {
        char c;
        if (read(fds[0], &c, 1) != 1) break;
    }
    std::vector<char> msg(size, 'x');
    auto send = [&](uint32_t phase, uint32_t seq) {
        Head h{phase, seq, NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        if (zmq)
            zmq_send(pub, msg.data(), msg.size(), 0);
        else
            PX_SendMessage("RAW~Bench", nullptr, msg.data(), static_cast<uint32_t>(msg.size()));
    };
    // Latency: one message every 200 microseconds.
    for (int i = 0; i < latencyMessages; ++i) {
        uint64_t next = NowNs() + 200000;
        send(0, static_cast<uint32_t>(i));
        Pace(next);
    }
    // Throughput: back to back.
    uint64_t start = NowNs();
    for (int i = 0; i < throughputMessages; ++i) send(1, static_cast<uint32_t>(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send(2, 0);
    std::vector<double> meds, p99s;
    uint64_t last = start;
    for (int i = 0; i < subs; ++i) {
        SubResult r;
        if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
        meds.push_back(r.medianUs);
        p99s.push_back(r.p99Us);
        out.delivered += r.received;
        last = std::max(last, r.lastNs);
    }
    for (pid_t k : kids) waitpid(k, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    if (!meds.empty()) {
        std::sort(meds.begin(), meds.end());
        std::sort(p99s.begin(), p99s.end());
        out.medianUs = meds[meds.size() / 2];
        out.p99Us = p99s.back();
    }
    out.expected = static_cast<uint64_t>(throughputMessages) * subs;
    double secs = (last - start) / 1e9;
    out.msgsPerSec = secs > 0 ? out.delivered / secs : 0;
    if (zmq) {
        zmq_close(pub);
        zmq_ctx_term(ctx);
        std::filesystem::remove("/tmp/px-bench-" + std::to_string(getpid()) + ".ipc");
    } else {
        PX_UnregisterClient();
        // The broker leaves after its last client; wait for it before the next run.
        for (int i = 0; i < 300 && pf::NamedEvent::exists("PX-Running"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

/// The floor: half the round trip of a named-event wake between two processes.
void Floor(int rounds, double& med, double& p99) {
    std::string ping = "bench-ping-" + std::to_string(getpid()), pong = "bench-pong-" + std::to_string(getpid());
    auto a = pf::NamedEvent::create(ping, pf::OpenMode::CreateOnly, pf::ResetMode::Auto, false);
    auto b = pf::NamedEvent::create(pong, pf::OpenMode::CreateOnly, pf::ResetMode::Auto, false);
    if (!a || !b) return;
    pid_t kid = Spawn({"bench", "echo", ping, pong, std::to_string(rounds)}, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint64_t> half;
    for (int i = 0; i < rounds; ++i) {
        uint64_t t0 = NowNs();
        (void)a->set();
        if (!b->wait(5000)) break;
        half.push_back((NowNs() - t0) / 2);
    }
    waitpid(kid, nullptr, 0);
    Percentiles(half, med, p99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "sub-px") == 0) return RunPxSubscriber(std::atoi(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "sub-zmq") == 0) return RunZmqSubscriber(std::atoi(argv[2]), argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "echo") == 0) return RunEcho(argv[2], argv[3], std::atoi(argv[4]));
    int latencyMessages = argc > 1 ? std::atoi(argv[1]) : 2000;
    int throughputMessages = argc > 2 ? std::atoi(argv[2]) : 20000;

    // A private object root and key store with a local-only broker.
    std::string dir = "/tmp/px-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/obj");
    std::filesystem::permissions(dir + "/obj", std::filesystem::perms::owner_all);
    setenv(orvek::settings::kObjectRoot, (dir + "/obj").c_str(), 1);
    setenv(orvek::settings::kKeyStoreRoot, (dir + "/keys").c_str(), 1);
    setenv("ORVEK_TIME_AUTOSTART", "0", 1);
    (void)orvek::KeyStore(dir + "/keys").set_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "LocalOnly", 1);

    double floorMed = 0, floorP99 = 0;
    Floor(5000, floorMed, floorP99);
    std::printf("floor (named-event wake, one way): median %.1f us, p99 %.1f us\n\n", floorMed, floorP99);
    std::printf("%-6s %-5s %-5s %10s %10s %12s %9s %8s %8s\n", "size", "subs", "via", "median us", "p99 us",
                "msgs/s", "lost %", "med/floor", "p99/floor");
    for (size_t size : {size_t{64}, size_t{4096}}) {
        for (int subs : {1, 8}) {
            RunResult px = RunOne(false, subs, size, latencyMessages, throughputMessages);
            RunResult zq = RunOne(true, subs, size, latencyMessages, throughputMessages);
            for (auto* r : {&px, &zq}) {
                double lost = r->expected ? 100.0 * (1.0 - double(r->delivered) / double(r->expected)) : 0;
                std::printf("%-6zu %-5d %-5s %10.1f %10.1f %12.0f %9.2f %8.2f %8.2f\n", size, subs,
                            r == &px ? "PX" : "zmq", r->medianUs, r->p99Us, r->msgsPerSec, lost,
                            floorMed > 0 ? r->medianUs / floorMed : 0, floorP99 > 0 ? r->p99Us / floorP99 : 0);
            }
            std::printf("%-6zu %-5d PX/zmq throughput %.2f, latency %.2f\n", size, subs,
                        zq.msgsPerSec > 0 ? px.msgsPerSec / zq.msgsPerSec : 0,
                        zq.medianUs > 0 ? px.medianUs / zq.medianUs : 0);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
