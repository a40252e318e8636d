// The floating annotation and information panels: placement, anchoring, following, values and records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/archive.hpp"
#include "framework/property_sheet.hpp"
#include "sensor/annot_dlg.hpp"
#include "sensor/info_dlg.hpp"

#if defined(SENSOR_TEST_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

using namespace orvek::sensor;
using orvek::framework::CArchive;
using orvek::framework::MemoryDevice;

namespace {

class Panels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "panels_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        view.setGeometry(100, 100, 400, 300);
        const std::string tag =
            std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        record = ::testing::TempDir() + "msgbox_" + tag + ".txt";
        std::remove(record.c_str());
        setenv("ORVEK_MSGBOX_RECORD", record.c_str(), 1);
        setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
    }
    void TearDown() override { std::remove(record.c_str()); }
    std::string boxes() const {
        std::ifstream f(record);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    QWidget view;
    std::string record;
};

TEST(PanelGeometry, AnchorCornerAndFollow) {
    const PanelRect parent{0, 0, 400, 300};
    EXPECT_EQ(AnchorCorner({10, 10, 50, 30}, parent), kCornerTopLeft);
    EXPECT_EQ(AnchorCorner({350, 10, 390, 30}, parent), kCornerTopRight);
    EXPECT_EQ(AnchorCorner({10, 250, 50, 270}, parent), kCornerBottomLeft);
    EXPECT_EQ(AnchorCorner({350, 250, 390, 270}, parent), kCornerBottomRight);
    // A centre exactly on the vertical centre line counts as right.
    EXPECT_EQ(AnchorCorner({180, 10, 220, 30}, parent), kCornerTopRight);
    const PanelRect wider{0, 0, 450, 300};
    EXPECT_EQ(FollowParent({350, 10, 390, 30}, parent, wider, kCornerTopRight), (PanelRect{400, 10, 440, 30}));
    EXPECT_EQ(FollowParent({350, 250, 390, 270}, parent, wider, kCornerBottomRight).left, 400);
    EXPECT_EQ(FollowParent({10, 10, 50, 30}, parent, wider, kCornerTopLeft).left, 10);
    EXPECT_EQ(FollowParent({10, 250, 50, 270}, parent, wider, kCornerBottomLeft).left, 10);
}

#if defined(SENSOR_TEST_XCB)
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

// Returns once the window manager has handled everything this program asked of the X server so
// far (the maps and unmaps of the panels among it): it answers a frame-extents request for a window
// made now only after them. Without a window manager that answers, after 5 s.
void wm_barrier(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t extents = intern(c, "_NET_FRAME_EXTENTS");
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = probe;
    ev.type = intern(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    for (int i = 0; i < 500; ++i) {
        bool answered = false;
        if (auto* r =
                xcb_get_property_reply(c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr)) {
            answered = xcb_get_property_value_length(r) == 16;
            std::free(r);
        }
        if (answered) break;
        usleep(10000);
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
}
#endif

// The window-manager state of a shown window on X11, once the window manager has handled its
// showing: its _NET_WM_STATE atoms by name and its WM_TRANSIENT_FOR window (empty and 0 on other
// platforms).
struct WmState {
    std::vector<std::string> states;
    unsigned long transientFor = 0;
};
WmState wm_state(QWidget* w) {
    WmState out;
#if defined(SENSOR_TEST_XCB)
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return out;
    xcb_connection_t* c = x11->connection();
    auto atom = [c](const char* name) { return intern(c, name); };
    wm_barrier(c);
    const auto win = static_cast<xcb_window_t>(w->winId());
    if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, win, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                                         nullptr)) {
        const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) {
            auto* n = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a[i]), nullptr);
            if (n)
                out.states.emplace_back(xcb_get_atom_name_name(n),
                                        static_cast<size_t>(xcb_get_atom_name_name_length(n)));
            std::free(n);
        }
        std::free(r);
    }
    if (auto* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, win, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr)) {
        if (xcb_get_property_value_length(r) == 4)
            out.transientFor = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        std::free(r);
    }
#else
    (void)w;
#endif
    return out;
}

// A panel belongs to its view's main window: transient for it (on X11 also without a task-bar or
// pager entry of its own), on the screen only while its view is. A document's view hidden behind
// another document (as tabbed documents are) takes its panels with it, and brings back the ones its
// owner still wants shown; one hidden by its owner meanwhile stays hidden.
TEST_F(Panels, APanelIsOwnedByItsMainWindowAndShownOnlyWithItsView) {
    QWidget main;
    main.setGeometry(50, 50, 600, 400);
    auto* documents = new QStackedWidget(&main);
    documents->setGeometry(0, 0, 600, 400);
    auto* first = new QWidget;
    auto* second = new QWidget;
    documents->addWidget(first);
    documents->addWidget(second);
    main.show();
    CInfoDlg readout(first);
    CAnnotDlg adjuster(first, CAnnotDlg::kValue, nullptr);
    readout.show();
    adjuster.show();
    for (QWidget* p : {static_cast<QWidget*>(&readout), static_cast<QWidget*>(&adjuster)}) {
        EXPECT_TRUE(p->isVisible());
        ASSERT_NE(p->windowHandle(), nullptr);
        EXPECT_EQ(p->windowHandle()->transientParent(), main.windowHandle());
        const WmState wm = wm_state(p);
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            EXPECT_EQ(wm.transientFor, static_cast<unsigned long>(main.winId()));
            for (const char* s : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
                EXPECT_NE(std::find(wm.states.begin(), wm.states.end(), s), wm.states.end()) << s;
        }
    }
    documents->setCurrentWidget(second);  // the first document goes behind the second
    EXPECT_FALSE(readout.isVisible());
    EXPECT_FALSE(adjuster.isVisible());
    EXPECT_TRUE(readout.IsWanted());
    adjuster.hide();  // its owner closes it while the view is hidden
    documents->setCurrentWidget(first);
    EXPECT_TRUE(readout.isVisible());
    EXPECT_FALSE(adjuster.isVisible());
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {  // shown again: still off the task bar
        const WmState wm = wm_state(&readout);
        EXPECT_NE(std::find(wm.states.begin(), wm.states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), wm.states.end());
    }
    // A panel made while its view is hidden waits for the view.
    documents->setCurrentWidget(second);
    CInfoDlg later(first);
    later.show();
    EXPECT_FALSE(later.isVisible());
    documents->setCurrentWidget(first);
    EXPECT_TRUE(later.isVisible());
}

TEST_F(Panels, AnnotationPlacementStacksBelowLivePanels) {
    auto first = std::make_unique<CAnnotDlg>(&view, CAnnotDlg::kValue, nullptr);
    const PanelRect a = first->OwnRect();
    EXPECT_EQ(a.right, 500);
    EXPECT_EQ(a.top, 100);
    EXPECT_EQ(first->AnchorCornerValue(), kCornerTopRight);
    EXPECT_EQ(first->TimerId(), 63);
    auto second = std::make_unique<CAnnotDlg>(&view, CAnnotDlg::kEdit, nullptr);
    const PanelRect b = second->OwnRect();
    EXPECT_EQ(b.left, a.left);
    EXPECT_EQ(b.top, a.bottom);
    EXPECT_EQ(b.width(), a.width());
    first.reset();
    CAnnotDlg third(&view, CAnnotDlg::kEdit, nullptr);
    EXPECT_EQ(third.OwnRect().top, b.bottom);
    ASSERT_EQ(CAnnotDlg::LivePanels().size(), 2u);
}

TEST_F(Panels, WideningTheViewMovesRightAnchoredPanels) {
    CAnnotDlg right(&view, CAnnotDlg::kValue, nullptr);
    CInfoDlg left(&view);
    EXPECT_EQ(left.TimerId(), 64);
    EXPECT_EQ(left.OwnRect().left, 100);
    EXPECT_EQ(left.AnchorCornerValue(), kCornerTopLeft);
    const int before = right.OwnRect().left;
    view.resize(450, 300);
    right.OnTimer();
    left.OnTimer();
    EXPECT_EQ(right.OwnRect().left, before + 50);
    EXPECT_EQ(left.OwnRect().left, 100);
}

TEST_F(Panels, RecordRoundTripAndVersions) {
    CAnnotDlg panel(&view, CAnnotDlg::kValue, nullptr);
    panel.move(150, 350);
    panel.Anchor();
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        panel.Serialize(ar);
    }
    ASSERT_EQ(out.data().size(), 32u);
    uint32_t head[2];
    std::memcpy(head, out.data().data(), 8);
    EXPECT_EQ(head[0], 2u);
    EXPECT_EQ(head[1], kCornerBottomLeft);

    // Read into a panel elsewhere: it takes the stored place and corner.
    CAnnotDlg other(&view, CAnnotDlg::kValue, nullptr);
    MemoryDevice in(out.data());
    CArchive ld(in, CArchive::load);
    other.Serialize(ld);
    EXPECT_EQ(other.OwnRect().left, 150);
    EXPECT_EQ(other.OwnRect().top, 350);
    EXPECT_EQ(other.AnchorCornerValue(), kCornerBottomLeft);

    // Version 1 moves the panel and keeps corner and parent rectangle.
    std::string v1(12, '\0');
    const int32_t v1words[3] = {1, 120, 130};
    std::memcpy(v1.data(), v1words, 12);
    const auto corner = other.AnchorCornerValue();
    const auto parent = other.ParentRect();
    MemoryDevice in1(v1);
    CArchive ld1(in1, CArchive::load);
    other.Serialize(ld1);
    EXPECT_EQ(other.OwnRect().left, 120);
    EXPECT_EQ(other.AnchorCornerValue(), corner);
    EXPECT_EQ(other.ParentRect(), parent);

    // Another version is refused with the panel's message and nothing moves.
    std::string v3(32, '\0');
    v3[0] = 3;
    MemoryDevice in3(v3);
    CArchive ld3(in3, CArchive::load);
    other.Serialize(ld3);
    EXPECT_EQ(other.OwnRect().left, 120);
    EXPECT_NE(boxes().find("Invalid or unsupported file version. Cannot read annotation configuration."),
              std::string::npos);

    CInfoDlg info(&view);
    MemoryDevice in3b(v3);
    CArchive ld3b(in3b, CArchive::load);
    info.Serialize(ld3b);
    EXPECT_NE(boxes().find("Invalid or unsupported file version. Cannot read SONAR marker configuration."),
              std::string::npos);

    // A place at the ends of 32 bits is kept where the panel's frame can still be measured.
    for (const int32_t far : {INT32_MAX, INT32_MIN}) {
        const int32_t words[3] = {1, far, far};
        std::memcpy(v1.data(), words, 12);
        MemoryDevice inFar(v1);
        CArchive ldFar(inFar, CArchive::load);
        other.Serialize(ldFar);
        const PanelRect r = other.OwnRect();
        EXPECT_EQ(r.width(), other.frameGeometry().width());
        EXPECT_EQ(r.left, far > 0 ? QWIDGETSIZE_MAX : -QWIDGETSIZE_MAX);
    }

    // A short version-2 record is the archive's end-of-file error.
    MemoryDevice shortIn(out.data().substr(0, 12));
    CArchive lds(shortIn, CArchive::load);
    EXPECT_THROW(other.Serialize(lds), orvek::framework::CArchiveException);
}

TEST_F(Panels, AnnotationValuesMirrorThePageControl) {
    QLineEdit mirrored;
    mirrored.setText("7");
    CAnnotDlg panel(&view, CAnnotDlg::kEdit, &mirrored);
    panel.UpdateLabel("Gain", "42");
    EXPECT_EQ(panel.Edit()->text(), "42");
    EXPECT_EQ(mirrored.text(), "7");  // an update does not write back
    panel.Edit()->setText("55");
    EXPECT_EQ(mirrored.text(), "55");
    panel.EnableSpin(0.0, 10.0, 0.5);
    panel.Edit()->setText("2");
    panel.OnRealSpin(1);
    EXPECT_EQ(panel.Edit()->text(), "2.500");
    EXPECT_EQ(mirrored.text(), "2.500");
    // The degree sign survives as Latin-1.
    panel.UpdateLabel("Head", std::string("90\xB0"));
    EXPECT_EQ(ToLatin1(panel.Edit()->text()), std::string("90\xB0"));

    QComboBox list;
    list.addItems({"Metres", "Feet"});
    int accepted = -1;
    QObject::connect(&list, &QComboBox::activated, [&](int i) { accepted = i; });
    CAnnotDlg lp(&view, CAnnotDlg::kList, &list);
    lp.AddComboString("Metres");
    lp.AddComboString("Feet");
    lp.UpdateLabel("Units", "Fe");
    EXPECT_EQ(lp.List()->currentIndex(), 1);
    EXPECT_EQ(accepted, -1);
    lp.OnListSelect();
    EXPECT_EQ(list.currentIndex(), 1);
    EXPECT_EQ(accepted, 1);

    QPushButton button;
    button.setCheckable(true);
    int clicks = 0;
    bool lastState = false;
    QObject::connect(&button, &QPushButton::clicked, [&](bool on) {
        ++clicks;
        lastState = on;
    });
    CAnnotDlg bp(&view, CAnnotDlg::kButton, &button);
    bp.EnableButton("On", "Off", 0);
    EXPECT_EQ(bp.Button()->text(), "Off");
    bp.Button()->click();
    EXPECT_EQ(bp.Button()->text(), "On");
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(lastState);
}

// A button mirrored on a page of a sheet: clicking the panel's button brings that page forward.
TEST_F(Panels, ButtonPanelMakesItsPageTheActiveOne) {
    orvek::framework::CPropertySheet sheet("Control Panel");
    auto* first = new orvek::framework::CPropertyPage("Surface");
    auto* second = new orvek::framework::CPropertyPage("Subsea");
    auto* button = new QPushButton(second);
    button->setCheckable(true);
    sheet.AddPage(first);
    sheet.AddPage(second);
    sheet.Run();
    ASSERT_EQ(sheet.GetActiveIndex(), 0);
    CAnnotDlg bp(&view, CAnnotDlg::kButton, button);
    bp.EnableButton("On", "Off", 0);
    bp.Button()->click();
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_TRUE(button->isChecked());
}

TEST_F(Panels, InformationValuesAreCutAtNineteen) {
    CInfoDlg info(&view);
    info.UpdateLabel("Range", 12.345, 0.001234, "m", "s", "%.1f%s", "%.3g%s");
    EXPECT_EQ(info.Title()->text(), "Range");
    EXPECT_EQ(info.Value1()->text(), "12.3m");
    EXPECT_EQ(info.Value2()->text(), "0.00123s");
    info.UpdateLabel("Big", 1.0e30, 0.0, "metres", "", "%.3f%s", "%.1f%s");
    EXPECT_EQ(info.Value1()->text().size(), 19);
    // A format that is not one number and one unit is not passed to the printer.
    info.UpdateLabel("Bad", 1.5, 2.0, "m", "m", "%s%s%n", "%.1f%s");
    EXPECT_EQ(info.Value1()->text(), "1.5m");
    info.UpdateLabel("Long", 1.5, 42L, "m", "p");
    EXPECT_EQ(info.Value2()->text(), "42p");
    // A value printed as zero has no minus sign.
    info.UpdateLabel("Zero", -0.0, -0.04, "m", "\xB0", "%.3g%s", "%.1f%s");
    EXPECT_EQ(info.Value1()->text(), "0m");
    EXPECT_EQ(info.Value2()->text(), QString::fromLatin1("0.0\xB0"));
}

// The template's dialog units fit the original's font; here each field is widened to its text in
// the font it is drawn in, and a panel at the view's right keeps its right edge as it widens.
TEST_F(Panels, ReadoutsAreSizedFromTheirTextInTheirFont) {
    auto fits = [](const QWidget* w, const QWidget* panel) {
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->metaObject()->className();
        EXPECT_TRUE(panel->rect().contains(w->geometry())) << w->metaObject()->className();
    };
    CInfoDlg info(&view);
    info.UpdateLabel("M12-M13:", 6.93, 144.3, "m", "\xB0", "%.3g%s", "%.1f%s");
    EXPECT_EQ(info.Value2()->text(), QString::fromUtf8("144.3\u00B0"));
    for (const QLabel* l : {info.Title(), info.Value1(), info.Value2()}) fits(l, &info);
    EXPECT_LT(info.Title()->geometry().right(), info.Value1()->geometry().left());
    EXPECT_LT(info.Value1()->geometry().right(), info.Value2()->geometry().left());

    QComboBox mirroredList;
    CAnnotDlg list(&view, CAnnotDlg::kList, &mirroredList);
    const int right = list.OwnRect().right;
    for (const char* text : {"Stop", "Sector", "Flyback", "Rotate"}) list.AddComboString(text);
    list.UpdateLabel("Scan Control:", "Rotate");
    fits(list.Label(), &list);
    fits(list.List(), &list);
    EXPECT_LT(list.Label()->geometry().right(), list.List()->geometry().left());
    EXPECT_EQ(list.OwnRect().right, right);

    QLineEdit mirroredEdit;
    CAnnotDlg edit(&view, CAnnotDlg::kEdit, &mirroredEdit);
    edit.UpdateLabel("Range(m):", "100");
    edit.EnableSpin(2, 100);
    fits(edit.Label(), &edit);
    EXPECT_GE(edit.Edit()->width(), TextWidth(edit.Edit(), "100"));
    // The spin's arrows lie beside the field, not under it.
    EXPECT_EQ(edit.IntSpin()->geometry().left(), edit.Edit()->geometry().left());
    EXPECT_GE(edit.IntSpin()->geometry().right() - edit.Edit()->geometry().right(), 8);
    EXPECT_TRUE(edit.rect().contains(edit.IntSpin()->geometry()));

    QPushButton mirroredButton;
    CAnnotDlg button(&view, CAnnotDlg::kButton, &mirroredButton);
    button.UpdateLabel("Direction:", "");
    button.EnableButton("Reverse", "Forward", 1);
    fits(button.Button(), &button);
    button.Button()->setText("Forward");
    EXPECT_GE(button.Button()->width(), button.Button()->sizeHint().width());
}

}  // namespace
