// The floating information panel: a title and two formatted values (marker readouts).
#pragma once

#include <string>
#include <vector>

#include "sensor/panel_base.hpp"

class QLabel;

namespace orvek::sensor {

class SENSOR_API CInfoDlg : public CFloatingPanel {
public:
    explicit CInfoDlg(QWidget* parent);
    ~CInfoDlg() override;

    /// Each value is printed with its format and unit, cut at 19 characters.
    void UpdateLabel(const std::string& title, double value1, double value2, const std::string& unit1,
                     const std::string& unit2, const std::string& format1, const std::string& format2);
    void UpdateLabel(const std::string& title, double value1, long value2, const std::string& unit1,
                     const std::string& unit2);

    QLabel* Title() const { return m_title; }
    QLabel* Value1() const { return m_value1; }
    QLabel* Value2() const { return m_value2; }

    static const std::vector<CInfoDlg*>& LivePanels();

private:
    /// Widens the title and value fields to their texts in the panel's font (never narrower than
    /// the template's), the panel with them.
    void fit();
    QWidget* m_frame = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_value1 = nullptr;
    QLabel* m_value2 = nullptr;
};

/// A value printed with a printf format (one double or long, then the unit text), cut at 19 characters.
SENSOR_API std::string FormatPanelValue(const std::string& format, double value, const std::string& unit);

}  // namespace orvek::sensor
