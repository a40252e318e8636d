// Sections clients and keys: many clients under a fresh machine's open-file limit, and many
// declarations, measured by the broker's CPU time.
#include <fcntl.h>
#include <sys/resource.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "px_bench.hpp"

namespace pxbench {

namespace pf = orvek::platform;
using orvek::bench::CpuNs;
using orvek::bench::NowNs;

// Lowers this process's soft open-file limit, registers one client here and the other 1,023 from
// child processes, then tries one more that should be refused. The limit is put back on each way
// out.
void SectionClients() {
    std::printf("\n== 1,024 clients under a soft open-file limit of 1,024 (as on a fresh machine)\n");
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit fresh = old;
    // A soft limit may not exceed the hard one, hence the minimum. The hard limit stays as it was,
    // so the old soft limit can be set again at the end without privileges.
    fresh.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
    setrlimit(RLIMIT_NOFILE, &fresh);
    // The first client (this thread) starts the broker, which inherits the limit.
    if (!PX_RegisterClient("FIRST", nullptr, PX_NO_THREAD, 0)) {
        Fail(std::string("clients: the first registration failed: ") + PX_ErrorMessage(pf::last_error()));
        setrlimit(RLIMIT_NOFILE, &old);
        return;
    }
    std::vector<Child> kids;
    int ok = 0, failed = 0;
    // 48 registrations per process keep each process within the limit too.
    for (int p = 0; p < 24 && ok + 1 < 1024; ++p) {
        // Asks for what is still lacking, at most 48: 21 full processes give 1,008 clients and the
        // 22nd gets 15, which makes 1,023 plus this thread. If registrations fail, the loop has up
        // to 24 processes to make up the number.
        const int n = std::min(48, 1023 - ok);
        kids.emplace_back();
        if (!kids.back().Start({"exchange", std::to_string(n)}, {}, true)) {
            Fail("clients: a client process could not be started");
            // Leaves only the loop, so that the children already started are still closed and the
            // limit restored below.
            break;
        }
        const std::string l = kids.back().Line();
        std::istringstream in(l);
        std::string tag;
        int o = 0, f = 0;
        uint32_t err = 0;
        in >> tag >> o >> f >> err;
        if (tag != "R") {
            Fail("clients: a client process did not answer: " + (l.empty() ? std::string("no answer") : l));
            break;
        }
        ok += o;
        failed += f;
        if (f > 0) std::printf("  %d failed: %s\n", f, PX_ErrorMessage(err));
    }
    std::printf("clients registered and exchanging a message: %d of 1024 (with this one), %d failed (goal 1024: %s)\n",
                ok + 1, failed, Verdict(ok + 1 == 1024));
    // This thread already holds the registration FIRST, so the extra client gets a thread of its
    // own, and unregisters on that same thread if it was let in.
    std::thread([] {
        const bool extra = PX_RegisterClient("EXTRA", nullptr, PX_NO_THREAD, 0);
        // Read at once, before printing can change the thread's last error.
        const uint32_t e = pf::last_error();
        std::printf("client 1025: %s (%u: %s) (goal: refused with a clear error: %s)\n",
                    extra ? "registered" : "refused", e, extra ? "" : PX_ErrorMessage(e), Verdict(!extra));
        if (extra) PX_UnregisterClient();
    }).join();
    // Every client unregisters, so that the broker leaves at once (not after its liveness sweep).
    for (auto& k : kids) k.CloseInput();
    // All inputs are closed before the first wait, so the children can wind down side by side
    // instead of one after another.
    for (auto& k : kids) k.Finish(30000);
    kids.clear();
    Unregister();
    setrlimit(RLIMIT_NOFILE, &old);
}

void SectionKeys() {
    std::printf("\n== Declaring publications and subscriptions (each subscription matches one publication)\n");
    std::printf("goal: 10,000 publications and 10,000 subscriptions cost the broker under 100 ms of CPU time in all\n");
    std::printf("%s\n", LoadNote().c_str());
    std::printf("%-8s %12s %12s %12s %14s %14s %14s\n", "keys", "publish ms", "subscribe ms", "wall ms",
                "broker pub ms", "broker sub ms", "broker cpu ms");
    int rows = 0;
    for (int n : {10, 100, 1000, 10000}) {
        if (!PX_RegisterClientEx("DPUB", nullptr, PX_NO_THREAD, 0, 0, 1 << 20)) {
            Fail(std::string("keys: registration of DPUB failed: ") + PX_ErrorMessage(pf::last_error()));
            break;
        }
        (void)PX_HostName();
        // Looked up after this client has registered, since its CPU time is the measure of the
        // whole section.
        const pid_t broker = BrokerPid();
        if (broker <= 0) {
            Fail("keys: the broker's process was not found");
            Unregister();
            break;
        }
        Child sub;
        if (!sub.Start({"declare-subs", std::to_string(n)}, {}, true)) {
            Fail("keys: the subscribing client could not be started");
            Unregister();
            break;
        }
        // The subscriber must be up before the first CPU reading, so that its start and
        // registration are not charged to the declarations.
        if (const std::string l = sub.Line(); l != "R") {
            Fail("keys: the subscribing client did not come up: " + (l.empty() ? std::string("no answer") : l));
            sub.Finish(5000);
            Unregister();
            break;
        }
        const uint64_t cpu0 = CpuNs(broker);
        const uint64_t t0 = NowNs();
        int failed = 0;
        for (int i = 0; i < n; ++i)
            if (!PX_PublishMessage(("RAW~K" + std::to_string(i)).c_str(), nullptr, nullptr, 0)) ++failed;
        (void)PX_HostName();
        // The time includes the PX_HostName call after the loop, not just the publish calls.
        const double pubMs = (NowNs() - t0) / 1e6;
        const uint64_t cpu1 = CpuNs(broker);
        // The subscriber declares only now, when the publications exist, and answers with T and
        // the nanoseconds it took.
        sub.Send("g");
        const std::string l = sub.LineWithin(120000);
        std::istringstream in(l);
        std::string tag;
        uint64_t ns = 0;
        in >> tag >> ns;
        // Counted from cpu0, so it covers both halves. With readings of 5, 25 and 60 ms the row
        // shows 20 for publishing, 35 for subscribing and 55 in all.
        const double brokerMs = (CpuNs(broker) - cpu0) / 1e6;
        // A missing answer leaves the tag empty and so ends the section here as well.
        if (tag != "T" || failed > 0) {
            Fail("keys: " + std::to_string(failed) +
                 " publications failed; the subscriber said: " + (l.empty() ? std::string("nothing within 120 s") : l));
            sub.Finish(5000);
            Unregister();
            break;
        }
        const double subMs = ns / 1e6;
        std::printf("%-8d %12.1f %12.1f %12.1f %14.1f %14.1f %14.1f", n, pubMs, subMs, pubMs + subMs,
                    (cpu1 - cpu0) / 1e6, brokerMs - (cpu1 - cpu0) / 1e6, brokerMs);
        if (n == 10000) std::printf("   (goal broker cpu < 100 ms: %s)", Verdict(brokerMs < 100));
        std::printf("\n");
        ++rows;
        sub.Finish(10000);
        Unregister();
    }
    // Any break above leaves fewer than the four sizes measured, which is reported even though its
    // cause was already told.
    if (rows < 4) Fail("keys: " + std::to_string(rows) + " of 4 rows measured");
}

}  // namespace pxbench
