// The broker's side of the link to other brokers: datagrams applied, client lists, liveness of other hosts.
//
// Everything from the network is checked before use, and nothing from another host ever
// removes or replaces a local client, a local publication or the broker's own client: a
// remote datagram acts only on clients without a channel of another host.
#include <arpa/inet.h>

#include <cerrno>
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
    if (m_own != nullptr) {
        ++m_own->delivered;
        m_own->sendStats.Add(length, 0);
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

bool CBroker::BuildOwnList(std::vector<uint8_t>& out, uint8_t kind, size_t limit) const {
    std::vector<const CClient*> clients;
    for (CClient* c : m_tree.Clients())
        if (c == m_own || (c->IsLocal() && c->registered)) clients.push_back(c);
    return BuildClientList(out, kind, VersionBytes(m_config.versionText), m_clock.Seconds(), clients, limit);
}

void CBroker::AnnounceToOthers() {
    if (m_remote == nullptr || m_localOnly) return;
    SendControlPacket(ch::kPacketHostAnnouncement);
    std::vector<uint8_t> list;
    if (BuildOwnList(list, ch::kPacketClientListRequest, kUdpBufferSize - 1))
        Broadcast(list.data(), static_cast<uint32_t>(list.size()));
    else
        Warning("Can't generate info message for %s (name)", m_own->key.Text().c_str());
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

void CBroker::HandleRemotePacket(uint32_t address, const uint8_t* bytes, uint32_t length) {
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
    if (fresh) {
        if (oldForm) {
            Information("Host %s is running PX version < 2.00.15", dotted.c_str());
        } else if (length >= ch::kPacketHeaderSize) {
            Information("Host %s is running PX version %d.%02d.%02d.%02d", dotted.c_str(), bytes[4], bytes[5],
                        bytes[6], bytes[7]);
        }
    } else {
        if (entry.own) return;  // the broker hears its own broadcasts
        if (entry.record != nullptr) {
            ++entry.record->received;
            entry.record->receiveStats.Add(length, 0);
            entry.record->lastHeard = m_clock.Seconds();
        }
    }
    // A host heard again after it was removed (or whose list never came) is learnt
    // again over a TCP link, at most once a minute, instead of staying half known.
    if (!fresh && entry.record == nullptr && !oldForm && length >= ch::kPacketHeaderSize &&
        bytes[1] != ch::kPacketUnregister && bytes[1] != ch::kPacketHostAnnouncement && m_remote != nullptr) {
        double now = m_clock.Seconds();
        if (entry.lastResync == 0.0 || now - entry.lastResync >= 60.0) {
            entry.lastResync = now;
            m_remote->StartLink(address);
        }
    }
    // The old datagram form carries no check sum; it is not taken from the network.
    if (oldForm) return;
    auto d = ParseDatagram(bytes, length);
    if (!d) {
        if (d.error() == DatagramError::BadCrc) {
            const std::string who = entry.record != nullptr ? entry.record->key.Host() : dotted;
            Alarm("CRC Error on data from remote host: %s", who.c_str());
        }
        return;
    }
    const PacketHeader header = d->header;
    std::string key = "<NO-KEY>";
    const uint8_t* rest = d->body;
    uint32_t restLength = 0;
    if (d->bodyLength > 0) {
        const void* z = std::memchr(d->body, 0, d->bodyLength);
        if (z == nullptr) return;
        key.assign(reinterpret_cast<const char*>(d->body), static_cast<const uint8_t*>(z) - d->body);
        rest = static_cast<const uint8_t*>(z) + 1;
        restLength = static_cast<uint32_t>(d->body + d->bodyLength - rest);
    }
    const bool empty = d->bodyLength == 0;
    // A host other than the one the address announced (once it is known) is not believed.
    auto senderHost = [&](const CMsgKey& k) {
        if (k.Host() == m_config.hostName) return false;
        return entry.record == nullptr || entry.record->key.Host() == k.Host();
    };

    m_handlingRemote = true;
    switch (header.kind) {
        case ch::kPacketRegisterClient: {
            CMsgKey k(key);
            if (empty || !k.Complete() || !senderHost(k) || k.InstanceNumber() == 0) {
                Warning("Register of remote client %s from %s refused", key.c_str(), dotted.c_str());
                break;
            }
            if (m_tree.FindClient(k) != nullptr) break;
            CClient* c = m_tree.AddClient(k.Host(), k.Application(), k.InstanceNumber());
            if (c == nullptr) break;
            std::memcpy(c->version, bytes + 4, 4);
            c->identity = m_nextIdentity++;
            c->lastHeard = m_clock.Seconds();
            m_tree.ShowClient(*c);
            Information("Register of remote client: %s", c->key.Text().c_str());
            break;
        }
        case ch::kPacketUnregister:
            if (empty) {
                if (entry.record != nullptr) {
                    std::string host = entry.record->key.Host();
                    Information("Unregister of remote host: %s", host.c_str());
                    m_remoteMap.erase(it);
                    RemoveRemoteHost(host);
                }
            } else {
                CClient* c = m_tree.FindClient(key);
                if (c == nullptr) {
                    Warning("Unregister of nonregistered client: %s", key.c_str());
                } else if (!IsForeignRemote(c) || !senderHost(c->key)) {
                    Warning("Unregister of client %s from %s refused", key.c_str(), dotted.c_str());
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
        case ch::kPacketData:
        case ch::kPacketDataOnBehalf: {
            if (empty) {
                Warning("Missing key on Publish/Subscribe");
                break;
            }
            CClient* c = m_tree.FindClient(key);
            if (!IsForeignRemote(c) || !senderHost(c->key)) break;  // unknown, or not the sender's: dropped
            if (header.kind == ch::kPacketData || header.kind == ch::kPacketDataOnBehalf) {
                // Full key of the publication, zero byte, subscriber value, body.
                CMsgKey full(key);
                if (restLength < 4) break;
                CClient* publisher = m_tree.FindClient(full);
                if (!IsForeignRemote(publisher)) break;
                PacketHeader h = header;
                h.crc = 0;
                h.version = 0;
                Data(publisher, h, full.ExactText(), rest + 4, restLength - 4);
                if (entry.record != nullptr) ++entry.record->delivered;
            } else {
                // The client's request as it sent it: header, its key text, zero byte, data.
                std::vector<uint8_t> packet(ch::kPacketHeaderSize + restLength);
                PacketHeader h = header;
                h.crc = 0;
                std::memcpy(packet.data(), &h, sizeof h);
                if (restLength > 0) std::memcpy(packet.data() + ch::kPacketHeaderSize, rest, restLength);
                HandleClientRequest(c, packet.data(), static_cast<uint32_t>(packet.size()));
            }
            break;
        }
        case ch::kPacketHostAnnouncement:
            if (m_remote != nullptr) m_remote->StartLink(address);
            break;
        case ch::kPacketClientListContinuation:
        case ch::kPacketClientListReply:
        case ch::kPacketClientListRequest: {
            const uint8_t* v = bytes + 4;
            if (v[0] > 2 || (v[0] == 2 && v[1] >= 4)) {
                Information("ClientInfo messages ignored for PX@%s (Version >= 2.4)", dotted.c_str());
                break;
            }
            if (header.kind == ch::kPacketClientListRequest) {
                std::vector<uint8_t> list;
                m_handlingRemote = false;
                if (BuildOwnList(list, ch::kPacketClientListReply, kUdpBufferSize - 1))
                    Broadcast(list.data(), static_cast<uint32_t>(list.size()));
                m_handlingRemote = true;
            }
            OnClientInfo(address, header, rest, restLength);
            break;
        }
        case ch::kPacketVeryOldVersion:
            Warning("Host %s is running a very old version of PX",
                    entry.record != nullptr ? entry.record->key.Host().c_str() : dotted.c_str());
            break;
        case ch::kPacketStillAlive:
            break;
        default:
            Warning("Unknown Message kind 0x%02X", header.kind);
            break;
    }
    m_handlingRemote = false;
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
    CClient* current = nullptr;
    ClientListVisitor v;
    v.client = [&](std::string_view keyText) {
        current = nullptr;
        CMsgKey k{std::string(keyText)};
        if (!k.Complete() || k.Host() == m_config.hostName || k.InstanceNumber() == 0) return;
        if (header.kind == ch::kPacketClientListReply && firstClient) RemoveRemoteHost(k.Host());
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
            Information("Host %s is called %s", dotted.c_str(), c->key.Host().c_str());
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
    if (RemoteEntry* e = &m_remoteMap[address]; e->record != nullptr) e->record->lastHeard = m_clock.Seconds();
}

void CBroker::RemoteSweep() {
    if (m_remote == nullptr) return;
    double now = m_clock.Seconds();
    std::vector<uint32_t> forced;
    for (auto& [addr, e] : m_remoteMap) {
        if (e.own || e.record == nullptr) continue;
        double age = now - e.record->lastHeard;
        if (age > m_config.peerRemoveSeconds)
            forced.push_back(addr);
        else if (age > m_config.peerWarnSeconds)
            Warning("PX on host %s seems to have died ?", e.record->key.Host().c_str());
    }
    for (uint32_t addr : forced) {
        RemoteEntry& e = m_remoteMap[addr];
        if (e.record == nullptr) continue;
        std::string host = e.record->key.Host();
        Alarm("Forced unregister of remote host: %s", host.c_str());
        e.record = nullptr;
        RemoveRemoteHost(host);
    }
    if (!m_localOnly && now - m_lastBroadcastTime >= m_config.stillAliveSeconds)
        SendControlPacket(ch::kPacketStillAlive);
}

}  // namespace px
