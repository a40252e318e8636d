// Fuzz target: packet, registration record, key and ring decoders on bytes from a hostile peer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel/crc16.hpp"
#include "channel/keys.hpp"
#include "channel/packet.hpp"
#include "channel/registration.hpp"
#include "channel/ring.hpp"

using namespace orvek::channel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const auto n = static_cast<uint32_t>(size);
    // Exact-size copies so any overread is caught by the sanitizer.
    std::vector<uint8_t> packet(data, data + size);

    if (auto r = ParseRequest(packet.data(), n)) {
        volatile size_t sink = r->key.size() + r->dataLength;
        (void)sink;
        (void)DecodeSubscribeBody(r->data, r->dataLength);
        (void)DecodeBufferSizesBody(r->data, r->dataLength);
    }
    if (auto d = ParseDelivery(packet.data(), n)) {
        volatile size_t sink = d->key.size() + d->dataLength + d->value;
        (void)sink;
    }
    if (auto q = DecodeRegisterRequest(packet.data(), n)) {
        if (std::strlen(q->application) > 127 || std::strlen(q->version) > 15) __builtin_trap();
    }
    if (auto p = DecodeRegisterReply(packet.data(), n)) {
        if (FieldText(p->channelName).size() > 127) __builtin_trap();
    }
    (void)DecodeRegisterAnswer(packet.data(), n);
    (void)PacketCrc16(packet.data(), packet.size());

    // The bytes as a key text (zero-terminated copy), split in both modes until done.
    for (KeyText mode : {KeyText::List, KeyText::SingleWildCard}) {
        std::string text(reinterpret_cast<const char*>(data), size);
        char* cursor = text.data();
        for (int i = 0; cursor != nullptr && i < 1000; ++i) {
            char *h, *a, *in, *m, *s;
            if (ExtractKeyFields(&cursor, &h, &a, &in, &m, &s, mode) != 0) break;
            if (cursor != nullptr) ++cursor;
        }
    }

    // The bytes as a mapped ring written by the peer: read everything it claims to hold.
    std::vector<uint8_t> region(data, data + size);
    RingView ring;
    if (ring.Attach(region.data(), region.size())) {
        int64_t pending = -1;
        std::vector<uint8_t> out(64);
        for (int i = 0; i < 64; ++i) {
            uint32_t len = 0;
            const int rc = ring.Read(out.data(), static_cast<uint32_t>(out.size()), &len, pending);
            if (rc == kRingBufferTooSmall) {
                out.resize(len);
                continue;
            }
            if (rc != kRingOk) break;
        }
        (void)ring.Write(data, n > 8 ? 8 : n);
    }
    return 0;
}
