// The floating annotation panel.
#include "sensor/annot_dlg.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTabWidget>

#include "framework/property_sheet.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orvek::sensor {

namespace {
/// Never destroyed: a panel may end after this library's statics have gone (from another
/// library's, or the host's, exit work), and its destructor still takes itself out of the list.
std::vector<CAnnotDlg*>& live() {
    static auto* list = new std::vector<CAnnotDlg*>;
    return *list;
}
constexpr int kAnnotTimer = 63;
}  // namespace

// The list runs in creation order and the reference is to the list itself, so creating or deleting
// a panel while walking it invalidates the iterators.
const std::vector<CAnnotDlg*>& CAnnotDlg::LivePanels() { return live(); }

CAnnotDlg::CAnnotDlg(QWidget* parent, unsigned kind, QWidget* mirrored)
    : CFloatingPanel(parent, Qt::Tool | Qt::FramelessWindowHint, kAnnotTimer, kAnnotVersionError),
      m_kind(kind),
      m_mirrored(mirrored) {
    // Background RGB(208, 212, 221) for everything but the edit and list controls.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(208, 212, 221));
    pal.setColor(QPalette::Button, QColor(208, 212, 221));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(DluX(this, 87), DluY(this, 18));
    // Each control starts hidden at its template place in dialog units; the switch on the kind
    // below shows the one that is wanted, and fit() skips the rest.
    auto at = [this](QWidget* w, int x, int y, int cx, int cy) {
        w->setGeometry(DluX(this, x), DluY(this, y), DluX(this, cx), DluY(this, cy));
        w->hide();
    };
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    at(m_label, 4, 3, 38, 9);
    m_value = new QLabel(this);
    m_value->setAlignment(Qt::AlignCenter);
    m_value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    at(m_value, 46, 4, 37, 10);
    m_edit = new QLineEdit(this);
    at(m_edit, 47, 2, 39, 12);
    m_intSpin = new QSpinBox(this);
    m_intSpin->setAlignment(Qt::AlignRight);
    m_intSpin->setGroupSeparatorShown(false);
    at(m_intSpin, 47, 3, 40, 11);
    m_button = new QPushButton(this);
    m_button->setCheckable(true);
    at(m_button, 47, 3, 39, 11);
    m_list = new QComboBox(this);
    at(m_list, 46, 2, 39, 12);
    m_realSpin = new QDoubleSpinBox(this);
    m_realSpin->setAlignment(Qt::AlignRight);
    at(m_realSpin, 45, 3, 39, 11);
    for (QFrame*& line : m_lines) {
        line = new QFrame(this);
        line->setStyleSheet("background: black");
    }
    // With this policy the list's size hint follows its longest item, which is the width fit()
    // asks for after AddComboString.
    m_list->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    QObject::connect(m_edit, &QLineEdit::textChanged, this, [this] { OnEditChange(); });
    // A spin step only rewrites the edit text; textChanged then runs OnEditChange, which carries
    // the value to the mirrored control. The flag keeps the range and value set by EnableSpin from
    // travelling that way.
    QObject::connect(m_intSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_updating) m_edit->setText(QString::number(v));
    });
    QObject::connect(m_button, &QPushButton::clicked, this, [this] { OnButtonClick(); });
    QObject::connect(m_list, &QComboBox::activated, this, [this] { OnListSelect(); });

    // Show the label and the value control of the kind.
    m_label->show();
    switch (m_kind) {
    case kValue: m_value->show(); break;
    case kEdit: m_edit->show(); break;
    case kList: m_list->show(); break;
    case kButton: m_button->show(); break;
    default: break;
    }
    // The panel joins the list only after Place, so back() is still the previous panel and not
    // this one. fit() comes last because GrowTo needs the anchor that Place sets.
    Place(live().empty() ? nullptr : live().back(), true);
    live().push_back(this);
    fit();
}

// Measures the texts, widens the label and the shown control to hold them, grows the panel around
// both, then centres the controls and redraws the border lines. It has to run again after each
// change of text, items or captions.
void CAnnotDlg::fit() {
    // The label, then the value control of the kind a gap after it; the template's places are the least.
    const int gap = DluX(this, 4), margin = DluX(this, 1);
    m_label->resize(
        std::max(m_label->width(), std::max(TextWidth(m_label, m_label->text()), m_label->sizeHint().width()) + margin),
        m_label->height());
    // QRect::right() is the last pixel inside, so 1 is added to get the first free one: a label at
    // 7 that is 60 wide has right() 66, and the gap starts at 67.
    const int x = m_label->geometry().right() + 1 + gap;
    int right = x;
    int height = 0;
    auto need = [&](QWidget* w, int width) {
        // isHidden() tells whether the control itself was hidden. isVisible() would be false for
        // every control while the panel is not yet on screen, as in the constructor.
        if (w->isHidden()) return;
        const int h = std::max(w->height(), w->minimumSizeHint().height());
        w->setGeometry(x, w->y(), std::max(w->width(), width), h);
        right = std::max(right, w->geometry().right() + 1);
        height = std::max(height, h);
    };
    need(m_value,
         std::max(TextWidth(m_value, m_value->text()) + 2 * m_value->frameWidth(), m_value->sizeHint().width()) +
             2 * margin);
    need(m_list, m_list->sizeHint().width());
    // The wider of the two captions counts, so the button keeps its width when a click swaps them.
    const int caption = std::max(TextWidth(m_button, FromLatin1(m_onText)), TextWidth(m_button, FromLatin1(m_offText)));
    // The hint less the current text's width leaves the button's own border and padding. With
    // captions 30 and 44 wide, the first one showing and a hint of 50, the width asked for is 44 +
    // 50 - 30 = 64.
    need(m_button, caption + m_button->sizeHint().width() - TextWidth(m_button, m_button->text()));
    need(m_realSpin, m_realSpin->sizeHint().width());
    int arrows = 0;
    if (!m_intSpin->isHidden()) {
        QStyleOptionSpinBox opt;
        opt.initFrom(m_intSpin);
        opt.rect = m_intSpin->rect();
        opt.subControls = QStyle::SC_All;
        // The style alone knows how wide the arrows are; that width is added to the edit field's
        // need here and taken off the field again below, so the arrows stay uncovered.
        arrows = style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, m_intSpin).width();
    }
    // The extra "0" leaves room for one more digit to be typed.
    need(m_edit, TextWidth(m_edit, m_edit->text() + "0") + 6 * margin + arrows);
    if (!m_intSpin->isHidden()) {
        // The spin's arrows at the right end of the edit field, the field itself beside them.
        m_intSpin->setGeometry(m_edit->geometry());
        m_edit->resize(std::max(1, m_edit->width() - arrows), m_edit->height());
        // The spin box lies under the edit field over the same area, so the field has to be on top
        // for its text to be seen and typed in.
        m_edit->raise();
    }
    GrowTo(right + margin, std::max(height + 2 * DluY(this, 2), m_label->height() + 2 * DluY(this, 2)));
    // Every control in the middle of the panel's height.
    for (QWidget* w : {static_cast<QWidget*>(m_label), static_cast<QWidget*>(m_value), static_cast<QWidget*>(m_edit),
                       static_cast<QWidget*>(m_intSpin), static_cast<QWidget*>(m_button), static_cast<QWidget*>(m_list),
                       static_cast<QWidget*>(m_realSpin)})
        w->move(w->x(), (this->height() - w->height()) / 2);
    // Read after GrowTo, since the border lines must follow the panel's final size.
    const int w = width(), h = this->height();
    m_lines[0]->setGeometry(0, 0, w, 1);
    m_lines[1]->setGeometry(0, 0, 1, h);
    m_lines[2]->setGeometry(0, h - 1, w, 1);
    m_lines[3]->setGeometry(w - 1, 0, 1, h);
}

CAnnotDlg::~CAnnotDlg() {
    auto& l = live();
    // Erasing keeps the order of the others, so the next panel is placed under the newest one that
    // still exists.
    if (auto it = std::find(l.begin(), l.end(), this); it != l.end()) l.erase(it);
}

void CAnnotDlg::UpdateLabel(const std::string& label, const std::string& value) {
    // A mirrored control may answer a change by updating this panel again; while a change from
    // here is under way, that call is dropped and the user's text stays as it is.
    if (m_updating) return;
    m_updating = 1;
    if (!m_label->isHidden()) m_label->setText(FromLatin1(label));
    const QString v = FromLatin1(value);
    switch (m_kind) {
    case kValue: m_value->setText(v); break;
    case kEdit: m_edit->setText(v); break;
    case kList:
        // The first item that begins with the value is chosen, so "10" selects "10 m" if that
        // comes before "100 m". With no match the selection stays, and an empty value matches the
        // first item.
        for (int i = 0; i < m_list->count(); ++i)
            if (m_list->itemText(i).startsWith(v)) {
                m_list->setCurrentIndex(i);
                break;
            }
        break;
    default: break;
    }
    m_updating = 0;
    fit();
}

// The bounds may come in either order. The flag is up because both setRange, when it clamps, and
// setValue emit valueChanged, which would otherwise rewrite the edit text and the mirrored
// control. Text that is not a whole number leaves the spin's value alone.
void CAnnotDlg::EnableSpin(int lower, int upper) {
    m_updating = 1;
    m_intSpin->setRange(std::min(lower, upper), std::max(lower, upper));
    bool ok = false;
    const int v = m_edit->text().toInt(&ok);
    if (ok) m_intSpin->setValue(v);
    m_updating = 0;
    m_intSpin->show();
    fit();
}

void CAnnotDlg::EnableSpin(double lower, double upper, double step) {
    m_realSpin->setRange(static_cast<int>(lower), static_cast<int>(upper));
    m_step = step;
    m_realSpin->show();
}

void CAnnotDlg::AddComboString(const std::string& s) {
    m_list->addItem(FromLatin1(s));
    fit();
}

// Both captions are kept for OnButtonClick to choose from. setChecked does not emit clicked, so
// setting the state here does not press the mirrored button.
void CAnnotDlg::EnableButton(const std::string& onText, const std::string& offText, int pressed) {
    if (m_updating) return;
    m_onText = onText;
    m_offText = offText;
    m_button->setChecked(pressed != 0);
    m_button->setText(FromLatin1(pressed ? onText : offText));
    fit();
}

void CAnnotDlg::OnEditChange() {
    if (m_updating || !m_mirrored) return;
    const QString text = m_edit->text();
    // An emptied field is not passed on, so the mirrored control keeps its last text while the
    // user retypes.
    if (text.isEmpty()) return;
    m_updating = 1;
    // A line edit or label takes the text directly; another kind of widget gets it through its
    // "text" property.
    if (auto* e = qobject_cast<QLineEdit*>(m_mirrored.data())) e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(m_mirrored.data())) l->setText(text);
    else m_mirrored->setProperty("text", text);
    m_updating = 0;
}

void CAnnotDlg::OnRealSpin(int delta) {
    if (m_updating || !m_mirrored) return;
    const QString text = m_edit->text();
    if (text.isEmpty()) return;
    // The step is applied to the text, not to a stored number: "1.250" with delta 2 and a step of
    // 0.5 becomes "2.250". Text that does not start with a number counts as 0.
    const double v = std::strtod(ToLatin1(text).c_str(), nullptr) + delta * m_step;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    // The flag stops OnEditChange from reacting to the new text, so the mirrored control is
    // written separately below.
    m_updating = 1;
    m_edit->setText(QString::fromLatin1(buf));
    if (auto* e = qobject_cast<QLineEdit*>(m_mirrored.data())) e->setText(QString::fromLatin1(buf));
    else m_mirrored->setProperty("text", QString::fromLatin1(buf));
    m_updating = 0;
}

void CAnnotDlg::OnListSelect() {
    if (m_updating || !m_mirrored) return;
    auto* combo = qobject_cast<QComboBox*>(m_mirrored.data());
    if (!combo) return;
    // The two lists are matched by text because their indexes may differ; a text the mirrored list
    // lacks changes nothing.
    const int i = combo->findText(m_list->currentText());
    if (i < 0) return;
    m_updating = 1;
    combo->setCurrentIndex(i);
    // setCurrentIndex does not emit activated, which Qt keeps for the user's own choice, so it is
    // sent by hand for the handlers that wait for it.
    Q_EMIT combo->activated(i);  // the selection-accepted command
    m_updating = 0;
}

void CAnnotDlg::OnButtonClick() {
    if (m_updating || !m_mirrored) return;
    // Qt has already toggled the checkable button when clicked arrives, so this is the new state.
    const bool on = m_button->isChecked();
    m_button->setText(FromLatin1(on ? m_onText : m_offText));
    // Make the page that holds the mirrored button the sheet's active page.
    for (QWidget* w = m_mirrored; w && w->parentWidget(); w = w->parentWidget()) {
        // The walk goes up from the mirrored button and stops at the first page found, either of a
        // property sheet or of a QTabWidget; pages further out are left as they are.
        if (auto* page = dynamic_cast<orvek::framework::CPropertyPage*>(w); page && page->Sheet()) {
            framework::CPropertySheet* sheet = page->Sheet();
            for (int i = 0; i < sheet->GetPageCount(); ++i)
                if (sheet->GetPage(i) == page && sheet->GetActiveIndex() != i) sheet->SetActivePage(i);
            break;
        }
        QWidget* up = w->parentWidget();
        // A QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
        // grandparent. indexOf then confirms that this widget really is one of its pages.
        if (auto* tabs = qobject_cast<QTabWidget*>(up ? up->parentWidget() : nullptr)) {
            if (tabs->indexOf(w) >= 0) {
                tabs->setCurrentWidget(w);
                break;
            }
        }
    }
    auto* b = qobject_cast<QAbstractButton*>(m_mirrored.data());
    if (!b) return;
    // While the mirrored button's handlers run, their calls to UpdateLabel or EnableButton on this
    // panel return at once.
    m_updating = 1;
    b->setChecked(on);
    // setChecked alone emits no clicked, so the button's command would not run without this.
    Q_EMIT b->clicked(on);
    m_updating = 0;
}

}  // namespace orvek::sensor
