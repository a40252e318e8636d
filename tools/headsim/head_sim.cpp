// The simulated sonar head: its own request reader, command handling, scene echoes and fault injection.
#include "head_sim.hpp"

#include "bus_device.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace headsim {

namespace {

// Advances the CRC by one byte, lowest bit first, with the reflected polynomial 0x8408. From crc 1
// and byte 0 the eight shifts end at 0x1189.
uint16_t crc_step(uint16_t crc, uint8_t b) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    return crc;
}

// The length word is the seed, so a damaged length shows up as a CRC mismatch although it is not
// among the bytes summed. The two zero bytes run through at the end are part of the result; both
// frame() and receive() depend on this form.
uint16_t crc_of(uint16_t length, const std::vector<uint8_t>& body) {
    uint16_t c = length;
    for (uint8_t b : body) c = crc_step(c, b);
    return crc_step(crc_step(c, 0), 0);
}

}  // namespace

// Escaping comes last: the CRC is taken over the plain bytes, then length, body and CRC are all
// escaped, while the start bytes FF 55 AA go out bare. Body {33} with length 1 becomes FF 55 AA 00
// 01 33 33 and the CRC. A bad CRC has one bit flipped in each of its bytes.
std::vector<uint8_t> HeadSim::frame(const std::vector<uint8_t>& body, uint16_t lengthWord, bool badCrc) {
    uint16_t c = crc_of(lengthWord, body);
    if (badCrc) c ^= 0x0101;
    std::vector<uint8_t> plain{static_cast<uint8_t>(lengthWord >> 8), static_cast<uint8_t>(lengthWord)};
    plain.insert(plain.end(), body.begin(), body.end());
    plain.push_back(static_cast<uint8_t>(c >> 8));
    plain.push_back(static_cast<uint8_t>(c));
    std::vector<uint8_t> out{0xFF, 0x55, 0xAA};
    for (uint8_t b : plain) {
        if (b == 0x33 || b == 0xAA) out.push_back(0x33);
        out.push_back(b);
    }
    return out;
}

// Gives the number of value bytes that follow a command byte, or -1 for an unknown one. receive()
// measures requests with it and on_request() steps through them with it, so a new command needs
// its size here before its case there can be reached.
int HeadSim::value_bytes(uint8_t id) {
    switch (id) {
    case 12:
    case 15:
    case 94: return 0;
    case 1:
    case 3:
    case 4:
    case 7:
    case 16:
    case 22:
    case 31: return 1;
    case 0:
    case 5:
    case 6:
    case 9:
    case 10:
    case 14:
    case 17:
    case 18:
    case 19:
    case 23:
    case 52: return 2;
    case 20: return 512;
    default: return -1;
    }
}

HeadSim::HeadSim(int fd, bool multiDrop) : m_fd(fd), m_multiDrop(multiDrop) {}
// The thread uses the members, so it must be joined before they go; destroying a joinable
// std::thread would also end the program.
HeadSim::~HeadSim() { stop(); }

void HeadSim::add_head(uint8_t address, const std::string& id) {
    std::lock_guard lock(m_mutex);
    Head h;
    h.address = address;
    h.id = id;
    m_heads.push_back(h);
}

void HeadSim::set_faults(uint8_t address, const Faults& faults) {
    std::lock_guard lock(m_mutex);
    for (auto& h : m_heads) {
        // Without multi-drop the address is ignored and every head gets the faults.
        if (h.address == address || !m_multiDrop) h.faults = faults;
    }
}

// Targets and seabed change under one lock, so a ping is never drawn from half of the old scene
// and half of the new.
void HeadSim::set_scene(std::vector<Target> targets, double seabedMetres) {
    std::lock_guard lock(m_mutex);
    m_targets = std::move(targets);
    m_seabed = seabedMetres;
}

// Returns a copy, recorded requests included, which the caller can read while the thread goes on
// changing the heads.
std::vector<Head> HeadSim::heads() const {
    std::lock_guard lock(m_mutex);
    return m_heads;
}

std::size_t HeadSim::bad_frames() const {
    std::lock_guard lock(m_mutex);
    return m_badFrames;
}

std::vector<std::vector<uint8_t>> HeadSim::prefixes() const {
    std::lock_guard lock(m_mutex);
    return m_prefixes;
}

std::size_t HeadSim::prefix_errors() const {
    std::lock_guard lock(m_mutex);
    return m_prefixErrors;
}

// Call stop() before starting again: assigning to a std::thread that is still joinable ends the
// program.
void HeadSim::start() {
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void HeadSim::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void HeadSim::run() {
    uint8_t buf[1024];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The 10 ms limit lets the loop look at m_stop regularly even when the line is quiet.
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) continue;
        const auto out = receive(buf, static_cast<std::size_t>(n));
        if (!out.empty()) (void)!::write(m_fd, out.data(), out.size());
    }
}

// Takes no lock: the caller holds m_mutex, and the pointer is good only while it does, since
// add_head() may move the heads. Without multi-drop the first head answers whatever the address.
Head* HeadSim::find(uint8_t address) {
    for (auto& h : m_heads) {
        if (!m_multiDrop || h.address == address) return &h;
    }
    return nullptr;
}

// Computes the level of one sample at the head's present bearing, scaled to 0 .. 2^bits - 1. The
// strongest of noise, seabed and target wins; they are not added. The seabed's 0.45 gives 115 at 8
// bits but rounds to 0 at 1 bit, where only targets show.
unsigned HeadSim::echo(const Head& head, unsigned sample, unsigned bits) const {
    const unsigned top = (1u << bits) - 1;
    const double span = head.windowEnd > head.windowStart ? (head.windowEnd - head.windowStart) / 100.0 : 1.0;
    // The range is that of the sample's middle, in metres from a window in hundredths: with a
    // window of 0 to 1000 and 100 samples, sample 0 lies at 0.05 m.
    const double range = head.windowStart / 100.0 + (sample + 0.5) * span / std::max(1u, head.samples);
    const int bearing = static_cast<int>(head.rawBearing ^ 0x3FF);  // as a normal head axis shows it
    // The product wraps at 32 bits and its top four bits give 0 .. 15. The noise depends on the
    // sample number alone, so repeated pings give equal data.
    double level = ((sample * 2654435761u) >> 28) / 15.0 * 0.12;    // a little noise
    // The seabed echo fades by 0.05 a metre and is gone 9 m behind the seabed, where the noise
    // remains.
    if (range >= m_seabed) level = std::max(level, 0.45 - 0.05 * (range - m_seabed));
    for (const auto& t : m_targets) {
        int d = std::abs(bearing - t.bearingSteps) % 1024;
        // The shorter way round the circle counts: bearings 1020 and 2 are 1018 apart one way and
        // 6 the other, which is still a hit.
        d = std::min(d, 1024 - d);
        if (d <= 6 && std::fabs(range - t.rangeMetres) <= 0.15) level = 1.0;
    }
    return std::min(top, static_cast<unsigned>(std::lround(std::clamp(level, 0.0, 1.0) * top)));
}

// Moves the head by one ping. Mode 1 sweeps a sector to and fro, mode 2 flies back, and other
// modes turn continuously.
void HeadSim::next_bearing(Head& h) {
    const int step = static_cast<int>(h.scanStep);
    const int sense = h.reverse ? -1 : 1;  // the way the head turns, in raw steps
    // The second modulo is for negative bearings, whose remainder is negative in C++: -3 becomes
    // 1021.
    auto wrap = [](int b) { return static_cast<unsigned>(((b % 1024) + 1024) % 1024); };
    if (h.scanMode != 1 && h.scanMode != 2) {
        // Continuous rotation: the reverse flag alone gives the way round.
        h.direction = 1;
        h.rawBearing = wrap(static_cast<int>(h.rawBearing) + step * sense);
        return;
    }
    // A sector: its centre and size in raw steps as received, wherever it lies on the circle (also
    // through raw bearing 0). Positions are offsets from the centre, -512 .. 511.
    const int centre = static_cast<int>(h.sectorCentre % 1024);
    // Half a circle is the most an offset can be, so a size of 1024 or more leaves no bearing
    // outside the sector.
    const int half = std::min(static_cast<int>(h.sectorSize) / 2, 512);
    int d = static_cast<int>(wrap(static_cast<int>(h.rawBearing) - centre));
    // Makes the offset signed: raw 1000 with centre 10 gives 990, hence -34.
    if (d >= 512) d -= 1024;
    if (h.scanMode == 2) {
        // Flyback: from the start edge to the far edge, then back to the start at once.
        const int start = -half * sense;
        int next = d + step * sense;
        // With half 50, step 4 and no reversal, offset 48 would go to 52 and so jumps to -50.
        if (std::abs(d) > half || std::abs(next) > half) next = start;  // outside, or past the far edge
        h.rawBearing = wrap(centre + next);
        return;
    }
    if (std::abs(d) > half) {
        // Outside the sector: the head slews to the nearer edge and scans back in from there.
        const int edge = d > 0 ? half : -half;
        // Direction is relative to sense, and each step multiplies by both. Including sense here
        // cancels it there, so the next step leads inward whether or not the head is reversed.
        h.direction = (d > 0 ? -1 : 1) * sense;
        h.rawBearing = wrap(centre + edge);
        return;
    }
    int next = d + step * sense * h.direction;
    if (std::abs(next) > half) {
        h.direction = -h.direction;  // the edge: turn back
        // The step that would cross the edge is taken the other way instead: with half 50 and step
        // 4, offset 48 goes to 44. The clamp matters when the step is larger than the sector: with
        // half 2 and step 10, offset 0 ends at -2.
        next = std::clamp(d + step * sense * h.direction, -half, half);
    }
    h.rawBearing = wrap(centre + next);
}

// The command is at byte 2, the identifier at bytes 3 to 11 and a new address at byte 12. Answers
// are bare bytes, not frames, strung together in the order the heads were added.
std::vector<uint8_t> HeadSim::on_bus_command(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    const uint8_t cmd = body[2];
    const std::string id(body.begin() + 3, body.begin() + 12);
    // Nine zero bytes address all heads, but for the poll only; setting an address needs a
    // matching identifier.
    const bool all = id == std::string(9, '\0');
    for (auto& h : m_heads) {
        if (h.faults.silent) continue;
        // A head on the bus answers as any bus sensor does: its escaped identifier and a zero
        // byte, so the bus reads one run of nine printable characters per head.
        if (cmd == 0x66 && (all || h.id == id)) {
            const auto a = busdev::BusDevice::poll_answer(h.id);
            out.insert(out.end(), a.begin(), a.end());
        } else if (cmd == 0x5F && body.size() == 13 && h.id == id) {
            h.address = body[12];
            const auto a = busdev::BusDevice::poll_answer(h.id);
            out.insert(out.end(), a.begin(), a.end());
        }
    }
    return out;
}

// Applies the commands in the order they stand, then builds the status frame and, after a ping,
// the echo frame. receive() has already checked that the body consists of whole, known items,
// which is why values are read here without a length test.
std::vector<uint8_t> HeadSim::on_request(const std::vector<uint8_t>& body, uint16_t lengthWord) {
    std::size_t i = 0;
    uint8_t address = 0;
    if (m_multiDrop) {
        address = body[1];
        i = 2;
    }
    Head* h = find(address);
    if (!h) return {};
    Request req;
    req.address = address;
    req.lengthWord = lengthWord;
    req.body = body;
    bool ping = false;
    for (; i < body.size();) {
        const uint8_t id = body[i++];
        req.ids.push_back(id);
        const int n = value_bytes(id);
        unsigned v = 0;
        if (n == 1) v = body[i];
        if (n == 2) v = static_cast<unsigned>(body[i] << 8 | body[i + 1]);
        switch (id) {
        case 12: ping = true; break;
        // A toggle: sending it twice restores the old sense.
        case 15: h->reverse = !h->reverse; break;
        case 16:
            // A value outside the accepted set leaves the earlier setting in force; the same holds
            // for samples and scan step.
            if (v == 1 || v == 2 || v == 3 || v == 4 || v == 8) h->bits = v;
            break;
        case 17:
            if (v >= 1 && v <= 400) h->samples = v;
            break;
        case 9: h->windowStart = v; break;
        case 10: h->windowEnd = v; break;
        case 52:
            if (v >= 1 && v <= 64) h->scanStep = v;
            break;
        case 7: h->scanMode = v; break;
        case 5: h->sectorSize = v; break;
        case 6: h->sectorCentre = v; break;
        case 20: h->tvgWords = 256; break;
        default: break;
        }
        i += static_cast<std::size_t>(n > 0 ? n : 0);
    }
    // Recorded before the silent test, so a silent head still takes its settings and shows what it
    // was sent.
    h->requests.push_back(req);
    if (h->faults.silent) return {};

    // The head turns before the replies are built, so the bearing in the status and the echoes
    // belong to the same position.
    if (ping && h->scanMode != 0) next_bearing(*h);

    uint16_t status = ping ? 0x0000 : 0x0001;
    if (h->faults.refuse) status |= 0x0002;
    if (h->faults.strobeBad) status |= 0x0400;
    std::vector<uint8_t> st;
    // Replies carry the address first and then FF, the reverse of a request.
    if (m_multiDrop) st = {h->address, 0xFF};
    const std::vector<uint8_t> payload{
        static_cast<uint8_t>(status >> 8),        static_cast<uint8_t>(status),        0, 0,
        static_cast<uint8_t>(h->rawBearing >> 8), static_cast<uint8_t>(h->rawBearing), 0, 0};
    st.insert(st.end(), payload.begin(), payload.end());
    std::vector<uint8_t> out = frame(st, static_cast<uint16_t>(st.size()), h->faults.badCrc);
    if (ping) {
        ++h->pings;
        const unsigned bits = h->bits;
        const unsigned per = 8 / bits;
        // Three-bit samples are stored in four bits, two to a byte like four-bit ones.
        const unsigned width = bits == 3 ? 4 : bits;
        std::vector<uint8_t> data;
        if (m_multiDrop) data = {h->address, 0xFF};
        const unsigned packed = h->samples / per;
        for (unsigned k = 0; k < packed; ++k) {
            uint8_t byte = 0;
            // The first sample takes the highest bits: at 2 bits the shifts are 6, 4, 2 and 0.
            for (unsigned j = 0; j < per; ++j)
                byte = static_cast<uint8_t>(byte | echo(*h, k * per + j, bits) << ((per - 1 - j) * width));
            data.push_back(byte);
        }
        auto f = frame(data, static_cast<uint16_t>(data.size()), h->faults.badCrc);
        // Cut after framing, so the length word promises more than arrives; the status frame
        // before it stays whole.
        if (h->faults.shortReplies) f.resize(f.size() / 2);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Adds the bytes to what earlier calls left over and returns the answers to all requests completed
// by them, in order. The lock is held throughout, and the helpers called from here rely on that.
std::vector<uint8_t> HeadSim::receive(const uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    m_rx.insert(m_rx.end(), data, data + size);
    std::vector<uint8_t> out;
    for (;;) {
        // Find the start bytes (the FF before them and a control-unit prefix are skipped).
        std::size_t s = 0;
        while (s + 1 < m_rx.size() && !(m_rx[s] == 0x55 && m_rx[s + 1] == 0xAA)) ++s;
        if (s + 1 >= m_rx.size()) {
            // Keep what may be a control-unit prefix and a leading FF 55 for the next read.
            if (m_rx.size() > 5) m_rx.erase(m_rx.begin(), m_rx.end() - 5);
            return out;
        }
        // Unescape what follows until the request is complete.
        std::vector<uint8_t> plain;
        // Parsing keeps no state between calls: an unfinished request is unescaped again from its
        // start bytes when more data comes.
        std::size_t r = s + 2;
        bool complete = false, bad = false;
        uint16_t length = 0;
        std::size_t bodyLen = 0;  // known once the body can be measured
        bool bus = false;
        unsigned replyBytes = 0;
        std::size_t itemEnd = 0;
        while (r < m_rx.size()) {
            uint8_t b = m_rx[r];
            if (b == 0xAA) {
                bad = true;
                break;
            }  // an unescaped AA: a lost escape or a new frame
            if (b == 0x33) {
                // The escaped byte has not arrived yet, so the request counts as unfinished, not
                // bad.
                if (r + 1 >= m_rx.size()) break;
                b = m_rx[++r];
            }
            ++r;
            plain.push_back(b);
            if (plain.size() == 2) {
                length = static_cast<uint16_t>(plain[0] << 8 | plain[1]);
                // The limit leaves room for the largest item, 513 bytes, and turns down a garbled
                // length at once instead of waiting for its bytes.
                if (length == 0 || length > 1200) {
                    bad = true;
                    break;
                }
                itemEnd = 2 + (m_multiDrop ? 2 : 0);
                replyBytes = m_multiDrop ? 2 : 0;
            }
            // Must come before the walk below, which would reject 0x66 and 0x5F as unknown
            // commands.
            if (plain.size() == 5 && plain[2] == 0xFF && (plain[4] == 0x66 || plain[4] == 0x5F) && plain[3] == 0x00) {
                bus = true;
                bodyLen = length;
            }
            // Once bodyLen is set the walk stops, so the CRC bytes are not taken for commands.
            if (plain.size() > 2 && !bus && bodyLen == 0) {
                // Walk the command items as they complete.
                while (itemEnd < plain.size()) {
                    const int n = value_bytes(plain[itemEnd]);
                    if (n < 0) {
                        bad = true;
                        break;
                    }
                    if (itemEnd + 1 + static_cast<std::size_t>(n) > plain.size()) break;
                    itemEnd += 1 + static_cast<std::size_t>(n);
                    // This count grows in step with the body. Commands 17 (two value bytes) and 12
                    // make 3 + 1 = 4, or 6 with the multi-drop address bytes; the items must reach
                    // the length word exactly.
                    replyBytes += static_cast<unsigned>(n + 1);
                    if (replyBytes == length) bodyLen = itemEnd - 2;
                    if (replyBytes >= length) break;
                }
                if (bad) break;
                if (replyBytes > length) {
                    bad = true;
                    break;
                }
            }
            if (bodyLen && plain.size() == 2 + bodyLen + 2) {
                complete = true;
                break;
            }
        }
        if (bad) {
            ++m_badFrames;
            // Only the start bytes are dropped, so a new frame that began inside the broken one is
            // still found. Escaping keeps 55 AA out of a frame's contents, so the pair marks a
            // start.
            m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(s + 2));
            continue;
        }
        if (!complete) {
            m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(s));
            return out;
        }
        // A control-unit prefix right before FF 55 AA counts the request's bytes as sent.
        if (s >= 4 && m_rx[s - 1] == 0xFF) {
            const std::vector<uint8_t> prefix(m_rx.begin() + static_cast<std::ptrdiff_t>(s - 4),
                                              m_rx.begin() + static_cast<std::ptrdiff_t>(s - 1));
            // Counted from the FF in raw bytes, escapes included. A lone ping without multi-drop
            // and with nothing to escape is 8 bytes: FF 55 AA, two of length, one of body, two of
            // CRC.
            const std::size_t sent = r - (s - 1);
            if (static_cast<std::size_t>(prefix[1] << 8 | prefix[2]) == sent) m_prefixes.push_back(prefix);
            else ++m_prefixErrors;
        }
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(r));
        std::vector<uint8_t> body(plain.begin() + 2, plain.begin() + 2 + static_cast<std::ptrdiff_t>(bodyLen));
        const uint16_t got = static_cast<uint16_t>(plain[2 + bodyLen] << 8 | plain[3 + bodyLen]);
        if (got != crc_of(length, body)) {
            ++m_badFrames;
            continue;
        }
        std::vector<uint8_t> answer;
        if (bus) {
            answer = on_bus_command(body);
        } else if (!m_multiDrop || (body.size() >= 2 && body[0] == 0xFF)) {
            answer = on_request(body, length);
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
}

}  // namespace headsim
