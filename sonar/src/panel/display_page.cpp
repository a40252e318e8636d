// The "Display" page.
#include "display_page.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "../control_panel.hpp"
#include "framework/data_exchange.hpp"
#include "sonar/config.hpp"
#include "sonar/sonar.hpp"
#include "sonar/view_host.hpp"

namespace orvek::sonar {

using orvek::sensor::CAnnotDlg;

namespace {
// The order of the entries is part of the contract: the handlers pass the list index to the sonar
// as the value, so "Feet", at index 1, becomes unit 1.
QComboBox* make_list(QWidget* parent, std::initializer_list<const char*> entries, const char* name) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    for (const char* e : entries) list->addItem(QString::fromLatin1(e));
    return list;
}

QPushButton* make_label_button(QWidget* parent, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setCheckable(true);
    b->setFlat(true);
    return b;
}

/// The image of one "Sector Zoom" button: the part of the circular picture that the view keeps
/// with its centre at that place (index 0 top left .. 8 bottom right), 20 by 20 pixels.
QPixmap origin_image(int index) {
    QPixmap pm(20, 20);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The circle's centre lies on a 3 by 3 raster of 0, 10 and 20 pixels. Index 5 gives column 2
    // and row 1, hence the point (20, 10).
    const int cx = (index % 3) * 10, cy = (index / 3) * 10;
    // The middle image shows the whole circle with radius 9. The edge images have odd indices and
    // take 14, the corners 19, so that the part of the circle inside the image grows as its centre
    // moves outwards.
    const int r = (index == 4) ? 9 : (index % 2 == 1 ? 14 : 19);
    p.setPen(Qt::black);
    p.setBrush(QColor(0, 128, 128));
    // A coordinate of 20 would lie just outside the image, whose last pixel is 19.
    p.drawEllipse(QPoint(cx == 20 ? 19 : cx, cy == 20 ? 19 : cy), r, r);
    p.setPen(Qt::gray);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, 19, 19);
    return pm;
}
}  // namespace

// Builds the controls, connects them, then registers the adjusters. Changes by the user run
// through a handler, which calls take() and then a setter of the sonar; RefreshDisplay brings the
// sonar's state back through push().
CDisplayPage::CDisplayPage(void* module) : CSonarPage("Display"), m_hModule(module) {
    auto* grid = new QGridLayout(this);
    m_lbDisplayMode = make_label_button(this, "Display Mode:");
    m_cbDisplayMode = make_list(this, {"PPI", "B-Scan", "Side-Scan", "A-Scan"}, "DisplayMode");
    m_lbUnits = make_label_button(this, "Units:");
    m_cbUnits = make_list(this, {"Metres", "Feet", "Yards"}, "Units");
    m_lbPalette = make_label_button(this, "Colour Palette:");
    m_cbPalette = make_list(this, {"Colour 1", "Colour 2", "Monochrome", "Custom"}, "ColourPalette");
    m_btLoadPalette = new QPushButton("Load Custom Pal...", this);
    m_btSavePalette = new QPushButton("Save Custom Pal...", this);
    grid->addWidget(m_lbDisplayMode, 0, 0);
    grid->addWidget(m_cbDisplayMode, 0, 1);
    grid->addWidget(m_lbUnits, 1, 0);
    grid->addWidget(m_cbUnits, 1, 1);
    grid->addWidget(m_lbPalette, 2, 0);
    grid->addWidget(m_cbPalette, 2, 1);
    grid->addWidget(m_btLoadPalette, 3, 0);
    grid->addWidget(m_btSavePalette, 3, 1);

    auto* zoomBox = new QGroupBox("Sector Zoom", this);
    auto* zoomGrid = new QGridLayout(zoomBox);
    m_grOrigin = new QButtonGroup(this);
    m_grOrigin->setExclusive(true);
    for (int i = 0; i < 9; ++i) {
        auto* b = new QToolButton(zoomBox);
        b->setCheckable(true);
        b->setIcon(QIcon(origin_image(i)));
        b->setIconSize(QSize(20, 20));
        b->setObjectName(QString("Origin%1").arg(i));
        m_btOrigin[static_cast<size_t>(i)] = b;
        // The button id is the origin index itself, so `idClicked` and checkedId() need no
        // translation. Id 5 sits in row 1, column 2.
        m_grOrigin->addButton(b, i);
        zoomGrid->addWidget(b, i / 3, i % 3);
    }
    grid->addWidget(zoomBox, 0, 2, 4, 1);

    m_chZoom = new QCheckBox("Zoom", this);
    m_chGrid = new QCheckBox("Grid", this);
    m_edGridSize = new QLineEdit(this);
    m_edGridSize->setObjectName("GridSize");
    m_chAudio = new QCheckBox("Audio", this);
    m_chSimulate = new QCheckBox("Simulate", this);
    grid->addWidget(m_chZoom, 4, 0);
    grid->addWidget(m_chGrid, 5, 0);
    grid->addWidget(m_edGridSize, 5, 1);
    grid->addWidget(m_chAudio, 6, 0);
    grid->addWidget(m_chSimulate, 6, 1);
    grid->setRowStretch(7, 1);

    // Lists: the selection the user (or an adjuster) accepts.
    connect(m_cbDisplayMode, &QComboBox::activated, this, [this] { OnDisplayMode(); });
    connect(m_cbUnits, &QComboBox::activated, this, [this] { OnUnits(); });
    connect(m_cbPalette, &QComboBox::activated, this, [this] { OnPalette(); });
    connect(m_btLoadPalette, &QPushButton::clicked, this, [this] { OnLoadPalette(); });
    connect(m_btSavePalette, &QPushButton::clicked, this, [this] { OnSavePalette(); });
    connect(m_grOrigin, &QButtonGroup::idClicked, this, [this](int id) { OnOrigin(id); });
    connect(m_chZoom, &QCheckBox::clicked, this, [this] { OnZoom(); });
    connect(m_chGrid, &QCheckBox::clicked, this, [this] { OnGrid(); });
    // Unlike `clicked` and `activated`, `textChanged` also comes when the program sets the text;
    // the push counter keeps a refresh from being sent back to the sonar. The handler runs at each
    // edit, so typing 25 into an empty field gives 2 first and then 25.
    connect(m_edGridSize, &QLineEdit::textChanged, this, [this] {
        if (!m_nPushing) OnGridSize();
    });
    connect(m_chAudio, &QCheckBox::clicked, this, [this] { OnAudio(); });
    connect(m_chSimulate, &QCheckBox::clicked, this, [this] { OnSimulate(); });

    // The floating adjusters, in record order.
    auto list_label = [](const char* label, QComboBox* list) {
        // Captures the two pointers by value, because the function is kept after the constructor
        // has returned. The list's text is read at each call, so the label follows the current
        // choice.
        return [label, list](CAnnotDlg& dlg) { dlg.UpdateLabel(label, ListText(list)); };
    };
    AddAdjuster({&m_pDisplayModeAdj,
                 CAnnotDlg::kList,
                 m_cbDisplayMode,
                 m_lbDisplayMode,
                 false,
                 0,
                 0,
                 {},
                 list_label("Display:", m_cbDisplayMode)});
    // Palette comes before units here although the page shows units higher up; the record order
    // counts, not the layout.
    AddAdjuster({&m_pPaletteAdj,
                 CAnnotDlg::kList,
                 m_cbPalette,
                 m_lbPalette,
                 false,
                 0,
                 0,
                 {},
                 list_label("Palette:", m_cbPalette)});
    AddAdjuster(
        {&m_pUnitsAdj, CAnnotDlg::kList, m_cbUnits, m_lbUnits, false, 0, 0, {}, list_label("Units:", m_cbUnits)});
    push();  // the controls start from the members
}

CDisplayPage::~CDisplayPage() = default;

// Reads the controls into the members; false means that the grid size was refused. The handlers
// that call it then send nothing, so a bad grid size also holds back a change of units or palette.
// The Simulate box is left out, as OnSimulate works on the configuration directly.
bool CDisplayPage::take() {
    m_nDisplayMode = m_cbDisplayMode->currentIndex();
    m_nUnits = m_cbUnits->currentIndex();
    m_nPalette = m_cbPalette->currentIndex();
    // Gives -1 when no button is checked, the same value push() accepts as "no origin".
    m_nOrigin = m_grOrigin->checkedId();
    m_bZoom = m_chZoom->isChecked() ? 1 : 0;
    m_bGrid = m_chGrid->isChecked() ? 1 : 0;
    m_bAudio = m_chAudio->isChecked() ? 1 : 0;
    // The grid size is an unsigned number of the view's 16-bit field: anything else is refused
    // with the framework's message (a larger number would wrap to 0, the automatic grid).
    int size = 0;
    // The size is read last: on a refusal the other members already hold the new control states,
    // while m_nGridSize keeps its former value.
    if (!orvek::framework::DDX_Int(m_edGridSize, size)) return false;
    if (!orvek::framework::DDV_MinMaxInt(m_edGridSize, size, 0, 65535)) return false;
    m_nGridSize = static_cast<unsigned>(size);
    return true;
}

// Shows the members in the controls without running the handlers. The Simulate box has no member
// here, so RefreshDisplay sets it separately.
void CDisplayPage::push() {
    // A counter instead of a flag, so that an inner push() ending does not lift the guard of an
    // outer one.
    ++m_nPushing;
    {
        const QSignalBlocker b1(m_cbDisplayMode), b2(m_cbUnits), b3(m_cbPalette), b4(m_edGridSize);
        m_cbDisplayMode->setCurrentIndex(m_nDisplayMode);
        m_cbUnits->setCurrentIndex(m_nUnits);
        m_cbPalette->setCurrentIndex(m_nPalette);
        if (m_nOrigin >= 0 && m_nOrigin < 9) {
            m_btOrigin[static_cast<size_t>(m_nOrigin)]->setChecked(true);
        } else if (QAbstractButton* on = m_grOrigin->checkedButton()) {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // lifted for a moment to show that no origin is selected.
            m_grOrigin->setExclusive(false);
            on->setChecked(false);
            m_grOrigin->setExclusive(true);
        }
        m_chZoom->setChecked(m_bZoom != 0);
        m_chGrid->setChecked(m_bGrid != 0);
        m_chAudio->setChecked(m_bAudio != 0);
        orvek::framework::SetInt(m_edGridSize, static_cast<int>(m_nGridSize));
    }
    --m_nPushing;
}

// Copies the view's and the configuration's state over the members, which replaces whatever the
// controls showed. Without a sonar or a view the page stays as it is.
void CDisplayPage::RefreshDisplay() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pGr) return;
    const CSonarGr& gr = *s->m_pGr;
    m_nPalette = gr.m_nPalette;
    m_nDisplayMode = gr.m_nDisplayMode;
    m_nOrigin = gr.m_nOrigin;
    m_bZoom = gr.m_bZoom ? 1 : 0;
    m_bGrid = gr.m_bGrid ? 1 : 0;
    m_nGridSize = gr.m_nGridSize;
    m_nUnits = s->m_pCfg->m_nUnits;
    m_bAudio = s->m_pCfg->m_bSound ? 1 : 0;
    push();
    m_chSimulate->setChecked(s->m_pCfg->m_bSimulate != 0);
    m_chZoom->setEnabled(s->PermitZoom() != 0);
    // Must follow push(), because the adjuster labels are made from the text the lists show now.
    RefreshAdjusterLabels();
}

bool CDisplayPage::OnSetActive() {
    RefreshDisplay();
    return CSonarPage::OnSetActive();
}

CPageRecord& CDisplayPage::Record() {
    // Made at first use and kept, so later calls hand out the same record.
    if (!m_record) m_record = MakeRecord(1, kDisplayRecordError);
    return *m_record;
}

void CDisplayPage::OnDisplayMode() {
    CSonar* s = GetSonar();
    if (!s || !take()) return;
    // An empty selection, -1, is not sent; the cast would turn it into 255. The units and palette
    // handlers keep the same rule.
    if (m_nDisplayMode >= 0) s->SetDisplayMode(static_cast<uint8_t>(m_nDisplayMode));
    RefreshAdjusterLabel(kAdjDisplayMode);
}

void CDisplayPage::OnUnits() {
    CSonar* s = GetSonar();
    if (!s || !take()) return;
    if (m_nUnits >= 0) s->SetUnits(static_cast<uint8_t>(m_nUnits));
    RefreshAdjusterLabel(kAdjUnits);
}

void CDisplayPage::OnPalette() {
    CSonar* s = GetSonar();
    if (!s || !take()) return;
    if (m_nPalette >= 0) s->SetPalette(static_cast<uint8_t>(m_nPalette));
    RefreshAdjusterLabel(kAdjPalette);
}

void CDisplayPage::OnLoadPalette() {
    CSonar* s = GetSonar();
    if (!s) return;
    QWidget* view = s->m_pGr ? s->m_pGr->m_hWnd : nullptr;
    const std::string path =
        ::sonar::view_host().OpenFileName(view, {"Open", "txt", "", kPaletteFilter, s->m_strDirectory, false});
    // An empty path means that no file was chosen, and the palette in use stays.
    if (path.empty()) return;
    ::LoadCustomPalette(path);
    // With the custom scheme chosen the view takes the new colours at once.
    if (m_cbPalette->currentIndex() == 3 && s->m_pGr) {
        s->m_pGr->ApplyPalette(3);
        ::sonar::view_host().Present(s->m_pGr->m_hWnd);
    }
}

void CDisplayPage::OnSavePalette() {
    CSonar* s = GetSonar();
    if (!s) return;
    QWidget* view = s->m_pGr ? s->m_pGr->m_hWnd : nullptr;
    const std::string path =
        ::sonar::view_host().SaveFileName(view, {"Save As", "txt", "", kPaletteFilter, s->m_strDirectory, true});
    if (path.empty()) return;
    ::SaveCustomPalette(path);
}

void CDisplayPage::OnOrigin(int index) {
    CSonar* s = GetSonar();
    // The clicked id is used instead of m_nOrigin; take() is called for its check of the grid size
    // and to keep the members in step. Ids outside the nine buttons are ignored.
    if (!s || !take() || index < 0 || index > 8) return;
    s->SetOrigin(static_cast<uint8_t>(index));
}

void CDisplayPage::OnZoom() {
    CSonar* s = GetSonar();
    if (!s || !take()) return;
    // Sends the state of the box, already toggled by the click, where the popup menu command flips
    // the view's own state.
    s->SetZoom(m_bZoom);
}

void CDisplayPage::OnGrid() {
    CSonar* s = GetSonar();
    if (!s || !take()) return;
    s->SetGrid(m_bGrid);
}

void CDisplayPage::OnGridSize() {
    CSonar* s = GetSonar();
    if (!s || !take()) return;
    // The cast loses nothing, since take() has limited the size to 0 to 65535.
    s->SetGridSize(static_cast<uint16_t>(m_nGridSize));
}

void CDisplayPage::OnAudio() {
    CSonar* s = GetSonar();
    if (!s || !take()) return;
    s->SetSound(m_bAudio);
}

// Does not call take(), so a refused grid size does not stop this switch.
void CDisplayPage::OnSimulate() {
    CSonar* s = GetSonar();
    if (!s) return;
    // The head configuration's switch, flipped directly: no head command goes out.
    s->m_pCfg->m_bSimulate = s->m_pCfg->m_bSimulate ? 0 : 1;
    // The box is set from the configuration and not left as clicked, so the two agree even if they
    // differed before.
    m_chSimulate->setChecked(s->m_pCfg->m_bSimulate != 0);
}

}  // namespace orvek::sonar
