// The control panel: the one modeless property sheet of the process that serves the current sonar.
//
// Made by the first `CSonar::ShowControlPanel` and deleted when the plug-in unloads. The pages show
// and change the current sonar through its public setters; the sheet also runs the commands of the
// view's popup menu, owns the value popup of the keypad and writes/reads the adjuster layout in the
// sonar configuration block.
#pragma once

#include "sonar/export.hpp"
#include <memory>
#include <string>
#include <vector>

#include "framework/archive.hpp"
#include "framework/property_sheet.hpp"

class CSonar;

namespace orvek::sonar {

class CSurfacePage;
class CSubseaPage;
class CDisplayPage;
class CDiagPage;
class CMarkerPage;
class CConfigPage;
class CNavPage;
class CValueDisplayDlg;

class SONAR_API CControlPanel : public orvek::framework::CPropertySheet {
public:
    explicit CControlPanel(QWidget* parent = nullptr);
    ~CControlPanel() override;

    /// Makes the pages and the (hidden) sheet window for the sonar; 1 when the window exists.
    int CreatePanel(CSonar* sonar, void* module);
    /// Refreshes every page from the current sonar and sets the title from its view's frame.
    void UpdatePages();
    /// The sonar becomes current (nothing before the pages exist).
    void AttachSonar(CSonar* sonar);
    /// The sonar goes; the first still attached becomes current, or the sheet hides.
    void DetachSonar(CSonar* sonar);
    /// The control-panel block of the configuration (nothing before the pages exist).
    void Serialize(orvek::framework::CArchive& ar);
    /// Runs one command of the view's popup menu on the current sonar; false when it is not one.
    bool OnCommand(int id);

    /// The keypad's value popup: made on first use, caption `title`, shown.
    void ShowValueText(const std::string& title);
    /// Text in the popup when it exists.
    void SetValueText(const std::string& text);
    /// "%d %s" in the popup when it exists.
    void SetValue(int value, const std::string& unit);

    [[nodiscard]] CSonar* GetCurrentSonar() const { return m_pSonar; }
    [[nodiscard]] int IsActive() const { return m_bActive; }
    [[nodiscard]] const std::vector<CSonar*>& AttachedSonars() const { return m_arrSonars; }

    CSurfacePage* m_pSurfacePage = nullptr;
    CSubseaPage* m_pSubseaPage = nullptr;
    CDisplayPage* m_pDisplayPage = nullptr;
    CDiagPage* m_pDiagPage = nullptr;
    CMarkerPage* m_pMarkerPage = nullptr;
    CConfigPage* m_pConfigPage = nullptr;
    CNavPage* m_pNavPage = nullptr;
    CValueDisplayDlg* m_pValueDlg = nullptr;

    /// The close box: hides the sheet and hands the activation back to the current view.
    void OnCloseBox();
    /// The sheet window became active (1) or inactive (0).
    void OnActivate(int active);

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void changeEvent(QEvent* e) override;

private:
    void set_page_sonar(CSonar* sonar);
    /// Refreshes every page from the current sonar; false when there is none to show.
    bool refresh_pages();

    CSonar* m_pSonar = nullptr;
    std::vector<CSonar*> m_arrSonars;
    int m_bActive = 0;
    int m_nUpdating = 0;  ///< a refresh is running (a setter called from it asks for another)
    bool m_bCreated = false;
};

/// The process-wide sheet (null until the first ShowControlPanel).
SONAR_API CControlPanel* control_panel();
/// Makes the sheet object when there is none yet and returns it; null when the process runs no
/// window system (a headless host): the sonar then works without a panel.
SONAR_API CControlPanel* make_control_panel(QWidget* parent);
/// Deletes the sheet (the plug-in unloads, or a test ends).
SONAR_API void destroy_control_panel();

/// The control-panel block of a sonar's configuration block, for `CSonar::Serialize`: nothing
/// without a panel; storing writes the panel's block; loading attaches the sonar to the panel
/// first, then reads the block.
SONAR_API void SerializeControlPanel(CSonar& sonar, orvek::framework::CArchive& ar);

/// One command of the view's popup menu on a sonar (the table of the sheet); `panel` may be null.
/// False when the identifier is not a command of the menu.
SONAR_API bool RunPopupCommand(CSonar& sonar, int id, CControlPanel* panel);
/// The popup-menu command identifiers.
namespace cmd {
inline constexpr int kRange4 = 32799, kRange8 = 32800, kRange20 = 32801, kRange40 = 32802;
inline constexpr int kGainAuto = 32819, kGainUp = 32820, kGainDown = 32821;
inline constexpr int kSpeedVSlow = 32803, kSpeedSlow = 32804, kSpeedNormal = 32805, kSpeedFast = 32806;
inline constexpr int kStop = 32807, kScan = 32808, kFlyback = 32809, kRotate = 32810, kReverse = 32822;
inline constexpr int kPpi = 32823, kBScan = 32824, kSideScan = 32825, kAScan = 32775;
inline constexpr int kColour1 = 32811, kColour2 = 32829, kMonochrome = 32813, kCustom = 32812;
inline constexpr int kMetres = 32814, kFeet = 32815, kYards = 32816;
inline constexpr int kGrid = 32818, kAudio = 32771, kZoom = 32826;
inline constexpr int kAddMarker = 32773, kRemoveMarker = 32774, kRemoveAllMarkers = 32772;
inline constexpr int kDefaultSetup = 32830, kControlPanel = 32817;
}  // namespace cmd

}  // namespace orvek::sonar
