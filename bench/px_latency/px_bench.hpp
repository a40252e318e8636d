// What the sections of bench_px_latency share: the run's settings, the message head, the roles
// of the children, the publisher's registration, the end of a run and the results of one.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../common/bench_children.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"

namespace pxbench {

using orvek::bench::Child;

// --- the run ---------------------------------------------------------------------------

extern std::string g_root;   ///< the private object root
extern bool g_failed;        ///< a section could not run or a run failed: the exit status is 1
extern int g_refNice;        ///< the nice value the references (ZeroMQ, events, pipes) run at
extern int g_loadProcesses;  ///< busy processes of the background load (0: none)
extern int g_cpus;           ///< the cpus this process may use (its affinity)

/// Marks the run failed and says why (on standard output, beside the tables).
void Fail(const std::string& why);
/// The calling thread's nice value becomes `nice` (a registration raises it; the references and
/// the children started for them run at the nice the benchmark was started with).
void SetNice(int nice);
int NiceOf(pid_t pid);
/// The nice values of every thread of a process, e.g. "-10 -15 10x7".
std::string ThreadNices(pid_t pid);
/// A line saying what runs beside: the background load and the load average.
std::string LoadNote();
const char* Verdict(bool ok);
/// For a goal set for a quiet machine: "" when the run has no background load and the load
/// average is below half the cores, else a note that says why the machine was not quiet.
std::string QuietNote();

// --- messages ----------------------------------------------------------------------------

/// What every benchmark message starts with. Phase 0: data with its sequence number; phase 1:
/// the end, whose sequence number is the count of data messages sent.
struct Head {
    uint32_t phase;
    uint32_t seq;
    uint64_t sentNs;
};

// --- the driver's pieces ---------------------------------------------------------------------

pid_t BrokerPid();
/// Waits until the broker of our root has gone (it leaves after its last client); false when it
/// stayed for `ms` milliseconds.
bool WaitBrokerGone(int ms = 20000);
/// A publisher registration of the calling thread, rings `ring` both ways (0: default); says
/// why when it fails.
bool RegisterPublisher(const char* name, const char* message, uint32_t ring);
/// Unregisters the calling thread and waits for the broker to leave.
void Unregister();

/// What one subscriber told at its end: "D <received> <told> <untold> <notices> <last ns>
/// <ended> <median us> <p99 us> <max us>".
struct SubReport {
    uint64_t received = 0, told = 0, untold = 0, notices = 0, lastNs = 0;
    bool ended = false;  ///< it saw the end message (else its wait ran out)
    double medianUs = 0, p99Us = 0, maxUs = 0;
    bool valid = false;
};
SubReport ParseSubReport(const std::string& line);

/// Sends the end message (through `send`) every 20 ms until every child told its `lines[i]`
/// lines, at most `ms` milliseconds. The lines in order of the children; false when some are
/// missing.
bool EndAndCollect(std::vector<Child>& kids, const std::vector<int>& lines, const std::function<void()>& send,
                   std::vector<std::string>& out, int ms = 30000);

/// Starts `subs` PX subscribers in `procs` processes (threads spread over them), ring `ring`,
/// mode "s" (semaphore) or "q" (thread message), reading after `delayMs`; false when one did
/// not come up. `lines` receives the number of reports each process will give.
bool StartPxSubscribers(std::vector<Child>& kids, std::vector<int>& lines, int subs, int procs, uint32_t ring,
                        const char* mode, int delayMs);

// --- roles (children) ------------------------------------------------------------------------

int RoleEchoPx(uint32_t ring);
int RoleRtEcho(const std::string& name, uint32_t ring, uint32_t waitMs, const std::string& peer);
int RoleRtDriver(const std::string& name, uint32_t ring, uint32_t waitMs, const std::string& peer);
int RoleEchoEvent(const std::string& ping, const std::string& pong);
int RoleEchoPipe(size_t size);
int RoleEchoZmq(const std::string& endpoint);
int RoleSubPx(int threads, uint32_t ring, const std::string& mode, int startDelayMs);
int RoleSubZmq(const std::string& endpoint, int threads, bool limit);
int RolePubZmq(const std::string& endpoint, int count, uint64_t paceNs);
int RoleIdle(int threads, const std::string& name);
int RoleExchange(int threads);
int RoleDeclareSubs(int n);

// --- sections ------------------------------------------------------------------------------

/// `pxOnly`: the PX series alone (for profiling), without references or verdicts.
void SectionRtt(bool pxOnly);
void SectionThroughput();
void SectionPaced(int subs, int rate, int seconds);
void SectionSubscribers();
void SectionIdle();
void SectionClients();
void SectionKeys();
void SectionCalls();
void SectionNotify();
void SectionOne(const std::string& spec);

}  // namespace pxbench
