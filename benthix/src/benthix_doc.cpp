// The sensor document: creation of its sensor, the document file and the document's commands.
#include "benthix/benthix_doc.hpp"

#include <algorithm>
#include <cstdio>

#include "framework/message_box.hpp"
#include "platform/ini_file.hpp"

namespace benthix {

namespace fw = orvek::framework;

// Ties one sensor instance to a document: it creates the sensor, starts it in the first view,
// stores and restores its settings, and passes menu commands on to it. New and opened documents
// share one path, CreateSensor and then start_first_view; opening reads the creation arguments
// from the archive first. The sensor has to be started before its own Serialize reads the rest of
// that archive. Commands and their check marks go through Sensor() and have no effect while it is
// null.
DocumentFrame::~DocumentFrame() = default;

CBenthixDoc::~CBenthixDoc() {
    // SensorInstance counts the open sensor down and gives the object back through FreeClass.
    m_pSensor.reset();
}

int CBenthixDoc::CreateSensor(int multiDrop, const std::string& libName, const std::string& config) {
    // The old instance is released before the new one is made. With the assignment alone, Create
    // would run while the old sensor was still open.
    m_pSensor.reset();
    m_pSensor = SensorInstance::Create(m_app, multiDrop, libName, config);
    if (!m_pSensor) return 0;
    if (!m_frame.StartIoTimer()) {
        fw::MessageBox("I/O Cycle Timer setup failed.", "");
        return 0;
    }
    return 1;
}

bool CBenthixDoc::start_first_view() {
    // The order of the tests matters: front() on an empty list is undefined, and the sensor
    // pointer must be known to be set before StartSensor is called on it.
    if (m_views.empty() || !Sensor() || !Sensor()->StartSensor(m_views.front(), m_frame.FrameWindow())) {
        fw::MessageBox("Failed to intialise sensor interface.", "");
        return false;
    }
    return true;
}

bool CBenthixDoc::OnNewDocument() {
    if (!CreateSensor(0, {}, {})) return false;
    if (!start_first_view()) return false;
    // Read only once the sensor is there, because SetBorderColour passes the colour on to an
    // existing sensor and to no later one.
    SetBorderColour(static_cast<COLORREF>(
        orvek::GetPrivateProfileInt("Sonar", "BorderColour", kDefaultBorderColour, m_app.IniPath().c_str())));
    return true;
}

bool CBenthixDoc::OnOpenDocument(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        fw::MessageBox("Failed to open document '" + path + "'.", "");
        return false;
    }
    bool ok = false;
    // The device and the archive live inside this block, so both are destroyed before fclose, also
    // when a read throws.
    try {
        fw::FileDevice device(f);
        CArchive ar(device, CArchive::load);
        ok = Serialize(ar);
    } catch (const fw::CArchiveException&) {
        fw::MessageBox("Failed to load settings from '" + path + "'.", "");
        ok = false;
    }
    std::fclose(f);
    SetBorderColour(static_cast<COLORREF>(
        orvek::GetPrivateProfileInt("Sonar", "BorderColour", kDefaultBorderColour, m_app.IniPath().c_str())));
    return ok && Sensor() != nullptr;
}

bool CBenthixDoc::OnSaveDocument(const std::string& path) {
    // Written beside the file first, so a failed save leaves the old file as it was.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        try {
            fw::FileDevice device(f);
            CArchive ar(device, CArchive::store);
            Serialize(ar);
            // Pushes out what the archive still holds while the handler below can turn an
            // exception into a failed save.
            ar.Flush();
        } catch (const fw::CArchiveException&) {
            ok = false;
        }
        // fclose stands first so that the file is closed even when ok is already false. Its result
        // counts too, since buffered data may fail to be written only at closing.
        ok = std::fclose(f) == 0 && ok;
    }
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(tmp.c_str());
        fw::MessageBox("Failed to save settings to '" + path + "'.", "");
    }
    return ok;
}

// Serves both directions. The fields carry no names, so loading must read them in exactly the
// order in which storing writes them; a change to one half needs the same change in the other and
// a new version number.
bool CBenthixDoc::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        if (!Sensor() || !Library()) return true;
        ar << kDocFileVersion;
        ar << static_cast<uint32_t>(CSensor::IsMultiDrop() ? 1 : 0);
        ar << m_pSensor->Config();  // this document's own, not what the library last held
        ar << static_cast<uint32_t>(m_frame.StatusBarVisible() ? 1 : 0);
        ar << static_cast<uint32_t>(m_frame.ToolBarVisible() ? 1 : 0);
        ar << Library()->m_strName;
        Sensor()->Serialize(ar);
        return true;
    }
    uint32_t version = 0;
    ar >> version;
    if (version < 1 || version > 3) {
        fw::MessageBox("Invalid or unsupported file version. Cannot read configuration.", "");
        return false;
    }
    uint32_t multiDrop = 0;
    std::string config;
    // Version 1 goes straight to the library name, version 2 puts the two bar flags before it, and
    // version 3 puts multiDrop and config before those. Fields a file lacks keep their initial
    // values, so a version 2 file creates its sensor with multiDrop 0 and an empty config.
    if (version == 3) ar >> multiDrop >> config;
    if (version >= 2) {
        uint32_t status = 0;
        uint32_t tool = 0;
        ar >> status;
        m_frame.ShowStatusBar(status != 0);
        ar >> tool;
        m_frame.ShowToolBar(tool != 0);
        m_frame.RecalcLayout();
    }
    std::string name;
    ar >> name;
    if (!CreateSensor(multiDrop != 0 ? 1 : 0, name, config)) {
        fw::MessageBox("Failed to initialise sensor library.", "");
        return false;
    }
    if (!start_first_view()) return false;
    Sensor()->Serialize(ar);
    return true;
}

void CBenthixDoc::SetBorderColour(COLORREF colour) {
    if (Sensor()) Sensor()->SetBorderColour(colour);
    m_app.m_clrBackground = colour;
    redraw_all();
}

void CBenthixDoc::redraw_all() {
    for (QWidget* v : m_views) m_frame.Redraw(v);
}

void CBenthixDoc::RemoveView(QWidget* view) {
    // std::remove only moves the kept pointers forward, and erase then cuts off the tail. A view
    // that is not listed changes nothing, and the view itself is not deleted here.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CBenthixDoc::OnCommand(int id) {
    CSensor* s = Sensor();
    if (!s) return;
    switch (id) {
    case ID_CONTROL_PANEL:
        s->ShowControlPanel(s->IsControlPanelVisible() ? 0 : 1);
        redraw_all();
        break;
    case ID_VCR_STOP: s->VCRStop(); break;
    case ID_VCR_PLAY: s->VCRPlay(); break;
    case ID_VCR_RECORD: s->VCRRecord(); break;
    case ID_VCR_FAST_FORWARD: s->VCRFastForward(); break;
    case ID_VCR_REWIND: s->VCRRewind(); break;
    case ID_VCR_PAUSE: s->VCRPause(); break;
    case ID_VCR_EJECT: s->VCREject(); break;
    case ID_BACKGROUND_COLOUR: {
        COLORREF chosen = 0;
        // The initial 0 in chosen is never applied: the colour is used only when ChooseColour
        // returns true.
        if (m_frame.ChooseColour(RGB(0, 0, 0), chosen)) SetBorderColour(chosen);
        break;
    }
    default: break;
    }
}

CommandState CBenthixDoc::GetCommandState(int id) const {
    CommandState st;
    CSensor* s = Sensor();
    if (!s) return st;
    // Read once, so all cases judge the same status. A status of 6, for example, checks eject and
    // disables pause; commands without a case keep the defaults of CommandState.
    const int vcr = s->VCRStatus();
    switch (id) {
    case ID_CONTROL_PANEL: st.checked = s->IsControlPanelVisible() != 0; break;
    case ID_VCR_PLAY: st.checked = vcr == 1; break;
    case ID_VCR_RECORD: st.checked = vcr == 2; break;
    case ID_VCR_FAST_FORWARD: st.checked = vcr == 3; break;
    case ID_VCR_REWIND: st.checked = vcr == 4; break;
    case ID_VCR_PAUSE:
        st.checked = vcr == 5;
        st.enabled = vcr != 6;
        break;
    case ID_VCR_EJECT: st.checked = vcr == 6; break;
    default: break;
    }
    return st;
}

}  // namespace benthix
