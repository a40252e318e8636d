// The "NAV" page: which broker sources give the reference position, the heading and the plough or
// target depth; the offset from the reference position to the sonar head; the geodesy the target
// positions use; and starting the navigation I/O program.
//
// The three source names and the offsets live in the sonar's target tracker: the page copies them
// in when it refreshes and writes the offsets back as they are typed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sonar/export.hpp"
#include "sonar_page.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace orvek::sonar {

/// What the page asks of the broker and the window system (tests put their own in its place).
class SONAR_API NavSystem {
public:
    virtual ~NavSystem();
    /// The broker's publication list into buffer (size including room for the end); non-zero for
    /// success, else 0 with the error number in *error.
    virtual int GetMessageList(char* buffer, uint32_t size, uint32_t* error);
    /// A top-level window with exactly this caption exists.
    virtual bool FindWindow(const std::string& caption);
    /// Restores the window when it is minimised and brings it to the top.
    virtual void RestoreAndRaise(const std::string& caption);
    /// Sets the window's caption.
    virtual void SetCaption(const std::string& caption, const std::string& newCaption);
    /// Removes the window's top-level menus after the first one (while they open submenus).
    virtual void TrimMenuToFirst(const std::string& caption);
    /// Starts the program and waits until it is ready for input (or a time-out); false when it
    /// could not be started.
    virtual bool StartProgram(const std::string& program);
    /// Waits with the wait cursor.
    virtual void Wait(int milliseconds);
};

/// The system in use (never null); nullptr puts the plug-in's own back.
SONAR_API NavSystem& nav_system();
SONAR_API void set_nav_system(NavSystem* system);

class SONAR_API CNavPage : public CSonarPage {
public:
    CNavPage();
    ~CNavPage() override;

    /// Fills the page from the current sonar (names and offsets from its tracker, the lists from
    /// the broker).
    void RefreshNav();
    /// Lists the broker's sources of the five navigation messages in the three lists.
    void FillInputLists();
    /// Hands the chosen sources to the sonar (the depth source only while "Depth Input:" is ticked).
    void ApplyNavInputs();
    /// Starts navlink, or brings its window up when it runs.
    void StartIOModule();
    void OnDefineGeodesy();
    /// A change in the offset edit 0 (X), 1 (Y) or 2 (Z).
    void OnOffsetChange(int axis);

    bool OnSetActive() override;

    // Fields bound to the controls.
    int m_nEditGuard = 0;
    std::string m_strPosition, m_strDepth, m_strGyro;
    double m_dOffsetX = 0.0, m_dOffsetY = 0.0, m_dOffsetZ = 0.0;
    int m_bDepthUsed = 0;

    QComboBox* PositionList() const { return m_pPosition; }
    QComboBox* DepthList() const { return m_pDepth; }
    QComboBox* GyroList() const { return m_pGyro; }
    QCheckBox* DepthCheck() const { return m_pDepthCheck; }
    QLineEdit* OffsetEdit(int axis) const { return m_pOffset[axis]; }
    QPushButton* GeodesyButton() const { return m_pGeodesy; }
    QPushButton* StartButton() const { return m_pStart; }

    /// The program and window captions of the navigation I/O module.
    static constexpr const char* kProgram = "navlink.exe";
    static constexpr const char* kCaption = "Benthix Navigation I/O";
    static constexpr const char* kOldCaption = "INPUT / OUTPUT CONTROL - ORVEK VELTRIX";
    static constexpr const char* kTimeCaption = "Time - Orvek Veltrix";
    static constexpr const char* kNewTimeCaption = "Benthix Time";

private:
    bool read_controls();
    void write_controls();

    QComboBox* m_pPosition = nullptr;
    QComboBox* m_pDepth = nullptr;
    QComboBox* m_pGyro = nullptr;
    QCheckBox* m_pDepthCheck = nullptr;
    QLineEdit* m_pOffset[3] = {nullptr, nullptr, nullptr};
    QPushButton* m_pGeodesy = nullptr;
    QPushButton* m_pStart = nullptr;
    int m_nUpdating = 0;
};

}  // namespace orvek::sonar
