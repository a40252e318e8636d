// The NAV page on real widgets (offscreen) over a real sonar: the source lists from the broker's
// publication list (growing buffer, failures), the subscriptions renewed on activation, the head
// offsets, and starting or raising the navigation I/O program with its windows retitled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "offscreen_app.hpp"
#include "../../px/tests/e2e_support.hpp"
#include "../src/panel/nav_page.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

using orvek::sonar::CNavPage;

namespace {

// Set by app() and empty before that; the process id keeps test processes that run side by side
// apart.
std::filesystem::path g_dir;

// Does its work on the first call: the folder and the message box variables are set up before the
// application is obtained, and later calls return the same one.
QApplication& app() {
    static QApplication* a = [] {
        g_dir = std::filesystem::temp_directory_path() / ("panel-nav-" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_dir);
        // Captures nothing, as std::atexit() takes a plain function pointer, and ignores errors,
        // since an exception here would terminate the process.
        std::atexit([] {  // the folder goes with the test process
            std::error_code ignored;
            std::filesystem::remove_all(g_dir, ignored);
        });
        std::ofstream(g_dir / "answers") << "IDOK\n";
        ::setenv("ORVEK_MSGBOX_SCRIPT", (g_dir / "answers").c_str(), 1);
        ::setenv("ORVEK_MSGBOX_RECORD", (g_dir / "boxes").c_str(), 1);
        return &sonar_test::offscreen_app();
    }();
    return *a;
}

// The text of the boxes recorded so far, or an empty string if there were none.
std::string boxes() {
    std::ifstream in(g_dir / "boxes");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The broker's list and the windows of other programs, as the page sees them.
struct FakeSystem : orvek::sonar::NavSystem {
    std::string list;
    uint32_t failWith = 0;        ///< an error other than too small
    std::vector<uint32_t> sizes;  ///< sizes asked
    // Captions of the open windows. SetCaption() edits them and StartProgram() may add one, so a
    // later FindWindow() sees the effect of earlier calls.
    std::vector<std::string> windows;
    std::vector<std::string> log;
    bool startCreates = true;  ///< starting navlink opens its window

    // Follows the contract the page's retry depends on: 1 with the text in the buffer, or 0 with
    // the reason in *error. A set failWith takes precedence over the size check, and each size
    // asked for is noted even when the call fails.
    int GetMessageList(char* buffer, uint32_t size, uint32_t* error) override {
        sizes.push_back(size);
        if (failWith) return *error = failWith, 0;
        // The terminating zero needs a place too, so a list of 4095 characters does not fit a
        // buffer of 4095.
        if (list.size() >= size) return *error = PX_E_TOO_SMALL, 0;
        std::memcpy(buffer, list.c_str(), list.size() + 1);
        return 1;
    }
    bool FindWindow(const std::string& caption) override {
        return std::find(windows.begin(), windows.end(), caption) != windows.end();
    }
    void RestoreAndRaise(const std::string& caption) override { log.push_back("raise " + caption); }
    // Logs the call even if no window has the caption, so the log shows what the page tried as
    // well as what took effect.
    void SetCaption(const std::string& caption, const std::string& to) override {
        log.push_back("caption " + caption + " -> " + to);
        for (auto& w : windows)
            if (w == caption) w = to;
    }
    void TrimMenuToFirst(const std::string& caption) override { log.push_back("trim " + caption); }
    // Reports success even when startCreates is off, which stands for a program that was started
    // but shows no window.
    bool StartProgram(const std::string& program) override {
        log.push_back("start " + program);
        if (startCreates) windows.push_back(CNavPage::kOldCaption);
        return true;
    }
    // Returns at once, so the page's three-second wait shows up in the log without slowing the
    // test.
    void Wait(int ms) override { log.push_back("wait " + std::to_string(ms)); }
};

/// Subscriptions and network changes of the sonar.
struct NetServices : sonar::SonarServices {
    std::vector<std::string> calls;
    void Subscribe(const std::string& m, const std::string& k) override { calls.push_back("+" + m + "@" + k); }
    void Unsubscribe(const std::string& m, const std::string& k) override { calls.push_back("-" + m + "@" + k); }
    // Records the call and then forwards it, because the tests also read the mode the base class
    // stores in the sonar's configuration.
    void SetNetwork(CSonar& s, uint8_t mode, const std::string& key) override {
        calls.push_back("network " + std::to_string(mode));
        SonarServices::SetNetwork(s, mode, key);
    }
    bool has(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
};

// Wires a page to a sonar with both its outside contacts replaced: the services for subscriptions
// and network changes, and the system for the broker's list and other programs' windows. No view
// is started, as the page needs none.
class NavPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        std::filesystem::remove(g_dir / "boxes");
        sonar::set_services(&net);
        orvek::sonar::set_nav_system(&sys);
        s = std::make_unique<CSonar>();
        ASSERT_EQ(s->SetAddressId(const_cast<char*>("")), 1);
        page = std::make_unique<CNavPage>();
        page->SetSonar(s.get());
    }
    // The page and the sonar go first, while the fakes they call are still installed; after that
    // the globals stop pointing at members about to be destroyed.
    void TearDown() override {
        page.reset();
        s.reset();
        orvek::sonar::set_nav_system(nullptr);
        sonar::set_services(nullptr);
    }
    static std::vector<std::string> entries(QComboBox* c) {
        std::vector<std::string> out;
        for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
        return out;
    }
    NetServices net;
    FakeSystem sys;
    std::unique_ptr<CSonar> s;
    std::unique_ptr<CNavPage> page;
};

TEST_F(NavPageTest, SourcesAreListedFromTheBrokerAndTheFirstIsSubscribed) {
    // Entries are separated by a line break or by a comma, and the list holds both kinds.
    // RAW~Other is of no use to the page and must turn up in none of the three boxes.
    sys.list =
        "hostA:NAVGYRO:1:RAW~Gyro@GYRO2\nhostA:NAVGYRO:2:RAW~Gyro@GYRO1\n"
        "hostA:NAV:1:RAW~GpsPositionAbs@SHIP,hostA:SND:1:RAW~Sounder@ECHO\nhostA:X:1:RAW~Other@Z\n";
    page->FillInputLists();  // not registered with the broker: nothing
    EXPECT_TRUE(sys.sizes.empty());
    EXPECT_EQ(page->GyroList()->count(), 0);

    // Set by hand in place of a real connection; it is what lets the page ask for the list.
    s->m_bNetConnected = 1;
    page->OnSetActive();
    EXPECT_EQ(entries(page->GyroList()), (std::vector<std::string>{"GYRO1", "GYRO2"}));  // a sorted list
    EXPECT_EQ(page->GyroList()->currentText().toStdString(), "GYRO2");                   // first in the broker's list
    EXPECT_EQ(entries(page->PositionList()), std::vector<std::string>{"SHIP"});
    EXPECT_EQ(entries(page->DepthList()), std::vector<std::string>{"ECHO"});
    EXPECT_TRUE(net.has("+RAW~Gyro@GYRO2"));
    EXPECT_TRUE(net.has("+RAW~GpsPositionAbs@SHIP"));
    EXPECT_FALSE(net.has("+RAW~Sounder@ECHO"));  // "Depth Input:" is clear
    EXPECT_EQ(s->m_Tracker.m_strGyroInput, "GYRO2");

    // Ticking "Depth Input:" subscribes the depth source under all three depth messages.
    page->DepthCheck()->click();
    EXPECT_TRUE(net.has("+RAW~Bathy@ECHO"));
    EXPECT_TRUE(net.has("+RAW~SubSeaDepth@ECHO"));
    EXPECT_TRUE(net.has("+RAW~Sounder@ECHO"));
    // Cleared again, the next activation drops it.
    page->DepthCheck()->setChecked(false);
    net.calls.clear();
    page->OnSetActive();
    EXPECT_TRUE(net.has("-RAW~Sounder@ECHO"));
    EXPECT_TRUE(s->m_Tracker.m_strDepthInput.empty());
}

TEST_F(NavPageTest, ALongListIsFetchedWithAGrowingBufferAndAFailureIsReportedOnce) {
    s->m_bNetConnected = 1;
    for (int i = 0; i < 400; ++i)
        sys.list += "hostA:NAV:" + std::to_string(i) + ":RAW~Gyro@G" + std::to_string(i) + "\n";
    // The 400 entries come to 10980 characters, more than the second buffer holds and less than
    // the third. The page therefore needs exactly three calls, each size being twice the last plus
    // one.
    ASSERT_GT(sys.list.size(), 8191u);
    page->FillInputLists();
    EXPECT_EQ(sys.sizes, (std::vector<uint32_t>{4095, 8191, 16383}));
    EXPECT_EQ(page->GyroList()->count(), 400);

    // An error other than too small is not cured by a larger buffer, so the page must give up
    // after a single call.
    sys.failWith = PX_E_NOT_REGISTERED;
    sys.sizes.clear();
    page->FillInputLists();
    EXPECT_EQ(sys.sizes.size(), 1u);
    const std::string b = boxes();
    EXPECT_NE(b.find("Can't get list of messages from PX!"), std::string::npos);
    // The first and the last occurrence are at the same place, so the message was recorded exactly
    // once.
    EXPECT_EQ(b.find("Can't get list"), b.rfind("Can't get list"));
}

TEST_F(NavPageTest, OffsetsThatAreNumbersGoToTheTracker) {
    page->OffsetEdit(0)->setText("1.5");
    EXPECT_EQ(s->m_Tracker.m_dOffsetX, 1.5);
    // Text that is not a number leaves the tracker's offset at its former value, here 0.
    page->OffsetEdit(1)->setText("abc");
    EXPECT_EQ(s->m_Tracker.m_dOffsetY, 0.0);
    // Exponents are accepted: -2e1 is -20.
    page->OffsetEdit(2)->setText("-2e1");
    EXPECT_EQ(s->m_Tracker.m_dOffsetZ, -20.0);
    EXPECT_EQ(page->OffsetEdit(0)->text().toStdString(), "1.5");  // the text stays as typed

    s->m_Tracker.m_dOffsetY = 0.25;
    // The opposite direction: an offset changed in the tracker appears in its field after a
    // refresh.
    page->RefreshNav();
    EXPECT_EQ(page->OffsetEdit(1)->text().toStdString(), "0.25");
}

TEST_F(NavPageTest, StartIOModuleStartsNavlinkOnceAndRetitlesItsWindows) {
    // The second caption resembles the time window's but is not equal to it, so it must keep its
    // name; captions are matched whole.
    sys.windows = {CNavPage::kTimeCaption, "Time (High Res) - Orvek.Veltrix"};
    page->StartIOModule();
    EXPECT_EQ(s->m_pCfg->m_nNetworkMode, 1);  // switched to server mode first
    // The exact sequence counts. The wait follows the switch to server mode and comes before the
    // start, and a window is renamed before its menu is trimmed, since trimming looks for it under
    // the new caption.
    EXPECT_EQ(sys.log, (std::vector<std::string>{
                           "wait 3000", "start navlink.exe",
                           std::string("caption ") + CNavPage::kOldCaption + " -> " + CNavPage::kCaption,
                           std::string("trim ") + CNavPage::kCaption,
                           std::string("caption ") + CNavPage::kTimeCaption + " -> " + CNavPage::kNewTimeCaption}));
    EXPECT_NE(std::find(sys.windows.begin(), sys.windows.end(), "Time (High Res) - Orvek.Veltrix"), sys.windows.end());

    // A second click raises the running one and touches nothing else.
    sys.log.clear();
    page->StartIOModule();
    EXPECT_EQ(sys.log, std::vector<std::string>{std::string("raise ") + CNavPage::kCaption});

    // navlink that shows no window: the message, and the time window is still looked for.
    sys.windows.clear();
    sys.startCreates = false;
    sys.log.clear();
    page->StartIOModule();
    // No wait this time, because the sonar is already in server mode, and no captions, because
    // neither window was found.
    EXPECT_EQ(sys.log, std::vector<std::string>{"start navlink.exe"});
    EXPECT_NE(boxes().find("Failed to start Benthix Navigation I/O application."), std::string::npos);
}

TEST_F(NavPageTest, AWindowOfThisProcessIsRetitledAndItsMenusTrimmed) {
    struct Starter : FakeSystem {
        // Only starting is faked: finding, captions and menus are the page's own.
        bool FindWindow(const std::string& c) override { return NavSystem::FindWindow(c); }
        // Calls NavSystem directly, past FakeSystem's version, so the real window is changed and
        // nothing is written to the log.
        void SetCaption(const std::string& c, const std::string& to) override { NavSystem::SetCaption(c, to); }
        void TrimMenuToFirst(const std::string& c) override { NavSystem::TrimMenuToFirst(c); }
        void RestoreAndRaise(const std::string& c) override { NavSystem::RestoreAndRaise(c); }
        bool StartProgram(const std::string&) override {
            window = std::make_unique<QMainWindow>();
            window->setWindowTitle(CNavPage::kOldCaption);
            for (const char* m : {"File", "View", "Help"}) window->menuBar()->addMenu(m);
            window->show();
            return true;
        }
        std::unique_ptr<QMainWindow> window;
    } starter;
    orvek::sonar::set_nav_system(&starter);
    // Already in server mode, so the page goes straight to looking for the window and starting the
    // program.
    s->m_pCfg->m_nNetworkMode = 1;
    page->StartIOModule();
    ASSERT_TRUE(starter.window);
    EXPECT_EQ(starter.window->windowTitle().toStdString(), CNavPage::kCaption);
    // Three menus were added; trimming leaves the first.
    ASSERT_EQ(starter.window->menuBar()->actions().size(), 1);
    EXPECT_EQ(starter.window->menuBar()->actions()[0]->text().toStdString(), "File");
    starter.window->showMinimized();
    page->StartIOModule();  // found: restored, no second start
    EXPECT_FALSE(starter.window->isMinimized());
    // starter is a local and ends with this test, so the global must point elsewhere before that.
    orvek::sonar::set_nav_system(&sys);
}

TEST_F(NavPageTest, TheListsComeFromARealLocalOnlyBroker) {
    orvek::sonar::set_nav_system(nullptr);  // the page's own: the broker client library
    // The main thread has to be a client of the broker itself before the page can ask for the
    // list.
    ASSERT_EQ(PX_RegisterClient("BX.SONAR", nullptr, PX_NO_THREAD, 0), 1) << std::hex << orvek::platform::last_error();
    // Two gyro sources and a position published by another client on a thread of its own.
    std::promise<bool> ready;
    // Keeps the publisher registered until the page has read the list, so its publications are
    // still there to be found.
    std::latch done{1};
    std::thread publisher([&] {
        if (!PX_RegisterClient("NAVGYRO", nullptr, PX_NO_THREAD, 0)) {
            // Reports the failure before returning; otherwise the main thread would wait for an
            // answer that does not come.
            ready.set_value(false);
            return;
        }
        const bool ok = PX_PublishMessage("RAW~Gyro", "GYRO2", nullptr, 0) &&
                        PX_PublishMessage("RAW~Gyro", "GYRO1", nullptr, 0) &&
                        PX_PublishMessage("RAW~GpsPositionAbs", "SHIP", nullptr, 0);
        (void)PX_HostName();  // the broker has taken the declarations
        ready.set_value(ok);
        done.wait();
        PX_UnregisterClient();
    });
    // Kept in a variable and asserted after the join. A fatal assertion here would return with the
    // thread still joinable, and its destructor would terminate the process.
    const bool published = ready.get_future().get();
    if (published) {
        s->m_bNetConnected = 1;
        page->OnSetActive();
    }
    // Counted down whether or not publishing worked, or join() could block for good.
    done.count_down();
    publisher.join();
    ASSERT_TRUE(published);
    // The publisher has already left, so this was the last client; the check that no broker
    // remains has to come after it.
    PX_UnregisterClient();
    px::e2e::ExpectNoBrokerLeft();
    EXPECT_EQ(entries(page->GyroList()), (std::vector<std::string>{"GYRO1", "GYRO2"}));
    EXPECT_EQ(entries(page->PositionList()), std::vector<std::string>{"SHIP"});
    EXPECT_TRUE(net.has("+RAW~GpsPositionAbs@SHIP"));
    EXPECT_EQ(boxes().find("Can't get list"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before GoogleTest reads the arguments, so a process started for another role is dealt
    // with before any test is set up.
    px::e2e::RunRoleIfChild();
    ::testing::InitGoogleTest(&argc, argv);
    // The broker of the broker test is private to this process and never leaves the machine.
    ::testing::AddGlobalTestEnvironment(new px::e2e::Environment);
    // The environment has to be registered before this call to be set up ahead of the first test.
    // GoogleTest owns it from then on, so it is not deleted here.
    return RUN_ALL_TESTS();
}
