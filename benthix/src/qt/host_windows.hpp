// The least windows of the plug-in host: the sensor options dialog, the detection progress and the main window with timer 101.
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "benthix/benthix_app.hpp"
#include "benthix/app_shell.hpp"
#include "benthix/benthix_doc.hpp"
#include "benthix/sensor_instance.hpp"
#include "platform/window_table.hpp"
#include "framework/window_timer.hpp"
#include "sensor/ui_services.hpp"

class QMdiSubWindow;
class QMenu;
class QProgressDialog;
class QToolBar;

namespace benthix {

/// The host's dialogs in Qt.
class QtHostUi : public HostUi {
public:
    explicit QtHostUi(CBenthixApp& app) : m_app(app) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    bool RunSensorDialog(CSensorDlg& dialog) override;
    void BeginProgress(const std::string& title) override;
    bool PumpProgress(int position) override;
    void EndProgress() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    std::unique_ptr<HardwareDialog> CreateHardwareDialog() override;

private:
    CBenthixApp& m_app;
    QWidget* m_parent = nullptr;
    QProgressDialog* m_progress = nullptr;
};

/// The plug-ins' message boxes and prompts through the framework's message-box and file-prompt
/// services, the prompts over the main window once it is given.
class FrameworkSensorUi : public orvek::sensor::UiServices {
public:
    void SetParent(QWidget* parent) { m_parent = parent; }
    int message_box(const std::string& caption, const std::string& text, unsigned style) override;
    std::string save_file_name(const std::string& defaultExtension, const std::string& defaultName,
                               const std::string& filter) override;

private:
    QWidget* m_parent = nullptr;
};

/// The program's dialogs and prompts as it runs: the host's (sensor options, progress, hardware
/// setup) and the plug-ins' (message boxes, file prompts), installed for as long as this lives,
/// over the main window once it is given. The program and its desktop test share this wiring.
class ProgramUi {
public:
    explicit ProgramUi(CBenthixApp& app);
    ~ProgramUi();
    ProgramUi(const ProgramUi&) = delete;
    ProgramUi& operator=(const ProgramUi&) = delete;
    /// The window the dialogs and prompts belong to (null: none).
    void SetParent(QWidget* window);

private:
    CBenthixApp& m_app;
    FrameworkSensorUi m_sensorUi;
    QtHostUi m_ui;
};

class CBenthixView;
class CHardwareDlg;

/// The main frame: menus, toolbar, status bar, caption bar, one MDI child per sensor document, timer 101
/// that runs the I/O cycle, the recent-file list and the window messages of a second instance.
class MainWindow : public QMainWindow, public DocumentFrame {
public:
    explicit MainWindow(CBenthixApp& app);
    ~MainWindow() override;
    /// A new sensor document. Without a library name the sensor dialog chooses; false when none was made.
    bool NewDocument(int multiDrop = 0, const std::string& libName = {}, const std::string& config = {});
    /// Opens a sensor document file; false when no document was opened. The path is taken by value:
    /// opening changes the recent-file list, whose entries callers hand over.
    bool OpenDocument(std::string path);
    /// Saves the active document (or the one given) to a file; the document takes the file's name.
    bool SaveDocument(std::string path, CBenthixDoc* doc = nullptr);
    /// Frees every sensor object (before the application object goes).
    void CloseAll();
    [[nodiscard]] const DocumentList& Documents() const { return m_docs; }
    /// Period of timer 101 in force (-1 while it is not set).
    [[nodiscard]] int IoTimerPeriod() const { return m_timers.Period(kIoTimerId); }
    [[nodiscard]] CBenthixDoc* ActiveDocument() const;
    [[nodiscard]] CBenthixView* ActiveView() const;
    [[nodiscard]] CRecentFileList& RecentFiles() { return m_recent; }
    /// Registers the window as "BenthixClass" and listens for forwarded messages.
    bool RegisterMainWindow();
    /// Handles a main window message; returns the message number (the acknowledgment).
    int64_t OnWindowMessage(uint32_t message, uint64_t wparam, int64_t lparam);
    /// [Position] and [Window] of the INI file, applied to the window.
    void ApplyWindowSettings(const WindowSettings& settings);
    /// Runs a menu command by its id.
    void OnCommand(int id);
    [[nodiscard]] CHardwareDlg* HardwareDlg() const;
    /// Saves a picture of the main window (as shown, documents included) as a PNG file.
    bool SavePicture(const std::string& path);
    /// A picture of the window goes to this file when the window closes (before the documents do).
    void SetPictureFile(const std::string& path) { m_strPictureFile = path; }
    /// Called once the main frame has closed (the program ends then, whatever other windows remain).
    void SetOnClosed(std::function<void()> onClosed) { m_onClosed = std::move(onClosed); }
    /// The help file opened by a help command (32840, 32841, 32842), or "".
    [[nodiscard]] static std::string HelpFileOf(int command);

    // DocumentFrame
    [[nodiscard]] bool StatusBarVisible() const override;
    [[nodiscard]] bool ToolBarVisible() const override;
    void ShowStatusBar(bool show) override;
    void ShowToolBar(bool show) override;
    void RecalcLayout() override;
    bool StartIoTimer() override;
    [[nodiscard]] QWidget* FrameWindow() const override { return const_cast<MainWindow*>(this); }
    void Redraw(QWidget* view) override;
    bool ChooseColour(COLORREF initial, COLORREF& chosen) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    struct Doc {
        std::unique_ptr<CBenthixDoc> doc;
        CBenthixView* view = nullptr;
        QMdiSubWindow* frame = nullptr;
        std::string path;
    };
    bool add_view(Doc& d);
    /// A document made or opened: listed, titled, its view started and shown.
    void adopt(Doc&& d, const QString& title);
    void drop(Doc& d);
    /// The document frame becomes the active one: the views hear of it, the title follows.
    void activate(QMdiSubWindow* w);
    void on_timer(int id);
    void on_messages();
    void build_menus();
    void update_recent_menu();
    void update_marks();
    void update_title();
    void open_help(int command);
    void windows_dialog();
    void customize_dialog();
    CBenthixApp& m_app;
    DocumentList m_docs;
    std::vector<Doc> m_open;
    orvek::framework::WindowTimers m_timers;
    CRecentFileList m_recent;
    orvek::platform::WindowRegistration m_registration;
    QWidget* m_captionBar = nullptr;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_recentMenu = nullptr;
    QMdiSubWindow* m_active = nullptr;
    std::map<int, QAction*> m_actions;
    std::string m_strPictureFile;
    int m_nNewDocuments = 0;
    std::function<void()> m_onClosed;
    std::vector<QPointer<QWidget>> m_hiddenPopups;
};

/// The caption bar: a bitmap on the button face (green transparent). It keeps the bitmap's natural
/// size, and draws it at the bar's width whenever the bar is narrower than that.
class CResizableMFCCaptionBar : public QWidget {
public:
    explicit CResizableMFCCaptionBar(QWidget* parent = nullptr);
    [[nodiscard]] QSize DrawnSize() const { return m_drawn; }
    [[nodiscard]] QSize NaturalSize() const { return m_natural; }
    /// The size rule: the first change records the natural size; a width below it draws the
    /// bitmap at that width and its natural height; otherwise the drawn size stays.
    static QSize NextDrawnSize(QSize natural, QSize drawn, int newWidth);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QPixmap m_bitmap;
    QSize m_natural;
    QSize m_drawn;
    bool m_bSized = false;
};

}  // namespace benthix
