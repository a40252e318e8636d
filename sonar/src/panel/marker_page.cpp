// The "Markers" page: the markers of the current view and their settings.
#include "marker_page.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHBoxLayout>

#include <algorithm>
#include <cstdio>

#include "../control_panel.hpp"
#include "framework/data_exchange.hpp"
#include "sensor/annot_dlg.hpp"
#include "sensor/panel_base.hpp"
#include "sonar/marker.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/sonar_services.hpp"
#include "surface_page.hpp"

namespace orvek::sonar {

using orvek::sensor::CAnnotDlg;
using orvek::sensor::FromLatin1;

namespace {
// Handed to the page record, which Record() creates with version 1.
constexpr const char* kPageVersionError =
    "Invalid or unsupported file version. Cannot read SONAR marker dialog configuration.";
// The position in this table is the marker's m_nSymbol and also the index in the symbol list, so
// reordering it would change the symbol that a stored number stands for.
constexpr const char* kSymbols[5] = {"Circle", "Square", "Triangle", "Diamond", "Label"};

// The format must take exactly one double.
std::string printf_text(const char* format, double v) { return orvek::framework::FormatNumber(format, v); }
/// The framework's text of a double in an edit field (15 significant digits).
std::string field_text(double v) { return printf_text("%.15g", v); }
/// The readouts, as the targets view shows them: ranges and bearings to the millimetre and the
/// thousandth of a degree, latitude, longitude and depth to seven decimals.
std::string readout_text(double v) { return printf_text("%.3f", v); }
std::string position_text(double v) { return printf_text("%.7f", v); }
const char* enabled_text(int on) { return on ? "Enabled" : "Disabled"; }

// Picks the setter by the widget's real type: check boxes and push buttons both go through the
// button branch, and a null or other widget is left alone. The text is taken as Latin-1, so "\xB0"
// becomes a degree sign. Setting an edit field fires its textChanged signal, so callers raise
// m_nUpdating first when that field has a handler.
void set_text(QWidget* w, const std::string& text) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(FromLatin1(text));
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(FromLatin1(text));
    else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(FromLatin1(text));
}
}  // namespace

// --- Controls ----------------------------------------------------------------------------------------
CMarkerPage::CMarkerPage() : CSonarPage("Markers") {
    // Builds both views and the position group in one grid. Each control is registered under a
    // number, and the rest of the page reaches it only through that number with Item or ItemAs, so
    // a number used by a handler or in apply_view must be registered here.
    auto* grid = new QGridLayout(this);
    auto label = [&](int id, const char* text, int row, int col) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        add(id, l);
        grid->addWidget(l, row, col);
        return l;
    };
    auto edit = [&](int id, int row, int col, bool readOnly) {
        auto* e = new QLineEdit(this);
        e->setReadOnly(readOnly);
        add(id, e);
        grid->addWidget(e, row, col);
        return e;
    };
    auto check = [&](int id, const char* text, int row, int col) {
        auto* c = new QCheckBox(QString::fromLatin1(text), this);
        add(id, c);
        grid->addWidget(c, row, col);
        return c;
    };
    // A number edit with its spin's arrows attached at its right, in one cell of the grid.
    auto spin_edit = [&](int editId, int spinId, int row, int col) {
        auto* cell = new QWidget(this);
        auto* box = new QHBoxLayout(cell);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        auto* e = new QLineEdit(cell);
        auto* s = new CSpinButtonCtrl(e, cell);
        box->addWidget(e, 1);
        box->addWidget(s);
        add(editId, e);
        add(spinId, s);
        grid->addWidget(cell, row, col);
        // The cells are remembered because hiding the edit and its spin would leave their
        // container in the layout; apply_view shows and hides the containers as well.
        m_spinCells.push_back(cell);
        return s;
    };

    // Always shown: the list, Add, Del and the view switch.
    auto* list = new QComboBox(this);
    add(1038, list);
    grid->addWidget(list, 0, 0);
    auto* addButton = new QPushButton("Add", this);
    add(1036, addButton);
    grid->addWidget(addButton, 0, 1);
    auto* delButton = new QPushButton("Del", this);
    add(1037, delButton);
    grid->addWidget(delButton, 0, 2);
    auto* switchButton = new QPushButton("Target Tracking >>", this);
    add(1020, switchButton);
    grid->addWidget(switchButton, 0, 3);

    // Markers view.
    label(1021, " Display Symbol:", 1, 0);
    auto* symbol = new QComboBox(this);
    for (const char* s : kSymbols) symbol->addItem(s);
    // A filled combo box selects its first entry by itself. With -1 it shows no symbol until a
    // marker is loaded.
    symbol->setCurrentIndex(-1);
    add(1039, symbol);
    grid->addWidget(symbol, 1, 1);
    label(1022, " Display Label:", 2, 0);
    edit(1040, 2, 1, false);
    label(1023, " Line to Cursor:", 3, 0);
    check(1041, "Disabled", 3, 1);
    check(1065, "Origin->Marker:", 4, 0);
    // Range on the left and bearing on the right; the row for the cursor below is laid out the
    // same way. These fields are read-only, and only write_controls and show_readouts fill them.
    edit(1042, 4, 1, true);
    edit(1043, 4, 2, true);
    check(1066, "Marker->Cursor:", 5, 0);
    edit(1044, 5, 1, true);
    edit(1045, 5, 2, true);
    check(1067, "Marker->Marker:", 6, 0);
    // Left empty here, since its entries are the view's markers, which RebuildMarkerList fills in.
    auto* linked = new QComboBox(this);
    add(1046, linked);
    grid->addWidget(linked, 6, 1);

    // Targets view: in the markers view's place (one view shows at a time).
    label(1024, " Target Tracking:", 1, 0);
    // Rows 1 to 7 are shared with the markers view above, so both views must never be visible
    // together; apply_view sees to that.
    check(1047, "Disabled", 1, 1);
    label(1013, "Target Size (m):", 2, 0);
    // The size's spin has no buddy number: each click adds a tenth of its steps to the size.
    spin_edit(1048, 1015, 2, 1)->SetStepHandler([this](int steps) { OnSizeSpin(steps); });
    label(1019, "Target Speed (m/s):", 3, 0);
    spin_edit(1051, 1018, 3, 1);
    label(1025, " QC Filter (1-100):", 4, 0);
    spin_edit(1050, 1017, 4, 1);
    label(1026, " Image Threshold(1-10):", 5, 0);
    spin_edit(1049, 1016, 5, 1);
    label(1027, " Auto-Align Scan Sector:", 6, 0);
    check(1052, "Disabled", 6, 1);
    label(1028, " Update Filter Period:", 7, 0);
    spin_edit(1058, 1029, 7, 1);

    // The position group, hidden until the page first lays out its views.
    check(1070, "Latitude:", 8, 0);
    edit(1057, 8, 1, true);
    check(1071, "Longitude:", 9, 0);
    edit(1053, 9, 1, true);
    check(1072, "Depth:", 10, 0);
    edit(1054, 10, 1, true);
    for (int id : {1070, 1071, 1072, 1057, 1053, 1054}) Item(id)->setVisible(false);

    // Handlers.
    connect(list, qOverload<int>(&QComboBox::activated), this, [this] { OnSelectMarker(); });
    connect(addButton, &QPushButton::clicked, this, [this] { NewMarker(); });
    connect(delButton, &QPushButton::clicked, this, [this] { DeleteMarker(); });
    connect(switchButton, &QPushButton::clicked, this, [this] { OnSwitchView(); });
    connect(symbol, qOverload<int>(&QComboBox::activated), this, [this] { OnSymbol(); });
    // textChanged, in contrast, also fires when the page itself writes the field. Without the
    // m_nUpdating test, loading a marker would write half-loaded values back into it.
    connect(ItemAs<QLineEdit>(1040), &QLineEdit::textChanged, this, [this] {
        if (!m_nUpdating) OnLabelChange();
    });
    connect(ItemAs<QCheckBox>(1041), &QCheckBox::clicked, this, [this] { OnLineToCursor(); });
    for (int id : {1065, 1066, 1067})
        connect(ItemAs<QCheckBox>(id), &QCheckBox::clicked, this, [this] { OnInfoCheck(); });
    connect(linked, qOverload<int>(&QComboBox::activated), this, [this] { OnLinkedMarker(); });
    connect(ItemAs<QCheckBox>(1047), &QCheckBox::clicked, this, [this] { OnTrackingOptions(); });
    // Clearing the size before typing a new one is not taken as a change, so the marker keeps its
    // size while the field is empty.
    connect(ItemAs<QLineEdit>(1048), &QLineEdit::textChanged, this, [this] {
        if (!m_nUpdating && !ItemAs<QLineEdit>(1048)->text().isEmpty()) OnTrackingOptions();
    });
    connect(ItemAs<QLineEdit>(1058), &QLineEdit::textChanged, this, [this] {
        if (!m_nUpdating && !ItemAs<QLineEdit>(1048)->text().isEmpty()) OnTrackingOptions();
    });
    connect(ItemAs<QLineEdit>(1050), &QLineEdit::textChanged, this, [this] {
        if (!m_nUpdating) OnQcFilter();
    });
    connect(ItemAs<QLineEdit>(1049), &QLineEdit::textChanged, this, [this] {
        if (!m_nUpdating) OnThreshold();
    });
    connect(ItemAs<QLineEdit>(1051), &QLineEdit::textChanged, this, [this] {
        if (!m_nUpdating) OnSpeed();
    });
    connect(ItemAs<QCheckBox>(1052), &QCheckBox::clicked, this, [this] { OnFollowSector(); });
    for (int which = 0; which < 3; ++which)
        connect(ItemAs<QCheckBox>(1070 + which), &QCheckBox::clicked, this, [this, which] { OnPositionWindow(which); });
}

// The tracker's callback captures this page, so it is taken off the current sonar's tracker before
// the page goes; otherwise the next published target would call into a destroyed object. The
// windows are held by QPointer: one that its parent has already destroyed reads as null, and
// deleting null does nothing.
CMarkerPage::~CMarkerPage() {
    if (GetSonar() && GetSonar()->m_Tracker.m_onTargetPosition) GetSonar()->m_Tracker.m_onTargetPosition = nullptr;
    delete m_pLatitudeWnd;
    delete m_pLongitudeWnd;
    delete m_pDepthWnd;
}

// Answers null for a number that was never registered. Most callers use the result without a test,
// so they may only ask for numbers the constructor adds.
QWidget* CMarkerPage::Item(int id) const {
    const auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

// --- Data exchange -----------------------------------------------------------------------------------
bool CMarkerPage::read_controls() {
    // Selections, label and check boxes go into the members at once, before the typed numbers are
    // tested. After a false answer these members are therefore new while the numeric ones are
    // still the old ones; the handlers then return without touching the marker.
    m_nSelection = ItemAs<QComboBox>(1038)->currentIndex();
    m_nSymbol = ItemAs<QComboBox>(1039)->currentIndex();
    m_strLabel = orvek::sensor::ToLatin1(ItemAs<QLineEdit>(1040)->text());
    m_bLineToCursor = ItemAs<QCheckBox>(1041)->isChecked() ? 1 : 0;
    m_bOriginInfo = ItemAs<QCheckBox>(1065)->isChecked() ? 1 : 0;
    m_bCursorInfo = ItemAs<QCheckBox>(1066)->isChecked() ? 1 : 0;
    m_bLinkedInfo = ItemAs<QCheckBox>(1067)->isChecked() ? 1 : 0;
    m_nLinkedMarker = ItemAs<QComboBox>(1046)->currentIndex();
    m_bTracking = ItemAs<QCheckBox>(1047)->isChecked() ? 1 : 0;
    m_bFollowSector = ItemAs<QCheckBox>(1052)->isChecked() ? 1 : 0;
    using orvek::framework::DDX_Int;
    using orvek::framework::DDX_Real;
    // The numbers are parsed into locals and copied only when all five are accepted, so one
    // unreadable field leaves the whole group unchanged. It also holds back every handler that
    // calls this function, not just the one for that field.
    double size = 0;
    int speed = 0, qc = 0, threshold = 0, smoothing = 0;
    if (!DDX_Real(ItemAs<QLineEdit>(1048), size) || !DDX_Int(ItemAs<QLineEdit>(1051), speed) ||
        !DDX_Int(ItemAs<QLineEdit>(1050), qc) || !DDX_Int(ItemAs<QLineEdit>(1049), threshold) ||
        !DDX_Int(ItemAs<QLineEdit>(1058), smoothing))
        return false;
    m_dTargetSize = size;
    m_nSpeed = speed;
    m_nQcFilter = qc;
    m_nThreshold = threshold;
    m_nSmoothing = smoothing;
    return true;
}

void CMarkerPage::write_controls() {
    // A counter rather than a flag, so that one guarded update may run inside another. While it is
    // above zero, the textChanged connections do not call their handlers.
    ++m_nUpdating;
    ItemAs<QComboBox>(1038)->setCurrentIndex(m_nSelection);
    ItemAs<QComboBox>(1039)->setCurrentIndex(m_nSymbol);
    set_text(Item(1040), m_strLabel);
    ItemAs<QCheckBox>(1041)->setChecked(m_bLineToCursor != 0);
    ItemAs<QCheckBox>(1065)->setChecked(m_bOriginInfo != 0);
    ItemAs<QCheckBox>(1066)->setChecked(m_bCursorInfo != 0);
    ItemAs<QCheckBox>(1067)->setChecked(m_bLinkedInfo != 0);
    set_text(Item(1042), readout_text(m_dRange));
    set_text(Item(1043), readout_text(m_dBearing));
    set_text(Item(1044), readout_text(m_dRangeToCursor));
    set_text(Item(1045), readout_text(m_dBearingToCursor));
    ItemAs<QComboBox>(1046)->setCurrentIndex(m_nLinkedMarker);
    ItemAs<QCheckBox>(1047)->setChecked(m_bTracking != 0);
    set_text(Item(1048), field_text(m_dTargetSize));
    set_text(Item(1051), std::to_string(m_nSpeed));
    set_text(Item(1050), std::to_string(m_nQcFilter));
    set_text(Item(1049), std::to_string(m_nThreshold));
    ItemAs<QCheckBox>(1052)->setChecked(m_bFollowSector != 0);
    set_text(Item(1058), std::to_string(m_nSmoothing));
    set_text(Item(1057), position_text(m_dLatitude));
    set_text(Item(1053), position_text(m_dLongitude));
    set_text(Item(1054), position_text(m_dDepth));
    --m_nUpdating;
}

// --- Operations --------------------------------------------------------------------------------------
CMarker* CMarkerPage::GetMarker(int index) const {
    CSonar* s = GetSonar();
    if (!s || !s->m_pGr) return nullptr;
    if (index == -1) index = ItemAs<QComboBox>(1038)->currentIndex();
    const auto& markers = s->m_pGr->m_arrMarkers;
    if (index < 0 || index >= static_cast<int>(markers.size())) return nullptr;
    return markers[static_cast<size_t>(index)];
}

// Copies the selected marker into the members and then into the controls. The list must already be
// filled and its selection set, because the marker is found through it.
void CMarkerPage::LoadMarker() {
    CSonar* s = GetSonar();
    if (!s) return;
    // A view without markers (a new document's) shows what a new marker would: never the values
    // of the marker the page showed last, another document's.
    const CMarker none;
    const CMarker* m = GetMarker();
    if (!m) {
        m = &none;
        // These three are not among the values copied below, so they are cleared here when there
        // is no marker; for a real marker show_readouts sets them.
        m_dLatitude = m_dLongitude = m_dDepth = 0;
    }
    // Markers keep size and speed in base units, and the page shows them multiplied by this
    // factor. With 3.28 a stored size of 2 is shown as 6.56; set_tracking_options and OnSpeed
    // divide by the same factor on the way back.
    const double factor = s->m_pCfg->m_dUnitFactor;
    m_nSelection = ItemAs<QComboBox>(1038)->currentIndex();
    m_nSymbol = m->m_nSymbol;
    m_strLabel = m->m_strLabel;
    m_bLineToCursor = m->m_bLineToCursor;
    m_dRange = m->m_dRange;
    m_dBearing = m->m_dBearing;
    m_dRangeToCursor = m->m_dRangeToCursor;
    m_dBearingToCursor = m->m_dBearingToCursor;
    m_bOriginInfo = m->m_bShowOriginInfo;
    m_bCursorInfo = m->m_bShowCursorInfo;
    m_bLinkedInfo = m->m_bShowLinkedInfo;
    m_bTracking = m->m_bTracking;
    m_dTargetSize = m->m_dTargetSize * factor;
    m_nQcFilter = m->m_nQcFilter;
    // The cast drops the fraction: a stored 10 with a factor of 3.28 gives 32.8 and is shown as
    // 32.
    m_nSpeed = static_cast<int>(m->m_nMaxSpeed * factor);
    // The threshold belongs to the tracker and not to the marker, so it is the same whichever
    // marker is selected.
    m_nThreshold = static_cast<int>(s->m_Tracker.m_nImageThreshold);
    m_bFollowSector = m->m_bFollowSector;
    set_text(Item(1052), enabled_text(m_bFollowSector));
    set_text(Item(1041), enabled_text(m_bLineToCursor));
    set_text(Item(1047), enabled_text(m_bTracking));
    write_controls();
}

// Refills both marker lists from the current view, restores the selections where they still exist,
// and reloads everything that depends on them. It runs when the page becomes active and after a
// deletion.
void CMarkerPage::RebuildMarkerList() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pGr) return;
    // The tracker shows each published target here.
    s->m_Tracker.m_onTargetPosition = [this](CMarker*) { ShowTargetPosition(); };
    // Setting the spin ranges and refilling the lists may change control values, and none of that
    // may reach the marker as if the user had typed it.
    ++m_nUpdating;
    ItemAs<CSpinButtonCtrl>(1015)->SetRange(0, 10000);
    ItemAs<CSpinButtonCtrl>(1029)->SetRange(1, 10);
    ItemAs<CSpinButtonCtrl>(1016)->SetRange(1, 10);
    ItemAs<CSpinButtonCtrl>(1017)->SetRange(1, 100);
    ItemAs<CSpinButtonCtrl>(1018)->SetRange(0, 30);
    auto* list = ItemAs<QComboBox>(1038);
    auto* linked = ItemAs<QComboBox>(1046);
    // Without a selection the first marker is chosen. The old indexes have to be read before
    // clear(), which resets them.
    const int remembered = std::max(list->currentIndex(), 0);
    const int linkedSelection = linked->currentIndex();
    list->clear();
    linked->clear();
    const int count = static_cast<int>(s->m_pGr->m_arrMarkers.size());
    for (int i = 1; i <= count; ++i) {
        // The entries are named by position, so after a deletion the list reads M1, M2 and so on
        // without gaps, whatever labels the markers carry.
        const QString name = QString("M%1").arg(i);
        list->addItem(name);
        linked->addItem(name);
    }
    // An index that no longer exists becomes -1. Deleting the last of three markers leaves index 2
    // with a count of 2, so nothing is selected afterwards; deleting the first keeps index 0,
    // which is now the former second marker.
    list->setCurrentIndex(remembered < count ? remembered : -1);
    linked->setCurrentIndex(linkedSelection < count ? linkedSelection : -1);
    // LoadMarker does not set this member, yet its write_controls puts it back into the linked
    // list, so it has to match the restored selection first.
    m_nLinkedMarker = linked->currentIndex();
    --m_nUpdating;
    LoadMarker();
    const std::string& units = s->m_pCfg->m_strUnits;
    set_text(Item(1013), "Target Size (" + units + "):");
    set_text(Item(1019), "Target Speed (" + units + "/s):");
    apply_view();
    refresh_position_windows();
}

// Shows the controls of view 0 (markers) or view 1 (targets) and hides the others. A control added
// to either view must also be entered in its table here, or it stays visible in both.
void CMarkerPage::apply_view() {
    static const int kMarkersView[] = {1039, 1040, 1041, 1042, 1043, 1044, 1045,
                                       1046, 1065, 1066, 1067, 1021, 1022, 1023};
    static const int kTargetsView[] = {1047, 1048, 1049, 1050, 1051, 1052, 1058, 1015, 1016, 1017,
                                       1018, 1029, 1013, 1019, 1024, 1025, 1026, 1027, 1028};
    for (int id : kMarkersView) Item(id)->setVisible(m_nView == 0);
    for (int id : kTargetsView) Item(id)->setVisible(m_nView == 1);
    for (QWidget* cell : m_spinCells) cell->setVisible(m_nView == 1);
    set_text(Item(1020), m_nView == 0 ? "Targets >>" : "<< Markers");
    // The position group belongs to both views. The constructor hides it, and the first pass
    // through here shows it for good.
    if (!m_bLaidOut) {
        for (int id : {1070, 1071, 1072, 1057, 1053, 1054}) Item(id)->setVisible(true);
        m_bLaidOut = true;
    }
}

void CMarkerPage::NewMarker() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pGr) return;
    CSonarGr* gr = s->m_pGr;
    // The view's array holds the only lasting pointer to the new marker; DeleteMarker is where
    // this page deletes it again.
    auto* m = new CMarker(gr->m_hWnd);
    gr->m_arrMarkers.push_back(m);
    char label[32];
    // Numbered after the marker has been added, so the first one is M1 and the third M3, matching
    // the list entries made below.
    std::snprintf(label, sizeof label, "M%d", static_cast<int>(gr->m_arrMarkers.size()));
    m->m_strLabel = label;
    gr->DrawMarker(m);  // at range 0 and bearing 0 until it is moved
    ++m_nUpdating;
    ItemAs<QComboBox>(1038)->addItem(label);
    ItemAs<QComboBox>(1046)->addItem(label);
    auto* list = ItemAs<QComboBox>(1038);
    // Selecting the new entry under the guard and loading it afterwards makes the page show the
    // new marker at once.
    list->setCurrentIndex(list->findText(label));
    --m_nUpdating;
    LoadMarker();
}

// Deletes the selected marker. The steps go from the outside in: tracking ends, the array and the
// links are corrected, the drawing is removed, and only then is the object freed. A marker that
// was found implies a view, so the view pointer is not tested again.
void CMarkerPage::DeleteMarker() {
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    if (!s || !m) return;
    CSonarGr* gr = s->m_pGr;
    // Must come first, while the marker is still whole and the tracker can withdraw it.
    s->m_Tracker.TrackMarker(m, 0);
    auto& v = gr->m_arrMarkers;
    // The position is needed twice, for the removal and for the links, and cannot be found once
    // the marker has left the array.
    const int index = static_cast<int>(std::find(v.begin(), v.end(), m) - v.begin());
    v.erase(v.begin() + index);
    // A marker measured to the deleted one measures to nothing; links behind it follow the renumbering.
    for (CMarker* o : v) {
        if (o->m_nLinkedMarker == index) {
            o->m_nLinkedMarker = -1;
            o->m_strLinkedMarker.clear();
        } else if (o->m_nLinkedMarker > index) {
            --o->m_nLinkedMarker;
        }
    }
    gr->EraseMarker(m);
    // The sonar may still point at this marker; clearing that before the delete keeps it from
    // pointing at freed memory.
    if (s->m_pMarker == m) s->m_pMarker = nullptr;
    delete m;
    RebuildMarkerList();
}

// Changing the selection from code sends no activated signal, so the marker has to be loaded
// explicitly.
void CMarkerPage::SelectMarker(int index) {
    ++m_nUpdating;
    ItemAs<QComboBox>(1038)->setCurrentIndex(index);
    --m_nUpdating;
    LoadMarker();
}

void CMarkerPage::DeleteAllMarkers() {
    // The count is taken once, because the list shrinks with each deletion.
    const int n = ItemAs<QComboBox>(1038)->count();
    for (int i = 0; i < n; ++i) {
        // DeleteMarker works on the selected marker and may leave nothing selected, so the first
        // one is selected again for every round.
        SelectMarker(0);
        DeleteMarker();
    }
}

// Writes only the read-only fields instead of calling write_controls, so a number the user is just
// typing elsewhere on the page is not overwritten when a target or the cursor moves.
void CMarkerPage::show_readouts(const CMarker& m) {
    m_dRange = m.m_dRange;
    m_dBearing = m.m_dBearing;
    m_dRangeToCursor = m.m_dRangeToCursor;
    m_dBearingToCursor = m.m_dBearingToCursor;
    m_dLatitude = m.m_dTargetLat;
    m_dLongitude = m.m_dTargetLon;
    // Height counts upwards and depth downwards, hence the sign: a height of -25 is shown as a
    // depth of 25.
    m_dDepth = -m.m_dTargetHeight;
    ++m_nUpdating;
    set_text(Item(1042), readout_text(m_dRange));
    set_text(Item(1043), readout_text(m_dBearing));
    set_text(Item(1044), readout_text(m_dRangeToCursor));
    set_text(Item(1045), readout_text(m_dBearingToCursor));
    set_text(Item(1057), position_text(m_dLatitude));
    set_text(Item(1053), position_text(m_dLongitude));
    set_text(Item(1054), position_text(m_dDepth));
    --m_nUpdating;
}

// Called by the tracker for each published target. It does not ask which marker that was, but
// shows the selected one again, in the fields and in the open floating windows.
void CMarkerPage::ShowTargetPosition() {
    CMarker* m = GetMarker();
    if (!m) return;
    show_readouts(*m);
    refresh_position_windows();
}

// The cursor readouts take the targets view's formats too (not the 15 digits of a plain field).
void CMarkerPage::ShowCursorReadouts() {
    if (CMarker* m = GetMarker()) show_readouts(*m);
}

// --- Floating position windows -----------------------------------------------------------------------
QPointer<CAnnotDlg>& CMarkerPage::position_slot(int which) {
    // Returned by reference so that callers can fill or empty the slot itself. Any number other
    // than 0 and 1 means the depth window.
    return which == 0 ? m_pLatitudeWnd : which == 1 ? m_pLongitudeWnd : m_pDepthWnd;
}

// Does nothing for a closed window, so the windows can be refreshed without first asking which are
// open.
void CMarkerPage::fill_position_window(int which) {
    CAnnotDlg* w = position_slot(which);
    if (!w) return;
    // The width of 7 is only a minimum, and the precision is the default six decimals: 1.5 is
    // shown as 1.500000, while the edit field on the page has seven.
    if (which == 0) w->UpdateLabel("Lat(\xB0):", printf_text("%7f", m_dLatitude));
    else if (which == 1) w->UpdateLabel("Lon(\xB0):", printf_text("%7f", m_dLongitude));
    else {
        const std::string units = GetSonar() ? GetSonar()->m_pCfg->m_strUnits : std::string("m");
        w->UpdateLabel("Depth(" + units + "):", printf_text("%7f", m_dDepth));
    }
}

void CMarkerPage::refresh_position_windows() {
    for (int which = 0; which < 3; ++which) fill_position_window(which);
}

// Toggles one window: an open one is destroyed, a closed one is created over the current view.
// Callers that want a definite state must look at the slot first, as CloseAdjusters and the page
// record do.
void CMarkerPage::OnPositionWindow(int which) {
    QPointer<CAnnotDlg>& slot = position_slot(which);
    if (slot) {
        delete slot;
        slot = nullptr;
    } else if (QWidget* view = ViewWindow()) {
        slot = new CAnnotDlg(view, CAnnotDlg::kValue, Item(which == 0 ? 1057 : which == 1 ? 1053 : 1054));
        slot->show();
        // A new window starts without the value, so it is filled here instead of waiting for the
        // next target.
        fill_position_window(which);
    }
    // The box follows the window and not the click: without a view none can be opened, and the box
    // is cleared again. It also keeps the box right when the call comes from the page record.
    ItemAs<QCheckBox>(1070 + which)->setChecked(slot != nullptr);
}

void CMarkerPage::CloseAdjusters() {
    for (int which = 0; which < 3; ++which) {
        // Only open windows are passed on, since the toggle would open a closed one.
        if (position_slot(which)) OnPositionWindow(which);
    }
    CSonarPage::CloseAdjusters();
}

// Built on first use and kept by the page, so the lambdas below may hold this. The windows are
// entered in the order latitude, longitude, depth.
CPageRecord& CMarkerPage::Record() {
    if (m_record) return *m_record;
    m_record = std::make_unique<CPageRecord>(1, kPageVersionError);
    for (int which = 0; which < 3; ++which) {
        CPageRecord::Adjuster a;
        a.isOpen = [this, which] { return position_slot(which) != nullptr; };
        a.open = [this, which] {
            // The test is needed because a second call of the toggle would close a window that is
            // already open.
            if (!position_slot(which)) OnPositionWindow(which);
        };
        a.serialize = [this, which](orvek::framework::CArchive& ar) {
            // The window reads or writes its own record. When storing with no window open, nothing
            // is written and the answer is true.
            if (CAnnotDlg* w = position_slot(which)) return w->Serialize(ar);
            // No view to open the window on: the place is read past so the rest stays readable.
            return ar.IsStoring() || orvek::sensor::SkipPanelRecord(ar, orvek::sensor::kAnnotVersionError);
        };
        m_record->AddAdjuster(std::move(a));
    }
    return *m_record;
}

void CMarkerPage::Serialize(orvek::framework::CArchive& ar) { Record().Serialize(ar); }

// The sonar or its view may have changed while another page was in front, so the lists are rebuilt
// before the base class goes on.
bool CMarkerPage::OnSetActive() {
    RebuildMarkerList();
    return CSonarPage::OnSetActive();
}

// --- Control handlers --------------------------------------------------------------------------------
void CMarkerPage::OnSelectMarker() {
    if (m_nUpdating) return;
    LoadMarker();
}

// The pattern of the handlers that change how a marker looks: leave if the page is updating itself
// or a typed number is refused, erase the marker while it still has its old look, change it, then
// draw it again.
void CMarkerPage::OnSymbol() {
    if (m_nUpdating || !read_controls()) return;
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    // The symbol list may have nothing selected, and -1 must not be stored as a symbol.
    if (!s || !m || m_nSymbol < 0) return;
    s->m_pGr->EraseMarker(m);
    m->m_nSymbol = m_nSymbol;
    s->m_pGr->DrawMarker(m);
}

// Runs for every character typed, so the marker is redrawn under each intermediate label.
void CMarkerPage::OnLabelChange() {
    if (m_nUpdating || !read_controls()) return;
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    if (!s || !m) return;
    // A tracked marker is withdrawn and published again, so its broker names follow the label.
    const bool tracked = m->m_bTracking != 0;
    if (tracked) s->m_Tracker.TrackMarker(m, 0);
    s->m_pGr->EraseMarker(m);
    m->m_strLabel = m_strLabel;
    s->m_pGr->DrawMarker(m);
    if (tracked) s->m_Tracker.TrackMarker(m, 1);
}

// Switching the line on only stores the flag and changes the text; nothing is drawn here. Only
// switching it off needs work on the view.
void CMarkerPage::OnLineToCursor() {
    if (m_nUpdating || !read_controls()) return;
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    if (!s || !m) return;
    m->m_bLineToCursor = m_bLineToCursor;
    if (!m_bLineToCursor) {
        // Erasing removes the line; drawing puts the symbol back alone.
        s->m_pGr->EraseMarker(m);
        s->m_pGr->DrawMarker(m);
    }
    set_text(Item(1041), enabled_text(m_bLineToCursor));
}

// Shared by the three information boxes: all three flags are stored whichever one was clicked.
void CMarkerPage::OnInfoCheck() {
    if (m_nUpdating || !read_controls()) return;
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    if (!s || !m) return;
    s->m_pGr->EraseMarker(m);
    m->m_strLabel = m_strLabel;
    m->m_bShowOriginInfo = m_bOriginInfo;
    m->m_bShowCursorInfo = m_bCursorInfo;
    m->m_bShowLinkedInfo = m_bLinkedInfo;
    s->m_pGr->DrawMarker(m);  // shows or hides the windows
}

void CMarkerPage::OnLinkedMarker() {
    if (m_nUpdating || !read_controls()) return;
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    CMarker* other = GetMarker(m_nLinkedMarker);
    // The separate test for a negative index is needed because GetMarker(-1) means the selected
    // marker, so no choice in the linked list would otherwise link the marker to itself.
    if (!s || !m || m_nLinkedMarker < 0 || !other) return;
    s->m_pGr->EraseMarker(m);
    // Position and label are kept together; DeleteMarker clears both when the linked marker goes,
    // and moves only the position when an earlier one is deleted.
    m->m_nLinkedMarker = m_nLinkedMarker;
    m->m_strLinkedMarker = other->m_strLabel;
    s->m_pGr->DrawMarker(m);
}

void CMarkerPage::OnTrackingOptions() {
    if (m_nUpdating || !read_controls()) return;
    set_tracking_options();
}

// Reading the controls first makes a freshly typed size the starting point: 2.0 and three steps
// give 2.3. The new text is written under the guard, so its textChanged handler stays quiet and
// the options are applied once, by the call at the end.
void CMarkerPage::OnSizeSpin(int steps) {
    if (m_nUpdating || !read_controls()) return;
    m_dTargetSize += 0.1 * steps;
    ++m_nUpdating;
    set_text(Item(1048), field_text(m_dTargetSize));
    --m_nUpdating;
    set_tracking_options();
}

// Applies the members to the selected marker and hands it to the tracker. It expects read_controls
// to have succeeded just before.
void CMarkerPage::set_tracking_options() {
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    if (!s || !m) return;
    // The factor is a divisor here, so a zero or negative one is replaced by 1 and the size is
    // stored as shown. With 3.28 a shown 6.56 is stored as 2.
    const double factor = s->m_pCfg->m_dUnitFactor > 0 ? s->m_pCfg->m_dUnitFactor : 1.0;
    s->m_pGr->EraseMarker(m);
    m->m_bTracking = m_bTracking;
    m->m_dTargetSize = m_dTargetSize / factor;
    m->m_nSmoothing = m_nSmoothing;
    s->m_pGr->DrawMarker(m);
    set_text(Item(1047), enabled_text(m_bTracking));
    // Tracking publishes its targets, so network mode 0 is changed to 1 before the tracker is
    // called. Switching tracking off does not change the mode back.
    if (m_bTracking && s->m_pCfg->m_nNetworkMode == 0) ::sonar::services().SetNetwork(*s, 1, "");
    // Called for every change of an option, not just for the check box, with the present state: 1
    // tracks the marker with its new settings, 0 ends its tracking.
    s->m_Tracker.TrackMarker(m, m_bTracking);
}

void CMarkerPage::OnQcFilter() {
    if (m_nUpdating || !read_controls()) return;
    if (CMarker* m = GetMarker(); m && GetSonar()) m->m_nQcFilter = m_nQcFilter;
}

void CMarkerPage::OnThreshold() {
    if (m_nUpdating || !read_controls()) return;
    // Applies to the tracker as a whole and needs no selected marker.
    if (CSonar* s = GetSonar()) s->m_Tracker.m_nImageThreshold = static_cast<uint32_t>(m_nThreshold);
}

void CMarkerPage::OnSpeed() {
    if (m_nUpdating || !read_controls()) return;
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    if (!s || !m) return;
    const double factor = s->m_pCfg->m_dUnitFactor > 0 ? s->m_pCfg->m_dUnitFactor : 1.0;
    // The marker keeps whole base units, so the fraction is lost: 30 with a factor of 3.28 is 9.1
    // and is stored as 9, which LoadMarker later shows as 29.
    m->m_nMaxSpeed = static_cast<int>(m_nSpeed / factor);
}

void CMarkerPage::OnFollowSector() {
    if (m_nUpdating || !read_controls()) return;
    CSonar* s = GetSonar();
    CMarker* m = GetMarker();
    if (!s || !m) return;
    // At most one marker of the view may steer the scan sector. The flag is cleared on all of them
    // first, and then the selected one gets the state of the box.
    for (CMarker* o : s->m_pGr->m_arrMarkers) o->m_bFollowSector = 0;
    m->m_bFollowSector = m_bFollowSector;
    m->m_bForceUpdate = 1;
    set_text(Item(1052), enabled_text(m_bFollowSector));
}

// Only the visibility changes; both views keep their values, so nothing has to be loaded again.
void CMarkerPage::OnSwitchView() {
    m_nView = m_nView ? 0 : 1;
    apply_view();
}

}  // namespace orvek::sonar
