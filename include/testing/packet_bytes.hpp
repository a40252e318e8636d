// Test support: broker packets written out byte for byte, once, for the tests of both ends.
//
// Header only, for test binaries. The client library writes the requests below and the broker
// reads them; the broker writes the delivery and the client library reads it. Every header
// carries the time stamp kWireTime (bytes 8 to 15, a little-endian double).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::testing {

/// Bytes written as hex pairs; spaces between them are ignored.
inline std::vector<uint8_t> HexBytes(std::string_view text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

/// The time stamp of every packet below, and its bytes.
inline constexpr double kWireTime = 1234.5;
inline constexpr std::string_view kWireTimeBytes = "00000000004a9340";

/// Subscribe (kind 5) to "*:*:*:PRX~Gyro" with interval 250 ms and the subscriber's value 0x2A.
inline const std::string kSubscribeGyroBytes =
    "3305 0000 0000 0000 " + std::string(kWireTimeBytes) + " 2a3a2a3a2a3a5052587e4779726f 00 fa000000 2a000000";
/// Publish (kind 3) "PRX~Gyro" without a layout.
inline const std::string kPublishGyroBytes =
    "3303 0000 0000 0000 " + std::string(kWireTimeBytes) + " 5052587e4779726f 00";
/// Data (kind 9) of "PRX~Gyro": the body "xyz".
inline const std::string kDataGyroBytes =
    "3309 0000 0000 0000 " + std::string(kWireTimeBytes) + " 5052587e4779726f 00 78797a";
/// The delivery of that message from the publisher hosta:PUB:1 to the subscriber above: the
/// publisher's header unchanged, the full key "hosta:PUB:1:PRX~Gyro", the value, the body.
inline const std::string kDeliveryGyroBytes = "3309 0000 0000 0000 " + std::string(kWireTimeBytes) +
                                              " 686f7374613a5055423a313a5052587e4779726f 00 2a000000 78797a";
/// A command (kind 0x40 + 16, HOSTNAME) without a request.
inline const std::string kHostNameCommandBytes =
    "3350 0000 0000 0000 " + std::string(kWireTimeBytes) + " 436f6d6d616e64 00";

}  // namespace orvek::testing
