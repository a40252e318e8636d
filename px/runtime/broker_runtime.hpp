// The running broker: start and stop, the IO thread that waits on every channel, registration on "PX-Register".
//
// The engine (CBroker) owns the records; this layer gives it the platform:
// named objects, channels, thread and process handles, the time library, the
// log file, and a queue through which a window thread can reach the IO thread.
// It runs with or without a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/broker.hpp"

namespace px {

/// What a window program gives the broker. Every call comes from the IO
/// thread (log lines may also come from link threads, one at a time); an
/// implementation queues the work for its own thread and returns.
class BrokerWindow : public WindowControl {
public:
    /// One log line with its severity (1 alarm, 2 information, 5 warning),
    /// as the window's list shows it.
    virtual void PostLogLine(int severity, std::string line) = 0;
    /// The tree view mirror, or null.
    virtual TreeSink* Tree() { return nullptr; }
    /// False when nobody can see the window's log (a platform fallen back to drawing off
    /// screen): its lines then also go to standard error and the system log.
    [[nodiscard]] virtual bool ShowsLog() const { return true; }
};

class BrokerRuntime {
public:
    enum class StartResult : uint8_t { Started, AlreadyRunning, Failed };

    BrokerRuntime();
    ~BrokerRuntime();
    BrokerRuntime(const BrokerRuntime&) = delete;
    BrokerRuntime& operator=(const BrokerRuntime&) = delete;

    /// Starts the engine and its IO thread. `mode`: 1 local only, 0 remote
    /// allowed, -1 from the setting "PX/LocalOnly". `window` may be null.
    StartResult Start(int mode, BrokerWindow* window);
    /// A line the next start logs after "Postex starting": why the broker runs as it does (a
    /// display named that it cannot use).
    void AddStartNotice(std::string line);
    /// Stops the IO thread, closes every client channel (waking the clients).
    /// 0, or -1 when the broker was never started.
    int Stop();
    /// Blocks until the IO thread has ended (automatic exit, EXIT command,
    /// RequestStop, or a failed wait).
    void WaitIoThread();
    /// Asks the IO thread to end; safe from a signal handler. `signal`: the stop signal that asks
    /// (0: none), which the log names as the reason of the stop.
    void RequestStop(int signal = 0) noexcept;
    /// Runs `fn` on the IO thread between two requests (window menu commands).
    void Post(std::function<void(CBroker&)> fn);

    /// The mode from the program's arguments: none, the setting (-1); "l" local only (1); "r"
    /// remote (0). Any other word, or more than one, is no mode: nothing (the program ends with
    /// its usage).
    [[nodiscard]] static std::optional<int> ModeFromArguments(const std::vector<std::string>& args);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace px
