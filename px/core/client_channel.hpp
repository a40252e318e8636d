// The broker's view of one local client's two-direction channel (its "-to" and "-from" rings).
#pragma once

#include <cstdint>
#include <vector>

#include "channel/ring.hpp"

namespace px {

/// Codes of a client channel's Send (those of the local channel, local_io.hpp).
inline constexpr int kChannelSent = 0;
inline constexpr int kChannelNoRoom = -1;
inline constexpr int kChannelNotifyFailed = -2;  ///< written; only the wake-up failed
inline constexpr int kChannelMutexFailed = -3;   ///< its writer mutex stayed held
inline constexpr int kChannelBroken = -4;        ///< its ring or its reader's queue is broken

/// What the broker needs of a client channel. The program implements it over
/// the shared-memory channel; tests use an in-memory fake. Return codes are
/// those of the channel: 0 done, -1 no room / no message, -2 notification
/// failed (send) or buffer too small (receive), -3 mutex wait failed.
class ClientChannel {
public:
    virtual ~ClientChannel() = default;
    /// Writes one delivery into the "-from" ring and wakes the client.
    virtual int Send(const void* bytes, uint32_t length) = 0;
    /// Writes a short answer into the "-to" ring and sets its "-replied" event.
    virtual int Reply(const void* bytes, uint32_t length) = 0;
    /// Empties the "-to" ring and returns where an in-place reply goes.
    virtual uint8_t* BeginReply() = 0;
    /// Room of an in-place reply: "-to" capacity minus 5 (one byte of the ring stays free).
    [[nodiscard]] virtual uint32_t MaxReplySize() const = 0;
    /// Turns the bytes at BeginReply into one message and wakes the client.
    virtual void CommitReply(uint32_t length) = 0;
    /// Mapping sizes of the "-from" and "-to" directions (capacity + 12).
    virtual void BufferSizes(uint32_t* fromSize, uint32_t* toSize) const = 0;
    /// Bytes waiting in the "-from" ring (deliveries not yet read by the client).
    [[nodiscard]] virtual uint32_t FromBytesWaiting() const = 0;
    /// Bytes waiting in the "-to" ring (requests not yet read by the broker).
    [[nodiscard]] virtual uint32_t ToBytesWaiting() const = 0;

    /// The next whole request in place, left in the "-to" ring until ConsumeRequest: 0, -1
    /// none, -4 broken.
    virtual int PeekRequest(orvek::channel::RingSpan* span) = 0;
    /// Takes the request PeekRequest gave (waking a client that waits for room). False: broken.
    virtual bool ConsumeRequest(const orvek::channel::RingSpan& span) = 0;
    /// Takes the request PeekRequest gave; the client may see its room only at the next
    /// PublishConsumed (the next PeekRequest reads on behind it). False: broken.
    virtual bool ConsumeRequestLater(const orvek::channel::RingSpan& span) { return ConsumeRequest(span); }
    /// Gives the client the room of the requests taken with ConsumeRequestLater.
    virtual void PublishConsumed() {}
    /// Writes one delivery made of pieces and wakes the client; codes as Send. `waitingBefore`
    /// gets the bytes that were waiting in the "-from" ring before it. The default joins the
    /// pieces and calls Send.
    virtual int SendGather(const orvek::channel::RingPiece* pieces, size_t count, uint32_t* waitingBefore) {
        *waitingBefore = FromBytesWaiting();
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < count; ++i) {
            const auto* b = static_cast<const uint8_t*>(pieces[i].bytes);
            if (pieces[i].length > 0) joined.insert(joined.end(), b, b + pieces[i].length);
        }
        return Send(joined.data(), static_cast<uint32_t>(joined.size()));
    }
};

}  // namespace px
