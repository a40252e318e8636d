// The broker's record tree: creation, lookup, removal and tree-view mirroring.
#include "core/records.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace px {

CPublication::CPublication(CClient& owner, const std::string& requestKeyText)
    : key(owner.key.Text(), requestKeyText), requestKey(requestKeyText), client(&owner) {}

CPublication::~CPublication() {
    if (index != nullptr) index->Remove(this);
    for (CSubscription* s : subscriptions) s->publications.remove(this);
}

CSubscription::CSubscription(CClient& owner, const std::string& requestKeyText, uint32_t v, uint32_t iv)
    : key(requestKeyText), requestKey(requestKeyText), client(&owner), value(v), interval(iv) {
    key.SetLocalHost(owner.key.Host());
}

CSubscription::~CSubscription() {
    if (index != nullptr) index->Remove(this);
    for (CPublication* p : publications) p->subscriptions.remove(this);
}

// --- the key index -------------------------------------------------------------

bool KeyIndex::PlainText(const std::string& field) {
    return field.find_first_of("*?[\\|&!") == std::string::npos;
}

namespace {
template <typename R>
void Take(std::vector<R*>& list, R* r) {
    auto it = std::find(list.begin(), list.end(), r);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
}

// The lists of every record: each record knows its slot, so it leaves in constant time.
template <typename R>
void PutSlotted(std::vector<R*>& list, R* r) {
    r->indexSlot = list.size();
    list.push_back(r);
}

template <typename R>
void TakeSlotted(std::vector<R*>& list, R* r) {
    const size_t i = r->indexSlot;
    if (i >= list.size() || list[i] != r) return;
    list[i] = list.back();
    list[i]->indexSlot = i;
    list.pop_back();
}
}  // namespace

void KeyIndex::Add(CPublication* p) {
    PutSlotted(m_allPubs, p);
    if (!p->key.Message()) return;
    PubBucket& b = m_pubs[*p->key.Message()];
    b.all.push_back(p);
    if (p->key.SubKey()) b.bySubKey[*p->key.SubKey()].push_back(p);
}

void KeyIndex::Remove(CPublication* p) {
    TakeSlotted(m_allPubs, p);
    if (!p->key.Message()) return;
    auto it = m_pubs.find(*p->key.Message());
    if (it == m_pubs.end()) return;
    Take(it->second.all, p);
    if (p->key.SubKey()) {
        auto s = it->second.bySubKey.find(*p->key.SubKey());
        if (s != it->second.bySubKey.end()) {
            Take(s->second, p);
            if (s->second.empty()) it->second.bySubKey.erase(s);
        }
    }
    if (it->second.all.empty()) m_pubs.erase(it);
}

void KeyIndex::Add(CSubscription* s) {
    const auto& msg = s->key.Message();
    if (!msg || !PlainText(*msg)) {
        PutSlotted(m_wildSubs, s);
        return;
    }
    SubBucket& b = m_subs[*msg];
    const auto& sub = s->key.SubKey();
    if (!sub)
        b.anySubKey.push_back(s);
    else if (!PlainText(*sub))
        b.wildSubKey.push_back(s);
    else
        b.bySubKey[*sub].push_back(s);
}

void KeyIndex::Remove(CSubscription* s) {
    const auto& msg = s->key.Message();
    if (!msg || !PlainText(*msg)) {
        TakeSlotted(m_wildSubs, s);
        return;
    }
    auto it = m_subs.find(*msg);
    if (it == m_subs.end()) return;
    SubBucket& b = it->second;
    const auto& sub = s->key.SubKey();
    if (!sub) {
        Take(b.anySubKey, s);
    } else if (!PlainText(*sub)) {
        Take(b.wildSubKey, s);
    } else if (auto k = b.bySubKey.find(*sub); k != b.bySubKey.end()) {
        Take(k->second, s);
        if (k->second.empty()) b.bySubKey.erase(k);
    }
    if (b.anySubKey.empty() && b.wildSubKey.empty() && b.bySubKey.empty()) m_subs.erase(it);
}

void KeyIndex::Candidates(const CPublication& p, std::vector<CSubscription*>& out) const {
    out.insert(out.end(), m_wildSubs.begin(), m_wildSubs.end());
    if (!p.key.Message()) return;
    auto it = m_subs.find(*p.key.Message());
    if (it == m_subs.end()) return;
    const SubBucket& b = it->second;
    out.insert(out.end(), b.anySubKey.begin(), b.anySubKey.end());
    out.insert(out.end(), b.wildSubKey.begin(), b.wildSubKey.end());
    if (p.key.SubKey()) {
        if (auto k = b.bySubKey.find(*p.key.SubKey()); k != b.bySubKey.end())
            out.insert(out.end(), k->second.begin(), k->second.end());
    }
}

void KeyIndex::Candidates(const CSubscription& s, std::vector<CPublication*>& out) const {
    const auto& msg = s.key.Message();
    const PubList* list = &m_allPubs;
    if (msg && PlainText(*msg)) {
        auto it = m_pubs.find(*msg);
        if (it == m_pubs.end()) return;
        list = &it->second.all;
        const auto& sub = s.key.SubKey();
        if (sub && PlainText(*sub)) {
            auto k = it->second.bySubKey.find(*sub);
            if (k == it->second.bySubKey.end()) return;
            list = &k->second;
        }
    }
    out.insert(out.end(), list->begin(), list->end());
}

namespace {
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
    return a->requestKey < b->requestKey;
}
}  // namespace

bool TreeOrderBefore(const CPublication* a, const CPublication* b) { return RecordBefore(a, b); }
bool TreeOrderBefore(const CSubscription* a, const CSubscription* b) { return RecordBefore(a, b); }

std::string CSubscription::Description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, ":0x%" PRIX32 ":%" PRIu32, value, interval);
    return requestKey + buf;
}

void Link(CPublication& pub, CSubscription& sub) {
    if (std::find(pub.subscriptions.begin(), pub.subscriptions.end(), &sub) != pub.subscriptions.end()) return;
    LinkNew(pub, sub);
}

void LinkNew(CPublication& pub, CSubscription& sub) {
    pub.subscriptions.push_back(&sub);
    sub.publications.push_back(&pub);
}

CClient::CClient(CApplication& app, const std::string& host, uint32_t instance)
    : key(host, app.name, instance), application(&app) {}

CClient::~CClient() {
    // Publications and subscriptions unlink themselves; the channel's
    // destruction wakes whatever the client waits on.
    publications.clear();
    subscriptions.clear();
    channel.reset();
    watch.reset();
}

CPublication* CClient::FindPublication(const std::string& message, const std::string* subKey) const {
    for (const auto& [k, p] : publications) {
        if (!p->key.Message() || *p->key.Message() != message) continue;
        if (subKey != nullptr) {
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

CClient* CClientTree::AddClient(const std::string& hostName, const std::string& appName, uint32_t instance) {
    auto& host = m_hosts[hostName];
    if (!host) host = std::make_unique<CHost>(hostName);
    auto& app = host->applications[appName];
    if (!app) app = std::make_unique<CApplication>(*host, appName);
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
                host->applications.erase(appName);
                if (host->applications.empty()) m_hosts.erase(hostName);
            }
            return nullptr;
        }
        app->lastInstance = std::max(app->lastInstance, instance);
    }
    app->clients.push_back(std::make_unique<CClient>(*app, hostName, instance));
    app->clients.back()->serial = m_nextSerial++;
    return app->clients.back().get();
}

CClient* CClientTree::AddClient(const std::string& keyText) {
    CMsgKey k(keyText);
    return AddClient(k.Host(), k.Application(), k.InstanceNumber());
}

CHost* CClientTree::FindHost(const std::string& name) const {
    auto it = m_hosts.find(name);
    return it == m_hosts.end() ? nullptr : it->second.get();
}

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
    c.item = 0;
    for (auto& [k, p] : c.publications) p->item = 0;
    for (auto& [k, s] : c.subscriptions) s->item = 0;
}

void CClientTree::RemoveClient(CClient* client) {
    if (client == nullptr) return;
    CApplication* app = client->application;
    CHost* host = app->host;
    DeleteClientItems(*client);
    app->clients.remove_if([client](const std::unique_ptr<CClient>& c) { return c.get() == client; });
    if (app->clients.empty()) {
        HideItem(app->item);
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
    std::vector<CClient*> doomed;
    for (auto& [an, app] : h->applications)
        for (auto& c : app->clients)
            if (!c->IsLocal() && c.get() != keep) doomed.push_back(c.get());
    for (CClient* c : doomed) RemoveClient(c);
    return 0;
}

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

void CClientTree::Index(CPublication& p) {
    if (p.index != nullptr) return;
    m_index.Add(&p);
    p.index = &m_index;
}

void CClientTree::Index(CSubscription& s) {
    if (s.index != nullptr) return;
    m_index.Add(&s);
    s.index = &m_index;
}

void CClientTree::HideItem(TreeItem& item) {
    if (item != 0 && m_sink != nullptr) m_sink->Remove(item);
    item = 0;
}

}  // namespace px
