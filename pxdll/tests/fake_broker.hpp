// A stand-in broker for the client library's tests: the registration exchange and a few requests.
//
// It runs in a child process (this test binary again) and speaks the real channel
// protocol: "PX-Running", "PX-Register", one LocalIO per client. It echoes every data
// request back to its sender as a delivery, answers NOP, HOSTNAME, GET_CLIENT_LIST and
// buffer sizes, and on command code 40 writes a row of odd deliveries; on code 41 it
// stops reading that client's ring; after code 42 its host name is 127 characters long;
// code 43 is answered with the bytes of the request before it, and on code 44 it writes
// the delivery of orvek::testing::kDeliveryGyroBytes. The first registration of "undone" is
// answered with a channel it never made (an exchange undone after the reply).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel/local_io.hpp"
#include "channel/packet.hpp"
#include "channel/registration.hpp"
#include "platform/named_event.hpp"
#include "platform/thread_id.hpp"
#include "platform/wait.hpp"
#include "testing/child_process.hpp"
#include "testing/packet_bytes.hpp"

extern char** environ;

namespace fake {

namespace ch = orvek::channel;
namespace pf = orvek::platform;

inline constexpr const char* kHost = "fakehost";

struct Client {
    std::string app;
    uint32_t instance = 0;
    std::unique_ptr<ch::LocalIO> io;
    pf::ThreadHandle thread;
    uint32_t value = 0;
    bool paused = false;
    std::vector<uint8_t> lastRequest;  ///< the bytes of the last request other than a command
    std::string key() const { return std::string(kHost) + ":" + app + ":" + std::to_string(instance); }
};

class Broker {
public:
    int Run(const std::string& stopName) {
        auto running = pf::NamedEvent::create("PX-Running", pf::OpenMode::CreateOnly, pf::ResetMode::Manual, false);
        if (!running) return 10;
        if (m_reg.Open(ch::kRegisterChannelName, ch::kRegisterChannelSize, true, 0, 0) != ch::OpenResult::Ok) return 11;
        if (auto starting = pf::NamedEvent::open("PX-Starting")) (void)starting->set();
        auto stop = pf::NamedEvent::open(stopName);
        if (!stop) return 12;
        (void)stop->set();  // "ready": the parent resets it and sets it again to stop us
        const pid_t parent = ::getppid();
        std::vector<uint8_t> buf(1 << 20);
        for (;;) {
            if (::getppid() != parent) return 0;  // the test is gone
            std::vector<pf::WaitItem> items{pf::WaitItem(m_reg.Put())};
            std::vector<Client*> order;
            for (auto& [k, c] : m_clients) {
                if (c.paused) continue;
                items.emplace_back(c.io->ReadSide().Put());
                order.push_back(&c);
            }
            auto w = pf::wait_any(items, 20);
            if (stop->is_set() && m_ready) return 0;
            if (!stop->is_set()) m_ready = true;
            if (!w) return 13;
            if (w->timed_out()) continue;
            if (w->index == 0) {
                Register();
                continue;
            }
            Client& c = *order[w->index - 1];
            uint32_t n = 0;
            if (c.io->Receive(buf.data(), static_cast<uint32_t>(buf.size()), &n) != ch::ReceiveResult::Ok) continue;
            Handle(c, buf.data(), n);
        }
    }

private:
    void Register() {
        uint8_t buf[4096];
        uint32_t n = 0;
        if (m_reg.Receive(buf, sizeof buf, &n) != ch::ReceiveResult::Ok) return;
        auto req = ch::DecodeRegisterRequest(buf, n);
        if (!req) return;
        ch::RegisterReply reply{};
        reply.processId = static_cast<uint32_t>(::getpid());
        (void)ch::SetFieldText(reply.version, "2.07.00");
        const std::string name(ch::FieldText(req->application));
        Client c;
        if (name.find(':') != std::string::npos) {
            const auto a = name.find(':'), b = name.rfind(':');
            c.app = name.substr(a + 1, b - a - 1);
            c.instance = static_cast<uint32_t>(std::strtoul(name.c_str() + b + 1, nullptr, 10));
        } else {
            c.app = name;
            c.instance = ++m_next[name];
        }
        const bool taken = m_clients.count(c.key()) != 0;
        std::string base = "PX-" + std::string(kHost) + "-" + c.app + "-" + std::to_string(c.instance);
        if (name == "undone" && c.instance == 1) {
            // The first registration of "undone" is undone before its client opens its channel,
            // as a broker does whose wait for the answer ran out: the reply names a channel that
            // is gone.
            reply.result = static_cast<int32_t>(c.instance);
            (void)ch::SetFieldText(reply.channelName, base);
        } else if (name != "refuse" && c.instance != 0 && !taken) {
            c.io = std::make_unique<ch::LocalIO>();
            const uint32_t to = req->toSize != 0 ? req->toSize : ch::kDefaultChannelSize;
            const uint32_t from = req->fromSize != 0 ? req->fromSize : ch::kDefaultChannelSize;
            if (c.io->Initialize(base, to, from, req->notifyThread, req->notifyMessage).Code() == 0) {
                reply.result = static_cast<int32_t>(c.instance);
                (void)ch::SetFieldText(reply.channelName, base);
            }
        }
        (void)m_reg.Reply(&reply, sizeof reply);
        auto w = m_reg.Put().wait(1000);
        uint32_t answer = 0;
        if (w && *w == pf::WaitStatus::Signalled &&
            m_reg.Receive(&answer, sizeof answer, &n) == ch::ReceiveResult::Ok && n == 4 && reply.result > 0 &&
            c.io != nullptr) {
            if (auto t = pf::ThreadHandle::open(answer)) c.thread = std::move(*t);
            m_clients.emplace(c.key(), std::move(c));
        }
    }

    void Deliver(Client& c, uint8_t kind, const std::string& key, const void* data, uint32_t n) {
        std::vector<uint8_t> out(16 + key.size() + 1 + 4 + n);
        const auto len = ch::BuildDelivery(out.data(), static_cast<uint32_t>(out.size()),
                                           ch::MakeLocalHeader(kind, 1234.5), key, c.value, data, n);
        (void)c.io->Send(out.data(), len);
    }

    void Handle(Client& c, const uint8_t* p, uint32_t n) {
        auto r = ch::ParseRequest(p, n);
        if (!r) return;
        const uint8_t kind = r->header.kind;
        if (!ch::IsCommandKind(kind)) c.lastRequest.assign(p, p + n);
        if (kind == ch::kPacketUnregister) {
            m_clients.erase(c.key());
            return;
        }
        if (kind == ch::kPacketSubscribe) {
            c.value = ch::DecodeSubscribeBody(r->data, r->dataLength).value;
            return;
        }
        if (kind == ch::kPacketData) {
            // Echo as a delivery with the publisher's header unchanged.
            const std::string key = c.key() + ":" + std::string(r->key);
            std::vector<uint8_t> out(n + key.size() + 8);
            const auto len = ch::BuildDelivery(out.data(), static_cast<uint32_t>(out.size()), r->header, key, c.value,
                                               r->data, r->dataLength);
            (void)c.io->Send(out.data(), len);
            return;
        }
        if (kind == ch::kPacketBufferSizes) {
            uint32_t sizes[2];
            c.io->BufferSizes(&sizes[0], &sizes[1]);
            (void)c.io->Reply(sizes, sizeof sizes);
            return;
        }
        if (!ch::IsCommandKind(kind)) return;
        const uint8_t code = ch::CommandCodeOf(kind);
        uint8_t* body = c.io->BeginReply();
        std::string text;
        if (code == 42) m_longHost = true;  // from now on the longest host name a reply can carry
        if (code == 16) text = (m_longHost ? std::string(127, 'h') : std::string(kHost)) + '\0';
        if (code == 9) text = std::string("fakehost:A:1\nfakehost:B:2") + '\0';
        if (code == 40) {
            const uint8_t notice[16] = {0x33, ch::kPacketFlowControlNotice};
            (void)c.io->Send(notice, 16);
            Deliver(c, ch::kPacketDataOnBehalf, "other:X:3:M", "x", 1);
            uint8_t bad[40] = {0x34, ch::kPacketData};
            std::memcpy(bad + 16, "h:a:1:m", 8);
            (void)c.io->Send(bad, 40);
            uint8_t cut[20] = {0x33, ch::kPacketData, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'h', ':', 'a', ':'};
            (void)c.io->Send(cut, 20);
            Deliver(c, ch::kPacketData, "h:a:x:m", "x", 1);  // instance not a number
        }
        if (code == 41) c.paused = true;
        if (code == 43) text.assign(c.lastRequest.begin(), c.lastRequest.end());
        if (code == 44) {
            const auto wire = orvek::testing::HexBytes(orvek::testing::kDeliveryGyroBytes);
            (void)c.io->Send(wire.data(), static_cast<uint32_t>(wire.size()));
        }
        std::memcpy(body, text.data(), text.size());
        c.io->CommitReply(static_cast<uint32_t>(text.size()));
    }

    ch::LocalIODirection m_reg;
    std::map<std::string, Client> m_clients;
    std::map<std::string, uint32_t> m_next;
    bool m_ready = false;
    bool m_longHost = false;
};

/// The parent's handle of a fake broker child.
class Process {
public:
    /// Starts the child running `childTest` and waits until its broker is ready.
    bool Start(const std::string& childTest) {
        m_stopName = "FAKE-stop-" + std::to_string(::getpid());
        auto e = pf::NamedEvent::create(m_stopName, pf::OpenMode::CreateOrOpen, pf::ResetMode::Manual, false);
        if (!e) return false;
        m_stop = std::move(*e);
        m_child = orvek::testing::StartTestChild(childTest, {"FAKE_BROKER_STOP=" + m_stopName});
        if (!m_child.Started()) return false;
        m_pid = m_child.Pid();
        // The child sets the event once its broker is ready.
        auto ready = m_stop.wait(20000);
        if (!ready || *ready != pf::WaitStatus::Signalled) return false;
        (void)m_stop.reset();
        return true;
    }
    uint32_t pid() const { return static_cast<uint32_t>(m_pid); }
    void Kill() {
        m_child.Kill();
        m_pid = -1;
    }
    /// Asks the child to end and waits (killing it after 10 s).
    int Stop() {
        if (!m_child.Started()) return 0;  // already killed by the test
        (void)m_stop.set();
        const orvek::testing::ChildEnd end = m_child.Wait(std::chrono::seconds(10));
        m_pid = -1;
        if (end.timedOut) return -1;
        return end.signal != 0 ? 128 : end.exitCode;
    }
    ~Process() { Kill(); }

private:
    orvek::testing::ChildProcess m_child;
    pid_t m_pid = -1;
    std::string m_stopName;
    pf::NamedEvent m_stop;
};

}  // namespace fake
