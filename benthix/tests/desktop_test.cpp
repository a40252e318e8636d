// The sonar program at a desktop, as an operator works it: two documents in tabs, a marker dragged,
// side-scan, and the control panel and floating windows kept above the main window. The pictures are
// the views' own, compared pixel by pixel; places and stacking are the window manager's, read from the
// X server. It needs an X server with a window manager (tools/with_window_manager.sh runs it so);
// elsewhere every case is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "benthix/benthix_app.hpp"
#include "benthix_view.hpp"
#include "host_windows.hpp"
#include "sensor/annot_dlg.hpp"
#include "sensor/info_dlg.hpp"
#include "frame_support.hpp"
#include "testing/child_process.hpp"
#include "test_support.hpp"

namespace {

using namespace benthix;
using bxtest::pings;
using bxtest::pump_until;
using bxtest::qt;

std::string hex(unsigned long id) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

/// The window manager's stacking of its windows, bottom first.
std::vector<unsigned long> stacking() {
    const std::string text = orvek::testing::CommandOutput({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<unsigned long> ids;
    const std::regex id("0x[0-9a-fA-F]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoul(it->str(), nullptr, 16));
    return ids;
}

/// True when the window manager stacks `upper` above `lower` (both managed).
bool stacked_above(unsigned long upper, unsigned long lower) {
    const std::vector<unsigned long> s = stacking();
    const auto u = std::find(s.begin(), s.end(), upper), l = std::find(s.begin(), s.end(), lower);
    return u != s.end() && l != s.end() && u > l;
}

/// The window a window is transient for (0 for none).
unsigned long transient_for(unsigned long window) {
    const std::string text = orvek::testing::CommandOutput({"xprop", "-id", hex(window), "WM_TRANSIENT_FOR"});
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("window id # (0x[0-9a-fA-F]+)"))) return 0;
    return std::stoul(m[1].str(), nullptr, 16);
}

/// Where a window's client area lies on the screen, as the X server has it.
std::optional<std::pair<int, int>> screen_position(unsigned long window) {
    const std::string text = orvek::testing::CommandOutput({"xdotool", "getwindowgeometry", std::to_string(window)});
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("Position: (-?[0-9]+),(-?[0-9]+)"))) return std::nullopt;
    return std::make_pair(std::stoi(m[1].str()), std::stoi(m[2].str()));
}

/// The window is mapped and all its ancestors are (the X server shows it).
bool viewable(unsigned long window) {
    return orvek::testing::CommandOutput({"xwininfo", "-id", hex(window)}).find("Map State: IsViewable") !=
           std::string::npos;
}

/// A click of the first button at a point of the screen, through the X server (the window manager
/// sees it as it sees the operator's).
void click_screen(QPoint at) {
    orvek::testing::CommandOutput(
        {"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

/// Counts the paint events and mouse presses a widget receives.
struct Seen : QObject {
    explicit Seen(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
    int paints = 0;
    int presses = 0;
};

/// The mouse as the view gets it from the window system: a move with `button` held, or a press,
/// double click or release of it.
void mouse(QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::NoButton) {
    const bool move = type == QEvent::MouseMove, release = type == QEvent::MouseButtonRelease;
    QMouseEvent e(type, QPointF(at), view->mapToGlobal(QPointF(at)), move ? Qt::NoButton : button,
                  release ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    QApplication::sendEvent(view, &e);
}

/// The operator drags with the left button from `from` through `through` to `to`.
void drag(QWidget* view, QPoint from, const std::vector<QPoint>& through, QPoint to) {
    mouse(view, QEvent::MouseMove, from);
    mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (QPoint p : through) mouse(view, QEvent::MouseMove, p, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, to, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton);
}

/// Pixels that are pure red (the overlays' colour) in a column of the picture, from row `top` down.
int red_in_column(const QImage& img, int x, int top) {
    int n = 0;
    for (int y = std::max(top, 0); y < img.height(); ++y)
        if (img.pixel(x, y) == qRgb(255, 0, 0)) ++n;
    return n;
}

/// Pixels that differ between two pictures of one size.
int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

template <class T>
std::vector<T*> top_level() {
    std::vector<T*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    return out;
}

/// The sonar program's main window at a desktop, over the real sonar plug-in and a simulated head.
class Desktop : public bxtest::SonarFrame {
protected:
    Desktop() : SonarFrame("desktop") {}
    void SetUp() override {
        qt();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server with a window manager (tools/with_window_manager.sh)";
        for (const char* tool : {"xprop", "xdotool", "xwininfo"})
            if (orvek::testing::CommandOutput({"which", tool}).empty()) GTEST_SKIP() << tool << " is not installed";
        StartSonar();
        placement.width = 1024;
        placement.height = 768;
    }
    /// A new document in the main window, placed as the program places it; its view.
    CBenthixView* new_document(MainWindow& window) {
        window.ApplyWindowSettings(placement);
        if (!window.NewDocument()) return nullptr;
        return window.ActiveView();
    }
    template <class T = QPushButton>
    static T* panel_control(const QString& textOrName) {
        for (T* b : panel()->findChildren<T*>())
            if (b->objectName() == textOrName || b->property("text").toString() == textOrName) return b;
        return nullptr;
    }
    /// Pings drawn, then the head link stopped on the panel's I\O page: the picture stays.
    void build_picture_and_stop(MainWindow& window, int count = 30) {
        const int start = pings(sim.heads().at(0));
        ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= start + count; }, 120000));
        QPushButton* io = panel_control(QStringLiteral("IoStatus"));
        ASSERT_NE(io, nullptr);
        ASSERT_TRUE(io->isChecked());
        io->click();
        ASSERT_FALSE(io->isChecked());
        Seen painted(window.ActiveView());
        window.ActiveView()->update();
        ASSERT_TRUE(pump_until([&] { return painted.paints > 0; }));
    }
    /// A marker made by a double click at a point of the view (inside the displayed range).
    static void add_marker(QWidget* view, QPoint at) {
        mouse(view, QEvent::MouseMove, at);
        mouse(view, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        mouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    }
    /// The pane text of the sonar's status bar.
    static std::string pane(MainWindow& window, int i) {
        auto* label = window.statusBar()->findChild<QLabel*>(QString("sonarPane%1").arg(i));
        return label ? label->text().toLatin1().toStdString() : "(none)";
    }

    WindowSettings placement;
};

TEST_F(Desktop, AtStartTheControlPanelIsOwnedByTheMainWindowAndStaysAboveIt) {
    // As the program starts: the document opens (and shows the panel) before the main window shows.
    MainWindow window(app);
    ASSERT_TRUE(window.NewDocument());
    window.ApplyWindowSettings(placement);
    ASSERT_NE(panel(), nullptr);
    ASSERT_TRUE(panel()->isVisible());
    const unsigned long main = window.winId(), sheet = panel()->winId();
    EXPECT_EQ(transient_for(sheet), main);
    // The I\O page tells the X screen's own depth, and the 256 colours the sonar emulates on it.
    auto* colours = panel()->findChild<QLabel*>(QStringLiteral("Colours"));
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->text().toStdString(), std::to_string(window.screen()->depth()) + " (256 colours emulated)");
    EXPECT_TRUE(pump_until([&] { return stacked_above(sheet, main); })) << "the panel is under the main window";
    // A click in the view (off the panel) raises the main window, and the panel with it.
    CBenthixView* view = window.ActiveView();
    ASSERT_NE(view, nullptr);
    Seen seen(view);
    const QRect sheetOnScreen = panel()->frameGeometry();
    QPoint at = view->mapToGlobal(QPoint(20, view->height() / 2));
    if (sheetOnScreen.contains(at)) at = view->mapToGlobal(QPoint(view->width() - 20, view->height() - 20));
    click_screen(at);
    ASSERT_TRUE(pump_until([&] { return seen.presses > 0; })) << "the click did not reach the view";
    EXPECT_TRUE(pump_until([&] { return stacked_above(sheet, main); })) << "a click in the view put the panel behind";
    window.CloseAll();
}

TEST_F(Desktop, ADocumentShownAgainKeepsItsPictureAndItsFloatingWindowsKeepTheirPlaces) {
    MainWindow window(app);
    CBenthixView* first = new_document(window);
    ASSERT_NE(first, nullptr);
    // A marker with its readouts, and the Display Mode adjuster, over the first document's view.
    add_marker(first, QPoint(first->width() / 2 + 60, first->height() / 2 - 40));
    QPushButton* adjusterLabel = panel_control(QStringLiteral("Display Mode:"));
    ASSERT_NE(adjusterLabel, nullptr);
    adjusterLabel->click();
    build_picture_and_stop(window);
    std::vector<QWidget*> floating;
    for (auto* w : top_level<orvek::sensor::CInfoDlg>())
        if (w->isVisible()) floating.push_back(w);
    for (auto* w : top_level<orvek::sensor::CAnnotDlg>())
        if (w->isVisible()) floating.push_back(w);
    ASSERT_EQ(floating.size(), 3u) << "two readouts and an adjuster";
    std::vector<std::pair<int, int>> places;  // the X server's
    std::vector<QPoint> kept;                 // the windows' own
    for (QWidget* w : floating) {
        const auto at = screen_position(w->winId());
        ASSERT_TRUE(at);
        places.push_back(*at);
        kept.push_back(w->pos());
    }
    const QImage picture = first->grab().toImage();

    // The second document in front for a while: its pings are drawn and its view painted.
    ASSERT_TRUE(window.NewDocument());
    CBenthixView* second = window.ActiveView();
    ASSERT_NE(second, first);
    Seen secondPainted(second);
    const int now = pings(sim.heads().at(0));
    ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= now + 20 && secondPainted.paints > 2; }, 120000));
    for (QWidget* w : floating) EXPECT_FALSE(w->isVisible());
    // The floating windows' follow steps while their view is behind (their timer's, taken now):
    // they stay where they are.
    for (std::size_t i = 0; i < floating.size(); ++i) {
        static_cast<orvek::sensor::CFloatingPanel*>(floating[i])->OnTimer();
        EXPECT_EQ(floating[i]->pos(), kept[i]) << "window " << i << " followed its hidden view";
    }

    // Back to the first: its picture as it was, pixel for pixel, and its windows where they were.
    auto* tabs = window.centralWidget()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    Seen firstPainted(first);
    tabs->setCurrentIndex(0);
    ASSERT_EQ(window.ActiveView(), first);
    ASSERT_TRUE(pump_until([&] { return firstPainted.paints > 0; }));
    const QImage again = first->grab().toImage();
    EXPECT_EQ(differing(picture, again), 0) << "the picture was lost behind the other tab";
    EXPECT_EQ(pane(window, 0).find("FATAL"), std::string::npos) << pane(window, 0);
    for (std::size_t i = 0; i < floating.size(); ++i) {
        // On the screen again, where it was (as it is mapped, before any follow step of its own).
        ASSERT_TRUE(pump_until([&] { return floating[i]->isVisible() && viewable(floating[i]->winId()); }));
        const auto at = screen_position(floating[i]->winId());
        ASSERT_TRUE(at);
        EXPECT_EQ(*at, places[i]) << "window " << i << " at " << at->first << "," << at->second << ", was at "
                                  << places[i].first << "," << places[i].second;
    }
    window.CloseAll();
}

TEST_F(Desktop, ADraggedMarkerLeavesNothingBehindOnThePicture) {
    MainWindow window(app);
    CBenthixView* view = new_document(window);
    ASSERT_NE(view, nullptr);
    const QPoint a(view->width() / 2 + 60, view->height() / 2 - 40), b(view->width() / 2 - 70, view->height() / 2 + 50);
    add_marker(view, a);
    build_picture_and_stop(window);
    const QImage picture = view->grab().toImage();
    // Out to b through the mouse's positions on the way, and back to a by another way.
    std::vector<QPoint> out, back;
    for (int i = 1; i < 12; ++i) out.push_back(a + (b - a) * i / 12);
    for (int i = 1; i < 9; ++i) back.push_back(b + (a - b) * i / 9 + QPoint(0, 25));
    drag(view, a, out, b);
    drag(view, b, back, a);
    Seen painted(view);
    view->update();
    ASSERT_TRUE(pump_until([&] { return painted.paints > 0; }));
    const QImage after = view->grab().toImage();
    EXPECT_EQ(differing(picture, after), 0) << "the marker left pixels on its way";
    window.CloseAll();
}

TEST_F(Desktop, ASideScanMarkerIsNotSmearedDownTheWaterfall) {
    MainWindow window(app);
    CBenthixView* view = new_document(window);
    ASSERT_NE(view, nullptr);
    // Side-scan chosen on the Display page, a marker on the newest row.
    auto* mode = panel_control<QComboBox>(QStringLiteral("DisplayMode"));
    ASSERT_NE(mode, nullptr);
    mode->setCurrentIndex(2);
    emit mode->activated(2);
    const QPoint at(view->width() / 2, 40);
    add_marker(view, at);
    // A hundred rows go down under it.
    const int start = pings(sim.heads().at(0));
    ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= start + 100; }, 120000));
    Seen painted(view);
    view->update();
    ASSERT_TRUE(pump_until([&] { return painted.paints > 0; }));
    const QImage picture = view->grab().toImage();
    // Below the marker's symbol the waterfall shows the echoes only, nothing of the marker's colour
    // (the red outline of the drawing rectangle crosses the column once).
    EXPECT_LT(red_in_column(picture, at.x(), at.y() + 6), 3) << "the marker is smeared down the waterfall";
    window.CloseAll();
}

TEST_F(Desktop, AReopenedDocumentsMarkerReadoutsStayAboveTheMainWindow) {
    const std::string document = folder.path + "/marked.bx";
    {
        MainWindow window(app);
        CBenthixView* view = new_document(window);
        ASSERT_NE(view, nullptr);
        add_marker(view, QPoint(view->width() / 2 + 60, view->height() / 2 - 40));
        ASSERT_EQ(top_level<orvek::sensor::CInfoDlg>().size(), 3u);
        ASSERT_TRUE(window.SaveDocument(document));
        window.CloseAll();
    }
    // As the program starts with it: the document opens before the main window shows.
    MainWindow window(app);
    ASSERT_TRUE(window.OpenDocument(document));
    window.ApplyWindowSettings(placement);
    std::vector<QWidget*> shown;
    for (auto* w : top_level<orvek::sensor::CInfoDlg>())
        if (w->isVisible()) shown.push_back(w);
    ASSERT_EQ(shown.size(), 2u) << "Origin->Marker and Marker->Cursor";
    const unsigned long main = window.winId();
    for (QWidget* w : shown) {
        EXPECT_EQ(transient_for(w->winId()), main);
        EXPECT_TRUE(pump_until([&] { return stacked_above(w->winId(), main); }))
            << "a readout is under the main window";
    }
    window.CloseAll();
}

// --- The program as the operator drives it ----------------------------------------------------------------
// The keys, clicks and menu choices below go through the X server to the program's windows, as the
// operator's do; the program's own dialogs and prompts are installed as it installs them, and answer
// from the test's script (a file prompt's line, "caption|first filter|default name", chooses its rule).

/// Runs xdotool with these words.
void xdo(std::vector<std::string> words) {
    words.insert(words.begin(), {"timeout", "10", "xdotool"});
    (void)orvek::testing::CommandOutput(words);
}

/// Where a widget's point lies on the screen, in xdotool's words.
std::vector<std::string> screen_words(const QWidget* w, QPoint at) {
    const QPoint g = w->mapToGlobal(at);
    return {std::to_string(g.x()), std::to_string(g.y())};
}

/// The pointer to a widget's point: by way of a point beside it, so the widget sees the pointer
/// move there also when it was there already (xdotool's own wait for the move would then last
/// for ever).
void point_at(const QWidget* w, QPoint at) {
    std::vector<std::string> words{"mousemove"};
    for (const std::string& s : screen_words(w, at + QPoint(3, 2))) words.push_back(s);
    words.emplace_back("mousemove");
    for (const std::string& s : screen_words(w, at)) words.push_back(s);
    xdo(words);
}

void click_widget(const QWidget* w, QPoint at, int button = 1) {
    point_at(w, at);
    xdo({"click", std::to_string(button)});
}

QString plain(QString text) { return text.remove('&'); }

/// A menu's item by its text, or "#n" for its n-th item (from 0, separators left out).
QAction* action_named(const QWidget* menu, const QString& text) {
    int n = -1;
    if (text.startsWith('#')) n = text.mid(1).toInt();
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (n < 0 ? plain(a->text()) == text : n-- == 0) return a;
    }
    return nullptr;
}

/// Works through the popup menus as they open: the mouse goes to each submenu of the path and
/// clicks the path's last item. It runs from a timer, so also inside a menu's own event loop (the
/// view's menu). A path of one empty text closes the first menu that opens.
class MenuWalk : public QObject {
public:
    explicit MenuWalk(std::vector<QString> path) : m_path(std::move(path)) {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.start(30);
    }
    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] bool opened() const { return m_opened; }
    /// Why the walk failed (empty when it chose its item).
    [[nodiscard]] const std::string& failure() const { return m_failure; }
    /// Set when the item was there but disabled.
    [[nodiscard]] bool disabled() const { return m_disabled; }
    /// The text of the item clicked.
    [[nodiscard]] const QString& chosen() const { return m_chosen; }
    /// Closes whatever menus are still open.
    static void close_menus() {
        for (int i = 0; i < 4 && QApplication::activePopupWidget(); ++i) {
            xdo({"key", "Escape"});
            pump_until([] { return false; }, 150);
        }
    }

private:
    void step() {
        if (m_done) return;
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!open) return;
        m_opened = true;
        if (m_path.size() == 1 && m_path[0].isEmpty()) return finish(nullptr, nullptr, "");
        // The path is followed from the menu that opened (a submenu under the pointer may have
        // opened from it on its own).
        QMenu* menu = open;
        while (auto* parent = qobject_cast<QMenu*>(menu->parentWidget())) menu = parent;
        for (std::size_t i = 0; i < m_index && menu; ++i) {
            QAction* a = action_named(menu, m_path[i]);
            menu = a ? a->menu() : nullptr;
        }
        QAction* a = menu ? action_named(menu, m_path[m_index]) : nullptr;
        if (!a) {
            if (++m_misses > 40) return finish(nullptr, nullptr, "no item " + m_path[m_index].toStdString());
            return;
        }
        m_misses = 0;
        if (!menu->isVisible()) return;
        const QPoint at = menu->actionGeometry(a).center();
        if (!a->isEnabled()) {
            m_disabled = true;
            return finish(nullptr, nullptr, m_path[m_index].toStdString() + " is disabled");
        }
        if (m_index + 1 < m_path.size()) {
            if (a->menu() && a->menu()->isVisible()) {
                ++m_index;
                return;
            }
            if (m_hovered != a) point_at(menu, at);
            m_hovered = a;
            return;
        }
        finish(menu, a);
    }
    void finish(QMenu* menu, QAction* chosen, const std::string& failure = {}) {
        m_done = true;
        m_timer.stop();
        m_failure = failure;
        if (chosen) {
            m_chosen = plain(chosen->text());
            click_widget(menu, menu->actionGeometry(chosen).center());
        } else {
            close_menus();
        }
    }

    std::vector<QString> m_path;
    std::size_t m_index = 0;
    int m_misses = 0;
    QAction* m_hovered = nullptr;
    QString m_chosen;
    bool m_done = false, m_opened = false, m_disabled = false;
    std::string m_failure;
    QTimer m_timer;
};

/// A widget's value as the operator reads it: an edit's text, a list's choice, a button's caption
/// (with "[x]" when it is checked).
std::string shown_value(const QWidget* w) {
    if (!w) return "(none)";
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().toStdString();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText().toStdString();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return (b->isCheckable() && b->isChecked() ? "[x]" : "") + b->text().toStdString();
    return "(?)";
}

/// The picture's disc: centre and radius, from its red outline (none found: radius 0).
struct Disc {
    int cx = 0, cy = 0, r = 0;
};
Disc disc_of(const QImage& img) {
    const QRgb red = qRgb(255, 0, 0);
    Disc d;
    const int x = img.width() / 2;
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        if (img.pixel(x, y) == red) {
            if (top < 0) top = y;
            bottom = y;
        }
    if (top < 0 || bottom - top < 40) return d;
    d.cy = (top + bottom) / 2;
    int left = -1, right = -1;
    for (int i = 0; i < img.width(); ++i)
        if (img.pixel(i, d.cy) == red) {
            if (left < 0) left = i;
            right = i;
        }
    if (left < 0 || right - left < 40) return {};
    d.cx = (left + right) / 2;
    d.r = (right - left) / 2;
    return d;
}

/// Where along a bearing the first echo lies (the seabed, or a target), in parts of the radius; -1
/// for no echo inside the disc. An echo is green or white, three pixels running.
double echo_at(const QImage& img, const Disc& d, double bearing) {
    const double a = bearing * M_PI / 180.0;
    int run = 0;
    for (int px = d.r / 20; px < d.r - 2; ++px) {
        const int x = d.cx + static_cast<int>(std::lround(px * std::sin(a)));
        const int y = d.cy - static_cast<int>(std::lround(px * std::cos(a)));
        if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) break;
        const QRgb p = img.pixel(x, y);
        run = qGreen(p) > 100 ? run + 1 : 0;
        if (run == 3) return static_cast<double>(px - 2) / d.r;
    }
    return -1;
}

/// Degrees from a to b the short way round (-180 .. 180).
int turn(int a, int b) { return ((b - a) % 360 + 540) % 360 - 180; }

/// The head's bearing in the status bar ("123°"), or -1.
int head_bearing(const std::string& pane) {
    int degrees = -1;
    return std::sscanf(pane.c_str(), "%d", &degrees) == 1 ? degrees : -1;
}

/// The simulated head's scene: its targets' bearings (degrees) and the seabed's range (m).
constexpr double kTargetBearings[] = {45.0, 180.0, 281.25};
constexpr double kSeabed = 9.0;

/// The sonar program's main window as the program makes it (its dialogs and prompts installed as
/// main() installs them), and the operator's ways into it.
class Operator : public Desktop {
protected:
    void SetUp() override {
        Desktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        program = std::make_unique<ProgramUi>(app);
        script({});
    }
    void TearDown() override {
        if (window) {
            window->CloseAll();
            program->SetParent(nullptr);
            window.reset();
        }
        program.reset();
        Desktop::TearDown();
    }
    /// The answers to the prompts: "substring=>answer" rules, then OK to every other box.
    void script(const std::vector<std::string>& rules) const {
        std::ofstream out(boxes.script);
        for (const std::string& r : rules) out << r << '\n';
        out << "IDOK\n";
    }
    /// The program's start: the main window, its first document, then the window shown where the
    /// settings place it; the control panel beside it; the first pings drawn.
    void start() {
        window = std::make_unique<MainWindow>(app);
        program->SetParent(window.get());
        ASSERT_TRUE(window->NewDocument());
        window->ApplyWindowSettings(placement);
        ASSERT_TRUE(pump_until([&] { return viewable(window->winId()); }));
        if (QWidget* p = panel()) {
            // Beside the picture where the screen has room, else below it: the clicks on the view
            // reach the view.
            p->move(std::max(0, QGuiApplication::primaryScreen()->geometry().width() - p->frameGeometry().width()),
                    std::max(0, window->frameGeometry().bottom() - p->frameGeometry().height()));
        }
        ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= 5; }, 60000));
    }
    CBenthixView* view() const { return window->ActiveView(); }
    /// The main window takes the keyboard, its view the focus; then the keys.
    void keys(const std::string& what) {
        activate();
        if (CBenthixView* v = view()) v->setFocus(Qt::OtherFocusReason);
        pump_until([] { return false; }, 20);
        xdo({"key", "--delay", "30", what});
    }
    void activate() {
        if (QApplication::activeWindow() == window.get()) return;
        xdo({"windowactivate", "--sync", std::to_string(window->winId())});
        pump_until([&] { return QApplication::activeWindow() == window.get(); }, 3000);
    }
    /// A menu of the menu bar opened with its Alt key, then the path chosen in it.
    bool menu(const std::string& altKey, const std::vector<QString>& path, std::string* why = nullptr) {
        for (int attempt = 0;; ++attempt) {
            activate();
            MenuWalk walk(path);
            xdo({"key", "alt+" + altKey});
            const bool ok = pump_until([&] { return walk.done(); }, 4000) && walk.failure().empty();
            if (why) *why = walk.done() ? walk.failure() : "no menu opened";
            if (walk.done() || attempt == 1) return ok;
            MenuWalk::close_menus();  // the Alt key went astray: once more
        }
    }
    /// The view's own menu, opened by a right click on the picture off the control panel.
    bool view_menu(std::vector<QString> path, std::string* why = nullptr, QString* chosen = nullptr) {
        activate();
        MenuWalk walk(std::move(path));
        click_widget(view(), free_point(), 3);
        const bool ok = pump_until([&] { return walk.done(); }, 8000) && walk.failure().empty();
        if (why) *why = walk.done() ? walk.failure() : "no menu opened";
        if (chosen) *chosen = walk.chosen();
        if (!walk.done()) MenuWalk::close_menus();
        return ok;
    }
    /// A point of the view inside the disc that no other window covers.
    QPoint free_point() const {
        CBenthixView* v = view();
        const QRect sheet = panel() && panel()->isVisible() ? panel()->frameGeometry() : QRect();
        for (QPoint p : {QPoint(v->width() / 2 - 60, v->height() / 2 + 30), QPoint(v->width() / 2 + 60, v->height() / 2 + 30),
                         QPoint(v->width() / 2 - 60, v->height() / 2 - 60)}) {
            if (!sheet.contains(v->mapToGlobal(p))) return p;
        }
        return QPoint(20, v->height() / 2);
    }
    /// A tool-bar button clicked, found by its command's text.
    bool tool_button(const QString& text) {
        activate();
        for (QToolBar* bar : window->findChildren<QToolBar*>()) {
            for (QAction* a : bar->actions()) {
                if (plain(a->text()) != text) continue;
                QWidget* button = bar->widgetForAction(a);
                if (!button || !button->isVisible()) return false;
                click_widget(button, button->rect().center());
                pump_until([] { return false; }, 50);
                return true;
            }
        }
        return false;
    }
    /// A control of the control panel by its name, and its shown value.
    template <class T = QWidget>
    static T* control(const char* name) {
        return panel() ? panel()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    static std::string value(const char* name) { return shown_value(control(name)); }
    /// The keypad's value popup with this title, when it is on the screen above the main window and
    /// belongs to it.
    bool popup_seen(const QString& title) const {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == panel() || !w->isVisible() || !(w->windowFlags() & Qt::Tool) || w->windowTitle() != title)
                continue;
            const unsigned long id = w->winId(), main = window->winId();
            return viewable(id) && transient_for(id) == main && stacked_above(id, main);
        }
        return false;
    }
    /// The lines recorded from the prompts and boxes since `from`.
    std::vector<std::string> recorded(std::size_t from = 0) const {
        std::vector<std::string> all = boxes.lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    bool recorded_line(const std::string& part, std::size_t from = 0) const {
        for (const std::string& l : recorded(from))
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string status() const { return pane(*window, 0); }
    /// The pings drawn since a range change show it: after the head has turned on (at least 40
    /// degrees), the echo along the middle of that turn lies at the seabed's part of the range (no
    /// echo inside a disc shorter than the seabed's range). The bearings near a target are left out.
    ::testing::AssertionResult drawn_at_range(int range) {
        const int from = head_bearing(pane(*window, 2));
        int now = from;
        if (!pump_until([&] {
                now = head_bearing(pane(*window, 2));
                return from >= 0 && now >= 0 && std::abs(turn(from, now)) >= 40;
            }, 30000))
            return ::testing::AssertionFailure() << "the head did not turn (" << from << " to " << now << ")";
        Seen painted(view());
        view()->update();
        pump_until([&] { return painted.paints > 0; });
        const QImage picture = view()->grab().toImage();
        const Disc d = disc_of(picture);
        if (d.r <= 0) return ::testing::AssertionFailure() << "no disc in the picture";
        const double expected = range > kSeabed ? kSeabed / range : -1;
        int looked = 0;
        for (int k = 1; k <= 7 && looked < 3; ++k) {
            const double b = from + turn(from, now) * k / 8.0;
            bool nearTarget = false;
            for (double t : kTargetBearings) nearTarget |= std::abs(turn(static_cast<int>(b), static_cast<int>(t))) < 12;
            if (nearTarget) continue;
            ++looked;
            const double seen = echo_at(picture, d, b);
            lastEcho = {b, seen};
            if (expected < 0 ? seen >= 0 : std::abs(seen - expected) > 0.04) {
                if (const char* shots = std::getenv("ORVEK_DESKTOP_SHOTS"); shots && *shots)
                    picture.save(QString("%1/range-%2.png").arg(shots).arg(range));
                return ::testing::AssertionFailure() << "at " << b << " degrees the echo lies at " << seen
                                                     << " of the radius, not " << expected << " (range " << range
                                                     << ")";
            }
        }
        if (looked == 0) return ::testing::AssertionFailure() << "only target bearings were drawn";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<ProgramUi> program;
    std::unique_ptr<MainWindow> window;
    /// The last bearing drawn_at_range looked along, and where its echo lay.
    std::pair<double, double> lastEcho{0, -1};
};

TEST_F(Operator, AfterARangeChangeThePictureAndTheReadoutsHaveTheNewScale) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(drawn_at_range(10));
    // Keypad "O": the range up to the next multiple of five.
    keys("o");
    ASSERT_TRUE(pump_until([&] { return value("IDC_RANGE") == "15"; })) << value("IDC_RANGE");
    EXPECT_TRUE(drawn_at_range(15));
    // The cursor on the seabed's echo (9 m) reads its range.
    const QImage picture = view()->grab().toImage();
    const Disc d = disc_of(picture);
    ASSERT_GT(d.r, 0);
    const double bearing = lastEcho.first;
    const double at = echo_at(picture, d, bearing);
    ASSERT_GT(at, 0) << bearing;
    const double a = bearing * M_PI / 180.0;
    const QPoint p(d.cx + static_cast<int>(std::lround(at * d.r * std::sin(a))),
                   d.cy - static_cast<int>(std::lround(at * d.r * std::cos(a))));
    point_at(view(), p);
    double read = 0;
    EXPECT_TRUE(pump_until([&] { return std::sscanf(pane(*window, 4).c_str(), "%lf", &read) == 1 && read > 0; }));
    EXPECT_NEAR(read, kSeabed, 0.6) << pane(*window, 4);
    // A typed range of 20 on the panel.
    auto* box = control<QLineEdit>("IDC_RANGE");
    ASSERT_NE(box, nullptr);
    click_widget(box, box->rect().center());
    xdo({"key", "ctrl+a"});
    xdo({"key", "--delay", "0", "2", "0", "Return"});
    ASSERT_TRUE(pump_until([&] { return value("IDC_RANGE") == "20"; })) << value("IDC_RANGE");
    EXPECT_TRUE(drawn_at_range(20));
}

TEST_F(Operator, ARecordingIsPlayedBackFromTheToolBarWithPauseRewindAndFastForward) {
    const std::string recording = folder.path + "/rec1.dat";
    script({"Save As|Data Files=>" + recording, "Open|Data Files=>" + recording});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(tool_button("Record"));
    ASSERT_TRUE(pump_until([&] { return status().find("RECORD:rec1.dat(") != std::string::npos; })) << status();
    EXPECT_TRUE(recorded_line("Save As|Data Files (*.dat)|"));
    const int start = pings(sim.heads().at(0));
    ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= start + 60; }, 60000));
    ASSERT_TRUE(tool_button("Stop"));
    ASSERT_TRUE(pump_until([&] { return status().find("STOP:rec1.dat(") != std::string::npos; })) << status();
    const auto size = std::filesystem::file_size(recording);
    EXPECT_GT(size, 1000u);
    // Play: the recording is asked for and played into the view; the head is not asked meanwhile.
    ASSERT_TRUE(tool_button("Play"));
    EXPECT_TRUE(pump_until([&] { return recorded_line("Open|Data Files (*.dat)|"); }));
    ASSERT_TRUE(pump_until([&] { return status().find("PLAY:rec1.dat(") != std::string::npos; })) << status();
    const int asked = pings(sim.heads().at(0));
    Seen painted(view());
    EXPECT_TRUE(pump_until([&] { return painted.paints > 5; }));
    EXPECT_LE(pings(sim.heads().at(0)), asked + 1) << "the head was asked while the recording played";
    // Pause and on again, then fast forward and rewind from the Sensor menu.
    ASSERT_TRUE(tool_button("Pause"));
    EXPECT_TRUE(pump_until([&] { return status().find("PAUSE:rec1.dat(") != std::string::npos; })) << status();
    ASSERT_TRUE(tool_button("Pause"));
    EXPECT_TRUE(pump_until([&] { return status().find("PLAY:rec1.dat(") != std::string::npos; })) << status();
    std::string why;
    ASSERT_TRUE(menu("s", {"Fast Forward"}, &why)) << why;
    EXPECT_TRUE(pump_until([&] { return status().find("FFWD:rec1.dat(") != std::string::npos; })) << status();
    ASSERT_TRUE(menu("s", {"Rewind"}, &why)) << why;
    EXPECT_TRUE(pump_until([&] { return status().find("(0; 0%)") != std::string::npos; })) << status();
    // Stopped: the live picture again, the head asked again (its link then tells its own state).
    const int now = pings(sim.heads().at(0));
    ASSERT_TRUE(tool_button("Stop"));
    EXPECT_TRUE(pump_until([&] {
        return pings(sim.heads().at(0)) > now + 5 && status().find("PAUSE:") == std::string::npos &&
               status().find("PLAY:") == std::string::npos;
    }, 30000)) << status();
    EXPECT_EQ(std::filesystem::file_size(recording), size) << "playing wrote to the recording";
}

TEST_F(Operator, TheKeypadsValuePopupIsSeenAboveTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::pair<const char*, const char*> popups[] = {
        {"o", "RANGE"}, {"1", ""}, {"2", "GAIN"}, {"5", "SECTOR CENTRE"}, {"8", "SECTOR SIZE"}};
    for (const auto& [key, title] : popups) {
        keys(key);
        if (!*title) continue;
        EXPECT_TRUE(pump_until([&] { return popup_seen(title); }, 5000)) << title << " is not seen above the main window";
    }
}

TEST_F(Operator, ClosingABackgroundTabLeavesThePanelWithTheShownDocument) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(tool_button("New"));
    ASSERT_TRUE(tool_button("New"));
    auto* tabs = window->centralWidget()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_TRUE(pump_until([&] { return tabs->count() == 3; }));
    // The third document, shown, at another range than the others.
    keys("o");
    keys("o");
    ASSERT_TRUE(pump_until([&] { return value("IDC_RANGE") == "20"; })) << value("IDC_RANGE");
    ASSERT_TRUE(pump_until([&] { return panel()->windowTitle().endsWith("BX3"); })) << panel()->windowTitle().toStdString();
    CBenthixView* shown = view();
    // The middle tab's close button.
    QWidget* close = tabs->tabButton(1, QTabBar::RightSide);
    if (!close) close = tabs->tabButton(1, QTabBar::LeftSide);
    ASSERT_NE(close, nullptr);
    click_widget(close, close->rect().center());
    ASSERT_TRUE(pump_until([&] { return tabs->count() == 2; }));
    pump_until([] { return false; }, 300);
    EXPECT_EQ(view(), shown);
    EXPECT_TRUE(panel()->windowTitle().endsWith("BX3")) << panel()->windowTitle().toStdString();
    EXPECT_EQ(value("IDC_RANGE"), "20");
    // A setting made on the panel now goes to the shown document: its picture takes the range.
    keys("o");
    EXPECT_TRUE(pump_until([&] { return value("IDC_RANGE") == "25"; })) << value("IDC_RANGE");
    EXPECT_TRUE(drawn_at_range(25));
}

TEST_F(Operator, SaveImageWritesTheViewsPictureAndLoadImageShowsIt) {
    const std::string picture = folder.path + "/view.bmp";
    script({"Save As|Sonar Bitmaps=>" + picture, "Open|Sonar Bitmaps=>" + picture});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(build_picture_and_stop(*window, 60));
    const QImage shown = view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::string why;
    ASSERT_TRUE(menu("f", {"Save Image..."}, &why)) << why;
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(picture); }));
    pump_until([] { return false; }, 200);
    const QImage saved = QImage(QString::fromStdString(picture)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), view()->size()) << saved.width() << "x" << saved.height();
    EXPECT_EQ(differing(saved, shown), 0) << "the saved picture is not the view's";
    // The picture goes on (new pings), then the saved one is loaded back into the view.
    QPushButton* io = panel_control(QStringLiteral("IoStatus"));
    ASSERT_NE(io, nullptr);
    io->click();
    const int from = pings(sim.heads().at(0));
    ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= from + 40; }, 60000));
    io->click();
    ASSERT_TRUE(menu("f", {"Load Image..."}, &why)) << why;
    Seen painted(view());
    view()->update();
    ASSERT_TRUE(pump_until([&] { return painted.paints > 0; }));
    const QImage loaded = view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(differing(loaded, saved), 0) << "the loaded picture is not shown";
}

TEST_F(Operator, TheRangeBoxTakesEveryTypedRangeAndShowsTheOneInForce) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto* box = control<QLineEdit>("IDC_RANGE");
    ASSERT_NE(box, nullptr);
    // The head's longest range: keypad F4 sets it.
    keys("F4");
    ASSERT_TRUE(pump_until([&] { return value("IDC_RANGE") != "10"; }));
    const std::string longest = value("IDC_RANGE");
    // Typed ranges, and what the box shows once the typing ends (the range in force): 15 as typed,
    // 1 raised to the lowest (2), 999 held to the head's longest.
    const std::pair<const char*, std::string> entries[] = {{"15", "15"}, {"12", "12"}, {"1", "2"}, {"999", longest}};
    for (const auto& [typed, inForce] : entries) {
        const std::size_t from = boxes.lines().size();
        activate();
        xdo({"windowactivate", "--sync", std::to_string(panel()->winId())});
        click_widget(box, box->rect().center());
        xdo({"key", "ctrl+a"});
        // As a quick hand types, the keys one on another (the Return with them).
        std::vector<std::string> words{"key", "--delay", "0"};
        for (const char* c = typed; *c; ++c) words.emplace_back(1, *c);
        words.emplace_back("Return");
        xdo(words);
        EXPECT_TRUE(pump_until([&] { return value("IDC_RANGE") == inForce; })) << typed << ": " << value("IDC_RANGE");
        pump_until([] { return false; }, 200);
        EXPECT_TRUE(recorded(from).empty()) << typed << ": " << recorded(from).front();
        // The range in force: keypad F9 sets one more, and the box shows it.
        if (inForce == longest) continue;  // the longest range goes no further
        keys("F9");
        const std::string next = std::to_string(std::stoi(inForce) + 1);
        EXPECT_TRUE(pump_until([&] { return value("IDC_RANGE") == next; })) << typed;
    }
}

/// One command as the operator gives it, and the effect on the screen that shows it was done.
struct Command {
    std::string name;
    std::function<bool(std::string*)> give;            ///< false (and why) when it could not be given
    std::function<bool()> seen;                          ///< polled until it holds
    std::string effect;                                  ///< what `seen` looks for
    std::function<::testing::AssertionResult()> then{};  ///< a further check once it is seen
};

TEST_F(Operator, EveryToolBarButtonMenuCommandAndKeypadKeyHasItsVisibleEffect) {
    const std::string doc1 = folder.path + "/doc1.bx", doc2 = folder.path + "/doc2.bx";
    const std::string rec = folder.path + "/rec2.dat", bmp = folder.path + "/table.bmp";
    script({"Save As|BX Files=>" + doc1, "Open|BX Files=>" + doc1, "Save As|Data Files=>" + rec,
            "Open|Data Files=>" + rec, "Save As|Sonar Bitmaps=>" + bmp, "Open|Sonar Bitmaps=>" + bmp});
    ASSERT_NO_FATAL_FAILURE(start());
    auto* tabs = window->centralWidget()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);

    std::vector<Command> table;
    std::size_t mark = 0;       // the record's length before the command
    std::string before;         // a value before the command
    QPoint pointer;             // the mouse pointer before the command
    Disc disc;                  // the picture's disc before the command
    int count = 0;              // a count before the command
    auto picture_disc = [&] {
        Seen painted(view());
        view()->update();
        pump_until([&] { return painted.paints > 0; });
        return disc_of(view()->grab().toImage());
    };
    auto shown_markers = [] {
        int n = 0;
        for (auto* w : top_level<orvek::sensor::CInfoDlg>()) n += w->isVisible() ? 1 : 0;
        return n;
    };
    auto key = [&](std::string k) {
        return [this, k](std::string*) {
            keys(k);
            return true;
        };
    };
    auto from_menu = [&](std::string alt, std::vector<QString> path) {
        return [this, alt, path](std::string* why) { return menu(alt, path, why); };
    };
    auto from_view_menu = [&](std::vector<QString> path) {
        return [this, path](std::string* why) { return view_menu(path, why); };
    };
    auto from_tool_bar = [&](QString text) {
        return [this, text](std::string* why) {
            if (tool_button(text)) return true;
            *why = "no button";
            return false;
        };
    };
    // The effects.
    bool sawPopup = false;  // the popup seen since the command (it hides after a while)
    auto saw = [&](const QString& popup) {
        sawPopup = sawPopup || popup.isEmpty() || popup_seen(popup);
        return sawPopup;
    };
    auto value_is = [&](const char* name, std::string v, QString popup = {}) {
        return [&, name, v, popup] { return saw(popup) && value(name) == v; };
    };
    auto value_changed = [&](const char* name) { return [&, name] { return value(name) != before; }; };
    auto recorded_part = [&](std::string part) { return [&, part] { return recorded_line(part, mark); }; };
    auto status_has = [&](std::string part) { return [this, part] { return status().find(part) != std::string::npos; }; };
    auto keep_before = [&](const char* name, auto give) {
        return [&, name, give](std::string* why) {
            before = value(name);
            return give(why);
        };
    };
    auto tab_count_before = [&](auto give) {
        return [&, give](std::string* why) {
            count = tabs->count();
            return give(why);
        };
    };
    auto close_tab = [&](std::string* why) {
        count = tabs->count();
        QWidget* close = tabs->tabButton(tabs->currentIndex(), QTabBar::RightSide);
        if (!close) {
            *why = "no close button";
            return false;
        }
        click_widget(close, close->rect().center());
        return true;
    };
    auto tabs_now = [&](int delta) { return [&, delta] { return tabs->count() == count + delta; }; };
    auto visible = [&](auto widget, bool shown) { return [widget, shown] { return widget() && widget()->isVisible() == shown; }; };
    auto the_panel = [] { return panel(); };
    auto the_tool_bar = [this] { return static_cast<QWidget*>(window->findChild<QToolBar*>("Standard")); };
    auto the_status_bar = [this] { return static_cast<QWidget*>(window->statusBar()); };
    auto the_caption_bar = [this] { return static_cast<QWidget*>(window->findChild<QToolBar*>("CaptionBarPane")); };
    auto look_marked = [this] {
        for (QMenu* m : window->menuBar()->findChildren<QMenu*>())
            if (QAction* a = action_named(m, "Black"); a && plain(m->title()) == "Application Look") return a->isChecked();
        return false;
    };
    auto with_pings = [&](auto give) {
        return [&, give](std::string* why) {
            count = pings(sim.heads().at(0));
            return give(why);
        };
    };

    // --- The keypad (the remote-control layout, and the older one behind it) ---
    struct KeyValue {
        const char* keys;
        const char* control;
        const char* value;
        const char* popup;
    };
    const KeyValue values[] = {
        {"2", "IDC_GAIN", "1", "GAIN"},           {"a", "IDC_GAIN", "10", "GAIN"},
        {"shift+a", "IDC_GAIN", "20", "GAIN"},    {"3", "IDC_GAIN", "19", "GAIN"},
        {"s", "IDC_GAIN", "10", "GAIN"},          {"shift+s", "IDC_GAIN", "0", "GAIN"},
        {"ctrl+F11", "IDC_GAIN", "1", "GAIN"},    {"ctrl+F10", "IDC_GAIN", "0", "GAIN"},
        {"5", "IDC_CENTRE", "1", "SECTOR CENTRE"}, {"d", "IDC_CENTRE", "10", "SECTOR CENTRE"},
        {"shift+d", "IDC_CENTRE", "20", "SECTOR CENTRE"}, {"6", "IDC_CENTRE", "19", "SECTOR CENTRE"},
        {"f", "IDC_CENTRE", "10", "SECTOR CENTRE"}, {"shift+f", "IDC_CENTRE", "0", "SECTOR CENTRE"},
        {"ctrl+F9", "IDC_CENTRE", "1", "SECTOR CENTRE"}, {"ctrl+F8", "IDC_CENTRE", "0", "SECTOR CENTRE"},
        {"ctrl+5", "IDC_CENTRE", "1", "SECTOR CENTRE"}, {"ctrl+6", "IDC_CENTRE", "0", "SECTOR CENTRE"},
        {"8", "IDC_SECTORSIZE", "91", "SECTOR SIZE"}, {"u", "IDC_SECTORSIZE", "100", "SECTOR SIZE"},
        {"shift+u", "IDC_SECTORSIZE", "110", "SECTOR SIZE"}, {"9", "IDC_SECTORSIZE", "109", "SECTOR SIZE"},
        {"i", "IDC_SECTORSIZE", "100", "SECTOR SIZE"}, {"shift+i", "IDC_SECTORSIZE", "90", "SECTOR SIZE"},
        {"ctrl+F7", "IDC_SECTORSIZE", "91", "SECTOR SIZE"}, {"ctrl+F6", "IDC_SECTORSIZE", "90", "SECTOR SZE"},
        {"ctrl+8", "IDC_SECTORSIZE", "91", "SECTOR SIZE"}, {"ctrl+9", "IDC_SECTORSIZE", "90", "SECTOR SIZE"},
        {"7", "IDC_SCANCONTROL", "FlyBack", ""},  {"F6", "IDC_SCANCONTROL", "Scan", ""},
        {"F7", "IDC_SCANCONTROL", "Stop", ""},    {"F5", "IDC_SCANCONTROL", "Rotate", ""},
        {"ctrl+F2", "IDC_SCANCONTROL", "FlyBack", ""}, {"ctrl+F3", "IDC_SCANCONTROL", "Scan", ""},
        {"ctrl+F4", "IDC_SCANCONTROL", "Stop", ""}, {"ctrl+7", "IDC_SCANCONTROL", "FlyBack", ""},
        {"ctrl+F1", "IDC_SCANCONTROL", "Rotate", ""},
    };
    table.push_back({"key 1", keep_before("IDC_AUTOGAIN", key("1")), value_changed("IDC_AUTOGAIN"), "Auto/Manual Gain changes"});
    for (const KeyValue& k : values)
        table.push_back({std::string("key ") + k.keys, key(k.keys), value_is(k.control, k.value, k.popup),
                         std::string(k.control) + " " + k.value + (*k.popup ? std::string(" and popup ") + k.popup : "")});
    table.push_back({"key ctrl+F12", keep_before("IDC_AUTOGAIN", key("ctrl+F12")), value_changed("IDC_AUTOGAIN"),
                     "Auto/Manual Gain changes back"});
    // The ranges: the head's longest first (keypad F4), the others from it and from the range before.
    int longest = 0, wanted = 0;
    auto round_up5 = [](int v) { return (v + 5) / 5 * 5; };
    auto round_down5 = [](int v) { return v - (v % 5 ? v % 5 : 5); };
    table.push_back({"key F4", key("F4"),
                     [&] {
                         longest = std::atoi(value("IDC_RANGE").c_str());
                         return saw("RANGE") && longest > 10;
                     },
                     "IDC_RANGE the longest and popup RANGE", [&] { return drawn_at_range(longest); }});
    const std::pair<const char*, std::function<int(int)>> ranges[] = {
        {"ctrl+1", [&](int) { return longest / 10; }}, {"F9", [](int r) { return r + 1; }},
        {"o", round_up5},                               {"shift+o", round_up5},
        {"F10", [](int r) { return r - 1; }},          {"p", round_down5},
        {"shift+p", round_down5},                       {"F2", [&](int) { return longest / 5; }},
        {"F3", [&](int) { return longest / 2; }},      {"ctrl+4", [&](int) { return longest; }},
        {"ctrl+2", [&](int) { return longest / 5; }},  {"ctrl+3", [&](int) { return longest / 2; }},
        {"F4", [&](int) { return longest; }},          {"ctrl+1", [&](int) { return longest / 10; }}};
    for (const auto& [k, next] : ranges)
        table.push_back({std::string("key ") + k,
                         [&, k = std::string(k), next = next](std::string*) {
                             wanted = next(std::atoi(value("IDC_RANGE").c_str()));
                             keys(k);
                             return true;
                         },
                         [&] { return saw("RANGE") && value("IDC_RANGE") == std::to_string(wanted); },
                         "IDC_RANGE as the key sets it and popup RANGE, the picture at its scale",
                         [&] { return drawn_at_range(wanted); }});
    table.push_back({"key z", keep_before("IDC_FREQUENCY", key("z")),
                     [&] { return saw("Frequency") && std::atoi(value("IDC_FREQUENCY").c_str()) == std::atoi(before.c_str()) + 50; },
                     "IDC_FREQUENCY 50 kHz higher and popup Frequency"});
    table.push_back({"key x", keep_before("IDC_FREQUENCY", key("x")),
                     [&] { return saw("Frequency") && std::atoi(value("IDC_FREQUENCY").c_str()) == std::atoi(before.c_str()) - 50; },
                     "IDC_FREQUENCY 50 kHz lower and popup Frequency"});
    for (int i = 0; i < 4; ++i)
        table.push_back({"key h", keep_before("IDC_SCANRATE", key("h")),
                         [&] { return saw("Scan Rate") && value("IDC_SCANRATE") != before; },
                         "IDC_SCANRATE changes and popup Scan Rate"});
    table.push_back({"key F8", keep_before("IDC_DIRECTION", key("F8")), value_changed("IDC_DIRECTION"), "direction changes"});
    table.push_back({"key ctrl+F5", keep_before("IDC_DIRECTION", key("ctrl+F5")), value_changed("IDC_DIRECTION"),
                     "direction changes back"});
    table.push_back({"key F11", keep_before("IDC_SECTORSIZE", key("F11")),
                     [&] { return value("IDC_SCANCONTROL") == "Scan" && value("IDC_SECTORSIZE") != before; },
                     "a quick sector scanned"});
    table.push_back({"key F5", key("F5"), value_is("IDC_SCANCONTROL", "Rotate"), "IDC_SCANCONTROL Rotate"});
    // The picture's origin (the Display page's Sector Zoom buttons show it): each key moves it
    // to one side, and again back to the middle.
    const std::pair<const char*, const char*> origins[] = {
        {"ctrl+Up", "Origin1"}, {"ctrl+Down", "Origin7"}, {"ctrl+Left", "Origin3"}, {"ctrl+Right", "Origin5"}};
    for (const auto& [k, button] : origins) {
        table.push_back({std::string("key ") + k,
                         [&, k = std::string(k)](std::string*) {
                             disc = picture_disc();
                             keys(k);
                             return true;
                         },
                         [&, button = button] {
                             if (value(button) != "[x]") return false;
                             const Disc now = picture_disc();
                             return now.cx != disc.cx || now.cy != disc.cy || now.r != disc.r;
                         },
                         std::string(button) + " marked, the picture moved"});
        table.push_back({std::string("key ") + k + " again", key(k), value_is("Origin4", "[x]"), "Origin4 marked again"});
    }
    table.push_back({"key F5", key("F5"), value_is("IDC_SCANCONTROL", "Rotate"), "IDC_SCANCONTROL Rotate"});
    for (const char* k : {"4", "F12", "v"})
        table.push_back({std::string("key ") + k + " (no command in this layout)",
                         [&, k](std::string*) {
                             before = value("IDC_RANGE") + value("IDC_GAIN") + value("IDC_CENTRE") + value("IDC_SECTORSIZE");
                             keys(k);
                             pump_until([] { return false; }, 100);
                             return true;
                         },
                         [&] {
                             return value("IDC_RANGE") + value("IDC_GAIN") + value("IDC_CENTRE") + value("IDC_SECTORSIZE") ==
                                    before;
                         },
                         "the panel unchanged"});
    table.push_back({"key F1", key("F1"), recorded_part("Cannot open the help file sonar.chm."), "the help file asked for"});
    const std::pair<const char*, QPoint> arrows[] = {
        {"Right", {1, 0}}, {"Left", {-1, 0}}, {"Down", {0, 1}}, {"Up", {0, -1}}};
    for (const auto& [k, step] : arrows)
        table.push_back({std::string("key ") + k,
                         [&, k](std::string*) {
                             pointer = view()->mapToGlobal(free_point());
                             point_at(view(), free_point());
                             keys(k);
                             return true;
                         },
                         [&, step] { return QCursor::pos() == pointer + step; }, "the pointer moves one pixel"});
    table.push_back({"key End (held: a double click)",
                     [&](std::string*) {
                         count = shown_markers();
                         point_at(view(), free_point());
                         activate();
                         view()->setFocus(Qt::OtherFocusReason);
                         // Held, the key repeats: its second press is the double click.
                         xdo({"keydown", "End"});
                         pump_until([] { return false; }, 800);
                         xdo({"keyup", "End"});
                         return true;
                     },
                     [&] { return shown_markers() > count; }, "a marker made at the pointer"});
    {
        auto walk = std::make_shared<std::unique_ptr<MenuWalk>>();
        table.push_back({"key Insert (the right button)",
                         [&, walk](std::string*) {
                             *walk = std::make_unique<MenuWalk>(std::vector<QString>{QString()});
                             keys("Insert");
                             return true;
                         },
                         [walk] { return *walk && (*walk)->done() && (*walk)->opened(); }, "the view's menu opens"});
    }
    table.push_back({"key ctrl+c", key("ctrl+c"),
                     [this] {
                         const QImage copied = QGuiApplication::clipboard()->image();
                         return !copied.isNull() && copied.size() == view()->size();
                     },
                     "the view's picture on the clipboard"});

    // --- The view's menu ---
    for (int item : {1, 2, 3, 0})
        table.push_back({"view menu Range > item " + std::to_string(item + 1),
                         [&, item](std::string* why) {
                             QString chosen;
                             const bool given = view_menu({"Range", QString("#%1").arg(item)}, why, &chosen);
                             wanted = chosen.section(' ', 0, 0).toInt();  // "16 metres"
                             return given;
                         },
                         [&] { return wanted > 0 && value("IDC_RANGE") == std::to_string(wanted); },
                         "IDC_RANGE as chosen, the picture at its scale", [&] { return drawn_at_range(wanted); }});
    table.push_back({"view menu Gain > Auto", keep_before("IDC_AUTOGAIN", from_view_menu({"Gain", "Auto"})),
                     value_changed("IDC_AUTOGAIN"), "Auto/Manual Gain changes"});
    table.push_back({"view menu Gain > +10%", from_view_menu({"Gain", "+10%"}), value_is("IDC_GAIN", "10"), "IDC_GAIN 10"});
    table.push_back({"view menu Gain > -10%", from_view_menu({"Gain", "-10%"}), value_is("IDC_GAIN", "0"), "IDC_GAIN 0"});
    table.push_back({"view menu Gain > Auto again", keep_before("IDC_AUTOGAIN", from_view_menu({"Gain", "Auto"})),
                     value_changed("IDC_AUTOGAIN"), "Auto/Manual Gain changes back"});
    const std::pair<QString, const char*> speeds[] = {
        {"Fast", "SuperFast"}, {"V Slow", "High Resolution"}, {"Slow", "Normal"}, {"Normal", "Fast"}};
    for (const auto& [text, shown] : speeds)
        table.push_back({"view menu Scan Speed > " + text.toStdString(), from_view_menu({"Scan Speed", text}),
                         value_is("IDC_SCANRATE", shown), std::string("IDC_SCANRATE ") + shown});
    const std::pair<QString, const char*> controls[] = {
        {"Stop", "Stop"}, {"Scan", "Scan"}, {"Flyback", "FlyBack"}, {"Rotate", "Rotate"}};
    for (const auto& [text, shown] : controls)
        table.push_back({"view menu Head Control > " + text.toStdString(), from_view_menu({"Head Control", text}),
                         value_is("IDC_SCANCONTROL", shown), std::string("IDC_SCANCONTROL ") + shown});
    for (int i = 0; i < 2; ++i)
        table.push_back({"view menu Head Control > Reverse", keep_before("IDC_DIRECTION", from_view_menu({"Head Control", "Reverse"})),
                         value_changed("IDC_DIRECTION"), "direction changes"});
    const std::pair<QString, const char*> modes[] = {
        {"BScan", "B-Scan"}, {"SideScan", "Side-Scan"}, {"AScan", "A-Scan"}, {"PPI", "PPI"}};
    for (const auto& [text, shown] : modes)
        table.push_back({"view menu Display Mode > " + text.toStdString(), from_view_menu({"Display Mode", text}),
                         value_is("DisplayMode", shown), std::string("DisplayMode ") + shown});
    table.push_back({"view menu Head Control > Rotate (after the side-scan)", from_view_menu({"Head Control", "Rotate"}),
                     value_is("IDC_SCANCONTROL", "Rotate"), "IDC_SCANCONTROL Rotate"});
    for (const char* text : {"Colour 2", "Monochrome", "Custom", "Colour 1"})
        table.push_back({std::string("view menu Colour Palette > ") + text, from_view_menu({"Colour Palette", text}),
                         value_is("ColourPalette", text), std::string("ColourPalette ") + text});
    std::string metres;
    table.push_back({"view menu Units > Feet",
                     [&](std::string* why) {
                         metres = value("IDC_RANGE");
                         return view_menu({"Units", "Feet"}, why);
                     },
                     [&] { return value("Units") == "Feet" && value("IDC_RANGE") != metres; }, "Units Feet, the range in feet"});
    table.push_back({"view menu Units > Yards", from_view_menu({"Units", "Yards"}), value_is("Units", "Yards"), "Units Yards"});
    table.push_back({"view menu Units > Metres", from_view_menu({"Units", "Metres"}),
                     [&] { return value("Units") == "Metres" && value("IDC_RANGE") == metres; }, "Units Metres, the range in metres"});
    auto box_of = [](const char* text) -> std::string {
        if (panel())
            for (QCheckBox* b : panel()->findChildren<QCheckBox*>())
                if (b->text() == text) return b->isChecked() ? "on" : "off";
        return "(none)";
    };
    table.push_back({"a zoom box dragged on the view",
                     [&](std::string*) {
                         activate();
                         // Away from the markers made at the free point.
                         const QPoint from(view()->width() / 2 - 150, view()->height() / 2 - 120), to = from + QPoint(60, 45);
                         point_at(view(), from);
                         xdo({"mousedown", "1"});
                         for (int i = 1; i <= 6; ++i) point_at(view(), from + (to - from) * i / 6);
                         xdo({"mouseup", "1"});
                         return true;
                     },
                     [&] { return box_of("Zoom") == "on"; }, "the Zoom box on"});
    for (const char* text : {"Grid", "Audio", "Zoom"})
        for (int i = 0; i < 2; ++i)
            table.push_back({std::string("view menu ") + text,
                             [&, text](std::string* why) {
                                 before = box_of(text);
                                 return view_menu({text}, why);
                             },
                             [&, text] { return box_of(text) != before && box_of(text) != "(none)"; },
                             std::string("the ") + text + " box on the Display page changes"});
    table.push_back({"view menu Markers > Add Marker",
                     [&](std::string* why) {
                         count = shown_markers();
                         if (!view_menu({"Markers", "Add Marker"}, why)) return false;
                         click_widget(view(), free_point());  // the new marker follows the mouse to here
                         return true;
                     },
                     [&] { return shown_markers() > count; }, "a marker with its readouts"});
    table.push_back({"view menu Markers > Remove Marker",
                     [&](std::string* why) {
                         count = shown_markers();
                         if (!view_menu({"Markers", "Remove Marker"}, why)) return false;
                         click_widget(view(), free_point());  // the marker clicked goes
                         return true;
                     },
                     [&] { return shown_markers() < count; }, "the marker clicked removed"});
    table.push_back({"view menu Markers > Remove All Markers",
                     [&](std::string* why) {
                         add_marker(view(), free_point());
                         add_marker(view(), free_point() + QPoint(30, 30));
                         if (!pump_until([&] { return shown_markers() >= 2; })) *why = "no markers to remove";
                         return view_menu({"Markers", "Remove All Markers"}, why);
                     },
                     [&] { return shown_markers() == 0; }, "no markers left"});
    table.push_back({"view menu Apply Default Setup",
                     [&](std::string* why) {
                         keys("shift+o");
                         pump_until([&] { return value("IDC_RANGE") == "15"; });
                         return view_menu({"Apply Default Setup"}, why);
                     },
                     value_is("IDC_RANGE", "10"), "the default range again"});
    table.push_back({"view menu Control Panel", from_view_menu({"Control Panel"}), visible(the_panel, false), "the panel hidden"});
    table.push_back({"view menu Control Panel again", from_view_menu({"Control Panel"}), visible(the_panel, true), "the panel shown"});

    // --- The tool bar and the menus ---
    table.push_back({"tool bar Control Panel", from_tool_bar("Control Panel"), visible(the_panel, false), "the panel hidden"});
    table.push_back({"tool bar Control Panel again", from_tool_bar("Control Panel"), visible(the_panel, true), "the panel shown"});
    table.push_back({"menu Sensor > Control Panel", from_menu("s", {"Control Panel"}), visible(the_panel, false), "the panel hidden"});
    table.push_back({"menu Sensor > Control Panel again", from_menu("s", {"Control Panel"}), visible(the_panel, true), "the panel shown"});
    table.push_back({"tool bar Save", from_tool_bar("Save"), [&] { return std::filesystem::exists(doc1); }, "doc1.bx written"});
    table.push_back({"menu File > Save As...",
                     [&](std::string* why) {
                         script({"Save As|BX Files=>" + doc2, "Open|BX Files=>" + doc1, "Save As|Data Files=>" + rec,
                                 "Open|Data Files=>" + rec, "Save As|Sonar Bitmaps=>" + bmp, "Open|Sonar Bitmaps=>" + bmp});
                         return menu("f", {"Save As..."}, why);
                     },
                     [&] { return std::filesystem::exists(doc2) && tabs->tabText(tabs->currentIndex()) == "doc2.bx"; },
                     "doc2.bx written, the document named so"});
    table.push_back({"menu File > Save", from_menu("f", {"Save"}),
                     [&] { return std::filesystem::exists(doc2) && std::filesystem::file_size(doc2) > 0 &&
                                  recorded(mark).empty(); },
                     "saved again without a prompt"});
    table.push_back({"tool bar Open", tab_count_before(from_tool_bar("Open...")),
                     [&] { return tabs->count() == count + 1 && tabs->tabText(tabs->currentIndex()) == "doc1.bx"; },
                     "doc1.bx opened in a tab"});
    table.push_back({"tab close button", close_tab, tabs_now(-1), "the tab closed"});
    table.push_back({"menu File > Open...", tab_count_before(from_menu("f", {"Open..."})),
                     [&] { return tabs->count() == count + 1 && tabs->tabText(tabs->currentIndex()) == "doc1.bx"; },
                     "doc1.bx opened in a tab"});
    table.push_back({"tab close button", close_tab, tabs_now(-1), "the tab closed"});
    table.push_back({"menu File > Recent Files > 1", tab_count_before(from_menu("f", {"Recent Files", "1 " + QString::fromStdString(doc1)})),
                     [&] { return tabs->count() == count + 1 && tabs->tabText(tabs->currentIndex()) == "doc1.bx"; },
                     "the most recent document opened"});
    table.push_back({"tab close button", close_tab, tabs_now(-1), "the tab closed"});
    table.push_back({"tool bar New", tab_count_before(from_tool_bar("New")), tabs_now(1), "a new document in a tab"});
    table.push_back({"tab close button", close_tab, tabs_now(-1), "the tab closed"});
    table.push_back({"menu File > New", tab_count_before(from_menu("f", {"New"})), tabs_now(1), "a new document in a tab"});
    table.push_back({"tab close button", close_tab, [&] { return tabs->count() == count - 1 && panel()->windowTitle().endsWith("doc2.bx"); },
                     "the tab closed, the panel with the document shown"});
    table.push_back({"menu File > Print...", from_menu("f", {"Print..."}),
                     [&] { return std::filesystem::exists(folder.path + "/Benthix-print.pdf"); }, "Benthix-print.pdf written"});
    table.push_back({"menu Edit > Copy",
                     [&](std::string* why) {
                         QGuiApplication::clipboard()->clear();
                         return menu("e", {"Copy"}, why);
                     },
                     [this] { return QGuiApplication::clipboard()->image().size() == view()->size(); },
                     "the view's picture on the clipboard"});
    table.push_back({"menu File > Save Image...", from_menu("f", {"Save Image..."}),
                     [&] { return QImage(QString::fromStdString(bmp)).size() == view()->size(); }, "the view's picture written"});
    table.push_back({"menu File > Load Image...", from_menu("f", {"Load Image..."}),
                     [&] { return recorded_line("Open|Sonar Bitmaps (*.bmp)|", mark) && value("IDC_GAIN") == "30" &&
                                  value("IoStatus").find("[x]") == std::string::npos; },
                     "the picture read and held: the head link off, the replay gain 30"});
    table.push_back({"I\\O page: the head link on again",
                     with_pings([this](std::string*) {
                         control<QPushButton>("IoStatus")->click();
                         return true;
                     }),
                     [&] { return pings(sim.heads().at(0)) > count + 5; }, "the head asked again"});
    // Recording and playback.
    table.push_back({"tool bar Record", from_tool_bar("Record"), status_has("RECORD:rec2.dat("), "RECORD in the status",
                     [&] {
                         // A recording long enough to be paused, played on and wound forward.
                         const int from = pings(sim.heads().at(0));
                         return ::testing::AssertionResult(
                             pump_until([&] { return pings(sim.heads().at(0)) >= from + 150; }, 60000));
                     }});
    table.push_back({"tool bar Stop", from_tool_bar("Stop"), status_has("STOP:rec2.dat("), "STOP in the status"});
    table.push_back({"tool bar Play", from_tool_bar("Play"), status_has("PLAY:rec2.dat("), "PLAY in the status"});
    table.push_back({"tool bar Pause", from_tool_bar("Pause"), status_has("PAUSE:rec2.dat("), "PAUSE in the status"});
    table.push_back({"menu Sensor > Pause", from_menu("s", {"Pause"}), status_has("PLAY:rec2.dat("), "PLAY again"});
    table.push_back({"menu Sensor > Fast Forward", from_menu("s", {"Fast Forward"}), status_has("FFWD:rec2.dat("), "FFWD in the status"});
    table.push_back({"menu Sensor > Rewind", from_menu("s", {"Rewind"}), status_has("(0; 0%)"), "back at the start, paused"});
    table.push_back({"menu Sensor > Exit Replay (nothing for the sonar)", from_menu("s", {"Exit Replay"}),
                     [&] {
                         pump_until([] { return false; }, 300);
                         return status().find("PAUSE:rec2.dat(0; 0%)") != std::string::npos;
                     },
                     "the replay as it was"});
    // A replay stopped: the live picture again (the head's link then tells its own state).
    auto live_again = [&] {
        return pings(sim.heads().at(0)) > count + 5 && status().find("PLAY:") == std::string::npos &&
               status().find("PAUSE:") == std::string::npos;
    };
    table.push_back({"menu Sensor > Stop", with_pings(from_menu("s", {"Stop"})), live_again, "the replay ended, the head asked again"});
    table.push_back({"menu Sensor > Play", from_menu("s", {"Play"}), status_has("PLAY:rec2.dat("), "PLAY in the status"});
    table.push_back({"tool bar Stop", with_pings(from_tool_bar("Stop")), live_again, "the replay ended, the head asked again"});
    table.push_back({"menu Sensor > Record", from_menu("s", {"Record"}), status_has("RECORD:rec2.dat("), "RECORD in the status"});
    table.push_back({"menu Sensor > Stop", from_menu("s", {"Stop"}), status_has("STOP:rec2.dat("), "STOP in the status"});
    table.push_back({"menu Sensor > Background Colour...", from_menu("s", {"Background Colour..."}), recorded_part("Color|RGB("),
                     "the colour asked for"});
    table.push_back({"menu Sensor > Hardware Setup...",
                     [this](std::string* why) {
                         // Only a type 2 surface control unit has one: the item is there, disabled.
                         const bool given = menu("s", {"Hardware Setup..."}, why);
                         if (!given && why->find("disabled") != std::string::npos) why->clear();
                         return why->empty();
                     },
                     [] { return true; }, "disabled without a type 2 control unit"});
    table.push_back({"menu Window > Windows...", from_menu("w", {"Windows..."}), recorded_part("Windows|1"), "the windows listed"});
    table.push_back({"tool bar Customize", from_tool_bar("Customize..."), recorded_part("Customize|"), "the tool bar's buttons listed"});
    table.push_back({"menu View > Customize...", from_menu("v", {"Customize..."}), recorded_part("Customize|"), "the tool bar's buttons listed"});
    table.push_back({"menu View > Toolbar", from_menu("v", {"Toolbar"}), visible(the_tool_bar, false), "the tool bar hidden"});
    table.push_back({"menu View > Toolbar again", from_menu("v", {"Toolbar"}), visible(the_tool_bar, true), "the tool bar shown"});
    table.push_back({"menu View > Status Bar", from_menu("v", {"Status Bar"}), visible(the_status_bar, false), "the status bar hidden"});
    table.push_back({"menu View > Status Bar again", from_menu("v", {"Status Bar"}), visible(the_status_bar, true), "the status bar shown"});
    table.push_back({"menu View > Caption Bar", from_menu("v", {"Caption Bar"}), visible(the_caption_bar, false), "the caption bar hidden"});
    table.push_back({"menu View > Caption Bar again", from_menu("v", {"Caption Bar"}), visible(the_caption_bar, true), "the caption bar shown"});
    for (const char* look : {"Classic", "Flat", "Themed", "Soft", "Studio", "Studio Light", "Blue", "Black", "Silver", "Aqua", "Modern"})
        table.push_back({std::string("menu View > Application Look > ") + look, from_menu("v", {"Application Look", look}), look_marked,
                         "the look stored (Black marked)"});
    const std::pair<const char*, const char*> helps[] = {
        {"Help Topics", "Benthix.chm"}, {"Index", "Benthix.chm"}, {"What's This?", "Benthix.chm"},
        {"Sonar Help", "sonar.chm"},    {"Echo Sounder Help", "echosndr.hlp"}, {"Profiler Help", "profiler.hlp"}};
    for (const auto& [item, file] : helps)
        table.push_back({std::string("menu Help > ") + item, from_menu("h", {item}),
                         recorded_part(std::string("The help file \"") + file + "\" is not installed."), std::string(file) + " asked for"});
    table.push_back({"menu Help > About Benthix...", from_menu("h", {"About Benthix..."}), recorded_part("About Benthix|"), "About shown"});
    bool closed = false;
    table.push_back({"menu File > Exit",
                     [&](std::string* why) {
                         window->SetOnClosed([&] { closed = true; });
                         return menu("f", {"Exit"}, why);
                     },
                     [&] { return closed && !window->isVisible(); }, "the main window closed"});

    // ORVEK_DESKTOP_SHOTS names a folder for a picture of the screen at each failed command.
    const char* shots = std::getenv("ORVEK_DESKTOP_SHOTS");
    int step = 0;
    auto failed = [&](const Command& c, const std::string& what) {
        ADD_FAILURE() << step << " " << c.name << ": " << what << " [range " << value("IDC_RANGE") << ", gain " << value("IDC_GAIN")
                      << ", centre " << value("IDC_CENTRE") << ", size " << value("IDC_SECTORSIZE") << ", control "
                      << value("IDC_SCANCONTROL") << ", frequency " << value("IDC_FREQUENCY") << ", status " << status()
                      << "]";
        if (shots && *shots)
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/%2.png").arg(shots).arg(step));
    };
    for (const Command& c : table) {
        ++step;
        sawPopup = false;
        mark = boxes.lines().size();
        std::string why;
        if (!c.give(&why)) {
            failed(c, "not given (" + why + ")");
            continue;
        }
        if (!pump_until(c.seen, 10000)) {
            failed(c, c.effect + " not seen");
            continue;
        }
        if (c.then) {
            EXPECT_TRUE(c.then()) << c.name;
        }
    }
}

}  // namespace
