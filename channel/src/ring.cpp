// The shared ring of one channel direction: length-prefixed messages with wrap-around.
#include "channel/ring.hpp"

#include <atomic>
#include <cstring>

namespace orvek::channel {
namespace {

// Carries length-prefixed messages through a byte ring in shared memory. A writer copies the
// prefix and body first and then stores the write index with release; a reader loads that index
// with acquire, so the bytes it covers are already visible. Both indexes live in shared memory and
// are compared with the capacity before they address anything. Read copies a message out, while
// Peek lends a span into the ring that stays valid until Consume gives the room back. Nothing here
// locks, so callers must keep two writers, or two readers, of one ring apart.
std::atomic_ref<uint32_t> Word(uint8_t* base, uint32_t offset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + offset));
}

// Word turns these offsets into atomic 32-bit words, so the region's base must be aligned for
// uint32_t.
constexpr uint32_t kCapacityOffset = offsetof(SharedRing, capacity);
constexpr uint32_t kReadOffset = offsetof(SharedRing, readIndex);
constexpr uint32_t kWriteOffset = offsetof(SharedRing, writeIndex);

// Used bytes between read and write, for indexes already checked to be below capacity.
uint32_t Used(uint32_t read, uint32_t write, uint32_t capacity) {
    // With capacity 100, read 90 and write 10, the wrapped case gives 100 - 90 + 10 = 20 bytes.
    // Equal indexes give 0, which is why a ring may never be filled completely.
    return write >= read ? write - read : capacity - read + write;
}

// A message takes its 4-byte length and its bytes, and one byte always stays free (a full ring
// would read as empty).
bool NoRoom(uint64_t free, uint64_t length) { return free < length + 5; }

}  // namespace

bool RingView::Format(void* region, uint64_t size) {
    // The capacity is kept in 32 bits, so a larger data area is refused rather than cut short.
    if (region == nullptr || size < kRingMinimumSize || size - kRingHeaderSize > UINT32_MAX) {
        return false;
    }
    auto* base = static_cast<uint8_t*>(region);
    Word(base, kCapacityOffset).store(static_cast<uint32_t>(size - kRingHeaderSize), std::memory_order_relaxed);
    Word(base, kReadOffset).store(0, std::memory_order_relaxed);
    Word(base, kWriteOffset).store(0, std::memory_order_release);
    return true;
}

// The view is reset first, so after a failed attach m_base is null and the calls that use the ring
// report it as broken or do nothing.
bool RingView::Attach(void* region, uint64_t mappedSize) {
    *this = RingView{};
    if (region == nullptr || mappedSize < kRingMinimumSize) return false;
    auto* base = static_cast<uint8_t*>(region);
    // Loaded once and kept in m_capacity; a later change of the shared word cannot widen the
    // bounds this view uses.
    const uint32_t capacity = Word(base, kCapacityOffset).load(std::memory_order_acquire);
    // The capacity is the peer's word: it must describe a ring inside our mapping.
    if (capacity < 5 || uint64_t{capacity} + kRingHeaderSize > mappedSize) return false;
    m_base = base;
    m_data = base + kRingHeaderSize;
    m_capacity = capacity;
    return true;
}

uint32_t RingView::LoadRead() const { return Word(m_base, kReadOffset).load(std::memory_order_acquire); }
uint32_t RingView::LoadWrite() const { return Word(m_base, kWriteOffset).load(std::memory_order_acquire); }
void RingView::StoreRead(uint32_t v) { Word(m_base, kReadOffset).store(v, std::memory_order_release); }
void RingView::StoreWrite(uint32_t v) { Word(m_base, kWriteOffset).store(v, std::memory_order_release); }

// Gives -1 when there is no region or an index lies outside the ring. The count includes the
// length prefixes.
int64_t RingView::UsedBytes() const {
    if (m_base == nullptr) return -1;
    const uint32_t r = LoadRead();
    const uint32_t w = LoadWrite();
    if (r >= m_capacity || w >= m_capacity) return -1;
    return Used(r, w, m_capacity);
}

int64_t RingView::FreeBytes() const {
    const int64_t used = UsedBytes();
    return used < 0 ? -1 : int64_t{m_capacity} - used;
}

// A broken ring counts as fitting, so true is no promise of success: the Write that follows
// returns Broken instead of NoRoom.
bool RingView::Fits(uint64_t length) const {
    const int64_t free = FreeBytes();
    return free < 0 || !NoRoom(static_cast<uint64_t>(free), length);
}

uint32_t RingView::Advance(uint32_t at, uint32_t n) const {
    // Every caller steps by at most one capacity from an index inside the ring, so a
    // subtraction wraps it; a division (tens of cycles, five times a message) is kept for
    // anything further.
    uint64_t next = uint64_t{at} + n;
    // With capacity 100, a step of 4 from 98 gives 102, which wraps to 2.
    if (next >= m_capacity) {
        next -= m_capacity;
        if (next >= m_capacity) next %= m_capacity;
    }
    return static_cast<uint32_t>(next);
}

// Needs at below the capacity and n no larger than it, as neither is tested here. With capacity
// 100, 4 bytes at 98 go to 98 and 99, then to 0 and 1; even a length prefix can be split this way.
void RingView::CopyIn(uint32_t at, const void* bytes, uint32_t n) {
    const auto* src = static_cast<const uint8_t*>(bytes);
    const uint32_t first = n < m_capacity - at ? n : m_capacity - at;
    if (first > 0) std::memcpy(m_data + at, src, first);
    if (n > first) std::memcpy(m_data, src + first, n - first);
}

void RingView::CopyOut(uint32_t at, void* bytes, uint32_t n) const {
    auto* dst = static_cast<uint8_t*>(bytes);
    const uint32_t first = n < m_capacity - at ? n : m_capacity - at;
    if (first > 0) std::memcpy(dst, m_data + at, first);
    if (n > first) std::memcpy(dst + first, m_data, n - first);
}

SendResult RingView::Write(const void* bytes, uint32_t length) {
    if (m_base == nullptr) return SendResult::Broken;
    const uint32_t r = LoadRead();
    const uint32_t w = LoadWrite();
    if (r >= m_capacity || w >= m_capacity) return SendResult::Broken;
    const uint64_t free = uint64_t{m_capacity} - Used(r, w, m_capacity);
    // In 64 bits: a length near 2^32 must not wrap the test into a pass.
    if (NoRoom(free, length)) return SendResult::NoRoom;
    if (length > 0 && bytes == nullptr) return SendResult::NoRoom;
    CopyIn(w, &length, 4);
    const uint32_t body = Advance(w, 4);
    if (length > 0) CopyIn(body, bytes, length);
    // Published last: until this store a reader sees the old write index and no part of the
    // message.
    StoreWrite(Advance(body, length));
    return SendResult::Ok;
}

// A negative pending means the read index stands on a length prefix. Otherwise the prefix is
// already taken and pending holds the body's length, so the caller must keep it between calls.
ReceiveResult RingView::Read(void* buffer, uint32_t size, uint32_t* length, int64_t& pending) {
    if (m_base == nullptr) return ReceiveResult::Broken;
    uint32_t r = LoadRead();
    const uint32_t w = LoadWrite();
    if (r >= m_capacity || w >= m_capacity) return ReceiveResult::Broken;
    uint32_t used = Used(r, w, m_capacity);
    if (pending < 0) {
        if (used < 4) return ReceiveResult::NoMessage;
        uint32_t n = 0;
        CopyOut(r, &n, 4);
        // A length that could never have been written into this ring is the peer's fault.
        if (n > MaxMessageSize()) return ReceiveResult::Broken;
        // The prefix is given up before the body is known to be readable. If the call then ends
        // with NoMessage or BufferTooSmall, the next one resumes at the body through pending.
        r = Advance(r, 4);
        StoreRead(r);
        used -= 4;
        pending = n;
    }
    if (pending > int64_t{MaxMessageSize()}) return ReceiveResult::Broken;
    const auto n = static_cast<uint32_t>(pending);
    if (used < n) return ReceiveResult::NoMessage;
    // Set before the buffer tests, so a caller told BufferTooSmall learns the size to bring next
    // time.
    if (length != nullptr) *length = n;
    if (n > 0 && (buffer == nullptr || n > size)) return ReceiveResult::BufferTooSmall;
    if (n == 0 && buffer == nullptr) return ReceiveResult::BufferTooSmall;
    if (n > 0) CopyOut(r, buffer, n);
    // Only after the copy, since this store lets the writer overwrite the bytes.
    StoreRead(Advance(r, n));
    pending = -1;
    return ReceiveResult::Ok;
}

// The caller must keep offset + n within size(). With a first part of 6 bytes, offset 4 and n 5,
// two bytes come from the first part and three from the start of the second.
void RingSpan::CopyOut(uint32_t offset, void* out, uint32_t n) const {
    auto* dst = static_cast<uint8_t*>(out);
    if (offset < firstLength) {
        const uint32_t a = n < firstLength - offset ? n : firstLength - offset;
        std::memcpy(dst, first + offset, a);
        dst += a;
        n -= a;
        offset = 0;
    } else {
        offset -= firstLength;
    }
    if (n > 0) std::memcpy(dst, second + offset, n);
}

// The result counts from the start of the span, not from offset; size() means no zero was found.
uint32_t RingSpan::FindZero(uint32_t offset) const {
    if (offset < firstLength) {
        if (const void* z = std::memchr(first + offset, 0, firstLength - offset))
            return static_cast<uint32_t>(static_cast<const uint8_t*>(z) - first);
        offset = firstLength;
    }
    const uint32_t in = offset - firstLength;
    if (in < secondLength) {
        if (const void* z = std::memchr(second + in, 0, secondLength - in))
            return firstLength + static_cast<uint32_t>(static_cast<const uint8_t*>(z) - second);
    }
    return size();
}

// Sends the pieces as one message without joining them first. The null and total checks run before
// any byte is stored, so a refusal leaves the ring as it was.
SendResult RingView::WriteGather(const RingPiece* pieces, size_t count, uint32_t* usedBefore) {
    if (m_base == nullptr) return SendResult::Broken;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (pieces[i].length > 0 && pieces[i].bytes == nullptr) return SendResult::NoRoom;
        total += pieces[i].length;
    }
    if (total > UINT32_MAX) return SendResult::NoRoom;
    const uint32_t r = LoadRead();
    const uint32_t w = LoadWrite();
    if (r >= m_capacity || w >= m_capacity) return SendResult::Broken;
    const uint32_t used = Used(r, w, m_capacity);
    // Filled in once the indexes are known to be good, so it is set for NoRoom too, but not for
    // Broken.
    if (usedBefore != nullptr) *usedBefore = used;
    if (NoRoom(uint64_t{m_capacity} - used, total)) return SendResult::NoRoom;
    const auto length = static_cast<uint32_t>(total);
    CopyIn(w, &length, 4);
    uint32_t at = Advance(w, 4);
    for (size_t i = 0; i < count; ++i) {
        if (pieces[i].length == 0) continue;
        CopyIn(at, pieces[i].bytes, pieces[i].length);
        at = Advance(at, pieces[i].length);
    }
    StoreWrite(at);
    return SendResult::Ok;
}

// Unlike Read, this moves neither the read index nor pending, so repeating it finds the same
// message.
ReceiveResult RingView::Peek(RingSpan* span, const int64_t& pending) const {
    if (m_base == nullptr) return ReceiveResult::Broken;
    return PeekFrom(LoadRead(), LoadWrite(), span, pending);
}

// The caller supplies both indexes, and read must stand on a length prefix because pending is
// passed as -1.
ReceiveResult RingView::PeekAt(uint32_t read, uint32_t write, RingSpan* span) const {
    if (m_base == nullptr) return ReceiveResult::Broken;
    return PeekFrom(read, write, span, -1);
}

// Finds the index just after the message. With capacity 100, a span of 10 bytes starting at 95
// ends at 5. A span that starts outside this ring gives -1.
int64_t RingView::EndOf(const RingSpan& span) const {
    if (m_base == nullptr || span.first < m_data || span.first >= m_data + m_capacity) return -1;
    return Advance(static_cast<uint32_t>(span.first - m_data), span.size());
}

ReceiveResult RingView::PeekFrom(uint32_t r, uint32_t w, RingSpan* span, int64_t pending) const {
    if (r >= m_capacity || w >= m_capacity) return ReceiveResult::Broken;
    uint32_t used = Used(r, w, m_capacity);
    uint32_t n = 0;
    if (pending < 0) {
        if (used < 4) return ReceiveResult::NoMessage;
        CopyOut(r, &n, 4);
        if (n > MaxMessageSize()) return ReceiveResult::Broken;
        r = Advance(r, 4);
        used -= 4;
    } else {
        if (pending > int64_t{MaxMessageSize()}) return ReceiveResult::Broken;
        n = static_cast<uint32_t>(pending);
    }
    if (used < n) return ReceiveResult::NoMessage;
    // With capacity 100, r 95 and n 10, the first part holds 5 bytes and the second the other 5
    // from the ring's start.
    const uint32_t toEnd = m_capacity - r;
    span->first = m_data + r;
    span->firstLength = n < toEnd ? n : toEnd;
    span->second = m_data;
    span->secondLength = n - span->firstLength;
    return ReceiveResult::Ok;
}

// Moves past prefix and body in one store. The span's bytes may be overwritten afterwards, so
// finish with them first.
bool RingView::Consume(const RingSpan& span, int64_t& pending) {
    const int64_t end = EndOf(span);
    if (end < 0) return false;
    StoreRead(static_cast<uint32_t>(end));
    pending = -1;
    return true;
}

// Drops whatever the ring held, so that the reply can lie in one piece behind its 4-byte prefix.
// Nothing is readable until CommitReply.
uint8_t* RingView::BeginReply() {
    if (m_base == nullptr) return nullptr;
    Clear();
    return m_data + 4;
}

bool RingView::CommitReply(uint32_t n) {
    if (m_base == nullptr) return false;
    // An oversized reply leaves the ring empty, not holding a shortened message.
    if (n > MaxReplySize()) {
        Clear();
        return false;
    }
    StoreRead(0);
    std::memcpy(m_data, &n, 4);
    // The prefix must be in place before this store makes the reply readable.
    StoreWrite(n + 4);
    return true;
}

void RingView::Clear() {
    if (m_base == nullptr) return;
    StoreRead(0);
    StoreWrite(0);
}

}  // namespace orvek::channel
