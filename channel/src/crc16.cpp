// The packet check sum between brokers.
#include "channel/crc16.hpp"

#include <array>

namespace orvek::channel {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000u) ? ((c << 1) ^ 0x1021u) : (c << 1);
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x1021 && kTable[255] == 0x1EF0);

}  // namespace

uint16_t PacketCrc16(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        // The byte is taken as a signed char and widened: 0x80..0xFF add 0xFF80..0xFFFF.
        const auto s = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(p[i])));
        crc = static_cast<uint16_t>(kTable[crc >> 8] ^ ((crc << 8) & 0xFF00) ^ s);
    }
    return static_cast<uint16_t>(~crc);
}

}  // namespace orvek::channel
