// The sonar's settings: its profile keys, the configuration block with its nested blocks
// (tracker, I/O, graphics) and the custom palette files.
#include "sonar/config.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "framework/archive.hpp"
#include "platform/ini_file.hpp"
#include "sensor/ui_services.hpp"
#include "panel/control_panel_sheet.hpp"
#include "sonar/recorder.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/sonar_services.hpp"

using orvek::framework::CArchiveException;

namespace sonar {
namespace {

// Moves the sonar's settings between three stores: profile keys, reached through the path kept
// here; an archive block, whose store and load branches must keep the same field order; and
// palette files of sixteen colours. CSonar::Serialize handles tracker values, modes and subsea
// settings, then, except for a recording, the ports, graphics, markers and control panel. Loading
// holds the first part in local copies until it has been read whole. LoadDefaultSettings skips a
// document header and hands the same archive to that method. Graphics land in m_pGr, or in
// m_pPendingGr while no view exists.
std::mutex g_profileMutex;
// Guarded by g_profileMutex. The profile readers and writers below work on a copy from
// profile_path(), so the lock is not held during file access.
std::string g_profilePath = "Benthix.ini";

void warn(const char* text) {
    orvek::sensor::ui().message_box(kAppCaption, text, orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
}

/// A text of a configuration block: refused (archive error) when longer than any setting can be.
std::string read_text(CArchive& ar) {
    std::string s;
    ar >> s;
    // In CSonar::Serialize every call comes before the first member is changed, so a refused text
    // leaves the settings alone.
    if (s.size() > kMaxConfigText) throw CArchiveException(CArchiveException::badSchema, "text too long");
    return s;
}

// Bytes written as zeros after the tracker values and skipped on load. Another size would shift
// every later field of the files already written.
constexpr int kTrackerPadding = 160;

}  // namespace

std::string profile_path() {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    // The copy is made before the lock is released, so a caller's text stays valid while another
    // thread sets a new path.
    return g_profilePath;
}

void set_profile_path(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    // An empty path selects the default file name again, so g_profilePath is never empty.
    g_profilePath = path.empty() ? std::string("Benthix.ini") : path;
}

CoreServices& core_services() {
    static CoreServices s;
    return s;
}

// The services the sonar object asks of the profile.
void CoreServices::LoadProfile(CSonar& s) { s.LoadProfile(); }
void CoreServices::SaveProfile(CSonar& s) { s.SaveProfile(); }
int CoreServices::PingsPerProfile() {
    const std::string file = profile_path();
    // Read afresh on each call, so an edited profile counts without another LoadProfile; a missing
    // key gives 1.
    return orvek::GetPrivateProfileInt("Sonar", "PingsPerProfile", 1, file.c_str());
}

}  // namespace sonar

using namespace sonar;

namespace {
// A COLORREF keeps red in its lowest byte: RGB(255, 128, 0) is 0x0080FF, from which these three
// give 255, 128 and 0.
constexpr unsigned GetRValue(COLORREF c) { return c & 0xFFu; }
constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFFu; }
constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFFu; }
}  // namespace

// --- Profile -----------------------------------------------------------------------------------
uint32_t CSonar::GetIniProfileInt(const std::string& section, const std::string& key, int defaultValue) {
    const std::string file = profile_path();
    // A negative number comes back as a large unsigned one, so callers that must notice it, such
    // as the port and sector reads in LoadProfile, cast to int first.
    return static_cast<uint32_t>(orvek::GetPrivateProfileInt(section.c_str(), key.c_str(), defaultValue, file.c_str()));
}

std::string CSonar::GetIniProfileString(const std::string& section, const std::string& key,
                                        const std::string& defaultText) {
    const std::string file = profile_path();
    char buf[4096];
    // Terminated here and again after the call, so building the string cannot run past the array;
    // at most 4095 characters are returned.
    buf[0] = 0;
    orvek::GetPrivateProfileString(section.c_str(), key.c_str(), defaultText.c_str(), buf, sizeof buf, file.c_str());
    buf[sizeof buf - 1] = 0;
    return buf;
}

int CSonar::WriteIniProfileInt(const std::string& section, const std::string& key, int value) {
    // The longest int, -2147483648, takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return WriteIniProfileString(section, key, text);
}

int CSonar::WriteIniProfileString(const std::string& section, const std::string& key, const std::string& text) {
    const std::string file = profile_path();
    return orvek::sensor::WriteProfileStringReported(section.c_str(), key.c_str(), text.c_str(), file, kAppCaption);
}

void CSonar::LoadProfile() {
    m_bSingleButton = GetIniProfileInt("Sonar", "SingleButton", 0);
    m_bDisableControlPanel = GetIniProfileInt("Sonar", "DisableControlPanel", 0);
    const int quick = static_cast<int>(GetIniProfileInt("Sonar", "QuickSectorSize", 60));
    // Kept within 1 to 359: a profile value of -5 gives 1, and 400 gives 359. The signed copy is
    // what lets the lower test work.
    m_nQuickSectorSize = static_cast<uint32_t>(quick < 1 ? 1 : quick > 359 ? 359 : quick);
    m_bNoHostSensor = GetIniProfileString("System", "Sensor", "").empty() ? 1 : 0;
    // Only the default depends on the unit type; a RemoteControl key in the profile overrides it.
    m_bRemoteControl = GetIniProfileInt("Sonar", "RemoteControl", CSensor::GetSCUType() == 1 ? 0 : 1);
    m_nFixedZoomSize = GetIniProfileInt("Sonar", "FixedZoomSize", 0);
    m_strDirectory = GetIniProfileString("Sonar", "Directory", "");
    m_strDefaultSettings = GetIniProfileString("Sonar", "DefaultSettings", "");
    // The profile counts ports from 1 and the link from 0, so RxPort=3 becomes 2.
    const int rx = static_cast<int>(GetIniProfileInt("Sonar", "RxPort", 1)) - 1;
    int tx = static_cast<int>(GetIniProfileInt("Sonar", "TxPort", 1)) - 1;
    // Port numbers are zero-based; one below the first port means "none" and is not opened.
    const uint32_t rxPort = rx < 0 ? 0 : static_cast<uint32_t>(rx);
    // A TxPort of 0 means transmitting on the receive port: with RxPort=3 both numbers become 2.
    if (tx < 0) tx = static_cast<int>(rxPort);
    m_nRxBaud = GetIniProfileInt("Sonar", "RxBaud", 115200);
    m_nTxBaud = GetIniProfileInt("Sonar", "TxBaud", 115200);
    // The rates are the link's own ports' (set before a port is opened again below, so a
    // port that moves opens at the configured rate).
    m_pLink->m_RxSerial.m_nBaudRate = static_cast<int>(m_nRxBaud);
    m_pLink->m_TxSerial.m_nBaudRate = static_cast<int>(m_nTxBaud);
    // The comparison keeps a repeated load from reopening a port whose number has not changed.
    if (m_pLink->m_nRxPort != rxPort) m_pLink->OpenRxPort(rxPort);
    if (m_pLink->m_nTxPort != static_cast<uint32_t>(tx)) m_pLink->OpenTxPort(static_cast<uint32_t>(tx));
    // The profile holds the colour as one decimal number; the default RGB(30, 30, 30) is 1973790.
    SetBorderColour(
        static_cast<COLORREF>(GetIniProfileInt("Sonar", "BorderColour", static_cast<int>(RGB(30, 30, 30)))));
}

void CSonar::SaveProfile() {
    // Only these three keys are written back. The others that LoadProfile reads, such as ports and
    // baud rates, stay as the file has them.
    WriteIniProfileInt("Sonar", "SingleButton", static_cast<int>(m_bSingleButton));
    WriteIniProfileInt("Sonar", "DisableControlPanel", static_cast<int>(m_bDisableControlPanel));
    WriteIniProfileInt("Sonar", "BorderColour", static_cast<int>(m_crBorder));
}

// --- Configuration block ---------------------------------------------------------------------
namespace {

// The graphics section as read, held apart so that each value can be checked before it reaches the
// view.
struct GraphicsBlock {
    uint16_t gridSize = 0;
    uint8_t displayMode = 0, origin = 4, grid = 0, palette = 0;
    COLORREF colours[16] = {};
};

void store_tracker(CArchive& ar, const CSonar& s) {
    const CTargetTracker& t = s.m_Tracker;
    // The leading 1 is the tracker block's own version; loading refuses any other, because the
    // layout behind it would be unknown.
    ar << uint32_t{1} << t.m_dVerticalAngle << t.m_dOffsetX << t.m_dOffsetY << t.m_dOffsetZ;
    ar << s.m_strPositionInput << s.m_strDepthInput << s.m_strHeadingInput << t.m_nImageThreshold;
    const uint8_t zeros[kTrackerPadding] = {};
    ar.Write(zeros, sizeof zeros);
}

void store_block1(CArchive& ar, const CSubseaCfg& c) {
    // The order and the types of these members are the file format: load_block1 must extract the
    // same sequence, and a change to one needs the same change to the other.
    ar << c.m_bSimulate << c.m_nTvgLaw << c.m_nBits << c.m_nScanRate << c.m_nScanMode << c.m_nUnits << c.m_nHeadAxis;
    ar << c.m_nRange << c.m_nGain << c.m_bAutoGain << c.m_nTxPower << c.m_nHeadType << c.m_nSamples;
    ar << c.m_nHeadOffset << c.m_nSpeedOfSound << c.m_nSectorCentre << c.m_nSectorSize << c.m_nWindowStart
       << c.m_nWindowEnd << c.m_nCmd23Value << c.m_nCmd0Value << c.m_nFreqValue18 << c.m_nFreqValue19 << c.m_nScanStep
       << c.m_bReverse << c.m_bSound;
}

void load_block1(CArchive& ar, CSubseaCfg& c) {
    ar >> c.m_bSimulate >> c.m_nTvgLaw >> c.m_nBits >> c.m_nScanRate >> c.m_nScanMode >> c.m_nUnits >> c.m_nHeadAxis;
    ar >> c.m_nRange >> c.m_nGain >> c.m_bAutoGain >> c.m_nTxPower >> c.m_nHeadType >> c.m_nSamples;
    ar >> c.m_nHeadOffset >> c.m_nSpeedOfSound >> c.m_nSectorCentre >> c.m_nSectorSize >> c.m_nWindowStart >>
        c.m_nWindowEnd >> c.m_nCmd23Value >> c.m_nCmd0Value >> c.m_nFreqValue18 >> c.m_nFreqValue19 >> c.m_nScanStep >>
        c.m_bReverse >> c.m_bSound;
    // Any nonzero flag becomes 1.
    c.m_bSimulate = c.m_bSimulate ? 1 : 0;
    c.m_bReverse = c.m_bReverse ? 1 : 0;
    c.m_bSound = c.m_bSound ? 1 : 0;
    // These two are not in the block. Without the copies they would keep the values of the
    // configuration that was active before the load.
    c.m_nBitsReq = c.m_nBits;
    c.m_nSamplesReq = c.m_nSamples;
}

}  // namespace

void CSonar::Serialize(CArchive& ar) {
    CRecorder& rec = Recorder();
    // A recording gets the short form that ends after block 1. Storing and loading make the same
    // test, so both stop at the same field.
    const bool recording = rec.IsRecordArchive(&ar);
    if (ar.IsStoring()) {
        const CSubseaCfg& c = *m_pCfg;
        ar << kConfigVersion;
        store_tracker(ar, *this);
        // The modes are narrowed to one byte each because the load branch extracts them into
        // uint8_t variables.
        ar << c.m_nSubseaUnitType << static_cast<uint8_t>(m_nVideoMode) << m_bVideoEnable
           << static_cast<uint8_t>(m_nCommsMode);
        ar << c.m_nNetworkMode << c.m_strServerKey;
        ar << c.m_nFrequency;
        ar << static_cast<uint32_t>(IsControlPanelVisible());
        store_block1(ar, c);
        if (recording) return;
        SerializeIoConfig(ar);
        // A save before any view exists writes the values of a windowless CSonarGr, which stays in
        // m_pPendingGr for a later save or load.
        if (!m_pGr && !m_pPendingGr) m_pPendingGr = new CSonarGr(nullptr);
        const CSonarGr& gr = m_pGr ? *m_pGr : *m_pPendingGr;
        ar << uint32_t{2} << gr.m_nGridSize << gr.m_nDisplayMode << gr.m_nOrigin << gr.m_bGrid << gr.m_nPalette;
        // Three bytes per colour, red first. The number of colours is not stored, so the load loop
        // relies on there being sixteen.
        for (COLORREF c16 : g_CustomColours)
            ar << static_cast<uint8_t>(GetRValue(c16)) << static_cast<uint8_t>(GetGValue(c16))
               << static_cast<uint8_t>(GetBValue(c16));
        ar << static_cast<uint32_t>(gr.m_arrMarkers.size());
        for (CMarker* m : gr.m_arrMarkers) m->Serialize(ar);
        // The control panel's adjusters, when the panel exists.
        orvek::sonar::SerializeControlPanel(*this, ar);
        return;
    }

    uint32_t version = 0;
    ar >> version;
    // Version 0 and versions above kConfigVersion are refused before anything is changed.
    if (version < 1 || version > kConfigVersion) {
        warn(kTextBadConfigVersion);
        return;
    }
    // Everything is read into copies first: an archive error (a short or damaged block) leaves
    // the sonar's settings as they were.
    CSubseaCfg cfg = *m_pCfg;
    CTargetTracker tracker = m_Tracker;
    std::string position = m_strPositionInput, depth = m_strDepthInput, heading = m_strHeadingInput;
    // Starting from the current values lets an older block, which lacks these fields, leave them
    // unchanged.
    uint8_t unitType = cfg.m_nSubseaUnitType, videoMode = static_cast<uint8_t>(m_nVideoMode),
            commsMode = static_cast<uint8_t>(m_nCommsMode);
    uint32_t videoEnable = m_bVideoEnable;
    // Unlike the values above, these start at 0 and empty, so a block of version 1 to 3 asks for
    // mode 0 with no key.
    uint8_t networkMode = 0;
    std::string serverKey;
    bool complete = true;
    if (version >= 6) {
        uint32_t tv = 0;
        ar >> tv;
        if (tv != 1) {
            // The tracker block's layout is unknown: nothing after it can be found, so the
            // blocks that follow are not read.
            warn(kTextBadTrackerBlock);
            complete = false;
        } else {
            ar >> tracker.m_dVerticalAngle >> tracker.m_dOffsetX >> tracker.m_dOffsetY >> tracker.m_dOffsetZ;
            position = read_text(ar);
            depth = read_text(ar);
            heading = read_text(ar);
            ar >> tracker.m_nImageThreshold;
            // The padding has to be consumed in full, or the fields after it would be read from
            // the wrong place.
            uint8_t pad[kTrackerPadding];
            ar.ReadExact(pad, sizeof pad);
        }
    }
    if (complete) {
        // Each group is present from the version tested onwards. A version 3 block, for example,
        // holds only the frequency, the panel flag and block 1.
        if (version >= 5) ar >> unitType >> videoMode >> videoEnable >> commsMode;
        if (version >= 4) {
            ar >> networkMode;
            serverKey = read_text(ar);
        }
        if (version >= 3) ar >> cfg.m_nFrequency;
        if (version >= 2) {
            uint32_t panelVisible = 0;
            ar >> panelVisible;  // kept for the file's sake; the panel follows the profile
        }
        load_block1(ar, cfg);
    }
    // Nothing has been applied yet, so an unknown tracker layout leaves every setting as it was.
    if (version >= 6 && !complete) return;
    // The older key form "host:SONAR..." names the same server's data publication.
    if (const auto at = serverKey.find(":SONAR"); at != std::string::npos)
        serverKey = serverKey.substr(0, at) + ":PRX~SonarData";
    if (!valid_network_mode(networkMode)) networkMode = 0;

    cfg.Validate();
    // The cast limits the assignment to the CSubseaCfg part of the record, so members a derived
    // type adds keep their values.
    static_cast<CSubseaCfg&>(*m_pCfg) = cfg;
    std::unique_lock trackerLock(m_Tracker.m_Lock);  // the tracker's worker reads these
    // Members are copied one by one because the rest of the local tracker is only a snapshot from
    // the start of the load.
    m_Tracker.m_dVerticalAngle = tracker.m_dVerticalAngle;
    m_Tracker.m_dOffsetX = tracker.m_dOffsetX;
    m_Tracker.m_dOffsetY = tracker.m_dOffsetY;
    m_Tracker.m_dOffsetZ = tracker.m_dOffsetZ;
    m_Tracker.m_nImageThreshold = tracker.m_nImageThreshold;
    // Released before the setters and the marker loop, which calls into this same tracker.
    trackerLock.unlock();
    m_strPositionInput = position;
    m_strDepthInput = depth;
    m_strHeadingInput = heading;
    // Has to follow the assignment of cfg, which still carries the old network mode and key and
    // would overwrite the new ones. With a nonzero recorder state the network settings are left
    // alone.
    if (m_pCfg->m_nRecorderState == 0) services().SetNetwork(*this, networkMode, serverKey);
    // The unit type was read into a local, not into cfg, so it reaches the sonar only through this
    // call.
    SetSubseaUnitType(unitType);
    SetVideoMode(videoMode);
    SetCommsMode(commsMode);
    EnableVideo(videoEnable ? 1 : 0);
    if (recording) return;

    SerializeIoConfig(ar);

    uint32_t gv = 0;
    ar >> gv;
    if (gv != 1 && gv != 2) {
        warn(kTextBadGraphicsVersion);
        return;
    }
    CSonarGr* target = m_pGr;
    GraphicsBlock g;
    // Version 1 has no grid size; the 0 from GraphicsBlock is then what the view receives.
    if (gv >= 2) ar >> g.gridSize;
    ar >> g.displayMode >> g.origin >> g.grid >> g.palette;
    for (COLORREF& c16 : g.colours) {
        uint8_t r = 0, gr = 0, b = 0;
        ar >> r >> gr >> b;
        c16 = RGB(r, gr, b);
    }
    uint32_t markers = 0;
    // Read before the graphics are applied, so an archive that ends anywhere up to here leaves the
    // view and the palette unchanged.
    ar >> markers;
    if (!target) {
        if (!m_pPendingGr) m_pPendingGr = new CSonarGr(nullptr);
        target = m_pPendingGr;
    }
    target->m_nGridSize = g.gridSize;
    // An unknown display mode, origin or palette number is skipped, and the target keeps the one
    // it has.
    if (valid_display_mode(g.displayMode)) target->m_nDisplayMode = g.displayMode;
    if (valid_origin(g.origin)) target->m_nOrigin = g.origin;
    target->m_bGrid = g.grid ? 1 : 0;
    if (g.palette <= 3) target->m_nPalette = g.palette;
    std::memcpy(g_CustomColours, g.colours, sizeof g_CustomColours);
    // The markers are appended to the view's markers, with their readout windows on its window.
    bool badMarker = false;
    for (uint32_t i = 0; i < markers; ++i) {
        // The unique_ptr frees the marker if its record is refused or the archive throws; after
        // release() the view's array holds it.
        auto m = std::make_unique<CMarker>(target->m_hWnd);
        m->Serialize(ar);
        if (m->m_bBadRecord) {  // nothing after a refused record can be found
            badMarker = true;
            break;
        }
        CMarker* marker = m.release();
        target->m_arrMarkers.push_back(marker);
        // The tracker gets the same pointer that the array holds, not a copy.
        if (marker->m_bTracking) m_Tracker.TrackMarker(marker, 1);
    }
    // A pending view is not applied.
    if (target == m_pGr) ApplyConfig(1);
    // With a control panel, this sonar becomes the one it serves and its adjusters are read.
    if (!badMarker) orvek::sonar::SerializeControlPanel(*this, ar);
}

void CSonar::SerializeIoConfig(CArchive& ar) {
    if (ar.IsStoring()) {
        // These are the link's own zero-based numbers, not the profile's, so loading passes them
        // on without subtracting 1.
        ar << uint32_t{1} << m_pLink->m_nRxPort << m_pLink->m_nTxPort;
        return;
    }
    uint32_t version = 0;
    ar >> version;
    if (version != 1) {
        warn(kTextBadIoVersion);
        return;
    }
    uint32_t rx = 0, tx = 0;
    // Both numbers are read before either port is touched, so an archive error here leaves the
    // link as it was.
    ar >> rx >> tx;
    m_pLink->OpenRxPort(rx);
    m_pLink->OpenTxPort(tx);
}

// --- Custom palette files ----------------------------------------------------------------------
void LoadCustomPalette(const std::string& fileName) {
    for (unsigned n = 1; n <= 16; ++n) {
        char key[16], dflt[40], buf[64];
        std::snprintf(key, sizeof key, "Colour%02u", n);
        const COLORREF c = g_CustomColours[n - 1];
        // The current colour serves as the default text, so a missing key leaves its entry
        // unchanged.
        std::snprintf(dflt, sizeof dflt, "%u,%u,%u", GetRValue(c), GetGValue(c), GetBValue(c));
        orvek::GetPrivateProfileString("CUSTOMPALETTE", key, dflt, buf, sizeof buf, fileName.c_str());
        int r = 0, g = 0, b = 0;
        // All three numbers must parse, otherwise the entry stays. Each keeps only its low byte,
        // so 300 becomes 44.
        if (std::sscanf(buf, "%d,%d,%d", &r, &g, &b) == 3)
            g_CustomColours[n - 1] = RGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    }
}

void SaveCustomPalette(const std::string& fileName) {
    for (unsigned n = 1; n <= 16; ++n) {
        char key[16], value[40];
        std::snprintf(key, sizeof key, "Colour%02u", n);
        const COLORREF c = g_CustomColours[n - 1];
        // The same "red,green,blue" decimal form that LoadCustomPalette parses.
        std::snprintf(value, sizeof value, "%u,%u,%u", GetRValue(c), GetGValue(c), GetBValue(c));
        orvek::sensor::WriteProfileStringReported("CUSTOMPALETTE", key, value, fileName, kAppCaption);
    }
}

bool sonar::SonarServices::LoadDefaultSettings(CSonar& s, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = true;
    try {
        // The device and the archive live inside the try block, so both are gone before fclose
        // runs, on the error path too.
        orvek::framework::FileDevice device(f);
        CArchive ar(device, CArchive::load);
        // The program's document header: version 3 adds multi-drop and the configuration string,
        // versions 2 and 3 carry the bar flags, versions 1 to 3 the library name. None of it
        // concerns the sonar's settings, and a document of any other version holds no header
        // after its version: the sonar's own configuration is read whatever the version.
        uint32_t version = 0;
        ar >> version;
        uint32_t flag = 0;
        // Version 3 thus skips a number, a text, two numbers and a text; version 1 skips one text.
        if (version == 3) {
            ar >> flag;
            (void)read_text(ar);
        }
        if (version == 2 || version == 3) ar >> flag >> flag;
        if (version >= 1 && version <= 3) (void)read_text(ar);
        s.Serialize(ar);
    } catch (const CArchiveException&) {
        // False means an unopened file or an archive error. A version that Serialize refuses is
        // reported by its message, and the result stays true.
        ok = false;
    }
    std::fclose(f);
    return ok;
}

// Until the network link takes them over, the mode and key are only kept in the record.
void sonar::SonarServices::SetNetwork(CSonar& s, uint8_t mode, const std::string& serverKey) {
    // An unknown mode is stored as 0, while the key is kept whatever the mode.
    s.m_pCfg->m_nNetworkMode = valid_network_mode(mode) ? mode : 0;
    s.m_pCfg->m_strServerKey = serverKey;
}
