// The broker's commands: lists, matches, counts, message info, statistics and window requests.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/broker.hpp"

namespace px {
namespace {

/// Writes a list reply under the room rule: an item is written only while
/// it and its terminating zero byte end at least 10 bytes before the room's
/// end; an empty list is an empty reply; a list ends with a zero byte that
/// counts in the length (a trailing newline becomes that zero byte).
class ListWriter {
public:
    // The first non-empty item overwrites the '?'. An empty list leaves it in the buffer, but
    // Finish then returns 0, so it is not part of the reply.
    ListWriter(uint8_t* out, uint32_t room) : m_out(out), m_room(room) {
        if (room > 0) m_out[0] = '?';
    }
    /// Writes `separator` (unless nothing was written yet) and `item`; false when it does not fit.
    bool Add(const char* separator, std::string_view item) {
        size_t sep = m_items == 0 ? 0 : std::strlen(separator);
        // The check for a room below 10 must come first: the subtraction is unsigned and would
        // wrap to a huge limit. With room 20 and nothing written, a 9-byte item gives 0 + 0 + 9 +
        // 1 = 10 and fits, while a 10-byte item gives 11 and is refused. A refusal changes neither
        // buffer nor position, so the items before it still form a valid reply.
        if (m_room < 10 || m_pos + sep + item.size() + 1 > m_room - 10) return false;
        std::memcpy(m_out + m_pos, separator, sep);
        std::memcpy(m_out + m_pos + sep, item.data(), item.size());
        m_pos += sep + item.size();
        ++m_items;
        return true;
    }
    [[nodiscard]] size_t Items() const { return m_items; }
    // Ends the list and returns the reply length. The text "A\nB" has its zero put at index 3 and
    // returns 4; the text "A\n" has its newline overwritten and returns 2.
    uint32_t Finish() {
        if (m_items == 0) return 0;
        if (m_out[m_pos - 1] == '\n') {
            m_out[m_pos - 1] = '\0';
            return static_cast<uint32_t>(m_pos);
        }
        // This byte is inside the room because the test in Add counted one byte more than the
        // text.
        m_out[m_pos] = '\0';
        return static_cast<uint32_t>(m_pos + 1);
    }

private:
    uint8_t* m_out;
    uint32_t m_room;
    // Length of the text so far, without a terminating zero; the next separator or the final zero
    // goes here.
    size_t m_pos = 0;
    size_t m_items = 0;
};

/// A text reply with its zero byte; empty when it does not fit.
uint32_t TextReply(uint8_t* out, uint32_t room, const std::string& text) {
    // The zero byte needs room too: "42" takes 3 bytes, so a room of 2 gives an empty reply rather
    // than a cut number.
    if (text.size() + 1 > room) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size() + 1);
}

}  // namespace

// Runs one command and returns how many bytes of `reply` are the answer, at most `room`. Zero is
// the empty answer, used alike for commands without a result, unknown names and results that do
// not fit.
uint32_t CBroker::HandleCommand(CClient* client, uint32_t code, const uint8_t* request, uint32_t requestLength,
                                uint8_t* reply, uint32_t room) {
    // Requests are texts; copy and end them at their length (the client sends no terminator).
    std::string req(reinterpret_cast<const char*>(request), requestLength);
    // A request that does carry a zero byte is cut there, since the lookups below compare whole
    // strings and "HOST" plus a zero would not equal "HOST".
    if (auto z = req.find('\0'); z != std::string::npos) req.resize(z);
    const double now = m_clock.Seconds();
    auto findClient = [&](const std::string& key) -> CClient* { return m_tree.FindClient(CMsgKey(key)); };

    const auto command = orvek::channel::HandledCommand(code);
    if (!command) {
        Warning("Don't know how to handle command 0x%X", code);
        return 0;
    }
    using Command = orvek::channel::CommandCode;
    switch (*command) {
    case Command::NOP: return 0;
    case Command::EXIT:
        Information("Exit command from %s", client != nullptr ? client->key.Text().c_str() : "?");
        if (m_window) m_window->Exit();
        return 0;
    case Command::HIDE:
        if (m_window) m_window->Hide();
        return 0;
    case Command::SHOW:
        if (m_window) m_window->Show();
        return 0;
    case Command::GET_MESSAGE_INFO: {
        if (requestLength == 0 || req.empty()) return 0;
        const CPublication* found = nullptr;
        // Without a colon the request is a bare message name and is looked for in all clients. A
        // match with an empty description does not end the search, because another client may
        // publish the same message with a description.
        if (req.find(':') == std::string::npos) {
            for (CClient* c : m_tree.Clients()) {
                for (auto& [k, p] : c->publications)
                    if (p->key.Message() && *p->key.Message() == req) {
                        found = p.get();
                        break;
                    }
                if (found != nullptr && !found->description.empty()) break;
            }
        } else {
            CMsgKey k(req);
            CClient* c = m_tree.FindClient(k);
            if (c != nullptr && k.Message()) found = c->FindPublication(*k.Message(), k.SubKey());
        }
        // The description must be shorter than the room: with room 100, 99 bytes are sent and 100
        // give an empty reply. No zero byte is added, so the returned length alone marks the end.
        if (found == nullptr || found->description.empty() || found->description.size() >= room) return 0;
        std::memcpy(reply, found->description.data(), found->description.size());
        return static_cast<uint32_t>(found->description.size());
    }
    case Command::MODE_LOCAL: SetLocalOnly(true); return 0;
    case Command::MODE_REMOTE: SetLocalOnly(false); return 0;
    case Command::UPDATE_REMOTE:
        if (m_remote != nullptr && !m_localOnly) AnnounceToOthers();
        return 0;
    case Command::GET_HOST_LIST: {
        ListWriter w(reply, room);
        // The first name that does not fit ends the list, so a long list is cut at a whole name
        // and the reply does not say so.
        for (CHost* h : m_tree.Hosts())
            if (!w.Add("\n", h->name)) break;
        return w.Finish();
    }
    case Command::GET_CLIENT_LIST: {
        ListWriter w(reply, room);
        for (CHost* h : m_tree.Hosts()) {
            if (!req.empty() && h->name != req) continue;
            for (auto& [an, a] : h->applications)
                for (auto& c : a->clients)
                    if (!w.Add("\n", c->key.Text())) return w.Finish();
        }
        return w.Finish();
    }
    case Command::GET_PUBLICATION_LIST:
    case Command::GET_SUBSCRIPTION_LIST: {
        ListWriter w(reply, room);
        CClient* only = req.empty() ? nullptr : findClient(req);
        // An unknown client has to end here, because a null `only` means all clients in the loop
        // below.
        if (!req.empty() && only == nullptr) return 0;
        for (CClient* c : m_tree.Clients()) {
            if (only != nullptr && c != only) continue;
            // Each client with entries gets one line: its first entry is preceded by a newline and
            // the others by a comma. Entries P1 and P2 of one client and P3 of the next give
            // "P1,P2\nP3"; a client without entries leaves no line.
            bool first = true;
            bool full = false;
            if (*command == Command::GET_PUBLICATION_LIST) {
                for (auto& [k, p] : c->publications) {
                    if (!w.Add(first ? "\n" : ",", p->key.Text())) {
                        full = true;
                        break;
                    }
                    first = false;
                }
            } else {
                for (auto& [k, s] : c->subscriptions) {
                    // Client key and description are added as one item, so running out of room
                    // cannot separate them.
                    if (!w.Add(first ? "\n" : ",", c->key.Text() + "," + s->Description())) {
                        full = true;
                        break;
                    }
                    first = false;
                }
            }
            if (full) break;
        }
        return w.Finish();
    }
    case Command::PUBLICATION_MATCH: {  // whose subscriptions take this concrete key
        CMsgKey key(req);
        // The reply is one flat comma list in which each matching client's key precedes its
        // subscriptions: client A with S1 and S2 and client B with S3 give "A,S1,S2,B,S3". A
        // client without a match is not named.
        ListWriter w(reply, room);
        for (CClient* c : m_tree.Clients()) {
            bool named = false;
            for (auto& [k, s] : c->subscriptions) {
                if (!s->key.Match(key)) continue;
                if (!named) {
                    if (!w.Add(",", c->key.Text())) return w.Finish();
                    named = true;
                }
                if (!w.Add(",", s->RequestKey())) return w.Finish();
            }
        }
        return w.Finish();
    }
    case Command::SUBSCRIPTION_MATCH: {  // whose publications this wildcard key takes
        CMsgKey pattern(req);
        pattern.SetLocalHost(m_config.hostName);
        ListWriter w(reply, room);
        for (CClient* c : m_tree.Clients()) {
            bool named = false;
            for (auto& [k, p] : c->publications) {
                // The roles are the reverse of PUBLICATION_MATCH: here the request is the pattern
                // and the stored publication key is tested against it.
                if (!pattern.Match(p->key)) continue;
                if (!named) {
                    if (!w.Add(",", c->key.Text())) return w.Finish();
                    named = true;
                }
                if (!w.Add(",", p->key.ExactText())) return w.Finish();
            }
        }
        return w.Finish();
    }
    case Command::PUBLICATION_COUNT: {
        // One key serves both lookups: it finds the client first, then its exact text finds the
        // publication within that client.
        CMsgKey k(req);
        CClient* c = m_tree.FindClient(k);
        if (c == nullptr) return 0;
        auto it = c->publications.find(k.ExactText());
        if (it == c->publications.end()) return 0;
        return TextReply(reply, room, std::to_string(it->second->messageCount));
    }
    case Command::SUBSCRIPTION_COUNT: {  // client key "," subscription key
        auto comma = req.find(',');
        if (comma == std::string::npos) return 0;
        CClient* c = findClient(req.substr(0, comma));
        if (c == nullptr) return 0;
        // The split is at the first comma, and the rest is taken whole, so a subscription key may
        // itself contain commas: "A,B,C" asks client "A" for subscription "B,C".
        auto it = c->subscriptions.find(req.substr(comma + 1));
        if (it == c->subscriptions.end()) return 0;
        return TextReply(reply, room, std::to_string(it->second->deliveryCount));
    }
    case Command::HOSTNAME: return TextReply(reply, room, m_config.hostName);
    case Command::GET_STATISTICS: {
        constexpr uint32_t R = CTrafficStats::kRecordSize;
        // Every form of this request writes at least one record, so this check covers the
        // single-record answers below; the longer ones check their own room.
        if (room < R) return 0;
        if (req.empty()) {
            if (room < 2 * R) return 0;
            m_totalReceive.Record(now, reply);
            m_totalSend.Record(now, reply + R);
            // The returned length tells the reader whether the broker's own client is included:
            // two records are the totals, four add its receive and send records.
            if (room < 4 * R || m_own == nullptr) return 2 * R;
            m_own->receiveStats.Record(now, reply + 2 * R);
            m_own->sendStats.Record(now, reply + 3 * R);
            return 4 * R;
        }
        if (auto comma = req.find(','); comma != std::string::npos) {
            CClient* c = findClient(req.substr(0, comma));
            if (c == nullptr) return 0;
            auto it = c->subscriptions.find(req.substr(comma + 1));
            if (it == c->subscriptions.end()) return 0;
            it->second->stats.Record(now, reply);
            return R;
        }
        CMsgKey k(req);
        CClient* c = m_tree.FindClient(k);
        if (c == nullptr) return 0;
        // Publications are tried before the client itself. A key that finds a client but none of
        // its publications therefore yields the client's receive record, followed by its send
        // record if there is room for two.
        if (auto it = c->publications.find(k.ExactText()); it != c->publications.end()) {
            it->second->stats.Record(now, reply);
            return R;
        }
        c->receiveStats.Record(now, reply);
        if (room < 2 * R) return R;
        c->sendStats.Record(now, reply + R);
        return 2 * R;
    }
    case Command::RESET_STATISTICS: {
        if (req.empty()) {
            ResetAllStatistics();
            return 0;
        }
        // The request forms are those of GET_STATISTICS: empty for everything, client and
        // subscription joined by a comma, or a publication or client key.
        if (auto comma = req.find(','); comma != std::string::npos) {
            if (CClient* c = findClient(req.substr(0, comma)))
                if (auto it = c->subscriptions.find(req.substr(comma + 1)); it != c->subscriptions.end())
                    it->second->stats.Reset(now);
            return 0;
        }
        CMsgKey k(req);
        CClient* c = m_tree.FindClient(k);
        if (c == nullptr) return 0;
        if (auto it = c->publications.find(k.ExactText()); it != c->publications.end()) {
            it->second->stats.Reset(now);
            return 0;
        }
        // Resetting a client reaches further than reading one: the records of all its publications
        // and subscriptions restart as well, with the same time.
        c->receiveStats.Reset(now);
        c->sendStats.Reset(now);
        for (auto& [pk, p] : c->publications) p->stats.Reset(now);
        for (auto& [sk, s] : c->subscriptions) s->stats.Reset(now);
        return 0;
    }
    case Command::STATISTICS_SUMMARY: {
        // Only the first character counts: R or r lists remote addresses, L or l gives totals per
        // client, and anything else gives a line per publication and subscription.
        char mode = req.empty() ? 'D' : req[0];
        std::string text;
        char head[160];
        std::snprintf(head, sizeof head, "    %-20.20s %-15.15s, %-11.11s, %-12.12s, %-12.12s, %-11.11s\n", "Item",
                      "# of Messages", "Msg Size", "Msg Rate", "Data Rate", "Buffer Use");
        text = head;
        // Signed, because the text may already exceed the room: with room 50 and the 95-character
        // heading this gives -45, which stops the loops, where an unsigned difference would be
        // huge.
        auto left = [&]() -> int64_t { return static_cast<int64_t>(room) - static_cast<int64_t>(text.size()); };
        if (mode == 'R' || mode == 'r') {
            // Every address with a record: the other brokers, and this host's own addresses,
            // whose record is the broker's own client (all datagrams heard and sent), named once.
            bool ownShown = false;
            for (const auto& [addr, e] : m_remoteMap) {
                if (e.record == nullptr) continue;  // addresses without a record have no lines
                if (e.own && (ownShown || e.record != m_own)) continue;
                if (left() < 256) break;
                if (e.own) ownShown = true;
                text += e.record->key.Text() + ":\n";
                text += e.record->receiveStats.Line(now, "Remote Receive");
                text += e.record->sendStats.Line(now, "Remote Send");
            }
        } else {
            bool totals = (mode == 'L' || mode == 'l');
            if (left() > 256) {
                text += m_totalReceive.Line(now, "Total Local Receive");
                text += m_totalSend.Line(now, "Total Local Send");
            }
            for (CClient* c : m_tree.Clients()) {
                // The broker's own client is left out here; its record appears in the R listing.
                if (!c->IsLocal() || c == m_own) continue;
                if (left() < 256) break;
                text += c->key.Text() + ":\n";
                if (totals) {
                    text += c->receiveStats.Line(now, "Total Receive");
                    text += c->sendStats.Line(now, "Total Send");
                    continue;
                }
                for (auto& [k, p] : c->publications) {
                    // This leaves the inner loop only. Less than 128 bytes is also less than 256,
                    // so the check at the next client then ends the outer loop.
                    if (left() < 128) break;
                    text += p->stats.Line(now, p->key.ExactText());
                }
                for (auto& [k, s] : c->subscriptions) {
                    if (left() < 128) break;
                    text += s->stats.Line(now, s->Description());
                }
            }
        }
        // The 256 and 128 byte margins are estimates, as keys vary in length, so the text is still
        // cut to the room before the copy.
        if (text.size() > room) text.resize(room);
        std::memcpy(reply, text.data(), text.size());
        // Unlike in the list replies, this zero byte is not counted in the length, and it is left
        // out when the text fills the room.
        if (text.size() < room) reply[text.size()] = '\0';
        return static_cast<uint32_t>(text.size());
    }
    }
    (void)client;
    return 0;
}

}  // namespace px
