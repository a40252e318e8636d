// The window-thread queue: work from other threads runs in order, also inside a modal loop, and stops at Close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/gui_queue.hpp"

namespace orvek::framework {
namespace {

// Processes Qt events until a condition holds or the time is up, because queued work needs the
// window thread's event loop to run. The tests create the application through App, post work to a
// GuiQueue and pump until its effects show. Work records those effects in the test's locals by
// reference, so the locals must outlive the pumping.
bool Pump(const std::function<bool()>& pred, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Qt allows one application object per process, so all tests share this one. QApplication keeps
// references to argc and argv, which is why they are static as well.
QApplication& App() {
    static int argc = 1;
    static char name[] = "gui_queue_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(GuiQueueTest, WorkOfManyThreadsRunsOnTheWindowThreadInEachThreadsOrder) {
    App();
    GuiQueue q;
    const auto gui = std::this_thread::get_id();
    constexpr int kThreads = 4, kEach = 2000;
    // The lists have no lock because the work that appends to them should run on this thread
    // alone; the atomic offThread counts any breach of that.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offThread{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(q.Post([&, t, i] {
                    if (std::this_thread::get_id() != gui) ++offThread;
                    seen[t].push_back(i);
                }));
        });
    // No events are processed while joining, so a Post that waited for its work to run would hang
    // here.
    for (auto& w : workers) w.join();
    ASSERT_TRUE(Pump([&] {
        size_t n = 0;
        for (auto& s : seen) n += s.size();
        return n == kThreads * kEach;
    }));
    EXPECT_EQ(offThread.load(), 0);
    for (auto& s : seen)
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(s[i], i);
    EXPECT_EQ(q.Pending(), 0u);
}

TEST(GuiQueueTest, AModalLoopInsideWorkGoesOnWithTheRestInOrder) {
    App();
    GuiQueue q;
    std::vector<std::string> log;
    q.Post([&] {
        log.push_back("box opens");
        // A message box's loop: it ends once the later work has run inside it.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (log.size() >= 3) loop.quit();
        });
        poll.start(5);
        // Ends the box's loop after five seconds, so a queue that stalls inside a nested loop
        // fails the comparison below instead of hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        // Joined before the loop starts, so b and c are both queued by then.
        std::thread([&] {
            q.Post([&] { log.push_back("b"); });
            q.Post([&] { log.push_back("c"); });
        }).join();
        loop.exec();
        log.push_back("box closed");
    });
    q.Post([&] { log.push_back("after"); });
    ASSERT_TRUE(Pump([&] { return log.size() == 5; }));
    // "after" was queued before b and c: it runs first, inside the box's loop.
    EXPECT_EQ(log, (std::vector<std::string>{"box opens", "after", "b", "c", "box closed"}));
}

TEST(GuiQueueTest, AFloodOfWorkRunsInBoundedTurnsSoTheWindowStillPaints) {
    App();
    GuiQueue q;
    int ran = 0;
    for (int i = 0; i < 1200; ++i) q.Post([&] { ++ran; });
    // Called directly, without the event loop. The checks below leave the size of a turn open and
    // ask only that some work ran and some is left.
    q.Drain();  // one turn
    EXPECT_GT(ran, 0);
    EXPECT_LT(ran, 1200);
    EXPECT_EQ(q.Pending(), static_cast<size_t>(1200 - ran));
    // Nothing here calls Drain again, so the queue itself must have arranged for its next turns.
    ASSERT_TRUE(Pump([&] { return ran == 1200; }));
}

TEST(GuiQueueTest, CloseDropsWhatIsQueuedAndRefusesLaterWork) {
    App();
    GuiQueue q;
    int ran = 0;
    for (int i = 0; i < 10; ++i) q.Post([&] { ++ran; });
    // No events have been processed since the posts, so all ten are still waiting.
    q.Close();
    EXPECT_TRUE(q.Closed());
    EXPECT_FALSE(q.Post([&] { ++ran; }));
    // The condition never holds, so this pumps for the full 100 ms and gives dropped work a chance
    // to show itself.
    Pump([] { return false; }, 100);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(q.Pending(), 0u);
}

}  // namespace
}  // namespace orvek::framework
