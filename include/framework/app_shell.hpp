// The application shell of the window programs: whether a window can be shown, and stop signals on the window thread.
#pragma once

#include <functional>

#include <QObject>

#include "framework/export.hpp"

class QSocketNotifier;

namespace orvek::framework {

/// True when the program can show windows: DISPLAY, WAYLAND_DISPLAY or
/// QT_QPA_PLATFORM is set (and not empty). Without any of them a program
/// that can run without a window runs so.
[[nodiscard]] ORVEK_FRAMEWORK_API bool DisplayAvailable() noexcept;

/// SIGTERM, SIGINT and SIGHUP delivered as a call on the window thread (the
/// signal handler only writes to a pipe). One per process; the handlers are
/// put back as they were when it goes.
class ORVEK_FRAMEWORK_API StopSignals : public QObject {
public:
    explicit StopSignals(std::function<void(int signal)> handler, QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    /// False when the pipe or the handlers could not be set (no signal is caught then).
    [[nodiscard]] bool Active() const noexcept { return m_notifier != nullptr; }

private:
    std::function<void(int)> m_handler;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace orvek::framework
