// Client requests: packing, flow control, commands with their answers, receiving deliveries, waiting.
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "channel/keys.hpp"
#include "channel/packet.hpp"
#include "client.hpp"
#include "platform/last_error.hpp"
#include "platform/look_before_sleep.hpp"
#include "platform/thread_id.hpp"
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
// The broker's end is read from the mutex its IO thread holds (no descriptor to poll, so the
// wait sleeps in a single receive), else from its process handle.
int WaitObjectOrBroker(const BrokerProcess& broker, const pf::WaitItem& object, uint32_t ms) {
    const pf::WaitItem end = broker.alive.valid() ? pf::WaitItem::unheld(broker.alive) : pf::WaitItem(broker.handle);
    const std::array<pf::WaitItem, 2> items{object, end};
    auto r = pf::wait_any(items, ms);
    if (!r || r->timed_out()) return -1;
    return r->index == 0 ? 0 : 1;
}

// Writes a packet (its pieces) into the "-to" ring, waiting for room while the broker reads.
// holdingMutex: the caller holds the ring's writer mutex (a command) and writes directly;
// otherwise each try takes the mutex for the one message, as every writer of the ring does
// (threads sharing the registration, a forked child writing on its parent's).
// @return 1 written; 0 failed (error set); -1 the broker has gone or the ring is broken
//         (error set; the caller drops the channel once it holds none of its objects).
int SendWithFlowControl(PXClientState& s, const ch::RingPiece* pieces, size_t count, bool holdingMutex) {
    // The clock is read only once the ring is found full: a write that fits costs none.
    std::optional<Clock::time_point> deadline;
    uint64_t roomWaitStart = 0;
    bool roomLooked = false;
    for (;;) {
        const int r = holdingMutex ? s.io->WriteSide().SendGather(pieces, count) : s.io->SendGather(pieces, count);
        if (r == 0) {
            if (roomWaitStart != 0) s.roomLook.ended(pf::look_clock_ns() - roomWaitStart, roomLooked);
            return 1;
        }
        if (r == ch::kChannelBroken) {
            Fail(PX_E_NOT_REGISTERED);
            return -1;
        }
        if (r != ch::kSendNoRoom) return Fail(PX_E_MESSAGE_TOO_BIG);
        if (!deadline) {
            deadline = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
            // The broker gives room back a quarter of the ring (or a turn) at a time, within
            // microseconds while it reads: a sleep and its wake-up cost more, and a publisher
            // that sleeps leaves the broker, and then its readers, idle between bursts.
            if (s.roomLook.budget() != 0) {
                uint64_t length = 0;
                for (size_t i = 0; i < count; ++i) length += pieces[i].length;
                const ch::RingView& ring = s.io->WriteSide().Ring();
                const uint64_t start = pf::look_clock_ns();
                const bool looked = s.roomLook.wanted();
                const bool found =
                    looked && pf::look_for(start, s.roomLook.budget(), [&](uint64_t) { return ring.Fits(length); });
                if (found) {
                    s.roomLook.ended(pf::look_clock_ns() - start, true);
                    continue;
                }
                roomWaitStart = start;
                roomLooked = looked;
            }
        }
        // The room notice is a pulse that can be missed: wake after a short interval too.
        const int w = WaitObjectOrBroker(*s.broker, pf::WaitItem(s.io->WriteSide().Got()), kRoomRetryMs);
        if (w == 1 || !s.broker->Alive()) {
            Fail(PX_E_NOT_REGISTERED);
            return -1;
        }
        if (Clock::now() >= *deadline) return Fail(PX_E_MESSAGE_TOO_BIG);
    }
}

// A request packet as its pieces: the 16-byte header, the key with its zero byte, the data.
// Written into the ring from them, with no buffer in between.
struct RequestPieces {
    ch::PacketHeader header{};
    ch::RingPiece pieces[3]{};
    size_t count = 0;
};

// Lays out header, key and data of a request.
// @return false with PX_E_MESSAGE_TOO_BIG set when the packet can never fit the ring.
bool Pack(PXClientState& s, uint8_t kind, const char* key, const void* data, uint32_t length, RequestPieces& out) {
    const std::string_view k = key != nullptr ? std::string_view(key) : std::string_view();
    const bool withKey = kind != ch::kPacketUnregister;
    const uint64_t size = ch::PacketSize(k, length, withKey);
    // A packet that can never fit the ring fails at once instead of waiting for room.
    if (size > s.io->WriteSide().Ring().MaxMessageSize()) {
        Fail(PX_E_MESSAGE_TOO_BIG);
        return false;
    }
    out.header = ch::MakeLocalHeader(kind, Now());
    out.pieces[0] = {&out.header, ch::kPacketHeaderSize};
    out.count = 1;
    if (withKey) {
        // The key's text and its zero byte: `key` is a zero-terminated text.
        out.pieces[out.count++] = {k.empty() ? "" : key, static_cast<uint32_t>(k.size() + 1)};
        if (length > 0) out.pieces[out.count++] = {data, length};
    }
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
    RequestPieces packet;
    if (!Pack(s, kind, key, data, length, packet)) return 0;
    const int r = SendWithFlowControl(s, packet.pieces, packet.count, false);
    if (r < 0) return Dropped(s);
    if (r > 0 && (kind == ch::kPacketData || kind == ch::kPacketDataOnBehalf)) s.sentSinceWait = true;
    return r;
}

int CommandWithReply(PXClientState& s, uint8_t kind, const void* request, uint32_t requestLength, void* reply,
                     uint32_t replySize, uint32_t* replyLength) {
    RecordLock guard(s);
    if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
    RequestPieces packet;
    if (!Pack(s, kind, ch::kCommandKey, request, requestLength, packet)) return 0;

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
        const int sent = SendWithFlowControl(s, packet.pieces, packet.count, true);
        if (sent == 0) return 0;
        const int w = sent < 0 ? 1 : WaitObjectOrBroker(*s.broker, pf::WaitItem(to.Replied()), kRequestWaitMs);
        if (w != 0) {
            // The broker has gone (or the ring broke), or it does not answer although it lives.
            s.io->ClearReply();
            result = w == 1 ? -2 : -1;
        } else {
            uint32_t length = 0;
            const int r = s.io->ReceiveReply(reply, replySize, &length);
            s.io->ClearReply();
            if (r == 0 || r == ch::kRingBufferTooSmall) {
                if (replyLength != nullptr) *replyLength = length;
                result = r == 0 ? 1 : 2;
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

int ReceiveDelivery(PXClientState& s, char* host, uint32_t hostSize, char* application, uint32_t applicationSize,
                    uint32_t* instance, char* message, uint32_t messageSize, char* subKey, uint32_t subKeySize,
                    uint32_t* value, void* data, uint32_t dataSize, uint32_t* dataLength) {
    RecordLock guard(s);
    if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
    // The delivery is read where it lies in the ring: its parts go straight into the
    // caller's buffers (one copy), and it is taken whatever it turns out to be.
    auto& from = s.io->ReadSide();
    ch::RingSpan span;
    const int r = from.PeekReader(&span);
    if (r == ch::kRingNoMessage) return Fail(PX_E_NO_MESSAGE);
    if (r != 0) return Dropped(s);  // broken ring
    struct Take {
        ch::LocalIODirection& d;
        const ch::RingSpan& span;
        ~Take() { (void)d.ConsumeReader(span); }
    } take{from, span};

    const uint32_t n = span.size();
    if (n < ch::kPacketHeaderSize) return Fail(PX_E_NOT_DATA);
    uint8_t head[ch::kPacketHeaderSize];
    span.CopyOut(0, head, sizeof head);
    const ch::PacketHeader h = ch::ReadHeader(head);
    if (h.mark != ch::kPacketMark) return Fail(PX_E_VERSION);
    s.lastTime = h.time;
    if (h.kind == ch::kPacketFlowControlNotice) return Fail(PX_E_FLOW_CONTROL);
    if (h.kind != ch::kPacketData) return Fail(PX_E_NOT_DATA);
    // The key runs to its zero byte; the subscriber's value and the data follow it.
    const uint32_t zero = span.FindZero(ch::kPacketHeaderSize);
    if (zero >= n || n - zero - 1 < 4) return Fail(PX_E_NOT_DATA);
    const uint32_t keyLength = zero - ch::kPacketHeaderSize;
    char small[256];
    std::string large;
    char* keyText = small;
    if (keyLength >= sizeof small) {
        large.resize(keyLength);
        keyText = large.data();
    }
    span.CopyOut(ch::kPacketHeaderSize, keyText, keyLength);
    uint32_t v = 0;
    span.CopyOut(zero + 1, &v, 4);
    const uint32_t dataOffset = zero + 5;
    const uint32_t length = n - dataOffset;

    // host ":" application ":" instance ":" message ["@" sub-key]
    const std::string_view key(keyText, keyLength);
    const size_t c1 = key.find(':');
    if (c1 == std::string_view::npos) return Fail(PX_E_NOT_DATA);
    const size_t c2 = key.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return Fail(PX_E_NOT_DATA);
    size_t i = c2 + 1;
    uint64_t inst = 0;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
        inst = inst * 10 + static_cast<uint64_t>(key[i] - '0');
        if (inst > UINT32_MAX) inst = UINT32_MAX;
        ++i;
    }
    if (i >= key.size() || key[i] != ':') return Fail(PX_E_NOT_DATA);
    const std::string_view rest = key.substr(i + 1);
    const size_t at = rest.find('@');
    const std::string_view msg = rest.substr(0, at);
    const std::string_view sub = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);

    uint32_t bits = 0;
    if (CopyPart(host, hostSize, key.substr(0, c1))) bits |= PX_TOO_SMALL_HOST;
    if (CopyPart(application, applicationSize, key.substr(c1 + 1, c2 - c1 - 1))) {
        bits |= PX_TOO_SMALL_APPLICATION;
    }
    if (instance != nullptr) *instance = static_cast<uint32_t>(inst);
    if (CopyPart(message, messageSize, msg)) bits |= PX_TOO_SMALL_MESSAGE;
    if (CopyPart(subKey, subKeySize, sub)) bits |= PX_TOO_SMALL_SUBKEY;
    if (value != nullptr) *value = v;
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

int WaitForDelivery(PXClientState& s, uint32_t milliseconds) {
    // The channel and the broker are held for the wait, which runs without the record's lock:
    // a thread sharing the registration may drop or renew it meanwhile.
    std::shared_ptr<ch::LocalIO> io;
    std::shared_ptr<BrokerProcess> broker;
    bool gauge = false, look = false, streamLook = false;
    {
        RecordLock guard(s);
        if (!CheckAliveHeld(s)) return Fail(PX_E_NOT_REGISTERED);
        io = s.io;
        broker = s.broker;
        if (!io->ReadSide().HasPut()) return Fail(PX_E_THREAD_NOTIFY);
        // The wait after a send is timed and may look: it waits for an answer. Another waits
        // for a stream, and looks only while the stream outruns its sleeps.
        gauge = s.look.budget() != 0 && s.sentSinceWait;
        look = gauge && milliseconds != 0 && s.look.wanted();
        streamLook = !gauge && milliseconds != 0 && s.streamLook.wanted();
        s.sentSinceWait = false;
    }
    ch::LocalIODirection& from = io->ReadSide();
    pf::NamedSemaphore& put = from.Put();
    // One count of the "-from" semaphore per delivery, and each successful wait takes one: a
    // count waiting already is taken without sleeping (no system call).
    const auto take = [&](uint64_t) {
        auto w = put.wait(0);
        return w && *w == pf::WaitStatus::Signalled;
    };
    // The registration may have been dropped or renewed by another thread while this one waited.
    const auto stillOurs = [&] {
        RecordLock guard(s);
        return s.io == io;
    };
    const uint64_t started = gauge ? pf::look_clock_ns() : 0;
    const auto found = [&] {
        RecordLock guard(s);
        if (s.io != io) return Fail(PX_E_NOT_REGISTERED);
        if (gauge) s.look.ended(pf::look_clock_ns() - started, look);
        // A stream that filled an eighth of the ring while this reader slept and woke outruns
        // its sleeps: the next waits look for its messages first.
        if (!gauge) {
            const int64_t used = from.Ring().UsedBytes();
            if (used >= 0 && static_cast<uint64_t>(used) >= from.Ring().capacity() / 8) s.streamLook.ended(0, false);
        }
        return 1;
    };
    if (take(0)) {
        if (!stillOurs()) return Fail(PX_E_NOT_REGISTERED);
        return 1;
    }
    if (streamLook) {
        // A miss counts as a gap just beyond the look: three in a row end the looks.
        const bool seen = pf::look_for(pf::look_clock_ns(), s.streamLook.budget(), take);
        RecordLock guard(s);
        if (s.io != io) return Fail(PX_E_NOT_REGISTERED);
        s.streamLook.ended(seen ? 0 : s.streamLook.budget() + 1, true);
        if (seen) return 1;
    }
    // A reader waiting for the answer to what it sent looks for its count for a moment before
    // it sleeps, while answers come that quickly; the broker need not wake it then (it is not
    // armed). A reader that only takes a stream sleeps, its CPU free for the stream's other
    // readers, unless the stream outran its last sleep (above).
    if (look && pf::look_for(started, s.look.budget(), take)) {
        RecordLock guard(s);
        if (s.io != io) return Fail(PX_E_NOT_REGISTERED);
        s.look.ended(pf::look_clock_ns() - started, true);
        return 1;
    }
    const int w = WaitObjectOrBroker(*broker, pf::WaitItem(put), milliseconds);
    if (w == 1 || !broker->Alive()) {
        RecordLock guard(s);
        s.DropIfCurrent(io);
        return Fail(PX_E_NOT_REGISTERED);
    }
    if (w < 0) {
        if (!stillOurs()) return Fail(PX_E_NOT_REGISTERED);
        return Fail(PX_E_NO_MESSAGE);
    }
    return found();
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
    const uint32_t body[2] = {interval, value};
    return SendRequest(s, ch::kPacketSubscribe, key, body, sizeof body);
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
    const uint32_t wanted[2] = {receiveSize != nullptr ? *receiveSize : ch::kOnlyAskSize,
                                sendSize != nullptr ? *sendSize : ch::kOnlyAskSize};
    uint32_t current[2] = {};
    uint32_t length = 0;
    if (CommandWithReply(s, ch::kPacketBufferSizes, wanted, sizeof wanted, current, sizeof current, &length) == 0) {
        return 0;
    }
    if (length != sizeof current) return Fail(PX_E_VERSION);
    if (receiveSize != nullptr) *receiveSize = current[0];
    if (sendSize != nullptr) *sendSize = current[1];
    const bool same = (wanted[0] == ch::kOnlyAskSize || wanted[0] == current[0]) &&
                      (wanted[1] == ch::kOnlyAskSize || wanted[1] == current[1]);
    return same ? 1 : 0;
}

const char* HostNameOf(PXClientState& s, char* buffer, uint32_t size) {
    uint32_t length = 0;
    std::memset(buffer, 0, size);
    if (CommandWithReply(s, ch::kPacketCommand + static_cast<uint8_t>(ch::CommandCode::HOSTNAME), nullptr, 0, buffer,
                         size, &length) == 0) {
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

PXDLL_API int PX_Command(uint8_t code, const void* request, uint32_t requestLength, void* reply, uint32_t replySize,
                         uint32_t* replyLength) {
    PXClientState* s = CurrentClientState();
    if (s == nullptr) return 0;
    // Kinds 0x40 to 0x7F are commands; a larger code would name another packet kind.
    if (code > 0x3F) return pxdll::Fail(PX_E_UNKNOWN);
    const auto kind = static_cast<uint8_t>(orvek::channel::kPacketCommand + code);
    return pxdll::CommandWithReply(*s, kind, request, requestLength, reply, replySize, replyLength);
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
