// Where the broker's log lines go when nobody sees them: the program started without a log file,
// headless or with a display it cannot reach, writes them to standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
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
#include "testing/broker_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvek::testing::WaitFor;

struct Roots {
    Roots() {
        dir = "/tmp/px-e2e-log-" + std::to_string(::getpid());
        fs::remove_all(dir);
        orvek::testing::UseLocalOnlyBrokerRoots({dir + "/obj", dir + "/keys", ""});
        ::unsetenv(orvek::settings::kBrokerLog);
        ::setenv(orvek::settings::kTimeAutostart, "0", 1);
    }
    ~Roots() { fs::remove_all(dir); }
    std::string dir;
};

Roots& TheRoots() {
    static Roots roots;
    return roots;
}

/// The broker program started by the test with `changes` to this process's environment ("NAME="
/// removes NAME), its standard error read into a text; ended by its id.
class Broker {
public:
    explicit Broker(const std::vector<std::string>& changes) {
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
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = *program;
        char* argv[] = {path.data(), nullptr};
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(err[1], 2);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(err[1]);
        m_reader = std::thread([this, fd = err[0]] {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_said.append(buffer, static_cast<size_t>(n));
            }
            ::close(fd);
        });
    }
    ~Broker() { End(); }
    [[nodiscard]] bool Started() const { return m_pid > 0; }
    [[nodiscard]] std::string Said() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_said;
    }
    /// Asks the broker to stop, then waits for its end (killed after 10 s).
    void End() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            if (!WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 10000)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();
        WaitFor([] { return !orvek::platform::NamedEvent::exists("PX-Running"); }, 5000);
    }

private:
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_said;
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
        } else {
            if (c.inFile)
                EXPECT_TRUE(WaitFor([&] { return filed().find(warning) != std::string::npos; }, 10000)) << filed();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(broker.Said().find("PX: "), std::string::npos) << broker.Said();
        }
        EXPECT_EQ(PX_UnregisterClient(), 1);
        broker.End();
    }
}

}  // namespace
