// The broker's side of the link to other brokers: datagrams applied, client lists, liveness of other hosts.
//
// Everything from the network is checked before use, and nothing from another host ever
// removes or replaces a local client, a local publication or the broker's own client: a
// remote datagram acts only on clients without a channel of another host.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/broker.hpp"
#include "core/interbroker.hpp"

namespace px {
namespace ch = orvek::channel;

std::string CBroker::DottedAddress(uint32_t address) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{htonl(address)};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

void CBroker::SetOwnAddresses(const std::vector<uint32_t>& addresses) {
    for (uint32_t a : addresses) {
        RemoteEntry& e = m_remoteMap[a];
        e.own = true;
        e.record = m_own;
    }
}

size_t CBroker::RemoteHostCount() const {
    size_t n = 0;
    for (const auto& [a, e] : m_remoteMap)
        if (!e.own && e.record != nullptr) ++n;
    return n;
}

bool CBroker::IsForeignRemote(const CClient* c) const {
    return c != nullptr && c != m_own && !c->IsLocal() && c->key.Host() != m_config.hostName;
}

bool CBroker::Broadcast(uint8_t* packet, uint32_t length) {
    if (m_remote == nullptr || m_localOnly) return false;
    // A failed broadcast raises an alarm, which may be for a remote subscriber again: once only.
    if (m_broadcastDepth > 0) return false;
    ++m_broadcastDepth;
    bool ok = m_remote->BroadcastPacket(packet, length);
    uint32_t sentLength = length;
    if (m_oldPeers) {
        // Brokers before 2.00.15 hear the same datagram once more in their form.
        std::vector<uint8_t> old = OldFormOf(packet, length);
        if (!old.empty()) {
            (void)m_remote->SendOldForm(old.data(), static_cast<uint32_t>(old.size()));
            sentLength = static_cast<uint32_t>(old.size());
        }
    }
    if (m_own != nullptr) {
        ++m_own->delivered;
        m_own->sendStats.Add(sentLength, 0);
    }
    if (ok) {
        m_lastBroadcastTime = m_clock.Seconds();
    } else {
        if (m_own != nullptr) ++m_own->failedDeliveries;
        Alarm("Broadcast failed (%d) ", errno);
    }
    --m_broadcastDepth;
    return ok;
}

void CBroker::SendControlPacket(uint8_t kind) {
    PacketHeader h = NewHeader(kind);
    Broadcast(reinterpret_cast<uint8_t*>(&h), sizeof h);
}

namespace {
std::vector<const CClient*> ListedClients(CClientTree& tree, const CClient* own) {
    std::vector<const CClient*> clients;
    for (CClient* c : tree.Clients())
        if (c == own || (c->IsLocal() && c->registered)) clients.push_back(c);
    return clients;
}
}  // namespace

bool CBroker::BuildOwnList(std::vector<uint8_t>& out, uint8_t kind, size_t limit) const {
    auto clients = ListedClients(const_cast<CClientTree&>(m_tree), m_own);
    return BuildClientList(out, kind, VersionBytes(m_config.versionText), m_clock.Seconds(), clients, limit);
}

void CBroker::SendOwnList(uint8_t kind) {
    if (m_remote == nullptr || m_localOnly) return;
    auto datagrams =
        BuildClientDatagrams(kind, VersionBytes(m_config.versionText), m_clock.Seconds(), ListedClients(m_tree, m_own),
                             kUdpBufferSize, [this](const CClient& c, ItemFit what) {
                                 const char* key = c.key.Text().c_str();
                                 if (what == ItemFit::Name) Warning("Can't generate info message for %s (name)", key);
                                 else if (what == ItemFit::Publications)
                                     Warning("Can't generate info for %s (publications)", key);
                                 else Warning("Can't generate info for %s (subscriptions)", key);
                             });
    for (auto& d : datagrams) Broadcast(d.data(), static_cast<uint32_t>(d.size()));
}

void CBroker::AnnounceToOthers() {
    if (m_remote == nullptr || m_localOnly) return;
    SendControlPacket(ch::kPacketHostAnnouncement);
    SendOwnList(ch::kPacketClientListRequest);
}

void CBroker::RemoveRemoteHost(const std::string& host) {
    if (host == m_config.hostName) return;  // never the broker's own host
    CHost* h = m_tree.FindHost(host);
    if (h == nullptr) return;
    std::vector<CClient*> doomed;
    for (auto& [an, a] : h->applications)
        for (auto& c : a->clients)
            if (!c->IsLocal() && c.get() != m_own) doomed.push_back(c.get());
    for (CClient* c : doomed) RemoveClient(c);
}

void CBroker::NetNote(int severity, uint32_t address, const char* format, ...) {
    const double now = m_clock.Seconds();
    if (m_netNotes.size() > 1024) m_netNotes.clear();
    NetNoteState& st = m_netNotes[{address, format}];
    if (st.count == 0 || now - st.windowStart >= 10.0 || now < st.windowStart) {
        if (st.suppressed > 0)
            Information("%d similar messages caused by %s were not shown", st.suppressed,
                        DottedAddress(address).c_str());
        st = NetNoteState{now, 0, 0};
    }
    if (st.count >= 3) {
        ++st.suppressed;
        return;
    }
    ++st.count;
    va_list ap;
    va_start(ap, format);
    Vlog(severity,
         severity == kSeverityAlarm     ? "ALARM - "
         : severity == kSeverityWarning ? "WARNING - "
                                        : nullptr,
         format, ap);
    va_end(ap);
}

namespace {
/// Whether what comes from `address` may speak for the clients of `host`: never for this
/// broker's own host; once the address is known as a broker, only for that broker's host;
/// before that, for no host that another address is known as. So a host's clients are
/// registered, changed and removed only by that host.
template <typename RemoteMap>
bool MaySpeakFor(const RemoteMap& map, const CClientTree& tree, uint32_t address, std::string_view host,
                 const std::string& ownHost) {
    if (host == ownHost) return false;
    auto it = map.find(address);
    if (it != map.end() && it->second.record != nullptr) return it->second.record->key.Host() == host;
    // Records are brokers' own clients: without host:PX:1 in the tree no address is that host.
    const CClient* broker = tree.FindClient(std::string(host) + ":PX:1");
    if (broker == nullptr) return true;
    for (const auto& [a, e] : map)
        if (a != address && !e.own && e.record == broker) return false;
    return true;
}
}  // namespace

namespace {
/// Changes of another broker kept to be applied again over a list built before them.
constexpr double kRecentSeconds = 60.0;
constexpr size_t kRecentMaxCount = 1024;
constexpr size_t kRecentMaxBytes = 1 << 20;
}  // namespace

void CBroker::KeepRecentChange(RemoteEntry& e, const PacketHeader& header, const uint8_t* body, uint32_t length) {
    const double now = m_clock.Seconds();
    // Oldest first: what stays is always an unbroken run of the latest changes.
    size_t drop = 0;
    while (drop < e.recent.size() &&
           (now - e.recent[drop].at > kRecentSeconds || e.recent.size() - drop >= kRecentMaxCount ||
            e.recentBytes + length > kRecentMaxBytes)) {
        e.recentBytes -= e.recent[drop].body.size();
        ++drop;
    }
    e.recent.erase(e.recent.begin(), e.recent.begin() + static_cast<std::ptrdiff_t>(drop));
    if (length > kRecentMaxBytes) return;
    e.recent.push_back(RecentChange{now, header, std::vector<uint8_t>(body, body + length)});
    e.recentBytes += length;
}

void CBroker::HandleRemotePacket(uint32_t address, const uint8_t* bytes, uint32_t length, bool checked) {
    if (bytes == nullptr || length == 0) return;
    auto [it, fresh] = m_remoteMap.try_emplace(address);
    RemoteEntry& entry = it->second;
    if (m_own != nullptr) {
        ++m_own->received;
        m_own->receiveStats.Add(length, 0);
    }
    if (m_localOnly) return;
    const std::string dotted = DottedAddress(address);
    const bool oldForm = bytes[0] != ch::kPacketMark;
    const double now = m_clock.Seconds();
    if (fresh) {
        if (oldForm) {
            Information("Host %s is running PX version < 2.00.15", dotted.c_str());
            if (m_config.oldFormPeers) {
                // From now on every datagram also goes out in the old form; the host is
                // asked for its list (it answers by UDP).
                m_oldPeers = true;
                SendOwnList(ch::kPacketClientListRequest);
            }
        } else if (length >= ch::kPacketHeaderSize) {
            Information("Host %s is running PX version %d.%02d.%02d.%02d", dotted.c_str(), bytes[4], bytes[5], bytes[6],
                        bytes[7]);
        }
    } else {
        if (entry.own) return;  // the broker hears its own broadcasts
        if (entry.record != nullptr) {
            ++entry.record->received;
            entry.record->receiveStats.Add(length, 0);
            entry.record->lastHeard = now;
        }
    }
    entry.lastHeard = now;

    PacketHeader header;
    const uint8_t* body;
    uint32_t bodyLength;
    if (oldForm) {
        // No check sum: taken only from an address that never sent the new form and that
        // is not known as a newer broker (which sends both forms when old peers are about).
        if (!m_config.oldFormPeers || entry.newForm) return;
        if (entry.record != nullptr && std::memcmp(entry.record->version, "\x02\x00\x0e\x00", 4) != 0) return;
        header = ch::MakeLocalHeader(bytes[0], now);
        header.version = OldFormVersion();
        body = bytes + 1;
        bodyLength = length - 1;
    } else {
        auto d = ParseDatagram(bytes, length, checked);
        if (!d) {
            if (d.error() == DatagramError::BadCrc) {
                const std::string who = entry.record != nullptr ? std::string(entry.record->key.Host()) : dotted;
                NetNote(kSeverityAlarm, address, "CRC Error on data from remote host: %s", who.c_str());
            }
            return;
        }
        header = d->header;
        body = d->body;
        bodyLength = d->bodyLength;
        entry.newForm = true;
        // A broker heard without its record (removed after silence, aged out of the map, or
        // whose list never came) is learnt again over a TCP link, at most once a minute,
        // instead of staying half known. Announcements start their own link.
        const uint8_t k = header.kind;
        if (entry.record == nullptr && m_remote != nullptr && k != ch::kPacketUnregister &&
            k != ch::kPacketHostAnnouncement && k != ch::kPacketClientListContinuation &&
            k != ch::kPacketClientListReply && k != ch::kPacketClientListRequest && k != ch::kPacketVeryOldVersion &&
            (entry.lastResync == 0.0 || now - entry.lastResync >= 60.0) && m_linksRunning < 16) {
            entry.lastResync = now;
            m_remote->StartLink(address);
        }
    }
    DispatchRemote(address, header, body, bodyLength, false);
}

void CBroker::DispatchRemote(uint32_t address, const PacketHeader& header, const uint8_t* body, uint32_t bodyLength,
                             bool replay) {
    auto it = m_remoteMap.find(address);
    if (it == m_remoteMap.end()) return;
    RemoteEntry& entry = it->second;
    const std::string dotted = DottedAddress(address);
    // The key (a client's, or a publication's full key) to its zero byte, then the rest: the
    // channel's request parser in the form brokers write.
    const auto passed = ch::ParseRequestBody(header, body, bodyLength, ch::RequestFrom::Broker);
    if (!passed) return;  // a key without its zero byte
    const bool empty = bodyLength == 0;
    const std::string key = empty ? std::string("<NO-KEY>") : std::string(passed->key);
    const uint8_t* rest = passed->data;
    const uint32_t restLength = passed->dataLength;
    const uint8_t kind = header.kind;
    if (!replay && (kind == ch::kPacketRegisterClient || (kind == ch::kPacketUnregister && !empty) ||
                    (kind >= ch::kPacketPublish && kind <= ch::kPacketUnsubscribe)))
        KeepRecentChange(entry, header, body, bodyLength);
    uint8_t v[4];
    std::memcpy(v, &header.version, 4);
    // A host other than the one the address announced (once it is known), or a host known
    // at another address, is not believed.
    auto senderHost = [&](const CMsgKey& k) {
        return MaySpeakFor(m_remoteMap, m_tree, address, k.Host(), m_config.hostName);
    };

    const bool wasRemote = m_handlingRemote;
    m_handlingRemote = true;
    switch (kind) {
    case ch::kPacketRegisterClient: {
        CMsgKey k(key);
        if (empty || !k.Complete() || !senderHost(k) || k.InstanceNumber() == 0) {
            if (!replay)
                NetNote(kSeverityWarning, address, "Register of remote client %s from %s refused", key.c_str(),
                        dotted.c_str());
            break;
        }
        if (m_tree.FindClient(k) != nullptr) break;
        CClient* c = m_tree.AddClient(k.Host(), k.Application(), k.InstanceNumber());
        if (c == nullptr) break;
        std::memcpy(c->version, v, 4);
        c->identity = m_nextIdentity++;
        c->lastHeard = m_clock.Seconds();
        m_tree.ShowClient(*c);
        Information("Register of remote client: %s", c->key.Text().c_str());
        break;
    }
    case ch::kPacketUnregister:
        if (empty) {
            if (entry.record != nullptr) {
                std::string host(entry.record->key.Host());
                Information("Unregister of remote host: %s", host.c_str());
                m_remoteMap.erase(it);  // `entry` is gone from here on
                RemoveRemoteHost(host);
            }
        } else {
            CClient* c = m_tree.FindClient(key);
            if (c == nullptr) {
                if (!replay) NetNote(kSeverityWarning, address, "Unregister of nonregistered client: %s", key.c_str());
            } else if (!IsForeignRemote(c) || !senderHost(c->key)) {
                if (!replay)
                    NetNote(kSeverityWarning, address, "Unregister of client %s from %s refused", key.c_str(),
                            dotted.c_str());
            } else {
                Information("Unregister of remote client: %s", c->key.Text().c_str());
                RemoveClient(c);
            }
        }
        break;
    case ch::kPacketPublish:
    case ch::kPacketUnpublish:
    case ch::kPacketSubscribe:
    case ch::kPacketUnsubscribe:
    case ch::kPacketData: {
        // Not data on behalf of another client (kind 10): a sender passes it on as it is, and
        // it is told of as an unknown kind here, never delivered.
        if (empty) {
            if (!replay) NetNote(kSeverityWarning, address, "Missing key on Publish/Subscribe");
            break;
        }
        CClient* c = m_tree.FindClient(key);
        if (!IsForeignRemote(c) || !senderHost(c->key)) break;  // unknown, or not the sender's: dropped
        if (kind == ch::kPacketData) {
            // Full key of the publication, zero byte, subscriber value, body.
            CMsgKey full(key);
            if (restLength < 4) break;
            CClient* publisher = m_tree.FindClient(full);
            if (!IsForeignRemote(publisher)) break;
            PacketHeader h = header;
            h.crc = 0;
            h.version = 0;
            Data(publisher, h, full.ExactText(), rest + 4, restLength - 4);
            if (auto e = m_remoteMap.find(address); e != m_remoteMap.end() && e->second.record != nullptr)
                ++e->second.record->delivered;
            break;
        }
        // The client's request as it sent it: its key text, zero byte, data.
        PacketHeader h = header;
        h.crc = 0;
        if (replay) {
            // Applied again over a list: only where it still changes something.
            const auto request = ch::ParseRequestBody(h, rest, restLength);
            if (!request) break;
            const std::string requestKey(request->key);
            const bool adds = kind == ch::kPacketPublish || kind == ch::kPacketSubscribe;
            const bool there = (kind == ch::kPacketPublish || kind == ch::kPacketUnpublish)
                                   ? c->publications.count(requestKey) != 0
                                   : c->subscriptions.count(requestKey) != 0;
            if (adds == there) break;
        }
        const CTrafficStats counted = c->receiveStats;
        HandleRequestBody(c, h, rest, restLength);
        if (replay) c->receiveStats = counted;  // counted when it first came
        break;
    }
    case ch::kPacketHostAnnouncement:
        if (m_remote != nullptr) {
            entry.lastResync = m_clock.Seconds();
            m_remote->StartLink(address);
        }
        break;
    case ch::kPacketClientListContinuation:
    case ch::kPacketClientListReply:
    case ch::kPacketClientListRequest: {
        if (v[0] > 2 || (v[0] == 2 && v[1] >= 4)) {
            Information("ClientInfo messages ignored for PX@%s (Version >= 2.4)", dotted.c_str());
            break;
        }
        if (kind == ch::kPacketClientListRequest) {
            m_handlingRemote = false;
            SendOwnList(ch::kPacketClientListReply);
            m_handlingRemote = true;
        }
        OnClientInfo(address, header, rest, restLength);
        break;
    }
    case ch::kPacketVeryOldVersion:
        NetNote(kSeverityWarning, address, "Host %s is running a very old version of PX",
                entry.record != nullptr ? std::string(entry.record->key.Host()).c_str() : dotted.c_str());
        break;
    case ch::kPacketStillAlive: break;
    default: NetNote(kSeverityWarning, address, "Unknown Message kind 0x%02X", kind); break;
    }
    m_handlingRemote = wasRemote;
}

void CBroker::OnClientInfo(uint32_t address, const PacketHeader& header, const uint8_t* items, uint32_t length) {
    const std::string dotted = DottedAddress(address);
    const char* what = header.kind == ch::kPacketClientListRequest ? "Request"
                       : header.kind == ch::kPacketClientListReply ? "Reply"
                                                                   : "Continue";
    Information("OnClientInfo(%s) from %s - %d bytes", what, dotted.c_str(), static_cast<int>(length));
    bool wasRemote = m_handlingRemote;
    m_handlingRemote = true;
    bool firstClient = true;
    bool refusedNoted = false;
    CClient* current = nullptr;
    ClientListVisitor v;
    v.client = [&](std::string_view keyText) {
        current = nullptr;
        CMsgKey k{std::string(keyText)};
        if (!k.Complete() || k.Host() == m_config.hostName || k.InstanceNumber() == 0) return;
        // A list tells only of its sender's own host: clients of a host known at another
        // address (or of another host than the sender's) are left out, and nothing of theirs
        // is removed.
        if (!MaySpeakFor(m_remoteMap, m_tree, address, k.Host(), m_config.hostName)) {
            if (!refusedNoted)
                NetNote(kSeverityWarning, address, "Client list from %s naming host %s refused", dotted.c_str(),
                        std::string(k.Host()).c_str());
            refusedNoted = true;
            return;
        }
        if (header.kind == ch::kPacketClientListReply && firstClient) RemoveRemoteHost(std::string(k.Host()));
        firstClient = false;
        CClient* c = m_tree.FindClient(k);
        if (c != nullptr && !IsForeignRemote(c)) return;
        if (c == nullptr) {
            c = m_tree.AddClient(k.Host(), k.Application(), k.InstanceNumber());
            if (c == nullptr) return;
            std::memcpy(c->version, &header.version, 4);
            c->identity = m_nextIdentity++;
            c->lastHeard = m_clock.Seconds();
            m_tree.ShowClient(*c);
        }
        current = c;
        if (c->application->name == "PX") {
            Information("Host %s is called %s", dotted.c_str(), std::string(c->key.Host()).c_str());
            RemoteEntry& e = m_remoteMap[address];
            if (!e.own) e.record = c;
        }
    };
    v.publication = [&](std::string_view exact, const uint8_t* layout, uint32_t n) {
        if (current != nullptr) Publish(current, std::string(exact), layout, n);
    };
    v.subscription = [&](std::string_view keyText, uint32_t interval, uint32_t value) {
        if (current == nullptr) return;
        uint32_t body[2] = {interval, value};
        Subscribe(current, std::string(keyText), reinterpret_cast<const uint8_t*>(body), 8);
    };
    WalkClientList(items, length, v);
    m_handlingRemote = wasRemote;
}

void CBroker::ApplyLinkList(uint32_t address, const uint8_t* list, uint32_t length) {
    if (m_localOnly || length < ch::kPacketHeaderSize + 1) return;
    PacketHeader h = ch::ReadHeader(list);
    h.kind = ch::kPacketClientListReply;  // replaces what was known of the peer's host
    OnClientInfo(address, h, list + ch::kPacketHeaderSize + 1, length - ch::kPacketHeaderSize - 1);
    auto it = m_remoteMap.find(address);
    if (it == m_remoteMap.end()) return;
    if (it->second.record != nullptr) it->second.record->lastHeard = m_clock.Seconds();
    // The list was built when the link began; changes the peer made meanwhile came by UDP
    // and were just replaced. They are applied once more, in order, where they still
    // change something (changes the list already held leave it as it is).
    std::vector<RecentChange> again = it->second.recent;
    for (const RecentChange& r : again)
        DispatchRemote(address, r.header, r.body.data(), static_cast<uint32_t>(r.body.size()), true);
}

void CBroker::RemoteSweep() {
    if (m_remote == nullptr) return;
    double now = m_clock.Seconds();
    std::vector<uint32_t> forced;
    for (auto it = m_remoteMap.begin(); it != m_remoteMap.end();) {
        RemoteEntry& e = it->second;
        // Addresses without a record that stay silent are forgotten, so that stray
        // datagrams from many addresses cannot fill the map.
        if (!e.own && e.record == nullptr && now - e.lastHeard > m_config.peerRemoveSeconds) {
            it = m_remoteMap.erase(it);
            continue;
        }
        if (!e.own && e.record != nullptr) {
            double age = now - e.record->lastHeard;
            if (age > m_config.peerRemoveSeconds) forced.push_back(it->first);
            else if (age > m_config.peerWarnSeconds)
                Warning("PX on host %s seems to have died ?", std::string(e.record->key.Host()).c_str());
        }
        ++it;
    }
    for (uint32_t addr : forced) {
        RemoteEntry& e = m_remoteMap[addr];
        if (e.record == nullptr) continue;
        std::string host(e.record->key.Host());
        Alarm("Forced unregister of remote host: %s", host.c_str());
        e.record = nullptr;
        e.recent.clear();
        e.recentBytes = 0;
        RemoveRemoteHost(host);
    }
    if (!m_localOnly && now - m_lastBroadcastTime >= m_config.stillAliveSeconds)
        SendControlPacket(ch::kPacketStillAlive);
}

}  // namespace px
