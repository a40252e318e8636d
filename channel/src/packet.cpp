// The one parser of each broker packet form, the pieces each form is written from, and the
// checked decoders of the registration records.
#include "channel/packet.hpp"

#include "channel/registration.hpp"

namespace orvek::channel {

// Turns raw bytes into channel records, and scattered pieces into one contiguous packet. The
// registration decoders demand the exact record size and copy the bytes into a local record, so a
// result does not depend on the source buffer afterwards. Their RingSpan overloads first flatten a
// record that may wrap around the ring's end, then call the pointer overload of the same name,
// which keeps the field rules in one place. Most refusals come back as a PacketError, for which
// PacketErrorText has a fixed text.
const char* PacketErrorText(PacketError e) {
    switch (e) {
    case PacketError::TooShort: return "packet shorter than its header";
    case PacketError::BadLength: return "record or body of the wrong size";
    case PacketError::BadMark: return "packet without its mark";
    case PacketError::KeyUnterminated: return "key not terminated inside the packet";
    case PacketError::NoValue: return "delivery too short for its value";
    case PacketError::UnexpectedKind: return "unexpected packet kind";
    case PacketError::BadKey: return "key without host, application and instance";
    }
    return "bad packet";
}

namespace {

// Copied rather than read through a cast pointer, because packet bytes need not be aligned; the
// value keeps the machine's byte order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// A 4-byte body leaves the second field 0. A null pointer or any other length gives two zeros,
// which a caller cannot tell from a body that really holds zeros.
SubscribeBody DecodeSubscribeBody(const uint8_t* data, uint32_t length) {
    if (data != nullptr && length == 8) return {ReadU32(data), ReadU32(data + 4)};
    if (data != nullptr && length == 4) return {ReadU32(data), 0};
    return {0, 0};
}

Expected<BufferSizesBody, PacketError> DecodeBufferSizesBody(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length != 8) return unexpected(PacketError::BadLength);
    return BufferSizesBody{ReadU32(data), ReadU32(data + 4)};
}

// Returns the bytes written, or 0 on refusal. A null piece with a length is found only inside the
// loop, so earlier pieces may already be in the buffer when 0 comes back.
uint32_t GatherPieces(const PacketPieces& pieces, void* out, uint32_t capacity) {
    const uint64_t size = pieces.size();
    if (out == nullptr || size > capacity) return 0;
    auto* p = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < pieces.count; ++i) {
        const RingPiece& piece = pieces.piece[i];
        if (piece.length == 0) continue;
        if (piece.bytes == nullptr) return 0;
        std::memcpy(p, piece.bytes, piece.length);
        p += piece.length;
    }
    return static_cast<uint32_t>(size);
}

uint32_t BuildDelivery(void* out, uint32_t capacity, const PacketHeader& header, std::string_view key, uint32_t value,
                       const void* data, uint32_t dataLength) {
    return GatherPieces(DeliveryPieces(header, key, value, data, dataLength), out, capacity);
}

namespace {

template <size_t N>
void ForceTerminator(char (&field)[N]) {
    // A field filled to its last byte loses that character: "abcd" in a field of 4 becomes "abc".
    field[N - 1] = '\0';
}

}  // namespace

Expected<RegisterRequest, PacketError> DecodeRegisterRequest(const void* bytes, uint32_t length) {
    if (bytes == nullptr || length != sizeof(RegisterRequest)) {
        return unexpected(PacketError::BadLength);
    }
    RegisterRequest r;
    std::memcpy(&r, bytes, sizeof r);
    ForceTerminator(r.application);
    ForceTerminator(r.version);
    return r;
}

Expected<RegisterReply, PacketError> DecodeRegisterReply(const void* bytes, uint32_t length) {
    if (bytes == nullptr || length != sizeof(RegisterReply)) {
        return unexpected(PacketError::BadLength);
    }
    RegisterReply r;
    std::memcpy(&r, bytes, sizeof r);
    ForceTerminator(r.channelName);
    ForceTerminator(r.version);
    return r;
}

Expected<RegisterAnswer, PacketError> DecodeRegisterAnswer(const void* bytes, uint32_t length) {
    if (bytes == nullptr || length != sizeof(RegisterAnswer)) {
        return unexpected(PacketError::BadLength);
    }
    RegisterAnswer a;
    std::memcpy(&a, bytes, sizeof a);
    return a;
}

namespace {

/// A record copied out of the ring whole (when it has the record's size) and decoded.
template <typename Record, typename Decode>
Expected<Record, PacketError> DecodeInRing(const RingSpan& span, Decode decode) {
    // Checked before the copy, because RingSpan::CopyOut does not test the span's size itself.
    if (span.size() != sizeof(Record)) return unexpected(PacketError::BadLength);
    uint8_t bytes[sizeof(Record)];
    span.CopyOut(0, bytes, sizeof bytes);
    return decode(bytes, static_cast<uint32_t>(sizeof bytes));
}

}  // namespace

Expected<RegisterRequest, PacketError> DecodeRegisterRequest(const RingSpan& record) {
    // The lambda picks the pointer overload; the bare overloaded name could not be deduced as a
    // template argument.
    return DecodeInRing<RegisterRequest>(
        record, [](const void* b, uint32_t n) { return DecodeRegisterRequest(b, n); });
}

Expected<RegisterReply, PacketError> DecodeRegisterReply(const RingSpan& record) {
    return DecodeInRing<RegisterReply>(record, [](const void* b, uint32_t n) { return DecodeRegisterReply(b, n); });
}

Expected<RegisterAnswer, PacketError> DecodeRegisterAnswer(const RingSpan& record) {
    return DecodeInRing<RegisterAnswer>(record, [](const void* b, uint32_t n) { return DecodeRegisterAnswer(b, n); });
}

}  // namespace orvek::channel
