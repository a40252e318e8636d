// The broker's record tree: hosts, applications, clients, and each client's publications and subscriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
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

/// Publications and subscriptions by their message field (and sub-key), so that declaring one
/// is matched against the few records that can match it instead of every record of every client.
/// A field is looked up by its text only when it is a plain text (none of the wildcard
/// characters of MultiFileMatch); subscriptions with a wildcard or no message field are kept
/// apart and matched against every publication. Candidates still go through CMsgKey::Match.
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
    [[nodiscard]] static bool PlainText(const std::string& field);

private:
    // A bucket holds the few records of one message (or sub-key): a vector, looked through on
    // removal. The two lists that can hold every record keep each record's slot instead.
    using PubList = std::vector<CPublication*>;
    using SubList = std::vector<CSubscription*>;
    struct PubBucket {
        PubList all;
        std::unordered_map<std::string, PubList> bySubKey;
    };
    struct SubBucket {
        SubList anySubKey;   ///< no sub-key field: every sub-key passes
        SubList wildSubKey;  ///< a wildcard sub-key
        std::unordered_map<std::string, SubList> bySubKey;
    };
    std::unordered_map<std::string, PubBucket> m_pubs;  ///< by message
    PubList m_allPubs;                                  ///< slots: CPublication::indexSlot
    std::unordered_map<std::string, SubBucket> m_subs;  ///< by plain message
    SubList m_wildSubs;  ///< no message field, or a wildcard one (slots: CSubscription::indexSlot)
};

/// How the broker tells that a local client's registering thread has ended.
class ClientWatch {
public:
    virtual ~ClientWatch() = default;
    /// True once the thread (or its process) has ended.
    [[nodiscard]] virtual bool Ended() = 0;
};

/// One message that a client declared it sends.
class CPublication {
public:
    CPublication(CClient& owner, const std::string& requestKey);
    ~CPublication();  // unlinks from every subscription
    CPublication(const CPublication&) = delete;
    CPublication& operator=(const CPublication&) = delete;

    CMsgKey key;                  ///< full key: client key ":" request key
    std::string requestKey;       ///< the key as the client sent it (its map key)
    CClient* client;              ///< owner
    KeyIndex* index = nullptr;    ///< the index that holds it (it leaves it when deleted)
    size_t indexSlot = 0;         ///< its place in the index's list of every publication
    std::vector<uint8_t> description;  ///< layout block given at publish (empty: none)
    bool trace = false;
    uint32_t messageCount = 0;
    CTrafficStats stats;
    std::list<CSubscription*> subscriptions;  ///< linked, in order of linking
    TreeItem item = 0;
};

/// One wildcard key a client subscribed to.
class CSubscription {
public:
    CSubscription(CClient& owner, const std::string& requestKey, uint32_t value, uint32_t interval);
    ~CSubscription();  // unlinks from every publication
    CSubscription(const CSubscription&) = delete;
    CSubscription& operator=(const CSubscription&) = delete;

    /// key ":0x" value in hexadecimal ":" interval in decimal.
    [[nodiscard]] std::string Description() const;

    CMsgKey key;             ///< as sent, host "local" replaced by the client's host
    std::string requestKey;  ///< the key text exactly as the client sent it
    CClient* client;
    KeyIndex* index = nullptr;  ///< the index that holds it (it leaves it when deleted)
    size_t indexSlot = 0;       ///< its place in the index's list of wildcard subscriptions
    bool trace = false;
    uint32_t value;          ///< returned with every delivery
    uint32_t interval;       ///< minimum interval in milliseconds, 0 = every message
    uint32_t lastDeliveryMs = 0;  ///< milliseconds of the local day of the last delivery
    bool everDelivered = false;   ///< the first message of a subscription passes at once
    uint32_t deliveryCount = 0;
    CTrafficStats stats;
    std::list<CPublication*> publications;
    TreeItem item = 0;
};

/// Links a publication and a subscription both ways (once).
void Link(CPublication& pub, CSubscription& sub);
/// Links a publication and a subscription that are not linked yet (one of them is new).
void LinkNew(CPublication& pub, CSubscription& sub);
/// Tree order of records: host and application by name, clients in order of registration,
/// then the record's map key (the order of the loops over every client that linking follows).
bool TreeOrderBefore(const CPublication* a, const CPublication* b);
bool TreeOrderBefore(const CSubscription* a, const CSubscription* b);

/// One registered client, local (with a channel) or learnt from another broker.
class CClient {
public:
    CClient(CApplication& app, const std::string& host, uint32_t instance);
    ~CClient();
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    [[nodiscard]] bool IsLocal() const noexcept { return channel != nullptr; }
    [[nodiscard]] uint32_t InstanceNumber() const noexcept { return key.InstanceNumber(); }
    /// First publication (map order) of `message` and, when given, of that sub-key.
    [[nodiscard]] CPublication* FindPublication(const std::string& message, const std::string* subKey) const;

    CMsgKey key;  ///< host:application:instance
    CApplication* application;
    uint64_t serial = 0;  ///< order of registration in the whole tree
    uint8_t version[4] = {0, 0, 0, 0};  ///< announcing broker's version (remote clients)
    uint32_t identity = 0;  ///< alarm identity of this client's set/reset conditions
    bool disabled = false;
    bool registered = false;  ///< local client whose registration exchange completed
    std::unique_ptr<ClientWatch> watch;     ///< local clients: the registering thread
    std::unique_ptr<ClientChannel> channel; ///< local clients only
    double lastDelivery = 0.0;
    double lastHeard = 0.0;
    bool trace = false;
    std::map<std::string, std::unique_ptr<CPublication>> publications;   ///< by request key
    std::map<std::string, std::unique_ptr<CSubscription>> subscriptions; ///< by key text as sent
    uint64_t lastMessageNo = 0;     ///< one copy per message
    /// The publication its last data named, with its key in `publications`: a client sends
    /// one message again and again, and finds it without a walk of the map. Cleared when the
    /// publication goes.
    std::pair<const std::string, std::unique_ptr<CPublication>>* lastData = nullptr;
    uint32_t received = 0;          ///< data messages received from it
    uint32_t delivered = 0;         ///< data messages delivered to it
    CTrafficStats receiveStats;
    CTrafficStats sendStats;
    uint32_t failedDeliveries = 0;
    double flowAlarmTime = 0.0;     ///< when the full-channel alarm was set, 0 = none
    bool lossEpisode = false;       ///< messages were lost since the last good delivery
    bool noticePending = false;     ///< the lost-messages notice still has to be written
    TreeItem item = 0;
};

class CApplication {
public:
    CApplication(CHost& host, const std::string& name) : host(&host), name(name) {}
    [[nodiscard]] CClient* FindClient(uint32_t instance) const;

    CHost* host;
    std::string name;
    uint32_t lastInstance = 0;
    std::list<std::unique_ptr<CClient>> clients;  ///< in order of registration
    TreeItem item = 0;
};

class CHost {
public:
    explicit CHost(const std::string& name) : name(name) {}
    std::string name;
    std::map<std::string, std::unique_ptr<CApplication>> applications;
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
    CClient* AddClient(const std::string& host, const std::string& application, uint32_t instance);
    /// The same after splitting `keyText` (host:application:instance).
    CClient* AddClient(const std::string& keyText);
    /// host by name, application by name, client by instance number.
    [[nodiscard]] CClient* FindClient(const std::string& keyText) const;
    [[nodiscard]] CClient* FindClient(const CMsgKey& key) const;
    [[nodiscard]] CHost* FindHost(const std::string& name) const;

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
    std::map<std::string, std::unique_ptr<CHost>> m_hosts;
    TreeSink* m_sink;
    uint64_t m_nextSerial = 1;
};

}  // namespace px
