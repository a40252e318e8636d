// CSerial over the platform's termios serial port.
#include "sensor/serial.hpp"

#include <string>

using orvek::platform::SerialPort;

// Opens one serial port by its zero-based number and moves raw bytes through m_port. Open closes
// the former port first, and m_bOpen then gates each transfer. When the platform port refuses an
// open, read or write, the reason goes to m_strPortText, which the next successful Open clears; a
// failed transfer leaves the port open.
CSerial::CSerial() = default;
CSerial::~CSerial() { Close(); }

void CSerial::Serialize(CArchive&) {}

int CSerial::Init() { return Open(-1, 1); }

void CSerial::fail(const char* what) {
    // The port number counts from zero, so port 0 is reported as COM1.
    m_strPortText = "COM" + std::to_string(m_nPort + 1);
    const std::string device = SerialPort::device_path(m_nPort);
    if (!device.empty()) m_strPortText += " (" + device + ")";
    m_strPortText += ": ";
    m_strPortText += what;
}

int CSerial::Open(int port, int) {
    Close();
    m_nPort = port;
    auto opened = SerialPort::open(port, m_nBaudRate);
    if (!opened) {
        fail(orvek::platform::serial_error_text(opened.error()));
        return 0;
    }
    m_port = std::move(*opened);
    m_bOpen = 1;
    m_strPortText.clear();
    return 1;
}

void CSerial::Close() {
    m_port.close();
    m_bOpen = 0;
}

int CSerial::Write(const uint8_t* data, unsigned length) {
    if (!m_bOpen) return 0;
    if (length == 0) return 1;
    auto r = m_port.write(data, length);
    if (!r) {
        fail(orvek::platform::serial_error_text(r.error()));
        return 0;
    }
    return 1;
}

// Returns -1 when closed or failed, so 0 is a read that worked but brought no bytes.
int CSerial::Read(uint8_t* buffer, unsigned size) {
    if (!m_bOpen) return -1;
    auto r = m_port.read(buffer, size, m_nTimeout);
    if (!r) {
        fail(orvek::platform::serial_error_text(r.error()));
        return -1;
    }
    return static_cast<int>(*r);
}

int CSerial::RXCount() {
    if (!m_bOpen) return 0;
    auto r = m_port.pending();
    return r ? static_cast<int>(*r) : 0;
}

void CSerial::ClearInput() {
    if (m_bOpen) (void)m_port.clear_input();
}

void CSerial::SetTimeout(int milliseconds) { m_nTimeout = milliseconds < 0 ? 0 : milliseconds; }
