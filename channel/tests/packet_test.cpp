// Packets, registration records, the check sum and the PC-clock substitutes.
#include "channel/crc16.hpp"
#include "channel/packet.hpp"
#include "channel/pc_clock.hpp"
#include "channel/registration.hpp"
#include "testing/packet_bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace orvek::channel;

namespace {

// The result holds only the characters, without a terminating zero, so its size is the text's own
// length and the sum is taken over nothing else.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PacketCrc16Test, GivesTheWorkedValues) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t crc;
    };
    const Case cases[] = {
        {Bytes("abc"), 0x2D87}, {{0x7F}, 0x1E70},
        {{0x80}, 0xE18F},  // a byte above 0x7F enters sign-extended
        {{}, 0x0000},           {Bytes("123456789"), 0x5962},
    };
    // The empty case passes length 0 with a data pointer that may be null, so the sum has to come
    // out as 0 without reading a byte.
    for (const auto& c : cases) {
        EXPECT_EQ(PacketCrc16(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size();
    }
}

TEST(PacketTest, HeaderLiesAtTheDocumentedOffsets) {
    const PacketHeader h = MakeLocalHeader(kPacketData, 1234.5);
    // Copying the struct into plain bytes checks its layout in memory rather than its fields: mark
    // at 0, kind at 1, zeros at 2 to 7, the time as a double at 8 to 15.
    uint8_t raw[16];
    std::memcpy(raw, &h, 16);
    EXPECT_EQ(raw[0], 0x33);
    EXPECT_EQ(raw[1], 9);
    // These bytes must be zero, not left over from the stack, because the wire tests below compare
    // whole packets byte for byte.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(raw[i], 0) << i;
    double t;
    std::memcpy(&t, raw + 8, 8);
    EXPECT_EQ(t, 1234.5);
}

using orvek::testing::HexBytes;

// Joins the pieces of a packet into one run of bytes, so that it can be compared with the expected
// wire bytes. The check is an EXPECT because a gtest ASSERT cannot stand in a function that
// returns a value.
std::vector<uint8_t> Gather(const PacketPieces& pieces) {
    std::vector<uint8_t> out(pieces.size());
    EXPECT_EQ(GatherPieces(pieces, out.data(), static_cast<uint32_t>(out.size())), out.size());
    return out;
}

// The header of a local packet of a kind: mark, kind, six zero bytes, the time stamp.
std::string Head(uint8_t kind) {
    // Two digits of mark, two of kind, a space and the closing zero take 6 of the 8 characters.
    char text[8];
    std::snprintf(text, sizeof text, "33%02x ", kind);
    // The time is fixed text, so an expected header matches only if the header under test was made
    // with kWireTime.
    return text + std::string("0000 0000 0000 ") + std::string(orvek::testing::kWireTimeBytes) + " ";
}

// What the client library writes into its "-to" ring, byte for byte, and how the broker reads it.
TEST(WireTest, RequestsAreWrittenAndReadAsTheirBytes) {
    using namespace orvek::testing;
    // The last byte is zero on purpose: behind the key's zero byte the data runs to the packet's
    // end, and a zero within it ends nothing.
    const uint8_t layout[] = {1, 2, 0};
    const SubscribeBody subscribe{250, 0x2A};
    const BufferSizesBody sizes{kOnlyAskSize, 4096};
    struct Case {
        uint8_t kind;
        std::string_view key;
        const void* data;
        uint32_t length;
        std::string wire;
    };
    // A key is followed by its zero byte even when no data comes after it, while the unregister
    // request stops after its 16 header bytes. Numbers go low byte first: 4096 is 0x1000 and
    // appears as 00100000.
    const Case cases[] = {
        {kPacketUnregister, "", nullptr, 0, Head(kPacketUnregister)},
        {kPacketPublish, "PRX~Gyro", nullptr, 0, kPublishGyroBytes},
        {kPacketPublish, "PRX~Gyro", layout, 3, Head(kPacketPublish) + "5052587e4779726f 00 010200"},
        {kPacketUnpublish, "PRX~Gyro@ROV1", nullptr, 0, Head(kPacketUnpublish) + "5052587e4779726f 40524f5631 00"},
        {kPacketSubscribe, "*:*:*:PRX~Gyro", &subscribe, 8, kSubscribeGyroBytes},
        {kPacketData, "PRX~Gyro", "xyz", 3, kDataGyroBytes},
        {kPacketDataOnBehalf, "h:a:3:M", "x", 1, Head(kPacketDataOnBehalf) + "683a613a333a4d 00 78"},
        {kPacketBufferSizes, kCommandKey, &sizes, 8, Head(kPacketBufferSizes) + "436f6d6d616e64 00 ffffffff 00100000"},
        {CommandKind(CommandCode::HOSTNAME), kCommandKey, nullptr, 0, kHostNameCommandBytes},
        {CommandKind(CommandCode::SUBSCRIPTION_COUNT), kCommandKey, "a,b", 3, Head(0x4F) + "436f6d6d616e64 00 612c62"},
    };
    // Each row is checked both ways: the pieces built from the fields must give the wire bytes,
    // and parsing those bytes must give the fields back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const PacketHeader header = MakeLocalHeader(c.kind, kWireTime);
        const std::vector<uint8_t> wire = HexBytes(c.wire);
        EXPECT_EQ(Gather(RequestPieces(header, c.key, c.data, c.length)), wire);

        const auto r = ParseRequest(wire.data(), static_cast<uint32_t>(wire.size()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header.kind, c.kind);
        EXPECT_EQ(r->header.time, kWireTime);
        EXPECT_EQ(r->key, c.key);
        // This has to stop the test on a mismatch, since the comparison below reads c.length bytes
        // from the parsed data.
        ASSERT_EQ(r->dataLength, c.length);
        // Rows without data carry a null pointer, which must not be handed to memcmp.
        if (c.length > 0) {
            EXPECT_EQ(std::memcmp(r->data, c.data, c.length), 0);
        }
    }
    // The bodies as the broker takes them.
    const std::vector<uint8_t> subscribeWire = HexBytes(kSubscribeGyroBytes);
    const auto s = ParseRequest(subscribeWire.data(), static_cast<uint32_t>(subscribeWire.size()));
    ASSERT_TRUE(s);
    // The body starts right behind the key's zero byte, so the parsed data and length can go
    // straight to the decoder.
    EXPECT_EQ(DecodeSubscribeBody(s->data, s->dataLength).intervalMs, 250u);
    EXPECT_EQ(DecodeSubscribeBody(s->data, s->dataLength).value, 0x2Au);
    const std::vector<uint8_t> asked = HexBytes("ffffffff 00100000");
    EXPECT_EQ(DecodeBufferSizesBody(asked.data(), 8)->fromSize, kOnlyAskSize);
    EXPECT_EQ(DecodeBufferSizesBody(asked.data(), 8)->toSize, 4096u);
    // One byte short of the two 32-bit sizes is an error and not a partly filled body.
    EXPECT_EQ(DecodeBufferSizesBody(asked.data(), 7).error(), PacketError::BadLength);
}

TEST(WireTest, MalformedRequestsAreRefused) {
    // Room for a 16-byte header and 16 bytes of key. The same buffer serves all the cases below,
    // so the order of the changes to it matters.
    std::vector<uint8_t> buf(32, 0);
    buf[0] = 0x33;
    buf[1] = kPacketPublish;
    EXPECT_EQ(ParseRequest(buf.data(), 15).error(), PacketError::TooShort);
    // The length claims 32 bytes, but a null pointer must be answered as too short before anything
    // is read.
    EXPECT_EQ(ParseRequest(nullptr, 32).error(), PacketError::TooShort);
    std::memset(buf.data() + 16, 'k', 16);  // key without its zero byte
    EXPECT_EQ(ParseRequest(buf.data(), 32).error(), PacketError::KeyUnterminated);
    // A header alone has an empty key; kind 1 is the header alone whatever follows it.
    const auto alone = ParseRequest(buf.data(), 16);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->key.empty());
    EXPECT_EQ(alone->dataLength, 0u);
    // Bytes 16 to 31 still hold the key without an end that was refused above. Changing only the
    // kind makes the packet readable, which shows that nothing behind the header is looked at for
    // this kind.
    buf[1] = kPacketUnregister;
    const auto unregister = ParseRequest(buf.data(), 32);
    ASSERT_TRUE(unregister);
    EXPECT_TRUE(unregister->key.empty());
    EXPECT_EQ(unregister->dataLength, 0u);
}

// What a broker passes on to the others: the client's key, then what the client sent behind its
// header; its kind 1 names the client that left, or is the header alone when the whole host leaves.
TEST(WireTest, BrokersPassOnRequestsBehindTheClientsKey) {
    using namespace orvek::testing;
    const std::vector<uint8_t> request = HexBytes("5052587e4779726f 00 010200");  // PRX~Gyro, a layout
    // A null body means that nothing follows the client's key; otherwise it points to the bytes
    // the client had sent behind its own header.
    struct Case {
        uint8_t kind;
        std::string_view key;
        const std::vector<uint8_t>* body;
        std::string wire;
    };
    const Case cases[] = {
        {kPacketRegisterClient, "h:a:1", nullptr, Head(kPacketRegisterClient) + "683a613a31 00"},
        {kPacketUnregister, "h:a:1", nullptr, Head(kPacketUnregister) + "683a613a31 00"},
        {kPacketUnregister, "", nullptr, Head(kPacketUnregister)},
        {kPacketPublish, "h:a:1", &request, Head(kPacketPublish) + "683a613a31 00 5052587e4779726f 00 010200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const PacketHeader header = MakeLocalHeader(c.kind, kWireTime);
        const std::vector<uint8_t> wire = HexBytes(c.wire);
        const uint32_t n = c.body ? static_cast<uint32_t>(c.body->size()) : 0;
        // The Broker argument is what lets an unregister packet carry a key. The reading below has
        // to name the same sender, or it would drop that key.
        EXPECT_EQ(Gather(RequestPieces(header, c.key, c.body ? c.body->data() : nullptr, n, RequestFrom::Broker)),
                  wire);
        const auto r = ParseRequest(wire.data(), static_cast<uint32_t>(wire.size()), RequestFrom::Broker);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->key, c.key);
        ASSERT_EQ(r->dataLength, n);
        if (c.body == nullptr) continue;
        // The client's request behind the key, read as the broker reads its own clients' requests.
        const auto inner = ParseRequestBody(r->header, r->data, r->dataLength);
        // The body has 12 bytes: 8 of key, its zero byte and 3 of layout. Parsing it without a
        // header of its own therefore leaves 3 bytes of data.
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->key, "PRX~Gyro");
        EXPECT_EQ(inner->dataLength, 3u);
    }
    // A client's kind 1 is the header alone: the same bytes read from a client carry no key.
    const std::vector<uint8_t> gone = HexBytes(Head(kPacketUnregister) + "683a613a31 00");
    EXPECT_TRUE(ParseRequest(gone.data(), static_cast<uint32_t>(gone.size()))->key.empty());
    // Leaving off the last byte removes the key's zero. From a broker the key is read and found
    // without an end, though a client's packet of this kind would not be looked at that far.
    EXPECT_EQ(ParseRequest(gone.data(), static_cast<uint32_t>(gone.size()) - 1, RequestFrom::Broker).error(),
              PacketError::KeyUnterminated);
}

// Every way a packet can lie in a ring: whole, or in two pieces split at any byte.
std::vector<RingSpan> Splits(const std::vector<uint8_t>& bytes) {
    // The spans point into the given vector and copy nothing, so it must outlive them and keep its
    // size. The whole packet comes first, which a later test relies on when it takes the front
    // one.
    std::vector<RingSpan> out{RingSpan{bytes.data(), static_cast<uint32_t>(bytes.size())}};
    // Split 0 gives an empty first piece with everything in the second. A split at the full size
    // is left out, as the whole span above already covers it: 44 bytes give 45 spans.
    for (uint32_t at = 0; at < bytes.size(); ++at)
        out.push_back(RingSpan{bytes.data(), at, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at)});
    return out;
}

// What the broker writes into a client's "-from" ring, byte for byte, and how the client reads it.
TEST(WireTest, DeliveriesAreWrittenAndReadAsTheirBytes) {
    using namespace orvek::testing;
    const PacketHeader header = MakeLocalHeader(kPacketData, kWireTime);
    const std::string key = "hosta:PUB:1:PRX~Gyro";
    const uint32_t value = 0x2A;
    const std::vector<uint8_t> wire = HexBytes(kDeliveryGyroBytes);
    // There are two ways to write a delivery, as pieces or into one buffer, and both must give the
    // same bytes.
    EXPECT_EQ(Gather(DeliveryPieces(header, key, value, "xyz", 3)), wire);
    std::vector<uint8_t> built(wire.size());
    EXPECT_EQ(BuildDelivery(built.data(), static_cast<uint32_t>(built.size()), header, key, value, "xyz", 3),
              wire.size());
    EXPECT_EQ(built, wire);
    // A buffer one byte too small is answered with 0 instead of a shortened packet. It comes after
    // the comparison, so whatever it leaves in the buffer does not matter.
    EXPECT_EQ(BuildDelivery(built.data(), static_cast<uint32_t>(built.size() - 1), header, key, value, "xyz", 3), 0u);

    // The splits fall inside the time stamp, the key and the value too, so the parser has to put
    // each of them together across the gap.
    for (const RingSpan& span : Splits(wire)) {
        SCOPED_TRACE(span.firstLength);
        const auto d = ParseDelivery(span);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->header.kind, kPacketData);
        EXPECT_EQ(d->header.time, kWireTime);
        EXPECT_EQ(d->keyLength, key.size());
        EXPECT_EQ(d->value, value);
        // The offset counts from the packet's start and not from a piece, so it is the same for
        // every split: 16 + 20 + 1 + 4 = 41, leaving 3 of the 44 bytes as data.
        EXPECT_EQ(d->dataOffset, 16 + key.size() + 1 + 4);
        EXPECT_EQ(d->dataLength, 3u);
    }

    // The notice of lost messages is the header alone.
    const std::vector<uint8_t> notice = HexBytes("338f 0000 0000 0000 0000 0000 0000 0000");
    const auto n = ParseDelivery(RingSpan{notice.data(), 16});
    ASSERT_TRUE(n);
    EXPECT_EQ(n->header.kind, kPacketFlowControlNotice);
    EXPECT_EQ(n->keyLength, 0u);
    EXPECT_EQ(n->dataLength, 0u);
}

TEST(WireTest, MalformedDeliveriesAreRefusedWhereverTheRingSplitsThem) {
    std::vector<uint8_t> buf(28, 0);
    buf[0] = 0x33;
    buf[1] = kPacketData;
    std::memcpy(buf.data() + 16, "h:a:1:m", 8);  // zero byte at 23, value 24 to 27
    struct Case {
        uint32_t length;
        uint8_t mark, kind;
        std::optional<PacketError> error;  // none: read
    };
    // The full 28 bytes end with the value, so the data is empty and still valid. At 27 only three
    // bytes of the value are left, at 23 the key's zero is cut off, and at 15 the header is
    // incomplete.
    const Case cases[] = {
        {28, 0x33, kPacketData, {}},
        {28, 0x33, kPacketDataOnBehalf, {}},
        {27, 0x33, kPacketData, PacketError::NoValue},
        {23, 0x33, kPacketData, PacketError::KeyUnterminated},
        {15, 0x33, kPacketData, PacketError::TooShort},
        {28, 0x34, kPacketData, PacketError::BadMark},
        {28, 0x33, kPacketPublish, PacketError::UnexpectedKind},
    };
    for (const Case& c : cases) {
        // The buffer is shared between the rows, so mark and kind are set anew each time;
        // otherwise a bad mark would carry over into the next row.
        buf[0] = c.mark;
        buf[1] = c.kind;
        // The copy holds exactly the bytes of the row, so the zero byte and value beyond the cut
        // are not there to be found by mistake.
        const std::vector<uint8_t> packet(buf.begin(), buf.begin() + c.length);
        for (const RingSpan& span : Splits(packet)) {
            const auto d = ParseDelivery(span);
            // Checking both directions at once also guards the line below, which may only read the
            // expected error if the row has one.
            ASSERT_EQ(!d, c.error.has_value()) << c.length << " split at " << span.firstLength;
            if (!d) {
                EXPECT_EQ(d.error(), *c.error) << c.length << " split at " << span.firstLength;
            }
        }
    }
    EXPECT_EQ(ParseDelivery(RingSpan{}).error(), PacketError::TooShort);
}

TEST(WireTest, DeliveryKeysSplitIntoTheirFields) {
    struct Case {
        std::string_view key;
        bool ok;
        std::string_view host, application;
        uint32_t instance;
        std::string_view message, subKey;
    };
    // The first three colons divide the key and the first @ divides the message, so m@s@t gives m
    // and s@t. An empty instance reads as 0 and one too large for 32 bits stops at 0xFFFFFFFF, but
    // a letter in it or a missing third colon refuses the key.
    const Case cases[] = {
        {"h:a:3:m", true, "h", "a", 3, "m", ""}, {"h:a:3:m@s@t", true, "h", "a", 3, "m", "s@t"},
        {"h:a::m", true, "h", "a", 0, "m", ""},  {"h:a:3:", true, "h", "a", 3, "", ""},
        {"::7:", true, "", "", 7, "", ""},       {"h:a:99999999999:m", true, "h", "a", 0xFFFFFFFFu, "m", ""},
        {"h:a:3x:m", false, {}, {}, 0, {}, {}},  {"h:a:3", false, {}, {}, 0, {}, {}},
        {"h:a", false, {}, {}, 0, {}, {}},       {"", false, {}, {}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const auto k = SplitDeliveryKey(c.key);
        ASSERT_EQ(bool(k), c.ok) << c.key;
        if (!k) {
            EXPECT_EQ(k.error(), PacketError::BadKey);
            continue;
        }
        EXPECT_EQ(k->host, c.host) << c.key;
        EXPECT_EQ(k->application, c.application) << c.key;
        EXPECT_EQ(k->instance, c.instance) << c.key;
        EXPECT_EQ(k->message, c.message) << c.key;
        EXPECT_EQ(k->subKey, c.subKey) << c.key;
    }
}

TEST(WireTest, CommandKindsCarryTheirCodes) {
    // A kind is the code with bit 0x40 added: code 0 gives 0x40 and code 20 gives 0x54.
    EXPECT_EQ(CommandKind(CommandCode::NOP), 0x40);
    EXPECT_EQ(CommandKind(CommandCode::STATISTICS_SUMMARY), 0x54);
    // Every kind with bit 0x40 is a command, also above 0x7F; kind 2 is answered in place too.
    EXPECT_TRUE(IsCommandKind(0xC5));
    // Only bit 0x40 is taken away and the top bit stays: 0xC5 becomes 0x85, not 0x05.
    EXPECT_EQ(CommandCodeOf(0xC5), 0x85);
    // The notice is kind 0x8F, which has the top bit but not 0x40, so a high value alone does not
    // make a command.
    EXPECT_FALSE(IsCommandKind(kPacketFlowControlNotice));
    EXPECT_TRUE(IsAnsweredRequest(kPacketBufferSizes));
    EXPECT_FALSE(IsAnsweredRequest(kPacketData));
    EXPECT_STREQ(CommandName(16), "HOSTNAME");
    EXPECT_EQ(CommandName(17), nullptr);  // no name and no handler
    EXPECT_EQ(CommandName(21), nullptr);
    // Being a command kind does not mean that a handler exists: 0x85 came from a valid command
    // kind above.
    EXPECT_FALSE(HandledCommand(0x85));
}

TEST(RegistrationTest, RecordsDecodeOnlyAtTheirExactSize) {
    // Larger than every length tried below, so a decoder given a wrong length still stays inside
    // the array.
    uint8_t raw[200] = {};
    EXPECT_TRUE(DecodeRegisterRequest(raw, 160));
    EXPECT_FALSE(DecodeRegisterRequest(raw, 159));
    EXPECT_FALSE(DecodeRegisterRequest(raw, 161));
    EXPECT_TRUE(DecodeRegisterReply(raw, 152));
    EXPECT_FALSE(DecodeRegisterReply(raw, 160));
    EXPECT_TRUE(DecodeRegisterAnswer(raw, 4));
    EXPECT_FALSE(DecodeRegisterAnswer(raw, 8));
    // Where they lie in the register ring, split at any byte: the same reading.
    std::vector<uint8_t> reply(152, 'B');
    const uint32_t pid = 4242;
    std::memcpy(reply.data(), &pid, 4);
    for (const RingSpan& span : Splits(reply)) {
        const auto r = DecodeRegisterReply(span);
        ASSERT_TRUE(r) << span.firstLength;
        EXPECT_EQ(r->processId, pid);
        EXPECT_EQ(FieldText(r->channelName), std::string(127, 'B'));
        EXPECT_EQ(r->version[15], '\0');
        // The request is 160 bytes and the reply 152, so the size alone keeps one from being read
        // as the other, however the ring splits it.
        EXPECT_EQ(DecodeRegisterRequest(span).error(), PacketError::BadLength);
    }
    const std::vector<uint8_t> answer = {1, 2, 3, 4};
    // The lowest byte comes first, so 1, 2, 3, 4 reads as 0x04030201.
    for (const RingSpan& span : Splits(answer)) EXPECT_EQ(DecodeRegisterAnswer(span)->value, 0x04030201u);
    EXPECT_FALSE(DecodeRegisterAnswer(Splits(reply).front()));
}

TEST(RegistrationTest, TextFieldsGetAForcedTerminator) {
    // A raw client fills every text byte; the reader still sees bounded texts.
    uint8_t raw[160];
    std::memset(raw, 'A', sizeof raw);
    auto r = DecodeRegisterRequest(raw, 160);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::strlen(r->application), 127u);
    EXPECT_EQ(std::strlen(r->version), 15u);
    EXPECT_EQ(FieldText(r->application).size(), 127u);

    RegisterReply reply;
    // Unlike the request above, this record has not passed through a decoder, so no terminator was
    // put in. FieldText must itself stop one short of the field's end.
    std::memset(&reply, 'B', sizeof reply);
    EXPECT_EQ(FieldText(reply.channelName).size(), 127u);
    EXPECT_EQ(FieldText(reply.version).size(), 15u);
    EXPECT_TRUE(SetFieldText(reply.version, "2.07.00"));
    EXPECT_EQ(FieldText(reply.version), "2.07.00");
    EXPECT_FALSE(SetFieldText(reply.version, "0123456789abcdef"));  // 16 characters: no room for the zero
    // 15 characters and the zero fill the 16-byte field exactly, the longest text that is
    // accepted.
    EXPECT_TRUE(SetFieldText(reply.version, "0123456789abcde"));
}

// One 32-bit answer carries either a thread id or an error word. Errors may have a small number
// added to their base, so the check has to accept ranges and not just the base values.
TEST(RegistrationTest, AnswerErrorWordsAreToldFromThreadIds) {
    EXPECT_TRUE(IsAnswerError(kAnswerNoReply));
    EXPECT_TRUE(IsAnswerError(kAnswerReadFailed + 2));
    EXPECT_TRUE(IsAnswerError(kAnswerSystemError + 3));
    EXPECT_FALSE(IsAnswerError(4194303));  // the largest thread id
    EXPECT_FALSE(IsAnswerError(1));
}

// The substitutes' epoch is fixed per process, so each time-zone case runs in a child.
int RunChildWithTz(const char* test, const char* tz) {
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    if (self == nullptr) return -1;
    // TZ and the marker are set for the child alone, and the filter limits it to one test. Its
    // output is thrown away, so a failed check or a run past 60 seconds shows only as a result
    // other than 0.
    std::string cmd = std::string("TZ=") + tz + " ORVEK_PC_CLOCK_CHILD=1 timeout 60 '" + self +
                      "' --gtest_filter=" + test + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// Keeps the child from starting children of its own, since parent and child run the same test
// body.
bool InChild() { return std::getenv("ORVEK_PC_CLOCK_CHILD") != nullptr; }

TEST(PcClockTest, CountsFromTheGpsEpochOnTheLocalClock) {
    if (!InChild()) {
        if (std::getenv("ORVEK_TEST_BINARY") == nullptr) GTEST_SKIP() << "needs ORVEK_TEST_BINARY";
        EXPECT_EQ(RunChildWithTz("PcClockTest.CountsFromTheGpsEpochOnTheLocalClock", "UTC0"), 0);
        // Central European standard time is one hour ahead: the local epoch is one hour earlier.
        EXPECT_EQ(RunChildWithTz("PcClockTest.CountsFromTheGpsEpochOnTheLocalClock", "CET-1CEST"), 0);
        return;
    }
    // The child relies on the parent having set TZ: the marker must not be set without it, as a
    // string cannot be made from a null pointer.
    const std::string tz = std::getenv("TZ");
    // Midnight on 6 January 1980 in Central Europe is 23:00 UTC the day before, hence 3600 seconds
    // less. The epoch lies in winter, so summer time today does not change this.
    const double offset = tz == "UTC0" ? 0.0 : -3600.0;  // epoch relative to UTC midnight
    EXPECT_EQ(PcClockEpoch(), 315964800.0 + offset);
    const double now = static_cast<double>(std::time(nullptr)) - 315964800.0 - offset;
    const double s = PcClockSeconds();
    // time() gives whole seconds and is read first, so the clock may be almost a second ahead, or
    // more if the machine pauses between the two readings.
    EXPECT_GE(s, now - 1.0);
    EXPECT_LE(s, now + 2.0);
    EXPECT_EQ(s * 1000.0, std::round(s * 1000.0));  // millisecond resolution

    int d, mo, y, h, mi;
    double sec;
    PcClockGpsToDMYHMS(0.0, &d, &mo, &y, &h, &mi, &sec);
    if (offset == 0.0) {
        EXPECT_EQ((std::vector<int>{d, mo, y, h, mi}), (std::vector<int>{6, 1, 1980, 0, 0}));
    } else {
        // The local epoch broken down in UTC: 1980-01-05 23:00.
        EXPECT_EQ((std::vector<int>{d, mo, y, h, mi}), (std::vector<int>{5, 1, 1980, 23, 0}));
    }
    EXPECT_EQ(sec, 0.0);
    // Subtracting the offset cancels the local epoch, so both zones reach the same UTC time: 366
    // days lead to 6 January 1981, and 3723.25 seconds are 1 hour, 2 minutes and 3.25 seconds.
    PcClockGpsToDMYHMS(86400.0 * 366 + 3723.25 - offset, &d, &mo, &y, &h, &mi, &sec);
    EXPECT_EQ((std::vector<int>{d, mo, y, h, mi}), (std::vector<int>{6, 1, 1981, 1, 2}));  // 1980 is a leap year
    EXPECT_DOUBLE_EQ(sec, 3.25);
    // Nonsense values do not crash.
    PcClockGpsToDMYHMS(NAN, &d, &mo, &y, &h, &mi, &sec);
    PcClockGpsToDMYHMS(1e300, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
