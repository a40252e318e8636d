// Fuzz target: registration record, key and ring decoders and the check sum on bytes from a
// hostile peer (the packet parsers have targets of their own: request_fuzz, delivery_fuzz).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel/crc16.hpp"
#include "channel/keys.hpp"
#include "channel/registration.hpp"
#include "channel/ring.hpp"

using namespace orvek::channel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const auto n = static_cast<uint32_t>(size);
    // Exact-size copies so any overread is caught by the sanitizer.
    std::vector<uint8_t> packet(data, data + size);

    if (auto q = DecodeRegisterRequest(packet.data(), n)) {
        if (std::strlen(q->application) > 127 || std::strlen(q->version) > 15) __builtin_trap();
    }
    if (auto p = DecodeRegisterReply(packet.data(), n)) {
        if (FieldText(p->channelName).size() > 127) __builtin_trap();
    }
    (void)DecodeRegisterAnswer(packet.data(), n);
    // Where a record lies in the ring, split at a byte the input chooses: the same reading.
    if (n > 0) {
        const uint32_t cut = data[0] % (n + 1);
        const std::vector<uint8_t> first(data, data + cut), second(data + cut, data + size);
        const RingSpan span{first.data(), cut, second.data(), n - cut};
        const auto whole = DecodeRegisterReply(packet.data(), n);
        const auto split = DecodeRegisterReply(span);
        if (bool(whole) != bool(split) || (whole && std::memcmp(&*whole, &*split, sizeof *whole) != 0))
            __builtin_trap();
        if (bool(DecodeRegisterRequest(packet.data(), n)) != bool(DecodeRegisterRequest(span))) __builtin_trap();
        if (bool(DecodeRegisterAnswer(packet.data(), n)) != bool(DecodeRegisterAnswer(span))) __builtin_trap();
    }
    (void)PacketCrc16(packet.data(), packet.size());

    // The bytes as a key text (zero-terminated copy), split in both modes until done.
    for (KeyText mode : {KeyText::List, KeyText::SingleWildCard}) {
        const std::string_view view(reinterpret_cast<const char*>(packet.data()), packet.size());
        const KeyFields f = SplitKeyFields(view, mode);
        if (f.end > view.size()) __builtin_trap();
        for (const auto* v : {&f.host, &f.application, &f.instance, &f.message, &f.subKey})
            if (v->has_value() && ((*v)->data() < view.data() || (*v)->data() + (*v)->size() > view.data() + f.end))
                __builtin_trap();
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
            const ReceiveResult rc = ring.Read(out.data(), static_cast<uint32_t>(out.size()), &len, pending);
            if (rc == ReceiveResult::BufferTooSmall) {
                out.resize(len);
                continue;
            }
            if (rc != ReceiveResult::Ok) break;
        }
        (void)ring.Write(data, n > 8 ? 8 : n);
    }
    return 0;
}
