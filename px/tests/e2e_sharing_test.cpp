// Registrations shared as programs share them: threads on the loading thread's registration, threads with their own, a forked child on its parent's; with the broker killed under them.
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"

namespace px::e2e {
namespace {

namespace pf = orvek::platform;

// A numbered message of one writer: its number, its sequence number, and a filler whose length
// and bytes follow from both, so a message cut, shifted or mixed with another is seen.
constexpr uint32_t kFillerBase = 8;
std::vector<uint8_t> Numbered(uint32_t writer, uint32_t seq) {
    std::vector<uint8_t> body(8 + kFillerBase + seq % 97);
    std::memcpy(body.data(), &writer, 4);
    std::memcpy(body.data() + 4, &seq, 4);
    for (size_t i = 8; i < body.size(); ++i) body[i] = static_cast<uint8_t>(writer * 31 + seq + i);
    return body;
}
// True when `data` is a whole numbered message; its writer and number go to the out parameters.
bool ReadNumbered(const uint8_t* data, uint32_t length, uint32_t* writer, uint32_t* seq) {
    if (length < 8) return false;
    std::memcpy(writer, data, 4);
    std::memcpy(seq, data + 4, 4);
    return Numbered(*writer, *seq) == std::vector<uint8_t>(data, data + length);
}

int SendNumbered(uint32_t writer, uint32_t count) {
    for (uint32_t seq = 0; seq < count; ++seq) {
        const auto body = Numbered(writer, seq);
        if (PX_SendMessage("RAW~Seq", nullptr, body.data(), static_cast<uint32_t>(body.size())) != 1) {
            std::fprintf(stderr, "writer %u, message %u: %s\n", writer, seq, PX_ErrorMessage(pf::last_error()));
            return 1;
        }
    }
    return 0;
}

constexpr uint32_t kPerWriter = 10000;

// Registers on the loading thread with the smallest "-to" ring (so the writers wait for room
// again and again), then writes numbered messages from this thread (writer 0), a thread
// without a registration of its own (writer 1) and a forked child (writer 2), all on the one
// registration at once.
const Role kWriters("writers", [] {
    if (PX_RegisterClientEx("Shared", nullptr, PX_NO_THREAD, 0, 0, 4096) != 1) return 10;
    if (PX_PublishMessage("RAW~Seq", nullptr, nullptr, 0) != 1) return 11;
    Tell("ready");
    // Forked before the thread starts: a child forked beside running threads may only call what
    // is safe after such a fork, which the sanitizers' allocators are not.
    const pid_t child = fork();
    if (child == 0) {
        alarm(120);                          // never outlives the test
        _exit(SendNumbered(2, kPerWriter));  // leaves the parent's registration as it was
    }
    if (child < 0) return 12;
    std::atomic<int> threadResult{-1};
    std::thread sharer([&] { threadResult = SendNumbered(1, kPerWriter); });
    const int own = SendNumbered(0, kPerWriter);
    sharer.join();
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 13;
    const int forked = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (own != 0 || threadResult != 0 || forked != 0) return 20 + own + 2 * threadResult + 4 * (forked != 0);
    return PX_UnregisterClient() == 1 ? 0 : 14;
});

class SharingTest : public OwnBrokerTest {};

TEST_F(SharingTest, AThreadAndAForkedChildWritingOnTheParentsRegistrationLoseNothing) {
    ASSERT_EQ(PX_RegisterClientEx("Sink", nullptr, PX_NO_THREAD, 0, 16u << 20, 0), 1)
        << PX_ErrorMessage(pf::last_error());
    ASSERT_EQ(PX_SubscribeMessage(nullptr, "Shared", 0, "RAW~Seq", nullptr, 0, 0), 1);
    ASSERT_NE(PX_HostName(), nullptr);  // the subscription is in
    Child writers("writers");
    ASSERT_EQ(writers.ReadLine(), "ready");
    std::map<uint32_t, uint32_t> next;  // writer -> the number it must send next
    uint32_t received = 0, garbled = 0, outOfOrder = 0, notices = 0;
    std::vector<uint8_t> data(1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (received < 3 * kPerWriter && std::chrono::steady_clock::now() < deadline) {
        uint32_t length = 0;
        if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                              static_cast<uint32_t>(data.size()), &length) != 1) {
            const uint32_t e = pf::last_error();
            if (e == PX_E_FLOW_CONTROL) {
                ++notices;
                continue;
            }
            ASSERT_EQ(e, PX_E_NO_MESSAGE) << PX_ErrorMessage(e);
            (void)PX_WaitForMessage(1000);
            continue;
        }
        ++received;
        uint32_t writer = 0, seq = 0;
        if (!ReadNumbered(data.data(), length, &writer, &seq) || writer > 2) {
            ++garbled;
            continue;
        }
        if (seq != next[writer]) ++outOfOrder;
        next[writer] = seq + 1;
    }
    EXPECT_EQ(writers.Wait(60000), 0);
    EXPECT_EQ(garbled, 0u);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(notices, 0u);
    EXPECT_EQ(received, 3 * kPerWriter);
    for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(next[w], kPerWriter) << "writer " << w;
}

// Every way of sharing at once, until the file `PX_E2E_ARG` appears, while the test kills the broker:
// four threads send, receive and wait on the loading thread's registration, which the loading
// thread itself drops and renews again and again; two threads keep registrations of their own;
// a forked child writes on the parent's registration. Every message read must be whole; the
// role ends with 0 unless one was not (or something crashed).
const Role kSharers("sharers", [] {
    const std::string stopFile = std::getenv("PX_E2E_ARG");
    // The test says when to end; a minute at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto running = [&] { return std::chrono::steady_clock::now() < end && !std::filesystem::exists(stopFile); };
    std::atomic<bool> stop{false};
    std::atomic<int> garbled{0}, reads{0};
    const auto registerShared = [] {
        return PX_RegisterClientEx("Sharers", nullptr, PX_NO_THREAD, 0, 0, 4096) == 1 &&
               PX_PublishMessage("RAW~Seq", nullptr, nullptr, 0) == 1 &&
               PX_SubscribeMessage(nullptr, "Sharers", 0, "RAW~Seq", nullptr, 0, 0) == 1;
    };
    // Sends, takes what came and waits a little, ignoring the errors of a registration that
    // went away (it comes back).
    const auto step = [&](uint32_t writer, uint32_t seq, std::vector<uint8_t>& data) {
        const auto body = Numbered(writer, seq);
        (void)PX_SendMessage("RAW~Seq", nullptr, body.data(), static_cast<uint32_t>(body.size()));
        uint32_t length = 0;
        if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data.data(),
                              static_cast<uint32_t>(data.size()), &length) == 1) {
            uint32_t w = 0, s = 0;
            if (!ReadNumbered(data.data(), length, &w, &s)) ++garbled;
            ++reads;
        } else {
            (void)PX_WaitForMessage(5);
        }
    };
    if (!registerShared()) return 10;
    // Forked before the threads start (see the writers).
    const pid_t child = fork();
    if (child == 0) {
        // The parent's registration, until it is gone (a broker killed) or the test ends.
        alarm(120);  // never outlives the test
        for (uint32_t seq = 0; running(); ++seq) {
            const auto body = Numbered(9, seq);
            if (PX_SendMessage("RAW~Seq", nullptr, body.data(), static_cast<uint32_t>(body.size())) != 1) break;
        }
        _exit(0);
    }
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            std::vector<uint8_t> data(1024);
            for (uint32_t seq = 0; !stop.load(); ++seq) step(w, seq, data);
        });
    }
    for (uint32_t w = 4; w < 6; ++w) {
        threads.emplace_back([&, w] {
            const std::string name = "Own" + std::to_string(w);
            std::vector<uint8_t> data(1024);
            for (uint32_t seq = 0; !stop.load(); ++seq) {
                // Registered again whenever its own registration went with a broker (until then
                // the thread uses the loading thread's).
                if (seq % 50 == 0 && PX_RegisterClientEx(name.c_str(), nullptr, PX_NO_THREAD, 0, 0, 0) == 1) {
                    (void)PX_PublishMessage("RAW~Seq", nullptr, nullptr, 0);
                    (void)PX_SubscribeMessage(nullptr, "Sharers", 0, "RAW~Seq", nullptr, 0, 0);
                }
                step(w, seq, data);
            }
        });
    }
    Tell("ready");
    while (running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Dropped and renewed under the threads that share it, whether the broker lives or not.
        (void)PX_UnregisterClient();
        for (int i = 0; i < 50 && !registerShared(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    for (auto& t : threads) t.join();
    int status = 0;
    if (child > 0) (void)waitpid(child, &status, 0);
    Tell("reads " + std::to_string(reads.load()));
    (void)PX_UnregisterClient();
    return garbled.load() == 0 ? 0 : 3;
});

TEST_F(SharingTest, EveryWayOfSharingARegistrationSurvivesTheBrokersDeathAndItsRenewal) {
    const std::string stopFile = Dir() + "/sharers-stop";
    std::filesystem::remove(stopFile);
    // A broker that a client started again just before the end may find no client left to
    // serve: it closes itself after its idle time, here a short one.
    Child sharers("sharers", {{"PX_E2E_ARG", stopFile}, {orvek::settings::kBrokerIdleExitMs, "1500"}});
    ASSERT_EQ(sharers.ReadLine(), "ready");
    // Killed every 400 ms (a broker the clients start again each time), at least six times and
    // for five seconds; a busy machine that starts brokers slowly gets longer.
    int kills = 0;
    const auto start = std::chrono::steady_clock::now();
    while ((kills < 6 || std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        for (pid_t p : OurBrokers()) kills += kill(p, SIGKILL) == 0;
    }
    { std::ofstream(stopFile) << "stop\n"; }
    const std::string reads = sharers.ReadLine(30000);
    EXPECT_EQ(sharers.Wait(30000), 0) << "the sharers crashed, hung or read a broken message";
    EXPECT_GE(kills, 6);
    EXPECT_EQ(reads.rfind("reads ", 0), 0u) << reads;
    EXPECT_GT(std::atoi(reads.c_str() + 6), 0) << "nothing was delivered between the kills";
}

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) { return px::e2e::RunMain(argc, argv); }
