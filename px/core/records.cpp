// The broker's record tree: creation, lookup, removal and tree-view mirroring.
#include "core/records.hpp"

#include <algorithm>
#include <charconv>

namespace px {

// The key is composed as the owner's key text, ":" and the request key. RequestKey later measures
// the prefix from the owner's key, so that text must not change while the publication lives.
CPublication::CPublication(CClient& owner, std::string_view requestKeyText)
    : key(owner.key.Text(), requestKeyText), client(&owner) {}

std::string_view CPublication::RequestKey() const noexcept {
    const std::string_view text = key.Text();
    // The 1 is the separator: with client key "h:a:1" the prefix is 6, and "h:a:1:m@s" yields
    // "m@s". The composed key ends at its first zero byte, so it can be shorter than the prefix;
    // the test then gives an empty view where substr would throw.
    const size_t prefix = client->key.Text().size() + 1;
    return prefix <= text.size() ? text.substr(prefix) : std::string_view();
}

// Leaves the index first, while the key text that the index lists view still exists, then takes
// itself out of each linked subscription so that no dangling pointer stays there.
CPublication::~CPublication() {
    if (indexed) client->index->Remove(this);
    for (CSubscription* s : subscriptions) s->publications.remove(this);
}

CSubscription::CSubscription(CClient& owner, std::string_view requestKeyText, uint32_t v, uint32_t iv)
    : key(requestKeyText), client(&owner), value(v), interval(iv) {
    if (key.Host() != "local") return;
    // The text must be saved before SetLocalHost rewrites it. For an owner on host "h1",
    // "local:app:1:m" stays in sentKey while key becomes "h1:app:1:m", the form used for matching.
    // All this happens before the record can be indexed, since the index views the key text.
    sentKey = std::make_unique<const std::string>(key.Text());
    key.SetLocalHost(owner.key.Host());
}

CSubscription::~CSubscription() {
    if (indexed) client->index->Remove(this);
    for (CPublication* p : publications) p->subscriptions.remove(this);
}

// --- the key index -------------------------------------------------------------

namespace {
// The lists of every record: each record knows its slot, so it leaves in constant time.
template <typename R>
void PutSlotted(std::vector<R*>& list, R* r) {
    r->indexSlot = static_cast<uint32_t>(list.size());
    list.push_back(r);
}

// Fills the gap with the last record, so removal needs no shifting but does not keep the order:
// taking A from [A, B, C] leaves [C, B], with C now at slot 0. A record that is not at its noted
// slot leaves the list unchanged.
template <typename R>
void TakeSlotted(std::vector<R*>& list, R* r) {
    const size_t i = r->indexSlot;
    if (i >= list.size() || list[i] != r) return;
    list[i] = list.back();
    list[i]->indexSlot = static_cast<uint32_t>(i);
    list.pop_back();
}

// The index keys of a record (pieces of its key text).
std::string_view MessageOf(const CPublication& p) { return *p.key.Message(); }
std::string_view MessageAndSubKeyOf(const CPublication& p) { return p.key.MessageAndSubKey(); }
// A plain sub-key files "m@s" under "m@s"; a missing or wildcard one, as in "m" or "m@*", files
// under "m". An empty sub-key counts as plain and gives "m@", which differs from "m". The message
// must be present, so callers test IsWildSubscription first.
std::string_view SubscriptionKeyOf(const CSubscription& s) {
    const auto& sub = s.key.SubKey();
    return sub && CMsgKey::PlainText(*sub) ? s.key.MessageAndSubKey() : *s.key.Message();
}
// A missing or wildcard message cannot be looked up by its text, so such subscriptions are kept in
// one list that is offered to every publication.
bool IsWildSubscription(const CSubscription& s) {
    const auto msg = s.key.Message();
    return !msg || !CMsgKey::PlainText(*msg);
}
}  // namespace

template <typename R>
void KeyIndex::Put(Lists<R>& lists, std::string_view key, R* r) {
    lists[key].push_back(r);
}

// keyOf must be the function that gave the key when the record was put in, because the list is
// filed again under what it returns for a remaining record.
template <typename R>
void KeyIndex::Take(Lists<R>& lists, std::string_view key, R* r, std::string_view (*keyOf)(const R&)) {
    auto it = lists.find(key);
    if (it == lists.end()) return;
    it->second.take(r);
    if (it->second.empty()) {
        lists.erase(it);
        return;
    }
    // The list's key views the text of the record that leaves: it moves to one that stays.
    const std::string& text = r->key.Text();
    // Compares addresses, not texts: equal keys may view different records. If A and B share "m@s"
    // and the key views B's text, A can leave without any change; if it views A's, the key must
    // move to B before A is destroyed.
    const char* at = it->first.data();
    if (at < text.data() || at >= text.data() + text.size()) return;
    auto node = lists.extract(it);
    node.key() = keyOf(*node.mapped().front());
    lists.insert(std::move(node));
}

// A publication with a sub-key is filed twice, under "m" and under "m@s", so a subscription of
// either form finds it with one lookup. Without a message it is only in m_allPubs, where wildcard
// subscriptions reach it.
void KeyIndex::Add(CPublication* p) {
    PutSlotted(m_allPubs, p);
    if (!p->key.Message()) return;
    Put(m_pubs, MessageOf(*p), p);
    if (p->key.SubKey()) Put(m_pubs, MessageAndSubKeyOf(*p), p);
}

void KeyIndex::Remove(CPublication* p) {
    TakeSlotted(m_allPubs, p);
    if (!p->key.Message()) return;
    Take(m_pubs, MessageOf(*p), p, &MessageOf);
    if (p->key.SubKey()) Take(m_pubs, MessageAndSubKeyOf(*p), p, &MessageAndSubKeyOf);
}

void KeyIndex::Add(CSubscription* s) {
    if (IsWildSubscription(*s)) {
        PutSlotted(m_wildSubs, s);
        return;
    }
    Put(m_subs, SubscriptionKeyOf(*s), s);
}

// Takes the same branch and the same key as Add did, which holds only while the subscription's key
// stays unchanged between the two calls.
void KeyIndex::Remove(CSubscription* s) {
    if (IsWildSubscription(*s)) {
        TakeSlotted(m_wildSubs, s);
        return;
    }
    Take(m_subs, SubscriptionKeyOf(*s), s, &SubscriptionKeyOf);
}

// Appends to `out` without clearing it. Candidates are chosen by message and sub-key alone: host,
// application, instance and wildcard expressions are still uncompared. Each subscription is filed
// in one place, so none is appended twice by one call.
void KeyIndex::Candidates(const CPublication& p, std::vector<CSubscription*>& out) const {
    out.insert(out.end(), m_wildSubs.begin(), m_wildSubs.end());
    if (!p.key.Message()) return;
    // Subscriptions of its message with no or a wildcard sub-key, and those of its exact sub-key.
    if (auto it = m_subs.find(MessageOf(p)); it != m_subs.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    if (p.key.SubKey()) {
        if (auto it = m_subs.find(MessageAndSubKeyOf(p)); it != m_subs.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    }
}

void KeyIndex::Candidates(const CSubscription& s, std::vector<CPublication*>& out) const {
    if (IsWildSubscription(s)) {
        out.insert(out.end(), m_allPubs.begin(), m_allPubs.end());
        return;
    }
    // A plain sub-key: the publications of exactly it; no or a wildcard one: every one of the message.
    auto it = m_pubs.find(SubscriptionKeyOf(s));
    if (it != m_pubs.end()) out.insert(out.end(), it->second.begin(), it->second.end());
}

namespace {
// Orders by host name, application name, client serial and then request key. Serials rise as
// clients are appended to their application, so comparing them gives the list order without
// walking the list.
template <typename R>
bool RecordBefore(const R* a, const R* b) {
    const CClient* ca = a->client;
    const CClient* cb = b->client;
    if (ca != cb) {
        const CApplication* aa = ca->application;
        const CApplication* ab = cb->application;
        if (aa->host != ab->host) return aa->host->name < ab->host->name;
        if (aa != ab) return aa->name < ab->name;
        return ca->serial < cb->serial;
    }
    return a->RequestKey() < b->RequestKey();
}
}  // namespace

bool TreeOrderBefore(const CPublication* a, const CPublication* b) { return RecordBefore(a, b); }
bool TreeOrderBefore(const CSubscription* a, const CSubscription* b) { return RecordBefore(a, b); }

// Value 0x1AF with interval 500 appends ":0x1AF:500". to_chars writes lower-case hex digits, hence
// the loop. The longest result takes 3 + 8 + 1 + 10 = 22 characters, within the buffer.
void AppendValueAndInterval(std::string& out, uint32_t value, uint32_t interval) {
    char buf[32] = {':', '0', 'x'};
    char* end = std::to_chars(buf + 3, buf + sizeof buf, value, 16).ptr;
    for (char* c = buf + 3; c < end; ++c)
        if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
    *end++ = ':';
    end = std::to_chars(end, buf + sizeof buf, interval).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
}

std::string CSubscription::Description() const {
    std::string text(RequestKey());
    AppendValueAndInterval(text, value, interval);
    return text;
}

void Link(CPublication& pub, CSubscription& sub) {
    if (pub.subscriptions.contains(&sub)) return;
    LinkNew(pub, sub);
}

// Skips the duplicate test of Link, so the caller must know that the pair is not linked yet. Both
// sides are entered because each destructor walks its own list to unlink from the other side.
void LinkNew(CPublication& pub, CSubscription& sub) {
    pub.subscriptions.push_back(&sub);
    sub.publications.push_back(&pub);
}

CClient::CClient(CApplication& app, std::string_view host, uint32_t instance)
    : key(host, app.name, instance), application(&app) {}

// The records are cleared in the body, before any member is destroyed, because their destructors
// still read this client's index pointer.
CClient::~CClient() {
    // Publications and subscriptions unlink themselves; the channel's
    // destruction wakes whatever the client waits on.
    publications.clear();
    subscriptions.clear();
    channel.reset();
    watch.reset();
}

CPublication* CClient::Enter(PublicationMap::const_iterator hint, std::unique_ptr<CPublication> p) {
    CPublication* r = p.get();
    publications.emplace_hint(hint, r->RequestKey(), std::move(p));
    return r;
}

CSubscription* CClient::Enter(SubscriptionMap::const_iterator hint, std::unique_ptr<CSubscription> s) {
    CSubscription* r = s.get();
    subscriptions.emplace_hint(hint, r->RequestKey(), std::move(s));
    return r;
}

// Compares exact texts, not wildcards. Without a sub-key the first publication of the message in
// map order is returned, whatever its own sub-key is.
CPublication* CClient::FindPublication(std::string_view message, std::optional<std::string_view> subKey) const {
    for (const auto& [k, p] : publications) {
        if (!p->key.Message() || *p->key.Message() != message) continue;
        if (subKey) {
            const auto& s = p->key.SubKey();
            if (!s || *s != *subKey) continue;
        }
        return p.get();
    }
    return nullptr;
}

CClient* CApplication::FindClient(uint32_t instance) const {
    for (const auto& c : clients)
        if (c->InstanceNumber() == instance) return c.get();
    return nullptr;
}

CClient* CClientTree::AddClient(std::string_view hostName, std::string_view appName, uint32_t instance) {
    auto hostAt = m_hosts.find(hostName);
    if (hostAt == m_hosts.end())
        hostAt = m_hosts.emplace(std::string(hostName), std::make_unique<CHost>(hostName)).first;
    auto& host = hostAt->second;
    auto appAt = host->applications.find(appName);
    if (appAt == host->applications.end())
        appAt = host->applications.emplace(std::string(appName), std::make_unique<CApplication>(*host, appName)).first;
    auto& app = appAt->second;
    // Instance 0 asks for a free number: the search starts after lastInstance and passes over
    // numbers in use, so with lastInstance 4 and 5 taken it gives 6. When the counter wraps, 0
    // itself is skipped, as it stands for "choose one" and reads as "*" in a key.
    if (instance == 0) {
        uint32_t n = app->lastInstance;
        do {
            ++n;
        } while (n == 0 || app->FindClient(n) != nullptr);
        instance = n;
        app->lastInstance = n;
    } else {
        if (app->FindClient(instance) != nullptr) {
            if (app->clients.empty()) {
                host->applications.erase(appAt);
                if (host->applications.empty()) m_hosts.erase(hostAt);
            }
            return nullptr;
        }
        // Keeps automatic numbers above explicit ones: after an explicit 7 the next automatic one
        // starts at 8, and a later explicit 3 does not lower it.
        app->lastInstance = std::max(app->lastInstance, instance);
    }
    app->clients.push_back(std::make_unique<CClient>(*app, hostName, instance));
    app->clients.back()->serial = m_nextSerial++;
    app->clients.back()->index = &m_index;
    return app->clients.back().get();
}

// An instance that is missing, "0", "*" or not a number reads as 0 here, so the client gets an
// automatic number.
CClient* CClientTree::AddClient(const std::string& keyText) {
    CMsgKey k(keyText);
    return AddClient(k.Host(), k.Application(), k.InstanceNumber());
}

CHost* CClientTree::FindHost(std::string_view name) const {
    auto it = m_hosts.find(name);
    return it == m_hosts.end() ? nullptr : it->second.get();
}

// Unlike AddClient, an instance that is not a number finds nothing: "0" reads as "*" and gives
// null. Host and application are looked up as plain texts, without wildcards.
CClient* CClientTree::FindClient(const CMsgKey& k) const {
    CHost* h = FindHost(k.Host());
    if (h == nullptr) return nullptr;
    auto it = h->applications.find(k.Application());
    if (it == h->applications.end()) return nullptr;
    auto inst = ParseInstance(k.Instance());
    if (!inst) return nullptr;
    return it->second->FindClient(*inst);
}

CClient* CClientTree::FindClient(const std::string& keyText) const { return FindClient(CMsgKey(keyText)); }

void CClientTree::DeleteClientItems(CClient& c) {
    // Deleting the client's item deletes the items below it.
    if (c.item != 0 && m_sink != nullptr) m_sink->Remove(c.item);
    // The items are zeroed even without a sink, since the Show methods take a nonzero item as
    // already shown.
    c.item = 0;
    for (auto& [k, p] : c.publications) p->item = 0;
    for (auto& [k, s] : c.subscriptions) s->item = 0;
}

// Works from the leaf upwards: the client goes first, then its application and its host once they
// are empty. The host and application pointers a caller holds may therefore be invalid afterwards.
void CClientTree::RemoveClient(CClient* client) {
    if (client == nullptr) return;
    CApplication* app = client->application;
    CHost* host = app->host;
    DeleteClientItems(*client);
    app->clients.remove_if([client](const std::unique_ptr<CClient>& c) { return c.get() == client; });
    if (app->clients.empty()) {
        HideItem(app->item);
        // Copied because erase destroys the application that owns the name; the host name below is
        // copied for the same reason.
        std::string appName = app->name;
        host->applications.erase(appName);
        if (host->applications.empty()) {
            HideItem(host->item);
            std::string hostName = host->name;
            m_hosts.erase(hostName);
        }
    }
}

int CClientTree::RemoveHost(const std::string& name, const CClient* keep) {
    CHost* h = FindHost(name);
    if (h == nullptr) return -1;
    // Collected first, because RemoveClient changes the lists being walked and may erase the
    // application and even the host, so `h` must not be used after the removals begin. Local
    // clients and `keep` stay, and their host with them.
    std::vector<CClient*> doomed;
    for (auto& [an, app] : h->applications)
        for (auto& c : app->clients)
            if (!c->IsLocal() && c.get() != keep) doomed.push_back(c.get());
    for (CClient* c : doomed) RemoveClient(c);
    return 0;
}

// Takes local clients too, unlike RemoveHost. Only the host's item is removed from the view;
// erasing the host destroys its clients, whose records unlink themselves.
int CClientTree::RemoveHostCompletely(const std::string& name) {
    CHost* h = FindHost(name);
    if (h == nullptr) return -1;
    HideItem(h->item);
    m_hosts.erase(name);
    return 0;
}

void CClientTree::RemoveAll() {
    for (auto& [n, h] : m_hosts) HideItem(h->item);
    m_hosts.clear();
}

std::vector<CClient*> CClientTree::Clients() const {
    std::vector<CClient*> out;
    for (const auto& [hn, h] : m_hosts)
        for (const auto& [an, a] : h->applications)
            for (const auto& c : a->clients) out.push_back(c.get());
    return out;
}

std::vector<CHost*> CClientTree::Hosts() const {
    std::vector<CHost*> out;
    for (const auto& [hn, h] : m_hosts) out.push_back(h.get());
    return out;
}

// Creates missing parents from the top down, since each sink call needs the item of the level
// above. Hosts and applications thus appear with their first shown client.
void CClientTree::ShowClient(CClient& c) {
    if (m_sink == nullptr || c.item != 0) return;
    CApplication& app = *c.application;
    CHost& host = *app.host;
    if (host.item == 0) host.item = m_sink->AddHost(host);
    if (app.item == 0) app.item = m_sink->AddApplication(host.item, app);
    c.item = m_sink->AddClient(app.item, c, c.IsLocal() || app.name == "PX");
}

void CClientTree::ShowPublication(CPublication& p) {
    if (m_sink == nullptr || p.item != 0) return;
    ShowClient(*p.client);
    p.item = m_sink->AddPublication(p.client->item, p);
}

void CClientTree::ShowSubscription(CSubscription& s) {
    if (m_sink == nullptr || s.item != 0) return;
    ShowClient(*s.client);
    s.item = m_sink->AddSubscription(s.client->item, s, s.Description());
}

// Does nothing for a record already indexed, which would otherwise be listed twice, or for one
// whose client does not use this tree's index. The flag tells the record's destructor to take it
// out again.
void CClientTree::Index(CPublication& p) {
    if (p.indexed || p.client->index != &m_index) return;
    m_index.Add(&p);
    p.indexed = true;
}

void CClientTree::Index(CSubscription& s) {
    if (s.indexed || s.client->index != &m_index) return;
    m_index.Add(&s);
    s.indexed = true;
}

// Takes the item by reference and zeroes it, so a second call removes nothing.
void CClientTree::HideItem(TreeItem& item) {
    if (item != 0 && m_sink != nullptr) m_sink->Remove(item);
    item = 0;
}

}  // namespace px
