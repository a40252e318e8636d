// The I/O cycle: one sensor's Process per tick in document order, with and without ping synchronisation.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "benthix/benthix_app.hpp"
#include "test_support.hpp"

namespace {

/// A sensor whose Process answers from a script (then 1) and notes its turns in a shared log.
struct ScriptedSensor : CSensor {
    ScriptedSensor(char n, std::vector<char>& l, std::deque<int> s = {}) : name(n), log(l), script(std::move(s)) {}
    int Process() override {
        log.push_back(name);
        if (script.empty()) return 1;
        const int r = script.front();
        script.pop_front();
        return r;
    }
    char name;
    std::vector<char>& log;
    std::deque<int> script;
};

struct Docs : benthix::DocumentSource {
    std::vector<CSensor*> sensors;
    std::size_t DocumentCount() const override { return sensors.size(); }
    CSensor* DocumentSensor(std::size_t i) const override { return sensors.at(i); }
};

struct Hardware : benthix::HardwareDialog {
    bool visible = false;
    bool IsVisible() const override { return visible; }
    void LoadAndApply(const std::string&) override {}
};

class IoCycleTest : public ::testing::Test {
protected:
    void SetUp() override { app.SetDocuments(&docs); }
    void TearDown() override { CSensor::EnablePingSync(1); }
    std::string ticks(int n) {
        log.clear();
        for (int i = 0; i < n; ++i) EXPECT_EQ(app.RunIOCycle(), 1);
        return std::string(log.begin(), log.end());
    }
    std::vector<char> log;
    Docs docs;
    benthix::CBenthixApp app;
};

}  // namespace

TEST_F(IoCycleTest, TheTurnWaitsForACompletePingOnlyWithPingSynchronisation) {
    struct Case {
        int pingSync;
        const char* expected;
    } cases[] = {
        // The second document's sensor returns 0 three times: with synchronisation its turn lasts until it
        // returns non-zero, then the third runs and the turn wraps to the first.
        {1, "ABBBBCABC"},
        // Without it every tick moves on, whatever the sensor said.
        {0, "ABCABCABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pingSync);
        CSensor::EnablePingSync(c.pingSync);
        ScriptedSensor a('A', log), b('B', log, {0, 0, 0}), cs('C', log);
        docs.sensors = {&a, &b, &cs};
        app.m_nIoTurn = 0;
        EXPECT_EQ(ticks(9), c.expected);
    }
}

TEST_F(IoCycleTest, DocumentsWithoutASensorCountAndClosingResetsTheTurn) {
    ScriptedSensor a('A', log), c('C', log);
    docs.sensors = {&a, nullptr, &c};
    EXPECT_EQ(ticks(6), "ACAC");  // the empty document takes its tick
    EXPECT_EQ(app.m_nIoTurn, 0u);

    ticks(1);                 // A ran, the turn is on the second document
    docs.sensors = {&a};      // two documents closed
    EXPECT_EQ(ticks(1), "");  // the turn lies past the end: back to the first
    EXPECT_EQ(app.m_nIoTurn, 0u);
    docs.sensors.clear();
    EXPECT_EQ(ticks(2), "");
    EXPECT_EQ(app.m_nIoTurn, 0u);
}

TEST_F(IoCycleTest, NoSensorRunsWhileTheHardwareDialogShowsOrDetectionOwnsTheBus) {
    ScriptedSensor a('A', log), b('B', log);
    docs.sensors = {&a, &b};
    auto hw = std::make_unique<Hardware>();
    Hardware* dialog = hw.get();
    app.m_pHardwareDlg = std::move(hw);
    EXPECT_EQ(ticks(1), "A");
    dialog->visible = true;
    EXPECT_EQ(ticks(5), "");
    dialog->visible = false;
    EXPECT_EQ(ticks(2), "BA");  // resumes at the same turn

    app.m_bDetecting = true;
    EXPECT_EQ(ticks(3), "");
    app.m_bDetecting = false;
    EXPECT_EQ(ticks(1), "B");
}

TEST_F(IoCycleTest, PingSynchronisationAndTheControlUnitComeFromTheSettings) {
    struct Case {
        const char* ini;
        int pingSync;
        int scuType;
        const char* filter;
        int port;
    } cases[] = {
        {"[System]\n", 1, 0, "", 0},
        {"[System]\nPingSync=0\nType=M3A2\nSensor=Sonar\nMultiDropPort=3\n", 0, 1, "SONAR", 2},
        {"[System]\nPingSync=1\nType=M5C0\n", 1, 2, "", 0},
        {"[System]\nType=1234\n", 1, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        bxtest::IniFile ini(c.ini);
        CSensor::EnablePingSync(7);
        app.SetIniPath(ini.path);
        app.LoadHostSettings();
        EXPECT_EQ(CSensor::PingSync(), c.pingSync);
        EXPECT_EQ(CSensor::GetSCUType(), c.scuType);
        EXPECT_EQ(app.m_strSensorFilter, c.filter);
        EXPECT_EQ(app.m_nMultiDropPort, c.port);
    }
    CSensor::SetSCUType(0);
}
