// Work posted from worker threads, run in order on the window thread.
#include "framework/gui_queue.hpp"

#include <QMetaObject>

namespace orvek::framework {

GuiQueue::GuiQueue(QObject* parent) : QObject(parent) {}

GuiQueue::~GuiQueue() { Close(); }

bool GuiQueue::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    m_work.push_back(std::move(work));
    if (!m_scheduled) {
        m_scheduled = true;
        // Posting an event never waits for the window thread. It is done under
        // the lock, so Close (and with it the queue's end) cannot come between.
        QMetaObject::invokeMethod(
            this, [this] { Drain(); }, Qt::QueuedConnection);
    }
    return true;
}

void GuiQueue::Drain() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scheduled = false;  // the event that called us has started
    }
    // A bounded batch per turn, so a flood of work never keeps the window from painting.
    constexpr int kBatch = 512;
    for (int done = 0;; ++done) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed || m_work.empty()) return;
            if (done == kBatch) {
                if (!m_scheduled) {
                    m_scheduled = true;
                    QMetaObject::invokeMethod(
                        this, [this] { Drain(); }, Qt::QueuedConnection);
                }
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
            // Work may open a modal dialog: its event loop goes on with the rest,
            // in order, because an event for the rest is always pending.
            if (!m_work.empty() && !m_scheduled) {
                m_scheduled = true;
                QMetaObject::invokeMethod(
                    this, [this] { Drain(); }, Qt::QueuedConnection);
            }
        }
        if (work) work();
    }
}

void GuiQueue::Close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        dropped.swap(m_work);
    }
}

bool GuiQueue::Closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

std::size_t GuiQueue::Pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_work.size();
}

}  // namespace orvek::framework
