// Broker packets: the 16-byte header, the packet kinds and their bodies, the command table,
// the one parser of each packet form that the broker and the client library run on bytes
// they did not write themselves, and the pieces each form is written from.
//
// Every packet in a channel ring and every datagram between brokers starts with
// the header; after it come, as a rule, a key text with its zero byte and the data.
// Multi-byte fields are little-endian (the machine's order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "channel/ring.hpp"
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

/// The broker's command table: each command's name and code, sent as packet kind 0x40 + code.
/// Code 17 has no name and no handler; codes above 20 are not handled either. The client
/// library's public `PX_CMD_<name>` constants are checked against this table when it is built.
#define ORVEK_BROKER_COMMANDS(X) \
    X(NOP, 0)                    \
    X(EXIT, 1)                   \
    X(HIDE, 2)                   \
    X(SHOW, 3)                   \
    X(GET_MESSAGE_INFO, 4)       \
    X(MODE_LOCAL, 5)             \
    X(MODE_REMOTE, 6)            \
    X(UPDATE_REMOTE, 7)          \
    X(GET_HOST_LIST, 8)          \
    X(GET_CLIENT_LIST, 9)        \
    X(GET_PUBLICATION_LIST, 10)  \
    X(GET_SUBSCRIPTION_LIST, 11) \
    X(PUBLICATION_MATCH, 12)     \
    X(SUBSCRIPTION_MATCH, 13)    \
    X(PUBLICATION_COUNT, 14)     \
    X(SUBSCRIPTION_COUNT, 15)    \
    X(HOSTNAME, 16)              \
    X(GET_STATISTICS, 18)        \
    X(RESET_STATISTICS, 19)      \
    X(STATISTICS_SUMMARY, 20)

/// Broker command codes (the table above).
enum class CommandCode : uint8_t {
#define ORVEK_COMMAND_CODE(name, code) name = code,
    ORVEK_BROKER_COMMANDS(ORVEK_COMMAND_CODE)
#undef ORVEK_COMMAND_CODE
};

/// The largest code a command packet can carry from the client library (kinds 0x40 to 0x7F).
inline constexpr uint8_t kMaxCommandCode = 0x3F;

/// The name of a command code the broker handles, or null (17, and codes above 20).
constexpr const char* CommandName(uint32_t code) {
    switch (code) {
#define ORVEK_COMMAND_NAME(name, value) \
    case value: return #name;
        ORVEK_BROKER_COMMANDS(ORVEK_COMMAND_NAME)
#undef ORVEK_COMMAND_NAME
    }
    return nullptr;
}

/// The command of a code the broker handles; none for 17 and codes above 20.
constexpr std::optional<CommandCode> HandledCommand(uint32_t code) {
    if (CommandName(code) == nullptr) return std::nullopt;
    return static_cast<CommandCode>(code);
}

/// The packet kind of a command: 0x40 + code (codes up to kMaxCommandCode).
constexpr uint8_t CommandKind(uint8_t code) { return static_cast<uint8_t>(kPacketCommand + code); }
constexpr uint8_t CommandKind(CommandCode code) { return CommandKind(static_cast<uint8_t>(code)); }
/// Every kind with bit 0x40 set is a command; its code is the kind without that bit.
constexpr bool IsCommandKind(uint8_t kind) { return (kind & kPacketCommand) != 0; }
constexpr uint8_t CommandCodeOf(uint8_t kind) { return static_cast<uint8_t>(kind & ~kPacketCommand); }
/// The requests the broker answers in the client's "-to" ring (buffer sizes and commands):
/// nothing more is read from that ring until the client has taken the answer.
constexpr bool IsAnsweredRequest(uint8_t kind) { return kind == kPacketBufferSizes || IsCommandKind(kind); }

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
/// Reads the header of a packet where it lies in a ring (at least 16 bytes).
inline PacketHeader ReadHeader(const RingSpan& packet) {
    PacketHeader h;
    packet.CopyOut(0, &h, sizeof h);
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
    BadKey,           ///< a delivery's key without the fields host ":" application ":" instance ":"
};

/// Text of a PacketError, for log lines.
const char* PacketErrorText(PacketError e);

// --- Reading: the one parser of each packet form, run on bytes the peer wrote --------------

/// A request split into its parts; key and data point into the packet.
struct Request {
    PacketHeader header;
    std::string_view key;  ///< without its zero byte; empty for a client's kind 1 and a header alone
    const uint8_t* data;   ///< bytes after the key's zero byte
    uint32_t dataLength;
};

/// Who wrote a request: a local client into its "-to" ring, or another broker, which passes on
/// in a datagram what its clients did (the client's key, then what the client sent). The two
/// forms differ in kind 1 alone: a client's is the header alone, whatever follows it; a
/// broker's names the client that unregistered, or nothing when the broker's whole host leaves.
enum class RequestFrom : uint8_t { Client, Broker };

/// Splits a request (the broker's reading, of a client's "-to" ring and of datagrams from other
/// brokers). A packet of exactly the header has an empty key and no data; a client's kind 1
/// (unregister) is the header alone, whatever follows it; every other packet carries a key that
/// ends with a zero byte inside the packet (else KeyUnterminated). Fewer than 16 bytes: TooShort.
/// The mark and the kind are reported, not judged (the broker logs odd kinds).
[[nodiscard]] inline Expected<Request, PacketError> ParseRequest(const void* packet, uint32_t length,
                                                                 RequestFrom from = RequestFrom::Client);
/// The same on what follows a header read already (`body`, `length` bytes): a datagram's body,
/// or the request a client sent that another broker passed on behind the client's key.
[[nodiscard]] inline Expected<Request, PacketError> ParseRequestBody(const PacketHeader& header, const void* body,
                                                                     uint32_t length,
                                                                     RequestFrom from = RequestFrom::Client);

/// A local delivery split into its parts, as offsets into the packet: it is read where it
/// lies in the client's "-from" ring, in two pieces where it wraps.
struct Delivery {
    PacketHeader header;
    uint32_t keyLength;   ///< the publication's full key, at offset 16, without its zero byte
    uint32_t value;       ///< the subscriber's value (the 4 bytes right after the key's zero byte)
    uint32_t dataOffset;  ///< the message body
    uint32_t dataLength;
};

/// Splits a delivery (the client's reading): kinds 9 and 10 carry key, value and body; a
/// flow-control notice (0x8F) is reported as it is, with an empty key and no data. Fewer
/// than 16 bytes: TooShort; a mark other than 0x33: BadMark; another kind: UnexpectedKind;
/// key or value not inside the packet: KeyUnterminated, NoValue.
[[nodiscard]] inline Expected<Delivery, PacketError> ParseDelivery(const RingSpan& packet);

/// The fields of a delivery's full key, pointing into it.
struct DeliveryKey {
    std::string_view host;
    std::string_view application;
    uint32_t instance;  ///< its decimal text (0 when empty; 0xFFFFFFFF beyond)
    std::string_view message;
    std::string_view subKey;  ///< empty when the key has no "@"
};

/// Splits host ":" application ":" instance ":" message ["@" sub-key]: the host runs to the
/// first ":", the application to the next, the instance is read as a decimal number up to
/// the next character, which must be ":" (else BadKey, as when a ":" is missing); the
/// message runs to the first "@" or the end, the sub-key follows the "@".
[[nodiscard]] inline Expected<DeliveryKey, PacketError> SplitDeliveryKey(std::string_view key);

/// Body of a subscribe request, as it lies in the packet.
struct SubscribeBody {
    uint32_t intervalMs;
    uint32_t value;
};
static_assert(sizeof(SubscribeBody) == 8 && offsetof(SubscribeBody, value) == 4);
/// 8 bytes: interval and value; 4 bytes: the interval alone (value 0); any other length: 0 and 0.
SubscribeBody DecodeSubscribeBody(const uint8_t* data, uint32_t length);

/// Body of a buffer-sizes request and of its 8-byte reply, as they lie in the packet.
struct BufferSizesBody {
    uint32_t fromSize;  ///< "-from" mapping size (0xFFFFFFFF in a request: only ask)
    uint32_t toSize;    ///< "-to" mapping size (0xFFFFFFFF in a request: only ask)
};
static_assert(sizeof(BufferSizesBody) == 8 && offsetof(BufferSizesBody, toSize) == 4);
inline constexpr uint32_t kOnlyAskSize = 0xFFFFFFFFu;
/// Exactly 8 bytes, else BadLength.
[[nodiscard]] Expected<BufferSizesBody, PacketError> DecodeBufferSizesBody(const uint8_t* data, uint32_t length);

// --- Writing: each packet form as the pieces it is written from ------------------------------

/// A packet as its pieces, written into a ring with no buffer in between (`SendGather`).
/// The pieces point at what they were made from: keep those while the pieces are used.
/// Initialise one from its builder where it is used: made there, it is never copied (a copy
/// of a just-built record stalls the store buffer, tens of nanoseconds a message).
struct PacketPieces {
    RingPiece piece[4];
    uint32_t count;
    /// The packet's length; 64 bits, so it never wraps.
    [[nodiscard]] uint64_t size() const {
        uint64_t n = 0;
        for (uint32_t i = 0; i < count; ++i) n += piece[i].length;
        return n;
    }
};

/// A request: the header, then (except for a client's kind 1 and a broker's kind 1 without a
/// key, the header alone) the key with its zero byte and the data. `key` must be followed by its
/// zero byte (a C text). A broker passes on what a client did with the client's key as `key` and
/// what the client sent behind its header as the data.
inline PacketPieces RequestPieces(const PacketHeader& header, std::string_view key, const void* data,
                                  uint32_t dataLength, RequestFrom from = RequestFrom::Client);

/// A delivery: the publisher's header, the full key with its zero byte (`key` must be
/// followed by it), the subscriber's value, the body.
inline PacketPieces DeliveryPieces(const PacketHeader& header, std::string_view key, const uint32_t& value,
                                   const void* data, uint32_t dataLength);

/// Writes the pieces one after another into out.
/// @return the packet's length, or 0 when it does not fit capacity.
uint32_t GatherPieces(const PacketPieces& pieces, void* out, uint32_t capacity);

/// DeliveryPieces gathered into out. @return its length, or 0 when it does not fit.
uint32_t BuildDelivery(void* out, uint32_t capacity, const PacketHeader& header, std::string_view key, uint32_t value,
                       const void* data, uint32_t dataLength);

// --- The parsers and the pieces, defined here: both ends run them once per message ----------

inline Expected<Request, PacketError> ParseRequestBody(const PacketHeader& header, const void* body,
                                                      uint32_t length, RequestFrom from) {
    const auto* key = static_cast<const uint8_t*>(body);
    Request r{header, {}, key + length, 0};
    if (length == 0 || (header.kind == kPacketUnregister && from == RequestFrom::Client)) return r;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(key, 0, length));
    if (zero == nullptr) return unexpected(PacketError::KeyUnterminated);
    r.key = std::string_view(reinterpret_cast<const char*>(key), static_cast<size_t>(zero - key));
    r.data = zero + 1;
    r.dataLength = static_cast<uint32_t>(key + length - r.data);
    return r;
}

inline Expected<Request, PacketError> ParseRequest(const void* packet, uint32_t length, RequestFrom from) {
    if (packet == nullptr || length < kPacketHeaderSize) return unexpected(PacketError::TooShort);
    const auto* p = static_cast<const uint8_t*>(packet);
    return ParseRequestBody(ReadHeader(p), p + kPacketHeaderSize, length - kPacketHeaderSize, from);
}

inline Expected<Delivery, PacketError> ParseDelivery(const RingSpan& packet) {
    const uint32_t n = packet.size();
    if (n < kPacketHeaderSize) return unexpected(PacketError::TooShort);
    Delivery d{ReadHeader(packet), 0, 0, n, 0};
    if (d.header.mark != kPacketMark) return unexpected(PacketError::BadMark);
    if (d.header.kind == kPacketFlowControlNotice) return d;
    if (d.header.kind != kPacketData && d.header.kind != kPacketDataOnBehalf) {
        return unexpected(PacketError::UnexpectedKind);
    }
    const uint32_t zero = packet.FindZero(kPacketHeaderSize);
    if (zero >= n) return unexpected(PacketError::KeyUnterminated);
    if (n - zero - 1 < 4) return unexpected(PacketError::NoValue);
    d.keyLength = zero - kPacketHeaderSize;
    packet.CopyOut(zero + 1, &d.value, 4);
    d.dataOffset = zero + 5;
    d.dataLength = n - d.dataOffset;
    return d;
}

inline Expected<DeliveryKey, PacketError> SplitDeliveryKey(std::string_view key) {
    const size_t c1 = key.find(':');
    if (c1 == std::string_view::npos) return unexpected(PacketError::BadKey);
    const size_t c2 = key.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return unexpected(PacketError::BadKey);
    size_t i = c2 + 1;
    uint64_t instance = 0;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
        instance = instance * 10 + static_cast<uint64_t>(key[i] - '0');
        if (instance > UINT32_MAX) instance = UINT32_MAX;
        ++i;
    }
    if (i >= key.size() || key[i] != ':') return unexpected(PacketError::BadKey);
    const std::string_view rest = key.substr(i + 1);
    const size_t at = rest.find('@');
    return DeliveryKey{key.substr(0, c1), key.substr(c1 + 1, c2 - c1 - 1), static_cast<uint32_t>(instance),
                       rest.substr(0, at), at == std::string_view::npos ? std::string_view() : rest.substr(at + 1)};
}

inline PacketPieces RequestPieces(const PacketHeader& header, std::string_view key, const void* data,
                                  uint32_t dataLength, RequestFrom from) {
    PacketPieces p{{{&header, kPacketHeaderSize}}, 1};
    if (header.kind == kPacketUnregister && (from == RequestFrom::Client || key.empty())) return p;
    p.piece[p.count++] = {key.empty() ? "" : key.data(), static_cast<uint32_t>(key.size() + 1)};
    if (dataLength > 0) p.piece[p.count++] = {data, dataLength};
    return p;
}

inline PacketPieces DeliveryPieces(const PacketHeader& header, std::string_view key, const uint32_t& value,
                                   const void* data, uint32_t dataLength) {
    return PacketPieces{{{&header, kPacketHeaderSize},
                         {key.empty() ? "" : key.data(), static_cast<uint32_t>(key.size() + 1)},
                         {&value, 4},
                         {data, dataLength}},
                        4};
}

}  // namespace orvek::channel
