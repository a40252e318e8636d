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

// One byte's step is linear in the register and in the widened byte s:
//   crc' = L(crc) ^ s,  L(x) = T[x >> 8] ^ ((x & 0xFF) << 8).
// So eight bytes b0..b7 give
//   crc8 = L^8(crc) ^ L^7(s(b0)) ^ L^6(s(b1)) ^ ... ^ s(b7),
// and L^8(crc) = L^8(high byte << 8) ^ L^8(low byte): ten tables of 256 entries, and one
// register step for eight bytes instead of eight that each wait for the one before.
constexpr uint16_t StepL(uint16_t x) { return static_cast<uint16_t>(kTable[x >> 8] ^ ((x & 0xFFu) << 8)); }
constexpr uint16_t Widened(unsigned b) {
    return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(b))));
}
constexpr uint16_t PowerL(uint16_t x, int n) {
    for (int i = 0; i < n; ++i) x = StepL(x);
    return x;
}

struct SliceTables {
    uint16_t high[256];     ///< L^8(j << 8)
    uint16_t low[256];      ///< L^8(j)
    uint16_t byte[8][256];  ///< byte[k][b] = L^(7-k)(s(b)): the byte at place k of eight
};

constexpr SliceTables MakeSliceTables() {
    SliceTables t{};
    for (unsigned j = 0; j < 256; ++j) {
        t.high[j] = PowerL(static_cast<uint16_t>(j << 8), 8);
        t.low[j] = PowerL(static_cast<uint16_t>(j), 8);
        for (int k = 0; k < 8; ++k) t.byte[k][j] = PowerL(Widened(j), 7 - k);
    }
    return t;
}

constexpr SliceTables kSlices = MakeSliceTables();

}  // namespace

uint16_t PacketCrc16(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint16_t crc = 0xFFFF;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        crc = static_cast<uint16_t>(kSlices.high[crc >> 8] ^ kSlices.low[crc & 0xFF] ^ kSlices.byte[0][p[i]] ^
                                    kSlices.byte[1][p[i + 1]] ^ kSlices.byte[2][p[i + 2]] ^ kSlices.byte[3][p[i + 3]] ^
                                    kSlices.byte[4][p[i + 4]] ^ kSlices.byte[5][p[i + 5]] ^ kSlices.byte[6][p[i + 6]] ^
                                    kSlices.byte[7][p[i + 7]]);
    }
    for (; i < length; ++i) {
        // The byte is taken as a signed char and widened: 0x80..0xFF add 0xFF80..0xFFFF.
        crc = static_cast<uint16_t>(StepL(crc) ^ Widened(p[i]));
    }
    return static_cast<uint16_t>(~crc);
}

}  // namespace orvek::channel
