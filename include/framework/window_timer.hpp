// Window timers by number, as a window's SetTimer and KillTimer give them, with a shortest period.
//
// A timer fires its handler every period until it is killed; setting a running
// timer again restarts it with the new period. A period below the shortest one
// (ORVEK_TIMER_MIN_MS, default 10 ms) is raised to it, so a timer re-armed at 0 ms
// after each tick runs about a hundred times a second instead of spinning a core.
// Timers run on the thread of the Qt application.
#pragma once

#include <functional>
#include <map>

#include <QPointer>
#include <QTimer>

#include "framework/export.hpp"

namespace orvek::framework {

/// The shortest timer period in milliseconds: ORVEK_TIMER_MIN_MS, default 10, at least 1.
[[nodiscard]] ORVEK_FRAMEWORK_API int MinimumTimerPeriod();

class ORVEK_FRAMEWORK_API WindowTimers {
public:
    using Handler = std::function<void(int id)>;
    /// `owner` (may be null) parents the timers; `handler` gets every tick with its timer's number.
    WindowTimers(QObject* owner, Handler handler);
    ~WindowTimers();
    WindowTimers(const WindowTimers&) = delete;
    WindowTimers& operator=(const WindowTimers&) = delete;

    /// Starts or restarts timer `id`; false when no Qt application runs (nothing set).
    bool SetTimer(int id, int periodMs);
    /// Stops timer `id`; false when it was not set.
    bool KillTimer(int id);
    [[nodiscard]] bool IsActive(int id) const;
    /// The period in force (after raising to the shortest), or -1 when the timer is not set.
    [[nodiscard]] int Period(int id) const;

private:
    QObject* m_owner;
    Handler m_handler;
    std::map<int, QPointer<QTimer>> m_timers;  ///< parented to the owner, which may delete them first
};

}  // namespace orvek::framework
