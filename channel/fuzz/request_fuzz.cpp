// Fuzz target: a request as the broker reads it from a client's "-to" ring (the one request parser),
// its bodies and command code, and the writer's pieces that give the same bytes back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel/packet.hpp"

using namespace orvek::channel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const auto n = static_cast<uint32_t>(size);
    // An exact-size copy, so a read past the packet is caught by the sanitizer.
    const std::vector<uint8_t> packet(data, data + size);
    const auto r = ParseRequest(packet.data(), n);
    if (!r) {
        if (n >= kPacketHeaderSize && r.error() != PacketError::KeyUnterminated) __builtin_trap();
        return 0;
    }
    if (n < kPacketHeaderSize) __builtin_trap();
    const uint8_t* end = packet.data() + n;
    if (r->data < packet.data() + kPacketHeaderSize || r->data > end ||
        r->dataLength != static_cast<size_t>(end - r->data))
        __builtin_trap();
    if (r->key.size() > n - kPacketHeaderSize) __builtin_trap();
    if (r->key.find('\0') != std::string_view::npos) __builtin_trap();

    (void)DecodeSubscribeBody(r->data, r->dataLength);
    (void)DecodeBufferSizesBody(r->data, r->dataLength);
    if (IsCommandKind(r->header.kind)) {
        const uint8_t code = CommandCodeOf(r->header.kind);
        const char* name = CommandName(code);
        if (bool(name) != HandledCommand(code).has_value()) __builtin_trap();
        if (name != nullptr && CommandKind(*HandledCommand(code)) != (r->header.kind & 0x7F)) __builtin_trap();
    }

    // What the client library would write for these parts is the packet itself (a request that
    // is more than its header; kind 1 is the header alone).
    const bool alone = r->header.kind == kPacketUnregister;
    if (alone || n > kPacketHeaderSize) {
        const PacketPieces pieces = RequestPieces(r->header, r->key, r->data, r->dataLength);
        std::vector<uint8_t> again(pieces.size());
        if (GatherPieces(pieces, again.data(), static_cast<uint32_t>(again.size())) != again.size()) __builtin_trap();
        const size_t same = alone ? kPacketHeaderSize : size;
        if (again.size() != same || std::memcmp(again.data(), packet.data(), same) != 0) __builtin_trap();
    }

    // The same bytes as another broker's datagram: its kind 1 carries a key, and a request it
    // passes on lies behind the client's key; what a broker writes for the parts is the datagram.
    const auto b = ParseRequest(packet.data(), n, RequestFrom::Broker);
    if (!b) {
        if (b.error() != PacketError::KeyUnterminated) __builtin_trap();
        return 0;
    }
    if (b->data < packet.data() + kPacketHeaderSize || b->data > end || b->dataLength != static_cast<size_t>(end - b->data))
        __builtin_trap();
    if (!alone && (b->key != r->key || b->data != r->data)) __builtin_trap();
    if (n > kPacketHeaderSize && !(alone && b->key.empty())) {
        const PacketPieces pieces = RequestPieces(b->header, b->key, b->data, b->dataLength, RequestFrom::Broker);
        std::vector<uint8_t> again(pieces.size());
        if (GatherPieces(pieces, again.data(), static_cast<uint32_t>(again.size())) != again.size()) __builtin_trap();
        if (again.size() != size || std::memcmp(again.data(), packet.data(), size) != 0) __builtin_trap();
    }
    if (const auto inner = ParseRequestBody(b->header, b->data, b->dataLength)) {
        if (inner->data > end || inner->key.find('\0') != std::string_view::npos) __builtin_trap();
    }
    return 0;
}
