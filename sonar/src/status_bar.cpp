// The status bar of the sonar: layout on every paint, the running texts once per turn, the status
// message sink and the cursor readout. Only the sonar that the control panel serves writes to it.
#include "sonar/status_bar.hpp"

#include <QPointer>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "display_math.hpp"
#include "panel/control_panel_sheet.hpp"
#include "panel/sonar_page.hpp"
#include "sonar/recorder.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/view_host.hpp"

namespace sonar {

StatusBarService::~StatusBarService() = default;

namespace {
StatusBarService* g_statusBar = nullptr;
CSonar* g_panelSonar = nullptr;
StatusBarService& builtin_status_bar();

/// The layout now on the host's bar: which sonar laid it out, and for which state of the main
/// window (the time pane's sample). A bar that goes takes its layout with it.
struct BarLayout {
    QWidget* bar = nullptr;
    QPointer<QWidget> alive;  ///< follows a bar that is a live widget (a headless host's handle is not)
    bool widget = false;
    const CSonar* sonar = nullptr;
    bool maximised = false;
    [[nodiscard]] bool InPlace(QWidget* b, const CSonar* s, bool max) const {
        return bar == b && (!widget || alive) && sonar == s && maximised == max;
    }
};
BarLayout g_layout;
}  // namespace

void forget_bar_layout(const CSonar* sonar) {
    if (g_layout.sonar == sonar) g_layout = BarLayout{};
}

StatusBarService& status_bar() { return g_statusBar ? *g_statusBar : builtin_status_bar(); }
void set_status_bar(StatusBarService* service) { g_statusBar = service; }
CSonar* panel_sonar() { return g_panelSonar; }
void set_panel_sonar(CSonar* sonar) { g_panelSonar = sonar; }

namespace {
StatusBarService& builtin_status_bar() {
    static StatusBarService service;  // the base class talks to the host's Qt status bar
    return service;
}

std::string local_time(const char* format, std::time_t t) {
    std::tm local{};
    if (!::localtime_r(&t, &local)) return {};
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}
}  // namespace

std::string recorder_status_text(unsigned state, unsigned prevState, const std::string& file, int pings, int percent) {
    char text[81];
    text[0] = '\0';
    switch (state) {
    case 0:  // the recorder has just stopped: what it was doing, and how far it came
        std::snprintf(text, sizeof text, "STOP:%s(%d)", file.c_str(), pings);
        break;
    case 1: std::snprintf(text, sizeof text, "PLAY:%s(%d; %d%%)", file.c_str(), pings, percent); break;
    case 2: std::snprintf(text, sizeof text, "RECORD:%s(%d)", file.c_str(), pings); break;
    case 3: std::snprintf(text, sizeof text, "FFWD:%s(%d; %d%%)", file.c_str(), pings, percent); break;
    case 4: std::snprintf(text, sizeof text, "RWD:%s(%d; %d%%)", file.c_str(), pings, percent); break;
    case 5:
        if (prevState == 2) std::snprintf(text, sizeof text, "PAUSE:%s(%d)", file.c_str(), pings);
        else std::snprintf(text, sizeof text, "PAUSE:%s(%d; %d%%)", file.c_str(), pings, percent);
        break;
    default: break;
    }
    return text;
}

}  // namespace sonar

bool CSonar::OwnsStatusBar() const {
    if (!m_hStatusBar || sonar::panel_sonar() != this) return false;
    const orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel();
    const bool panelActive = panel ? panel->IsActive() != 0 : sonar::status_bar().PanelActive();
    return m_bViewActive || !m_bNoHostSensor || panelActive;
}

void CSonar::OnPaint(QWidget* view) {
    if (m_pGr) m_pGr->ApplyPalette(m_pGr->m_nPalette);
    RefreshAllViews(0);
    if (OwnsStatusBar()) {
        // The nine panes with their layout texts. Here every new picture is painted through the
        // view's paint, many times a second: a layout already in place keeps the running texts.
        auto& bar = sonar::status_bar();
        const bool maximised = bar.FrameMaximised(m_hStatusBar);
        if (!sonar::g_layout.InPlace(m_hStatusBar, this, maximised)) {
            bar.SetIndicators(m_hStatusBar, 9);
            for (int i = 0; i < 9; ++i) {
                bar.SetPaneWidth(m_hStatusBar, i,
                                 i == 8 && maximised ? sonar::kSampleTimeMaximised : sonar::kPaneSamples[i]);
                bar.SetPaneText(m_hStatusBar, i, sonar::kPaneTexts[i]);
            }
            sonar::BarLayout& now = sonar::g_layout;
            now.bar = m_hStatusBar;
            QWidget* live = orvek::sonar::CSonarPage::LiveWidget(m_hStatusBar);
            now.widget = live != nullptr;
            now.alive = live;
            now.sonar = this;
            now.maximised = maximised;
        }
    }
    // The picture itself: the view's part of the screen, painted while the view paints.
    if (CSonarGr* gr = GetGr(view); gr && gr->m_pPrimary) sonar::view_host().Show(view, *gr->m_pPrimary, gr->m_rcView);
}

void CSonar::UpdateStatusBar() {
    auto& bar = sonar::status_bar();
    if (OwnsStatusBar()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f\xB0", m_pLink->m_Line.m_nHeadBearing * 360.0 / 1024.0);
        bar.SetPaneText(m_hStatusBar, 2, text);
        const std::time_t now = std::time(nullptr);
        bar.SetPaneText(m_hStatusBar, 7, sonar::local_time("%d %b %Y", now));
        bar.SetPaneText(m_hStatusBar, 8, sonar::local_time("%H:%M:%S", now));
        bar.SetPaneText(m_hStatusBar, 0, m_pCfg->m_strStatus);
    }
    if (m_pLink->m_bStatusChanged) sonar::services().RefreshPanel(*this);
    // The tracker's texts are written and read on this thread only (the worker writes its own).
    if (!m_Tracker.m_strLastStatus.empty()) {
        const std::string text = m_Tracker.m_strLastStatus;
        m_Tracker.m_strLastStatus.clear();
        StatusMsg(text);
        return;
    }
    if (!m_pLink->m_strLinkStatus.empty()) {
        const std::string text = m_pLink->m_strLinkStatus;
        m_pLink->m_strLinkStatus.clear();
        StatusMsg(text);
        return;
    }
    const unsigned state = m_pCfg->m_nRecorderState;
    if (state != 0) {
        // The recording's file name (without its folder), the records written or read, the place in percent.
        const sonar::CRecorder& r = Recorder();
        const std::string name = r.m_strRecordFile.substr(r.m_strRecordFile.find_last_of('/') + 1);
        const std::string text = sonar::recorder_status_text(
            state, r.m_nVcrPrevState, name, static_cast<int>(r.m_nRecordCount), static_cast<int>(r.m_nPlayPercent));
        if (!text.empty()) StatusMsg(text);
    } else if (!m_Tracker.m_strLastQc.empty()) {
        StatusMsg("Tracking...");
    }
}

void CSonar::StatusMsg(const std::string& message) {
    // While a target is tracked its match quality leads every status text.
    const std::string text = m_Tracker.m_strLastQc + message;
    m_strLastStatus = text;
    if (!OwnsStatusBar()) return;  // dropped: the bar belongs to another sonar
    const unsigned state = m_pCfg->m_nRecorderState;
    const std::time_t when = state == 0 || state == 2 ? std::time(nullptr) : static_cast<std::time_t>(m_tPing);
    m_pCfg->m_strStatus = sonar::local_time("[%H:%M:%S]", when) + text;
    sonar::status_bar().SetPaneText(m_hStatusBar, 0, m_pCfg->m_strStatus);
}

void CSonar::UpdateCursorPosition(CPoint& pt) {
    if (!OwnsStatusBar() || !m_pGr) return;
    m_pGr->ScreenToPolar(pt.x, pt.y, &m_dCursorRange, &m_dCursorBearing, 1);
    if (!(std::fabs(m_dCursorRange) <= 999999.0)) return;
    char text[64];
    std::snprintf(text, sizeof text, m_pGr->m_nDisplayMode == 3 ? "%.1f" : "%.1f\xB0", m_dCursorBearing);
    sonar::status_bar().SetPaneText(m_hStatusBar, 5, text);
    std::snprintf(text, sizeof text, "%.4g%s", m_dCursorRange * m_pCfg->m_dUnitFactor, m_pCfg->m_strUnits.c_str());
    sonar::status_bar().SetPaneText(m_hStatusBar, 4, text);
}
