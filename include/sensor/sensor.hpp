// CSensor: the base class of every sensor plug-in, with the process-wide multi-drop bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sensor/export.hpp"
#include "sensor/serial.hpp"

class QWidget;
class QPainter;
namespace orvek::framework {
class CArchive;
}
using orvek::framework::CArchive;
class CDumpContext;
struct CRuntimeClass;

/// A point in a view's client area, in pixels.
struct CPoint {
    int x = 0;
    int y = 0;
};

/// A colour as 0x00BBGGRR.
using COLORREF = std::uint32_t;
[[nodiscard]] constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) noexcept {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}

/// Base of every sensor plug-in object. The host drives an object only through the
/// virtual operations below, whose order is the plug-ins' contract: the first five
/// stand where the framework's object base has its own. Every default body does
/// nothing and returns 0.
///
/// View handles are the host's view widgets; a printer handle is a painter on the page.
///
/// The static members are the one multi-drop bus of the process: its serial port, the
/// surface control unit settings, the identifiers found on the bus and the I/O trace.
/// They live in the sensor library only, which host and plug-ins link dynamically.
/// All of it runs on the host's window thread.
class SENSOR_API CSensor {
public:
    CSensor();
    CSensor(const CSensor&) = delete;
    CSensor& operator=(const CSensor&) = delete;

    // --- Object slots ---------------------------------------------------------
    [[nodiscard]] virtual CRuntimeClass* GetRuntimeClass() const;
    /// Ends the I/O trace when the last sensor object of the process goes.
    virtual ~CSensor();
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext& dc) const;

    // --- Sensor slots, in the order of the plug-in contract ---------------------
    /// The sensor configuration string (at most 255 characters), right after AllocClass.
    virtual int SetAddressId(void* configuration);
    /// One I/O or playback cycle; 1 when the sensor's ping cycle is complete.
    virtual int Process();
    /// A view was created; 0 = failure.
    virtual int StartSensor(QWidget* view, QWidget* mainFrame);
    virtual int EndSensor(QWidget* view);
    virtual int ShowControlPanel(int show);
    virtual int IsControlPanelVisible();
    virtual int Activate(QWidget* view, int activate);
    virtual void OnPaint(QWidget* view);
    virtual void OnEditCopy(QWidget* view);
    virtual void OnLButtonDown(QWidget* view, unsigned flags, CPoint point);
    virtual void OnLButtonUp(QWidget* view, unsigned flags, CPoint point);
    virtual void OnLButtonDblClk(QWidget* view, unsigned flags, CPoint point);
    virtual void OnRButtonDown(QWidget* view, unsigned flags, CPoint point);
    virtual void OnRButtonUp(QWidget* view, unsigned flags, CPoint point);
    virtual void OnRButtonDblClk(QWidget* view, unsigned flags, CPoint point);
    virtual void OnMouseMove(QWidget* view, unsigned flags, CPoint point);
    /// Menu and key commands as virtual-key codes.
    virtual void OnVk(QWidget* view, int virtualKey, int ctrl, int arg3, int arg4);
    virtual void SetStatusBarRef(QWidget* statusBar);
    virtual void OnFileLoadImage(QWidget* view);
    virtual void OnFileSaveImage(QWidget* view);
    virtual void OnPrintImage(QWidget* view, QPainter* printer);
    /// Nonzero when the sensor set the cursor.
    virtual int OnSetCursor(QWidget* view, unsigned hitTest);
    virtual int GetDC(QWidget* view, QPainter** out);
    virtual int ReleaseDC(QWidget* view, QPainter* dc);
    virtual void VCRStop();
    virtual void VCRPlay();
    virtual void VCRRecord();
    virtual void VCRFastForward();
    virtual void VCRRewind();
    virtual void VCRPause();
    virtual void VCREject();
    /// 0 stopped, 1 playing, 2 recording, 3 fast forward, 4 rewinding, 5 paused, 6 replay exited.
    virtual int VCRStatus();
    virtual void SetBorderColour(COLORREF colour);

    /// Shows the system's text of the calling thread's last error in a message box
    /// captioned "Error Message".
    void SysErrorMsg();

    /// Module handle of the plug-in library that made the object (set by its AllocClass).
    void* m_hModule = nullptr;

    // --- The multi-drop bus -------------------------------------------------------
    static int m_bMultiDrop;                             ///< the bus is in use
    static int m_iSCUType;                               ///< 0 none, 1 control unit, 2 telemetry and video unit
    static unsigned char m_M3A0Mode;                     ///< mode byte, first byte of the control-unit prefix
    static int m_bPingSync;                              ///< ping synchronisation between the bus sensors
    static std::vector<std::string> m_arrSensorIDs;      ///< identifiers found on the bus, ascending
    static std::vector<std::string> m_arrFreeSensorIDs;  ///< parallel: the identifier while free, "" in use
    static CSerial m_MultiDropSerial;                    ///< the port of the bus and of the control unit

    static int IsMultiDrop();
    /// 0 also closes the bus port when it is open.
    static void EnableMultiDrop(int on);
    static CSerial* MultiDropPort();
    /// Sleeps 30 ms and returns 1.
    static int MultiDropTimeout();
    static void SetSCUType(int type);
    static int GetSCUType();
    static void SetM3A0Mode(unsigned char mode);
    static unsigned char GetM3A0Mode();
    static void EnablePingSync(int on);
    static int PingSync();

    /// One trace line: time, address, 'O' (out nonzero) or 'I', length and the bytes.
    static void Log(int out, const unsigned char* data, int length, unsigned char address);
    /// Asks for a trace file (save-as prompt) and starts the trace; nothing when one is open.
    static void EnableTracing();
    /// A trace file is open.
    static int IsTracing();

    /// Writes a control-unit register frame; `channel` below 0 means no channel byte.
    static int SendControlCommand(unsigned char reg, int channel, unsigned char value);
    /// Polls every sensor ("" ) or the one with the 9-character identifier.
    static int PollSensors(const std::string& identifier);
    /// Reads the poll replies waiting into `identifiers`; 0 when nothing came or the read failed.
    static int GetPollReply(std::vector<std::string>& identifiers);
    /// Gives the sensor `identifier` the bus address `address`; 1 when anything came back within
    /// 250 ms (any bytes confirm it). The raw reply is copied to `reply` (at most *length bytes;
    /// *length becomes the count read).
    static int SetMultiDropAddress(const char* identifier, unsigned char address, unsigned char unused1,
                                   unsigned char unused2, unsigned char* reply, unsigned int* length);
    /// Puts the sensor at `address` into group `group`; 1 when anything came back within 250 ms.
    static int SetGroupAddress(unsigned char address, unsigned char group);

    static void AddSensorId(const std::string& identifier);
    /// 1 + the index of the identifier in m_arrSensorIDs, or 0 when absent.
    static unsigned char GetSensorAddress(const std::string& identifier);
    static void SensorInUse(const std::string& identifier);
    static void SensorFree(const std::string& identifier);
    static int IsSensorInUse(const std::string& identifier);
    static int NumSensorsInUse();

    /// Seconds since 1980-01-06 00:00 UTC: the time library's clock, or the PC clock
    /// when the library or its entry point is missing.
    static double TimeGetSeconds();
};

/// The three entry points of a plug-in library, found by name by the host.
extern "C" {
using PFN_AllocClass = int (*)(void* module, CSensor** out);
using PFN_FreeClass = void (*)(CSensor* sensor);
using PFN_GetFeatures = const char* (*)();
}
