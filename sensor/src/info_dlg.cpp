// The floating information panel.
#include "sensor/info_dlg.hpp"

#include "framework/data_exchange.hpp"

#include <QFrame>
#include <QLabel>

#include <algorithm>
#include <cstdio>

namespace orvek::sensor {

namespace {
/// Never destroyed: a panel may end after this library's statics have gone (from another
/// library's, or the host's, exit work), and its destructor still takes itself out of the list.
std::vector<CInfoDlg*>& live() {
    static auto* list = new std::vector<CInfoDlg*>;
    return *list;
}
constexpr int kInfoTimer = 64;

// A format is accepted when it holds exactly one floating conversion (f, e, g, E, G) followed by one
// %s for the unit, with flags, width and precision; anything else is printed with "%g%s".
bool safeFormat(const std::string& f, char numeric) {
    int stage = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        ++i;
        if (i < f.size() && f[i] == '%') continue;
        while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
        if (i < f.size() && f[i] == '.') {
            ++i;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
        }
        if (i >= f.size()) return false;
        if (stage == 0) {
            if (numeric == 'f' ? std::string_view("feEgG").find(f[i]) == std::string_view::npos
                               : !(f[i] == 'l' && i + 1 < f.size() && f[i + 1] == 'd'))
                return false;
            if (numeric != 'f') ++i;
            stage = 1;
        } else if (stage == 1 && f[i] == 's') {
            stage = 2;
        } else {
            return false;
        }
    }
    return stage == 2;
}
}  // namespace

std::string FormatPanelValue(const std::string& format, double value, const std::string& unit) {
    const std::string& f = safeFormat(format, 'f') ? format : std::string("%g%s");
    // At most 19 characters, as the panel's text holds them; a value printed as zero has no sign.
    return orvek::framework::FormatNumber(f.c_str(), value, unit.c_str()).substr(0, 19);
}

const std::vector<CInfoDlg*>& CInfoDlg::LivePanels() { return live(); }

CInfoDlg::CInfoDlg(QWidget* parent)
    : CFloatingPanel(parent, Qt::Tool | Qt::FramelessWindowHint, kInfoTimer,
                     "Invalid or unsupported file version. Cannot read SONAR marker configuration.") {
    resize(DluX(this, 84), DluY(this, 14));
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setGeometry(rect());
    m_frame = frame;
    auto make = [this](int x, int y, int cx, int cy, bool sunken) {
        auto* l = new QLabel(this);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (sunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setGeometry(DluX(this, x), DluY(this, y), DluX(this, cx), DluY(this, cy));
        return l;
    };
    m_title = make(2, 0, 27, 13, false);
    m_value1 = make(30, 1, 25, 12, true);
    m_value2 = make(56, 1, 27, 12, true);
    Place(live().empty() ? nullptr : live().back(), false);
    live().push_back(this);
}

void CInfoDlg::fit() {
    // The template's places are the least; a text wider than its field widens the field, and the
    // fields after it move along.
    const int gap = DluX(this, 1);
    int x = m_title->x();
    int height = 0;
    for (QLabel* l : {m_title, m_value1, m_value2}) {
        // The label's own hint holds its frame and the indent a framed text keeps.
        const int need = std::max(TextWidth(l, l->text()) + 2 * l->frameWidth(), l->sizeHint().width()) + gap;
        l->setGeometry(x, l->y(), std::max(l->width(), need),
                       std::max(l->height(), l->fontMetrics().height() + 2 * l->frameWidth()));
        x = l->geometry().right() + 1 + gap;
        height = std::max(height, l->geometry().bottom() + 1 + gap);
    }
    GrowTo(x, height);
    m_frame->setGeometry(rect());
}

CInfoDlg::~CInfoDlg() {
    auto& l = live();
    if (auto it = std::find(l.begin(), l.end(), this); it != l.end()) l.erase(it);
}

void CInfoDlg::UpdateLabel(const std::string& title, double value1, double value2, const std::string& unit1,
                           const std::string& unit2, const std::string& format1, const std::string& format2) {
    m_title->setText(FromLatin1(title));
    m_value1->setText(FromLatin1(FormatPanelValue(format1, value1, unit1)));
    m_value2->setText(FromLatin1(FormatPanelValue(format2, value2, unit2)));
    fit();
}

void CInfoDlg::UpdateLabel(const std::string& title, double value1, long value2, const std::string& unit1,
                           const std::string& unit2) {
    m_title->setText(FromLatin1(title));
    m_value1->setText(FromLatin1(FormatPanelValue("%.4g%s", value1, unit1)));
    char buf[20];
    std::snprintf(buf, sizeof buf, "%ld%s", value2, unit2.c_str());
    m_value2->setText(FromLatin1(buf));
    fit();
}

}  // namespace orvek::sensor
