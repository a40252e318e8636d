// The children of bench_px_latency: echoes, round-trip drivers, subscribers, idle and exchanging
// clients, declarers. Each tells its parent its lines on descriptor 3.
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/named_event.hpp"
#include "platform/thread_message.hpp"
#include "platform/wait.hpp"
#include "px_bench.hpp"

namespace pxbench {

namespace pf = orvek::platform;
using orvek::bench::NowNs;
using orvek::bench::Tell;

namespace {

/// Blocks until the parent closes our standard input (every thread that calls it returns then).
void WaitForInputEnd() {
    char c;
    while (read(0, &c, 1) > 0) {}
}

bool Receive(std::vector<char>& data, uint32_t& len) {
    return PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                             static_cast<uint32_t>(data.size()), &len) != 0;
}

/// A side of a round trip: registers `name` with rings of `ring` bytes both ways, publishes
/// "RAW~<name>", subscribes to "RAW~<peer>" of `peer` and tells "R" once the broker took it all.
bool RegisterRtSide(const std::string& name, uint32_t ring, const std::string& peer) {
    if (!PX_RegisterClientEx(name.c_str(), nullptr, PX_NO_THREAD, 0, ring, ring)) {
        Tell("F registration: " + std::string(PX_ErrorMessage(pf::last_error())));
        return false;
    }
    const std::string mine = "RAW~" + name, theirs = "RAW~" + peer;
    PX_PublishMessage(mine.c_str(), nullptr, nullptr, 0);
    PX_SubscribeMessage(nullptr, peer.c_str(), 0, theirs.c_str(), nullptr, 0, 0);
    (void)PX_HostName();
    Tell("R");
    return true;
}

}  // namespace

/// The far side of the project's own round trip: registers "PONG" (ring `ring` both ways; 0 =
/// default), answers every "RAW~Ping" with "RAW~Pong" of the same bytes, until a message of
/// phase 1; it waits without end.
int RoleEchoPx(uint32_t ring) { return RoleRtEcho("PONG", ring, pf::kInfinite, "PING"); }

/// One side of a round trip over the broker, as a client would write it: registers `name` with
/// rings of `ring` bytes both ways, publishes "RAW~<name>" and subscribes to "RAW~<peer>" of
/// `peer`; then loops: receive; on "no message" wait `waitMs` and again; on a message send one
/// of the same bytes. Ends on a message of phase 1 (which it passes on).
int RoleRtEcho(const std::string& name, uint32_t ring, uint32_t waitMs, const std::string& peer) {
    const std::string mine = "RAW~" + name;
    if (!RegisterRtSide(name, ring, peer)) return 1;
    std::vector<char> data(1 << 16);
    for (;;) {
        uint32_t len = 0;
        if (!Receive(data, len)) {
            const uint32_t e = pf::last_error();
            if (e == PX_E_NO_MESSAGE) {
                if (!PX_WaitForMessage(waitMs) && pf::last_error() != PX_E_NO_MESSAGE) break;
                continue;
            }
            if (e == PX_E_FLOW_CONTROL) continue;
            break;
        }
        Head h;
        std::memcpy(&h, data.data(), sizeof h);
        PX_SendMessage(mine.c_str(), nullptr, data.data(), len);
        if (h.phase == 1) break;
    }
    PX_UnregisterClient();
    return 0;
}

/// The near side of a round trip: as RoleRtEcho, but it sends first. On "b <size> <count>" on
/// its input it runs `count` round trips of `size` bytes, one message in flight, and tells
/// "T <lost> <ns> <ns> ..." (a round trip whose answer did not come within 10 s is lost). At
/// the end of its input it sends the end message and leaves.
int RoleRtDriver(const std::string& name, uint32_t ring, uint32_t waitMs, const std::string& peer) {
    const std::string mine = "RAW~" + name;
    if (!RegisterRtSide(name, ring, peer)) return 1;
    std::vector<char> msg(1 << 16, 'r'), back(1 << 16);
    uint32_t seq = 0;
    std::string command;
    char c;
    while (read(0, &c, 1) == 1) {
        if (c != '\n') {
            command += c;
            continue;
        }
        std::istringstream in(command);
        command.clear();
        std::string tag;
        size_t size = 0;
        int count = 0;
        in >> tag >> size >> count;
        if (tag != "b" || size < sizeof(Head) || size > msg.size()) continue;
        std::vector<uint64_t> ns;
        ns.reserve(static_cast<size_t>(count));
        int lost = 0;
        for (int i = 0; i < count; ++i) {
            Head h{0, ++seq, NowNs()};
            std::memcpy(msg.data(), &h, sizeof h);
            if (!PX_SendMessage(mine.c_str(), nullptr, msg.data(), static_cast<uint32_t>(size))) {
                ++lost;
                continue;
            }
            const uint64_t giveUp = h.sentNs + 10000000000ull;
            bool answered = false;
            while (!answered && NowNs() < giveUp) {
                uint32_t len = 0;
                if (Receive(back, len)) {
                    Head r;
                    std::memcpy(&r, back.data(), sizeof r);
                    answered = r.seq == seq;  // an answer to a round trip given up is skipped
                    continue;
                }
                const uint32_t e = pf::last_error();
                if (e == PX_E_NO_MESSAGE) {
                    if (!PX_WaitForMessage(waitMs) && pf::last_error() != PX_E_NO_MESSAGE) break;
                    continue;
                }
                if (e != PX_E_FLOW_CONTROL) break;
            }
            if (answered) ns.push_back(NowNs() - h.sentNs);
            else ++lost;
        }
        std::string line = "T " + std::to_string(lost);
        for (uint64_t v : ns) line += " " + std::to_string(v);
        Tell(line);
    }
    Head end{1, 0, 0};
    std::memcpy(msg.data(), &end, sizeof end);
    PX_SendMessage(mine.c_str(), nullptr, msg.data(), sizeof end);
    PX_UnregisterClient();
    return 0;
}

/// The far side of a named-event ping-pong: waits for "ping" and sets "pong", until its input
/// ends.
int RoleEchoEvent(const std::string& ping, const std::string& pong) {
    auto a = pf::NamedEvent::open(ping);
    auto b = pf::NamedEvent::open(pong);
    if (!a || !b) return 1;
    std::atomic<bool> over{false};
    std::thread watch([&] {
        WaitForInputEnd();
        over = true;
        (void)a->set();
    });
    watch.detach();
    Tell("R");
    for (;;) {
        auto w = a->wait(pf::kInfinite);
        if (!w || over) break;
        if (*w == pf::WaitStatus::Signalled) (void)b->set();
    }
    return 0;
}

/// The far side of a pipe ping-pong: reads `size` bytes from 4, writes them to 5, until 4 ends.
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

/// The far side of a ZeroMQ ipc pair: sends back what comes, until a message of phase 1.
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

namespace {

/// What a subscriber counts: messages of phase 0, loss with and without a notice before it (by
/// the gaps in the sequence, the end message's count closing the last), their latency.
struct SubCount {
    uint64_t received = 0, told = 0, untold = 0, notices = 0, last = 0;
    int64_t expect = 0;
    bool announced = false, ended = false;
    std::vector<double> latencyUs;

    void Notice() {
        ++notices;
        announced = true;
    }
    /// Takes one message; false at the end message.
    bool Take(const Head& h) {
        const uint64_t now = NowNs();
        const int64_t seq = h.seq;
        if (seq > expect) (announced ? told : untold) += static_cast<uint64_t>(seq - expect);
        if (h.phase == 1) {
            ended = true;
            return false;
        }
        announced = false;
        ++received;
        last = now;
        latencyUs.push_back(static_cast<double>(now - h.sentNs) / 1e3);
        expect = std::max<int64_t>(expect, seq + 1);
        return true;
    }
    std::string Report() {
        const auto st = orvek::bench::Percentiles(std::move(latencyUs));
        char b[320];
        std::snprintf(b, sizeof b, "D %llu %llu %llu %llu %llu %d %.1f %.1f %.1f",
                      static_cast<unsigned long long>(received), static_cast<unsigned long long>(told),
                      static_cast<unsigned long long>(untold), static_cast<unsigned long long>(notices),
                      static_cast<unsigned long long>(last), ended ? 1 : 0, st.median, st.p99, st.max);
        return b;
    }
};

}  // namespace

/// A subscriber over the broker: `threads` registrations in this process, each with ring `ring`,
/// notified by semaphore (mode "s") or by thread message (mode "q"); each waits for every
/// message, reads after `startDelayMs`, says "R" once all are ready and its report (SubCount) at
/// the end message, or when nothing came for 120 s.
int RoleSubPx(int threads, uint32_t ring, const std::string& mode, int startDelayMs) {
    std::vector<std::thread> ts;
    std::atomic<int> ready{0}, failed{0};
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            const bool queue = mode == "q";
            if (!PX_RegisterClientEx("BSUB", nullptr, queue ? 0 : PX_NO_THREAD, 0, ring, 0)) {
                Tell("F registration of a subscriber: " + std::string(PX_ErrorMessage(pf::last_error())));
                ++failed;
                return;
            }
            PX_SubscribeMessage(nullptr, "BPUB", 0, "RAW~Bench", nullptr, static_cast<uint32_t>(t), 0);
            (void)PX_HostName();
            ++ready;
            std::vector<char> data(1 << 16);
            SubCount count;
            count.latencyUs.reserve(1 << 16);
            if (startDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs));
            for (;;) {
                uint32_t len = 0;
                if (!Receive(data, len)) {
                    const uint32_t e = pf::last_error();
                    if (e == PX_E_NO_MESSAGE) {
                        if (queue) {
                            auto m = pf::get_message(120000);
                            if (!m || !*m) break;
                        } else if (!PX_WaitForMessage(120000)) {
                            break;
                        }
                        continue;
                    }
                    if (e == PX_E_FLOW_CONTROL) {
                        count.Notice();
                        continue;
                    }
                    break;
                }
                Head h;
                std::memcpy(&h, data.data(), sizeof h);
                if (!count.Take(h)) break;
            }
            Tell(count.Report());
            PX_UnregisterClient();
        });
        // One registration at a time keeps the registration order (and the instances) stable.
        while (ready.load() + failed.load() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (failed.load() == 0) Tell("R");
    for (auto& t : ts) t.join();
    return failed.load() == 0 ? 0 : 1;
}

/// ZeroMQ subscribers: `threads` SUB sockets, each with a context of its own (as processes of
/// their own would have); with `limit` ZeroMQ's default queue limit (1,000 messages), else none.
/// Reports as RoleSubPx (ZeroMQ tells of no loss: every gap is untold).
int RoleSubZmq(const std::string& endpoint, int threads, bool limit) {
    std::vector<std::thread> ts;
    std::atomic<int> ready{0}, failed{0};
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&] {
            void* ctx = zmq_ctx_new();
            void* s = zmq_socket(ctx, ZMQ_SUB);
            int zero = 0;
            if (!limit) zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
            zmq_setsockopt(s, ZMQ_SUBSCRIBE, "", 0);
            int timeout = 10000;
            zmq_setsockopt(s, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
            if (zmq_connect(s, endpoint.c_str()) != 0) {
                ++failed;
                return;
            }
            ++ready;
            std::vector<char> b(1 << 16);
            SubCount count;
            count.latencyUs.reserve(1 << 16);
            for (;;) {
                int n = zmq_recv(s, b.data(), b.size(), 0);
                if (n < static_cast<int>(sizeof(Head))) break;
                Head h;
                std::memcpy(&h, b.data(), sizeof h);
                if (!count.Take(h)) break;
            }
            Tell(count.Report());
            zmq_close(s);
            zmq_ctx_term(ctx);
        });
    }
    while (ready.load() + failed.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the subscriptions reach the publisher
    if (failed.load() == 0) Tell("R");
    else Tell("F a ZeroMQ subscriber could not connect");
    for (auto& t : ts) t.join();
    return 0;
}

/// A ZeroMQ publisher without queue limit: waits for a line on its input, sends `count` messages
/// of 64 bytes one every `paceNs` (sleeping between them), tells "S"; at the next line it sends
/// the end every 20 ms until its input ends.
int RolePubZmq(const std::string& endpoint, int count, uint64_t paceNs) {
    void* ctx = zmq_ctx_new();
    void* pub = zmq_socket(ctx, ZMQ_PUB);
    int zero = 0;
    zmq_setsockopt(pub, ZMQ_SNDHWM, &zero, sizeof zero);
    if (zmq_bind(pub, endpoint.c_str()) != 0) return 1;
    Tell("R");
    char c = 0;
    while (c != '\n')
        if (read(0, &c, 1) != 1) return 2;
    std::vector<char> msg(64, 'z');
    const uint64_t start = NowNs();
    for (int i = 0; i < count; ++i) {
        orvek::bench::SleepUntil(start + paceNs * static_cast<uint64_t>(i));
        Head h{0, static_cast<uint32_t>(i), NowNs()};
        std::memcpy(msg.data(), &h, sizeof h);
        zmq_send(pub, msg.data(), msg.size(), 0);
    }
    Tell("S");
    for (c = 0; c != '\n';)
        if (read(0, &c, 1) != 1) break;
    std::atomic<bool> over{false};
    std::thread watch([&] {
        WaitForInputEnd();
        over = true;
    });
    while (!over) {
        Head end{1, static_cast<uint32_t>(count), NowNs()};
        std::memcpy(msg.data(), &end, sizeof end);
        zmq_send(pub, msg.data(), msg.size(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    watch.join();
    int linger = 0;
    zmq_setsockopt(pub, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(pub);
    zmq_ctx_term(ctx);
    return 0;
}

/// Idle clients: `threads` registrations that do nothing until their input ends; then they
/// unregister. "R <registered> <failed>".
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
            WaitForInputEnd();
            PX_UnregisterClient();
        });
        while (ok.load() + failed.load() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Tell("R " + std::to_string(ok.load()) + " " + std::to_string(failed.load()));
    for (auto& t : ts) t.join();
    return 0;
}

/// `threads` clients that each publish a message of their own, subscribe to it, send it once and
/// take it back; "R <ok> <failed> <first error>"; they unregister when their input ends.
int RoleExchange(int threads) {
    std::vector<std::thread> ts;
    std::atomic<int> ok{0}, failed{0};
    std::atomic<uint32_t> firstError{0};
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&] {
            uint32_t inst = 0;
            bool registered = PX_RegisterClient("MANY", &inst, PX_NO_THREAD, 0);
            bool good = registered;
            const std::string sub = "S" + std::to_string(inst);
            good = good && PX_PublishMessage("RAW~Each", sub.c_str(), nullptr, 0) &&
                   PX_SubscribeMessage(nullptr, "MANY", inst, "RAW~Each", sub.c_str(), 1, 0) &&
                   PX_SendMessage("RAW~Each", sub.c_str(), "x", 1) && PX_WaitForMessage(20000);
            char d[8];
            uint32_t len = 0;
            good = good &&
                   PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, d, sizeof d,
                                     &len) &&
                   len == 1;
            if (!good) {
                uint32_t zero = 0;
                firstError.compare_exchange_strong(zero, pf::last_error());
            }
            (good ? ok : failed)++;
            if (registered) {
                WaitForInputEnd();
                PX_UnregisterClient();
            }
        });
        while (ok.load() + failed.load() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Tell("R " + std::to_string(ok.load()) + " " + std::to_string(failed.load()) + " " +
         std::to_string(firstError.load()));
    for (auto& t : ts) t.join();
    return 0;
}

/// Declares `n` subscriptions "*:DPUB:*:RAW~K<i>" and then asks the broker a command, so every
/// one of them has been taken; "R" when registered, then on "g" on its input "T <ns>"; leaves at
/// the end of its input.
int RoleDeclareSubs(int n) {
    if (!PX_RegisterClientEx("DSUB", nullptr, PX_NO_THREAD, 0, 0, 1 << 20)) {
        Tell("F registration: " + std::string(PX_ErrorMessage(pf::last_error())));
        return 1;
    }
    Tell("R");
    char go;
    if (read(0, &go, 1) != 1) return 2;
    const uint64_t t0 = NowNs();
    int failed = 0;
    for (int i = 0; i < n; ++i)
        if (!PX_SubscribeMessage(nullptr, "DPUB", 0, ("RAW~K" + std::to_string(i)).c_str(), nullptr, 0, 0)) ++failed;
    const bool answered = PX_HostName() != nullptr;
    if (failed > 0 || !answered) Tell("F " + std::to_string(failed) + " subscriptions failed");
    else Tell("T " + std::to_string(NowNs() - t0));
    WaitForInputEnd();
    PX_UnregisterClient();
    return 0;
}

}  // namespace pxbench
