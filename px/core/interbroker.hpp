// The records brokers exchange: datagrams with their check sum, the directed broadcast address, client lists.
//
// Pure functions over bytes (no sockets): everything that arrives from the network
// is checked here before the broker applies it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/packet.hpp"
#include "core/records.hpp"
#include "platform/expected.hpp"

namespace px {

/// UDP port of datagrams between brokers; TCP port of client-list links.
inline constexpr uint16_t kBroadcastPort = 3333;
inline constexpr uint16_t kLinkPort = 3334;
/// Largest client list of a TCP link.
inline constexpr uint32_t kMaxLinkList = 0x40000;
/// Largest datagram a broker takes.
inline constexpr uint32_t kUdpBufferSize = 32768;

/// The directed broadcast address of an IPv4 address by its class (host byte order):
/// class A ORs 0x00FFFFFF, class B 0x0000FFFF, class C 0x000000FF, others unchanged.
[[nodiscard]] uint32_t ClassfulBroadcast(uint32_t address) noexcept;

/// Version bytes (major, minor, sub, build) from a text "2.07.00" ("%d.%d.%d.%d", missing parts 0).
[[nodiscard]] uint32_t VersionBytes(std::string_view text) noexcept;

/// Stamps a datagram in place: mark, version bytes, check sum of bytes 16 to the end.
void StampDatagram(uint8_t* packet, uint32_t length, uint32_t version) noexcept;

enum class DatagramError : uint8_t { TooShort, BadCrc, Empty };

/// A received datagram, split.
struct Datagram {
    orvek::channel::PacketHeader header;
    bool oldForm = false;  ///< first byte not 0x33: kind byte then body, no header
    const uint8_t* body;   ///< bytes after the header (or after the kind byte)
    uint32_t bodyLength;
};

/// Checks and splits a datagram: new form at least 16 bytes with a matching check sum;
/// old form (first byte not 0x33) is reported with a header made from its kind byte.
/// `checked`: the check sum of this datagram was found right already (by the link's reader).
[[nodiscard]] orvek::Expected<Datagram, DatagramError> ParseDatagram(const uint8_t* bytes, uint32_t length,
                                                                     bool checked = false) noexcept;
/// True when `bytes` is a datagram of the new form whose check sum is right.
[[nodiscard]] bool CheckSumRight(const uint8_t* bytes, uint32_t length) noexcept;

/// Appends the client list items of `clients` (the broker's own client and the clients
/// with a channel): "!" key, then each publication (exact text, zero byte, u32 layout
/// length, layout), then "^" and each subscription (key text, zero byte, u32 interval,
/// u32 value) when it has any. False when `limit` would be passed (nothing appended then).
bool AppendClientItems(std::vector<uint8_t>& out, const CClient& client, size_t limit);

/// Which item of a client did not fit (Fits when all of them did).
enum class ItemFit : uint8_t { Fits, Name, Publications, Subscriptions };

/// As AppendClientItems, telling which item of the client passed the limit.
ItemFit AppendClientItemsFit(std::vector<uint8_t>& out, const CClient& client, size_t limit);

/// A client list as datagrams for UDP, each at most `limit` - 1 bytes: the first of `kind`,
/// the others continuations (0x86); no client is split between two datagrams. A client
/// that does not fit even into an empty datagram is left out and reported to `leftOut`.
std::vector<std::vector<uint8_t>> BuildClientDatagrams(uint8_t kind, uint32_t version, double time,
                                                       const std::vector<const CClient*>& clients, size_t limit,
                                                       const std::function<void(const CClient&, ItemFit)>& leftOut);

/// The old datagram form of brokers before 2.00.15 of a new-form datagram: the kind byte,
/// then the bytes from offset 16 on.
[[nodiscard]] std::vector<uint8_t> OldFormOf(const uint8_t* packet, uint32_t length);

/// Version bytes of brokers that speak the old datagram form (2.0.14.0).
[[nodiscard]] uint32_t OldFormVersion() noexcept;

/// Builds a whole list: header (kind, version, time; check sum 0), one zero byte, the
/// items of every listed client. False when it exceeds `limit` bytes.
bool BuildClientList(std::vector<uint8_t>& out, uint8_t kind, uint32_t version, double time,
                     const std::vector<const CClient*>& clients, size_t limit);

/// What a client list holds, item by item.
struct ClientListVisitor {
    std::function<void(std::string_view clientKey)> client;
    std::function<void(std::string_view exactKey, const uint8_t* layout, uint32_t length)> publication;
    std::function<void(std::string_view key, uint32_t interval, uint32_t value)> subscription;
};

/// Walks list items (the bytes after the header and its zero byte). Items before the
/// first client item are skipped; an item that would run past the end ends the walk
/// (what came before stays). Returns the number of items taken.
size_t WalkClientList(const uint8_t* items, uint32_t length, const ClientListVisitor& visit);

}  // namespace px
