// The sonar against the simulated head over a pseudo-terminal: command list, ping cycle, silent head, bus heads.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "head_sim.hpp"
#include "platform/settings.hpp"
#include "sensor/sensor.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"

namespace {

QWidget* fake_view() { return reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x2000)); }

class HeadCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        keep = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        const std::string map = std::string("COM1=") + ::ptsname(master);
        ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
        CSensor::SetSCUType(0);
        CSensor::EnablePingSync(1);
        CSensor::m_arrSensorIDs.clear();
        CSensor::m_arrFreeSensorIDs.clear();
    }
    void TearDown() override {
        sonar.reset();
        if (sim) sim->stop();
        CSensor::EnableMultiDrop(0);
        ::close(keep);
        ::close(master);
    }

    /// One sonar with one head on its own link, the head simulator on the far side.
    void single_head() {
        sim = std::make_unique<headsim::HeadSim>(master, false);
        sim->add_head();
        sim->start();
        sonar = std::make_unique<CSonar>();
        sonar->SetAddressId(const_cast<char*>(""));
        sonar->m_pLink->OpenRxPort(0);
        sonar->m_pLink->OpenTxPort(0);
        sonar->m_pLink->SetClock([this] { return now; });
        ASSERT_EQ(sonar->StartSensor(fake_view(), nullptr), 1);
    }

    /// Runs turns 10 ms apart, as the host's I/O timer runs them, until `done`: `turns` of them,
    /// and on for up to 20 s where a busy machine's simulator has not answered by then.
    template <typename Done>
    bool turns_until(int turns, Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < turns || std::chrono::steady_clock::now() < end; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sonar->Process();
            if (done()) return true;
        }
        return false;
    }

    /// Waits (at most 20 s) until `pred` holds, for example until the head simulator has read what was sent.
    template <typename Pred>
    static bool eventually(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }

    /// Bytes written on one side of the pty that wait to be read on the other (fd: the reading side).
    static int waiting(int fd) {
        int n = 0;
        return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    }

    int count_full_lists(const headsim::Head& h) const {
        return static_cast<int>(std::count_if(h.requests.begin(), h.requests.end(),
                                              [](const headsim::Request& r) { return r.ids.size() == 18; }));
    }

    int master = -1, keep = -1;
    double now = 5000.0;
    std::unique_ptr<headsim::HeadSim> sim;
    std::unique_ptr<CSonar> sonar;
};

}  // namespace

TEST_F(HeadCycleTest, DefaultCommandListThenAPingCycleWithEchoes) {
    single_head();
    // One bright target two pings into the turn, at 5 m; seabed from 9 m.
    sim->set_scene({{5.0, 1016}}, 9.0);
    bool sawTarget = false;
    ASSERT_TRUE(turns_until(200, [&] {
        const auto& l = sonar->m_pLink->m_Line;
        sawTarget = sawTarget || l.m_Samples[199] == 127 || l.m_Samples[200] == 127;
        return sonar->m_pGr->m_nPings >= 3;
    }));
    // The head looked at the target in the first pings: its samples at 5 m are the brightest level.
    EXPECT_TRUE(sawTarget);
    const auto head = sim->heads().at(0);
    ASSERT_GE(head.requests.size(), 3u);
    const auto& first = head.requests[0];
    EXPECT_EQ(first.lengthWord, 558);
    EXPECT_EQ(first.ids, (std::vector<uint8_t>{9, 10, 16, 17, 3, 4, 5, 6, 7, 0, 18, 19, 14, 22, 23, 20, 52, 31}));
    EXPECT_EQ(head.tvgWords, 256u);
    const auto& ping = head.requests[1];
    EXPECT_EQ(ping.ids, (std::vector<uint8_t>{12, 94}));
    EXPECT_EQ(ping.lengthWord, 2);
    EXPECT_EQ(sim->bad_frames(), 0u);
    EXPECT_EQ(sonar->m_pLink->m_nReplyErrors, 0);
    EXPECT_EQ(sonar->m_pLink->m_bCommsFailed, 0u);
    EXPECT_EQ(sonar->LastStatus(), sonar::kTextCommsOk);

    // Every line is a ping of the scene: levels 10 to 127, seabed brighter than the water.
    const auto& line = sonar->m_pLink->m_Line;
    EXPECT_EQ(line.m_nWindowEnd, 1000);
    for (int i = 0; i < 400; ++i) {
        EXPECT_GE(line.m_Samples[i], 10);
        EXPECT_LE(line.m_Samples[i], 127);
    }
    EXPECT_GT(line.m_Samples[380], line.m_Samples[100]);
}

TEST_F(HeadCycleTest, ThroughASurfaceControlUnitEveryRequestHasItsPrefix) {
    CSensor::SetSCUType(1);
    single_head();
    ASSERT_TRUE(turns_until(200, [&] { return sonar->m_pGr->m_nPings >= 2; }));
    EXPECT_EQ(sonar->m_pLink->m_RxSerial.m_nBaudRate, 115200);
    ASSERT_TRUE(eventually([&] { return sim->prefixes().size() >= 3; }));
    EXPECT_EQ(sim->prefix_errors(), 0u);
    const auto prefixes = sim->prefixes();
    EXPECT_EQ(prefixes[0][0], CSensor::GetM3A0Mode());
    EXPECT_EQ(prefixes[1], (std::vector<uint8_t>{CSensor::GetM3A0Mode(), 0x00, 0x09}));  // a ping request
    CSensor::SetSCUType(0);
}

TEST_F(HeadCycleTest, ASilentHeadIsResetAndComesBack) {
    single_head();
    headsim::Faults silent;
    silent.silent = true;
    sim->set_faults(0, silent);

    sonar->Process();  // opens the ports and resets the link at once
    EXPECT_EQ(sonar->m_pLink->m_bCommsFailed, 1u);
    EXPECT_EQ(sonar->LastStatus(), sonar::kTextCommsFailed);
    sonar->Process();  // less than 2 s later: no new reset
    now += 3;
    sonar->Process();  // more than 2 s without a status: the link is reset again
    EXPECT_TRUE(eventually([&] { return count_full_lists(sim->heads()[0]) == 2; }));

    sim->set_faults(0, headsim::Faults{});
    now += 3;
    ASSERT_TRUE(turns_until(200, [&] { return sonar->m_pGr->m_nPings > 0; }));
    EXPECT_EQ(sonar->m_pLink->m_bCommsFailed, 0u);

    // A head that falls silent with a ping out: a time-out after 2 s, the request again,
    // and after five in a row a reset with the full list.
    sim->set_faults(0, silent);
    sonar->Process();
    ASSERT_TRUE(eventually([&] { return waiting(master) == 0; }));  // the simulator has read all so far
    const int listsBefore = count_full_lists(sim->heads()[0]);
    for (int i = 0; i < 5; ++i) {
        now += 3;
        sonar->Process();
    }
    EXPECT_EQ(sonar->m_pLink->m_nTimeouts, 5);
    EXPECT_EQ(sonar->m_pLink->m_nResets, 1);
    EXPECT_EQ(sonar->m_pLink->m_bStatusSeen, 0u);
    now += 3;
    sonar->Process();
    EXPECT_TRUE(eventually([&] { return count_full_lists(sim->heads()[0]) == listsBefore + 1; }));
    EXPECT_EQ(sonar->LastStatus(), sonar::kTextCommsFailed);
}

TEST_F(HeadCycleTest, DamagedRepliesAreCountedAndNeverShown) {
    single_head();
    ASSERT_TRUE(turns_until(200, [&] { return sonar->m_pGr->m_nPings > 0; }));
    struct Case {
        const char* what;
        headsim::Faults faults;
    } cases[] = {{"bad CRC", {}}, {"short data", {}}};
    cases[0].faults.badCrc = true;
    cases[1].faults.shortReplies = true;
    for (const auto& c : cases) {
        sim->set_faults(0, c.faults);
        const unsigned pings = sonar->m_pGr->m_nPings;
        const uint16_t errors = sonar->m_pLink->m_nReplyErrors;
        for (int i = 0; i < 6; ++i) {
            now += 3;                                                                 // time-outs resend the request
            EXPECT_TRUE(eventually([&] { return waiting(master) == 0; })) << c.what;  // the simulator took it
            sonar->Process();
        }
        if (c.faults.badCrc) {
            // The damaged answers are read as they come, by the turns that follow on a busy machine.
            EXPECT_TRUE(turns_until(0, [&] { return sonar->m_pLink->m_nReplyErrors > errors; })) << c.what;
        }
        // At most the good reply that was already on its way when the fault began.
        EXPECT_LE(sonar->m_pGr->m_nPings, pings + 1) << c.what;
        sim->set_faults(0, headsim::Faults{});
        now += 3;
        ASSERT_TRUE(turns_until(200, [&] { return sonar->m_pGr->m_nPings > pings + 1; })) << c.what;
    }
}

TEST_F(HeadCycleTest, HeadsAtBusAddressesAnswerTheirOwnRequests) {
    sim = std::make_unique<headsim::HeadSim>(master, true);
    sim->add_head(0, "SONAR0001");
    sim->add_head(0, "SONAR0002");
    sim->start();
    CSensor::EnableMultiDrop(1);
    CSensor::m_MultiDropSerial.m_nBaudRate = 115200;
    ASSERT_EQ(CSensor::m_MultiDropSerial.Open(0, 0), 1);
    CSensor::AddSensorId("SONAR0001");
    CSensor::AddSensorId("SONAR0002");

    sonar = std::make_unique<CSonar>();
    sonar->m_pLink->SetClock([this] { return now; });
    sonar->SetAddressId(const_cast<char*>("SONAR  KQB006,3,SONAR0001\r\nSONAR0002"));
    ASSERT_EQ(sonar->m_mapHeads.size(), 2u);
    EXPECT_EQ(sonar->m_nConfigNumber, 3u);
    EXPECT_EQ(sonar->m_pCfg->m_nSubseaUnitType, 2);
    EXPECT_EQ(CSensor::NumSensorsInUse(), 2);
    EXPECT_EQ(sonar->m_pLink->m_nAddress, 1);  // programmed and confirmed on the bus
    EXPECT_EQ(sim->heads()[0].address, 1);
    ASSERT_EQ(sonar->StartSensor(fake_view(), nullptr), 1);

    ASSERT_TRUE(turns_until(200, [&] { return sonar->m_pGr->m_nPings >= 2; }));
    const auto heads = sim->heads();
    ASSERT_FALSE(heads[0].requests.empty());
    EXPECT_TRUE(heads[1].requests.empty());  // the second head was never addressed
    for (const auto& r : heads[0].requests) {
        ASSERT_GE(r.body.size(), 2u);
        EXPECT_EQ(r.body[0], 0xFF);
        EXPECT_EQ(r.body[1], 1);
    }
    EXPECT_EQ(heads[0].requests[0].lengthWord, 560);  // the list plus the bus's two bytes
    EXPECT_EQ(sonar->m_pLink->m_nReplyErrors, 0);

    sonar.reset();
    EXPECT_EQ(CSensor::NumSensorsInUse(), 0);  // both identifiers free again
}

TEST_F(HeadCycleTest, AHeadThatDoesNotConfirmItsAddressIsReported) {
    sim = std::make_unique<headsim::HeadSim>(master, true);
    sim->add_head(0, "SONAR0001");
    sim->start();
    CSensor::EnableMultiDrop(1);
    ASSERT_EQ(CSensor::m_MultiDropSerial.Open(0, 0), 1);
    CSensor::AddSensorId("SONAR0001");
    CSensor::AddSensorId("SONAR0003");  // listed, but no such head answers
    struct Ui : orvek::sensor::UiServices {
        std::vector<std::string> boxes;
        int message_box(const std::string& c, const std::string& t, unsigned) override {
            boxes.push_back(c + "|" + t);
            return 1;
        }
        std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
    } ui;
    orvek::sensor::set_ui(&ui);
    sonar = std::make_unique<CSonar>();
    sonar->SetAddressId(const_cast<char*>("SONAR  KQB002,1,SONAR0001\r\nSONAR0003"));
    EXPECT_TRUE(ui.boxes.empty());
    sonar->SetSonarId("SONAR0003");
    orvek::sensor::set_ui(nullptr);
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Benthix|Failed to detect sensor ID = 'SONAR0003'."}));
    EXPECT_EQ(sonar->m_pLink, &sonar->m_mapHeads.at("SONAR0003")->m_Link);  // current all the same
}
