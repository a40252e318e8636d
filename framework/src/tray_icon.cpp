// The tray icon: shown by the desktop's tray when it has one, kept as state otherwise.
#include "framework/tray_icon.hpp"

#include <QMenu>
#include <QSystemTrayIcon>

namespace orvek::framework {

namespace {
QString Latin1(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

TrayIcon::TrayIcon(QObject* owner) : m_owner(owner) {}

TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayIcon::Add(const QIcon& icon, std::string_view tip) {
    m_tip = std::string(tip.substr(0, kMaxTip));
    m_added = true;
    if (!Available()) return false;
    if (m_icon == nullptr) {
        m_icon = new QSystemTrayIcon(m_owner);
        QObject::connect(m_icon, &QSystemTrayIcon::activated, m_icon, [this](QSystemTrayIcon::ActivationReason r) {
            // A left click (a single click, or the first of a double click) brings the window back.
            if ((r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) && m_click) m_click();
        });
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(Latin1(m_tip));
    m_icon->setContextMenu(m_menu);
    m_icon->show();
    return true;
}

void TrayIcon::SetTip(std::string_view tip) {
    m_tip = std::string(tip.substr(0, kMaxTip));
    if (m_icon != nullptr) m_icon->setToolTip(Latin1(m_tip));
}

void TrayIcon::SetIcon(const QIcon& icon) {
    if (m_icon != nullptr) m_icon->setIcon(icon);
}

void TrayIcon::SetMenu(QMenu* menu) {
    m_menu = menu;
    if (m_icon != nullptr) m_icon->setContextMenu(menu);
}

void TrayIcon::Remove() {
    m_added = false;
    if (m_icon != nullptr) {
        m_icon->hide();
        delete m_icon;
        m_icon = nullptr;
    }
}

bool TrayIcon::Shown() const noexcept { return m_icon != nullptr && m_icon->isVisible(); }

}  // namespace orvek::framework
