// Texts of the broker window made from the records on the IO thread: listings, statistics, info, pane rule.
#include "window/record_texts.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "schemix/msgfmt.hpp"
#include "schemix/validate.hpp"

namespace px::window {

namespace {

// Turns the broker's records into texts and plain numbers that the window can show. A tree item is
// first resolved to a record by FindRecord, and the listing, info, reset and trace functions then
// work on that reference. The reference points into the broker's own tree, so it has to be used
// before the records change. TakeSnapshot goes the other way and copies the numbers out. The
// closing question and the pane rule at the end need no records at all.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // Output beyond 1023 characters is cut off, and the buffer stays null-terminated.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Indexed by type code, so the order must follow the codes, with each block's end word right after
// its begin word. The words are padded to nine characters to keep the names in line.
constexpr const char* kTypeWords[] = {
    "UNKNOWN  ", "STRING   ", "SCHAR    ", "UCHAR    ", "SINT16   ", "UINT16   ", "SINT32   ", "UINT32   ",
    "SINGLE   ", "DOUBLE   ", "SSTRUCT  ", "ESTRUCT  ", "SUNION   ", "EUNION   ", "MEMBER   ", "SENUM    ",
    "EENUM    ", "SBITFIELD", "EBITFIELD", "SCONST   ", "ECONST   ", "FUNCTION ",
};

/// Block begin codes whose members are listed below them, one level deeper.
bool IsBlock(int type) {
    return type == FT_STRUCT || type == FT_UNION || type == FT_ENUM || type == FT_FLAGS || type == FT_CONSTANTS;
}

void ListLevel(const msgfmt* block, const msguser* parent, int depth, std::vector<std::string>& out) {
    // One level lists at most 64 fields. The array stays alive during the recursion below, which
    // passes one of its elements as the parent.
    msguser fields[64];
    int found = 0;
    int r = SchemixGetFields(block, parent, fields, 64, &found);
    if (r != 0) {
        out.push_back(Printf("GetFields failed: %s", SchemixErrorMessage(r)));
        return;
    }
    const std::string indent(static_cast<size_t>(4 * depth), ' ');
    for (int i = 0; i < found && i < 64; ++i) {
        const msguser& m = fields[i];
        std::string line = indent + TypeWord(m.type) + " " + (m.name != nullptr ? m.name : "");
        // The count of a member is its value and is printed even when 0: 5 gives " = 0x00000005".
        // For other types 5 gives "[5]", and 0 gives nothing.
        if (m.type == FT_MEMBER) line += Printf(" = 0x%08X", static_cast<unsigned>(m.count));
        else if (m.count != 0) line += Printf("[%d]", static_cast<int>(m.count));
        const char* purpose = SchemixPurposeName(m.purpose);
        if (purpose != nullptr && *purpose != '\0') line += Printf("    ; %s", purpose);
        out.push_back(line);
        if (IsBlock(m.type)) {
            ListLevel(block, &m, depth + 1, out);
            // The end code is the begin code plus 1. The end line is written here, after the
            // members, so it stands at the indent of its begin line.
            out.push_back(indent + TypeWord(m.type + 1));
        }
    }
}

std::string KeyOfClient(const CClient* c) { return c != nullptr ? c->key.Text() : std::string("?"); }

}  // namespace

// Walks hosts, applications, clients and then each client's publications and subscriptions until
// an item matches. Item 0 marks a record that is not in the tree view, so it is turned away first;
// otherwise it would match the first such record. With no match the reference comes back as it was
// created.
RecordRef FindRecord(const CClientTree& tree, TreeItem item) {
    RecordRef r;
    if (item == 0) return r;
    for (CHost* h : tree.Hosts()) {
        if (h->item == item) {
            r.kind = RecordKind::Host;
            r.host = h;
            return r;
        }
        for (auto& [an, app] : h->applications) {
            if (app->item == item) {
                r.kind = RecordKind::Application;
                r.application = app.get();
                return r;
            }
            for (auto& c : app->clients) {
                if (c->item == item) {
                    r.kind = RecordKind::Client;
                    r.client = c.get();
                    return r;
                }
                for (auto& [k, p] : c->publications)
                    if (p->item == item) {
                        r.kind = RecordKind::Publication;
                        r.publication = p.get();
                        return r;
                    }
                for (auto& [k, s] : c->subscriptions)
                    if (s->item == item) {
                        r.kind = RecordKind::Subscription;
                        r.subscription = s.get();
                        return r;
                    }
            }
        }
    }
    return r;
}

const char* TypeWord(int type) noexcept {
    // Codes below 0 or from 22 up read as UNKNOWN, so the table is never indexed outside its
    // range.
    if (type < 0 || type >= static_cast<int>(sizeof kTypeWords / sizeof kTypeWords[0])) return kTypeWords[0];
    return kTypeWords[type];
}

std::vector<std::string> LayoutListing(const uint8_t* block, size_t length) {
    std::vector<std::string> out;
    const auto* f = reinterpret_cast<const msgfmt*>(block);
    // The broker keeps checked layouts only; check again, as the listing walks the block.
    if (block == nullptr || SchemixValidate(f, length) != 0) {
        out.push_back("GetFields failed: " + std::string(SchemixErrorMessage(SCX_INVALID_ARGUMENT)));
        return out;
    }
    ListLevel(f, nullptr, 0, out);
    return out;
}

InfoListing FormatOf(const CPublication& pub) {
    InfoListing r;
    // A key without a message part gives an empty name.
    const std::string message(pub.key.Message().value_or(""));
    if (pub.description.empty()) {
        r.title = message;
        r.lines.push_back("No Message Format Description");
        return r;
    }
    const auto* f = reinterpret_cast<const msgfmt*>(pub.description.data());
    r.title = Printf("%s - Version: %s", message.c_str(), SchemixGetVersion(f));
    r.lines = LayoutListing(pub.description.data(), pub.description.size());
    return r;
}

// A publication lists its subscriptions as client key, comma, subscription key, while a
// subscription lists just the publications' keys. Hosts, applications and clients have no matches
// of their own and get the "No Matches found" line.
InfoListing MatchesOf(const RecordRef& record) {
    InfoListing r;
    r.title = "Matches";
    if (record.kind == RecordKind::Publication) {
        for (const CSubscription* s : record.publication->subscriptions)
            r.lines.push_back(KeyOfClient(s->client) + "," + s->key.Text());
    } else if (record.kind == RecordKind::Subscription) {
        for (const CPublication* p : record.subscription->publications) r.lines.push_back(p->key.Text());
    }
    if (r.lines.empty()) r.lines.push_back("No Matches found");
    return r;
}

std::string DataRateLine(double rate) {
    // The limit itself still counts as bytes: 1024 gives "1024 bytes/s", 1536 gives "1.5 kB/s".
    if (rate > 1024.0) return Printf("    Avg. DataRate: %.1f kB/s", rate / 1024.0);
    return Printf("    Avg. DataRate: %.0f bytes/s", rate);
}

void StatisticsBlock(const CTrafficStats& stats, const std::string& title, const TextClock& clock,
                     std::vector<std::string>& out) {
    // With nothing counted, not even the title is written, so InfoOf can call this for each set of
    // statistics without asking first.
    if (stats.Count() == 0) return;
    out.push_back(title);
    // Without a conversion function the reset time is shown from a default DayTime.
    DayTime t = clock.toDayTime ? clock.toDayTime(stats.ResetTime()) : DayTime{};
    out.push_back("    Reset At: " + ResetTimeText(t));
    out.push_back(Printf("    NMessages: %.0f", stats.Count()));
    out.push_back(Printf("    Avg. MessageSize: %.0f bytes", stats.AverageSize()));
    out.push_back(Printf("    Avg. MessageRate: %.1f messages/s", stats.MessageRate(clock.now)));
    out.push_back(DataRateLine(stats.DataRate(clock.now)));
    if (stats.AverageBufferUse() > 0)
        out.push_back(Printf("    Avg. Buffer Use: %.0f bytes", stats.AverageBufferUse()));
}

InfoListing InfoOf(CBroker& broker, const RecordRef& record, const TextClock& clock) {
    InfoListing r;
    r.title = "Info";
    auto& out = r.lines;
    switch (record.kind) {
    case RecordKind::Publication:
        out.push_back(Printf("NMessages: %u", record.publication->messageCount));
        StatisticsBlock(record.publication->stats, "Statistics", clock, out);
        break;
    case RecordKind::Subscription:
        out.push_back(Printf("NMessages: %u", record.subscription->deliveryCount));
        StatisticsBlock(record.subscription->stats, "Statistics", clock, out);
        break;
    case RecordKind::Client: {
        const CClient& c = *record.client;
        out.push_back(Printf("ReceivedFrom: %u", c.received));
        out.push_back(Printf("SendErrors: %u", c.failedDeliveries));
        out.push_back(Printf("SendTo: %u", c.delivered));
        const bool own = &c == broker.OwnClient();
        // A client without an application is treated as an ordinary one; the null test must come
        // first. Clients of the application "PX" take the other branch, where their traffic is
        // headed as remote, and the local totals appear only under the broker's own client.
        if (c.application == nullptr || c.application->name != "PX") {
            // The buffer lines are left out for a client that has no channel.
            if (c.channel) {
                out.push_back(Printf("Characters in Input Buffer: %u", c.channel->ToBytesWaiting()));
                out.push_back(Printf("Characters in Output Buffer: %u", c.channel->FromBytesWaiting()));
            }
            StatisticsBlock(c.receiveStats, "Receive Statistics", clock, out);
            StatisticsBlock(c.sendStats, "Send Statistics", clock, out);
        } else {
            if (own) {
                StatisticsBlock(broker.TotalReceive(), "Total Local Receive Statistics", clock, out);
                StatisticsBlock(broker.TotalSend(), "Total Local Send Statistics", clock, out);
            }
            StatisticsBlock(c.receiveStats, "Remote Receive Statistics", clock, out);
            if (own) StatisticsBlock(c.sendStats, "Remote Send Statistics", clock, out);
        }
        break;
    }
    default: break;
    }
    return r;
}

// Restarts the statistics only; counters such as messageCount, received and delivered keep
// running. The broker's own client also resets the totals, because InfoOf shows them under that
// client.
void ResetOf(CBroker& broker, const RecordRef& record, double now) {
    switch (record.kind) {
    case RecordKind::Client:
        record.client->receiveStats.Reset(now);
        record.client->sendStats.Reset(now);
        if (record.client == broker.OwnClient()) {
            broker.TotalReceive().Reset(now);
            broker.TotalSend().Reset(now);
        }
        break;
    case RecordKind::Publication: record.publication->stats.Reset(now); break;
    case RecordKind::Subscription: record.subscription->stats.Reset(now); break;
    default: break;
    }
}

// Flips the flag and returns its new value. Hosts and applications have no flag and give false,
// the same answer as tracing switched off.
bool ToggleTrace(const RecordRef& record) {
    switch (record.kind) {
    case RecordKind::Client: return record.client->trace = !record.client->trace;
    case RecordKind::Publication: return record.publication->trace = !record.publication->trace;
    case RecordKind::Subscription: return record.subscription->trace = !record.subscription->trace;
    default: return false;
    }
}

std::string ReceivedFromText(uint32_t n) { return Printf("ReceivedFrom: %u", n); }
std::string SendToText(uint32_t n) { return Printf("SendTo: %u", n); }
std::string SendErrorsText(uint32_t n) { return Printf("SendErrors: %u", n); }

uint32_t OtherLocalClients(const CBroker& broker) {
    size_t all = broker.LocalClientCount();
    size_t time = broker.TimeClientCount();
    // Both counts are unsigned, so the comparison keeps the difference from wrapping round: 3 and
    // 1 give 2, while 1 and 2 give 0.
    return all > time ? static_cast<uint32_t>(all - time) : 0;
}

// Copies everything by value, so the window can go on using the snapshot while the IO thread
// changes or removes records. Records with item 0 are skipped, as the view has no line to update,
// but the publications and subscriptions of such a client are still looked at.
TreeSnapshot TakeSnapshot(CBroker& broker) {
    TreeSnapshot s;
    for (CClient* c : broker.Tree().Clients()) {
        if (c->item != 0) s.clients.push_back({c->item, c->received, c->delivered, c->failedDeliveries, c->trace});
        // Publications and subscriptions have a single counter, so the two places that hold a
        // client's delivered and failed counts are filled with 0.
        for (auto& [k, p] : c->publications)
            if (p->item != 0) s.publications.push_back({p->item, p->messageCount, 0, 0, p->trace});
        for (auto& [k, sub] : c->subscriptions)
            if (sub->item != 0) s.subscriptions.push_back({sub->item, sub->deliveryCount, 0, 0, sub->trace});
    }
    s.otherLocalClients = OtherLocalClients(broker);
    s.localOnly = broker.LocalOnly();
    s.noRemoteTransmit = broker.NoRemoteTransmit();
    return s;
}

std::string CloseQuestion(uint32_t n) {
    const char* question = "Are you really, really sure, that you want to quit PX?";
    // 0 would take the singular text too, but RequestClose closes without a question in that case.
    if (n < 2) return Printf("There is %d local client connected\n%s", static_cast<int>(n), question);
    return Printf("There are %d local clients connected\n%s", static_cast<int>(n), question);
}

void TogglePane(PaneWidths& p, int i, const int fallback[2]) {
    if (i < 0 || i > 1) return;
    const int o = 1 - i;
    if (p.width[i] <= 0) {
        // Hidden: it comes back with its saved width, the other one gives that room.
        int saved = p.saved[i] > 0 ? p.saved[i] : fallback[i];
        // Widths 0 and 800 with 200 saved become 200 and 600. If the other pane had only 150, the
        // rest would be -50 and it would get its minimum width.
        int rest = p.width[o] - saved;
        p.width[o] = rest < 0 ? p.minimum[o] : rest;
        p.width[i] = saved;
    } else if (p.width[o] <= 0) {
        // The only visible pane: the two change places.
        int old = p.width[i];
        p.width[o] = old;
        p.width[i] = 0;
        // Saves what lies beyond the other pane's saved width. With 800 shown and 300 saved for
        // the other, 500 is saved here, so the next toggle of this pane gives 500 and 300 again. A
        // result of 0 makes that toggle use the fallback width.
        p.saved[i] = old - p.saved[o] > 0 ? old - p.saved[o] : 0;
    } else {
        // Both are visible: 200 and 600 become 0 and 800, and the saved 200 lets the next toggle
        // restore them.
        p.saved[i] = p.width[i];
        p.width[o] += p.width[i];
        p.width[i] = 0;
    }
    // A width below the pane's minimum hides it, as the splitter does.
    for (int k = 0; k < 2; ++k)
        if (p.width[k] < p.minimum[k]) p.width[k] = 0;
    // At least one pane must stay visible. If the minimum check hid both, the pane that was not
    // toggled is shown, at no less than its minimum.
    if (p.width[0] == 0 && p.width[1] == 0) p.width[o] = std::max(p.minimum[o], fallback[o]);
}

}  // namespace px::window
