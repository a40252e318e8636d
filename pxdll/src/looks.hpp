// A registration's looks before a sleep, as the speed policy gives them: its reader's for an answer or a stream, its writer's for room.
#pragma once

#include <cstdint>

#include "channel/ring.hpp"
#include "platform/speed_policy.hpp"

namespace pxdll {

/// What the process's SpeedPolicy lets the waits of one registration do before they sleep. The
/// waits themselves keep the channel's rule (WaitForDelivery, SendWithFlowControl); these only
/// say whether to look first and learn from how each wait ended. Guarded by the record's lock,
/// except for the looks themselves, which touch nothing of it.
class Looks {
public:
    using Policy = orvek::platform::SpeedPolicy;

    Looks() noexcept
        : m_answer(Policy::process().gate(orvek::platform::speed::kAnswerLook)),
          m_stream(Policy::process().gate(orvek::platform::speed::kStreamLook)),
          m_room(Policy::process().gate(orvek::platform::speed::kRoomLook)) {}

    /// Data were sent: the next wait for a delivery waits for their answer.
    void Sent() noexcept { m_sent = true; }

    /// One wait for a delivery as the policy sees it: an answer's (after a send of data: timed,
    /// and it looks while answers come quickly) or a stream's (it looks only while the stream
    /// outruns its sleeps), or neither.
    struct DeliveryWait {
        enum class Kind : uint8_t { Plain, Answer, Stream };
        Kind kind = Kind::Plain;
        bool look = false;   ///< it looks before it sleeps
        uint64_t start = 0;  ///< when it began (Policy::now), for an answer's or a stream's wait
        uint64_t budget = 0;

        /// The look before the sleep, where the policy gives one: calls `take` (which takes a
        /// count of the "-from" semaphore) until it does or the budget has passed.
        template <class Take>
        [[nodiscard]] bool LookFor(Take&& take) const {
            return look && Policy::process().look(start, budget, [&](uint64_t) { return take(); });
        }
    };

    /// Plans the next wait for a delivery; `milliseconds` is its time-out (a test, 0, never looks).
    DeliveryWait BeginWait(uint32_t milliseconds) noexcept {
        namespace speed = orvek::platform::speed;
        DeliveryWait w;
        const bool answer = m_sent && m_answer.budget() != 0;
        m_sent = false;
        if (answer) {
            w.kind = DeliveryWait::Kind::Answer;
            w.start = Policy::now();
            w.budget = m_answer.budget();
            w.look = milliseconds != 0 && m_answer.wanted() &&
                     Policy::process().may_look(speed::kAnswerLook.parties, w.start);
        } else if (milliseconds != 0 && m_stream.wanted()) {
            w.kind = DeliveryWait::Kind::Stream;
            w.start = Policy::now();
            w.budget = m_stream.budget();
            w.look = Policy::process().may_look(speed::kStreamLook.parties, w.start);
        }
        return w;
    }

    /// A wait that did not find its count at once ended: `looked` when its look took it,
    /// `taken` when it took it (by looking or after its sleep); `ring` is the ring it reads.
    void EndWait(const DeliveryWait& w, bool looked, bool taken, const orvek::channel::RingView& ring) noexcept {
        namespace speed = orvek::platform::speed;
        switch (w.kind) {
        case DeliveryWait::Kind::Answer:
            if (taken) m_answer.ended(Policy::now() - w.start, w.look);
            return;
        case DeliveryWait::Kind::Stream:
            if (looked) {
                m_stream.ended(Policy::now() - w.start, true);
                return;
            }
            if (w.look) m_stream.missed();
            break;
        case DeliveryWait::Kind::Plain: break;
        }
        // A stream that filled kStreamOutranShare of the ring while this reader slept and woke
        // outruns its sleeps: the next waits look for its messages first.
        if (!taken || m_stream.budget() == 0) return;
        const int64_t used = ring.UsedBytes();
        if (used >= 0 && static_cast<uint64_t>(used) >= speed::kStreamOutranShare.of(ring.capacity())) m_stream.open();
    }

    /// A send that found its ring full, as the policy sees it.
    struct RoomWait {
        uint64_t start = 0;  ///< when the send first found it full (Policy::now); 0 untimed
        bool looked = false;
    };

    /// Before the first sleep of a send that found its ring full: looks for `fits()` (room for
    /// the message) where the policy gives a look. True when room came while it looked.
    template <class Fits>
    [[nodiscard]] bool LookForRoom(RoomWait& w, Fits&& fits) noexcept {
        if (m_room.budget() == 0) return false;
        Policy& policy = Policy::process();
        w.start = Policy::now();
        w.looked = m_room.wanted() && policy.may_look(orvek::platform::speed::kRoomLook.parties, w.start);
        if (!w.looked || !policy.look(w.start, m_room.budget(), [&](uint64_t) { return fits(); })) return false;
        m_room.ended(Policy::now() - w.start, true);
        w.start = 0;
        return true;
    }
    /// The send that waited for room (and slept) has written its message.
    void RoomCame(const RoomWait& w) noexcept {
        if (w.start != 0) m_room.ended(Policy::now() - w.start, w.looked);
    }

private:
    orvek::platform::LookGate m_answer, m_stream, m_room;
    bool m_sent = false;  ///< data were sent since the last wait for a delivery
};

}  // namespace pxdll
