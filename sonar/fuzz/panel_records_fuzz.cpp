// Fuzz target: the control panel's page records inside a configuration block. A sonar started on a
// view (offscreen Qt) has its control panel; the block it stores itself, with its control-panel
// part replaced by any bytes, is loaded back, so the pages read their adjusters' records from
// those bytes (opening the adjusters they name). The loaded state is stored again, and the
// adjusters are closed again after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>

#include "../src/panel/control_panel_sheet.hpp"
#include "../src/panel/display_page.hpp"
#include "../src/panel/marker_page.hpp"
#include "../src/panel/subsea_page.hpp"
#include "../src/panel/surface_page.hpp"
#include "framework/archive.hpp"
#include "offline_services.hpp"
#include "sonar/sonar.hpp"

// The font configuration library keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using orvek::framework::CArchive;
using orvek::framework::CArchiveException;
using orvek::framework::MemoryDevice;

struct Host {
    QApplication* app;
    QMainWindow* main;
    QWidget* view;
    CSonar* sonar;
    std::string before;  ///< the stored block up to its control-panel part
    Host() {
        static int argc = 1;
        static char name[] = "sonar_panel_records_fuzz";
        static char* argv[] = {name, nullptr};
        ::setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
        app = new QApplication(argc, argv);
        main = new QMainWindow;
        main->resize(900, 700);
        view = new QWidget(main);
        view->resize(400, 300);
        main->setCentralWidget(view);
        main->show();
        sonar = new CSonar;
        sonar->SetAddressId(const_cast<char*>(""));
        if (!sonar->StartSensor(view, main) || orvek::sonar::control_panel() == nullptr) __builtin_trap();
        const std::string whole = stored(true), panel = stored(false);
        if (panel.empty() || whole.size() < panel.size() ||
            whole.compare(whole.size() - panel.size(), panel.size(), panel) != 0)
            __builtin_trap();
        before = whole.substr(0, whole.size() - panel.size());
    }
    /// Every adjuster closed again (none is left open when the process ends).
    static void close_adjusters() {
        orvek::sonar::CControlPanel* p = orvek::sonar::control_panel();
        if (p->m_pDisplayPage) p->m_pDisplayPage->CloseAdjusters();
        if (p->m_pSurfacePage) p->m_pSurfacePage->CloseAdjusters();
        if (p->m_pSubseaPage) p->m_pSubseaPage->CloseAdjusters();
        if (p->m_pMarkerPage) p->m_pMarkerPage->CloseAdjusters();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    /// The sonar's block (all of it, or only its control-panel part).
    std::string stored(bool all) const {
        MemoryDevice dev;
        CArchive ar(dev, CArchive::store);
        if (all) {
            sonar->Serialize(ar);
        } else {
            orvek::sonar::SerializeControlPanel(*sonar, ar);
        }
        ar.Flush();
        return dev.data();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sonar::fuzz::UseOfflineServices();
    static Host host;
    MemoryDevice dev(host.before + std::string(reinterpret_cast<const char*>(data), size));
    CArchive ar(dev, CArchive::load);
    try {
        host.sonar->Serialize(ar);
    } catch (const CArchiveException&) {}
    (void)host.stored(true);
    Host::close_adjusters();
    return 0;
}
