// The control panel: the one modeless property sheet of the process that serves the current sonar.
//
// Made by the first `CSonar::ShowControlPanel` and deleted when the plug-in unloads. The pages show
// and change the current sonar through its public setters; the sheet also runs the commands of the
// view's popup menu, owns the value popup of the keypad and writes/reads the adjuster layout in the
// sonar configuration block.
#pragma once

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

class CControlPanel : public orvek::framework::CPropertySheet {
public:
    CControlPanel();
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

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    bool event(QEvent* e) override;

private:
    void set_page_sonar(CSonar* sonar);
    void close_box();

    CSonar* m_pSonar = nullptr;
    std::vector<CSonar*> m_arrSonars;
    int m_bActive = 0;
    bool m_bCreated = false;
};

/// The process-wide sheet (null until the first ShowControlPanel).
CControlPanel* control_panel();
/// Makes the sheet object when there is none yet and returns it.
CControlPanel& make_control_panel();
/// Deletes the sheet (the plug-in unloads).
void destroy_control_panel();

}  // namespace orvek::sonar
