// The serial frame codec against the worked CRC values, the escape rules and broken input.
#include "sensor/serial_frame.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bus_device.hpp"
#include "sensor/bus_protocol.hpp"

using orvek::sensor::crc16_update;
using orvek::sensor::frame_crc;
using orvek::sensor::FrameDecoder;
using orvek::sensor::FrameEncoder;
using orvek::sensor::FrameError;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

Bytes id_bytes(const std::string& id) { return Bytes(id.begin(), id.end()); }

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// Every frame the decoder finds in a stream.
std::vector<Bytes> decode_all(FrameDecoder& d, const Bytes& stream) {
    std::vector<Bytes> out;
    for (uint8_t b : stream) {
        if (d.push(b) == FrameDecoder::Event::Frame) out.emplace_back(d.body().begin(), d.body().end());
    }
    return out;
}

}  // namespace

TEST(FrameCrcTest, StepIsTheReflectedCcittPolynomial) {
    // Catalogue check value of the plain reflected CCITT CRC (init 0, no augmentation).
    uint16_t crc = 0;
    for (char c : std::string("123456789")) crc = crc16_update(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0x2189);
}

TEST(FrameCrcTest, PollOfAllSensorsGivesTheWorkedExample) {
    const Bytes body = cat(hex("FF 00 66"), Bytes(9, 0));
    EXPECT_EQ(frame_crc(12, body), 0x4EFA);
    EXPECT_EQ(FrameEncoder::encode(12, body), hex("FF 55 AA 00 0C FF 00 66 00 00 00 00 00 00 00 00 00 4E FA"));
}

TEST(FrameEncoderTest, BusFramesMatchTheirWorkedBytesAndAnIndependentEncoder) {
    struct Case {
        const char* what;
        uint16_t length;
        Bytes body;
        Bytes frame;
    };
    const Bytes id = id_bytes("ABCDEFGHI");
    const Case cases[] = {
        {"poll one", 12, cat(hex("FF 00 66"), id), cat(cat(hex("FF 55 AA 00 0C FF 00 66"), id), hex("29 67"))},
        {"set address 3", 13, cat(cat(hex("FF 00 5F"), id), hex("03")),
         cat(cat(hex("FF 55 AA 00 0D FF 00 5F"), id), hex("03 77 6B"))},
        {"set address 0x33", 13, cat(cat(hex("FF 00 5F"), id), hex("33")),
         cat(cat(hex("FF 55 AA 00 0D FF 00 5F"), id), hex("33 33 F1 C5"))},
        {"set address 0xAA", 13, cat(cat(hex("FF 00 5F"), id), hex("AA")),
         cat(cat(hex("FF 55 AA 00 0D FF 00 5F"), id), hex("33 AA E4 A2"))},
        {"control reset", 0x0004, hex("FF FE FF 00"), hex("FF 55 AA 00 04 FF FE FF 00 D6 4A")},
        {"control with channel", 0xFF05, hex("FF FE 02 01 05"), hex("FF 55 AA FF 05 FF FE 02 01 05 49 A3")},
        {"escaped CRC byte", 0xFF05, hex("FF FE 00 01 3F"), hex("FF 55 AA FF 05 FF FE 00 01 3F 33 AA FF")},
        {"set group", 4, hex("FF 05 63 02"), hex("FF 55 AA 00 04 FF 05 63 02 C2 43")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameEncoder::encode(c.length, c.body), c.frame) << c.what;
        EXPECT_EQ(busdev::BusDevice::frame(c.length, c.body), c.frame) << c.what;
    }
}

TEST(FrameEncoderTest, EscapesFollowTheStartBytesAndLeaveTheCrcAlone) {
    const Bytes body = hex("33 AA 55 FF 01");
    const Bytes frame = FrameEncoder::encode(0x00AA, body);
    // Start bytes as they are; the length word's AA, the body's 33 and AA escaped; 55 and FF never.
    ASSERT_GE(frame.size(), 12u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 12), hex("FF 55 AA 00 33 AA 33 33 33 AA 55 FF"));
    EXPECT_EQ(frame_crc(0x00AA, body), busdev::BusDevice::crc(0x00AA, body));
    EXPECT_EQ(FrameEncoder::control_unit_prefix(0x18, 19), (std::array<uint8_t, 3>{0x18, 0x00, 0x13}));
    EXPECT_EQ(FrameEncoder::control_unit_prefix(0x58, 0x1234), (std::array<uint8_t, 3>{0x58, 0x12, 0x34}));
}

TEST(FrameDecoderTest, ReadsFramesAmidNoisePrefixesAndWithoutTheLeadingFf) {
    const Bytes a = FrameEncoder::encode(hex("01 33 AA 02"));
    const Bytes b = FrameEncoder::encode(hex("AA AA"));
    Bytes noLeadingFf(b.begin() + 1, b.end());
    const Bytes stream = cat(cat(cat(hex("00 13 18 00 0A"), a), hex("55 00 FF FF")), noLeadingFf);
    FrameDecoder d;
    const auto frames = decode_all(d, stream);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], hex("01 33 AA 02"));
    EXPECT_EQ(frames[1], hex("AA AA"));
    EXPECT_EQ(d.error_count(), 0u);
}

TEST(FrameDecoderTest, AnEscapeAtTheEndOfOneReadWaitsForItsPartner) {
    const Bytes frame = FrameEncoder::encode(hex("33 33"));
    FrameDecoder d;
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        d.reset();
        int frames = 0;
        for (std::size_t i = 0; i < cut; ++i) frames += d.push(frame[i]) == FrameDecoder::Event::Frame;
        if (cut == 6 || cut == 8) {  // just after an escape byte
            EXPECT_TRUE(d.escape_pending()) << cut;
        }
        for (std::size_t i = cut; i < frame.size(); ++i) frames += d.push(frame[i]) == FrameDecoder::Event::Frame;
        EXPECT_EQ(frames, 1) << "cut at " << cut;
        EXPECT_EQ(Bytes(d.body().begin(), d.body().end()), hex("33 33"));
    }
}

TEST(FrameDecoderTest, DropsBrokenFramesAndFindsTheNextOne) {
    const Bytes good = FrameEncoder::encode(hex("10 20 30"));
    Bytes badCrc = good;
    badCrc.back() ^= 0x40;
    Bytes dropped = good;
    dropped.erase(dropped.begin() + 5);  // one body byte lost on the line
    struct Case {
        const char* what;
        Bytes broken;
        FrameError error;
    } cases[] = {
        {"bad CRC", badCrc, FrameError::BadCrc},
        {"dropped byte", dropped, FrameError::None},  // seen as a bad CRC or a broken frame
    };
    for (const auto& c : cases) {
        FrameDecoder d;
        int errors = 0;
        std::vector<Bytes> frames;
        for (uint8_t b : cat(c.broken, good)) {
            const auto ev = d.push(b);
            if (ev == FrameDecoder::Event::Error) {
                ++errors;
                if (c.error != FrameError::None) {
                    EXPECT_EQ(d.error(), c.error) << c.what;
                }
            }
            if (ev == FrameDecoder::Event::Frame) frames.emplace_back(d.body().begin(), d.body().end());
        }
        EXPECT_EQ(errors, 1) << c.what;
        ASSERT_EQ(frames.size(), 1u) << c.what;
        EXPECT_EQ(frames[0], hex("10 20 30")) << c.what;
    }
}

TEST(FrameDecoderTest, RefusesBodiesBeyondItsLimitOrItsLengthRule) {
    FrameDecoder small(4);
    for (uint8_t b : FrameEncoder::encode(Bytes(5, 1))) (void)small.push(b);
    EXPECT_EQ(small.error(), FrameError::TooLong);

    // A rule that takes bodies of one known length only.
    FrameDecoder fixed(64, [](uint16_t length, std::span<const uint8_t> body) {
        if (length != 8) return FrameDecoder::BodyCheck::Invalid;
        return body.size() == 8 ? FrameDecoder::BodyCheck::Complete : FrameDecoder::BodyCheck::NeedMore;
    });
    for (uint8_t b : FrameEncoder::encode(Bytes(9, 2))) (void)fixed.push(b);
    EXPECT_EQ(fixed.error(), FrameError::BadLength);
    const auto frames = decode_all(fixed, FrameEncoder::encode(Bytes(8, 2)));
    EXPECT_EQ(frames.size(), 1u);
}

// A poll reply read byte by byte with escapes dropped: each run of 9 printable characters is one
// identifier, whatever frame or stray start bytes stand around it; CRCs are not looked at.
TEST(PollReplyTest, RunsOfNinePrintableCharactersAreIdentifiers) {
    using orvek::sensor::bus::poll_reply_identifiers;
    // Body [01 FF, identifier]: 55 of the start bytes is a one-character run, ended by AA.
    const Bytes framed = FrameEncoder::encode(cat(hex("01 FF"), id_bytes("UNIT00001")));
    Bytes badCrc = framed;
    badCrc.back() ^= 1;
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> ids;
    } cases[] = {
        {"nine letters, a zero, eight digits",
         cat(cat(id_bytes("ABCDEFGHI"), hex("00")), id_bytes("12345678")),
         {"ABCDEFGHI"}},
        {"eighteen letters", id_bytes("ABCDEFGHIJKLMNOPQR"), {"ABCDEFGHI", "JKLMNOPQR"}},
        // 0x33 is an escape: the "3" after it is the data byte; the "I" after nine starts a run of its own.
        {"escapes dropped", hex("41 42 33 33 43 44 45 46 47 48 49"), {"AB3CDEFGH"}},
        {"an escaped letter", hex("41 42 43 44 45 46 47 48 33 49"), {"ABCDEFGHI"}},
        {"an escape with nothing after it", hex("41 42 43 44 45 46 47 48 33"), {}},
        {"a zero ends a shorter run", cat(hex("41 42 43 44 00"), id_bytes("EFGHIJKLM")), {"EFGHIJKLM"}},
        {"inside a frame", framed, {"UNIT00001"}},
        {"inside a frame whose CRC is wrong", badCrc, {"UNIT00001"}},
        {"after a stray start", cat(cat(hex("FF 55 AA"), id_bytes("ABCDEFGHI")), hex("00")), {"ABCDEFGHI"}},
        {"a plain answer, then a frame",
         cat(cat(id_bytes("PLAINID01"), hex("00")), framed),
         {"PLAINID01", "UNIT00001"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(poll_reply_identifiers(c.bytes), c.ids) << c.what;
    // The simulated bus answers in a form this rule reads, also for identifiers holding "3".
    for (const char* id : {"SONAR0001", "SONAR3333", "333333333"})
        EXPECT_EQ(poll_reply_identifiers(busdev::BusDevice::poll_answer(id)), std::vector<std::string>{id}) << id;
}
