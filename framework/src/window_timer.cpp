// Window timers over QTimer with the shortest period.
#include "framework/window_timer.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "platform/settings.hpp"

namespace orvek::framework {

// Keeps one QTimer per number and hands each timeout to a single handler together with that
// number. SetTimer raises the asked period to the floor read from the environment, creates the
// timer on first use and restarts it afterwards. KillTimer only stops the timer, so its map entry
// stays ready for the next SetTimer.
int MinimumTimerPeriod() {
    const char* text = std::getenv(settings::kTimerMinimumMs);
    if (!text || !*text) return 10;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Trailing characters void the whole value: "25ms" gives 10, not 25.
    if (end == text || *end != '\0') return 10;
    if (v < 1) return 1;
    if (v > 60000) return 60000;
    return static_cast<int>(v);
}

WindowTimers::WindowTimers(QObject* owner, Handler handler) : m_owner(owner), m_handler(std::move(handler)) {}

WindowTimers::~WindowTimers() {
    // A timer already destroyed with its owner reads as null through the QPointer, and deleting
    // null does nothing.
    for (auto& [id, timer] : m_timers) delete timer.data();
}

bool WindowTimers::SetTimer(int id, int periodMs) {
    if (!QCoreApplication::instance()) return false;
    const int period = std::max(periodMs, MinimumTimerPeriod());
    QPointer<QTimer>& timer = m_timers[id];
    // Null for a new number, and also for one whose QTimer has gone with the owner.
    if (!timer) {
        timer = new QTimer(m_owner);
        QObject::connect(timer, &QTimer::timeout, [this, id] {
            if (m_handler) m_handler(id);
        });
    }
    timer->start(period);
    return true;
}

bool WindowTimers::KillTimer(int id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end() || !it->second || !it->second->isActive()) return false;
    it->second->stop();
    return true;
}

bool WindowTimers::IsActive(int id) const {
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second && it->second->isActive();
}

int WindowTimers::Period(int id) const {
    const auto it = m_timers.find(id);
    if (it == m_timers.end() || !it->second || !it->second->isActive()) return -1;
    return it->second->interval();
}

}  // namespace orvek::framework
