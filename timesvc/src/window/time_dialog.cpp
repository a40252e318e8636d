// The time service's main window and its pages: what they show of CTimeApp and what their controls change.
#include "window/time_dialog.hpp"

#include "framework/data_exchange.hpp"
#include "framework/message_box.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvek::timesvc {

namespace {

// Builds the main window over one CTimeApp and keeps the two in step. Clicks and typing are passed
// on to the application or its steering, and their results come back through the TimeWindowSink
// calls, which update the source tree, the labels and the tray icon. The constructor must finish
// the pages before it registers the window, because those calls use controls the pages create. A
// request to close puts the window away unless m_exiting or m_quitting is set.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The format must hold exactly one conversion for a double. "%.2lf" with 5.5 gives "5.50"; a
// result longer than 63 characters is cut by snprintf, not written past the buffer.
QString Printf(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return QString::fromLatin1(text);
}

// The id becomes the Qt object name. Ids are unique within a page but not across pages: 1008 names
// a label on both the Time and the UTC page.
QLabel* Static(const char* id, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(id));
    return l;
}

/// The present as a time value in local wall time (for the zone change dates).
double NowLocal() {
    const time_t now = ::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm counts months from 0 and years from 1900, so March 2024 arrives as 2 and 124 and is
    // passed as 3 and 2024. The fields are local wall time and are passed without a zone shift,
    // which keeps the result comparable with the zone's change dates.
    return timeDMYHMStoGpsSeconds(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                                  local.tm_sec);
}

}  // namespace

// The application is held by reference and is used again in the destructor, so it must outlive the
// window.
CTimeDlg::CTimeDlg(CTimeApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
    setObjectName("102");
    double resolution = 0.0;
    const bool highRes = app.Library().timeIsHighRes && app.Library().timeIsHighRes(&resolution) == 1;
    setWindowTitle(highRes ? "Time (High Res) - Orvek.Veltrix" : "Time - Orvek Veltrix");
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));  // icon 128

    auto* top = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    header->addSpacing(fontMetrics().averageCharWidth() * 16);  // room for the lamp
    m_mode = Static("1024", this);
    m_mode->setText(app.Steering().Manual() ? "Manual Source" : "Automatic Source");
    header->addWidget(m_mode);
    header->addWidget(new QLabel("Last Update", this));
    m_lastUpdate = Static("1006", this);
    header->addWidget(m_lastUpdate);
    // The window's own menu: on this desktop the window manager owns the system menu, so its items
    // (Help, Readme, About) sit behind a button of the window.
    m_systemMenu = new QMenu(this);
    m_systemMenu->setObjectName("systemMenu");
    m_systemMenu->addSeparator();
    m_systemMenu->addAction("Help...", this, [this] { OnHelp(); });
    m_systemMenu->addAction("Readme...", this,
                            [] { (void)framework::MessageBox("Readme Time.txt", kApplicationName, framework::MB_OK); });
    m_systemMenu->addAction("&About Time...", this, [this] { OnAbout(); });
    auto* systemButton = new QToolButton(this);
    systemButton->setObjectName("systemMenuButton");
    systemButton->setText("...");
    systemButton->setAutoRaise(true);
    systemButton->setPopupMode(QToolButton::InstantPopup);
    systemButton->setMenu(m_systemMenu);
    header->addStretch();
    header->addWidget(systemButton);
    top->addLayout(header);
    m_sourceKey = Static("1013", this);
    top->addWidget(m_sourceKey);
    // The last time jump of the master clock and the source that made it.
    m_jumpRow = new QWidget(this);
    auto* jumpRow = new QHBoxLayout(m_jumpRow);
    jumpRow->setContentsMargins(0, 0, 0, 0);
    jumpRow->addWidget(new QLabel("Last Jump", m_jumpRow));
    m_lastJump = Static("lastJump", m_jumpRow);
    jumpRow->addWidget(m_lastJump, 1);
    top->addWidget(m_jumpRow);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("1002");
    m_tabs->addTab(MakeSourcesPage(), "Sources");
    m_tabs->addTab(MakeTimePage(), "Time");
    m_tabs->addTab(MakeUtcPage(), "UTC");
    m_tabs->addTab(MakeLocalPage(), "Local");
    m_tabs->addTab(MakePcClockPage(), "PC Clock");
    top->addWidget(m_tabs);
    // Pages 0, 3 and 4 are Sources, Local and PC Clock in the order of the addTab calls above, the
    // pages that hold controls. eventFilter repeats these indices, so a change in the order of the
    // tabs must be made in both places.
    for (int page : {0, 3, 4}) m_tabs->widget(page)->installEventFilter(this);

    m_menu = new QMenu(this);
    m_menu->addAction("Restore", this, [this] { Restore(); });
    m_menu->addAction("Concise", this, [this] { OnConcise(); });
    m_menu->addAction("Verbose", this, [this] { OnVerbose(); });
    m_menu->addSeparator();
    m_menu->addAction("Help", this, [this] { OnHelp(); });
    m_menu->addSeparator();
    m_menu->addAction("Exit", this, [this] { OnExit(); });

    // The notification icon: the left button restores the window, the right one opens the pop-up.
    m_tray.OnLeftClick([this] { Restore(); });
    m_tray.SetMenu(m_menu);
    m_trayTip = "Veltrix.Time";
    const bool inTray = m_tray.Add(windowIcon(), m_trayTip.toStdString());

    resize(sizeHint());
    // Taken while the tabs and the jump row are still part of the layout, this is the height
    // Layout gives back to the verbose window. A height the operator drags later is not stored
    // here.
    m_fullHeight = height();
    // From here on the steering's notices reach this object. Refresh then fills the labels at
    // once, without waiting for the first notice.
    app.SetWindow(this);
    Refresh();
    // Without a tray nothing would lead back to a hidden window: it waits minimised on the task bar.
    // A window minimised before it is first mapped comes up normal under some window managers
    // (openbox), so it is shown first and minimised once its window is mapped (its first expose).
    if (!inTray) {
        m_minimiseWhenMapped = true;
        show();
        // The native window is looked up after show(), which creates it. The expose may already
        // have come before the filter was installed, hence the direct test; MinimiseNowMapped acts
        // on whichever comes first.
        if (QWindow* window = windowHandle()) {
            window->installEventFilter(this);
            if (window->isExposed()) MinimiseNowMapped();
        }
    }
    // The program's end closes every window it shows, and a window that refuses would keep the
    // program running: once the application quits, this one closes for good.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
}

CTimeDlg::~CTimeDlg() {
    // Detached before the rest of the destructor runs, so a steering notice finds a null window
    // and is skipped instead of reaching an object half destroyed.
    m_app.SetWindow(nullptr);
    m_app.WriteVersionKeys();
}

QWidget* CTimeDlg::MakeSourcesPage() {
    auto* page = new QWidget();
    page->setObjectName("133");
    auto* v = new QVBoxLayout(page);
    m_tree = new QTreeWidget(page);
    m_tree->setObjectName("1001");
    m_tree->setHeaderHidden(true);
    v->addWidget(m_tree);
    auto* row = new QHBoxLayout();
    m_manual = new QCheckBox("Manual", page);
    m_manual->setObjectName("1023");
    m_manual->setChecked(m_app.Steering().Manual());
    row->addWidget(m_manual);
    row->addWidget(new QLabel("Minimum", page));
    m_minimum = new QComboBox(page);
    m_minimum->setObjectName("1029");
    m_filling = true;
    for (const MinimumEntry& e : MinimumEntries()) {
        // The quality travels as item data, so the handler does not depend on the position in the
        // list. count() - 1 is the entry just added: when the third entry matches, count() is 3
        // and index 2 becomes current. With no match the first entry stays current, as Qt selects
        // it when it is added.
        m_minimum->addItem(Q(e.text), e.quality);
        if (e.quality == m_app.Steering().MinimumQuality()) m_minimum->setCurrentIndex(m_minimum->count() - 1);
    }
    m_filling = false;
    m_minimum->setEnabled(!m_app.Steering().Manual());
    row->addWidget(m_minimum);
    v->addLayout(row);

    // `clicked` comes from a click and not from setChecked, so ShowSourceMode can tick the box
    // without setting the mode a second time.
    connect(m_manual, &QCheckBox::clicked, this, [this](bool manual) {
        m_app.Steering().SetSourceMode(manual ? 1 : 0);
        m_minimum->setEnabled(!manual);
        if (manual) {
            // The source in use is highlighted.
            const auto found = m_tree->findItems(Q(m_app.Steering().SelectedKey()), Qt::MatchExactly);
            if (!found.isEmpty()) m_tree->setCurrentItem(found.front());
        } else {
            // Selection and current item are separate in Qt. Both are dropped, otherwise the arrow
            // keys would carry on from the old source.
            m_tree->clearSelection();
            m_tree->setCurrentItem(nullptr);
        }
    });
    // In automatic mode nothing stays selected in the tree (the keyboard included).
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        // clearSelection raises this same signal again; the test for an empty selection ends the
        // recursion at the second call.
        if (!m_app.Steering().Manual() && !m_tree->selectedItems().isEmpty()) m_tree->clearSelection();
    });
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // Runs for a click in either mode; the choice of a source below is reached in manual mode
        // alone.
        m_app.Steering().ForceStep();
        if (!m_app.Steering().Manual()) {
            m_tree->clearSelection();
            return;
        }
        m_app.Steering().MarkRememberedSeen();
        // A click on the difference row counts as a click on the source above it, since the key is
        // the text of the top-level item.
        QTreeWidgetItem* source = item->parent() ? item->parent() : item;
        (void)m_app.Steering().SelectByKey(source->text(0).toStdString());
    });
    connect(m_minimum, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Qt reports index -1 when no entry is current. Its item data would convert to 0 and be
        // passed on as a minimum the operator did not choose.
        if (m_filling || index < 0) return;
        m_app.SetMinimumQuality(m_minimum->itemData(index).toInt());
    });
    return page;
}

QWidget* CTimeDlg::MakeTimePage() {
    auto* page = new QWidget();
    page->setObjectName("131");
    auto* form = new QFormLayout(page);
    const std::pair<const char*, const char*> rows[] = {
        {"UTC Seconds", "1002"},    {"Seconds Of Week", "1000"},     {"Week Number", "1001"},
        {"Seconds of Day", "1003"}, {"Modified Julian Day", "1004"}, {"Julian Day", "1005"},
        {"Date", "1007"},           {"DOS Offset (seconds)", "1008"}};
    for (const auto& [caption, id] : rows) {
        QLabel* l = Static(id, page);
        form->addRow(caption, l);
        // The page prefix keeps equal ids apart in the shared map: "time.1008" is the DOS offset,
        // "utc.1008" is A0. RefreshTimePage must use the ids registered here, because it calls
        // setText on what it finds without a null test.
        m_labels[std::string("time.") + id] = l;
    }
    return page;
}

QWidget* CTimeDlg::MakeUtcPage() {
    auto* page = new QWidget();
    page->setObjectName("134");
    auto* form = new QFormLayout(page);
    const std::pair<const char*, const char*> rows[] = {{"A0", "1008"},    {"A1", "1009"},    {"DtLS", "1010"},
                                                        {"Tot", "1011"},   {"DtLSF", "1006"}, {"WNt", "1004"},
                                                        {"WNLSF", "1005"}, {"DN", "1007"}};
    for (const auto& [caption, id] : rows) {
        QLabel* l = Static(id, page);
        form->addRow(caption, l);
        m_labels[std::string("utc.") + id] = l;
    }
    return page;
}

QWidget* CTimeDlg::MakeLocalPage() {
    auto* page = new QWidget();
    page->setObjectName("135");
    auto* v = new QVBoxLayout(page);
    auto* localGroup = new QGroupBox("Local Time", page);
    auto* lg = new QHBoxLayout(localGroup);
    m_override = new QCheckBox("Override Windows", localGroup);
    m_override->setObjectName("1023");
    m_offset = new QLineEdit(localGroup);
    m_offset->setObjectName("1014");
    lg->addWidget(m_override);
    lg->addWidget(m_offset);
    v->addWidget(localGroup);
    auto* displayGroup = new QGroupBox("Display Time", page);
    auto* dg = new QHBoxLayout(displayGroup);
    m_displayLocal = new QCheckBox("Display Local Time", displayGroup);
    m_displayLocal->setObjectName("1022");
    m_zone = new QLineEdit(displayGroup);
    m_zone->setObjectName("1016");
    // Three characters hold "UTC", which SetDisplayLocal returns while local display is off; Qt
    // applies the limit to setText as well as to typing.
    m_zone->setMaxLength(3);
    dg->addWidget(m_displayLocal);
    dg->addWidget(m_zone);
    v->addWidget(displayGroup);
    auto* zoneGroup = new QGroupBox("Windows", page);
    auto* zg = new QFormLayout(zoneGroup);
    // The labels are created and registered first and placed afterwards, because a form row pairs
    // two of them: a zone name on the left with its offset on the right, and the date of its
    // change in the row below.
    for (const char* id : {"1025", "1029", "1026", "1028", "1030", "1027"}) {
        QLabel* l = Static(id, zoneGroup);
        m_labels[std::string("local.") + id] = l;
    }
    zg->addRow(m_labels["local.1025"], m_labels["local.1029"]);
    zg->addRow("", m_labels["local.1026"]);
    zg->addRow(m_labels["local.1028"], m_labels["local.1030"]);
    zg->addRow("", m_labels["local.1027"]);
    v->addWidget(zoneGroup);

    const LocalSettings& local = m_app.Local();
    m_override->setChecked(local.override_ != 0);
    m_offset->setText(Printf("%.2lf", local.offsetHours));
    m_offset->setEnabled(local.override_ != 0);
    m_displayLocal->setChecked(local.displayLocal != 0);
    m_zone->setText(Q(local.zone));
    m_zone->setEnabled(local.displayLocal != 0);

    connect(m_override, &QCheckBox::clicked, this, [this](bool on) {
        m_app.SetLocalOverride(on, SystemZoneOffsetHours());
        // Without the override the application goes back to the system zone's offset, so the field
        // is read again. With it the text stays as the starting point for editing.
        if (!on) m_offset->setText(Printf("%.2lf", m_app.Local().offsetHours));
        // Enabling comes before setFocus, as Qt gives no keyboard focus to a disabled field. With
        // the text selected, the first key typed replaces the old offset.
        m_offset->setEnabled(on);
        m_offset->selectAll();
        m_offset->setFocus();
    });
    connect(m_displayLocal, &QCheckBox::clicked, this, [this](bool on) {
        m_filling = true;
        // The field shows what the library answers, so switching local display off puts "UTC"
        // there. setText does not raise textEdited, so this text is not stored as a zone the
        // operator typed.
        m_zone->setText(Q(m_app.SetDisplayLocal(on)));
        m_filling = false;
        m_zone->setEnabled(on);
        m_zone->selectAll();
        m_zone->setFocus();
    });
    connect(m_zone, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_filling) m_app.SetZoneText(text.toStdString());
    });
    connect(m_offset, &QLineEdit::textEdited, this, [this](const QString& text) { OnOffsetEdited(text); });
    RefreshLocalPage();
    return page;
}

// Runs on each edit, so a valid prefix takes effect at once: typing 20 first sets 2, then 20 is
// refused with the message and the offset stays at 2. Text that is no number yet, such as a lone
// "-", is ignored silently, otherwise a negative offset could not be typed without a message box.
// The first seven characters are read and the rest is ignored.
void CTimeDlg::OnOffsetEdited(const QString& text) {
    bool ok = false;
    const double hours = text.left(7).toDouble(&ok);
    if (!ok || !m_app.SetLocalOffset(hours)) {
        if (ok) {
            (void)m_app.MessageBox("Please enter a number between -12 and 14.", false);
        }
    }
}

QWidget* CTimeDlg::MakePcClockPage() {
    auto* page = new QWidget();
    page->setObjectName("137");
    auto* v = new QVBoxLayout(page);
    auto* group = new QGroupBox("PC Clock Update", page);
    auto* g = new QHBoxLayout(group);
    const std::pair<const char*, const char*> radios[] = {
        {"Manual", "1017"}, {"Start-Up", "1018"}, {"Automatic", "1019"}};
    // The button's index is the mode number itself: 0 Manual, 1 Start-Up, 2 Automatic. The order
    // of the captions must therefore follow the values SetPcClockMode takes.
    for (int i = 0; i < 3; ++i) {
        m_pcModes[i] = new QRadioButton(radios[i].first, group);
        m_pcModes[i]->setObjectName(radios[i].second);
        m_pcModes[i]->setChecked(m_app.Steering().PcClockUpdateMode() == i);
        g->addWidget(m_pcModes[i]);
        connect(m_pcModes[i], &QRadioButton::clicked, this, [this, i] { m_app.SetPcClockMode(i); });
    }
    auto* update = new QPushButton("Update PC", group);
    update->setObjectName("1020");
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in another
    // control could then press this one and ask for a clock update.
    update->setAutoDefault(false);
    connect(update, &QPushButton::clicked, this, [this] { m_app.Steering().RequestPcClockUpdate(); });
    g->addWidget(update);
    v->addWidget(group);
    auto* resolutionGroup = new QGroupBox("Resolution", page);
    auto* r = new QHBoxLayout(resolutionGroup);
    auto* resolution = new QLineEdit(resolutionGroup);
    resolution->setObjectName("1031");
    resolution->setReadOnly(true);
    // This value is what ResolutionText receives when the library writes none of its own, for
    // instance when the entry point is null and the call is skipped.
    double seconds = 0.001;
    const bool highRes = m_app.Library().timeIsHighRes && m_app.Library().timeIsHighRes(&seconds) == 1;
    resolution->setText(Q(ResolutionText(highRes, seconds)));
    r->addWidget(resolution);
    v->addWidget(resolutionGroup);
    return page;
}

// The position is worked out from the numbers that start the existing rows, read afresh because
// rows come and go. A row whose text is "2 X" gives 2; a row that does not start with a number
// gives 0.
void CTimeDlg::SourceAdded(const std::string& key, int quality) {
    std::vector<int> numbers;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        numbers.push_back(m_tree->topLevelItem(i)->text(0).section(' ', 0, 0).toInt());  // the leading number
    }
    auto* item = new QTreeWidgetItem(QStringList{Q(key)});
    // The child row shows the difference and holds "0.0" until the first SourceUpdated. Its parent
    // item owns it, so deleting the source removes both.
    new QTreeWidgetItem(item, QStringList{"0.0"});
    m_tree->insertTopLevelItem(static_cast<int>(SourceInsertPosition(numbers, quality)), item);
    // Expansion is a state of the view, so it takes effect only once the item is in the tree.
    item->setExpanded(true);
}

void CTimeDlg::SourceUpdated(const std::string& key, double difference, bool inUse) {
    // Without the recursive flag findItems looks at top-level items alone, so the text of a
    // difference row cannot be taken for a key. An unknown key is ignored.
    const auto found = m_tree->findItems(Q(key), Qt::MatchExactly);
    if (found.isEmpty()) return;
    QTreeWidgetItem* item = found.front();
    if (item->childCount() > 0) item->child(0)->setText(0, Printf("%.4lf", difference));
    // Bold marks the source in use on both of its rows. It is set from inUse in either direction,
    // so a source that has lost its place turns plain at its next update.
    QFont font = item->font(0);
    font.setBold(inUse);
    item->setFont(0, font);
    if (item->childCount() > 0) item->child(0)->setFont(0, font);
}

void CTimeDlg::SourceRemoved(const std::string& key) {
    // findItems returns a list of its own, so the items can be deleted during the loop. Deleting
    // an item also takes it out of the tree.
    for (QTreeWidgetItem* item : m_tree->findItems(Q(key), Qt::MatchExactly)) delete item;
}

void CTimeDlg::ShowSourceMode(bool manual) {
    m_mode->setText(manual ? "Manual Source" : "Automatic Source");
    m_manual->setChecked(manual);
    m_minimum->setEnabled(!manual);
}

// Reads everything again from the steering and the library, so a caller need not say what changed.
// The Local page is not included: it shows the system zone as it was when the page was built.
void CTimeDlg::Refresh() {
    TimeSteering& s = m_app.Steering();
    TimeMasterRecord m{};
    m_app.GetMaster(&m);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03i", m.hour, m.minute, m.second, m.milliseconds);
    m_lastUpdate->setText(QString::fromLatin1(text));
    m_sourceKey->setText(Q(s.SelectedKey()));
    // The colour is only stored here; the lamp is drawn in paintEvent, which the update() at the
    // end asks for.
    m_lamp = Lamp(s.MasterValid(), s.SelectedQuality());
    const MasterMove& move = s.LastMove();
    m_lastJump->setText(Q(LastJumpText(move.key, move.jump, move.newValue)));
    m_trayTip = s.MasterValid() ? "Veltrix.Time" : "Time Source Missing";
    m_tray.SetTip(m_trayTip.toStdString());
    m_tray.SetIcon(style()->standardIcon(s.MasterValid() ? QStyle::SP_ComputerIcon : QStyle::SP_MessageBoxWarning));
    RefreshTimePage();
    RefreshUtcPage();
    update();
}

// Takes its own master record, so the figures can be slightly later than the time in the header.
// The row captioned "Julian Day" shows the day of the year.
void CTimeDlg::RefreshTimePage() {
    TimeMasterRecord m{};
    m_app.GetMaster(&m);
    auto set = [this](const char* id, const QString& v) { m_labels[std::string("time.") + id]->setText(v); };
    set("1002", QString::number(m.wholeSeconds));
    set("1000", QString::number(m.secondsOfWeek));
    set("1001", QString::number(m.week));
    set("1003", QString::number(m.secondsOfDay));
    set("1004", QString::number(m.mjd));
    set("1005", QString::number(m.dayOfYear));
    char date[32];
    // The widths are minimums, so day 5, month 3, year 2024 gives 05/03/2024 with the year uncut.
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", m.day, m.month, m.year);
    set("1007", QString::fromLatin1(date));
    set("1008", Printf("%.3lf", m_app.Steering().PcClockOffset()));
}

// A0 and A1 are shown with an exponent because very small values would look like zero in fixed
// notation: 0.000000012 appears as 1.200000e-08.
void CTimeDlg::RefreshUtcPage() {
    const UtcParameterBlock& u = m_app.Utc();
    auto set = [this](const char* id, const QString& v) { m_labels[std::string("utc.") + id]->setText(v); };
    set("1008", Printf("%le", u.A0));
    set("1009", Printf("%le", u.A1));
    set("1010", Q(framework::FormatReal(u.DTLS)));
    set("1011", Q(framework::FormatReal(u.TOT)));
    set("1006", Q(framework::FormatReal(u.DTLSF)));
    set("1004", QString::number(u.WNt));
    set("1005", QString::number(u.WNLSF));
    set("1007", QString::number(u.DN));
}

// The biases are negated to turn them into offsets from GMT. With bias -60, standardBias 0 and
// daylightBias -60, the standard row is given 60 and the daylight row 120.
void CTimeDlg::RefreshLocalPage() {
    const ZoneInformation z = SystemZoneInformation();
    auto set = [this](const char* id, const QString& v) { m_labels[std::string("local.") + id]->setText(v); };
    set("1025", Q(z.standardName));
    set("1029", Q(FormatGmtOffset(-z.bias - z.standardBias)));
    // Month 0 in the standard date marks a zone without daylight saving. The other branch then
    // blanks the remaining labels, so no stale date is left on the page.
    if (z.standardDate.month != 0) {
        const double now = NowLocal();
        set("1028", Q(z.daylightName));
        set("1030", Q(FormatGmtOffset(-z.bias - z.daylightBias)));
        // Both searches start from the same local instant. A search without a result leaves its
        // label empty.
        const auto standard = NextZoneTransition(z.standardDate, now);
        const auto daylight = NextZoneTransition(z.daylightDate, now);
        set("1026", standard ? Q(FormatZoneDate(*standard)) : QString());
        set("1027", daylight ? Q(FormatZoneDate(*daylight)) : QString());
    } else {
        set("1028", "No Daylight Saving");
        set("1030", QString());
        set("1026", QString());
        set("1027", QString());
    }
}

void CTimeDlg::Restore() {
    // Cleared before the window is shown, because the first expose would otherwise minimise it
    // again.
    m_minimiseWhenMapped = false;  // the operator wants it shown
    showNormal();
    // The stored view setting decides the form, so a window put away while concise comes back
    // concise.
    Layout(m_app.View().concise != 0);
    raise();
    activateWindow();
}

void CTimeDlg::OnConcise() {
    m_app.SetConcise(true);
    Layout(true);
}

void CTimeDlg::OnVerbose() {
    m_app.SetConcise(false);
    Layout(false);
}

// Switches between two heights: a fixed one without the tabs and the jump row, and the full one
// that can be resized. The upper edge is noted first and restored at the end, so the window grows
// and shrinks at its lower edge.
void CTimeDlg::Layout(bool concise) {
    const int top = y();
    if (concise) {
        // Five character heights hold the top row and the source in use, each whole.
        m_tabs->hide();
        m_jumpRow->hide();
        // The layout is recalculated now; otherwise the minimum size read next could still count
        // the widgets just hidden. With a font height of 15 the window gets 75 pixels, or 90 if
        // the layout needs 90.
        layout()->activate();
        setFixedHeight(std::max(fontMetrics().height() * 5, minimumSizeHint().height()));
    } else {
        m_tabs->show();
        m_jumpRow->show();
        // setFixedHeight had set both limits to the concise height. They must be lifted before the
        // resize, which Qt would otherwise clamp to that height.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        resize(width(), m_fullHeight);
    }
    move(x(), top);
}

void CTimeDlg::OnExit() {
    // The gate answers No while DialogBox is 0, so Exit then has no effect.
    if (m_app.MessageBox(std::string("Exit ") + kApplicationName, true)) {
        // close() calls closeEvent before it returns, so the flag has to be set first or the
        // window would merely be put away.
        m_exiting = true;
        close();
        emit exitRequested();
    }
}

void CTimeDlg::OnHelp() {
    // The help file of the original program ("TIMEM.HLP") has no viewer here.
    (void)m_app.MessageBox("Unable to open the help file TIMEM.HLP.", false);
}

void CTimeDlg::OnAbout() {
    // This box is shown directly and not through the application's gate, so it appears even while
    // DialogBox is 0.
    const std::string text = std::string("Time Version ") + IniProductVersion() + "\nTime DLL Version " +
                             (m_app.Library().timeVersion ? m_app.Library().timeVersion() : "<unknown>");
    (void)framework::MessageBox(this, text, "About Time", framework::MB_OK | framework::MB_ICONINFORMATION);
}

void CTimeDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Green is the remainder: a lamp value that is neither Red nor Yellow is drawn green.
    const QColor colour = m_lamp == LampColour::Red ? Qt::red : (m_lamp == LampColour::Yellow ? Qt::yellow : Qt::green);
    p.setBrush(colour);
    p.setPen(Qt::black);
    // The lamp starts at 14 character widths and is 10 pixels wide, inside the 16 widths the
    // header leaves free. At a width of 7 it covers 98 to 108 of 112, so the two factors must be
    // changed together.
    p.drawEllipse(QRect(14 * fontMetrics().averageCharWidth(), 10, 10, 10));
}

void CTimeDlg::PutAway() {
    // The tray is asked afresh at this moment, because a hidden window can be brought back only
    // through its icon.
    if (m_tray.Shown()) {
        hide();
    } else {
        showMinimized();
    }
}

void CTimeDlg::closeEvent(QCloseEvent* event) {
    if (m_exiting || m_quitting) {
        event->accept();
        return;
    }
    // Ignoring the event cancels the close, so the dialog and its registration with the
    // application stay alive while it is out of sight.
    event->ignore();
    PutAway();
}

void CTimeDlg::contextMenuEvent(QContextMenuEvent* event) { m_menu->exec(event->globalPos()); }

void CTimeDlg::MinimiseNowMapped() {
    if (!m_minimiseWhenMapped) return;
    // Cleared before the timer is started, so further exposes do not queue another minimise.
    m_minimiseWhenMapped = false;
    // After the expose has been handled, so the window manager has the window as mapped.
    QTimer::singleShot(0, this, [this] {
        // Tested again because the window may have been hidden or minimised before the timer
        // fired. With the dialog as context, Qt drops the call if the dialog is destroyed first.
        if (isVisible() && !isMinimized()) showMinimized();
    });
}

// Serves three kinds of watched object: the application, the native window and the three pages
// with controls. The first two are merely observed, and false lets their events continue.
bool CTimeDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance()) {
        // A filter sees the event before the application handles it, so the flag is already set
        // for the closing that follows.
        if (event->type() == QEvent::Quit) m_quitting = true;
        return false;
    }
    if (watched == windowHandle()) {
        // Qt also sends an expose event when a window stops being visible, hence the second test.
        if (event->type() == QEvent::Expose && windowHandle()->isExposed()) MinimiseNowMapped();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // A page gets these keys after the focused control has left them unhandled. QDialog would
        // take Escape as a reject and Enter as a press of its default button; here they move the
        // focus to the tabs, and true stops them there.
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            for (int page : {0, 3, 4}) {
                if (watched == m_tabs->widget(page)) {
                    m_tabs->setFocus();
                    return true;
                }
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace orvek::timesvc
