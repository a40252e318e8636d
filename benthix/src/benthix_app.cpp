// Plug-in scan and binding, version rule, sensor selection, multi-drop port, detection and the I/O cycle.
#include "benthix/benthix_app.hpp"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <new>

#include "benthix/elf_exports.hpp"
#include "benthix/plugin_folder.hpp"
#include "benthix/sensor_dlg.hpp"
#include "framework/message_box.hpp"
#include "platform/file_names.hpp"
#include "platform/ini_file.hpp"
#include "platform/version_record.hpp"

namespace benthix {

namespace fn = orvek::file_names;

// Finds sensor plug-ins in a folder, binds their entry points and lets a document or a dialog
// choose the one to use. LoadHostSettings has to run before LoadLibs for the sensor filter to take
// effect; LoadLibs passes suitable files to bind, which fills m_mapLibs, and SelectSensor points
// m_pCurrentLib at an entry of that map and stores the configuration in it. SelectSensor and
// DetectSensors share one multi-drop port through OpenMultiDrop. RunIOCycle serves one document
// per call and stands still while detection holds m_bDetecting.
HardwareDialog::~HardwareDialog() = default;
DocumentSource::~DocumentSource() = default;
HostUi::~HostUi() = default;
// The defaults let a host without these dialogs work: false here counts as a cancelled dialog in
// SelectSensor, false from PumpProgress lets detection run on, and a null hardware dialog is
// simply not used.
bool HostUi::RunSensorDialog(CSensorDlg&) { return false; }
void HostUi::BeginProgress(const std::string&) {}
bool HostUi::PumpProgress(int) { return false; }
void HostUi::EndProgress() {}
void HostUi::BeginWaitCursor() {}
void HostUi::EndWaitCursor() {}
std::unique_ptr<HardwareDialog> HostUi::CreateHardwareDialog() { return nullptr; }

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The comparison of sizes is strict, so a name that consists of the suffix alone does not match
// and plugin_name_of cannot strip a name down to nothing here.
bool ends_with_nocase(const std::string& s, const std::string& tail) {
    return s.size() > tail.size() && upper(s.substr(s.size() - tail.size())) == upper(tail);
}

void message(const std::string& text) { orvek::framework::MessageBox(text, ""); }

/// The candidate files of the plug-in folder: names ending in the shared-library suffix, sorted.
std::vector<std::string> list_candidates(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (ends_with_nocase(name, fn::kSharedLibrarySuffix)) names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting makes the scan repeatable, which matters because of
    // two files with the same plug-in name the later one wins in bind.
    std::sort(names.begin(), names.end());
    return names;
}

/// Runs the cycle-suspending flag of detection for a scope.
struct DetectingScope {
    // The earlier flag value is kept and put back by the destructor, so every return from
    // DetectSensors lets the I/O cycle resume, and a nested scope would not end the outer one's
    // pause.
    explicit DetectingScope(CBenthixApp& a) : app(a), was(a.m_bDetecting) {
        app.m_bDetecting = true;
        if (app.Ui()) app.Ui()->BeginWaitCursor();
    }
    ~DetectingScope() {
        if (app.Ui()) app.Ui()->EndWaitCursor();
        app.m_bDetecting = was;
    }
    CBenthixApp& app;
    bool was;
};

}  // namespace

// Yields the key used in m_mapLibs. With a suffix of ".so", "libecho.so" becomes "ECHO"; a name
// that is just "lib" keeps its three letters.
std::string plugin_name_of(const std::string& fileName) {
    std::string name = fileName;
    const std::string suffix = fn::kSharedLibrarySuffix;
    if (ends_with_nocase(name, suffix)) name.resize(name.size() - suffix.size());
    if (name.size() > 3 && upper(name.substr(0, 3)) == "LIB") name.erase(0, 3);
    return upper(name);
}

// Splits at commas and line breaks and drops empty pieces, so "\r\n" between identifiers counts as
// one separator: "T,2,17\r\n18" gives T, 2, 17 and 18.
std::vector<std::string> split_config(const std::string& config) {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : config) {
        if (c == ',' || c == '\r' || c == '\n') {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

CBenthixApp::CBenthixApp() : m_strPluginFolder(plugin_folder()) { orvek::framework::SetApplicationCaption("Benthix"); }

CBenthixApp::~CBenthixApp() = default;  // the libraries stay loaded: objects of theirs may outlive the host

void CBenthixApp::LoadHostSettings() {
    const char* ini = m_strIniPath.c_str();
    char filter[256] = "";
    orvek::GetPrivateProfileString("System", "Sensor", "", filter, sizeof filter, ini);
    // Upper case, because LoadLibs compares it with names that plugin_name_of has put in upper
    // case.
    m_strSensorFilter = upper(filter);
    // The INI file counts ports from 1, the program from 0: an entry of 3 is held as 2, and a
    // missing entry gives 0. DetectSensors adds the 1 back for its message.
    m_nMultiDropPort = orvek::GetPrivateProfileInt("System", "MultiDropPort", 1, ini) - 1;
    char type[64] = "";
    orvek::GetPrivateProfileString("System", "Type", "", type, sizeof type, ini);
    const std::string t = type;
    // Any other type, or none, becomes 0, for which DetectSensors refuses to run.
    CSensor::SetSCUType(t == "M3A0" || t == "M3A2" ? 1 : t == "M5C0" ? 2 : 0);
    CSensor::EnablePingSync(orvek::GetPrivateProfileInt("System", "PingSync", 1, ini));
}

// --- Scan and binding -----------------------------------------------------------------------------
void CBenthixApp::report(const std::string& file, ScanOutcome outcome, const std::string& detail) {
    m_arrScan.push_back({file, outcome, detail});
    // The suite's own libraries share the folder: that they are no plug-ins is not news.
    if (outcome == ScanOutcome::NotAPlugin || outcome == ScanOutcome::SkipList || outcome == ScanOutcome::Filtered ||
        outcome == ScanOutcome::Bound) {
        return;
    }
    std::cerr << "benthix: sensor interface library \"" << m_strPluginFolder << "/" << file
              << "\" not loaded: " << detail << "\n";
}

// Returns 1 when the file may be loaded. A refusal for age or for a debug build shows a message; a
// missing version record does not, so LoadLibs has to work out the reason itself.
int CBenthixApp::CheckFileVersion(uint32_t minVersion, uint32_t minBuild, const std::string& path) {
    const auto record = orvek::read_version_record(path);
    if (!record) return 0;  // no version information: refused without a message
    const auto& v = record->fileVersion;
    const uint32_t ms = static_cast<uint32_t>(v[0]) << 16 | v[1];
    const uint32_t ls = static_cast<uint32_t>(v[2]) << 16 | v[3];
    const bool old = ms < minVersion || ls < minBuild;
    const bool debug = record->is_debug();
    if (!old && !debug) return 1;

    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? m_strPluginFolder : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Age takes precedence over debug when both apply. The two formats must keep the same ten
    // arguments in the same order, since one snprintf call serves both.
    const char* format =
        old ? "%s> File \"%s\" v%hd.%hd.%hd.%hd is an old version and is not compatible with this version of "
              "Benthix v%hd.%hd.%hd.%hd"
            : "%s> File \"%s\" v%hd.%hd.%hd.%hd is a debug version and is not compatible with this release version "
              "of Benthix v%hd.%hd.%hd.%hd";
    std::vector<char> text(folder.size() + file.size() + 256);
    std::snprintf(text.data(), text.size(), format, folder.c_str(), file.c_str(), static_cast<short>(v[0]),
                  static_cast<short>(v[1]), static_cast<short>(v[2]), static_cast<short>(v[3]),
                  static_cast<short>(minVersion >> 16), static_cast<short>(minVersion & 0xFFFF),
                  static_cast<short>(minBuild >> 16), static_cast<short>(minBuild & 0xFFFF));
    message(text.data());
    return 0;
}

// Every failure returns before m_mapLibs is touched, so the map holds only libraries with both
// required entry points resolved.
void CBenthixApp::bind(const std::string& file, const std::string& path, const std::string& name) {
    if (const std::string why = unsafe_file_reason(path); !why.empty()) {
        report(file, ScanOutcome::UnsafeFile, "the file " + why);
        return;
    }
    // The entry points are looked for before the file is loaded: loading runs its code.
    const auto exports = elf_exported_functions(path, {"AllocClass", "FreeClass"});
    if (!exports.ok) {
        report(file, ScanOutcome::LoadFailed, "not a shared library of this machine");
        return;
    }
    // Lacking both exports marks an ordinary library, which report keeps off the error stream;
    // lacking just one, as tested below, marks a plug-in that cannot be used and is printed.
    if (!exports.found[0] && !exports.found[1]) {
        report(file, ScanOutcome::NotAPlugin, "exports neither AllocClass nor FreeClass");
        return;
    }
    if (!exports.found[0]) {
        report(file, ScanOutcome::NoAllocClass, "does not export AllocClass");
        return;
    }
    if (!exports.found[1]) {
        report(file, ScanOutcome::NoFreeClass, "does not export FreeClass");
        return;
    }

    std::unique_ptr<CSensorLib> lib(new (std::nothrow) CSensorLib);
    if (!lib) {
        message("LoadLibs(): Memory Allocation Error");
        return;
    }
    lib->m_strName = name;
    lib->m_strPath = path;
    ::dlerror();
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps the symbols out of other libraries' lookups, which matters as the plug-ins
    // export the same names.
    lib->m_hModule = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->m_hModule) {
        // dlerror clears its message when read, so the result is kept instead of calling it twice.
        const char* why = ::dlerror();
        report(file, ScanOutcome::LoadFailed, why ? why : "the loader refused it");
        return;
    }
    lib->m_pAllocClass = reinterpret_cast<PFN_AllocClass>(::dlsym(lib->m_hModule, "AllocClass"));
    if (!lib->m_pAllocClass) {
        ::dlclose(lib->m_hModule);
        report(file, ScanOutcome::NoAllocClass, "does not export AllocClass");
        return;
    }
    lib->m_pFreeClass = reinterpret_cast<PFN_FreeClass>(::dlsym(lib->m_hModule, "FreeClass"));
    if (!lib->m_pFreeClass) {
        ::dlclose(lib->m_hModule);
        report(file, ScanOutcome::NoFreeClass, "does not export FreeClass");
        return;
    }
    // This entry point is optional: the pointer stays null when the library lacks it, and the
    // library is bound all the same.
    lib->m_pGetFeatures = reinterpret_cast<PFN_GetFeatures>(::dlsym(lib->m_hModule, "GetFeatures"));
    report(file, ScanOutcome::Bound, {});
    m_mapLibs[name] = std::move(lib);  // a later file of the same name replaces the record; its library stays loaded
}

int CBenthixApp::LoadLibs() {
    // Once a library is selected the scan is not repeated: bind could replace the map entry,
    // destroying the record m_pCurrentLib points to.
    if (m_pCurrentLib) return 1;
    m_arrScan.clear();
    const std::string skip1 = upper(fn::map_module_name("TIME.DLL"));
    const std::string skip2 = upper(fn::map_module_name("KEMBRIL.DLL"));
    const std::string versioned1 = upper(fn::map_module_name("SONAR.DLL"));
    const std::string versioned2 = upper(fn::map_module_name("PROFILER.DLL"));

    const std::string unsafe = unsafe_folder_reason(m_strPluginFolder);
    if (!unsafe.empty()) {
        message("The sensor interface folder \"" + m_strPluginFolder + "\" " + unsafe +
                ": no sensor interface library is loaded from it.");
    } else {
        for (const std::string& file : list_candidates(m_strPluginFolder)) {
            const std::string key = upper(file);
            const std::string path = m_strPluginFolder + "/" + file;
            if (key == skip1 || key == skip2) {
                report(file, ScanOutcome::SkipList, {});
                continue;
            }
            if (key == versioned1 || key == versioned2) {
                if (!CheckFileVersion(4u << 16, 0, path)) {
                    // The record is read again because CheckFileVersion gives no reason. A debug
                    // build older than version 4 is listed as old, in line with the message
                    // already shown.
                    const auto record = orvek::read_version_record(path);
                    if (!record) report(file, ScanOutcome::NoVersion, "no readable version record");
                    else if (record->is_debug() && record->fileVersion[0] >= 4)
                        report(file, ScanOutcome::DebugVersion, "a debug build");
                    else report(file, ScanOutcome::OldVersion, "older than version 4.0");
                    continue;
                }
            }
            const std::string name = plugin_name_of(file);
            // Only the part of the name before its first dot counts, so the filter "ECHO" also
            // admits a plug-in named "ECHO.2".
            if (!m_strSensorFilter.empty() && m_strSensorFilter != name.substr(0, name.find('.'))) {
                report(file, ScanOutcome::Filtered, {});
                continue;
            }
            bind(file, path, name);
        }
    }
    // A refused folder arrives here too, so the user may see both messages. Libraries bound by an
    // earlier scan stay in the map and count as success.
    if (m_mapLibs.empty()) {
        message("Failed to load sensor interface libraries.");
        return 0;
    }
    m_pCurrentLib = nullptr;
    return 1;
}

// --- Sensor selection ----------------------------------------------------------------------------
int CBenthixApp::SelectSensor(int multiDrop, const std::string& libName, const std::string& config) {
    if (m_mapLibs.empty()) return 0;
    // For unit type 2 the call serves to open the port and create the hardware dialog. Its result
    // is not needed, and the multi-drop mode it switches on is turned off again until the
    // selection below asks for it.
    if (CSensor::GetSCUType() == 2) {
        OpenMultiDrop();
        CSensor::EnableMultiDrop(0);
    }
    if (!multiDrop && !libName.empty()) {
        const auto it = m_mapLibs.find(libName);
        if (it == m_mapLibs.end()) return 0;
        // Checked before m_pCurrentLib changes, so a refused configuration leaves the previous
        // selection in place.
        if (config.size() > kMaxConfigLength) {
            message("The sensor configuration of \"" + libName +
                    "\" is longer than 255 characters and cannot be used.");
            return 0;
        }
        m_pCurrentLib = it->second.get();
        // The document's own configuration, not whatever the library last held.
        m_pCurrentLib->m_strConfig = config;
        return 1;
    }

    CSensorDlg dlg;
    if (multiDrop) {
        // The layout is the one built further down: type, running number, then identifiers. For
        // "T,2,17\r\n18" the dialog is preset with type T and identifiers 17 and 18; the number at
        // index 1 is skipped.
        const auto tokens = split_config(config);
        if (!tokens.empty()) dlg.m_strType = tokens[0];
        std::string ids;
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            if (!ids.empty()) ids += "\r\n";
            ids += tokens[i];
            CSensor::AddSensorId(tokens[i]);
        }
        dlg.m_strIds = ids;
        dlg.m_bSelectPreset = true;
    } else {
        std::string ids;
        // Identifiers already in use are left out, so the dialog does not offer a sensor twice.
        for (const auto& id : CSensor::m_arrSensorIDs) {
            if (CSensor::IsSensorInUse(id)) continue;
            if (!ids.empty()) ids += "\r\n";
            ids += id;
        }
        dlg.m_strIds = ids;
    }
    for (const auto& [name, lib] : m_mapLibs) {
        // A given library name narrows the list to that library. The sonar library contributes its
        // list of types in place of its own name.
        if (!libName.empty() && name != libName) continue;
        if (name == kSonarLibName) {
            for (const char* type : kSonarTypes) dlg.m_arrTypes.emplace_back(type);
        } else {
            dlg.m_arrTypes.push_back(name);
        }
    }
    // No host interface and a cancelled dialog are treated alike, and the current library is
    // unchanged in both cases.
    if (!m_pUi || !m_pUi->RunSensorDialog(dlg)) return 0;

    // The sonar's entries name their library by their first word; any other entry is a library name.
    const std::string& type = dlg.m_strType;
    auto it = m_mapLibs.find(type);
    // An exact library name is tried first. compare sets the first five characters of the entry
    // against the whole of kSonarLibName, so this fallback relies on that name being five
    // characters long.
    if (it == m_mapLibs.end() && type.compare(0, 5, kSonarLibName) == 0) it = m_mapLibs.find(kSonarLibName);
    if (it == m_mapLibs.end()) return 0;
    CSensorLib* lib = it->second.get();
    m_pCurrentLib = lib;
    lib->m_strConfig = type;

    if (dlg.m_bMultiDrop) {
        if (!OpenMultiDrop()) return 0;
        // With type T, number 2 and identifiers 17 and 18 this gives "T,2,17\r\n18", which
        // split_config takes apart again. The length limit applies to the whole string, separators
        // included.
        const std::string full = type + "," + std::to_string(m_nMultiDropCount) + "," + dlg.m_strIds;
        if (full.size() > kMaxConfigLength) {
            // Cut, the list would lose sensors (or half an identifier) without a word.
            message(
                "The selected sensors do not fit into one sensor configuration (at most 255 characters). "
                "Select fewer sensors.");
            return 0;
        }
        lib->m_strConfig = full;
        // Counted only after the configuration is accepted, so a refused selection uses up no
        // number.
        ++m_nMultiDropCount;
    } else {
        CSensor::EnableMultiDrop(0);
    }
    return 1;
}

// --- Multi-drop port and detection ----------------------------------------------------------------
int CBenthixApp::OpenMultiDrop() {
    CSensor::EnableMultiDrop(1);
    CSerial* port = CSensor::MultiDropPort();
    // An open port is reused as it is: repeated calls just switch multi-drop mode on again and
    // return 1, without reading the baud rate anew.
    if (port->m_bOpen) return 1;
    port->m_nBaudRate = orvek::GetPrivateProfileInt("System", "MultiDropBaud", 115200, m_strIniPath.c_str());
    if (!port->Open(m_nMultiDropPort, 0)) {
        message("ERROR:Cannot open Multi-Drop COM port:" + port->m_strPortText);
        return 0;
    }
    // Reached only with the port open. The dialog is created once and kept, and its settings are
    // loaded and applied at that moment.
    if (!m_pHardwareDlg && CSensor::GetSCUType() == 2 && m_pUi) {
        m_pHardwareDlg = m_pUi->CreateHardwareDialog();
        if (m_pHardwareDlg) m_pHardwareDlg->LoadAndApply(m_strIniPath);
    }
    return 1;
}

// Returns 0 for the wrong unit type, a port that does not open or a poll that cannot be sent. It
// returns 1 when the search ran, even if the user stopped it or nothing was found.
int CBenthixApp::DetectSensors() {
    const int type = CSensor::GetSCUType();
    if (type != 1 && type != 2) return 0;
    if (!OpenMultiDrop()) return 0;
    // The bus is detection's alone until it ends: the I/O cycle sends nothing meanwhile.
    DetectingScope scope(*this);
    CSensor::SendControlCommand(0xFF, -1, 0);
    if (m_pUi) m_pUi->BeginProgress("Polling for sensors...");
    // Called on each exit after BeginProgress, so the progress display does not stay open when a
    // poll fails.
    auto close = [this] {
        if (m_pUi) m_pUi->EndProgress();
    };
    // Nine passes, shown as 10 to 90 percent. A stop request ends the loop but keeps the sensors
    // registered so far.
    for (int step = 100; step <= 900; step += 100) {
        if (m_pUi && m_pUi->PumpProgress(step / 10)) break;
        if (!CSensor::PollSensors("")) {
            close();
            return 0;
        }
        std::vector<std::string> found;
        CSensor::GetPollReply(found);
        for (const auto& id : found) {
            // Each identifier from the general poll is asked for by itself and accepted only if it
            // is the sole answer. If 17 is polled and both 17 and 18 reply, or nobody does, it is
            // not registered in this pass, but a later pass can still find it.
            if (!CSensor::PollSensors(id)) {
                close();
                return 0;
            }
            std::vector<std::string> confirm;
            if (CSensor::GetPollReply(confirm) && confirm.size() == 1 && confirm[0] == id) CSensor::AddSensorId(id);
        }
    }
    // The list also holds identifiers known before this search, so the message appears only when
    // no sensor is known at all.
    if (CSensor::m_arrSensorIDs.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "Failed to detect any sensors on comms port %d", m_nMultiDropPort + 1);
        message(text);
    }
    close();
    return 1;
}

// --- I/O cycle ----------------------------------------------------------------------------------------
int CBenthixApp::RunIOCycle() {
    // While the hardware dialog is visible no sensor is processed, and the turn stays where it
    // was.
    if (m_pHardwareDlg && m_pHardwareDlg->IsVisible()) return 1;
    if (m_bDetecting) return 1;
    const std::size_t count = m_pDocuments ? m_pDocuments->DocumentCount() : 0;
    int result = 1;
    // The turn can lie past the end after documents were closed. Nothing is processed then, result
    // stays 1, and the step below wraps the turn to 0; a document without a sensor is passed over
    // in the same way.
    if (m_nIoTurn < count) {
        if (CSensor* sensor = m_pDocuments->DocumentSensor(m_nIoTurn)) result = sensor->Process();
    }
    // With ping sync on, a result of 0 keeps the turn, so the next call goes to the same sensor.
    // Otherwise the turn moves on: with three documents, turn 2 becomes 3 and wraps to 0.
    if (result != 0 || !CSensor::PingSync()) {
        ++m_nIoTurn;
        if (m_nIoTurn >= count) m_nIoTurn = 0;
    }
    return 1;
}

}  // namespace benthix
