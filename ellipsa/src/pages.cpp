// The spheroid, projection and transformation pages of the configuration sheet, and the zone dialog.
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "ellipsa/cfg_sheet.hpp"
#include "ellipsa/ctlaid.hpp"
#include "ellipsa/spheroid_table.hpp"
#include "framework/data_exchange.hpp"
#include "framework/message_box.hpp"

using namespace orvek::framework;
using orvek::ellipsa::kSpheroidRows;
using orvek::ellipsa::kUserDefined;
using orvek::ellipsa::SpheroidRow;
using orvek::ellipsa::SpheroidTable;

namespace {

// Latin-1 maps each byte to one character and back, so a sign such as the degree sign survives the
// trip between std::string and QString.
QString L1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<int>(s.size())); }
std::string text8(const QLineEdit* e) { return e->text().toLatin1().toStdString(); }

/// value - fmod(value, step): the value cut (towards zero) to a multiple of step.
double cut(double v, double step) { return v - std::fmod(v, step); }

// The numeric id becomes the object name, by which a control can be looked up with findChild. A
// width of 0 sets no maximum.
QLineEdit* make_edit(QWidget* parent, int id, int width = 0) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    if (width) e->setMaximumWidth(width);
    return e;
}

// The parent matters: Qt makes radio buttons with the same parent exclude each other, so separate
// choices need separate parents.
QRadioButton* make_radio(QWidget* parent, int id, const QString& text) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(QString::number(id));
    return r;
}

// An id of 0 leaves the label without an object name.
QLabel* make_label(QWidget* parent, int id, const QString& text) {
    auto* l = new QLabel(text, parent);
    if (id) l->setObjectName(QString::number(id));
    return l;
}

/// A row of four edits (ids first .. first+3) under a label, placed in a grid at `row`.
CDmsRow make_row(QWidget* parent, QGridLayout* grid, int row, int labelId, const QString& label, int first) {
    // CDmsRow holds plain pointers and is returned by value; the widgets themselves belong to
    // parent. A first id of 1046 gives 1046 for degrees, 1047 for minutes, 1048 for seconds and
    // 1049 for the hemisphere.
    CDmsRow r;
    r.label = make_label(parent, labelId, label);
    r.deg = make_edit(parent, first, 50);
    r.min = make_edit(parent, first + 1, 40);
    r.sec = make_edit(parent, first + 2, 110);
    r.hem = make_edit(parent, first + 3, 30);
    r.hem->setMaxLength(1);
    grid->addWidget(r.label, row, 0);
    grid->addWidget(r.deg, row, 1);
    r.marks[0] = new QLabel(QStringLiteral("°"), parent);
    r.marks[1] = new QLabel(QStringLiteral("'"), parent);
    r.marks[2] = new QLabel(QStringLiteral("\""), parent);
    grid->addWidget(r.marks[0], row, 2);
    grid->addWidget(r.min, row, 3);
    grid->addWidget(r.marks[1], row, 4);
    grid->addWidget(r.sec, row, 5);
    grid->addWidget(r.marks[2], row, 6);
    grid->addWidget(r.hem, row, 7);
    return r;
}

void box(QWidget* parent, const char* text) { MessageBox(parent, text, "", MB_OK | MB_ICONEXCLAMATION); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Degrees, minutes, seconds rows

void CDmsRow::SetVisible(bool visible, bool withHemisphere) {
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(deg), static_cast<QWidget*>(min),
                       static_cast<QWidget*>(sec)})
        w->setVisible(visible);
    for (QLabel* m : marks) m->setVisible(visible);
    // The hemisphere can be hidden on its own. Its text stays in the edit, and Read still applies
    // it.
    hem->setVisible(visible && withHemisphere);
}

void CDmsRow::SetReadOnly(bool readOnly) {
    for (QLineEdit* e : {deg, min, sec, hem}) e->setReadOnly(readOnly);
}

// kind 1 is a latitude, kind 2 a longitude, and both fill the hemisphere edit. With kind 0 that
// edit is left alone and the sign is written with the degrees.
void CDmsRow::Show(double degrees, int kind, int decimals) {
    GeoDMS dms{};
    dms.cHemisphere = ' ';
    geoDegToDMS(&degrees, kind, &dms);
    // Cut, not rounded, so the seconds cannot come out as 60: with 4 decimals 59.99996 shows as
    // 59.9999, where rounding would give 60.0000.
    const double seconds = cut(dms.dSeconds, std::pow(10.0, -decimals));
    // Without a hemisphere the sign goes on the degrees, so a negative value reads back as it was.
    const bool minus = kind == 0 && degrees < 0;
    deg->setText((minus ? QStringLiteral("-") : QString()) + QString::number(dms.lDegrees));
    min->setText(QString::number(dms.lMinutes));
    sec->setText(L1(FormatFixed(seconds, decimals)));
    if (kind == 1 || kind == 2) hem->setText(QString(QChar::fromLatin1(dms.cHemisphere)));
}

// With messages the fields go through the DDX functions, for use when a page is read; without them
// they are only parsed, for use while the user is typing. degrees is assigned at the very end, so
// a failed read leaves the caller's value alone.
bool CDmsRow::Read(double& degrees, bool messages) const {
    int d = 0, m = 0;
    double s = 0;
    if (messages) {
        if (!DDX_Int(deg, d) || !DDX_Int(min, m) || !DDX_Real(sec, s)) return false;
    } else if (!ParseInt(text8(deg), d) || !ParseInt(text8(min), m) || !ParseReal(text8(sec), s)) {
        return false;
    }
    // The sign is taken from the text, because the parsed integer of "-0" has lost it. That way -0
    // degrees 30 minutes reads as -0.5 and not as 0.5.
    const bool minus = deg->text().trimmed().startsWith(QLatin1Char('-'));
    // The sign has to cover the minutes and seconds as well: -12 and 30 minutes is -(12 + 0.5) =
    // -12.5, whereas adding the minutes to -12 would give -11.5.
    double v = minus ? -(std::abs(d) + m / 60.0 + s / 3600.0) : d + m / 60.0 + s / 3600.0;
    const QString h = hem->text().trimmed().toUpper();
    // S or W negates in either letter case; other text counts as north or east. It acts on top of
    // a minus sign, so -12 with S reads as 12.
    if (h.startsWith(QLatin1Char('S')) || h.startsWith(QLatin1Char('W'))) v = -v;
    degrees = v;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Spheroid page

CSpheroidPage::CSpheroidPage(CGeodesy* working, CGeodesy* live)
    : CPropertyPage(QStringLiteral("Spheroid")), m_pWorking(working), m_pLive(live) {
    // The page edits the working geodesy and the rows of the spheroid table. The live geodesy is
    // written in OnApply alone, and may be null.
    setObjectName(QStringLiteral("134"));
    auto* top = new QVBoxLayout(this);
    m_List = new QTreeWidget(this);
    m_List->setObjectName(QStringLiteral("1069"));
    m_List->setColumnCount(2);
    m_List->setHeaderLabels({QStringLiteral("Spheroid"), QStringLiteral("Datum")});
    m_List->setRootIsDecorated(false);
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setMinimumHeight(160);
    top->addWidget(m_List, 1);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Semi Major Axis"), this), 0, 0);
    m_Axis = make_edit(this, 1031);
    grid->addWidget(m_Axis, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral(" m"), this), 0, 2);
    m_InvFlat = make_radio(this, 1033, QStringLiteral("Inverse Flattening"));
    m_Ecc2 = make_radio(this, 1034, QStringLiteral("Eccentricity ²"));
    m_InvFlat->setChecked(true);
    auto* forms = new QHBoxLayout;
    forms->addWidget(m_InvFlat);
    forms->addWidget(m_Ecc2);
    grid->addLayout(forms, 1, 0);
    m_Flattening = make_edit(this, 1035);
    grid->addWidget(m_Flattening, 1, 1);
    top->addLayout(grid);

    m_ShiftTitle = make_label(this, 1083, QStringLiteral("7 Parameter Shift: WGS84 -> "));
    top->addWidget(m_ShiftTitle);
    auto* shift = new QGridLayout;
    static const int kIds[7] = {1036, 1042, 1044, 1037, 1043, 1045, 1047};
    // The edits, and every array that serves them, keep this order: translations, rotations,
    // scale. CGeodesy::m_dShift starts with the rotations, so values are reordered whenever they
    // pass between the two.
    static const char* const kNames[7] = {"dX", "dY", "dZ", "rX", "rY", "rZ", "dS"};
    static const char* const kUnits[7] = {"m", "m", "m", "\"", "\"", "\"", "ppm"};
    for (int i = 0; i < 7; ++i) {
        m_Shift[i] = make_edit(this, kIds[i]);
        // Translations go in the left block, rotations in the right, and dS below the
        // translations: i = 4 gives row 1, column 3, and i = 6 gives row 3, column 0.
        const int r = i < 3 ? i : (i < 6 ? i - 3 : 3), c = i < 3 ? 0 : (i < 6 ? 3 : 0);
        shift->addWidget(new QLabel(QString::fromLatin1(kNames[i]), this), r, c);
        shift->addWidget(m_Shift[i], r, c + 1);
        shift->addWidget(new QLabel(QString::fromLatin1(kUnits[i]), this), r, c + 2);
    }
    top->addLayout(shift);
    top->addWidget(
        new QLabel(QStringLiteral("Note: Right-Handed coordinate system in use (i.e DMA convention)"), this));
    auto* group = new QGroupBox(QStringLiteral("Default Datum"), this);
    auto* gl = new QHBoxLayout(group);
    // These two have the group box as parent, which keeps their choice independent of the two
    // flattening buttons placed directly on the page.
    m_Wgs84 = make_radio(group, 1038, QStringLiteral("WGS 84"));
    m_Local = make_radio(group, 1039, QStringLiteral("Local"));
    gl->addWidget(m_Wgs84);
    gl->addWidget(m_Local);
    top->addWidget(group);

    // Reports a new current item, whether it was reached by key or by mouse. The clicked signal
    // below covers a click that leaves the current item as it was.
    connect(m_List, &QTreeWidget::currentItemChanged, this, [this] { OnItemChanged(); });
    connect(m_List, &QTreeWidget::clicked, this, [this] { OnListClicked(); });
    // clicked is sent for a user's action and not for setChecked, so setting a button from code
    // does not reach the handler.
    connect(m_InvFlat, &QRadioButton::clicked, this, [this] { OnFlatteningForm(); });
    connect(m_Ecc2, &QRadioButton::clicked, this, [this] { OnFlatteningForm(); });
    connect(m_Flattening, &QLineEdit::textChanged, this, [this] { OnFlatteningChanged(); });
    for (QLineEdit* e : {m_Axis, m_Shift[0], m_Shift[1], m_Shift[2], m_Shift[3], m_Shift[4], m_Shift[5], m_Shift[6]})
        connect(e, &QLineEdit::textChanged, this, [this] {
            // m_nShowing is above 0 while the page fills its own edits; those changes must not
            // mark it as modified.
            if (!m_nShowing) SetModified();
        });
    for (QRadioButton* r : {m_Wgs84, m_Local}) connect(r, &QRadioButton::clicked, this, [this] { SetModified(); });
}

// Runs once per page, from the first OnSetActive; a second run would append the rows again.
void CSpheroidPage::FillList() {
    const SpheroidRow* rows = SpheroidTable();
    const QFontMetrics fm(m_List->font());
    m_List->setColumnWidth(0, 3 * fm.horizontalAdvance(QStringLiteral("Spheroid")));
    m_List->setColumnWidth(1, 3 * fm.horizontalAdvance(QStringLiteral("Datum")));
    for (int i = 0; i < kSpheroidRows; ++i) {
        auto* item = new QTreeWidgetItem({L1(rows[i].spheroid), L1(rows[i].datum)});
        // The table index is kept with the item, because sorting moves the items and their
        // position in the list then says nothing about the row.
        item->setData(0, Qt::UserRole, i);
        m_List->addTopLevelItem(item);
    }
    m_List->setSortingEnabled(true);
    m_List->sortByColumn(0, Qt::AscendingOrder);
}

// Finds the table row for the working geodesy, brings that row up to date where it is
// user-defined, and makes it the current item. Spheroid and datum are treated apart, since a row
// can be user-defined in one and fixed in the other.
void CSpheroidPage::FindCurrentRow() {
    const CGeodesy& w = *m_pWorking;
    const std::string spheroid = RecordName(w.m_LocalSpheroid.name);
    int row = orvek::ellipsa::FindSpheroidRow(spheroid, w.m_strDatumName);
    SpheroidRow* rows = SpheroidTable();
    const bool none = row < 0;
    // A geodesy of no row of the table (a stored one, say) becomes the fully user-defined row; a
    // user-defined row takes the object's own values, so opening the sheet never loses them.
    if (none) row = kSpheroidRows - 1;
    SpheroidRow& r = rows[row];
    if (none || r.spheroid == kUserDefined) {
        r.a = w.m_LocalSpheroid.a;
        r.invF = 1.0 / w.m_LocalSpheroid.f;
    }
    if (none || r.datum == kUserDefined) {
        // Elements 0 to 2 of m_dShift are the rotations, 3 to 5 the translations and 6 the scale.
        r.rX = w.m_dShift[0];
        r.rY = w.m_dShift[1];
        r.rZ = w.m_dShift[2];
        r.dX = w.m_dShift[3];
        r.dY = w.m_dShift[4];
        r.dZ = w.m_dShift[5];
        r.dS = w.m_dShift[6];
    }
    m_nRow = row;
    // Keeps setCurrentItem from reaching SelectRow through OnItemChanged, which would mark the
    // page as modified merely for being opened.
    ++m_nShowing;
    for (int i = 0; i < m_List->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_List->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() != row) continue;
        m_List->setCurrentItem(item);
        item->setSelected(true);
        m_List->scrollToItem(item);
        break;
    }
    --m_nShowing;
}

// FindCurrentRow must come before ShowRow. ShowRow ends by writing the table row into the working
// geodesy, so a user-defined row that had not first taken over the object's values would overwrite
// them with its old ones.
bool CSpheroidPage::OnSetActive() {
    if (!m_bFilled) {
        FillList();
        m_bFilled = true;
    }
    FindCurrentRow();
    ShowRow(m_nRow);
    return true;
}

// Fills the edit from the table's inverse flattening and not from the text on screen, so switching
// between the two forms does not add up rounding.
void CSpheroidPage::ShowFlattening() {
    if (m_nRow < 0 || m_nRow >= kSpheroidRows) return;
    const SpheroidRow& r = SpheroidTable()[m_nRow];
    ++m_nShowing;
    if (m_Ecc2->isChecked()) {
        // The squared eccentricity is 2f - f * f. An inverse flattening of 298.257223563 gives f =
        // 0.00335281 and shows as about 0.00669438.
        const double f = 1.0 / r.invF;
        SetReal(m_Flattening, 2 * f - f * f);
    } else {
        SetReal(m_Flattening, r.invF);
    }
    --m_nShowing;
}

// Shows a row and also puts it into force: the closing ApplyRow configures the working geodesy
// from it. An index outside the table changes nothing.
void CSpheroidPage::ShowRow(int row) {
    if (row < 0 || row >= kSpheroidRows) return;
    m_nRow = row;
    const SpheroidRow& r = SpheroidTable()[row];
    // A counter and not a flag, because ShowFlattening raises and lowers it again inside this
    // block; a flag would be cleared too early.
    ++m_nShowing;
    SetReal(m_Axis, r.a);
    ShowFlattening();
    const double shift[7] = {r.dX, r.dY, r.dZ, r.rX, r.rY, r.rZ, r.dS};
    for (int i = 0; i < 7; ++i) SetReal(m_Shift[i], shift[i]);
    m_ShiftTitle->setText(QStringLiteral("7 Parameter Shift: WGS84 -> ") + L1(r.datum));
    m_Local->setText(L1(r.datum));
    m_Wgs84->setChecked(m_pWorking->m_nDefaultDatum == CGeodesy::kDatumWgs84);
    m_Local->setChecked(m_pWorking->m_nDefaultDatum != CGeodesy::kDatumWgs84);
    // The spheroid fields open only for a user-defined spheroid and the shift fields only for a
    // user-defined datum, so the built-in figures cannot be edited.
    const bool userSpheroid = r.spheroid == kUserDefined, userDatum = r.datum == kUserDefined;
    for (QWidget* w : {static_cast<QWidget*>(m_InvFlat), static_cast<QWidget*>(m_Ecc2),
                       static_cast<QWidget*>(m_Flattening), static_cast<QWidget*>(m_Axis)})
        w->setEnabled(userSpheroid);
    for (QLineEdit* e : m_Shift) e->setEnabled(userDatum);
    --m_nShowing;
    ApplyRow();
}

// Takes its figures from the table row, not from the edits, so StoreRow has to run first when the
// edits may have changed.
void CSpheroidPage::ApplyRow() {
    if (m_nRow < 0 || m_nRow >= kSpheroidRows) return;
    const SpheroidRow& r = SpheroidTable()[m_nRow];
    CGeodesy& w = *m_pWorking;
    // Derives the projection constants again for the new spheroid, while the projection's
    // parameters and its convergence convention stay as chosen.
    w.InitialiseSpheroid(r.spheroid, r.a, r.invF);
    w.m_strDatumName = r.datum.substr(0, 31);
    // Rotations first here, as m_dShift requires, unlike the array in ShowRow.
    const double shift[7] = {r.rX, r.rY, r.rZ, r.dX, r.dY, r.dZ, r.dS};
    for (int i = 0; i < 7; ++i) w.m_dShift[i] = shift[i];
    w.m_nDefaultDatum = m_Wgs84->isChecked() ? CGeodesy::kDatumWgs84 : CGeodesy::kDatumLocal;
}

// Spheroids a geodesy can work with (the ranges of the current geodesy build).
constexpr double kMinAxis = 6000000, kMaxAxis = 7000000, kMinInvF = 250, kMaxInvF = 500;

// Reads whichever form is selected and always delivers the inverse flattening. messages decides
// whether a refusal is shown; the result is false in either case.
bool CSpheroidPage::ReadFlattening(double& invF, bool messages) {
    double v;
    if (messages ? !DDX_Real(m_Flattening, v) : !ParseReal(text8(m_Flattening), v)) return false;
    const bool ecc = m_Ecc2->isChecked();
    // Solves 2f - f * f = v for the flattening, f = 1 - sqrt(1 - v). An entry of 0.00669438 gives
    // back about 298.257. An entry above 1 gives NaN and an entry of 0 gives infinity, and both
    // fail the range test below.
    invF = ecc ? 1.0 / (1.0 - std::sqrt(1.0 - v)) : v;
    if (invF >= kMinInvF && invF <= kMaxInvF) return true;
    if (messages) {
        if (ecc) {
            // The limits change places, because the largest inverse flattening has the smallest
            // eccentricity. 500 gives 0.003996 and 250 gives 0.007984, so the message names a
            // range in the form the user is typing.
            const double f1 = 1 / kMaxInvF, f2 = 1 / kMinInvF;
            DDV_MinMaxReal(m_Flattening, v, 2 * f1 - f1 * f1, 2 * f2 - f2 * f2);
        } else {
            DDV_MinMaxReal(m_Flattening, v, kMinInvF, kMaxInvF);
        }
    }
    return false;
}

// Reads all fields into locals and changes the row only when each of them is acceptable, so a
// refused entry cannot leave it half updated. With no row selected there is nothing to store,
// which counts as success.
bool CSpheroidPage::StoreRow() {
    if (m_nRow < 0 || m_nRow >= kSpheroidRows) return true;
    SpheroidRow& r = SpheroidTable()[m_nRow];
    const bool userSpheroid = r.spheroid == kUserDefined;
    double invF = r.invF, a = r.a, s[7];
    if (userSpheroid) {
        if (!ReadFlattening(invF, true)) return false;
        if (!DDX_Real(m_Axis, a) || !DDV_MinMaxReal(m_Axis, a, kMinAxis, kMaxAxis)) return false;
    }
    if (r.datum == kUserDefined) {
        for (int i = 0; i < 7; ++i)
            if (!DDX_Real(m_Shift[i], s[i])) return false;
    } else {
        // A built-in datum gets its own figures back, in the order of the edits, so the
        // assignments below serve both cases.
        const double own[7] = {r.dX, r.dY, r.dZ, r.rX, r.rY, r.rZ, r.dS};
        for (int i = 0; i < 7; ++i) s[i] = own[i];
    }
    r.invF = invF;
    r.a = a;
    r.dX = s[0];
    r.dY = s[1];
    r.dZ = s[2];
    r.rX = s[3];
    r.rY = s[4];
    r.rZ = s[5];
    r.dS = s[6];
    return true;
}

// Used for a choice made by the user, hence the SetModified at the end. The signal of
// setCurrentItem is held off, and ShowRow is called once, directly.
void CSpheroidPage::SelectRow(int row) {
    if (row < 0 || row >= kSpheroidRows) return;
    ++m_nShowing;
    for (int i = 0; i < m_List->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_List->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() == row) {
            m_List->setCurrentItem(item);
            break;
        }
    }
    --m_nShowing;
    ShowRow(row);
    SetModified();
}

void CSpheroidPage::OnItemChanged() {
    // Ignores changes that the page makes itself.
    if (m_nShowing) return;
    if (QTreeWidgetItem* item = m_List->currentItem()) SelectRow(item->data(0, Qt::UserRole).toInt());
}

void CSpheroidPage::OnListClicked() {
    const int index = GetClickedListItem(m_List);
    if (index < 0) return;
    QTreeWidgetItem* item = m_List->topLevelItem(index);
    if (!item) return;
    const int row = item->data(0, Qt::UserRole).toInt();
    // When a press on another item has already changed the current item, OnItemChanged has shown
    // the row, and this test keeps the click from doing it a second time.
    if (row != m_nRow) SelectRow(row);
}

// The number stays the same and only its form changes, so the page is not marked as modified.
void CSpheroidPage::OnFlatteningForm() { ShowFlattening(); }

void CSpheroidPage::OnFlatteningChanged() {
    if (m_nShowing) return;
    SetModified();
    if (m_nRow < 0 || m_nRow >= kSpheroidRows) return;
    // Typing 298.25 passes through 2 and 29, which lie below 250 and leave the row alone; 298 is
    // the first value to be stored.
    double invF;
    // Stored as it is typed, once it is a usable flattening; a value still being typed waits.
    if (ReadFlattening(invF, false)) SpheroidTable()[m_nRow].invF = invF;
}

// Returning false refuses to leave the page. ApplyRow runs only after a successful store, so the
// working geodesy never takes figures the checks turned down.
bool CSpheroidPage::OnKillActive() {
    if (!StoreRow()) return false;
    ApplyRow();
    return true;
}

bool CSpheroidPage::OnApply() {
    if (!OnKillActive()) return false;
    // The assignment locks both objects and copies the derived constants too, so the live geodesy
    // needs no initialising call afterwards.
    if (m_pLive) *m_pLive = *m_pWorking;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Zone dialog

CZoneDlg::CZoneDlg(QWidget* parent) : QDialog(parent) {
    // The dialog starts with neither zone nor hemisphere filled in; OnZone sets them before it is
    // run.
    setObjectName(QStringLiteral("129"));
    setWindowTitle(QStringLiteral("Enter Zone"));
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("UTM Zone"), this));
    m_Zone = make_edit(this, 1041);
    row->addWidget(m_Zone);
    top->addLayout(row);
    auto* group = new QGroupBox(QStringLiteral("Hemisphere"), this);
    auto* gl = new QHBoxLayout(group);
    m_Northern = make_radio(group, 1038, QStringLiteral("Northern"));
    m_Southern = make_radio(group, 1039, QStringLiteral("Southern"));
    gl->addWidget(m_Northern);
    gl->addWidget(m_Southern);
    top->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CZoneDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CZoneDlg::reject);
    top->addWidget(buttons);
}

// A zone that is not a whole number leaves the dialog open. The results are stored before
// QDialog::accept, since that call ends the dialog and the caller reads them next. The range is
// left to OnZone, which gives a zone outside 1 to 60 the central meridian 0.
void CZoneDlg::accept() {
    int zone;
    if (!DDX_Int(m_Zone, zone)) return;
    m_nZone = zone;
    m_bSouthern = m_Southern->isChecked();
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// Projection page

namespace {
// The position in the list plus 1 is the projection type, so the order has to match kDefaults and
// the switches over the type.
const char* const kProjectionList[8] = {"Transverse Mercator (UTM)",  "Lambert Conical 2 Parallel",
                                        "Lambert Conical 1 parallel", "Rectified Skew Orthomorphic",
                                        "New Zealand Map Grid",       "Mercator",
                                        "Stereographic (Dutch)",      "Stereographic"};
}

CProjectionPage::CProjectionPage(CGeodesy* working, CGeodesy* live)
    : CPropertyPage(QStringLiteral("Projection")), m_pWorking(working), m_pLive(live) {
    // The page edits the working geodesy through ReadPage and ShowPage; the live one is written in
    // OnApply and may be null.
    setObjectName(QStringLiteral("135"));
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    m_List = new QListWidget(this);
    m_List->setObjectName(QStringLiteral("1037"));
    m_List->setMinimumWidth(200);
    left->addWidget(m_List, 1);
    auto* units = new QGroupBox(this);
    auto* ul = new QHBoxLayout(units);
    m_Metres = make_radio(units, 1038, QStringLiteral("Metres"));
    m_Feet = make_radio(units, 1039, QStringLiteral("Feet"));
    m_Yards = make_radio(units, 1040, QStringLiteral("Yards"));
    ul->addWidget(m_Metres);
    ul->addWidget(m_Feet);
    ul->addWidget(m_Yards);
    left->addWidget(units);
    auto* conv = new QGroupBox(QStringLiteral("Convergence Application"), this);
    auto* cl = new QVBoxLayout(conv);
    m_European = make_radio(conv, 1042, QStringLiteral("European (standard)"));
    m_Australian = make_radio(conv, 1043, QStringLiteral("Australia/New Zealand"));
    cl->addWidget(m_European);
    cl->addWidget(m_Australian);
    left->addWidget(conv);
    top->addLayout(left);

    auto* right = new QGridLayout;
    right->addWidget(new QLabel(QStringLiteral("To Metres"), this), 0, 0);
    m_ToMetres = make_edit(this, 1041);
    right->addWidget(m_ToMetres, 0, 1, 1, 5);
    right->addWidget(new QLabel(QStringLiteral("False Easting"), this), 1, 0);
    m_FalseEasting = make_edit(this, 1044);
    right->addWidget(m_FalseEasting, 1, 1, 1, 5);
    m_EastingUnits = make_label(this, 1070, QStringLiteral("m"));
    right->addWidget(m_EastingUnits, 1, 6);
    right->addWidget(new QLabel(QStringLiteral("False Northing"), this), 2, 0);
    m_FalseNorthing = make_edit(this, 1045);
    right->addWidget(m_FalseNorthing, 2, 1, 1, 5);
    m_NorthingUnits = make_label(this, 1071, QStringLiteral("m"));
    right->addWidget(m_NorthingUnits, 2, 6);
    // Each row takes four consecutive ids from its first one: 1046 to 1049, 1050 to 1053, 1056 to
    // 1059 and 1060 to 1063. The scale edit and the zone button use 1054 and 1055 in between, so a
    // new control must stay clear of these ranges.
    m_LatOrigin = make_row(this, right, 3, 1064, QStringLiteral("Latitude Origin"), 1046);
    m_LonOrigin = make_row(this, right, 4, 1065, QStringLiteral("Longitude Origin"), 1050);
    m_Parallel1 = make_row(this, right, 5, 1066, QStringLiteral("Parallel 1"), 1056);
    m_Parallel2 = make_row(this, right, 6, 1067, QStringLiteral("Parallel 2"), 1060);
    m_ScaleLabel = make_label(this, 1068, QStringLiteral("Central Scale Factor"));
    right->addWidget(m_ScaleLabel, 7, 0);
    m_Scale = make_edit(this, 1054);
    right->addWidget(m_Scale, 7, 1, 1, 5);
    m_ZoneButton = new QPushButton(QStringLiteral("Zone..."), this);
    m_ZoneButton->setObjectName(QStringLiteral("1055"));
    m_ZoneButton->setAutoDefault(false);
    right->addWidget(m_ZoneButton, 8, 1, 1, 3);
    right->setRowStretch(9, 1);
    top->addLayout(right, 1);

    // Kept as a replaceable callable, so that the dialog can be filled in and answered without a
    // modal window. It returns true when the entry is to be used.
    RunZoneDialog = [](CZoneDlg& dlg) { return dlg.exec() == QDialog::Accepted; };

    // Fires for a programmed change of row as well, hence the test of m_nShowing. A row of -1
    // means that nothing is selected.
    connect(m_List, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_nShowing && row >= 0) ChooseProjection(row);
    });
    // The codes 1, 2 and 5 are those held in GeoProjection::units, which ShowPage and ReadPage use
    // too.
    connect(m_Metres, &QRadioButton::clicked, this, [this] { ChooseUnits(1); });
    connect(m_Feet, &QRadioButton::clicked, this, [this] { ChooseUnits(2); });
    connect(m_Yards, &QRadioButton::clicked, this, [this] { ChooseUnits(5); });
    connect(m_ZoneButton, &QPushButton::clicked, this, [this] { OnZone(); });
    // The choice is only marked here; ReadPage picks it up from the buttons.
    for (QRadioButton* r : {m_European, m_Australian})
        connect(r, &QRadioButton::clicked, this, [this] { SetModified(); });
    const CDmsRow* rows[4] = {&m_LatOrigin, &m_LonOrigin, &m_Parallel1, &m_Parallel2};
    std::vector<QLineEdit*> edits = {m_ToMetres, m_FalseEasting, m_FalseNorthing, m_Scale};
    for (const CDmsRow* r : rows) edits.insert(edits.end(), {r->deg, r->min, r->sec, r->hem});
    for (QLineEdit* e : edits)
        connect(e, &QLineEdit::textChanged, this, [this] {
            if (!m_nShowing) SetModified();
        });
}

bool CProjectionPage::OnSetActive() {
    if (!m_bFilled) {
        // Held up while the list is filled, so that a change of the current row cannot start
        // ChooseProjection.
        ++m_nShowing;
        for (const char* name : kProjectionList) m_List->addItem(QString::fromLatin1(name));
        --m_nShowing;
        m_bFilled = true;
    }
    ShowPage();
    return true;
}

// Fills the page from the working geodesy. It begins with the optional rows hidden, editable and
// under their usual labels, and each type then switches on what it uses; without that reset, the
// marks of the type shown before would remain.
void CProjectionPage::ShowPage() {
    CGeodesy& w = *m_pWorking;
    const GeoProjection p = w.m_Projection;
    ++m_nShowing;
    m_List->setCurrentRow(p.type - 1);
    for (CDmsRow* r : {&m_LatOrigin, &m_LonOrigin, &m_Parallel1, &m_Parallel2}) {
        r->SetVisible(false);
        r->SetReadOnly(false);
    }
    m_ScaleLabel->setVisible(false);
    m_Scale->setVisible(false);
    m_Scale->setReadOnly(false);
    m_ZoneButton->setVisible(false);
    m_LatOrigin.label->setText(QStringLiteral("Latitude Origin"));
    m_Parallel2.label->setText(QStringLiteral("Parallel 2"));
    // The rows are filled whether or not they will be visible, so none of them keeps the figures
    // of an earlier type.
    m_LatOrigin.Show(p.lat0, 1, 7);
    m_LonOrigin.Show(p.cm, 2, 7);
    m_Parallel1.Show(w.m_Lambert.P1, 1, 7);
    m_Parallel2.Show(w.m_Lambert.P2, 1, 7);
    SetReal(m_Scale, p.k0);
    auto origin = [this] {
        m_LatOrigin.SetVisible(true);
        m_LonOrigin.SetVisible(true);
    };
    auto scale = [this] {
        m_ScaleLabel->setVisible(true);
        m_Scale->setVisible(true);
    };
    switch (p.type) {
    case 1:
        origin();
        scale();
        m_ZoneButton->setVisible(true);
        break;
    case 2:
        origin();
        m_Parallel1.SetVisible(true);
        m_Parallel2.SetVisible(true);
        break;
    case 3:
    case 7:
    case 8:
        origin();
        scale();
        break;
    case 4:
        origin();
        scale();
        m_Parallel2.label->setText(QStringLiteral("Skew Azimuth"));
        // Shown as a latitude with its hemisphere edit hidden: the hidden N/S keeps the sign.
        m_Parallel2.Show(w.m_RSO.gamma0, 1, 7);
        m_Parallel2.SetVisible(true, false);
        break;
    // The origin of this grid is part of its definition, so it is shown but cannot be edited.
    case 5:
        origin();
        m_LatOrigin.SetReadOnly(true);
        m_LonOrigin.SetReadOnly(true);
        break;
    case 6:
        origin();
        // Type 6 keeps its latitude of true scale in lat0 and shows no scale factor, so the row is
        // given another label.
        m_LatOrigin.label->setText(QStringLiteral("Lat True Scale"));
        break;
    default: break;
    }
    SetReal(m_ToMetres, p.toMetres);
    m_European->setChecked(p.convergenceSign == 0);
    m_Australian->setChecked(p.convergenceSign != 0);
    // The object holds metres and the page shows the chosen unit: 500000 m with a factor of 0.3048
    // shows as about 1640419.947 ft.
    SetReal(m_FalseEasting, p.fe / p.toMetres);
    SetReal(m_FalseNorthing, p.fn / p.toMetres);
    // With a units code other than 1, 2 or 5, the labels and buttons stay as they are.
    const char* unit = nullptr;
    QRadioButton* radio = nullptr;
    switch (p.units) {
    case 1: unit = "m", radio = m_Metres; break;
    case 2: unit = "ft", radio = m_Feet; break;
    case 5: unit = "yd", radio = m_Yards; break;
    default: break;
    }
    if (unit) {
        m_EastingUnits->setText(QString::fromLatin1(unit));
        m_NorthingUnits->setText(QString::fromLatin1(unit));
        radio->setChecked(true);
    }
    --m_nShowing;
}

// Checks the fields that the current type shows and collects them in locals, so a bad entry
// returns before the working geodesy is touched. After storing, it derives the constants again.
// The result is also false when InitialiseLambert finds no parallels for type 3.
bool CProjectionPage::ReadPage() {
    CGeodesy& w = *m_pWorking;
    GeoProjection p = w.m_Projection;
    double p1 = w.m_Lambert.P1, p2 = w.m_Lambert.P2, skew = w.m_RSO.gamma0;
    // If none of the three buttons is checked, the units code stays as it was.
    if (m_Metres->isChecked()) p.units = 1;
    else if (m_Feet->isChecked()) p.units = 2;
    else if (m_Yards->isChecked()) p.units = 5;
    double toMetres, fe, fn;
    // A factor of 0 (or less) would divide the shown false easting and northing by zero.
    if (!DDX_Real(m_ToMetres, toMetres) || !DDV_MinMaxReal(m_ToMetres, toMetres, 1e-6, 1e6)) return false;
    if (!DDX_Real(m_FalseEasting, fe) || !DDX_Real(m_FalseNorthing, fn)) return false;
    p.toMetres = toMetres;
    p.convergenceSign = m_Australian->isChecked() ? 1 : 0;
    // Back to metres, the reverse of the division in ShowPage, so about 1640419.947 ft times
    // 0.3048 gives 500000 again.
    p.fe = fe * toMetres;
    p.fn = fn * toMetres;
    double lat0 = p.lat0, cm = p.cm, k0 = p.k0;
    // Reads into lat0 and cm by reference and stops at the first bad field, so at most one of the
    // two rows reports an error.
    auto read_origin = [&] { return m_LatOrigin.Read(lat0, true) && m_LonOrigin.Read(cm, true); };
    // Only the fields in use for the type are read. A hidden field keeps its stored value, and
    // text in it cannot block the page.
    switch (p.type) {
    case 2:
        if (!read_origin() || !m_Parallel1.Read(p1, true) || !m_Parallel2.Read(p2, true)) return false;
        if (p1 > 90) {
            box(this, "Parallel1 cannot be greater than 90\xB0.");
            return false;
        }
        if (p2 > 90) {
            box(this, "Parallel2 cannot be greater than 90\xB0.");
            return false;
        }
        break;
    case 4:
        // The Parallel 2 row holds the skew azimuth for this type, as set up in ShowPage. Its
        // hidden hemisphere letter still gives the sign.
        if (!m_Parallel2.Read(skew, true) || !DDX_Real(m_Scale, k0) || !read_origin()) return false;
        break;
    case 1:
    case 3:
    case 7:
    case 8:
        if (!DDX_Real(m_Scale, k0) || !read_origin()) return false;
        break;
    case 5:
    case 6:
        if (!read_origin()) return false;
        break;
    default: break;
    }
    p.lat0 = lat0;
    p.cm = cm;
    p.k0 = k0;
    {
        // One lock around the assignments keeps a conversion on another thread from meeting a
        // partly written set of parameters.
        std::lock_guard lock(w.Lock());
        w.m_Projection = p;
        w.m_Lambert.P1 = p1;
        w.m_Lambert.P2 = p2;
        w.m_RSO.gamma0 = skew;
    }
    // Both calls are needed. This one derives the constants for the type in use, and
    // InitialiseLambert then replaces P1 and P2 for type 3 by the pair that fits k0.
    w.InitialiseProjection();
    return w.InitialiseLambert() != 0;
}

// The page still shows the old type, so its entries must be acceptable before the type changes. If
// they are not, the list goes back to the old type, with m_nShowing raised so that this does not
// call the method again.
void CProjectionPage::ChooseProjection(int entry) {
    if (!ReadPage()) {
        ++m_nShowing;
        m_List->setCurrentRow(m_pWorking->m_Projection.type - 1);
        --m_nShowing;
        return;
    }
    SetModified();
    m_pWorking->m_Projection.type = entry + 1;
    // Replaces origin, false origin, scale, units and convergence sign by the defaults of the new
    // type. The constants follow when ReadPage next runs, on leaving or applying the page.
    m_pWorking->AssignDefaultProjection();
    ShowPage();
}

// ReadPage must run before the factor changes: it turns the shown false origin into metres with
// the old factor, and ShowPage then divides by the new one. Going from metres to feet, 500000
// stays 500000 m inside and shows as about 1640419.947.
void CProjectionPage::ChooseUnits(int code) {
    if (!ReadPage()) {
        // The button is already switched when this runs, so the page is shown again to bring back
        // the stored unit along with the other stored values.
        ShowPage();
        return;
    }
    GeoProjection& p = m_pWorking->m_Projection;
    p.units = code;
    p.toMetres = code == 2 ? 0.3048 : code == 5 ? 0.9144 : 1.0;
    ShowPage();
    SetModified();
}

void CProjectionPage::OnZone() {
    // The false northing as shown decides the hemisphere offered.
    double shownNorthing = 0;
    // Taken from the edit before ReadPage converts it, so the comparison with 10000000 below is
    // made in the unit on screen.
    const bool haveNorthing = ParseReal(text8(m_FalseNorthing), shownNorthing);
    if (!ReadPage()) return;
    const double cm = m_pWorking->m_Projection.cm;
    CZoneDlg dlg(this);
    // The zones are 6 degrees wide and zone 1 is centred on -177. A meridian of 117 gives (117 +
    // 183) / 6 = 50, and 114, which lies between two centres, gives 49.5 and is cut to 49. Outside
    // -177 to 177 the dialog starts with 0.
    dlg.m_nZone = (cm >= -177 && cm <= 177) ? static_cast<int>(std::trunc((cm + 183) / 6)) : 0;
    dlg.m_bSouthern = haveNorthing && shownNorthing == 10000000;
    dlg.m_Zone->setText(QString::number(dlg.m_nZone));
    dlg.m_Southern->setChecked(dlg.m_bSouthern);
    dlg.m_Northern->setChecked(!dlg.m_bSouthern);
    // A missing callable counts as a cancelled dialog. What ReadPage stored stays in either case.
    if (!RunZoneDialog || !RunZoneDialog(dlg)) return;
    GeoProjection& p = m_pWorking->m_Projection;
    // The reverse of the formula above: zone 50 gives 6 * 50 - 183 = 117. Other numbers give
    // meridian 0.
    p.cm = (dlg.m_nZone >= 1 && dlg.m_nZone <= 60) ? 6.0 * dlg.m_nZone - 183 : 0;
    // In metres, like every stored false northing; ShowPage converts it for display.
    p.fn = dlg.m_bSouthern ? 10000000 : 0;
    ShowPage();
    SetModified();
}

// A page with an unacceptable entry cannot be left, so the other pages find a working geodesy that
// matches what was shown here.
bool CProjectionPage::OnKillActive() { return ReadPage(); }

bool CProjectionPage::OnApply() {
    if (!ReadPage()) return false;
    if (m_pLive) *m_pLive = *m_pWorking;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Transformation page

CTransformPage::CTransformPage(CGeodesy* working)
    : CPropertyPage(QStringLiteral("Transformation")), m_pWorking(working) {
    // The page shows one point in three forms. An edit in one group recomputes the other two, and
    // nothing is written to the working geodesy.
    setObjectName(QStringLiteral("136"));
    auto* top = new QVBoxLayout(this);
    // Builds one geographic group and stores its controls in the members passed by reference. The
    // group box is the parent of the controls, and each row takes four ids from the one given.
    auto group = [this, top](const char* title, CDmsRow& lat, int latId, CDmsRow& lon, int lonId, QLineEdit*& height,
                             int heightId) {
        auto* g = new QGroupBox(QString::fromLatin1(title), this);
        auto* grid = new QGridLayout(g);
        lat = make_row(g, grid, 0, 0, QStringLiteral("Latitude"), latId);
        lon = make_row(g, grid, 1, 0, QStringLiteral("Longitude"), lonId);
        grid->addWidget(new QLabel(QStringLiteral("El. Height"), g), 2, 0);
        height = make_edit(g, heightId);
        grid->addWidget(height, 2, 1, 1, 5);
        grid->addWidget(new QLabel(QStringLiteral("m"), g), 2, 6);
        top->addWidget(g);
    };
    group("WGS84 Geographical", m_WgsLat, 1072, m_WgsLon, 1076, m_WgsHeight, 1054);
    group("Local Geographical", m_LocalLat, 1055, m_LocalLon, 1059, m_LocalHeight, 1063);
    auto* g = new QGroupBox(QStringLiteral("Local Grid"), this);
    auto* grid = new QGridLayout(g);
    grid->addWidget(new QLabel(QStringLiteral("Easting"), g), 0, 0);
    m_Easting = make_edit(g, 1064);
    grid->addWidget(m_Easting, 0, 1);
    m_EastingUnits = make_label(g, 1080, QStringLiteral(" m"));
    grid->addWidget(m_EastingUnits, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Northing"), g), 1, 0);
    m_Northing = make_edit(g, 1065);
    grid->addWidget(m_Northing, 1, 1);
    m_NorthingUnits = make_label(g, 1081, QStringLiteral(" m"));
    grid->addWidget(m_NorthingUnits, 1, 2);
    top->addWidget(g);
    top->addStretch(1);

    m_nBusy = 1;  // starting values, without recomputing
    for (CDmsRow* r : {&m_WgsLat, &m_LocalLat}) r->Show(0, 1, 4);
    for (CDmsRow* r : {&m_WgsLon, &m_LocalLon}) r->Show(0, 2, 4);
    for (QLineEdit* e : {m_WgsHeight, m_LocalHeight, m_Northing}) e->setText(QStringLiteral("0"));
    m_Easting->setText(QStringLiteral("500000"));
    m_nBusy = 0;

    // These values are passed on as the check argument of OnEdit, which tests for 1 and 2. The
    // hemisphere edits use kNone, as they hold a letter and no number.
    enum { kNone = 0, kInt = 1, kReal = 2 };
    auto rows = [this](CDmsRow& r, Source s) {
        Connect(r.deg, s, kInt);
        Connect(r.min, s, kInt);
        Connect(r.sec, s, kReal);
        Connect(r.hem, s, kNone);
    };
    rows(m_WgsLat, kWgs84);
    rows(m_WgsLon, kWgs84);
    Connect(m_WgsHeight, kWgs84, kReal);
    rows(m_LocalLat, kLocal);
    rows(m_LocalLon, kLocal);
    Connect(m_LocalHeight, kLocal, kReal);
    Connect(m_Easting, kGrid, kReal);
    Connect(m_Northing, kGrid, kReal);
}

// Binds the edit, its group and its check into the handler, so that a single OnEdit serves all the
// fields.
void CTransformPage::Connect(QLineEdit* edit, Source source, int check) {
    connect(edit, &QLineEdit::textChanged, this, [this, edit, source, check] { OnEdit(edit, source, check); });
}

void CTransformPage::OnEdit(QLineEdit* edit, Source source, int check) {
    // Writing the results sends textChanged from the edits being filled. Without this test each of
    // them would start a conversion of its own, and the groups would go on rewriting each other.
    if (m_nBusy) return;
    if (check == 1 && !ValidInt(edit, &m_nBusy)) return;
    if (check == 2 && !ValidReal(edit, &m_nBusy)) return;
    m_nBusy = 1;
    // Each branch fills only the two groups that were not edited, so the text the user is typing
    // is not reformatted under the cursor.
    switch (source) {
    case kGrid: FromGrid(); break;
    case kLocal: FromLocal(); break;
    case kWgs84: FromWgs84(); break;
    }
    if (check == 2) RestoreWindowText();
    m_nBusy = 0;
}

// The projection or the spheroid may have changed on another page. The grid values are kept and
// the geographic ones are computed again from them; the same figures then count in the unit now
// chosen.
bool CTransformPage::OnSetActive() {
    const char* unit = nullptr;
    switch (m_pWorking->m_Projection.units) {
    case 1: unit = " m"; break;
    case 2: unit = " ft"; break;
    case 5: unit = " yd"; break;
    default: break;
    }
    if (unit) {
        m_EastingUnits->setText(QString::fromLatin1(unit));
        m_NorthingUnits->setText(QString::fromLatin1(unit));
    }
    // The previous state is put back afterwards, instead of being set to 0, so a call made while
    // the page is busy does not end that state.
    const int busy = m_nBusy;
    m_nBusy = 1;
    FromGrid();
    m_nBusy = busy;
    return true;
}

// Heights are cut to 3 decimals in the same way as the seconds are cut in Show: 12.3456 shows as
// 12.345.
void CTransformPage::ShowLocal(const tagGeog& g) {
    m_LocalLat.Show(g.latitude, 1, 4);
    m_LocalLon.Show(g.longitude, 2, 4);
    m_LocalHeight->setText(QString::fromLatin1(FormatFixed(cut(g.height, 0.001), 3).c_str()));
}

void CTransformPage::ShowWgs84(const tagGeog& g) {
    m_WgsLat.Show(g.latitude, 1, 4);
    m_WgsLon.Show(g.longitude, 2, 4);
    m_WgsHeight->setText(QString::fromLatin1(FormatFixed(cut(g.height, 0.001), 3).c_str()));
}

// The conversion delivers metres, and the edits show the projection's unit.
void CTransformPage::ShowGrid(const tagGrid& g, double toMetres) {
    m_Easting->setText(QString::fromLatin1(FormatFixed(cut(g.easting / toMetres, 0.001), 3).c_str()));
    m_Northing->setText(QString::fromLatin1(FormatFixed(cut(g.northing / toMetres, 0.001), 3).c_str()));
}

// The page computes on a copy, so the working copy (its convergence and scale too) never changes.

void CTransformPage::FromGrid() {
    double e, n;
    // An entry that is still incomplete ends the update here, and the other groups keep their last
    // values.
    if (!ParseReal(text8(m_Easting), e) || !ParseReal(text8(m_Northing), n)) return;
    CGeodesy calc;
    calc = *m_pWorking;
    const double tm = calc.m_Projection.toMetres;
    tagGeog local{}, wgs{};
    // The grid values are multiplied into metres first, as the geodesy expects them. If the
    // conversion refuses them, neither geographic group is changed.
    if (!calc.EN2LatLon(e * tm, n * tm, &local.latitude, &local.longitude, &local.height)) return;
    ShowLocal(local);
    calc.Local2Wgs84(&local, &wgs);
    ShowWgs84(wgs);
}

// The local position feeds the grid and the WGS84 group independently of each other.
void CTransformPage::FromLocal() {
    tagGeog local{};
    if (!m_LocalLat.Read(local.latitude, false) || !m_LocalLon.Read(local.longitude, false) ||
        !ParseReal(text8(m_LocalHeight), local.height))
        return;
    CGeodesy calc;
    calc = *m_pWorking;
    tagGrid grid{};
    // A refused grid conversion, for instance at latitude 85, leaves the old grid values on
    // screen, while the WGS84 group below is still updated.
    if (calc.LatLon2EN(&local, &grid)) ShowGrid(grid, calc.m_Projection.toMetres);
    tagGeog wgs{};
    calc.Local2Wgs84(&local, &wgs);
    ShowWgs84(wgs);
}

// Goes by way of the local datum, because the projection is computed on the local spheroid: WGS84
// to local first, then local to grid. Latitudes beyond the grid's range still update the local
// group.
void CTransformPage::FromWgs84() {
    tagGeog wgs{};
    if (!m_WgsLat.Read(wgs.latitude, false) || !m_WgsLon.Read(wgs.longitude, false) ||
        !ParseReal(text8(m_WgsHeight), wgs.height))
        return;
    CGeodesy calc;
    calc = *m_pWorking;
    tagGeog local{};
    calc.Wgs842Local(&wgs, &local);
    ShowLocal(local);
    tagGrid grid{};
    if (calc.LatLon2EN(&local, &grid)) ShowGrid(grid, calc.m_Projection.toMetres);
}
