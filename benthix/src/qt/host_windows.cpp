// Qt windows of the plug-in host.
#include "host_windows.hpp"

#include <QApplication>
#include <QActionGroup>
#include <QCheckBox>
#include <QChildEvent>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QUrl>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <QColorDialog>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QToolBar>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "benthix/sensor_dlg.hpp"
#include "benthix_view.hpp"
#include "dialogs.hpp"
#include "platform/key_store.hpp"
#include "platform/thread_message.hpp"
#include "framework/file_dialog.hpp"
#include "framework/message_box.hpp"

namespace benthix {

namespace {

// Implements the host's windows: the dialogs and progress display of QtHostUi, the boxes plug-ins
// ask for, and MainWindow with its menus, document tabs and messages from other processes.
// Numbered menu commands meet in OnCommand, which handles them or passes them to the active
// document. NewDocument and OpenDocument build a document with its view and frame, and adopt
// stores it in m_open; drop or the frame's destroyed signal takes it apart. m_active is the frame
// in front and decides title, marks and command target. A sensor must leave its view before the
// frame goes, and the view must go before the document.
QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
// Host strings hold one Latin-1 byte per character, so "für" takes three bytes and comes back
// unchanged through the overload above.
std::string latin1(const QString& s) { return s.toLatin1().toStdString(); }
/// A document's title: the name of its file.
QString file_title(const std::string& path) { return QFileInfo(latin1(path)).fileName(); }

}  // namespace

// --- Sensor options -----------------------------------------------------------------------------------
bool QtHostUi::RunSensorDialog(CSensorDlg& dlg) {
    if (dialogs_unattended()) {
        // Nobody to ask: the dialog's own choice, and OK when it may be pressed.
        dlg.Open();
        record_dialog(CSensorDlg::kCaption, dlg.m_strType + (dlg.OkEnabled() ? "" : " (OK not possible)"));
        if (!dlg.OkEnabled()) return false;
        dlg.Ok();
        return true;
    }
    // The window is a local and exec() waits for it, which is why the handlers below may capture
    // the local variables by reference.
    QDialog window(m_parent);
    window.setWindowTitle(CSensorDlg::kCaption);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Select sensor type:"));
    auto* types = new QComboBox;
    layout->addWidget(types);
    auto* multiDrop = new QCheckBox("Multi-Drop");
    layout->addWidget(multiDrop);
    auto* idsLabel = new QLabel("Select Sensors IDs:");
    layout->addWidget(idsLabel);
    auto* ids = new QListWidget;
    ids->setSelectionMode(QAbstractItemView::MultiSelection);
    layout->addWidget(ids);
    auto* poll = new QPushButton("Poll");
    layout->addWidget(poll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);

    // The choices are filled in before the signals are connected, so filling the type list does
    // not call ChooseType.
    dlg.Open();
    for (const auto& t : dlg.m_arrTypes) types->addItem(latin1(t));
    // A type that is not in the list gives -1, which leaves the box without a choice.
    types->setCurrentIndex(types->findText(latin1(dlg.m_strType)));
    bool filling = false;
    auto fill_ids = [&] {
        // Clearing and selecting raise itemSelectionChanged. Without the flag, a half-built list
        // would be written back into dlg while it is still being read.
        filling = true;
        ids->clear();
        // m_arrIds and m_arrSelected run in parallel: entry i of one belongs to entry i of the
        // other.
        for (std::size_t i = 0; i < dlg.m_arrIds.size(); ++i) {
            auto* item = new QListWidgetItem(latin1(dlg.m_arrIds[i]), ids);
            item->setSelected(dlg.m_arrSelected[i]);
        }
        filling = false;
    };
    // The identifier controls show only while the type is a multi-drop one: then they are needed to choose.
    auto show_state = [&] {
        multiDrop->setChecked(dlg.m_bMultiDrop);
        multiDrop->setVisible(false);
        idsLabel->setVisible(dlg.IdsEnabled());
        ids->setVisible(dlg.IdsEnabled());
        poll->setVisible(dlg.IdsEnabled());
        ok->setEnabled(dlg.OkEnabled());
    };
    fill_ids();
    show_state();
    QObject::connect(types, &QComboBox::currentTextChanged, &window, [&](const QString& t) {
        dlg.ChooseType(latin1(t));
        show_state();
    });
    QObject::connect(ids, &QListWidget::itemSelectionChanged, &window, [&] {
        if (filling) return;
        // The signal does not tell which item changed, so each one is passed on with its present
        // state.
        for (int i = 0; i < ids->count(); ++i) dlg.SelectId(latin1(ids->item(i)->text()), ids->item(i)->isSelected());
        show_state();
    });
    QObject::connect(poll, &QPushButton::clicked, &window, [&] {
        // Polling may change the identifiers, so the list is built anew from dlg and the OK button
        // is judged again.
        dlg.Poll(m_app);
        fill_ids();
        show_state();
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &window, &QDialog::accept);
    // The OK button is enabled only while OkEnabled() holds. Leaving the window in another way
    // skips dlg.Ok(), though the choices made so far stay in dlg.
    if (window.exec() != QDialog::Accepted) return false;
    dlg.Ok();
    return true;
}

// --- Detection progress ---------------------------------------------------------------------------------
void QtHostUi::BeginProgress(const std::string& title) {
    // There is at most one progress window: a new start replaces one that is still open.
    EndProgress();
    // "Processing", or the title given; the bar runs from 0 to 100.
    m_progress = new QProgressDialog(QString(), "Cancel", 0, 100, m_parent);
    m_progress->setWindowTitle(title.empty() ? QString("Processing") : latin1(title));
    // Qt would otherwise hold the window back for a few seconds, and a short run would never show
    // it.
    m_progress->setMinimumDuration(0);
    m_progress->setValue(0);
    m_progress->show();
}

// Returns true once the operator has cancelled; without a progress window the answer is false.
bool QtHostUi::PumpProgress(int position) {
    if (!m_progress) return false;
    // A click on Cancel is noticed only when events are processed, so this comes before the test.
    // The limit of 5 ms bounds the time taken from the caller's work.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (m_progress->wasCanceled()) return true;
    // On reaching 100, Qt resets and hides the dialog by itself; EndProgress still has to delete
    // it.
    m_progress->setValue(position);
    return false;
}

// Also works when no window is open, which BeginProgress relies on.
void QtHostUi::EndProgress() {
    delete m_progress;
    m_progress = nullptr;
}

// Qt stacks override cursors, so each call needs its own EndWaitCursor before the normal cursor
// returns.
void QtHostUi::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void QtHostUi::EndWaitCursor() { QApplication::restoreOverrideCursor(); }

// The dialog has two owners: the returned pointer and, when m_parent is set, that window as its Qt
// parent. Whoever ends first must keep the other from deleting it again, which MainWindow's
// destructor sees to.
std::unique_ptr<HardwareDialog> QtHostUi::CreateHardwareDialog() { return std::make_unique<CHardwareDlg>(m_parent); }

// --- Plug-ins' boxes ---------------------------------------------------------------------------------------
int FrameworkSensorUi::message_box(const std::string& caption, const std::string& text, unsigned style) {
    // The order changes here: this interface names the caption first, the framework the text.
    return orvek::framework::MessageBox(text, caption, style);
}

std::string FrameworkSensorUi::save_file_name(const std::string& defaultExtension, const std::string& defaultName,
                                              const std::string& filter) {
    return orvek::framework::SaveFileName(m_parent, {"Save As", defaultExtension, defaultName, filter, "", false});
}

// Only the addresses of the two member objects are handed out, so they hold until the destructor
// takes them back.
ProgramUi::ProgramUi(CBenthixApp& app) : m_app(app), m_ui(app) {
    orvek::sensor::set_ui(&m_sensorUi);
    m_app.SetUi(&m_ui);
}

// Undoes the constructor in reverse order: the application's interface goes first, then the
// plug-ins'.
ProgramUi::~ProgramUi() {
    SetParent(nullptr);
    m_app.SetUi(nullptr);
    orvek::sensor::set_ui(nullptr);
}

void ProgramUi::SetParent(QWidget* window) {
    m_ui.SetParent(window);
    m_sensorUi.SetParent(window);
}

// --- Main frame --------------------------------------------------------------------------------------------
namespace {
// The number ties a menu item, its entry in m_actions and its case in OnCommand together.
// OnCommand tests 205 to 219 as a range before anything else, so another command must not be given
// a number in it.
enum MenuCommand : int {
    ID_APP_LOOK_FIRST = 205,
    ID_APP_LOOK_LAST = 219,
    ID_VIEW_CAPTION_BAR = 220,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT = 57607,
    ID_APP_EXIT = 57665,
    ID_EDIT_COPY = 57634,
    ID_FILE_LOAD_IMAGE = 32805,
    ID_FILE_SAVE_IMAGE = 32806,
    ID_HARDWARE_SETUP = 32851,
    ID_APP_ABOUT = 57664,
    ID_WINDOW_MANAGER = 131,
    ID_VIEW_CUSTOMIZE = 126,
    ID_HELP_SONAR = 32840,
    ID_HELP_ECHO = 32841,
    ID_HELP_PROFILER = 32842,
    ID_HELP_INDEX = 57667,
    ID_HELP_CONTEXT = 57669,
    ID_HELP_FINDER = 57671,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};
constexpr const char* kCaption = kAppTitle;
/// The document template's file type.
constexpr const char* kDocumentFilter = "BX Files (*.bx)|*.bx||";
}  // namespace

MainWindow::MainWindow(CBenthixApp& app) : m_app(app), m_timers(this, [this](int id) { on_timer(id); }) {
    setWindowTitle(kCaption);
    setAcceptDrops(true);
    // The look: the black scheme with the program's three fixed colours (highlight, pressed, checked).
    setStyleSheet(
        "QMenuBar { background: rgb(45,45,48); color: white; }"
        "QMenuBar::item:selected, QMenu::item:selected { background: rgb(152,192,235); color: black; }"
        "QToolBar#Standard QToolButton:hover { background: rgb(152,192,235); }"
        "QToolBar#Standard QToolButton:pressed { background: rgb(0,255,0); }"
        "QToolBar#Standard QToolButton:checked { background: rgb(250,199,97); }");
    auto* area = new QMdiArea(this);
    area->setViewMode(QMdiArea::TabbedView);  // documents as tabs
    area->setTabsClosable(true);
    setCentralWidget(area);
    build_menus();
    statusBar()->showMessage("Ready");
    // The application reaches the documents through this pointer until the destructor withdraws
    // it, after CloseAll.
    m_app.SetDocuments(&m_docs);
    // A tab chosen by the operator. The area also reports "none" whenever the main window itself
    // loses the focus (to the control panel, say, or for want of a window manager that gives it):
    // the document's view stays the active one then, as an MDI child does.
    // A document still being made has no frame of its own yet: it is activated once it is made.
    connect(area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        if (w && std::any_of(m_open.begin(), m_open.end(), [w](const Doc& d) { return d.frame == w; })) activate(w);
    });
    // The host's idle text stays until a plug-in lays out panes of its own.
    statusBar()->installEventFilter(this);
}

MainWindow::~MainWindow() {
    // Runs while the window's children still exist, as drop deletes frames that belong to the
    // central area.
    CloseAll();
    // The hardware dialog is the application's (it lives as long as the program) and this window's
    // child: it goes here, once, before Qt would delete it a second time with the window's children.
    if (CHardwareDlg* hw = HardwareDlg(); hw && hw->parentWidget() == this) m_app.m_pHardwareDlg.reset();
    m_app.SetDocuments(nullptr);
}

void MainWindow::build_menus() {
    auto add = [this](QMenu* menu, const char* text, int id, bool checkable = false, QKeySequence key = {}) {
        QAction* a = menu->addAction(text);
        // A click flips a checkable item at once, whatever the command then does. The call of
        // update_marks at the end of OnCommand puts the real state back.
        a->setCheckable(checkable);
        if (!key.isEmpty()) a->setShortcut(key);
        // triggered comes from the operator's choice and not from setChecked, so update_marks can
        // set marks without running commands.
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        // The toolbar and update_marks find the action again under its number.
        m_actions[id] = a;
        return a;
    };
    QMenu* file = menuBar()->addMenu("&File");
    add(file, "&New", ID_FILE_NEW, false, QKeySequence("Ctrl+N"));
    add(file, "&Open...", ID_FILE_OPEN, false, QKeySequence("Ctrl+O"));
    add(file, "&Save", ID_FILE_SAVE, false, QKeySequence("Ctrl+S"));
    add(file, "Save &As...", ID_FILE_SAVE_AS);
    file->addSeparator();
    add(file, "&Load Image...", ID_FILE_LOAD_IMAGE);
    add(file, "Save &Image...", ID_FILE_SAVE_IMAGE);
    add(file, "&Print...", ID_FILE_PRINT, false, QKeySequence("Ctrl+P"));
    file->addSeparator();
    m_recentMenu = file->addMenu("Recent Files");
    file->addSeparator();
    add(file, "E&xit", ID_APP_EXIT);

    QMenu* edit = menuBar()->addMenu("&Edit");
    add(edit, "&Copy", ID_EDIT_COPY);

    QMenu* view = menuBar()->addMenu("&View");
    add(view, "&Toolbar", ID_VIEW_TOOLBAR, true);
    add(view, "&Status Bar", ID_VIEW_STATUS_BAR, true);
    add(view, "&Caption Bar", ID_VIEW_CAPTION_BAR, true);
    add(view, "Customize...", ID_VIEW_CUSTOMIZE);
    QMenu* look = view->addMenu("&Application Look");
    // The group is exclusive by default, so marking one look clears the mark of another.
    auto* looks = new QActionGroup(this);
    // The items keep their ids (205-210, 215-219); every one selects the black look, 216.
    const std::pair<int, const char*> items[] = {
        {205, "&Classic"}, {206, "&Flat"},  {207, "&Themed"}, {208, "&Soft"}, {209, "S&tudio"}, {210, "Studio &Light"},
        {215, "&Blue"},    {216, "Blac&k"}, {217, "S&ilver"}, {218, "&Aqua"}, {219, "&Modern"}};
    for (const auto& [id, text] : items) looks->addAction(add(look, text, id, true));

    QMenu* sensor = menuBar()->addMenu("&Sensor");
    add(sensor, "&Control Panel", ID_CONTROL_PANEL, true);
    sensor->addSeparator();
    add(sensor, "&Play", ID_VCR_PLAY, true);
    add(sensor, "&Record", ID_VCR_RECORD, true);
    add(sensor, "&Stop", ID_VCR_STOP);
    add(sensor, "Pa&use", ID_VCR_PAUSE, true);
    add(sensor, "&Fast Forward", ID_VCR_FAST_FORWARD, true);
    add(sensor, "Re&wind", ID_VCR_REWIND, true);
    add(sensor, "E&xit Replay", ID_VCR_EJECT, true);
    sensor->addSeparator();
    add(sensor, "&Background Colour...", ID_BACKGROUND_COLOUR);
    add(sensor, "&Hardware Setup...", ID_HARDWARE_SETUP);

    QMenu* window = menuBar()->addMenu("&Window");
    add(window, "&Windows...", ID_WINDOW_MANAGER);

    QMenu* help = menuBar()->addMenu("&Help");
    add(help, "&Help Topics", ID_HELP_FINDER);
    add(help, "&Index", ID_HELP_INDEX);
    add(help, "What's &This?", ID_HELP_CONTEXT);
    help->addSeparator();
    add(help, "&Sonar Help", ID_HELP_SONAR);
    add(help, "&Echo Sounder Help", ID_HELP_ECHO);
    add(help, "&Profiler Help", ID_HELP_PROFILER);
    help->addSeparator();
    add(help, "&About Benthix...", ID_APP_ABOUT);
    // A document's state can change without a command from this window, so the marks are refreshed
    // as the pointer reaches an entry of the menu bar.
    connect(menuBar(), &QMenuBar::hovered, this, [this] { update_marks(); });

    m_toolBar = addToolBar("Standard");
    m_toolBar->setObjectName("Standard");
    m_toolBar->setIconSize(QSize(48, 48));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    // The toolbar takes the same action objects as the menus, so the enabled state, the mark and
    // the command are shared.
    for (int cmd : {int(ID_FILE_NEW), int(ID_FILE_OPEN), int(ID_FILE_SAVE), int(ID_CONTROL_PANEL), int(ID_VCR_PLAY),
                    int(ID_VCR_RECORD), int(ID_VCR_STOP), int(ID_VCR_PAUSE)}) {
        m_toolBar->addAction(m_actions[cmd]);
    }
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_actions[ID_VIEW_CUSTOMIZE]);  // the customise button (string 125)
    // The caption bar (id 220): its bitmap on the button face, above the documents.
    auto* caption = new CResizableMFCCaptionBar;
    caption->setObjectName("CaptionBar");
    auto* captionBar = new QToolBar("Caption Bar");
    captionBar->setObjectName("CaptionBarPane");
    captionBar->setMovable(false);
    captionBar->setContentsMargins(0, 0, 0, 0);
    captionBar->addWidget(caption);
    // The break puts the caption bar on a row of its own below the standard toolbar.
    addToolBarBreak();
    addToolBar(Qt::TopToolBarArea, captionBar);
    m_captionBar = captionBar;
    update_marks();
}

void MainWindow::update_marks() {
    auto mark = [this](int id, bool on, bool enabled = true) {
        auto it = m_actions.find(id);
        // The loop over the looks below also visits 211 to 214, which have no menu item.
        if (it == m_actions.end()) return;
        it->second->setChecked(on);
        it->second->setEnabled(enabled);
    };
    mark(ID_VIEW_TOOLBAR, ToolBarVisible());
    mark(ID_VIEW_STATUS_BAR, StatusBarVisible());
    mark(ID_VIEW_CAPTION_BAR, m_captionBar && !m_captionBar->isHidden());
    CBenthixDoc* doc = ActiveDocument();
    for (int id : {int(ID_CONTROL_PANEL), int(ID_VCR_PLAY), int(ID_VCR_RECORD), int(ID_VCR_FAST_FORWARD),
                   int(ID_VCR_REWIND), int(ID_VCR_PAUSE), int(ID_VCR_EJECT)}) {
        // With no document open, the commands take the state of a default CommandState.
        const CommandState st = doc ? doc->GetCommandState(id) : CommandState{};
        mark(id, st.checked, st.enabled);
    }
    // Enabled by the same test that OnCommand makes before it opens the dialog.
    mark(ID_HARDWARE_SETUP, false, CSensor::GetSCUType() == 2);
    // The stored look carries the mark (none before the first choice).
    const auto look = orvek::KeyStore().get_dword(orvek::KeySection::User, kFrameworkStateKey, kApplicationLookValue);
    for (int id = ID_APP_LOOK_FIRST; id <= ID_APP_LOOK_LAST; ++id) mark(id, look && static_cast<int>(*look) == id);
}

void MainWindow::update_recent_menu() {
    // The entries go later: one of them may be the item whose command is running now.
    for (QAction* a : m_recentMenu->actions()) {
        m_recentMenu->removeAction(a);
        a->deleteLater();
    }
    int n = 1;
    for (const auto& path : m_recent.Entries()) {
        // The number becomes the entry's access key: the first path reads "&1" and then its name.
        // The path is put in last, so a "%1" within a file name is not taken for a place to fill.
        QAction* a = m_recentMenu->addAction(QString("&%1 %2").arg(n++).arg(latin1(path)));
        // The path is captured as a copy, because opening it changes the list it came from and
        // rebuilds this menu.
        connect(a, &QAction::triggered, this, [this, path] { OpenDocument(path); });
    }
    m_recentMenu->setEnabled(!m_recent.Entries().empty());
}

// While no frame is active, the document added last stands in for it. A frame that holds some
// other widget gives null, as does an empty window.
CBenthixView* MainWindow::ActiveView() const {
    QMdiSubWindow* w = m_active;
    if (!w && !m_open.empty()) w = m_open.back().frame;
    return w ? dynamic_cast<CBenthixView*>(w->widget()) : nullptr;
}

CBenthixDoc* MainWindow::ActiveDocument() const {
    CBenthixView* v = ActiveView();
    return v ? &v->Document() : nullptr;
}

// Gives null when there is no hardware dialog or it is of another class, so callers test the
// result.
CHardwareDlg* MainWindow::HardwareDlg() const { return dynamic_cast<CHardwareDlg*>(m_app.m_pHardwareDlg.get()); }

void MainWindow::OnCommand(int id) {
    if (id >= ID_APP_LOOK_FIRST && id <= ID_APP_LOOK_LAST) {
        (void)orvek::KeyStore().set_dword(orvek::KeySection::User, kFrameworkStateKey, kApplicationLookValue,
                                          kApplicationLook);
        update_marks();
        update();
        return;
    }
    // Null when no document is open; the cases below test it before use.
    CBenthixView* view = ActiveView();
    switch (id) {
    case ID_FILE_NEW: NewDocument(); break;
    case ID_FILE_OPEN: {
        const std::string f = orvek::framework::OpenFileName(this, {"Open", "bx", "", kDocumentFilter, "", false});
        if (!f.empty()) OpenDocument(f);
        break;
    }
    case ID_FILE_SAVE:
    case ID_FILE_SAVE_AS: {
        CBenthixDoc* doc = ActiveDocument();
        if (!doc) break;
        std::string path;
        for (const Doc& d : m_open) {
            if (d.doc.get() == doc) path = d.path;
        }
        // A document that was neither opened from a file nor saved before has no path, so Save
        // asks for a name just as Save As does. An empty answer means that the operator cancelled.
        if (path.empty() || id == ID_FILE_SAVE_AS) {
            path = orvek::framework::SaveFileName(this, {"Save As", "bx", "Benthix.bx", kDocumentFilter, "", true});
            if (path.empty()) break;
        }
        SaveDocument(path, doc);
        break;
    }
    case ID_FILE_PRINT:
        if (view) {
            // Without a printer the page goes to a PDF file beside the settings file.
            const std::string ini = m_app.IniPath();
            // The folder keeps its slash: "/etc/bx.ini" gives "/etc/". Without a slash,
            // find_last_of returns npos, and npos + 1 wraps to 0, so the folder is empty and the
            // file lands in the current one.
            const std::string folder = ini.substr(0, ini.find_last_of('/') + 1);
            const std::string where = view->PrintToDefaultPrinter(folder + "Benthix-print.pdf");
            if (!where.empty()) statusBar()->showMessage(QString("Printed to %1").arg(latin1(where)), 5000);
        }
        break;
    case ID_WINDOW_MANAGER: windows_dialog(); break;
    case ID_VIEW_CUSTOMIZE: customize_dialog(); break;
    case ID_HELP_SONAR:
    case ID_HELP_ECHO:
    case ID_HELP_PROFILER:
    case ID_HELP_INDEX:
    case ID_HELP_FINDER:
    case ID_HELP_CONTEXT: open_help(id); break;
    // close() passes through closeEvent, so the settings are saved just as with the window's own
    // close button.
    case ID_APP_EXIT: close(); break;
    case ID_EDIT_COPY:
        if (view) view->OnEditCopy();
        break;
    case ID_FILE_LOAD_IMAGE:
        if (view) view->OnFileLoadImage();
        break;
    case ID_FILE_SAVE_IMAGE:
        if (view) view->OnFileSaveImage();
        break;
    case ID_VIEW_TOOLBAR: ShowToolBar(!ToolBarVisible()); break;
    case ID_VIEW_STATUS_BAR: ShowStatusBar(!StatusBarVisible()); break;
    case ID_VIEW_CAPTION_BAR: m_captionBar->setVisible(m_captionBar->isHidden()); break;
    case ID_HARDWARE_SETUP:
        if (CSensor::GetSCUType() == 2 && HardwareDlg()) HardwareDlg()->ShowSetup();
        break;
    case ID_APP_ABOUT: RunAbout(m_app, this); break;
    default:
        // Commands without a case above, such as the control panel and the replay buttons, belong
        // to the active document.
        if (CBenthixDoc* doc = ActiveDocument()) doc->OnCommand(id);
        break;
    }
    update_marks();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == statusBar() && e->type() == QEvent::ChildAdded &&
        static_cast<QChildEvent*>(e)->child()->isWidgetType()) {
        // A status bar hides its ordinary widgets while a temporary message such as "Ready" is
        // shown, so the message has to go for the new pane to be seen.
        statusBar()->clearMessage();
    }
    return QMainWindow::eventFilter(watched, e);
}

void MainWindow::activate(QMdiSubWindow* w) {
    // adopt activates a new frame itself and then makes it current in the area, whose signal leads
    // here again; the second call ends at this test.
    if (w == m_active) return;
    auto view_of = [](QMdiSubWindow* f) { return f ? dynamic_cast<CBenthixView*>(f->widget()) : nullptr; };
    // The old view is deactivated before the new one is activated, as both are given the same
    // status bar.
    if (CBenthixView* old = view_of(m_active)) old->OnActivateView(false, statusBar());
    m_active = w;
    // The documents are tabs: only the chosen one's view is shown, and the views behind it are
    // hidden, so what floats over a view (marker readouts, adjusters) goes with it.
    for (const Doc& d : m_open) {
        if (d.frame && d.view && d.frame != w) d.view->hide();
    }
    if (CBenthixView* now = view_of(w)) {
        // The view may have been hidden by an earlier switch or by the handler set in add_view, so
        // it is shown before its sensor is activated.
        now->show();
        now->OnActivateView(true, statusBar());
    }
    update_title();
    update_marks();
}

bool MainWindow::add_view(Doc& d) {
    auto* area = static_cast<QMdiArea*>(centralWidget());
    auto* view = new CBenthixView(*d.doc);
    // A document without a library is titled "BX" for now; adopt sets the final title.
    view->setWindowTitle(d.doc->Library() ? latin1(d.doc->Library()->m_strName) : QString("BX"));
    d.view = view;
    d.frame = area->addSubWindow(view);
    // Closing the tab then deletes the frame instead of only hiding it, which sets off the
    // destroyed handler connected in adopt.
    d.frame->setAttribute(Qt::WA_DeleteOnClose);
    // The area restores the frame of a tab that goes behind another from its maximised state to
    // a small one of its own before it tells which tab is in front: the view goes at once, so
    // that it is never seen (nor drawn) at that size.
    connect(d.frame, &QMdiSubWindow::windowStateChanged, view, [view](Qt::WindowStates was, Qt::WindowStates now) {
        if ((was & Qt::WindowMaximized) && !(now & Qt::WindowMaximized)) view->hide();
    });
    d.frame->show();
    return true;
}

// Takes a document apart in the order in which its parts need each other: the sensor leaves the
// view, then the frame goes with the view, and the document last. It serves documents that are not
// in m_open: those that failed to start and those CloseAll has just taken out.
void MainWindow::drop(Doc& d) {
    if (d.view) d.view->Detach();
    m_docs.Remove(d.doc ? d.doc->Instance() : nullptr);
    if (d.frame) {
        // Cuts the destroyed connection made in adopt, whose handler would otherwise look for a
        // document that is already being removed.
        d.frame->disconnect(this);
        if (m_active == d.frame) m_active = nullptr;
        delete d.frame;  // the view with it
    }
    d.frame = nullptr;
    d.view = nullptr;
    // Comes last because the view's destructor still calls RemoveView on the document.
    d.doc.reset();
}

bool MainWindow::NewDocument(int multiDrop, const std::string& libName, const std::string& config) {
    Doc d;
    d.doc = std::make_unique<CBenthixDoc>(m_app, *this);
    // The view is made before the sensor, because StartSensor is given the view to work on.
    add_view(d);
    bool ok = false;
    // With no arguments the document goes through OnNewDocument; with any of them given, the
    // sensor is created from these values.
    if (libName.empty() && !multiDrop && config.empty()) {
        ok = d.doc->OnNewDocument();
    } else {
        ok = d.doc->CreateSensor(multiDrop, libName, config) != 0;
        if (ok && !d.view) ok = false;
        if (ok && !d.doc->Sensor()->StartSensor(d.view, this)) {
            orvek::framework::MessageBox("Failed to intialise sensor interface.", "");
            ok = false;
        }
    }
    if (!ok) {
        drop(d);
        return false;
    }
    // The counter rises only for documents that came into being: BX1, then a failed attempt, then
    // BX2.
    adopt(std::move(d), QString("BX%1").arg(++m_nNewDocuments));  // the template's base name and a number
    return true;
}

void MainWindow::adopt(Doc&& d, const QString& title) {
    m_docs.Add(d.doc->Instance());
    d.view->setWindowTitle(title);
    d.view->OnInitialUpdate();
    if (m_app.m_nOpenSensors == 1) d.frame->showMaximized();
    // The pointer is copied out because d is moved from on the next line.
    QMdiSubWindow* frame = d.frame;
    m_open.push_back(std::move(d));
    // A frame the area closes (its tab's close button, the Windows dialog) tells of its end before
    // it deletes its children: its view still draws for the document then, so the view lets the
    // sensor go first, and the document itself goes only once the view is gone with its frame.
    connect(frame, &QObject::destroyed, this, [this, frame] {
        // The frame is being destroyed while this runs, so its address serves only for comparison.
        for (auto it = m_open.begin(); it != m_open.end(); ++it) {
            if (it->frame != frame) continue;
            if (it->view) it->view->Detach();
            m_docs.Remove(it->doc->Instance());
            // Turned into a shared pointer so that the lambda below can hold the document and
            // still be copied.
            std::shared_ptr<CBenthixDoc> doc(std::move(it->doc));
            m_open.erase(it);
            // The queued call does nothing but keep the document alive. It is released when the
            // event loop has run the call, after the frame has deleted its view.
            QMetaObject::invokeMethod(this, [doc] {}, Qt::QueuedConnection);
            break;
        }
        // Closing a tab in the background leaves the active document as it is.
        if (m_active != frame) return;
        // The document that remains in front becomes the active one.
        m_active = nullptr;
        auto* area = static_cast<QMdiArea*>(centralWidget());
        QMdiSubWindow* next = area->currentSubWindow();
        // The area may still name the frame that is closing, or none at all; then the document
        // added last comes to the front.
        if (next == frame || !next) next = m_open.empty() ? nullptr : m_open.back().frame;
        if (next) activate(next);
        else update_title();
    });
    // A new document's frame is the active one, whether or not the main window has the focus.
    activate(frame);
    static_cast<QMdiArea*>(centralWidget())->setActiveSubWindow(frame);
}

bool MainWindow::OpenDocument(std::string path) {
    Doc d;
    d.doc = std::make_unique<CBenthixDoc>(m_app, *this);
    d.path = path;
    add_view(d);
    if (!d.doc->OnOpenDocument(path)) {
        drop(d);
        return false;
    }
    // Only a file that could be opened enters the recent list.
    m_recent.Add(path);
    update_recent_menu();
    adopt(std::move(d), file_title(path));
    return true;
}

bool MainWindow::SaveDocument(std::string path, CBenthixDoc* doc) {
    // Without a document given, the active one is saved.
    if (!doc) doc = ActiveDocument();
    if (!doc || !doc->OnSaveDocument(path)) return false;
    for (Doc& d : m_open) {
        if (d.doc.get() != doc) continue;
        d.path = path;
        // Saved under another name: the document's tab, the main window and the panel follow it.
        if (d.view) d.view->setWindowTitle(file_title(path));
    }
    m_recent.Add(path);
    update_recent_menu();
    update_title();
    // The view in front is activated once more, though it is active already, because the sensor
    // learns of changes through that call. A view behind it gets the call when its tab is next
    // chosen.
    if (CBenthixView* view = ActiveView(); view && &view->Document() == doc) view->OnActivateView(true, statusBar());
    return true;
}

void MainWindow::CloseAll() {
    // The cycle is stopped first, so that it cannot run on documents that are being taken apart.
    m_timers.KillTimer(kIoTimerId);
    while (!m_open.empty()) {
        // Each document leaves m_open before drop touches it, so nothing that drop sets off can
        // find a half-removed one there. The newest goes first.
        Doc d = std::move(m_open.back());
        m_open.pop_back();
        drop(d);
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // Taken before the window closes, while its views can still be painted as shown.
    if (!m_strPictureFile.empty()) (void)SavePicture(m_strPictureFile);
    if (CHardwareDlg* hw = HardwareDlg()) hw->SaveSettings();
    QMainWindow::closeEvent(e);
    // Queued, so m_onClosed runs from the event loop and not inside this window's own event
    // handler.
    if (e->isAccepted() && m_onClosed) QMetaObject::invokeMethod(this, m_onClosed, Qt::QueuedConnection);
}

void MainWindow::on_timer(int id) {
    if (id != kIoTimerId) return;
    // The timer stands still during the cycle and is set again afterwards. A cycle that processes
    // events, as PumpProgress does, would otherwise start a second one within itself. The interval
    // of 0 ms still lets waiting events in between two cycles.
    m_timers.KillTimer(kIoTimerId);
    m_app.RunIOCycle();
    m_timers.SetTimer(kIoTimerId, 0);
}

// isHidden() asks whether the bar itself was switched off. While the main window is hidden as a
// whole, the bar still counts as shown, which isVisible() would deny.
bool MainWindow::StatusBarVisible() const { return !statusBar()->isHidden(); }
bool MainWindow::ToolBarVisible() const { return m_toolBar && !m_toolBar->isHidden(); }
void MainWindow::ShowStatusBar(bool show) { statusBar()->setVisible(show); }
void MainWindow::ShowToolBar(bool show) {
    if (m_toolBar) m_toolBar->setVisible(show);
}
void MainWindow::RecalcLayout() {
    // Applies pending layout changes at once rather than when the event loop gets to them.
    if (layout()) layout()->activate();
}
bool MainWindow::StartIoTimer() { return m_timers.SetTimer(kIoTimerId, 0); }
void MainWindow::Redraw(QWidget* view) {
    // Only queues a repaint, so several requests before the next paint become one.
    if (view) view->update();
}
bool MainWindow::ChooseColour(COLORREF initial, COLORREF& chosen) {
    if (dialogs_unattended()) {
        // Nobody to choose: the dialog's own colour, and OK.
        char text[32];
        // The lowest byte is red: 0x000080FF is recorded as "RGB(255, 128, 0)".
        std::snprintf(text, sizeof text, "RGB(%u, %u, %u)", initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF);
        record_dialog("Color", text);
        chosen = initial;
        return true;
    }
    const QColor c =
        QColorDialog::getColor(QColor(static_cast<int>(initial & 0xFF), static_cast<int>((initial >> 8) & 0xFF),
                                      static_cast<int>((initial >> 16) & 0xFF)),
                               this);
    // Cancel returns an invalid colour; chosen is then left untouched.
    if (!c.isValid()) return false;
    chosen = RGB(static_cast<unsigned>(c.red()), static_cast<unsigned>(c.green()), static_cast<unsigned>(c.blue()));
    return true;
}

bool MainWindow::SavePicture(const std::string& path) {
    // Painted as shown: every view draws its latest picture first.
    for (Doc& d : m_open) {
        // repaint() draws at once, whereas update() would leave the drawing until after the
        // picture is taken.
        if (d.view) d.view->repaint();
    }
    const QPixmap picture = grab();
    // The format is PNG whatever extension the path has. An empty picture or a failed write gives
    // false.
    return !picture.isNull() && picture.save(latin1(path), "PNG");
}

void MainWindow::update_title() {
    QMdiSubWindow* w = m_active;
    const QString doc = w && w->widget() ? w->widget()->windowTitle() : QString();
    // Both parts are put in by one call, so a "%1" within a file name stays as it is. Without an
    // active document the caption stands alone.
    setWindowTitle(doc.isEmpty() ? QString(kCaption) : QString("%1 - %2").arg(kCaption, doc));
    // Other programs find the window by its caption as shown.
    if (m_registration.IsRegistered()) m_registration.SetCaption(latin1(windowTitle()));
}

// Gives the bare file name, to which open_help adds the folder. Index, finder and context help
// share one file.
std::string MainWindow::HelpFileOf(int command) {
    switch (command) {
    case ID_HELP_SONAR: return "sonar.chm";
    case ID_HELP_ECHO: return "echosndr.hlp";
    case ID_HELP_PROFILER: return "profiler.hlp";
    case ID_HELP_INDEX:
    case ID_HELP_FINDER:
    case ID_HELP_CONTEXT: return "Benthix.chm";
    default: return {};
    }
}

void MainWindow::open_help(int command) {
    // Help files are installed with the program ("../share/benthix" beside its "bin"), never taken
    // from the current folder.
    const std::string name = HelpFileOf(command);
    char self[PATH_MAX] = {0};
    // readlink writes no closing zero and returns the length, so one byte is kept free and the
    // string is built from the length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder;
    if (n > 0) {
        std::string exe(self, static_cast<std::size_t>(n));
        // A program at "/opt/bx/bin/benthix" gives "/opt/bx/bin/../share/benthix/".
        folder = exe.substr(0, exe.find_last_of('/')) + "/../share/benthix/";
    }
    const QString path = latin1(folder + name);
    // The test for an empty folder comes first, since the bare name would otherwise be looked up
    // in the current folder. The canonical path resolves the ".." and any links before the address
    // is made. A missing file and a viewer that does not start lead to the same message.
    if (folder.empty() || !QFileInfo(path).isFile() ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()))) {
        orvek::framework::MessageBox("The help file \"" + name + "\" is not installed.", "");
    }
}

void MainWindow::windows_dialog() {
    // The window manager: the open documents, to activate, minimise or close.
    auto* area = static_cast<QMdiArea*>(centralWidget());
    QDialog dlg(this);
    dlg.setWindowTitle("Windows");
    auto* layout = new QVBoxLayout(&dlg);
    auto* list = new QListWidget;
    const auto windows = area->subWindowList();
    for (QMdiSubWindow* w : windows)
        list->addItem(w->windowTitle().isEmpty() ? w->widget()->windowTitle() : w->windowTitle());
    // Without an active frame indexOf gives -1, and no row is chosen.
    if (!windows.isEmpty()) list->setCurrentRow(static_cast<int>(windows.indexOf(area->activeSubWindow())));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox;
    QPushButton* activate = buttons->addButton("&Activate", QDialogButtonBox::AcceptRole);
    QPushButton* minimise = buttons->addButton("&Minimize", QDialogButtonBox::ActionRole);
    QPushButton* closeWin = buttons->addButton("&Close Window(s)", QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    // Frames are looked up by row at the moment of the click, not remembered, since one may have
    // been deleted meanwhile. If their number has changed since the dialog opened, the rows no
    // longer match, and the result is null.
    auto chosen = [&]() -> QMdiSubWindow* {
        const int row = list->currentRow();
        const auto now = area->subWindowList();
        return row >= 0 && row < now.size() && now.size() == windows.size() ? now[row] : nullptr;
    };
    QObject::connect(activate, &QPushButton::clicked, &dlg, [&] {
        if (QMdiSubWindow* w = chosen()) area->setActiveSubWindow(w);
        dlg.accept();
    });
    // Unlike the other two actions this one leaves the dialog open, as the rows still match the
    // frames.
    QObject::connect(minimise, &QPushButton::clicked, &dlg, [&] {
        if (QMdiSubWindow* w = chosen()) w->showMinimized();
    });
    QObject::connect(closeWin, &QPushButton::clicked, &dlg, [&] {
        // Closing deletes the frame, and the handler set in adopt removes its document. The dialog
        // ends too, because its list is out of date then.
        if (QMdiSubWindow* w = chosen()) w->close();
        dlg.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dialogs_unattended()) {
        // Three open documents are recorded as "Windows|3".
        record_dialog("Windows", std::to_string(windows.size()));
        return;
    }
    dlg.exec();
}

void MainWindow::customize_dialog() {
    // The toolbar's buttons: which of the commands the "Standard" toolbar shows.
    QDialog dlg(this);
    dlg.setWindowTitle("Customize");
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel("Commands on the \"Standard\" toolbar:"));
    auto* list = new QListWidget;
    const QList<QAction*> actions = m_toolBar->actions();
    for (QAction* a : actions) {
        // The row number serves as the index into actions when the choice is applied, so a row is
        // added for each action in the same order.
        auto* item = new QListWidgetItem(QString(a->text()).remove('&'), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        QWidget* button = m_toolBar->widgetForAction(a);
        // An action without a button widget is listed as shown.
        item->setCheckState(!button || !button->isHidden() ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialogs_unattended()) {
        record_dialog("Customize", std::to_string(actions.size()));
        return;
    }
    // Nothing has been changed so far, so Cancel needs no undoing.
    if (dlg.exec() != QDialog::Accepted) return;
    // A toolbar button hides with its widget; the menu item stays.
    for (int i = 0; i < list->count() && i < actions.size(); ++i) {
        if (QWidget* button = m_toolBar->widgetForAction(actions[i]))
            button->setVisible(list->item(i)->checkState() == Qt::Checked);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // Accepts anything that carries addresses; whether they name local files is settled in
    // dropEvent.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    for (const QUrl& url : e->mimeData()->urls()) {
        // Each local file opens as a document of its own; other addresses are passed over.
        if (url.isLocalFile()) OpenDocument(latin1(url.toLocalFile()));
    }
    e->acceptProposedAction();
}

// --- Caption bar ------------------------------------------------------------------------------------------
namespace {
// The caption bar's bitmap: the program's name and a sonar sweep on green, which is transparent.
QPixmap caption_bitmap() {
    QImage img(360, 40, QImage::Format_RGB32);
    img.fill(QColor(0, 255, 0));
    QPainter p(&img);
    // Smooth edges would mix the shapes' colours with the green, and the exact comparison below
    // would leave those pixels as a greenish fringe.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 60, 120));
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so this is
    // a quarter circle from 45 to 135 degrees, pointing up. Its box reaches below the 40-pixel
    // image, but the wedge ends at the centre of the box, y 36.
    p.drawPie(QRect(4, 4, 64, 64), 45 * 16, 90 * 16);
    p.setBrush(QColor(200, 160, 40));
    // Shares the centre (36, 36) with the larger wedge and covers 70 to 95 degrees within it.
    p.drawPie(QRect(16, 16, 40, 40), 70 * 16, 25 * 16);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(22);
    p.setFont(f);
    p.setPen(QColor(20, 60, 120));
    p.drawText(QRect(80, 0, 280, 40), Qt::AlignVCenter | Qt::AlignLeft, "Benthix Sonar");
    // The painter has to let go of the image before it is converted.
    p.end();
    // Green is the transparent colour: those pixels let the button face through.
    QImage keyed = img.convertToFormat(QImage::Format_ARGB32);
    const QRgb green = qRgb(0, 255, 0);
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            // The comparison leaves out the alpha byte, which is 0xFF in each pixel after the
            // conversion.
            if ((line[x] & 0xFFFFFF) == (green & 0xFFFFFF)) line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return QPixmap::fromImage(keyed);
}
}  // namespace

CResizableMFCCaptionBar::CResizableMFCCaptionBar(QWidget* parent) : QWidget(parent), m_bitmap(caption_bitmap()) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The widget's background takes the button colour, which is what shows through the transparent
    // pixels.
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setContentsMargins(0, 0, 0, 0);
    m_drawn = m_bitmap.size();
}

QSize CResizableMFCCaptionBar::sizeHint() const { return QSize(m_bitmap.width(), m_bitmap.height()); }

// The drawn width follows the bar only while that is narrower than the bitmap, and the height is
// never scaled. With a bitmap of 360 by 40, a bar 200 wide gives 200 by 40; widened to 500
// afterwards, it keeps the last drawn size, still 200 by 40.
QSize CResizableMFCCaptionBar::NextDrawnSize(QSize natural, QSize drawn, int newWidth) {
    if (newWidth < natural.width()) return QSize(newWidth, natural.height());
    return drawn;
}

void CResizableMFCCaptionBar::resizeEvent(QResizeEvent* e) {
    // The first resize starts from the bitmap's own size, so NextDrawnSize has a valid earlier
    // size to return.
    if (!m_bSized) {
        m_natural = m_bitmap.size();
        m_drawn = m_natural;
        m_bSized = true;
    }
    m_drawn = NextDrawnSize(m_natural, m_drawn, e->size().width());
    QWidget::resizeEvent(e);
}

void CResizableMFCCaptionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Drawing into a rectangle narrower than the bitmap squeezes the picture rather than cutting
    // it off.
    p.drawPixmap(QRect(QPoint(0, 0), m_drawn), m_bitmap);
}

// --- Window messages of a second instance -------------------------------------------------------------------
bool MainWindow::RegisterMainWindow() {
    auto fd = orvek::platform::wake_port_fd();
    // Without a port no message could be received, so the window is not registered either.
    if (!fd) return false;
    // The notifier is a child of the window and goes with it. It is in place before the window
    // registers, so a message sent as soon as the window can be found is noticed.
    auto* notifier = new QSocketNotifier(*fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { on_messages(); });
    return m_registration.Register(kMainWindowClass, kCaption);
}

void MainWindow::on_messages() {
    // The port is emptied before the queue is read. A message that comes in during the loop then
    // raises the notifier again; emptied afterwards, its wake-up could be lost.
    orvek::platform::drain_wake_port();
    while (auto m = orvek::platform::peek_message()) {
        const int64_t result = OnWindowMessage(m->message, m->wparam, m->lparam);
        // Each message is answered, an unknown one with 0.
        orvek::platform::reply_window_message(m->sender_pid, m->message, result);
    }
}

// A handled message returns its own number, which tells the sender that it was understood.
int64_t MainWindow::OnWindowMessage(uint32_t message, uint64_t wparam, int64_t lparam) {
    switch (message) {
    case WM_BX_SHUTDOWN:
        // Queued, so that on_messages can send its reply before the window closes.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return message;
    case WM_BX_MOVE: move(low_word(lparam), high_word(lparam)); return message;
    case WM_BX_RESIZE:
        // The masks keep both halves within 0 to 65535 whatever sign they come with. The move
        // above leaves the sign alone, because a position may be negative.
        resize(low_word(lparam) & 0xFFFF, high_word(lparam) & 0xFFFF);
        RecalcLayout();
        return message;
    case WM_BX_SHOW: {
        // The window and the pop-ups it owns: hidden together, and shown again together.
        setVisible(wparam != 0);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == this || w->parentWidget() != this || !w->isWindow()) continue;
            // Only pop-ups that are visible now are noted, so one that was closed before does not
            // appear when the window is shown again. A repeated hide finds none visible and leaves
            // the list as it is.
            if (!wparam && w->isVisible()) {
                w->hide();
                m_hiddenPopups.push_back(w);
            }
        }
        if (wparam) {
            // The guarded pointer turns null if a pop-up was deleted while hidden, and that entry
            // is skipped.
            for (QPointer<QWidget>& w : m_hiddenPopups) {
                if (w) w->show();
            }
            m_hiddenPopups.clear();
        }
        return message;
    }
    default: return 0;
    }
}

void MainWindow::ApplyWindowSettings(const WindowSettings& s) {
    if (s.noCaption) {
        menuBar()->hide();
        // Qt hides a window when its flags change; both branches below show it again.
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        statusBar()->setSizeGripEnabled(false);
        RecalcLayout();
    }
    if (s.Maximised()) {
        showMaximized();
    } else {
        // A hand-written place or size can be anywhere in 32 bits: kept within what a widget can
        // take, the window's rectangle can always be formed.
        const auto place = [](int v) { return std::clamp(v, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
        // A size stops at 0 while a place may be negative: -20 stays as x but becomes 0 as a
        // width.
        const auto extent = [](int v) { return std::clamp(v, 0, QWIDGETSIZE_MAX); };
        // The place is set before show(), so the window does not appear elsewhere first and then
        // jump.
        setGeometry(place(s.x), place(s.y), extent(s.width), extent(s.height));
        show();
    }
}

}  // namespace benthix
