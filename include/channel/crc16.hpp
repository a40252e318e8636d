// The packet check sum between brokers: a CRC-16 over the bytes behind the packet header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvek::channel {

/// Check sum of a packet's bytes from offset 16 to its end. The register starts at
/// 0xFFFF; each byte b gives crc = T[crc >> 8] ^ ((crc << 8) & 0xFF00) ^ s, where T is
/// the most-significant-bit-first table of polynomial 0x1021 and s is b sign-extended
/// to 16 bits (the byte enters after the table step). The result is the complement.
/// "abc" gives 0x2D87, an empty range 0x0000.
uint16_t PacketCrc16(const void* bytes, size_t length);

}  // namespace orvek::channel
