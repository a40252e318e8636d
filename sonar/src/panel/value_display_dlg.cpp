// The keypad's value popup: caption = the quantity, the value drawn large in tooltip colours.
#include "value_display_dlg.hpp"

#include <cstdio>

#include <QApplication>
#include <QFrame>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include "framework/owned_window.hpp"
#include "sensor/panel_base.hpp"

namespace orvek::sonar {

namespace {
constexpr int kHideMs = 4000;

/// The framed static control: draws the popup's text.
class ValueStatic : public QFrame {
public:
    ValueStatic(QWidget* parent, const std::string* text) : QFrame(parent), m_text(text) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        {
            QPainter p(this);
            const QRect area = rect();
            p.fillRect(area, QApplication::palette().color(QPalette::ToolTipBase));
            QFont font;
            font.setFamily(QString());
            font.setStyleHint(QFont::TypeWriter);            // the "modern" family: fixed pitch
            const int points = window()->height() * 6 / 10;  // six tenths of the popup's client height
            font.setPointSize(points > 0 ? points : 1);
            p.setFont(font);
            p.setPen(QApplication::palette().color(QPalette::ToolTipText));
            p.setBackgroundMode(Qt::TransparentMode);
            p.drawText(area, Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(m_text->c_str()));
        }
        QFrame::paintEvent(e);
    }

private:
    const std::string* m_text;
};

int menu_bar_height(QWidget* main) {
    if (main) {
        if (auto* bar = main->findChild<QMenuBar*>(); bar && bar->height() > 0) return bar->height();
    }
    return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
}
}  // namespace

CValueDisplayDlg::CValueDisplayDlg() : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint) {
    setModal(false);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(orvek::sensor::DluX(this, 138), orvek::sensor::DluY(this, 42));
    m_static = new ValueStatic(this, &m_text);
    m_static->setGeometry(orvek::sensor::DluX(this, 7), orvek::sensor::DluY(this, 7), orvek::sensor::DluX(this, 124),
                          orvek::sensor::DluY(this, 29));
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CValueDisplayDlg::~CValueDisplayDlg() = default;

void CValueDisplayDlg::ShowTitle(const std::string& title, QWidget* mainWindow) {
    setWindowTitle(QString::fromLatin1(title.c_str()));
    // The popup belongs to the main window: the window manager keeps it above that window (a
    // window of no owner goes under the main window the operator is working in).
    const bool shown = isVisible();
    if (!shown && mainWindow) orvek::framework::PrepareOwnedWindow(this, mainWindow);
    show();  // shown first: the window frame is known from here on
    if (!shown) orvek::framework::OwnedWindowShown(this);
    raise();
    if (m_bFirstShow && mainWindow) {
        // Right edge one menu-bar height in from the main window's client right edge, bottom
        // edge three heights above its client bottom.
        const int h = menu_bar_height(mainWindow);
        const QPoint corner = mainWindow->mapToGlobal(QPoint(mainWindow->width() - h, mainWindow->height() - 3 * h));
        const QRect frame = frameGeometry();
        move(pos() + (corner - QPoint(frame.x() + frame.width(), frame.y() + frame.height())));
        m_bFirstShow = false;
    }
    m_timer->start(kHideMs);
}

void CValueDisplayDlg::DrawValueText(const std::string& text) {
    m_text = text;
    m_static->update();
    m_timer->start(kHideMs);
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

void CValueDisplayDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (m_static) m_static->setGeometry(rect());
}

}  // namespace orvek::sonar
