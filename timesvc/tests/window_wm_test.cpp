// The time service's window under a real X server and window manager (Xvfb and openbox): with no
// tray it waits minimised on the task bar, and Close minimises it again. Skipped where Xvfb,
// openbox, xprop, xdotool or wmctrl are not installed; everything else runs on the offscreen platform.
#include "platform/named_event.hpp"
#include "platform/last_error.hpp"
#include "platform/settings.hpp"
#include "pxdll/PXdll.h"
#include "testing/broker_fixture.hpp"
#include "testing/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvek::timesvc {
namespace {

namespace fs = std::filesystem;
using orvek::testing::WaitFor;

/// A program of PATH, or empty.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t cut = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, cut)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (cut == std::string::npos) break;
        rest.erase(0, cut + 1);
    }
    return {};
}

/// Starts `argv` with its standard streams on /dev/null and no descriptor of ours but `keepFd`; it
/// is asked to end (SIGTERM) when its handle goes.
testing::ChildProcess Start(const std::vector<std::string>& argv, int keepFd = -1) {
    testing::ChildOptions options;
    options.input = options.output = options.errors = "/dev/null";
    options.endSignal = SIGTERM;
    options.inChild = [keepFd] {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd) ::close(fd);
        return true;
    };
    return testing::ChildProcess(argv, options);
}

class TimeWindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = OnPath("Xvfb");
        openbox = OnPath("openbox");
        xprop = OnPath("xprop");
        xdotool = OnPath("xdotool");
        wmctrl = OnPath("wmctrl");
        if (xvfb.empty() || openbox.empty() || xprop.empty() || xdotool.empty() || wmctrl.empty())
            GTEST_SKIP() << "Xvfb, openbox, xprop, xdotool and wmctrl are needed for this check";
        dir = orvek::testing::UseLocalOnlyBrokerFolder(
            "", (fs::temp_directory_path() / ("timesvc-wm-" + std::to_string(::getpid()))).string());
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "config");
        ::setenv(settings::kConfigDir, (dir / "config").c_str(), 1);
        ::setenv(settings::kMsgBoxScript, "/dev/null", 1);  // no box waits for an answer
        ::unsetenv(settings::kTimeAutostart);               // the broker's time library starts the service
        ::unsetenv(settings::kClockSetEnable);
        // The window manager's own settings come from the test's folder, never the user's.
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);

        // The X server picks a free display and names it on the pipe; it listens on no network, and
        // does not reset when its last client leaves (a reset under the window manager's connection,
        // after a look of ours, makes it give up).
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        server = Start(
            {xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
            fds[1]);
        ::close(fds[1]);
        char number[32] = {};
        std::size_t got = 0;
        ssize_t n = 0;
        while (got < sizeof number - 1 && (n = ::read(fds[0], number + got, sizeof number - 1 - got)) > 0) {
            got += static_cast<std::size_t>(n);
            if (std::string(number).find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        ASSERT_GT(got, 0u) << "Xvfb did not start";
        display = ":" + std::to_string(std::atoi(number));
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");  // the broker and the time service draw on the X server
        ::unsetenv("WAYLAND_DISPLAY");
        // A window manager that ends before it has taken the display (it could not connect yet) is
        // started again.
        auto taken = [&] {
            return testing::CommandOutput({xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                   std::string::npos;
        };
        for (int attempt = 0; attempt < 3 && !taken(); ++attempt) {
            (void)wm.Stop();
            wm = Start({openbox});
            (void)WaitFor([&] { return taken() || !wm.Running(); }, 20000);
        }
        ASSERT_TRUE(taken()) << "openbox did not take the display";
    }

    void TearDown() override {
        if (registered) PX_UnregisterClient();
        for (const char* name : {"orvek-time", "orvek-px"}) {
            for (pid_t pid : orvek::testing::ProgramsOfRoot(name, (dir / "obj").string())) ::kill(pid, SIGKILL);
        }
        (void)wm.Stop();
        (void)server.Stop();
        if (!dir.empty() && dir != orvek::testing::TestRoots().Folder()) fs::remove_all(dir);
    }

    /// The time service's main window, or empty.
    std::string TimeWindow() {
        const std::string found = testing::CommandOutput({xdotool, "search", "--name", "^Time.*Orvek"});
        return found.substr(0, found.find('\n'));
    }
    /// The window manager's state of a window ("Iconic", "Normal", "Withdrawn").
    std::string WmState(const std::string& window) {
        const std::string text = testing::CommandOutput({xprop, "-id", window, "WM_STATE"});
        for (const char* state : {"Iconic", "Normal", "Withdrawn"})
            if (text.find(std::string("window state: ") + state) != std::string::npos) return state;
        return {};
    }
    [[nodiscard]] bool Hidden(const std::string& window) {
        return testing::CommandOutput({xprop, "-id", window, "_NET_WM_STATE"}).find("_NET_WM_STATE_HIDDEN") !=
               std::string::npos;
    }

    fs::path dir;
    std::string xvfb, openbox, xprop, xdotool, wmctrl, display;
    testing::ChildProcess server, wm;
    bool registered = false;
};

TEST_F(TimeWindowManagerTest, WithoutATrayTheWindowStartsMinimisedAndCloseMinimisesItAgain) {
    // A client starts the broker, whose time library starts the time service, all on the X server.
    std::uint32_t instance = 0;
    ASSERT_EQ(PX_RegisterClient("WMCHECK", &instance, PX_NO_THREAD, 0), 1) << PX_ErrorMessage(platform::last_error());
    registered = true;
    ASSERT_TRUE(WaitFor([] { return platform::NamedEvent::exists("TimeRunning"); }, 30000))
        << "the time service did not start";
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = TimeWindow()).empty() && !WmState(window).empty(); }, 30000))
        << "the time window was not mapped; windows named: "
        << testing::CommandOutput({xdotool, "search", "--name", "."})
        << "; time services running: " << orvek::testing::ProgramsOfRoot("orvek-time", (dir / "obj").string()).size();
    // Openbox has no tray: the window waits minimised, it does not cover the desktop.
    EXPECT_TRUE(WaitFor([&] { return WmState(window) == "Iconic"; }, 10000)) << WmState(window);
    // It stays there while the service runs on: two of its one-second ticks later (its own turns,
    // which a busy machine slows as it slows the service) it is still minimised.
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "TIM~ClockTick", "OneSecond", 1, 0), 1);
    int ticks = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            char message[64], data[256];
            std::uint32_t length = 0;
            while (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, message, sizeof message, nullptr, 0, nullptr,
                                     data, sizeof data, &length) == 1)
                ++ticks;
            return ticks >= 2;
        },
        30000))
        << ticks << " ticks";
    EXPECT_EQ(WmState(window), "Iconic") << "the window stays minimised";
    EXPECT_TRUE(Hidden(window));

    // Brought back by the window manager (the task bar), it shows; its Close minimises it again.
    testing::CommandOutput({xdotool, "windowactivate", window});
    ASSERT_TRUE(WaitFor([&] { return WmState(window) == "Normal"; }, 10000)) << WmState(window);
    testing::CommandOutput({wmctrl, "-i", "-c", window});  // the window manager's close request
    EXPECT_TRUE(WaitFor([&] { return WmState(window) == "Iconic"; }, 10000)) << WmState(window);
    EXPECT_FALSE(TimeWindow().empty()) << "Close does not end the time service";
}

}  // namespace
}  // namespace orvek::timesvc
