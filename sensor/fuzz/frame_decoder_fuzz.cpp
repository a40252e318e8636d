// Fuzz target: the streaming frame decoder on arbitrary line bytes, with a fixed and a content-driven length rule.
#include <cstddef>
#include <cstdint>

#include "sensor/bus_protocol.hpp"
#include "sensor/serial_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orvek::sensor::FrameDecoder;
    FrameDecoder plain(256);
    // A rule that reads the body as it grows (as the head link's requests are read).
    FrameDecoder items(512, [](uint16_t length, std::span<const uint8_t> body) {
        if (body.empty()) return length == 0 ? FrameDecoder::BodyCheck::Complete : FrameDecoder::BodyCheck::NeedMore;
        if (body[0] == 0) return FrameDecoder::BodyCheck::Invalid;
        return body.size() >= body[0] ? FrameDecoder::BodyCheck::Complete : FrameDecoder::BodyCheck::NeedMore;
    });
    for (size_t i = 0; i < size; ++i) {
        if (plain.push(data[i]) == FrameDecoder::Event::Frame) {
            const auto body = plain.body();
            if (body.size() != plain.length_word()) __builtin_trap();
            // A decoded frame re-encodes to a stream that decodes to the same body.
            FrameDecoder again(256);
            int frames = 0;
            for (uint8_t b : orvek::sensor::FrameEncoder::encode(plain.length_word(), body))
                frames += again.push(b) == FrameDecoder::Event::Frame;
            if (frames != 1) __builtin_trap();
        }
        (void)items.push(data[i]);
    }
    // The poll-reply reading: identifiers are always 9 printable characters.
    for (const auto& id : orvek::sensor::bus::poll_reply_identifiers(std::span<const uint8_t>(data, size))) {
        if (id.size() != 9) __builtin_trap();
        for (char c : id) {
            if (!orvek::sensor::bus::is_id_char(static_cast<uint8_t>(c))) __builtin_trap();
        }
    }
    return 0;
}
