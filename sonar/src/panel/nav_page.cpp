// The "NAV" page: navigation inputs, head offset, geodesy and the navigation I/O program.
#include "nav_page.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "../control_panel.hpp"
#include "ellipsa/ctlaid.hpp"
#include "framework/data_exchange.hpp"
#include "framework/message_box.hpp"
#include "platform/file_names.hpp"
#include "platform/last_error.hpp"
#include "platform/process.hpp"
#include "platform/window_table.hpp"
#include "pxdll/PXdll.h"
#include "sensor/panel_base.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

namespace orvek::sonar {

using orvek::sensor::FromLatin1;
using orvek::sensor::ToLatin1;

namespace {
constexpr const char* kListFailed = "Can't get list of messages from PX!";
constexpr const char* kStartFailed = "Failed to start Benthix Navigation I/O application.";
/// Longest wait for a started navlink's window.
constexpr int kStartTimeoutMs = 10000;

// Not owned. While it is null, nav_system() falls back to its own static object, so a replacement
// has to outlive its use here or be withdrawn by setting null.
NavSystem* g_nav = nullptr;

/// A drop-down list that says when it is opened.
class OpeningList : public QComboBox {
public:
    OpeningList(QWidget* parent, std::function<void()> onOpen) : QComboBox(parent), m_onOpen(std::move(onOpen)) {}
    // The callback runs before the base class shows the list, so entries refilled by it are
    // already in place when the list drops down.
    void showPopup() override {
        if (m_onOpen) m_onOpen();
        QComboBox::showPopup();
    }

private:
    std::function<void()> m_onOpen;
};

/// A top-level window of this process with the caption.
QWidget* own_window(const std::string& caption) {
    // Widgets exist only under a QApplication. With a plain QCoreApplication, or none, the search
    // gives null instead of touching widget functions.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    const QString c = FromLatin1(caption);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == c) return w;
    return nullptr;
}

/// Adds an entry in sorted order (the list is a sorted drop-down list).
void add_sorted(QComboBox* list, const std::string& text) {
    const QString t = FromLatin1(text);
    // The comparison accepts equal entries, so a duplicate goes after the one already there.
    // Adding "ALPHA" to "Alpha", "beta" steps past index 0, stops at "beta" and inserts at 1.
    int at = 0;
    while (at < list->count() && QString::compare(list->itemText(at), t, Qt::CaseInsensitive) <= 0) ++at;
    list->insertItem(at, t);
}

/// Selects the first entry that begins with the name (case ignored); nothing for an empty name.
void select_prefix(QComboBox* list, const std::string& name) {
    // Cleared first, so a name that matches nothing leaves the list without a selection instead of
    // keeping the former one.
    list->setCurrentIndex(-1);
    if (name.empty()) return;
    const QString n = FromLatin1(name);
    for (int i = 0; i < list->count(); ++i) {
        // The lists are sorted, so an exact name is met before longer names that begin with it:
        // with "GPS" and "GPS1" listed, "GPS" selects the first.
        if (list->itemText(i).startsWith(n, Qt::CaseInsensitive)) {
            list->setCurrentIndex(i);
            return;
        }
    }
}
}  // namespace

// --- The system's side ---------------------------------------------------------------------------
NavSystem::~NavSystem() = default;

int NavSystem::GetMessageList(char* buffer, uint32_t size, uint32_t* error) {
    const int ok = PX_GetMessageList(buffer, size);
    // The error is fetched directly after the failed call, before another call can replace it. On
    // success the caller's variable is left unchanged.
    if (!ok && error) *error = orvek::platform::last_error();
    return ok;
}

bool NavSystem::FindWindow(const std::string& caption) {
    // This process's own windows are tried first; the window table is consulted only if none has
    // the caption. A true result therefore does not mean that the window can be moved or renamed
    // from here.
    return own_window(caption) != nullptr || orvek::platform::find_window("", caption).has_value();
}

void NavSystem::RestoreAndRaise(const std::string& caption) {
    // Windows of other programs can be found in the window table but not moved from here.
    if (QWidget* w = own_window(caption)) {
        // Raising alone does not bring back a minimized window, so it is restored first.
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

void NavSystem::SetCaption(const std::string& caption, const std::string& newCaption) {
    if (QWidget* w = own_window(caption)) w->setWindowTitle(FromLatin1(newCaption));
}

void NavSystem::TrimMenuToFirst(const std::string& caption) {
    // The cast gives null both for a window that was not found and for one that is not a main
    // window, so one test covers both.
    auto* main = qobject_cast<QMainWindow*>(own_window(caption));
    if (!main || !main->menuBar()) return;
    QMenuBar* bar = main->menuBar();
    for (;;) {
        // The actions are fetched anew on each pass because a removal shifts the rest down. With
        // menus A, B, C, index 1 is B, then C, and A remains. An entry at index 1 without a
        // submenu ends the loop.
        const QList<QAction*> items = bar->actions();
        if (items.size() < 2 || !items[1]->menu()) break;
        bar->removeAction(items[1]);
    }
    bar->update();
}

bool NavSystem::StartProgram(const std::string& program) {
    // The program is looked for in the installation's program folders only, never in the current
    // folder or the search path, so that no planted copy runs.
    const std::string name = orvek::file_names::map_module_name(program);
    auto path = orvek::find_program_for(name, orvek::calling_module_anchor());
    if (!path) return false;
    // The program runs detached: the process number serves only to tell whether the start
    // succeeded, and nothing here waits for its end.
    auto pid = orvek::spawn_detached(*path, {});
    if (!pid) return false;
    // Ready for input: its window is there (or the time-out has passed).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // The steady clock keeps the limit independent of changes to the system time. Either caption
    // ends the wait early.
    while (std::chrono::steady_clock::now() < end) {
        if (FindWindow(CNavPage::kOldCaption) || FindWindow(CNavPage::kCaption)) break;
        // Keeps this program's windows alive during the wait. Handlers can therefore run before
        // StartProgram returns.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Also reached when the time-out has passed without a window, so true means only that the
    // process was started. StartIOModule looks for the window again for this reason.
    return true;
}

// Blocks the calling thread without processing events. The wait cursor is set and restored under
// the same flag, which keeps Qt's cursor stack balanced.
void NavSystem::Wait(int milliseconds) {
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui) QApplication::setOverrideCursor(Qt::WaitCursor);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (gui) QApplication::restoreOverrideCursor();
}

NavSystem& nav_system() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static NavSystem own;
    return g_nav ? *g_nav : own;
}
void set_nav_system(NavSystem* system) { g_nav = system; }

// --- Controls ----------------------------------------------------------------------------------------
CNavPage::CNavPage() : CSonarPage("NAV") {
    auto* grid = new QGridLayout(this);
    auto onOpen = [this] { FillInputLists(); };
    auto list = [&](const char* label, int row) {
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
        auto* l = new OpeningList(this, onOpen);
        grid->addWidget(l, row, 1);
        // The activated signal comes from a user's choice, not from setCurrentIndex, so refilling
        // or selecting in code does not renew the subscriptions.
        connect(l, qOverload<int>(&QComboBox::activated), this, [this] { ApplyNavInputs(); });
        return l;
    };
    m_pPosition = list(" Ref. Position Input:", 0);
    m_pGyro = list(" Gyro Input:", 1);

    auto* depthGroup = new QGroupBox("Plough/Target Depth Input", this);
    auto* depthGrid = new QGridLayout(depthGroup);
    m_pDepthCheck = new QCheckBox("Depth Input:", depthGroup);
    depthGrid->addWidget(m_pDepthCheck, 0, 0);
    m_pDepth = new OpeningList(depthGroup, onOpen);
    depthGrid->addWidget(m_pDepth, 0, 1);
    connect(m_pDepth, qOverload<int>(&QComboBox::activated), this, [this] { ApplyNavInputs(); });
    // Uses clicked rather than toggled, so setChecked in write_controls does not apply the inputs.
    connect(m_pDepthCheck, &QCheckBox::clicked, this, [this] { ApplyNavInputs(); });
    grid->addWidget(depthGroup, 2, 0, 1, 2);

    auto* offsetGroup = new QGroupBox("Offset from Ref. Position to Sonar Head (metres)", this);
    auto* offsetGrid = new QGridLayout(offsetGroup);
    const char* labels[3] = {" X (+ve starboard)", " Y (+ve forward)", " Z (+ve downward)"};
    for (int axis = 0; axis < 3; ++axis) {
        offsetGrid->addWidget(new QLabel(labels[axis], offsetGroup), axis, 0);
        m_pOffset[axis] = new QLineEdit(offsetGroup);
        offsetGrid->addWidget(m_pOffset[axis], axis, 1);
        // Unlike the signals above, textChanged also fires when code sets the text, so
        // OnOffsetChange has to test m_nUpdating. The axis is captured by value because the loop
        // variable is gone when the handler runs.
        connect(m_pOffset[axis], &QLineEdit::textChanged, this, [this, axis] { OnOffsetChange(axis); });
    }
    grid->addWidget(offsetGroup, 3, 0, 1, 2);

    m_pGeodesy = new QPushButton("Define Geodesy...", this);
    grid->addWidget(m_pGeodesy, 4, 0);
    connect(m_pGeodesy, &QPushButton::clicked, this, [this] { OnDefineGeodesy(); });
    m_pStart = new QPushButton("Start I/O Module", this);
    grid->addWidget(m_pStart, 4, 1);
    connect(m_pStart, &QPushButton::clicked, this, [this] { StartIOModule(); });
}

CNavPage::~CNavPage() = default;

// --- Data exchange -----------------------------------------------------------------------------------
bool CNavPage::read_controls() {
    // Parsed into locals first: if one of the three numbers is refused, no field of the page has
    // changed and the caller gets false.
    double x = 0, y = 0, z = 0;
    using orvek::framework::DDX_Real;
    if (!DDX_Real(m_pOffset[0], x) || !DDX_Real(m_pOffset[1], y) || !DDX_Real(m_pOffset[2], z)) return false;
    m_dOffsetX = x;
    m_dOffsetY = y;
    m_dOffsetZ = z;
    // A list the broker has not filled (not registered) keeps the configured name, so that showing
    // the page does not drop the sources.
    if (m_pPosition->count() > 0) m_strPosition = ToLatin1(m_pPosition->currentText());
    if (m_pDepth->count() > 0) m_strDepth = ToLatin1(m_pDepth->currentText());
    if (m_pGyro->count() > 0) m_strGyro = ToLatin1(m_pGyro->currentText());
    m_bDepthUsed = m_pDepthCheck->isChecked() ? 1 : 0;
    return true;
}

void CNavPage::write_controls() {
    // A count rather than a flag, so that nested updates would keep the handlers quiet until the
    // outermost one ends.
    ++m_nUpdating;
    select_prefix(m_pPosition, m_strPosition);
    select_prefix(m_pDepth, m_strDepth);
    select_prefix(m_pGyro, m_strGyro);
    orvek::framework::SetReal(m_pOffset[0], m_dOffsetX);
    orvek::framework::SetReal(m_pOffset[1], m_dOffsetY);
    orvek::framework::SetReal(m_pOffset[2], m_dOffsetZ);
    m_pDepthCheck->setChecked(m_bDepthUsed != 0);
    --m_nUpdating;
}

// --- Operations --------------------------------------------------------------------------------------
void CNavPage::RefreshNav() {
    CSonar* s = GetSonar();
    if (!s) return;
    // The names are taken before the lists are filled, because FillInputLists selects by them and
    // gives an empty name the first source it meets.
    m_strPosition = s->m_Tracker.m_strPositionInput;
    m_strDepth = s->m_Tracker.m_strDepthInput;
    m_strGyro = s->m_Tracker.m_strGyroInput;
    FillInputLists();
    m_dOffsetX = s->m_Tracker.m_dOffsetX;
    m_dOffsetY = s->m_Tracker.m_dOffsetY;
    m_dOffsetZ = s->m_Tracker.m_dOffsetZ;
    m_bDepthUsed = m_pDepthCheck->isChecked() ? 1 : 0;  // the box keeps the page's state
    // Repeats the selection made by FillInputLists, which returns early without a network
    // connection; the configured names are then still looked up in whatever the lists hold.
    write_controls();
}

void CNavPage::FillInputLists() {
    CSonar* s = GetSonar();
    if (!s || !s->m_bNetConnected) return;
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui) QApplication::setOverrideCursor(Qt::WaitCursor);
    // Its destructor restores the cursor on each way out of the function, including the return
    // after a failed query.
    struct CursorBack {
        bool gui;
        ~CursorBack() {
            if (gui) QApplication::restoreOverrideCursor();
        }
    } back{gui};

    std::vector<char> buffer(4096);
    for (;;) {
        // A list of no length leaves the buffer untouched: it starts empty.
        std::memset(buffer.data(), 0, buffer.size());
        uint32_t error = 0;
        // One byte less than the buffer's size is offered, which keeps the last byte free for the
        // terminator written after the loop.
        if (nav_system().GetMessageList(buffer.data(), static_cast<uint32_t>(buffer.size() - 1), &error)) break;
        // The low five bits of the error are ignored in the comparison. Each such failure doubles
        // the buffer, 4096 to 8192 and so on; the last attempt is made with 2^28 bytes, and any
        // other error ends the loop at once.
        if ((error & ~0x1Fu) == PX_E_TOO_SMALL && buffer.size() < (1u << 28)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        orvek::framework::MessageBox(this, kListFailed, {}, orvek::framework::MB_OK | orvek::framework::MB_ICONSTOP);
        return;
    }
    buffer.back() = '\0';

    ++m_nUpdating;
    // The lists are emptied only after a successful query, so a failure leaves the former entries
    // standing.
    m_pPosition->clear();
    m_pDepth->clear();
    m_pGyro->clear();
    const char* p = buffer.data();
    while (*p) {
        const size_t len = std::strcspn(p, "\n,");
        // An empty entry, such as two separators in a row, ends the whole scan, as does one of 256
        // characters or more. The longest accepted entry, 255, still leaves a terminating zero in
        // the key.
        if (len == 0 || len >= 256) break;
        char key[256] = {};
        std::memcpy(key, p, len);
        // The position moves on before the key is examined, so the continue statements below skip
        // one entry without repeating it.
        p += len;
        if (*p) ++p;  // one separator
        char* cursor = key;
        char *host = nullptr, *application = nullptr, *message = nullptr, *subKey = nullptr;
        uint32_t instance = 0;
        if (!PX_ExtractKeys(&cursor, &host, &application, &instance, &message, &subKey) || !message) continue;
        // A publication without a sub-key gives no source name to list.
        if (!subKey || !*subKey) continue;
        const std::string m = message;
        if (m == "RAW~GpsPositionAbs") {
            add_sorted(m_pPosition, subKey);
            // An unset name takes the first source in the broker's order, not in the sorted one:
            // if "B" arrives before "A", the list shows A, B and B is selected.
            if (m_strPosition.empty()) m_strPosition = subKey;
        } else if (m == "RAW~Bathy" || m == "RAW~Sounder" || m == "RAW~SubSeaDepth") {
            add_sorted(m_pDepth, subKey);
            if (m_strDepth.empty()) m_strDepth = subKey;
        } else if (m == "RAW~Gyro") {
            add_sorted(m_pGyro, subKey);
            if (m_strGyro.empty()) m_strGyro = subKey;
        }
    }
    // Selected once all entries are in, since Qt makes the first entry added to an empty list
    // current by itself; select_prefix clears that choice if the name is empty or not found.
    select_prefix(m_pPosition, m_strPosition);
    select_prefix(m_pDepth, m_strDepth);
    select_prefix(m_pGyro, m_strGyro);
    --m_nUpdating;
}

void CNavPage::ApplyNavInputs() {
    CSonar* s = GetSonar();
    // An offset that cannot be read also stops a change of source, because read_controls takes all
    // the controls or none.
    if (m_nUpdating || !s || !read_controls()) return;
    // An unchecked depth box passes an empty name, while m_strDepth keeps the chosen one for when
    // the box is checked again.
    s->ResetNav(m_strPosition, m_bDepthUsed ? m_strDepth : std::string(), m_strGyro);
}

void CNavPage::OnOffsetChange(int axis) {
    CSonar* s = GetSonar();
    if (m_nUpdating || !s || m_nEditGuard) return;
    QLineEdit* edit = m_pOffset[axis];
    if (!ValidReal(edit, &m_nEditGuard)) return;
    double v = 0;
    if (orvek::framework::ParseReal(ToLatin1(edit->text()), v)) {
        (axis == 0 ? m_dOffsetX : axis == 1 ? m_dOffsetY : m_dOffsetZ) = v;
        // Held to the end of this block, so the worker cannot read the offset while it is being
        // written. The page's own copy is set before the lock is taken.
        std::lock_guard lock(s->m_Tracker.m_Lock);  // the tracker's worker reads the offsets
        (axis == 0 ? s->m_Tracker.m_dOffsetX : axis == 1 ? s->m_Tracker.m_dOffsetY : s->m_Tracker.m_dOffsetZ) = v;
    }
    RestoreWindowText();
}

void CNavPage::OnDefineGeodesy() {
    if (CSonar* s = GetSonar()) s->m_Tracker.m_Geodesy.Configure();
}

void CNavPage::StartIOModule() {
    CSonar* s = GetSonar();
    if (!s) return;
    NavSystem& sys = nav_system();
    // Mode 0 is switched to 1 before the program is looked for or started, followed by a
    // three-second pause that blocks the window thread.
    if (s->m_pCfg->m_nNetworkMode == 0) {
        ::sonar::services().SetNetwork(*s, 1, "");
        sys.Wait(3000);
    }
    // A window already open under either caption is brought forward and nothing is started, so
    // pressing the button again does not launch a second copy.
    for (const char* caption : {kCaption, kOldCaption}) {
        if (sys.FindWindow(caption)) {
            sys.RestoreAndRaise(caption);
            return;
        }
    }
    const bool started = sys.StartProgram(kProgram);
    if (started && sys.FindWindow(kOldCaption)) {
        // The order matters: TrimMenuToFirst finds the window by its new caption, so the renaming
        // has to come first.
        sys.SetCaption(kOldCaption, kCaption);
        sys.TrimMenuToFirst(kCaption);
    } else {
        orvek::framework::MessageBox(this, kStartFailed, {}, orvek::framework::MB_OK | orvek::framework::MB_ICONSTOP);
    }
    // Done after a failed start too, and without effect on a window of another process, since
    // SetCaption reaches only this one's.
    if (sys.FindWindow(kTimeCaption)) sys.SetCaption(kTimeCaption, kNewTimeCaption);
}

bool CNavPage::OnSetActive() {
    // Comes before read_controls, so that what is read back and subscribed to below starts from
    // the tracker's settings, not from what the page last showed.
    RefreshNav();
    if (GetSonar()) {
        // The subscriptions are renewed each time the page is shown.
        if (read_controls()) GetSonar()->ResetNav(m_strPosition, m_bDepthUsed ? m_strDepth : std::string(), m_strGyro);
    }
    return CSonarPage::OnSetActive();
}

}  // namespace orvek::sonar
