// Section rtt: round trips with one message in flight over the broker, in two client shapes,
// beside a named-event ping-pong, a pipe ping-pong, a ZeroMQ ipc pair and a three-process futex
// relay (the hops of a brokered round trip at the machine's floor), in interleaved blocks.
#include <fcntl.h>
#include <zmq.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "platform/named_event.hpp"
#include "../common/wake_floor.hpp"
#include "platform/wait.hpp"
#include "px_bench.hpp"

namespace pxbench {

namespace pf = orvek::platform;
using orvek::bench::CpuNs;
using orvek::bench::NowNs;
using orvek::bench::Percentiles;
using orvek::bench::Stats;

namespace {

// Round trips in one block of each series; with the default 20 blocks a series makes 4,000. The PX
// driver gets this count in its command and the other series loop over it themselves, so the rows
// rest on equal numbers of attempts.
constexpr int kPerBlock = 200;
constexpr uint32_t kMiB = 1u << 20;

/// One PX pair: the driver (near side, tells the times) and the echo.
struct PxPair {
    // Goes into the failure texts of Start, so it is set before Start is called.
    std::string label;
    Child driver, echo;
    // Starts the echo under name `b` and waits for its "R" before starting the driver under name
    // `a`. The driver sends first, so the echo's subscription has to be in place by then. Each
    // side is given the other's name as its peer.
    bool Start(const std::string& a, const std::string& b, uint32_t ring, uint32_t waitMs) {
        const std::string r = std::to_string(ring), w = std::to_string(waitMs);
        if (!echo.Start({"rt-echo", b, r, w, a})) return false;
        if (const std::string l = echo.Line(); l != "R") {
            Fail(label + ": the echo did not come up: " + (l.empty() ? "no answer" : l));
            return false;
        }
        if (!driver.Start({"rt-driver", a, r, w, b}, {}, true)) return false;
        if (const std::string l = driver.Line(); l != "R") {
            Fail(label + ": the driver did not come up: " + (l.empty() ? "no answer" : l));
            return false;
        }
        return true;
    }
    /// One block; the times in microseconds; false when the driver did not answer.
    bool Block(size_t size, std::vector<double>& us, int& lost) {
        if (!driver.Send("b " + std::to_string(size) + " " + std::to_string(kPerBlock))) return false;
        // The driver gives each round trip up after 10 s, so a block in which all 200 are lost
        // takes about 2,000,000 ms. The extra 10,000 ms leaves time for the line itself; a shorter
        // limit would take a slow block for a dead driver.
        const std::string l = driver.LineWithin(kPerBlock * 10000 + 10000);
        std::istringstream in(l);
        std::string tag;
        int blockLost = 0;
        in >> tag >> blockLost;
        // An empty or foreign line leaves the tag different from "T". Neither `us` nor `lost` has
        // been touched at this point, so the caller can charge the whole block as lost without
        // counting anything twice.
        if (tag != "T") return false;
        lost += blockLost;
        for (uint64_t ns; in >> ns;) us.push_back(static_cast<double>(ns) / 1e3);
        return true;
    }
    // The driver goes first: at the end of its input it sends the phase 1 message, and that
    // message is what ends the echo's loop. An echo that waits without end would otherwise have no
    // reason to leave.
    void Finish() {
        driver.Finish(5000);
        echo.Finish(5000);
    }
};

// What one row of the table gathers over all blocks. `us` holds answered round trips only, while
// `cpuNs` covers whole blocks, so the CPU spent on lost trips is spread over the answered ones.
struct Series {
    std::string label;
    size_t size = 0;
    std::vector<double> us;
    uint64_t cpuNs = 0;
    uint64_t brokerNs = 0;  ///< of cpuNs, the broker's
    int lost = 0;
    Stats st;
};

}  // namespace

// Starts every partner, runs the blocks in rotation, then prints the table, the verdicts and ends
// the partners. With `pxOnly` the reference partners are still started, but their steps are not
// run, their rows are not printed and only the loss goal is judged.
void SectionRtt(bool pxOnly) {
    // ORVEK_BENCH_RTT_BLOCKS lengthens the broker-only run (rtt-px) for profiling.
    const char* blocks = pxOnly ? std::getenv("ORVEK_BENCH_RTT_BLOCKS") : nullptr;
    // Text that is not a number becomes 0 in atoi and is raised to 1, so at least one block runs.
    const int kBlocks = blocks ? std::max(1, std::atoi(blocks)) : 20;
    const bool loaded = g_loadProcesses > 0;
    const std::string quiet = QuietNote();  // the machine as the section begins
    std::printf(
        "\n== Round trip with one message in flight (PX: four hops through the broker), %d blocks of %d of\n"
        "   each series in turn\n",
        kBlocks, kPerBlock);
    std::printf(
        "PX \"app\": both sides PX_RegisterClientEx(name, nullptr, PX_NO_THREAD, 0, 1 MiB, 1 MiB), publish\n"
        "   their own key, subscribe to the other's; receive, on \"no message\" PX_WaitForMessage(5000) and\n"
        "   again, on a message send one of the same size\n"
        "PX \"own\": the project's own pair: default rings, waits without end\n");
    std::printf("%s\n", LoadNote().c_str());

    // The references run at the references' nice; the PX clients raise their own.
    SetNice(g_refNice);
    PxPair app, own;
    app.label = "PX app";
    own.label = "PX own";
    // In each call the first name is the driver's and the second the echo's. A ring of 0 asks for
    // the default size; "app" wakes from its wait after 5,000 ms to look again, "own" does not.
    if (!app.Start("RTA", "RTB", kMiB, 5000) || !own.Start("PING", "PONG", 0, pf::kInfinite)) {
        Fail("rtt: the PX pairs could not start");
        app.Finish();
        own.Finish();
        Unregister();
        return;
    }
    // Asked for once both pairs have registered, and kept for all CPU readings of the section.
    const pid_t broker = BrokerPid();
    // Named events.
    const std::string ping = "bench-ping-" + std::to_string(getpid()), pong = ping + "-pong";
    // Both events exist before the partner starts, because it only opens them. Auto reset makes
    // one wait consume one set; an event that stayed signalled would let the next round trip
    // return without its partner. The process id in the name keeps concurrent runs apart, which
    // CreateOnly needs.
    auto evA = pf::NamedEvent::create(ping, pf::OpenMode::CreateOnly, pf::ResetMode::Auto, false);
    auto evB = pf::NamedEvent::create(pong, pf::OpenMode::CreateOnly, pf::ResetMode::Auto, false);
    Child ev;
    if (!evA || !evB || !ev.Start({"echo-event", ping, pong}, {}, true) || ev.Line() != "R") {
        Fail("rtt: the named-event partner could not start");
        return;
    }
    // Pipes, one pair per size: 4 in, 5 out in the child.
    struct PipePair {
        int to = -1, from = -1;
        Child child;
    } pipes[2];
    const size_t sizes[2] = {64, 4096};
    // The echo reads a fixed number of bytes before it answers, so each size needs a child of its
    // own: a 64-byte message to the 4,096-byte echo would leave it waiting for more.
    for (int i = 0; i < 2; ++i) {
        int toChild[2], fromChild[2];
        // Close-on-exec keeps these ends out of the other children. A stray copy of the writing
        // end would keep the echo from seeing the end of its input when this process closes its
        // own; the child gets its two ends as 4 and 5.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0 ||
            !pipes[i].child.Start({"echo-pipe", std::to_string(sizes[i])}, {{toChild[0], 4}, {fromChild[1], 5}}) ||
            pipes[i].child.Line() != "R") {
            Fail("rtt: the pipe partner could not start");
            return;
        }
        pipes[i].to = toChild[1];
        pipes[i].from = fromChild[0];
    }
    // A ZeroMQ pair over ipc.
    const std::string endpoint = "ipc:///tmp/px-bench-rt-" + std::to_string(getpid()) + ".ipc";
    void* ctx = zmq_ctx_new();
    void* zs = zmq_socket(ctx, ZMQ_PAIR);
    Child zq;
    if (zmq_bind(zs, endpoint.c_str()) != 0 || !zq.Start({"echo-zmq", endpoint}) || zq.Line() != "R") {
        Fail("rtt: the ZeroMQ partner could not start");
        return;
    }
    // The futex relay A -> B -> C -> B -> A: this process is A.
    orvek::bench::Relay relay;
    if (!relay.Start()) {
        Fail("rtt: the futex relay could not start");
        return;
    }
    std::printf("nice: broker %d, PX clients %d, references %d\n", NiceOf(broker), NiceOf(app.driver.pid),
                NiceOf(zq.pid));

    // Shared by the reference series, which run one after the other; 64 KiB is well above the
    // largest size of 4,096 bytes.
    std::vector<char> msg(1 << 16, 'r'), back(1 << 16);
    std::vector<Series> series;
    // Hands back an index, not a reference, since a later push_back may move the elements.
    auto add = [&](const std::string& label, size_t size) {
        series.push_back({label, size, {}, 0, 0, 0, {}});
        return series.size() - 1;
    };
    // The order here is the order of the rows. The labels matter too: a broker-only run picks its
    // rows by the prefix "PX". Size 0 marks a series without a payload and prints as "-".
    const size_t sApp64 = add("PX app", 64), sApp4k = add("PX app", 4096), sOwn64 = add("PX own", 64),
                 sOwn4k = add("PX own", 4096), sEvent = add("named event", 0), sPipe64 = add("pipe", 64),
                 sPipe4k = add("pipe", 4096), sZmq64 = add("zmq ipc", 64), sZmq4k = add("zmq ipc", 4096),
                 sRelay64 = add("futex relay", 64);
    // Times taken in this process for the references.
    auto local = [&](Series& s, pid_t other, const std::function<bool(size_t)>& one) {
        // CPU is read around the whole block and not around each trip, so the readings stay out of
        // the measured times.
        const uint64_t c0 = CpuNs(getpid()) + CpuNs(other);
        for (int i = 0; i < kPerBlock; ++i) {
            const uint64_t t0 = NowNs();
            if (!one(s.size)) {
                // A failed trip adds no time, so the percentiles describe completed trips only.
                ++s.lost;
                continue;
            }
            s.us.push_back(static_cast<double>(NowNs() - t0) / 1e3);
        }
        s.cpuNs += CpuNs(getpid()) + CpuNs(other) - c0;
    };
    auto viaEvent = [&](size_t) {
        (void)evA->set();
        const auto w = evB->wait(10000);
        return w && *w == pf::WaitStatus::Signalled;
    };
    auto viaPipe = [&](size_t size) {
        PipePair& p = pipes[size == 64 ? 0 : 1];
        if (write(p.to, msg.data(), size) != static_cast<ssize_t>(size)) return false;
        // A read from a pipe may return fewer bytes than asked for, so the trip ends only when the
        // whole message is back.
        size_t got = 0;
        while (got < size) {
            ssize_t n = read(p.from, back.data() + got, size - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    };
    auto viaZmq = [&](size_t size) {
        // The phase has to be 0 here, as the echo leaves at phase 1 instead of answering.
        Head h{0, 0, NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        zmq_send(zs, msg.data(), size, 0);
        return zmq_recv(zs, back.data(), back.size(), 0) > 0;
    };
    auto px = [&](Series& s, PxPair& pair) {
        // `c0` contains `b0`, so `cpuNs` takes in the broker and `brokerNs` its part alone. If the
        // clients go from 200 to 250 and the broker from 100 to 130, `c0` is 300, `cpuNs` grows by
        // 250 + 130 - 300 = 80 and `brokerNs` by 30.
        const uint64_t b0 = CpuNs(broker), c0 = CpuNs(pair.driver.pid) + CpuNs(pair.echo.pid) + b0;
        if (!pair.Block(s.size, s.us, s.lost)) s.lost += kPerBlock;
        const uint64_t b1 = CpuNs(broker);
        s.cpuNs += CpuNs(pair.driver.pid) + CpuNs(pair.echo.pid) + b1 - c0;
        s.brokerNs += b1 - b0;
    };
    auto viaRelay = [&](Series& s) {
        // The relay runs in three processes, so all three are summed, to compare with driver, echo
        // and broker.
        const uint64_t c0 = CpuNs(getpid()) + CpuNs(relay.PidB()) + CpuNs(relay.PidC());
        for (int i = 0; i < kPerBlock; ++i) {
            const uint64_t t0 = NowNs();
            (void)relay.Once(msg.data(), s.size);
            s.us.push_back(static_cast<double>(NowNs() - t0) / 1e3);
        }
        s.cpuNs += CpuNs(getpid()) + CpuNs(relay.PidB()) + CpuNs(relay.PidC()) - c0;
    };
    // The four PX steps have to stay in front: a broker-only run takes just the first four.
    const std::vector<std::function<void()>> steps = {
        [&] { px(series[sApp64], app); },
        [&] { px(series[sApp4k], app); },
        [&] { px(series[sOwn64], own); },
        [&] { px(series[sOwn4k], own); },
        [&] { local(series[sEvent], ev.pid, viaEvent); },
        [&] { local(series[sPipe64], pipes[0].child.pid, viaPipe); },
        [&] { local(series[sPipe4k], pipes[1].child.pid, viaPipe); },
        [&] { local(series[sZmq64], zq.pid, viaZmq); },
        [&] { local(series[sZmq4k], zq.pid, viaZmq); },
        [&] { viaRelay(series[sRelay64]); },
    };
    // Each cycle begins one step further on, so that no series always follows the same one.
    const size_t stepCount = pxOnly ? 4 : steps.size();  // the PX steps come first
    // With 10 steps, block 3 runs 3 to 9 and then 0, 1, 2; over 20 blocks each step opens two of
    // them.
    for (int b = 0; b < kBlocks; ++b)
        for (size_t i = 0; i < stepCount; ++i) steps[(i + static_cast<size_t>(b)) % stepCount]();

    std::printf("%-12s %-6s %10s %9s %9s %9s %12s %7s\n", "via", "size", "median us", "p10 us", "p90 us", "p99 us",
                "cpu us/rt", "lost");
    int lostAll = 0;
    for (auto& s : series) {
        if (pxOnly && s.label.rfind("PX", 0) != 0) continue;
        s.st = Percentiles(s.us);
        lostAll += s.lost;
        std::printf("%-12s %-6s %10.1f %9.1f %9.1f %9.1f %12.1f %7d\n", s.label.c_str(),
                    s.size ? std::to_string(s.size).c_str() : "-", s.st.median, s.st.p10, s.st.p90, s.st.p99,
                    s.us.empty() ? 0.0 : static_cast<double>(s.cpuNs) / 1e3 / static_cast<double>(s.us.size()), s.lost);
    }
    const double event = series[sEvent].st.median;
    // A missing denominator gives 0 instead of a division by zero. As 0 would meet any "at most"
    // goal, `complete` below also asks for a positive event median.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    // Nanoseconds per answered trip. The unit cancels in ratios; where microseconds are wanted the
    // caller divides by 1e3.
    auto cpu = [](const Series& x) {
        return x.us.empty() ? 0.0 : static_cast<double>(x.cpuNs) / static_cast<double>(x.us.size());
    };
    const double app64 = series[sApp64].st.median, app4k = series[sApp4k].st.median;
    const double own64 = series[sOwn64].st.median, own4k = series[sOwn4k].st.median;
    const double eventCpu = cpu(series[sEvent]);
    // One lost trip in any series, references included, withholds the verdicts that go through
    // `judged`.
    const bool complete = lostAll == 0 && event > 0;
    // What each goal is judged on: the quiet goals on a quiet machine and beside --load alike
    // (each line says which it was), the goal against ZeroMQ only under load.
    const std::string machine = loaded ? "  [judged beside " + std::to_string(g_loadProcesses) +
                                             " busy processes at nice " + std::to_string(g_refNice) + "]"
                                : quiet.empty() ? "  [judged on a quiet machine]"
                                                : quiet;
    auto judged = [&](bool ok) { return complete ? Verdict(ok) : "not judged: round trips were lost"; };
    std::printf("round trips lost or failed: %d (goal 0: %s)\n", lostAll, Verdict(lostAll == 0));
    if (lostAll > 0) Fail("rtt: round trips were lost");
    if (pxOnly) {
        std::printf("(PX only, for profiling: no references, no verdicts)\n");
    } else {
        std::printf("PX app 64 B median / PX app 4 KiB median %.2f (goal <= 1.2: %s)\n", ratio(app64, app4k),
                    judged(ratio(app64, app4k) <= 1.2));
        std::printf("PX app / named event, median: 64 B %.2f, 4 KiB %.2f (goal both <= 2.5: %s)%s\n",
                    ratio(app64, event), ratio(app4k, event),
                    judged(ratio(app64, event) <= 2.5 && ratio(app4k, event) <= 2.5), machine.c_str());
        const double cpu64 = ratio(cpu(series[sApp64]), eventCpu), cpu4k = ratio(cpu(series[sApp4k]), eventCpu);
        std::printf("PX app / named event, CPU per round trip: 64 B %.2f, 4 KiB %.2f (goal both <= 3: %s)%s\n", cpu64,
                    cpu4k, judged(cpu64 <= 3 && cpu4k <= 3), machine.c_str());
        // All four share one denominator, so this is the slowest PX row: medians of 20, 24, 22 and
        // 30 us over an event of 10 us give 3.0.
        const double worst =
            std::max({ratio(app64, event), ratio(app4k, event), ratio(own64, event), ratio(own4k, event)});
        std::printf("PX / named event, worst of the four PX rows %.2f (goal <= 4: %s)%s\n", worst, judged(worst <= 4),
                    machine.c_str());
        const double z64 = series[sZmq64].st.median, z4k = series[sZmq4k].st.median;
        const bool belowZmq = app64 <= z64 && app4k <= z4k && own64 <= z64 && own4k <= z4k;
        std::printf(
            "PX / zmq ipc: app 64 B %.2f, app 4 KiB %.2f, own 64 B %.2f, own 4 KiB %.2f (goal all <= 1 under load: "
            "%s)\n",
            ratio(app64, z64), ratio(app4k, z4k), ratio(own64, z64), ratio(own4k, z4k),
            loaded ? judged(belowZmq) : "not judged, no background load in this run; give --load");
        // Microseconds per answered trip; inside this block the name hides the process id
        // `broker`.
        auto broker = [](const Series& x) {
            return x.us.empty() ? 0.0 : static_cast<double>(x.brokerNs) / 1e3 / static_cast<double>(x.us.size());
        };
        std::printf(
            "PX CPU us per round trip, the broker's of it: app 64 B %.1f, app 4 KiB %.1f, own 64 B %.1f, own "
            "4 KiB %.1f\n",
            broker(series[sApp64]), broker(series[sApp4k]), broker(series[sOwn64]), broker(series[sOwn4k]));
        // The floor: the relay makes the hops of a brokered round trip with the cheapest wake.
        const Series& rl = series[sRelay64];
        const double relayMedian = rl.st.median, relayCpu = cpu(rl) / 1e3;
        const double appCpu = cpu(series[sApp64]) / 1e3;
        // 0 stands for "no goal" on more than two CPUs. The limits are repeated as text just
        // below, so both places change together.
        const double floorGoal = g_cpus == 1 ? 2.0 : g_cpus == 2 ? 1.5 : 0;
        const std::string floorJudged =
            floorGoal == 0 ? std::string("goal set for one and two CPUs only")
                           : "goal both <= " + std::string(g_cpus == 1 ? "2" : "1.5") + ": " +
                                 judged(ratio(app64, relayMedian) <= floorGoal && ratio(appCpu, relayCpu) <= floorGoal);
        std::printf("PX app 64 B / futex relay: median %.2f, CPU per round trip %.2f (%s)%s\n",
                    ratio(app64, relayMedian), ratio(appCpu, relayCpu), floorJudged.c_str(),
                    floorGoal != 0 && g_cpus == 2 ? machine.c_str() : "");
        std::printf("PX app 64 B, the broker's CPU per round trip / the relay's whole CPU per round trip %.2f (goal <= 1: %s)\n",
                    ratio(broker(series[sApp64]), relayCpu), judged(ratio(broker(series[sApp64]), relayCpu) <= 1));
        std::printf("PX p99 / median: app 64 B %.2f, app 4 KiB %.2f, own 64 B %.2f, own 4 KiB %.2f\n",
                    ratio(series[sApp64].st.p99, app64), ratio(series[sApp4k].st.p99, app4k),
                    ratio(series[sOwn64].st.p99, own64), ratio(series[sOwn4k].st.p99, own4k));
    }
    std::printf("%s\n", LoadNote().c_str());

    app.Finish();
    own.Finish();
    relay.Finish();
    ev.Finish(2000);
    // Closing `to` ends the child's input, which is how it leaves, so it comes before the wait in
    // Finish.
    for (auto& p : pipes) {
        close(p.to);
        close(p.from);
        p.child.Finish(2000);
    }
    // Phase 1 ends the ZeroMQ echo's loop, so it is sent while the socket is still open and before
    // the child is waited for.
    Head end{1, 0, 0};
    std::memcpy(msg.data(), &end, sizeof end);
    zmq_send(zs, msg.data(), 64, 0);
    zq.Finish(2000);
    zmq_close(zs);
    zmq_ctx_term(ctx);
    std::error_code ignored;
    // The socket file may be gone already, so the error is dropped.
    std::filesystem::remove("/tmp/px-bench-rt-" + std::to_string(getpid()) + ".ipc", ignored);
    if (!WaitBrokerGone()) std::printf("(the broker stayed 20 s after its last client left)\n");
}

}  // namespace pxbench
