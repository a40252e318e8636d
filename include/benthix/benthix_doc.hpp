// The sensor document: one open sensor interface, its file and its commands.
//
// Plain C++ over the host (CBenthixApp) and a DocumentFrame that stands for the
// main frame (bars, timer 101, the window handed to the sensor). Views are the
// host's view widgets, known here only as handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "benthix/benthix_app.hpp"
#include "benthix/sensor_instance.hpp"
#include "framework/archive.hpp"

namespace benthix {

/// Version of the sensor document file as written.
inline constexpr uint32_t kDocFileVersion = 3;
/// Background colour when the INI names none: red, green and blue 30.
inline constexpr int kDefaultBorderColour = 1973790;

/// Commands of the sensor document.
enum DocCommand : int {
    ID_CONTROL_PANEL = 32771,
    ID_VCR_STOP = 32813,
    ID_VCR_PLAY = 32816,
    ID_VCR_FAST_FORWARD = 32817,
    ID_VCR_REWIND = 32818,
    ID_VCR_RECORD = 32819,
    ID_VCR_PAUSE = 32820,
    ID_VCR_EJECT = 32861,
    ID_BACKGROUND_COLOUR = 32876,
};

/// What the document needs of the main frame.
class DocumentFrame {
public:
    virtual ~DocumentFrame();
    [[nodiscard]] virtual bool StatusBarVisible() const = 0;
    [[nodiscard]] virtual bool ToolBarVisible() const = 0;
    virtual void ShowStatusBar(bool show) = 0;
    virtual void ShowToolBar(bool show) = 0;
    virtual void RecalcLayout() = 0;
    /// Timer 101 at 0 ms (starting it again restarts it); false when it cannot be set.
    virtual bool StartIoTimer() = 0;
    /// The main frame window handed to StartSensor.
    [[nodiscard]] virtual QWidget* FrameWindow() const = 0;
    /// Redraws a view.
    virtual void Redraw(QWidget* view) = 0;
    /// The colour dialog (initial colour given); false when cancelled.
    virtual bool ChooseColour(COLORREF initial, COLORREF& chosen) = 0;
};

/// Mark and state of a document command.
struct CommandState {
    bool enabled = true;
    bool checked = false;
};

class CBenthixDoc {
public:
    CBenthixDoc(CBenthixApp& app, DocumentFrame& frame) : m_app(app), m_frame(frame) {}
    ~CBenthixDoc();
    CBenthixDoc(const CBenthixDoc&) = delete;
    CBenthixDoc& operator=(const CBenthixDoc&) = delete;

    /// 1 when the document holds a started-up sensor object.
    int CreateSensor(int multiDrop, const std::string& libName, const std::string& config);
    /// A new document: sensor chosen by the sensor dialog, started with the first view.
    bool OnNewDocument();
    /// Reads the file; true when the document holds a sensor object.
    bool OnOpenDocument(const std::string& path);
    /// Writes the file; false when it cannot be written.
    bool OnSaveDocument(const std::string& path);
    /// Stores or loads the document; loading returns false where the document is not opened.
    bool Serialize(CArchive& ar);

    void SetBorderColour(COLORREF colour);
    void OnCommand(int id);
    [[nodiscard]] CommandState GetCommandState(int id) const;

    /// Views attach in order; the first is the one the document starts the sensor with.
    void AddView(QWidget* view) { m_views.push_back(view); }
    void RemoveView(QWidget* view);
    [[nodiscard]] const std::vector<QWidget*>& Views() const { return m_views; }

    [[nodiscard]] CSensor* Sensor() const { return m_pSensor ? m_pSensor->Sensor() : nullptr; }
    [[nodiscard]] CSensorLib* Library() const { return m_pSensor ? m_pSensor->Library() : nullptr; }
    [[nodiscard]] SensorInstance* Instance() const { return m_pSensor.get(); }
    [[nodiscard]] CBenthixApp& App() const { return m_app; }
    [[nodiscard]] DocumentFrame& Frame() const { return m_frame; }

private:
    bool start_first_view();
    void redraw_all();
    CBenthixApp& m_app;
    DocumentFrame& m_frame;
    std::unique_ptr<SensorInstance> m_pSensor;
    std::vector<QWidget*> m_views;
};

}  // namespace benthix
