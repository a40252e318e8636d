// The "Surface" page: range, gain, scan and sector settings of the current head.
#include "surface_page.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "framework/data_exchange.hpp"
#include "framework/message_box.hpp"
#include "ellipsa/ctlaid.hpp"
#include "sensor/panel_base.hpp"
#include "sonar/sonar.hpp"

namespace orvek::sonar {

using orvek::framework::CArchive;
using orvek::sensor::CAnnotDlg;

// --- Up-down buddy ---------------------------------------------------------------------------

CSpinButtonCtrl::CSpinButtonCtrl(QLineEdit* buddy, QWidget* parent) : QWidget(parent), m_buddy(buddy) {
    // The layout takes over both arrow buttons and stacks them without margin or gap, so the pair
    // stays 22 pixels high beside its edit.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setAutoRepeat(true);
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    // With auto-repeat a held arrow keeps sending clicked, so holding it calls Step again and
    // again.
    m_down->setAutoRepeat(true);
    for (QToolButton* b : {m_up, m_down}) {
        b->setFixedSize(16, 11);
        // The arrows take no focus, so a click on one leaves the cursor in the edit and does not
        // count there as the end of typing.
        b->setFocusPolicy(Qt::NoFocus);
        box->addWidget(b);
    }
    QObject::connect(m_up, &QToolButton::clicked, this, [this] { Step(1); });
    QObject::connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
}

// The bounds may come in either order: SetRange(360, 1) gives 1 to 360. Step needs them sorted,
// because std::clamp is undefined when the lower bound exceeds the upper. The edit's present text
// is left as it is until the next step.
void CSpinButtonCtrl::SetRange(int lower, int upper) {
    m_lower = std::min(lower, upper);
    m_upper = std::max(lower, upper);
}

// A disabled spin ignores the click, and a step handler, once set, replaces the stepping
// altogether. Otherwise the edit's text is parsed, stepped and clamped. With a range of 2 to 999,
// "15" goes up to 16 and "1200" goes to 999 with either arrow.
void CSpinButtonCtrl::Step(int delta) {
    if (!isEnabled()) return;
    if (m_onStep) return m_onStep(delta);
    if (!m_buddy) return;
    double v = 0.0;
    int value = 0;
    if (orvek::framework::ParseReal(m_buddy->text().toStdString(), v)) {
        // The fraction is dropped before the step, so 15.7 goes up to 16. The sum stays a double
        // until it is clamped, which keeps the cast to int within the bounds.
        const double stepped = std::trunc(v) + delta;
        value = static_cast<int>(std::clamp(stepped, static_cast<double>(m_lower), static_cast<double>(m_upper)));
    } else {
        // A text that does not parse starts at one end of the range: with 2 to 999 the up arrow
        // writes 2 and the down arrow 999.
        value = delta > 0 ? m_lower : m_upper;
    }
    // Signals are not blocked here, because textChanged is what carries the step to the page's
    // handler. At a bound the text stays the same, so no notification follows.
    m_buddy->setText(QString::number(value));
}

// --- Page record with older versions -----------------------------------------------------------

CVersionedPageRecord::CVersionedPageRecord(CSonarPage& page, uint32_t version, std::map<uint32_t, int> firstEntry,
                                           std::string versionError)
    : CPageRecord(version, versionError),
      m_page(page),
      m_version(version),
      m_first(std::move(firstEntry)),
      m_error(std::move(versionError)) {}

// One function serves both directions, so the layout must match on both sides: the version, then
// for each adjuster in record order a 32-bit flag, followed by the adjuster's own record if the
// flag is 1.
bool CVersionedPageRecord::Serialize(CArchive& ar) {
    const int count = m_page.AdjusterCount();
    if (ar.IsStoring()) {
        ar << m_version;
        for (int i = 0; i < count; ++i) {
            CAnnotDlg* dlg = m_page.Adjuster(i);
            // The flag tells the reader whether an adjuster record follows. A closed adjuster
            // costs just this one number.
            ar << uint32_t{dlg ? 1u : 0u};
            if (dlg) dlg->Serialize(ar);
        }
        return true;
    }
    uint32_t version = 0;
    ar >> version;
    // The version selects the first entry stored. An unknown one is refused before any flag is
    // read, since the position of the entries would not be known.
    const auto it = m_first.find(version);
    if (it == m_first.end()) {
        orvek::framework::MessageBox(m_error, {}, orvek::framework::MB_OK | orvek::framework::MB_ICONSTOP);
        return false;
    }
    // Entries before the first stored one are not touched. For the Surface page a version 1 record
    // starts at index 2, so six flags are read, for indices 2 to 7.
    for (int i = it->second; i < count; ++i) {
        uint32_t flag = 0;
        ar >> flag;
        if (flag != 1) continue;  // a flag of 0 leaves the adjuster as it is, open or closed
        // The adjuster has to be opened before it is looked up, because its record is read by the
        // dialog itself. If there is still no dialog, the same record is skipped, so that the next
        // read lands on the next flag.
        m_page.OpenAdjuster(i);
        CAnnotDlg* dlg = m_page.Adjuster(i);
        if (!(dlg ? dlg->Serialize(ar) : orvek::sensor::SkipPanelRecord(ar, orvek::sensor::kAnnotVersionError)))
            return false;
    }
    return true;
}

// --- The page ------------------------------------------------------------------------------------

namespace page_controls {

QPushButton* LabelButton(const char* latin1, const char* name, QWidget* parent) {
    auto* b = new QPushButton(orvek::sensor::FromLatin1(latin1), parent);
    b->setObjectName(name);
    b->setCheckable(true);
    return b;
}

QLineEdit* NumberEdit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // Eight characters keep any plain whole number typed here, 99999999 at most, within a 32-bit
    // int.
    e->setMaxLength(8);
    return e;
}

QComboBox* DropList(const char* name, const char* const* texts, size_t count, QWidget* parent) {
    auto* l = new QComboBox(parent);
    l->setObjectName(name);
    // The position of a text is the value the handlers send to the sonar: choosing "Fast" in the
    // scan rate list sends 1. Reordering the texts would change what the head is told.
    for (size_t i = 0; i < count; ++i) l->addItem(orvek::sensor::FromLatin1(texts[i]));
    return l;
}

// The early return avoids setText, which would move the cursor to the end. The blocker keeps
// textChanged from running the page's handler, so a value taken from the sonar is not sent back to
// it as if typed.
void PutText(QLineEdit* e, const QString& t) {
    if (e->text() == t) return;
    const QSignalBlocker block(e);
    e->setText(t);
}

void PutIndex(QComboBox* l, int i) {
    const QSignalBlocker block(l);
    // An index outside the list clears the selection: with four entries, both -1 and 4 give -1.
    l->setCurrentIndex(i >= 0 && i < l->count() ? i : -1);
}

}  // namespace page_controls

using namespace page_controls;

CSurfacePage::CSurfacePage() : CSonarPage("Surface") {
    // The order of the steps matters: the label buttons come first because the rows and the
    // adjuster specs both look them up in m_labels, the controls come before the connections and
    // adjusters that refer to them, and the members are written into the controls last.
    auto* grid = new QGridLayout(this);
    // Label buttons in the record order of their adjusters.
    m_labels[kAdjAutoGain] = LabelButton("Auto/Manual Gain:", "IDC_AUTOGAIN_LABEL", this);
    m_labels[kAdjDirection] = LabelButton("Scan Direction:", "IDC_DIRECTION_LABEL", this);
    m_labels[kAdjCentre] = LabelButton("Sector Centre:", "IDC_CENTRE_LABEL", this);
    m_labels[kAdjControl] = LabelButton("Scan Control:", "IDC_SCANCONTROL_LABEL", this);
    m_labels[kAdjGain] = LabelButton("Gain:", "IDC_GAIN_LABEL", this);
    m_labels[kAdjRange] = LabelButton("Range:", "IDC_RANGE_LABEL", this);
    m_labels[kAdjScanRate] = LabelButton("Scan Rate:", "IDC_SCANRATE_LABEL", this);
    m_labels[kAdjSize] = LabelButton("Sector Size:", "IDC_SECTORSIZE_LABEL", this);

    m_editRange = NumberEdit("IDC_RANGE", this);
    m_spinRange = new CSpinButtonCtrl(m_editRange, this);
    m_editGain = NumberEdit("IDC_GAIN", this);
    m_spinGain = new CSpinButtonCtrl(m_editGain, this);
    m_btnAutoGain = new QPushButton(QStringLiteral("Manual"), this);
    m_btnAutoGain->setObjectName("IDC_AUTOGAIN");
    m_btnAutoGain->setCheckable(true);
    m_listScanRate = DropList("IDC_SCANRATE", kScanRateTexts, this);
    m_listScanControl = DropList("IDC_SCANCONTROL", kScanControlTexts, this);
    m_btnDirection = new QPushButton(QStringLiteral("Forward"), this);
    m_btnDirection->setObjectName("IDC_DIRECTION");
    m_btnDirection->setCheckable(true);
    m_editCentre = NumberEdit("IDC_CENTRE", this);
    m_spinCentre = new CSpinButtonCtrl(m_editCentre, this);
    m_editSize = NumberEdit("IDC_SECTORSIZE", this);
    m_spinSize = new CSpinButtonCtrl(m_editSize, this);
    m_spinGain->SetRange(0, 100);
    m_spinCentre->SetRange(0, 359);
    m_spinSize->SetRange(1, 360);
    // These bounds hold until RefreshSurface replaces them with those of the current head.
    m_spinRange->SetRange(2, 999);

    // Rows as the operator reads them: range, gain, scan, sector.
    int row = 0;
    // Labels are looked up by record index, while the row depends only on the order of the calls.
    // The rows can therefore be rearranged without touching the record. A control without arrows
    // passes nullptr.
    auto add = [&](int label, QWidget* control, QWidget* spin) {
        grid->addWidget(m_labels[static_cast<size_t>(label)], row, 0);
        grid->addWidget(control, row, 1);
        if (spin) grid->addWidget(spin, row, 2);
        ++row;
    };
    add(kAdjRange, m_editRange, m_spinRange);
    add(kAdjGain, m_editGain, m_spinGain);
    add(kAdjAutoGain, m_btnAutoGain, nullptr);
    add(kAdjScanRate, m_listScanRate, nullptr);
    add(kAdjControl, m_listScanControl, nullptr);
    add(kAdjDirection, m_btnDirection, nullptr);
    add(kAdjCentre, m_editCentre, m_spinCentre);
    add(kAdjSize, m_editSize, m_spinSize);
    // After the eight rows, row is 8: this empty row and the empty column 3 take the spare space,
    // so the controls stay together at the top left.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(3, 1);

    // Handlers: the signals an adjuster also sends (textChanged, activated, clicked).
    connect(m_editRange, &QLineEdit::textChanged, this, [this] { OnChangeRange(); });
    connect(m_editRange, &QLineEdit::editingFinished, this, [this] { OnRangeEntered(); });
    connect(m_editGain, &QLineEdit::textChanged, this, [this] { OnChangeGain(); });
    // The handler hangs on clicked and not on toggled, because setChecked sends toggled as well.
    // The page can thus set or restore the button without running OnAutoGain; the direction button
    // works the same way.
    connect(m_btnAutoGain, &QPushButton::clicked, this, [this] { OnAutoGain(); });
    // A QComboBox sends activated only for a choice by the user, not for setCurrentIndex, so
    // filling the page sends no scan rate to the head.
    connect(m_listScanRate, &QComboBox::activated, this, [this] { OnSelectScanRate(); });
    connect(m_listScanControl, &QComboBox::activated, this, [this] { OnSelectScanControl(); });
    connect(m_btnDirection, &QPushButton::clicked, this, [this] { OnDirection(); });
    connect(m_editCentre, &QLineEdit::textChanged, this, [this] { OnChangeSectorCentre(); });
    connect(m_editSize, &QLineEdit::textChanged, this, [this] { OnChangeSectorSize(); });

    // Floating adjusters, in record order.
    auto spec = [this](int index, CAnnotDlg** slot, unsigned kind, QWidget* mirrored) {
        // Collects what the adjusters have in common. The slot is the address of the page's own
        // pointer member, and the label callback keeps a copy of the index, since it is called
        // after this constructor has returned.
        AdjusterSpec s;
        s.slot = slot;
        s.kind = kind;
        s.mirrored = mirrored;
        s.labelButton = m_labels[static_cast<size_t>(index)];
        s.labelRefresh = [this, index](CAnnotDlg&) { LabelRefresh(index); };
        return s;
    };
    AddAdjuster(spec(kAdjAutoGain, &m_pAutoGainAdj, CAnnotDlg::kButton, m_btnAutoGain));
    AddAdjuster(spec(kAdjDirection, &m_pDirectionAdj, CAnnotDlg::kButton, m_btnDirection));
    {
        // These bounds repeat those of the page's own spin and of the check in UpdateData; a
        // change to one has to be made in all three.
        AdjusterSpec s = spec(kAdjCentre, &m_pCentreAdj, CAnnotDlg::kEdit, m_editCentre);
        s.spin = true;
        s.spinLower = 0;
        s.spinUpper = 359;
        AddAdjuster(std::move(s));
    }
    AddAdjuster(spec(kAdjControl, &m_pControlAdj, CAnnotDlg::kList, m_listScanControl));
    {
        AdjusterSpec s = spec(kAdjGain, &m_pGainAdj, CAnnotDlg::kEdit, m_editGain);
        s.spin = true;
        s.spinLower = 0;
        s.spinUpper = 100;
        AddAdjuster(std::move(s));
    }
    {
        AdjusterSpec s = spec(kAdjRange, &m_pRangeAdj, CAnnotDlg::kEdit, m_editRange);
        // The bounds depend on the current head, so they are worked out when the callback runs and
        // not here. RefreshSurface sets them again on an adjuster that is already open.
        s.setup = [this](CAnnotDlg& dlg) { dlg.EnableSpin(lowest_range(), highest_range()); };
        AddAdjuster(std::move(s));
    }
    AddAdjuster(spec(kAdjScanRate, &m_pScanRateAdj, CAnnotDlg::kList, m_listScanRate));
    {
        AdjusterSpec s = spec(kAdjSize, &m_pSectorAdj, CAnnotDlg::kEdit, m_editSize);
        s.spin = true;
        s.spinLower = 1;
        s.spinUpper = 360;
        AddAdjuster(std::move(s));
    }
    // Shows the member defaults until a sonar fills the page. The scan rate and scan control are
    // still -1, which clears the first entry that a QComboBox selects by itself when it is filled.
    push();
}

CSurfacePage::~CSurfacePage() = default;

void CSurfacePage::CloseAdjusters() { CSonarPage::CloseAdjusters(); }

// The stored range times this factor is the range shown, and the range shown divided by it goes
// back to the sonar. Without a sonar or its configuration the factor is 1.0, so the divisions stay
// valid.
double CSurfacePage::factor() const {
    const CSonar* s = GetSonar();
    return s && s->m_pCfg ? s->m_pCfg->m_dUnitFactor : 1.0;
}

int CSurfacePage::lowest_range() const { return static_cast<int>(std::trunc(2.0 * factor())); }

// The head's own maximum is converted in the same way: 60 at a factor of 3.28 gives 196.8, thus
// 196. Without a configuration 999 stands in for it.
int CSurfacePage::highest_range() const {
    const CSonar* s = GetSonar();
    const double top = s && s->m_pCfg ? s->m_pCfg->m_nMaxRange : 999.0;
    return static_cast<int>(std::trunc(top * factor()));
}

// The controls are read in a fixed order and the first refusal ends the reading: members before it
// already hold their new values, later ones keep the old. Since each handler that calls this reads
// the whole page, a bad number in one edit also holds back a change made in another control.
bool CSurfacePage::UpdateData() {
    using namespace orvek::framework;
    if (!DDX_Int(m_editRange, m_nRange) || !DDV_MinMaxInt(m_editRange, m_nRange, 2, 999)) return false;
    if (!DDX_Int(m_editGain, m_nGain) || !DDV_MinMaxInt(m_editGain, m_nGain, 0, 100)) return false;
    m_bAutoGain = m_btnAutoGain->isChecked() ? 1 : 0;
    // A list without a selection gives -1, which is not refused here; the two list handlers test
    // for it before they send anything.
    m_nScanRate = m_listScanRate->currentIndex();
    m_nScanControl = m_listScanControl->currentIndex();
    m_bReverse = m_btnDirection->isChecked() ? 1 : 0;
    if (!DDX_Int(m_editCentre, m_nSectorCentre) || !DDV_MinMaxInt(m_editCentre, m_nSectorCentre, 0, 359)) return false;
    if (!DDX_Int(m_editSize, m_nSectorSize) || !DDV_MinMaxInt(m_editSize, m_nSectorSize, 1, 360)) return false;
    return true;
}

// PutText and PutIndex block the signals of their controls, and setChecked does not send clicked,
// so none of the handlers that talk to the sonar run from here.
void CSurfacePage::push() {
    PutText(m_editRange, QString::number(m_nRange));
    PutText(m_editGain, QString::number(m_nGain));
    m_btnAutoGain->setChecked(m_bAutoGain != 0);
    PutIndex(m_listScanRate, m_nScanRate);
    PutIndex(m_listScanControl, m_nScanControl);
    m_btnDirection->setChecked(m_bReverse != 0);
    PutText(m_editCentre, QString::number(m_nSectorCentre));
    PutText(m_editSize, QString::number(m_nSectorSize));
}

// Works from m_bAutoGain, which must be up to date before the call. In automatic mode the gain
// edit and its arrows are disabled, and Step also turns away calls on a disabled spin.
void CSurfacePage::update_gain_enabling() {
    m_btnAutoGain->setText(m_bAutoGain ? QStringLiteral("Auto") : QStringLiteral("Manual"));
    m_editGain->setEnabled(!m_bAutoGain);
    m_spinGain->setEnabled(!m_bAutoGain);
}

// Copies the sonar's configuration into the members, then the members into the controls. The
// labels come last because two of them take their text from the lists, which push has to set
// first.
void CSurfacePage::RefreshSurface() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pCfg) return;
    const CSubseaCfg& c = *s->m_pCfg;
    const double f = c.m_dUnitFactor;
    m_spinGain->SetRange(0, 100);
    m_spinCentre->SetRange(0, 359);
    m_spinSize->SetRange(1, 360);
    m_spinRange->SetRange(lowest_range(), highest_range());
    if (m_pRangeAdj) m_pRangeAdj->EnableSpin(lowest_range(), highest_range());
    // The fraction is cut off: a stored range of 10 at a factor of 3.28 is shown as 32.
    m_nRange = static_cast<int>(std::trunc(c.m_nRange * f));
    m_nGain = c.m_nGain;
    m_bAutoGain = c.m_bAutoGain ? 1 : 0;
    m_nScanRate = c.m_nScanRate;
    m_nScanControl = c.m_nScanMode;
    m_nSectorCentre = c.m_nSectorCentre;
    m_nSectorSize = c.m_nSectorSize;
    m_bReverse = c.m_bReverse ? 1 : 0;
    update_gain_enabling();
    push();
    for (int i = 0; i < kAdjusterCount; ++i) LabelRefresh(i);
}

// Only the member and the label of an open adjuster follow at once; the edit is not written, so
// its change handler does not run either.
void CSurfacePage::SyncSectorCentre() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pCfg) return;
    m_nSectorCentre = s->m_pCfg->m_nSectorCentre;
    LabelRefresh(kAdjCentre);
}

bool CSurfacePage::OnSetActive() {
    RefreshSurface();
    return CSonarPage::OnSetActive();
}

// The record is made on the first call and kept. It refers back to this page, which owns it, so
// the reference stays valid for as long as the record exists.
CPageRecord& CSurfacePage::Record() {
    // Version 1 was written before the two button adjusters existed: it holds entries 3 to 8.
    if (!m_record)
        m_record = std::make_unique<CVersionedPageRecord>(
            *this, kRecordVersion, std::map<uint32_t, int>{{2, 0}, {1, kAdjCentre}}, kRecordError);
    return *m_record;
}

void CSurfacePage::LabelRefresh(int adjuster) {
    // The page's own direction button always tells the stored direction.
    if (adjuster == kAdjDirection)
        m_btnDirection->setText(m_bReverse ? QStringLiteral("Reverse") : QStringLiteral("Forward"));
    // A closed adjuster has no dialog and nothing more to refresh. The direction button above is
    // set before this test because it belongs to the page and must change even then.
    CAnnotDlg* dlg = Adjuster(adjuster);
    if (!dlg) return;
    switch (adjuster) {
    case kAdjAutoGain:
        // A button adjuster in the middle of its own update ignores both calls.
        dlg->UpdateLabel("Gain:", "");
        dlg->EnableButton("Auto", "Manual", m_bAutoGain);
        break;
    case kAdjDirection:
        dlg->UpdateLabel("Direction:", "");
        dlg->EnableButton("Reverse", "Forward", m_bReverse);
        break;
    // The escape is the degree sign in Latin-1, a single byte. It ends at the bracket, which is
    // not a hexadecimal digit; a letter from A to F right after it would be read as part of the
    // number.
    case kAdjCentre: dlg->UpdateLabel("Centre(\xB0):", IntText(m_nSectorCentre)); break;
    case kAdjControl: dlg->UpdateLabel("Control:", ListText(m_listScanControl)); break;
    // The wording depends on the gain mode, so OnAutoGain has to refresh this label as well as its
    // own.
    case kAdjGain: dlg->UpdateLabel(m_bAutoGain ? "Auto Gain:" : "Gain(%):", IntText(m_nGain)); break;
    case kAdjRange: {
        const CSonar* s = GetSonar();
        const std::string unit = s && s->m_pCfg ? s->m_pCfg->m_strUnits : std::string("m");
        dlg->UpdateLabel("Range(" + unit + "):", IntText(m_nRange));
        break;
    }
    case kAdjScanRate: dlg->UpdateLabel("Scan Rate:", ListText(m_listScanRate)); break;
    case kAdjSize: dlg->UpdateLabel("Sector(\xB0):", IntText(m_nSectorSize)); break;
    default: break;
    }
}

// --- Handlers ----------------------------------------------------------------------------------

void CSurfacePage::OnChangeRange() {
    // The page hands the same guard to its ValidInt calls; while it is not zero, a further text
    // change is ignored here.
    CSonar* s = GetSonar();
    if (!s || m_nEditGuard) return;
    // While the operator types into the box, an entry below the lowest range is the start of a
    // longer one (the "1" of "15"): it is neither refused nor raised yet, but waits for the end of
    // the typing (OnRangeEntered).
    int typed = 0;
    // The wait applies only while the box has the focus. A change that arrives without it, from an
    // adjuster for instance, goes straight on to the checks.
    if (m_editRange->hasFocus() &&
        orvek::framework::ParseInt(m_editRange->text().toLatin1().toStdString(), typed) && typed < lowest_range())
        return;
    if (!ValidInt(m_editRange, &m_nEditGuard) || !UpdateData()) return;
    const double f = factor();
    const int lowest = lowest_range();
    // UpdateData accepts numbers from 2 on, but the lowest range can be higher: at a factor of
    // 3.28 a 4 passes the check and is raised to 6 here.
    if (m_nRange < lowest) {
        // A range below the lowest is raised to it and shown so.
        m_nRange = lowest;
        PutText(m_editRange, QString::number(m_nRange));
    }
    // The shown number goes back to the stored unit with its fraction cut off: 50 at a factor of
    // 3.28 is 15.24, so the sonar gets 15.
    s->SetRange(static_cast<uint16_t>(std::trunc(m_nRange / f)));
    LabelRefresh(kAdjRange);
}

void CSurfacePage::OnRangeEntered() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pCfg) return;
    // Typing has ended: the box's number is the range asked for. A keystroke that came while the
    // page was still busy with the one before it was not applied on its own, so the whole number is
    // applied here; one below the lowest range is raised to it.
    const double f = factor();
    // Only this box is parsed, without UpdateData, so the other controls have no say here. A text
    // that is no number skips the setter, and the box returns to the range in force.
    int typed = 0;
    if (orvek::framework::ParseInt(m_editRange->text().toLatin1().toStdString(), typed)) {
        // 65535 is the largest value a uint16_t holds: a typed 70000 is cut to it before the
        // division.
        const int wanted = std::clamp(typed, lowest_range(), 65535);
        s->SetRange(static_cast<uint16_t>(std::trunc(wanted / f)));
    }
    // The box shows the range in force (the setter may have limited what was typed, or refused it).
    m_nRange = static_cast<int>(std::trunc(s->m_pCfg->m_nRange * f));
    if (m_editRange->text() != QString::number(m_nRange)) PutText(m_editRange, QString::number(m_nRange));
    LabelRefresh(kAdjRange);
}

void CSurfacePage::OnChangeGain() {
    CSonar* s = GetSonar();
    if (!s || m_nEditGuard || !ValidInt(m_editGain, &m_nEditGuard) || !UpdateData()) return;
    // UpdateData has limited the gain to 0 to 100, so the cast to eight bits loses nothing.
    s->SetGain(static_cast<uint8_t>(m_nGain));
    LabelRefresh(kAdjGain);
}

void CSurfacePage::OnAutoGain() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pCfg) return;
    if (!UpdateData()) {
        // The click has already flipped the button by the time this handler runs, so a refusal has
        // to set it back to the sonar's stored mode.
        m_btnAutoGain->setChecked(s->m_pCfg->m_bAutoGain != 0);  // the click is not applied
        return;
    }
    s->SetAutoGain(static_cast<uint8_t>(m_bAutoGain));
    update_gain_enabling();
    LabelRefresh(kAdjGain);
    LabelRefresh(kAdjAutoGain);
}

void CSurfacePage::OnSelectScanRate() {
    CSonar* s = GetSonar();
    // The test for a negative index keeps an empty selection from being sent, since -1 cast to
    // uint8_t would become 255.
    if (!s || !UpdateData() || m_nScanRate < 0) return;
    s->SetScanRate(static_cast<uint8_t>(m_nScanRate));
    LabelRefresh(kAdjScanRate);
}

void CSurfacePage::OnSelectScanControl() {
    CSonar* s = GetSonar();
    if (!s || !UpdateData() || m_nScanControl < 0) return;
    s->SetScanMode(static_cast<uint8_t>(m_nScanControl));
    LabelRefresh(kAdjControl);
}

void CSurfacePage::OnDirection() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pCfg) return;
    if (!UpdateData()) {
        m_btnDirection->setChecked(s->m_pCfg->m_bReverse != 0);  // the click is not applied
        return;
    }
    // The setter takes no direction, so the result is read back from the configuration instead of
    // being taken from the button.
    s->SetReverse();
    // The button follows the stored direction, so page and head never disagree.
    m_bReverse = s->m_pCfg->m_bReverse ? 1 : 0;
    m_btnDirection->setChecked(m_bReverse != 0);
    // This also writes "Reverse" or "Forward" on the page's button, which is why m_bReverse has to
    // be updated first.
    LabelRefresh(kAdjDirection);
}

void CSurfacePage::OnChangeSectorCentre() {
    CSonar* s = GetSonar();
    if (!s || m_nEditGuard || !ValidInt(m_editCentre, &m_nEditGuard) || !UpdateData()) return;
    s->SetSectorCentre(static_cast<uint16_t>(m_nSectorCentre), 0);
    LabelRefresh(kAdjCentre);
}

void CSurfacePage::OnChangeSectorSize() {
    CSonar* s = GetSonar();
    if (!s || m_nEditGuard || !ValidInt(m_editSize, &m_nEditGuard) || !UpdateData()) return;
    // A sector can be up to 360 degrees, more than eight bits can hold, hence the 16-bit cast
    // here.
    s->SetSectorSize(static_cast<uint16_t>(m_nSectorSize));
    LabelRefresh(kAdjSize);
}

}  // namespace orvek::sonar
