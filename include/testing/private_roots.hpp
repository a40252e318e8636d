// Test support: the private folders of a test process, its object root, key store and settings folder.
//
// Header only, for test binaries; every test binary makes them before its first test
// (cmake/test_defaults.cpp). A test that needs more than the private folders (a key store seeded
// for a broker, a folder for its own files) takes them from TestRoots() instead of making a set
// of its own.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/wait_for.hpp"

namespace orvek::testing {

// A test that chose no object root gets one of its own, with its own key store and
// settings folder, so that it never meets the user's brokers, time service and keys, nor
// another test's. Every test, also one that chose its own roots (in a static object that may
// be made before this one), gets a state folder of its own (where a broker that a client
// started keeps its log) and, without a desktop session's, a run folder. Children started by
// the test inherit the settings; the process that made the folder removes it when it ends,
// after ending what still runs in it (a time service and broker started hidden outlive their
// last client by a minute).
class PrivateRoots {
public:
    PrivateRoots() {
        // A child of a test: everything is its parent's.
        if (const char* state = std::getenv("XDG_STATE_HOME");
            state != nullptr && std::strncmp(state, kPrefix, std::strlen(kPrefix)) == 0)
            return;
        std::string pattern = std::string(kPrefix) + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_dir = pattern;
        m_owner = ::getpid();
        // The state folder is always this one, whatever the caller's environment names.
        ::unsetenv("XDG_STATE_HOME");
        Place("XDG_STATE_HOME", "state");
        // Without a desktop session's run folder Qt makes one in /tmp that nobody removes. (A child
        // that a test starts with an environment of its own making, without the test's binary named,
        // keeps the environment it was given.)
        if (std::getenv("ORVEK_TEST_BINARY") != nullptr) Place("XDG_RUNTIME_DIR", "run");
        // The machine's own machine-wide key store (under /etc) is never read by a test: each
        // has an empty one of its own unless it names one.
        Place("ORVEK_KEYSTORE_MACHINE_ROOT", "machine-keys");
        if (std::getenv("ORVEK_OBJECT_ROOT") != nullptr) return;
        m_roots = true;
        Place("ORVEK_OBJECT_ROOT", "obj");
        Place("ORVEK_KEYSTORE_ROOT", "keys");
        Place("ORVEK_CONFIG_DIR", "config");
    }
    ~PrivateRoots() {
        if (m_dir.empty() || ::getpid() != m_owner || m_keep) return;
        EndProcessesInside();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    PrivateRoots(const PrivateRoots&) = delete;
    PrivateRoots& operator=(const PrivateRoots&) = delete;

    /// The folder this process made, holding "obj", "keys", "machine-keys" and "config"; empty in a child (which
    /// uses its parent's) and where the test chose its own object root.
    [[nodiscard]] std::string Folder() const { return m_roots ? m_dir : std::string(); }
    /// Leaves the folder and what runs in it when the process ends (to look at them after a failure).
    void Keep() { m_keep = true; }

private:
    // A service still starting when the test ends may be starting another one: look again
    // until nothing of this folder is left.
    void EndProcessesInside() const {
        for (int round = 0; round < 50 && EndProcessesOnce(); ++round) {}
    }
    bool EndProcessesOnce() const {
        const std::string mark = "ORVEK_OBJECT_ROOT=" + m_dir + "/obj";
        std::vector<pid_t> left;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (pid == m_owner) continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::size_t at = 0; at < env.size();) {
                const std::size_t end = env.find('\0', at);
                const std::size_t stop = end == std::string::npos ? env.size() : end;
                if (env.compare(at, stop - at, mark) == 0) {
                    ::kill(pid, SIGKILL);
                    left.push_back(pid);
                    break;
                }
                at = stop + 1;
            }
        }
        const bool found = !left.empty();
        for (int i = 0; i < 100 && !left.empty(); ++i) {
            std::erase_if(left, [](pid_t pid) { return ::kill(pid, 0) != 0 || TaskState(pid) == 'Z'; });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }
    void Place(const char* setting, const char* leaf) {
        if (std::getenv(setting) != nullptr) return;
        const std::string path = m_dir + "/" + leaf;
        ::mkdir(path.c_str(), 0700);
        ::setenv(setting, path.c_str(), 1);
    }
    static constexpr const char* kPrefix = "/dev/shm/orvek-t-";
    std::string m_dir;
    pid_t m_owner = 0;
    bool m_roots = false;  ///< the object root, key store and settings folder are this folder's
    bool m_keep = false;
};
/// The private folders of this test process, made on the first call.
inline PrivateRoots& TestRoots() {
    static PrivateRoots roots;
    return roots;
}

}  // namespace orvek::testing
