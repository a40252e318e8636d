// The bridge from worker threads to the window thread: work posted from any thread, run on the window thread.
//
// A worker (a broker's IO thread, a link thread) never waits for the window
// thread: `Post` queues the work and returns at once. The window thread runs
// the queued work in order, a batch per turn of its event loop, also inside
// message boxes and modal dialogs. After `Close` nothing more runs: what is
// queued is dropped and later posts are refused, so a window can be torn down
// while workers still post.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <QObject>

#include "framework/export.hpp"

namespace orvek::framework {

class ORVEK_FRAMEWORK_API GuiQueue : public QObject {
public:
    /// The queue runs its work on the thread that makes it (the window thread).
    explicit GuiQueue(QObject* parent = nullptr);
    ~GuiQueue() override;
    GuiQueue(const GuiQueue&) = delete;
    GuiQueue& operator=(const GuiQueue&) = delete;

    /// Any thread: queues `work`; false (work dropped) once the queue is closed.
    bool Post(std::function<void()> work);
    /// Window thread: runs everything queued so far (also done by the event loop).
    void Drain();
    /// Drops what is queued and refuses later posts.
    void Close();
    [[nodiscard]] bool Closed() const;
    /// Work items waiting.
    [[nodiscard]] std::size_t Pending() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    bool m_closed = false;
    bool m_scheduled = false;  ///< a drain event is posted and has not started yet
};

}  // namespace orvek::framework
