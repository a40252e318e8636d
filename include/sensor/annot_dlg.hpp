// The floating annotation panel: a label and one live control mirroring a control-panel control.
#pragma once

#include <string>
#include <vector>

#include "sensor/panel_base.hpp"

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QSpinBox;
class QDoubleSpinBox;
class QFrame;

namespace orvek::sensor {

/// The message of an annotation panel's place record of another version.
inline constexpr const char* kAnnotVersionError =
    "Invalid or unsupported file version. Cannot read annotation configuration.";

class SENSOR_API CAnnotDlg : public CFloatingPanel {
public:
    enum Kind : unsigned { kValue = 0, kEdit = 1, kList = 2, kButton = 3 };
    /// Creates the panel (hidden; the creator shows it), places it, anchors it and starts its timer.
    CAnnotDlg(QWidget* parent, unsigned kind, QWidget* mirrored);
    ~CAnnotDlg() override;

    void UpdateLabel(const std::string& label, const std::string& value);
    void EnableSpin(int lower, int upper);
    void EnableSpin(double lower, double upper, double step);
    void AddComboString(const std::string& s);
    void EnableButton(const std::string& onText, const std::string& offText, int pressed);

    /// Event handlers (public for the host and tests).
    void OnEditChange();
    void OnRealSpin(int delta);
    void OnListSelect();
    void OnButtonClick();

    // Controls by their identifiers: 1200 label, 1202 value, 1206 edit, 1205 integer spin,
    // 1204 button, 1203 list, 1201 real spin.
    QLabel* Label() const { return m_label; }
    QLabel* ValueText() const { return m_value; }
    QLineEdit* Edit() const { return m_edit; }
    QSpinBox* IntSpin() const { return m_intSpin; }
    QPushButton* Button() const { return m_button; }
    QComboBox* List() const { return m_list; }
    QDoubleSpinBox* RealSpin() const { return m_realSpin; }
    unsigned Kind() const { return m_kind; }

    /// Live annotation panels in order of creation.
    static const std::vector<CAnnotDlg*>& LivePanels();

private:
    /// Widens the label and the value control to their texts in the panel's font (never narrower
    /// than the template's), the panel with them; an integer spin sits at the edit field's right.
    void fit();
    unsigned m_kind;
    QPointer<QWidget> m_mirrored;
    int m_updating = 0;
    std::string m_onText, m_offText;
    QLabel* m_label = nullptr;
    QLabel* m_value = nullptr;
    QLineEdit* m_edit = nullptr;
    QSpinBox* m_intSpin = nullptr;
    QPushButton* m_button = nullptr;
    QComboBox* m_list = nullptr;
    QDoubleSpinBox* m_realSpin = nullptr;
    QFrame* m_lines[4] = {};  ///< the black frame: top, left, bottom, right
    double m_step = 1.0;
};

}  // namespace orvek::sensor
