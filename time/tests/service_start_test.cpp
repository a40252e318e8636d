// Starting the time service from the time library, and ending it when the other processes have gone.
#include "time_test_support.hpp"

#include "platform/named_event.hpp"
#include "platform/thread_message.hpp"

#include <cstdio>

namespace orvek::time::test {
namespace {

using namespace orvek::platform;

/// Loads the library (which starts the service), says it is ready and waits to be told to end.
int RunLoader() {
    void* lib = ::dlopen(ORVEK_TEST_TIME_LIBRARY, RTLD_NOW);
    if (!lib) return 2;
    if (auto e = NamedEvent::open(std::getenv("ORVEK_TEST_TIME_READY"))) (void)e->set();
    if (const char* name = std::getenv("ORVEK_TEST_TIME_EXIT")) {
        if (auto e = NamedEvent::open(name)) (void)e->wait(60000);
    }
    return 0;
}

TEST(TimeChild, Loader) {
    if (!std::getenv("ORVEK_TEST_TIME_CHILD")) GTEST_SKIP() << "only run as a child of the other tests";
    std::fflush(nullptr);
    std::exit(RunLoader());  // a normal end: the library detaches
}

class ServiceStartTest : public ::testing::Test {
protected:
    std::string log = (std::filesystem::temp_directory_path() / UniqueName("stub.log")).string();
    std::string boxes = (std::filesystem::temp_directory_path() / UniqueName("boxes")).string();

    void TearDown() override {
        std::filesystem::remove(log);
        std::filesystem::remove(boxes);
    }

    struct Loader {
        orvek::testing::ChildProcess child;
        NamedEvent exit;
    };

    /// Starts a process that loads the library; returns once its attach (and the service start) is done.
    Loader StartLoader(int i, bool aloneCheck = false, const char* programPath = ORVEK_TEST_STUB_DIR) {
        Loader l;
        const std::string ready = UniqueName("ready" + std::to_string(i));
        const std::string exitName = UniqueName("exit" + std::to_string(i));
        auto readyEvent = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
        auto exitEvent = NamedEvent::create(exitName, OpenMode::CreateOnly, ResetMode::Manual, false);
        EXPECT_TRUE(readyEvent && exitEvent);
        if (!readyEvent || !exitEvent) return l;
        std::vector<std::string> env{"ORVEK_TEST_TIME_READY=" + ready,
                                     "ORVEK_TEST_TIME_EXIT=" + exitName,
                                     "ORVEK_PROGRAM_PATH=" + std::string(programPath),
                                     "ORVEK_TEST_TIME_STUB_LOG=" + log,
                                     "ORVEK_MSGBOX_RECORD=" + boxes,
                                     "ORVEK_TIME_AUTOSTART=1"};
        if (aloneCheck) env.emplace_back("ORVEK_TEST_TIME_STUB_ALONE=1");
        l.child = SpawnChild("TimeChild.Loader", env);
        auto w = readyEvent->wait(20000);
        EXPECT_TRUE(w && *w == WaitStatus::Signalled);
        l.exit = std::move(*exitEvent);
        return l;
    }

    static int Count(const std::string& text, const std::string& word) {
        int n = 0;
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    }
};

TEST_F(ServiceStartTest, OneServiceIsStartedAndTheLastOtherDetachEndsIt) {
    // Three processes load the library at once: one service starts, the others wait for it.
    std::vector<Loader> loaders(3);
    std::vector<std::thread> starters;
    for (int i = 0; i < 3; ++i) starters.emplace_back([&, i] { loaders[i] = StartLoader(i); });
    for (std::thread& t : starters) t.join();
    EXPECT_TRUE(NamedEvent::exists("TimeRunning"));
    // The service writes its line just after it makes its running event, which is what the loaders wait for.
    const std::string started = WaitForLines(log, 1);
    EXPECT_EQ(Count(started, "started"), 1) << started;
    EXPECT_EQ(Count(started, "second"), 0);
    // The first two ends tell the service nothing; the last one sends it the quit message.
    for (int i = 0; i < 2; ++i) {
        (void)loaders[i].exit.set();
        EXPECT_EQ(WaitChild(loaders[i].child), 0);
    }
    // What those two ends posted waits in the service's queue before a message posted now: the
    // service takes that one first unless a quit came before it.
    const std::size_t at = started.find("started ");
    ASSERT_NE(at, std::string::npos) << started;
    const auto service = static_cast<std::uint32_t>(std::stoul(started.substr(at + 8)));
    EXPECT_TRUE(post_thread_message(service, kWmUser + 7, 0, 0)) << "the service has ended already";
    const std::string after = WaitForLines(log, 2);
    EXPECT_NE(after.find("message 1031"), std::string::npos) << after;
    EXPECT_EQ(Count(after, "quit"), 0) << "posted too early";
    (void)loaders[2].exit.set();
    EXPECT_EQ(WaitChild(loaders[2].child), 0);
    EXPECT_NE(WaitForLines(log, 3).find("quit"), std::string::npos) << ReadFile(log);
}

TEST_F(ServiceStartTest, AProcessKilledWhileAttachedDoesNotKeepTheServiceAlive) {
    // Killed first: the normal end of the other one ends the service.
    Loader a = StartLoader(0), b = StartLoader(1);
    KillChild(b.child);
    (void)a.exit.set();
    EXPECT_EQ(WaitChild(a.child), 0);
    EXPECT_NE(WaitForLines(log, 2).find("quit"), std::string::npos) << ReadFile(log);
}

TEST_F(ServiceStartTest, AServiceLeftAloneByAKilledProcessEnds) {
    // Killed last: nobody detaches; the service sees it is alone and ends.
    Loader a = StartLoader(0, true), b = StartLoader(1, true);
    (void)a.exit.set();
    EXPECT_EQ(WaitChild(a.child), 0);
    KillChild(b.child);
    const std::string text = WaitForLines(log, 2);
    EXPECT_NE(text.find("alone"), std::string::npos) << text;
}

TEST_F(ServiceStartTest, AFailedStartRaisesTheAlarmAndTheLibraryStillWorks) {
    // A service program that cannot be started (its interpreter does not exist).
    const std::string empty = (std::filesystem::temp_directory_path() / UniqueName("broken")).string();
    std::filesystem::create_directories(empty);
    const std::string program = empty + "/orvek-time";
    std::ofstream(program) << "#!/nonexistent/interpreter\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    Loader a = StartLoader(0, false, empty.c_str());
    EXPECT_NE(ReadFile(boxes).find("ALARM|Could not start TIME.EXE"), std::string::npos) << ReadFile(boxes);
    EXPECT_FALSE(NamedEvent::exists("TimeStarting")) << "a failed start leaves no starting event behind";
    (void)a.exit.set();
    EXPECT_EQ(WaitChild(a.child), 0);
    std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace orvek::time::test
