// The sonar program at a desktop, as an operator works it: two documents in tabs, a marker dragged,
// side-scan, and the control panel and floating windows kept above the main window. The pictures are
// the views' own, compared pixel by pixel; places and stacking are the window manager's, read from the
// X server. It needs an X server with a window manager (tools/with_window_manager.sh runs it so);
// elsewhere every case is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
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

}  // namespace
