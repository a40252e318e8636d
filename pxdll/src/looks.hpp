// A registration's looks before a sleep, as the road's pacing gives them: its reader's for an answer or a stream, its writer's for room.
#pragma once

#include <cstdint>

#include "channel/pacing.hpp"
#include "channel/ring.hpp"

namespace pxdll {

namespace pace {
namespace speed = orvek::platform::speed;
// The client's budgets for the road's pacing (channel::Pacing decides where they apply; the
// figures are in bench/results.md).
/// A client's wait for the answer to what it sent: the broker and the partner answer while it
/// looks. Longer than a round trip to a partner that sleeps (50-70 us; 20-30 us to one that
/// looks): a shorter look missed those, three misses ended the looks of both partners, and the
/// pair stayed in the slow state for good. On eight CPUs beside busy programs the round trip was
/// twice as long without it.
inline constexpr speed::Look kAnswerLook{100000, 3};
/// A reader whose stream outran its sleep, before each sleep: the publisher and the broker write
/// while it looks. Looks of 30 us to 1 ms gained nothing at 64 B with one reader, and eight
/// readers looking that long took the CPUs the broker needed.
inline constexpr speed::Look kStreamLook{5000, 3};
/// A send that found its ring full, for room: the broker gives it back within microseconds
/// while it reads (its read index once a share of the ring, or its turn's end); a 4 KiB
/// publisher that slept at each full default ring (seven messages) left the broker and its
/// readers idle between bursts.
inline constexpr speed::Look kRoomLook{50000, 2};
/// A reader woken with this share of its ring waiting has a stream that outran its sleep: its
/// next waits look (kStreamLook). A 4 KiB stream does so at once on a default ring (seven of
/// them); a paced 64-byte stream, whose wakes find a message or two, never does, so its readers
/// keep their CPUs (with every reader looking, 8 paced readers lost messages at 200,000/s).
inline constexpr speed::RingShare kStreamOutranShare{1, 8};
}  // namespace pace

/// The waits of one registration as the road's pacing sees them. The waits themselves keep the
/// channel's rule (WaitForDelivery, SendWithFlowControl); these say at the pacing's points
/// whether to look first, and tell it how each wait ended. Guarded by the record's lock, except
/// for the looks themselves, which touch nothing of it.
class Looks {
public:
    using Pacing = orvek::channel::Pacing;

    Looks() noexcept
        : m_answer(Pacing::process().MakeWait(pace::kAnswerLook)),
          m_stream(Pacing::process().MakeWait(pace::kStreamLook)),
          m_room(Pacing::process().MakeWait(pace::kRoomLook)) {}

    /// Data were sent: the next wait for a delivery waits for their answer.
    void Sent() noexcept { m_sent = true; }

    /// One wait for a delivery as the pacing sees it: an answer's (after a send of data: timed,
    /// and it looks while answers come quickly) or a stream's (it looks only while the stream
    /// outruns its sleeps), or neither. Its own copy of the kind's wait, so the look runs
    /// without the record's lock.
    struct DeliveryWait {
        enum class Kind : uint8_t { Plain, Answer, Stream };
        Kind kind = Kind::Plain;
        Pacing::Wait wait;

        /// Before the sleep: the look, where the pacing gives one; calls `take` (which takes a
        /// count of the "-from" semaphore) until it does or the look's budget has passed.
        template <class Take>
        [[nodiscard]] bool LookFor(Take&& take) {
            return kind != Kind::Plain && Pacing::process().BeforeSleep(wait, [&] { return take(); });
        }
    };

    /// Plans the next wait for a delivery; `milliseconds` is its time-out (a test, 0, never looks).
    DeliveryWait BeginWait(uint32_t milliseconds) noexcept {
        DeliveryWait w;
        const bool answer = m_sent && m_answer.timed();
        m_sent = false;
        if (milliseconds == 0) return w;
        if (answer) {
            w.kind = DeliveryWait::Kind::Answer;
            w.wait = m_answer;
        } else if (m_stream.looks()) {
            w.kind = DeliveryWait::Kind::Stream;
            w.wait = m_stream;
        }
        return w;
    }

    /// A wait that did not find its count at once ended: `looked` when its look took it,
    /// `taken` when it took it (by looking or after its sleep); `ring` is the ring it reads.
    void EndWait(DeliveryWait& w, bool looked, bool taken, const orvek::channel::RingView& ring) noexcept {
        Pacing& pacing = Pacing::process();
        if (!looked) pacing.AfterSleep(w.wait, taken);
        if (w.kind == DeliveryWait::Kind::Answer) m_answer = w.wait;
        if (w.kind == DeliveryWait::Kind::Stream) m_stream = w.wait;
        if (looked || w.kind == DeliveryWait::Kind::Answer || !taken) return;
        // A stream that filled kStreamOutranShare of the ring while this reader slept and woke
        // outruns its sleeps: the next waits look for its messages first.
        const int64_t used = ring.UsedBytes();
        if (used >= 0 && static_cast<uint64_t>(used) >= pace::kStreamOutranShare.of(ring.capacity()))
            pacing.Outran(m_stream);
    }

    /// Before the first sleep of a send that found its ring full: looks for `fits()` (room for
    /// the message) where the pacing gives a look. True when room came while it looked.
    template <class Fits>
    [[nodiscard]] bool LookForRoom(Fits&& fits) noexcept {
        return Pacing::process().BeforeSleep(m_room, [&] { return fits(); });
    }
    /// The send that waited for room (and slept) has written its message.
    void RoomCame() noexcept { Pacing::process().AfterSleep(m_room, true); }

private:
    Pacing::Wait m_answer, m_stream, m_room;
    bool m_sent = false;  ///< data were sent since the last wait for a delivery
};

}  // namespace pxdll
