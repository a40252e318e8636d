// The "Display" page: how the current view draws (mode, palette, units, origin, zoom, grid, audio),
// the custom palette files and the head simulation switch.
#pragma once

#include <array>
#include <memory>

#include "sonar/export.hpp"
#include "sonar_page.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvek::sonar {

class SONAR_API CDisplayPage : public CSonarPage {
public:
    /// `module`: the plug-in's module (its images are drawn by the plug-in itself).
    explicit CDisplayPage(void* module = nullptr);
    ~CDisplayPage() override;

    /// Fills the page from the current sonar's current view and head.
    void RefreshDisplay();
    void CloseAdjusters() { CSonarPage::CloseAdjusters(); }
    /// The Display page record (version 1: Display Mode, Colour Palette, Units adjusters).
    CPageRecord& Record();
    bool OnSetActive() override;

    // Handlers (public for the sheet and tests; each does nothing without a current sonar).
    void OnDisplayMode();
    void OnUnits();
    void OnPalette();
    void OnLoadPalette();
    void OnSavePalette();
    void OnOrigin(int index);
    void OnZoom();
    void OnGrid();
    void OnGridSize();
    void OnAudio();
    void OnSimulate();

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

    // Controls.
    QComboBox* m_cbDisplayMode = nullptr;
    QComboBox* m_cbUnits = nullptr;
    QComboBox* m_cbPalette = nullptr;
    QPushButton* m_lbDisplayMode = nullptr;  ///< label buttons of the floating controls
    QPushButton* m_lbUnits = nullptr;
    QPushButton* m_lbPalette = nullptr;
    QPushButton* m_btLoadPalette = nullptr;
    QPushButton* m_btSavePalette = nullptr;
    std::array<QToolButton*, 9> m_btOrigin{};  ///< "Sector Zoom": 0 top left .. 8 bottom right
    QButtonGroup* m_grOrigin = nullptr;
    QCheckBox* m_chZoom = nullptr;
    QCheckBox* m_chGrid = nullptr;
    QLineEdit* m_edGridSize = nullptr;
    QCheckBox* m_chAudio = nullptr;
    QCheckBox* m_chSimulate = nullptr;

    /// Adjuster indexes in record order.
    enum { kAdjDisplayMode = 0, kAdjPalette = 1, kAdjUnits = 2 };

private:
    /// Takes the control values into the members; false when a typed value is refused.
    bool take();
    /// Puts the members into the controls (no handler runs).
    void push();

    std::unique_ptr<CPageRecord> m_record;
    int m_nPushing = 0;
};

inline constexpr const char* kDisplayRecordError =
    "Invalid or unsupported file version. Cannot read SONAR display dialog configuration.";
inline constexpr const char* kPaletteFilter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";

}  // namespace orvek::sonar
