// The least windows of the plug-in host: the sensor options dialog, the detection progress and the main window with timer 101.
#pragma once

#include <QMainWindow>

#include <memory>
#include <vector>

#include "benthix/benthix_app.hpp"
#include "benthix/sensor_instance.hpp"
#include "framework/window_timer.hpp"
#include "sensor/ui_services.hpp"

class QProgressDialog;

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

private:
    CBenthixApp& m_app;
    QWidget* m_parent = nullptr;
    QProgressDialog* m_progress = nullptr;
};

/// The plug-ins' message boxes and prompts through the framework's message-box service.
class FrameworkSensorUi : public orvek::sensor::UiServices {
public:
    int message_box(const std::string& caption, const std::string& text, unsigned style) override;
    std::string save_file_name(const std::string& defaultExtension, const std::string& defaultName,
                               const std::string& filter) override;
};

/// The main window: one view per open sensor, and timer 101 that runs the I/O cycle.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(CBenthixApp& app);
    ~MainWindow() override;
    /// A new sensor document: selection, sensor object, its view; false when none was made.
    bool NewDocument(int multiDrop = 0, const std::string& libName = {}, const std::string& config = {});
    /// Frees every sensor object (before the application object goes).
    void CloseAll();
    [[nodiscard]] const DocumentList& Documents() const { return m_docs; }
    /// Period of timer 101 in force (-1 while it is not set).
    [[nodiscard]] int IoTimerPeriod() const { return m_timers.Period(kIoTimerId); }

private:
    void on_timer(int id);
    struct Doc {
        std::unique_ptr<SensorInstance> sensor;
        QWidget* view = nullptr;
    };
    CBenthixApp& m_app;
    DocumentList m_docs;
    std::vector<Doc> m_open;
    orvek::framework::WindowTimers m_timers;
};

}  // namespace benthix
