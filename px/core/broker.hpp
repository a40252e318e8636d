// The broker's engine without processes: records, requests, routing, delivery, commands, log and alarms.
//
// Everything here runs on the broker's IO thread. The program supplies the
// channels, the clock, the log sink and the window controls; tests supply
// fakes, so routing and delivery rules are checked without processes.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/client_channel.hpp"
#include "channel/packet.hpp"
#include "core/records.hpp"
#include "platform/expected.hpp"

namespace px {

using orvek::Expected;
using orvek::channel::PacketHeader;

/// The broker's time sources.
class BrokerClock {
public:
    virtual ~BrokerClock() = default;
    /// The time function: seconds since 1980-01-06 (time library or PC clock), 0 without one.
    virtual double Seconds() = 0;
    /// Milliseconds of the PC's local day (restarts at local midnight).
    virtual uint32_t MsOfDay() = 0;
    /// Breaks a time value down (timeGpsSecondstoDMYHMS or its PC-clock substitute).
    virtual DayTime ToDayTime(double seconds) = 0;
};

/// Receives every log line: severity 1 alarm, 2 information, 5 warning.
/// `stamped` is false for the extra lines of traces, which carry no time.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Line(int severity, const std::string& line) = 0;
};

/// The main window's operations that commands reach (close, hide, show).
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void Exit() = 0;
    virtual void Hide() = 0;
    virtual void Show() = 0;
};

/// Datagrams to the other brokers (the inter-broker link). Without one the
/// broker runs local only.
class RemoteLink {
public:
    virtual ~RemoteLink() = default;
    /// Stamps (mark, version, check sum) and sends one datagram to every other broker;
    /// false when the send failed.
    virtual bool BroadcastPacket(uint8_t* packet, uint32_t length) = 0;
    /// Starts a TCP link that swaps client lists with the broker at `address` (IPv4, host order).
    virtual void StartLink(uint32_t address) = 0;
    /// Sends bytes in the old datagram form (brokers before 2.00.15) unchanged: no mark,
    /// check sum or version is written. False when the send failed.
    virtual bool SendOldForm(const uint8_t* bytes, uint32_t length) {
        (void)bytes;
        (void)length;
        return false;
    }
};

/// Checks a layout block from outside before the broker keeps it; false
/// with a reason when it is malformed.
using LayoutCheck = bool (*)(const uint8_t* block, uint32_t length, std::string* reason);

/// Refusal reasons of a registration (the client sees result 0).
enum class RegisterRefusal : uint8_t { BadName, IdentityTaken, BadInstance, BadSizes, TooManyClients };

/// Result of reading one request of a client. Replied: the request was answered in the
/// client's "-to" ring (a command or a buffer-size question); nothing more is read from that
/// ring until the client writes its next request.
enum class RequestResult : uint8_t { Nothing, Handled, Replied, Unregister, Broken };

/// Severity codes of log lines.
inline constexpr int kSeverityAlarm = 1;
inline constexpr int kSeverityInfo = 2;
inline constexpr int kSeverityWarning = 5;

/// Longest channel base name ("PX-host-app-instance"): object names stay within 127 characters.
inline constexpr size_t kMaxBaseName = 114;

struct BrokerConfig {
    std::string hostName = "local";
    std::string versionText = "2.07.00";
    bool localOnly = true;
    bool noRemoteTransmit = false;
    /// Largest number of local clients served at once.
    size_t maxClients = 1024;
    /// Silence of another host's broker before the warning and before its host is removed, seconds.
    double peerWarnSeconds = 20.0;
    double peerRemoveSeconds = 100.0;
    /// Longest time without any datagram before a still-alive one is sent, seconds.
    double stillAliveSeconds = 10.0;
    /// Serve brokers before 2.00.15 (datagrams without header taken from them, and every
    /// datagram sent a second time in their form once one is heard).
    bool oldFormPeers = true;
};

class CBroker {
public:
    CBroker(const BrokerConfig& config, BrokerClock& clock, LogSink* log);
    ~CBroker();
    CBroker(const CBroker&) = delete;
    CBroker& operator=(const CBroker&) = delete;

    // --- wiring --------------------------------------------------------------
    void SetTreeSink(TreeSink* sink) noexcept { m_tree.SetSink(sink); }
    void SetWindow(WindowControl* window) noexcept { m_window = window; }
    void SetRemote(RemoteLink* remote) noexcept { m_remote = remote; }
    void SetLayoutCheck(LayoutCheck check) noexcept { m_layoutCheck = check; }
    /// Stores a changed mode value ("PX/LocalOnly", "PX/NoRemoteTransmit") in the settings.
    void SetSettingsWriter(std::function<void(const char* path, uint32_t value)> fn) { m_writeSetting = std::move(fn); }
    /// Called just before a client record is deleted (the program drops its wait slot).
    void SetClientRemoved(std::function<void(CClient*)> fn) { m_onClientRemoved = std::move(fn); }
    /// Layouts of the broker's own status messages and of its alarm message
    /// (set before Start; without them the messages go out without layouts).
    void SetOwnLayouts(std::vector<uint8_t> status, std::vector<uint8_t> alarm) {
        m_statusLayout = std::move(status);
        m_alarmLayout = std::move(alarm);
    }

    /// Registers the broker's own client host:PX:1 and publishes its status
    /// and alarm messages. Called once, at start.
    void Start();

    // --- registration --------------------------------------------------------
    /// Makes the client record for a registration named `name` (an
    /// application name, or a full key host:application:instance) with the
    /// requested mapping sizes (0 = 32768).
    [[nodiscard]] Expected<CClient*, RegisterRefusal> AddLocalClient(const std::string& name, uint32_t& fromSize,
                                                                     uint32_t& toSize);
    /// "PX-" host "-" application "-" instance.
    [[nodiscard]] static std::string ChannelBaseName(const CClient& client);
    /// The answer was verified: keep the watch, announce and count the client.
    void CompleteRegistration(CClient* client, std::unique_ptr<ClientWatch> watch);
    /// The exchange failed after the record was made: remove it quietly.
    void AbortRegistration(CClient* client);

    // --- requests ------------------------------------------------------------
    /// Reads one request of a local client and carries it out.
    RequestResult ReadRequest(CClient* client);
    /// From here to EndTurn a client's requests count as heard when its turn began: one clock
    /// read for the turn, not one per request.
    void BeginTurn() { m_turnTime = m_clock.Seconds(); }
    void EndTurn() { m_turnTime = -1.0; }
    /// Carries out one packet (header, key text, data) of a client; -1 when
    /// it asks to unregister.
    int HandleClientRequest(CClient* client, const uint8_t* packet, uint32_t length);
    /// The same for a request whose header is read already and whose body (key text, data) is
    /// `body`: what another broker passes on of its client's requests.
    int HandleRequestBody(CClient* client, const PacketHeader& header, const uint8_t* body, uint32_t length);
    /// Unregisters a local client (its request, or its thread or process ended).
    void UnregisterLocalClient(CClient* client);
    /// Drops the clients whose channel broke during deliveries (their ring or message queue is
    /// broken, or another holder kept their writer mutex). Deliveries only mark them, so no
    /// record goes away under a publication's loop; the IO thread calls this between requests.
    /// True when one was dropped.
    bool DropBrokenClients();
    /// A local client's process or thread has ended: serve what it wrote (unless that was
    /// done), warn and unregister.
    void ClientEnded(CClient* client, bool serveFirst = true);

    // --- liveness ------------------------------------------------------------
    /// The 10-second tick: drops local clients whose thread ended.
    void Sweep();
    /// True when no local client other than "TIME" clients remains and no
    /// link holds a slot: the broker closes itself.
    [[nodiscard]] bool ShouldAutoExit() const;
    /// The automatic exit: the broker closes itself (through its window when it has one). From
    /// now on no registration is taken on, so a client that registers meanwhile meets a broker
    /// on its way out and starts a new one instead of being served and then dropped.
    void RequestAutoExit();
    [[nodiscard]] bool Closing() const noexcept { return m_closing; }
    void LinkStarted() noexcept { ++m_linksRunning; }
    void LinkEnded();

    // --- publishing (own messages and tests) ---------------------------------
    /// Delivers one message of a publication (header null: a new one with the broker's time).
    void PublicationDeliver(CPublication& pub, const PacketHeader* header, const uint8_t* data, uint32_t length);

    // --- other brokers -------------------------------------------------------
    /// The host's own addresses: datagrams from them are the broker's own broadcasts.
    void SetOwnAddresses(const std::vector<uint32_t>& addresses);
    /// Applies one datagram received from `address` (IPv4, host order).
    /// `checked`: its check sum was found right already (the link's reader thread does that).
    void HandleRemotePacket(uint32_t address, const uint8_t* bytes, uint32_t length, bool checked = false);
    /// Applies a client list (items after the header and its zero byte).
    void OnClientInfo(uint32_t address, const PacketHeader& header, const uint8_t* items, uint32_t length);
    /// The list of the broker's own client and its local clients (false: over `limit`).
    bool BuildOwnList(std::vector<uint8_t>& out, uint8_t kind, size_t limit) const;
    /// A header-only datagram of `kind` (1, 0x85, 0x8E) to the other brokers.
    void SendControlPacket(uint8_t kind);
    /// The host announcement and the own list as a request (start, going remote, UPDATE_REMOTE).
    void AnnounceToOthers();
    /// A TCP link brought the list of the broker at `address`: applied as a reply.
    void ApplyLinkList(uint32_t address, const uint8_t* list, uint32_t length);
    [[nodiscard]] size_t RemoteHostCount() const;
    /// Addresses in the remote address map (own addresses included).
    [[nodiscard]] size_t RemoteAddressCount() const noexcept { return m_remoteMap.size(); }
    /// A broker before 2.00.15 was heard: every datagram also goes out in its form.
    [[nodiscard]] bool OldPeers() const noexcept { return m_oldPeers; }
    /// Sends the own list by UDP as datagrams of `kind` (0x88, 0x89) and continuations.
    void SendOwnList(uint8_t kind);
    [[nodiscard]] static std::string DottedAddress(uint32_t address);

    // --- commands ------------------------------------------------------------
    /// Answers command `code`; returns the reply length written to `reply`.
    uint32_t HandleCommand(CClient* client, uint32_t code, const uint8_t* request, uint32_t requestLength,
                           uint8_t* reply, uint32_t room);

    // --- modes ---------------------------------------------------------------
    void SetLocalOnly(bool flag);
    void SetNoRemoteTransmit(bool flag);
    [[nodiscard]] bool LocalOnly() const noexcept { return m_localOnly; }
    [[nodiscard]] bool NoRemoteTransmit() const noexcept { return m_noRemoteTransmit; }

    // --- log -----------------------------------------------------------------
    void Log(int severity, const std::string& text);
    void Information(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Alarm(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AlarmSetReset(bool set, uint32_t identity, const char* format, ...) __attribute__((format(printf, 4, 5)));
    /// A warning or alarm (severity) caused by what another host sent: at most a few of each
    /// kind per address in ten seconds, so a stream of bad datagrams cannot flood the log
    /// and the alarm message; how many were held back is logged with the next one shown.
    void NetNote(int severity, uint32_t address, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // --- state ---------------------------------------------------------------
    [[nodiscard]] CClientTree& Tree() noexcept { return m_tree; }
    /// The broker's time sources (its statistics are reset and measured on them).
    [[nodiscard]] BrokerClock& Clock() noexcept { return m_clock; }
    [[nodiscard]] CClient* OwnClient() const noexcept { return m_own; }
    [[nodiscard]] const std::string& HostName() const noexcept { return m_config.hostName; }
    [[nodiscard]] const std::string& VersionText() const noexcept { return m_config.versionText; }
    [[nodiscard]] uint64_t MessageCounter() const noexcept { return m_messageCounter; }
    [[nodiscard]] size_t LocalClientCount() const;
    [[nodiscard]] uint32_t TimeClientCount() const noexcept { return m_timeClients; }
    [[nodiscard]] CTrafficStats& TotalReceive() noexcept { return m_totalReceive; }
    [[nodiscard]] CTrafficStats& TotalSend() noexcept { return m_totalSend; }
    /// Resets every statistic (broker totals, clients, publications, subscriptions).
    void ResetAllStatistics();
    /// Once per run, when the time first passes one day, all statistics are reset.
    void CheckFirstTime();

    /// The log's time stamp of a time value ("%d/%m/%Y %H:%M:%S", UTC scale).
    [[nodiscard]] static std::string TimeText(double seconds);
    /// The text with its control bytes written as "\xNN" (line feeds and tabs kept when asked).
    [[nodiscard]] static std::string EscapeControlBytes(std::string_view text, bool keepLineBreaks);

private:
    friend class BrokerCommands;
    CPublication* Publish(CClient* c, const std::string& key, const uint8_t* desc, uint32_t length);
    void Unpublish(CClient* c, const std::string& key);
    CSubscription* Subscribe(CClient* c, const std::string& key, const uint8_t* data, uint32_t length);
    void Unsubscribe(CClient* c, const std::string& key);
    void Data(CClient* c, const PacketHeader& header, const std::string& key, const uint8_t* data, uint32_t length);
    void DataOnBehalf(CClient* sender, const PacketHeader& header, const std::string& key, const uint8_t* data,
                      uint32_t length);
    /// One message on its way to the subscriptions of a publication: the pieces of the
    /// delivery packet (header, full key, the subscriber's value, data), and a whole copy of it
    /// made only when one is needed (the network, a trace).
    struct Delivery {
        PacketHeader header{};
        const std::string* key = nullptr;
        uint32_t value = 0;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        uint64_t messageNo = 0;
        std::vector<uint8_t>* buffer = nullptr;
        bool built = false;
        double now = -1.0;  ///< the broker's time, read once per message
        double Now(BrokerClock& clock) {
            if (now < 0.0) now = clock.Seconds();
            return now;
        }
        [[nodiscard]] uint32_t PacketLength() const {
            return static_cast<uint32_t>(orvek::channel::kPacketHeaderSize + key->size() + 1 + 4 + length);
        }
        /// The whole packet with the current value.
        uint8_t* Packet();
    };
    void SubscriptionDeliver(CSubscription& sub, Delivery& d);
    void ClientSend(CClient& c, Delivery& d);
    orvek::channel::SendResult WriteNotice(CClient& c);
    void MarkBroken(CClient& c, const char* why);
    void PublishStatus(int which, const std::string& text);
    void PublishAlarm(uint32_t severity, const std::string& text, uint32_t identity, int32_t setFlag);
    /// A change (kinds 0, 1 with a key, 3 to 6) heard from another broker, kept a while so
    /// that it can be applied again over a client list that was built before it.
    struct RecentChange {
        double at;
        PacketHeader header;
        std::vector<uint8_t> body;
    };
    struct RemoteEntry {
        CClient* record = nullptr;  ///< the other broker's own client (host:PX:1), or none
        bool own = false;           ///< one of this host's own addresses
        bool newForm = false;       ///< a datagram of the new form came from it
        double lastResync = 0.0;    ///< when a link was last started to learn it
        double lastHeard = 0.0;     ///< its last datagram
        std::vector<RecentChange> recent;
        size_t recentBytes = 0;
    };
    void DispatchRemote(uint32_t address, const PacketHeader& header, const uint8_t* body, uint32_t bodyLength,
                        bool replay);
    void KeepRecentChange(RemoteEntry& entry, const PacketHeader& header, const uint8_t* body, uint32_t length);
    struct NetNoteState {
        double windowStart = 0.0;
        int count = 0;
        int suppressed = 0;
    };
    std::map<std::pair<uint32_t, const char*>, NetNoteState> m_netNotes;
    bool m_oldPeers = false;
    bool m_replaying = false;
    bool Broadcast(uint8_t* packet, uint32_t length);
    void RemoveRemoteHost(const std::string& host);
    [[nodiscard]] bool IsForeignRemote(const CClient* c) const;
    void RemoteSweep();
    void PassOn(const PacketHeader& header, const std::string& clientKey, const uint8_t* body, uint32_t length);
    void SendClientChange(uint8_t kind, const std::string& clientKey);
    void TracePublication(CPublication& pub, const uint8_t* data, uint32_t length);
    void TraceDelivery(CSubscription& sub, const std::string& key, const uint8_t* data, uint32_t length);
    void RemoveClient(CClient* c);
    bool CheckedDescription(const std::string& fullKey, const uint8_t* desc, uint32_t length,
                            std::vector<uint8_t>& out);
    void Vlog(int severity, const char* prefix, const char* format, va_list ap);
    PacketHeader NewHeader(uint8_t kind);

    BrokerConfig m_config;
    BrokerClock& m_clock;
    LogSink* m_log;
    WindowControl* m_window = nullptr;
    RemoteLink* m_remote = nullptr;
    LayoutCheck m_layoutCheck = nullptr;
    std::function<void(CClient*)> m_onClientRemoved;
    std::function<void(const char*, uint32_t)> m_writeSetting;
    std::vector<uint8_t> m_statusLayout;
    std::vector<uint8_t> m_alarmLayout;

    bool m_localOnly;
    bool m_noRemoteTransmit;
    bool m_handlingRemote = false;
    bool m_firstTimeSeen = false;
    CClientTree m_tree;
    CClient* m_own = nullptr;
    CPublication* m_alarmPub = nullptr;
    CPublication* m_statusPubs[6] = {};
    CTrafficStats m_totalReceive;
    CTrafficStats m_totalSend;
    uint32_t m_timeClients = 0;
    uint64_t m_messageCounter = 0;
    uint64_t m_lastBroadcast = 0;
    uint32_t m_nextIdentity = 1;
    int m_linksRunning = 0;
    std::map<uint32_t, RemoteEntry> m_remoteMap;
    double m_lastBroadcastTime = 0.0;
    int m_broadcastDepth = 0;
    bool m_exitDeferred = false;
    bool m_closing = false;
    int m_alarmDepth = 0;
    /// One delivery packet buffer per nesting depth (an alarm raised during a
    /// delivery delivers with its own buffer), reused between messages.
    std::vector<std::vector<uint8_t>> m_packetBuffers;
    int m_deliveryDepth = 0;
    std::vector<uint8_t> m_requestBuffer;
    // Room reused by every declaration: what a new record links with, the status text.
    std::vector<CSubscription*> m_matchingSubs;
    std::vector<CPublication*> m_matchingPubs;
    std::string m_statusText;
    double m_requestTime = -1.0;  ///< while a client's request is handled: when it was heard
    double m_turnTime = -1.0;     ///< while a client's turn lasts: when it began
    /// Bytes of the request being handled in place, still in the client's ring.
    uint32_t m_inPlaceBytes = 0;
    std::vector<std::pair<CClient*, const char*>> m_broken;
    /// Local clients made for a registration whose exchange has not ended yet.
    std::unordered_set<CClient*> m_registering;
};

}  // namespace px
