// The broker's view of one local client's two-direction channel (its "-to" and "-from" rings).
#pragma once

#include <cstdint>
#include <vector>

#include "channel/ring.hpp"

namespace px {

/// What the broker needs of a client channel. The program implements it over
/// the shared-memory channel; tests use an in-memory fake. Results are the channel's
/// (ring.hpp): a send's and a look's are of their own types.
class ClientChannel {
public:
    virtual ~ClientChannel() = default;
    /// Writes one delivery into the "-from" ring and wakes the client.
    virtual orvek::channel::SendResult Send(const void* bytes, uint32_t length) = 0;
    /// Writes a short answer into the "-to" ring and sets its "-replied" event.
    virtual orvek::channel::SendResult Reply(const void* bytes, uint32_t length) = 0;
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

    /// The next whole request in place, left in the "-to" ring until ConsumeRequest: Ok,
    /// NoMessage, Broken.
    virtual orvek::channel::ReceiveResult PeekRequest(orvek::channel::RingSpan* span) = 0;
    /// Takes the request PeekRequest gave (waking a client that waits for room). False: broken.
    virtual bool ConsumeRequest(const orvek::channel::RingSpan& span) = 0;
    /// Takes the request PeekRequest gave; the client may see its room only at the next
    /// PublishConsumed (the next PeekRequest reads on behind it). False: broken.
    virtual bool ConsumeRequestLater(const orvek::channel::RingSpan& span) { return ConsumeRequest(span); }
    /// Gives the client the room of the requests taken with ConsumeRequestLater.
    virtual void PublishConsumed() {}
    /// Writes one delivery made of pieces and wakes the client; results as Send. `waitingBefore`
    /// gets the bytes that were waiting in the "-from" ring before it. The default joins the
    /// pieces and calls Send.
    virtual orvek::channel::SendResult SendGather(const orvek::channel::RingPiece* pieces, size_t count,
                                                  uint32_t* waitingBefore) {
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
