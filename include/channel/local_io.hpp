// The local message channel: one direction (LocalIODirection) and the two-direction LocalIO.
//
// A direction with base name N is five named objects: N-mutex (excludes writers),
// N-put (semaphore released per message written; only when the direction has no
// notify thread), N-got (auto-reset event pulsed by the reader after each read),
// N-replied (auto-reset event set when a reply was written) and N-map (the shared
// ring, see ring.hpp). A two-direction channel with base name B has the directions
// B-to (client writes, broker reads) and B-from (broker writes, client reads).
//
// Unlike the original platform, a creator never attaches to a living ring: creating
// a direction whose mapping exists fails (OpenResult::MappingFailed), so two clients never
// share a channel. An opener checks the ring's capacity against the mapping's real size, and
// every index and length word is checked before use (Broken from Receive and Send).
#pragma once

#include <cstdint>
#include <string>

#include "channel/ring.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/shared_mapping.hpp"

namespace orvek::channel {

/// Longest object name (a buffer of 128 bytes on the original platform).
inline constexpr size_t kMaxChannelObjectName = 127;
/// Longest base name of a two-direction channel ("-from" + "-replied" = 13 more).
inline constexpr size_t kMaxChannelBaseName = kMaxChannelObjectName - 13;
/// Longest wait of LocalIO::Send for the writer mutex. Writers hold it only while
/// copying one message, so a longer hold means a stuck or hostile peer process:
/// the send then fails (-3) instead of stalling the broker's IO thread for ever.
inline constexpr uint32_t kSendMutexWaitMs = 2000;
/// Maximum count of a direction's "-put" semaphore.
inline constexpr int32_t kPutSemaphoreMaximum = 99999;

/// What LocalIODirection::Open found: which of its objects could not be made or opened. The
/// values are the channel's codes.
enum class OpenResult : int8_t {
    Ok = 0,
    MutexFailed = -1,      ///< also: the name is too long
    SemaphoreFailed = -2,  ///< "-put"
    GotFailed = -3,        ///< "-got"
    MappingFailed = -4,    ///< also: a creator found the mapping already there, or a size out of range
    ViewFailed = -5,       ///< also: the ring header does not fit the mapping
    RepliedFailed = -6,    ///< "-replied"
};
constexpr int Code(OpenResult r) { return static_cast<int>(r); }

/// What LocalIO::Initialize found: nothing wrong, sizes of which exactly one is zero, or which
/// direction could not be opened, and how.
struct InitializeResult {
    enum class Failed : uint8_t { Nothing, Sizes, FirstDirection, SecondDirection };
    Failed failed = Failed::Nothing;
    OpenResult open = OpenResult::Ok;
    explicit operator bool() const { return failed == Failed::Nothing; }
    /// The channel's code: 0, -1 for the sizes, the first direction's OpenResult, the second's minus 10.
    [[nodiscard]] int Code() const {
        switch (failed) {
        case Failed::Nothing: return 0;
        case Failed::Sizes: return -1;
        case Failed::FirstDirection: return channel::Code(open);
        case Failed::SecondDirection: return channel::Code(open) - 10;
        }
        return 0;
    }
};

/// One direction of a channel as one process sees it. Move-only.
class LocalIODirection {
public:
    LocalIODirection() = default;
    LocalIODirection(LocalIODirection&&) = default;
    LocalIODirection& operator=(LocalIODirection&&) = default;
    LocalIODirection(const LocalIODirection&) = delete;
    LocalIODirection& operator=(const LocalIODirection&) = delete;
    /// Discards (without wake-ups) whatever is still open.
    ~LocalIODirection() { Discard(); }

    /// Creates (create set) or opens the five objects in the order "-mutex", "-put"
    /// (only when notifyThread is 0), "-got", "-replied", "-map", maps the mapping
    /// (size bytes when creating, at least 17; the whole mapping when opening) and
    /// attaches the ring; a creator writes capacity = size - 12 and zero indexes.
    /// @return Ok, or the object that failed (OpenResult). Objects already made stay open on
    ///         error; the caller discards or closes.
    OpenResult Open(const std::string& name, uint32_t size, bool create, uint32_t notifyThread, uint32_t notifyMessage);
    /// As Open(name, size, true, 0, 0), for a ring that only its caller may serve (the broker,
    /// which holds its instance lock, and its register channel): a ring of that name left by an
    /// owner that ended, which its clients may still hold open, is taken over and emptied (under
    /// the writers' mutex, waited for at most `mutexWaitMs`) instead of refused. `takenOver`
    /// tells which happened. Codes as Open.
    OpenResult OpenOrTakeOver(const std::string& name, uint32_t size, uint32_t mutexWaitMs, bool* takenOver);

    /// Closes with wake-ups: unmap and close the mapping, pulse "-got", set "-replied",
    /// release "-put" by one, post the notify message to the notify thread, release the
    /// mutex when this thread holds it, close everything.
    void Close();
    /// Closes every handle without signalling anything and clears the fields.
    void Discard();

    /// Reads one message; on success pulses "-got". Ok, NoMessage (none complete),
    /// BufferTooSmall (null or too small: length reported, message kept), Broken.
    ReceiveResult Receive(void* buffer, uint32_t size, uint32_t* length);
    /// Writes one message (no mutex taken) and notifies the reader: the notify message
    /// to the notify thread, else one release of "-put". A "-put" already at its maximum
    /// counts as notified (its reader has that many wake-ups pending).
    /// Ok, NoRoom (nothing written), NotifyFailed (message written), Broken (a reader's queue
    /// its holders broke or keep locked: the message is written, drop the channel).
    SendResult Send(const void* bytes, uint32_t length);
    /// Send of a message made of pieces, written into the ring in one pass (no mutex taken).
    /// `usedBefore`, when given, gets the bytes that were waiting before it.
    SendResult SendGather(const RingPiece* pieces, size_t count, uint32_t* usedBefore = nullptr);
    /// SendGather whose release of "-put" is counted and left to ReleaseOwed (a reader notified
    /// by thread message is posted to at once, as ever).
    SendResult SendGatherOwing(const RingPiece* pieces, size_t count, uint32_t* usedBefore = nullptr);
    /// Raises "-put" by the releases SendGatherOwing left, in one step.
    void ReleaseOwed();
    /// Writes one message and sets "-replied" (no mutex). Ok, NoRoom, NotifyFailed (the set), Broken.
    SendResult Reply(const void* bytes, uint32_t length);

    /// Looks at the next whole message in place (see RingView::Peek): Ok, NoMessage, Broken.
    ReceiveResult Peek(RingSpan* span) const {
        return m_ring.attached() ? m_ring.Peek(span, m_pending) : ReceiveResult::Broken;
    }
    /// Takes the message Peek gave and pulses "-got", as Receive does. False: broken.
    bool Consume(const RingSpan& span);
    /// Peek for the one reader of a ring: it keeps its own read index and the writer's index it
    /// last saw, and reads the ring's header again only when it has taken every message up to
    /// that index. Whoever empties the ring otherwise (a reply in place) calls ForgetReader.
    ReceiveResult PeekReader(RingSpan* span);
    /// Takes the message PeekReader gave (the read index is stored, "-got" pulsed). False: broken.
    bool ConsumeReader(const RingSpan& span);
    /// Takes it without storing the read index: the writer sees the room at PublishReader.
    /// @return the bytes taken since the index was last stored; -1 broken.
    int64_t ConsumeReaderLater(const RingSpan& span);
    /// Stores the read index of what ConsumeReaderLater took, and pulses "-got".
    void PublishReader();
    /// Drops the reader's own indexes (the ring was emptied by other means).
    void ForgetReader();
    /// Bytes between the reader's own place and the writer's index it last saw; -1 unknown.
    [[nodiscard]] int64_t ReaderWaiting() const;

    [[nodiscard]] bool IsOpen() const { return m_ring.attached(); }
    [[nodiscard]] const std::string& Name() const { return m_name; }
    [[nodiscard]] RingView& Ring() { return m_ring; }
    [[nodiscard]] const RingView& Ring() const { return m_ring; }
    /// The reader's pending length (-1 none); private to this process.
    [[nodiscard]] int64_t& Pending() { return m_pending; }
    [[nodiscard]] platform::NamedMutex& Mutex() { return m_mutex; }
    [[nodiscard]] platform::NamedEvent& Got() { return m_got; }
    [[nodiscard]] platform::NamedSemaphore& Put() { return m_put; }
    [[nodiscard]] platform::NamedEvent& Replied() { return m_replied; }
    [[nodiscard]] bool HasPut() const { return m_put.valid(); }
    [[nodiscard]] uint32_t NotifyThread() const { return m_notifyThread; }
    [[nodiscard]] uint32_t NotifyMessage() const { return m_notifyMessage; }
    /// Mapping size: capacity + 12.
    [[nodiscard]] uint32_t MappingSize() const { return m_ring.attached() ? m_ring.capacity() + kRingHeaderSize : 0; }

private:
    SendResult Notify();

    RingView m_ring;
    int64_t m_pending = -1;
    int64_t m_readerRead = -1;   ///< PeekReader: the read index this reader stored; -1 unknown
    int64_t m_readerWrite = -1;  ///< PeekReader: the writer's index when last read; -1 unknown
    uint32_t m_readerHeld = 0;   ///< bytes ConsumeReaderLater took since the index was stored
    int32_t m_owed = 0;          ///< releases of "-put" SendGatherOwing left to ReleaseOwed
    std::string m_name;
    platform::SharedMapping m_map;
    platform::NamedMutex m_mutex;
    platform::NamedEvent m_got;
    platform::NamedSemaphore m_put;
    platform::NamedEvent m_replied;
    uint32_t m_notifyThread = 0;
    uint32_t m_notifyMessage = 0;
};

/// A message channel as the broker sees it; LocalIO is the local one.
class MessageIO {
public:
    virtual ~MessageIO() = default;
    virtual ReceiveResult Receive(void* buffer, uint32_t size, uint32_t* length) = 0;
    virtual SendResult Send(const void* bytes, uint32_t length) = 0;
    virtual void CommitReply(uint32_t n) = 0;
    virtual SendResult Reply(const void* bytes, uint32_t length) = 0;
    virtual ReceiveResult ReceiveReply(void* buffer, uint32_t size, uint32_t* length) = 0;
    virtual void ClearReply() = 0;
    virtual uint8_t* BeginReply() = 0;
    virtual uint32_t MaxReplySize() = 0;
    virtual int WaitReply(uint32_t milliseconds) = 0;
};

class LocalIO;

/// While one is open on a thread, a writer mutex that LocalIO::SendGather takes on that thread
/// is kept until the scope ends instead of being given back after each message, and the
/// releases of the reader's "-put" are made there in one step: the broker opens one for each
/// client's turn, so all that the turn delivers to one reader takes that reader's mutex once
/// and raises its count once (its wake-ups wait for the turn's end anyway). A scope opened
/// inside another leaves the keeping to the outer one.
class WriterHold {
public:
    WriterHold();
    /// Gives back every mutex kept in the scope.
    ~WriterHold();
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

private:
    friend class LocalIO;
    /// The scope open on this thread (the outermost), or null.
    static WriterHold* Current();
    void Keep(LocalIO* io);
    void Forget(LocalIO* io);

    bool m_outer = false;
    LocalIO* m_kept[16] = {};
    size_t m_count = 0;
};

/// The two-direction channel as one side sees it: A is the direction read here,
/// B the one written here (broker: A = "-to", B = "-from"; client: the reverse).
class LocalIO : public MessageIO {
public:
    LocalIO() = default;
    /// Closes B, then A, each with wake-ups.
    ~LocalIO() override;
    LocalIO(const LocalIO&) = delete;
    LocalIO& operator=(const LocalIO&) = delete;

    /// Both sizes non-zero: create both directions (the broker); both zero: open both
    /// (the client). One zero and one not: Failed::Sizes (code -1). Otherwise the direction
    /// that failed and its OpenResult (codes as Open's, the second's minus 10: -11 to -16).
    /// Sizes are mapping sizes.
    /// Broker: A = base-to (toSize, with "-put"), B = base-from (fromSize, notify thread
    /// and message; "-put" only when notifyThread is 0). Client: A = base-from (opened,
    /// remembering its notify thread and message), B = base-to (opened, with "-put").
    InitializeResult Initialize(const std::string& baseName, uint32_t toSize, uint32_t fromSize, uint32_t notifyThread,
                                uint32_t notifyMessage);

    /// Mapping sizes of B (fromSize on the broker) and of A; null pointers are skipped.
    void BufferSizes(uint32_t* fromSize, uint32_t* toSize) const;

    /// Reads one message from A; on success pulses A's "-got". Codes as LocalIODirection::Receive.
    ReceiveResult Receive(void* buffer, uint32_t size, uint32_t* length) override;
    /// Takes B's mutex (at most WriterWait() ms; failure MutexFailed), writes into B, notifies, releases.
    SendResult Send(const void* bytes, uint32_t length) override;
    /// Send of a message made of pieces (one pass into the ring, no buffer in between).
    SendResult SendGather(const RingPiece* pieces, size_t count, uint32_t* usedBefore = nullptr);
    /// Raises B's "-put" by what a WriterHold left owing (before a reader is woken early).
    void ReleaseOwed() { m_b.ReleaseOwed(); }
    /// How long Send waits for B's writer mutex (kSendMutexWaitMs unless set). The broker, the
    /// only writer of a client's "-from" ring, keeps it short: another holder means harm.
    void SetWriterWait(uint32_t milliseconds) { m_writerWaitMs = milliseconds; }
    [[nodiscard]] uint32_t WriterWait() const { return m_writerWaitMs; }
    /// A: read index 0, length word n at the start, write index n + 4, set A's "-replied".
    void CommitReply(uint32_t n) override;
    /// Writes into A and sets A's "-replied" (no mutex).
    SendResult Reply(const void* bytes, uint32_t length) override;
    /// Reads one message from B, pulsing B's "-got".
    ReceiveResult ReceiveReply(void* buffer, uint32_t size, uint32_t* length) override;
    /// Empties B (indexes 0, pending -1).
    void ClearReply() override;
    /// Empties A and returns where the reply body goes (4 bytes into A's data area).
    uint8_t* BeginReply() override;
    /// Largest reply body: A's capacity - 5.
    uint32_t MaxReplySize() override;
    /// Waits for B's "-replied": 1 signalled, 0 otherwise.
    int WaitReply(uint32_t milliseconds) override;

    [[nodiscard]] LocalIODirection& ReadSide() { return m_a; }
    [[nodiscard]] LocalIODirection& WriteSide() { return m_b; }

private:
    friend class WriterHold;
    /// Gives B's mutex back if a WriterHold kept it.
    void ReleaseKept();

    LocalIODirection m_a;
    LocalIODirection m_b;
    uint32_t m_writerWaitMs = kSendMutexWaitMs;
    WriterHold* m_keptBy = nullptr;  ///< the scope that keeps B's mutex taken, if any
};

}  // namespace orvek::channel
