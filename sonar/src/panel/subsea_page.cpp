// The "Subsea" page: head identity, type and frequency, resolution, TVG, power, axis, offset,
// speed of sound and slant angle of the current head.
#include "subsea_page.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ellipsa/ctlaid.hpp"
#include "framework/data_exchange.hpp"
#include "sensor/panel_base.hpp"
#include "sonar/sonar.hpp"
#include "sonar/subsea_cfg.hpp"

namespace orvek::sonar {

using orvek::sensor::CAnnotDlg;
using orvek::sensor::FromLatin1;
using orvek::sensor::ToLatin1;
using namespace page_controls;

namespace {

/// Metres per display unit of a speed: the physical foot and yard (the range display factor is
/// another thing: it stays 3.0 for feet).
double metres_per_unit(unsigned units) { return units == 1 ? 0.3048 : units == 2 ? 0.9144 : 1.0; }

/// A typed number as the u16 a setter takes: beyond its range it is pinned to the nearer end
/// (which the setters then refuse or clip) instead of wrapping around.
uint16_t to_u16(long long v) { return static_cast<uint16_t>(std::clamp<long long>(v, 0, 65535)); }

// Prints one decimal, so 12.34 is shown as "12.3".
std::string slant_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

// Converts metres per second to the display unit and drops the fraction: 1500 m/s in feet is 1500
// / 0.3048 = 4921.26, shown as 4921, and in yards 1640.4, shown as 1640.
int CSubseaPage::SpeedShown(unsigned metresPerSecond, unsigned units) {
    return static_cast<int>(std::trunc(metresPerSecond / metres_per_unit(units)));
}

// The opposite conversion, also cutting toward zero: 4921 ft/s gives 4921 * 0.3048 = 1499.92, so
// 1499 m/s.
int CSubseaPage::SpeedEntered(int shown, unsigned units) {
    return static_cast<int>(std::trunc(shown * metres_per_unit(units)));
}

// Builds the controls, connects their handlers and then registers the adjusters. The labels come
// first because both the grid and the adjuster specs pick them out of m_labels by kAdj index.
CSubseaPage::CSubseaPage() : CSonarPage("Subsea") {
    m_labels[kAdjSlant] = LabelButton("Head Slant Angle (\xB0):", "IDC_SLANT_LABEL", this);
    m_labels[kAdjFrequency] = LabelButton("Head Frequency:", "IDC_FREQUENCY_LABEL", this);
    m_labels[kAdjSonarId] = LabelButton("Sonar ID.", "IDC_SONARID_LABEL", this);
    m_labels[kAdjHeadType] = LabelButton("Head Type:", "IDC_HEADTYPE_LABEL", this);
    m_labels[kAdjOffset] = LabelButton("Head Offset (\xB0):", "IDC_OFFSET_LABEL", this);
    m_labels[kAdjAxis] = LabelButton("Head Axis:", "IDC_AXIS_LABEL", this);
    m_labels[kAdjResolution] = LabelButton("Sample Resolution:", "IDC_RESOLUTION_LABEL", this);
    m_labels[kAdjSpeed] = LabelButton("Speed of Sound:", "IDC_SPEED_LABEL", this);
    m_labels[kAdjTvg] = LabelButton("TVG Law:", "IDC_TVG_LABEL", this);
    m_labels[kAdjTxPower] = LabelButton("Tx Power:", "IDC_TXPOWER_LABEL", this);

    // Stays empty until RefreshSubsea fills it from the sonar's heads.
    m_listSonarId = new QComboBox(this);
    m_listSonarId->setObjectName("IDC_SONARID");
    m_listResolution = DropList("IDC_RESOLUTION", kResolutionTexts, this);
    m_listTvg = DropList("IDC_TVG", kTvgTexts, this);
    m_listTxPower = DropList("IDC_TXPOWER", kTxPowerTexts, this);
    m_listAxis = DropList("IDC_AXIS", kAxisTexts, this);
    m_listHeadType = new QComboBox(this);
    m_listHeadType->setObjectName("IDC_HEADTYPE");
    // Items are added in head type order, so the list index is the head type number and is used as
    // such in both directions.
    for (int t = 0; t < ::sonar::kHeadTypes; ++t)
        m_listHeadType->addItem(FromLatin1(::sonar::head_type_row(static_cast<uint8_t>(t)).text));
    m_editOffset = NumberEdit("IDC_OFFSET", this);
    m_spinOffset = new CSpinButtonCtrl(m_editOffset, this);
    m_editSpeed = NumberEdit("IDC_SPEED", this);
    m_spinSpeed = new CSpinButtonCtrl(m_editSpeed, this);
    m_editFrequency = NumberEdit("IDC_FREQUENCY", this);
    m_spinFrequency = new CSpinButtonCtrl(m_editFrequency, this);
    m_editSlant = NumberEdit("IDC_SLANT", this);
    m_spinSlant = new CSpinButtonCtrl(m_editSlant, this);
    m_spinOffset->SetRange(0, 359);
    m_spinSlant->SetRange(0, 359);
    int lower = 0, upper = 0;
    // No sonar is set yet, so units() answers 0 and the range is in metres per second.
    // RefreshSubsea sets it again for the unit in use.
    speed_range(lower, upper);
    m_spinSpeed->SetRange(lower, upper);

    auto* grid = new QGridLayout(this);
    int row = 0;
    // Adds one row: label, control and, for number edits, the spin button. The row order is only
    // the look of the page and is independent of the record order below.
    auto add = [&](int label, QWidget* control, QWidget* spin) {
        grid->addWidget(m_labels[static_cast<size_t>(label)], row, 0);
        grid->addWidget(control, row, 1);
        if (spin) grid->addWidget(spin, row, 2);
        ++row;
    };
    add(kAdjSonarId, m_listSonarId, nullptr);
    add(kAdjHeadType, m_listHeadType, nullptr);
    add(kAdjFrequency, m_editFrequency, m_spinFrequency);
    add(kAdjResolution, m_listResolution, nullptr);
    add(kAdjTvg, m_listTvg, nullptr);
    add(kAdjTxPower, m_listTxPower, nullptr);
    add(kAdjAxis, m_listAxis, nullptr);
    add(kAdjOffset, m_editOffset, m_spinOffset);
    add(kAdjSpeed, m_editSpeed, m_spinSpeed);
    add(kAdjSlant, m_editSlant, m_spinSlant);
    // The empty row and column take up the spare space, which keeps the controls together at the
    // top left.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(3, 1);

    // A single-shot timer collects quick edits of the frequency, such as the digits of a number
    // being typed, into one command.
    m_frequencyTimer = new QTimer(this);
    m_frequencyTimer->setSingleShot(true);
    m_frequencyTimer->setInterval(kFrequencyDelayMs);
    connect(m_frequencyTimer, &QTimer::timeout, this, [this] { OnFrequencyTimer(); });

    // Handlers: the signals an adjuster also sends (activated, textChanged).
    connect(m_listSonarId, &QComboBox::activated, this, [this] { OnSelectSonarId(); });
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so filling the
    // page from code does not run these list handlers.
    connect(m_listResolution, &QComboBox::activated, this, [this] { OnSelectResolution(); });
    connect(m_listTvg, &QComboBox::activated, this, [this] { OnSelectTvgLaw(); });
    connect(m_listTxPower, &QComboBox::activated, this, [this] { OnSelectTxPower(); });
    connect(m_listAxis, &QComboBox::activated, this, [this] { OnSelectHeadAxis(); });
    connect(m_listHeadType, &QComboBox::activated, this, [this] { OnSelectHeadType(); });
    // Unlike activated, textChanged is also emitted when code sets the text, which is why the edit
    // handlers test m_nEditGuard before doing anything.
    connect(m_editOffset, &QLineEdit::textChanged, this, [this] { OnChangeHeadOffset(); });
    connect(m_editSpeed, &QLineEdit::textChanged, this, [this] { OnChangeSpeedOfSound(); });
    connect(m_editFrequency, &QLineEdit::textChanged, this, [this] { OnChangeHeadFrequency(); });
    connect(m_editSlant, &QLineEdit::textChanged, this, [this] { OnChangeHeadSlant(); });

    // Floating adjusters, in record order.
    auto spec = [this](int index, CAnnotDlg** slot, unsigned kind, QWidget* mirrored) {
        // Fills in what the adjusters have in common. The label refresh ignores the dialog it is
        // given and finds it again by index, which works because ToggleAdjuster sets the slot
        // before refreshing.
        AdjusterSpec s;
        s.slot = slot;
        s.kind = kind;
        s.mirrored = mirrored;
        s.labelButton = m_labels[static_cast<size_t>(index)];
        s.labelRefresh = [this, index](CAnnotDlg&) { LabelRefresh(index); };
        return s;
    };
    auto spin = [](AdjusterSpec s, int lower, int upper) {
        s.spin = true;
        s.spinLower = lower;
        s.spinUpper = upper;
        return s;
    };
    // The order of these AddAdjuster calls must match the kAdj constants: LabelRefresh passes a
    // constant to Adjuster() as the index, and Record() uses the constants as positions in the
    // stored record. Moving a call would label the wrong adjuster and misread stored layouts.
    AddAdjuster(spin(spec(kAdjSlant, &m_pSlantAdj, CAnnotDlg::kEdit, m_editSlant), 0, 359));
    {
        // The frequency band of the head type decides range and enabling once it is shown.
        AdjusterSpec s = spec(kAdjFrequency, &m_pFrequencyAdj, CAnnotDlg::kEdit, m_editFrequency);
        s.labelRefresh = [this](CAnnotDlg& dlg) {
            // The property is kept on the dialog, so the band is applied once for each dialog
            // opened. It cannot be done in setup, because m_pFrequencyAdj is still null then and
            // FrequencyRangeUpdate would pass over the adjuster.
            if (m_pFrequencyAdj == &dlg && !dlg.property("orvekBandSet").toBool()) {
                dlg.setProperty("orvekBandSet", true);
                FrequencyRangeUpdate();
            }
            LabelRefresh(kAdjFrequency);
        };
        AddAdjuster(std::move(s));
    }
    AddAdjuster(spec(kAdjSonarId, &m_pSonarIdAdj, CAnnotDlg::kList, m_listSonarId));
    AddAdjuster(spec(kAdjHeadType, &m_pHeadTypeAdj, CAnnotDlg::kList, m_listHeadType));
    AddAdjuster(spin(spec(kAdjOffset, &m_pOffsetAdj, CAnnotDlg::kEdit, m_editOffset), 0, 359));
    AddAdjuster(spec(kAdjAxis, &m_pAxisAdj, CAnnotDlg::kList, m_listAxis));
    AddAdjuster(spec(kAdjResolution, &m_pResolutionAdj, CAnnotDlg::kList, m_listResolution));
    {
        AdjusterSpec s = spec(kAdjSpeed, &m_pSpeedAdj, CAnnotDlg::kEdit, m_editSpeed);
        // The range is worked out at each opening and not fixed in the spec, because the display
        // unit may have changed since the page was built.
        s.setup = [this](CAnnotDlg& dlg) {
            if (!GetSonar()) return;  // the range comes from the current head's unit
            int lo = 0, hi = 0;
            speed_range(lo, hi);
            dlg.EnableSpin(lo, hi);
        };
        AddAdjuster(std::move(s));
    }
    AddAdjuster(spec(kAdjTvg, &m_pTvgAdj, CAnnotDlg::kList, m_listTvg));
    AddAdjuster(spec(kAdjTxPower, &m_pTxPowerAdj, CAnnotDlg::kList, m_listTxPower));
    // Shows the fields' starting values until the first refresh.
    push();
}

CSubseaPage::~CSubseaPage() = default;

void CSubseaPage::CloseAdjusters() { CSonarPage::CloseAdjusters(); }

// Falls back to 0, which metres_per_unit treats as metres, when there is no sonar or no
// configuration.
unsigned CSubseaPage::units() const {
    const CSonar* s = GetSonar();
    return s && s->m_pCfg ? s->m_pCfg->m_nUnits : 0u;
}

void CSubseaPage::speed_range(int& lower, int& upper) const {
    // The speeds the head accepts, shown in the display unit.
    lower = static_cast<int>(std::trunc(::sonar::kMinSpeedOfSound / metres_per_unit(units())));
    // With the fraction cut off, the upper end converted back by SpeedEntered does not go over the
    // head's maximum.
    upper = static_cast<int>(std::trunc(::sonar::kMaxSpeedOfSound / metres_per_unit(units())));
}

// True from a frequency edit until the delay has run out and the value has been handed on.
bool CSubseaPage::FrequencyPending() const { return m_frequencyTimer->isActive(); }

// Reads all controls into the fields and stops at the first edit that fails, with the fields
// before it already updated. The list and number handlers send nothing on false, so one edit that
// does not pass also holds back changes made in the other controls.
bool CSubseaPage::UpdateData() {
    using namespace orvek::framework;
    m_strSonarId = ToLatin1(m_listSonarId->currentText());
    // currentIndex is -1 when a list has no selection, and the handlers test for that before using
    // the value.
    m_nHeadType = m_listHeadType->currentIndex();
    m_nSampleRes = m_listResolution->currentIndex();
    m_nTvgLaw = m_listTvg->currentIndex();
    m_nTxPower = m_listTxPower->currentIndex();
    m_nHeadAxis = m_listAxis->currentIndex();
    if (!DDX_Int(m_editOffset, m_nHeadOffset) || !DDV_MinMaxInt(m_editOffset, m_nHeadOffset, 0, 359)) return false;
    if (!DDX_Int(m_editSpeed, m_nSpeedOfSound)) return false;
    if (!DDX_Int(m_editFrequency, m_nHeadFrequency)) return false;
    if (!DDX_Real(m_editSlant, m_dHeadSlant)) return false;
    return true;
}

// Writes the fields to the controls, the reverse of UpdateData, except for the sonar ID, whose
// list RefreshSubsea handles. Fields must be up to date before the call, or older values replace
// what the controls show.
void CSubseaPage::push() {
    PutIndex(m_listHeadType, m_nHeadType);
    PutIndex(m_listResolution, m_nSampleRes);
    PutIndex(m_listTvg, m_nTvgLaw);
    PutIndex(m_listTxPower, m_nTxPower);
    PutIndex(m_listAxis, m_nHeadAxis);
    PutText(m_editOffset, QString::number(m_nHeadOffset));
    PutText(m_editSpeed, QString::number(m_nSpeedOfSound));
    PutText(m_editFrequency, QString::number(m_nHeadFrequency));
    PutText(m_editSlant, QString::fromStdString(orvek::framework::FormatReal(m_dHeadSlant)));
}

// Fits the frequency edit, its spin button and the open adjuster to the band of the head type in
// m_nHeadType, then shows all fields again through push().
void CSubseaPage::FrequencyRangeUpdate() {
    // Without this test a missing selection, -1, would be cast to 255 and used as a row number.
    if (m_nHeadType < 0 || m_nHeadType >= ::sonar::kHeadTypes) return;
    const HeadTypeRow& row = ::sonar::head_type_row(static_cast<uint8_t>(m_nHeadType));
    // Equal ends mean that the head has one fixed frequency, so there is nothing to edit and the
    // controls are disabled.
    const bool band = row.lowestKHz != row.highestKHz;
    m_editFrequency->setEnabled(band);
    m_spinFrequency->setEnabled(band);
    m_spinFrequency->SetRange(row.lowestKHz, row.highestKHz);
    if (m_pFrequencyAdj) {
        m_pFrequencyAdj->setEnabled(band);
        m_pFrequencyAdj->EnableSpin(row.lowestKHz, row.highestKHz);
    }
    // A frequency outside the band becomes its lowest value: with a band of 500 to 1000, a held
    // 1200 turns into 500, while 750 is kept.
    if (m_nHeadFrequency < row.lowestKHz || m_nHeadFrequency > row.highestKHz) m_nHeadFrequency = row.lowestKHz;
    push();
}

// Loads the page from the current head and leaves it as it is when there is no sonar or
// configuration. The fields are set first, then the ranges, then the controls, and the labels
// last.
void CSubseaPage::RefreshSubsea() {
    CSonar* s = GetSonar();
    if (!s || !s->m_pCfg) return;
    {
        // Clearing and refilling the list changes its current index, and the blocker keeps those
        // signals from being sent meanwhile.
        const QSignalBlocker block(m_listSonarId);
        m_listSonarId->clear();
        for (const auto& [id, head] : s->m_mapHeads) m_listSonarId->addItem(FromLatin1(id));
        // An ID already chosen is kept; only an empty one is replaced by the first head in the
        // map.
        if (m_strSonarId.empty() && !s->m_mapHeads.empty()) m_strSonarId = s->m_mapHeads.begin()->first;
        // findText takes the first entry that starts with the ID and returns -1 when there is
        // none, which leaves the list without a selection.
        if (!m_strSonarId.empty())
            m_listSonarId->setCurrentIndex(m_listSonarId->findText(FromLatin1(m_strSonarId), Qt::MatchStartsWith));
    }
    const CSubseaCfg& c = *s->m_pCfg;
    m_nHeadType = c.m_nHeadType;
    m_nHeadFrequency = c.m_nFrequency;
    // The bits in use, not the requested ones.
    const auto* bits = std::find(kResolutionBits.begin(), kResolutionBits.end(), c.m_nBits);
    // Turns the bit count into its place in the table. A count that is not in the table gives -1,
    // so no resolution is shown as selected.
    m_nSampleRes = bits == kResolutionBits.end() ? -1 : static_cast<int>(bits - kResolutionBits.begin());
    m_nTvgLaw = c.m_nTvgLaw;
    m_nTxPower = c.m_nTxPower;
    m_nHeadAxis = c.m_nHeadAxis;
    m_nHeadOffset = c.m_nHeadOffset;
    // The slant angle is kept in the tracker and not in the head's configuration like the values
    // above.
    m_dHeadSlant = s->m_Tracker.m_dVerticalAngle;
    m_nSpeedOfSound = SpeedShown(c.m_nSpeedOfSound, c.m_nUnits);
    m_spinOffset->SetRange(0, 359);
    int lower = 0, upper = 0;
    speed_range(lower, upper);
    m_spinSpeed->SetRange(lower, upper);
    // An adjuster that is already open got its range when it was opened, so it has to be given the
    // new one here.
    if (m_pSpeedAdj) m_pSpeedAdj->EnableSpin(lower, upper);
    FrequencyRangeUpdate();
    // FrequencyRangeUpdate pushes too, but it returns early for a head type outside the table.
    // This call shows the fields in that case as well.
    push();
    // Comes after push() because the list labels are read from the controls, not from the fields.
    for (int i = 0; i < kAdjusterCount; ++i) LabelRefresh(i);
}

bool CSubseaPage::OnSetActive() {
    // Reloads on every activation, so changes made while another page was in front are shown.
    RefreshSubsea();
    return CSonarPage::OnSetActive();
}

// Makes the record on first use and returns the same object afterwards; the page owns it. The map
// gives, for each stored version, the index of the first adjuster in that record.
CPageRecord& CSubseaPage::Record() {
    // Version 2 was written before the slant angle existed (entries 2 to 10), version 1 before the
    // frequency edit (entries 3 to 10).
    if (!m_record)
        m_record = std::make_unique<CVersionedPageRecord>(
            *this, kRecordVersion, std::map<uint32_t, int>{{3, 0}, {2, kAdjFrequency}, {1, kAdjSonarId}}, kRecordError);
    return *m_record;
}

// Does nothing for a closed adjuster. Numbers come from the fields and list texts from the
// controls, so the fields must be read or refreshed before the call.
void CSubseaPage::LabelRefresh(int adjuster) {
    CAnnotDlg* dlg = Adjuster(adjuster);
    if (!dlg) return;
    switch (adjuster) {
    case kAdjSlant: dlg->UpdateLabel("Hd Slant:", slant_text(m_dHeadSlant)); break;
    case kAdjFrequency: dlg->UpdateLabel("Hd.Freq:", IntText(m_nHeadFrequency)); break;
    case kAdjSonarId: dlg->UpdateLabel("Sonar ID:", ToLatin1(m_listSonarId->currentText())); break;
    case kAdjHeadType: dlg->UpdateLabel("Hd.Type:", ListText(m_listHeadType)); break;
    case kAdjOffset: dlg->UpdateLabel("Hd Offset:", IntText(m_nHeadOffset)); break;
    case kAdjAxis: dlg->UpdateLabel("Axis:", ListText(m_listAxis)); break;
    case kAdjResolution: dlg->UpdateLabel("Resolution:", ListText(m_listResolution)); break;
    case kAdjSpeed: dlg->UpdateLabel("Spd Snd:", IntText(m_nSpeedOfSound)); break;
    case kAdjTvg: dlg->UpdateLabel("TVG Law:", ListText(m_listTvg)); break;
    case kAdjTxPower: dlg->UpdateLabel("Tx Power:", ListText(m_listTxPower)); break;
    default: break;
    }
}

// --- Handlers ----------------------------------------------------------------------------------

void CSubseaPage::OnSelectSonarId() {
    CSonar* s = GetSonar();
    // UpdateData must run before the field is used, because only then does m_strSonarId hold the
    // text just chosen.
    if (!s || !UpdateData()) return;
    s->SetSonarId(m_strSonarId);
    LabelRefresh(kAdjSonarId);
}

void CSubseaPage::OnSelectResolution() {
    CSonar* s = GetSonar();
    // The index is checked against both ends of the table before it is used in it. The lookup is
    // the reverse of the one in RefreshSubsea.
    if (!s || !UpdateData() || m_nSampleRes < 0 || m_nSampleRes >= static_cast<int>(kResolutionBits.size())) return;
    s->SetSampleRes(kResolutionBits[static_cast<std::size_t>(m_nSampleRes)]);
    LabelRefresh(kAdjResolution);
}

void CSubseaPage::OnSelectTvgLaw() {
    CSonar* s = GetSonar();
    // Stops a missing selection here, since casting -1 to uint8_t would send 255 as the law. The
    // power, axis and head type handlers do the same.
    if (!s || !UpdateData() || m_nTvgLaw < 0) return;
    s->SetTvgLaw(static_cast<uint8_t>(m_nTvgLaw));
    LabelRefresh(kAdjTvg);
}

void CSubseaPage::OnSelectTxPower() {
    CSonar* s = GetSonar();
    if (!s || !UpdateData() || m_nTxPower < 0) return;
    s->SetTxPower(static_cast<uint8_t>(m_nTxPower));
    LabelRefresh(kAdjTxPower);
}

void CSubseaPage::OnSelectHeadAxis() {
    CSonar* s = GetSonar();
    if (!s || !UpdateData() || m_nHeadAxis < 0) return;
    s->SetHeadAxis(static_cast<uint8_t>(m_nHeadAxis));
    LabelRefresh(kAdjAxis);
}

void CSubseaPage::OnSelectHeadType() {
    CSonar* s = GetSonar();
    if (!s || !UpdateData() || m_nHeadType < 0) return;
    // Must come before SetHeadType: it moves the frequency into the new type's band, so that type
    // and frequency are sent as a matching pair.
    FrequencyRangeUpdate();
    s->SetHeadType(static_cast<uint8_t>(m_nHeadType), to_u16(m_nHeadFrequency));
    LabelRefresh(kAdjHeadType);
    // The frequency may have been changed by the new band, so its label is refreshed along with
    // the type's.
    LabelRefresh(kAdjFrequency);
    // Opens the receive port again under the number it already has; without a link this step is
    // skipped.
    if (s->m_pLink) s->m_pLink->OpenRxPort(s->m_pLink->m_nRxPort);
}

void CSubseaPage::OnChangeHeadOffset() {
    CSonar* s = GetSonar();
    // The guard is tested first, so a text change that arrives while it is non-zero is ignored.
    // ValidInt works with the same counter and has to accept the text before UpdateData reads it.
    if (!s || m_nEditGuard || !ValidInt(m_editOffset, &m_nEditGuard) || !UpdateData()) return;
    // UpdateData has already limited the offset to 0 to 359, so to_u16 does not alter it here.
    s->SetHeadOffset(to_u16(m_nHeadOffset));
    LabelRefresh(kAdjOffset);
}

void CSubseaPage::OnChangeSpeedOfSound() {
    CSonar* s = GetSonar();
    if (!s || m_nEditGuard || !ValidInt(m_editSpeed, &m_nEditGuard) || !UpdateData()) return;
    // Converts to metres per second before narrowing. With metres as the unit, a typed 300000 is
    // sent as 65535, where a plain cast would wrap it to 37856.
    s->SetSpeedOfSound(to_u16(SpeedEntered(m_nSpeedOfSound, units())));
    LabelRefresh(kAdjSpeed);
}

// The field and the adjuster's label take the new value at once, while the head gets it only when
// the timer fires.
void CSubseaPage::OnChangeHeadFrequency() {
    CSonar* s = GetSonar();
    if (!s || m_nEditGuard || !ValidInt(m_editFrequency, &m_nEditGuard) || !UpdateData()) return;
    m_frequencyTimer->start();  // restarts: only the last change within the delay reaches the head
    LabelRefresh(kAdjFrequency);
}

// Sends the frequency together with the head type, using the fields as they are when the delay
// ends, so a head type chosen in the meantime is the one sent.
void CSubseaPage::OnFrequencyTimer() {
    m_frequencyTimer->stop();
    CSonar* s = GetSonar();
    // The current sonar may have been changed or cleared during the delay, so it is looked up
    // again.
    if (!s || m_nHeadType < 0) return;
    s->SetHeadType(static_cast<uint8_t>(m_nHeadType), to_u16(m_nHeadFrequency));
}

// Uses ValidReal where the other edits use ValidInt, because the slant angle may have decimals.
void CSubseaPage::OnChangeHeadSlant() {
    CSonar* s = GetSonar();
    if (!s || m_nEditGuard || !ValidReal(m_editSlant, &m_nEditGuard)) return;
    if (UpdateData()) {
        // Read by the tracker when it publishes (a single double, no lock).
        s->m_Tracker.m_dVerticalAngle = m_dHeadSlant;
        LabelRefresh(kAdjSlant);
    }
    // Runs whether or not UpdateData succeeded, but not when the guard or ValidReal has ended the
    // handler above.
    RestoreWindowText();
}

}  // namespace orvek::sonar
