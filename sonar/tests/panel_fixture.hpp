// Control-panel tests: a Qt application (offscreen), real sonar objects with live view widgets in
// document frames of a main window, and recorded message boxes.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

#include "offscreen_app.hpp"
#include "../src/panel/control_panel_sheet.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"
#include "box_ui.hpp"

namespace panel_test {

inline QApplication& app() { return sonar_test::offscreen_app(); }

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        orvek::sensor::set_ui(&ui);
        boxes = ::testing::TempDir() + "panel_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::setenv("ORVEK_MSGBOX_RECORD", boxes.c_str(), 1);
        ::setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
        main = std::make_unique<QMainWindow>();
        main->resize(900, 700);
        mdi = new QMdiArea(main.get());
        main->setCentralWidget(mdi);
        main->show();
    }
    void TearDown() override {
        sonars.clear();  // detached from the panel as they go
        orvek::sonar::destroy_control_panel();
        main.reset();
        CSensor::SetSCUType(0);
        CSensor::EnableMultiDrop(0);
        orvek::sensor::set_ui(nullptr);
        std::remove(boxes.c_str());
    }

    /// A document frame titled `title` with a view widget, and a sonar started on it.
    CSonar& open_document(const std::string& title) {
        auto* view = new QWidget;
        view->resize(400, 300);
        QMdiSubWindow* frame = mdi->addSubWindow(view);
        frame->setWindowTitle(QString::fromStdString(title));
        frame->resize(420, 330);
        frame->show();
        views.push_back(view);
        auto s = std::make_unique<CSonar>();
        EXPECT_EQ(s->SetAddressId(const_cast<char*>("")), 1);
        EXPECT_EQ(s->StartSensor(view, main.get()), 1);
        sonars.push_back(std::move(s));
        return *sonars.back();
    }
    /// Closes a document: its sonar goes, then its frame.
    void close_document(CSonar& s) {
        for (size_t i = 0; i < sonars.size(); ++i) {
            if (sonars[i].get() != &s) continue;
            QWidget* view = views[i];
            sonars.erase(sonars.begin() + static_cast<long>(i));
            views.erase(views.begin() + static_cast<long>(i));
            delete view->parentWidget();
            return;
        }
    }
    orvek::sonar::CControlPanel& panel() {
        orvek::sonar::CControlPanel* p = orvek::sonar::control_panel();
        EXPECT_NE(p, nullptr);
        return *p;
    }
    /// The framework's message boxes shown so far ("caption|text" lines).
    std::string shown() {
        std::ifstream f(boxes);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    BoxUi ui;
    std::string boxes;
    std::unique_ptr<QMainWindow> main;
    QMdiArea* mdi = nullptr;
    std::vector<QWidget*> views;
    std::vector<std::unique_ptr<CSonar>> sonars;
};

}  // namespace panel_test
