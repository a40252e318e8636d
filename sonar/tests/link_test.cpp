// The head link: request bytes, command encodings, the queue, reply reading, unpacking, TVG and ping timing.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/settings.hpp"
#include "sensor/sensor.hpp"
#include "sensor/serial_frame.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/subsea_link.hpp"

using Bytes = std::vector<uint8_t>;

namespace {

// Turns hex bytes separated by blanks into binary, so "FF 55" gives two bytes. Empty text gives an
// empty vector, and a token that is not hex makes std::stoul throw, which fails the test.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

/// A link on one pty, the test on the far side.
class LinkTest : public ::testing::Test {
protected:
    // Makes a pseudo-terminal and maps COM1 to its far side; ports count from 0, so port 0 is
    // COM1. The CSensor settings are static and outlive a test, so they are put back before the
    // link is made.
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // This second descriptor on the link's side keeps the line up whatever the link does with
        // its own port, and lets pending_on_link_side() ask how many bytes wait there.
        keep = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        const std::string map = std::string("COM1=") + ::ptsname(master);
        ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
        CSensor::EnableMultiDrop(0);
        CSensor::SetSCUType(0);
        CSensor::EnablePingSync(1);
        link = std::make_unique<CSubseaLink>();
        link->m_nRxPort = link->m_nTxPort = 0;
        // The link's time stands still unless a test changes `now`, so time-outs do not depend on
        // how fast the machine runs.
        link->SetClock([this] { return now; });
        ASSERT_EQ(link->OpenPorts(), 1) << link->m_strLinkStatus;
    }
    // The link goes first, so that it lets go of its port while the pseudo-terminal still exists.
    void TearDown() override {
        link.reset();
        ::close(keep);
        ::close(master);
    }
    // Collects what the link has written until the line has been quiet for 50 ms. An empty result
    // therefore means that nothing came within that time, and a frame that arrives in pieces is
    // still returned whole.
    Bytes drain() {
        Bytes out;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) break;
            uint8_t buf[2048];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    void send(const Bytes& b) { ASSERT_EQ(::write(master, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    /// Waits (10 s at the most) until `n` bytes sent wait to be read on the link's side of the pty.
    bool pending_on_link_side(std::size_t n) const {
        // The limit runs on the real clock, not the link's, because a test's clock function may
        // itself be waiting here.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int have = 0;
        while (::ioctl(keep, FIONREAD, &have) == 0 && static_cast<std::size_t>(have) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Exactly `n` must wait: more bytes than that, or a failed ioctl before enough came, also
        // gives false.
        return static_cast<std::size_t>(have) == n;
    }

    int master = -1, keep = -1;
    double now = 1000.0;
    std::unique_ptr<CSubseaLink> link;
};

}  // namespace

// A frame is FF 55 AA, a two-byte length, the body and a two-byte CRC. The first argument of
// SendCommand asks for a ping (0C), the second for a synchronisation (5E). With ping sync enabled
// a ping carries both, so its length grows from 1 to 2.
TEST_F(LinkTest, RequestBytesOfPingsAndSynchronisation) {
    CSensor::EnablePingSync(0);
    ASSERT_EQ(link->SendCommand(1, 0), 1);
    EXPECT_EQ(drain(), hex("FF 55 AA 00 01 0C FF 7F"));
    CSensor::EnablePingSync(1);
    ASSERT_EQ(link->SendCommand(1, 0), 1);
    EXPECT_EQ(drain(), hex("FF 55 AA 00 02 0C 5E 3D BA"));
    ASSERT_EQ(link->SendCommand(0, 1), 1);
    EXPECT_EQ(drain(), hex("FF 55 AA 00 01 5E C9 24"));
    EXPECT_EQ(link->SendCommand(0, 0), 0);  // nothing to send
    EXPECT_TRUE(drain().empty());
}

// The two unit types differ in one entry: type 1 gets command 1 where the other gets command 52.
// Command 52 has two value bytes and command 1 has one, hence 557 against 558.
TEST_F(LinkTest, DefaultListCarriesEighteenCommandsAndTheirReplyLength) {
    for (uint8_t unitType : {0, 1}) {
        link->m_nSubseaUnitType = unitType;
        link->QueueDefaultCommands();
        ASSERT_EQ(link->m_nPendingCount, 18);
        ASSERT_EQ(link->SendCommand(0, 0), 1);
        const Bytes frame = drain();
        ASSERT_GT(frame.size(), 5u);
        EXPECT_EQ(frame[3] << 8 | frame[4], unitType == 1 ? 557 : 558);
        // The body, item by item, in the list's order.
        Bytes plain;
        bool esc = false;
        // Starts after the three start bytes and the length word and stops before the two CRC
        // bytes. 0x33 is the escape: it is dropped and the byte after it is taken as it is, so 33
        // 33 yields a single 33.
        for (std::size_t i = 5; i + 2 < frame.size(); ++i) {
            if (!esc && frame[i] == 0x33) {
                esc = true;
                continue;
            }
            esc = false;
            plain.push_back(frame[i]);
        }
        std::vector<uint8_t> ids;
        // Steps from id to id by the size of each value: 12 03 E8 is id 18 with two value bytes,
        // so the next id is three bytes on. One wrong size would shift all that follows, and the
        // comparison of ids would fail.
        for (std::size_t i = 0; i < plain.size();) {
            ids.push_back(plain[i]);
            const int n = sonar::command_value_bytes(plain[i]);
            ASSERT_GE(n, 0);
            i += 1 + static_cast<std::size_t>(n);
        }
        const std::vector<uint8_t> want =
            unitType == 1 ? std::vector<uint8_t>{9, 10, 16, 17, 3, 4, 5, 6, 7, 0, 18, 19, 14, 22, 23, 20, 1, 31}
                          : std::vector<uint8_t>{9, 10, 16, 17, 3, 4, 5, 6, 7, 0, 18, 19, 14, 22, 23, 20, 52, 31};
        EXPECT_EQ(ids, want);
        // No reply acknowledges the list here, so the sent commands are forgotten by hand before
        // the next unit type has its turn.
        link->m_nSentCount = 0;
    }
}

// An encoded command is its id followed by the value, high byte first. Angles go out as steps of
// 1024 to the turn: a sector of 90 degrees is 256 steps, sent as 01 00. Cases that change nothing
// check the default settings.
TEST_F(LinkTest, CommandEncodings) {
    BuildTvgCurves(*link);
    struct Case {
        const char* what;
        void (*set)(CSubseaLink&);
        uint8_t id;
        Bytes bytes;
    } cases[] = {
        {"gain 50", [](CSubseaLink& l) { l.m_nGain = 50; }, 3, hex("03 7F")},
        {"sector size 90", [](CSubseaLink&) {}, 5, hex("05 01 00")},
        {"centre 0 axis 0", [](CSubseaLink&) {}, 6, hex("06 03 FF")},
        {"centre and offset past a turn",
         [](CSubseaLink& l) {
             // 359 + 359 = 718 degrees is 358 past a full turn, which is 1018 whole steps. Axis 0
             // counts down from 1023, so 1023 - 1018 = 5 is sent.
             l.m_nSectorCentre = 359;
             l.m_nHeadOffset = 359;
         },
         6, hex("06 00 05")},
        {"window end metres", [](CSubseaLink&) {}, 10, hex("0A 03 E8")},
        {"window end feet", [](CSubseaLink& l) { l.m_nUnits = 1; }, 10, hex("0A 03 92")},
        {"speed of sound", [](CSubseaLink&) {}, 14, hex("0E 05 C8")},
        {"frequency 18", [](CSubseaLink&) {}, 18, hex("12 03 E8")},
        {"frequency 19", [](CSubseaLink&) {}, 19, hex("13 03 BB")},
        {"command 23", [](CSubseaLink&) {}, 23, hex("17 00 64")},
        {"command 0", [](CSubseaLink&) {}, 0, hex("00 0B B8")},
        {"scan step", [](CSubseaLink&) {}, 52, hex("34 00 04")},
        {"head code", [](CSubseaLink&) {}, 31, hex("1F 01")},
        {"bits", [](CSubseaLink&) {}, 16, hex("10 04")},
        {"samples", [](CSubseaLink&) {}, 17, hex("11 01 90")},
        {"power by range, short",
         [](CSubseaLink& l) {
             // With power setting 2 the value sent follows the range; 49 here and 50 in the next
             // case stand on either side of the switch from 0 to 1.
             l.m_nTxPower = 2;
             l.m_nRange = 49;
         },
         22, hex("16 00")},
        {"power by range, long",
         [](CSubseaLink& l) {
             l.m_nTxPower = 2;
             l.m_nRange = 50;
         },
         22, hex("16 01")},
    };
    for (const auto& c : cases) {
        // Each case starts from a new link, so a setting changed by one case cannot leak into the
        // next.
        CSubseaLink l;
        c.set(l);
        EXPECT_EQ(l.EncodeCommand(c.id), c.bytes) << c.what;
    }
    // The TVG command is its id and one curve of 256 two-byte values: 1 + 512 = 513 bytes. It is
    // taken from the fixture's link, whose curves were built at the start of the test.
    const Bytes tvg = link->EncodeCommand(20);
    ASSERT_EQ(tvg.size(), 513u);
    EXPECT_EQ(tvg[0], 20);
}

// The queue holds 32 ids. With id 3 already in it, 31 of the 40 new ids fit and the last 9 are
// dropped without moving the count.
TEST_F(LinkTest, QueueKeepsEachIdOnceAndDropsBeyondItsSize) {
    link->m_nPendingCount = 0;
    link->QueueCommand(3);
    link->QueueCommand(3);
    EXPECT_EQ(link->m_nPendingCount, 1);
    for (int id = 100; id < 140; ++id) link->QueueCommand(static_cast<uint8_t>(id));
    EXPECT_EQ(link->m_nPendingCount, 32);
}

TEST_F(LinkTest, StatusAndDataRepliesAreCheckedBeforeUse) {
    link->m_nSentCount = 0;
    ASSERT_EQ(link->SendCommand(1, 0), 1);
    drain();
    // A status saying data follows, raw bearing 0x03FF (bearing 0 on a normal axis), then
    // the data reply of 200 bytes (400 4-bit samples), sent with its leading FF.
    Bytes data(200, 0x00);
    // With 4-bit samples the high nibble comes first: F becomes the top level 127 and 0 the bottom
    // level 10.
    data[0] = 0xF0;
    send(hex("FF 55 AA 00 08 00 00 00 00 03 FF 00 00 90 0E"));
    send(orvek::sensor::FrameEncoder::encode(data));
    EXPECT_EQ(link->ReceiveReplies(1), 1);
    EXPECT_EQ(link->m_bStatusSeen, 1u);
    EXPECT_EQ(link->m_Line.m_nHeadBearing, 0);
    EXPECT_EQ(link->m_Line.m_Samples[0], 127);
    EXPECT_EQ(link->m_Line.m_Samples[1], 10);
    EXPECT_EQ(link->m_nReplyErrors, 0);
    EXPECT_EQ(link->m_strLinkStatus, sonar::kTextCommsOk);
    drain();  // the next ping request went out at once

    // A status of length 9, a bad CRC, and a data reply of the wrong length: each one reply error.
    const uint16_t before = link->m_nReplyErrors;
    // This frame has a correct CRC and only its length is wrong; the next one has the right length
    // and a last CRC byte of 0F in place of 0E. Each must be refused for its own reason, so the
    // count rises by two.
    send(orvek::sensor::FrameEncoder::encode(Bytes(9, 0)));
    Bytes badCrc = hex("FF 55 AA 00 08 00 00 00 00 03 FF 00 00 90 0F");
    send(badCrc);
    link->ReceiveReplies(1);
    EXPECT_EQ(link->m_nReplyErrors, before + 2);
    send(hex("55 AA 00 08 00 00 00 00 03 FF 00 00 90 0E"));  // no leading FF
    send(orvek::sensor::FrameEncoder::encode(Bytes(199, 0)));
    // 400 samples of 4 bits need 200 bytes, so the 199-byte reply is refused although its CRC is
    // right. No ping is counted.
    EXPECT_EQ(link->ReceiveReplies(1), 0);
    EXPECT_EQ(link->m_nReplyErrors, before + 3);
}

// Between a status that announces data and the data reply only the data reply's own start may
// come: with or without its leading FF it is read; any other byte is a reply error, the ping is
// dropped, and the data reply (now without its status) is refused as one more.
TEST_F(LinkTest, ABytePastTheStatusThatIsNoStartOfTheDataReplyDropsThePing) {
    const Bytes status = hex("FF 55 AA 00 08 00 00 00 00 03 FF 00 00 90 0E");  // data follows
    Bytes data(200, 0x00);
    data[0] = 0xF0;
    const Bytes frame = orvek::sensor::FrameEncoder::encode(data);  // FF 55 AA ...
    const Bytes bare(frame.begin() + 1, frame.end());               // 55 AA ...
    struct Case {
        const char* name;
        Bytes between;
        // Points at one of the two frames above, which live as long as the table does.
        const Bytes* reply;
        int pings, errors;
    } cases[] = {
        {"leading FF", {}, &frame, 1, 0},
        {"no leading FF", {}, &bare, 1, 0},
        {"junk, then the frame", hex("00"), &frame, 0, 2},
        {"junk after the FF", hex("FF 12"), &bare, 0, 2},
        {"two FFs", hex("FF"), &frame, 0, 2},
        {"junk, then 55 AA", hex("3C 7E"), &bare, 0, 2},
    };
    for (const Case& c : cases) {
        link->m_nSentCount = 0;
        ASSERT_EQ(link->SendCommand(1, 0), 1);
        drain();
        const uint16_t before = link->m_nReplyErrors;
        // Unpacked samples lie between 10 and 127, so a 0 that is still there afterwards proves
        // that no ping was stored.
        link->m_Line.m_Samples[0] = 0;
        // Status, stray bytes and data reply go out in one write, so the link meets them back to
        // back within one call.
        Bytes line = status;
        line.insert(line.end(), c.between.begin(), c.between.end());
        line.insert(line.end(), c.reply->begin(), c.reply->end());
        send(line);
        EXPECT_EQ(link->ReceiveReplies(1), c.pings) << c.name;
        EXPECT_EQ(link->m_nReplyErrors, before + c.errors) << c.name;
        EXPECT_EQ(link->m_Line.m_Samples[0], c.pings ? 127 : 0) << c.name;
        drain();
        link->m_nSync = 0;  // the next case begins a cycle of its own
    }
}

TEST_F(LinkTest, AReplyEndingInAnEscapeIsReadWhenItsPartnerArrives) {
    ASSERT_EQ(link->SendCommand(0, 1), 1);
    drain();
    // Status with bit 0 (no data) and a bearing byte of 0x33.
    const Bytes frame = orvek::sensor::FrameEncoder::encode(hex("00 01 00 00 00 33 00 00"));
    // Finds the first 0x33 after the header, which is the escape in front of the bearing byte, and
    // cuts just behind it. The first part then ends in an escape whose partner has not come yet.
    std::size_t cut = 0;
    for (std::size_t i = 5; i < frame.size(); ++i) {
        if (frame[i] == 0x33) {
            cut = i + 1;
            break;
        }
    }
    ASSERT_GT(cut, 0u);
    send(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
    link->ReceiveReplies(0);
    // The unfinished reply is neither accepted nor counted as an error; the link keeps what it has
    // read, and the second call completes it.
    EXPECT_EQ(link->m_bStatusSeen, 0u);
    send(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
    link->ReceiveReplies(0);
    EXPECT_EQ(link->m_bStatusSeen, 1u);
    EXPECT_EQ(link->m_nReplyErrors, 0);
}

// Bytes count as a broken start only once a 55 has been seen and the start is not completed. FF 00
// 12 AB holds no 55 and is passed over as noise, while 55 55 00 makes one error for the whole run,
// not two.
TEST_F(LinkTest, BrokenStartBytesCountAsReplyErrorsAndNoiseDoesNot) {
    ASSERT_EQ(link->SendCommand(0, 1), 1);
    drain();
    struct Case {
        const char* noise;
        int errors;
    } cases[] = {{"FF 00 12 AB", 0}, {"55 00", 1}, {"FF 55 AB", 1}, {"55 55 00", 1}};
    for (const Case& c : cases) {
        const uint16_t before = link->m_nReplyErrors;
        // Cleared for each case, so that the flag checked below can only come from this case's
        // good reply.
        link->m_bStatusSeen = 0;
        send(hex(c.noise));
        send(hex("FF 55 AA 00 08 00 01 00 00 00 00 00 00 24 D4"));  // status, no data follows
        link->ReceiveReplies(0);
        EXPECT_EQ(link->m_nReplyErrors, before + c.errors) << c.noise;
        EXPECT_EQ(link->m_bStatusSeen, 1u) << c.noise;  // the good reply after it is read
        drain();
    }
}

TEST_F(LinkTest, AReplyCutBetweenTwoReadsIsReadInOneCall) {
    const Bytes status = hex("FF 55 AA 00 08 00 01 00 00 00 00 00 00 24 D4");
    // Cut after the first start byte, inside the length word, inside the payload.
    for (std::size_t cut : {std::size_t{2}, std::size_t{4}, std::size_t{9}}) {
        ASSERT_EQ(link->SendCommand(0, 1), 1);
        drain();
        link->m_bStatusSeen = 0;
        // The link looks at its clock when bytes come and again when the line is silent inside a
        // reply: at that second look the rest goes on the line, and the link's clock stands still,
        // so its 0.11 s of silence cannot run out however late any thread runs.
        int looks = 0;
        bool restSent = false;
        link->SetClock([&] {
            if (++looks == 2) {
                send(Bytes(status.begin() + static_cast<std::ptrdiff_t>(cut), status.end()));
                // Waits until the rest has crossed the pty, so the link's next read is sure to
                // find it. Only the rest is expected there, because the link has already taken the
                // first part.
                restSent = pending_on_link_side(status.size() - cut);
            }
            return now;
        });
        send(Bytes(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(cut)));
        // The whole first part must be waiting before the link reads; otherwise the silence that
        // triggers the second look could fall before the intended cut.
        ASSERT_TRUE(pending_on_link_side(cut)) << cut;
        link->ReceiveReplies(0);
        // The clock above refers to variables of this loop pass, so it must be replaced before
        // they go out of scope.
        link->SetClock([this] { return now; });
        EXPECT_TRUE(restSent) << cut;
        EXPECT_EQ(link->m_bStatusSeen, 1u) << cut;
        EXPECT_EQ(link->m_nReplyErrors, 0) << cut;
        drain();
    }
}

// In the second status byte bit 0 says that no data follows and bit 1 that the commands were
// refused: 03 is a refusal, 01 an acceptance. The requested 8 bits become the link's m_nBits only
// on acceptance; each refusal leaves it at 4, adds one downlink error and sends the command again.
TEST_F(LinkTest, RefusedCommandsGoAgainUntilAcknowledged) {
    link->QueueCommand(16);
    link->m_nBitsReq = 8;
    ASSERT_EQ(link->SendCommand(0, 0), 1);
    drain();
    for (int i = 0; i < 3; ++i) {
        send(orvek::sensor::FrameEncoder::encode(hex("00 03 00 00 03 FF 00 00")));  // refused, no data
        link->ReceiveReplies(0);
        const Bytes again = drain();
        ASSERT_GE(again.size(), 7u) << i;
        EXPECT_EQ(again[5], 16) << i;  // the bits command again
        EXPECT_EQ(link->m_nBits, 4) << i;
    }
    EXPECT_EQ(link->m_nDownlinkErrors, 3);
    send(orvek::sensor::FrameEncoder::encode(hex("00 01 00 00 03 FF 00 00")));  // accepted
    link->ReceiveReplies(0);
    EXPECT_EQ(link->m_nBits, 8);
    EXPECT_EQ(link->m_nSentCount, 0);
}

// Levels spread evenly from 10 to 127, high bits first. Two-bit samples are 117 / 3 = 39 apart, so
// 0x1B (00 01 10 11) gives 10, 49, 88, 127. The 8-bit value 0x80 gives 10 + 128 * 117 / 255, cut
// down to 68.
TEST(UnpackTest, SamplesBecomeLevelsTenTo127) {
    struct Case {
        uint8_t bits;
        uint8_t byte;
        std::vector<uint8_t> levels;
    } cases[] = {
        {4, 0xF0, {127, 10}},
        {2, 0x1B, {10, 49, 88, 127}},
        {1, 0x80, {127, 10, 10, 10, 10, 10, 10, 10}},
        {8, 0xFF, {127}},
        {8, 0x80, {68}},
        {3, 0xF7, {127, 127}},  // 3-bit samples in nibbles; the nibble's top bit is not a sample bit
    };
    for (const auto& c : cases) {
        CSubseaLink l;
        l.m_nBits = c.bits;
        l.m_nSamples = 400;
        // Packed bytes and unpacked levels share this array: UnpackSamples() works in place and
        // overwrites the packed byte put here.
        l.m_Line.m_Samples[0] = c.byte;
        l.UnpackSamples();
        for (std::size_t i = 0; i < c.levels.size(); ++i) EXPECT_EQ(l.m_Line.m_Samples[i], c.levels[i]) << int(c.bits);
    }
    CSubseaLink bad;
    bad.m_nBits = 0;  // from a damaged record: taken as 4, no division by zero
    bad.UnpackSamples();
    EXPECT_EQ(bad.m_Line.m_Samples[0], 10);
}

// A frequency with no known absorption gives -1. The curves end at 4095, the largest 12-bit value,
// which curve 1 has already reached at index 99 where curve 0 stands at 2898.
TEST(TvgTest, AbsorptionCurvesAndTheirLimit) {
    EXPECT_EQ(AbsorptionForFrequency(325), 1258);
    EXPECT_EQ(AbsorptionForFrequency(500), 1924);
    EXPECT_EQ(AbsorptionForFrequency(1300), -1);
    CSubseaCfg c;
    ASSERT_TRUE(BuildTvgCurves(c));
    const uint16_t* law0 = c.m_TvgCurve[0];
    EXPECT_EQ(law0[0], 0);
    EXPECT_EQ(law0[1], 194);
    EXPECT_EQ(law0[9], 988);
    EXPECT_EQ(law0[99], 2898);
    EXPECT_EQ(law0[255], 4095);
    EXPECT_EQ(c.m_TvgCurve[1][99], 4095);
    // A curve may stay level, as it does at its limit, but must not fall.
    for (int law = 0; law < 2; ++law) {
        for (int i = 1; i < 256; ++i) EXPECT_GE(c.m_TvgCurve[law][i], c.m_TvgCurve[law][i - 1]);
    }
    std::vector<std::string> boxes;
    struct Ui : orvek::sensor::UiServices {
        std::vector<std::string>* out;
        int message_box(const std::string& cap, const std::string& t, unsigned) override {
            out->push_back(cap + "|" + t);
            return 1;
        }
        std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
    } ui;
    // Must be set before the object is registered, because message_box() writes through this
    // pointer.
    ui.out = &boxes;
    orvek::sensor::set_ui(&ui);
    // No absorption is known for 1300, so the build fails with a message and leaves the earlier
    // curves as they were; entry 99 still reads 2898 below.
    c.m_nFrequency = 1300;
    EXPECT_FALSE(BuildTvgCurves(c));
    orvek::sensor::set_ui(nullptr);
    EXPECT_EQ(c.m_TvgCurve[0][99], 2898);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Warning|Cannot compute absorption coefficient for frequency."}));
}

TEST(PingTimingTest, EstimateAndItsSaturation) {
    CSubseaLink l;
    EXPECT_EQ(l.EstimatePingTime(), 13u);
    l.m_nWindowEnd = 10000;
    l.m_nScanStep = 1;
    EXPECT_EQ(l.EstimatePingTime(), 150u);
    // Three times the window would make 427, which does not fit a byte; keeping the low eight bits
    // would give 427 - 256 = 171.
    l.m_nWindowEnd = 30000;
    EXPECT_EQ(l.EstimatePingTime(), 255u);  // a byte: saturated, not wrapped to 171
    l.m_nScanStep = 0;                      // a damaged record: no division by zero
    EXPECT_GT(l.EstimatePingTime(), 0u);
}

// Axis 0 mirrors the bearing (1023 minus the step), axis 1 passes it through, and axis 2 turns it
// by 512 steps, half of a 1024-step turn.
TEST(BearingTest, HeadAxesAndOffset) {
    EXPECT_EQ(TransformBearing(0, 0), 1023);
    EXPECT_EQ(TransformBearing(0, 2), 512);
    EXPECT_EQ(TransformBearing(77, 1), 77);
}

namespace {
// Stores each box as "caption|text" and answers 1 at once, so no test waits for a click.
struct BoxRecorder : orvek::sensor::UiServices {
    std::vector<std::string> boxes;
    int message_box(const std::string& c, const std::string& t, unsigned) override {
        boxes.push_back(c + "|" + t);
        return 1;
    }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
};
}  // namespace

// The prefix is the mode byte and the packet's length in two bytes, high byte first: 58, then 00
// 09 for the nine bytes that follow. The packet itself is the same as without a control unit.
TEST_F(LinkTest, WithAControlUnitThePrefixGoesFirst) {
    CSensor::SetSCUType(1);
    CSensor::SetM3A0Mode(0x58);
    ASSERT_EQ(link->SendCommand(1, 0), 1);
    const Bytes sent = drain();
    // Put back before the first ASSERT, which would leave the test on failure with this static
    // setting still on.
    CSensor::SetSCUType(0);
    const Bytes packet = hex("FF 55 AA 00 02 0C 5E 3D BA");
    ASSERT_EQ(sent.size(), 3 + packet.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 3), hex("58 00 09"));
    EXPECT_EQ(Bytes(sent.begin() + 3, sent.end()), packet);
}

TEST_F(LinkTest, PortsThatCannotBeOpenedAreReportedAndNotRetriedUntilChanged) {
    ::setenv(orvek::settings::kSerialMap, "COM8=/nonexistent/tty8;COM9=/nonexistent/tty9", 1);
    CSubseaLink l;
    l.m_nRxPort = 7;
    l.m_nTxPort = 7;
    EXPECT_EQ(l.OpenPorts(), 0);
    EXPECT_EQ(l.m_strLinkStatus, "ERROR:Cannot open Rx COM port:COM8 (/nonexistent/tty8): no such device");
    // Cleared so that an empty text after the second call proves that the failure was not reported
    // again.
    l.m_strLinkStatus.clear();
    EXPECT_EQ(l.OpenPorts(), 0);  // not retried
    EXPECT_TRUE(l.m_strLinkStatus.empty());

    const std::string map = std::string("COM1=") + ::ptsname(master) + ";COM9=/nonexistent/tty9";
    ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
    // Choosing ports anew lifts the block on retrying. Rx can now be opened and Tx cannot, which
    // tests that a half-opened pair is undone.
    l.OpenRxPort(0);
    l.OpenTxPort(8);
    EXPECT_EQ(l.OpenPorts(), 0);
    EXPECT_EQ(l.m_strLinkStatus, "ERROR:Cannot open Tx COM port:COM9 (/nonexistent/tty9): no such device");
    EXPECT_EQ(l.m_RxSerial.m_bOpen, 0);  // closed again

    // With a control unit the failure is reported for a single subsea port, taken from the Rx
    // setting, and no longer for Rx or Tx.
    CSensor::SetSCUType(1);
    l.OpenRxPort(8);
    EXPECT_EQ(l.OpenPorts(), 0);
    CSensor::SetSCUType(0);
    EXPECT_EQ(l.m_strLinkStatus, "ERROR:Cannot open subsea COM port:COM9 (/nonexistent/tty9): no such device");
    l.OpenRxPort(0);
    l.OpenTxPort(0);
    EXPECT_EQ(l.OpenPorts(), 1);
    EXPECT_EQ(l.m_bPortsOk, 1u);
}

// Bit 2 of the first status byte (04) reports the failed strobe test. The same status comes twice,
// yet the box may appear only once.
TEST_F(LinkTest, AFailedStrobeTestIsShownOnceAndALostPortIsReported) {
    BoxRecorder ui;
    orvek::sensor::set_ui(&ui);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(link->SendCommand(0, 1), 1);
        drain();
        send(orvek::sensor::FrameEncoder::encode(hex("04 01 00 00 03 FF 00 00")));  // strobe bad, no data
        link->ReceiveReplies(0);
    }
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Warning|Headstrobe Test Failed"}));
    EXPECT_EQ(link->m_bStrobeBad, 1u);
    EXPECT_EQ(link->m_bSelfTestDone, 1u);

    ::close(keep);
    // TearDown() closes both descriptors again. With -1 that call merely fails, whereas the old
    // number could by then belong to another open file.
    keep = -1;
    ::close(master);  // the line is gone
    // Gives TearDown() a descriptor of its own to close; the link's port still belongs to the line
    // that is gone.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    link->ReceiveReplies(0);
    EXPECT_EQ(link->m_strLinkStatus, sonar::kTextPortFailed);
    EXPECT_EQ(link->m_bCommsFailed, 1u);
    // `ui` ends with this test body, but the fixture's link lives on until TearDown(), so the
    // pointer must be withdrawn here.
    orvek::sensor::set_ui(nullptr);
}

// Off the bus, any identifier succeeds without a message. On the bus it must be in the static
// lists, emptied here so that earlier tests have no influence; an unknown one gives 0 and a box.
// "Demo Mode" is accepted without being listed.
TEST(BusAddressTest, IdentifiersMustBeKnownOnTheBus) {
    BoxRecorder ui;
    orvek::sensor::set_ui(&ui);
    CSubseaLink l;
    EXPECT_EQ(l.AssignSensorAddress("SONAR0009", 0, 0, 1), 1);  // not on the bus: nothing to do
    CSensor::EnableMultiDrop(1);
    CSensor::m_arrSensorIDs.clear();
    CSensor::m_arrFreeSensorIDs.clear();
    EXPECT_EQ(l.AssignSensorAddress("SONAR0009", 0, 0, 1), 0);
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Benthix|Unknown sensor ID SONAR0009."}));
    EXPECT_EQ(l.AssignSensorAddress("Demo Mode", 0, 0, 1), 1);
    CSensor::EnableMultiDrop(0);
    orvek::sensor::set_ui(nullptr);
}
