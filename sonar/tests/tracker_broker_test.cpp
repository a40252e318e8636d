// Target tracker through a real, local-only broker: a tracked marker's declarations, the bodies a
// subscriber receives under the marker's label, and the withdrawal when the marker is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../px/tests/e2e_support.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "schemix/msgfmt.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/marker.hpp"
#include "sonar/target_tracker.hpp"
#include "box_ui.hpp"

namespace {

// Runs the tracker as one broker client while a spy thread, registered as a second client,
// collects what it sends; the broker's own publication list is compared before and after
// untracking. The order matters: the spy must have subscribed before the first ping, and it must
// be joined before its results are read. Teardown unregisters this client before checking that no
// broker is left running.
std::string Publications() {
    std::string reply(65536, '\0');
    uint32_t len = 0;
    if (!PX_Command(PX_CMD_GET_PUBLICATION_LIST, "", 0, reply.data(), static_cast<uint32_t>(reply.size()), &len))
        return "<failed>";
    return reply.substr(0, std::min<size_t>(len, reply.size()));
}

// One message as the spy received it, with the data cut to its real length.
struct Received {
    std::string message, subKey, application;
    std::vector<uint8_t> data;
};

// Copies the value out because body offsets need not suit the type's alignment. There is no bounds
// check, so callers assert the body's size first.
template <typename T>
T at(const std::vector<uint8_t>& b, std::size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

class TrackerBrokerTest : public ::testing::Test {
protected:
    // The shared pointer refers to a member of this fixture, so TearDown must clear it before the
    // fixture is destroyed.
    void SetUp() override { orvek::sensor::set_ui(&ui); }
    void TearDown() override {
        PX_UnregisterClient();
        orvek::sensor::set_ui(nullptr);
        px::e2e::ExpectNoBrokerLeft();
    }
    BoxUi ui;
};

TEST_F(TrackerBrokerTest, TrackedMarkerIsDeclaredSentUnderItsLabelAndWithdrawn) {
    ASSERT_EQ(PX_RegisterClient("BX.SONAR", nullptr, PX_NO_THREAD, 0), 1) << std::hex << orvek::platform::last_error();

    // A subscriber on a thread of its own (a registration belongs to its thread).
    std::atomic<int> ready{0};
    // Filled by the spy thread without a lock; the test may read it only after the join.
    std::vector<Received> got;
    std::thread spy([&] {
        if (!PX_RegisterClient("SPY", nullptr, PX_NO_THREAD, 0)) {
            // A negative value releases the loop that waits for ready, so a failed registration
            // fails the test instead of hanging it.
            ready = -1;
            return;
        }
        PX_SubscribeMessage(nullptr, nullptr, 0, sonar::kMsgRangeBearing, "M1", 0, 0);
        PX_SubscribeMessage(nullptr, nullptr, 0, sonar::kMsgPositionOffset, "M1", 0, 0);
        (void)PX_HostName();  // the broker has taken both subscriptions
        ready = 1;
        // Ends after two messages or when a wait brings nothing, so a lost message cannot block
        // the join for good.
        while (got.size() < 2 && PX_WaitForMessage(10000)) {
            char host[64], app[64], msg[64], sub[64];
            uint32_t instance = 0, value = 0, length = 0;
            std::vector<uint8_t> data(1024);
            if (!PX_ReceiveMessage(host, sizeof host, app, sizeof app, &instance, msg, sizeof msg, sub, sizeof sub,
                                   &value, data.data(), static_cast<uint32_t>(data.size()), &length))
                continue;
            data.resize(length);
            got.push_back({msg, sub, app, data});
        }
        PX_UnregisterClient();
    });
    // A failed ASSERT returns from the test at once, and destroying a std::thread that is still
    // joinable ends the program. Being declared after the thread and the data it uses, this object
    // is destroyed first and joins while they still exist.
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{spy};
    while (ready == 0) std::this_thread::yield();
    ASSERT_EQ(ready, 1);

    {
        // The tracker is given the marker's address, and the marker, declared later, is destroyed
        // first. It is therefore untracked at the end of this block.
        CTargetTracker tracker;
        CMarker marker;
        marker.m_strLabel = "M1";
        marker.m_dRange = 12.0;
        marker.m_dBearing = 45.0;
        ASSERT_EQ(tracker.TrackMarker(&marker, 1), 1);
        EXPECT_TRUE(ui.texts.empty());
        const std::string declared = Publications();
        EXPECT_NE(declared.find("RAW~RangeBearing@M1"), std::string::npos) << declared;
        EXPECT_NE(declared.find("PRX~PositionOffset@M1"), std::string::npos) << declared;

        // The broker holds both layouts.
        struct Want {
            const char* message;
            unsigned count, size;
        } wants[] = {{sonar::kMsgRangeBearing, 9, 56}, {sonar::kMsgPositionOffset, 39, 168}};
        for (const Want& w : wants) {
            std::vector<uint8_t> reply(4096);
            uint32_t len = 0;
            // The length passed includes the name's terminating zero.
            ASSERT_EQ(PX_Command(PX_CMD_GET_MESSAGE_INFO, w.message, static_cast<uint32_t>(std::strlen(w.message) + 1),
                                 reply.data(), static_cast<uint32_t>(reply.size()), &len),
                      1)
                << w.message;
            ASSERT_GE(len, sizeof(msgfmt));
            msgfmt head;
            std::memcpy(&head, reply.data(), sizeof head);
            EXPECT_EQ(head.count, w.count) << w.message;
            EXPECT_EQ(head.size, w.size) << w.message;
            EXPECT_EQ(head.alignment, 4) << w.message;
            // The header's own length must equal the reply's, so the whole layout came back and
            // not just its head.
            EXPECT_EQ(head.length, len) << w.message;
        }

        // The new target counts as moved: the next ping sends both bodies.
        const std::vector<uint8_t> none(400, 0);
        tracker.AddPing(0, none.data(), 400, 0, 2000);
        // Joining both waits for the two bodies and makes the spy's writes visible to this thread.
        spy.join();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].message, sonar::kMsgRangeBearing);
        EXPECT_EQ(got[0].subKey, "M1");
        EXPECT_EQ(got[0].application, "BX.SONAR");
        ASSERT_EQ(got[0].data.size(), 56u);
        EXPECT_EQ(at<double>(got[0].data, 24), 12.0);
        EXPECT_EQ(at<double>(got[0].data, 32), 45.0);
        EXPECT_EQ(at<double>(got[0].data, 40), 90.0);
        // The label starts at offset 20 and is padded with zeros up to 24, where the range begins.
        EXPECT_EQ(std::memcmp(got[0].data.data() + 20, "M1\0\0", 4), 0);
        EXPECT_EQ(got[1].message, sonar::kMsgPositionOffset);
        EXPECT_EQ(got[1].subKey, "M1");
        ASSERT_EQ(got[1].data.size(), 168u);
        EXPECT_EQ(at<int32_t>(got[1].data, 8), 398);

        EXPECT_EQ(tracker.TrackMarker(&marker, 0), 1);
        const std::string left = Publications();
        EXPECT_EQ(left.find("RAW~RangeBearing@M1"), std::string::npos) << left;
        EXPECT_EQ(left.find("PRX~PositionOffset@M1"), std::string::npos) << left;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before Google Test is set up, so that a process started to play a helper role does
    // that instead of running the tests.
    px::e2e::RunRoleIfChild();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new px::e2e::Environment);
    return RUN_ALL_TESTS();
}
