// The base of every control-panel page: the current-sonar pointer, the floating adjusters that
// mirror page controls over the sonar view, and the page record that stores them.
//
// How a page uses it:
//   * Build the controls in the constructor. A control that can float has a label that is a
//     push-like check button; register it once with `AddAdjuster` (in the page's record order).
//     The base then toggles the adjuster when the label button is clicked, keeps the button's
//     check state, closes the adjusters in `CloseAdjusters` and writes/reads them in the record
//     made by `MakeRecord`.
//   * An adjuster writes the user's change back into the mirrored control and sends that control's
//     own notification: for a list `QComboBox::activated`, for an edit `QLineEdit::textChanged`,
//     for a two-state button `QAbstractButton::clicked`. Connect the page's handlers to those
//     signals, so a change on an adjuster takes the same road as a change on the page.
//   * After every change of a floating control, and at the end of the page's refresh, call
//     `RefreshAdjusterLabels()` (or `SetAdjusterLabel` for one control): each registered adjuster's
//     `labelRefresh` is run while it is open.
//   * Every handler first checks `GetSonar()` (null: do nothing).
//
// Names: these classes live in `orvek::sonar`; inside it write `::sonar::services()` and
// `::sonar::view_host()` for the plug-in's own services (namespace `sonar`).
#pragma once

#include "sonar/export.hpp"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/property_sheet.hpp"
#include "sensor/annot_dlg.hpp"

class CSonar;
class QAbstractButton;
class QComboBox;

namespace orvek::sonar {

class CPageRecord;

class SONAR_API CSonarPage : public orvek::framework::CPropertyPage {
public:
    explicit CSonarPage(const QString& caption, QWidget* parent = nullptr);
    ~CSonarPage() override;

    /// The current sonar (not owned; null when none). The sheet sets every page's pointer together.
    void SetSonar(CSonar* sonar) { m_sonar = sonar; }
    [[nodiscard]] CSonar* GetSonar() const { return m_sonar; }

    /// The window of the current sonar's current view; null without a sonar, a view, or when the
    /// view handle is no live widget of the running application (headless views).
    [[nodiscard]] QWidget* ViewWindow() const;
    /// The widget when it is a live widget of the running application, else null (never dereferences).
    [[nodiscard]] static QWidget* LiveWidget(QWidget* w);

    /// One floating adjuster of the page.
    struct AdjusterSpec {
        orvek::sensor::CAnnotDlg** slot = nullptr;        ///< the page's pointer (null while closed)
        unsigned kind = orvek::sensor::CAnnotDlg::kList;  ///< 1 edit with spin, 2 list, 3 two-state button
        QWidget* mirrored = nullptr;                      ///< the page control it mirrors
        QAbstractButton* labelButton = nullptr;           ///< its push-like check label (may be null)
        bool spin = false;                                ///< kind 1: EnableSpin(spinLower, spinUpper)
        int spinLower = 0, spinUpper = 0;
        std::function<void(orvek::sensor::CAnnotDlg&)> setup;         ///< extra set-up before it is shown
        std::function<void(orvek::sensor::CAnnotDlg&)> labelRefresh;  ///< UpdateLabel(label, value)
    };
    /// Registers an adjuster; the index is its place in the page record. Makes the label button
    /// checkable and connects its click to `ToggleAdjuster(index)`.
    int AddAdjuster(AdjusterSpec spec);
    [[nodiscard]] int AdjusterCount() const { return static_cast<int>(m_adjusters.size()); }

    /// The toggle: an open adjuster is deleted; a closed one is made on the current view's window
    /// (nothing without one), given the list entries (kind 2) or spin range (kind 1), shown and its
    /// label refreshed. The label button's check state then tells whether it is open.
    void ToggleAdjuster(int index);
    /// Opens the adjuster when it is closed (the toggle).
    void OpenAdjuster(int index);
    /// Closes every open adjuster of the page.
    void CloseAdjusters();
    [[nodiscard]] bool IsAdjusterOpen(int index) const;
    [[nodiscard]] orvek::sensor::CAnnotDlg* Adjuster(int index) const;

    /// Runs the label refresh of every open adjuster / of one.
    void RefreshAdjusterLabels();
    void RefreshAdjusterLabel(int index);

    /// The page record: u32 version, then per registered adjuster in order its open flag and,
    /// when open, its place record. A record of another version shows `versionError`. A stored
    /// open adjuster that cannot be opened (no view window yet) has its place record read past,
    /// so the rest of the block still lines up.
    [[nodiscard]] std::unique_ptr<CPageRecord> MakeRecord(uint32_t version, std::string versionError);

    /// Helpers for label refreshes: the text a list shows; a number printed "%d".
    [[nodiscard]] static std::string ListText(const QComboBox* list);
    [[nodiscard]] static std::string IntText(int value);

private:
    CSonar* m_sonar = nullptr;
    std::vector<AdjusterSpec> m_adjusters;
};

}  // namespace orvek::sonar
