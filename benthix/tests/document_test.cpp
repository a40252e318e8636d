// The sensor document file, the document's commands, and the view handing its events to the sensor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "benthix/benthix_app.hpp"
#include "benthix/benthix_doc.hpp"
#include "benthix/view_input.hpp"
#include "benthix_view.hpp"
#include "test_support.hpp"

namespace {

using namespace benthix;

// Qt keeps referring to argc and argv for as long as the application exists, so they are static
// like the application itself. Later calls return the same object.
QApplication& qt() {
    static int argc = 1;
    static char name[] = "benthix_document_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);  // lives to the end of the process
    return *app;
}

/// A sensor that writes down every call the host makes.
class RecordingSensor : public CSensor {
public:
    // The pointer is read as a zero-terminated string, here the configuration text such as
    // "cfg,1".
    int SetAddressId(void* c) override {
        calls.push_back(std::string("SetAddressId ") + static_cast<const char*>(c));
        return 1;
    }
    // The call is recorded even when the start fails. It succeeds only with a view and with
    // startOk set.
    int StartSensor(QWidget* view, QWidget*) override {
        calls.push_back("StartSensor");
        return view && startOk ? 1 : 0;
    }
    // The comma operator records the call and then returns 1. Several methods below use the same
    // form.
    int EndSensor(QWidget*) override { return calls.push_back("EndSensor"), 1; }
    int ShowControlPanel(int show) override {
        // Remembers the requested state, which IsControlPanelVisible reports back. That is what
        // lets the control panel command work as a toggle.
        return panel = show, calls.push_back("ShowControlPanel " + std::to_string(show)), 1;
    }
    int IsControlPanelVisible() override { return panel; }
    int Activate(QWidget*, int a) override { return calls.push_back("Activate " + std::to_string(a)), 1; }
    void OnPaint(QWidget*) override { calls.push_back("OnPaint"); }
    void OnEditCopy(QWidget*) override { calls.push_back("OnEditCopy"); }
    void OnLButtonDown(QWidget*, unsigned f, CPoint p) override { mouse("OnLButtonDown", f, p); }
    void OnLButtonUp(QWidget*, unsigned f, CPoint p) override { mouse("OnLButtonUp", f, p); }
    void OnLButtonDblClk(QWidget*, unsigned f, CPoint p) override { mouse("OnLButtonDblClk", f, p); }
    void OnRButtonDown(QWidget*, unsigned f, CPoint p) override { mouse("OnRButtonDown", f, p); }
    void OnRButtonUp(QWidget*, unsigned f, CPoint p) override { mouse("OnRButtonUp", f, p); }
    // Moves are only counted and leave no entry in calls, so they have to be checked separately.
    void OnMouseMove(QWidget*, unsigned, CPoint) override { ++moves; }
    // Only the key code and the Ctrl flag are recorded, so "OnVk 51 1" is Ctrl+3. The other two
    // arguments are not checked.
    void OnVk(QWidget*, int key, int ctrl, int, int) override {
        calls.push_back("OnVk " + std::to_string(key) + " " + std::to_string(ctrl));
    }
    void SetStatusBarRef(QWidget* bar) override { calls.push_back(bar ? "SetStatusBarRef" : "SetStatusBarRef null"); }
    void OnFileLoadImage(QWidget*) override { calls.push_back("OnFileLoadImage"); }
    void OnFileSaveImage(QWidget*) override { calls.push_back("OnFileSaveImage"); }
    void OnPrintImage(QWidget*, QPainter* p) override { calls.push_back(p ? "OnPrintImage page" : "OnPrintImage 0"); }
    int OnSetCursor(QWidget*, unsigned hit) override {
        return calls.push_back("OnSetCursor " + std::to_string(hit)), 1;
    }
    void SetBorderColour(COLORREF c) override { border = c; }
    int VCRStatus() override { return vcr; }
    void VCRPlay() override { calls.push_back("VCRPlay"); }
    // The sensor's own part of the document is this one 32-bit value. Storing and loading must
    // stay symmetrical, or a reopened file would not give the same block.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) ar << block;
        else ar >> block;
    }
    // Gives entries such as "OnLButtonDown 1 10,20": method, flags, then the point.
    void mouse(const char* what, unsigned f, CPoint p) {
        calls.push_back(std::string(what) + " " + std::to_string(f) + " " + std::to_string(p.x) + "," +
                        std::to_string(p.y));
    }
    std::vector<std::string> calls;
    int panel = 0;
    int vcr = 0;
    int moves = 0;
    bool startOk = true;
    COLORREF border = 0;
    uint32_t block = 0;
};

// The sensors alive at the moment, newest last, so made().back() is the one created most recently.
// The list does not own them: alloc_rec adds and free_rec removes.
std::vector<RecordingSensor*>& made() {
    static std::vector<RecordingSensor*> v;
    return v;
}
// Allocation function of the REC library. What it hands out must go back through free_rec, which
// keeps the list and the heap in step.
int alloc_rec(void*, CSensor** out) {
    auto* s = new RecordingSensor;
    made().push_back(s);
    *out = s;
    return 1;
}
void free_rec(CSensor* s) {
    // Taken off the list before the delete, so made() never holds a dangling pointer.
    made().erase(std::remove(made().begin(), made().end(), s), made().end());
    delete s;
}

// Frame without a window. Both bars start visible, and the counters show which requests the
// document made.
struct FakeFrame : DocumentFrame {
    bool status = true, tool = true;
    int layouts = 0, timers = 0, redraws = 0;
    bool StatusBarVisible() const override { return status; }
    bool ToolBarVisible() const override { return tool; }
    void ShowStatusBar(bool s) override { status = s; }
    void ShowToolBar(bool s) override { tool = s; }
    void RecalcLayout() override { ++layouts; }
    bool StartIoTimer() override { return ++timers, true; }
    QWidget* FrameWindow() const override { return nullptr; }
    void Redraw(QWidget*) override { ++redraws; }
    // Acts as a user who always confirms the same colour, RGB(1, 2, 3).
    bool ChooseColour(COLORREF, COLORREF& c) override { return c = RGB(1, 2, 3), true; }
};

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt();
        auto lib = std::make_unique<CSensorLib>();
        lib->m_strName = "REC";
        // A library entry built by hand: the two function pointers take the place of a loaded
        // plug-in, so no shared library is needed. Documents find it in the map under the key
        // "REC".
        lib->m_pAllocClass = alloc_rec;
        lib->m_pFreeClass = free_rec;
        app.m_mapLibs["REC"] = std::move(lib);
        app.SetIniPath(ini.path);
        path = std::string(BX_BUILD_DIR) + "/" + bxtest::unique_name("doc") + ".bx";
    }
    void TearDown() override { std::remove(path.c_str()); }
    static std::string bytes_of(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // Reads the file byte for byte up to its end. Binary mode keeps zero bytes and line ends
        // as they are.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // document opens it. Earlier contents are replaced.
    void write(const std::string& b) const { std::ofstream(path, std::ios::binary) << b; }

    // Must stay ahead of the view member: a QWidget needs an existing QApplication, and members
    // are constructed before SetUp runs.
    QApplication& qtApp = qt();
    bxtest::MessageRecord boxes;
    bxtest::IniFile ini{"[Sonar]\nBorderColour=255\n"};
    CBenthixApp app;
    FakeFrame frame;
    QWidget view;
    std::string path;
};

TEST_F(DocumentTest, SavedFileHasTheVersion3HeaderAndReopensTheSame) {
    {
        // The inner scope ends both documents before the checks that follow, which expect no open
        // sensor and an empty list.
        CBenthixDoc doc(app, frame);
        doc.AddView(&view);
        ASSERT_EQ(doc.CreateSensor(0, "REC", "cfg,1"), 1);
        EXPECT_EQ(app.m_nOpenSensors, 1);
        EXPECT_EQ(made().back()->calls.front(), "SetAddressId cfg,1");
        made().back()->block = 0xA1B2C3D4;
        // Hidden before saving, so that the two bars are stored with different values and could
        // not be swapped unnoticed.
        frame.tool = false;
        // A later document of the same library has a configuration of its own; this one keeps "cfg,1".
        CBenthixDoc other(app, frame);
        other.AddView(&view);
        ASSERT_EQ(other.CreateSensor(0, "REC", "cfg,2"), 1);
        ASSERT_TRUE(doc.OnSaveDocument(path));
    }
    EXPECT_EQ(app.m_nOpenSensors, 0);
    EXPECT_TRUE(made().empty());  // freed through the library's FreeClass
    // The length, 30 bytes, is given because the text holds zero bytes and would otherwise end at
    // the first one. A string is stored as a length byte and its characters, and numbers have
    // their low byte first, so 0xA1B2C3D4 ends the file as D4 C3 B2 A1. "\x05" is a literal of its
    // own, since the c of "cfg" would be read as another hex digit. After the configuration come
    // the status bar, 1, and the tool bar, 0.
    const std::string expected(
        "\x03\0\0\0"
        "\0\0\0\0"
        "\x05"
        "cfg,1"
        "\x01\0\0\0"
        "\0\0\0\0"
        "\x03"
        "REC"
        "\xD4\xC3\xB2\xA1",
        4 + 4 + 6 + 4 + 4 + 4 + 4);
    EXPECT_EQ(bytes_of(path), expected);

    // Both bars are set opposite to the saved state, so opening the file has to change each of
    // them.
    frame.tool = true;
    frame.status = false;
    CBenthixDoc again(app, frame);
    again.AddView(&view);
    ASSERT_TRUE(again.OnOpenDocument(path));
    ASSERT_EQ(made().size(), 1u);
    // The configuration has to reach the sensor before it is started.
    EXPECT_EQ(made().back()->calls[0], "SetAddressId cfg,1");
    EXPECT_EQ(made().back()->calls[1], "StartSensor");
    EXPECT_EQ(made().back()->block, 0xA1B2C3D4u);
    EXPECT_EQ(made().back()->border, 255u);  // [Sonar] BorderColour
    EXPECT_EQ(app.m_clrBackground, 255u);
    EXPECT_TRUE(frame.status);
    EXPECT_FALSE(frame.tool);
    EXPECT_EQ(again.Library()->m_strConfig, "cfg,1");
    EXPECT_TRUE(boxes.lines().empty());
}

TEST_F(DocumentTest, OlderVersionsAreReadAndOthersRefused) {
    // Version 2: bars and library, no configuration; version 1: the library only.
    write(
        std::string("\x02\0\0\0"
                    "\0\0\0\0"
                    "\x01\0\0\0"
                    "\x03"
                    "REC"
                    "\x07\0\0\0",
                    4 + 4 + 4 + 4 + 4));
    {
        CBenthixDoc doc(app, frame);
        doc.AddView(&view);
        ASSERT_TRUE(doc.OnOpenDocument(path));
        // The two numbers after the version are the status bar, 0, and the tool bar, 1.
        EXPECT_FALSE(frame.status);
        EXPECT_TRUE(frame.tool);
        EXPECT_EQ(made().back()->block, 7u);
    }
    // Version 1 goes straight from the version to the library name, so the file has 4 + 4 + 4 = 12
    // bytes.
    write(
        std::string("\x01\0\0\0"
                    "\x03"
                    "REC"
                    "\x09\0\0\0",
                    12));
    {
        CBenthixDoc doc(app, frame);
        doc.AddView(&view);
        ASSERT_TRUE(doc.OnOpenDocument(path));
        EXPECT_EQ(made().back()->block, 9u);
    }
    EXPECT_TRUE(boxes.lines().empty());

    // The message is kept without the "Benthix|" title, which is added in the comparison.
    struct Case {
        std::string bytes;
        std::string message;
    };
    // In order: a version above the known ones, version 0, a version 3 file that breaks off in the
    // middle of the number after the version, and a library name that is not in the map.
    const std::vector<Case> cases = {
        {std::string("\x04\0\0\0"
                     "\x03"
                     "REC",
                     8),
         "Invalid or unsupported file version. Cannot read configuration."},
        {std::string("\0\0\0\0", 4), "Invalid or unsupported file version. Cannot read configuration."},
        {std::string("\x03\0\0\0"
                     "\0\0",
                     6),
         "Failed to load settings from '" + path + "'."},
        {std::string("\x01\0\0\0"
                     "\x05"
                     "NOLIB",
                     10),
         "Failed to initialise sensor library."},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the comparison also proves that exactly one message appeared.
        boxes.clear();
        write(c.bytes);
        CBenthixDoc doc(app, frame);
        doc.AddView(&view);
        EXPECT_FALSE(doc.OnOpenDocument(path)) << c.message;
        EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"Benthix|" + c.message}));
        // The count of open sensors must agree with the document even after a failed load. The
        // previous round's document is already gone here.
        EXPECT_EQ(app.m_nOpenSensors, doc.Sensor() ? 1 : 0);
    }
    // A sensor that cannot start with the view: the sensor block stays unread.
    boxes.clear();
    write(
        std::string("\x01\0\0\0"
                    "\x03"
                    "REC"
                    "\x09\0\0\0",
                    12));
    // No AddView this time, so there is no view to start the sensor with. The bytes are those of
    // the version 1 file that loaded above, which leaves the missing view as the only cause of
    // failure.
    CBenthixDoc none(app, frame);
    EXPECT_FALSE(none.OnOpenDocument(path));
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"Benthix|Failed to intialise sensor interface."}));
}

TEST_F(DocumentTest, CommandsReachTheSensorAndMarkItsState) {
    CBenthixDoc doc(app, frame);
    doc.AddView(&view);
    // State queries and commands must also work before a sensor exists.
    EXPECT_FALSE(doc.GetCommandState(ID_VCR_PLAY).checked);
    doc.OnCommand(ID_VCR_PLAY);  // no sensor: nothing
    ASSERT_EQ(doc.CreateSensor(0, "REC", ""), 1);
    // The document frees the sensor, so this reference is good only while doc lives.
    RecordingSensor& s = *made().back();
    // The same command shows the panel when it is hidden and hides it when it is shown.
    doc.OnCommand(ID_CONTROL_PANEL);
    EXPECT_EQ(s.panel, 1);
    EXPECT_TRUE(doc.GetCommandState(ID_CONTROL_PANEL).checked);
    doc.OnCommand(ID_CONTROL_PANEL);
    EXPECT_EQ(s.panel, 0);
    doc.OnCommand(ID_VCR_PLAY);
    EXPECT_EQ(s.calls.back(), "VCRPlay");
    // The sensor's VCRStatus decides the marks: with 6 eject is checked and pause disabled, with 5
    // pause is both checked and enabled.
    s.vcr = 6;
    EXPECT_FALSE(doc.GetCommandState(ID_VCR_PAUSE).enabled);
    EXPECT_TRUE(doc.GetCommandState(ID_VCR_EJECT).checked);
    s.vcr = 5;
    EXPECT_TRUE(doc.GetCommandState(ID_VCR_PAUSE).checked);
    EXPECT_TRUE(doc.GetCommandState(ID_VCR_PAUSE).enabled);
    // The colour picked in the frame goes to the sensor and to the application, and the views are
    // redrawn.
    doc.OnCommand(ID_BACKGROUND_COLOUR);
    EXPECT_EQ(s.border, RGB(1, 2, 3));
    EXPECT_EQ(app.m_clrBackground, RGB(1, 2, 3));
    EXPECT_GT(frame.redraws, 0);
}

TEST_F(DocumentTest, TheViewHandsItsEventsToTheSensor) {
    CBenthixDoc doc(app, frame);
    // Declared after the document it refers to, so it is destroyed first.
    CBenthixView v(doc);
    v.resize(200, 100);
    ASSERT_EQ(doc.CreateSensor(0, "REC", ""), 1);
    RecordingSensor& s = *made().back();
    // Drops the calls made while the sensor was created, so the expected list starts with
    // StartSensor.
    s.calls.clear();
    ASSERT_TRUE(v.OnInitialUpdate());
    // b is the button that changed and held the buttons down afterwards, which is why a release
    // passes NoButton. sendEvent delivers at once, so the event can live on the stack.
    auto send_mouse = [&](QEvent::Type t, Qt::MouseButton b, Qt::MouseButtons held, QPointF at) {
        QMouseEvent e(t, at, v.mapToGlobal(at), b, held, Qt::NoModifier);
        QApplication::sendEvent(&v, &e);
    };
    send_mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {10, 20});
    send_mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {11, 21});
    send_mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {5, 6});
    send_mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, {5, 6});
    send_mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {7, 8});
    auto key = [&](int k, Qt::KeyboardModifiers m) {
        QKeyEvent e(QEvent::KeyPress, k, m);
        QApplication::sendEvent(&v, &e);
    };
    key(Qt::Key_3, Qt::NoModifier);
    key(Qt::Key_3, Qt::ControlModifier);
    key(Qt::Key_F7, Qt::NoModifier);
    key(Qt::Key_A, Qt::ShiftModifier);
    key(Qt::Key_Up, Qt::ControlModifier);
    // Ctrl+C arrives as OnEditCopy and not as OnVk, unlike Ctrl+3 above.
    key(Qt::Key_C, Qt::ControlModifier);
    v.OnFileSaveImage();
    v.OnFileLoadImage();
    v.OnPrint(nullptr);
    v.OnActivateView(true, &view);
    (void)v.grab();
    // The whole sequence is compared, so an extra, missing or reordered call fails. The mouse
    // flags are 1 for left and 2 for right, and the release has 0. The move shows up only as
    // OnSetCursor here and in the moves counter. Shift+A gives "OnVk 65 0", as Shift does not set
    // the Ctrl flag.
    const std::vector<std::string> expected = {
        "StartSensor",
        "OnLButtonDown 1 10,20",
        "OnLButtonUp 0 11,21",
        "OnRButtonDown 2 5,6",
        "OnVk 122 0",  // the middle button is F11
        "OnSetCursor 1",
        "OnVk 51 0",
        "OnVk 51 1",
        "OnVk 118 0",
        "OnVk 65 0",
        "OnVk 38 1",
        "OnEditCopy",
        "OnFileSaveImage",
        "OnFileLoadImage",
        "OnPrintImage 0",
        "SetStatusBarRef",
        "Activate 1",
        "OnPaint",
    };
    EXPECT_EQ(s.calls, expected);
    EXPECT_EQ(s.moves, 1);
    s.calls.clear();
    // Detaching must end the sensor's work with this view, and do so exactly once.
    v.Detach();
    EXPECT_EQ(s.calls, (std::vector<std::string>{"EndSensor"}));
}

TEST(KeyCommands, TableGivesCommandsAndKeys) {
    struct Case {
        int vk;
        bool ctrl, shift;
        int command, key, flag;
    };
    // Each row is the key code, Ctrl and Shift, then the expected command, key and Ctrl flag.
    // VK_F1 + 5 is F6. S stands twice because Shift selects another command: 32844 with it, 32858
    // without.
    const Case cases[] = {
        {'1', false, false, 32775, '1', 0},        {'9', true, false, 32804, '9', 1},
        {VK_F1, false, false, 32822, VK_F1, 0},    {VK_F1 + 5, false, false, 32789, VK_F1 + 5, 0},
        {VK_F12, false, false, 32795, VK_F12, 0},  {VK_F12, true, false, 32834, VK_F12, 1},
        {VK_DOWN, true, false, 32837, VK_DOWN, 1}, {'S', false, true, 32844, 'S', 0},
        {'S', false, false, 32858, 'S', 0},        {'Z', false, false, 32863, 'Z', 0},
    };
    for (const auto& c : cases) {
        const auto k = key_command(c.vk, c.ctrl, c.shift);
        // The result is dereferenced below, so a missing entry has to end the test here.
        ASSERT_TRUE(k.has_value()) << c.vk;
        EXPECT_EQ(k->command, c.command) << c.vk;
        EXPECT_EQ(k->key, c.key);
        EXPECT_EQ(k->ctrl, c.flag);
    }
    EXPECT_FALSE(key_command('C', true, false));    // copy
    EXPECT_FALSE(key_command('H', false, true));    // only plain H
    EXPECT_FALSE(key_command(VK_F1, false, true));  // context help
    // Left without Ctrl has no entry, although Ctrl+Down does.
    EXPECT_FALSE(key_command(VK_LEFT, false, false));
}

TEST(KeyboardMouse, ClicksStepsAndDiagonals) {
    KeyboardMouse m;
    auto a = m.KeyDown(VK_END);
    EXPECT_EQ(a.button, KeyboardMouse::Button::LeftDown);
    EXPECT_EQ(m.KeyUp(VK_END).button, KeyboardMouse::Button::LeftUp);
    // Holding Left: one pixel a repeat for nine repeats, five afterwards.
    std::vector<int> steps;
    // Twelve presses without a release count as one held key: the first nine move by 1 and the
    // last three by 5, always to the left.
    for (int i = 0; i < 12; ++i) steps.push_back(m.KeyDown(VK_LEFT).dx);
    EXPECT_EQ(steps, (std::vector<int>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -5, -5, -5}));
    // The release ends the run, so the next Left moves by 1 again and not by 5.
    m.KeyUp(VK_LEFT);
    m.KeyDown(VK_UP);
    a = m.KeyDown(VK_LEFT);  // Up still the last key: up and left
    EXPECT_EQ(a.dx, -1);
    EXPECT_EQ(a.dy, -1);
    // A key that the keyboard mouse does not use is reported as not handled.
    EXPECT_FALSE(m.KeyDown('Q').handled);
    EXPECT_EQ(m.KeyDown(VK_INSERT).button, KeyboardMouse::Button::RightDown);
    EXPECT_EQ(m.KeyDown(VK_END).button, KeyboardMouse::Button::LeftDown);
    // Pressed again with no KeyUp in between, End turns from a press into a double click, and a
    // third press gives no button event.
    EXPECT_EQ(m.KeyDown(VK_END).button, KeyboardMouse::Button::LeftDoubleClick);
    EXPECT_EQ(m.KeyDown(VK_END).button, KeyboardMouse::Button::None);
}

}  // namespace
