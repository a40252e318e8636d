// Serial ports on Linux termios: raw mode, baud rates, poll-bounded reads and writes.
#include "platform/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/settings.hpp"

namespace orvek::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Opens a serial line by port number or path, sets it to raw mode and moves bytes within a time
// limit. open() turns the number into a path and hands it to open_path(), whose SerialPort owns
// the descriptor; -1 marks a closed port, which reads, writes and queries report as NotOpen. The
// descriptor is non-blocking, so read() and write() try the call first and poll only when nothing
// moved, for the time left to a deadline fixed at entry. Failed system calls are turned into
// SerialError values here.
SerialError from_errno(int e) noexcept {
    switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return SerialError::NotFound;
    case EACCES:
    case EPERM: return SerialError::PermissionDenied;
    case EBUSY: return SerialError::Busy;
    case ENOTTY: return SerialError::NotATerminal;
    case EIO: return SerialError::Io;
    default: return SerialError::Undefined;
    }
}

// A rate of 0 selects 9600. Rates outside the table return false and leave `out` untouched.
bool speed_of(int baudRate, speed_t& out) noexcept {
    switch (baudRate) {
    case 0:
    case 9600: out = B9600; return true;
    case 1200: out = B1200; return true;
    case 2400: out = B2400; return true;
    case 4800: out = B4800; return true;
    case 19200: out = B19200; return true;
    case 38400: out = B38400; return true;
    case 57600: out = B57600; return true;
    case 115200: out = B115200; return true;
    case 230400: out = B230400; return true;
    case 460800: out = B460800; return true;
    case 921600: out = B921600; return true;
    default: return false;
    }
}

// Rounds down to whole milliseconds and stops at 0: with 0.6 ms left it returns 0, so a poll given
// this value does not block.
int remaining_ms(Clock::time_point deadline) noexcept {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ORVEK_PLATFORM_API const char* serial_error_text(SerialError e) noexcept {
    switch (e) {
    case SerialError::InvalidPort: return "invalid port";
    case SerialError::InvalidBaudRate: return "unsupported baud rate";
    case SerialError::NotFound: return "no such device";
    case SerialError::PermissionDenied: return "permission denied";
    case SerialError::Busy: return "device busy";
    case SerialError::NotATerminal: return "not a serial device";
    case SerialError::Io: return "line failed";
    case SerialError::TimedOut: return "write timed out";
    case SerialError::NotOpen: return "port not open";
    case SerialError::Undefined: break;
    }
    return "serial error";
}

// Finds a port in a list such as "COM1=/dev/ttyUSB0;COM5=/dev/ttyACM0". `port` counts from 0, so 4
// looks for COM5. The first matching entry wins, and an empty result means either no match or an
// entry with nothing after its '='.
ORVEK_PLATFORM_API std::string serial_map_lookup(std::string_view map, int port) {
    if (port < 0) return {};
    const std::string want = "COM" + std::to_string(port + 1);
    std::size_t pos = 0;
    while (pos <= map.size()) {
        std::size_t end = map.find(';', pos);
        if (end == std::string_view::npos) end = map.size();
        const std::string_view entry = map.substr(pos, end - pos);
        const std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos) {
            std::string key(entry.substr(0, eq));
            // "COM 5" and "com5" name the same port.
            std::string norm;
            for (char c : key) {
                if (c == ' ' || c == '\t') continue;
                norm.push_back(static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c));
            }
            // Only the key was normalised; the path is returned exactly as written, spaces
            // included.
            if (norm == want) return std::string(entry.substr(eq + 1));
        }
        // After the last entry `end` is map.size(), so this steps past it and ends the loop.
        pos = end + 1;
    }
    return {};
}

// A non-empty entry in the environment's map wins; otherwise the number is used as it stands, so
// port 4 is COM5 in the map but /dev/ttyS4 here.
std::string SerialPort::device_path(int port) {
    if (port < 0) return {};
    if (const char* map = std::getenv(settings::kSerialMap)) {
        std::string mapped = serial_map_lookup(map, port);
        if (!mapped.empty()) return mapped;
    }
    return "/dev/ttyS" + std::to_string(port);
}

Expected<SerialPort, SerialError> SerialPort::open(int port, int baudRate) noexcept {
    if (port < 0) return unexpected(SerialError::InvalidPort);
    // Building the path allocates and can throw, which would end the process if it left a noexcept
    // function.
    try {
        return open_path(device_path(port), baudRate);
    } catch (...) {
        return unexpected(SerialError::Undefined);
    }
}

Expected<SerialPort, SerialError> SerialPort::open_path(const std::string& path, int baudRate) noexcept {
    if (path.empty()) return unexpected(SerialError::InvalidPort);
    speed_t speed{};
    if (!speed_of(baudRate, speed)) return unexpected(SerialError::InvalidBaudRate);

    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a carrier and lets later reads and writes
        // return at once; O_NOCTTY keeps the line from becoming the controlling terminal.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unexpected(from_errno(errno));

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        // Saved first, because close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        return unexpected(e == ENOTTY || e == EINVAL ? SerialError::NotATerminal : from_errno(e));
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // With software flow control on, XON and XOFF bytes inside binary data would be taken as
    // control signals.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 an idle line reads 0 bytes at once, so read() cannot take 0 as the end of the
    // stream.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int e = errno;
        ::close(fd);
        return unexpected(from_errno(e));
    }
    ::tcflush(fd, TCIFLUSH);
    // If this throws, no object owns the descriptor yet, so the handler closes it.
    try {
        return SerialPort(fd, path);
    } catch (...) {
        ::close(fd);
        return unexpected(SerialError::Undefined);
    }
}

SerialPort::SerialPort(SerialPort&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    // The source gives up the descriptor, so its destructor does not close the one moved here.
    other.m_fd = -1;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);  // never retried: the descriptor is gone either way
        m_fd = -1;
    }
}

// Gathers bytes until the buffer is full or the deadline passes, and a short count is a success:
// if 10 are asked for and 4 arrive in time, it returns 4, and a silent line gives 0. With a
// timeout of 0 it still takes what is already waiting.
Expected<std::size_t, SerialError> SerialPort::read(uint8_t* buffer, std::size_t size, int timeoutMs) noexcept {
    if (m_fd < 0) return unexpected(SerialError::NotOpen);
    if (size == 0) return std::size_t{0};
    if (timeoutMs < 0) timeoutMs = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t got = 0;
    bool hungUp = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got == size) return got;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (got > 0) return got;  // report the bytes; the failure shows on the next read
            const SerialError e = from_errno(errno);
            return unexpected(e == SerialError::Undefined ? SerialError::Io : e);
        }
        // In raw mode an idle line reads 0 bytes; a line whose far side hung up does
        // too, which the poll below tells apart.
        if (hungUp) {
            // Bytes gathered before the hang-up are delivered first; a later call that finds
            // nothing reports Io.
            if (got > 0) return got;
            return unexpected(SerialError::Io);
        }
        const int wait = remaining_ms(deadline);
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            if (got > 0) return got;
            return unexpected(SerialError::Io);
        }
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP))) {
            // The far side may have left bytes queued, so reading goes on until a read brings
            // nothing, and only then does the call end.
            hungUp = true;
            continue;
        }
        // An interrupted poll goes round again instead, with its wait worked out anew from the
        // same deadline.
        if (r == 0 && remaining_ms(deadline) <= 0) return got;
    }
}

// Succeeds only when the system has accepted all the bytes. On an error some may already have gone
// out, and the count is not reported, so repeating the whole buffer can send them twice.
Expected<void, SerialError> SerialPort::write(const uint8_t* data, std::size_t length, int timeoutMs) noexcept {
    if (m_fd < 0) return unexpected(SerialError::NotOpen);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const SerialError e = from_errno(errno);
            return unexpected(e == SerialError::Undefined ? SerialError::Io : e);
        }
        const int wait = remaining_ms(deadline);
        if (wait <= 0) return unexpected(SerialError::TimedOut);
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return unexpected(SerialError::Io);
        // When POLLOUT is set as well, the next write is tried and reports its own error.
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(p.revents & POLLOUT))
            return unexpected(SerialError::Io);
    }
    return {};
}

Expected<std::size_t, SerialError> SerialPort::pending() const noexcept {
    if (m_fd < 0) return unexpected(SerialError::NotOpen);
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0) return unexpected(from_errno(errno));
    // A negative count would become a huge size_t, so it is reported as 0.
    return static_cast<std::size_t>(n < 0 ? 0 : n);
}

Expected<void, SerialError> SerialPort::clear_input() noexcept {
    if (m_fd < 0) return unexpected(SerialError::NotOpen);
    if (::tcflush(m_fd, TCIFLUSH) != 0) return unexpected(from_errno(errno));
    // A pseudo-terminal may still hold bytes in flight from the far side: drain them too.
    uint8_t sink[256];
    // The descriptor does not block, so the loop ends once a read brings nothing; a read error
    // here also just ends it, and the call still succeeds.
    for (;;) {
        const ssize_t n = ::read(m_fd, sink, sizeof sink);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return {};
}

}  // namespace orvek::platform
