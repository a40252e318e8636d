// Fakes for the broker engine's tests: an in-memory channel on real rings, a settable clock, a recording log.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "channel/packet.hpp"
#include "channel/ring.hpp"
#include "core/broker.hpp"

namespace px::test {

namespace ch = orvek::channel;

/// A client channel over two heap regions formatted as channel rings.
class FakeChannel : public ClientChannel {
public:
    FakeChannel(uint32_t fromSize = 32768, uint32_t toSize = 32768) : m_from(fromSize), m_to(toSize) {
        ch::RingView::Format(m_from.data(), fromSize);
        ch::RingView::Format(m_to.data(), toSize);
        m_fromRing.Attach(m_from.data(), fromSize);
        m_toRing.Attach(m_to.data(), toSize);
    }
    ch::SendResult Send(const void* b, uint32_t n) override { return m_fromRing.Write(b, n); }
    ch::SendResult Reply(const void* b, uint32_t n) override { return m_toRing.Write(b, n); }
    uint8_t* BeginReply() override { return m_toRing.BeginReply(); }
    uint32_t MaxReplySize() const override { return m_toRing.MaxReplySize(); }
    void CommitReply(uint32_t n) override { m_toRing.CommitReply(n); }
    void BufferSizes(uint32_t* f, uint32_t* t) const override {
        if (f) *f = m_fromRing.capacity() + 12;
        if (t) *t = m_toRing.capacity() + 12;
    }
    uint32_t FromBytesWaiting() const override { return static_cast<uint32_t>(m_fromRing.UsedBytes()); }
    uint32_t ToBytesWaiting() const override { return static_cast<uint32_t>(m_toRing.UsedBytes()); }
    ch::ReceiveResult PeekRequest(ch::RingSpan* span) override { return m_toRing.Peek(span, m_toPending); }
    bool ConsumeRequest(const ch::RingSpan& span) override { return m_toRing.Consume(span, m_toPending); }
    ch::SendResult SendGather(const ch::RingPiece* pieces, size_t count, uint32_t* waitingBefore) override {
        *waitingBefore = FromBytesWaiting();
        if (failWith != ch::SendResult::Ok) return failWith;
        return m_fromRing.WriteGather(pieces, count, waitingBefore);
    }

    /// What every delivery fails with (Ok: deliveries are written).
    ch::SendResult failWith = ch::SendResult::Ok;

    // --- the client's side -------------------------------------------------
    /// Writes one request as a client would.
    bool Request(const std::vector<uint8_t>& packet) {
        return m_toRing.Write(packet.data(), packet.size()) == ch::SendResult::Ok;
    }
    /// The "-to" ring's write index (where the next request starts).
    [[nodiscard]] uint32_t ToWriteIndex() const { return m_toRing.LoadWrite(); }
    /// Reads one delivery; empty when none.
    std::vector<uint8_t> Take() {
        std::vector<uint8_t> buf(m_from.size());
        uint32_t n = 0;
        if (m_fromRing.Read(buf.data(), static_cast<uint32_t>(buf.size()), &n, m_fromPending) != ch::ReceiveResult::Ok)
            return {};
        buf.resize(n);
        return buf;
    }
    /// Every delivery waiting.
    std::vector<std::vector<uint8_t>> TakeAll() {
        std::vector<std::vector<uint8_t>> out;
        for (auto p = Take(); !p.empty(); p = Take()) out.push_back(p);
        return out;
    }
    /// Reads the in-place reply of a command (and empties the ring as the client does).
    std::vector<uint8_t> TakeReply() {
        std::vector<uint8_t> buf(m_to.size());
        uint32_t n = 0;
        int64_t pending = -1;
        if (m_toRing.Read(buf.data(), static_cast<uint32_t>(buf.size()), &n, pending) != ch::ReceiveResult::Ok)
            return {};
        buf.resize(n);
        m_toRing.Clear();
        return buf;
    }

private:
    std::vector<uint8_t> m_from, m_to;
    ch::RingView m_fromRing, m_toRing;
    int64_t m_toPending = -1, m_fromPending = -1;
};

class FakeClock : public BrokerClock {
public:
    double Seconds() override { return seconds; }
    uint32_t MsOfDay() override { return msOfDay; }
    DayTime ToDayTime(double) override { return {}; }
    double seconds = 1000000.0;
    uint32_t msOfDay = 0;
};

class RecordingLog : public LogSink {
public:
    void Line(int severity, const std::string& line) override { lines.push_back({severity, line}); }
    /// Lines whose text (after the time stamp) contains `part`.
    int Count(const std::string& part) const {
        int n = 0;
        for (auto& l : lines)
            if (l.second.find(part) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::pair<int, std::string>> lines;
};

class FakeWindow : public WindowControl {
public:
    void Exit() override { ++exits; }
    void Hide() override { ++hides; }
    void Show() override { ++shows; }
    int exits = 0, hides = 0, shows = 0;
};

/// A packet: local header of `kind`, the key with its zero byte, then data (also for kind 1,
/// as between brokers, where it unregisters the client of that key).
inline std::vector<uint8_t> Packet(uint8_t kind, std::string_view key, const void* data = nullptr, uint32_t length = 0,
                                   double time = 0.0) {
    std::vector<uint8_t> p(16 + key.size() + 1 + length);
    auto h = ch::MakeLocalHeader(kind, time);
    std::memcpy(p.data(), &h, 16);
    std::memcpy(p.data() + 16, key.data(), key.size());  // the zero byte after it is there already
    if (length) std::memcpy(p.data() + 16 + key.size() + 1, data, length);
    return p;
}

inline std::vector<uint8_t> SubscribePacket(const std::string& key, uint32_t interval = 0, uint32_t value = 0) {
    const ch::SubscribeBody body{interval, value};
    return Packet(ch::kPacketSubscribe, key, &body, sizeof body);
}

/// A broker with local clients on fake channels.
struct Harness {
    explicit Harness(const std::string& host = "hosta", BrokerConfig cfg = {}) {
        cfg.hostName = host;
        broker = std::make_unique<CBroker>(cfg, clock, &log);
        broker->SetWindow(&window);
        broker->Start();
    }
    /// Registers a client named `name` and gives it a fake channel.
    CClient* Add(const std::string& name, uint32_t fromSize = 32768, uint32_t toSize = 32768) {
        uint32_t f = fromSize, t = toSize;
        auto r = broker->AddLocalClient(name, f, t);
        if (!r) return nullptr;
        CClient* c = *r;
        auto chan = std::make_unique<FakeChannel>(f, t);
        channels[c] = chan.get();
        c->channel = std::move(chan);
        broker->CompleteRegistration(c, nullptr);
        return c;
    }
    /// The client writes `packet` and the broker reads it.
    RequestResult Send(CClient* c, const std::vector<uint8_t>& packet) {
        channels[c]->Request(packet);
        return broker->ReadRequest(c);
    }
    FakeChannel& Chan(CClient* c) { return *channels[c]; }

    FakeClock clock;
    RecordingLog log;
    FakeWindow window;
    std::unique_ptr<CBroker> broker;
    std::map<CClient*, FakeChannel*> channels;
};

/// Splits a delivery into key, value and body, as the client library reads it.
struct Parsed {
    uint8_t kind = 0;
    std::string key;
    uint32_t value = 0;
    std::string body;
    double time = 0.0;
};
inline Parsed Parse(const std::vector<uint8_t>& p) {
    Parsed r;
    const auto d = ch::ParseDelivery(ch::RingSpan{p.data(), static_cast<uint32_t>(p.size())});
    if (!d) return r;
    const auto* bytes = reinterpret_cast<const char*>(p.data());
    r.kind = d->header.kind;
    r.time = d->header.time;
    r.key.assign(bytes + ch::kPacketHeaderSize, d->keyLength);
    r.value = d->value;
    r.body.assign(bytes + d->dataOffset, d->dataLength);
    return r;
}

}  // namespace px::test
