// The serial frame codec: CRC, encoder and the streaming decoder.
#include "sensor/serial_frame.hpp"

namespace orvek::sensor {

// Builds and parses byte frames of three start bytes, a two-byte length word, a body and a
// two-byte CRC, high bytes first. After the start bytes, special bytes get an escape in front,
// which the CRC leaves out. On the way in, push finds the start and strips escapes, then take
// fills the fields according to the state. The BodyRule decides when a body is complete, so the
// length word need not be its size. After a Frame event the body stays readable until the next
// start or reset.
SENSOR_API uint16_t crc16_update(uint16_t crc, uint8_t b) noexcept {
    crc = static_cast<uint16_t>(crc ^ b);
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408u) : static_cast<uint16_t>(crc >> 1);
    return crc;
}

// The CRC starts from the length word itself and ends with two zero bytes. FrameDecoder::take
// repeats both steps, so the two must change together. Length 12 with body FF 00 66 and nine zeros
// gives 0x4EFA.
SENSOR_API uint16_t frame_crc(uint16_t lengthWord, std::span<const uint8_t> body) noexcept {
    uint16_t crc = lengthWord;
    for (uint8_t b : body) crc = crc16_update(crc, b);
    crc = crc16_update(crc, 0);
    return crc16_update(crc, 0);
}

namespace {

void put(std::vector<uint8_t>& out, uint8_t b) {
    if (needs_escape(b)) out.push_back(kFrameEscape);
    out.push_back(b);
}

}  // namespace

std::vector<uint8_t> FrameEncoder::encode(uint16_t lengthWord, std::span<const uint8_t> body) {
    std::vector<uint8_t> out;
    // Allows one escape per eight body bytes plus a margin; more escapes just make the vector
    // grow.
    out.reserve(3 + 4 + body.size() + body.size() / 8 + 4);
    out.push_back(kFrameStart0);
    out.push_back(kFrameStart1);
    out.push_back(kFrameStart2);
    put(out, static_cast<uint8_t>(lengthWord >> 8));
    put(out, static_cast<uint8_t>(lengthWord & 0xFF));
    for (uint8_t b : body) put(out, b);
    const uint16_t crc = frame_crc(lengthWord, body);
    put(out, static_cast<uint8_t>(crc >> 8));
    put(out, static_cast<uint8_t>(crc & 0xFF));
    return out;
}

std::vector<uint8_t> FrameEncoder::encode(std::span<const uint8_t> body) {
    return encode(static_cast<uint16_t>(body.size()), body);
}

std::array<uint8_t, 3> FrameEncoder::control_unit_prefix(uint8_t mode, std::size_t frameBytes) noexcept {
    return {mode, static_cast<uint8_t>((frameBytes >> 8) & 0xFF), static_cast<uint8_t>(frameBytes & 0xFF)};
}

// Accepts a length word of 0 before any body byte has come, because take asks the rule once with
// the empty body.
FrameDecoder::BodyRule FrameDecoder::body_length_is_length_word() {
    return [](uint16_t lengthWord, std::span<const uint8_t> body) {
        if (body.size() == lengthWord) return BodyCheck::Complete;
        return body.size() < lengthWord ? BodyCheck::NeedMore : BodyCheck::Invalid;
    };
}

FrameDecoder::FrameDecoder(std::size_t maxBody, BodyRule rule) : m_maxBody(maxBody), m_rule(std::move(rule)) {
    m_body.reserve(maxBody);
}

void FrameDecoder::reset() noexcept {
    m_state = State::Hunt;
    m_escape = false;
    m_prevRaw = 0;
    m_body.clear();
}

FrameDecoder::Event FrameDecoder::fail(FrameError e) {
    m_error = e;
    ++m_errors;
    m_state = State::Hunt;
    m_escape = false;
    return Event::Error;
}

FrameDecoder::Event FrameDecoder::push(uint8_t b) {
    const uint8_t prev = m_prevRaw;
    m_prevRaw = b;
    switch (m_state) {
    case State::Hunt:
        // The leading FF is not required, so a frame that lost it is still found.
        if (b == kFrameStart1) m_state = State::Start2;
        return Event::None;
    // A repeated 55 keeps this state, so 55 55 AA still starts a frame.
    case State::Start2:
        if (b == kFrameStart2) {
            m_state = State::LengthHigh;
            m_escape = false;
            m_body.clear();
        } else if (b != kFrameStart1) {
            m_state = State::Hunt;
        }
        return Event::None;
    default: break;
    }
    // The flag outlives this call, so the escaped byte may arrive in a later read. In 33 33 the
    // second byte finds the flag set and passes as data.
    if (!m_escape && b == kFrameEscape) {
        m_escape = true;
        return Event::None;
    }
    if (!m_escape && b == kFrameStart2) {
        // Every 0xAA inside a frame is escaped: this one starts a new frame (after
        // 0x55) or shows that bytes were lost. Either way the current frame is gone.
        const Event e = fail(FrameError::BrokenFrame);
        // The 55 before this AA was already the new frame's second start byte, so decoding goes on
        // at its length. The event returned still reports the frame that was lost.
        if (prev == kFrameStart1) {
            m_state = State::LengthHigh;
            m_body.clear();
        }
        return e;
    }
    m_escape = false;
    return take(b);
}

FrameDecoder::Event FrameDecoder::take(uint8_t b) {
    switch (m_state) {
    case State::LengthHigh:
        m_length = static_cast<uint16_t>(b << 8);
        m_state = State::LengthLow;
        return Event::None;
    case State::LengthLow: {
        m_length = static_cast<uint16_t>(m_length | b);
        m_crc = m_length;
        const BodyCheck c = m_rule(m_length, std::span<const uint8_t>(m_body));
        if (c == BodyCheck::Invalid) return fail(FrameError::BadLength);
        if (c == BodyCheck::Complete) {
            m_crc = crc16_update(crc16_update(m_crc, 0), 0);
            m_state = State::CrcHigh;
        } else {
            m_state = State::Body;
        }
        return Event::None;
    }
    case State::Body: {
        // Tested before the byte is stored, so a body of exactly m_maxBody bytes still passes.
        if (m_body.size() >= m_maxBody) return fail(FrameError::TooLong);
        m_body.push_back(b);
        m_crc = crc16_update(m_crc, b);
        const BodyCheck c = m_rule(m_length, std::span<const uint8_t>(m_body));
        if (c == BodyCheck::Invalid) return fail(FrameError::BadLength);
        if (c == BodyCheck::Complete) {
            m_crc = crc16_update(crc16_update(m_crc, 0), 0);
            m_state = State::CrcHigh;
        }
        return Event::None;
    }
    case State::CrcHigh:
        m_rxCrc = static_cast<uint16_t>(b << 8);
        m_state = State::CrcLow;
        return Event::None;
    case State::CrcLow:
        m_rxCrc = static_cast<uint16_t>(m_rxCrc | b);
        m_state = State::Hunt;
        if (m_rxCrc != m_crc) return fail(FrameError::BadCrc);
        m_error = FrameError::None;
        return Event::Frame;
    default: return Event::None;
    }
}

}  // namespace orvek::sensor
