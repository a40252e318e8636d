// Packets, registration records, the check sum and the PC-clock substitutes.
#include "channel/crc16.hpp"
#include "channel/packet.hpp"
#include "channel/pc_clock.hpp"
#include "channel/registration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace orvek::channel;

namespace {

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
    for (const auto& c : cases) {
        EXPECT_EQ(PacketCrc16(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size();
    }
}

TEST(PacketTest, HeaderLiesAtTheDocumentedOffsets) {
    const PacketHeader h = MakeLocalHeader(kPacketData, 1234.5);
    uint8_t raw[16];
    std::memcpy(raw, &h, 16);
    EXPECT_EQ(raw[0], 0x33);
    EXPECT_EQ(raw[1], 9);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(raw[i], 0) << i;
    double t;
    std::memcpy(&t, raw + 8, 8);
    EXPECT_EQ(t, 1234.5);
}

TEST(PacketTest, UnregisterRequestIsTheHeaderAlone) {
    uint8_t buf[64];
    const uint32_t n = BuildPacket(buf, sizeof buf, MakeLocalHeader(kPacketUnregister, 0), {}, nullptr, 0);
    EXPECT_EQ(n, 16u);
    auto r = ParseRequest(buf, n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.kind, kPacketUnregister);
    EXPECT_TRUE(r->key.empty());
    EXPECT_EQ(r->dataLength, 0u);
}

TEST(PacketTest, RequestsSplitIntoKeyAndData) {
    uint8_t buf[64];
    const uint32_t body[2] = {250, 77};
    const uint32_t n = BuildPacket(buf, sizeof buf, MakeLocalHeader(kPacketSubscribe, 1.0), "*:*:*:RAW~*", body, 8);
    ASSERT_EQ(n, 16u + 12u + 8u);
    auto r = ParseRequest(buf, n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, "*:*:*:RAW~*");
    ASSERT_EQ(r->dataLength, 8u);
    const SubscribeBody s = DecodeSubscribeBody(r->data, r->dataLength);
    EXPECT_EQ(s.intervalMs, 250u);
    EXPECT_EQ(s.value, 77u);
    // A packet one byte too big for its buffer is not built.
    EXPECT_EQ(BuildPacket(buf, n - 1, MakeLocalHeader(kPacketSubscribe, 1.0), "*:*:*:RAW~*", body, 8), 0u);
}

TEST(PacketTest, SubscribeBodyOfOddLengthGivesZeros) {
    const uint8_t b[9] = {10, 0, 0, 0, 5, 0, 0, 0, 1};
    struct Case {
        uint32_t length;
        uint32_t interval, value;
    };
    for (const Case c : {Case{8, 10, 5}, Case{4, 10, 0}, Case{0, 0, 0}, Case{3, 0, 0}, Case{9, 0, 0}}) {
        const SubscribeBody s = DecodeSubscribeBody(b, c.length);
        EXPECT_EQ(s.intervalMs, c.interval) << c.length;
        EXPECT_EQ(s.value, c.value) << c.length;
    }
}

TEST(PacketTest, MalformedRequestsAreRefused) {
    uint8_t buf[32] = {0x33, kPacketPublish};
    EXPECT_EQ(ParseRequest(buf, 15).error(), PacketError::TooShort);
    std::memset(buf + 16, 'k', 16);  // key without its zero byte
    EXPECT_EQ(ParseRequest(buf, 32).error(), PacketError::KeyUnterminated);
    EXPECT_EQ(ParseRequest(buf, 16).error(), PacketError::KeyUnterminated);
    EXPECT_EQ(ParseRequest(nullptr, 32).error(), PacketError::TooShort);
}

TEST(PacketTest, DeliveryCarriesTheValueRightAfterTheKey) {
    // Odd key lengths: the value follows the zero byte with no alignment.
    for (const std::string key : {"h:a:1:m", "h:a:1:mm", "h:a:1:mmm", "h:a:1:mmmm@s"}) {
        uint8_t buf[128];
        const char data[] = "body";
        const uint32_t n = BuildDelivery(buf, sizeof buf, MakeLocalHeader(kPacketData, 9.0), key, 0xA1B2C3D4u, data, 4);
        ASSERT_EQ(n, 16 + key.size() + 1 + 4 + 4);
        uint32_t raw;
        std::memcpy(&raw, buf + 16 + key.size() + 1, 4);
        EXPECT_EQ(raw, 0xA1B2C3D4u);
        auto d = ParseDelivery(buf, n);
        ASSERT_TRUE(d) << key;
        EXPECT_EQ(d->key, key);
        EXPECT_EQ(d->value, 0xA1B2C3D4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->data), d->dataLength), "body");
        EXPECT_EQ(d->header.time, 9.0);
    }
}

TEST(PacketTest, MalformedDeliveriesAreRefused) {
    uint8_t buf[32] = {0x33, kPacketData};
    std::memcpy(buf + 16, "h:a:1:m", 8);  // zero byte at 23, value would need 24..27
    EXPECT_EQ(ParseDelivery(buf, 26).error(), PacketError::NoValue);
    EXPECT_TRUE(ParseDelivery(buf, 28));
    EXPECT_EQ(ParseDelivery(buf, 20).error(), PacketError::KeyUnterminated);
    buf[0] = 0x34;
    EXPECT_EQ(ParseDelivery(buf, 28).error(), PacketError::BadMark);
    buf[0] = 0x33;
    buf[1] = kPacketPublish;
    EXPECT_EQ(ParseDelivery(buf, 28).error(), PacketError::UnexpectedKind);
    const uint8_t notice[16] = {0x33, kPacketFlowControlNotice};
    auto d = ParseDelivery(notice, 16);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->header.kind, kPacketFlowControlNotice);
}

TEST(RegistrationTest, RecordsDecodeOnlyAtTheirExactSize) {
    uint8_t raw[200] = {};
    EXPECT_TRUE(DecodeRegisterRequest(raw, 160));
    EXPECT_FALSE(DecodeRegisterRequest(raw, 159));
    EXPECT_FALSE(DecodeRegisterRequest(raw, 161));
    EXPECT_TRUE(DecodeRegisterReply(raw, 152));
    EXPECT_FALSE(DecodeRegisterReply(raw, 160));
    EXPECT_TRUE(DecodeRegisterAnswer(raw, 4));
    EXPECT_FALSE(DecodeRegisterAnswer(raw, 8));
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
    std::memset(&reply, 'B', sizeof reply);
    EXPECT_EQ(FieldText(reply.channelName).size(), 127u);
    EXPECT_EQ(FieldText(reply.version).size(), 15u);
    EXPECT_TRUE(SetFieldText(reply.version, "2.07.00"));
    EXPECT_EQ(FieldText(reply.version), "2.07.00");
    EXPECT_FALSE(SetFieldText(reply.version, "0123456789abcdef"));  // 16 characters: no room for the zero
    EXPECT_TRUE(SetFieldText(reply.version, "0123456789abcde"));
}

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
    std::string cmd = std::string("TZ=") + tz + " ORVEK_PC_CLOCK_CHILD=1 timeout 60 '" + self +
                      "' --gtest_filter=" + test + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

bool InChild() { return std::getenv("ORVEK_PC_CLOCK_CHILD") != nullptr; }

TEST(PcClockTest, CountsFromTheGpsEpochOnTheLocalClock) {
    if (!InChild()) {
        if (std::getenv("ORVEK_TEST_BINARY") == nullptr) GTEST_SKIP() << "needs ORVEK_TEST_BINARY";
        EXPECT_EQ(RunChildWithTz("PcClockTest.CountsFromTheGpsEpochOnTheLocalClock", "UTC0"), 0);
        // Central European standard time is one hour ahead: the local epoch is one hour earlier.
        EXPECT_EQ(RunChildWithTz("PcClockTest.CountsFromTheGpsEpochOnTheLocalClock", "CET-1CEST"), 0);
        return;
    }
    const std::string tz = std::getenv("TZ");
    const double offset = tz == "UTC0" ? 0.0 : -3600.0;  // epoch relative to UTC midnight
    EXPECT_EQ(PcClockEpoch(), 315964800.0 + offset);
    const double now = static_cast<double>(std::time(nullptr)) - 315964800.0 - offset;
    const double s = PcClockSeconds();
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
    PcClockGpsToDMYHMS(86400.0 * 366 + 3723.25 - offset, &d, &mo, &y, &h, &mi, &sec);
    EXPECT_EQ((std::vector<int>{d, mo, y, h, mi}), (std::vector<int>{6, 1, 1981, 1, 2}));  // 1980 is a leap year
    EXPECT_DOUBLE_EQ(sec, 3.25);
    // Nonsense values do not crash.
    PcClockGpsToDMYHMS(NAN, &d, &mo, &y, &h, &mi, &sec);
    PcClockGpsToDMYHMS(1e300, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
