// Client requests: packing, flow control, commands with their answers, receiving deliveries, waiting.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "channel/keys.hpp"
#include "channel/packet.hpp"
#include "client.hpp"
#include "platform/last_error.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_message.hpp"
#include "platform/wait.hpp"
#include "pxdll/PXdll.h"

namespace ch = orvek::channel;
namespace pf = orvek::platform;

namespace pxdll {
namespace {

using Clock = std::chrono::steady_clock;

// The broker has gone (or the ring it shares with us is broken): drop the channel.
int Dropped(PXClientState& s) {
    s.Drop();
    return Fail(PX_E_NOT_REGISTERED);
}

// Waits for one of the object or the broker's end. 0 object, 1 broker ended, -1 time-out or failure.
// The object alone is waited on, so the wait sleeps on the object's own word (no descriptor: the
// quickest wake-up); between slices of kBrokerLookMs the broker's process is asked whether it
// lives, so its end is seen within one slice.
int WaitObjectOrBroker(const BrokerProcess& broker, const pf::WaitItem& object, uint32_t ms) {
    const auto start = Clock::now();
    for (;;) {
        uint32_t slice = kBrokerLookMs;
        bool last = false;
        if (ms != pf::kInfinite) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            const uint32_t left = spent >= static_cast<int64_t>(ms) ? 0 : ms - static_cast<uint32_t>(spent);
            last = left <= slice;
            slice = std::min(slice, left);
        }
        auto r = pf::wait_one(object, slice);
        if (!r) return -1;
        if (*r != pf::WaitStatus::Timeout) return 0;
        if (!broker.Alive()) return 1;
        if (last) return -1;
    }
}

// Writes a packet (its pieces) into the "-to" ring, waiting for room while the broker reads.
// holdingMutex: the caller holds the ring's writer mutex (a command) and writes directly;
// otherwise each try takes the mutex for the one message, as every writer of the ring does
// (threads sharing the registration, a forked child writing on its parent's).
// @return 1 written; 0 failed (error set); -1 the broker has gone or the ring is broken
//         (error set; the caller drops the channel once it holds none of its objects).
int SendWithFlowControl(PXClientState& s, const ch::RingPiece* pieces, size_t count, bool holdingMutex) {
    // The channel's rule: write; while the ring is full, wait until the broker reads from it (its
    // "-got" pulse, which can be missed: so also every kRoomRetryMs) or ends, and write again. A
    // broker that lives but reads nothing fails the send after kRequestWaitMs.
    const auto write = [&] {
        return holdingMutex ? s.io->WriteSide().SendGather(pieces, count) : s.io->SendGather(pieces, count);
    };
    // The clock is read only once the ring is found full: a write that fits costs none.
    std::optional<Clock::time_point> deadline;
    for (;;) {
        const ch::SendResult r = write();
        if (r == ch::SendResult::Ok) {
            if (deadline) s.looks.RoomCame();  // the pacing learns how long the room took
            return 1;
        }
        if (r == ch::SendResult::Broken) {
            Fail(PX_E_NOT_REGISTERED);
            return -1;
        }
        if (r != ch::SendResult::NoRoom) return Fail(PX_E_MESSAGE_TOO_BIG);
        if (!deadline) {
            deadline = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
            uint64_t length = 0;
            for (size_t i = 0; i < count; ++i) length += pieces[i].length;
            const ch::RingView& ring = s.io->WriteSide().Ring();
            // The pacing's look for room, before the first sleep.
            if (s.looks.LookForRoom([&] { return ring.Fits(length); })) continue;
        }
        const int w = WaitObjectOrBroker(*s.broker, pf::WaitItem(s.io->WriteSide().Got()), kRoomRetryMs);
        if (w == 1 || !s.broker->Alive()) {
            Fail(PX_E_NOT_REGISTERED);
            return -1;
        }
        if (Clock::now() >= *deadline) return Fail(PX_E_MESSAGE_TOO_BIG);
    }
}

// A request packet as its pieces (the 16-byte header, the key with its zero byte, the data),
// written into the ring from them with no buffer in between. The pieces point at the header
// beside them: a packet is made where it stays, never copied.
struct RequestPacket {
    RequestPacket(uint8_t kind, const char* key, const void* data, uint32_t length)
        : header(ch::MakeLocalHeader(kind, 0.0)),
          pieces(ch::RequestPieces(header, key != nullptr ? std::string_view(key) : std::string_view(), data, length)) {
    }
    RequestPacket(const RequestPacket&) = delete;
    RequestPacket& operator=(const RequestPacket&) = delete;

    ch::PacketHeader header;
    ch::PacketPieces pieces;
};

// Stamps a request with the time, once it is known to fit the ring.
// @return false with PX_E_MESSAGE_TOO_BIG set when the packet can never fit the ring.
bool Pack(PXClientState& s, RequestPacket& packet) {
    // A packet that can never fit the ring fails at once instead of waiting for room.
    if (packet.pieces.size() > s.io->WriteSide().Ring().MaxMessageSize()) {
        Fail(PX_E_MESSAGE_TOO_BIG);
        return false;
    }
    packet.header.time = Now();
    return true;
}

// Copies a text part into a caller's buffer with at most size - 1 characters.
// @return true when it was cut. A null buffer or size 0 skips the part.
bool CopyPart(char* out, uint32_t size, std::string_view part) {
    if (out == nullptr || size == 0) return false;
    const size_t n = part.size() < size - 1 ? part.size() : size - 1;
    if (n > 0) std::memcpy(out, part.data(), n);
    out[n] = '\0';
    return n < part.size();
}

}  // namespace

int SendRequest(PXClientState& s, uint8_t kind, const char* key, const void* data, uint32_t length) {
    RecordLock guard(s);
    return SendRequestHeld(s, kind, key, data, length);
}

int SendRequestHeld(PXClientState& s, uint8_t kind, const char* key, const void* data, uint32_t length) {
    if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
    RequestPacket packet(kind, key, data, length);
    if (!Pack(s, packet)) return 0;
    const int r = SendWithFlowControl(s, packet.pieces.piece, packet.pieces.count, false);
    if (r < 0) return Dropped(s);
    if (r > 0 && (kind == ch::kPacketData || kind == ch::kPacketDataOnBehalf)) s.looks.Sent();
    return r;
}

int CommandWithReply(PXClientState& s, uint8_t kind, const void* request, uint32_t requestLength, void* reply,
                     uint32_t replySize, uint32_t* replyLength) {
    RecordLock guard(s);
    if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
    RequestPacket packet(kind, ch::kCommandKey, request, requestLength);
    if (!Pack(s, packet)) return 0;

    // The answer is written at the start of the "-to" ring, discarding what is queued
    // there: hold the ring's writer mutex until it is read, so no other thread's
    // request is lost meanwhile.
    auto& to = s.io->WriteSide();
    auto locked = to.Mutex().lock(kRequestWaitMs);
    if (!locked || *locked == pf::WaitStatus::Timeout) return Fail(PX_E_MESSAGE_TOO_BIG);
    struct Unlock {
        ch::LocalIODirection& d;
        ~Unlock() { (void)d.Mutex().unlock(); }
    };
    (void)to.Replied().wait(0);  // a stale answer signal must not end our wait

    int result = 0;
    {
        Unlock unlock{to};
        const int sent = SendWithFlowControl(s, packet.pieces.piece, packet.pieces.count, true);
        if (sent == 0) return 0;
        const int w = sent < 0 ? 1 : WaitObjectOrBroker(*s.broker, pf::WaitItem(to.Replied()), kRequestWaitMs);
        if (w != 0) {
            // The broker has gone (or the ring broke), or it does not answer although it lives.
            s.io->ClearReply();
            result = w == 1 ? -2 : -1;
        } else {
            uint32_t length = 0;
            const ch::ReceiveResult r = s.io->ReceiveReply(reply, replySize, &length);
            s.io->ClearReply();
            if (r == ch::ReceiveResult::Ok || r == ch::ReceiveResult::BufferTooSmall) {
                if (replyLength != nullptr) *replyLength = length;
                result = r == ch::ReceiveResult::Ok ? 1 : 2;
            } else {
                result = -1;  // woken by the broker closing the channel
            }
        }
    }
    if (result == 1) return 1;
    if (result == 2) return Fail(PX_E_TOO_SMALL);
    if (result == -2 || !s.broker->Alive()) return Dropped(s);
    return Fail(PX_E_NOT_REGISTERED);
}

namespace {

// Reads one delivery into the caller's buffers (ReceiveDelivery, with the record's lock held).
int TakeDelivery(PXClientState& s, char* host, uint32_t hostSize, char* application, uint32_t applicationSize,
                 uint32_t* instance, char* message, uint32_t messageSize, char* subKey, uint32_t subKeySize,
                 uint32_t* value, void* data, uint32_t dataSize, uint32_t* dataLength) {
    if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
    // The delivery is read where it lies in the ring: its parts go straight into the
    // caller's buffers (one copy), and it is taken whatever it turns out to be.
    auto& from = s.io->ReadSide();
    ch::RingSpan span;
    const ch::ReceiveResult r = from.PeekReader(&span);
    if (r == ch::ReceiveResult::NoMessage) return Fail(PX_E_NO_MESSAGE);
    if (r != ch::ReceiveResult::Ok) return Dropped(s);  // broken ring
    struct Take {
        ch::LocalIODirection& d;
        const ch::RingSpan& span;
        ~Take() { (void)d.ConsumeReader(span); }
    } take{from, span};

    const auto delivery = ch::ParseDelivery(span);
    if (!delivery) {
        if (delivery.error() == ch::PacketError::TooShort) return Fail(PX_E_NOT_DATA);
        if (delivery.error() == ch::PacketError::BadMark) return Fail(PX_E_VERSION);
        s.lastTime = ch::ReadHeader(span).time;  // a packet with its mark stamps the time, whatever it is
        return Fail(PX_E_NOT_DATA);
    }
    s.lastTime = delivery->header.time;
    if (delivery->header.kind == ch::kPacketFlowControlNotice) return Fail(PX_E_FLOW_CONTROL);
    if (delivery->header.kind != ch::kPacketData) return Fail(PX_E_NOT_DATA);
    // The key is copied out of the ring (it may wrap) and split there; the body goes
    // straight from the ring into the caller's buffer.
    const uint32_t keyLength = delivery->keyLength;
    char small[256];
    std::string large;
    char* keyText = small;
    if (keyLength >= sizeof small) {
        large.resize(keyLength);
        keyText = large.data();
    }
    span.CopyOut(ch::kPacketHeaderSize, keyText, keyLength);
    const auto key = ch::SplitDeliveryKey(std::string_view(keyText, keyLength));
    if (!key) return Fail(PX_E_NOT_DATA);
    const uint32_t dataOffset = delivery->dataOffset;
    const uint32_t length = delivery->dataLength;

    uint32_t bits = 0;
    if (CopyPart(host, hostSize, key->host)) bits |= PX_TOO_SMALL_HOST;
    if (CopyPart(application, applicationSize, key->application)) bits |= PX_TOO_SMALL_APPLICATION;
    if (instance != nullptr) *instance = key->instance;
    if (CopyPart(message, messageSize, key->message)) bits |= PX_TOO_SMALL_MESSAGE;
    if (CopyPart(subKey, subKeySize, key->subKey)) bits |= PX_TOO_SMALL_SUBKEY;
    if (value != nullptr) *value = delivery->value;
    if (dataLength != nullptr) *dataLength = length;
    // Data that exactly fill the buffer are complete; only data that did not fit are reported.
    if (length > 0) {
        if (data == nullptr) {
            bits |= PX_TOO_SMALL_DATA;
        } else if (length <= dataSize) {
            span.CopyOut(dataOffset, data, length);
        } else {
            span.CopyOut(dataOffset, data, dataSize);
            bits |= PX_TOO_SMALL_DATA;
        }
    }
    if (bits != 0) return Fail(PX_E_TOO_SMALL + bits);
    return 1;
}

// A registration told of its deliveries by thread message: a notification that its thread's
// queue had no room for is lost while the delivery waits in the ring (the broker keeps it there).
// When a read leaves deliveries in the ring and no notification is queued for them, the reader
// is told again, now that its queue has room. (A registration read on another thread than its
// notify thread cannot see that thread's queue, and is left as the broker told it.)
void RetellWaiting(PXClientState& s) {
    if (!s.Registered()) return;
    const ch::LocalIODirection& from = s.io->ReadSide();
    const uint32_t thread = from.NotifyThread();
    if (thread == 0 || thread != pf::current_thread_id() || from.Ring().UsedBytes() <= 0) return;
    if (pf::message_queued(from.NotifyMessage())) return;
    (void)pf::post_thread_message(thread, from.NotifyMessage(), 0, 0);
}

}  // namespace

int ReceiveDelivery(PXClientState& s, char* host, uint32_t hostSize, char* application, uint32_t applicationSize,
                    uint32_t* instance, char* message, uint32_t messageSize, char* subKey, uint32_t subKeySize,
                    uint32_t* value, void* data, uint32_t dataSize, uint32_t* dataLength) {
    RecordLock guard(s);
    const int r = TakeDelivery(s, host, hostSize, application, applicationSize, instance, message, messageSize, subKey,
                               subKeySize, value, data, dataSize, dataLength);
    const uint32_t error = pf::last_error();
    RetellWaiting(s);
    pf::set_last_error(error);
    return r;
}

int WaitForDelivery(PXClientState& s, uint32_t milliseconds) {
    // The channel's rule: each delivery the broker writes raises the "-from" semaphore by one, and
    // each wait that returns 1 takes one count: a count waiting already at once (no system call),
    // else after a sleep on the semaphore and the broker's end of at most `milliseconds`. The wait
    // holds the channel and the broker itself and sleeps without the record's lock: a thread that
    // shares the registration may drop or renew it meanwhile, and the wait then ends as not
    // registered.
    std::shared_ptr<ch::LocalIO> io;
    std::shared_ptr<BrokerProcess> broker;
    Looks::DeliveryWait look;  // the pacing's look before the sleep, where it pays
    {
        RecordLock guard(s);
        if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
        if (!s.io->ReadSide().HasPut()) return Fail(PX_E_THREAD_NOTIFY);
        io = s.io;
        broker = s.broker;
        look = s.looks.BeginWait(milliseconds);
    }
    pf::NamedSemaphore& put = io->ReadSide().Put();
    const auto take = [&] {
        auto w = put.wait(0);
        return w && *w == pf::WaitStatus::Signalled;
    };
    if (take()) {
        RecordLock guard(s);
        return s.io == io ? 1 : Fail(PX_E_NOT_REGISTERED);
    }
    const bool looked = look.LookFor(take);
    const int w = looked ? 0 : WaitObjectOrBroker(*broker, pf::WaitItem(put), milliseconds);
    RecordLock guard(s);
    if (w == 1 || (!looked && !broker->Alive())) {
        s.DropIfCurrent(io);
        return Fail(PX_E_NOT_REGISTERED);
    }
    if (s.io != io) return Fail(PX_E_NOT_REGISTERED);
    s.looks.EndWait(look, looked, w == 0, io->ReadSide().Ring());
    return w == 0 ? 1 : Fail(PX_E_NO_MESSAGE);
}

int Publish(PXClientState& s, const char* message, const char* subKey, const void* layout, uint32_t layoutLength) {
    if (message == nullptr || message[0] == '\0') return Fail(PX_E_RESERVED_CHARS);
    char key[ch::kKeyBufferSize];
    if (PX_CombineKeys(key, sizeof key, "", "", 0, message, subKey) == 0) return 0;
    return SendRequest(s, ch::kPacketPublish, key, layout, layout != nullptr ? layoutLength : 0);
}

int Unpublish(PXClientState& s, const char* message, const char* subKey) {
    if (message == nullptr || message[0] == '\0') return Fail(PX_E_RESERVED_CHARS);
    char key[ch::kKeyBufferSize];
    if (PX_CombineKeys(key, sizeof key, "", "", 0, message, subKey) == 0) return 0;
    return SendRequest(s, ch::kPacketUnpublish, key, nullptr, 0);
}

int SendData(PXClientState& s, const char* message, const char* subKey, const void* data, uint32_t length) {
    if (message == nullptr || message[0] == '\0') return Fail(PX_E_RESERVED_CHARS);
    if (subKey == nullptr) subKey = "";
    RecordLock guard(s);
    if (s.sentKey.empty() || s.sentMessage != message || s.sentSubKey != subKey) {
        char key[ch::kKeyBufferSize];
        if (PX_CombineKeys(key, sizeof key, "", "", 0, message, subKey) == 0) return 0;
        s.sentMessage = message;
        s.sentSubKey = subKey;
        s.sentKey = key;
    }
    return SendRequestHeld(s, ch::kPacketData, s.sentKey.c_str(), data, data != nullptr ? length : 0);
}

int SendFake(PXClientState& s, const char* key, const void* data, uint32_t length) {
    return SendRequest(s, ch::kPacketDataOnBehalf, key != nullptr ? key : "", data, data != nullptr ? length : 0);
}

int Subscribe(PXClientState& s, const char* host, const char* application, uint32_t instance, const char* message,
              const char* subKey, uint32_t value, uint32_t interval) {
    char key[ch::kKeyBufferSize];
    if (PX_CombineWildCardKeys(key, sizeof key, host, application, instance, message, subKey) == 0) {
        return 0;
    }
    const ch::SubscribeBody body{interval, value};
    return SendRequest(s, ch::kPacketSubscribe, key, &body, sizeof body);
}

int Unsubscribe(PXClientState& s, const char* host, const char* application, uint32_t instance, const char* message,
                const char* subKey) {
    char key[ch::kKeyBufferSize];
    if (PX_CombineWildCardKeys(key, sizeof key, host, application, instance, message, subKey) == 0) {
        return 0;
    }
    return SendRequest(s, ch::kPacketUnsubscribe, key, nullptr, 0);
}

int MessageHandleOf(PXClientState& s, void** handle) {
    if (handle != nullptr) *handle = nullptr;
    if (!CheckAlive(s)) return Fail(PX_E_NOT_REGISTERED);
    auto& from = s.io->ReadSide();
    if (!from.HasPut()) return Fail(PX_E_THREAD_NOTIFY);
    if (handle != nullptr) *handle = &from.Put();
    return 1;
}

int IOBufferSizeOf(PXClientState& s, uint32_t* receiveSize, uint32_t* sendSize) {
    const ch::BufferSizesBody wanted{receiveSize != nullptr ? *receiveSize : ch::kOnlyAskSize,
                                     sendSize != nullptr ? *sendSize : ch::kOnlyAskSize};
    uint8_t reply[sizeof(ch::BufferSizesBody)] = {};
    uint32_t length = 0;
    if (CommandWithReply(s, ch::kPacketBufferSizes, &wanted, sizeof wanted, reply, sizeof reply, &length) == 0) {
        return 0;
    }
    const auto current = ch::DecodeBufferSizesBody(reply, length);
    if (!current) return Fail(PX_E_VERSION);
    if (receiveSize != nullptr) *receiveSize = current->fromSize;
    if (sendSize != nullptr) *sendSize = current->toSize;
    const bool same = (wanted.fromSize == ch::kOnlyAskSize || wanted.fromSize == current->fromSize) &&
                      (wanted.toSize == ch::kOnlyAskSize || wanted.toSize == current->toSize);
    return same ? 1 : 0;
}

const char* HostNameOf(PXClientState& s, char* buffer, uint32_t size) {
    uint32_t length = 0;
    std::memset(buffer, 0, size);
    if (CommandWithReply(s, ch::CommandKind(ch::CommandCode::HOSTNAME), nullptr, 0, buffer, size, &length) == 0) {
        return nullptr;
    }
    // The reply is the name with its zero byte; a reply without one is cut at the last byte.
    buffer[length < size ? length : size - 1] = '\0';
    return buffer;
}

}  // namespace pxdll

// --- Exported request functions ----------------------------------------------------------------

using pxdll::CurrentClientState;

extern "C" {

PXDLL_API int PX_PublishMessage(const char* message, const char* subKey, const void* layout, uint32_t layoutLength) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::Publish(*s, message, subKey, layout, layoutLength) : 0;
}

PXDLL_API int PX_UnpublishMessage(const char* message, const char* subKey) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::Unpublish(*s, message, subKey) : 0;
}

PXDLL_API int PX_SendMessage(const char* message, const char* subKey, const void* data, uint32_t length) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::SendData(*s, message, subKey, data, length) : 0;
}

PXDLL_API int PX_SendFakeMessage(const char* key, const void* data, uint32_t length) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::SendFake(*s, key, data, length) : 0;
}

PXDLL_API int PX_SubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                                  const char* subKey, uint32_t value, uint32_t interval) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::Subscribe(*s, host, application, instance, message, subKey, value, interval) : 0;
}

PXDLL_API int PX_UnsubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                                    const char* subKey) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::Unsubscribe(*s, host, application, instance, message, subKey) : 0;
}

PXDLL_API int PX_WaitForMessage(uint32_t milliseconds) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::WaitForDelivery(*s, milliseconds) : 0;
}

PXDLL_API int PX_MessageHandle(PXHANDLE* handle) {
    if (handle != nullptr) *handle = nullptr;
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::MessageHandleOf(*s, handle) : 0;
}

PXDLL_API int PX_ReceiveMessage(char* host, uint32_t hostSize, char* application, uint32_t applicationSize,
                                uint32_t* instance, char* message, uint32_t messageSize, char* subKey,
                                uint32_t subKeySize, uint32_t* value, void* data, uint32_t dataSize,
                                uint32_t* dataLength) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::ReceiveDelivery(*s, host, hostSize, application, applicationSize, instance, message,
                                                 messageSize, subKey, subKeySize, value, data, dataSize, dataLength)
                        : 0;
}

PXDLL_API double PX_TimeOfLastMessage(void) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? s->lastTime : 0.0;
}

// The public command codes are the broker's command table, name for name and code for code.
#define PXDLL_SAME_COMMAND(name, code) \
    static_assert(PX_CMD_##name == (code), "PX_CMD_" #name " differs from the broker's command table");
ORVEK_BROKER_COMMANDS(PXDLL_SAME_COMMAND)
#undef PXDLL_SAME_COMMAND

PXDLL_API int PX_Command(uint8_t code, const void* request, uint32_t requestLength, void* reply, uint32_t replySize,
                         uint32_t* replyLength) {
    PXClientState* s = CurrentClientState();
    if (s == nullptr) return 0;
    // Kinds 0x40 to 0x7F are commands; a larger code would name another packet kind.
    if (code > orvek::channel::kMaxCommandCode) return pxdll::Fail(PX_E_UNKNOWN);
    return pxdll::CommandWithReply(*s, orvek::channel::CommandKind(code), request, requestLength, reply, replySize,
                                   replyLength);
}

PXDLL_API int PX_GetClientList(char* buffer, uint32_t size) {
    return PX_Command(PX_CMD_GET_CLIENT_LIST, nullptr, 0, buffer, size, nullptr);
}

PXDLL_API int PX_GetMessageList(char* buffer, uint32_t size) {
    return PX_Command(PX_CMD_GET_PUBLICATION_LIST, nullptr, 0, buffer, size, nullptr);
}

PXDLL_API const char* PX_HostName(void) {
    static char buffer[128];
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::HostNameOf(*s, buffer, sizeof buffer) : nullptr;
}

PXDLL_API int PX_IOBufferSize(uint32_t* receiveSize, uint32_t* sendSize) {
    PXClientState* s = CurrentClientState();
    return s != nullptr ? pxdll::IOBufferSizeOf(*s, receiveSize, sendSize) : 0;
}

}  // extern "C"
