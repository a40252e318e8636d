// CSonar: construction, configuration string, per-turn cycle, simulator, navigation inputs, views.
#include "sonar/sonar.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "framework/owned_window.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/status_bar.hpp"
#include "panel/control_panel_sheet.hpp"
#include "panel/sonar_page.hpp"

namespace sonar {

SonarServices::~SonarServices() = default;

namespace {
SonarServices* g_services = nullptr;
}  // namespace

// Falls back to the core services as long as no others were set.
SONAR_API SonarServices& services() { return g_services ? *g_services : core_services(); }
// Only the pointer is kept, so the object must outlive its use; passing nullptr brings the core
// services back.
SONAR_API void set_services(SonarServices* s) { g_services = s; }

}  // namespace sonar

CHeadCfg::CHeadCfg() = default;
CHeadCfg::~CHeadCfg() = default;

// Shared by all sonars of the process; each constructor sets it again from the services.
int CSonar::s_nPingsPerProfile = 1;

namespace {

// Splits at commas and line ends and drops empty pieces, so "A,,B" gives A and B, and a field left
// empty shifts those after it. Spaces are kept, which the identifiers with two spaces rely on.
std::vector<std::string> tokens(const char* text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text; *p; ++p) {
        if (*p == ',' || *p == '\r' || *p == '\n') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

/// A little-endian value at an offset of a body whose length was checked.
template <typename T>
T le_at(const uint8_t* body, std::size_t offset) {
    // Copied byte by byte because the fields need not be aligned: in a counted body the first
    // record starts at 4, so a double at record offset 16 lies at 20.
    T v;
    std::memcpy(&v, body + offset, sizeof v);
    return v;
}

/// The last record of a counted navigation body, or nullptr when the body must be ignored:
/// a count of 0 or 10 or more, or a body shorter than its count says.
const uint8_t* last_record(const uint8_t* body, std::size_t size, std::size_t recordSize) {
    if (!body || size < 4) return nullptr;
    const uint32_t count = le_at<uint32_t>(body, 0);
    if (count == 0 || count >= 10) return nullptr;
    // The count is below 10 here, so the product cannot overflow. Three records of 20 bytes need
    // 64 bytes, and the last one starts at 44.
    if (size < 4 + static_cast<std::size_t>(count) * recordSize) return nullptr;
    return body + 4 + static_cast<std::size_t>(count - 1) * recordSize;
}

}  // namespace

// --- Construction and destruction -----------------------------------------------------------
CSonar::CSonar() {
    m_HeadCfg.m_strSonarId.clear();
    // Both pointers are set before the calls below, which work on the current head through them.
    m_pCfg = &m_HeadCfg.m_Link;
    m_pLink = &m_HeadCfg.m_Link;
    // The tracker gets the address of the view list, not a copy, so views added or removed later
    // show up there too.
    m_Tracker.m_pDisplays = &m_arrGr;
    bind_link(m_HeadCfg.m_Link);
    SetDefaultParameters();
    SetSubseaUnitType(m_pCfg->m_nSubseaUnitType);
    SetVideoMode(0);
    SetCommsMode(1);
    EnableVideo(0);
    m_nSimCountdown = 0;
    m_bRemoteControl = 1;
    m_nQuickSectorSize = 30;
    m_nProfileCount = 0;
    const int perProfile = sonar::services().PingsPerProfile();
    // Process counts its calls against this number in multi-drop mode.
    s_nPingsPerProfile = perProfile < 1 ? 1 : perProfile;  // 0 would never end a turn on the bus
    m_crBorder = RGB(30, 30, 40);
}

CSonar::~CSonar() {
    // Outside references to this sonar, in the panel and the status bar layout, are cut before any
    // of its own parts go.
    if (orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel()) panel->DetachSonar(this);
    if (sonar::panel_sonar() == this) sonar::set_panel_sonar(nullptr);
    sonar::forget_bar_layout(this);
    m_pCfg->m_arrSectors.clear();
    m_Tracker.DetachDisplay(m_pPendingGr);
    delete m_pPendingGr;
    m_pPendingGr = nullptr;
    for (CSonarGr* gr : m_arrGr) {
        m_Tracker.DetachDisplay(gr);  // the tracker's worker must not reach the view's markers
        delete gr;
    }
    m_arrGr.clear();
    m_pGr = nullptr;
    NetworkDisconnect();
    for (const auto& [id, head] : m_mapHeads) CSensor::SensorFree(id);
    // The map holds plain pointers to m_HeadCfg and to the heads owned by m_extraHeads, so it is
    // emptied before those owners.
    m_mapHeads.clear();
    m_extraHeads.clear();
}

void CSonar::bind_link(CSubseaLink& link) {
    // The callback captures this sonar. The links belong to the sonar's own heads, so they do not
    // outlive it.
    link.m_onStatus = [this](const std::string& text) { StatusMsg(text); };
    link.m_onPing = nullptr;
}

// --- Configuration string ---------------------------------------------------------------------
int CSonar::SetAddressId(void* configuration) {
    const char* text = static_cast<const char*>(configuration);
    // The host hands at most 255 characters in a 256-byte buffer.
    std::string bounded = text ? std::string(text, strnlen(text, 255)) : std::string();
    // The parts are a type, a configuration number and then head identifiers; the last two count
    // only in multi-drop mode. There "SONAR  KQB004,2,A,B" sets number 2, makes A the built-in
    // head and B an extra one. Otherwise only the type is used, and it also serves as the
    // identifier.
    const auto parts = tokens(bounded.c_str());
    if (parts.empty()) {
        m_HeadCfg.m_strSonarId = "Default";
        m_mapHeads[m_HeadCfg.m_strSonarId] = &m_HeadCfg;
    } else {
        const std::string& type = parts[0];
        if (CSensor::IsMultiDrop()) {
            if (parts.size() > 1) m_nConfigNumber = static_cast<uint32_t>(std::strtoul(parts[1].c_str(), nullptr, 10));
            for (std::size_t i = 2; i < parts.size(); ++i) {
                const std::string& id = parts[i];
                CSensor::SensorInUse(id);
                CHeadCfg* head = nullptr;
                if (i == 2) {
                    head = &m_HeadCfg;
                } else {
                    // Each extra head is allocated on its own, so its address stays the same while
                    // the vector grows. The head map and the current-head pointers rely on that.
                    m_extraHeads.push_back(std::make_unique<CHeadCfg>());
                    head = m_extraHeads.back().get();
                    bind_link(head->m_Link);
                    // SetDefaultParameters works on the current head, so the new head is made
                    // current for that call and the earlier one is put back. The built-in head got
                    // its defaults in the constructor.
                    CSubseaCfg* saved = m_pCfg;
                    CSubseaLink* savedLink = m_pLink;
                    m_pCfg = m_pLink = &head->m_Link;
                    SetDefaultParameters();
                    m_pCfg = saved;
                    m_pLink = savedLink;
                }
                head->m_strSonarId = id;
                m_mapHeads[id] = head;
            }
            // Multi-drop without any identifiers still needs one map entry for SetSonarId to find,
            // so the type stands in for it.
            if (parts.size() <= 2) {
                m_HeadCfg.m_strSonarId = type;
                m_mapHeads[type] = &m_HeadCfg;
            }
        } else {
            m_HeadCfg.m_strSonarId = type;
            m_mapHeads[type] = &m_HeadCfg;
        }
        uint8_t unitType = 0;
        if (type == "SONAR  KQB004") unitType = 1;
        else if (type == "SONAR  KQB006") unitType = 2;
        SetSubseaUnitType(unitType);
    }
    // The map must be filled by now, as SetSonarId looks the head up there. Outside multi-drop
    // mode it returns at once, and the constructor's choice of head stays.
    SetSonarId(m_HeadCfg.m_strSonarId);

    // Head model from the first head's identifier.
    const std::string& first = m_HeadCfg.m_strSonarId;
    // These values hold for an identifier that matches none of the names below. In multi-drop mode
    // the comparison uses the first listed identifier, not the type.
    uint8_t headType = 1;
    uint16_t kHz = 500;
    if (first == "SONAR  KQA001" || first == "SONAR  Peridax") {
        headType = 5;
        kHz = 600;
    } else if (first == "SONAR  KQA002") {
        headType = 3;
        kHz = 325;
    } else if (first == "SONAR  KQA004") {
        headType = 4;
        kHz = 250;
    }
    CSubseaLink& link = m_HeadCfg.m_Link;
    // The derived values and curves are rebuilt only when the model differs, so a repeated call
    // with the same head does not queue the default commands again here.
    if (link.m_nHeadType != headType || link.m_nFrequency != kHz) {
        link.m_nHeadType = headType;
        link.m_nFrequency = kHz;
        link.CalcHeadFreqVars();
        BuildTvgCurves(link);
        link.QueueDefaultCommands();
    }
    return 1;
}

void CSonar::SetSonarId(const std::string& id) {
    if (!CSensor::IsMultiDrop()) return;
    const auto it = m_mapHeads.find(id);
    // An unknown identifier leaves the current head as it is.
    if (it == m_mapHeads.end()) return;
    m_pCfg = m_pLink = &it->second->m_Link;
    // An address is assigned only when the registered one differs from the link's own. If that
    // fails, the user is told, but the head stays selected and panel and view are still refreshed.
    if (CSensor::GetSensorAddress(id) != m_pLink->m_nAddress) {
        if (m_pLink->AssignSensorAddress(id, static_cast<uint8_t>(m_nConfigNumber), 0,
                                         static_cast<int>(m_mapHeads.size()))) {
            m_pLink->QueueDefaultCommands();
        } else {
            char text[160];
            std::snprintf(text, sizeof text, "Failed to detect sensor ID = '%s'.", id.c_str());
            orvek::sensor::ui().message_box(sonar::kAppCaption, text,
                                            orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
        }
    }
    sonar::services().RefreshPanel(*this);
    if (m_pGr) m_pGr->Redraw();
}

// --- Views -----------------------------------------------------------------------------------
int CSonar::StartSensor(QWidget* view, QWidget*) {
    // Starting a view that is already listed succeeds without making a second one.
    for (CSonarGr* gr : m_arrGr) {
        if (gr->m_hWnd == view && view) return 1;
    }
    if (!view) return 0;
    sonar::services().LoadProfile(*this);
    // A view prepared earlier is used up first. Clearing the pending pointer hands ownership to
    // m_arrGr; otherwise the destructor would delete the view twice.
    CSonarGr* gr = m_pPendingGr ? m_pPendingGr : new CSonarGr(view);
    m_pPendingGr = nullptr;
    gr->m_hWnd = view;
    m_arrGr.push_back(gr);
    // Only the first view becomes the current one, is attached to the tracker and brings up the
    // control panel; later views are just initialised.
    if (m_arrGr.size() == 1) {
        m_pGr = gr;
        m_Tracker.Attach(gr);
        if (!ShowControlPanel(1)) return 0;
    }
    return InitGr(gr, view);
}

int CSonar::EndSensor(QWidget* view) {
    if (!view) return 0;
    for (auto it = m_arrGr.begin(); it != m_arrGr.end(); ++it) {
        if ((*it)->m_hWnd != view) continue;
        (*it)->CancelZoom();
        CSonarGr* gr = *it;
        // The view leaves the list before it is deleted, because the tracker reads the same list.
        // The erase also invalidates the iterator, which is why the loop is left by returning.
        m_arrGr.erase(it);
        m_Tracker.DetachDisplay(gr);  // its tracked markers go with it
        delete gr;
        // Whichever view ended, the first remaining one becomes current; with none left the
        // pointer stays null, which other methods check for.
        m_pGr = nullptr;
        if (!m_arrGr.empty()) {
            m_pGr = m_arrGr.front();
            if (!m_Tracker.m_pGr) m_Tracker.SetDisplay(m_pGr);  // the tracker places markers on a view that remains
            Activate(m_pGr->m_hWnd, 1);
        }
        sonar::services().SaveProfile(*this);
        return 1;
    }
    return 0;
}

int CSonar::ShowControlPanel(int show) {
    using orvek::sonar::CControlPanel;
    CControlPanel* panel = orvek::sonar::control_panel();
    if (!panel) {
        // The one sheet of the process is made on first use, owned by the application's main window.
        QWidget* view = m_pGr ? orvek::sonar::CSonarPage::LiveWidget(m_pGr->m_hWnd) : nullptr;
        panel = orvek::sonar::make_control_panel(view ? view->window() : nullptr);
        if (panel && !panel->CreatePanel(this, m_hModule)) panel = nullptr;
    }
    // A disabled control panel turns a request to show into hiding. The state is set before the
    // check for a window, so IsControlPanelVisible can answer without one.
    m_bPanelVisible = show && !m_bDisableControlPanel ? 1 : 0;
    if (!panel) {
        // No window system (a headless host): the sonar keeps the panel's state without a window.
        sonar::set_panel_sonar(this);
        return 1;
    }
    if (m_bPanelVisible) {
        // An owned window of the main window: the window manager keeps it above that window.
        QWidget* owner = m_pGr ? orvek::sonar::CSonarPage::LiveWidget(m_pGr->m_hWnd) : nullptr;
        if (!owner) owner = panel->parentWidget();
        // The owner is prepared before the window is shown, and the framework is told again once
        // it is; keep the two calls around show().
        orvek::framework::PrepareOwnedWindow(panel, owner);
        panel->show();
        orvek::framework::OwnedWindowShown(panel);
        panel->raise();
    } else {
        panel->hide();
    }
    return 1;
}

int CSonar::IsControlPanelVisible() {
    // An existing panel is asked directly; the stored flag answers only when there is no window.
    if (orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel()) return panel->isVisible() ? 1 : 0;
    return static_cast<int>(m_bPanelVisible);
}

void CSonar::SetStatusBarRef(QWidget* statusBar) { m_hStatusBar = statusBar; }
int CSonar::VCRStatus() { return static_cast<int>(m_pCfg->m_nRecorderState); }
void CSonar::SetBorderColour(COLORREF colour) {
    m_crBorder = colour;
    for (CSonarGr* gr : m_arrGr) gr->ApplyBorderColour(colour);
}

void CSonar::redraw_views() {
    for (CSonarGr* gr : m_arrGr) gr->Redraw();
}

void CSonar::update_status_bar() { UpdateStatusBar(); }

// --- Per-turn cycle ------------------------------------------------------------------------
int CSonar::Process() {
    int result = 1;
    const uint32_t state = m_pCfg->m_nRecorderState;
    // In these recorder states the turn belongs to the recording, so neither the simulator nor the
    // head is run. State 5 reads nothing, and the image stands still.
    if (state == 1 || state == 3 || state == 4 || state == 5) {
        if (state != 5 && sonar::services().PlaybackStep(*this)) {
            // Paces state 1 to at most ten pings a second; states 3 and 4 go as fast as the host
            // calls.
            if (state == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            UpdateImage(1);
        }
        result = 1;
    } else if (m_pCfg->m_bSimulate) {
        Simulate();
        // Simulated pings are recorded like real ones.
        if (m_pCfg->m_nRecorderState == 2) sonar::services().RecordPing(*this);
    } else if (m_pCfg->m_nNetworkMode == 2) {
        result = sonar::services().NetworkClientStep(*this);
    } else if (m_pLink->m_bIoEnabled) {
        if (CommsOK()) {
            result = m_pLink->PollHead(1);
            UpdateImage(result);
            // Only a poll that returned 1 is recorded, while the image is updated with whatever
            // the poll gave.
            if (result == 1 && m_pCfg->m_nRecorderState == 2) sonar::services().RecordPing(*this);
        }
    } else {
        StatusMsg(sonar::kTextIoDisabled);
    }
    update_status_bar();
    // This status bit makes the turn report 1 whatever the branch above returned. In multi-drop
    // mode the count below decides instead.
    if (m_pLink->m_wStatus & 0x0020) result = 1;
    if (CSensor::IsMultiDrop()) {
        ++m_nProfileCount;
        // Every call counts, whether or not it brought a ping. With three pings per profile the
        // calls return 0, 0, 1 and the count starts again.
        if (static_cast<int>(m_nProfileCount) >= s_nPingsPerProfile) {
            m_nProfileCount = 0;
            return 1;
        }
        return 0;
    }
    return result;
}

// Ports are opened only when they are not marked as working, so after a failure each turn that
// polls the head tries again.
int CSonar::CommsOK() {
    const uint32_t ok = m_pLink->m_bPortsOk;
    m_pLink->m_bStatusChanged = 0;
    if (ok) return 1;
    return m_pLink->OpenPorts();
}

void CSonar::EnableIO(int on) {
    // Gain settings put aside for a replay come back here, whether I/O is being switched on or
    // off. Clearing the flag makes sure they are restored only once.
    if (m_pCfg->m_bReplayGain) {
        m_pCfg->m_nGain = m_pCfg->m_nSavedGain;
        m_pCfg->m_bAutoGain = m_pCfg->m_bSavedAutoGain;
        m_pCfg->m_bReplayGain = 0;
    }
    m_pLink->m_bIoEnabled = on ? 1 : 0;
    if (on) UpdateImage(0);
}

void CSonar::Simulate() {
    if (!m_pGr || !m_pGr->m_bReady) return;
    // Calls are skipped until the countdown runs out, so a longer range gives slower simulated
    // pings.
    if (--m_nSimCountdown > 0) return;
    const unsigned sos = sonar::valid_speed_of_sound(m_pCfg->m_nSpeedOfSound) ? m_pCfg->m_nSpeedOfSound : 1480;
    // With range 100 and speed 1480 this gives 200000 / 1480 = 135, then 135 / 50 = 2, so every
    // second call makes a ping. Range 10 gives 0, a ping on every call. An invalid speed is
    // replaced by 1480, which also keeps the divisor from being 0.
    m_nSimCountdown = static_cast<int32_t>((m_pCfg->m_nRange * 2000u / sos) / 50u);
    if (m_nSimStep == 0) {
        m_nSimStep = 1;
        m_nSimLevel = 9;
    }
    m_nSimLevel = static_cast<uint8_t>(m_nSimLevel + m_nSimStep);
    // The signed view catches both ends of the ramp. Going up, 128 reads as -128, so the step
    // turns and the level returns to 127; going down, 9 turns it back to 10. The level thus moves
    // between 10 and 127, and the starting value of 9 makes the first ping 10.
    if (static_cast<int8_t>(m_nSimLevel) < 10) {
        m_nSimStep = -m_nSimStep;
        m_nSimLevel = static_cast<uint8_t>(m_nSimLevel + m_nSimStep);
    }
    const unsigned samples = std::min<unsigned>(m_pCfg->m_nSamples, sonar::kMaxSamples);
    std::memset(m_pLink->m_Line.m_Samples, m_nSimLevel, samples);
    const int step = sonar::scan_step_of(m_pCfg->m_nScanRate);
    int bearing = m_pLink->m_Line.m_nHeadBearing + (m_pCfg->m_bReverse ? -step : step);
    // The remainder of a negative number is negative in C++, hence the added turn: bearing 2 with
    // a reverse step of 4 gives -2 and then 1022. The result stays within 0 to 1023.
    m_pLink->m_Line.m_nHeadBearing = static_cast<uint16_t>(((bearing % 1024) + 1024) % 1024);
    UpdateImage(1);
    StatusMsg(sonar::kTextSimulated);
}

// --- Navigation inputs ---------------------------------------------------------------------
void CSonar::ResetNav(const std::string& position, const std::string& depth, const std::string& heading) {
    auto& s = sonar::services();
    struct Input {
        std::string* name;
        const std::string& next;
        std::vector<const char*> messages;
    } inputs[] = {
        {&m_strPositionInput, position, {"RAW~GpsPositionAbs"}},
        {&m_strDepthInput, depth, {"RAW~Bathy", "RAW~SubSeaDepth", "RAW~Sounder"}},
        {&m_strHeadingInput, heading, {"RAW~Gyro"}},
    };
    // The old subscriptions are dropped under the old name, so that must happen before the name is
    // replaced. An empty name means no input and subscribes to nothing. The depth input listens to
    // three messages because any of them can supply the depth.
    for (auto& in : inputs) {
        if (!in.name->empty()) {
            for (const char* m : in.messages) s.Unsubscribe(m, *in.name);
        }
        *in.name = in.next;
        if (in.name == &m_strPositionInput) m_Tracker.m_strPositionInput = in.next;
        if (in.name == &m_strDepthInput) m_Tracker.m_strDepthInput = in.next;
        if (in.name == &m_strHeadingInput) m_Tracker.m_strGyroInput = in.next;
        if (!in.name->empty()) {
            for (const char* m : in.messages) s.Subscribe(m, *in.name);
        }
    }
}

void CSonar::ProcessGpsMsg(const uint8_t* body, std::size_t size) {
    // The last value read is a double at 48, so 56 bytes are needed.
    if (!body || size < 56) return;
    const double lat = le_at<double>(body, 32), lon = le_at<double>(body, 40), h = le_at<double>(body, 48);
    // One value that is not finite rejects the whole message, so the tracker never mixes a new
    // latitude with an old longitude or height.
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(h)) return;
    m_Tracker.m_dLatitude = lat;
    m_Tracker.m_dLongitude = lon;
    m_Tracker.m_dHeight = h;
    m_Tracker.m_bPositionSeen = 1;
}

void CSonar::ProcessBathyMsg(const uint8_t* body, std::size_t size) {
    if (const uint8_t* r = last_record(body, size, 36)) {
        const double d = le_at<double>(r, 16);
        // The three depth messages write the same field, so the last usable one to arrive counts.
        // A value that is not finite leaves the earlier depth in place.
        if (std::isfinite(d)) m_Tracker.m_dDepth = d;
    }
}

void CSonar::ProcessSubseaDepthMsg(const uint8_t* body, std::size_t size) {
    if (const uint8_t* r = last_record(body, size, 20)) {
        // In this 20-byte record the depth is a double at offset 8, ending at 16.
        const double d = le_at<double>(r, 8);
        if (std::isfinite(d)) m_Tracker.m_dDepth = d;
    }
}

void CSonar::ProcessSounderMsg(const uint8_t* body, std::size_t size) {
    if (const uint8_t* r = last_record(body, size, 20)) {
        // Here the depth is a float in the last four bytes of the record, widened to the double
        // the tracker keeps.
        const double d = static_cast<double>(le_at<float>(r, 16));
        if (std::isfinite(d)) m_Tracker.m_dDepth = d;
    }
}

void CSonar::ProcessGyroMsg(const uint8_t* body, std::size_t size) {
    if (const uint8_t* r = last_record(body, size, 28)) {
        // With two records the body needs 60 bytes, and the heading is read at 4 + 28 + 16 = 48.
        const double h = le_at<double>(r, 16);
        if (std::isfinite(h)) {
            m_Tracker.m_dHeading = h;
            // Set only together with an accepted heading, so the flag is not raised by an ignored
            // message.
            m_Tracker.m_bHeadingSeen = 1;
        }
    }
}
