// The configuration sheet "Geodetic Parameters" and CGeodesy's window-layer calls (Configure, the sheet's life).
#include "ellipsa/cfg_sheet.hpp"

#include <QApplication>
#include <QThread>

#include <new>

#include "sheet_link.hpp"

namespace orvek::ellipsa::detail {

void DestroyCfgSheet(CCfgSheet* sheet) {
    if (!sheet) return;
    if (QThread::currentThread() == sheet->thread()) {
        sheet->Detach();
        delete sheet;
        return;
    }
    // The sheet's widgets belong to the window thread: they are let go there.
    QMetaObject::invokeMethod(
        sheet,
        [sheet] {
            sheet->Detach();
            delete sheet;
        },
        Qt::QueuedConnection);
}

}  // namespace orvek::ellipsa::detail

CCfgSheet::CCfgSheet(CGeodesy* live) : CPropertySheet(QStringLiteral("Geodetic Parameters")), m_pLive(live) {
    setObjectName(QStringLiteral("Geodetic Parameters"));
    setWindowFlag(Qt::Window);
    // Modal for the user, as the sheet was; but shown without a nested loop, so the caller's own
    // processing (timers, I/O cycle) goes on while it is open.
    setWindowModality(Qt::ApplicationModal);
    CreatePages();
    Finished = [this](bool ok) {
        if (!m_pLive) return;
        if (ok) CopyToLive();
        m_pLive->SheetClosed();
    };
}

CCfgSheet::~CCfgSheet() = default;  // the pages are the sheet's children

void CCfgSheet::CreatePages() {
    m_pSpheroidPage = new CSpheroidPage(&m_Working, m_pLive);
    m_pProjectionPage = new CProjectionPage(&m_Working, m_pLive);
    m_pTransformPage = new CTransformPage(&m_Working);
    AddPage(m_pSpheroidPage);
    AddPage(m_pProjectionPage);
    AddPage(m_pTransformPage);
}

void CCfgSheet::Detach() {
    m_pLive = nullptr;
    Finished = nullptr;
    m_pSpheroidPage->SetLive(nullptr);
    m_pProjectionPage->SetLive(nullptr);
}

void CCfgSheet::CopyToLive() {
    if (m_pLive) *m_pLive = m_Working;  // operator= holds both objects' locks
}

int ConfigureThreadProc(CGeodesy* geodesy) {
    if (!geodesy || !geodesy->m_pCfgSheet) return 0;
    CCfgSheet* sheet = geodesy->m_pCfgSheet;
    sheet->m_Working = *geodesy;
    sheet->Run();
    return 1;
}

void CGeodesy::CreateCfgSheet() {
    if (m_pCfgSheet) return;
    try {
        m_pCfgSheet = new CCfgSheet(this);
    } catch (const std::bad_alloc&) {
        m_pCfgSheet = nullptr;
    }
}

void CGeodesy::Configure() {
    // Windows live on the window thread only; without an application object there is nothing to show.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return;
    if (m_bSheetOpen && m_pCfgSheet) {
        m_pCfgSheet->show();
        m_pCfgSheet->raise();
        m_pCfgSheet->activateWindow();
        return;
    }
    CreateCfgSheet();
    if (!m_pCfgSheet) {
        m_bSheetOpen = 0;
        return;
    }
    m_bSheetOpen = 1;
    if (!ConfigureThreadProc(this)) m_bSheetOpen = 0;
}

void CGeodesy::SheetClosed() { m_bSheetOpen = 0; }
