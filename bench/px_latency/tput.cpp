// Sections tput, paced and one: one publisher to several subscribers, over the broker beside
// ZeroMQ ipc PUB/SUB with its default queue limit and without one; sent and delivered rates and
// every loss, told by a notice or not.
#include <zmq.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "px_bench.hpp"

namespace pxbench {

namespace pf = orvek::platform;
using orvek::bench::Median;
using orvek::bench::NowNs;

namespace {

// The order matters: SectionThroughput casts 0, 1 and 2 to this type and judges index 0 against
// index 2.
enum class Via { Px, ZmqLimit, ZmqNoLimit };

const char* ViaName(Via v) {
    switch (v) {
    case Via::Px: return "PX";
    case Via::ZmqLimit: return "zmq limit 1000";
    case Via::ZmqNoLimit: return "zmq no limit";
    }
    return "?";
}

// Spin keeps a core busy for exact times; Sleep gives the core up between messages.
enum class Pacing { Spin, Sleep };

// What one Throughput run measured. The defaults describe a run that never started, so an early
// return can hand it back as it is.
struct RunResult {
    bool started = false;  ///< its subscribers and publisher came up (else Fail said why)
    // Every subscriber gave its report; a run can be started and still not ok.
    bool ok = false;
    double sentPerSec = 0;       ///< messages the publisher sent per second
    double deliveredPerSec = 0;  ///< deliveries per second over all subscribers
    // Summed over all subscribers except sent, which counts each message once. A loss is told when
    // a notice reported it, otherwise untold.
    uint64_t sent = 0, delivered = 0, expected = 0, told = 0, untold = 0, notices = 0;
    double maxSendUs = 0;    ///< the longest single send
    uint64_t slowSends = 0;  ///< sends that took over 1 ms
    std::vector<SubReport> subs;
    std::string nices;  ///< the nice values of the parties' threads
};

/// One run: `subs` subscribers (a process each), `count` messages of `size` bytes, every
/// `paceNs` ns (0: back to back), over the broker (subscriber rings `ring`) or ZeroMQ.
RunResult Throughput(Via via, int subs, size_t size, int count, uint32_t ring, uint64_t paceNs,
                     Pacing pacing = Pacing::Spin) {
    RunResult out;
    const bool zmq = via != Via::Px;
    // The process id keeps two benchmarks running at once from sharing a socket file. The same
    // path is rebuilt when the file is removed at the end.
    const std::string endpoint = "ipc:///tmp/px-bench-tp-" + std::to_string(getpid()) + ".ipc";
    void* ctx = nullptr;
    void* pub = nullptr;
    std::vector<Child> kids;
    std::vector<int> lines;
    SetNice(g_refNice);
    if (zmq) {
        ctx = zmq_ctx_new();
        pub = zmq_socket(ctx, ZMQ_PUB);
        int zero = 0;
        // Zero means no limit in ZeroMQ. It has to be set before the bind, because the option
        // applies only to later binds and connects. ZmqLimit leaves the default in place.
        if (via == Via::ZmqNoLimit) zmq_setsockopt(pub, ZMQ_SNDHWM, &zero, sizeof zero);
        if (zmq_bind(pub, endpoint.c_str()) != 0) {
            Fail("ZeroMQ could not bind " + endpoint);
            return out;
        }
        kids.resize(static_cast<size_t>(subs));
        for (auto& k : kids) {
            // The number of report lines to expect from this child, used by EndAndCollect: one
            // here.
            lines.push_back(1);
            // ZeroMQ queues at both ends, so the child is told which limit to use as well.
            if (!k.Start({"sub-zmq", endpoint, "1", via == Via::ZmqLimit ? "limit" : "none"})) {
                Fail("a ZeroMQ subscriber could not be started");
                return out;
            }
        }
        // All children are started first and then awaited, so they come up in parallel. No message
        // may go out before this, since a PUB socket discards what has no connected subscriber and
        // that would look like loss.
        for (auto& k : kids)
            if (const std::string l = k.Line(); l != "R") {
                Fail("a ZeroMQ subscriber did not come up: " + (l.empty() ? std::string("no answer") : l));
                return out;
            }
    } else {
        // Subscribers come before the publisher here too, so that the first message already finds
        // them all.
        if (!StartPxSubscribers(kids, lines, subs, subs, ring, "s", 0)) return out;
        if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) return out;
        (void)PX_HostName();  // every subscription linked
    }
    out.started = true;
    // One buffer serves every message; only the head at its front is rewritten. The size must
    // therefore be at least that of Head.
    std::vector<char> msg(size, 'x');
    // Stamps the message with its phase, number and the time just before the send. True means the
    // call accepted it, not that it arrived: a PUB socket at its limit drops the message and still
    // reports success, so loss is counted at the subscribers.
    auto send = [&](uint32_t phase, uint32_t seq) {
        Head h{phase, seq, NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        if (zmq) return zmq_send(pub, msg.data(), msg.size(), 0) >= 0;
        return PX_SendMessage("RAW~Bench", nullptr, msg.data(), static_cast<uint32_t>(msg.size())) != 0;
    };
    // Read while all parties are alive, and before the clock starts so that the lookup costs the
    // run nothing.
    out.nices = (zmq ? std::string() : "broker " + ThreadNices(BrokerPid()) + "; ") + "publisher " +
                ThreadNices(getpid()) + "; a subscriber " + ThreadNices(kids.front().pid);
    const uint64_t start = NowNs();
    uint64_t longest = 0;
    for (int i = 0; i < count; ++i) {
        if (paceNs > 0) {
            // Due times count from the start, not from the previous send, so one late message does
            // not delay the rest and a stall is followed by a burst that catches up. At 5,000 ns,
            // message 1,000 is due 5 ms after the start.
            const uint64_t at = start + paceNs * static_cast<uint64_t>(i);
            if (pacing == Pacing::Sleep) orvek::bench::SleepUntil(at);
            else orvek::bench::SpinUntil(at);
        }
        // Taken after the pacing wait, so that only the send itself counts towards the longest and
        // the slow sends.
        const uint64_t t0 = NowNs();
        if (send(0, static_cast<uint32_t>(i))) ++out.sent;
        const uint64_t took = NowNs() - t0;
        longest = std::max(longest, took);
        if (took > 1000000) ++out.slowSends;
    }
    // Taken before the end message, so that collecting the reports does not lower the send rate.
    const uint64_t sendEnd = NowNs();
    std::vector<std::string> reports;
    // The end message has phase 1 and the number count, one past the last data message. It is not
    // added to sent.
    const bool all = EndAndCollect(
        kids, lines, [&] { send(1, static_cast<uint32_t>(count)); }, reports);
    // Becomes the latest arrival at any subscriber. Starting it at the start time makes the
    // delivered rate 0 when nothing arrived.
    uint64_t last = start;
    for (const auto& l : reports) {
        const SubReport r = ParseSubReport(l);
        out.subs.push_back(r);
        out.delivered += r.received;
        out.told += r.told;
        out.untold += r.untold;
        out.notices += r.notices;
        last = std::max(last, r.lastNs);
    }
    for (auto& k : kids) k.Finish(5000);
    // Based on the messages asked for, so a failed send counts as lost for every subscriber, and
    // so do the messages of one that gave no report.
    out.expected = static_cast<uint64_t>(count) * static_cast<uint64_t>(subs);
    out.sentPerSec = sendEnd > start ? static_cast<double>(out.sent) * 1e9 / static_cast<double>(sendEnd - start) : 0;
    // Runs until the last arrival, so time spent draining queues counts. 100,000 messages to 8
    // subscribers, all in within 2 s, give 400,000 per second.
    out.deliveredPerSec =
        last > start ? static_cast<double>(out.delivered) * 1e9 / static_cast<double>(last - start) : 0;
    out.maxSendUs = static_cast<double>(longest) / 1e3;
    out.ok = all;
    if (!all) Fail("a subscriber gave no report within 30 s of the end");
    if (zmq) {
        // Without this, ending the context could wait for messages still queued. The socket must
        // also be closed first, since zmq_ctx_term blocks while one is open.
        int linger = 0;
        zmq_setsockopt(pub, ZMQ_LINGER, &linger, sizeof linger);
        zmq_close(pub);
        zmq_ctx_term(ctx);
        // Takes the error instead of an exception, as the file may already be gone.
        std::error_code ignored;
        std::filesystem::remove("/tmp/px-bench-tp-" + std::to_string(getpid()) + ".ipc", ignored);
    } else {
        Unregister();
    }
    return out;
}

/// Loss over runs in percent.
double LostPercent(uint64_t delivered, uint64_t expected) {
    // 780,000 of 800,000 gives 2.5. Nothing expected counts as no loss, which also avoids dividing
    // by zero.
    return expected ? 100.0 * (1.0 - static_cast<double>(delivered) / static_cast<double>(expected)) : 0;
}

/// What a row says of runs that could not start ("" when every run started).
std::string NotStarted(int started, int runs) {
    if (started == runs) return {};
    if (started == 0) return "could not start (see NOT RUN / FAILED above)";
    return "only " + std::to_string(started) + " of " + std::to_string(runs) + " runs started";
}

/// Several runs of one way, summed (only those that started).
struct Runs {
    std::vector<double> sent, delivered;
    uint64_t got = 0, expected = 0, told = 0, untold = 0, notices = 0;
    int runs = 0, started = 0;
    bool ok = true;
    // A run that did not start still counts in runs and clears ok, but adds no rates or totals, so
    // it cannot pull a median down to zero.
    void Add(const RunResult& r) {
        ++runs;
        ok = ok && r.ok;
        if (!r.started) return;
        ++started;
        sent.push_back(r.sentPerSec);
        delivered.push_back(r.deliveredPerSec);
        got += r.delivered;
        expected += r.expected;
        told += r.told;
        untold += r.untold;
        notices += r.notices;
    }
    // Taken from the totals of all started runs, not as a mean of each run's percentage.
    double Lost() const { return LostPercent(got, expected); }
};

}  // namespace

void SectionThroughput() {
    std::printf(
        "\n== Throughput, one publisher at full rate: messages sent per second and deliveries per second\n"
        "   over all subscribers (medians of 3 runs, the three ways interleaved), loss over all 3 runs\n");
    std::printf("goal per row: PX delivered >= ZeroMQ without queue limit delivered, and no loss without its notice\n");
    std::printf("%s\n", LoadNote().c_str());
    std::printf("%-5s %-4s %-8s %-15s %12s %12s %8s %11s %8s\n", "size", "subs", "rings", "via", "sent msg/s",
                "delivered/s", "lost %", "with notice", "untold");
    for (size_t size : {size_t{64}, size_t{4096}}) {
        // Fewer of the large messages, which still move far more data: about 123 MB against 6.4 MB
        // per subscriber.
        const int count = size == 64 ? 100000 : 30000;
        for (int subs : {1, 8}) {
            // A ring of 0 asks for the default. Only PX uses the value; the ZeroMQ ways are run
            // again so that each row is compared with runs made at about the same time.
            for (uint32_t ring : {0u, 4u << 20}) {
                Runs runs[3];
                // The rounds are the outer loop, so a change in the machine's load falls on all
                // three ways rather than on one.
                for (int r = 0; r < 3; ++r)
                    for (int v = 0; v < 3; ++v)
                        runs[v].Add(Throughput(static_cast<Via>(v), subs, size, count, ring, 0));
                for (int v = 0; v < 3; ++v) {
                    const Runs& x = runs[v];
                    std::printf("%-5zu %-4d %-8s %-15s ", size, subs, ring ? "4 MiB" : "default",
                                ViaName(static_cast<Via>(v)));
                    // With no started run there are no rates to take a median of.
                    if (x.started == 0) {
                        std::printf("%s\n", NotStarted(0, x.runs).c_str());
                        continue;
                    }
                    std::printf("%12.0f %12.0f %8.2f %11llu %8llu%s%s\n", Median(x.sent), Median(x.delivered), x.Lost(),
                                static_cast<unsigned long long>(x.told), static_cast<unsigned long long>(x.untold),
                                x.started < x.runs ? "  " : "", NotStarted(x.started, x.runs).c_str());
                }
                // Two goals, each judged on its own: the delivered rate against ZeroMQ's without a
                // queue limit, and that every loss was told (a notice came).
                const bool compared = runs[0].ok && runs[2].ok && runs[0].started == 3 && runs[2].started == 3;
                const double ratio =
                    Median(runs[2].delivered) > 0 ? Median(runs[0].delivered) / Median(runs[2].delivered) : 0;
                // A ratio is printed in any case, but a verdict needs three complete runs on both
                // sides.
                const std::string rate = compared ? Verdict(ratio >= 1) : "not judged: not every run completed";
                // Depends on the PX runs alone, so a ZeroMQ failure does not keep it from being
                // judged.
                const std::string told = runs[0].ok && runs[0].started == 3 ? Verdict(runs[0].untold == 0)
                                                                            : "not judged: not every run completed";
                std::printf(
                    "  -> PX delivered / ZeroMQ no limit delivered %.2f (goal >= 1: %s); PX lost %.2f %%, %llu of "
                    "it untold (goal: no untold loss: %s)\n",
                    ratio, rate.c_str(), runs[0].Lost(), static_cast<unsigned long long>(runs[0].untold), told.c_str());
            }
        }
    }
    std::printf("\nPaced runs, 64 B, default rings, 0.5 s each (the rate asked beside the rate reached):\n");
    std::printf("%-11s %-4s %-15s %12s %8s %11s %8s\n", "asked/s", "subs", "via", "sent msg/s", "lost %", "with notice",
                "untold");
    for (int subs : {1, 8}) {
        for (int rate : {50000, 200000, 500000}) {
            for (Via v : {Via::Px, Via::ZmqLimit}) {
                // Half the rate is half a second of messages: 50,000/s gives 25,000 messages
                // 20,000 ns apart. Pacing stays at Spin, because at 500,000/s the gap is just
                // 2,000 ns, too short to sleep reliably.
                const RunResult r = Throughput(v, subs, 64, rate / 2, 0, 1000000000ull / static_cast<uint64_t>(rate));
                std::printf("%-11d %-4d %-15s ", rate, subs, ViaName(v));
                if (!r.started) {
                    std::printf("%s\n", NotStarted(0, 1).c_str());
                    continue;
                }
                std::printf("%12.0f %8.3f %11llu %8llu\n", r.sentPerSec, LostPercent(r.delivered, r.expected),
                            static_cast<unsigned long long>(r.told), static_cast<unsigned long long>(r.untold));
            }
        }
    }
    std::printf("%s\n", LoadNote().c_str());
}

// Runs PX and then ZeroMQ at the same fixed rate, and prints PX's subscribers one by one before
// comparing both ways by their worst subscriber. The rate must be above zero, as it divides.
void SectionPaced(int subs, int rate, int seconds) {
    const int count = rate * seconds;
    const uint64_t paceNs = 1000000000ull / static_cast<uint64_t>(rate);
    std::printf(
        "\n== Paced: %d subscribers on default rings that wait for every message (PX_WaitForMessage), one\n"
        "   publisher, %d messages/s of 64 B for %d s (%d messages), beside ZeroMQ ipc with its default limit\n",
        subs, rate, seconds, count);
    std::printf("goal: PX loses nothing %s\n", g_loadProcesses > 0
                                                   ? "under the background load below"
                                                   : "(no background load: give --load for a busy machine)");
    std::printf("%s\n", LoadNote().c_str());
    // Sleeping between messages leaves the core to the other parties, unlike the spinning used in
    // the full throughput table.
    const RunResult px = Throughput(Via::Px, subs, 64, count, 0, paceNs, Pacing::Sleep);
    // Read between the two runs, so that it reflects PX's run and not ZeroMQ's.
    const std::string loadAfterPx = orvek::bench::LoadAverage();
    const RunResult zq = Throughput(Via::ZmqLimit, subs, 64, count, 0, paceNs, Pacing::Sleep);
    if (!px.ok || !zq.ok) {
        Fail("paced: a run did not complete");
        return;
    }
    std::printf("%-4s %10s %8s %11s %8s %8s %10s %9s %9s\n", "sub", "received", "lost", "with notice", "untold",
                "notices", "median us", "p99 us", "max us");
    for (size_t i = 0; i < px.subs.size(); ++i) {
        const SubReport& s = px.subs[i];
        // Each subscriber should receive all count messages, so its loss is simply the difference.
        std::printf("%-4zu %10llu %8llu %11llu %8llu %8llu %10.1f %9.1f %9.1f%s\n", i + 1,
                    static_cast<unsigned long long>(s.received), static_cast<unsigned long long>(count - s.received),
                    static_cast<unsigned long long>(s.told), static_cast<unsigned long long>(s.untold),
                    static_cast<unsigned long long>(s.notices), s.medianUs, s.p99Us, s.maxUs,
                    s.ended ? "" : "  (its wait ran out before the end message)");
    }
    // Takes each column's maximum on its own, so the three figures may come from different
    // subscribers.
    auto worst = [](const RunResult& r) {
        SubReport w;
        for (const auto& s : r.subs) {
            w.medianUs = std::max(w.medianUs, s.medianUs);
            w.p99Us = std::max(w.p99Us, s.p99Us);
            w.maxUs = std::max(w.maxUs, s.maxUs);
        }
        return w;
    };
    const SubReport wp = worst(px), wz = worst(zq);
    std::printf("%-15s %12s %10s %8s %11s %8s %12s %10s %10s\n", "via", "sent msg/s", "longest ms", "lost",
                "with notice", "untold", "worst med us", "worst p99", "worst max");
    for (const auto* r : {&px, &zq}) {
        // The address tells which run this is, and so picks its worst figures and its name.
        const SubReport& w = r == &px ? wp : wz;
        std::printf("%-15s %12.0f %10.2f %8llu %11llu %8llu %12.1f %10.1f %10.1f\n", r == &px ? "PX" : "zmq limit 1000",
                    r->sentPerSec, r->maxSendUs / 1e3, static_cast<unsigned long long>(r->expected - r->delivered),
                    static_cast<unsigned long long>(r->told), static_cast<unsigned long long>(r->untold), w.medianUs,
                    w.p99Us, w.maxUs);
    }
    // Counted in deliveries, not messages: one message missed by 8 subscribers is 8 lost.
    const uint64_t lost = px.expected - px.delivered;
    std::printf(
        "PX lost %llu of %llu deliveries (%llu with notice, %llu untold; %llu notices), asked %d msg/s, "
        "sent %.0f (goal: none lost: %s)\n",
        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(px.expected),
        static_cast<unsigned long long>(px.told), static_cast<unsigned long long>(px.untold),
        static_cast<unsigned long long>(px.notices), rate, px.sentPerSec, Verdict(lost == 0));
    std::printf("ZeroMQ (limit 1000) lost %llu of %llu (untold: ZeroMQ tells of no loss)\n",
                static_cast<unsigned long long>(zq.expected - zq.delivered),
                static_cast<unsigned long long>(zq.expected));
    std::printf("nice values of the threads: PX: %s; ZeroMQ: %s\n", px.nices.c_str(), zq.nices.c_str());
    std::printf("load average after PX's run %s; %s\n", loadAfterPx.c_str(), LoadNote().c_str());
}

// Makes a single run from a text. "px:8:64:0:100000:50000" means 8 subscribers, 64 bytes, default
// rings and 100,000 messages, 20,000 ns apart.
void SectionOne(const std::string& spec) {
    // <px|zmq|zmqlimit>:<subscribers>:<size>:<ring>[:<messages>[:<rate>]]
    std::vector<std::string> f;
    std::stringstream in(spec);
    for (std::string x; std::getline(in, x, ':');) f.push_back(x);
    if (f.size() < 4) {
        Fail("one: needs <px|zmq|zmqlimit>:<subscribers>:<size>:<ring>[:<messages>[:<rate>]]");
        return;
    }
    // Both "zmq" and any other word select ZeroMQ without a limit.
    const Via via = f[0] == "px" ? Via::Px : f[0] == "zmqlimit" ? Via::ZmqLimit : Via::ZmqNoLimit;
    // Text that is not a number reads as 0 and is raised to one subscriber.
    const int subs = std::max(1, std::atoi(f[1].c_str()));
    const int count = f.size() > 4 ? std::atoi(f[4].c_str()) : 200000;
    const long rate = f.size() > 5 ? std::atol(f[5].c_str()) : 0;
    // No rate, or one of 0 or less, means back to back.
    const uint64_t paceNs = rate > 0 ? 1000000000ull / static_cast<uint64_t>(rate) : 0;
    const RunResult r = Throughput(via, subs, static_cast<size_t>(std::atol(f[2].c_str())), count,
                                   static_cast<uint32_t>(std::atol(f[3].c_str())), paceNs);
    // Throughput has already told the reason through Fail, so only the short form is printed.
    if (!r.started) {
        std::printf("%s %d subs: %s\n", ViaName(via), subs, NotStarted(0, 1).c_str());
        return;
    }
    std::printf(
        "%s %d subs: sent %.0f msgs/s, delivered %.0f/s, %llu of %llu (lost %.2f %%: %llu with notice, %llu "
        "untold), notices %llu\n",
        ViaName(via), subs, r.sentPerSec, r.deliveredPerSec, static_cast<unsigned long long>(r.delivered),
        static_cast<unsigned long long>(r.expected), LostPercent(r.delivered, r.expected),
        static_cast<unsigned long long>(r.told), static_cast<unsigned long long>(r.untold),
        static_cast<unsigned long long>(r.notices));
}

}  // namespace pxbench
