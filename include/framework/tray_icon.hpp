// The program's icon in the desktop's tray, where the desktop has one.
//
// One icon per owner window: added with the program icon and a tip (at most
// 63 characters are kept), its icon and tip changed, and removed. A left click
// calls the click handler; the right button opens the pop-up menu when one is
// set; other mouse buttons do nothing. Where the desktop has no tray (no system
// tray, or no display at all) nothing is shown, but the icon's state and tip
// are still kept, so a program can tell the operator's way back to its window
// is missing and show the window instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QIcon>

#include "framework/export.hpp"

class QMenu;
class QSystemTrayIcon;
class QObject;

namespace orvek::framework {

class ORVEK_FRAMEWORK_API TrayIcon {
public:
    /// Longest tip passed to the tray.
    static constexpr std::size_t kMaxTip = 63;

    explicit TrayIcon(QObject* owner);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    /// True when the desktop shows tray icons.
    [[nodiscard]] static bool Available();

    /// Adds the icon; true when it is shown in a tray.
    bool Add(const QIcon& icon, std::string_view tip);
    /// Changes the tip (cut to 63 characters).
    void SetTip(std::string_view tip);
    /// Changes the icon.
    void SetIcon(const QIcon& icon);
    /// The pop-up menu the right button opens on the icon (not owned; nullptr: none).
    void SetMenu(QMenu* menu);
    /// Removes the icon.
    void Remove();

    /// Added and not removed (whether or not a tray shows it).
    [[nodiscard]] bool Added() const noexcept { return m_added; }
    /// Shown in a tray.
    [[nodiscard]] bool Shown() const noexcept;
    [[nodiscard]] const std::string& Tip() const noexcept { return m_tip; }

    /// Called on a left click on the icon.
    void OnLeftClick(std::function<void()> handler) { m_click = std::move(handler); }

private:
    QObject* m_owner;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    std::string m_tip;
    bool m_added = false;
    std::function<void()> m_click;
};

}  // namespace orvek::framework
