// Test support for tests that start the broker: private roots with a local-only broker, finding the programs a test started.
//
// Header only, for test binaries. A test process points its named objects, key store and
// broker log at folders of its own, seeded so that every broker started from them stays
// local only (no test broker sends to the network); children inherit the environment.
// The programs it started are found by that object root in their environment, so tests
// running in parallel never see (or end) each other's brokers.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.hpp"
#include "platform/settings.hpp"
#include "testing/private_roots.hpp"
#include "testing/wait_for.hpp"

namespace orvek::testing {

/// The program folder beside the running test binary ("bin" next to "tests"); empty outside CTest.
inline std::string ProgramFolder() {
    const char* self = std::getenv(settings::kTestBinary);
    if (self == nullptr || *self == '\0') return {};
    return (std::filesystem::path(self).parent_path().parent_path() / "bin").string();
}

/// Seeds a key store so that a broker started with it stays local only.
inline void SeedLocalOnly(const std::string& keyStoreRoot) {
    KeyStore store(keyStoreRoot);
    (void)store.set_dword(KeySection::Machine, "SOFTWARE\\Orvek\\PX", "LocalOnly", 1);
}

struct BrokerRoots {
    std::string objectRoot;
    std::string keyStoreRoot;
    std::string brokerLog;  ///< empty: no log mirror
};

/// Makes the object root (owner only), sets the roots in this process's environment, seeds the
/// key store local-only and points program starts at the program folder beside the test.
inline void UseLocalOnlyBrokerRoots(const BrokerRoots& r) {
    std::filesystem::create_directories(r.objectRoot);
    std::filesystem::permissions(r.objectRoot, std::filesystem::perms::owner_all);
    ::setenv(settings::kObjectRoot, r.objectRoot.c_str(), 1);
    ::setenv(settings::kKeyStoreRoot, r.keyStoreRoot.c_str(), 1);
    if (!r.brokerLog.empty()) ::setenv(settings::kBrokerLog, r.brokerLog.c_str(), 1);
    SeedLocalOnly(r.keyStoreRoot);
    if (std::string bin = ProgramFolder(); !bin.empty()) ::setenv(settings::kProgramPath, bin.c_str(), 1);
}

/// The private folder of this test process (testing/private_roots.hpp), made ready for local-only
/// brokers: the key store seeded, program starts pointed at the build, the broker's log in the
/// folder's file `brokerLog` (empty: no log mirror). Where the caller chose an object root of its
/// own, the folder `fallback` is made afresh and used in its place. Returns the folder, which holds
/// "obj" and "keys".
inline std::string UseLocalOnlyBrokerFolder(const std::string& brokerLog, const std::string& fallback) {
    std::string dir = TestRoots().Folder();
    if (dir.empty()) {
        dir = fallback;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    UseLocalOnlyBrokerRoots({dir + "/obj", dir + "/keys", brokerLog.empty() ? "" : dir + "/" + brokerLog});
    return dir;
}

/// Pids of running programs with the file name `name` whose object root is `objectRoot`:
/// processes only (no threads), and no copy forked by such a program before it ran another.
inline std::vector<pid_t> ProgramsOfRoot(const std::string& name, const std::string& objectRoot) {
    std::vector<pid_t> out;
    const std::string mark = std::string(settings::kObjectRoot) + "=" + objectRoot;
    auto programOf = [](const std::string& pid) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec);
        if (!ec) return exe.filename().string();
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string n;
        std::getline(comm, n);
        return n;
    };
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || programOf(e->d_name) != name) continue;
        std::ifstream status("/proc/" + std::string(e->d_name) + "/status");
        std::string line;
        bool leader = false;
        pid_t parent = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Tgid:", 0) == 0) leader = std::atoi(line.c_str() + 5) == pid;
            if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::atoi(line.c_str() + 5));
        }
        if (!leader || (parent > 0 && programOf(std::to_string(parent)) == name)) continue;
        std::ifstream env("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
        std::string entry;
        while (std::getline(env, entry, '\0'))
            if (entry == mark) {
                out.push_back(pid);
                break;
            }
    }
    ::closedir(d);
    return out;
}

}  // namespace orvek::testing
