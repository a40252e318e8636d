// The time service's window on the offscreen platform: captions, pages, tree order, lamp, layout, closing.
#include "window/time_dialog.hpp"

#include "platform/clock.hpp"
#include "platform/process.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvek::timesvc {
namespace {

// One library serves every test of the process: it is built at the first call and never deleted,
// so the time one test gives it is still there for the next. Both variables are set before the
// library is constructed and loaded.
TimeLibrary& Library() {
    static TimeLibrary* lib = [] {
        ::setenv("ORVEK_TIME_AUTOSTART", "0", 1);
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        auto* l = new TimeLibrary();
        std::string why;
        // A failed load is reported once, in the test that makes the first call, and the object is
        // returned all the same; the check of timeGetSeconds in SetUp() then stops the tests.
        EXPECT_TRUE(l->Load(&why)) << why;
        return l;
    }();
    return *lib;
}

// Qt allows one application object per process, and it must exist before the first widget, so
// SetUp() calls this before anything else. QApplication keeps references to argc and argv, which
// is why both are static.
QApplication& App() {
    static int argc = 1;
    static char name[] = "timesvc_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Accepts every message and is never gone, so the application object runs without a broker; tests
// hand it updates and deliveries by direct calls instead.
class NullBroker : public BrokerPort {
public:
    bool Send(const char*, const char*, const void*, std::uint32_t) override { return true; }
    double TimeOfLastMessage() override { return 0.0; }
    bool Gone() override { return false; }
};

// Gives each test its own folder, settings file, PC clock and application object. Only the loaded
// library and the QApplication are shared between tests.
class TimeWindowTest : public ::testing::Test {
protected:
    // The process number keeps parallel runs apart and the test name keeps the tests of one run
    // apart, so no test finds the TIME.INI of another.
    std::string dir =
        (std::filesystem::temp_directory_path() / ("timesvc-window-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            .string();
    NullBroker broker;
    FakePcClock pcClock;
    PcClock* realClock = nullptr;
    std::unique_ptr<CTimeApp> app;

    void SetUp() override {
        App();
        ASSERT_NE(Library().timeGetSeconds, nullptr);
        std::filesystem::create_directories(dir);
        realClock = set_pc_clock_for_testing(&pcClock);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the application object reads it. DialogBox=0 is what later lets OnExit() be
        // answered without a user.
        std::ofstream(dir + "/TIME.INI") << "[VIEW]\nDialogBox=0\n";
        app = std::make_unique<CTimeApp>(Library(), broker, TimeSettingsFile(dir + "/TIME.INI", "TIME", "1.00.00"),
                                         "hostA");
        app->ReadSettings(1.0);
    }
    void TearDown() override {
        // The application object goes first, while the broker, the test clock and the folder it
        // was built with are still there.
        app.reset();
        set_pc_clock_for_testing(realClock);
        std::filesystem::remove_all(dir);
    }
    // Hands the steering one update as if `origin` on hostA had sent it. The time is the test
    // clock's, counted from 315964800 s after the Unix epoch (6 January 1980), plus `offset`: with
    // 3600.0 the source claims to be an hour ahead of the PC clock.
    void Update(int quality, const char* origin, double offset = 0.0) {
        const timespec now = pcClock.now();
        TimeUpdateBody u{static_cast<double>(now.tv_sec - 315964800) + now.tv_nsec * 1e-9 + offset,
                         static_cast<char>(quality), 1, 1, 0};
        app->Steering().ProcessTimeUpdate(&u, origin, "hostA");
    }
    // Searches all descendants and gives null when none has both this name and this type. Names
    // repeat: "1029" is a combo box in one place and a label on the Local page, so the type, or a
    // search from the page itself, decides which one is found.
    template <typename T>
    static T* Find(QWidget& w, const char* name) {
        return w.findChild<T*>(QString::fromLatin1(name));
    }
};

TEST_F(TimeWindowTest, CaptionPagesAndMainTexts) {
    CTimeDlg dlg(*app);
    EXPECT_EQ(dlg.windowTitle(), "Time (High Res) - Orvek.Veltrix") << "the library runs on the counter";
    auto* tabs = Find<QTabWidget>(dlg, "1002");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 5);
    const char* names[] = {"Sources", "Time", "UTC", "Local", "PC Clock"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tabs->tabText(i), names[i]);
    EXPECT_EQ(Find<QLabel>(dlg, "1024")->text(), "Automatic Source");
    // No update has been handed in yet, so the lamp and the tray text show the state without a
    // source.
    EXPECT_EQ(dlg.LampState(), LampColour::Red);
    EXPECT_EQ(dlg.TrayTip(), "Time Source Missing");
    auto* resolution = dlg.findChild<QLineEdit*>("1031");
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->text(), "  1.0 nano seconds");
    // The Local page shows the zone of TZ with its next change dates.
    auto* page = tabs->widget(3);
    EXPECT_EQ(page->findChild<QLabel*>("1025")->text(), "CET");
    // In a POSIX TZ value the offset counts westwards, so "CET-1" lies one hour east of Greenwich.
    // CEST gives no offset of its own and so gets one hour more, +2.0.
    EXPECT_EQ(page->findChild<QLabel*>("1029")->text(), "GMT +1.0 hour(s)");
    EXPECT_EQ(page->findChild<QLabel*>("1028")->text(), "CEST");
    EXPECT_EQ(page->findChild<QLabel*>("1030")->text(), "GMT +2.0 hour(s)");
    // Of the two rules in TZ, M10.5.0 (last Sunday of October) brings CET back and M3.5.0 (last
    // Sunday of March) starts CEST, so each date belongs to the zone name it leads to.
    EXPECT_TRUE(page->findChild<QLabel*>("1026")->text().contains("Oct"));
    EXPECT_TRUE(page->findChild<QLabel*>("1027")->text().contains("Mar"));
    EXPECT_EQ(page->findChild<QLineEdit*>("1016")->text(), "UTC")
        << "the zone text reads UTC while local display is off";
    EXPECT_FALSE(page->findChild<QLineEdit*>("1014")->isEnabled()) << "offset edit only with override";
    // The pop-up menu of the window and the tray, and the items of the system menu.
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
        return out;
    };
    EXPECT_EQ(texts(dlg.PopupMenu()), (QStringList{"Restore", "Concise", "Verbose", "-", "Help", "-", "Exit"}));
    EXPECT_EQ(texts(dlg.SystemMenu()), (QStringList{"-", "Help...", "Readme...", "&About Time..."}));
    // The UTC page: A0 and A1 with "%le", the reals and whole numbers in the framework's formats.
    const UtcParameterBlock block{9.313225746e-10, -1.7763568394e-15, 18.0, 503808.0, 18.0, 2345, 1929, 7};
    // The block goes to the application object as raw bytes, and the labels are read right after
    // it without running the event loop, so the open window has to be brought up to date within
    // this call.
    app->HandleDelivery(kValueGpsUtcParams, "hostA", "GPS",
                        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&block), sizeof block));
    auto* utc = tabs->widget(2);
    // "%le" keeps six decimals: 9.313225746e-10 is rounded up to 9.313226e-10.
    EXPECT_EQ(utc->findChild<QLabel*>("1008")->text(), "9.313226e-10");
    EXPECT_EQ(utc->findChild<QLabel*>("1009")->text(), "-1.776357e-15");
    EXPECT_EQ(utc->findChild<QLabel*>("1010")->text(), "18");
    EXPECT_EQ(utc->findChild<QLabel*>("1011")->text(), "503808");
    EXPECT_EQ(utc->findChild<QLabel*>("1006")->text(), "18");
    EXPECT_EQ(utc->findChild<QLabel*>("1004")->text(), "2345");
    EXPECT_EQ(utc->findChild<QLabel*>("1005")->text(), "1929");
    EXPECT_EQ(utc->findChild<QLabel*>("1007")->text(), "7");
}

TEST_F(TimeWindowTest, SourcesStandInFallingQualityAndTheSourceInUseIsBold) {
    CTimeDlg dlg(*app);
    // The qualities come as 15, 12, 8, 12, so the tree has to add at the end and also insert in
    // the middle. PPS2 equals PPS in quality and lands behind it, which shows that equal sources
    // keep their order of arrival.
    Update(15, "TB");
    Update(12, "PPS", 0.0);
    Update(8, "RAW");
    Update(12, "PPS2");
    auto* tree = Find<QTreeWidget>(dlg, "1001");
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    // A line is made of the quality, the name of that quality and the origin: 15, "Timer Board",
    // "TB". The same text is the key that SelectedKey() returns.
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "15 Timer Board TB");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "12 GPS 1 PPS PPS");
    EXPECT_EQ(tree->topLevelItem(2)->text(0), "12 GPS 1 PPS PPS2") << "between the 12 and the 8";
    EXPECT_EQ(tree->topLevelItem(3)->text(0), "8 GPS Raw Data RAW");
    // A second update of the timer board: it is in use, and its lines are bold.
    Update(15, "TB");
    EXPECT_EQ(app->Steering().SelectedKey(), "15 Timer Board TB");
    QTreeWidgetItem* tb = tree->topLevelItem(0);
    EXPECT_TRUE(tb->font(0).bold());
    EXPECT_TRUE(tb->child(0)->font(0).bold());
    EXPECT_FALSE(tree->topLevelItem(3)->font(0).bold());
    EXPECT_NE(tb->child(0)->text(0), "0.0");
    EXPECT_EQ(dlg.LampState(), LampColour::Green);
    EXPECT_EQ(dlg.TrayTip(), "Veltrix.Time");
    EXPECT_EQ(Find<QLabel>(dlg, "1013")->text(), "15 Timer Board TB");
}

TEST_F(TimeWindowTest, TheWindowNamesTheSourceOfTheLastJump) {
    CTimeDlg dlg(*app);
    auto* lastJump = Find<QLabel>(dlg, "lastJump");
    ASSERT_NE(lastJump, nullptr);
    EXPECT_EQ(lastJump->text(), "") << "no jump yet";
    const timespec now = pcClock.now();
    // Sets the shared library to the test clock first, because an earlier test may have left
    // another time in it. The jump that follows is then the 3600 s of the updates.
    ASSERT_EQ(Library().timeSetMaster(static_cast<double>(now.tv_sec - 315964800) + now.tv_nsec * 1e-9), 1);
    Update(12, "Network", 3600.0);
    Update(12, "Network", 3600.0);
    // Only the start and the middle of the text are compared; the digits after the first decimal
    // and whatever follows "at" are left open.
    EXPECT_TRUE(lastJump->text().startsWith("+3600.0")) << lastJump->text().toStdString();
    EXPECT_TRUE(lastJump->text().contains(" s by 12 GPS 1 PPS Network hostA at ")) << lastJump->text().toStdString();
}

TEST_F(TimeWindowTest, MinimumListAndManualMode) {
    CTimeDlg dlg(*app);
    auto* combo = Find<QComboBox>(dlg, "1029");
    ASSERT_EQ(combo->count(), 15);
    EXPECT_EQ(combo->currentText(), " 0 PC Clock");
    const auto before = std::filesystem::last_write_time(dir + "/TIME.INI");
    // Qt emits no index change when the index stays the same, so the handler that stores the
    // minimum should not run; the unchanged file time shows that it did not.
    combo->setCurrentIndex(combo->count() - 1);  // the entry already chosen
    EXPECT_EQ(std::filesystem::last_write_time(dir + "/TIME.INI"), before) << "writes nothing";
    combo->setCurrentIndex(3);  // 13 GPS 1 PPS
    EXPECT_EQ(app->Steering().MinimumQuality(), 13);
    // peek() gives EOF for a missing or an empty file, so this checks that the settings file still
    // has content after the change.
    EXPECT_NE(std::ifstream(dir + "/TIME.INI").peek(), EOF);
    // In automatic mode nothing stays selected in the tree.
    combo->setCurrentIndex(combo->count() - 1);
    Update(13, "PPS");
    Update(13, "PPS");
    ASSERT_EQ(app->Steering().SelectedKey(), "13 GPS 1 PPS PPS");
    auto* tree = Find<QTreeWidget>(dlg, "1001");
    // A selection made by hand in automatic mode has to be undone at once: the next line looks
    // without running the event loop.
    tree->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    auto* manual = Find<QTabWidget>(dlg, "1002")->widget(0)->findChild<QCheckBox*>("1023");
    // click() toggles the box and runs its handlers before it returns, so the lines below already
    // see manual mode. The second click further down goes back to automatic and clears the
    // highlight.
    manual->click();
    EXPECT_TRUE(app->Steering().Manual());
    EXPECT_EQ(Find<QLabel>(dlg, "1024")->text(), "Manual Source");
    EXPECT_FALSE(combo->isEnabled());
    ASSERT_NE(tree->currentItem(), nullptr) << "the source in use is highlighted in manual mode";
    EXPECT_EQ(tree->currentItem()->text(0), "13 GPS 1 PPS PPS");
    manual->click();
    EXPECT_TRUE(tree->selectedItems().isEmpty());
}

// The offscreen platform has no tray, as many desktops have none: the window starts minimised on the
// task bar instead of hidden, and closing it minimises it again, so its pages and menu stay reachable.
// It is minimised only once it is mapped: a window minimised before its first show comes up normal
// under some window managers (timesvc_window_wm_test checks it under openbox).
TEST_F(TimeWindowTest, WithoutATrayTheWindowWaitsMinimisedAndCloseOnlyPutsItAway) {
    CTimeDlg dlg(*app);
    ASSERT_FALSE(dlg.Tray().Shown()) << "the offscreen platform has no tray";
    EXPECT_TRUE(dlg.Tray().Added());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized()) << "shown first, so the window manager maps it";
    // At most 100 turns of up to 10 ms each, left as soon as the window is minimised, so a window
    // that never gets there fails the check below instead of hanging.
    for (int i = 0; i < 100 && !dlg.isMinimized(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(dlg.isMinimized()) << "minimised once mapped";
    dlg.Restore();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized());
    dlg.close();
    EXPECT_TRUE(dlg.isVisible()) << "closed, the window is minimised, not hidden";
    EXPECT_TRUE(dlg.isMinimized());
    EXPECT_FALSE(dlg.Exiting());
    dlg.OnExit();  // DialogBox 0: answered No
    EXPECT_FALSE(dlg.Exiting());
    EXPECT_TRUE(dlg.isVisible());
    // Concise after verbose and back restores the first full height.
    dlg.Restore();
    // Taken after Restore() and before OnConcise(), as the height that OnVerbose() must bring
    // back.
    const int full = dlg.height();
    dlg.OnConcise();
    EXPECT_EQ(dlg.height(), dlg.fontMetrics().height() * 5);
    // A new settings object reads the file again, so this checks what is on disk and not the copy
    // held by the application object.
    EXPECT_EQ(TimeSettingsFile(dir + "/TIME.INI", "TIME", "").ReadView().concise, 1) << "the VIEW section is written";
    dlg.OnVerbose();
    EXPECT_EQ(dlg.height(), full);
    EXPECT_EQ(app->View().concise, 0);
    EXPECT_EQ(TimeSettingsFile(dir + "/TIME.INI", "TIME", "").ReadView().concise, 0);
    EXPECT_EQ(TimeSettingsFile(dir + "/TIME.INI", "TIME", "").ReadView().dialogBox, 0) << "DialogBox is kept";
}

// The program ends by quitting its application, which closes every window shown; the window,
// shown minimised without a tray, must not refuse that close and keep the program running.
TEST_F(TimeWindowTest, TheProgramsQuitEndsItEvenWhileTheWindowShows) {
    CTimeDlg dlg(*app);
    ASSERT_TRUE(dlg.isVisible());
    // The timer fires only once exec() runs the event loop; a quit() called before exec() would
    // have no effect.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });  // only so that a refusal fails instead of hanging
    // quit() ends the loop with 0, while the fallback timer would end it with 3, so the code tells
    // the two apart.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(TimeWindowTest, EscapeInAPageKeepsTheWindowOpen) {
    CTimeDlg dlg(*app);
    dlg.Restore();
    auto* pageWidget = Find<QTabWidget>(dlg, "1002")->widget(0)->findChild<QCheckBox*>("1023");
    pageWidget->setFocus();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // A key press that the focused widget ignores travels up through its parents, so Escape from a
    // control on a page can reach the window too and must not put it away there.
    QApplication::sendEvent(pageWidget, &escape);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized());
    // A fresh event, since delivering the first one may have changed its accepted flag.
    QKeyEvent escapeOnWindow(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    Find<QTabWidget>(dlg, "1002")->setFocus();
    QApplication::sendEvent(&dlg, &escapeOnWindow);
    EXPECT_TRUE(dlg.isMinimized()) << "elsewhere Escape puts the window away, as Cancel does (no tray: minimised)";
}

// The top row shows every control whole, in the full form and in the concise one (five character
// heights, which hold the top row and the source in use).
TEST_F(TimeWindowTest, TheTopRowShowsEveryControlWholeInBothForms) {
    // The source is in use before the window exists, so the window has to pick it up from the
    // application object when it is built.
    Update(13, "PPS");
    Update(13, "PPS");
    CTimeDlg dlg(*app);
    dlg.Restore();
    // The second verbose round checks the way back from the concise form, which must leave nothing
    // cut off.
    for (const bool concise : {false, true, false}) {
        SCOPED_TRACE(concise ? "concise" : "verbose");
        if (concise) dlg.OnConcise();
        else dlg.OnVerbose();
        // Layout changes are posted as events; they must be handled before the positions are read.
        QApplication::processEvents();
        for (const char* name : {"1024", "1006", "systemMenuButton", "1013"}) {
            auto* w = Find<QWidget>(dlg, name);
            ASSERT_NE(w, nullptr) << name;
            // A widget's own position is relative to its parent, so it is mapped to the window
            // before it is compared with the window's rectangle.
            const QRect place(w->mapTo(&dlg, QPoint(0, 0)), w->size());
            EXPECT_GE(place.width(), w->sizeHint().width()) << name;
            EXPECT_GE(place.height(), w->sizeHint().height()) << name;
            EXPECT_TRUE(dlg.rect().contains(place)) << name;
        }
        if (concise) {
            EXPECT_EQ(dlg.height(), dlg.fontMetrics().height() * 5);
        }
    }
}

TEST_F(TimeWindowTest, PictureOfTheWindow) {
    CTimeDlg dlg(*app);
    Update(13, "PPS");
    Update(13, "PPS");
    dlg.Restore();
    const QPixmap picture = dlg.grab();
    EXPECT_FALSE(picture.isNull());
    // With the variable set, the picture lands beside that binary, otherwise in the temporary
    // folder. Either way it lies outside `dir`, so TearDown() does not remove it.
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    const std::string path =
        (self ? std::filesystem::path(self).parent_path() : std::filesystem::temp_directory_path()) /
        "timesvc_window.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(path)));
}

}  // namespace
}  // namespace orvek::timesvc
