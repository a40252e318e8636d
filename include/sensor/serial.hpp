// CSerial: one serial port as the sensor library, the sonar head link and the host use it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial_port.hpp"
#include "sensor/export.hpp"

namespace orvek::framework {
class CArchive;
}
using orvek::framework::CArchive;

/// One serial port of the PC. Port numbers are zero-based ("COM n+1"); the device
/// behind a number comes from the platform's serial map (ORVEK_SERIAL_MAP), so a test
/// or the demo can put a pseudo-terminal there. Lines are raw 8N1 without flow control.
///
/// Time-outs are total: with a time-out of t ms, `Read` waits until the buffer is full
/// or t ms have passed; with 0 it returns at once with what has arrived.
class SENSOR_API CSerial {
public:
    CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    /// Nothing is archived: a port's settings belong to its owner's configuration.
    virtual void Serialize(CArchive& ar);
    /// Opens with port -1 and second argument 1 (which fails: no port has number -1).
    virtual int Init();
    virtual ~CSerial();

    // Members read and written directly by callers, in this order.
    int m_bOpen = 0;         ///< nonzero while the port is open
    int m_nPort = -1;        ///< number of the port last opened (zero-based)
    int m_nBaudRate = 9600;  ///< baud rate of the next Open; 0 means 9600

    /// Opens port `port` at `m_nBaudRate`; the second argument is not used. Nonzero = open.
    /// A port that is open is closed first.
    int Open(int port, int unused = 0);
    /// Closes the port; harmless on a closed port.
    void Close();
    /// Writes all `length` bytes; nonzero = written.
    int Write(const uint8_t* data, unsigned length);
    /// Reads at most `size` bytes: the count read, 0 when nothing arrived, below 0 on failure.
    int Read(uint8_t* buffer, unsigned size);
    /// Received bytes waiting (0 on a closed port).
    int RXCount();
    /// Drops the received bytes waiting.
    void ClearInput();
    /// Read time-out in milliseconds (0: return at once with what has arrived).
    void SetTimeout(int milliseconds);
    [[nodiscard]] int GetTimeout() const { return m_nTimeout; }

    // Further members.
    int m_nTimeout = 0;
    orvek::platform::SerialPort m_port;

    /// Text about the port's trouble: "COM3 (/dev/ttyS2): no such device" after a failed
    /// Open, Read or Write; empty while all is well. Callers append it to their own
    /// messages and may empty it once they have reported it.
    std::string m_strPortText;

private:
    void fail(const char* what);
};
