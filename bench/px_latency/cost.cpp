// Sections subs, idle, notify and calls: what a message costs the broker and its readers in CPU
// time and system calls, beside ZeroMQ and the bare cost of waking a sleeping thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zmq.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../common/wake_floor.hpp"
#include "px_bench.hpp"

// Drives the calling thread as PX publisher against subscribers in child processes and turns
// counter differences into a cost per message. The PX runs share one order: subscribers up first,
// then the publisher's registration, paced or unpaced sends, the end message that brings back
// delivery reports, and last the unregistration that lets the broker leave. CPU time is read just
// before and just after the sends, while system calls are counted by perf processes attached to
// the running ones. A cost counts towards a goal only together with the delivery tally, since a
// broker that drops messages would look cheap.
extern char** environ;

namespace pxbench {

namespace pf = orvek::platform;
using orvek::bench::CpuNs;
using orvek::bench::Median;
using orvek::bench::NowNs;
using orvek::bench::Slope;

namespace {

/// The CPU time of a set of processes, nanoseconds.
uint64_t CpuOf(const std::vector<Child>& kids) {
    // An empty set gives 0, which SectionIdle relies on when it asks for the broker's cost alone.
    uint64_t ns = 0;
    for (const auto& k : kids) ns += CpuNs(k.pid);
    return ns;
}

/// CPU time per published message in microseconds of the broker and of the subscribers, over
/// `count` messages of 64 B sent at a pace the subscribers keep up with (the subscriber
/// processes must be registered already, the publisher too); the messages are numbered on
/// from `seq`, so that the subscribers count every loss over all runs.
struct Cost {
    // Both are averages over one run, already divided by the message count.
    double brokerUs = 0, subscribersUs = 0;
};
// Takes the difference of two CPU readings and divides it by the count: 25,000,000 ns over 5,000
// messages is 25,000 us / 5,000 = 5 us. The sender's own CPU time, pacing included, is in neither
// figure. The broker's pid is looked up on entry, so the broker must be running by then and stay
// the same one throughout.
Cost CostPerMessage(int count, uint64_t paceNs, const std::vector<Child>& subs, uint32_t& seq) {
    const pid_t broker = BrokerPid();
    std::vector<char> msg(64, 'c');
    const uint64_t c0 = CpuNs(broker), s0 = CpuOf(subs);
    const uint64_t start = NowNs();
    for (int i = 0; i < count; ++i) {
        // The head fills the first 16 of the 64 bytes and the rest stays filler. Since seq is a
        // reference, the caller's counter ends as the number of messages sent so far, which is
        // what the end message must carry.
        Head h{0, seq++, NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        PX_SendMessage("RAW~Bench", nullptr, msg.data(), 64);
        // The deadline counts from the start of the run and not from the last send, so one late
        // send does not push back those after it. At a pace of 110,000 ns the second message is
        // due 110 us after the start and the third 220 us after it.
        orvek::bench::SpinUntil(start + paceNs * static_cast<uint64_t>(i + 1));
    }
    (void)PX_HostName();  // every message taken
    // The readers may still be working on the last messages; their CPU time has to be spent before
    // the second reading or it would be missing from the average.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Cost c;
    c.brokerUs = static_cast<double>(CpuNs(broker) - c0) / 1e3 / count;
    c.subscribersUs = static_cast<double>(CpuOf(subs) - s0) / 1e3 / count;
    return c;
}

/// Ends PX subscribers: the end message until all told; the sums of their reports.
struct Tally {
    // Sums over the reports of all subscriber threads, so one message delivered to 8 subscribers
    // counts 8 times in received.
    uint64_t received = 0, told = 0, untold = 0;
    // True only when every process gave as many reports as it has threads; otherwise the sums
    // cover just the reports that came.
    bool ok = false;
};
// Needs the publisher still registered, because the end goes out as an ordinary message from this
// thread; so call it before Unregister. Pass as sent the count of data messages, which is also the
// next unused sequence number. Afterwards kids is empty, so CPU times of the children must be read
// before.
Tally EndPxSubscribers(std::vector<Child>& kids, const std::vector<int>& lines, uint32_t sent) {
    std::vector<std::string> reports;
    Tally t;
    // EndAndCollect looks for reports first and sends the end again every 20 ms, so an end message
    // that is lost costs a delay and not the report.
    t.ok = EndAndCollect(
        kids, lines,
        [&] {
            // The end is the bare 16-byte head with phase 1, not a 64-byte message.
            Head end{1, sent, 0};
            PX_SendMessage("RAW~Bench", nullptr, &end, sizeof end);
        },
        reports);
    for (const auto& l : reports) {
        const SubReport r = ParseSubReport(l);
        t.received += r.received;
        t.told += r.told;
        t.untold += r.untold;
    }
    // The processes have to be gone before the caller unregisters, because the broker leaves only
    // after its last client.
    for (auto& k : kids) k.Finish(5000);
    kids.clear();
    if (!t.ok) Fail("a subscriber gave no report within 30 s of the end");
    return t;
}

std::string LossText(const Tally& t, uint64_t expected) {
    // Room for four numbers of 20 digits beside the fixed text, so the line is not cut short.
    char b[160];
    std::snprintf(b, sizeof b, "%llu of %llu delivered (%llu lost with notice, %llu untold)",
                  static_cast<unsigned long long>(t.received), static_cast<unsigned long long>(expected),
                  static_cast<unsigned long long>(t.told), static_cast<unsigned long long>(t.untold));
    return b;
}

}  // namespace

// Runs the same subscriber counts three times over: through PX, through ZeroMQ, and as bare wakes
// of sleeping threads. The cost at one count includes a fixed share per message; the slope over
// the counts leaves only what one more subscriber adds, and that is held against the goal.
void SectionSubscribers() {
    // Paced so that the broker has time to spare at every count, and with gaps beyond every
    // look before a sleep, so that every subscriber sleeps between messages and every message
    // wakes each of them.
    const int kCount = 5000, kRuns = 3;
    // These are the x values of every slope below. The result vectors get one entry per count in
    // this order, so a skipped count would pair costs with the wrong x.
    const std::vector<int> counts = {1, 2, 4, 8, 16, 32, 64};
    std::printf(
        "\n== CPU time per message by number of sleeping subscribers (64 B, %d runs of %d messages, one every\n"
        "   100 us + 10 us per subscriber; one process per subscriber up to 8, then 8 threads a process)\n",
        kRuns, kCount);
    std::printf(
        "goal: the broker's CPU per added sleeping subscriber at most 1 us; the floor, the waker's CPU per\n"
        "added sleeper, measured below in the same run\n");
    std::printf("%s\n", LoadNote().c_str());
    std::printf("%-5s %8s %14s %14s %8s  %s\n", "subs", "pace us", "broker us/msg", "subs us/msg", "busy %",
                "deliveries (lost with notice, untold)");
    std::vector<double> xs, broker, readers, zPub, zSubs;
    double busiest = 0;
    bool lossless = true;
    for (int subs : counts) {
        std::vector<Child> kids;
        std::vector<int> lines;
        // The registration in the previous turn changed this thread's nice value, and children
        // inherit it when they start.
        SetNice(g_refNice);
        // With 64 subscribers this makes 8 processes of 8 threads, on default rings, woken by
        // semaphore and reading without delay.
        if (!StartPxSubscribers(kids, lines, subs, std::min(subs, 8), 0, "s", 0)) return;
        if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) return;
        (void)PX_HostName();
        // 1 subscriber gives 110,000 ns between messages and 64 give 740,000 ns, so the gap grows
        // with the wakes that one message causes.
        const uint64_t paceNs = 100000 + 10000 * static_cast<uint64_t>(subs);
        std::vector<double> b, s;
        // Kept outside the runs so that numbering goes on from 0 to 14,999 over the three; a
        // restart at 0 would upset the subscribers' loss counts.
        uint32_t seq = 0;
        for (int r = 0; r < kRuns; ++r) {
            const Cost c = CostPerMessage(kCount, paceNs, kids, seq);
            b.push_back(c.brokerUs);
            s.push_back(c.subscribersUs);
        }
        const Tally t = EndPxSubscribers(kids, lines, seq);
        // Deliveries, not messages: 3 runs x 5,000 x 8 subscribers = 120,000.
        const uint64_t expected = static_cast<uint64_t>(kRuns) * kCount * static_cast<uint64_t>(subs);
        lossless = lossless && t.ok && t.received == expected;
        // The share of the message interval the broker spends computing: 37 us at a pace of
        // 740,000 ns is 100 x 37 x 1,000 / 740,000 = 5 %.
        const double busy = 100.0 * Median(b) * 1000.0 / static_cast<double>(paceNs);
        // One count near 100 % spoils the slope for the whole table, so the highest share is kept
        // for the verdict.
        busiest = std::max(busiest, busy);
        std::printf("%-5d %8.0f %14.2f %14.2f %8.1f  %llu of %llu (%llu, %llu)\n", subs, paceNs / 1000.0, Median(b),
                    Median(s), busy, static_cast<unsigned long long>(t.received),
                    static_cast<unsigned long long>(expected), static_cast<unsigned long long>(t.told),
                    static_cast<unsigned long long>(t.untold));
        xs.push_back(subs);
        broker.push_back(Median(b));
        readers.push_back(Median(s));
        // Waits for the broker to leave, so the next count starts with a fresh one; CostPerMessage
        // looks up its pid anew.
        Unregister();
    }
    // ZeroMQ beside: the publisher in a process of its own (its CPU includes its pacing sleep,
    // the same for every count), the subscribers each with a context of their own.
    std::printf(
        "ZeroMQ ipc PUB/SUB beside, the same pace (publisher process incl. its I/O thread and its pacing\n"
        "sleep, which is the same at every count):\n");
    std::printf("%-5s %16s %14s  %s\n", "subs", "publisher us/msg", "subs us/msg", "deliveries");
    SetNice(g_refNice);
    for (int subs : counts) {
        const std::string endpoint = "ipc:///tmp/px-bench-subs-" + std::to_string(getpid()) + ".ipc";
        const uint64_t paceNs = 100000 + 10000 * static_cast<uint64_t>(subs);
        Child pub;
        // The publisher must have answered before a subscriber starts, and it sends nothing
        // measured until it gets its "g" below.
        if (!pub.Start({"pub-zmq", endpoint, std::to_string(kCount), std::to_string(paceNs)}, {}, true) ||
            pub.Line() != "R") {
            Fail("subs: the ZeroMQ publisher did not come up");
            return;
        }
        const int procs = std::min(subs, 8);
        std::vector<Child> kids(static_cast<size_t>(procs));
        std::vector<int> lines;
        for (int p = 0; p < procs; ++p) {
            // The same split as in StartPxSubscribers: the remainder goes to the first processes,
            // so 10 threads over 4 processes would be 3, 3, 2 and 2.
            const int threads = subs / procs + (p < subs % procs ? 1 : 0);
            lines.push_back(threads);
            // Only the word "limit" switches the queue limit on in the child; "none" runs without
            // it.
            kids[static_cast<size_t>(p)].Start({"sub-zmq", endpoint, std::to_string(threads), "none"});
        }
        bool up = true;
        // Once one answer is wrong the rest are no longer waited for.
        for (auto& k : kids) up = up && k.Line() == "R";
        if (!up) {
            Fail("subs: a ZeroMQ subscriber did not come up");
            return;
        }
        // Read after all have come up and before the start signal, so that start-up and connecting
        // are not charged to the messages.
        const uint64_t p0 = CpuNs(pub.pid), s0 = CpuOf(kids);
        pub.Send("g");
        // The planned sending time in milliseconds plus 30 s of slack: for 64 subscribers 740,000
        // x 5,000 / 1,000,000 = 3,700, so 33,700 ms.
        if (pub.LineWithin(static_cast<int>(paceNs * kCount / 1000000) + 30000) != "S") {
            Fail("subs: the ZeroMQ publisher did not finish");
            return;
        }
        // The same grace as in CostPerMessage, so that both sides of the comparison are read
        // alike.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double pubUs = static_cast<double>(CpuNs(pub.pid) - p0) / 1e3 / kCount;
        const double subUs = static_cast<double>(CpuOf(kids) - s0) / 1e3 / kCount;
        pub.Send("e");  // the end, now that the subscribers' CPU time is read
        std::vector<std::string> reports;
        // The send step is empty because the publisher process sends the end by itself; this call
        // only polls for the reports.
        const bool all = EndAndCollect(
            kids, lines, [] {}, reports);
        uint64_t received = 0;
        for (const auto& l : reports) received += ParseSubReport(l).received;
        for (auto& k : kids) k.Finish(5000);
        pub.Finish(5000);
        // With an error code the removal does not throw when the socket file is already gone.
        std::error_code ignored;
        std::filesystem::remove("/tmp/px-bench-subs-" + std::to_string(getpid()) + ".ipc", ignored);
        // The row is still printed with the reports that came, but the run is marked failed.
        if (!all) Fail("subs: a ZeroMQ subscriber gave no report");
        std::printf("%-5d %16.2f %14.2f  %llu of %llu\n", subs, pubUs, subUs, static_cast<unsigned long long>(received),
                    static_cast<unsigned long long>(kCount) * static_cast<unsigned long long>(subs));
        zPub.push_back(pubUs);
        zSubs.push_back(subUs);
    }
    // Uses the same counts and the same run, so machine load touches the floor much as it touches
    // the tables.
    const orvek::bench::WakeFloor floor = orvek::bench::MeasureWakeFloor(1000, counts);
    if (!floor.ok) Fail("subs: a sleeper of the wake floor did not answer");
    // The rise in cost per added subscriber: medians on a line from 5 us at 1 subscriber to 36.5
    // us at 64 give 31.5 / 63 = 0.5 us.
    const double slope = Slope(xs, broker);
    std::printf(
        "per added sleeping subscriber: broker %.2f us, PX subscribers %.2f us; ZeroMQ publisher %.2f us, "
        "ZeroMQ subscribers %.2f us\n",
        slope, Slope(xs, readers), Slope(xs, zPub), Slope(xs, zSubs));
    // A low slope alone does not pass: the broker must also have stayed under 95 % busy at every
    // count, and no delivery may be missing.
    std::printf(
        "broker per added subscriber %.2f us (goal <= 1 with nothing lost: %s)%s; floor: futex wake per "
        "sleeper %.2f us, one wake for all %.2f us per sleeper, datagram %.2f us; PX deliveries %s\n",
        slope, Verdict(slope <= 1.0 && busiest < 95.0 && lossless),
        busiest < 95.0 ? "" : " (the broker was busy all the time: no slope)", floor.perSleeper[0], floor.perSleeper[1],
        floor.perSleeper[2], lossless ? "all delivered" : "NOT all delivered (see table)");
}

// One publisher, one subscriber and one broker live through the whole table while idle clients are
// added in steps, so the idle clients are the only thing meant to change between rows.
void SectionIdle() {
    std::printf("\n== Broker CPU time per message with idle registered clients (64 B, 1 subscriber)\n");
    std::printf("goal: with 1,000 idle clients within 1.2 x the cost with none\n");
    std::printf("%-6s %14s %8s\n", "idle", "broker us/msg", "ratio");
    std::vector<Child> sub;
    std::vector<int> lines;
    SetNice(g_refNice);
    if (!StartPxSubscribers(sub, lines, 1, 1, 0, "s", 0)) return;
    if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) return;
    (void)PX_HostName();
    std::vector<Child> idle;
    int registered = 0;
    double base = 0, at1000 = 0;
    bool complete = true;
    const int kCount = 20000, kRuns = 3;
    uint32_t seq = 0;
    for (int target : {0, 10, 100, 1000}) {
        // Clients from earlier rows stay, so only the difference is started: 10, then 90, then 900
        // in nine processes of 100.
        while (registered < target) {
            const int n = std::min(100, target - registered);
            idle.emplace_back();
            idle.back().Start({"idle", std::to_string(n), "IDLE"}, {}, true);
            // The child answers with a tag and two counts. Without an answer ok stays 0, which the
            // comparison below treats as a failure.
            std::istringstream in(idle.back().Line());
            std::string tag;
            int ok = 0, failed = 0;
            in >> tag >> ok >> failed;
            registered += ok;
            if (ok != n) {
                Fail("idle: " + std::to_string(ok) + " of " + std::to_string(n) + " idle clients registered");
                complete = false;
                // Leaves only the filling loop: the row is still measured with the clients that
                // did register, and the table ends after it.
                break;
            }
        }
        std::vector<double> runs;
        // One message every 50 us makes a run last about 1 s. No children are passed, so the
        // subscriber's CPU time is not read.
        for (int r = 0; r < kRuns; ++r) runs.push_back(CostPerMessage(kCount, 50000, {}, seq).brokerUs);
        const double cost = Median(runs);
        if (target == 0) base = cost;
        // Stays 0 when the table ends before this row; complete is then false and the verdict is a
        // miss whatever the ratio.
        if (target == 1000) at1000 = cost;
        std::printf("%-6d %14.2f %8.2f\n", registered, cost, base > 0 ? cost / base : 0);
        if (!complete) break;
    }
    const Tally t = EndPxSubscribers(sub, lines, seq);
    // With a single subscriber the deliveries expected equal the messages sent, also when the
    // table ended early: four full rows make 4 x 3 x 20,000 = 240,000.
    const uint64_t expected = seq;
    const bool lossless = t.ok && t.received == expected;
    std::printf("ratio at 1,000 idle clients %.2f (goal <= 1.2 with nothing lost: %s); the subscriber: %s\n",
                base > 0 ? at1000 / base : 0, Verdict(complete && lossless && base > 0 && at1000 / base <= 1.2),
                LossText(t, expected).c_str());
    // All inputs are closed before the first wait, so the processes can wind down side by side
    // instead of one after another.
    for (auto& c : idle) c.CloseInput();
    for (auto& c : idle) c.Finish(20000);
    idle.clear();
    Unregister();
}

void SectionNotify() {
    // Paced as the subscribers table at 8 (one every 140 us): time to spare, and every message
    // wakes each of the sleeping subscribers.
    std::printf(
        "\n== Broker cost per message by the way 8 subscribers are woken (64 B, 2 x 5k messages, one every 140 us)\n");
    std::printf("goal: thread message within 1.5 x semaphore\n");
    std::map<std::string, double> cost;
    std::map<std::string, Tally> tally;
    const int kCount = 5000;
    // The modes take turns within a round (s, q, s, q), so a slow drift in machine load falls on
    // both instead of on the one measured last.
    for (int round = 0; round < 2; ++round) {
        for (const char* mode : {"s", "q"}) {
            std::vector<Child> kids;
            std::vector<int> lines;
            SetNice(g_refNice);
            if (!StartPxSubscribers(kids, lines, 8, 2, 0, mode, 0)) return;
            if (!RegisterPublisher("BPUB", "RAW~Bench", 0)) return;
            (void)PX_HostName();
            uint32_t seq = 0;
            // Half of each of the two rounds adds up to their mean: 12 us and 14 us give 6 + 7 =
            // 13 us.
            cost[mode] += CostPerMessage(kCount, 140000, kids, seq).brokerUs / 2;
            const Tally t = EndPxSubscribers(kids, lines, seq);
            tally[mode].received += t.received;
            tally[mode].told += t.told;
            tally[mode].untold += t.untold;
            // A new Tally starts with ok false, so the first round has to assign; combining with
            // it there would keep it false for good.
            tally[mode].ok = round == 0 ? t.ok : tally[mode].ok && t.ok;
            Unregister();
        }
    }
    const double ratio = cost["s"] > 0 ? cost["q"] / cost["s"] : 0;
    // Per mode, over both rounds: 2 x 5,000 x 8 = 80,000 deliveries.
    const uint64_t expected = 2ull * kCount * 8;
    const bool lossless =
        tally["s"].ok && tally["q"].ok && tally["s"].received == expected && tally["q"].received == expected;
    std::printf("semaphore %.2f us/msg, thread message %.2f us/msg, ratio %.2f (goal <= 1.5 with nothing lost: %s)\n",
                cost["s"], cost["q"], ratio, Verdict(lossless && ratio <= 1.5));
    std::printf("deliveries: semaphore %s; thread message %s\n", LossText(tally["s"], expected).c_str(),
                LossText(tally["q"], expected).c_str());
}

// --- system calls ------------------------------------------------------------------------------

namespace {

/// Counts the system calls of a set of processes (perf stat on their ids) between Start and Stop.
class SyscallCount {
public:
    // Starts perf as a child attached to the given processes, passed as a list such as "812,813".
    // True means only that perf was started; attaching takes a moment longer, so the caller has to
    // wait before the calls it wants counted.
    bool Start(const std::vector<pid_t>& pids) {
        std::string list;
        for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
        // Several counters run at once in this process, so the pid alone would give them the same
        // output file.
        static int counter = 0;
        out_ = "/tmp/px-bench-perf-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".txt";
        std::vector<std::string> a = {"perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", out_, "-p", list};
        std::vector<char*> argv;
        // The pointers lead into the strings of a, which must therefore stay unchanged until the
        // spawn has returned.
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Keeps perf's own output out of the printed tables; the result comes through the file
        // given with -o.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&perf_, "perf", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // After a failed spawn the pid is unspecified, and Stop must not signal it.
        if (rc != 0) perf_ = -1;
        return rc == 0;
    }
    /// The count, or -1 when perf did not count.
    long Stop() {
        // Also keeps -1 away from kill, which would signal every process this user may signal.
        if (perf_ <= 0) return -1;
        // An interrupt makes perf stat end its count and write the totals. The wait below must
        // come before reading, or the file could still be incomplete.
        kill(perf_, SIGINT);
        int st = 0;
        waitpid(perf_, &st, 0);
        std::ifstream in(out_);
        std::string line;
        long n = -1;
        // The count is the first comma-separated field, so a line starting
        // "20013,,raw_syscalls:sys_enter" gives 20013. When perf could not count, the field starts
        // with "<" instead of a digit and n stays -1.
        while (std::getline(in, line))
            if (line.find("raw_syscalls:sys_enter") != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(line[0])))
                n = std::atol(line.c_str());
        std::error_code ignored;
        std::filesystem::remove(out_, ignored);
        return n;
    }

private:
    pid_t perf_ = -1;
    std::string out_;
};

}  // namespace

// Crosses two ways of reading with two ring sizes and has up to three perf processes counting at
// once: on this process, on the broker and on the subscriber.
void SectionCalls() {
    const int kCount = 10000;
    std::printf("\n== System calls per message (perf stat, %d messages of 64 B, one subscriber)\n", kCount);
    std::printf(
        "   paced: one message every 200 us, the subscriber asleep in PX_WaitForMessage for each\n"
        "   pre-filled: the subscriber reads only once every message waits in its 4 MiB ring\n");
    std::printf("goal: at most 2 per message on the sending side and 2 on the receiving side\n");
    std::printf("%-11s %-8s %10s %12s %10s  %s\n", "case", "rings", "send side", "receive side", "broker",
                "deliveries");
    struct Case {
        const char* name;
        uint32_t subRing;
        // For the pre-filled case this must outlast attaching perf and sending all messages, or
        // the subscriber would read before its ring holds them all.
        int delayMs;
        uint64_t paceNs;
    };
    for (const Case& c : {Case{"paced", 0u, 0, 200000}, Case{"pre-filled", 4u << 20, 5000, 0}}) {
        for (uint32_t ring : {0u, 4u << 20}) {
            std::vector<Child> kids;
            std::vector<int> lines;
            SetNice(g_refNice);
            // The pre-filled case keeps its large ring whatever size the publisher has: 10,000 x
            // 64 B are 640,000 B of payload, well inside 4 MiB.
            if (!StartPxSubscribers(kids, lines, 1, 1, c.subRing ? c.subRing : ring, "s", c.delayMs)) return;
            if (!RegisterPublisher("BPUB", "RAW~Bench", ring)) return;
            (void)PX_HostName();
            const pid_t broker = BrokerPid();
            SyscallCount sendCount, brokerCount, recvCount;
            // The subscriber's counter is left out in the pre-filled case, where it starts only
            // after sending. Its process is the only child, hence kids[0].
            const bool counting = sendCount.Start({getpid()}) && brokerCount.Start({broker}) &&
                                  (c.delayMs > 0 || recvCount.Start({kids[0].pid}));
            if (!counting) {
                Fail("calls: perf could not be started (perf stat with raw_syscalls:sys_enter is needed)");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // perf attached
            std::vector<char> msg(64, 's');
            const uint64_t start = NowNs();
            for (int i = 0; i < kCount; ++i) {
                // The wait comes before the send here, so message 0 goes out at once and message 5
                // is due 1 ms after the start.
                if (c.paceNs > 0) orvek::bench::SpinUntil(start + c.paceNs * static_cast<uint64_t>(i));
                Head h{0, static_cast<uint32_t>(i), NowNs()};
                std::memcpy(msg.data(), &h, sizeof h);
                PX_SendMessage("RAW~Bench", nullptr, msg.data(), 64);
            }
            (void)PX_HostName();
            // Stopped before the end messages go out, which would otherwise count as sending.
            const long sendCalls = sendCount.Stop();
            long recvCalls = 0, brokerCalls = 0;
            if (c.delayMs > 0) {
                // The subscriber reads now: count its calls while it reads everything.
                brokerCalls = brokerCount.Stop();
                if (!recvCount.Start({kids[0].pid})) return;
                // The whole delay once more plus a second, 6,000 ms: part of the delay has already
                // passed, so at least a second remains for reading.
                std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs + 1000));
                recvCalls = recvCount.Stop();
            } else {
                // Lets the subscriber take the last message before its count is closed.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                recvCalls = recvCount.Stop();
                brokerCalls = brokerCount.Stop();
            }
            const Tally t = EndPxSubscribers(kids, lines, kCount);
            // The limit is checked on whole counts, so 20,001 calls print as 2.00 and still miss.
            // A count of -1 is ruled out explicitly, since it would otherwise pass as below the
            // limit. The broker's calls are shown but not judged.
            std::printf("%-11s %-8s %10.2f %12.2f %10.2f  %s   %s\n", c.name, ring ? "4 MiB" : "default",
                        sendCalls / double(kCount), recvCalls / double(kCount), brokerCalls / double(kCount),
                        LossText(t, kCount).c_str(),
                        Verdict(t.received == kCount && sendCalls >= 0 && recvCalls >= 0 && sendCalls <= 2L * kCount &&
                                recvCalls <= 2L * kCount));
            if (sendCalls < 0 || recvCalls < 0) Fail("calls: perf gave no count");
            Unregister();
        }
    }
    std::printf("(perf's attaching and the command round trips add a few calls in all)\n");
}

}  // namespace pxbench
