// The broker's engine: registration records, request dispatch, publications, subscriptions and delivery.
#include "core/broker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "channel/keys.hpp"
#include "channel/object_names.hpp"
#include "channel/registration.hpp"
#include "channel/ring.hpp"
#include "schemix/msgfmt.hpp"
#include "schemix/print.hpp"
#include "schemix/validate.hpp"
#include "time/time_types.hpp"

namespace px {
namespace ch = orvek::channel;

namespace {

/// The broker's own status messages, in the order of CBroker::m_statusPubs.
constexpr const char* kStatusMessages[6] = {
    "VLK~RegisterClient",   "VLK~UnregisterClient", "VLK~PublishMessage",
    "VLK~UnpublishMessage", "VLK~SubscribeMessage", "VLK~UnsubscribeMessage",
};
enum StatusIndex {
    kStatusRegister,
    kStatusUnregister,
    kStatusPublish,
    kStatusUnpublish,
    kStatusSubscribe,
    kStatusUnsubscribe
};

/// Body of "ALA~PXAlarm" (276 bytes, alignment 4).
struct AlarmBody {
    double time;
    uint32_t severity;
    char message[256];
    uint32_t identity;
    int32_t setFlag;
};
static_assert(sizeof(AlarmBody) == 276 || sizeof(AlarmBody) == 280);

constexpr uint32_t kAlarmBodySize = 276;

/// Writes a 276-byte alarm body.
void EncodeAlarm(uint8_t* out, double time, uint32_t severity, const std::string& text, uint32_t identity,
                 int32_t setFlag) {
    std::memset(out, 0, kAlarmBodySize);
    std::memcpy(out + 0, &time, 8);
    std::memcpy(out + 8, &severity, 4);
    std::memcpy(out + 12, text.data(), std::min<size_t>(text.size(), 255));
    std::memcpy(out + 268, &identity, 4);
    std::memcpy(out + 272, &setFlag, 4);
}

/// The layout checker of blocks from outside (SchemixValidate), on an aligned copy.
bool SchemixLayoutCheck(const uint8_t* block, uint32_t length, std::string* reason) {
    std::vector<uint16_t> aligned((length + 1) / 2);
    std::memcpy(aligned.data(), block, length);
    int r = SchemixValidate(reinterpret_cast<const msgfmt*>(aligned.data()), length);
    if (r != 0) *reason = SchemixErrorMessage(r);
    return r == 0;
}

/// Builds a layout with the layout library; empty when the builder fails.
template <typename F>
std::vector<uint8_t> BuildLayout(F&& addFields, uint32_t expectedSize) {
    if (SchemixStart(4) != 0) {
        SchemixAbort();
        return {};
    }
    if (addFields() != 0 || SchemixSetVersion("1.01.01") != 0) {
        SchemixAbort();
        return {};
    }
    msgfmt* block = nullptr;
    uint32_t length = 0;
    if (SchemixFinish(expectedSize, &block, &length) != 0 || block == nullptr) return {};
    std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(block), reinterpret_cast<const uint8_t*>(block) + length);
    SchemixRelease(block);
    return out;
}

/// A field of a client name that may become part of a key and of object names.
bool GoodNameField(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        if (std::strchr(ch::kExactKeyReserved, static_cast<char>(c)) != nullptr) return false;
    }
    return true;
}

/// A publish, unpublish or data key: message, or message "@" sub-key, without separators of full keys.
bool GoodRequestKey(const std::string& k) {
    if (k.empty() || k[0] == '@') return false;
    if (std::count(k.begin(), k.end(), '@') > 1) return false;
    for (unsigned char c : k)
        if (c == ':' || c == ',' || c == '\n' || c == '\r') return false;
    return true;
}

/// Counts nesting of deliveries so that each depth uses its own packet buffer.
struct DepthGuard {
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    int& depth;
};

}  // namespace

CBroker::CBroker(const BrokerConfig& config, BrokerClock& clock, LogSink* log)
    : m_config(config),
      m_clock(clock),
      m_log(log),
      m_localOnly(config.localOnly),
      m_noRemoteTransmit(config.noRemoteTransmit) {}

CBroker::~CBroker() {
    m_alarmPub = nullptr;
    std::fill(std::begin(m_statusPubs), std::end(m_statusPubs), nullptr);
    m_own = nullptr;
    m_onClientRemoved = nullptr;
    m_tree.RemoveAll();
}

PacketHeader CBroker::NewHeader(uint8_t kind) { return ch::MakeLocalHeader(kind, m_clock.Seconds()); }

void CBroker::Start() {
    double now = m_clock.Seconds();
    m_totalReceive.Reset(now);
    m_totalSend.Reset(now);
    m_own = m_tree.AddClient(m_config.hostName, "PX", 1);
    m_own->identity = m_nextIdentity++;
    m_own->lastHeard = m_own->lastDelivery = now;
    m_own->receiveStats.Reset(now);
    m_own->sendStats.Reset(now);
    m_tree.ShowClient(*m_own);
    Information("Registered client: %s", m_own->key.Text().c_str());
    // The status messages carry one text field; the alarm its five fields (276 bytes).
    if (m_statusLayout.empty())
        m_statusLayout = BuildLayout([] { return SchemixAddField(FT_STRING, FP_NONE, 0, "Text"); }, 0);
    if (m_alarmLayout.empty())
        m_alarmLayout = BuildLayout(
            [] {
                int r = SchemixAddField(FT_DOUBLE, FP_GPS, 0, "Time");
                if (r == 0) r = SchemixAddField(FT_ULONG, FP_NONE, 0, "Severity");
                if (r == 0) r = SchemixAddField(FT_CHAR, FP_NONE, 256, "Message");
                if (r == 0) r = SchemixAddField(FT_ULONG, FP_NONE, 0, "Identity");
                if (r == 0) r = SchemixAddField(FT_LONG, FP_NONE, 0, "SetFlag");
                return r;
            },
            kAlarmBodySize);
    for (int i = 0; i < 6; ++i)
        m_statusPubs[i] =
            Publish(m_own, kStatusMessages[i], m_statusLayout.data(), static_cast<uint32_t>(m_statusLayout.size()));
    std::string alarmKey = "ALA~PXAlarm@" + m_config.hostName;
    m_alarmPub = Publish(m_own, alarmKey, m_alarmLayout.data(), static_cast<uint32_t>(m_alarmLayout.size()));
}

// --- registration ------------------------------------------------------------

Expected<CClient*, RegisterRefusal> CBroker::AddLocalClient(const std::string& name, uint32_t& fromSize,
                                                            uint32_t& toSize) {
    if (fromSize == 0) fromSize = ch::kDefaultChannelSize;
    if (toSize == 0) toSize = ch::kDefaultChannelSize;
    if (fromSize < ch::kMinimumChannelSize || fromSize > ch::kMaximumChannelSize || toSize < ch::kMinimumChannelSize ||
        toSize > ch::kMaximumChannelSize)
        return orvek::unexpected(RegisterRefusal::BadSizes);
    if (LocalClientCount() >= m_config.maxClients) return orvek::unexpected(RegisterRefusal::TooManyClients);
    if (name.empty() || name.size() > 127) return orvek::unexpected(RegisterRefusal::BadName);

    CClient* c = nullptr;
    if (name.find(':') != std::string::npos) {
        // A full client key: exactly that identity, on whatever host it names.
        CMsgKey k(name);
        if (!k.Complete() || k.Message()) return orvek::unexpected(RegisterRefusal::BadName);
        if (!GoodNameField(k.Host()) || !GoodNameField(k.Application()))
            return orvek::unexpected(RegisterRefusal::BadName);
        auto inst = ParseInstance(k.Instance());
        if (!inst || *inst == 0) return orvek::unexpected(RegisterRefusal::BadInstance);
        c = m_tree.AddClient(k.Host(), k.Application(), *inst);
        if (c == nullptr) return orvek::unexpected(RegisterRefusal::IdentityTaken);
    } else {
        if (!GoodNameField(name)) return orvek::unexpected(RegisterRefusal::BadName);
        c = m_tree.AddClient(m_config.hostName, name, 0);
        if (c == nullptr) return orvek::unexpected(RegisterRefusal::IdentityTaken);
    }
    if (ChannelBaseName(*c).size() > kMaxBaseName) {
        RemoveClient(c);
        return orvek::unexpected(RegisterRefusal::BadName);
    }
    double now = m_clock.Seconds();
    c->identity = m_nextIdentity++;
    c->lastHeard = c->lastDelivery = now;
    c->receiveStats.Reset(now);
    c->sendStats.Reset(now);
    m_registering.insert(c);
    return c;
}

std::string CBroker::ChannelBaseName(const CClient& c) {
    std::string name(ch::kClientChannelPrefix);
    name.append(c.key.Host()).append("-").append(c.key.Application()).append("-").append(c.key.Instance());
    return name;
}

void CBroker::CompleteRegistration(CClient* c, std::unique_ptr<ClientWatch> watch) {
    m_registering.erase(c);
    c->watch = std::move(watch);
    c->registered = true;
    const bool timeService = c->application->name == "TIME";
    if (timeService) ++m_timeClients;
    Information("Register of local client: %s", c->key.Text().c_str());
    SendClientChange(ch::kPacketRegisterClient, c->key.Text());
    PublishStatus(kStatusRegister, c->key.Text());
    m_tree.ShowClient(*c);
    if (!timeService) {
        m_exitDeferred = false;  // this client keeps the broker
    } else if (m_exitDeferred && ShouldAutoExit()) {
        // The time service keeps no broker: the exit that its registration held off (the last
        // other client left meanwhile) comes now.
        m_exitDeferred = false;
        RequestAutoExit();
    }
}

void CBroker::AbortRegistration(CClient* c) {
    RemoveClient(c);
    // The exit that this registration held off comes now.
    if (m_exitDeferred && ShouldAutoExit()) {
        m_exitDeferred = false;
        RequestAutoExit();
    }
}

void CBroker::RemoveClient(CClient* c) {
    if (c == nullptr || c == m_own) return;
    c->disabled = true;
    m_registering.erase(c);
    m_broken.erase(std::remove_if(m_broken.begin(), m_broken.end(), [c](const auto& b) { return b.first == c; }),
                   m_broken.end());
    // An address whose record goes keeps its entry without a record.
    for (auto& [addr, e] : m_remoteMap)
        if (e.record == c) e.record = nullptr;
    if (m_onClientRemoved) m_onClientRemoved(c);
    m_tree.RemoveClient(c);
}

size_t CBroker::LocalClientCount() const {
    size_t n = 0;
    for (CClient* c : m_tree.Clients())
        if (c->IsLocal() && c->registered && c != m_own) ++n;
    return n;
}

// --- requests ----------------------------------------------------------------

RequestResult CBroker::ReadRequest(CClient* c) {
    if (c == nullptr || !c->channel || c->disabled) return RequestResult::Nothing;
    ch::RingSpan span;
    const ch::ReceiveResult p = c->channel->PeekRequest(&span);
    if (p == ch::ReceiveResult::NoMessage) return RequestResult::Nothing;
    if (p != ch::ReceiveResult::Ok) {
        Warning("Channel of client %s is broken (%d), client dropped", c->key.Text().c_str(), ch::Code(p));
        return RequestResult::Broken;
    }
    const uint32_t length = span.size();
    const uint8_t kind = length >= ch::kPacketHeaderSize ? ch::ReadHeader(span).kind : 0;
    // Data are carried out where they lie in the ring (the ring's bytes are copied once, into
    // each subscriber's ring); every other request is copied out and taken first, since its
    // handling may answer into this ring or end the client.
    const bool inPlace = length >= ch::kPacketHeaderSize && span.secondLength == 0 &&
                         (kind == ch::kPacketData || kind == ch::kPacketDataOnBehalf);
    const uint8_t* packet = span.first;
    if (!inPlace) {
        if (m_requestBuffer.size() < length) m_requestBuffer.resize(length);
        span.CopyOut(0, m_requestBuffer.data(), length);
        if (!c->channel->ConsumeRequest(span)) return RequestResult::Broken;
        packet = m_requestBuffer.data();
    }
    m_inPlaceBytes = inPlace ? length + 4 : 0;
    const int r = HandleClientRequest(c, packet, length);
    m_inPlaceBytes = 0;
    if (inPlace && !c->channel->ConsumeRequestLater(span)) return RequestResult::Broken;
    if (r < 0) {
        Information("Unregister of local client: %s", c->key.Text().c_str());
        UnregisterLocalClient(c);
        return RequestResult::Unregister;
    }
    // An answer now lies in the client's "-to" ring: nothing more is read from it until the
    // client has taken it and written its next request.
    if (ch::IsAnsweredRequest(kind)) return RequestResult::Replied;
    return RequestResult::Handled;
}

int CBroker::HandleClientRequest(CClient* c, const uint8_t* packet, uint32_t length) {
    if (packet == nullptr || length < ch::kPacketHeaderSize) {
        c->lastHeard = m_turnTime >= 0.0 ? m_turnTime : m_clock.Seconds();
        Warning("Unexpected short packet received from %s", c->key.Text().c_str());
        return 0;
    }
    return HandleRequestBody(c, ch::ReadHeader(packet), packet + ch::kPacketHeaderSize, length - ch::kPacketHeaderSize);
}

int CBroker::HandleRequestBody(CClient* c, const PacketHeader& requestHeader, const uint8_t* body, uint32_t after) {
    // What the request delivers is stamped with the time it was heard: in a client's turn the
    // time the turn began (one clock read for all its requests), else a clock read of its own.
    double now = m_turnTime >= 0.0 ? m_turnTime : m_clock.Seconds();
    struct RequestTime {
        double& at;
        RequestTime(double& a, double t) : at(a) { at = t; }
        ~RequestTime() { at = -1.0; }
    } requestTime(m_requestTime, now);
    c->lastHeard = now;
    // The one request parser: kind 1 is the header alone, a header alone has an empty key,
    // every other key runs to its zero byte inside the packet.
    const auto request = ch::ParseRequestBody(requestHeader, body, after);
    // Bytes still waiting behind this request (one read in place is still in the ring).
    double waiting = 0.0;
    if (c->channel) {
        const uint32_t used = c->channel->ToBytesWaiting();
        waiting = used > m_inPlaceBytes ? static_cast<double>(used - m_inPlaceBytes) : 0.0;
    }
    c->receiveStats.Add(after, waiting);
    if (c->IsLocal()) m_totalReceive.Add(after, waiting);

    if (!request) {
        Warning("Malformed request 0x%X from %s: key without its zero byte", requestHeader.kind, c->key.Text().c_str());
        return 0;
    }
    const PacketHeader& header = request->header;
    const uint8_t kind = header.kind;
    if (kind == ch::kPacketUnregister) return -1;
    const std::string key(request->key);
    const uint8_t* data = request->data;
    const uint32_t dataLength = request->dataLength;

    switch (kind) {
    case ch::kPacketBufferSizes: {
        if (c->trace) {
            const auto want = ch::DecodeBufferSizesBody(data, dataLength).value_or(ch::BufferSizesBody{});
            Information("%s->IOBufferSize(%lu, %lu)", c->key.Text().c_str(), static_cast<unsigned long>(want.fromSize),
                        static_cast<unsigned long>(want.toSize));
        }
        if (c->channel) {
            ch::BufferSizesBody sizes{};
            c->channel->BufferSizes(&sizes.fromSize, &sizes.toSize);
            c->channel->Reply(&sizes, sizeof sizes);
        }
        return 0;
    }
    case ch::kPacketPublish:
    case ch::kPacketSubscribe:
        // Only declarations are refused for their key: a key that was never declared
        // is then simply not found by unpublish, unsubscribe and data (with their warnings).
        if (kind == ch::kPacketPublish ? !GoodRequestKey(key) : key.empty()) {
            Warning("Client %s sent an invalid key \"%s\" (request 0x%X)", c->key.Text().c_str(), key.c_str(), kind);
            return 0;
        }
        if (kind == ch::kPacketPublish) Publish(c, key, data, dataLength);
        else Subscribe(c, key, data, dataLength);
        break;
    case ch::kPacketUnpublish: Unpublish(c, key); break;
    case ch::kPacketUnsubscribe: Unsubscribe(c, key); break;
    case ch::kPacketData: Data(c, header, key, data, dataLength); break;
    case ch::kPacketDataOnBehalf: DataOnBehalf(c, header, key, data, dataLength); return 0;
    case ch::kPacketStillAlive:
        Warning("%s sent still alive message (it must be old)", c->key.Text().c_str());
        return 0;
    case ch::kPacketFlowControlNotice: Alarm("%s couldn't send me something", c->key.Text().c_str()); return 0;
    default:
        // Every kind with bit 0x40 set is a command (codes the table lacks are warned about).
        if (ch::IsCommandKind(kind) && c->channel) {
            const uint32_t code = ch::CommandCodeOf(kind);
            if (c->trace) {
                if (const char* name = ch::CommandName(code))
                    Information("%s sent command %s", c->key.Text().c_str(), name);
                else Information("%s sent command 0x%X", c->key.Text().c_str(), code);
            }
            // The request is copied out of the ring before the reply overwrites it.
            std::vector<uint8_t> request(data, data + dataLength);
            uint32_t room = c->channel->MaxReplySize();
            uint8_t* reply = c->channel->BeginReply();
            uint32_t n = HandleCommand(c, code, request.data(), dataLength, reply, room);
            if (c->channel) c->channel->CommitReply(std::min(n, room));
            return 0;
        }
        Warning("%s sent unknown message: 0x%X", c->key.Text().c_str(), kind);
        return 0;
    }
    // Publish, unpublish, subscribe and unsubscribe of a local client go on to the other brokers.
    if (kind >= ch::kPacketPublish && kind <= ch::kPacketUnsubscribe && c->IsLocal() && !m_handlingRemote)
        PassOn(header, c->key.Text(), body, after);
    return 0;
}

void CBroker::UnregisterLocalClient(CClient* c) {
    if (c == nullptr || c == m_own) return;
    std::string key = c->key.Text();
    bool wasRegistered = c->registered;
    if (wasRegistered) {
        SendClientChange(ch::kPacketUnregister, key);
        PublishStatus(kStatusUnregister, key);
        if (c->application->name == "TIME" && m_timeClients > 0) --m_timeClients;
    }
    RemoveClient(c);
    if (wasRegistered && ShouldAutoExit()) {
        RequestAutoExit();
    } else if (wasRegistered && (m_linksRunning > 0 || !m_registering.empty()) && LocalClientCount() == m_timeClients) {
        m_exitDeferred = true;
    }
}

void CBroker::ClientEnded(CClient* c, bool serveFirst) {
    // What it wrote before it ended is served first: a client that sends and ends at once
    // loses nothing, however late the broker hears of its end. A process whose registering
    // thread ended may go on writing: the reading stops after a bounded number of requests.
    constexpr int kLastRequests = 1 << 16;
    for (int i = 0; serveFirst && i < kLastRequests; ++i) {
        const RequestResult r = ReadRequest(c);
        if (r == RequestResult::Unregister) return;  // its last word was its unregistration
        if (r != RequestResult::Handled) break;      // nothing more, an answer in its ring, or broken
    }
    if (c->watch && c->watch->ProgramEnded())
        Warning("Local client %s its program ended (its process runs another)", c->key.Text().c_str());
    else Warning("Local client %s its thread terminated", c->key.Text().c_str());
    UnregisterLocalClient(c);
}

// --- liveness ------------------------------------------------------------------

void CBroker::Sweep() {
    // One at a time, looked for again after each: serving what an ended client left may end
    // others (each one found is unregistered, so this ends).
    for (;;) {
        CClient* ended = nullptr;
        for (CClient* c : m_tree.Clients()) {
            if (c != m_own && c->IsLocal() && c->registered && c->watch && c->watch->Ended()) {
                ended = c;
                break;
            }
        }
        if (ended == nullptr) break;
        ClientEnded(ended);
    }
    if (m_own) m_own->lastHeard = m_clock.Seconds();
    RemoteSweep();
}

void CBroker::RequestAutoExit() {
    if (!m_closing) Information("No local client other than TIME left, Postex closing");
    m_closing = true;
    if (m_window) m_window->Exit();
}

bool CBroker::ShouldAutoExit() const {
    // A client in the middle of its registration holds the exit off too: it may be the client
    // that keeps the broker.
    return m_linksRunning == 0 && m_registering.empty() && LocalClientCount() == m_timeClients;
}

void CBroker::LinkEnded() {
    if (m_linksRunning > 0) --m_linksRunning;
    if (m_exitDeferred && ShouldAutoExit()) {
        m_exitDeferred = false;
        RequestAutoExit();
    }
}

// --- declarations ----------------------------------------------------------------

bool CBroker::CheckedDescription(const std::string& fullKey, const uint8_t* desc, uint32_t length,
                                 std::vector<uint8_t>& out) {
    out.clear();
    if (desc == nullptr || length == 0) return true;
    std::string reason;
    bool ok = m_layoutCheck ? m_layoutCheck(desc, length, &reason) : SchemixLayoutCheck(desc, length, &reason);
    if (!ok) {
        Warning("Invalid layout description for publication %s refused (%s)", fullKey.c_str(), reason.c_str());
        return false;
    }
    uint16_t blockLength;
    std::memcpy(&blockLength, desc + 12, 2);
    out.assign(desc, desc + std::min<uint32_t>(length, blockLength));
    return true;
}

CPublication* CBroker::Publish(CClient* c, const std::string& key, const uint8_t* desc, uint32_t length) {
    if (c->trace) Information("%s->PublishMessage(%s)", c->key.Text().c_str(), key.c_str());
    // One walk of the client's map finds a duplicate and the place of a new record.
    const auto at = c->publications.lower_bound(key);
    if (at != c->publications.end() && at->first == key) {
        Warning("Duplicate publish of %s by client %s", key.c_str(), c->key.Text().c_str());
        return at->second.get();
    }
    auto pub = std::make_unique<CPublication>(*c, key);
    CPublication* p = pub.get();
    p->stats.Reset(m_requestTime >= 0.0 ? m_requestTime : m_clock.Seconds());
    CheckedDescription(p->key.Text(), desc, length, p->description);
    c->Enter(at, std::move(pub));
    m_tree.Index(*p);
    // Linked with every matching subscription in tree order (clients, then their subscriptions),
    // found through the index instead of a look at every subscription of every client.
    std::vector<CSubscription*>& matching = m_matchingSubs;
    matching.clear();
    m_tree.Keys().Candidates(*p, matching);
    std::erase_if(matching, [p](const CSubscription* s) { return !s->key.Match(p->key); });
    std::sort(matching.begin(), matching.end(),
              [](const CSubscription* a, const CSubscription* b) { return TreeOrderBefore(a, b); });
    for (CSubscription* s : matching) LinkNew(*p, *s);
    if (!m_handlingRemote) PublishStatus(kStatusPublish, p->key.Text());
    m_tree.ShowPublication(*p);
    return p;
}

void CBroker::Unpublish(CClient* c, const std::string& key) {
    if (c->trace) Information("%s->UnpublishMessage(%s)", c->key.Text().c_str(), key.c_str());
    auto it = c->publications.find(key);
    if (it == c->publications.end()) {
        Warning("Client %s unpublished non published message %s", c->key.Text().c_str(), key.c_str());
        return;
    }
    CPublication* p = it->second.get();
    if (p == m_alarmPub || std::find(std::begin(m_statusPubs), std::end(m_statusPubs), p) != std::end(m_statusPubs))
        return;  // the broker's own messages stay
    if (!m_handlingRemote) PublishStatus(kStatusUnpublish, p->key.Text());
    m_tree.HideItem(p->item);
    if (c->lastData == &*it) c->lastData = nullptr;
    c->publications.erase(it);
}

CSubscription* CBroker::Subscribe(CClient* c, const std::string& key, const uint8_t* data, uint32_t length) {
    ch::SubscribeBody body = ch::DecodeSubscribeBody(data, length);
    if (c->trace)
        Information("%s->SubscribeMessage(%s:0x%lX:%lu)", c->key.Text().c_str(), key.c_str(),
                    static_cast<unsigned long>(body.value), static_cast<unsigned long>(body.intervalMs));
    const auto at = c->subscriptions.lower_bound(key);
    if (at != c->subscriptions.end() && at->first == key) {
        Warning("Duplicate subscribe to %s by client %s", key.c_str(), c->key.Text().c_str());
        return at->second.get();
    }
    auto sub = std::make_unique<CSubscription>(*c, key, body.value, body.intervalMs);
    CSubscription* s = sub.get();
    s->stats.Reset(m_requestTime >= 0.0 ? m_requestTime : m_clock.Seconds());
    c->Enter(at, std::move(sub));
    m_tree.Index(*s);
    std::vector<CPublication*>& matching = m_matchingPubs;
    matching.clear();
    m_tree.Keys().Candidates(*s, matching);
    std::erase_if(matching, [s](const CPublication* p) { return !s->key.Match(p->key); });
    std::sort(matching.begin(), matching.end(),
              [](const CPublication* a, const CPublication* b) { return TreeOrderBefore(a, b); });
    for (CPublication* p : matching) LinkNew(*p, *s);
    if (!m_handlingRemote) {
        m_statusText.assign(c->key.Text()).append(",").append(s->key.Text());
        AppendValueAndInterval(m_statusText, s->value, s->interval);
        PublishStatus(kStatusSubscribe, m_statusText);
    }
    m_tree.ShowSubscription(*s);
    return s;
}

void CBroker::Unsubscribe(CClient* c, const std::string& key) {
    if (c->trace) Information("%s->UnsubscribeMessage(%s)", c->key.Text().c_str(), key.c_str());
    auto it = c->subscriptions.find(key);
    if (it == c->subscriptions.end()) {
        Warning("Client %s canceled non-existing subscription to %s", c->key.Text().c_str(), key.c_str());
        return;
    }
    CSubscription* s = it->second.get();
    if (!m_handlingRemote) {
        m_statusText.assign(c->key.Text()).append(",").append(s->key.Text());
        AppendValueAndInterval(m_statusText, s->value, s->interval);
        PublishStatus(kStatusUnsubscribe, m_statusText);
    }
    m_tree.HideItem(s->item);
    c->subscriptions.erase(it);
}

// --- data and delivery -------------------------------------------------------------

void CBroker::Data(CClient* c, const PacketHeader& header, const std::string& key, const uint8_t* data,
                   uint32_t length) {
    ++c->received;
    if (c->lastData == nullptr || c->lastData->first != key) {
        auto it = c->publications.find(key);
        c->lastData = it != c->publications.end() ? &*it : nullptr;
    }
    if (c->lastData != nullptr) {
        PublicationDeliver(*c->lastData->second, &header, data, length);
        return;
    }
    if (c->IsLocal()) Warning("Message %s for client %s was not published", key.c_str(), c->key.Text().c_str());
}

void CBroker::DataOnBehalf(CClient* sender, const PacketHeader& header, const std::string& key, const uint8_t* data,
                           uint32_t length) {
    CMsgKey k(key);
    CClient* target = k.Complete() ? m_tree.FindClient(k) : nullptr;
    if (target == nullptr) {
        Warning("%s tried to send message %s on behalf of non-existing client", sender->key.Text().c_str(),
                key.c_str());
        return;
    }
    Data(target, header, k.ExactText(), data, length);
}

uint8_t* CBroker::Delivery::Packet() {
    const uint32_t n = PacketLength();
    if (buffer->size() < n) buffer->resize(n);
    if (!built) {
        (void)ch::BuildDelivery(buffer->data(), n, header, *key, value, data, length);
        built = true;
    } else {
        std::memcpy(buffer->data() + ch::kPacketHeaderSize + key->size() + 1, &value, 4);
    }
    return buffer->data();
}

void CBroker::PublicationDeliver(CPublication& pub, const PacketHeader* header, const uint8_t* data, uint32_t length) {
    uint64_t messageNo = ++m_messageCounter;
    ++pub.messageCount;
    pub.stats.Add(length, 0);
    if (pub.trace) TracePublication(pub, data, length);
    if (pub.subscriptions.empty()) return;

    const std::string& key = pub.key.Text();
    uint64_t size = ch::kPacketHeaderSize + key.size() + 1 + 4 + static_cast<uint64_t>(length);
    if (size > 0xFFFFFFFFull) return;
    DepthGuard guard(m_deliveryDepth);
    if (m_packetBuffers.size() < static_cast<size_t>(m_deliveryDepth)) m_packetBuffers.resize(m_deliveryDepth);
    // The packet is written into each subscriber's ring from its pieces (header, key, the
    // subscriber's value, data); a whole copy is made only for the network or a trace, in the
    // buffer of this nesting depth (an alarm raised during a delivery has its own).
    Delivery d;
    d.header = header ? *header : NewHeader(ch::kPacketData);
    d.key = &key;
    d.data = data;
    d.length = length;
    d.messageNo = messageNo;
    d.buffer = &m_packetBuffers[m_deliveryDepth - 1];
    d.now = m_requestTime;
    for (CSubscription* s : pub.subscriptions) {
        d.value = s->value;
        SubscriptionDeliver(*s, d);
    }
}

void CBroker::SubscriptionDeliver(CSubscription& s, Delivery& d) {
    if (s.interval != 0) {
        uint32_t now = m_clock.MsOfDay();
        if (s.everDelivered) {
            uint64_t elapsed = now >= s.lastDeliveryMs ? now - s.lastDeliveryMs
                                                       : static_cast<uint64_t>(now) + 86400000u - s.lastDeliveryMs;
            if (elapsed <= s.interval) return;
        }
        s.lastDeliveryMs = now;
        s.everDelivered = true;
    }
    if (s.trace) TraceDelivery(s, *d.key, d.data, d.length);
    ++s.deliveryCount;
    s.stats.Add(d.PacketLength(), 0);
    ClientSend(*s.client, d);
}

ch::SendResult CBroker::WriteNotice(CClient& c) {
    uint8_t notice[ch::kPacketHeaderSize] = {ch::kPacketMark, ch::kPacketFlowControlNotice};
    return c.channel->Send(notice, sizeof notice);
}

void CBroker::MarkBroken(CClient& c, const char* why) {
    if (c.disabled) return;
    c.disabled = true;  // nothing more goes to it
    m_broken.push_back({&c, why});
}

bool CBroker::DropBrokenClients() {
    if (m_broken.empty()) return false;
    std::vector<std::pair<CClient*, const char*>> doomed;
    doomed.swap(m_broken);
    for (auto& [c, why] : doomed) {
        Warning("Channel of client %s is broken (%s), client dropped", c->key.Text().c_str(), why);
        UnregisterLocalClient(c);
    }
    return true;
}

void CBroker::ClientSend(CClient& c, Delivery& d) {
    if (c.disabled || &c == m_own) return;
    const uint8_t kind = d.header.kind;
    if (!c.channel) {
        // A remote subscriber: one datagram per message, however many remote subscribers.
        if (!m_handlingRemote && !m_noRemoteTransmit && !m_localOnly && m_remote != nullptr &&
            d.messageNo != m_lastBroadcast) {
            m_lastBroadcast = d.messageNo;
            Broadcast(d.Packet(), d.PacketLength());
        }
        return;
    }
    // One copy per message for each client, however many of its subscriptions matched.
    if (kind == ch::kPacketData || kind == ch::kPacketDataOnBehalf) {
        if (c.lastMessageNo == d.messageNo) return;
        c.lastMessageNo = d.messageNo;
    }
    const uint32_t length = d.PacketLength();
    uint32_t waitingBefore = 0;
    bool sent = false;
    ch::SendResult r = ch::SendResult::Ok;
    // The notice of an earlier loss goes first; while it cannot be written, this message is lost too.
    if (c.noticePending) r = WriteNotice(c);
    if (!c.noticePending || r == ch::SendResult::Ok || r == ch::SendResult::NotifyFailed) {
        c.noticePending = false;
        const ch::PacketPieces pieces = ch::DeliveryPieces(d.header, *d.key, d.value, d.data, d.length);
        r = c.channel->SendGather(pieces.piece, pieces.count, &waitingBefore);
        // -2: written, only the wake-up failed; the client finds it at its next read.
        sent = (r == ch::SendResult::Ok || r == ch::SendResult::NotifyFailed);
    }
    if (r == ch::SendResult::Broken || r == ch::SendResult::MutexFailed) {
        // Its ring or its queue is broken, or another holder kept its writer mutex: the client
        // is dropped once this delivery is done (never in the middle of a publication's loop).
        MarkBroken(c, r == ch::SendResult::MutexFailed ? "its ring stayed locked" : "ring or message queue");
        return;
    }
    const double now = d.Now(m_clock);
    if (!sent) {
        ++c.failedDeliveries;
        if (!c.lossEpisode) {
            c.lossEpisode = true;
            const ch::SendResult n = WriteNotice(c);
            c.noticePending = !(n == ch::SendResult::Ok || n == ch::SendResult::NotifyFailed);
        }
        if (c.flowAlarmTime == 0.0) {
            c.flowAlarmTime = now != 0.0 ? now : 1e-9;
            AlarmSetReset(true, c.identity, "Couldn't send message to client %s", c.key.Text().c_str());
        }
        return;
    }
    c.lossEpisode = false;
    c.lastDelivery = now;
    if (c.flowAlarmTime != 0.0 && now - c.flowAlarmTime > 10.0) {
        c.flowAlarmTime = 0.0;
        AlarmSetReset(false, c.identity, "Client %s is reading messages again", c.key.Text().c_str());
    }
    if (kind == ch::kPacketData) ++c.delivered;
    c.sendStats.Add(length, waitingBefore);
    m_totalSend.Add(length, waitingBefore);
}

// --- remote hooks --------------------------------------------------------------------

void CBroker::PassOn(const PacketHeader& header, const std::string& clientKey, const uint8_t* body, uint32_t length) {
    if (m_remote == nullptr || m_localOnly) return;
    // The client's key, then what the client sent behind its header.
    const ch::PacketPieces pieces = ch::RequestPieces(header, clientKey, body, length, ch::RequestFrom::Broker);
    std::vector<uint8_t> p(pieces.size());
    if (ch::GatherPieces(pieces, p.data(), static_cast<uint32_t>(p.size())) != p.size()) return;
    Broadcast(p.data(), static_cast<uint32_t>(p.size()));
}

void CBroker::SendClientChange(uint8_t kind, const std::string& clientKey) {
    PassOn(NewHeader(kind), clientKey, nullptr, 0);
}

// --- modes -----------------------------------------------------------------------------

void CBroker::SetLocalOnly(bool flag) {
    if (flag == m_localOnly) return;
    if (m_writeSetting) m_writeSetting("PX/LocalOnly", flag ? 1 : 0);
    if (flag) {
        SendControlPacket(ch::kPacketUnregister);
        m_localOnly = true;
        // Forget every other host: its addresses and its remote clients.
        for (auto it = m_remoteMap.begin(); it != m_remoteMap.end();)
            it = it->second.own ? std::next(it) : m_remoteMap.erase(it);
        for (CHost* h : m_tree.Hosts())
            if (h->name != m_config.hostName) RemoveRemoteHost(h->name);
    } else {
        m_localOnly = false;
        AnnounceToOthers();
    }
}

void CBroker::SetNoRemoteTransmit(bool flag) {
    if (flag == m_noRemoteTransmit) return;
    if (m_writeSetting) m_writeSetting("PX/NoRemoteTransmit", flag ? 1 : 0);
    m_noRemoteTransmit = flag;
}

// --- statistics --------------------------------------------------------------------------

void CBroker::ResetAllStatistics() {
    double now = m_clock.Seconds();
    m_totalReceive.Reset(now);
    m_totalSend.Reset(now);
    for (CClient* c : m_tree.Clients()) {
        c->receiveStats.Reset(now);
        c->sendStats.Reset(now);
        for (auto& [k, p] : c->publications) p->stats.Reset(now);
        for (auto& [k, s] : c->subscriptions) s->stats.Reset(now);
    }
}

void CBroker::CheckFirstTime() {
    if (m_firstTimeSeen) return;
    if (m_clock.Seconds() > 86400.0) {
        m_firstTimeSeen = true;
        ResetAllStatistics();
    }
}

// --- log, alarms and own messages ------------------------------------------------------------

std::string CBroker::TimeText(double seconds) {
    // The layout library's own printing of a Gps time: precision 0, default format.
    char buf[256] = {};
    if (SchemixPrintDataExN(buf, sizeof buf, &seconds, FT_DOUBLE, FP_GPS, 0, 0, nullptr, 0, nullptr) != 0) return {};
    return buf;
}

std::string CBroker::EscapeControlBytes(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c < 0x20 && !(keepLineBreaks && (c == '\n' || c == '\t'))) || c == 0x7F) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {
/// The time a log line is stamped with: the broker's time once the master clock is set. Before
/// that the time library counts from its first load (dates of January 1980, and every line
/// alike without a time service): the PC clock's UTC time stands in until the master is valid.
double LogStampSeconds(double brokerTime) {
    if (brokerTime >= orvek::time::kEarliestMasterSeconds) return brokerTime;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec - orvek::time::kUnixSecondsAtEpoch) + static_cast<double>(now.tv_nsec) * 1e-9;
}
}  // namespace

void CBroker::Log(int severity, const std::string& text) {
    // Texts carry keys, names and bytes of clients and other hosts: control bytes are shown
    // escaped, so they cannot rewrite the log's lines or a terminal that shows them.
    std::string line = TimeText(LogStampSeconds(m_clock.Seconds())) + " - " + EscapeControlBytes(text, false);
    if (line.size() > 255) line.resize(255);
    if (m_log != nullptr) m_log->Line(severity, line);
}

void CBroker::Vlog(int severity, const char* prefix, const char* format, va_list ap) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, ap);
    std::string t = EscapeControlBytes(text, false);
    Log(severity, prefix ? std::string(prefix) + t : t);
    if (severity == kSeverityWarning) PublishAlarm(5, t, 0, 0);
    if (severity == kSeverityAlarm) PublishAlarm(10, t, 0, 0);
}

void CBroker::Information(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Vlog(kSeverityInfo, nullptr, format, ap);
    va_end(ap);
}

void CBroker::Warning(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Vlog(kSeverityWarning, "WARNING - ", format, ap);
    va_end(ap);
}

void CBroker::Alarm(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Vlog(kSeverityAlarm, "ALARM - ", format, ap);
    va_end(ap);
}

void CBroker::AlarmSetReset(bool set, uint32_t identity, const char* format, ...) {
    char raw[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(raw, sizeof raw, format, ap);
    va_end(ap);
    const std::string text = EscapeControlBytes(raw, false);
    Log(kSeverityAlarm, std::string("ALARM ") + (set ? "SET" : "RESET") + " - " + text);
    PublishAlarm(10, text, identity, set ? 1 : 0);
}

void CBroker::PublishAlarm(uint32_t severity, const std::string& text, uint32_t identity, int32_t setFlag) {
    if (m_own == nullptr || m_alarmPub == nullptr) return;
    // An alarm raised while an alarm is being delivered is logged only.
    if (m_alarmDepth > 0) return;
    ++m_alarmDepth;
    uint8_t body[kAlarmBodySize];
    EncodeAlarm(body, m_clock.Seconds(), severity, text, identity, setFlag);
    PublicationDeliver(*m_alarmPub, nullptr, body, kAlarmBodySize);
    --m_alarmDepth;
}

void CBroker::PublishStatus(int which, const std::string& text) {
    CPublication* p = m_statusPubs[which];
    if (p == nullptr) return;
    PublicationDeliver(*p, nullptr, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

void CBroker::TracePublication(CPublication& pub, const uint8_t* data, uint32_t length) {
    Information("%s -> %u bytes", pub.key.Text().c_str(), length);
    if (pub.description.empty() || m_log == nullptr) return;
    // The description was checked at publish; every field print is bounded by the data's length.
    std::vector<uint16_t> block((pub.description.size() + 1) / 2);
    std::memcpy(block.data(), pub.description.data(), pub.description.size());
    std::vector<char> text(65536, '\0');
    int r = SchemixPrintAllFieldsExN(text.data(), text.size(), reinterpret_cast<const msgfmt*>(block.data()), data,
                                     length, 0, 0);
    // The printed record is one more line, whole (it is not a formatted log text of 255 characters);
    // its texts are the client's bytes, so control bytes other than its own line breaks are escaped.
    if (r == 0 && text[0] != '\0') m_log->Line(kSeverityInfo, EscapeControlBytes(text.data(), true));
}

void CBroker::TraceDelivery(CSubscription& sub, const std::string& key, const uint8_t* data, uint32_t n) {
    std::string copy(n, '.');
    uint32_t printable = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (data[i] < 128 && std::isprint(data[i])) {
            copy[i] = static_cast<char>(data[i]);
            ++printable;
        }
    Information("%s -> %s-%s - %u bytes", key.c_str(), sub.client->key.Text().c_str(), sub.key.Text().c_str(), n);
    // The copy is posted whole, as the printed record of a publication's trace (within the same 64 KiB).
    if (printable > n - printable && m_log != nullptr) m_log->Line(kSeverityInfo, copy.substr(0, 65535));
}

}  // namespace px
