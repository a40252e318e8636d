// Reading the sensors' answers on the multi-drop bus: identifiers from the bytes of a poll reply.
#include "sensor/bus_protocol.hpp"

#include "sensor/serial_frame.hpp"

namespace orvek::sensor::bus {

SENSOR_API std::vector<std::string> poll_reply_identifiers(std::span<const uint8_t> bytes) {
    std::vector<std::string> identifiers;
    std::string run;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = bytes[i];
        if (b == kFrameEscape) {
            if (++i == bytes.size()) break;  // an escape with nothing after it
            b = bytes[i];
        }
        if (!is_id_char(b)) {
            run.clear();
            continue;
        }
        run.push_back(static_cast<char>(b));
        if (run.size() == kIdLength) {
            identifiers.push_back(std::move(run));
            run.clear();
        }
    }
    return identifiers;
}

}  // namespace orvek::sensor::bus
