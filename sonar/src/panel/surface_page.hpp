// The "Surface" page: range, gain, scan and sector settings of the current head, with a floating
// adjuster for each control; also the small controls the Subsea page shares (up-down buddy, the
// page record that reads its older versions).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "../control_panel.hpp"
#include "sonar/export.hpp"
#include "sonar_page.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvek::sonar {

/// Small control makers of the Surface and Subsea pages.
namespace page_controls {
/// A push-like check button that labels a control (its text Latin-1, as the sonar's texts are).
QPushButton* LabelButton(const char* latin1, const char* name, QWidget* parent);
QLineEdit* NumberEdit(const char* name, QWidget* parent);
QComboBox* DropList(const char* name, const char* const* texts, size_t count, QWidget* parent);
template <size_t N>
QComboBox* DropList(const char* name, const std::array<const char*, N>& texts, QWidget* parent) {
    return DropList(name, texts.data(), N, parent);
}
/// Writes into a control without its change notification (an unchanged text keeps its cursor).
void PutText(QLineEdit* edit, const QString& text);
void PutIndex(QComboBox* list, int index);
}  // namespace page_controls

/// The up-down arrows beside a number edit (its buddy), as a spin button with a buddy integer: an
/// arrow steps the edit's number by one within [lower, upper] and writes it into the edit, which
/// then notifies its page exactly as typing does. Unlike a spin box it never rewrites a number the
/// edit holds outside the range; a text that is no number steps from the nearer bound.
class SONAR_API CSpinButtonCtrl : public QWidget {
public:
    CSpinButtonCtrl(QLineEdit* buddy, QWidget* parent);
    void SetRange(int lower, int upper);
    [[nodiscard]] int Lower() const { return m_lower; }
    [[nodiscard]] int Upper() const { return m_upper; }
    /// One arrow click: +1 up, -1 down.
    void Step(int delta);
    /// A spin whose clicks mean something else than stepping its buddy's number: the handler is
    /// given each click's delta instead.
    void SetStepHandler(std::function<void(int)> handler) { m_onStep = std::move(handler); }
    [[nodiscard]] QToolButton* UpArrow() const { return m_up; }
    [[nodiscard]] QToolButton* DownArrow() const { return m_down; }

private:
    QLineEdit* m_buddy;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    int m_lower = 0, m_upper = 100;
    std::function<void(int)> m_onStep;
};

/// A page record that also reads the page's older versions: each version holds the adjusters from
/// a first entry on (0-based, in the page's record order). Writing always uses the newest version.
/// An adjuster that cannot be opened on reading (no view window yet) has its place record skipped,
/// so the rest of the block stays in step.
class SONAR_API CVersionedPageRecord : public CPageRecord {
public:
    CVersionedPageRecord(CSonarPage& page, uint32_t version, std::map<uint32_t, int> firstEntry,
                         std::string versionError);
    bool Serialize(orvek::framework::CArchive& ar) override;

private:
    CSonarPage& m_page;
    uint32_t m_version;
    std::map<uint32_t, int> m_first;
    std::string m_error;
};

class SONAR_API CSurfacePage : public CSonarPage {
public:
    /// Record order of the floating adjusters (the page record keeps them in this order).
    enum Adjusters : int {
        kAdjAutoGain = 0,
        kAdjDirection,
        kAdjCentre,
        kAdjControl,
        kAdjGain,
        kAdjRange,
        kAdjScanRate,
        kAdjSize,
        kAdjusterCount
    };
    /// Entries of the "Scan Rate:" list (the keypad shows them in its value popup).
    static constexpr std::array<const char*, 4> kScanRateTexts = {"SuperFast", "Fast", "Normal", "High Resolution"};
    static constexpr std::array<const char*, 4> kScanControlTexts = {"Stop", "Scan", "FlyBack", "Rotate"};
    static constexpr uint32_t kRecordVersion = 2;
    static constexpr const char* kRecordError =
        "Invalid or unsupported file version. Cannot read SONAR surface dialog configuration.";

    CSurfacePage();
    ~CSurfacePage() override;

    /// Fills the page from the current sonar (nothing without one).
    void RefreshSurface();
    /// The sonar moved its sector centre and asks the page to follow (the edit shows it at the next refresh).
    void SyncSectorCentre();
    /// Closes every open floating adjuster of the page.
    void CloseAdjusters();
    /// The page's record in the control-panel block (version 2; version 1 is read as well).
    CPageRecord& Record();
    void Serialize(orvek::framework::CArchive& ar) { Record().Serialize(ar); }

    bool OnSetActive() override;

    // Control handlers (the page's controls and their adjusters call them).
    void OnChangeRange();
    /// The end of typing in the Range box (Return, or the focus leaves it).
    void OnRangeEntered();
    void OnChangeGain();
    void OnAutoGain();
    void OnSelectScanRate();
    void OnSelectScanControl();
    void OnDirection();
    void OnChangeSectorCentre();
    void OnChangeSectorSize();

    /// Reads every control into the members, with the framework's checks; false when one refused.
    bool UpdateData();
    /// Label refresh of one control (by its adjuster's record index).
    void LabelRefresh(int adjuster);

    // Members bound to the controls.
    int m_nEditGuard = 0;
    int m_nGain = 0;
    int m_bAutoGain = 0;
    int m_nScanRate = -1;
    int m_nScanControl = -1;
    int m_nSectorCentre = 0;
    int m_nSectorSize = 1;
    int m_bReverse = 0;
    int m_nRange = 10;
    orvek::sensor::CAnnotDlg* m_pAutoGainAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pDirectionAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pCentreAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pControlAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pGainAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pRangeAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pScanRateAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pSectorAdj = nullptr;

    // The controls (also named by objectName for the host and tests).
    QLineEdit* m_editRange = nullptr;
    QLineEdit* m_editGain = nullptr;
    QPushButton* m_btnAutoGain = nullptr;
    QComboBox* m_listScanRate = nullptr;
    QComboBox* m_listScanControl = nullptr;
    QPushButton* m_btnDirection = nullptr;
    QLineEdit* m_editCentre = nullptr;
    QLineEdit* m_editSize = nullptr;
    CSpinButtonCtrl* m_spinRange = nullptr;
    CSpinButtonCtrl* m_spinGain = nullptr;
    CSpinButtonCtrl* m_spinCentre = nullptr;
    CSpinButtonCtrl* m_spinSize = nullptr;
    std::array<QPushButton*, kAdjusterCount> m_labels{};  ///< the label buttons, in record order

private:
    /// Display factor of the current head (1.0 without a sonar).
    [[nodiscard]] double factor() const;
    [[nodiscard]] int lowest_range() const;
    [[nodiscard]] int highest_range() const;
    /// Writes the members into the controls without running their handlers.
    void push();
    void update_gain_enabling();
    std::unique_ptr<CPageRecord> m_record;
};

}  // namespace orvek::sonar
