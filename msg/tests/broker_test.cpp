// Messages through a real broker between two processes: publish, send, rename, receive, growth,
// the position-offset body read back as an extended message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../../px/tests/e2e_support.hpp"
#include "msg/ext_msg.hpp"
#include "msg/messages.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "unit_support.hpp"

namespace {

using px::e2e::Child;
using px::e2e::Dir;
using px::e2e::Tell;
using px::e2e::WaitFor;

void Touch(const std::string& name) { std::ofstream(Dir() + "/" + name) << "1"; }
bool WaitForFile(const std::string& name, int ms = 20000) {
    return WaitFor([&] { return std::filesystem::exists(Dir() + "/" + name); }, ms);
}

std::string Publications() {
    std::string reply(65536, '\0');
    uint32_t len = 0;
    if (!PX_Command(PX_CMD_GET_PUBLICATION_LIST, "", 0, reply.data(), static_cast<uint32_t>(reply.size()), &len))
        return "<failed>";
    return reply.substr(0, std::min<size_t>(len, reply.size()));
}

// --- Child roles ---------------------------------------------------------------------------------------

// Sends a position, then renames it and sends again; waits for "done".
px::e2e::Role posnPublisher("posn_pub", [] {
    if (!PX_RegisterClient("POSPUB", nullptr, PX_NO_THREAD, 0)) return 2;
    CPosnMsg p;
    p.m_strPrefix = "Ship";
    p.m_strName = "ROV1";
    p.m_dEast = 100.0;
    p.m_dNorth = 200.0;
    p.m_dDepth = 30.5;
    if (!p.Send()) return 3;
    if (!p.Publish(nullptr)) return 4;  // held in the published map: no second declaration
    p.m_strOldName = "ROV1";
    p.m_strName = "ROV2";
    p.m_dEast = 101.0;
    if (!p.Send()) return 5;
    Tell("sent");
    WaitForFile("done");
    PX_UnregisterClient();
    return 0;
});

// Publishes a position as the position-offset body, twice.
px::e2e::Role offsetPublisher("offset_pub", [] {
    if (!PX_RegisterClient("OFFPUB", nullptr, PX_NO_THREAD, 0)) return 2;
    CPosnMsg p;
    p.m_strName = "ROV1";
    p.m_dTime = 1000.25;
    p.m_dEast = 1.5;
    p.m_dNorth = 2.5;
    p.m_dDepth = 25.0;
    p.m_dLatitude = 57.0;
    p.m_dLongitude = -3.0;
    p.m_dGridHdg = 45.5;
    p.m_dTrueHdg = 44.5;
    if (!p.SendKorvanePosn()) return 3;
    if (!p.SendKorvanePosn()) return 4;
    Tell("sent " + p.m_strMsgName);
    WaitForFile("done");
    PX_UnregisterClient();
    return 0;
});

// Sends 100000-byte messages, one per "go<n>".
px::e2e::Role bigPublisher("big_pub", [] {
    if (!PX_RegisterClientEx("BIGPUB", nullptr, PX_NO_THREAD, 0, 0, 1u << 20)) return 2;
    if (!PX_PublishMessage("RAW~Big", nullptr, nullptr, 0)) return 3;
    std::string data(100000, '\0');
    for (int step = 1; step <= 3; ++step) {
        if (!WaitForFile("go" + std::to_string(step))) return 4;
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * step);
        if (!PX_SendMessage("RAW~Big", nullptr, data.data(), static_cast<uint32_t>(data.size()))) return 5;
        Tell("sent" + std::to_string(step));
    }
    WaitForFile("done");
    PX_UnregisterClient();
    return 0;
});

class MsgBrokerTest : public ::testing::Test {
protected:
    void TearDown() override {
        Touch("done");
        PX_UnregisterClient();
        px::e2e::ExpectNoBrokerLeft();
    }
};

TEST_F(MsgBrokerTest, SendAfterRenameDeliversOldThenNew) {
    ASSERT_EQ(PX_RegisterClient("POSSUB", nullptr, PX_NO_THREAD, 0), 1) << std::hex << orvek::platform::last_error();
    CPosnMsg sub;
    sub.m_strInstanceIdentifier = "*";
    ASSERT_EQ(sub.Subscribe(0), 1);
    (void)PX_HostName();  // the broker has taken the subscription
    Child child("posn_pub");
    ASSERT_EQ(child.ReadLine(), "sent");

    struct Want {
        const char* key;
        const char* name;
        double east;
    } wants[] = {{"Ship/ROV1", "ROV1", 100.0}, {"Ship/ROV1", "ROV2", 101.0}, {"Ship/ROV2", "ROV2", 101.0}};
    for (const Want& w : wants) {
        CPosnMsg r;
        ASSERT_EQ(r.Receive(10000), 1) << std::hex << orvek::platform::last_error();
        EXPECT_EQ(r.m_strMsgName, "PRX~Position");
        EXPECT_EQ(r.m_strApplication, "POSPUB");
        EXPECT_EQ(r.m_nInstance, 1u);
        EXPECT_EQ(r.m_strInstanceIdentifier, w.key);
        EXPECT_EQ(r.Decode(nullptr), 1);
        EXPECT_EQ(r.m_strName, w.name);
        EXPECT_EQ(r.m_dEast, w.east);
        EXPECT_EQ(r.m_dDepth, 30.5);
        EXPECT_EQ(r.m_strInstanceIdentifier, std::string("Ship/") + w.name);  // computed from the contents
        std::string key;
        EXPECT_EQ(r.CombineKeys(&key), 1);
        EXPECT_EQ(key, r.m_strHost + ":POSPUB:1:PRX~Position@Ship/" + w.name);
        CPosnMsg copy;
        EXPECT_EQ(copy.ExtractKeys(key.c_str()), 1);
        EXPECT_EQ(copy == r, 1);
    }
    CPosnMsg none;
    EXPECT_EQ(none.Receive(200), 0);
    // The old identifier was withdrawn after its last send.
    const std::string list = Publications();
    EXPECT_NE(list.find("PRX~Position@Ship/ROV2"), std::string::npos) << list;
    EXPECT_EQ(list.find("PRX~Position@Ship/ROV1"), std::string::npos) << list;
    Touch("done");
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MsgBrokerTest, PositionOffsetBodyReadAsExtendedMessage) {
    ASSERT_EQ(PX_RegisterClient("VIEWER", nullptr, PX_NO_THREAD, 0), 1);
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~PositionOffset", nullptr, 0, 0), 1);
    (void)PX_HostName();
    Child child("offset_pub");
    ASSERT_EQ(child.ReadLine(), "sent PRX~Position");  // the name is restored after the send
    CMsg rec;
    ASSERT_EQ(rec.Receive(10000), 1);
    EXPECT_EQ(rec.m_strMsgName, "PRX~PositionOffset");
    EXPECT_EQ(rec.m_strInstanceIdentifier, "ROV1");
    ASSERT_EQ(rec.m_strData.size(), 168u);
    std::string key;
    ASSERT_EQ(rec.CombineKeys(&key), 1);

    CMsg* raw = nullptr;
    ASSERT_EQ(AllocMsg(rec.m_strMsgName.c_str(), key.c_str(), &raw), 1) << std::hex << orvek::platform::last_error();
    std::unique_ptr<CMsg, int (*)(CMsg*)> msg(raw, &FreeMsg);
    auto* ext = dynamic_cast<CExtMsg*>(raw);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->m_strMsgName, "PRX~PositionOffset");
    EXPECT_EQ(ext->m_strInstanceIdentifier, "ROV1");
    std::string out;
    EXPECT_EQ(ext->FormatString(100, 0, nullptr, &out), 0);  // no member table yet
    ext->m_strData = rec.m_strData;
    MsgMemberDefs rows;
    ASSERT_EQ(ext->GetMemberDefinitions(&rows), 1);
    ASSERT_EQ(rows.size(), 23u + 1u);
    EXPECT_STREQ(rows.back()->label, "Msg Time");
    auto value = [&](const char* label) {
        for (const MsgMemberDef* r : rows) {
            if (std::strcmp(r->label, label) != 0) continue;
            double v = -12345;
            EXPECT_EQ(ext->GetMemberValue(r->id, 0, &v), 1) << label;
            return v;
        }
        ADD_FAILURE() << "no member " << label;
        return -12345.0;
    };
    EXPECT_EQ(value("Time"), 1000.25);
    EXPECT_EQ(value("AvailFlags"), 902);
    EXPECT_EQ(value("Position.LocalENH.Easting"), 1.5);
    EXPECT_EQ(value("Position.LocalENH.Northing"), 2.5);
    EXPECT_EQ(value("Position.LocalENH.Height"), -25.0);
    EXPECT_EQ(value("Position.LocalGeog.Latitude"), 57.0);
    EXPECT_EQ(value("Position.LocalGeog.Longitude"), -3.0);
    EXPECT_EQ(value("Position.LocalGeog.Height"), -25.0);
    EXPECT_EQ(value("Position.WGS84Geog.Latitude"), 0.0);
    EXPECT_EQ(value("FilterPos.LocalENH.Easting"), 0.0);
    EXPECT_EQ(value("GridHding"), 45.5);
    EXPECT_EQ(value("TrueHding"), 44.5);
    EXPECT_EQ(value("ValidFlags"), 1);
    // A heading member prints as an angle, a time member as a time text.
    for (const MsgMemberDef* r : rows) {
        if (std::strcmp(r->label, "GridHding") == 0) {
            EXPECT_EQ(ext->FormatString(r->id, 0, "DEG%03.0f", &out), 1);
            EXPECT_EQ(out, "046");
            EXPECT_EQ(ext->SetMemberValue(r->id, 0, 1.5), 1);
            float f = 0;
            std::memcpy(&f, ext->m_strData.data() + 156, 4);
            EXPECT_EQ(f, 1.5f);
        }
        if (std::strcmp(r->label, "Time") == 0) {
            EXPECT_EQ(ext->FormatString(r->id, 0, nullptr, &out), 1);
            EXPECT_EQ(out.rfind("06 01 80 00:16:40", 0), 0u) << out;
        }
    }
    // One layout per key for the process.
    CMsg* second = nullptr;
    ASSERT_EQ(AllocMsg("PRX~PositionOffset", key.c_str(), &second), 1);
    EXPECT_EQ(static_cast<CExtMsg*>(second)->m_pLayout, ext->m_pLayout);
    FreeMsg(second);
    // No layout for a key that nobody publishes.
    CMsg* none = reinterpret_cast<CMsg*>(0x1);
    EXPECT_EQ(AllocMsg("PRX~Nothing", (rec.m_strHost + ":NOBODY:1:PRX~Nothing").c_str(), &none), 0);
    EXPECT_EQ(none, nullptr);

    const std::string list = Publications();
    EXPECT_NE(list.find("PRX~PositionOffset@ROV1"), std::string::npos) << list;
    EXPECT_EQ(list.find("PRX~Position@"), std::string::npos) << list;
    Touch("done");
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MsgBrokerTest, ReceiveSizesGrowAfterDeliveriesThatDidNotFit) {
    ASSERT_EQ(PX_RegisterClientEx("BIGSUB", nullptr, PX_NO_THREAD, 0, 1u << 20, 0), 1);
    CMsg sub;
    sub.m_strMsgName = "RAW~Big";
    ASSERT_EQ(sub.Subscribe(0), 1);
    (void)PX_HostName();
    Child child("big_pub");
    // 40960 bytes do not hold the first: it is lost and the sizes double; nothing follows.
    Touch("go1");
    ASSERT_EQ(child.ReadLine(), "sent1");
    CMsg r;
    EXPECT_EQ(r.Receive(10000), 0);
    EXPECT_EQ(r.m_strData, "");
    // 81920 bytes do not hold the second either.
    Touch("go2");
    ASSERT_EQ(child.ReadLine(), "sent2");
    EXPECT_EQ(r.Receive(10000), 0);
    // From 163840 bytes on they are read whole.
    Touch("go3");
    ASSERT_EQ(child.ReadLine(), "sent3");
    ASSERT_EQ(r.Receive(10000), 1);
    EXPECT_EQ(r.m_strMsgName, "RAW~Big");
    ASSERT_EQ(r.m_strData.size(), 100000u);
    EXPECT_EQ(static_cast<unsigned char>(r.m_strData[7]), 21u);
    Touch("done");
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MsgBrokerTest, WaitingIsRefusedToAThreadNotifiedClient) {
    ASSERT_EQ(PX_RegisterClient("NOTIFY", nullptr, 0, 0), 1);
    CMsg m;
    EXPECT_EQ(m.Receive(500), 0);
    EXPECT_EQ(orvek::platform::last_error(), PX_E_THREAD_NOTIFY);
}

}  // namespace

int main(int argc, char** argv) {
    px::e2e::RunRoleIfChild();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new px::e2e::Environment);
    return RUN_ALL_TESTS();
}
