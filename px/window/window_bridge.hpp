// The broker's side of its window: log lines, tree changes and window requests from the IO thread, queued for the window thread.
//
// Nothing here waits for the window thread and nothing the window thread
// does reads a record: each tree change is copied into texts and ids here, on
// the IO thread, and queued in order with the log lines. The tree item ids are
// handed out here at once, so the IO thread goes on without an answer.
#pragma once

#include <atomic>
#include <string>

#include "framework/gui_queue.hpp"
#include "runtime/broker_runtime.hpp"

namespace px::window {

class CMainFrame;

class WindowBridge : public BrokerWindow, public TreeSink {
public:
    explicit WindowBridge(orvek::framework::GuiQueue& queue) : m_queue(queue) {}
    /// The frame whose views the changes go to (set before the broker starts, on the window thread).
    void Attach(CMainFrame* frame);

    // BrokerWindow (IO thread; log lines also from link threads)
    void PostLogLine(int severity, std::string line) override;
    /// False when the window system fell back to drawing off screen because the display could not
    /// be reached (a platform chosen in the environment is the caller's: its log shows there).
    [[nodiscard]] bool ShowsLog() const override { return m_showsLog; }
    TreeSink* Tree() override { return this; }
    void Exit() override;
    void Hide() override;
    void Show() override;

    // TreeSink (IO thread)
    TreeItem AddHost(const CHost& host) override;
    TreeItem AddApplication(TreeItem hostItem, const CApplication& app) override;
    TreeItem AddClient(TreeItem appItem, const CClient& client, bool withStats) override;
    TreeItem AddPublication(TreeItem clientItem, const CPublication& pub) override;
    TreeItem AddSubscription(TreeItem clientItem, const CSubscription& sub, const std::string& text) override;
    void Remove(TreeItem item) override;

private:
    TreeItem Next() noexcept { return m_next.fetch_add(1) + 1; }
    orvek::framework::GuiQueue& m_queue;
    CMainFrame* m_frame = nullptr;
    bool m_showsLog = true;
    std::atomic<TreeItem> m_next{0};
};

}  // namespace px::window
