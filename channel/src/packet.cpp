// Checked decoders and builders of broker packets and registration records.
#include "channel/packet.hpp"

#include "channel/registration.hpp"

namespace orvek::channel {

const char* PacketErrorText(PacketError e) {
    switch (e) {
    case PacketError::TooShort: return "packet shorter than its header";
    case PacketError::BadLength: return "record or body of the wrong size";
    case PacketError::BadMark: return "packet without its mark";
    case PacketError::KeyUnterminated: return "key not terminated inside the packet";
    case PacketError::NoValue: return "delivery too short for its value";
    case PacketError::UnexpectedKind: return "unexpected packet kind";
    }
    return "bad packet";
}

namespace {

// Finds the key's zero byte in [from, end); returns the key length or -1.
int64_t KeyLength(const uint8_t* from, const uint8_t* end) {
    const void* z = std::memchr(from, 0, static_cast<size_t>(end - from));
    if (z == nullptr) return -1;
    return static_cast<const uint8_t*>(z) - from;
}

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

Expected<Request, PacketError> ParseRequest(const void* packet, uint32_t length) {
    if (packet == nullptr || length < kPacketHeaderSize) return unexpected(PacketError::TooShort);
    const auto* p = static_cast<const uint8_t*>(packet);
    Request r{ReadHeader(p), {}, p + length, 0};
    if (r.header.kind == kPacketUnregister) return r;
    const uint8_t* key = p + kPacketHeaderSize;
    const int64_t n = KeyLength(key, p + length);
    if (n < 0) return unexpected(PacketError::KeyUnterminated);
    r.key = std::string_view(reinterpret_cast<const char*>(key), static_cast<size_t>(n));
    r.data = key + n + 1;
    r.dataLength = static_cast<uint32_t>((p + length) - r.data);
    return r;
}

Expected<Delivery, PacketError> ParseDelivery(const void* packet, uint32_t length) {
    if (packet == nullptr || length < kPacketHeaderSize) return unexpected(PacketError::TooShort);
    const auto* p = static_cast<const uint8_t*>(packet);
    Delivery d{ReadHeader(p), {}, 0, p + length, 0};
    if (d.header.mark != kPacketMark) return unexpected(PacketError::BadMark);
    if (d.header.kind == kPacketFlowControlNotice) return d;
    if (d.header.kind != kPacketData && d.header.kind != kPacketDataOnBehalf) {
        return unexpected(PacketError::UnexpectedKind);
    }
    const uint8_t* key = p + kPacketHeaderSize;
    const int64_t n = KeyLength(key, p + length);
    if (n < 0) return unexpected(PacketError::KeyUnterminated);
    const uint8_t* value = key + n + 1;
    if ((p + length) - value < 4) return unexpected(PacketError::NoValue);
    d.key = std::string_view(reinterpret_cast<const char*>(key), static_cast<size_t>(n));
    d.value = ReadU32(value);
    d.data = value + 4;
    d.dataLength = static_cast<uint32_t>((p + length) - d.data);
    return d;
}

SubscribeBody DecodeSubscribeBody(const uint8_t* data, uint32_t length) {
    if (data != nullptr && length == 8) return {ReadU32(data), ReadU32(data + 4)};
    if (data != nullptr && length == 4) return {ReadU32(data), 0};
    return {0, 0};
}

Expected<BufferSizesBody, PacketError> DecodeBufferSizesBody(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length != 8) return unexpected(PacketError::BadLength);
    return BufferSizesBody{ReadU32(data), ReadU32(data + 4)};
}

uint32_t BuildPacket(void* out, uint32_t capacity, const PacketHeader& header, std::string_view key, const void* data,
                     uint32_t dataLength) {
    const bool withKey = header.kind != kPacketUnregister || !key.empty();
    const uint64_t size = PacketSize(key, dataLength, withKey);
    if (out == nullptr || size > capacity) return 0;
    auto* p = static_cast<uint8_t*>(out);
    std::memcpy(p, &header, kPacketHeaderSize);
    p += kPacketHeaderSize;
    if (withKey) {
        std::memcpy(p, key.data(), key.size());
        p += key.size();
        *p++ = 0;
    }
    if (dataLength > 0 && data != nullptr) std::memcpy(p, data, dataLength);
    return static_cast<uint32_t>(size);
}

uint32_t BuildDelivery(void* out, uint32_t capacity, const PacketHeader& header, std::string_view key, uint32_t value,
                       const void* data, uint32_t dataLength) {
    const uint64_t size = PacketSize(key, uint64_t{dataLength} + 4);
    if (out == nullptr || size > capacity) return 0;
    auto* p = static_cast<uint8_t*>(out);
    std::memcpy(p, &header, kPacketHeaderSize);
    p += kPacketHeaderSize;
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = 0;
    std::memcpy(p, &value, 4);
    p += 4;
    if (dataLength > 0 && data != nullptr) std::memcpy(p, data, dataLength);
    return static_cast<uint32_t>(size);
}

namespace {

template <size_t N>
void ForceTerminator(char (&field)[N]) {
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

}  // namespace orvek::channel
