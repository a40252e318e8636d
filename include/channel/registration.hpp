// The three records of the registration exchange on "PX-Register": request, reply, answer.
//
// A client writes a 160-byte request, the broker answers with a 152-byte reply, and
// the client closes the exchange with a 4-byte answer: its thread's token in the
// broker's eyes, or an error word. Text fields are fixed arrays: a reader never
// trusts their terminator (FieldText forces one at the last byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "channel/object_names.hpp"
#include "channel/packet.hpp"

namespace orvek::channel {

/// Mapping size of the register channel.
inline constexpr uint32_t kRegisterChannelSize = 4096;
/// A requested ring size of 0 means this mapping size.
inline constexpr uint32_t kDefaultChannelSize = 32768;
/// Smallest ring size a client may ask for (0 excepted).
inline constexpr uint32_t kMinimumChannelSize = 4096;
/// Largest ring size the broker grants; larger requests are refused.
inline constexpr uint32_t kMaximumChannelSize = 16u * 1024u * 1024u;
/// The client's wait for the reply, and the broker's wait for the answer.
inline constexpr uint32_t kReplyWaitMs = 9999;
inline constexpr uint32_t kAnswerWaitMs = 1000;

struct RegisterRequest {
    uint32_t notifyThread;   ///< thread to post the notify message to; 0 = none, use the "-from" semaphore
    uint32_t notifyMessage;  ///< the notify message id ("PXdataMsg" unless the client chose another)
    char application[128];   ///< application name, zero-terminated
    uint32_t fromSize;       ///< "-from" mapping size (the client's receive side); 0 = 32768
    uint32_t toSize;         ///< "-to" mapping size (the client's send side); 0 = 32768
    char version[16];        ///< the client library's version text, zero-terminated
};
static_assert(sizeof(RegisterRequest) == 160);
static_assert(offsetof(RegisterRequest, notifyMessage) == 4);
static_assert(offsetof(RegisterRequest, application) == 8);
static_assert(offsetof(RegisterRequest, fromSize) == 136);
static_assert(offsetof(RegisterRequest, toSize) == 140);
static_assert(offsetof(RegisterRequest, version) == 144);

struct RegisterReply {
    uint32_t processId;     ///< the broker's process id
    int32_t result;         ///< the client's instance number (> 0), or 0 or less on refusal
    char channelName[128];  ///< base name of the client's two-direction channel
    char version[16];       ///< the broker's version text
};
static_assert(sizeof(RegisterReply) == 152);
static_assert(offsetof(RegisterReply, result) == 4);
static_assert(offsetof(RegisterReply, channelName) == 8);
static_assert(offsetof(RegisterReply, version) == 136);

/// The client's last word: its thread token, valid for the broker, or an error word.
/// Here the token is the registering thread's id (below 2^22 on Linux, so it never
/// looks like an error word); the broker checks it against the thread's start time.
struct RegisterAnswer {
    uint32_t value;
};
static_assert(sizeof(RegisterAnswer) == 4);

/// Where a client puts 8 bytes of its own (random) behind the name's terminator in the
/// request's application field, and where the broker puts the same bytes behind the
/// terminator in the reply's channel name: so a client that finds a reply in the register
/// ring takes it only when it answers its own request (after a client died in its exchange
/// the ring may hold a reply nobody asked for). Both sides leave names short enough (a channel
/// base name is at most 114 characters). Zero bytes: a peer that sends none (older version).
inline constexpr size_t kRegisterNonceOffset = 119;  // bytes 119 to 126 (127 is a terminator)
inline constexpr size_t kRegisterNonceSize = 8;

/// A broker that refuses a registration tells why with a negative result: minus the error
/// number the client reports (a broker error number 0x20000200 + n, or a system error).
/// A result of 0 is a refusal without a reason.
constexpr int32_t RefusalResult(uint32_t error) { return -static_cast<int32_t>(error & 0x7FFFFFFFu); }
/// The error number of a negative result (0 for a result of 0 or more).
constexpr uint32_t RefusalError(int32_t result) {
    return result < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(result)) : 0u;
}

/// No reply within kReplyWaitMs.
inline constexpr uint32_t kAnswerNoReply = 0x12340003u;
/// Reading the reply failed with code -n: kAnswerReadFailed + n; the reply was not 152 bytes: kAnswerReadFailed.
inline constexpr uint32_t kAnswerReadFailed = 0x12340000u;
/// Opening the broker's process or handing it the thread failed: + system error.
inline constexpr uint32_t kAnswerSystemError = 0x43210000u;

/// True when an answer word is one of the error words rather than a thread token.
constexpr bool IsAnswerError(uint32_t v) {
    return (v & 0xFFFF0000u) == kAnswerReadFailed || (v & 0xFFFF0000u) == kAnswerSystemError;
}

/// A fixed text field read with a forced terminator: at most N - 1 characters.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, ::strnlen(field, N - 1));
}

/// Writes text into a fixed field, zero-padded. @return false (field left empty)
/// when the text needs more than N - 1 characters.
template <size_t N>
bool SetFieldText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    if (text.size() > N - 1) return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}

/// Reads a request of exactly 160 bytes; every text field comes back zero-terminated.
[[nodiscard]] Expected<RegisterRequest, PacketError> DecodeRegisterRequest(const void* bytes, uint32_t length);
/// Reads a reply of exactly 152 bytes; every text field comes back zero-terminated.
[[nodiscard]] Expected<RegisterReply, PacketError> DecodeRegisterReply(const void* bytes, uint32_t length);
/// Reads an answer of exactly 4 bytes.
[[nodiscard]] Expected<RegisterAnswer, PacketError> DecodeRegisterAnswer(const void* bytes, uint32_t length);
/// The same on a record where it lies in the register ring (in two pieces where it wraps).
[[nodiscard]] Expected<RegisterRequest, PacketError> DecodeRegisterRequest(const RingSpan& record);
[[nodiscard]] Expected<RegisterReply, PacketError> DecodeRegisterReply(const RingSpan& record);
[[nodiscard]] Expected<RegisterAnswer, PacketError> DecodeRegisterAnswer(const RingSpan& record);

}  // namespace orvek::channel
