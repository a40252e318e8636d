// Registrations at the machine's limits: a full object root, too few descriptors, a broker that cannot run. Each is refused at once with its own reason; the broker lives on.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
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
    std::atomic<bool> release{false};
    for (int i = 0; i < 40; ++i) {
        std::atomic<int> state{0};  // 1 registered, 2 refused
        uint32_t error = 0;
        long ms = 0;
        held.emplace_back([&] {
            const auto start = std::chrono::steady_clock::now();
            const int r = PX_RegisterClient("Many", nullptr, PX_NO_THREAD, 0);
            error = pf::last_error();
            ms = Since(start);
            state = r == 1 ? 1 : 2;
            while (r == 1 && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (r == 1) (void)PX_UnregisterClient();
        });
        while (state.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (state.load() == 2) {
            Tell("refused after " + std::to_string(i) + " " + std::to_string(error) + " " + std::to_string(ms));
            break;
        }
    }
    release = true;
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
