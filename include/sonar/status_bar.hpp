// The sonar's use of the host's status bar: nine panes (status text, head bearing, cursor range and
// bearing, date and time), the pane operations the host's bar offers, and the recorder texts.
#pragma once

#include <string>
#include <vector>

#include "sonar/export.hpp"

class QWidget;
class CSonar;

namespace sonar {

/// Layout texts and width samples of the nine panes ("\xB0" is the degree sign).
inline constexpr const char* kPaneTexts[9] = {"Ready...", "Head:", "", "Cursor:", "", "", "Time:", "", ""};
inline constexpr const char* kPaneSamples[9] = {"Ready...",  "Head:", "000\xB0",     "Cursor:",  "000.000m",
                                                "000.0\xB0", "Time:", "31 DEC 1997", "00:00:000"};
inline constexpr const char* kSampleTimeMaximised = "00:00:00";
inline constexpr const char* kTextTracking = "Tracking...";

/// The operations of the host's status bar (8-bit texts).
class SONAR_API StatusBarService {
public:
    virtual ~StatusBarService();
    virtual void SetIndicators(QWidget* bar, int count);
    /// Pane width: the text extent of the sample in the bar's font.
    virtual void SetPaneWidth(QWidget* bar, int pane, const std::string& sample);
    virtual void SetPaneText(QWidget* bar, int pane, const std::string& text);
    virtual bool FrameMaximised(QWidget* bar);
    /// The control panel sheet is the active window.
    virtual bool PanelActive() { return false; }
};

[[nodiscard]] SONAR_API StatusBarService& status_bar();
/// Installs a service (not owned); nullptr puts the built-in one (the host's Qt bar) back.
SONAR_API void set_status_bar(StatusBarService* service);

/// The sonar that the process-wide control panel serves (null when there is no panel).
[[nodiscard]] SONAR_API CSonar* panel_sonar();
SONAR_API void set_panel_sonar(CSonar* sonar);

/// The sonar goes: the bar's layout is no longer its own (the next owner lays it out again).
void forget_bar_layout(const CSonar* sonar);

/// The recorder's status text of a state (1 play, 2 record, 3 fast forward, 4 rewind, 5 pause;
/// prevState is the state before the pause), at most 80 characters. State 0 is the text of the
/// stop itself, "STOP:file(records)", shown once as the recorder stops.
[[nodiscard]] SONAR_API std::string recorder_status_text(unsigned state, unsigned prevState, const std::string& file,
                                                         int pings, int percent);

}  // namespace sonar
