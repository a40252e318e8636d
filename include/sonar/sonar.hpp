// CSonar: the sonar sensor object of the plug-in, its head records and the plug-in entry points.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sensor/sensor.hpp"
#include "sonar/export.hpp"
#include "sonar/marker.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/subsea_cfg.hpp"
#include "sonar/subsea_link.hpp"
#include "sonar/target_tracker.hpp"

namespace sonar {
class CRecorder;
}

/// One head record: the sonar identifier and the head's link (which begins with its record).
class SONAR_API CHeadCfg {
public:
    CHeadCfg();
    virtual ~CHeadCfg();
    std::string m_strSonarId;
    CSubseaLink m_Link;
};

namespace sonar {
/// Status texts of the sonar object.
inline constexpr const char* kTextIoDisabled = "WARNING:I\\O is disabled.";
inline constexpr const char* kTextSimulated = "WARNING:Data is being simulated.";
/// Caption of the sonar's own message boxes.
inline constexpr const char* kAppCaption = "Benthix";
}  // namespace sonar

/// The sonar sensor: one or more heads (one on its own serial link, or several on the
/// multi-drop bus), driven once per host turn through Process.
class SONAR_API CSonar : public CSensor {
public:
    CSonar();
    ~CSonar() override;

    // --- Slots of the plug-in contract --------------------------------------------------
    int SetAddressId(void* configuration) override;
    int Process() override;
    int StartSensor(QWidget* view, QWidget* mainFrame) override;
    int EndSensor(QWidget* view) override;
    int ShowControlPanel(int show) override;
    int IsControlPanelVisible() override;
    int Activate(QWidget* view, int activate) override;
    void SetStatusBarRef(QWidget* statusBar) override;
    int VCRStatus() override;
    void VCREject() override {}
    void SetBorderColour(COLORREF colour) override;
    // View slots (display, mouse, images, status bar).
    void OnPaint(QWidget* view) override;
    void OnEditCopy(QWidget* view) override;
    void OnLButtonDown(QWidget* view, unsigned flags, CPoint point) override;
    void OnLButtonUp(QWidget* view, unsigned flags, CPoint point) override;
    void OnLButtonDblClk(QWidget* view, unsigned flags, CPoint point) override;
    void OnRButtonDown(QWidget* view, unsigned flags, CPoint point) override;
    void OnRButtonUp(QWidget* view, unsigned flags, CPoint point) override;
    void OnRButtonDblClk(QWidget* view, unsigned flags, CPoint point) override;
    void OnMouseMove(QWidget* view, unsigned flags, CPoint point) override;
    void OnFileLoadImage(QWidget* view) override;
    void OnFileSaveImage(QWidget* view) override;
    void OnPrintImage(QWidget* view, QPainter* printer) override;
    int OnSetCursor(QWidget* view, unsigned hitTest) override;
    int GetDC(QWidget* view, QPainter** out) override;
    int ReleaseDC(QWidget* view, QPainter* dc) override;
    /// Keypad and function keys: the remote-control layout (falling back to the older one) when
    /// `m_bRemoteControl` is set, else the older layout. The layouts return 1 for a handled key.
    void OnVk(QWidget* view, int virtualKey, int ctrl, int arg3, int arg4) override;
    int OnVk_NEW_KQB002(QWidget* view, int virtualKey, int ctrl, int arg3, int arg4);
    int OnVk_OLD_KQB002(QWidget* view, int virtualKey, int ctrl, int arg3, int arg4);

    // --- Members in declaration order -------------------------------------------------
    std::map<std::string, CHeadCfg*> m_mapHeads;  ///< sonar identifier -> head record
    CHeadCfg m_HeadCfg;                           ///< the first head
    uint32_t m_bNetConnected = 0;
    CSubseaCfg* m_pCfg = nullptr;    ///< record of the current head
    CSonarGr* m_pGr = nullptr;       ///< display of the current view
    CSubseaLink* m_pLink = nullptr;  ///< link of the current head (same object as m_pCfg)
    std::vector<CSonarGr*> m_arrGr;  ///< displays of all views, in attach order
    CMarker* m_pMarker = nullptr;    ///< the marker being dragged or placed
    std::vector<std::string> m_arrServers;
    QWidget* m_hStatusBar = nullptr;
    double m_dCursorRange = 0.0;
    double m_dCursorBearing = 0.0;
    uint32_t m_nVideoMode = 0;
    uint32_t m_bVideoEnable = 0;
    uint32_t m_nCommsMode = 1;
    CTargetTracker m_Tracker;
    uint32_t m_nConfigNumber = 0;
    uint32_t m_nFixedZoomSize = 0;
    uint32_t m_nQuickSectorSize = 30;
    uint32_t m_bRemoteControl = 1;
    uint32_t m_bNoHostSensor = 0;
    uint32_t m_bSingleButton = 0;
    uint32_t m_bDisableControlPanel = 0;
    uint32_t m_nProfileCount = 0;
    CSonarGr* m_pPendingGr = nullptr;
    int32_t m_nSimStep = 0;
    int32_t m_nSimCountdown = 0;
    uint8_t m_nSimLevel = 9;
    std::string m_strDirectory;
    std::string m_strDefaultSettings;
    COLORREF m_crBorder = RGB(30, 30, 40);
    std::string m_strPositionInput, m_strDepthInput, m_strHeadingInput;  ///< navigation input names
    uint32_t m_bPanelVisible = 0;
    // View state (display parts).
    void* m_hPopupMenu = nullptr;         ///< the popup menu, made on first use
    uint32_t m_bViewActive = 0;           ///< the sonar's view is the active view
    uint32_t m_bGraphicsOk = 1;           ///< drawing enabled (256 colours or more)
    uint32_t m_bRemoveMarkerPending = 0;  ///< the Remove Marker command is armed
    int m_hCursor = 2;                    ///< the view's cursor: the cross
    double m_dLastBearing = 0.0;          ///< degrees: the bearing up to which the views are drawn

    /// Turns per profile in multi-drop mode, for every sonar of the process (at least 1).
    static int s_nPingsPerProfile;

    // --- Operations -------------------------------------------------------------------
    void SetSonarId(const std::string& id);
    void Simulate();
    int CommsOK();
    void EnableIO(int on);
    void ResetNav(const std::string& position, const std::string& depth, const std::string& heading);
    /// Navigation inputs: broker message bodies with their lengths (little-endian records).
    void ProcessGpsMsg(const uint8_t* body, std::size_t size);
    void ProcessBathyMsg(const uint8_t* body, std::size_t size);
    void ProcessSubseaDepthMsg(const uint8_t* body, std::size_t size);
    void ProcessSounderMsg(const uint8_t* body, std::size_t size);
    void ProcessGyroMsg(const uint8_t* body, std::size_t size);
    /// A new ping line (newPing 1) or a repaint of the image for every view.
    void UpdateImage(int newPing);
    /// A status text ("WARNING:...", "ERROR:...") for the status line, stamped "[%H:%M:%S]".
    void StatusMsg(const std::string& text);
    [[nodiscard]] const std::string& LastStatus() const { return m_strLastStatus; }

    // --- Views ----------------------------------------------------------------------------
    CSonarGr* GetGr(QWidget* view);
    int InitGr(CSonarGr* gr, QWidget* view);
    void RefreshAllViews(int full);
    void UpdateGr(double bearingDegrees, int newPing);
    /// Once per new ping: starts (at most once a second), re-pitches or stops the ping sound of the
    /// current view, for the sonar the control panel serves.
    void SoundPing();
    /// The calendar clock in whole seconds that SoundPing reads (tests may replace it), and the
    /// process-wide time of the last start attempt (-1: no call yet).
    static int64_t (*s_pfnSoundClock)();
    static int64_t s_nLastSoundStart;
    static void StretchCopyData(uint8_t* dst, uint16_t dstCount, uint16_t dstStart, uint16_t dstEnd, const uint8_t* src,
                                uint16_t srcCount, uint16_t srcStart, uint16_t srcEnd);
    int ShowPopupMenu(CPoint& screenPt);
    void GetRangeLabel(uint8_t index, std::string& out);
    void SetDisplayMode(uint8_t mode);
    void SetPalette(uint8_t scheme);
    void SetGrid(int on);
    void SetGridSize(uint16_t size);
    void AddMarker();
    void RemoveMarker();
    void RemoveAllMarkers();
    void SetZoom(int on);
    int PermitZoom();
    void UpdateStatusBar();
    void UpdateCursorPosition(CPoint& pt);
    /// The sonar writes to the status bar (the control panel serves it and its view is active,
    /// or the host names a sensor, or the panel is the active window).
    [[nodiscard]] bool OwnsStatusBar() const;
    /// Time of the ping being replayed (seconds since 1970), for status stamps while replaying.
    double m_tPing = 0.0;

    // --- Head and scan parameters (each acts on the current head) -----------------------
    void SetSampleRes(uint8_t bits);
    void SetNumberSamples(uint16_t samples);
    void SetTvgLaw(uint8_t law);
    void SetTxPower(uint8_t power);
    void SetHeadAxis(uint8_t axis);
    void SetHeadOffset(uint16_t degrees);
    void SetSpeedOfSound(uint16_t metresPerSecond);
    void SetAutoGain(uint8_t on);
    void SetGain(uint8_t percent);
    void SetScanRate(uint8_t rate);
    void SetScanMode(uint8_t mode);
    void SetSectorCentre(uint16_t degrees, int refreshPanel);
    void SetSectorSize(uint16_t degrees);
    void SetRange(uint16_t metres);
    void SetRangePercent(uint8_t step);
    void SetHeadType(uint8_t type, uint16_t kHz);
    void SetUnits(uint8_t units);
    void SetReverse();
    void SetSound(int on);
    void SetOrigin(uint8_t origin);
    void SetQuickSector();
    void SetSubseaUnitType(uint8_t type);
    void SetVideoMode(uint8_t mode);
    void SetCommsMode(uint8_t mode);
    void EnableVideo(int on);

    void CalcHeadFreqVars();
    void ValidateConfig();
    void SetUnitParams();
    void SetFullRange();
    void SaveSector();
    int RestoreSector(int apply);
    void ClipScanToOriginDefaults();
    void SetDefaultParameters();
    void ApplyConfig(int redraw);

    // --- Settings: profile, configuration block, I/O block (config.cpp) --------------------
    void Serialize(CArchive& ar) override;
    void SerializeIoConfig(CArchive& ar);
    void LoadProfile();
    void SaveProfile();
    uint32_t GetIniProfileInt(const std::string& section, const std::string& key, int defaultValue);
    std::string GetIniProfileString(const std::string& section, const std::string& key, const std::string& defaultText);
    int WriteIniProfileInt(const std::string& section, const std::string& key, int value);
    int WriteIniProfileString(const std::string& section, const std::string& key, const std::string& text);
    [[nodiscard]] COLORREF GetBorderColour() const { return m_crBorder; }
    uint32_t m_nRxBaud = 115200;  ///< profile "RxBaud"
    uint32_t m_nTxBaud = 115200;  ///< profile "TxBaud"

    // --- Recorder and playback of the current head (recorder.cpp) ------------------------
    void VCRStop() override;
    void VCRPlay() override;
    void VCRRecord() override;
    void VCRFastForward() override;
    void VCRRewind() override;
    void VCRPause() override;
    int VCRValidFile();
    /// One record: written while recording, read while playing.
    void VCRSerialize(CArchive& ar);
    /// The recorder of a head record (made on first use; lives as long as the sonar).
    sonar::CRecorder& Recorder(const CSubseaCfg* cfg = nullptr);
    std::map<const CSubseaCfg*, std::shared_ptr<sonar::CRecorder>> m_mapRecorders;

    // --- Network link: sonar data and commands through the broker (network_link.cpp) --------
    uint32_t m_bNetApplying = 0;  ///< 1 while a received command is being applied
    std::string m_strServerHost;  ///< host name of the followed server
    /// Network mode (0 off, 1 server, 2 client) and, for a client, the followed server's key
    /// host:application:instance:"PRX~SonarData".
    void SetNetwork(uint8_t mode, const std::string& serverKey);
    int NetworkConnect();
    int NetworkDisconnect();
    /// Sends every command of the own state.
    void NetworkRefresh();
    /// Sends ping line 11 or one command of the table; 0 when nothing was sent.
    int NetworkServer(uint8_t id);
    /// Handles the broker messages waiting (at most one ping line per turn); 0 when not connected.
    int NetworkClient();
    /// Applies one received command (id, value, value2) as NetworkClient does, with the applying
    /// flag set so that nothing is sent back; for the link's fuzz target and tests.
    void ApplyNetworkCommand(uint8_t id, uint16_t value, uint16_t value2) {
        const uint32_t applying = m_bNetApplying;
        m_bNetApplying = 1;
        net_apply(id, value, value2);
        m_bNetApplying = applying;
    }
    /// Waits of the link in milliseconds: before connecting again, and for the broker's lists
    /// before a client reads the servers.
    static int s_nNetReconnectWaitMs;
    static int s_nNetServerListWaitMs;
    /// Broker messages handled in one turn at most, so the window thread is never held long.
    static constexpr int kNetMessagesPerTurn = 64;

private:
    void net_apply(uint8_t id, uint16_t value, uint16_t value2);
    void net_remote_point(uint16_t range10, uint16_t bearing10, int* x, int* y) const;
    std::string m_strNetFollowing;  ///< the key whose server is subscribed ("" none)
    int m_bNetAnchor = 0;           ///< a remote zoom-box anchor is held
    int m_nNetAnchorX = 0, m_nNetAnchorY = 0;
    void queue(uint8_t id);
    void queue_with_timing(uint8_t id);
    void changed(int networkCommand, int value);
    void redraw_views();
    void sync_mode_byte();
    void bind_link(CSubseaLink& link);
    void update_status_bar();
    // Markers page actions on the current view.
    void marker_new();
    void marker_delete_selected();
    void marker_select(int index);
    int m_nSelectedMarker = -1;
    [[nodiscard]] bool sector_mode() const { return m_pCfg->m_nScanMode == 1 || m_pCfg->m_nScanMode == 2; }

    std::vector<std::unique_ptr<CHeadCfg>> m_extraHeads;  ///< heads after the first (multi-drop)
    std::string m_strLastStatus;
};

/// The plug-in's entry points, found by name by the host.
extern "C" {
SONAR_API int AllocClass(void* module, CSensor** out);
SONAR_API void FreeClass(CSensor* sensor);
SONAR_API const char* GetFeatures();
}
