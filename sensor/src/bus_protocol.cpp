// Checking of the sensors' reply frames on the multi-drop bus.
#include "sensor/bus_protocol.hpp"

#include "sensor/serial_frame.hpp"

namespace orvek::sensor::bus {

SENSOR_API std::optional<Reply> parse_reply(std::span<const uint8_t> body) {
    if (body.size() < 3 || body[1] != kLead) return std::nullopt;
    const std::size_t want = body[2] == kSetGroup ? 4 : (body[2] == kPoll || body[2] == kSetAddress) ? 12 : 0;
    if (body.size() != want) return std::nullopt;
    return Reply{body[0], body[2], std::vector<uint8_t>(body.begin() + 3, body.end())};
}

SENSOR_API std::vector<Reply> decode_replies(std::span<const uint8_t> bytes) {
    std::vector<Reply> out;
    FrameDecoder decoder(64);
    for (uint8_t b : bytes) {
        if (decoder.push(b) != FrameDecoder::Event::Frame) continue;
        if (auto reply = parse_reply(decoder.body())) out.push_back(std::move(*reply));
    }
    return out;
}

SENSOR_API std::vector<std::string> poll_reply_identifiers(std::span<const uint8_t> bytes) {
    std::vector<std::string> identifiers;
    std::string run;
    bool escape = false;
    auto plain = [&](uint8_t b) {
        if (!escape && b == kFrameEscape) {
            escape = true;
            return;
        }
        escape = false;
        if (!is_id_char(b)) {
            run.clear();
            return;
        }
        run.push_back(static_cast<char>(b));
        if (run.size() == kIdLength) {
            identifiers.push_back(run);
            run.clear();
        }
    };
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (bytes[i] == kFrameStart1 && i + 1 < n && bytes[i + 1] == kFrameStart2) {
            run.clear();
            escape = false;
            FrameDecoder decoder(64);
            std::size_t j = i;
            for (; j < n; ++j) {
                const auto ev = decoder.push(bytes[j]);
                if (ev == FrameDecoder::Event::Frame) {
                    if (auto reply = parse_reply(decoder.body()); reply && reply->command == kPoll) {
                        std::string id = reply_identifier(*reply);
                        if (!id.empty()) identifiers.push_back(std::move(id));
                    }
                    break;
                }
                if (ev == FrameDecoder::Event::Error && !decoder.in_frame()) break;
            }
            i = j + 1;
            continue;
        }
        plain(bytes[i]);
        ++i;
    }
    return identifiers;
}

SENSOR_API std::string reply_identifier(const Reply& reply) {
    if ((reply.command != kPoll && reply.command != kSetAddress) || reply.data.size() != kIdLength) return {};
    std::string id;
    for (uint8_t c : reply.data) {
        if (!is_id_char(c)) return {};
        id.push_back(static_cast<char>(c));
    }
    return id;
}

}  // namespace orvek::sensor::bus
