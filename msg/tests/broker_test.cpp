// Messages through a real broker between two processes: publish, send, rename, receive, growth,
// the position-offset body read back as an extended message.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../px/tests/e2e_support.hpp"
#include "msg/ext_msg.hpp"
#include "msg/messages.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "schemix/msgfmt.hpp"
#include "testing/child_process.hpp"
#include "testing/worker_thread.hpp"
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
    // An old name equal to the current one is no rename: one send, the publication stays.
    p.m_strOldName = "ROV2";
    p.m_dEast = 102.0;
    if (!p.Send()) return 6;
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

// Publishes a record of its own layout (more than 1024 bytes of definition) and sends one record.
px::e2e::Role layoutPublisher("layout_pub", [] {
    if (!PX_RegisterClient("LAYPUB", nullptr, PX_NO_THREAD, 0)) return 2;
    static std::vector<std::string> pads;
    for (int i = 0; i < 100; ++i) pads.push_back("Pad" + std::to_string(1000 + i).substr(1));
    if (SchemixStart(4) != SCX_OK) return 3;
    int e = SchemixAddField(FT_STRUCT, FP_NONE, 1, "Position");
    e |= SchemixAddField(FT_DOUBLE, FP_EASTING, 0, "Easting");
    e |= SchemixAddField(FT_DOUBLE, FP_NORTHING, 0, "Northing");
    e |= SchemixAddField(FT_STRUCT_END, FP_NONE, 0, nullptr);
    e |= SchemixAddField(FT_DOUBLE, FP_NONE, 4, "Depths");
    e |= SchemixAddField(FT_USHORT, FP_NONE, 0, "U");
    e |= SchemixAddField(FT_SHORT, FP_NONE, 0, "S");
    e |= SchemixAddField(FT_FLOAT, FP_NONE, 0, "F");
    for (auto& p : pads) e |= SchemixAddField(FT_LONG, FP_NONE, 0, p.c_str());
    msgfmt* block = nullptr;
    uint32_t length = 0;
    if (e != SCX_OK) {
        SchemixAbort();
        return 4;
    }
    if (SchemixFinish(0, &block, &length) != SCX_OK) return 5;
    std::string record(block->size, '\0');
    auto put = [&](const char* path, const void* v, size_t n) {
        msguser f{};
        if (SchemixGetField(block, path, &f) == SCX_OK) std::memcpy(record.data() + f.offset, v, n);
    };
    const double east = 1234.5, north = -9.25, depth3 = 77.0;
    const uint16_t u = 0xFFFF;
    const float f = 0.25f;
    put("Position.Easting", &east, 8);
    put("Position.Northing", &north, 8);
    put("Depths[3]", &depth3, 8);
    put("U", &u, 2);
    put("S", &u, 2);
    put("F", &f, 4);
    if (!PX_PublishMessage("RAW~Custom", "one", block, length)) return 6;
    if (!PX_SendMessage("RAW~Custom", "one", record.data(), static_cast<uint32_t>(record.size()))) return 7;
    SchemixRelease(block);
    Tell("sent " + std::to_string(length));
    WaitForFile("done");
    PX_UnregisterClient();
    return 0;
});

// Sends six deliveries of 1.5 MB, then one of 10 bytes.
px::e2e::Role hugePublisher("huge_pub", [] {
    if (!PX_RegisterClientEx("HUGEPUB", nullptr, PX_NO_THREAD, 0, 0, 4u << 20)) return 2;
    if (!PX_PublishMessage("RAW~Huge", nullptr, nullptr, 0)) return 3;
    const std::string huge(1500000, 'h');
    for (int i = 0; i < 6; ++i)
        if (!PX_SendMessage("RAW~Huge", nullptr, huge.data(), static_cast<uint32_t>(huge.size()))) return 4;
    if (!PX_SendMessage("RAW~Huge", nullptr, "0123456789", 10)) return 5;
    Tell("sent");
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
    } wants[] = {{"Ship/ROV1", "ROV1", 100.0},
                 {"Ship/ROV1", "ROV2", 101.0},
                 {"Ship/ROV2", "ROV2", 101.0},
                 {"Ship/ROV2", "ROV2", 102.0}};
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

/// Sends a position of the ROV "X" with this easting; the result of Send.
int SendX(double east) {
    CPosnMsg p;
    p.m_strName = "X";
    p.m_dEast = east;
    return p.Send();
}

/// The next delivery: its application and easting ("" when none came).
std::pair<std::string, double> NextPosition(uint32_t ms = 10000) {
    CPosnMsg r;
    if (r.Receive(ms) != 1 || r.Decode(nullptr) != 1) return {"", 0.0};
    return {r.m_strApplication, r.m_dEast};
}

// What a registration publishes is its own: a registration made again, a second registration of
// the process and a registration with a broker started again all declare the publication before
// they send, so every message sent with success reaches the subscriber.
TEST_F(MsgBrokerTest, EveryRegistrationPublishesWhatItSends) {
    auto subscribe = [] {
        if (!PX_RegisterClient("POSSUB", nullptr, PX_NO_THREAD, 0)) return false;
        CPosnMsg sub;
        sub.m_strInstanceIdentifier = "*";
        const bool ok = sub.Subscribe(0) == 1;
        (void)PX_HostName();  // the broker has taken the subscription
        return ok;
    };
    ASSERT_TRUE(subscribe());
    using Position = std::pair<std::string, double>;
    {
        orvek::testing::Worker a, b;  // a registration of its own each
        // Registered, unregistered and registered again on one thread.
        EXPECT_EQ(a.run([] { return PX_RegisterClient("POSA", nullptr, PX_NO_THREAD, 0) && SendX(1) == 1; }), 1);
        EXPECT_EQ(NextPosition(), Position("POSA", 1));
        EXPECT_EQ(a.run([] { return PX_UnregisterClient() && PX_RegisterClient("POSA", nullptr, PX_NO_THREAD, 0); }),
                  1);
        EXPECT_EQ(a.run([] { return SendX(2); }), 1);
        EXPECT_EQ(NextPosition(), Position("POSA", 2));
        // Two registrations of the process sending the same key.
        EXPECT_EQ(b.run([] { return PX_RegisterClient("POSB", nullptr, PX_NO_THREAD, 0) && SendX(3) == 1; }), 1);
        EXPECT_EQ(NextPosition(), Position("POSB", 3));
        EXPECT_EQ(a.run([] { return SendX(4); }), 1);
        EXPECT_EQ(NextPosition(), Position("POSA", 4));

        // The broker ends: a send is refused, not reported as sent; registered with a new broker,
        // the publication is declared again.
        const auto brokers = px::e2e::OurBrokers();
        ASSERT_EQ(brokers.size(), 1u);
        ::kill(brokers[0], SIGKILL);
        ASSERT_TRUE(WaitFor([&] { return ::kill(brokers[0], 0) != 0 && errno == ESRCH; }, 5000));
        EXPECT_EQ(a.run([] { return SendX(5); }), 0);
        EXPECT_EQ(a.run([] { return static_cast<int>(orvek::platform::last_error()); }),
                  static_cast<int>(PX_E_NOT_REGISTERED));
        ASSERT_TRUE(subscribe());
        EXPECT_EQ(a.run([] { return PX_RegisterClient("POSA", nullptr, PX_NO_THREAD, 0) && SendX(6) == 1; }), 1);
        EXPECT_EQ(NextPosition(), Position("POSA", 6));
    }
    EXPECT_EQ(NextPosition(300), Position("", 0));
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

TEST_F(MsgBrokerTest, ExtendedMessageOfALargeLayout) {
    ASSERT_EQ(PX_RegisterClient("VIEWER", nullptr, PX_NO_THREAD, 0), 1);
    ASSERT_EQ(PX_SubscribeMessage(nullptr, nullptr, 0, "RAW~Custom", nullptr, 0, 0), 1);
    (void)PX_HostName();
    Child child("layout_pub");
    const std::string sent = child.ReadLine();
    ASSERT_EQ(sent.rfind("sent ", 0), 0u) << sent;
    ASSERT_GT(std::stoi(sent.substr(5)), 1024);
    CMsg rec;
    ASSERT_EQ(rec.Receive(10000), 1);
    std::string key;
    ASSERT_EQ(rec.CombineKeys(&key), 1);
    CMsg* raw = nullptr;
    ASSERT_EQ(AllocMsg("RAW~Custom", key.c_str(), &raw), 1) << std::hex << orvek::platform::last_error();
    std::unique_ptr<CMsg, int (*)(CMsg*)> msg(raw, &FreeMsg);
    auto* ext = static_cast<CExtMsg*>(raw);
    EXPECT_EQ(ext->m_pLayout->m_block.size(), static_cast<size_t>(std::stoi(sent.substr(5))));
    ext->m_strData = rec.m_strData;
    MsgMemberDefs rows;
    ASSERT_EQ(ext->GetMemberDefinitions(&rows), 1);
    ASSERT_EQ(rows.size(), 106u + 1u);
    std::map<std::string, uint16_t> ids;
    for (const MsgMemberDef* r : rows) ids[r->label] = r->id;
    for (const char* label : {"Position.Easting", "Position.Northing", "Depths[]", "U", "S", "F", "Pad000", "Pad099"})
        EXPECT_EQ(ids.count(label), 1u) << label;
    EXPECT_EQ(ids.count("Position"), 0u);  // blocks get no member
    double v = 0;
    EXPECT_EQ(ext->GetMemberValue(ids["Position.Easting"], 0, &v), 1);
    EXPECT_EQ(v, 1234.5);
    EXPECT_EQ(ext->GetMemberValue(ids["Depths[]"], 3, &v), 1);
    EXPECT_EQ(v, 77.0);
    EXPECT_EQ(ext->GetMemberValue(ids["Depths[]"], 4, &v), 0);  // past the array
    EXPECT_EQ(ext->GetMemberValue(ids["U"], 1, &v), 0);         // a single value takes index 0 only
    EXPECT_EQ(ext->GetMemberValue(ids["U"], 0, &v), 1);
    EXPECT_EQ(v, 65535.0);
    EXPECT_EQ(ext->GetMemberValue(ids["S"], 0, &v), 1);
    EXPECT_EQ(v, -1.0);
    std::string out;
    EXPECT_EQ(ext->FormatString(ids["S"], 0, "%d", &out), 1);
    EXPECT_EQ(out, "-1");
    EXPECT_EQ(ext->FormatString(ids["Position.Northing"], 0, "%.2f", &out), 1);
    EXPECT_EQ(out, "-9.25");
    uint8_t copy[8] = {};
    EXPECT_EQ(ext->MemberCopy(ids["U"], 0, copy), 1);
    EXPECT_EQ(copy[0], 0xFF);
    // Writing a float changes its four bytes in place and nothing else.
    const std::string before = ext->m_strData;
    EXPECT_EQ(ext->SetMemberValue(ids["F"], 0, 1.5), 1);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != ext->m_strData[i];
    EXPECT_GE(changed, 1u);
    EXPECT_LE(changed, 4u);
    EXPECT_EQ(ext->GetMemberValue(ids["F"], 0, &v), 1);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(ext->GetMemberValue(9999, 0, &v), 0);
    // A record shorter than the layout: values past its end are not read.
    ext->m_strData.resize(20);
    EXPECT_EQ(ext->GetMemberValue(ids["Position.Easting"], 0, &v), 1);
    EXPECT_EQ(ext->GetMemberValue(ids["U"], 0, &v), 0);
    // The archive form of an extended message is empty.
    ext->Encode();
    EXPECT_EQ(ext->m_strData, "");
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

// A delivery larger than the largest receive size is lost, and receiving goes on afterwards.
TEST_F(MsgBrokerTest, ReceivingGoesOnAfterADeliveryPastTheLargestSize) {
    ASSERT_EQ(PX_RegisterClientEx("HUGESUB", nullptr, PX_NO_THREAD, 0, 12u << 20, 0), 1);
    CMsg sub;
    sub.m_strMsgName = "RAW~Huge";
    ASSERT_EQ(sub.Subscribe(0), 1);
    (void)PX_HostName();
    Child child("huge_pub");
    ASSERT_EQ(child.ReadLine(30000), "sent");
    CMsg r;
    bool read = false;
    for (int i = 0; i < 20 && !read; ++i) read = r.Receive(5000) == 1;
    ASSERT_TRUE(read);
    EXPECT_EQ(r.m_strData, "0123456789");
    Touch("done");
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MsgBrokerTest, WaitingIsRefusedToAThreadNotifiedClient) {
    ASSERT_EQ(PX_RegisterClient("NOTIFY", nullptr, 0, 0), 1);
    CMsg m;
    EXPECT_EQ(m.Receive(500), 0);
    EXPECT_EQ(orvek::platform::last_error(), PX_E_THREAD_NOTIFY);
    // Without an identifier the message is published and sent without a sub-key.
    CMsg plain;
    plain.m_strMsgName = "RAW~Plain";
    EXPECT_EQ(plain.Send(), 1) << std::hex << orvek::platform::last_error();
    EXPECT_EQ(plain.Send(), 1);
    const std::string list = Publications();
    EXPECT_NE(list.find("RAW~Plain"), std::string::npos) << list;
    EXPECT_EQ(list.find("RAW~Plain@"), std::string::npos) << list;
    plain.Unpublish();
    EXPECT_EQ(Publications().find("RAW~Plain"), std::string::npos);
}

#if defined(MSG_UNLOAD_PROBE) && defined(MSG_LIBRARY_FILE)
// A program that loaded the library by name and unloads it while still registered leaves
// no publication of it at the broker.
TEST_F(MsgBrokerTest, UnloadingTheLibraryWithdrawsItsPublications) {
    ASSERT_EQ(PX_RegisterClient("WATCH", nullptr, PX_NO_THREAD, 0), 1);  // keeps the broker up
    // Leaks of libraries unloaded with it cannot be told apart from the probe's own: not checked there.
    orvek::testing::ChildOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment = orvek::testing::EnvironmentWith(
        {std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"});
    orvek::testing::ChildProcess probe({MSG_UNLOAD_PROBE, MSG_LIBRARY_FILE}, options);
    ASSERT_TRUE(probe.Started());
    const orvek::testing::ChildEnd end = probe.Wait(std::chrono::seconds(30));
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.code(), 0);
    EXPECT_EQ(Publications().find("PRX~Position@PROBE"), std::string::npos);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    px::e2e::RunRoleIfChild();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new px::e2e::Environment);
    return RUN_ALL_TESTS();
}
