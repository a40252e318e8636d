// Broker packets: the 16-byte header, the packet kinds and their bodies, the command codes,
// and the checked decoders that every side runs on bytes it did not write itself.
//
// Every packet in a channel ring and every datagram between brokers starts with
// the header; after it come, as a rule, a key text with its zero byte and the data.
// Multi-byte fields are little-endian (the machine's order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/expected.hpp"

namespace orvek::channel {

/// Byte 0 of every packet: the character "3".
inline constexpr uint8_t kPacketMark = 0x33;
/// Size of the packet header.
inline constexpr uint32_t kPacketHeaderSize = 16;
/// The key text of command and buffer-size requests.
inline constexpr const char* kCommandKey = "Command";
/// Keys that the client library composes are built in buffers of this size.
inline constexpr uint32_t kKeyBufferSize = 256;

/// Packet kinds (byte 1 of the header). Local requests go client -> broker in the
/// client's "-to" ring; local deliveries go broker -> client in its "-from" ring.
enum PacketKind : uint8_t {
    // Between brokers only.
    kPacketRegisterClient = 0x00,
    // Local requests (1 to 10, and 0x40 + command code).
    kPacketUnregister = 0x01,    ///< header alone (between brokers: unregister client)
    kPacketBufferSizes = 0x02,   ///< "Command", u32 wanted "-from" size, u32 wanted "-to" size
    kPacketPublish = 0x03,       ///< message[@sub-key], layout block or nothing
    kPacketUnpublish = 0x04,     ///< message[@sub-key]
    kPacketSubscribe = 0x05,     ///< full wildcard key, u32 interval ms, u32 value
    kPacketUnsubscribe = 0x06,   ///< the wildcard key of the subscription
    kPacketData = 0x09,          ///< message[@sub-key], body; as delivery: full key, u32 value, body
    kPacketDataOnBehalf = 0x0A,  ///< full exact key of another client's publication, body
    kPacketCommand = 0x40,       ///< 0x40 + CommandCode: "Command", request bytes
    // Between brokers only.
    kPacketHostAnnouncement = 0x85,
    kPacketClientListContinuation = 0x86,
    kPacketClientListReply = 0x88,
    kPacketClientListRequest = 0x89,
    kPacketVeryOldVersion = 0x8A,
    kPacketStillAlive = 0x8E,
    /// Local delivery: messages for this client were lost because its ring was full.
    kPacketFlowControlNotice = 0x8F,
};

/// Broker command codes, sent as packet kind 0x40 + code.
enum class CommandCode : uint8_t {
    NOP = 0,
    EXIT = 1,
    HIDE = 2,
    SHOW = 3,
    GET_MESSAGE_INFO = 4,
    MODE_LOCAL = 5,
    MODE_REMOTE = 6,
    UPDATE_REMOTE = 7,
    GET_HOST_LIST = 8,
    GET_CLIENT_LIST = 9,
    GET_PUBLICATION_LIST = 10,
    GET_SUBSCRIPTION_LIST = 11,
    PUBLICATION_MATCH = 12,
    SUBSCRIPTION_MATCH = 13,
    PUBLICATION_COUNT = 14,
    SUBSCRIPTION_COUNT = 15,
    HOSTNAME = 16,
    // 17 has no name and no handler.
    GET_STATISTICS = 18,
    RESET_STATISTICS = 19,
    STATISTICS_SUMMARY = 20,
};
/// The highest command code the broker handles.
inline constexpr uint8_t kLastCommandCode = 20;

/// True for the kinds 0x40 + code with a code 0 to 63.
constexpr bool IsCommandKind(uint8_t kind) { return kind >= 0x40 && kind < 0x80; }

/// The packet header as it lies in memory.
struct PacketHeader {
    uint8_t mark;      ///< kPacketMark
    uint8_t kind;      ///< PacketKind
    uint16_t crc;      ///< PacketCrc16 of bytes 16 to the end; between brokers only, else 0
    uint32_t version;  ///< sending broker's version (major, minor, sub, build); between brokers only
    double time;       ///< sender's time, seconds since 1980-01-06; 0 without a time function
};
static_assert(sizeof(PacketHeader) == 16);
static_assert(offsetof(PacketHeader, kind) == 1);
static_assert(offsetof(PacketHeader, crc) == 2);
static_assert(offsetof(PacketHeader, version) == 4);
static_assert(offsetof(PacketHeader, time) == 8);

/// A local header: mark, kind, bytes 2 to 7 zero, the time stamp.
inline PacketHeader MakeLocalHeader(uint8_t kind, double time) { return PacketHeader{kPacketMark, kind, 0, 0, time}; }

/// Reads a header from possibly unaligned bytes (at least 16).
inline PacketHeader ReadHeader(const void* bytes) {
    PacketHeader h;
    std::memcpy(&h, bytes, sizeof h);
    return h;
}

/// Why a packet or record was refused.
enum class PacketError : uint8_t {
    TooShort,         ///< fewer bytes than the header or the record
    BadLength,        ///< a record or body of the wrong size
    BadMark,          ///< byte 0 is not kPacketMark
    KeyUnterminated,  ///< no zero byte ends the key inside the packet
    NoValue,          ///< a delivery too short for its 4-byte subscriber value
    UnexpectedKind,   ///< a kind that does not belong where it was found
};

/// Text of a PacketError, for log lines.
const char* PacketErrorText(PacketError e);

/// A local request split into its parts; key and data point into the packet.
struct Request {
    PacketHeader header;
    std::string_view key;  ///< without its zero byte; empty for kind 1
    const uint8_t* data;   ///< bytes after the key's zero byte
    uint32_t dataLength;
};

/// Splits a request read from a client's "-to" ring. Kind 1 (unregister) is the
/// header alone; every other kind carries a zero-terminated key inside the packet.
/// The mark and the kind are reported, not judged (the broker logs odd kinds).
[[nodiscard]] Expected<Request, PacketError> ParseRequest(const void* packet, uint32_t length);

/// A local delivery split into its parts.
struct Delivery {
    PacketHeader header;
    std::string_view key;  ///< the publication's full key, without its zero byte
    uint32_t value;        ///< the subscriber's value (the 4 bytes right after the key's zero byte)
    const uint8_t* data;
    uint32_t dataLength;
};

/// Splits a delivery of kind 9 or 10 (0x8F, the header alone, is reported with an
/// empty key). Bad mark: BadMark; key or value outside the packet: KeyUnterminated, NoValue.
[[nodiscard]] Expected<Delivery, PacketError> ParseDelivery(const void* packet, uint32_t length);

/// Body of a subscribe request.
struct SubscribeBody {
    uint32_t intervalMs;
    uint32_t value;
};
/// 8 bytes: interval and value; 4 bytes: the interval alone (value 0); any other length: 0 and 0.
SubscribeBody DecodeSubscribeBody(const uint8_t* data, uint32_t length);

/// Body of a buffer-sizes request and of its 8-byte reply.
struct BufferSizesBody {
    uint32_t fromSize;  ///< "-from" mapping size (0xFFFFFFFF in a request: only ask)
    uint32_t toSize;    ///< "-to" mapping size (0xFFFFFFFF in a request: only ask)
};
inline constexpr uint32_t kOnlyAskSize = 0xFFFFFFFFu;
[[nodiscard]] Expected<BufferSizesBody, PacketError> DecodeBufferSizesBody(const uint8_t* data, uint32_t length);

/// Size of a packet of header, key (with its zero byte) and data; 64 bits, so it never wraps.
inline uint64_t PacketSize(std::string_view key, uint64_t dataLength, bool withKey = true) {
    return kPacketHeaderSize + (withKey ? key.size() + 1 : 0) + dataLength;
}

/// Writes header, key with its zero byte and data into out.
/// @return the packet's length, or 0 when it does not fit capacity.
uint32_t BuildPacket(void* out, uint32_t capacity, const PacketHeader& header, std::string_view key, const void* data,
                     uint32_t dataLength);

/// Writes a delivery: the publisher's header, the full key with its zero byte, the
/// subscriber's value, the body. @return its length, or 0 when it does not fit.
uint32_t BuildDelivery(void* out, uint32_t capacity, const PacketHeader& header, std::string_view key, uint32_t value,
                       const void* data, uint32_t dataLength);

}  // namespace orvek::channel
