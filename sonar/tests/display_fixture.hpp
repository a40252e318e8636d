// A sonar with one headless view (400 x 300 off-screen) for the display tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/view_host.hpp"

namespace display_test {

inline QWidget* fake_view(int n) { return reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x5000 + n)); }

/// A view of the size the test chooses, where it puts it in a main frame (by default at the top
/// left of a frame of the view's own size); `gone` makes it a window that no longer exists.
struct PlacedView : sonar::ViewHost {
    sonar::gfx::Rect view;
    int frameWidth, frameHeight;
    bool gone = false;
    PlacedView(int width, int height) : view{0, 0, width, height}, frameWidth(width), frameHeight(height) {}
    PlacedView(sonar::gfx::Rect rc, int frameW, int frameH) : view(rc), frameWidth(frameW), frameHeight(frameH) {}
    bool Geometry(QWidget*, sonar::ViewGeometry& g) override {
        if (gone) return false;
        g.rcView = view;
        g.nFrameWidth = frameWidth;
        g.nFrameHeight = frameHeight;
        g.nScreenWidth = 1024;
        g.nScreenHeight = 768;
        return true;
    }
};

/// Records message boxes instead of showing them.
struct BoxUi : orvek::sensor::UiServices {
    std::vector<std::string> texts;
    int message_box(const std::string& caption, const std::string& text, unsigned) override {
        texts.push_back(caption + "|" + text);
        return orvek::sensor::kIdOk;
    }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
};

/// Records what goes to the network clients and the panel refreshes.
struct NetServices : sonar::SonarServices {
    std::vector<int> sent;
    void NetworkSend(CSonar&, int command, int) override { sent.push_back(command); }
};

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::sensor::set_ui(&ui);
        sonar::set_services(&net);
    }
    void TearDown() override {
        s.reset();
        CSonarGr::s_nDisplayBits = 8;
        CSonarGr::s_nFailStep = 0;
        sonar::set_services(nullptr);
        orvek::sensor::set_ui(nullptr);
    }
    /// A sonar with one ready view at the given display depth.
    void make(int bits = 8) {
        CSonarGr::s_nDisplayBits = bits;
        s = std::make_unique<CSonar>();
        ASSERT_EQ(s->SetAddressId(const_cast<char*>("")), 1);
        ASSERT_EQ(s->StartSensor(fake_view(1), nullptr), 1);
        gr = s->m_pGr;
        ASSERT_NE(gr, nullptr);
        ASSERT_TRUE(gr->m_pWork);
    }
    /// The work surface's byte at (x, y) (8-bit displays).
    [[nodiscard]] uint8_t at(int x, int y) const {
        return gr->m_pWork->m_Bits[static_cast<std::size_t>(y) * gr->m_pWork->Pitch() + x];
    }
    [[nodiscard]] std::vector<uint8_t> bytes() const { return gr->m_pWork->m_Bits; }
    /// Fills the whole work surface with one level (the picture as pings would leave it).
    void fill(uint8_t level) { gr->m_pWork->ColourFill(level, nullptr); }

    BoxUi ui;
    NetServices net;
    std::unique_ptr<CSonar> s;
    CSonarGr* gr = nullptr;
};

}  // namespace display_test
