// Broker commands: list texts and their room rule, matches, counts, message info, statistics, window requests.
#include <gtest/gtest.h>

#include "core_fakes.hpp"

namespace px::test {
namespace {

// Checks the texts, records and lengths the broker returns for numbered commands, and the warnings
// or window calls some cause. GoogleTest builds a new fixture for each test, so counters reset in
// one test cannot affect another. SetUp leaves two clients with known records and counts; Run then
// passes a code straight to HandleCommand on behalf of NAV and returns the reply bytes. The last
// test instead sends its commands through the client's ring.
class CommandsTest : public ::testing::Test {
protected:
    // The order matters: data under an undeclared key is dropped with a warning, and the
    // subscription must exist before the three messages for its own count to reach 3.
    void SetUp() override {
        nav = h.Add("NAV");
        sub = h.Add("SUB");
        h.Send(nav, Packet(ch::kPacketPublish, "M1"));
        h.Send(nav, Packet(ch::kPacketPublish, "M2@S"));
        h.Send(sub, SubscribePacket("*:*:*:M1", 0, 7));
        for (int i = 0; i < 3; ++i) h.Send(nav, Packet(ch::kPacketData, "M1", "abc", 3));
    }
    /// The reply of command `code` with `request`, in a room of `room` bytes.
    std::string Run(uint32_t code, const std::string& request = "", uint32_t room = 4096) {
        // The 0xEE fill exposes a byte that the broker counts in its length but never writes; a
        // zero-filled buffer could pass it off as a terminator.
        std::vector<uint8_t> reply(room + 1, 0xEE);
        uint32_t n = h.broker->HandleCommand(nav, code, reinterpret_cast<const uint8_t*>(request.data()),
                                             static_cast<uint32_t>(request.size()), reply.data(), room);
        EXPECT_LE(n, room);
        // Built from the length, not up to the first zero byte, so a terminator counted in the
        // reply stays visible to the comparisons.
        return std::string(reinterpret_cast<const char*>(reply.data()), n);
    }
    // Appends the zero byte that list replies count in their length; a plain literal would compare
    // unequal.
    static std::string Z(const std::string& s) { return s + std::string(1, '\0'); }
    Harness h;
    CClient* nav = nullptr;
    CClient* sub = nullptr;
};

TEST_F(CommandsTest, ListsFollowTheRoomRuleAndEndWithTheirZeroByte) {
    EXPECT_EQ(Run(8), Z("hosta"));
    EXPECT_EQ(Run(16), Z("hosta"));
    const std::string clients = "hosta:NAV:1\nhosta:PX:1\nhosta:SUB:1";
    EXPECT_EQ(Run(9), Z(clients));
    EXPECT_EQ(Run(9, "hosta"), Z(clients));
    EXPECT_EQ(Run(9, "nohost"), "");
    // "hosta:NAV:1" and its zero byte must end 10 bytes before the end of the room.
    EXPECT_EQ(Run(9, "", 21), "");
    // 11 characters and the zero byte make 12, and 12 + 10 = 22 just fits. The next client is left
    // out whole, not cut.
    EXPECT_EQ(Run(9, "", 22), Z("hosta:NAV:1"));
    EXPECT_EQ(Run(10, "hosta:NAV:1"), Z("hosta:NAV:1:M1,hosta:NAV:1:M2@S"));
    // The subscription's value in hexadecimal comes before its interval, here 0x7 and 0.
    EXPECT_EQ(Run(11, "hosta:SUB:1"), Z("hosta:SUB:1,*:*:*:M1:0x7:0"));
    EXPECT_EQ(Run(11, "hosta:NAV:1"), "");
    std::string all = Run(10);
    EXPECT_EQ(all.substr(0, 32), "hosta:NAV:1:M1,hosta:NAV:1:M2@S\n");
    EXPECT_NE(all.find("\nhosta:PX:1:ALA~PXAlarm@hosta,"), std::string::npos);
    EXPECT_EQ(all.back(), '\0');
}

TEST_F(CommandsTest, MatchesAndCountsNameTheirRecords) {
    EXPECT_EQ(Run(12, "hosta:NAV:1:M1"), Z("hosta:SUB:1,*:*:*:M1"));
    EXPECT_EQ(Run(12, "hosta:NAV:1:M2"), "");
    EXPECT_EQ(Run(13, "local:NAV:*:M*"), Z("hosta:NAV:1,M1,M2@S"));
    EXPECT_EQ(Run(14, "hosta:NAV:1:M1"), Z("3"));
    // An unknown record gives an empty reply, not "0", so a caller can tell it from a message
    // never sent.
    EXPECT_EQ(Run(14, "hosta:NAV:1:M9"), "");
    EXPECT_EQ(Run(15, "hosta:SUB:1,*:*:*:M1"), Z("3"));
    EXPECT_EQ(Run(15, "hosta:SUB:1"), "");
    // A request is a text of its own length: no terminator is needed.
    std::string unterminated = "hosta:NAV:1:M1";
    EXPECT_EQ(Run(14, unterminated), Z("3"));
}

TEST_F(CommandsTest, MessageInfoGivesThePublicationsLayoutWhenItFitsTheRoom) {
    std::string info = Run(4, "VLK~RegisterClient");
    // 16 bytes of header, 10 for the field and 5 for "Text" with its zero byte make 31.
    ASSERT_EQ(info.size(), 31u);  // one String_t field "Text"
    EXPECT_EQ(info[0], 3);
    EXPECT_EQ(std::string(info.data() + 4), "1.01.01");
    EXPECT_EQ(Run(4, "VLK~RegisterClient", 31), "");  // exactly the room: empty
    EXPECT_EQ(Run(4, "VLK~RegisterClient", 32).size(), 31u);
    std::string alarm = Run(4, "hosta:PX:1:ALA~PXAlarm@hosta");
    ASSERT_GE(alarm.size(), 16u);
    uint16_t recordSize;
    std::memcpy(&recordSize, alarm.data() + 2, 2);
    // The alarm body ends with a 4-byte set flag at offset 272, hence 276.
    EXPECT_EQ(recordSize, 276);
    EXPECT_EQ(Run(4, "M1"), "");  // published without a layout
    EXPECT_EQ(Run(4, ""), "");
}

TEST_F(CommandsTest, StatisticsRecordsAndSummaryByRoomAndRequest) {
    EXPECT_EQ(Run(18, "", 39).size(), 0u);
    // Without a request, records of 40 bytes come in whole pairs: 79 gives none, 100 gives one
    // pair.
    EXPECT_EQ(Run(18, "", 79).size(), 0u);
    EXPECT_EQ(Run(18, "", 100).size(), 80u);
    EXPECT_EQ(Run(18, "", 160).size(), 160u);
    EXPECT_EQ(Run(18, "hosta:SUB:1,*:*:*:M1").size(), 40u);
    std::string pub = Run(18, "hosta:NAV:1:M1");
    ASSERT_EQ(pub.size(), 40u);
    double count;
    std::memcpy(&count, pub.data(), 8);
    EXPECT_EQ(count, 3.0);
    EXPECT_EQ(Run(18, "hosta:NAV:1").size(), 80u);
    // For a named client the room is filled record by record, so 79 still holds one of the two.
    EXPECT_EQ(Run(18, "hosta:NAV:1", 79).size(), 40u);
    EXPECT_EQ(Run(18, "hosta:NOPE:1").size(), 0u);
    Run(19, "hosta:NAV:1:M1");
    // The temporary string lives until the end of the full expression, so copying straight from it
    // is valid.
    std::memcpy(&count, Run(18, "hosta:NAV:1:M1").data(), 8);
    EXPECT_EQ(count, 0.0);

    std::string summary = Run(20, "L");
    EXPECT_EQ(summary.rfind("    Item                 # of Messages  , Msg Size   , Msg Rate    , Data Rate   , "
                            "Buffer Use \n",
                            0),
              0u);
    EXPECT_NE(summary.find("Total Local Receive"), std::string::npos);
    EXPECT_NE(summary.find("hosta:NAV:1:\n    Total Receive"), std::string::npos);
    EXPECT_EQ(summary.find('\0'), std::string::npos);  // the summary's length leaves its zero byte out
    std::string detail = Run(20, "");
    EXPECT_EQ(detail.find("    M1  "), std::string::npos);  // reset above: a count of 0 gives no line
    // Command 19 reset only the publication; the subscription keeps its count of 3 and so its
    // line.
    EXPECT_NE(detail.find("    *:*:*:M1:0x7:0"), std::string::npos);
}

TEST_F(CommandsTest, UnknownCodesAreWarnedAndWindowRequestsReachTheWindow) {
    EXPECT_EQ(Run(17), "");
    EXPECT_EQ(Run(21), "");
    EXPECT_EQ(h.log.Count("WARNING - Don't know how to handle command 0x11"), 1);
    EXPECT_EQ(h.log.Count("WARNING - Don't know how to handle command 0x15"), 1);
    Run(2);
    Run(3);
    // The fake window only counts calls, so an exit request does not end the broker under test.
    Run(1);
    EXPECT_EQ(h.window.hides, 1);
    EXPECT_EQ(h.window.shows, 1);
    EXPECT_EQ(h.window.exits, 1);
    EXPECT_EQ(Run(0), "");
}

TEST_F(CommandsTest, CommandsAnswerInPlaceInTheClientsRing) {
    // Command codes travel as kind 0x40 plus the code, here 16 for the host name.
    auto p = Packet(0x40 + 16, "Command");
    h.Send(nav, p);
    auto reply = h.Chan(nav).TakeReply();
    EXPECT_EQ(std::string(reply.begin(), reply.end()), Z("hosta"));
    // Every kind with bit 0x40 set is a command: 0xC5 is code 0x85, unknown, with an empty reply.
    h.Send(nav, Packet(0xC5, "Command"));
    EXPECT_EQ(h.log.Count("WARNING - Don't know how to handle command 0x85"), 1);
    EXPECT_EQ(h.log.Count("sent unknown message"), 0);
    EXPECT_TRUE(h.Chan(nav).TakeReply().empty());
}

}  // namespace
}  // namespace px::test
