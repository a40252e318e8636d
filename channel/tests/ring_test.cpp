// The shared ring over plain memory: wrap at every offset, size limits, and hostile headers.
#include "channel/ring.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <random>
#include <vector>

using namespace orvek::channel;

namespace {

// Backs one ring with plain heap memory: the constructor formats and attaches a RingView over the
// first size bytes and leaves eight 0xEE bytes behind them. Tests place the indexes by hand to
// start at a chosen offset, send Pattern bodies through the view, then compare what comes back and
// check the guard bytes. The view works directly on the vector's storage, so bytes must not be
// resized while ring is in use.
struct Region {
    explicit Region(uint32_t size) : bytes(size + 8, 0xEE), size(size) {
        // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(RingView::Format(bytes.data(), size));
        EXPECT_TRUE(ring.Attach(bytes.data(), size));
    }
    // Guard bytes behind the region must never change.
    bool GuardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
    // Stores both indexes as given, without a range check. Equal values inside the capacity make
    // an empty ring at that offset; values outside it imitate a damaged header.
    void SetIndexes(uint32_t read, uint32_t write) {
        ring.StoreRead(read);
        ring.StoreWrite(write);
    }
    std::vector<uint8_t> bytes;
    uint32_t size;
    RingView ring;
};

// Each byte is 7 more than the one before, modulo 256, so no value repeats within 256 bytes and a
// shifted or swapped byte shows up in a comparison. Seed 1 gives 32, 39, 46 and so on.
std::vector<uint8_t> Pattern(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    return v;
}

TEST(RingTest, FormatWritesCapacityAndZeroIndexes) {
    Region r(4096);
    // 4096 bytes less the 12-byte header leave 4084. The largest message is 5 less, 4079: four
    // bytes go to its length word and one must stay free.
    EXPECT_EQ(r.ring.capacity(), 4084u);
    EXPECT_EQ(r.ring.MaxMessageSize(), 4079u);
    EXPECT_EQ(r.ring.LoadRead(), 0u);
    EXPECT_EQ(r.ring.LoadWrite(), 0u);
    // A refused Format must leave the header alone: the same ring is written to next and its
    // capacity is still expected to be 4084.
    EXPECT_FALSE(RingView::Format(r.bytes.data(), kRingMinimumSize - 1));
    // The header words as a peer sees them: capacity, read index, write index.
    const uint8_t msg[3] = {1, 2, 3};
    ASSERT_EQ(r.ring.Write(msg, 3), SendResult::Ok);
    SharedRing header;
    std::memcpy(&header, r.bytes.data(), sizeof header);
    EXPECT_EQ(header.capacity, 4084u);
    EXPECT_EQ(header.readIndex, 0u);
    // Four bytes of length word plus three of body.
    EXPECT_EQ(header.writeIndex, 7u);
}

// Every start offset of a small ring, every length from empty to one past the largest:
// the message wraps at every position, its length word too.
TEST(RingTest, MessagesWrapAtEveryOffset) {
    // Capacity 5 holds only the empty message (5 - 5 = 0); the odd sizes show that nothing relies
    // on a capacity divisible by four.
    for (uint32_t capacity : {5u, 6u, 16u, 17u, 40u}) {
        Region r(capacity + kRingHeaderSize);
        for (uint32_t start = 0; start < capacity; ++start) {
            for (uint32_t n = 0; n <= capacity - 4; ++n) {
                // Empties the ring at the new offset but leaves the bytes of earlier rounds in
                // place, so a stale byte would show up in the comparison below.
                r.SetIndexes(start, start);
                const auto msg = Pattern(n, start);
                const SendResult w = r.ring.Write(msg.data(), n);
                // With capacity 16, 11 bytes fit and 12 do not. The refused write must not move
                // the write index.
                if (n > capacity - 5) {
                    EXPECT_EQ(w, SendResult::NoRoom) << capacity << " " << start << " " << n;
                    EXPECT_EQ(r.ring.LoadWrite(), start);
                    continue;
                }
                ASSERT_EQ(w, SendResult::Ok) << capacity << " " << start << " " << n;
                EXPECT_EQ(r.ring.UsedBytes(), int64_t{n} + 4);
                // One byte more than the message, so the buffer is never empty and the returned
                // length has to come from the message, not from the buffer size.
                std::vector<uint8_t> out(n + 1, 0);
                uint32_t length = 99;
                int64_t pending = -1;
                ASSERT_EQ(r.ring.Read(out.data(), n + 1, &length, pending), ReceiveResult::Ok);
                EXPECT_EQ(length, n);
                out.resize(n);
                EXPECT_EQ(out, msg) << capacity << " " << start << " " << n;
                EXPECT_EQ(pending, -1);
                EXPECT_EQ(r.ring.UsedBytes(), 0);
                EXPECT_TRUE(r.GuardIntact());
            }
        }
    }
}

// The same at every offset for a message written in three pieces and read in place: the
// pieces land as one message, the span gives its bytes (two pieces where it wraps), a zero byte
// is found across the end of the data area, and taking it leaves the ring empty.
TEST(RingTest, GatheredMessagesReadInPlaceAtEveryOffset) {
    for (uint32_t capacity : {9u, 17u, 40u}) {
        Region r(capacity + kRingHeaderSize);
        for (uint32_t start = 0; start < capacity; ++start) {
            // Starts at 3 so that the middle piece, n - 2 bytes, is never empty.
            for (uint32_t n = 3; n <= capacity - 5; ++n) {
                r.SetIndexes(start, start);
                auto msg = Pattern(n, start);
                for (auto& b : msg) b |= 1;  // no zero byte but the one placed below
                // For n of 3 or more this position lies in the middle piece: 1 for n = 3, 2 for n
                // = 4.
                const uint32_t zeroAt = n / 2;
                msg[zeroAt] = 0;
                const RingPiece pieces[3] = {{msg.data(), 1}, {msg.data() + 1, n - 2}, {msg.data() + n - 1, 1}};
                ASSERT_EQ(r.ring.WriteGather(pieces, 3), SendResult::Ok) << capacity << " " << start << " " << n;
                int64_t pending = -1;
                RingSpan span;
                ASSERT_EQ(r.ring.Peek(&span, pending), ReceiveResult::Ok);
                ASSERT_EQ(span.size(), n);
                EXPECT_EQ(span.FindZero(0), zeroAt);
                // With no zero left, FindZero returns the span's size.
                EXPECT_EQ(span.FindZero(zeroAt + 1), n);
                std::vector<uint8_t> out(n);
                // Two copies, so that one of them starts at a non-zero offset inside the span.
                span.CopyOut(0, out.data(), 1);
                span.CopyOut(1, out.data() + 1, n - 1);
                EXPECT_EQ(out, msg) << capacity << " " << start << " " << n;
                EXPECT_EQ(r.ring.UsedBytes(), int64_t{n} + 4) << "peeking takes nothing";
                ASSERT_TRUE(r.ring.Consume(span, pending));
                EXPECT_EQ(r.ring.UsedBytes(), 0);
                EXPECT_TRUE(r.GuardIntact());
            }
            // One byte over the largest message changes nothing.
            r.SetIndexes(start, start);
            const auto big = Pattern(capacity - 4, 9);
            // Neither piece is too large alone, as capacity - 5 is exactly the limit; only their
            // sum of capacity - 4 is refused.
            const RingPiece two[2] = {{big.data(), 1}, {big.data() + 1, capacity - 5}};
            EXPECT_EQ(r.ring.WriteGather(two, 2), SendResult::NoRoom);
            EXPECT_EQ(r.ring.LoadWrite(), start);
        }
    }
}

TEST(RingTest, FreeSpaceIsExactAtEveryFillLevel) {
    // With k bytes used, a message of free - 5 fits and free - 4 does not.
    const uint32_t capacity = 32;
    Region r(capacity + kRingHeaderSize);
    for (uint32_t start = 0; start < capacity; ++start) {
        // The bound leaves room for a second message of at least one byte: at capacity 32, first
        // ends at 22, free is then 6 and fit is 1.
        for (uint32_t first = 0; first + 5 <= capacity - 5; ++first) {
            r.SetIndexes(start, start);
            ASSERT_EQ(r.ring.Write(Pattern(first, 1).data(), first), SendResult::Ok);
            const int64_t free = r.ring.FreeBytes();
            ASSERT_EQ(free, int64_t{capacity} - first - 4);
            const auto fit = static_cast<uint32_t>(free - 5);
            // The oversized write comes first, so the exact fit that follows also proves that the
            // refusal used no space.
            EXPECT_EQ(r.ring.Write(Pattern(fit + 1, 2).data(), fit + 1), SendResult::NoRoom);
            ASSERT_EQ(r.ring.Write(Pattern(fit, 2).data(), fit), SendResult::Ok);
            EXPECT_EQ(r.ring.FreeBytes(), 1);  // one byte always stays free
            int64_t pending = -1;
            std::vector<uint8_t> out(capacity);
            uint32_t len = 0;
            ASSERT_EQ(r.ring.Read(out.data(), capacity, &len, pending), ReceiveResult::Ok);
            EXPECT_EQ(len, first);
            ASSERT_EQ(r.ring.Read(out.data(), capacity, &len, pending), ReceiveResult::Ok);
            EXPECT_EQ(len, fit);
            out.resize(len);
            EXPECT_EQ(out, Pattern(fit, 2));
        }
    }
}

TEST(RingTest, TooSmallBufferKeepsTheMessageAndReportsItsLength) {
    Region r(64 + kRingHeaderSize);
    r.SetIndexes(60, 60);  // length word split over the end of the data area
    const auto msg = Pattern(10, 3);
    ASSERT_EQ(r.ring.Write(msg.data(), 10), SendResult::Ok);
    int64_t pending = -1;
    uint32_t length = 0;
    std::vector<uint8_t> out(10);
    // One byte short: the message stays queued and length reports the 10 bytes needed, so a caller
    // can retry with a larger buffer.
    EXPECT_EQ(r.ring.Read(out.data(), 9, &length, pending), ReceiveResult::BufferTooSmall);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(r.ring.Read(nullptr, 0, &length, pending), ReceiveResult::BufferTooSmall);
    EXPECT_EQ(r.ring.Read(out.data(), 10, &length, pending), ReceiveResult::Ok);  // exactly the size fits
    EXPECT_EQ(out, msg);
}

TEST(RingTest, EmptyMessageReadsAsEmpty) {
    Region r(32);
    ASSERT_EQ(r.ring.Write(nullptr, 0), SendResult::Ok);
    int64_t pending = -1;
    uint32_t length = 99;
    char c;
    // A zero-size buffer is enough for an empty message. Ok with length 0 differs from NoMessage,
    // which the next call gets once the message is gone.
    EXPECT_EQ(r.ring.Read(&c, 0, &length, pending), ReceiveResult::Ok);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(r.ring.Read(&c, 1, &length, pending), ReceiveResult::NoMessage);
}

TEST(RingTest, HalfWrittenMessageIsNotReadUntilComplete) {
    Region r(64 + kRingHeaderSize);
    // Only the length word is there: the reader takes it and waits for the body.
    const uint32_t n = 8;
    std::memcpy(r.bytes.data() + kRingHeaderSize, &n, 4);
    // Moving the write index is what shows bytes to the reader; at 4 it covers the length word
    // alone.
    r.ring.StoreWrite(4);
    int64_t pending = -1;
    uint8_t out[8];
    uint32_t length = 0;
    EXPECT_EQ(r.ring.Read(out, 8, &length, pending), ReceiveResult::NoMessage);
    // The length word is consumed and its value now lives in pending, so the caller must pass the
    // same variable to the next Read. -1 means that no length is held.
    EXPECT_EQ(pending, 8);
    // One body byte is still missing, so the reader has to keep waiting.
    r.ring.StoreWrite(4 + 7);
    EXPECT_EQ(r.ring.Read(out, 8, &length, pending), ReceiveResult::NoMessage);
    r.ring.StoreWrite(4 + 8);
    EXPECT_EQ(r.ring.Read(out, 8, &length, pending), ReceiveResult::Ok);
    EXPECT_EQ(pending, -1);
}

TEST(RingTest, RandomTrafficMatchesAQueue) {
    Region r(97 + kRingHeaderSize);
    // A fixed seed makes every run repeat the same sequence, so a failing step can be reproduced.
    std::mt19937 rng(4);
    std::deque<std::vector<uint8_t>> model;
    // Declared outside the loop because the reader's state has to survive from one Read to the
    // next.
    int64_t pending = -1;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2 == 0) {
            const uint32_t n = rng() % 40;
            const auto msg = Pattern(n, static_cast<uint32_t>(step));
            // Taken before the write, which changes it. A 10-byte message needs 15 free bytes: 4 +
            // 10, and one that stays free.
            const int64_t free = r.ring.FreeBytes();
            const SendResult w = r.ring.Write(msg.data(), n);
            if (free - 1 >= int64_t{n} + 4) {
                ASSERT_EQ(w, SendResult::Ok);
                model.push_back(msg);
            } else {
                ASSERT_EQ(w, SendResult::NoRoom);
            }
        } else {
            // Larger than the longest message, 39 bytes, so BufferTooSmall cannot occur here.
            std::vector<uint8_t> out(64);
            uint32_t length = 0;
            const ReceiveResult rd = r.ring.Read(out.data(), 64, &length, pending);
            if (model.empty()) {
                ASSERT_EQ(rd, ReceiveResult::NoMessage);
            } else {
                ASSERT_EQ(rd, ReceiveResult::Ok);
                out.resize(length);
                ASSERT_EQ(out, model.front());
                model.pop_front();
            }
        }
    }
    EXPECT_TRUE(r.GuardIntact());
}

// The peer can write the header: impossible values break the ring, never the reader.
TEST(RingTest, HostileHeadersMarkTheRingBroken) {
    struct Case {
        const char* what;
        uint32_t read, write;
        uint32_t lengthWord;  // at the read index
    };
    const uint32_t capacity = 64;
    const Case cases[] = {
        {"read index at capacity", capacity, 0, 4},
        {"write index at capacity", 0, capacity, 4},
        {"read index huge", 0xFFFFFFFFu, 8, 4},
        {"write index huge", 0, 0x80000000u, 4},
        {"length word larger than any message", 0, 20, 0xFFFFFFFFu},
        {"length word one above the largest message", 0, 20, capacity - 4},
    };
    for (const auto& c : cases) {
        Region r(capacity + kRingHeaderSize);
        // Written at data offset 0, which is the read index in the rows that test the length word.
        // There, 60 is one above the limit of 59 and must give Broken, not a wait for more bytes.
        std::memcpy(r.bytes.data() + kRingHeaderSize, &c.lengthWord, 4);
        r.SetIndexes(c.read, c.write);
        uint8_t out[capacity];
        uint32_t length = 0;
        int64_t pending = -1;
        EXPECT_EQ(r.ring.Read(out, capacity, &length, pending), ReceiveResult::Broken) << c.what;
        RingSpan span;
        EXPECT_EQ(r.ring.Peek(&span, pending), ReceiveResult::Broken) << c.what;
        // Writers are checked only for bad indexes; a bad length word lies in the data, where the
        // reader meets it.
        if (c.read >= capacity || c.write >= capacity) {
            EXPECT_EQ(r.ring.Write("x", 1), SendResult::Broken) << c.what;
            const RingPiece piece{"x", 1};
            EXPECT_EQ(r.ring.WriteGather(&piece, 1), SendResult::Broken) << c.what;
            EXPECT_EQ(r.ring.UsedBytes(), -1) << c.what;
        }
        EXPECT_TRUE(r.GuardIntact()) << c.what;
    }
}

TEST(RingTest, WriteOfALengthNearFourGigabytesIsRefusedWithoutWrapping) {
    Region r(64 + kRingHeaderSize);
    uint8_t b = 0;
    // In 32 bits, adding the 4-byte length word would wrap these sizes to 3 and 0, which would
    // seem to fit. The source is a single byte, so the refusal has to come before any copying.
    EXPECT_EQ(r.ring.Write(&b, 0xFFFFFFFFu), SendResult::NoRoom);
    EXPECT_EQ(r.ring.Write(&b, 0xFFFFFFFCu), SendResult::NoRoom);
    EXPECT_EQ(r.ring.LoadWrite(), 0u);
}

TEST(RingTest, AttachChecksTheCapacityAgainstTheRealMapping) {
    std::vector<uint8_t> region(4096, 0);
    ASSERT_TRUE(RingView::Format(region.data(), 4096));
    RingView v;
    EXPECT_TRUE(v.Attach(region.data(), 4096));
    // A capacity of 4084 plus the 12-byte header needs all 4096 bytes.
    EXPECT_FALSE(v.Attach(region.data(), 4095));  // header claims more than is mapped
    const uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(region.data(), &huge, 4);
    EXPECT_FALSE(v.Attach(region.data(), 4096));
    // Below the 5 bytes that an empty message needs: its length word and the free byte.
    const uint32_t tiny = 4;
    std::memcpy(region.data(), &tiny, 4);
    EXPECT_FALSE(v.Attach(region.data(), 4096));
    // The view was attached earlier; a failed Attach leaves it detached.
    EXPECT_FALSE(v.attached());
}

TEST(RingTest, InPlaceReplyBecomesOneMessageAtTheStart) {
    Region r(64 + kRingHeaderSize);
    r.SetIndexes(30, 50);  // something else was queued: the reply discards it
    // Sets both indexes to 0 and returns the address just past the header and the length word, so
    // the body is built in place. The ring reads as empty until CommitReply sets the write index,
    // here to 4 + 6 = 10.
    uint8_t* body = r.ring.BeginReply();
    ASSERT_EQ(body, r.bytes.data() + kRingHeaderSize + 4);
    EXPECT_EQ(r.ring.LoadRead(), 0u);
    EXPECT_EQ(r.ring.LoadWrite(), 0u);
    std::memcpy(body, "answer", 6);
    ASSERT_TRUE(r.ring.CommitReply(6));
    EXPECT_EQ(r.ring.LoadWrite(), 10u);
    int64_t pending = -1;
    char out[16];
    uint32_t length = 0;
    ASSERT_EQ(r.ring.Read(out, sizeof out, &length, pending), ReceiveResult::Ok);
    EXPECT_EQ(std::string(out, length), "answer");
    // The largest reply leaves the write index inside the ring.
    r.ring.BeginReply();
    EXPECT_EQ(r.ring.MaxReplySize(), 59u);
    EXPECT_TRUE(r.ring.CommitReply(59));
    // 59 + 4 = 63, the last valid index for capacity 64.
    EXPECT_EQ(r.ring.LoadWrite(), 63u);
    EXPECT_FALSE(r.ring.CommitReply(60));
    // The refused commit leaves the ring empty, although the 59-byte reply had been committed
    // before it.
    EXPECT_EQ(r.ring.UsedBytes(), 0);
    r.ring.Clear();
    EXPECT_EQ(r.ring.Read(out, sizeof out, &length, pending), ReceiveResult::NoMessage);
}

}  // namespace
