// CMainFrame: the broker's main window "PXgui" with its menus, the tree | log splitter, the tray icon and the closing procedure.
#pragma once

#include <functional>
#include <memory>

#include <QMainWindow>

#include "framework/tray_icon.hpp"
#include "window/record_texts.hpp"
#include "window/services.hpp"

class QAction;
class QSplitter;
class QTimer;

namespace px::window {

class CPXtreeView;
class CPXlistView;

class CMainFrame : public QMainWindow {
public:
    /// The Options and Window menus' state.
    struct MenuState {
        bool localEnabled = false, localChecked = false;
        bool noRemoteEnabled = false, noRemoteChecked = false;
        bool updateEnabled = false;
        bool treeChecked = false, messagesChecked = false;
    };

    /// `networkAvailable`: the broker found its host name and address at start (also
    /// learnt from the first snapshot that shows the broker in remote mode).
    CMainFrame(const Services& services, bool networkAvailable);
    ~CMainFrame() override;

    /// Program start, last step: the tray icon with the tip "Orvek Postex", and the window
    /// hidden. Without a tray the window is shown (minimised windows stay reachable), unless
    /// the program was started hidden: then it waits for SHOW.
    void StartUp(bool startHidden);

    // --- the broker's window requests (window thread) -----------------------------------
    /// EXIT, the automatic exit, or the system: the closing procedure.
    void RequestClose();
    void HideWindow();
    void ShowWindow();
    /// Ends without asking (stop signal): stores the window's state and closes.
    void CloseNow();

    /// Called once the frame has closed (the program then ends).
    void OnClosed(std::function<void()> fn) { m_onClosed = std::move(fn); }
    [[nodiscard]] bool ClosedDown() const noexcept { return m_closed; }

    // --- menu commands ----------------------------------------------------------------------
    [[nodiscard]] MenuState Menus() const;
    void ToggleLocalMode();
    void ToggleNoRemoteTransmit();
    void UpdateRemote();
    void ResetAllStatistics();
    /// Window menu: shows or hides pane 0 (tree) or 1 (messages).
    void TogglePane(int pane);
    void ShowAbout();

    /// Takes a snapshot of the records on the IO thread and shows it.
    void Refresh();

    [[nodiscard]] CPXtreeView* Tree() const { return m_tree; }
    [[nodiscard]] CPXlistView* List() const { return m_list; }
    [[nodiscard]] QSplitter* Splitter() const { return m_splitter; }
    [[nodiscard]] const orvek::framework::TrayIcon& Tray() const { return m_tray; }
    /// The panes' widths (what the splitter shows, or what it will show once visible).
    [[nodiscard]] PaneWidths Panes() const;
    [[nodiscard]] const TreeSnapshot& LastSnapshot() const { return m_snapshot; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();
    void BuildChild();
    void ApplyPanes(const PaneWidths& p);
    void StorePanes();
    void StoreGeometry();
    void FinishClose();
    uint32_t AskOtherLocalClients();

    Services m_services;
    bool m_network;
    CPXtreeView* m_tree = nullptr;
    CPXlistView* m_list = nullptr;
    QSplitter* m_splitter = nullptr;
    orvek::framework::TrayIcon m_tray;
    QTimer* m_refresh = nullptr;
    PaneWidths m_panes;  ///< widths while the splitter was never shown, minimums, saved widths
    TreeSnapshot m_snapshot;
    QAction* m_local = nullptr;
    QAction* m_noRemote = nullptr;
    QAction* m_update = nullptr;
    QAction* m_treeAction = nullptr;
    QAction* m_messagesAction = nullptr;
    bool m_closing = false;
    bool m_closed = false;
    bool m_asking = false;
    bool m_closeAgain = false;
    std::function<void()> m_onClosed;
};

}  // namespace px::window
