// Fuzz target: what sensors answer on the multi-drop bus, read by the library through a
// pseudo-terminal: any bytes as a poll reply, as a set-address and as a set-group confirmation.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sensor/bus_protocol.hpp"
#include "sensor/sensor.hpp"

namespace {

/// The device side of the bus: a pseudo-terminal whose other side is the library's port COM1.
struct Line {
    int master = -1;
    Line() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) __builtin_trap();
        const std::string map = std::string("COM1=") + ::ptsname(master);
        ::setenv("ORVEK_SERIAL_MAP", map.c_str(), 1);
        CSensor::SetSCUType(0);
        CSensor::EnableMultiDrop(1);
        CSensor::m_MultiDropSerial.m_nBaudRate = 115200;
        if (!CSensor::m_MultiDropSerial.Open(0, 0)) __builtin_trap();
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    /// The frames the library wrote are taken off the line.
    void drain() const {
        uint8_t buf[4096];
        while (::read(master, buf, sizeof buf) > 0) {}
    }
    /// The answer goes onto the line; returns once the library's port holds all of it.
    void answer(const uint8_t* data, std::size_t size) const {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(master, data + done, size - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        for (int i = 0; i < 10000 && CSensor::m_MultiDropSerial.RXCount() < static_cast<int>(size); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (CSensor::m_MultiDropSerial.RXCount() < static_cast<int>(size)) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Line line;
    const std::size_t n = size < 1024 ? size : 1024;
    CSensor::m_MultiDropSerial.ClearInput();
    line.drain();

    // A poll reply: identifiers are runs of 9 printable characters, never more than the bytes hold.
    line.answer(data, n);
    std::vector<std::string> ids{"stale"};
    const int polled = CSensor::GetPollReply(ids);
    if (polled != (n > 0 ? 1 : 0) || ids.size() > n / orvek::sensor::bus::kIdLength) __builtin_trap();
    for (const std::string& id : ids) {
        if (id.size() != orvek::sensor::bus::kIdLength) __builtin_trap();
        for (char c : id)
            if (!orvek::sensor::bus::is_id_char(static_cast<uint8_t>(c))) __builtin_trap();
    }
    if (n == 0) return 0;

    // A set-address confirmation: whatever came back confirms it, and is handed back whole.
    line.drain();
    line.answer(data, n);
    std::vector<uint8_t> reply(n + 1, 0xEE);
    unsigned length = static_cast<unsigned>(n);
    const unsigned char address = data[0];
    if (CSensor::SetMultiDropAddress("SONAR0001", address, 0, 0, reply.data(), &length) != 1) __builtin_trap();
    if (length != n || std::memcmp(reply.data(), data, n) != 0 || reply[n] != 0xEE) __builtin_trap();
    if (CSensor::m_MultiDropSerial.GetTimeout() != 0) __builtin_trap();

    // A set-group confirmation (a full receive buffer, so the read ends at once).
    line.drain();
    std::vector<uint8_t> full(1024, 0);
    std::memcpy(full.data(), data, n);
    line.answer(full.data(), full.size());
    if (CSensor::SetGroupAddress(address, static_cast<unsigned char>(n)) != 1) __builtin_trap();
    line.drain();
    return 0;
}
