// The serial frame of the multi-drop bus and the sonar head link: one encoder, one streaming decoder.
//
// A frame on the line: the start bytes FF 55 AA; a 16-bit length word L, high byte
// first; the body; the CRC-16, high byte first. From L on, every 0x33 or 0xAA is sent
// after an extra 0x33 (not counted in L, not fed to the CRC). The CRC is the CCITT
// polynomial taken least significant bit first (0x8408), seeded with L (which is not
// fed), fed with the body and then two zero bytes. What L means is up to the user:
// the bus puts the body length there, the head link the length of the reply it asks for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sensor/export.hpp"

namespace orvek::sensor {

inline constexpr uint8_t kFrameStart0 = 0xFF;
inline constexpr uint8_t kFrameStart1 = 0x55;
inline constexpr uint8_t kFrameStart2 = 0xAA;
inline constexpr uint8_t kFrameEscape = 0x33;

/// One CRC step with byte b (reflected CCITT, 0x8408).
[[nodiscard]] SENSOR_API uint16_t crc16_update(uint16_t crc, uint8_t b) noexcept;
/// The frame CRC: seeded with the length word, fed with the body and two zero bytes.
[[nodiscard]] SENSOR_API uint16_t frame_crc(uint16_t lengthWord, std::span<const uint8_t> body) noexcept;

/// True for the byte values that are sent after an escape byte.
[[nodiscard]] constexpr bool needs_escape(uint8_t b) noexcept { return b == kFrameEscape || b == kFrameStart2; }

/// Builds whole frames as they go on the line.
class SENSOR_API FrameEncoder {
public:
    /// The frame of `body` under length word `lengthWord`: start bytes, escapes and CRC included.
    [[nodiscard]] static std::vector<uint8_t> encode(uint16_t lengthWord, std::span<const uint8_t> body);
    /// The frame of `body` with its own length as the length word (bus frames and head replies).
    [[nodiscard]] static std::vector<uint8_t> encode(std::span<const uint8_t> body);
    /// The three-byte control-unit prefix sent before a frame of `frameBytes` bytes (as sent).
    [[nodiscard]] static std::array<uint8_t, 3> control_unit_prefix(uint8_t mode, std::size_t frameBytes) noexcept;
};

/// Why a frame was dropped.
enum class FrameError : uint8_t {
    None,
    BadCrc,       ///< the CRC did not match
    BadLength,    ///< the body length rule refused the length word or the body
    TooLong,      ///< the body grew beyond the decoder's limit
    BrokenFrame,  ///< an unescaped 0xAA inside a frame: bytes were lost
};

/// Reads frames one byte at a time from a stream of line bytes. Bytes before a frame
/// (noise, a control-unit prefix, a leading FF or not) are skipped; a broken frame is
/// dropped and reading starts again at the next start bytes. An escape byte at the
/// end of one read waits for its partner in the next.
class SENSOR_API FrameDecoder {
public:
    /// What the body-length rule says about the body read so far.
    enum class BodyCheck : uint8_t { NeedMore, Complete, Invalid };
    /// Decides when the body is complete from the length word and the body so far.
    using BodyRule = std::function<BodyCheck(uint16_t lengthWord, std::span<const uint8_t> body)>;

    /// The rule of frames whose length word is the body length.
    [[nodiscard]] static BodyRule body_length_is_length_word();

    enum class Event : uint8_t { None, Frame, Error };

    /// `maxBody`: the longest body accepted.
    explicit FrameDecoder(std::size_t maxBody = 1024, BodyRule rule = body_length_is_length_word());

    /// Takes one line byte. `Frame`: a whole frame with a good CRC ended here (see
    /// body() and length_word()); `Error`: a frame was dropped (see error()).
    Event push(uint8_t byte);

    /// Drops any partial frame and waits for start bytes.
    void reset() noexcept;
    /// Inside a frame (start bytes seen, frame not yet ended).
    [[nodiscard]] bool in_frame() const noexcept { return m_state >= State::LengthHigh; }
    /// The first start byte (0x55) was taken and the second (0xAA) is awaited.
    [[nodiscard]] bool start_pending() const noexcept { return m_state == State::Start2; }
    /// Waiting for the second half of an escape pair.
    [[nodiscard]] bool escape_pending() const noexcept { return m_escape; }

    [[nodiscard]] std::span<const uint8_t> body() const noexcept { return m_body; }
    [[nodiscard]] uint16_t length_word() const noexcept { return m_length; }
    [[nodiscard]] FrameError error() const noexcept { return m_error; }
    /// Frames dropped since construction.
    [[nodiscard]] std::size_t error_count() const noexcept { return m_errors; }

private:
    enum class State : uint8_t { Hunt, Start2, LengthHigh, LengthLow, Body, CrcHigh, CrcLow };
    Event fail(FrameError e);
    Event take(uint8_t b);

    std::size_t m_maxBody;
    BodyRule m_rule;
    State m_state = State::Hunt;
    bool m_escape = false;
    uint8_t m_prevRaw = 0;
    uint16_t m_length = 0;
    uint16_t m_crc = 0;
    uint16_t m_rxCrc = 0;
    std::vector<uint8_t> m_body;
    FrameError m_error = FrameError::None;
    std::size_t m_errors = 0;
};

}  // namespace orvek::sensor
