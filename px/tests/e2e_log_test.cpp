// Where the broker's log lines go when nobody sees them: the program started without a log file,
// headless or with a display it cannot reach, writes them to standard error; and what its command
// line may say.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_names.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"
#include "runtime/broker_runtime.hpp"
#include "testing/broker_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/program_with_stderr.hpp"
#include "testing/read_only_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvek::testing::WaitFor;

struct Roots {
    Roots() {
        dir = orvek::testing::UseLocalOnlyBrokerFolder("", "/tmp/px-e2e-log-" + std::to_string(::getpid()));
        ::unsetenv(orvek::settings::kBrokerLog);
        ::setenv(orvek::settings::kTimeAutostart, "0", 1);
    }
    ~Roots() {
        if (dir != orvek::testing::TestRoots().Folder()) fs::remove_all(dir);
    }
    std::string dir;
};

Roots& TheRoots() {
    static Roots roots;
    return roots;
}

/// A stand-in for the system log: a datagram socket "log" in a folder that also holds the mount
/// points of /dev's null, zero, random, urandom and shm. A program started with it sees that
/// folder as its /dev (in a mount namespace of its own; root only), so its syslog(3) lines come
/// here and never reach the machine's log.
class SystemLogStandIn {
public:
    explicit SystemLogStandIn(const std::string& folder) : m_folder(folder) {
        fs::create_directories(folder + "/shm");
        for (const char* node : kNodes) std::ofstream(folder + "/" + node).close();
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/log";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_reader = std::thread([this] {
            char buffer[70000];
            for (;;) {
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                std::lock_guard<std::mutex> lock(m_lock);
                m_lines.emplace_back(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~SystemLogStandIn() {
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable()) m_reader.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] bool Ready() const { return m_fd >= 0; }
    [[nodiscard]] std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    /// The lines received once every datagram sent before this call has been taken (a marker sent
    /// now comes after them, and is left out).
    [[nodiscard]] std::vector<std::string> LinesSoFar() {
        const std::string marker = "<the lines so far>";
        const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/log", m_folder.c_str());
        (void)::sendto(s, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(s);
        auto lines = Lines();
        (void)WaitFor([&] { return !(lines = Lines()).empty() && lines.back() == marker; }, 10000);
        std::erase(lines, marker);
        return lines;
    }
    /// In the child between fork and exec (system calls only): the folder becomes its /dev.
    bool EnterInChild() const {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        char target[512];
        for (const char* node : kNodes) {
            std::snprintf(target, sizeof target, "%s/%s", m_folder.c_str(), node);
            char source[64];
            std::snprintf(source, sizeof source, "/dev/%s", node);
            if (::mount(source, target, nullptr, MS_BIND, nullptr) != 0) return false;
        }
        std::snprintf(target, sizeof target, "%s/shm", m_folder.c_str());
        if (::mount("/dev/shm", target, nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
        return ::mount(m_folder.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }

private:
    static constexpr const char* kNodes[] = {"null", "zero", "random", "urandom"};
    std::string m_folder;
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

/// The broker program started by the test with `changes` to this process's environment ("NAME="
/// removes NAME), its standard error read into a text; ended by its id. With `systemLog` it
/// logs to that stand-in instead of the machine's system log.
class Broker {
public:
    explicit Broker(const std::vector<std::string>& changes, const SystemLogStandIn* systemLog = nullptr,
                    const std::function<bool()>& inChild = {}) {
        auto program = orvek::find_program(orvek::file_names::kBrokerProgram);
        if (!program) return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool changed = false;
            for (const std::string& c : changes) changed = changed || c.compare(0, name.size(), name) == 0;
            if (!changed) env.push_back(entry);
        }
        for (const std::string& c : changes)
            if (c.back() != '=') env.push_back(c);
        m_program = std::make_unique<orvek::testing::ProgramWithStderr>(*program, env, [systemLog, inChild] {
            return (systemLog == nullptr || systemLog->EnterInChild()) && (!inChild || inChild());
        });
    }
    ~Broker() { End(); }
    [[nodiscard]] bool Started() const { return m_program != nullptr && m_program->Started(); }
    [[nodiscard]] std::string Said() { return m_program != nullptr ? m_program->Said() : std::string(); }
    [[nodiscard]] pid_t Pid() const { return m_program != nullptr ? m_program->Pid() : -1; }
    /// Asks the broker to stop, then waits for its end (killed after 10 s).
    void End() {
        if (m_program != nullptr) m_program->End();
        WaitFor([] { return !orvek::platform::NamedEvent::exists("PX-Running"); }, 5000);
    }

private:
    std::unique_ptr<orvek::testing::ProgramWithStderr> m_program;
};

/// A display number no X server serves.
std::string DeadDisplay() {
    for (int n = 987; n < 1100; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    return ":987";
}

TEST(BrokerLogTest, LinesNobodySeesGoToStandardErrorAndAFileOrAChosenWindowKeepsThem) {
    const std::string log = TheRoots().dir + "/px.log";
    struct Case {
        const char* what;
        std::vector<std::string> env;
        bool onStderr;  ///< the lines go to standard error
        bool inFile;    ///< the lines go to the log file
    };
    const std::string noDesktop[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all(std::begin(noDesktop), std::end(noDesktop));
        all.insert(all.end(), more.begin(), more.end());
        all.push_back("ORVEK_SYSLOG=0");  // the lines stay on standard error, off the machine's log
        return all;
    };
    const Case cases[] = {
        {"headless, no log file", with({}), true, false},
        {"a display that cannot be reached", with({"DISPLAY=" + DeadDisplay()}), true, false},
        {"headless with a log file", with({std::string(orvek::settings::kBrokerLog) + "=" + log}), false, true},
        {"a window on the platform the caller chose", with({"QT_QPA_PLATFORM=offscreen"}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        Broker broker(c.env);
        ASSERT_TRUE(broker.Started()) << "the broker program is not built";
        ASSERT_TRUE(WaitFor([] { return orvek::platform::NamedEvent::exists("PX-Running"); }, 30000)) << broker.Said();
        uint32_t instance = 0;
        ASSERT_EQ(PX_RegisterClient("LOGCHECK", &instance, PX_NO_THREAD, 0), 1)
            << PX_ErrorMessage(orvek::platform::last_error());
        // A warning: what an operator must not miss.
        (void)PX_UnpublishMessage("NOT~Published", "x");
        const std::string warning = "WARNING - Client ";
        auto filed = [&] {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        if (c.onStderr) {
            EXPECT_TRUE(WaitFor([&] { return broker.Said().find(warning) != std::string::npos; }, 10000))
                << broker.Said();
            const std::string said = broker.Said();
            const size_t at = said.find(warning);
            ASSERT_NE(at, std::string::npos);
            const size_t start = said.rfind('\n', at);
            const std::string line = said.substr(start == std::string::npos ? 0 : start + 1, at - start);
            EXPECT_EQ(line.rfind("PX: ", 0), 0u) << line;
            EXPECT_NE(said.find("unpublished non published message NOT~Published"), std::string::npos) << said;
        } else if (c.inFile) {
            EXPECT_TRUE(WaitFor([&] { return filed().find(warning) != std::string::npos; }, 10000)) << filed();
        }
        EXPECT_EQ(PX_UnregisterClient(), 1);  // answered after the warning's request was taken
        broker.End();                         // then all it wrote on standard error has been read
        if (!c.onStderr) {
            EXPECT_EQ(broker.Said().find("PX: "), std::string::npos) << broker.Said();
        }
    }
}

/// The text of a file ("" when there is none).
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A log file that cannot be written (its folder read-only: the default one of a broker a client
// started, or the one ORVEK_PX_LOG names) is given up for "orvek-px.log" in the object root, and
// that is said once there and on standard error; the log goes on there, the reason for the stop
// with it.
TEST(BrokerLogTest, ALogThatCannotBeWrittenGoesOnInTheObjectRootAndSaysSoOnce) {
    const std::string readOnly = TheRoots().dir + "/read-only";
    fs::create_directories(readOnly);
    const char* root = std::getenv(orvek::settings::kObjectRoot);
    ASSERT_NE(root, nullptr);
    const std::string instead = std::string(root) + "/orvek-px.log";
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string wanted;  ///< the log file it cannot write
        std::string stop;    ///< the reason of its stop
    };
    const std::string noDesktop[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "ORVEK_SYSLOG=0"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all(std::begin(noDesktop), std::end(noDesktop));
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"started by a client, its state folder read-only",
         with({std::string(orvek::settings::kStartHidden) + "=1", "XDG_STATE_HOME=" + readOnly,
               std::string(orvek::settings::kBrokerLog) + "="}),
         readOnly + "/orvek/orvek-px.log", "No local client other than TIME left, Postex closing"},
        {"a log file in a read-only folder",
         with({std::string(orvek::settings::kBrokerLog) + "=" + readOnly + "/px.log"}), readOnly + "/px.log",
         "Signal SIGTERM received, Postex closing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(instead);
        Broker broker(c.env, nullptr, [&readOnly] { return orvek::testing::MakeReadOnly(readOnly.c_str()); });
        ASSERT_TRUE(broker.Started()) << "the broker program is not built";
        ASSERT_TRUE(WaitFor([] { return orvek::platform::NamedEvent::exists("PX-Running"); }, 30000)) << broker.Said();
        ASSERT_EQ(PX_RegisterClient("LOGCHECK", nullptr, PX_NO_THREAD, 0), 1)
            << PX_ErrorMessage(orvek::platform::last_error());
        ASSERT_NE(PX_HostName(), nullptr);  // answered once the broker has taken the registration in
        if (c.stop.rfind("Signal", 0) == 0) {
            broker.End();  // asked to stop while its client is there
            (void)PX_UnregisterClient();
        } else {
            EXPECT_EQ(PX_UnregisterClient(), 1);
            EXPECT_TRUE(WaitFor([] { return !orvek::platform::NamedEvent::exists("PX-Running"); }, 30000));
            broker.End();
        }
        const std::string notice =
            "Log file " + c.wanted + " cannot be written (Read-only file system): the log goes on in " + instead;
        const std::string log = FileText(instead);
        EXPECT_EQ(Occurrences(log, notice), 1) << log;
        EXPECT_LT(log.find(notice), log.find("Postex starting")) << log;
        EXPECT_NE(log.find("Register of local client: "), std::string::npos) << log;
        EXPECT_LT(log.find(c.stop), log.find("Out of Main Loop")) << log;
        EXPECT_NE(log.find("Postex stopped"), std::string::npos) << log;
        const std::string said = broker.Said();
        EXPECT_EQ(Occurrences(said, "PX: " + notice), 1) << said;
        EXPECT_EQ(Occurrences(said, "PX: "), 1) << "only the notice goes to standard error\n" << said;
        EXPECT_FALSE(fs::exists(c.wanted));
    }
}

// Whether the process `pid` may raise its priority: CAP_SYS_NICE (bit 23) in its effective set.
bool MayRaisePriority(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> 23) & 1) != 0;
    return false;
}

// A broker that may not raise its priority (an ordinary user's) says once that the high class
// was refused; one that may says nothing of it.
TEST(BrokerLogTest, ARefusedHighPriorityClassIsSaidOnce) {
    (void)TheRoots();
    const std::string refusal = "High priority class refused (";
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        if (allowed && ::geteuid() != 0) continue;  // an ordinary user cannot be given it
        Broker broker({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "ORVEK_SYSLOG=0"}, nullptr, [allowed] {
            if (allowed) return true;
            // What an ordinary user has: no raise allowed by the limit, no privilege.
            const rlimit none{0, 0};
            if (::setrlimit(RLIMIT_NICE, &none) != 0) return false;
            return ::geteuid() != 0 || ::prctl(PR_CAPBSET_DROP, 23 /* CAP_SYS_NICE */, 0, 0, 0) == 0;
        });
        ASSERT_TRUE(broker.Started());
        ASSERT_TRUE(WaitFor([&] { return broker.Said().find(" - Postex started") != std::string::npos; }, 30000))
            << broker.Said();
        if (!allowed && MayRaisePriority(broker.Pid())) GTEST_SKIP() << "the privilege could not be taken away";
        const std::string said = broker.Said();
        size_t told = 0;
        for (size_t at = said.find(refusal); at != std::string::npos; at = said.find(refusal, at + 1)) ++told;
        EXPECT_EQ(told, allowed ? 0u : 1u) << said;
        if (!allowed) {
            EXPECT_NE(said.find("High priority class refused (Permission denied): running at nice 0"), std::string::npos)
                << said;
        }
        broker.End();
    }
}

// The system log of a headless broker, read from a stand-in socket the broker sees as /dev/log:
// every line, the warning with its priority, and none with ORVEK_SYSLOG=0.
TEST(BrokerLogTest, AHeadlessBrokerWritesItsLinesToTheSystemLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "the stand-in for /dev needs a mount namespace (root)";
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "ORVEK_SYSLOG=0" : "system log");
        const std::string folder = TheRoots().dir + (off ? "/dev-off" : "/dev");
        SystemLogStandIn systemLog(folder);
        ASSERT_TRUE(systemLog.Ready());
        Broker broker({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "JOURNAL_STREAM=",
                       off ? "ORVEK_SYSLOG=0" : "ORVEK_SYSLOG="},
                      &systemLog);
        ASSERT_TRUE(broker.Started());
        ASSERT_TRUE(WaitFor([] { return orvek::platform::NamedEvent::exists("PX-Running"); }, 30000)) << broker.Said();
        uint32_t instance = 0;
        ASSERT_EQ(PX_RegisterClient("LOGCHECK", &instance, PX_NO_THREAD, 0), 1);
        (void)PX_UnpublishMessage("NOT~Published", "x");
        const std::string warning = "unpublished non published message NOT~Published";
        ASSERT_TRUE(WaitFor([&] { return broker.Said().find(warning) != std::string::npos; }, 10000)) << broker.Said();
        auto find = [&](const std::string& part) {
            for (const std::string& line : systemLog.Lines())
                if (line.find(part) != std::string::npos) return line;
            return std::string();
        };
        if (!off) {
            EXPECT_TRUE(WaitFor([&] { return !find(warning).empty(); }, 10000));
            // syslog(3)'s form: "<priority>time name[pid]: text"; LOG_USER | LOG_WARNING is 12.
            const std::string line = find(warning);
            EXPECT_EQ(line.rfind("<12>", 0), 0u) << line;
            EXPECT_NE(line.find(" orvek-px["), std::string::npos) << line;
            EXPECT_NE(line.find("]: "), std::string::npos) << line;
            EXPECT_EQ(find("Postex starting").rfind("<14>", 0), 0u) << "information is LOG_INFO";
        }
        EXPECT_EQ(PX_UnregisterClient(), 1);
        broker.End();
        if (off) {
            const std::vector<std::string> lines = systemLog.LinesSoFar();
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
}

}  // namespace

namespace {

// The broker's command line: "l" and "r" alone choose the mode, no word leaves it to the setting,
// and any other word ends the program with its usage and status 2 before it starts anything (a
// word beginning with "r" must not take it onto the network, one beginning with "l" not off it).
TEST(BrokerCommandLineTest, OnlyTheModeWordsRunTheBroker) {
    struct Case {
        std::vector<std::string> words;
        std::optional<int> mode;  ///< nothing: refused
    };
    const Case cases[] = {
        {{}, -1},          {{"l"}, 1},       {{"r"}, 0},           {{"xyz"}, std::nullopt},
        {{"L"}, std::nullopt}, {{"R"}, std::nullopt}, {{"l", "r"}, std::nullopt}, {{"r", "r"}, std::nullopt},
        {{"remote"}, std::nullopt}, {{"local"}, std::nullopt}, {{"lr"}, std::nullopt}, {{""}, std::nullopt},
        {{" r"}, std::nullopt},
    };
    auto program = orvek::find_program(orvek::file_names::kBrokerProgram);
    ASSERT_TRUE(program.has_value()) << "the broker program is not built";
    const std::string errors = TheRoots().dir + "/command-line.err";
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& w : c.words) text += "\"" + w + "\" ";
        SCOPED_TRACE(text);
        EXPECT_EQ(px::BrokerRuntime::ModeFromArguments(c.words), c.mode);
        if (c.mode) continue;  // a broker that runs is the other tests' business
        orvek::testing::ChildOptions options;
        options.input = "/dev/null";
        options.output = "/dev/null";
        options.errors = errors;
        options.environment = orvek::testing::EnvironmentWith({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        std::vector<std::string> argv{*program};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        orvek::testing::ChildProcess broker(argv, options);
        EXPECT_EQ(broker.Wait(std::chrono::seconds(30)).code(), 2);
        std::ifstream in(errors);
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_EQ(said.str().rfind("usage: orvek-px ", 0), 0u) << said.str();
        EXPECT_FALSE(orvek::platform::NamedEvent::exists("PX-Running")) << "it ran";
    }
}

}  // namespace
