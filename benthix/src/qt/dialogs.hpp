// Benthix's dialogs over Qt: hardware setup, About, and the unattended mode of the host's dialogs.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "benthix/benthix_app.hpp"
#include "benthix/hardware_settings.hpp"

class QComboBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace benthix {

/// While the message-box service answers from a script, the host's own dialogs take their
/// defaults and OK at once, and record "caption|what was taken" in the service's record file.
[[nodiscard]] bool dialogs_unattended();
void record_dialog(const std::string& caption, const std::string& text);

/// "Telemetry and Video Setup": modeless, made hidden, only shown and hidden.
class CHardwareDlg : public QDialog, public HardwareDialog {
public:
    explicit CHardwareDlg(QWidget* parent);
    [[nodiscard]] bool IsVisible() const override { return isVisible(); }
    void LoadAndApply(const std::string& iniPath) override;
    /// Command 32851: shows the dialog (unattended: Close at once).
    void ShowSetup();
    /// Close: sends every setting, then hides.
    void OnClose();
    /// The main frame closes: the eleven keys go to the INI file.
    void SaveSettings();
    void ToggleAdvanced();
    CHardwareSettings m_settings;

    QComboBox* m_down = nullptr;
    QComboBox* m_up = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_bw = nullptr;
    QComboBox* m_line = nullptr;
    QComboBox* m_comms = nullptr;
    QCheckBox* m_colourBar = nullptr;
    QRadioButton* m_rgb = nullptr;
    QRadioButton* m_svhs = nullptr;
    QPushButton* m_advanced = nullptr;
    QGroupBox* m_advancedGroup = nullptr;
    QLabel* m_status = nullptr;  ///< shown while settings could not be sent

private:
    void read_controls();
    void report_failures(bool closing);
    void show_members();
    std::string m_strIniPath;
    bool m_bFilling = false;
};

/// About: the loaded sensor libraries with their versions and features.
class CAboutDlg : public QDialog {
public:
    CAboutDlg(const CBenthixApp& app, QWidget* parent);
    /// The rows in display order: name, version, features.
    std::vector<std::vector<std::string>> m_rows;
    std::string m_strVersion;
};

/// Runs the About dialog modally (unattended: recorded and closed).
void RunAbout(const CBenthixApp& app, QWidget* parent);

}  // namespace benthix
