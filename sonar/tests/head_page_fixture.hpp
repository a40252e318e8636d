// Fixture of the head pages' tests: real widgets (offscreen) over a real sonar object in a frame,
// message boxes recorded, and what the setters send to network clients.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "offscreen_app.hpp"
#include "sensor/annot_dlg.hpp"
#include "sensor/panel_base.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

namespace head_page_test {

using orvek::sensor::CAnnotDlg;

inline QApplication& app() { return sonar_test::offscreen_app(); }

/// Records what the setters send to network clients (the sonar runs as a server).
struct NetServices : sonar::SonarServices {
    // Command and value of each send, in call order, so a test can check the sequence as well as
    // the number.
    std::vector<std::pair<int, int>> sent;
    void NetworkSend(CSonar&, int command, int value) override { sent.emplace_back(command, value); }
    int count(int command) const {
        int n = 0;
        for (const auto& [c, v] : sent) n += c == command;
        return n;
    }
};

/// A page of the head settings over a sonar that runs as a network server in a frame.
template <class Page, void (Page::*Refresh)()>
class HeadPageTest : public ::testing::Test {
protected:
    // The sonar services are in place before the sonar is made, so whatever it sends from its
    // first call on lands in `net`. The process id and test name in the record's path keep tests
    // that run in parallel from sharing a file.
    void SetUp() override {
        app();
        boxes = ::testing::TempDir() + "page_boxes_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A record left by an earlier run would otherwise show up in shown().
        std::remove(boxes.c_str());
        setenv("ORVEK_MSGBOX_RECORD", boxes.c_str(), 1);
        setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
        sonar::set_services(&net);
        frame = std::make_unique<QWidget>();
        frame->resize(640, 480);
        view = new QWidget(frame.get());
        view->setGeometry(20, 20, 600, 440);
        frame->show();
        s = std::make_unique<CSonar>();
        ASSERT_EQ(s->SetAddressId(const_cast<char*>("")), 1);
        ASSERT_EQ(s->StartSensor(view, frame.get()), 1);
        s->m_pCfg->m_nNetworkMode = 1;
        page = std::make_unique<Page>();
        page->SetSonar(s.get());
        ((*page).*Refresh)();
        // Starting the sonar and refreshing the page may queue commands or send values; dropping
        // them here lets a test see just what its own actions cause.
        clear();
    }
    // Tears down in reverse order of use: the page holds a pointer to the sonar, and the sonar was
    // started on widgets of the frame. The services go last because the sonar may still call them
    // while it is destroyed.
    void TearDown() override {
        page.reset();
        s.reset();
        frame.reset();
        sonar::set_services(nullptr);
        std::remove(boxes.c_str());
    }
    // Only the count is reset; old ids stay in the array, which is why queued() looks no further
    // than the count.
    void clear() {
        s->m_pLink->m_nPendingCount = 0;
        net.sent.clear();
    }
    bool queued(uint8_t id) const {
        for (uint8_t i = 0; i < s->m_pLink->m_nPendingCount; ++i)
            if (s->m_pLink->m_arrPendingCmd[i] == id) return true;
        return false;
    }
    static void type(QLineEdit* e, const char* text) {
        e->setText(QString::fromLatin1(text));
        QCoreApplication::processEvents();
    }
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // signal is raised by hand to run the page's handler.
    static void choose(QComboBox* l, int i) {
        l->setCurrentIndex(i);
        Q_EMIT l->activated(i);
    }
    // Gives an empty string when no box was recorded, since the file then does not exist.
    std::string shown() const {
        std::ifstream f(boxes);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static std::string label(const CAnnotDlg* d) { return orvek::sensor::ToLatin1(d->Label()->text()); }
    static std::vector<std::string> entries(const QComboBox* l) {
        std::vector<std::string> v;
        for (int i = 0; i < l->count(); ++i) v.push_back(orvek::sensor::ToLatin1(l->itemText(i)));
        return v;
    }

    NetServices net;
    std::string boxes;
    std::unique_ptr<QWidget> frame;
    // Owned by `frame` as its child widget, so it must not be deleted separately.
    QWidget* view = nullptr;
    std::unique_ptr<CSonar> s;
    std::unique_ptr<Page> page;
};

}  // namespace head_page_test
