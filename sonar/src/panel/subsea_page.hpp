// The "Subsea" page: the settings that belong to the sonar head itself (which head of the bus,
// head type and frequency, resolution, TVG law, transmit power, axis, offset, speed of sound and
// the head's slant angle for the target tracker), each with a floating adjuster.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "sonar/export.hpp"
#include "surface_page.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace orvek::sonar {

class SONAR_API CSubseaPage : public CSonarPage {
public:
    /// Record order of the floating adjusters.
    enum Adjusters : int {
        kAdjSlant = 0,
        kAdjFrequency,
        kAdjSonarId,
        kAdjHeadType,
        kAdjOffset,
        kAdjAxis,
        kAdjResolution,
        kAdjSpeed,
        kAdjTvg,
        kAdjTxPower,
        kAdjusterCount
    };
    /// The sample depths the head takes (1, 2, 3, 4 and 8 bits, in that order): a depth it does
    /// not take is not offered, so every entry changes the head's resolution.
    static constexpr std::array<const char*, 5> kResolutionTexts = {"1 Bit", "2 Bits", "3 Bits", "4 Bits", "8 Bits"};
    static constexpr std::array<uint8_t, 5> kResolutionBits = {1, 2, 3, 4, 8};
    static constexpr std::array<const char*, 2> kTvgTexts = {"Cylindrical", "Spherical"};
    static constexpr std::array<const char*, 3> kTxPowerTexts = {"Low", "High", "Default"};
    static constexpr std::array<const char*, 3> kAxisTexts = {"Normal", "Inverted", "Profile"};
    static constexpr uint32_t kRecordVersion = 3;
    static constexpr const char* kRecordError =
        "Invalid or unsupported file version. Cannot read SONAR subsea dialog configuration.";
    /// A typed head frequency reaches the head this long after the last keystroke.
    static constexpr int kFrequencyDelayMs = 2000;

    CSubseaPage();
    ~CSubseaPage() override;

    /// Fills the page from the current sonar (nothing without one).
    void RefreshSubsea();
    /// Closes every open floating adjuster of the page.
    void CloseAdjusters();
    /// The page's record in the control-panel block (version 3; versions 1 and 2 are read as well).
    CPageRecord& Record();
    void Serialize(orvek::framework::CArchive& ar) { Record().Serialize(ar); }

    bool OnSetActive() override;

    // Control handlers (the page's controls and their adjusters call them).
    void OnSelectSonarId();
    void OnSelectResolution();
    void OnSelectTvgLaw();
    void OnSelectTxPower();
    void OnSelectHeadAxis();
    void OnSelectHeadType();
    void OnChangeHeadOffset();
    void OnChangeSpeedOfSound();
    void OnChangeHeadFrequency();
    void OnChangeHeadSlant();
    /// The frequency delay ran out: the typed frequency goes to the head.
    void OnFrequencyTimer();

    /// Reads every control into the members, with the framework's checks; false when one refused.
    bool UpdateData();
    /// Label refresh of one control (by its adjuster's record index).
    void LabelRefresh(int adjuster);
    /// Enables the frequency edit, its arrows and adjuster for a head type with a frequency band,
    /// sets their range to the band and brings the frequency into it.
    void FrequencyRangeUpdate();
    [[nodiscard]] bool FrequencyPending() const;

    /// Speed of sound in the display unit (truncated) and back to metres per second.
    [[nodiscard]] static int SpeedShown(unsigned metresPerSecond, unsigned units);
    [[nodiscard]] static int SpeedEntered(int shown, unsigned units);

    // Members bound to the controls.
    int m_nEditGuard = 0;
    int m_nHeadType = -1;
    int m_nSampleRes = -1;
    int m_nTvgLaw = -1;
    int m_nTxPower = -1;
    int m_nHeadAxis = -1;
    int m_nHeadOffset = 0;
    int m_nSpeedOfSound = 1480;
    std::string m_strSonarId;
    int m_nHeadFrequency = 0;
    double m_dHeadSlant = 90.0;
    orvek::sensor::CAnnotDlg* m_pSlantAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pFrequencyAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pSonarIdAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pHeadTypeAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pOffsetAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pAxisAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pResolutionAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pSpeedAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pTvgAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pTxPowerAdj = nullptr;

    // The controls (also named by objectName for the host and tests).
    QComboBox* m_listSonarId = nullptr;
    QComboBox* m_listResolution = nullptr;
    QComboBox* m_listTvg = nullptr;
    QComboBox* m_listTxPower = nullptr;
    QComboBox* m_listAxis = nullptr;
    QComboBox* m_listHeadType = nullptr;
    QLineEdit* m_editOffset = nullptr;
    QLineEdit* m_editSpeed = nullptr;
    QLineEdit* m_editFrequency = nullptr;
    QLineEdit* m_editSlant = nullptr;
    CSpinButtonCtrl* m_spinOffset = nullptr;
    CSpinButtonCtrl* m_spinSpeed = nullptr;
    CSpinButtonCtrl* m_spinFrequency = nullptr;
    CSpinButtonCtrl* m_spinSlant = nullptr;
    std::array<QPushButton*, kAdjusterCount> m_labels{};  ///< the label buttons, in record order

private:
    /// Display unit of the current head (metres without a sonar).
    [[nodiscard]] unsigned units() const;
    void speed_range(int& lower, int& upper) const;
    void push();
    std::unique_ptr<CPageRecord> m_record;
    QTimer* m_frequencyTimer = nullptr;
};

}  // namespace orvek::sonar
