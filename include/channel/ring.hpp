// The shared ring of one channel direction, over any memory region (no kernel objects here).
//
// Layout at the start of the region, 32-bit little-endian words:
//   0 capacity (region size - 12), 4 read index, 8 write index, 12 data area of capacity bytes.
// A message is a 4-byte length word and that many bytes, written and read with wrap-around,
// so a message may be split anywhere, also inside its length word. One byte is always left
// free, so the largest message that fits an empty ring is capacity - 5 bytes.
//
// The peer process can write the whole region, so every index and length word read
// from it is outside input: an index outside the ring, a capacity larger than the
// region, or a length that can never fit marks the ring broken (Broken) and
// nothing is read or written out of bounds. Index stores are release stores and
// index loads acquire loads, so the bytes of a message are visible before its index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvek::channel {

/// The ring header at the start of a direction's mapping (the data area follows it).
/// Every word is written by either side, so RingView checks each one it reads.
struct SharedRing {
    uint32_t capacity;    ///< mapping size minus 12
    uint32_t readIndex;   ///< 0 to capacity - 1, changed by the reader
    uint32_t writeIndex;  ///< 0 to capacity - 1, changed by the writers
};
static_assert(sizeof(SharedRing) == 12);
static_assert(offsetof(SharedRing, readIndex) == 4 && offsetof(SharedRing, writeIndex) == 8);

inline constexpr uint32_t kRingHeaderSize = sizeof(SharedRing);
/// Smallest useful region: the header, a length word and one free byte.
inline constexpr uint32_t kRingMinimumSize = kRingHeaderSize + 5;

/// What a write found (the ring's Write and WriteGather, the channel's Send and Reply). One type
/// for writes and another for reads, so that a read's "nothing there" is never taken for a
/// write's "no room" (both are the channel's code -1). The values are the channel's codes.
enum class SendResult : int8_t {
    Ok = 0,
    NoRoom = -1,        ///< the message does not fit the free room; nothing changed
    NotifyFailed = -2,  ///< the channel's wake-up of the reader failed; the message is written
    MutexFailed = -3,   ///< the channel's writer mutex stayed held (or could not be waited for)
    Broken = -4,        ///< impossible shared words, or a reader's queue its holders broke: drop the channel
};

/// What a read or a look found (the ring's Read and Peek, the channel's Receive). The values are
/// the channel's codes (a client's answer word to the broker carries them).
enum class ReceiveResult : int8_t {
    Ok = 0,
    NoMessage = -1,       ///< no complete message
    BufferTooSmall = -2,  ///< buffer null or smaller than the message; it stays, its length is reported
    Broken = -4,          ///< the shared header or a length word is impossible: drop the channel
};

/// The channel's code of a result (for log lines and the registration's answer word).
constexpr int Code(SendResult r) { return static_cast<int>(r); }
constexpr int Code(ReceiveResult r) { return static_cast<int>(r); }

/// Where the bytes of a message lie in the ring: one piece, or two when it wraps around the
/// end of the data area. The bytes belong to the ring until the message is consumed.
struct RingSpan {
    const uint8_t* first = nullptr;
    uint32_t firstLength = 0;
    const uint8_t* second = nullptr;
    uint32_t secondLength = 0;

    [[nodiscard]] uint32_t size() const { return firstLength + secondLength; }
    /// Copies bytes [offset, offset + n) of the message to out (the caller keeps within size()).
    void CopyOut(uint32_t offset, void* out, uint32_t n) const;
    /// Offset of the first zero byte at or after `offset`, or size() when there is none.
    [[nodiscard]] uint32_t FindZero(uint32_t offset) const;
};

/// One piece of a message written with RingView::WriteGather.
struct RingPiece {
    const void* bytes;
    uint32_t length;
};

/// One side's view of a ring in a mapped region. Copyable; holds no resources.
class RingView {
public:
    RingView() = default;

    /// Writes a fresh header (capacity = size - 12, both indexes 0). The creator's step.
    /// @return false when size is below kRingMinimumSize.
    static bool Format(void* region, uint64_t size);

    /// Attaches to a region of mappedSize bytes, taking the capacity from its header.
    /// @return false when the region is too small or its capacity does not fit it.
    bool Attach(void* region, uint64_t mappedSize);

    [[nodiscard]] bool attached() const { return m_base != nullptr; }
    /// The capacity taken at attach time (the shared word is not read again).
    [[nodiscard]] uint32_t capacity() const { return m_capacity; }
    /// Largest message that fits the empty ring: capacity - 5.
    [[nodiscard]] uint32_t MaxMessageSize() const { return m_capacity >= 5 ? m_capacity - 5 : 0; }

    /// Used and free bytes as the ring's readers count them; -1 (as int64) when an index is out of range.
    [[nodiscard]] int64_t UsedBytes() const;
    [[nodiscard]] int64_t FreeBytes() const;
    /// Whether a message of `length` bytes would be written now (true too for a broken ring,
    /// whose write fails at once).
    [[nodiscard]] bool Fits(uint64_t length) const;

    /// Writes one message. @return Ok, NoRoom (nothing changed) or Broken.
    SendResult Write(const void* bytes, uint32_t length);

    /// Reads one message. pending is the reader's private state: the length of a
    /// message whose length word was already taken (-1 when none); keep it between calls.
    /// @param[out] length the message's length when known (Ok, BufferTooSmall)
    /// @return Ok, NoMessage, BufferTooSmall or Broken.
    ReceiveResult Read(void* buffer, uint32_t size, uint32_t* length, int64_t& pending);

    /// Writes one message made of `pieces` in order (no copy into a buffer first).
    /// @param[out] usedBefore when given: the bytes that were waiting before this message
    /// @return Ok, NoRoom (nothing changed) or Broken.
    SendResult WriteGather(const RingPiece* pieces, size_t count, uint32_t* usedBefore = nullptr);

    /// Looks at the next whole message without taking it (as Read with the same pending
    /// state would find it). @return Ok (span set), NoMessage or Broken.
    ReceiveResult Peek(RingSpan* span, const int64_t& pending) const;
    /// Takes the message that Peek described (the read index moves past it; pending -1).
    /// @return false when the ring changed under us in an impossible way (broken).
    bool Consume(const RingSpan& span, int64_t& pending);

    /// Peek for a reader that keeps its own place: the next whole message from `read`, with the
    /// writer's index taken as `write` (both checked). @return as Peek.
    ReceiveResult PeekAt(uint32_t read, uint32_t write, RingSpan* span) const;
    /// The index just behind a message that Peek or PeekAt described; -1 when it does not lie
    /// in this ring.
    [[nodiscard]] int64_t EndOf(const RingSpan& span) const;

    /// In-place reply, broker side: empties the ring and returns where the reply body goes.
    uint8_t* BeginReply();
    /// Makes the n bytes written at BeginReply() one message at the start of the ring.
    /// @return false (ring left empty) when n exceeds MaxReplySize().
    bool CommitReply(uint32_t n);
    /// Largest reply body: capacity - 5 (one byte stays free, as for every message).
    [[nodiscard]] uint32_t MaxReplySize() const { return MaxMessageSize(); }
    /// Empties the ring (both indexes 0).
    void Clear();

    /// Raw index access for tests and diagnostics.
    [[nodiscard]] uint32_t LoadRead() const;
    [[nodiscard]] uint32_t LoadWrite() const;
    void StoreRead(uint32_t v);
    void StoreWrite(uint32_t v);

private:
    ReceiveResult PeekFrom(uint32_t read, uint32_t write, RingSpan* span, int64_t pending) const;
    void CopyIn(uint32_t at, const void* bytes, uint32_t n);
    void CopyOut(uint32_t at, void* bytes, uint32_t n) const;
    uint32_t Advance(uint32_t at, uint32_t n) const;

    uint8_t* m_base = nullptr;  // the ring header
    uint8_t* m_data = nullptr;  // the data area
    uint32_t m_capacity = 0;
};

}  // namespace orvek::channel
