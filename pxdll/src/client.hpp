// Internal state of the broker client library: registrations, the broker's liveness, the time function.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel/local_io.hpp"
#include "looks.hpp"
#include "platform/process_handle.hpp"

struct PXClientState;

namespace pxdll {

/// Seconds since 1980-01-06 from the time library, or the PC-clock substitute.
using TimeFunction = double (*)();

/// The broker process a channel belongs to. Shared by every registration made
/// with the same broker, so a registration never judges its own channel by the
/// handle of a newer broker.
struct BrokerProcess {
    orvek::platform::ProcessHandle handle;
    /// Whether the broker lives is asked of its process (a descriptor that names that process
    /// alone, whatever its id becomes), never of a word in shared memory, which any client could
    /// write. The answer "lives" is kept for kAliveTrustNs: a call that comes within it of the
    /// last look (every call of a busy client) asks no system call; an end, once seen, is kept.
    [[nodiscard]] bool Alive() const;

private:
    mutable std::atomic<bool> m_ended{false};
    mutable std::atomic<int64_t> m_livedAtNs{INT64_MIN};  // steady clock of the last look that found it
};

/// How long the answer that the broker lives is trusted (nanoseconds): far shorter than any
/// process takes to end and be seen ended, so a caller that has seen the broker end (its status
/// reaped, its pidfd ready) finds it ended; long enough that a client calling as fast as it can
/// asks the process once in some tens of calls, not twice in each.
inline constexpr int64_t kAliveTrustNs = 20'000;

/// How often a client that sleeps waiting for its broker asks the broker's process whether it
/// lives (milliseconds): the sleep itself is on the object's word, which a killed broker never
/// signals.
inline constexpr uint32_t kBrokerLookMs = 50;

/// How long a client waits for room in its ring or for a command's answer while
/// the broker process lives but does not read (its IO thread may be gone).
inline constexpr uint32_t kRequestWaitMs = 30000;
/// Retry interval while waiting for room: the "-got" pulse can be missed.
inline constexpr uint32_t kRoomRetryMs = 20;
/// Wait for "PX-Starting", and for the register channel to appear after it.
inline constexpr uint32_t kBrokerStartWaitMs = 25000;
/// How long a client waits on a "PX-Starting" that no broker holds, and whose starter is gone
/// (killed, its program ended, or silent), before it starts one in the starter's place. While the
/// starter waits, it alone starts the broker, however long the broker takes on a busy machine.
inline constexpr uint32_t kOrphanStartWaitMs = 2000;
/// A starter refreshes its place every turn of its wait (a tenth of a second): one that has not
/// for this long is stopped or hangs, and a waiting client may take its place.
inline constexpr uint32_t kStarterSilenceMs = 2000;
/// Wait for the register channel's mutex (another client's exchange lasts at most ~10 s).
inline constexpr uint32_t kRegisterMutexWaitMs = 30000;
/// Longest application name the request can carry.
inline constexpr size_t kMaxClientName = 127;
/// Shortest parts of a channel base name besides the application's: "PX-", a host of one
/// character, two "-" and an instance of one digit. A plain name longer than what is left of
/// the base name's 114 characters can never be served.
inline constexpr size_t kMaxPlainClientName = 114 - 3 - 1 - 2 - 1;

}  // namespace pxdll

/// One registration: the channel to the broker and the time of the last delivery read.
///
/// The channel and the broker handle are shared: a thread that waits on them with the record's
/// lock let go (a wait for a delivery) keeps its own references, so another thread of the
/// registration may drop or renew the channel meanwhile without pulling it from under the wait.
struct PXClientState {
    std::shared_ptr<orvek::channel::LocalIO> io;
    std::shared_ptr<pxdll::BrokerProcess> broker;
    double lastTime = 0.0;
    std::string brokerVersion = "?.??.??";
    /// This registration's number (pxdll::CurrentRegistrationNumber); 0 while not registered.
    uint64_t number = 0;
    /// The process that made this registration: a process forked from it may use it, and may
    /// end it with PX_UnregisterClient, but its own end leaves it to this one.
    uint32_t process = 0;
    /// The last message and sub-key sent and the key made of them: a publisher sends the same
    /// few again and again, and the key is checked and composed once.
    std::string sentMessage, sentSubKey, sentKey;
    /// Serialises requests and commands of threads that share this registration.
    std::recursive_mutex lock;
    /// A thread's own record: no other thread ever reaches it, so `RecordLock` leaves `lock` be.
    bool ownThread = false;
    /// What the speed policy lets its waits do before they sleep.
    pxdll::Looks looks;

    [[nodiscard]] bool Registered() const { return io != nullptr; }
    /// Drops the channel (closing it with wake-ups once no waiting thread holds it; a thread
    /// that waits for a delivery on it is woken now).
    void Drop();
    /// Drops the channel when it is still `channel` (a thread that waited on it found the broker
    /// gone): a channel registered since is left alone.
    void DropIfCurrent(const std::shared_ptr<orvek::channel::LocalIO>& channel);
    /// Lets go of the channel without a word to the broker and without waking anybody: the
    /// registration stays as it is for the process that made it.
    void Forget();
    /// True in the process that made the registration (not in one forked from it).
    [[nodiscard]] bool MadeHere() const;
};

namespace pxdll {

/// Holds a record's lock for a scope, unless the record is the calling thread's own.
class RecordLock {
public:
    explicit RecordLock(PXClientState& s) : m_s(s) {
        if (!m_s.ownThread) m_s.lock.lock();
    }
    ~RecordLock() {
        if (!m_s.ownThread) m_s.lock.unlock();
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    PXClientState& m_s;
};

/// Sets the last error and returns 0 (for `return Fail(...)`).
int Fail(uint32_t error);

/// The library's version text.
const char* LibraryVersion();
/// The id of "PXdataMsg".
uint32_t DataMessageId();
/// The bound time function (PC clock until the first registration binds it).
double Now();

/// When the record's broker has ended (or its handle is missing), drops its channel.
/// @return true when the record is registered with a living broker.
bool CheckAlive(PXClientState& s);
/// The same, for a caller that holds the record's lock already.
bool CheckAliveHeld(PXClientState& s);

/// The calling thread's registration, else the loading thread's; null with
/// PX_E_NOT_REGISTERED when neither has a living one.
PXClientState* CurrentClientState();
/// The calling thread's own record (made when missing), or the loading thread's
/// static record when called on the loading thread.
PXClientState* OwnClientState();

/// Registration into a record (no reserved-character test; sizes checked).
int RegisterInto(PXClientState& s, const char* name, uint32_t* instance, uint32_t thread, uint32_t message,
                 uint32_t receiveSize, uint32_t sendSize);
/// Unregisters the record: the unregister request, then the channel is dropped.
int UnregisterState(PXClientState& s);
/// At the end of a record's holder (the library's unload, a thread's end, the last FCPXdll of
/// a registration): a registration made by this process is unregistered when its broker lives
/// (`waitForRoom` false: one attempt, the request is not waited for), a dead broker's is dropped;
/// one made by the process this one was forked from is only let go (`Forget`).
void EndRegistration(PXClientState& s, bool waitForRoom);

/// Packs and writes one request with flow control. 1, or 0 with the error set.
int SendRequest(PXClientState& s, uint8_t kind, const char* key, const void* data, uint32_t length);
/// The same, for a caller that holds the record's lock already.
int SendRequestHeld(PXClientState& s, uint8_t kind, const char* key, const void* data, uint32_t length);
/// A command and its answer (kind 0x40 + code, or kind 2).
int CommandWithReply(PXClientState& s, uint8_t kind, const void* request, uint32_t requestLength, void* reply,
                     uint32_t replySize, uint32_t* replyLength);
/// Reads one delivery and splits it (see PX_ReceiveMessage).
int ReceiveDelivery(PXClientState& s, char* host, uint32_t hostSize, char* application, uint32_t applicationSize,
                    uint32_t* instance, char* message, uint32_t messageSize, char* subKey, uint32_t subKeySize,
                    uint32_t* value, void* data, uint32_t dataSize, uint32_t* dataLength);
/// Waits for a delivery notice on the "-from" semaphore (or the broker's end).
int WaitForDelivery(PXClientState& s, uint32_t milliseconds);

// Request helpers shared by the PX_ functions and FCPXdll.
int Publish(PXClientState& s, const char* message, const char* subKey, const void* layout, uint32_t layoutLength);
int Unpublish(PXClientState& s, const char* message, const char* subKey);
int SendData(PXClientState& s, const char* message, const char* subKey, const void* data, uint32_t length);
int SendFake(PXClientState& s, const char* key, const void* data, uint32_t length);
int Subscribe(PXClientState& s, const char* host, const char* application, uint32_t instance, const char* message,
              const char* subKey, uint32_t value, uint32_t interval);
int Unsubscribe(PXClientState& s, const char* host, const char* application, uint32_t instance, const char* message,
                const char* subKey);
int MessageHandleOf(PXClientState& s, void** handle);
int IOBufferSizeOf(PXClientState& s, uint32_t* receiveSize, uint32_t* sendSize);
const char* HostNameOf(PXClientState& s, char* buffer, uint32_t size);

}  // namespace pxdll
