// The time service's main window: five pages, the lamp, the tray icon and the pop-up menu (thin Qt over CTimeApp).
#pragma once

#include "time_app.hpp"

#include "framework/tray_icon.hpp"

#include <QDialog>

#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvek::timesvc {

/// Dialog 102. Controls carry their resource numbers as object names ("1024", "1013", ...).
/// Close, OK and Cancel only put it away; Exit (confirmed) ends the program. The window is normally
/// hidden with its icon in the tray; where the desktop has no tray it starts minimised to the task
/// bar instead (shown, then minimised once mapped), and Close, OK and Cancel minimise it, so its
/// pages and menus stay within reach.
class CTimeDlg : public QDialog, public TimeWindowSink {
    Q_OBJECT

public:
    explicit CTimeDlg(CTimeApp& app, QWidget* parent = nullptr);
    ~CTimeDlg() override;

    // TimeWindowSink
    void SourceAdded(const std::string& key, int quality) override;
    void SourceUpdated(const std::string& key, double difference, bool inUse) override;
    void SourceRemoved(const std::string& key) override;
    void Refresh() override;
    void ShowSourceMode(bool manual) override;
    void Restore() override;

    /// Commands of the pop-up menu.
    /// Concise and Verbose set the VIEW flag, lay the window out and write the VIEW section.
    void OnConcise();
    void OnVerbose();
    void OnExit();
    void OnHelp();
    void OnAbout();
    /// The Local page read again (zone names, offsets, next change dates).
    void RefreshLocalPage();

    [[nodiscard]] bool Exiting() const { return m_exiting; }
    [[nodiscard]] QMenu* PopupMenu() const { return m_menu; }
    /// The window's own menu (Help..., Readme..., About Time...), in place of the system menu.
    [[nodiscard]] QMenu* SystemMenu() const { return m_systemMenu; }
    /// Colour of the lamp as last drawn.
    [[nodiscard]] LampColour LampState() const { return m_lamp; }
    /// The tray tip ("Veltrix.Time" or "Time Source Missing").
    [[nodiscard]] QString TrayTip() const { return m_trayTip; }
    /// The notification icon (shown only where the desktop has a tray).
    [[nodiscard]] const framework::TrayIcon& Tray() const { return m_tray; }

signals:
    /// The user confirmed Exit: the program ends.
    void exitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    /// Enter or Escape inside the Sources, Local or PC Clock page gives the focus back to the window
    /// instead of closing it. The application's Quit marks the window as closing for good.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override { PutAway(); }
    void accept() override { PutAway(); }

private:
    QWidget* MakeSourcesPage();
    QWidget* MakeTimePage();
    QWidget* MakeUtcPage();
    QWidget* MakeLocalPage();
    QWidget* MakePcClockPage();
    void RefreshTimePage();
    void RefreshUtcPage();
    void Layout(bool concise);
    void OnOffsetEdited(const QString& text);
    /// Close, OK and Cancel: hidden when the tray shows the icon, otherwise minimised.
    void PutAway();
    /// The start without a tray: the window, now mapped, is minimised (once).
    void MinimiseNowMapped();

    CTimeApp& m_app;
    QTabWidget* m_tabs = nullptr;
    QLabel* m_mode = nullptr;
    QLabel* m_lastUpdate = nullptr;
    QLabel* m_sourceKey = nullptr;
    QLabel* m_lastJump = nullptr;
    QWidget* m_jumpRow = nullptr;  ///< "Last Jump" and its text: not in the concise form
    QTreeWidget* m_tree = nullptr;
    QCheckBox* m_manual = nullptr;
    QComboBox* m_minimum = nullptr;
    std::map<std::string, QLabel*> m_labels;  ///< statics of the Time, UTC and Local pages by page/number
    QCheckBox* m_override = nullptr;
    QLineEdit* m_offset = nullptr;
    QCheckBox* m_displayLocal = nullptr;
    QLineEdit* m_zone = nullptr;
    QRadioButton* m_pcModes[3] = {};
    QMenu* m_menu = nullptr;
    QMenu* m_systemMenu = nullptr;
    framework::TrayIcon m_tray{this};
    QString m_trayTip;
    LampColour m_lamp = LampColour::Red;
    int m_fullHeight = 0;
    bool m_exiting = false;
    bool m_quitting = false;  ///< the application quits: Close closes the window
    bool m_filling = false;
    bool m_minimiseWhenMapped = false;  ///< shown at start without a tray: minimised once mapped
};

}  // namespace orvek::timesvc
