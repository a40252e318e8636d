// The application shell: the hardware setup registers on a real bus device, the remote-control command
// line and the recent-file list, a second program start handing over to the first, and the main frame's
// picture with a simulated sonar head.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QMenuBar>
#include <QMdiSubWindow>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "benthix/app_shell.hpp"
#include "benthix/benthix_app.hpp"
#include "benthix/hardware_settings.hpp"
#include "benthix/sensor_dlg.hpp"
#include "benthix_view.hpp"
#include "bus_device.hpp"
#include "dialogs.hpp"
#include "frame_support.hpp"
#include "head_sim.hpp"
#include "host_windows.hpp"
#include "platform/ini_file.hpp"
#include "platform/key_store.hpp"
#include "platform/process.hpp"
#include "platform/window_table.hpp"
#include "test_support.hpp"
#include "testing/wait_for.hpp"

namespace {

using namespace benthix;
using bxtest::ChoosingUi;
using bxtest::pings;
using bxtest::pump_until;
using bxtest::qt;

QAction* action_named(QWidget& w, const QString& text) {
    for (QAction* a : w.findChildren<QAction*>()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

// --- Hardware setup ----------------------------------------------------------------------------------
std::vector<std::tuple<int, int, int>> registers(const busdev::BusDevice& device) {
    std::vector<std::tuple<int, int, int>> out;
    for (const auto& f : device.control_frames()) {
        if (f.reg != 0xFF) out.emplace_back(f.reg, f.channel, f.value);  // 0xFF: the unit's reset
    }
    return out;
}

bool wait_registers(const busdev::BusDevice& device, std::size_t n) {
    (void)orvek::testing::WaitFor([&] { return registers(device).size() >= n; }, 20000);
    return registers(device).size() == n;
}

TEST(HardwareSetup, EverySettingReachesTheControlUnitAndIsKept) {
    qt();
    bxtest::MessageRecord boxes;
    bxtest::Pty pty;
    pty.map_ports(1);
    busdev::BusDevice device(pty.master, true);
    device.start();
    bxtest::IniFile ini("[System]\nType=M5C0\nVideoMode=3\nColourBar=1\nLineFilter=2\nBWFilter=2\nVideoEncoder=1\n");
    CBenthixApp app;
    app.SetIniPath(ini.path);
    app.LoadHostSettings();
    ASSERT_EQ(CSensor::GetSCUType(), 2);
    QtHostUi ui(app);
    app.SetUi(&ui);
    {
        MainWindow window(app);
        ui.SetParent(&window);
        // The first opening of the bus port makes the dialog (hidden) and sends its settings in the unit's order.
        ASSERT_EQ(app.OpenMultiDrop(), 1);
        CHardwareDlg* dlg = window.HardwareDlg();
        ASSERT_NE(dlg, nullptr);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->windowTitle().toStdString(), "Telemetry and Video Setup");
        ASSERT_TRUE(wait_registers(device, 9));
        const std::vector<std::tuple<int, int, int>> applied = {
            {3, 1, 10}, {0, 1, 0xA8}, {4, 1, 0}, {6, -1, 3}, {5, -1, 3}, {7, -1, 0}, {8, -1, 0}, {1, 1, 0}, {2, 1, 0}};
        EXPECT_EQ(registers(device), applied);  // PAL-N with colour bar 0xA8; no line filter, high bandwidth 10

        // Ten clicks on the left arrow of the horizontal spin: -10, sent as the byte 0xF6.
        auto* horizontal = dlg->findChild<QScrollBar*>("HorizontalShift");
        ASSERT_NE(horizontal, nullptr);
        for (int i = 0; i < 10; ++i) horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
        EXPECT_EQ(dlg->m_settings.m_nHorizontalShift, -10);
        // Colour bar off: the video byte again; the up-link list: register 5 with the index.
        dlg->m_colourBar->setChecked(false);
        dlg->m_up->setCurrentIndex(1);
        ASSERT_TRUE(wait_registers(device, 21));
        auto sent = registers(device);
        EXPECT_EQ(sent[9], std::make_tuple(2, 1, 0xFF));
        EXPECT_EQ(sent[18], std::make_tuple(2, 1, 0xF6));
        EXPECT_EQ(sent[19], std::make_tuple(0, 1, 0x28));
        EXPECT_EQ(sent[20], std::make_tuple(5, -1, 1));

        // The advanced options: shown, the filter lists usable and the button renamed; and back.
        EXPECT_FALSE(dlg->m_bw->isEnabled());
        dlg->m_advanced->click();
        EXPECT_EQ(dlg->m_advanced->text().toStdString(), "<< Simple");
        EXPECT_TRUE(dlg->m_advancedGroup->isVisibleTo(dlg));
        EXPECT_TRUE(dlg->m_bw->isEnabled() && dlg->m_line->isEnabled());
        dlg->m_advanced->click();
        EXPECT_EQ(dlg->m_advanced->text().toStdString(), "Advanced >>");

        // "Hardware Setup" is offered only with the telemetry and video unit; unattended it closes at once.
        QAction* setup = action_named(window, "&Hardware Setup...");
        ASSERT_NE(setup, nullptr);
        window.OnCommand(220);
        window.OnCommand(220);  // (any command renews the marks)
        EXPECT_TRUE(setup->isEnabled());
        setup->trigger();
        EXPECT_FALSE(dlg->isVisible());
        ASSERT_TRUE(wait_registers(device, 30));  // Close sends everything again
        EXPECT_EQ(registers(device).back(), std::make_tuple(2, 1, 0xF6));
        CSensor::SetSCUType(1);
        window.OnCommand(220);
        EXPECT_FALSE(setup->isEnabled());
        CSensor::SetSCUType(2);

        // Closing the main frame keeps the eleven settings.
        window.close();
        ui.SetParent(nullptr);
    }
    app.SetUi(nullptr);
    const char* f = ini.path.c_str();
    EXPECT_EQ(orvek::profile_string(ini.path, "System", "HorizontalShift", ""), "-10");
    EXPECT_EQ(orvek::GetPrivateProfileInt("System", "ColourBar", 9, f), 0);
    EXPECT_EQ(orvek::GetPrivateProfileInt("System", "UpBaud", 9, f), 1);
    EXPECT_EQ(orvek::GetPrivateProfileInt("System", "DownBaud", 9, f), 3);
    EXPECT_EQ(orvek::GetPrivateProfileInt("System", "VideoEncoder", 9, f), 1);
    EXPECT_EQ(device.counters().crcErrors + device.counters().prefixErrors, 0);
    device.stop();
    CSensor::MultiDropPort()->Close();
    CSensor::EnableMultiDrop(0);
    CSensor::SetSCUType(0);
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"Telemetry and Video Setup|Close"}));
}

TEST(HardwareSetup, TheShiftsStopAtTheEndsOfTheirByte) {
    // No port is open here: every command is counted as lost.
    CHardwareSettings hw;
    hw.m_nHorizontalShift = 126;
    hw.m_nVerticalShift = 126;
    for (int i = 0; i < 3; ++i) {
        hw.OnHorizontalSpin(+1);
        hw.OnVerticalSpin(-1);
    }
    EXPECT_EQ(hw.m_nHorizontalShift, 127);
    EXPECT_EQ(hw.m_nVerticalShift, 127);
    hw.m_nHorizontalShift = -126;
    for (int i = 0; i < 3; ++i) hw.OnHorizontalSpin(-1);
    EXPECT_EQ(hw.m_nHorizontalShift, -128);
    EXPECT_EQ(hw.m_nFailedSends, 9);
}

// --- Command line and recent files -------------------------------------------------------------------------
TEST(CommandLine, KeywordsBecomeWindowMessages) {
    CBXCmdLineInfo cmd;
    for (const char* p :
         {"move10x20", "show", "file.bx", "hide", "RESIZE800X600", "shutdown", "showing", "Move70000x-5"}) {
        cmd.ParseParam(p);
    }
    struct Want {
        uint32_t message;
        uint64_t wparam;
        int64_t lparam;
    };
    const std::vector<Want> want = {
        {WM_BX_MOVE, 0, make_lparam(10, 20)},       {WM_BX_SHOW, 1, make_lparam(10, 20)},  // numbers carried over
        {WM_BX_SHOW, 0, make_lparam(10, 20)},       {WM_BX_RESIZE, 0, make_lparam(800, 600)},
        {WM_BX_SHUTDOWN, 0, make_lparam(800, 600)}, {WM_BX_MOVE, 0, make_lparam(32767, 0)},  // no wrap past 16 bits
    };
    const auto& items = cmd.Items();
    ASSERT_EQ(items.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(items[i].message, want[i].message) << i;
        EXPECT_EQ(items[i].wparam, want[i].wparam) << i;
        EXPECT_EQ(items[i].lparam, want[i].lparam) << i;
    }
    EXPECT_EQ(low_word(items[0].lparam), 10);
    EXPECT_EQ(high_word(items[0].lparam), 20);
    EXPECT_EQ(cmd.FileName(), "file.bx");

    CBXCmdLineInfo many;
    for (int i = 0; i < 40; ++i) many.ParseParam("show");
    EXPECT_EQ(many.Items().size(), 32u);
}

TEST(RecentFiles, EightEntriesKeptInTheIniFile) {
    bxtest::IniFile ini("[System]\nSensor=SONAR\n");
    CRecentFileList list;
    for (int i = 1; i <= 10; ++i) list.Add("/data/f" + std::to_string(i) + ".bx");
    list.Add("/data/f5.bx");
    list.Add("/data/bad\nname.bx");  // no line breaks into the INI file
    list.WriteList(ini.path);
    CRecentFileList back;
    back.ReadList(ini.path);
    ASSERT_EQ(back.Entries().size(), 8u);
    EXPECT_EQ(back.Entries().front(), "/data/f5.bx");
    EXPECT_EQ(back.Entries()[1], "/data/f10.bx");
    EXPECT_EQ(back.Entries().back(), "/data/f3.bx");  // f1 and f2 dropped off
    EXPECT_EQ(orvek::profile_string(ini.path, "System", "Sensor", ""), "SONAR");
}

// A list that cannot be written (its folder is not there) is told once, whatever number of keys
// fail, with the file and the reason.
TEST(RecentFiles, AListThatCannotBeWrittenIsToldOnce) {
    bxtest::MessageRecord boxes;
    const std::string ini = "/nonexistent-" + bxtest::unique_name("folder") + "/Benthix.ini";
    CRecentFileList list;
    list.Add("/data/f1.bx");
    ::testing::internal::CaptureStderr();
    list.WriteList(ini);  // eight keys
    list.WriteList(ini);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Benthix: settings not saved to \"" + ini +
                        "\" (No such file or directory); the file keeps what it held\n");
    const auto shown = boxes.lines();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Cannot save the settings to \"" + ini + "\": No such file or directory."),
              std::string::npos)
        << shown[0];
}

// --- Single instance ---------------------------------------------------------------------------------------
/// Runs the real program with `args` beside this test's main window, answering its messages meanwhile.
int run_second(const std::vector<std::string>& args, const std::string& pluginFolder) {
    orvek::SpawnOptions options;
    options.keepChild = true;
    options.environment = {"ORVEK_BENTHIX_PLUGIN_DIR=" + pluginFolder, "QT_QPA_PLATFORM=offscreen"};
    auto pid = orvek::spawn_detached(std::string(BX_BUILD_DIR) + "/bin/benthix", args, options);
    if (!pid) return -1;
    int rc = -2;
    pump_until(
        [&] {
            auto r = orvek::wait_child(*pid, 0);
            if (!r) return false;
            rc = *r;
            return true;
        },
        30000);
    if (rc == -2) {
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        (void)orvek::wait_child(*pid, 5000);
    }
    return rc;
}

TEST(SingleInstance, ASecondStartHandsItsRequestsToTheRunningWindow) {
    qt();
    bxtest::MessageRecord boxes;
    bxtest::TempFolder plugins;  // no library in it: a program that really starts says so and ends
    CBenthixApp app;
    MainWindow window(app);
    ASSERT_TRUE(window.RegisterMainWindow());
    window.setGeometry(200, 150, 640, 480);
    window.show();

    EXPECT_EQ(run_second({"move10x20", "show"}, plugins.path), 0);
    EXPECT_EQ(window.pos(), QPoint(10, 20));
    EXPECT_EQ(window.size(), QSize(640, 480));
    EXPECT_TRUE(window.isVisible());

    EXPECT_EQ(run_second({"hide"}, plugins.path), 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(run_second({"RESIZE800X600", "SHOW"}, plugins.path), 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_EQ(window.pos(), QPoint(10, 20));
    EXPECT_TRUE(boxes.lines().empty());  // none of them started a program of its own

    // Without keywords a program of its own starts beside the running one (an unknown switch
    // would end it with its usage: Qt's own option is no keyword either); without a library it
    // makes no document and ends with 1.
    EXPECT_EQ(run_second({"-reverse"}, plugins.path), 1);
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"Benthix|Failed to load sensor interface libraries."}));

    // SHUTDOWN closes the running window.
    EXPECT_EQ(run_second({"shutdown"}, plugins.path), 0);
    EXPECT_TRUE(pump_until([&] { return !window.isVisible(); }, 5000));
}

TEST(SingleInstance, ItemsWithoutAWindowOrWithoutItemsAreNotForwarded) {
    CBXCmdLineInfo none;
    none.ParseParam("file.bx");
    EXPECT_EQ(ForwardToRunningInstance(none, 100), 0);
    CBXCmdLineInfo show;
    show.ParseParam("show");
    EXPECT_EQ(ForwardToRunningInstance(show, 100), 0);  // no main window registered in this test's root
}

// --- The main frame: placement, look, bars and window messages ------------------------------------------------
TEST(MainFrame, PlacementLookBarsAndWindowMessages) {
    qt();
    bxtest::MessageRecord boxes;
    CBenthixApp app;
    {
        // [Position] all 0: maximised.
        MainWindow window(app);
        bxtest::IniFile ini("[Position]\nX=0\nY=0\nWidth=0\nHeight=0\n");
        WindowSettings placement;
        placement.Load(ini.path);
        window.ApplyWindowSettings(placement);
        EXPECT_TRUE(window.isMaximized());
    }
    {
        // A place and size at the ends of 32 bits are kept within what a widget can take.
        MainWindow window(app);
        bxtest::IniFile ini("[Position]\nX=2147483000\nY=-2147483000\nWidth=2147483000\nHeight=-5\n");
        WindowSettings placement;
        placement.Load(ini.path);
        window.ApplyWindowSettings(placement);
        EXPECT_LE(window.geometry().right(), 2 * QWIDGETSIZE_MAX);
        EXPECT_GE(window.geometry().top(), -QWIDGETSIZE_MAX);
    }
    MainWindow window(app);
    bxtest::IniFile ini("[Position]\nX=0\nY=0\nWidth=800\nHeight=600\n[Window]\nNoCaption=1\n");
    WindowSettings placement;
    placement.Load(ini.path);
    window.ApplyWindowSettings(placement);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry(), QRect(0, 0, 800, 600));
    // Without caption: no menu, no frame, kept on top.
    EXPECT_TRUE(window.menuBar()->isHidden());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);

    // Every Application Look item selects look 216, stored in the framework's settings; its item is marked.
    QAction* black = action_named(window, "Blac&k");
    QAction* studio = action_named(window, "S&tudio");
    ASSERT_TRUE(black && studio);
    EXPECT_FALSE(black->isChecked());  // none before the first choice
    studio->trigger();
    const auto look = orvek::KeyStore().get_dword(orvek::KeySection::User, kFrameworkStateKey, kApplicationLookValue);
    ASSERT_TRUE(look);
    EXPECT_EQ(*look, 216u);
    EXPECT_TRUE(black->isChecked());
    EXPECT_FALSE(studio->isChecked());

    // Caption bar (220) and toolbar (59392) show and hide with their marks.
    QAction* caption = action_named(window, "&Caption Bar");
    QAction* toolbar = action_named(window, "&Toolbar");
    ASSERT_TRUE(caption && toolbar);
    EXPECT_TRUE(caption->isChecked());
    caption->trigger();
    EXPECT_FALSE(caption->isChecked());
    toolbar->trigger();
    EXPECT_FALSE(toolbar->isChecked());
    EXPECT_FALSE(window.ToolBarVisible());
    toolbar->trigger();
    EXPECT_TRUE(window.ToolBarVisible());

    // The window messages answer with their number; unknown ones with 0.
    EXPECT_EQ(window.OnWindowMessage(WM_BX_MOVE, 0, make_lparam(-5, 40)), int64_t(WM_BX_MOVE));
    EXPECT_EQ(window.pos(), QPoint(-5, 40));  // signed halves
    EXPECT_EQ(window.OnWindowMessage(WM_BX_RESIZE, 0, make_lparam(700, 500)), int64_t(WM_BX_RESIZE));
    EXPECT_EQ(window.size(), QSize(700, 500));
    QDialog popup(&window);
    popup.show();
    EXPECT_EQ(window.OnWindowMessage(WM_BX_SHOW, 0, 0), int64_t(WM_BX_SHOW));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(popup.isVisible());
    window.OnWindowMessage(WM_BX_SHOW, 1, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(popup.isVisible());  // the owned pop-ups come back with it
    EXPECT_EQ(window.OnWindowMessage(kWmUser + 9, 0, 0), 0);
    EXPECT_TRUE(boxes.lines().empty());

    // Help comes from the installation only; a file that is not there is reported.
    EXPECT_EQ(MainWindow::HelpFileOf(32840), "sonar.chm");
    EXPECT_EQ(MainWindow::HelpFileOf(32841), "echosndr.hlp");
    EXPECT_EQ(MainWindow::HelpFileOf(32842), "profiler.hlp");
    window.OnCommand(32840);
    const auto lines = boxes.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("|The help file \"sonar.chm\" is not installed."), std::string::npos) << lines[0];
}

TEST(MainFrame, TheCaptionBarBitmapShrinksOnlyBelowItsNaturalWidth) {
    const QSize natural(360, 40);
    struct Step {
        int width;
        QSize drawn;
    };
    // Wider than natural leaves the drawn size as it was, even after it shrank.
    const std::vector<Step> steps = {
        {500, {360, 40}}, {200, {200, 40}}, {300, {300, 40}}, {900, {300, 40}}, {100, {100, 40}}};
    QSize drawn = natural;
    for (const auto& step : steps) {
        drawn = CResizableMFCCaptionBar::NextDrawnSize(natural, drawn, step.width);
        EXPECT_EQ(drawn, step.drawn) << step.width;
    }
}

// --- The main frame's picture ------------------------------------------------------------------------------
/// Pixels of the rectangle in the echo colours (green to yellow): neither grey, nor the dark blue of
/// an empty picture, nor the red range ring.
int coloured_pixels(const QImage& img, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QColor c = img.pixelColor(x, y);
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 40 && c.green() > 80 && c.blue() < c.green()) ++n;
        }
    }
    return n;
}

TEST(MainFrame, DrawnOffScreenItShowsTheSonarPictureOfTheSimulatedHead) {
    qt();
    bxtest::MessageRecord boxes;
    bxtest::Pty pty;
    pty.map_ports(2);
    headsim::HeadSim sim(pty.master, false);
    sim.add_head();
    sim.start();
    bxtest::IniFile ini("[System]\n");
    CBenthixApp app;
    app.SetIniPath(ini.path);
    app.LoadHostSettings();
    ChoosingUi ui;
    app.SetUi(&ui);
    ASSERT_EQ(app.LoadLibs(), 1);
    const std::string png = std::string(BX_BUILD_DIR) + "/" + bxtest::unique_name("frame") + ".png";
    {
        MainWindow window(app);
        window.setGeometry(0, 0, 1024, 768);
        window.show();
        ASSERT_TRUE(window.NewDocument());
        EXPECT_EQ(window.windowTitle().toStdString(), "Benthix - BX1");
        // A few turns of the head's sweep.
        ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= 30; }, 120000));
        ASSERT_TRUE(window.SavePicture(png));
        CBenthixView* view = window.ActiveView();
        ASSERT_NE(view, nullptr);
        const QRect inFrame(view->mapTo(&window, QPoint(0, 0)), view->size());

        QImage back(QString::fromStdString(png));
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.size(), window.size() * window.devicePixelRatio());
        // The view is most of the frame, below the menu bar, the toolbar and the caption bar.
        EXPECT_GT(inFrame.top(), 40);
        EXPECT_GT(inFrame.width() * inFrame.height(), 1024 * 768 / 2);
        const int coloured = coloured_pixels(back, inFrame);
        const int all = (inFrame.width() / 2) * (inFrame.height() / 2);
        EXPECT_GT(coloured, all / 200) << coloured << " of " << all << ": the sonar picture is missing from " << png;
        // The menu bar carries no sonar colours.
        const QRect menu = window.menuBar()->geometry();
        EXPECT_LT(coloured_pixels(back, menu), menu.width() * menu.height() / 40);
        // Print: without a printer the page goes to the PDF file given.
        const std::string pdf = std::string(BX_BUILD_DIR) + "/" + bxtest::unique_name("print") + ".pdf";
        if (QPrinterInfo::defaultPrinter().isNull()) {
            EXPECT_EQ(view->PrintToDefaultPrinter(pdf), pdf);
            std::ifstream in(pdf, std::ios::binary);
            std::string head(4, '\0');
            in.read(head.data(), 4);
            EXPECT_EQ(head, "%PDF");
            ::unlink(pdf.c_str());
        }
        window.CloseAll();
    }
    app.SetUi(nullptr);
    sim.stop();
    ::unlink(png.c_str());
    EXPECT_TRUE(boxes.lines().empty()) << boxes.lines().front();
}

// --- A saved document over real restarts ----------------------------------------------------------------
/// The real program started in `folder` (where its "Benthix.ini" lies), as the operator starts it.
std::optional<uint32_t> start_program_in(const std::string& folder) {
    orvek::SpawnOptions options;
    options.keepChild = true;
    options.environment = {"QT_QPA_PLATFORM=offscreen"};
    auto pid = orvek::spawn_detached(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\"", folder, std::string(BX_BUILD_DIR) + "/bin/benthix"}, options);
    if (!pid) return std::nullopt;
    return *pid;
}

/// The caption of the program's main window once it is registered (and, when `caption` is given,
/// once it reads so); "" when it did not come in time.
std::string main_window_caption(uint32_t pid, const std::string& caption) {
    for (int i = 0; i < 3000; ++i) {
        for (const auto& w : orvek::platform::list_windows()) {
            if (w.className == kMainWindowClass && w.owner.pid == pid && (caption.empty() || w.caption == caption)) {
                return w.caption;
            }
        }
        if (orvek::wait_child(pid, 0)) return {};  // it ended first
        ::usleep(10000);
    }
    return {};
}

class SonarFrameTest : public bxtest::SonarFrame {
protected:
    SonarFrameTest() : SonarFrame("frame") {}
    void SetUp() override {
        qt();
        StartSonar();
    }
};

TEST_F(SonarFrameTest, ASavedDocumentReopensUnchangedOverThreeRestarts) {
    const std::string document = folder.path + "/survey1.bx";
    {
        // The operator saves a new document as survey1.bx.
        MainWindow window(app);
        window.show();
        ASSERT_TRUE(window.NewDocument());
        ASSERT_TRUE(window.SaveDocument(document));
        // Save As takes the open tab, the main window and the panel to the file's name.
        const auto frames = window.findChildren<QMdiSubWindow*>();
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames.front()->windowTitle().toStdString(), "survey1.bx");
        EXPECT_EQ(window.windowTitle().toStdString(), "Benthix - survey1.bx");
        ASSERT_NE(panel(), nullptr);
        EXPECT_EQ(panel()->windowTitle().toStdString(), "Sonar Control Panel - survey1.bx");
        // Reopened from the recent list's own entry, the document keeps its name and its place.
        ASSERT_TRUE(window.OpenDocument(window.RecentFiles().Entries().front()));
        EXPECT_EQ(window.ActiveView()->windowTitle().toStdString(), "survey1.bx");
        EXPECT_EQ(window.RecentFiles().Entries(), std::vector<std::string>{document});
        window.RecentFiles().WriteList(ini);
        window.CloseAll();
    }
    ASSERT_EQ(orvek::profile_string(ini, CRecentFileList::kSection, "File1", ""), document);
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const auto pid = start_program_in(folder.path);
        ASSERT_TRUE(pid);
        // The recent document opens by itself: its name is in the main window's caption.
        EXPECT_EQ(main_window_caption(*pid, "Benthix - survey1.bx"), "Benthix - survey1.bx");
        CBXCmdLineInfo shutdown;
        shutdown.ParseParam("shutdown");
        EXPECT_EQ(ForwardToRunningInstance(shutdown, 30000), 1);
        auto rc = orvek::wait_child(*pid, 60000);
        if (!rc) {
            ::kill(static_cast<pid_t>(*pid), SIGKILL);
            (void)orvek::wait_child(*pid, 5000);
        }
        ASSERT_TRUE(rc);
        EXPECT_EQ(*rc, 0);
        EXPECT_EQ(orvek::profile_string(ini, CRecentFileList::kSection, "File1", ""), document);
        EXPECT_EQ(orvek::profile_string(ini, CRecentFileList::kSection, "File2", ""), "");
        EXPECT_TRUE(boxes.lines().empty()) << boxes.lines().front();  // no failure, and no sensor dialog
    }
}

/// The text of a pane of the sonar's status bar layout ("(none)" while it has no such pane).
std::string pane(MainWindow& window, int i) {
    auto* label = window.statusBar()->findChild<QLabel*>(QString("sonarPane%1").arg(i));
    return label ? label->text().toLatin1().toStdString() : "(none)";
}

bool matches(const std::string& text, const char* pattern) {
    return QRegularExpression(pattern).match(QString::fromLatin1(text.c_str())).hasMatch();
}

TEST_F(SonarFrameTest, TwoDocumentsTakeTheTitlesAndTheLiveStatusBarWithoutTheWindowsFocus) {
    // As the program starts: the documents open before the main window shows, and the control
    // panel, not the main window, ends up with the focus (as without a window manager).
    MainWindow window(app);
    ASSERT_TRUE(window.NewDocument());
    ASSERT_TRUE(window.NewDocument());
    WindowSettings placement;
    placement.width = 1024;
    placement.height = 768;
    window.ApplyWindowSettings(placement);
    ASSERT_NE(panel(), nullptr);
    panel()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return panel()->isActiveWindow() && pings(sim.heads().at(0)) >= 10; }, 120000));

    EXPECT_EQ(window.windowTitle().toStdString(), "Benthix - BX2");
    EXPECT_EQ(panel()->windowTitle().toStdString(), "Sonar Control Panel - BX2");
    // The running values: head bearing, date, time and the stamped status text, beside the labels.
    EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), "");
    EXPECT_EQ(pane(window, 1), "Head:");
    EXPECT_EQ(pane(window, 3), "Cursor:");
    EXPECT_EQ(pane(window, 6), "Time:");
    EXPECT_TRUE(matches(pane(window, 2), "^\\d{1,3}\u00B0$")) << pane(window, 2);
    EXPECT_TRUE(matches(pane(window, 7), "^\\d\\d \\S+ \\d{4}$")) << pane(window, 7);
    EXPECT_TRUE(matches(pane(window, 8), "^\\d\\d:\\d\\d:\\d\\d$")) << pane(window, 8);
    EXPECT_TRUE(matches(pane(window, 0), "^\\[\\d\\d:\\d\\d:\\d\\d\\]\\S")) << pane(window, 0);
    auto* status = window.statusBar()->findChild<QLabel*>("sonarPane0");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());

    // The cursor's range and bearing stay while the pictures of later pings are painted.
    QWidget* view = window.ActiveView();
    ASSERT_NE(view, nullptr);
    QMouseEvent move(QEvent::MouseMove, QPointF(view->width() / 2 + 60, view->height() / 2 - 80),
                     view->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    const std::string range = pane(window, 4), bearing = pane(window, 5);
    EXPECT_TRUE(matches(range, "^[0-9.]+m$")) << range;
    EXPECT_TRUE(matches(bearing, "^[0-9.]+\u00B0$")) << bearing;
    const int now = pings(sim.heads().at(0));
    ASSERT_TRUE(pump_until([&] { return pings(sim.heads().at(0)) >= now + 10; }, 120000));
    EXPECT_EQ(pane(window, 4), range);
    EXPECT_EQ(pane(window, 5), bearing);

    // The first document's tab: its title, its panel and its sonar's bar (laid out afresh).
    auto* tabs = window.centralWidget()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(0);
    EXPECT_EQ(window.windowTitle().toStdString(), "Benthix - BX1");
    EXPECT_EQ(panel()->windowTitle().toStdString(), "Sonar Control Panel - BX1");
    EXPECT_EQ(pane(window, 4), "");
    ASSERT_TRUE(pump_until([&] { return matches(pane(window, 8), "^\\d\\d:\\d\\d:\\d\\d$"); }, 20000));
    window.CloseAll();
    EXPECT_TRUE(boxes.lines().empty()) << boxes.lines().front();
}

}  // namespace
