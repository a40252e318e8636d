// The keypad's value popup.
#include "value_display_dlg.hpp"

#include <cstdio>

#include <QLabel>
#include <QTimer>

namespace orvek::sonar {

CValueDisplayDlg::CValueDisplayDlg() {
    m_static = new QLabel(this);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}
CValueDisplayDlg::~CValueDisplayDlg() = default;

void CValueDisplayDlg::ShowTitle(const std::string& title, QWidget*) {
    setWindowTitle(QString::fromStdString(title));
    show();
    m_bFirstShow = false;
    m_timer->start(4000);
}

void CValueDisplayDlg::DrawValueText(const std::string& text) {
    m_text = text;
    m_static->update();
    m_timer->start(4000);
}

void CValueDisplayDlg::ShowValue(int value, const std::string& unit) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d %s", value, unit.c_str());
    DrawValueText(buf);
}

void CValueDisplayDlg::OnTimer() {
    m_timer->stop();
    hide();
}

}  // namespace orvek::sonar
