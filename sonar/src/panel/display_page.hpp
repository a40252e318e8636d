// The "Display" page: how the current view draws (mode, palette, units, origin, zoom, grid, audio).
#pragma once

#include <array>
#include <memory>

#include "sonar_page.hpp"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace orvek::sonar {

class CDisplayPage : public CSonarPage {
public:
    explicit CDisplayPage(void* module = nullptr);
    ~CDisplayPage() override;

    void RefreshDisplay();
    void CloseAdjusters() { CSonarPage::CloseAdjusters(); }
    CPageRecord& Record();
    bool OnSetActive() override;

    // Members bound to the controls.
    int m_nPalette = -1;
    int m_nDisplayMode = -1;
    int m_nOrigin = -1;
    int m_bZoom = 0;
    int m_bGrid = 0;
    int m_nUnits = -1;
    int m_bAudio = 0;
    unsigned m_nGridSize = 0;
    void* m_hModule = nullptr;
    orvek::sensor::CAnnotDlg* m_pDisplayModeAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pPaletteAdj = nullptr;
    orvek::sensor::CAnnotDlg* m_pUnitsAdj = nullptr;

private:
    std::unique_ptr<CPageRecord> m_record;
};

}  // namespace orvek::sonar
