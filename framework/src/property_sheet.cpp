// Property sheets and pages on Qt: refusable tab changes, OK, Cancel and Apply.
#include "framework/property_sheet.hpp"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace orvek::framework {

// Runs a modeless dialog of tabbed pages that can refuse to be left or applied. One index,
// m_current, serves the tab bar, the stack and the page list, so AddPage appends to all three
// together. Run clears the pages' marks and activates one; from then until End, tab changes ask
// the old page first and the buttons take effect. OK is Apply followed by End, and closing the
// window counts as Cancel.
CPropertyPage::CPropertyPage(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption) {}
CPropertyPage::~CPropertyPage() = default;

void CPropertyPage::SetModified(bool modified) {
    m_modified = modified;
    if (m_sheet) m_sheet->UpdateApply();
}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabBar(this);
    m_tabs->setExpanding(false);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_stack, 1);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_apply = buttons->addButton(QDialogButtonBox::Apply);
    m_apply->setEnabled(false);
    layout->addWidget(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { PressOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { PressCancel(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { PressApply(); });
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index == m_current || index < 0) return;
        // Qt has already moved the tab when the signal comes, so a page's refusal means setting it
        // back.
        const int old = m_current;
        if (!SetActivePage(index)) {
            const QSignalBlocker block(m_tabs);
            m_tabs->setCurrentIndex(old);
        }
    });
}

CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage* page) {
    page->m_sheet = this;
    m_pages.push_back(page);
    m_stack->addWidget(page);
    const QSignalBlocker block(m_tabs);
    m_tabs->addTab(page->Caption());
    if (m_current < 0) m_current = 0;
}

CPropertyPage* CPropertySheet::GetPage(int i) const {
    return i >= 0 && i < GetPageCount() ? m_pages[static_cast<size_t>(i)] : nullptr;
}

int CPropertySheet::GetActiveIndex() const { return m_current; }

// Cannot be refused: callers see to a valid index and, on a tab change, ask the old page first.
// m_shown marks the page for ApplyAll, which passes over pages not opened in this run.
void CPropertySheet::Activate(int index) {
    m_current = index;
    {
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(index);
    }
    m_stack->setCurrentIndex(index);
    CPropertyPage* page = m_pages[static_cast<size_t>(index)];
    page->m_shown = true;
    page->OnSetActive();
}

bool CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return false;
    if (index == m_current && m_running) return true;
    if (m_running) {
        if (CPropertyPage* old = GetActivePage(); old && !old->OnKillActive()) return false;
        Activate(index);
    } else {
        // Before Run the choice is only remembered; Run activates it.
        m_current = index;
    }
    return true;
}

void CPropertySheet::Run() {
    if (m_pages.empty()) return;
    for (CPropertyPage* p : m_pages) {
        p->m_shown = false;
        p->m_modified = false;
    }
    UpdateApply();
    m_running = true;
    Activate(m_current < 0 ? 0 : m_current);
    show();
    raise();
    activateWindow();
}

bool CPropertySheet::ApplyAll() {
    if (CPropertyPage* cur = GetActivePage(); cur && !cur->OnKillActive()) return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* p = m_pages[static_cast<size_t>(i)];
        if (!p->m_shown) continue;
        // Pages apply in order and a refusal stops there. If page 1 of 0 to 2 refuses, page 0 has
        // already applied, page 2 has not, page 1 is brought up, and the modified marks are not
        // cleared here.
        if (!p->OnApply()) {
            if (i != m_current) Activate(i);
            return false;
        }
    }
    for (CPropertyPage* p : m_pages) p->m_modified = false;
    UpdateApply();
    return true;
}

bool CPropertySheet::PressApply() {
    if (!m_running) return false;
    return ApplyAll();
}

bool CPropertySheet::PressOK() {
    if (!m_running || !ApplyAll()) return false;
    End(true);
    return true;
}

void CPropertySheet::PressCancel() {
    if (!m_running) return;
    for (CPropertyPage* p : m_pages) p->OnCancel();
    End(false);
}

void CPropertySheet::End(bool ok) {
    // Cleared first, so a button press or close arriving while the dialog goes down finds no run
    // to end.
    m_running = false;
    hide();
    // QDialog::reject is named in full because a plain reject() would land in the override, where
    // PressCancel now returns at once and leaves the dialog's result unset.
    if (ok) accept();
    else QDialog::reject();
    if (Finished) Finished(ok);
}

void CPropertySheet::reject() { PressCancel(); }

void CPropertySheet::closeEvent(QCloseEvent* e) {
    // Ignored so that End does the closing, after the pages have had their OnCancel.
    e->ignore();
    PressCancel();
}

void CPropertySheet::UpdateApply() {
    bool any = false;
    for (CPropertyPage* p : m_pages) any = any || p->m_modified;
    m_apply->setEnabled(any);
}

}  // namespace orvek::framework
