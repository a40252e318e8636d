// Brokers on three simulated hosts (network and host-name namespaces joined by a bridge): discovery, remote delivery, crafted datagrams.
//
// The test makes its own namespaces on a class-aligned private subnet that exists only
// inside them (192.168.77.0/24), and removes them; nothing is sent anywhere else. Where
// the machine cannot make namespaces the test says so and is skipped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "channel/crc16.hpp"
#include "e2e_support.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"

namespace px::e2e {
namespace {

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

/// Registers "PUB" and publishes `messages`: its host's name, empty when it could not register.
std::string RegisterPublisher(std::initializer_list<const char*> messages) {
    if (!PX_RegisterClient("PUB", nullptr, PX_NO_THREAD, 0)) return {};
    for (const char* m : messages) PX_PublishMessage(m, nullptr, nullptr, 0);
    return PX_HostName();
}

/// Waits up to 15 s until the publication `key` is linked with a subscription of `subscriber`.
bool Linked(const std::string& key, const std::string& subscriber) {
    return WaitFor(
        [&] {
            char reply[1024] = {};
            uint32_t len = 0;
            PX_Command(PX_CMD_PUBLICATION_MATCH, key.data(), static_cast<uint32_t>(key.size()), reply, sizeof reply,
                       &len);
            return std::string(reply, std::min<uint32_t>(len, sizeof reply)).find(subscriber) != std::string::npos;
        },
        15000);
}

/// A datagram socket allowed to broadcast, and the subnet's broadcast address on the brokers' port.
int BroadcastSocket(sockaddr_in& to) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3333);
    inet_pton(AF_INET, "192.168.77.255", &to.sin_addr);
    return s;
}

/// Messages of 4 KiB the publisher sends back to back after its paced ones.
constexpr int kBurst = 500;

/// Subscriber on its host: tells "R", then counts PRX~Pos deliveries, and the PRX~Big ones that
/// came in their order, until CMD~End. Its ring holds the whole burst.
int RunNetSubscriber() {
    if (!PX_RegisterClientEx("SUB", nullptr, PX_NO_THREAD, 0, 4u << 20, 0)) return 1;
    PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 3, 0);
    PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Big", nullptr, 5, 0);
    PX_SubscribeMessage(nullptr, nullptr, 0, "CMD~End", nullptr, 4, 0);
    (void)PX_HostName();
    Tell("R");
    int got = 0, big = 0;
    std::string from;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (!PX_WaitForMessage(500)) continue;
        char host[64], msg[64], data[4096];
        uint32_t len = 0;
        while (PX_ReceiveMessage(host, sizeof host, nullptr, 0, nullptr, msg, sizeof msg, nullptr, 0, nullptr, data,
                                 sizeof data, &len)) {
            if (std::strcmp(msg, "CMD~End") == 0) {
                Tell("GOT " + std::to_string(got) + " " + from + " BIG " + std::to_string(big));
                PX_UnregisterClient();
                return 0;
            }
            if (std::strcmp(msg, "PRX~Big") == 0) {
                int seq = -1;
                if (len == sizeof data) std::memcpy(&seq, data, sizeof seq);
                if (seq == big) ++big;  // only what comes in its order counts
                continue;
            }
            ++got;
            from = host;
        }
    }
    Tell("TIMEOUT " + std::to_string(got));
    return 2;
}
Role netsub("netsub", RunNetSubscriber);

/// Publisher on its host: waits until a subscriber of another host is linked, then sends.
int RunNetPublisher() {
    const std::string me = RegisterPublisher({"PRX~Pos", "PRX~Big", "CMD~End"});
    if (me.empty()) return 1;
    Tell("R");
    if (!Linked(me + ":PUB:1:PRX~Pos", std::getenv("PX_E2E_SUBSCRIBER"))) {
        Tell("NOLINK");
        return 2;
    }
    for (int i = 0; i < 20; ++i) {
        PX_SendMessage("PRX~Pos", nullptr, &i, 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A burst of 4 KiB messages, one datagram each, as fast as the broker takes them: every one
    // reaches the other host, in its order, and before the end sent after them.
    std::vector<char> big(4096, 'b');
    for (int i = 0; i < kBurst; ++i) {
        std::memcpy(big.data(), &i, sizeof i);
        PX_SendMessage("PRX~Big", nullptr, big.data(), static_cast<uint32_t>(big.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PX_SendMessage("CMD~End", nullptr, "e", 1);
    Tell("SENT");
    WaitFor([] { return std::filesystem::exists(Dir() + "/release"); }, 20000);
    PX_UnregisterClient();
    return 0;
}
Role netpub("netpub", RunNetPublisher);

/// Subscriber on host 1 of the messages sent on behalf of another client: counts the PRX~Pos
/// deliveries it reads and those it is given as not data (kind 10), until CMD~End.
int RunBehalfSubscriber() {
    if (!PX_RegisterClient("SUB", nullptr, PX_NO_THREAD, 0)) return 1;
    PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 3, 0);
    PX_SubscribeMessage(nullptr, nullptr, 0, "CMD~End", nullptr, 4, 0);
    Tell("R");
    int data = 0, foreign = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (!PX_WaitForMessage(500)) continue;
        for (;;) {
            char msg[64], body[16];
            uint32_t len = 0;
            if (!PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, msg, sizeof msg, nullptr, 0, nullptr, body,
                                   sizeof body, &len)) {
                if (PX_GetLastError() == PX_E_NOT_DATA) ++foreign;
                if (PX_GetLastError() == PX_E_NO_MESSAGE) break;
                continue;
            }
            if (std::strcmp(msg, "CMD~End") == 0) {
                Tell("GOT " + std::to_string(data) + " FOREIGN " + std::to_string(foreign));
                PX_UnregisterClient();
                return 0;
            }
            ++data;
        }
    }
    Tell("TIMEOUT " + std::to_string(data) + " FOREIGN " + std::to_string(foreign));
    return 2;
}
Role behalfsub("behalfsub", RunBehalfSubscriber);

/// Publisher on host 2: once host 1's subscriber is linked, sends PRX~Pos, then the same on its
/// own behalf (kind 10, which its broker passes on to the other hosts as it is), then waits for
/// the parent's crafted one, then PRX~Pos and CMD~End.
int RunBehalfPublisher() {
    const std::string me = RegisterPublisher({"PRX~Pos", "CMD~End"});
    if (me.empty()) return 1;
    if (!Linked(me + ":PUB:1:PRX~Pos", "host1:SUB:1")) {
        Tell("NOLINK");
        return 2;
    }
    PX_SendMessage("PRX~Pos", nullptr, "a", 1);
    const std::string full = me + ":PUB:1:PRX~Pos";
    PX_SendFakeMessage(full.c_str(), "b", 1);
    Tell("SENT");
    if (!WaitFor([] { return std::filesystem::exists(Dir() + "/crafted"); }, 20000)) return 3;
    PX_SendMessage("PRX~Pos", nullptr, "c", 1);
    PX_SendMessage("CMD~End", nullptr, "e", 1);
    WaitFor([] { return std::filesystem::exists(Dir() + "/release"); }, 20000);
    PX_UnregisterClient();
    return 0;
}
Role behalfpub("behalfpub", RunBehalfPublisher);

/// From host 2's own address: a data message of kind 10 for host2:PUB:1, as its broker would
/// send one (the right check sum and version).
int RunBehalfInjector() {
    sockaddr_in to{};
    const int s = BroadcastSocket(to);
    const char key[] = "host2:PUB:1:PRX~Pos";
    std::vector<uint8_t> d = {0x33, 0x0A, 0, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    d.insert(d.end(), key, key + sizeof key);  // with its zero byte
    d.insert(d.end(), {0, 0, 0, 0, 'x'});      // the subscriber value, the body
    const uint16_t crc = orvek::channel::PacketCrc16(d.data() + 16, static_cast<uint32_t>(d.size() - 16));
    std::memcpy(d.data() + 2, &crc, 2);
    const bool sent = sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      static_cast<ssize_t>(d.size());
    close(s);
    return sent ? 0 : 1;
}
Role behalfinject("behalfinject", RunBehalfInjector);

/// Sends crafted datagrams to the subnet's broadcast address from a fourth host.
int RunInjector() {
    sockaddr_in to{};
    const int s = BroadcastSocket(to);
    // A registration with a wrong check sum, a short one, and one whose key has no zero byte.
    uint8_t bad[32] = {0x33, 0x00, 0x12, 0x34, 2, 7, 0, 0};
    std::memcpy(bad + 16, "evil:X:1", 9);
    uint8_t shortOne[10] = {0x33, 0x09};
    uint8_t noZero[24] = {0x33, 0x00, 0, 0, 2, 7, 0, 0};
    std::memset(noZero + 16, 'k', 8);
    uint16_t crc = orvek::channel::PacketCrc16(noZero + 16, 8);
    std::memcpy(noZero + 2, &crc, 2);
    for (auto [p, n] : {std::pair<uint8_t*, size_t>{bad, 25}, {shortOne, 10}, {noZero, 24}})
        sendto(s, p, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
    return 0;
}
Role inject("inject", RunInjector);

/// A broker before 2.00.15 on 192.168.77.5: sends one datagram in the old form (a still-alive
/// kind byte) and listens for host1's list request in that form (kind byte, empty key, "!").
int RunOldPeer() {
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(tx, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in any{}, from{}, to{};
    any.sin_family = from.sin_family = to.sin_family = AF_INET;
    any.sin_port = to.sin_port = htons(3333);
    inet_pton(AF_INET, "192.168.77.5", &from.sin_addr);
    inet_pton(AF_INET, "192.168.77.255", &to.sin_addr);
    if (bind(rx, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        bind(tx, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
        return 4;
    timeval tv{0, 200000};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t stillAlive = 0x8E;
    sendto(tx, &stillAlive, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint8_t buf[40000];
    while (std::chrono::steady_clock::now() < end) {
        sockaddr_in src{};
        socklen_t sl = sizeof src;
        ssize_t n = recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &sl);
        if (n >= 3 && ntohl(src.sin_addr.s_addr) == 0xC0A84D01 && buf[0] == 0x89 && buf[1] == 0 && buf[2] == '!')
            return 0;
    }
    return 3;
}
Role oldpeer("oldpeer", RunOldPeer);

/// A host that floods host1's link port: many connections opened and dropped at once, then a
/// number held open without a word. Ends 0 once host1 has closed every held one.
int RunLinkFlooder() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3334);
    inet_pton(AF_INET, "192.168.77.1", &to.sin_addr);
    // As fast as the broker takes them: a connection whose handshake its full backlog drops
    // is given up soon instead of waiting for the retry.
    timeval soon{0, 100000};
    for (int i = 0; i < 1500; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return 4;
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &soon, sizeof soon);
        (void)connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
    }
    std::vector<int> held;
    for (int i = 0; i < 20; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) held.push_back(s);
        else if (s >= 0) close(s);
    }
    if (held.empty()) return 5;
    // Each held connection ends from host1's side: refused at once, or cut off when silent too long.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    size_t closed = 0;
    std::vector<bool> done(held.size(), false);
    while (closed < held.size() && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> p;
        for (int s : held) p.push_back({s, POLLIN, 0});
        if (poll(p.data(), p.size(), 500) <= 0) continue;
        for (size_t i = 0; i < held.size(); ++i) {
            if (done[i] || p[i].revents == 0) continue;
            char buf[64];
            ssize_t n = recv(held[i], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                done[i] = true;
                ++closed;
            }
        }
    }
    for (int s : held) close(s);
    return closed == held.size() ? 0 : 3;
}
Role linkflood("linkflood", RunLinkFlooder);

/// A broker on host4 that calls host1 just when host1 calls it: it announces itself, holds
/// host1's outbound link unanswered, swaps lists over its own inbound link to host1, then
/// answers the held one. Ends 0 when both exchanges brought host1's list.
int RunTwoWayPeer() {
    const uint8_t version[4] = {2, 7, 0, 0};
    std::vector<uint8_t> list(16, 0);
    list[0] = 0x33;
    list[1] = 0x88;
    std::memcpy(&list[4], version, 4);
    list.push_back(0);
    const char item[] = "!host4:PX:1";
    list.insert(list.end(), item, item + sizeof item);  // with its zero byte
    auto swap = [&](int fd, bool sendFirst) {
        uint32_t n = static_cast<uint32_t>(list.size());
        auto sendList = [&] {
            return send(fd, &n, 4, MSG_NOSIGNAL) == 4 &&
                   send(fd, list.data(), list.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(list.size());
        };
        auto receiveList = [&] {
            uint32_t len = 0;
            if (recv(fd, &len, 4, MSG_WAITALL) != 4 || len < 17 || len > 0x40000) return false;
            std::vector<uint8_t> got(len);
            return recv(fd, got.data(), len, MSG_WAITALL) == static_cast<ssize_t>(len) && got[17] == '!';
        };
        bool ok = sendFirst ? sendList() && receiveList() : receiveList() && sendList();
        close(fd);
        return ok;
    };
    sockaddr_in me{}, host1{}, all{};
    me.sin_family = host1.sin_family = all.sin_family = AF_INET;
    me.sin_port = host1.sin_port = htons(3334);
    inet_pton(AF_INET, "192.168.77.4", &me.sin_addr);
    inet_pton(AF_INET, "192.168.77.1", &host1.sin_addr);
    all.sin_port = htons(3333);
    inet_pton(AF_INET, "192.168.77.255", &all.sin_addr);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 || listen(listener, 5) != 0) return 4;
    timeval tv{10, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The announcement: a header-only datagram of kind 0x85 (check sum 0).
    uint8_t announce[16] = {0x33, 0x85, 0, 0, 2, 7, 0, 0};
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sendto(udp, announce, sizeof announce, 0, reinterpret_cast<sockaddr*>(&all), sizeof all);
    close(udp);
    int held = accept(listener, nullptr, nullptr);  // host1 calls: held for now
    if (held < 0) return 5;
    setsockopt(held, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int call = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(call, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(call, reinterpret_cast<sockaddr*>(&host1), sizeof host1) != 0) return 7;
    const bool inbound = swap(call, true);
    const bool outbound = swap(held, false);
    close(listener);
    return inbound && outbound ? 0 : 2 + (inbound ? 0 : 1) * 10 + (outbound ? 0 : 1) * 20;
}
Role twoway("twoway", RunTwoWayPeer);

/// Virtual memory of a process in kB (its address space, thread stacks included).
long VmSizeKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7);
    return -1;
}

class BrokerHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0 || Sh("command -v ip && command -v unshare") != 0)
            GTEST_SKIP() << "this machine cannot make network namespaces here (needs root and iproute2)";
        prefix = "pxh" + std::to_string(getpid() % 100000);
        bridge = prefix + "br";
        if (Sh("ip netns add " + bridge) != 0) GTEST_SKIP() << "this machine cannot make network namespaces";
        made = true;
        Sh("ip -n " + bridge + " link set lo up");
        ASSERT_EQ(Sh("ip -n " + bridge + " link add br0 type bridge"), 0);
        Sh("ip -n " + bridge + " link set br0 up");
        for (int i = 1; i <= 4; ++i) {
            std::string ns = Ns(i);
            ASSERT_EQ(Sh("ip netns add " + ns), 0);
            Sh("ip -n " + ns + " link set lo up");
            ASSERT_EQ(
                Sh("ip -n " + ns + " link add eth0 type veth peer name v" + std::to_string(i) + " netns " + bridge), 0);
            Sh("ip -n " + bridge + " link set v" + std::to_string(i) + " master br0");
            Sh("ip -n " + bridge + " link set v" + std::to_string(i) + " up");
            Sh("ip -n " + ns + " addr add 192.168.77." + std::to_string(i) + "/24 brd 192.168.77.255 dev eth0");
            Sh("ip -n " + ns + " link set eth0 up");
            // Its own object root, key store (remote mode, plain host names) and log.
            std::string d = HostDir(i);
            std::filesystem::create_directories(d + "/obj");
            std::filesystem::permissions(d + "/obj", std::filesystem::perms::owner_all);
            orvek::KeyStore store(d + "/keys");
            (void)store.set_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "LocalOnly", 0);
            (void)store.set_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "DomainName", 0);
        }
    }
    void TearDown() override {
        for (auto& [broker, host] : brokers) (void)broker.Stop(SIGTERM, std::chrono::seconds(3));
        if (made) {
            for (int i = 1; i <= 4; ++i) Sh("ip netns del " + Ns(i));
            Sh("ip netns del " + bridge);
        }
    }
    std::string Ns(int i) const { return prefix + "h" + std::to_string(i); }
    std::string HostDir(int i) const { return Dir() + "/host" + std::to_string(i); }
    std::map<std::string, std::string> HostEnv(int i) const {
        return {{orvek::settings::kObjectRoot, HostDir(i) + "/obj"},
                {orvek::settings::kKeyStoreRoot, HostDir(i) + "/keys"},
                {orvek::settings::kBrokerLog, HostDir(i) + "/px.log"}};
    }
    int HostLog(int i, const std::string& part) const {
        std::ifstream in(HostDir(i) + "/px.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
    /// Runs `args` inside host i's namespaces (network and host name) with its environment.
    orvek::testing::ChildProcess SpawnOnHost(int i, const std::vector<std::string>& args,
                                             std::map<std::string, std::string> extra = {}) {
        std::vector<std::string> argv = {"/usr/sbin/ip",
                                         "netns",
                                         "exec",
                                         Ns(i),
                                         "unshare",
                                         "--uts",
                                         "sh",
                                         "-c",
                                         "hostname host" + std::to_string(i) + " && exec \"$@\"",
                                         "sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = HostEnv(i);
        for (auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> changes;
        for (auto& [k, v] : env) changes.push_back(k + "=" + v);
        orvek::testing::ChildOptions options;
        options.environment = orvek::testing::EnvironmentWith(changes);
        return orvek::testing::ChildProcess(argv, options);
    }
    /// Runs `role` of this binary on host i and waits for its end: its exit status, -1 when it did not end.
    int RoleOnHost(int i, const std::string& role) {
        return SpawnOnHost(i, {std::getenv("ORVEK_TEST_BINARY"), "--gtest_filter=-*"}, {{"PX_E2E_ROLE", role}})
            .Wait(std::chrono::seconds(60))
            .code();
    }
    bool made = false;
    std::string prefix, bridge;
    std::vector<std::pair<orvek::testing::ChildProcess, int>> brokers;
};

TEST_F(BrokerHostsTest, ThreeHostsFindEachOtherPassMessagesAndRefuseCraftedDatagrams) {
    const std::string program =
        std::filesystem::path(std::getenv("ORVEK_TEST_BINARY")).parent_path().parent_path() / "bin" / "orvek-px";
    for (int i = 1; i <= 3; ++i) brokers.emplace_back(SpawnOnHost(i, {program}), i);
    // Every broker learns the other two hosts over its TCP links.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(WaitFor([&] { return HostLog(i, "is called host") >= 2; }, 20000)) << "host" << i;

    // Crafted datagrams from a fourth host: the bad check sum is reported, nothing is applied.
    // (Before any client comes and goes: a broker leaves with its last client.)
    EXPECT_EQ(RoleOnHost(4, "inject"), 0);
    EXPECT_TRUE(WaitFor([&] { return HostLog(1, "CRC Error on data from remote host: 192.168.77.4") >= 1; }, 5000));
    EXPECT_EQ(HostLog(1, "Register of remote client: evil"), 0);

    // A broker of the old datagram form appears: host1 asks it for its list, in its form too;
    // from then on every datagram goes out twice, and each message still arrives once.
    Sh("ip -n " + Ns(4) + " addr add 192.168.77.5/24 dev eth0");
    EXPECT_EQ(RoleOnHost(4, "oldpeer"), 0);
    EXPECT_EQ(HostLog(1, "Host 192.168.77.5 is running PX version < 2.00.15"), 1);

    // A subscriber on host 1 receives what a publisher on host 2 sends.
    std::map<std::string, std::string> subEnv = HostEnv(1), pubEnv = HostEnv(2);
    pubEnv["PX_E2E_SUBSCRIBER"] = "host1:SUB:1";
    auto child = [&](int, const std::string& role, std::map<std::string, std::string> env) {
        env["PX_E2E_DIR"] = Dir();
        return std::make_unique<Child>(role, env);
    };
    // The clients run on the host's object root; they reach the broker through it.
    auto pub = child(2, "netpub", pubEnv);
    ASSERT_EQ(pub->ReadLine(), "R");
    auto sub = child(1, "netsub", subEnv);
    ASSERT_EQ(sub->ReadLine(), "R");
    EXPECT_EQ(pub->ReadLine(), "SENT");
    EXPECT_EQ(sub->ReadLine(), "GOT 20 host2 BIG " + std::to_string(kBurst));
    std::ofstream(Dir() + "/release").put('1');
    EXPECT_EQ(sub->Wait(), 0);
    EXPECT_EQ(pub->Wait(), 0);
}

TEST_F(BrokerHostsTest, DataSentOnBehalfOfAnotherClientIsNotDeliveredByTheOtherHosts) {
    const std::string program =
        std::filesystem::path(std::getenv("ORVEK_TEST_BINARY")).parent_path().parent_path() / "bin" / "orvek-px";
    for (int i = 1; i <= 2; ++i) brokers.emplace_back(SpawnOnHost(i, {program}), i);
    ASSERT_TRUE(WaitFor([&] { return HostLog(1, "is called host2") >= 1; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return HostLog(2, "is called host1") >= 1; }, 20000));
    auto child = [&](const std::string& role, std::map<std::string, std::string> env) {
        env["PX_E2E_DIR"] = Dir();
        return std::make_unique<Child>(role, env);
    };
    auto sub = child("behalfsub", HostEnv(1));
    ASSERT_EQ(sub->ReadLine(), "R");
    auto pub = child("behalfpub", HostEnv(2));
    ASSERT_EQ(pub->ReadLine(), "SENT");
    // One kind-10 message from host 2's broker itself, one crafted from its address.
    EXPECT_EQ(RoleOnHost(2, "behalfinject"), 0);
    std::ofstream(Dir() + "/crafted").put('1');
    // Host 1 tells of both and delivers neither: its subscriber reads only the data messages.
    EXPECT_EQ(sub->ReadLine(), "GOT 2 FOREIGN 0");
    EXPECT_TRUE(WaitFor([&] { return HostLog(1, "WARNING - Unknown Message kind 0x0A") == 2; }, 5000))
        << HostLog(1, "Unknown Message kind");
    std::ofstream(Dir() + "/release").put('1');
    EXPECT_EQ(sub->Wait(), 0);
    EXPECT_EQ(pub->Wait(), 0);
}

TEST_F(BrokerHostsTest, ALinkFloodFromAnotherHostIsRefusedAndCostsTheBrokerNothing) {
    const std::string program =
        std::filesystem::path(std::getenv("ORVEK_TEST_BINARY")).parent_path().parent_path() / "bin" / "orvek-px";
    brokers.emplace_back(SpawnOnHost(1, {program}), 1);
    const pid_t broker = brokers[0].first.Pid();
    ASSERT_TRUE(WaitFor([&] { return HostLog(1, "PX IO Thread started") >= 1; }, 20000));
    const long before = VmSizeKb(broker);
    ASSERT_GT(before, 0);
    // Every connection ended from the broker's side, the silent ones too.
    EXPECT_EQ(RoleOnHost(4, "linkflood"), 0);
    ASSERT_EQ(kill(broker, 0), 0) << "the broker has gone";
    EXPECT_GE(HostLog(1, "Link from PX@192.168.77.4 refused"), 1);
    // No thread of a link is kept: the broker's address space stays where it was.
    const long after = VmSizeKb(broker);
    EXPECT_LT(after - before, 1024L * 1024L) << before << " kB before, " << after << " kB after";
    // A host that comes now still swaps lists with it.
    brokers.emplace_back(SpawnOnHost(2, {program}), 2);
    EXPECT_TRUE(WaitFor([&] { return HostLog(1, "is called host2") >= 1; }, 30000));
    EXPECT_TRUE(WaitFor([&] { return HostLog(2, "is called host1") >= 1; }, 30000));
}

TEST_F(BrokerHostsTest, TwoBrokersThatCallEachOtherAtOnceBothSwapTheirLists) {
    const std::string program =
        std::filesystem::path(std::getenv("ORVEK_TEST_BINARY")).parent_path().parent_path() / "bin" / "orvek-px";
    brokers.emplace_back(SpawnOnHost(1, {program}), 1);
    ASSERT_TRUE(WaitFor([&] { return HostLog(1, "PX IO Thread started") >= 1; }, 20000));
    EXPECT_EQ(RoleOnHost(4, "twoway"), 0);
    EXPECT_TRUE(WaitFor([&] { return HostLog(1, "Host 192.168.77.4 is called host4") >= 1; }, 10000));
    EXPECT_EQ(HostLog(1, "refused"), 0);
}

TEST_F(BrokerHostsTest, AHostCutOffAndAKilledBrokerAreNoticedByTheOthers) {
    const std::string program =
        std::filesystem::path(std::getenv("ORVEK_TEST_BINARY")).parent_path().parent_path() / "bin" / "orvek-px";
    // Shortened silences (2 s warning, 5 s removal) and tick, so the test is quick.
    std::map<std::string, std::string> fast = {{orvek::settings::kBrokerPeerTimeouts, "2,5"},
                                               {orvek::settings::kBrokerTickMs, "250"}};
    for (int i = 1; i <= 3; ++i) brokers.emplace_back(SpawnOnHost(i, {program}, fast), i);
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(WaitFor([&] { return HostLog(i, "is called host") >= 2; }, 20000)) << "host" << i;
    // Live peers keep each other informed: no warning while all three run.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(HostLog(1, "seems to have died"), 0);

    Sh("ip -n " + Ns(3) + " link set eth0 down");  // host 3 cut off
    brokers[1].first.Kill();                       // host 2's broker killed
    brokers.erase(brokers.begin() + 1);
    for (const char* host : {"host2", "host3"}) {
        EXPECT_TRUE(WaitFor(
            [&] { return HostLog(1, std::string("PX on host ") + host + " seems to have died ?") >= 1; }, 10000))
            << host;
        EXPECT_TRUE(
            WaitFor([&] { return HostLog(1, std::string("Forced unregister of remote host: ") + host) == 1; }, 10000))
            << host;
    }
}

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) { return px::e2e::RunMain(argc, argv); }
