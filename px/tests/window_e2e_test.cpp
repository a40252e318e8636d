// The broker window on the offscreen platform, driven by a real broker and real clients in other processes.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QSplitter>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <fstream>

#include "e2e_support.hpp"
#include "framework/message_box.hpp"
#include "platform/key_store.hpp"
#include "pxdll/PXdll.h"
#include "schemix/msgfmt.hpp"
#include "window/dialogs.hpp"
#include "window/list_view.hpp"
#include "window/main_frame.hpp"
#include "window/px_app.hpp"
#include "window/tree_view.hpp"

namespace px::e2e {
namespace {

using window::CMainFrame;
using window::CPXApp;
using window::CPXlistView;
using window::CPXtreeView;

std::string Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

/// A client: registers as WIN_NAME; with WIN_PUBLISH publishes "PRX~Pos" (with a layout) and
/// "PRX~Raw" and sends WIN_PUBLISH messages; with WIN_SUBSCRIBE subscribes to "PRX~Pos" (value 7);
/// runs the broker commands of WIN_COMMANDS ("3,1": SHOW then EXIT), telling each; tells "R" and
/// waits for the file stop-<name> before it unregisters.
int RunClient() {
    const std::string name = Env("WIN_NAME", "CLIENT");
    if (!PX_RegisterClient(name.c_str(), nullptr, PX_NO_THREAD, 0)) return 1;
    if (int n = std::atoi(Env("WIN_PUBLISH", "0").c_str()); n > 0) {
        SchemixStart(4);
        SchemixAddField(FT_DOUBLE, FP_GPS, 0, "Time");
        SchemixAddField(FT_CHAR, FP_NONE, 32, "Text");
        SchemixSetVersion("1.02.03");
        msgfmt* layout = nullptr;
        uint32_t length = 0;
        SchemixFinish(0, &layout, &length);
        PX_PublishMessage("PRX~Pos", nullptr, layout, length);
        SchemixRelease(layout);
        PX_PublishMessage("PRX~Raw", nullptr, nullptr, 0);
        char body[40] = {};
        for (int i = 0; i < n; ++i) PX_SendMessage("PRX~Pos", nullptr, body, sizeof body);
    }
    if (!Env("WIN_SUBSCRIBE").empty()) PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 7, 0);
    (void)PX_HostName();  // a command: every request before it has been taken
    std::istringstream cmds(Env("WIN_COMMANDS"));
    std::string c;
    while (std::getline(cmds, c, ',')) {
        uint32_t len = 0;
        char reply[256];
        int ok = PX_Command(static_cast<uint8_t>(std::atoi(c.c_str())), nullptr, 0, reply, sizeof reply, &len);
        Tell("C " + c + " " + std::to_string(ok));
    }
    Tell("R");
    const std::string stop = Dir() + "/stop-" + name;
    for (int i = 0; i < 6000 && !std::filesystem::exists(stop); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PX_UnregisterClient();
    return 0;
}
Role client("client", RunClient);

/// Runs the window thread's events until `pred` holds, at most `ms` milliseconds.
bool Pump(const std::function<bool()>& pred, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

std::string Text(const QTreeWidgetItem* item) { return item == nullptr ? "" : item->text(0).toStdString(); }

QTreeWidgetItem* ChildItem(QTreeWidgetItem* parent, const std::string& text) {
    if (parent == nullptr) return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (Text(parent->child(i)) == text) return parent->child(i);
    return nullptr;
}

/// The item at host / path... (the host is the only top-level item).
QTreeWidgetItem* At(CPXtreeView* tree, std::initializer_list<std::string> path) {
    if (tree->topLevelItemCount() != 1) return nullptr;
    QTreeWidgetItem* item = tree->topLevelItem(0);
    for (const auto& p : path) item = ChildItem(item, p);
    return item;
}

bool ListHas(CPXlistView* list, const std::string& part) {
    for (int i = 0; i < list->LineCount(); ++i)
        if (list->Line(i).find(part) != std::string::npos) return true;
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Stop(const std::string& name) { std::ofstream(Dir() + "/stop-" + name) << "stop\n"; }

bool Stored(const char* name, uint32_t* out = nullptr) {
    orvek::KeyStore store(Dir() + "/keys");
    auto v = store.get_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", name);
    if (!v) return false;
    if (out != nullptr) *out = *v;
    return true;
}

/// Message boxes of one test: answered from `script`, recorded.
struct Boxes {
    std::string script, record;
    explicit Boxes(const std::string& test, const std::string& rules) {
        script = Dir() + "/" + test + ".script";
        record = Dir() + "/" + test + ".boxes";
        std::ofstream(script) << rules;
        std::filesystem::remove(record);
        setenv(orvek::settings::kMsgBoxScript, script.c_str(), 1);
        setenv(orvek::settings::kMsgBoxRecord, record.c_str(), 1);
    }
    void Rules(const std::string& rules) const { std::ofstream(script) << rules; }
    std::string Recorded() const { return ReadFile(record); }
    ~Boxes() {
        unsetenv(orvek::settings::kMsgBoxScript);
        unsetenv(orvek::settings::kMsgBoxRecord);
    }
};

void ClearWindowSettings() {
    orvek::KeyStore store(Dir() + "/keys");
    for (const char* n : {"x", "y", "width", "height", "Tree", "Messages"})
        (void)store.delete_value(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", n);
}

TEST(WindowE2eTest, TreeListCommandsPictureAndCloseConfirmationFollowTheBroker) {
    ClearWindowSettings();
    Boxes boxes("tree", "There are 2 local clients=>IDCANCEL\nThere is 1 local client=>IDCANCEL\n");
    CPXApp app;
    ASSERT_EQ(app.Start(-1, false), BrokerRuntime::StartResult::Started);
    CMainFrame* frame = app.Frame();
    CPXtreeView* tree = frame->Tree();
    CPXlistView* list = frame->List();
    bool closed = false;
    frame->OnClosed([&] { closed = true; });
    // No tray on the offscreen platform: the window shows; the tray's tip is kept all the same.
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle().toStdString(), "PXgui");
    EXPECT_TRUE(frame->Tray().Added());
    EXPECT_EQ(frame->Tray().Tip(), "Orvek Postex");
    ASSERT_TRUE(Pump([&] { return ListHas(list, "PX IO Thread started"); }));

    Child view("client", {{"WIN_NAME", "VIEW"}, {"WIN_SUBSCRIBE", "1"}});
    ASSERT_EQ(view.ReadLine(), "R");
    Child nav("client", {{"WIN_NAME", "NAV"}, {"WIN_PUBLISH", "5"}});
    ASSERT_EQ(nav.ReadLine(), "R");

    // The tree: host, applications, clients with Info, Publications and Subscriptions.
    ASSERT_TRUE(Pump([&] {
        return At(tree, {"VIEW", "1", "Subscriptions"}) != nullptr &&
               At(tree, {"VIEW", "1", "Subscriptions"})->childCount() == 1;
    }));
    const std::string host = Text(tree->topLevelItem(0));
    ASSERT_FALSE(host.empty());
    QTreeWidgetItem* navClient = At(tree, {"NAV", "1"});
    ASSERT_NE(navClient, nullptr);
    ASSERT_EQ(navClient->childCount(), 3);
    EXPECT_EQ(Text(navClient->child(0)), "Info");
    EXPECT_EQ(Text(navClient->child(1)), "Publications");
    EXPECT_EQ(Text(navClient->child(2)), "Subscriptions");
    QTreeWidgetItem* pubs = navClient->child(1);
    ASSERT_EQ(pubs->childCount(), 2);
    EXPECT_EQ(Text(pubs->child(0)), "PRX~Pos");  // sorted
    EXPECT_EQ(Text(pubs->child(1)), "PRX~Raw");
    QTreeWidgetItem* sub = At(tree, {"VIEW", "1", "Subscriptions"})->child(0);
    const std::string subText = Text(sub);
    EXPECT_NE(subText.find("PRX~Pos:0x7:0"), std::string::npos) << subText;
    // The broker's own client shows its statistics too.
    ASSERT_NE(At(tree, {"PX", "1", "Info"}), nullptr);
    EXPECT_EQ(At(tree, {"PX", "1", "Info"})->childCount(), 3);

    // Statistics texts from the IO thread's snapshot.
    frame->Refresh();
    ASSERT_TRUE(Pump([&] { return Text(navClient->child(0)->child(0)) == "ReceivedFrom: 5"; }));
    EXPECT_EQ(Text(navClient->child(0)->child(1)), "SendTo: 0");
    EXPECT_EQ(Text(navClient->child(0)->child(2)), "SendErrors: 0");
    EXPECT_EQ(Text(pubs->child(0)->child(0)), "ReceivedFrom: 5");
    EXPECT_EQ(Text(sub->child(0)), "SendTo: 5");
    QTreeWidgetItem* viewInfo = At(tree, {"VIEW", "1", "Info"});
    EXPECT_EQ(Text(viewInfo->child(1)), "SendTo: 5");

    // The log lines.
    EXPECT_TRUE(ListHas(list, "Register of local client: " + host + ":NAV:1"));
    EXPECT_TRUE(ListHas(list, "Register of local client: " + host + ":VIEW:1"));

    // The pop-up menu: none over hosts and applications; Format only for publications.
    EXPECT_FALSE(tree->PopupFor(tree->topLevelItem(0)).opens);
    EXPECT_FALSE(tree->PopupFor(At(tree, {"NAV"})).opens);
    auto popSub = tree->PopupFor(sub);
    EXPECT_TRUE(popSub.opens);
    EXPECT_FALSE(popSub.format);
    EXPECT_TRUE(popSub.matches);
    auto popClient = tree->PopupFor(navClient->child(0));  // "Info" carries the client
    EXPECT_TRUE(popClient.opens);
    EXPECT_FALSE(popClient.matches);
    EXPECT_TRUE(tree->PopupFor(pubs->child(0)).format);

    window::InfoDialog* info = tree->Info();
    auto shown = [&](const std::string& title) {
        return info->isVisible() && info->windowTitle().toStdString() == title;
    };

    // With the mouse, through the window system: the right button's press opens the menu over a
    // client, the menu stays open when the button is released, and a click on Info runs Info.
    {
        tree->scrollToItem(navClient);
        const QPoint at = tree->viewport()->mapTo(frame, tree->visualItemRect(navClient).center());
        QWindow* window = frame->windowHandle();
        ASSERT_NE(window, nullptr);
        QStringList items;
        bool openAfterRelease = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            for (QAction* a : menu->actions()) items << a->text();
            QTest::mouseRelease(window, Qt::RightButton, {}, at);
            QApplication::processEvents();
            openAfterRelease = QApplication::activePopupWidget() == menu;
            for (QAction* a : menu->actions()) {
                if (a->text() == "&Info" && menu->windowHandle() != nullptr)
                    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(a).center());
            }
            if (QApplication::activePopupWidget() == menu) menu->close();
        });
        QTest::mousePress(window, Qt::RightButton, {}, at);
        EXPECT_EQ(items, (QStringList{"&Format", "&Matches", "&Trace", "&Info", "&Reset"}));
        EXPECT_TRUE(openAfterRelease) << "the menu stays open once the right button is up";
        EXPECT_EQ(tree->currentItem(), navClient) << "the item under the mouse is selected";
        ASSERT_TRUE(Pump([&] { return shown("Info") && !info->Lines().empty(); }));
        EXPECT_EQ(info->Lines()[0], "ReceivedFrom: 5");
        info->hide();
    }
    tree->RunCommand(CPXtreeView::Command::Format, CPXtreeView::RecordOf(pubs->child(0)));
    ASSERT_TRUE(Pump([&] { return shown("PRX~Pos - Version: 1.02.03"); }));
    EXPECT_EQ(info->Lines(), (std::vector<std::string>{"DOUBLE    Time    ; Gps", "SCHAR     Text[32]"}));
    tree->RunCommand(CPXtreeView::Command::Format, CPXtreeView::RecordOf(pubs->child(1)));
    ASSERT_TRUE(Pump([&] { return shown("PRX~Raw"); }));
    EXPECT_EQ(info->Lines(), std::vector<std::string>{"No Message Format Description"});
    tree->RunCommand(CPXtreeView::Command::Matches, CPXtreeView::RecordOf(pubs->child(0)));
    ASSERT_TRUE(Pump([&] { return shown("Matches"); }));
    ASSERT_EQ(info->Lines().size(), 1u);
    EXPECT_EQ(info->Lines()[0].rfind(host + ":VIEW:1,", 0), 0u) << info->Lines()[0];
    tree->RunCommand(CPXtreeView::Command::Info, CPXtreeView::RecordOf(navClient));
    ASSERT_TRUE(Pump([&] { return shown("Info") && !info->Lines().empty(); }));
    EXPECT_EQ(info->Lines()[0], "ReceivedFrom: 5");
    EXPECT_EQ(info->Lines()[1], "SendErrors: 0");
    EXPECT_EQ(info->Lines()[2], "SendTo: 0");
    EXPECT_EQ(info->Lines()[3].rfind("Characters in Input Buffer: ", 0), 0u);
    auto has = [&](const std::string& line) {
        auto l = info->Lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    };
    EXPECT_TRUE(has("Receive Statistics"));
    // Reset: the client's statistics start again (an empty block is not listed); its counters stay.
    info->hide();
    tree->RunCommand(CPXtreeView::Command::Reset, CPXtreeView::RecordOf(navClient));
    tree->RunCommand(CPXtreeView::Command::Info, CPXtreeView::RecordOf(navClient));
    ASSERT_TRUE(Pump([&] { return shown("Info"); }));
    EXPECT_FALSE(has("Receive Statistics"));
    EXPECT_EQ(info->Lines()[0], "ReceivedFrom: 5");
    // Reset All Statistics reaches the publications too.
    info->hide();
    tree->RunCommand(CPXtreeView::Command::Info, CPXtreeView::RecordOf(pubs->child(0)));
    ASSERT_TRUE(Pump([&] { return shown("Info"); }));
    EXPECT_TRUE(has("Statistics"));
    info->hide();
    frame->ResetAllStatistics();
    tree->RunCommand(CPXtreeView::Command::Info, CPXtreeView::RecordOf(pubs->child(0)));
    ASSERT_TRUE(Pump([&] { return shown("Info"); }));
    EXPECT_EQ(info->Lines(), std::vector<std::string>{"NMessages: 5"});
    info->hide();

    // Double click on "Publications": the client is traced, its own item in bold; again: off.
    tree->ToggleTrace(pubs);
    ASSERT_TRUE(Pump([&] { return navClient->font(0).bold(); }));
    EXPECT_FALSE(pubs->font(0).bold());
    EXPECT_TRUE(tree->PopupFor(navClient).traceChecked);
    tree->ToggleTrace(navClient);
    ASSERT_TRUE(Pump([&] { return !navClient->font(0).bold(); }));

    // A picture of the window with its clients, for a person to look at.
    frame->resize(960, 520);
    frame->Splitter()->setSizes({360, 600});
    tree->expandAll();
    tree->scrollToItem(sub);
    list->scrollToBottom();
    Pump([] { return false; }, 200);
    const char* bin = std::getenv("ORVEK_TEST_BINARY");
    if (bin != nullptr) {
        auto png = std::filesystem::path(bin).parent_path().parent_path() / "px_window_e2e.png";
        EXPECT_TRUE(frame->grab().save(QString::fromStdString(png.string()), "PNG")) << png;
    }

    // Closing with two clients asks in the plural; Cancel keeps the window as it was.
    const QRect before = frame->geometry();
    frame->RequestClose();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry(), before);
    EXPECT_NE(boxes.Recorded().find("PXgui|There are 2 local clients connected\\nAre you really, really sure, "
                                    "that you want to quit PX?"),
              std::string::npos)
        << boxes.Recorded();

    // A client goes: its application leaves the tree; one left: the singular question.
    Stop("VIEW");
    EXPECT_EQ(view.Wait(), 0);
    ASSERT_TRUE(Pump([&] { return At(tree, {"VIEW"}) == nullptr; }));
    EXPECT_TRUE(Pump([&] { return ListHas(list, "Unregister of local client: " + host + ":VIEW:1"); }));
    frame->RequestClose();
    EXPECT_FALSE(closed);
    EXPECT_NE(boxes.Recorded().find("PXgui|There is 1 local client connected\\n"), std::string::npos);

    // The last client goes: the broker closes its window without asking, storing its state.
    const std::string recordedBefore = boxes.Recorded();
    const int asked = static_cast<int>(std::count(recordedBefore.begin(), recordedBefore.end(), '\n'));
    ClearWindowSettings();
    Stop("NAV");
    EXPECT_EQ(nav.Wait(), 0);
    ASSERT_TRUE(Pump([&] { return closed; }));
    const std::string recorded = boxes.Recorded();
    EXPECT_EQ(static_cast<int>(std::count(recorded.begin(), recorded.end(), '\n')), asked);
    uint32_t w = 0, t = 0, m = 0;
    EXPECT_TRUE(Stored("x"));
    EXPECT_TRUE(Stored("y"));
    EXPECT_TRUE(Stored("width", &w));
    EXPECT_TRUE(Stored("height"));
    EXPECT_EQ(w, static_cast<uint32_t>(frame->width()));
    EXPECT_TRUE(Stored("Tree", &t));
    EXPECT_TRUE(Stored("Messages", &m));
    EXPECT_GT(t, 0u);
    EXPECT_GT(m, 0u);
    app.Shutdown();
    EXPECT_FALSE(BrokerRunning());
}

TEST(WindowE2eTest, StartedHiddenTheWindowWaitsForShowAndExitAsksWhileAClientRemains) {
    Boxes boxes("hidden", "There is 1 local client=>IDCANCEL\n");
    CPXApp app;
    ASSERT_EQ(app.Start(-1, true), BrokerRuntime::StartResult::Started);
    CMainFrame* frame = app.Frame();
    bool closed = false;
    frame->OnClosed([&] { closed = true; });
    Pump([] { return false; }, 100);
    EXPECT_FALSE(frame->isVisible());
    Child c("client", {{"WIN_NAME", "SHOWER"}, {"WIN_COMMANDS", "3,2,3,1"}});
    EXPECT_EQ(c.ReadLine(), "C 3 1");
    EXPECT_EQ(c.ReadLine(), "C 2 1");
    EXPECT_EQ(c.ReadLine(), "C 3 1");
    EXPECT_EQ(c.ReadLine(), "C 1 1");
    EXPECT_EQ(c.ReadLine(), "R");
    // SHOW, HIDE, SHOW: shown; EXIT with the asking client connected: the question, Cancel.
    ASSERT_TRUE(Pump([&] { return boxes.Recorded().find("There is 1 local client connected") != std::string::npos; }));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(closed);
    Stop("SHOWER");
    EXPECT_EQ(c.Wait(), 0);
    ASSERT_TRUE(Pump([&] { return closed; }));
    app.Shutdown();
}

TEST(WindowE2eTest, SecondBrokerIsRefusedWithTheStopMessage) {
    Boxes boxes("second", "IDOK\n");
    CPXApp first;
    ASSERT_EQ(first.Start(-1, true), BrokerRuntime::StartResult::Started);
    {
        CPXApp second;
        EXPECT_EQ(second.Start(-1, true), BrokerRuntime::StartResult::AlreadyRunning);
    }
    EXPECT_EQ(boxes.Recorded(), "PXgui|This postman doesn't ring twice\n");
    first.Shutdown();
    EXPECT_FALSE(BrokerRunning());
}

TEST(WindowE2eTest, ProgramStartedByAClientRunsHiddenWithItsWindowAndClosesWithItsLastClient) {
    ClearWindowSettings();
    const int stopped = LogCount("Postex stopped");
    Boxes boxes("program", "There is 1 local client=>IDCANCEL\n");
    // The client starts the broker program (hidden); EXIT asks, Cancel keeps it running.
    Child c("client", {{"WIN_NAME", "STARTER"}, {"WIN_COMMANDS", "1"}});
    EXPECT_EQ(c.ReadLine(), "C 1 1");
    EXPECT_EQ(c.ReadLine(), "R");
    EXPECT_TRUE(WaitFor(
        [&] { return boxes.Recorded().find("PXgui|There is 1 local client connected") != std::string::npos; }, 15000))
        << boxes.Recorded();
    EXPECT_EQ(OurBrokers().size(), 1u);
    Stop("STARTER");
    EXPECT_EQ(c.Wait(), 0);
    ExpectNoBrokerLeft(15000);
    // The window's closing procedure ran in the program: its state is stored.
    EXPECT_TRUE(Stored("width"));
    EXPECT_TRUE(Stored("Messages"));
    EXPECT_EQ(LogCount("Postex stopped"), stopped + 1);
}

TEST(WindowListTest, KeepsTheLast1025LinesWidensItsColumnAndShowsDetails) {
    CPXlistView list;
    list.resize(400, 300);
    const int start = list.columnWidth(0);
    EXPECT_EQ(start, 100);
    for (int i = 0; i < 1100; ++i) list.AddLine(i % 7 == 0 ? 5 : 2, "line " + std::to_string(i));
    EXPECT_EQ(list.LineCount(), 1025);
    EXPECT_EQ(list.Line(0), "line 75");
    EXPECT_EQ(list.Line(1024), "line 1099");
    EXPECT_EQ(list.headerItem()->text(0).toStdString(), "Information");
    const std::string wide(2000, 'w');
    list.AddLine(1, wide);
    EXPECT_GE(list.columnWidth(0), list.fontMetrics().horizontalAdvance(QString::fromStdString(wide)) + 20);
    const int widened = list.columnWidth(0);
    list.AddLine(2, "short");
    EXPECT_EQ(list.columnWidth(0), widened);  // never narrows
    // Nothing selected: no Details.
    list.ShowSelected();
    EXPECT_FALSE(list.Details()->isVisible());
    list.setCurrentItem(list.topLevelItem(list.LineCount() - 2));
    list.ShowSelected();
    EXPECT_TRUE(list.Details()->isVisible());
    EXPECT_EQ(list.Details()->windowTitle().toStdString(), "Details");
    EXPECT_EQ(list.Details()->Text(), std::string(1023, 'w'));
}

TEST(WindowFrameTest, PaneWidthsAndPlaceComeFromTheKeyStore) {
    orvek::KeyStore store(Dir() + "/keys");
    const char* key = "SOFTWARE\\Orvek\\PX";
    ClearWindowSettings();
    (void)store.set_dword(orvek::KeySection::Machine, key, "Tree", 0);
    (void)store.set_dword(orvek::KeySection::Machine, key, "Messages", 0);
    (void)store.set_dword(orvek::KeySection::Machine, key, "x", 10);
    (void)store.set_dword(orvek::KeySection::Machine, key, "y", 20);
    (void)store.set_dword(orvek::KeySection::Machine, key, "width", 1000);  // no height: the default place
    {
        CMainFrame frame(window::Services{}, false);
        auto p = frame.Panes();
        EXPECT_EQ(p.width[0], 200);
        EXPECT_EQ(p.width[1], 600);
        EXPECT_NE(frame.width(), 1000);
        // Without the network the mode commands are greyed and local mode is checked.
        auto m = frame.Menus();
        EXPECT_FALSE(m.localEnabled);
        EXPECT_TRUE(m.localChecked);
        EXPECT_FALSE(m.noRemoteEnabled);
        EXPECT_FALSE(m.updateEnabled);
        EXPECT_TRUE(m.treeChecked);
        EXPECT_TRUE(m.messagesChecked);
    }
    {
        // With the network, local mode can be switched; in local mode the remote commands stay greyed.
        CMainFrame frame(window::Services{}, true);
        auto m = frame.Menus();
        EXPECT_TRUE(m.localEnabled);
        EXPECT_TRUE(m.localChecked);
        EXPECT_FALSE(m.noRemoteEnabled);
        EXPECT_FALSE(m.updateEnabled);
    }
    (void)store.set_dword(orvek::KeySection::Machine, key, "height", 500);
    (void)store.set_dword(orvek::KeySection::Machine, key, "Tree", 260);
    (void)store.set_dword(orvek::KeySection::Machine, key, "Messages", 640);
    CMainFrame frame(window::Services{}, false);
    EXPECT_EQ(frame.width(), 1000);
    EXPECT_EQ(frame.height(), 500);
    frame.show();
    Pump([] { return false; }, 100);
    auto before = frame.Panes();
    ASSERT_GT(before.width[0], 0);
    // Hiding the tree and showing it again gives back its width; the widths are stored each time.
    frame.TogglePane(0);
    Pump([] { return false; }, 50);
    EXPECT_EQ(frame.Panes().width[0], 0);
    EXPECT_FALSE(frame.Menus().treeChecked);
    uint32_t stored = 99;
    EXPECT_TRUE(Stored("Tree", &stored));
    EXPECT_EQ(stored, 0u);
    // Hiding the only visible pane shows the other one instead.
    frame.TogglePane(1);
    Pump([] { return false; }, 50);
    EXPECT_GT(frame.Panes().width[0], 0);
    EXPECT_EQ(frame.Panes().width[1], 0);
    frame.TogglePane(1);
    Pump([] { return false; }, 50);
    EXPECT_GT(frame.Panes().width[0], 0);
    EXPECT_GT(frame.Panes().width[1], 0);
    // About PXgui shows the program's product version.
    window::AboutDialog about(&frame);
    EXPECT_EQ(about.ShownVersion().rfind("PXgui Version ", 0), 0u);
    EXPECT_EQ(about.ShownVersion(), window::AboutDialog::VersionText());
    EXPECT_FALSE(about.ShownTexts().empty());
    if (const char* bin = std::getenv("ORVEK_TEST_BINARY")) {
        auto png = std::filesystem::path(bin).parent_path().parent_path() / "px_window_about.png";
        about.adjustSize();
        EXPECT_TRUE(about.grab().save(QString::fromStdString(png.string()), "PNG"));
    }
    // The caption's close button does not end the program (without a tray it minimises).
    EXPECT_FALSE(frame.close());
    EXPECT_FALSE(frame.ClosedDown());
}

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) {
    px::e2e::RunRoleIfChild();
    // Widget tests run offscreen (also while the test list is read); brokers they start inherit it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new px::e2e::Environment);
    return RUN_ALL_TESTS();
}
