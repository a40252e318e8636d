// Records between brokers: datagram stamping and checks, broadcast address, client lists.
#include "core/interbroker.hpp"

#include <cstdio>
#include <cstring>

#include "channel/crc16.hpp"

namespace px {
namespace ch = orvek::channel;

uint32_t ClassfulBroadcast(uint32_t a) noexcept {
    if ((a & 0x80000000u) == 0) return a | 0x00FFFFFFu;
    if ((a & 0xC0000000u) == 0x80000000u) return a | 0x0000FFFFu;
    if ((a & 0xE0000000u) == 0xC0000000u) return a | 0x000000FFu;
    return a;
}

uint32_t VersionBytes(std::string_view text) noexcept {
    int v[4] = {0, 0, 0, 0};
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string t(text);
    std::sscanf(t.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v[i]);
    uint32_t out;
    // Copying keeps the parts in text order in memory on any machine: "2.0.14" gives the bytes 2,
    // 0, 14, 0, the missing part staying 0.
    std::memcpy(&out, b, 4);
    return out;
}

// Call it once the body is final, as the checksum covers all bytes behind the header and a later
// change would make it wrong. The header is outside the checksum. Byte 1 is left as it was, and a
// datagram shorter than a header is not touched.
void StampDatagram(uint8_t* p, uint32_t length, uint32_t version) noexcept {
    if (length < ch::kPacketHeaderSize) return;
    p[0] = ch::kPacketMark;
    std::memcpy(p + 4, &version, 4);
    uint16_t crc = ch::PacketCrc16(p + ch::kPacketHeaderSize, length - ch::kPacketHeaderSize);
    std::memcpy(p + 2, &crc, 2);
}

// False does not always mean damage: an old-form datagram has no mark and fails here, though
// ParseDatagram accepts it.
bool CheckSumRight(const uint8_t* bytes, uint32_t length) noexcept {
    if (bytes == nullptr || length < ch::kPacketHeaderSize || bytes[0] != ch::kPacketMark) return false;
    uint16_t crc;
    std::memcpy(&crc, bytes + 2, 2);
    return ch::PacketCrc16(bytes + ch::kPacketHeaderSize, length - ch::kPacketHeaderSize) == crc;
}

// The body points into `bytes` and is not copied, so the buffer must outlive the result. Pass
// `checked` as true when the checksum has already been compared.
orvek::Expected<Datagram, DatagramError> ParseDatagram(const uint8_t* bytes, uint32_t length, bool checked) noexcept {
    if (bytes == nullptr || length == 0) return orvek::unexpected(DatagramError::Empty);
    Datagram d{};
    // Without the mark the first byte is itself the kind and the rest is the body, so a single
    // byte is a valid datagram with an empty body. There is no checksum to compare in this form.
    if (bytes[0] != ch::kPacketMark) {
        d.oldForm = true;
        d.header = ch::MakeLocalHeader(bytes[0], 0.0);
        d.body = bytes + 1;
        d.bodyLength = length - 1;
        return d;
    }
    if (length < ch::kPacketHeaderSize) return orvek::unexpected(DatagramError::TooShort);
    d.header = ch::ReadHeader(bytes);
    if (!checked && ch::PacketCrc16(bytes + ch::kPacketHeaderSize, length - ch::kPacketHeaderSize) != d.header.crc)
        return orvek::unexpected(DatagramError::BadCrc);
    d.body = bytes + ch::kPacketHeaderSize;
    d.bodyLength = length - ch::kPacketHeaderSize;
    return d;
}

namespace {
void PutText(std::vector<uint8_t>& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}
}  // namespace

// Collects the client's items apart and appends them at the end, so `out` is unchanged unless all
// fit. The result names the part at which the limit was passed.
ItemFit AppendClientItemsFit(std::vector<uint8_t>& out, const CClient& c, size_t limit) {
    // Every item must end at least one byte before the end of the buffer.
    std::vector<uint8_t> items;
    auto fits = [&] { return out.size() + items.size() + 1 <= limit; };
    items.push_back('!');
    PutText(items, c.key.Text());
    if (!fits()) return ItemFit::Name;
    for (const auto& [k, p] : c.publications) {
        PutText(items, k);
        PutU32(items, static_cast<uint32_t>(p->description.size()));
        items.insert(items.end(), p->description.begin(), p->description.end());
        if (!fits()) return ItemFit::Publications;
    }
    bool first = true;
    for (const auto& [k, s] : c.subscriptions) {
        // Written once per client, before its first subscription; WalkClientList reads everything
        // after it as subscriptions until the next '!'.
        if (first) items.push_back('^');
        first = false;
        PutText(items, k);
        PutU32(items, s->interval);
        PutU32(items, s->value);
        if (!fits()) return ItemFit::Subscriptions;
    }
    out.insert(out.end(), items.begin(), items.end());
    return ItemFit::Fits;
}

bool AppendClientItems(std::vector<uint8_t>& out, const CClient& c, size_t limit) {
    return AppendClientItemsFit(out, c, limit) == ItemFit::Fits;
}

namespace {
// Leaves a header and an empty key, ready for items. The checksum cannot be settled yet, since it
// depends on the items still to come.
void StartList(std::vector<uint8_t>& out, uint8_t kind, uint32_t version, double time) {
    out.clear();
    ch::PacketHeader h = ch::MakeLocalHeader(kind, time);
    h.version = version;
    out.resize(ch::kPacketHeaderSize);
    std::memcpy(out.data(), &h, sizeof h);
    out.push_back(0);  // the empty key
}
}  // namespace

// Returns at least one datagram, even without clients. The first has `kind`, all later ones are
// continuations.
std::vector<std::vector<uint8_t>> BuildClientDatagrams(uint8_t kind, uint32_t version, double time,
                                                       const std::vector<const CClient*>& clients, size_t limit,
                                                       const std::function<void(const CClient&, ItemFit)>& leftOut) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> current;
    StartList(current, kind, version, time);
    for (const CClient* c : clients) {
        if (AppendClientItemsFit(current, *c, limit) == ItemFit::Fits) continue;
        // The datagram as it stands goes out; the client begins a continuation.
        out.push_back(std::move(current));
        StartList(current, ch::kPacketClientListContinuation, version, time);
        ItemFit r = AppendClientItemsFit(current, *c, limit);
        // A client too large even for a fresh datagram is reported and skipped, and the next one
        // is tried in that same continuation. If A and C fit but B does not, the result is one
        // datagram with A and one with C.
        if (r != ItemFit::Fits && leftOut) leftOut(*c, r);
    }
    out.push_back(std::move(current));
    return out;
}

// Replaces the whole header by its kind byte, the form ParseDatagram reads when the mark is
// absent: a 5-byte body gives 6 bytes.
std::vector<uint8_t> OldFormOf(const uint8_t* packet, uint32_t length) {
    std::vector<uint8_t> out;
    if (length < ch::kPacketHeaderSize) return out;
    out.reserve(length - ch::kPacketHeaderSize + 1);
    out.push_back(packet[1]);
    out.insert(out.end(), packet + ch::kPacketHeaderSize, packet + length);
    return out;
}

// The same bytes that VersionBytes makes of "2.0.14".
uint32_t OldFormVersion() noexcept {
    const uint8_t b[4] = {2, 0, 14, 0};
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

// Builds one datagram without continuations. On false, `out` keeps the clients placed before the
// one that did not fit.
bool BuildClientList(std::vector<uint8_t>& out, uint8_t kind, uint32_t version, double time,
                     const std::vector<const CClient*>& clients, size_t limit) {
    StartList(out, kind, version, time);
    for (const CClient* c : clients)
        if (!AppendClientItems(out, *c, limit)) return false;
    return true;
}

// `p` must point behind the empty key that StartList writes, or that byte would be read as a
// publication. The walk ends at the first incomplete item; those before it have already been
// visited. The texts and descriptions passed on point into the buffer.
size_t WalkClientList(const uint8_t* p, uint32_t length, const ClientListVisitor& visit) {
    const uint8_t* end = p + length;
    size_t taken = 0;
    bool haveClient = false, subscriptions = false;
    auto text = [&](const uint8_t* at, std::string_view& out) -> const uint8_t* {
        const void* z = std::memchr(at, 0, static_cast<size_t>(end - at));
        if (z == nullptr) return nullptr;
        out = std::string_view(reinterpret_cast<const char*>(at), static_cast<const uint8_t*>(z) - at);
        return static_cast<const uint8_t*>(z) + 1;
    };
    while (p < end) {
        std::string_view s;
        if (*p == '!') {
            const uint8_t* next = text(p + 1, s);
            if (next == nullptr) break;
            haveClient = true;
            subscriptions = false;
            if (visit.client) visit.client(s);
            ++taken;
            p = next;
            continue;
        }
        const uint8_t* at = p;
        if (*p == '^') {
            subscriptions = true;
            ++at;
        }
        const uint8_t* next = text(at, s);
        if (next == nullptr) break;
        if (subscriptions) {
            if (end - next < 8) break;
            uint32_t interval, value;
            std::memcpy(&interval, next, 4);
            std::memcpy(&value, next + 4, 4);
            next += 8;
            if (haveClient && visit.subscription) visit.subscription(s, interval, value);
        } else {
            if (end - next < 4) break;
            uint32_t n;
            std::memcpy(&n, next, 4);
            next += 4;
            // Compared before `next` moves, so a length larger than the rest of the buffer ends
            // the walk instead of carrying the pointer past the end.
            if (static_cast<uint64_t>(end - next) < n) break;
            if (haveClient && visit.publication) visit.publication(s, next, n);
            next += n;
        }
        // Items ahead of the first '!' are stepped over without being visited or counted, as they
        // belong to no client.
        if (haveClient) ++taken;
        p = next;
    }
    return taken;
}

}  // namespace px
