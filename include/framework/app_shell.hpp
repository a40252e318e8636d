// The application shell of the window programs: whether a window can be shown, and stop signals on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QObject>

#include "framework/export.hpp"

class QSocketNotifier;

namespace orvek::framework {

/// True when the program can show windows: DISPLAY, WAYLAND_DISPLAY or
/// QT_QPA_PLATFORM is set (and not empty). Without any of them a program
/// that can run without a window runs so.
[[nodiscard]] ORVEK_FRAMEWORK_API bool DisplayAvailable() noexcept;

/// Whether the display the environment names can take the program's windows, asked of the
/// display itself before Qt opens it (Qt ends the program when its platform cannot start, and
/// paints nothing on a visual it has no image format for).
struct DisplayCheck {
    enum class Verdict : std::uint8_t {
        None,      ///< no display is named: a program that can run without a window runs so
        Usable,    ///< windows can be shown (or a platform of the caller's choice takes them)
        Unusable,  ///< a display is named, but it cannot be opened or its windows cannot be painted
    };
    Verdict verdict = Verdict::None;
    /// For Unusable, why: "the display :97 cannot be opened", "the display :93 cannot be painted
    /// (its visual is 8-bit PseudoColor; windows need TrueColor of 16 bits or more)".
    std::string reason;
};

/// Checks the display QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY name, in the order Qt takes
/// them; `xDisplay` (Qt's "-display NAME") in place of DISPLAY when not null. Of a list in
/// QT_QPA_PLATFORM ("wayland;xcb") the first usable platform counts; one other than xcb and
/// wayland (offscreen, minimal) is the caller's choice and usable.
[[nodiscard]] ORVEK_FRAMEWORK_API DisplayCheck CheckDisplay(const char* xDisplay = nullptr);

/// Keeps off standard error two lines of Qt's that tell the user of these programs nothing: that
/// XDG_RUNTIME_DIR is not set (a machine without a desktop session), and that the offscreen
/// platform does not propagate size hints. Every other message goes on as before. Call before the
/// QApplication is made.
ORVEK_FRAMEWORK_API void QuietPlatformNotices();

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
