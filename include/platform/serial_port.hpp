// Serial ports on termios: raw 8N1 lines, standard baud rates, reads bounded by a total time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/export.hpp"

namespace orvek::platform {

enum class SerialError : uint8_t {
    InvalidPort,       ///< negative port number or empty device path
    InvalidBaudRate,   ///< not one of the standard rates
    NotFound,          ///< no such device
    PermissionDenied,  ///< the user may not open the device
    Busy,              ///< device held by another program
    NotATerminal,      ///< the path is not a serial line or pseudo-terminal
    Io,                ///< the line failed (adapter unplugged, far side of a pty gone)
    TimedOut,          ///< a write could not be completed in time
    NotOpen,           ///< operation on a closed port
    Undefined,
};

/// Short text of an error, for the port texts that callers append to their messages.
ORVEK_PLATFORM_API const char* serial_error_text(SerialError e) noexcept;

/// One serial line, opened raw: no echo, no line editing, no flow control, no
/// translation of carriage returns, 8 data bits, no parity, one stop bit. Every byte
/// value passes unchanged. Move-only; the destructor closes the line.
///
/// Port numbers are zero-based: port n is "COM n+1". The device of a port comes from
/// the one map below; unlike Win32 there is no fixed COM name space.
class ORVEK_PLATFORM_API SerialPort {
public:
    /// Device path of port `port` (zero-based). The setting ORVEK_SERIAL_MAP
    /// ("COM1=/dev/pts/5;COM2=/dev/ttyUSB0", COM numbers one-based) wins; otherwise
    /// port n is /dev/ttyS<n>. Empty for a negative port.
    static std::string device_path(int port);

    /// Opens port `port` (zero-based) at `baudRate` (0 = 9600).
    [[nodiscard]] static Expected<SerialPort, SerialError> open(int port, int baudRate) noexcept;
    /// Opens the serial device at `path` at `baudRate` (0 = 9600).
    [[nodiscard]] static Expected<SerialPort, SerialError> open_path(const std::string& path, int baudRate) noexcept;

    SerialPort() noexcept = default;
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    [[nodiscard]] bool is_open() const noexcept { return m_fd >= 0; }
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    void close() noexcept;

    /// Reads at most `size` bytes. Waits until `size` bytes have arrived or
    /// `timeoutMs` milliseconds have passed, whichever is first (a total time-out);
    /// with 0 it returns at once with what has arrived. 0 bytes is not an error.
    [[nodiscard]] Expected<std::size_t, SerialError> read(uint8_t* buffer, std::size_t size, int timeoutMs) noexcept;
    /// Writes all `length` bytes, waiting at most `timeoutMs` for the line to take them.
    [[nodiscard]] Expected<void, SerialError> write(const uint8_t* data, std::size_t length,
                                                    int timeoutMs = 2000) noexcept;
    /// Number of received bytes waiting to be read.
    [[nodiscard]] Expected<std::size_t, SerialError> pending() const noexcept;
    /// Drops every received byte waiting to be read.
    [[nodiscard]] Expected<void, SerialError> clear_input() noexcept;

private:
    SerialPort(int fd, std::string path) noexcept : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    std::string m_path;
};

/// Parses one ORVEK_SERIAL_MAP text and returns the device of port `port` (zero-based),
/// or "" when the map does not name it. Entries are "COM<n>=<path>" separated by ';'.
ORVEK_PLATFORM_API std::string serial_map_lookup(std::string_view map, int port);

}  // namespace orvek::platform
