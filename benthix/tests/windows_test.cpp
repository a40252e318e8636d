// The host's Qt windows: the sensor options dialog operated as a user would, and timer 101 of the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "benthix/benthix_app.hpp"
#include "benthix/sensor_dlg.hpp"
#include "benthix_view.hpp"
#include "host_windows.hpp"
#include "test_support.hpp"

namespace {

QApplication& qt() {
    static int argc = 1;
    static char name[] = "benthix_windows_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

/// Runs `user` on the modal dialog once it shows.
void when_dialog_shows(std::function<void(QDialog&)> user) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, user] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        user(*dialog);
    });
    poll->start(10);
}

/// A host with the echo fixture as its one plug-in; its message boxes recorded.
struct MainWindowTest : ::testing::Test {
    void SetUp() override {
        qt();
        folder.add(bxtest::fixture("bx_echo", "libecho.so"), "libecho.so");
        app.SetPluginFolder(folder.path);
        ASSERT_EQ(app.LoadLibs(), 1);
    }
    bxtest::MessageRecord boxes;
    bxtest::TempFolder folder;
    benthix::CBenthixApp app;
};

}  // namespace

TEST(Windows, TheSensorOptionsDialogAsAUserSeesIt) {
    qt();
    benthix::CBenthixApp app;
    benthix::QtHostUi ui(app);
    benthix::CSensorDlg dlg;
    dlg.m_arrTypes = {"PROFILER", "SONAR  KQA001", "SONAR  KQB006"};
    dlg.m_strType = "SONAR  KQA001";
    dlg.m_strIds = "SONAR0002\r\nSONAR0001";

    bool checked = false;
    when_dialog_shows([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Benthix Sensor Options");
        auto* types = d.findChild<QComboBox*>();
        auto* ids = d.findChild<QListWidget*>();
        auto* ok = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        ASSERT_TRUE(types && ids && ok);
        EXPECT_EQ(types->currentText().toStdString(), "SONAR  KQA001");
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_FALSE(ids->isVisibleTo(&d));
        types->setCurrentText("SONAR  KQB006");
        EXPECT_FALSE(ok->isEnabled());  // a multi-drop type needs an identifier
        EXPECT_TRUE(ids->isVisibleTo(&d));
        ASSERT_EQ(ids->count(), 3);
        EXPECT_EQ(ids->item(0)->text().toStdString(), "Demo Mode");
        ids->item(2)->setSelected(true);
        EXPECT_TRUE(ok->isEnabled());
        checked = true;
        ok->click();
    });
    ASSERT_TRUE(ui.RunSensorDialog(dlg));
    EXPECT_TRUE(checked);
    EXPECT_EQ(dlg.m_strType, "SONAR  KQB006");
    EXPECT_EQ(dlg.m_strIds, "SONAR0002");
    EXPECT_TRUE(dlg.m_bMultiDrop);

    // Closed without OK: nothing chosen.
    when_dialog_shows([](QDialog& d) { d.reject(); });
    benthix::CSensorDlg again;
    again.m_arrTypes = {"PROFILER"};
    EXPECT_FALSE(ui.RunSensorDialog(again));
}

TEST_F(MainWindowTest, TheMainWindowRunsTheCycleFromTimer101) {
    {
        benthix::MainWindow window(app);
        ASSERT_TRUE(window.NewDocument(0, "ECHO", "ECHO"));
        ASSERT_TRUE(window.NewDocument(0, "ECHO", "ECHO"));
        EXPECT_EQ(app.m_nOpenSensors, 2);
        EXPECT_EQ(window.IoTimerPeriod(), 10);
        // The fixture's sensors finish every turn: the turn walks both documents and wraps.
        QEventLoop loop;
        std::size_t seen = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (app.m_nIoTurn == 1) seen |= 1;
            if (seen && app.m_nIoTurn == 0) loop.quit();
        });
        watch.start(1);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(seen, 1u);
        EXPECT_FALSE(window.NewDocument(0, "NOSUCH", ""));
        EXPECT_EQ(window.Documents().DocumentCount(), 2u);
    }
    EXPECT_EQ(app.m_nOpenSensors, 0);  // the window freed its sensors
    EXPECT_TRUE(boxes.lines().empty());
}

// The documents are tabs: only the chosen document's view is shown, so what floats over a view
// (marker readouts, adjusters) is hidden with it while another document is in front.
TEST_F(MainWindowTest, OnlyTheChosenDocumentsViewIsShown) {
    benthix::MainWindow window(app);
    window.show();
    ASSERT_TRUE(window.NewDocument(0, "ECHO", "ECHO"));
    QWidget* first = window.ActiveView();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    ASSERT_TRUE(window.NewDocument(0, "ECHO", "ECHO"));
    QWidget* second = window.ActiveView();
    ASSERT_NE(second, first);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    auto* area = qobject_cast<QMdiArea*>(window.centralWidget());
    ASSERT_NE(area, nullptr);
    area->setActiveSubWindow(area->subWindowList().front());  // the operator chooses the first tab
    EXPECT_EQ(window.ActiveView(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    window.CloseAll();
}
