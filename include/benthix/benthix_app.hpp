// The plug-in host of Benthix: sensor interface libraries, sensor selection, detection on the bus, the I/O cycle.
//
// Plain C++ on the window thread; every window it needs (the sensor options
// dialog, the detection progress, the hardware setup dialog) comes through
// HostUi, and the documents through DocumentSource, so the host runs and is
// tested without a display. Messages go through the framework's MessageBox.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sensor/sensor.hpp"

namespace benthix {

class CSensorDlg;

/// Timer of the main frame that drives the I/O cycle.
inline constexpr int kIoTimerId = 101;
/// Longest sensor configuration string a sensor takes (its buffer holds 256 bytes).
inline constexpr std::size_t kMaxConfigLength = 255;
/// Name of the sonar library in the library map.
inline constexpr const char* kSonarLibName = "SONAR";
/// Sensor types offered for the sonar library, in this order.
inline constexpr std::array<const char*, 8> kSonarTypes{"SONAR  KQA001",  "SONAR  KQA002", "SONAR  KQA004",
                                                        "SONAR  Peridax", "SONAR  KQB002", "SONAR  KQB003",
                                                        "SONAR  KQB004",  "SONAR  KQB006"};

/// One loaded sensor interface library.
struct CSensorLib {
    std::string m_strName;      ///< upper case, without "lib" and ".so": "SONAR"; the key of the map
    void* m_hModule = nullptr;  ///< the loaded library
    PFN_AllocClass m_pAllocClass = nullptr;
    PFN_FreeClass m_pFreeClass = nullptr;
    PFN_GetFeatures m_pGetFeatures = nullptr;  ///< null when the library does not export it
    std::string m_strConfig;                   ///< the configuration string made by SelectSensor for the next document
    std::string m_strPath;                     ///< full path of the file
};

/// What became of one file of the plug-in folder at the scan.
enum class ScanOutcome : uint8_t {
    Bound,         ///< in the library map
    SkipList,      ///< the time library or the other library the host never loads
    Filtered,      ///< not the library the INI "Sensor" setting names
    OldVersion,    ///< the sonar or profiler file is older than 4.0 (message shown)
    DebugVersion,  ///< the sonar or profiler file is a debug build (message shown)
    NoVersion,     ///< the sonar or profiler file has no readable version record
    UnsafeFile,    ///< another user could have written the file
    NotAPlugin,    ///< exports neither AllocClass nor FreeClass: not loaded at all
    NoAllocClass,  ///< lacks AllocClass (not loaded, or freed again)
    NoFreeClass,   ///< lacks FreeClass (not loaded, or freed again)
    LoadFailed,    ///< the loader refused it (reason in the detail)
};

struct ScanEntry {
    std::string file;  ///< file name in the plug-in folder
    ScanOutcome outcome = ScanOutcome::Bound;
    std::string detail;  ///< for refusals: why, in words
};

/// The hardware setup dialog of the telemetry and video control unit, as the host needs it.
class HardwareDialog {
public:
    virtual ~HardwareDialog();
    /// While it shows, no sensor is processed.
    [[nodiscard]] virtual bool IsVisible() const = 0;
    /// Loads its settings from the INI file and sends all of them to the control unit.
    virtual void LoadAndApply(const std::string& iniPath) = 0;
};

/// The windows the host needs; the do-nothing defaults stand for a host without a display.
class HostUi {
public:
    virtual ~HostUi();
    /// Runs the sensor options dialog: calls its Open() first and, on OK, its Ok(); true on OK.
    virtual bool RunSensorDialog(CSensorDlg& dialog);
    /// The detection progress window: shown, pumped once per pass (true: Cancel was pressed), closed.
    virtual void BeginProgress(const std::string& title);
    virtual bool PumpProgress(int position);
    virtual void EndProgress();
    /// Wait cursor on and off.
    virtual void BeginWaitCursor();
    virtual void EndWaitCursor();
    /// Makes the hardware setup dialog (hidden); nullptr when the program has none.
    virtual std::unique_ptr<HardwareDialog> CreateHardwareDialog();
};

/// The open documents of every document template, in the framework's order.
class DocumentSource {
public:
    virtual ~DocumentSource();
    [[nodiscard]] virtual std::size_t DocumentCount() const = 0;
    /// The sensor object of a document, or nullptr (documents without one count too).
    [[nodiscard]] virtual CSensor* DocumentSensor(std::size_t index) const = 0;
};

/// The application object's plug-in host.
class CBenthixApp {
public:
    CBenthixApp();
    ~CBenthixApp();
    CBenthixApp(const CBenthixApp&) = delete;
    CBenthixApp& operator=(const CBenthixApp&) = delete;

    // --- Set-up --------------------------------------------------------------
    void SetUi(HostUi* ui) { m_pUi = ui; }  ///< not owned; nullptr: no windows
    void SetDocuments(const DocumentSource* documents) { m_pDocuments = documents; }
    void SetIniPath(std::string path) { m_strIniPath = std::move(path); }
    void SetPluginFolder(std::string folder) { m_strPluginFolder = std::move(folder); }
    /// The host's keys of [System]: "Sensor" (filter), "MultiDropPort", "Type" (control
    /// unit) and "PingSync" (default 1).
    void LoadHostSettings();

    // --- The host's operations -------------------------------------------------
    /// Scans the plug-in folder and binds the sensor interface libraries; 1 when one is bound.
    int LoadLibs();
    /// 1 when the file may be loaded: file version at least minVersion (major << 16 | minor) and
    /// build at least minBuild (release << 16 | build), and no debug flag.
    int CheckFileVersion(uint32_t minVersion, uint32_t minBuild, const std::string& path);
    /// Chooses the library (and configuration string) for a new or opened document.
    int SelectSensor(int multiDrop, const std::string& libName, const std::string& config);
    /// Finds the sensors on the multi-drop bus; 1 when detection ran to its end.
    int DetectSensors();
    /// Opens the multi-drop port; 1 when it is open.
    int OpenMultiDrop();
    /// One step of the I/O cycle (timer 101); always 1.
    int RunIOCycle();

    // --- Host state --------------------------------------------------------------
    std::map<std::string, std::unique_ptr<CSensorLib>> m_mapLibs;  ///< by upper-case name
    CSensorLib* m_pCurrentLib = nullptr;
    int m_nOpenSensors = 0;         ///< documents holding a sensor object
    uint8_t m_nMultiDropCount = 0;  ///< goes into each multi-drop configuration string
    std::string m_strSensorFilter;  ///< INI [System] "Sensor", upper case; empty: no filter
    int m_nMultiDropPort = 0;       ///< INI [System] "MultiDropPort" - 1
    std::unique_ptr<HardwareDialog> m_pHardwareDlg;
    std::size_t m_nIoTurn = 0;           ///< document whose sensor runs next
    bool m_bDetecting = false;           ///< detection owns the bus: the cycle waits
    std::vector<ScanEntry> m_arrScan;    ///< the last scan, one entry per candidate file
    COLORREF m_clrBackground = 1973790;  ///< views' background, last set by a document's SetBorderColour

    [[nodiscard]] const std::string& IniPath() const { return m_strIniPath; }
    [[nodiscard]] const std::string& PluginFolder() const { return m_strPluginFolder; }
    [[nodiscard]] HostUi* Ui() const { return m_pUi; }

private:
    void report(const std::string& file, ScanOutcome outcome, const std::string& detail);
    void bind(const std::string& file, const std::string& path, const std::string& name);

    HostUi* m_pUi = nullptr;
    const DocumentSource* m_pDocuments = nullptr;
    std::string m_strIniPath = "Benthix.ini";
    std::string m_strPluginFolder;
};

/// The library name of a plug-in file: upper case, without the "lib" prefix and the
/// shared-library suffix ("libsonar.so" -> "SONAR").
[[nodiscard]] std::string plugin_name_of(const std::string& fileName);

/// Splits a configuration string at ",", "\r" and "\n" (empty tokens are dropped).
[[nodiscard]] std::vector<std::string> split_config(const std::string& config);

}  // namespace benthix
