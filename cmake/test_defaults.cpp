// Defaults of every test binary: no display needed, the sanitizers' settings of CI,
// and a private namespace of its own for every test process.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// Leak reports from the window system's libraries say nothing about our code; CI runs without them.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=0:abort_on_error=1";
}
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}

namespace {
// Qt windows of tests draw off screen unless the caller chose a platform.
[[maybe_unused]] const int kOffscreen = ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
// Sound of tests goes to ALSA's null device, never to a sound card.
[[maybe_unused]] const int kSilent = ::setenv("ORVEK_SOUND_DEVICE", "null", 0);
// Programs a test starts write nothing into this machine's system log (a test that checks the
// system log sets its own stand-in and turns it on).
[[maybe_unused]] const int kNoSystemLog = ::setenv("ORVEK_SYSLOG", "0", 0);

// A test that chose no object root gets one of its own, with its own key store and
// settings folder, so that it never meets the user's brokers, time service and keys, nor
// another test's. Children started by the test inherit the settings; the process that
// made the folder removes it when it ends, after ending what still runs in it (a time
// service and broker started hidden outlive their last client by a minute).
class PrivateRoots {
public:
    PrivateRoots() {
        if (std::getenv("ORVEK_OBJECT_ROOT") != nullptr) return;
        std::string pattern = "/dev/shm/orvek-t-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_dir = pattern;
        m_owner = ::getpid();
        Place("ORVEK_OBJECT_ROOT", "obj");
        Place("ORVEK_KEYSTORE_ROOT", "keys");
        Place("ORVEK_CONFIG_DIR", "config");
    }
    ~PrivateRoots() {
        if (m_dir.empty() || ::getpid() != m_owner) return;
        EndProcessesInside();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    PrivateRoots(const PrivateRoots&) = delete;
    PrivateRoots& operator=(const PrivateRoots&) = delete;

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
            std::erase_if(left, [](pid_t pid) { return ::kill(pid, 0) != 0 || Zombie(pid); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }
    static bool Zombie(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }
    void Place(const char* setting, const char* leaf) {
        if (std::getenv(setting) != nullptr) return;
        const std::string path = m_dir + "/" + leaf;
        ::mkdir(path.c_str(), 0700);
        ::setenv(setting, path.c_str(), 1);
    }
    std::string m_dir;
    pid_t m_owner = 0;
};
PrivateRoots g_privateRoots;
}  // namespace
