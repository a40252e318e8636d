// Fuzz target: a delivery as the client library reads it where it lies in its "-from" ring, in
// two pieces wherever the ring's end splits it (the one delivery parser and the key's split),
// and the broker's pieces that give the same bytes back.
//
// Input: two bytes of split offset, then the packet.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel/packet.hpp"

using namespace orvek::channel;

namespace {

// Copies a part as the client library does: at most size - 1 characters and a zero byte.
void CopyPart(char* out, uint32_t size, std::string_view part) {
    const size_t n = part.size() < size - 1 ? part.size() : size - 1;
    if (n > 0) std::memcpy(out, part.data(), n);  // an empty part may have no storage
    out[n] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20) + 2) return 0;
    const uint32_t n = static_cast<uint32_t>(size - 2);
    const uint32_t split = n == 0 ? 0 : (uint32_t{data[0]} | uint32_t{data[1]} << 8) % (n + 1);
    // The two pieces as exact-size copies, so a read past either is caught by the sanitizer.
    const std::vector<uint8_t> whole(data + 2, data + size);
    const std::vector<uint8_t> first(whole.begin(), whole.begin() + split);
    const std::vector<uint8_t> second(whole.begin() + split, whole.end());
    const RingSpan one{whole.data(), n};
    const RingSpan two{first.data(), split, second.data(), n - split};
    if (two.size() != n) __builtin_trap();

    const auto a = ParseDelivery(one);
    const auto b = ParseDelivery(two);
    if (bool(a) != bool(b)) __builtin_trap();
    if (!a) {
        if (a.error() != b.error()) __builtin_trap();
        return 0;
    }
    if (a->keyLength != b->keyLength || a->value != b->value || a->dataOffset != b->dataOffset ||
        a->dataLength != b->dataLength || std::memcmp(&a->header, &b->header, sizeof a->header) != 0)
        __builtin_trap();
    if (a->header.kind == kPacketFlowControlNotice) return 0;
    if (kPacketHeaderSize + uint64_t{a->keyLength} + 5 + a->dataLength != n || a->dataOffset + a->dataLength != n)
        __builtin_trap();

    // The key copied out of the ring and split, its parts into small buffers, the body out.
    std::string key(a->keyLength, '\0');
    two.CopyOut(kPacketHeaderSize, key.data(), a->keyLength);
    if (key.find('\0') != std::string::npos) __builtin_trap();
    if (const auto k = SplitDeliveryKey(key)) {
        char small[4];
        CopyPart(small, sizeof small, k->host);
        CopyPart(small, sizeof small, k->application);
        CopyPart(small, sizeof small, k->message);
        CopyPart(small, sizeof small, k->subKey);
        if (k->host.size() + k->application.size() + k->message.size() + k->subKey.size() > key.size())
            __builtin_trap();
    }
    std::vector<uint8_t> body(a->dataLength);
    two.CopyOut(a->dataOffset, body.data(), a->dataLength);

    // What the broker writes for these parts is the packet itself.
    const PacketPieces pieces = DeliveryPieces(a->header, key, a->value, body.data(), a->dataLength);
    std::vector<uint8_t> again(pieces.size());
    if (GatherPieces(pieces, again.data(), static_cast<uint32_t>(again.size())) != n) __builtin_trap();
    if (again != whole) __builtin_trap();
    return 0;
}
