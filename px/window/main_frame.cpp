// CMainFrame: menus, the child frame's splitter, tray, geometry in the key store, closing procedure.
#include "window/main_frame.hpp"

#include <chrono>
#include <future>

#include <QCloseEvent>
#include <QEvent>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>

#include "core/reg_settings.hpp"
#include "framework/message_box.hpp"
#include "window/dialogs.hpp"
#include "window/list_view.hpp"
#include "window/program_icon.hpp"
#include "window/tree_view.hpp"

namespace px::window {

namespace fw = orvek::framework;

namespace {
// Runs the broker's window and keeps it apart from the broker's records: commands and questions go
// to the IO thread through Services, and what comes back is a snapshot that feeds the menus and
// the tree. A timer repeats the snapshot, so the window follows changes made elsewhere. Pane
// widths live in m_panes and in the splitter, and Panes decides which of the two counts.
// RequestClose and CloseNow both lead to FinishClose, which stores the window's state before it
// lets closeEvent accept.
constexpr int kFallback[2] = {static_cast<int>(kDefaultTreePane), static_cast<int>(kDefaultMessagesPane)};
constexpr int kRefreshMs = 1000;
/// How long the closing procedure waits for the IO thread's count of clients.
constexpr auto kCountWait = std::chrono::seconds(5);

bool ReadDword(const char* path, uint32_t* out) { return CRegSettings().GetDword(path, out); }
// The store takes unsigned values, so a negative number is written as 0: a window at x = -8 comes
// back at x = 0.
void WriteDword(const char* path, int v) { (void)CRegSettings().SetDword(path, static_cast<uint32_t>(v < 0 ? 0 : v)); }
}  // namespace

CMainFrame::CMainFrame(const Services& services, bool networkAvailable)
    : m_services(services), m_network(networkAvailable), m_tray(this) {
    setObjectName("PXgui");
    setWindowTitle("PXgui");
    setWindowIcon(ProgramIcon());
    BuildMenus();
    BuildChild();
    // The window's place and size, only when all four values are stored.
    uint32_t x = 0, y = 0, w = 0, h = 0;
    if (ReadDword("PX/x", &x) && ReadDword("PX/y", &y) && ReadDword("PX/width", &w) && ReadDword("PX/height", &h)) {
        move(static_cast<int32_t>(x), static_cast<int32_t>(y));
        resize(static_cast<int>(w), static_cast<int>(h));
    } else {
        resize(840, 480);
    }
    m_refresh = new QTimer(this);
    connect(m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
    m_refresh->start(kRefreshMs);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("E&xit", this, [] {});  // handled and ignored: the broker ends with its last client
    QMenu* options = menuBar()->addMenu("&Options");
    m_local = options->addAction("&Local Mode Only", this, [this] { ToggleLocalMode(); });
    m_noRemote = options->addAction("&No Remote Transmit", this, [this] { ToggleNoRemoteTransmit(); });
    m_update = options->addAction("&Update Remote PXs", this, [this] { UpdateRemote(); });
    options->addAction("&Reset All Statistics", this, [this] { ResetAllStatistics(); });
    m_local->setCheckable(true);
    m_noRemote->setCheckable(true);
    QMenu* window = menuBar()->addMenu("&Window");
    m_treeAction = window->addAction("&Tree", this, [this] { TogglePane(0); });
    m_messagesAction = window->addAction("&Messages", this, [this] { TogglePane(1); });
    m_treeAction->setCheckable(true);
    m_messagesAction->setCheckable(true);
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("&About PXgui...", this, [this] { ShowAbout(); });
    // Runs each time one of the two menus is about to open. A checkable action flips its own mark
    // when chosen, so this also puts the mark back in line with the real state.
    auto update = [this] {
        MenuState s = Menus();
        m_local->setEnabled(s.localEnabled);
        m_local->setChecked(s.localChecked);
        m_noRemote->setEnabled(s.noRemoteEnabled);
        m_noRemote->setChecked(s.noRemoteChecked);
        m_update->setEnabled(s.updateEnabled);
        m_treeAction->setChecked(s.treeChecked);
        m_messagesAction->setChecked(s.messagesChecked);
    };
    connect(options, &QMenu::aboutToShow, this, update);
    connect(window, &QMenu::aboutToShow, this, update);
}

void CMainFrame::BuildChild() {
    uint32_t tree = kDefaultTreePane, messages = kDefaultMessagesPane;
    (void)ReadDword("PX/Tree", &tree);
    (void)ReadDword("PX/Messages", &messages);
    // Two zeros would leave nothing to see, so both widths go back to their defaults. A single
    // zero is kept and means a hidden pane.
    if (tree == 0 && messages == 0) {
        tree = kDefaultTreePane;
        messages = kDefaultMessagesPane;
    }
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName("PXchild");
    m_splitter->setChildrenCollapsible(true);
    m_tree = new CPXtreeView(m_services, m_splitter);
    m_list = new CPXlistView(m_splitter);
    m_splitter->addWidget(m_tree);
    m_splitter->addWidget(m_list);
    m_tree->setMinimumWidth(m_panes.minimum[0]);
    m_list->setMinimumWidth(m_panes.minimum[1]);
    setCentralWidget(m_splitter);
    PaneWidths p = m_panes;
    // Limited while still unsigned: a stored 0xFFFFFFFF becomes 100000 and not a negative int.
    p.width[0] = static_cast<int>(std::min<uint32_t>(tree, 100000));
    p.width[1] = static_cast<int>(std::min<uint32_t>(messages, 100000));
    for (int k = 0; k < 2; ++k)
        if (p.width[k] < p.minimum[k]) p.width[k] = 0;
    // Still possible after the check for two zeros, when both stored widths lie below their
    // minimums. The messages pane is then the one shown.
    if (p.width[0] == 0 && p.width[1] == 0) p.width[1] = kFallback[1];
    ApplyPanes(p);
    // The signal comes from moving the handle, not from setSizes, so ApplyPanes records its widths
    // itself and this slot covers dragging.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        QList<int> s = m_splitter->sizes();
        if (s.size() == 2) {
            m_panes.width[0] = s[0];
            m_panes.width[1] = s[1];
        }
    });
    if (p.width[0] == 0) m_list->setFocus();
    else m_tree->setFocus();
}

// While the splitter is not visible, as before the first show or in the tray, the widths last
// applied or dragged count. The minimum and saved widths come from m_panes in both cases.
PaneWidths CMainFrame::Panes() const {
    PaneWidths p = m_panes;
    if (m_splitter->isVisible()) {
        QList<int> s = m_splitter->sizes();
        if (s.size() == 2) {
            p.width[0] = s[0];
            p.width[1] = s[1];
        }
    }
    return p;
}

void CMainFrame::ApplyPanes(const PaneWidths& p) {
    m_panes = p;
    m_splitter->setSizes({p.width[0], p.width[1]});
}

void CMainFrame::TogglePane(int pane) {
    PaneWidths p = Panes();
    // The qualified name is needed, as the member of the same name hides the free function. That
    // function changes the copy's current and saved widths, and ApplyPanes must make the copy
    // current before StorePanes reads the widths again.
    window::TogglePane(p, pane, kFallback);
    ApplyPanes(p);
    StorePanes();
}

void CMainFrame::StorePanes() {
    PaneWidths p = Panes();
    WriteDword("PX/Tree", p.width[0]);
    WriteDword("PX/Messages", p.width[1]);
}

void CMainFrame::StoreGeometry() {
    WriteDword("PX/x", pos().x());
    WriteDword("PX/y", pos().y());
    WriteDword("PX/width", width());
    WriteDword("PX/height", height());
}

// Works from the last snapshot, so a command shows here only after the Refresh that follows it.
// Without a network, Local Mode Only is checked and greyed, and the two remote commands are greyed
// as well.
CMainFrame::MenuState CMainFrame::Menus() const {
    MenuState s;
    s.localEnabled = m_network;
    s.localChecked = m_snapshot.localOnly || !m_network;
    s.noRemoteEnabled = m_network && !m_snapshot.localOnly;
    s.noRemoteChecked = m_snapshot.noRemoteTransmit;
    s.updateEnabled = m_network && !m_snapshot.localOnly;
    PaneWidths p = Panes();
    s.treeChecked = p.width[0] > 0;
    s.messagesChecked = p.width[1] > 0;
    return s;
}

// Menu commands change the broker's state: they run on the IO thread.
void CMainFrame::ToggleLocalMode() {
    if (!m_network) return;
    // The new value is worked out from the broker's own state on the IO thread, not from the
    // snapshot, so two quick commands cancel each other. The answer then refreshes at once without
    // waiting for the timer.
    m_services.Ask(
        [](CBroker& b) {
            b.SetLocalOnly(!b.LocalOnly());
            return 0;
        },
        [this](int) { Refresh(); });
}

void CMainFrame::ToggleNoRemoteTransmit() {
    if (!m_network) return;
    m_services.Ask(
        [](CBroker& b) {
            // Asked again here, as the broker may have gone local since the snapshot that enabled
            // the menu item.
            if (!b.LocalOnly()) b.SetNoRemoteTransmit(!b.NoRemoteTransmit());
            return 0;
        },
        [this](int) { Refresh(); });
}

void CMainFrame::UpdateRemote() {
    if (!m_network) return;
    m_services.Ask(
        [](CBroker& b) {
            // The host announcement and the request for client information, as UPDATE_REMOTE sends them.
            uint8_t reply[64];
            constexpr auto kCode = static_cast<uint32_t>(orvek::channel::CommandCode::UPDATE_REMOTE);
            // The command runs in the name of the broker's own client, so it needs one to exist.
            // The reply is not used.
            if (!b.LocalOnly() && b.OwnClient() != nullptr)
                (void)b.HandleCommand(b.OwnClient(), kCode, nullptr, 0, reply, sizeof reply);
            return 0;
        },
        [](int) {});
}

void CMainFrame::ResetAllStatistics() {
    m_services.Ask(
        [](CBroker& b) {
            b.ResetAllStatistics();
            return 0;
        },
        [this](int) { Refresh(); });
}

void CMainFrame::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

void CMainFrame::Refresh() {
    m_services.Ask([](CBroker& b) { return TakeSnapshot(b); },
                   [this](const TreeSnapshot& s) {
                       // Kept for Menus, Panes' callers aside, and as the fallback count in
                       // AskOtherLocalClients.
                       m_snapshot = s;
                       // The broker opens its link to the other brokers only when its network was
                       // found at start, and then runs remote: once seen remote, the network is there.
                       if (!s.localOnly) m_network = true;
                       m_tree->ApplySnapshot(s);
                   });
}

void CMainFrame::StartUp(bool startHidden) {
    m_tray.OnLeftClick([this] { ShowWindow(); });
    const bool inTray = m_tray.Add(ProgramIcon(), "Orvek Postex");
    if (inTray || startHidden) hide();
    else show();
}

void CMainFrame::HideWindow() { hide(); }

void CMainFrame::ShowWindow() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

// Blocks the window thread until the count arrives or the wait runs out, and then takes the last
// snapshot's count. The promise is shared with the posted job, so an answer that comes too late
// still has a valid place to go.
uint32_t CMainFrame::AskOtherLocalClients() {
    if (!m_services.toIo) return m_snapshot.otherLocalClients;
    auto answer = std::make_shared<std::promise<uint32_t>>();
    std::future<uint32_t> f = answer->get_future();
    // The IO thread never waits for this thread, so waiting for its answer here cannot lock up.
    m_services.toIo([answer](CBroker& b) { answer->set_value(OtherLocalClients(b)); });
    if (f.wait_for(kCountWait) == std::future_status::ready) return f.get();
    return m_snapshot.otherLocalClients;
}

void CMainFrame::RequestClose() {
    if (m_closed) return;
    if (m_asking) {
        // Asked again while the question is open (the last client went meanwhile):
        // count again once the operator has answered.
        m_closeAgain = true;
        return;
    }
    // The message box runs its own event loop, so RequestClose and CloseNow can be called while it
    // is open. Example: two clients are connected, the question opens, both leave and a second
    // request sets m_closeAgain. Cancel then leads to a new count of 0, and the window closes
    // without another question.
    for (;;) {
        const uint32_t n = AskOtherLocalClients();
        if (n == 0) break;
        m_asking = true;
        m_closeAgain = false;
        int answer =
            fw::MessageBox(this, CloseQuestion(n), "PXgui", fw::MB_OKCANCEL | fw::MB_ICONQUESTION | fw::MB_DEFBUTTON2);
        m_asking = false;
        // CloseNow may have finished the closing while the box was open; going on would store and
        // close a second time.
        if (m_closed) return;
        if (answer == fw::IDOK) break;
        if (!m_closeAgain) return;  // Cancel: the window stays as it is
    }
    FinishClose();
}

void CMainFrame::CloseNow() {
    if (!m_closed) FinishClose();
}

// The order matters: the panes are stored while the splitter may still be visible, so its real
// sizes are read, and m_closing is set before close(), as closeEvent would otherwise refuse. The
// callback comes last, when m_closed already holds.
void CMainFrame::FinishClose() {
    StoreGeometry();
    StorePanes();
    m_tray.Remove();
    m_refresh->stop();
    m_closing = true;
    close();
    m_closed = true;
    if (m_onClosed) m_onClosed();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // The caption's close button: the window goes to the tray (minimised where there is none).
    event->ignore();
    if (m_tray.Shown()) hide();
    else showMinimized();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The zero timer hides the window from the event loop, once this state change has been
    // handled, and not from inside it.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray.Shown())
        QTimer::singleShot(0, this, [this] { hide(); });
}

}  // namespace px::window
