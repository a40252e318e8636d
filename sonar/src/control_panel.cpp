// The control panel's archive block.
#include "control_panel.hpp"

#include "framework/message_box.hpp"

namespace orvek::sonar {

using orvek::framework::CArchive;

bool CPageRecord::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_version;
        for (auto& a : m_adjusters) {
            const bool open = a.isOpen && a.isOpen();
            ar << uint32_t{open ? 1u : 0u};
            if (open) a.serialize(ar);
        }
        return true;
    }
    uint32_t version = 0;
    ar >> version;
    if (version != m_version) {
        orvek::framework::MessageBox(m_error, {}, orvek::framework::MB_OK | orvek::framework::MB_ICONSTOP);
        return false;
    }
    for (auto& a : m_adjusters) {
        uint32_t flag = 0;
        ar >> flag;
        if (flag != 1) continue;  // a closed adjuster is left as it is
        if (!a.isOpen() && a.open) a.open();
        if (a.serialize && !a.serialize(ar)) return false;
    }
    return true;
}

void SerializeControlPanelBlock(CArchive& ar, CPageRecord* markers, CPageRecord* surface, CPageRecord* subsea,
                                CPageRecord* display) {
    // Nothing is written or read before the pages exist.
    if (!surface || !subsea || !display) return;
    if (ar.IsStoring()) {
        // Without a Markers page the block is written in the version-1 form, which has no Markers record.
        ar << uint32_t{markers ? 2u : 1u};
        if (markers) markers->Serialize(ar);
        surface->Serialize(ar);
        subsea->Serialize(ar);
        display->Serialize(ar);
        return;
    }
    uint32_t version = 0;
    ar >> version;
    if (version != 1 && version != 2) {
        orvek::framework::MessageBox(kControlPanelVersionError, {},
                                     orvek::framework::MB_OK | orvek::framework::MB_ICONSTOP);
        return;
    }
    // A record that cannot be read ends the block: the ones after it cannot be found.
    if (version == 2 && markers && !markers->Serialize(ar)) return;
    if (!surface->Serialize(ar) || !subsea->Serialize(ar)) return;
    display->Serialize(ar);
}

}  // namespace orvek::sonar
