// Registrations at the machine's limits: a full object root, too few descriptors, a broker that cannot run. Each is refused at once with its own reason; the broker lives on.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fstream>
#include <latch>
#include <list>
#include <thread>

#include "e2e_support.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"

// Present where the undefined-behaviour sanitizer checks dynamic types: its check asks the
// system with a pipe of its own, and fails (reports a false error) when a process is out of
// descriptors.
extern "C" __attribute__((weak)) void __ubsan_handle_dynamic_type_cache_miss(void*, void*, void*);

namespace px::e2e {
namespace {

namespace pf = orvek::platform;

// Milliseconds since `start`.
long Since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A registration on a thread of its own (one registration per thread): "<result> <error> <ms>".
std::string RegisterOnAThread(const char* name, uint32_t ringBytes) {
    std::string out;
    std::thread([&] {
        const auto start = std::chrono::steady_clock::now();
        const int r = PX_RegisterClientEx(name, nullptr, PX_NO_THREAD, 0, ringBytes, ringBytes);
        const uint32_t e = pf::last_error();
        out = std::to_string(r) + " " + std::to_string(e) + " " + std::to_string(Since(start));
        if (r == 1) (void)PX_UnregisterClient();
    }).join();
    return out;
}

// In a mount namespace of its own, the object root on a tmpfs of 3 MiB: a client with default
// rings registers; one asking for rings of 4 MiB cannot have them; the first still works.
const Role kTinyRoot("tinyroot", [] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Tell("SKIP a private mount namespace cannot be made here");
        return 0;
    }
    const std::string root = Dir() + "/tiny-root";
    std::filesystem::create_directories(root);
    if (::mount("orvek-test", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m,mode=0700") != 0) {
        Tell("SKIP a tmpfs cannot be mounted here");
        return 0;
    }
    ::setenv(orvek::settings::kObjectRoot, root.c_str(), 1);
    if (PX_RegisterClient("Small", nullptr, PX_NO_THREAD, 0) != 1) {
        Tell(std::string("small ") + PX_ErrorMessage(pf::last_error()));
        return 1;
    }
    (void)PX_PublishMessage("RAW~Echo", nullptr, nullptr, 0);
    (void)PX_SubscribeMessage(nullptr, "Small", 0, "RAW~Echo", nullptr, 0, 0);
    Tell("big " + RegisterOnAThread("Big", 4u << 20));
    // The first client is served as before.
    int echoed = 0;
    if (PX_SendMessage("RAW~Echo", nullptr, "x", 1) == 1) {
        for (int i = 0; i < 50 && echoed == 0; ++i) {
            char data[8];
            uint32_t length = 0;
            if (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, data, sizeof data,
                                  &length) == 1)
                echoed = 1;
            else (void)PX_WaitForMessage(100);
        }
    }
    Tell("echoed " + std::to_string(echoed));
    (void)PX_UnregisterClient();
    return 0;
});

class LimitsTest : public OwnBrokerTest {};

TEST_F(LimitsTest, AFullObjectRootRefusesARegistrationAtOnceWithNotEnoughSpaceAndServesTheOthers) {
    Child child("tinyroot");
    std::string line = child.ReadLine(60000);
    if (line.rfind("SKIP ", 0) == 0) GTEST_SKIP() << line.substr(5);
    ASSERT_EQ(line.rfind("big ", 0), 0u) << line;
    int result = -1;
    unsigned error = 0;
    long ms = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "big %d %u %ld", &result, &error, &ms), 3) << line;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, pf::win_error::kDiskFull) << PX_ErrorMessage(error);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(child.ReadLine(20000), "echoed 1");
    EXPECT_EQ(child.Wait(30000), 0);
    // The alarm names the client and the system's reason.
    EXPECT_EQ(LogCount("LocalIO.Initialize failed for client "), 1);
    EXPECT_EQ(LogCount(":Big:1 (112)"), 1);
}

// Too few descriptors for another registration: the registration that runs out says so with
// its own error, at once, where it used to wait 25 s and report a missing file.
const Role kFewDescriptors("fewdescriptors", [] {
    const rlimit few{48, 48};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
    std::vector<std::thread> held;
    std::latch release{1};
    std::list<std::latch> answers;  // each outlives the thread that counts it down
    for (int i = 0; i < 40; ++i) {
        int state = 0;  // 1 registered, 2 refused
        std::latch& decided = answers.emplace_back(1);
        uint32_t error = 0;
        long ms = 0;
        held.emplace_back([&] {
            const auto start = std::chrono::steady_clock::now();
            const int r = PX_RegisterClient("Many", nullptr, PX_NO_THREAD, 0);
            error = pf::last_error();
            ms = Since(start);
            state = r == 1 ? 1 : 2;
            decided.count_down();
            if (r != 1) return;
            release.wait();
            (void)PX_UnregisterClient();
        });
        decided.wait();
        if (state == 2) {
            Tell("refused after " + std::to_string(i) + " " + std::to_string(error) + " " + std::to_string(ms));
            break;
        }
    }
    release.count_down();
    for (auto& t : held) t.join();
    return 0;
});

TEST_F(LimitsTest, ADescriptorLimitFailsARegistrationAtOnceWithItsOwnError) {
    if (&__ubsan_handle_dynamic_type_cache_miss != nullptr)
        GTEST_SKIP() << "the sanitizer's type check needs descriptors of its own (runs in ./run tsan)";
    // The broker runs already, with the limits of this test process.
    ASSERT_EQ(PX_RegisterClient("Anchor", nullptr, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(pf::last_error());
    Child child("fewdescriptors");
    const std::string line = child.ReadLine(60000);
    unsigned registered = 0, error = 0;
    long ms = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "refused after %u %u %ld", &registered, &error, &ms), 3) << line;
    EXPECT_GT(registered, 0u);
    EXPECT_EQ(error, pf::win_error::kTooManyOpenFiles) << PX_ErrorMessage(error);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(child.Wait(30000), 0);
}

// The descriptors a broker is allowed: a hard limit many machines still have. 1,024 clients take
// about one each (its thread's handle; its requests ring the IO thread's bell, which takes none).
constexpr rlim_t kBrokerDescriptors = 4096;

// Starts the broker under a hard limit of kBrokerDescriptors (it inherits it, and takes its
// soft limit up to it), registered until the release.
const Role kLowLimit("lowlimit", [] {
    const rlimit low{kBrokerDescriptors, kBrokerDescriptors};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) {
        Tell("SKIP the descriptor limit cannot be set to " + std::to_string(kBrokerDescriptors));
        return 0;
    }
    if (PX_RegisterClientEx("LowLimit", nullptr, PX_NO_THREAD, 0, 4096, 4096) != 1) {
        Tell("FAIL " + std::to_string(pf::last_error()));
        return 1;
    }
    Tell("R");
    WaitFor([] { return std::filesystem::exists(Dir() + "/release"); }, 240000);
    return PX_UnregisterClient() == 1 ? 0 : 1;
});

// PX_E2E_CROWD registrations, each on a thread of its own (smallest rings), one after the other
// (the processes register side by side), held until the release: "R <registered> <refused>
// <first error>".
const Role kCrowd("crowd", [] {
    const int n = std::atoi(std::getenv("PX_E2E_CROWD"));
    std::mutex lock;
    std::condition_variable cv;
    int done = 0, registered = 0;
    uint32_t firstError = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&] {
            const int r = PX_RegisterClientEx("Crowd", nullptr, PX_NO_THREAD, 0, 4096, 4096);
            const uint32_t e = pf::last_error();
            std::unique_lock<std::mutex> g(lock);
            ++done;
            if (r == 1) ++registered;
            if (r != 1 && firstError == 0) firstError = e;
            cv.notify_all();
            cv.wait(g, [&] { return release; });
            g.unlock();
            if (r == 1) (void)PX_UnregisterClient();
        });
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return done == i + 1; });
    }
    {
        std::unique_lock<std::mutex> g(lock);
        Tell("R " + std::to_string(registered) + " " + std::to_string(n - registered) + " " +
             std::to_string(firstError));
    }
    WaitFor([] { return std::filesystem::exists(Dir() + "/release"); }, 240000);
    {
        std::lock_guard<std::mutex> g(lock);
        release = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    return 0;
});

// Descriptors the process holds.
int DescriptorsOf(pid_t pid) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(LimitsTest, AThousandAndTwentyFourClientsRegisterWithABrokerAllowedFourThousandDescriptors) {
    Child starter("lowlimit");
    const std::string started = starter.ReadLine(60000);
    if (started.rfind("SKIP ", 0) == 0) GTEST_SKIP() << started.substr(5);
    ASSERT_EQ(started, "R");
    const auto brokers = OurBrokers();
    ASSERT_EQ(brokers.size(), 1u);
    rlimit limit{};
    ASSERT_EQ(::prlimit(brokers[0], RLIMIT_NOFILE, nullptr, &limit), 0);
    EXPECT_EQ(limit.rlim_max, kBrokerDescriptors);
    EXPECT_EQ(limit.rlim_cur, kBrokerDescriptors);
    const int before = DescriptorsOf(brokers[0]);
    // The other 1,023 in processes of 128 registrations (each within a fresh machine's limits).
    constexpr int kOthers = 1023, kPerProcess = 128;
    std::vector<std::unique_ptr<Child>> crowds;
    for (int left = kOthers; left > 0; left -= kPerProcess)
        crowds.push_back(std::make_unique<Child>(
            "crowd",
            std::map<std::string, std::string>{{"PX_E2E_CROWD", std::to_string(std::min(left, kPerProcess))}}));
    int registered = 0;
    for (auto& c : crowds) {
        const std::string line = c->ReadLine(240000);
        int ok = 0, refused = 0;
        unsigned error = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "R %d %d %u", &ok, &refused, &error), 3) << line;
        EXPECT_EQ(refused, 0) << PX_ErrorMessage(error);
        registered += ok;
    }
    EXPECT_EQ(registered, kOthers);
    // About one descriptor a client; the broker's pokes of sleeping clients keep at most 128.
    const int added = DescriptorsOf(brokers[0]) - before;
    EXPECT_LE(added, kOthers + 128) << added << " descriptors for " << kOthers << " clients";
    std::ofstream(Dir() + "/release").put('1');
    for (auto& c : crowds) EXPECT_EQ(c->Wait(60000), 0);
    EXPECT_EQ(starter.Wait(60000), 0);
    std::filesystem::remove(Dir() + "/release");
    // Every client unregistered: the broker serves them all and closes.
    EXPECT_TRUE(WaitFor([] { return OurBrokers().empty(); }, 120000));
}

// A broker program that cannot run (here one whose loader gives up, exit status 127): its client
// learns it within a second or two, with its own error, not after the whole 25 s start wait.
TEST_F(LimitsTest, ABrokerThatCannotRunFailsItsClientsRegistrationAtOnce) {
    const std::string bin = Dir() + "/broken-bin";
    std::filesystem::create_directories(bin);
    const std::string program = bin + "/orvek-px";
    {
        std::ofstream out(program);
        out << "#!/bin/sh\necho 'orvek-px: error while loading shared libraries' >&2\nexit 127\n";
    }
    ::chmod(program.c_str(), 0700);
    const std::string saved =
        std::getenv(orvek::settings::kProgramPath) ? std::getenv(orvek::settings::kProgramPath) : "";
    ::setenv(orvek::settings::kProgramPath, bin.c_str(), 1);
    const std::string result = RegisterOnAThread("Lonely", 0);
    ::setenv(orvek::settings::kProgramPath, saved.c_str(), 1);
    int r = -1;
    unsigned error = 0;
    long ms = -1;
    ASSERT_EQ(std::sscanf(result.c_str(), "%d %u %ld", &r, &error, &ms), 3) << result;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(error, pf::win_error::kProcessAborted) << PX_ErrorMessage(error);
    EXPECT_LT(ms, 5000);
}

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) { return px::e2e::RunMain(argc, argv); }
