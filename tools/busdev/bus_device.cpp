// The simulated multi-drop bus: its own frame reader and writer, the virtual sensors' answers, fault injection.
#include "bus_device.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace busdev {

namespace {
// Stands before a byte that must be taken literally; the reader drops it and keeps the byte after
// it.
constexpr uint8_t kEsc = 0x33;
// A longer announced length is refused at once, so a damaged length word cannot make the reader
// swallow the frames that follow.
constexpr std::size_t kMaxBody = 64;

// 0xAA is escaped so that the start sequence FF 55 AA cannot appear inside a frame, and 0x33 so
// that a data byte is not mistaken for the escape.
bool escaped(uint8_t b) { return b == 0x33 || b == 0xAA; }
}  // namespace

// The register starts with the length word, so a wrong length also spoils the check. Each step is
// the table-free form of a reflected CRC-16 with polynomial 0x8408: from register 0, byte 0x01
// gives 0x1189. Two zero bytes close the calculation.
uint16_t BusDevice::crc(uint16_t lengthWord, const std::vector<uint8_t>& body) {
    auto step = [](uint16_t c, uint8_t b) {
        const unsigned x = (c ^ b) & 0xFFu;
        unsigned r = (c >> 8) ^ (x << 8) ^ (x << 12) ^ (x >> 4) ^ ((x & 0x0Fu) << 7) ^ (x & 0x0Fu) ^ (x << 3);
        return static_cast<uint16_t>(r & 0xFFFFu);
    };
    uint16_t c = lengthWord;
    for (uint8_t b : body) c = step(c, b);
    c = step(c, 0);
    return step(c, 0);
}

// Length, body and CRC are put together first, high byte first, and escaped afterwards. Length and
// CRC therefore refer to the plain bytes: a body byte AA goes out as 33 AA but counts as one.
std::vector<uint8_t> BusDevice::frame(uint16_t lengthWord, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> plain;
    plain.push_back(static_cast<uint8_t>(lengthWord >> 8));
    plain.push_back(static_cast<uint8_t>(lengthWord));
    plain.insert(plain.end(), body.begin(), body.end());
    const uint16_t c = crc(lengthWord, body);
    plain.push_back(static_cast<uint8_t>(c >> 8));
    plain.push_back(static_cast<uint8_t>(c));
    std::vector<uint8_t> out{0xFF, 0x55, 0xAA};
    for (uint8_t b : plain) {
        if (escaped(b)) out.push_back(kEsc);
        out.push_back(b);
    }
    return out;
}

// A poll answer is no frame: it has no start sequence, length or CRC, just the escaped identifier
// and a closing zero. The identifier bytes AA 01 go out as 33 AA 01 00.
std::vector<uint8_t> BusDevice::poll_answer(const std::string& id) {
    std::vector<uint8_t> out;
    for (char c : id) {
        const auto b = static_cast<uint8_t>(c);
        if (escaped(b)) out.push_back(kEsc);
        out.push_back(b);
    }
    out.push_back(0);
    return out;
}

BusDevice::BusDevice(int fd, bool controlUnit) : m_fd(fd), m_controlUnit(controlUnit) {}

// Joins the thread before the members it uses are destroyed. The descriptor stays open; closing it
// is left to the caller.
BusDevice::~BusDevice() { stop(); }

void BusDevice::add_sensor(const VirtualSensor& sensor) {
    std::lock_guard lock(m_mutex);
    m_sensors.push_back(sensor);
}

void BusDevice::set_faults(const Faults& faults) {
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}

// Clearing the flag lets the device start again after stop(). It must not be called while the
// thread is running, because assigning to a joinable std::thread terminates the program.
void BusDevice::start() {
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

// The thread looks at the flag once per turn, so the join waits for at most one 10 ms poll plus
// the answers still being written. A second call finds nothing to join.
void BusDevice::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// This and the getters below return copies made under the lock, so a caller can examine them while
// the bus thread goes on.
std::vector<VirtualSensor> BusDevice::sensors() const {
    std::lock_guard lock(m_mutex);
    return m_sensors;
}
std::vector<ControlFrame> BusDevice::control_frames() const {
    std::lock_guard lock(m_mutex);
    return m_control;
}
std::vector<std::vector<uint8_t>> BusDevice::bodies() const {
    std::lock_guard lock(m_mutex);
    return m_bodies;
}
std::vector<uint8_t> BusDevice::prefix_modes() const {
    std::lock_guard lock(m_mutex);
    return m_modes;
}
Counters BusDevice::counters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void BusDevice::run() {
    uint8_t buf[512];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) receive(buf, static_cast<std::size_t>(n));
        }
        // The queue is emptied and the faults are copied under the lock, but the delays and writes
        // happen without it, so a long replyDelayMs does not hold up set_faults() or the getters.
        std::vector<std::vector<uint8_t>> out;
        Faults faults;
        {
            std::lock_guard lock(m_mutex);
            out.swap(m_outbox);
            faults = m_faults;
        }
        for (auto& bytes : out) {
            if (faults.replyDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.replyDelayMs));
            if (faults.splitWrites) {
                // One write per byte; the reader sees them in whatever pieces the line delivers.
                for (uint8_t b : bytes) (void)!::write(m_fd, &b, 1);
            } else {
                (void)!::write(m_fd, bytes.data(), bytes.size());
            }
        }
    }
}

// Takes the bytes one at a time and keeps its state in members, so a frame may arrive in pieces of
// any size. The lock is held throughout; on_frame() and the functions it calls run under it and
// must not take it again.
void BusDevice::receive(const uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        // Counts the bytes as they come over the line, from the 0xFF on and with escapes included,
        // for the comparison with the prefix. A four-byte body without escapes gives 3 + 2 + 4 + 2
        // = 11.
        if (m_rx != Rx::Idle && m_rx != Rx::Prefix1 && m_rx != Rx::Prefix2) ++m_rawCount;
        switch (m_rx) {
        case Rx::Idle:
            // With a control unit, a mode byte and a two-byte count, high byte first, come before
            // the 0xFF, so any byte seen here is taken as the mode.
            if (m_controlUnit) {
                m_modes.push_back(b);  // taken back below when the prefix is bad
                m_rx = Rx::Prefix1;
            } else if (b == 0xFF) {
                m_rawCount = 1;
                m_rx = Rx::S55;
            }
            continue;
        case Rx::Prefix1:
            m_prefixCount = static_cast<std::size_t>(b) << 8;
            m_rx = Rx::Prefix2;
            continue;
        case Rx::Prefix2:
            m_prefixCount |= b;
            m_rx = Rx::Ff;
            continue;
        case Rx::Ff:
            if (b == 0xFF) {
                m_rawCount = 1;
                m_rx = Rx::S55;
            } else {
                ++m_counters.prefixErrors;
                m_modes.pop_back();
                m_rx = Rx::Idle;
            }
            continue;
        case Rx::S55: m_rx = b == 0x55 ? Rx::Saa : Rx::Idle; continue;
        case Rx::Saa:
            m_rx = b == 0xAA ? Rx::Len1 : Rx::Idle;
            m_esc = false;
            continue;
        default: break;
        }
        // Reached only after the start sequence. The escape is dropped and the next byte kept
        // whatever it is, so 33 33 yields one 33.
        if (!m_esc && b == kEsc) {
            m_esc = true;
            continue;
        }
        m_esc = false;
        switch (m_rx) {
        case Rx::Len1:
            m_len = static_cast<uint16_t>(b << 8);
            m_rx = Rx::Len2;
            break;
        case Rx::Len2:
            m_len = static_cast<uint16_t>(m_len | b);
            // A high byte of 0xFF is not part of the length: both 0xFF0C and 0x000C announce 12
            // bytes. The CRC is still calculated over the whole word as received.
            m_bodyLen = (m_len >> 8) == 0xFF ? (m_len & 0xFF) : m_len;
            m_body.clear();
            if (m_bodyLen == 0 || m_bodyLen > kMaxBody) {
                ++m_counters.lengthErrors;
                m_rx = Rx::Idle;
            } else {
                m_rx = Rx::Body;
            }
            break;
        case Rx::Body:
            m_body.push_back(b);
            if (m_body.size() == m_bodyLen) m_rx = Rx::Crc1;
            break;
        case Rx::Crc1:
            m_rxCrc = static_cast<uint16_t>(b << 8);
            m_rx = Rx::Crc2;
            break;
        case Rx::Crc2: {
            m_rxCrc = static_cast<uint16_t>(m_rxCrc | b);
            m_rx = Rx::Idle;
            if (m_rxCrc != crc(m_len, m_body)) {
                ++m_counters.crcErrors;
                if (m_controlUnit) m_modes.pop_back();
                break;
            }
            if (m_controlUnit) {
                // A wrong count costs the frame its mode entry and counts as a prefix error, but
                // the frame itself is still recorded and answered.
                if (m_prefixCount != m_rawCount) {
                    ++m_counters.prefixErrors;
                    m_modes.pop_back();
                } else {
                    ++m_counters.prefixes;
                }
            }
            ++m_counters.frames;
            m_bodies.push_back(m_body);
            on_frame(m_body);
            break;
        }
        default: m_rx = Rx::Idle; break;
        }
    }
}

// Expects 0xFF, the destination, then the command or register. Runs after the body was stored, so
// bodies() also holds those refused here.
void BusDevice::on_frame(const std::vector<uint8_t>& body) {
    if (body.size() < 3 || body[0] != 0xFF) {
        ++m_counters.lengthErrors;
        return;
    }
    const uint8_t dest = body[1];
    // Four bytes carry register and value, five carry register, channel and value. The frame is
    // recorded and gets no answer.
    if (dest == 0xFE) {  // control-unit register frame
        ControlFrame c;
        c.reg = body[2];
        if (body.size() == 4) {
            c.value = body[3];
        } else if (body.size() == 5) {
            c.channel = body[3];
            c.value = body[4];
        } else {
            ++m_counters.lengthErrors;
            return;
        }
        m_control.push_back(c);
        return;
    }
    const uint8_t cmd = body[2];
    if (cmd == 0x66 && body.size() == 12 && dest == 0) {
        const std::string id(body.begin() + 3, body.end());
        // Nine zero bytes address all sensors. A sensor with answersBroadcastOnly set replies to
        // that form and ignores its own identifier.
        const bool all = id == std::string(9, '\0');
        for (const auto& s : m_sensors) {
            if (!all && (s.id != id || s.answersBroadcastOnly)) continue;
            answer(poll_answer(s.id));
        }
    } else if (cmd == 0x5F && body.size() == 13 && dest == 0) {
        const std::string id(body.begin() + 3, body.begin() + 12);
        for (auto& s : m_sensors) {
            if (s.id != id) continue;
            // The address is taken over before the confirmation is queued, so it changes even when
            // a fault suppresses the answer.
            s.address = body[12];
            // Sized once: address, 0xFF, the command, then the identifier.
            std::vector<uint8_t> r(3 + s.id.size());
            r[0] = s.address;
            r[1] = 0xFF;
            r[2] = 0x5F;
            std::copy(s.id.begin(), s.id.end(), r.begin() + 3);
            confirm(r);
        }
    } else if (cmd == 0x63 && body.size() == 4) {
        for (auto& s : m_sensors) {
            // Destination 0 reaches every sensor, and each one confirms with its own address.
            if (dest != 0 && s.address != dest) continue;
            s.group = body[3];
            confirm({s.address, 0xFF, 0x63, s.group});
        }
    } else {
        ++m_counters.lengthErrors;
    }
}

// A configured confirmation goes out exactly as given, without frame or CRC, so badCrc has no
// effect on it; silent and dropByte still do.
void BusDevice::confirm(const std::vector<uint8_t>& body) {
    if (!m_faults.confirmation.empty()) {
        answer(m_faults.confirmation);
    } else {
        reply(body);
    }
}

void BusDevice::reply(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes = frame(static_cast<uint16_t>(body.size()), body);
    // Flips one bit of the last byte sent, which belongs to the CRC, so length and body stay
    // intact.
    if (m_faults.badCrc) bytes.back() ^= 0x01;
    answer(std::move(bytes));
}

void BusDevice::answer(std::vector<uint8_t> bytes) {
    if (m_faults.silent) return;
    // The index counts the bytes as sent, start sequence and escapes included: 0 removes the 0xFF
    // of a frame. A negative index, or one past the end, drops nothing.
    if (m_faults.dropByte >= 0 && static_cast<std::size_t>(m_faults.dropByte) < bytes.size())
        bytes.erase(bytes.begin() + m_faults.dropByte);
    m_outbox.push_back(std::move(bytes));
}

}  // namespace busdev
