// Test support: a thread of its own that runs what it is given, one call at a time.
//
// Header only, for test binaries. A broker registration belongs to the thread that made it, so a
// test that plays two clients in one process gives each a worker and runs their calls on it.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>

namespace orvek::testing {

class Worker {
public:
    Worker() : m_thread([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    /// Runs `f` on the worker's thread and returns its result once it has run.
    template <typename F>
    auto run(F f) -> decltype(f()) {
        using R = decltype(f());
        std::packaged_task<R()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(m_lock);
            m_jobs.push([&task] { task(); });
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    void loop() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop();
            }
            job();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::queue<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace orvek::testing
