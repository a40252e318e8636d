// Tests of the termios serial port against a pseudo-terminal pair.
#include "platform/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.hpp"

using orvek::platform::serial_map_lookup;
using orvek::platform::SerialError;
using orvek::platform::SerialPort;

namespace {

/// The far side of a line: a pty master, with the slave's path for the port to open.
struct Pty {
    // Stays -1 when no pty could be had. The slave path is filled in only if every step of the
    // constructor succeeds, so an empty path tells a test that the set-up failed.
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The slave can be opened only once it is granted and unlocked, so its name is taken last.
        // ptsname returns a static buffer that a later call may overwrite; the string keeps its
        // own copy.
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
    }
    // Closing the master hangs up the slave. The test of a lost far side relies on this to play an
    // adapter that is pulled out.
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    void send(const std::vector<uint8_t>& bytes) const {
        // A failed ASSERT returns from send only, not from the test that called it; the test is
        // marked as failed but goes on.
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Gives back fewer bytes than wanted after a silence, an error or the end of the line, so a
    // broken port shows up as a failed comparison and not as a hang. It may also give back more,
    // since a read takes whatever is there up to the buffer's size.
    std::vector<uint8_t> receive(std::size_t want) const {
        std::vector<uint8_t> out;
        while (out.size() < want) {
            pollfd p{master, POLLIN, 0};
            // The two seconds apply to each wait, not to the whole: every piece that arrives
            // starts them again.
            if (::poll(&p, 1, 2000) <= 0) break;
            uint8_t buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

/// Waits (20 s at the most) until the port sees `n` bytes pending (the pty moves them asynchronously).
bool wait_pending(SerialPort& port, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        auto p = port.pending();
        // A failed query is treated like too few bytes and tried again until the time is up.
        if (p && *p >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

// The port argument counts from zero and the names in the map from one: port 11 finds "com 12",
// whatever its case and the space. The number must match whole, so port 0 passes over "COM10" and
// takes "COM1". Entries without a name or a device are skipped, and no match or a negative port
// gives an empty string.
TEST(SerialMapTest, NamesPortsByOneBasedComNumbers) {
    struct Case {
        const char* map;
        int port;
        const char* device;
    } cases[] = {
        {"COM1=/dev/pts/5;COM2=/dev/ttyUSB0", 0, "/dev/pts/5"},
        {"COM1=/dev/pts/5;COM2=/dev/ttyUSB0", 1, "/dev/ttyUSB0"},
        {"COM1=/dev/pts/5;COM2=/dev/ttyUSB0", 2, ""},
        {"com 12=/tmp/link", 11, "/tmp/link"},
        {"COM10=/a;COM1=/b", 0, "/b"},
        {"", 0, ""},
        {"garbage;;=x;COM3", 2, ""},
        {"COM1=/a", -1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(serial_map_lookup(c.map, c.port), c.device) << c.map << " " << c.port;
}

TEST(SerialMapTest, DefaultDeviceIsTheNthPlatformSerialLine) {
    ::unsetenv(orvek::settings::kSerialMap);
    // Without a map entry the zero-based number goes straight into the device name: port 4 is
    // ttyS4, although the map would call it COM5.
    EXPECT_EQ(SerialPort::device_path(0), "/dev/ttyS0");
    EXPECT_EQ(SerialPort::device_path(4), "/dev/ttyS4");
    EXPECT_EQ(SerialPort::device_path(-1), "");
    ::setenv(orvek::settings::kSerialMap, "COM5=/dev/pts/77", 1);
    // The variable is read anew at each call, so a change takes effect at once. An entry for one
    // port leaves the others, such as port 3, on their default.
    EXPECT_EQ(SerialPort::device_path(4), "/dev/pts/77");
    EXPECT_EQ(SerialPort::device_path(3), "/dev/ttyS3");
    ::unsetenv(orvek::settings::kSerialMap);
}

TEST(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    auto port = SerialPort::open_path(pty.slave, 115200);
    ASSERT_TRUE(port.has_value());

    std::vector<uint8_t> all(256);
    // All 256 values include those a terminal normally acts on, such as 3 (interrupt), 13
    // (carriage return) and 17 and 19 (flow control). They arrive intact only if the port has
    // switched such handling off.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    pty.send(all);
    std::vector<uint8_t> got(256);
    auto n = port->read(got.data(), got.size(), 2000);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(*n, 256u);
    EXPECT_EQ(got, all);

    ASSERT_TRUE(port->write(all.data(), all.size()).has_value());
    EXPECT_EQ(pty.receive(256), all);
}

TEST(SerialPortTest, ReadWithZeroTimeOutReturnsWhatHasArrived) {
    Pty pty;
    auto port = SerialPort::open_path(pty.slave, 57600);
    ASSERT_TRUE(port.has_value());
    uint8_t buf[16];
    // Nothing there is a success with a count of 0, not an error.
    auto none = port->read(buf, sizeof buf, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);

    pty.send({1, 2, 3});
    // The pty hands bytes over asynchronously; without this wait the read with no time-out could
    // come too early and find fewer than three.
    ASSERT_TRUE(wait_pending(*port, 3));
    auto some = port->read(buf, sizeof buf, 0);
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(*some, 3u);
}

TEST(SerialPortTest, TimedReadCollectsBytesArrivingInSeveralPieces) {
    Pty pty;
    auto port = SerialPort::open_path(pty.slave, 9600);
    ASSERT_TRUE(port.has_value());
    // Six bytes about 5 ms apart take some 30 ms, far less than the read's 5000 ms. A read that
    // returned with the first piece would give fewer than 6.
    std::thread writer([&] {
        for (uint8_t b = 0; b < 6; ++b) {
            pty.send({b});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uint8_t buf[6] = {};
    auto n = port->read(buf, sizeof buf, 5000);
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    writer.join();
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 6u);
    EXPECT_EQ(buf[5], 5);
}

TEST(SerialPortTest, PendingCountsWaitingBytesAndClearInputDropsThem) {
    Pty pty;
    auto port = SerialPort::open_path(pty.slave, 115200);
    ASSERT_TRUE(port.has_value());
    pty.send({9, 8, 7, 6, 5});
    ASSERT_TRUE(wait_pending(*port, 5));
    EXPECT_EQ(*port->pending(), 5u);
    ASSERT_TRUE(port->clear_input().has_value());
    EXPECT_EQ(*port->pending(), 0u);
    uint8_t buf[8];
    // Checked by a read too, so the bytes are really gone and not just missing from the count.
    EXPECT_EQ(*port->read(buf, sizeof buf, 0), 0u);
}

TEST(SerialPortTest, OpenFailuresAreReportedAndAPortOpensAfterAFailure) {
    EXPECT_EQ(SerialPort::open_path("/nonexistent/serial0", 9600).error(), SerialError::NotFound);
    EXPECT_EQ(SerialPort::open_path("", 9600).error(), SerialError::InvalidPort);
    EXPECT_EQ(SerialPort::open(-1, 9600).error(), SerialError::InvalidPort);
    EXPECT_EQ(SerialPort::open_path("/dev/null", 9600).error(), SerialError::NotATerminal);
    Pty pty;
    // The path is a real terminal here, so the rate is the only thing left to refuse.
    EXPECT_EQ(SerialPort::open_path(pty.slave, 12345).error(), SerialError::InvalidBaudRate);

    const std::string map = "COM3=" + pty.slave;
    ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
    // Port 2 looks up COM3. A rate of 0 is accepted, unlike 12345 above. The variable is removed
    // before the result is checked, so a failure can't leave it set for later tests.
    auto port = SerialPort::open(2, 0);
    ::unsetenv(orvek::settings::kSerialMap);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->path(), pty.slave);
    port->close();
    port->close();  // closing twice is harmless
    EXPECT_FALSE(port->is_open());
    uint8_t b;
    EXPECT_EQ(port->read(&b, 1, 0).error(), SerialError::NotOpen);
    EXPECT_EQ(port->write(&b, 1).error(), SerialError::NotOpen);
}

TEST(SerialPortTest, ALostFarSideIsAReadFailureNotSilence) {
    // Held by pointer so that the master can be closed while the port is still open.
    auto pty = std::make_unique<Pty>();
    auto port = SerialPort::open_path(pty->slave, 115200);
    ASSERT_TRUE(port.has_value());
    pty.reset();  // the adapter is gone
    uint8_t buf[4];
    // A quiet line would give a count of 0 after the time-out; a hang-up must be an error, or a
    // caller would go on waiting for a device that is gone.
    auto r = port->read(buf, sizeof buf, 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SerialError::Io);
}
