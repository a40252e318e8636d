// The control-panel page base: current sonar, floating adjusters, page record.
#include "sonar_page.hpp"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>

#include "../control_panel.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

using orvek::sensor::CAnnotDlg;

CSonarPage::CSonarPage(const QString& caption, QWidget* parent) : CPropertyPage(caption, parent) {}

// The slots are pointers held by the page, so they are nulled here before the dialogs they name
// are deleted.
CSonarPage::~CSonarPage() {
    // Adjusters die with their page.
    for (auto& a : m_adjusters) {
        if (a.slot && *a.slot) {
            CAnnotDlg* dlg = *a.slot;
            *a.slot = nullptr;
            // Deleting the dialog emits destroyed. Cutting the connection first keeps that signal
            // from running the handler of a page that is itself being torn down.
            QObject::disconnect(dlg, nullptr, this, nullptr);
            delete dlg;
        }
    }
}

QWidget* CSonarPage::LiveWidget(QWidget* w) {
    // allWidgets belongs to QApplication, so without an application object, or with a console-only
    // one, the answer is null.
    if (!w || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    // Only the pointer's value is compared with the list, so a handle to a widget that is already
    // gone is simply not found.
    return QApplication::allWidgets().contains(w) ? w : nullptr;
}

QWidget* CSonarPage::ViewWindow() const {
    if (!m_sonar || !m_sonar->m_pGr) return nullptr;
    return LiveWidget(m_sonar->m_pGr->m_hWnd);
}

int CSonarPage::AddAdjuster(AdjusterSpec spec) {
    const int index = static_cast<int>(m_adjusters.size());
    if (spec.labelButton) {
        spec.labelButton->setCheckable(true);
        spec.labelButton->setChecked(false);
        // The lambda keeps the index and not a reference to the entry, because a later push_back
        // may move the vector's elements.
        QObject::connect(spec.labelButton, &QAbstractButton::clicked, this, [this, index] { ToggleAdjuster(index); });
    }
    m_adjusters.push_back(std::move(spec));
    return index;
}

bool CSonarPage::IsAdjusterOpen(int index) const { return Adjuster(index) != nullptr; }

CAnnotDlg* CSonarPage::Adjuster(int index) const {
    if (index < 0 || index >= AdjusterCount()) return nullptr;
    const auto& a = m_adjusters[static_cast<size_t>(index)];
    return a.slot ? *a.slot : nullptr;
}

void CSonarPage::ToggleAdjuster(int index) {
    if (index < 0 || index >= AdjusterCount()) return;
    auto& a = m_adjusters[static_cast<size_t>(index)];
    if (!a.slot) return;
    if (*a.slot) {
        // The destroyed handler connected below runs during this delete, while the slot still
        // holds the dialog, and clears both slot and label button.
        delete *a.slot;
        *a.slot = nullptr;
    } else if (QWidget* view = ViewWindow()) {
        auto* dlg = new CAnnotDlg(view, a.kind, a.mirrored);
        if (a.kind == CAnnotDlg::kList) {
            if (auto* list = qobject_cast<QComboBox*>(a.mirrored)) {
                // The entries are copied as they stand at the moment of opening.
                for (int i = 0; i < list->count(); ++i) dlg->AddComboString(list->itemText(i).toStdString());
            }
        }
        if (a.kind == CAnnotDlg::kEdit && a.spin) dlg->EnableSpin(a.spinLower, a.spinUpper);
        // Runs after EnableSpin, so it can replace the range, and before the slot is set, so code
        // that reaches the dialog through the page's pointer does not find it yet.
        if (a.setup) a.setup(*dlg);
        *a.slot = dlg;
        // The adjuster is a child of the view window: when the view goes first it takes the
        // adjuster with it, and the page then counts it closed.
        QObject::connect(dlg, &QObject::destroyed, this, [this, index, dlg] {
            auto& spec = m_adjusters[static_cast<size_t>(index)];
            // Leaves the slot alone when it is already null or names a newer dialog.
            if (*spec.slot != dlg) return;
            *spec.slot = nullptr;
            if (spec.labelButton) spec.labelButton->setChecked(false);
        });
        dlg->show();
        // Needs the slot filled above, since the refresh finds the dialog through it.
        RefreshAdjusterLabel(index);
    }
    // A click has already flipped the checkable button by itself. Setting it from the slot puts it
    // back up when no view window was there to open on.
    if (a.labelButton) a.labelButton->setChecked(*a.slot != nullptr);
}

void CSonarPage::OpenAdjuster(int index) {
    if (!IsAdjusterOpen(index)) ToggleAdjuster(index);
}

void CSonarPage::CloseAdjusters() {
    for (int i = 0; i < AdjusterCount(); ++i) {
        if (IsAdjusterOpen(i)) ToggleAdjuster(i);
    }
}

void CSonarPage::RefreshAdjusterLabel(int index) {
    CAnnotDlg* dlg = Adjuster(index);
    if (!dlg) return;
    const auto& a = m_adjusters[static_cast<size_t>(index)];
    if (a.labelRefresh) a.labelRefresh(*dlg);
}

void CSonarPage::RefreshAdjusterLabels() {
    for (int i = 0; i < AdjusterCount(); ++i) RefreshAdjusterLabel(i);
}

// The callbacks capture the page by pointer, so the record must not be used after the page is
// gone.
std::unique_ptr<CPageRecord> CSonarPage::MakeRecord(uint32_t version, std::string versionError) {
    auto record = std::make_unique<CPageRecord>(version, std::move(versionError));
    for (int i = 0; i < AdjusterCount(); ++i) {
        CPageRecord::Adjuster a;
        a.isOpen = [this, i] { return IsAdjusterOpen(i); };
        a.open = [this, i] { OpenAdjuster(i); };
        a.serialize = [this, i](orvek::framework::CArchive& ar) {
            if (CAnnotDlg* dlg = Adjuster(i)) return dlg->Serialize(ar);
            // Storing a closed adjuster writes nothing and counts as success.
            return ar.IsStoring() || orvek::sensor::SkipPanelRecord(ar, orvek::sensor::kAnnotVersionError);
        };
        record->AddAdjuster(std::move(a));
    }
    return record;
}

std::string CSonarPage::ListText(const QComboBox* list) {
    return list ? list->currentText().toStdString() : std::string{};
}

std::string CSonarPage::IntText(int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

}  // namespace orvek::sonar
