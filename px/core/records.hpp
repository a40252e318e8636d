// The broker's record tree: hosts, applications, clients, and each client's publications and subscriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/client_channel.hpp"
#include "core/msg_key.hpp"
#include "core/traffic_stats.hpp"
#include "core/tree_sink.hpp"

namespace px {

class CClient;
class CPublication;
class CSubscription;
class CApplication;
class CHost;
class CClientTree;

/// The links of a record, in order of linking. A record mostly links one other: that one is
/// kept in the list itself, a heap block only from the second on.
template <typename T>
class LinkList {
public:
    LinkList() noexcept { m_store.one = nullptr; }
    ~LinkList() {
        if (m_cap > 1) delete[] m_store.many;
    }
    LinkList(const LinkList&) = delete;
    LinkList& operator=(const LinkList&) = delete;

    [[nodiscard]] T* const* begin() const noexcept { return Data(); }
    [[nodiscard]] T* const* end() const noexcept { return Data() + m_size; }
    [[nodiscard]] size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
    [[nodiscard]] T* front() const noexcept { return Data()[0]; }
    [[nodiscard]] bool contains(const T* v) const noexcept {
        for (T* x : *this)
            if (x == v) return true;
        return false;
    }
    void push_back(T* v) {
        if (m_size == m_cap) Grow();
        Data()[m_size++] = v;
    }
    /// Removes every entry of `v`, keeping the order of the others.
    void remove(const T* v) noexcept {
        T** d = Data();
        uint32_t out = 0;
        for (uint32_t i = 0; i < m_size; ++i)
            if (d[i] != v) d[out++] = d[i];
        m_size = out;
    }
    /// Removes one entry of `v`; the last entry takes its place (for lists whose order is no matter).
    void take(const T* v) noexcept {
        T** d = Data();
        for (uint32_t i = 0; i < m_size; ++i)
            if (d[i] == v) {
                d[i] = d[--m_size];
                return;
            }
    }

private:
    [[nodiscard]] T** Data() noexcept { return m_cap == 1 ? &m_store.one : m_store.many; }
    [[nodiscard]] T* const* Data() const noexcept { return m_cap == 1 ? &m_store.one : m_store.many; }
    void Grow() {
        const uint32_t cap = m_cap == 1 ? 4 : m_cap * 2;
        T** many = new T*[cap];
        for (uint32_t i = 0; i < m_size; ++i) many[i] = Data()[i];
        if (m_cap > 1) delete[] m_store.many;
        m_store.many = many;
        m_cap = cap;
    }
    union {
        T* one;
        T** many;
    } m_store;
    uint32_t m_size = 0;
    uint32_t m_cap = 1;  ///< 1: the entry is kept in m_store.one
};

/// Publications and subscriptions by their message field (and sub-key), so that declaring one
/// is matched against the few records that can match it instead of every record of every client.
/// A field is looked up by its text only when it is a plain text (none of the wildcard
/// characters of MultiFileMatch); subscriptions with a wildcard or no message field are kept
/// apart and matched against every publication. Candidates still go through CMsgKey::Match.
///
/// A list is found by a piece of its records' key text: the message ("m", every publication of
/// it, and the subscriptions of it with no or a wildcard sub-key) or the message with its sub-key
/// ("m@s", those of that exact sub-key). The key of a list views the text of one of its records
/// and moves to another one when that record leaves.
class KeyIndex {
public:
    void Add(CPublication* p);
    void Remove(CPublication* p);
    void Add(CSubscription* s);
    void Remove(CSubscription* s);
    /// Appends the subscriptions that may match `p` (a superset of those that do) to `out`.
    void Candidates(const CPublication& p, std::vector<CSubscription*>& out) const;
    /// Appends the publications that may match `s` to `out`.
    void Candidates(const CSubscription& s, std::vector<CPublication*>& out) const;

    /// True when MultiFileMatch takes the text as itself only.
    [[nodiscard]] static bool PlainText(std::string_view field) { return CMsgKey::PlainText(field); }

private:
    struct ViewHash {
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <typename R>
    using Lists = std::unordered_map<std::string_view, LinkList<R>, ViewHash>;
    template <typename R>
    static void Put(Lists<R>& lists, std::string_view key, R* r);
    template <typename R>
    static void Take(Lists<R>& lists, std::string_view key, R* r, std::string_view (*keyOf)(const R&));

    Lists<CPublication> m_pubs;            ///< by "m" and by "m@s"
    std::vector<CPublication*> m_allPubs;  ///< slots: CPublication::indexSlot
    Lists<CSubscription> m_subs;           ///< plain message: by "m" (no or a wildcard sub-key), by "m@s"
    /// No message field, or a wildcard one (slots: CSubscription::indexSlot).
    std::vector<CSubscription*> m_wildSubs;
};

/// How the broker tells that a local client's registering thread, or the program that
/// registered it, has ended.
class ClientWatch {
public:
    virtual ~ClientWatch() = default;
    /// True once the thread (or its process) has ended, or its process runs another program.
    [[nodiscard]] virtual bool Ended() = 0;
    /// True when Ended() found the thread alive but the program that registered gone: its
    /// process runs another program (exec), which cannot hold the old one's registration.
    [[nodiscard]] virtual bool ProgramEnded() const { return false; }
};

/// One message that a client declared it sends.
class CPublication {
public:
    CPublication(CClient& owner, std::string_view requestKey);
    ~CPublication();  // unlinks from every subscription
    CPublication(const CPublication&) = delete;
    CPublication& operator=(const CPublication&) = delete;

    /// The key as the client sent it (its map key): the full key after the client key and ":".
    [[nodiscard]] std::string_view RequestKey() const noexcept;

    CMsgKey key;                       ///< full key: client key ":" request key
    CClient* client;                   ///< owner
    std::vector<uint8_t> description;  ///< layout block given at publish (empty: none)
    CTrafficStats stats;
    LinkList<CSubscription> subscriptions;  ///< linked, in order of linking
    TreeItem item = 0;
    uint32_t messageCount = 0;
    uint32_t indexSlot = 0;  ///< its place in the index's list of every publication
    bool trace = false;
    bool indexed = false;  ///< in its client's index (it leaves it when deleted)
};

/// One wildcard key a client subscribed to.
class CSubscription {
public:
    CSubscription(CClient& owner, std::string_view requestKey, uint32_t value, uint32_t interval);
    ~CSubscription();  // unlinks from every publication
    CSubscription(const CSubscription&) = delete;
    CSubscription& operator=(const CSubscription&) = delete;

    /// The key text exactly as the client sent it (its map key).
    [[nodiscard]] std::string_view RequestKey() const noexcept { return sentKey ? *sentKey : key.Text(); }
    /// key ":0x" value in hexadecimal ":" interval in decimal.
    [[nodiscard]] std::string Description() const;

    CMsgKey key;  ///< as sent, host "local" replaced by the client's host
    CClient* client;
    /// The key as sent when its host "local" was replaced (otherwise it is the key's text).
    std::unique_ptr<const std::string> sentKey;
    CTrafficStats stats;
    LinkList<CPublication> publications;  ///< linked, in order of linking
    TreeItem item = 0;
    uint32_t value;               ///< returned with every delivery
    uint32_t interval;            ///< minimum interval in milliseconds, 0 = every message
    uint32_t lastDeliveryMs = 0;  ///< milliseconds of the local day of the last delivery
    uint32_t deliveryCount = 0;
    uint32_t indexSlot = 0;      ///< its place in the index's list of wildcard subscriptions
    bool everDelivered = false;  ///< the first message of a subscription passes at once
    bool trace = false;
    bool indexed = false;  ///< in its client's index (it leaves it when deleted)
};

/// Appends ":0x" value in hexadecimal (upper case) ":" interval in decimal, as a subscription is
/// described in lists, the tree and status messages.
void AppendValueAndInterval(std::string& out, uint32_t value, uint32_t interval);

/// Links a publication and a subscription both ways (once).
void Link(CPublication& pub, CSubscription& sub);
/// Links a publication and a subscription that are not linked yet (one of them is new).
void LinkNew(CPublication& pub, CSubscription& sub);
/// Tree order of records: host and application by name, clients in order of registration,
/// then the record's map key (the order of the loops over every client that linking follows).
bool TreeOrderBefore(const CPublication* a, const CPublication* b);
bool TreeOrderBefore(const CSubscription* a, const CSubscription* b);

/// A client's publications or subscriptions by request key. A map key views the request key
/// of its own record (the record's text, which outlives the map entry): enter a record with
/// CClient::Enter, never with a key text of another owner.
using PublicationMap = std::map<std::string_view, std::unique_ptr<CPublication>, std::less<>>;
using SubscriptionMap = std::map<std::string_view, std::unique_ptr<CSubscription>, std::less<>>;

/// One registered client, local (with a channel) or learnt from another broker.
class CClient {
public:
    CClient(CApplication& app, std::string_view host, uint32_t instance);
    ~CClient();
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    [[nodiscard]] bool IsLocal() const noexcept { return channel != nullptr; }
    [[nodiscard]] uint32_t InstanceNumber() const noexcept { return key.InstanceNumber(); }
    /// First publication (map order) of `message` and, when given, of that sub-key.
    [[nodiscard]] CPublication* FindPublication(std::string_view message, std::optional<std::string_view> subKey) const;
    /// Enters a new record under its own request key at `hint` (where lower_bound found its
    /// place); returns it.
    CPublication* Enter(PublicationMap::const_iterator hint, std::unique_ptr<CPublication> p);
    CSubscription* Enter(SubscriptionMap::const_iterator hint, std::unique_ptr<CSubscription> s);

    CMsgKey key;  ///< host:application:instance
    CApplication* application;
    uint64_t serial = 0;                ///< order of registration in the whole tree
    uint8_t version[4] = {0, 0, 0, 0};  ///< announcing broker's version (remote clients)
    uint32_t identity = 0;              ///< alarm identity of this client's set/reset conditions
    bool disabled = false;
    bool registered = false;                 ///< local client whose registration exchange completed
    std::unique_ptr<ClientWatch> watch;      ///< local clients: the registering thread
    std::unique_ptr<ClientChannel> channel;  ///< local clients only
    double lastDelivery = 0.0;
    double lastHeard = 0.0;
    bool trace = false;
    KeyIndex* index = nullptr;      ///< the index of its tree, where its records are entered
    PublicationMap publications;    ///< by request key
    SubscriptionMap subscriptions;  ///< by key text as sent
    uint64_t lastMessageNo = 0;     ///< one copy per message
    /// The publication its last data named, with its key in `publications`: a client sends
    /// one message again and again, and finds it without a walk of the map. Cleared when the
    /// publication goes.
    PublicationMap::value_type* lastData = nullptr;
    uint32_t received = 0;   ///< data messages received from it
    uint32_t delivered = 0;  ///< data messages delivered to it
    CTrafficStats receiveStats;
    CTrafficStats sendStats;
    uint32_t failedDeliveries = 0;
    double flowAlarmTime = 0.0;  ///< when the full-channel alarm was set, 0 = none
    bool lossEpisode = false;    ///< messages were lost since the last good delivery
    bool noticePending = false;  ///< the lost-messages notice still has to be written
    TreeItem item = 0;
};

class CApplication {
public:
    CApplication(CHost& host, std::string_view name) : host(&host), name(name) {}
    [[nodiscard]] CClient* FindClient(uint32_t instance) const;

    CHost* host;
    std::string name;
    uint32_t lastInstance = 0;
    std::list<std::unique_ptr<CClient>> clients;  ///< in order of registration
    TreeItem item = 0;
};

class CHost {
public:
    explicit CHost(std::string_view name) : name(name) {}
    std::string name;
    std::map<std::string, std::unique_ptr<CApplication>, std::less<>> applications;
    TreeItem item = 0;
};

/// The whole tree. Only the broker's IO thread changes it.
class CClientTree {
public:
    explicit CClientTree(TreeSink* sink = nullptr) : m_sink(sink) {}
    ~CClientTree() { RemoveAll(); }
    void SetSink(TreeSink* sink) noexcept { m_sink = sink; }
    [[nodiscard]] TreeSink* Sink() const noexcept { return m_sink; }

    /// Finds or creates host and application and appends a new client. An
    /// instance of 0 takes the next number of the application that no client
    /// holds; an explicit number already held gives nullptr. An explicit
    /// number above the application's last one raises it, so numbers keep
    /// growing and never repeat while the application lives.
    CClient* AddClient(std::string_view host, std::string_view application, uint32_t instance);
    /// The same after splitting `keyText` (host:application:instance).
    CClient* AddClient(const std::string& keyText);
    /// host by name, application by name, client by instance number.
    [[nodiscard]] CClient* FindClient(const std::string& keyText) const;
    [[nodiscard]] CClient* FindClient(const CMsgKey& key) const;
    [[nodiscard]] CHost* FindHost(std::string_view name) const;

    /// Removes and deletes one client; an application and a host left empty go too.
    void RemoveClient(CClient* client);
    /// Removes the clients without a channel of host `name`, except `keep`;
    /// -1 when no host has that name.
    int RemoveHost(const std::string& name, const CClient* keep);
    /// Deletes the host with everything under it; -1 when unknown.
    int RemoveHostCompletely(const std::string& name);
    void RemoveAll();

    /// Every client in tree order (hosts and applications by name, clients
    /// in order of registration).
    [[nodiscard]] std::vector<CClient*> Clients() const;
    [[nodiscard]] std::vector<CHost*> Hosts() const;

    /// Mirrors records into the sink (no-op without one).
    void ShowClient(CClient& client);
    void ShowPublication(CPublication& pub);
    void ShowSubscription(CSubscription& sub);
    void HideItem(TreeItem& item);

    /// The index of every publication and subscription entered with Index().
    [[nodiscard]] const KeyIndex& Keys() const noexcept { return m_index; }
    void Index(CPublication& p);
    void Index(CSubscription& s);

private:
    void DeleteClientItems(CClient& c);
    KeyIndex m_index;  // outlives every record (declared before them)
    std::map<std::string, std::unique_ptr<CHost>, std::less<>> m_hosts;
    TreeSink* m_sink;
    uint64_t m_nextSerial = 1;
};

}  // namespace px
