// The one Qt application of a sonar test process, on the offscreen platform.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace sonar_test {

/// Made on first use and never destroyed: the application outlives every widget, and Qt's input
/// devices must not be torn down by the exit handlers.
inline QApplication& offscreen_app() {
    static int argc = 1;
    static char name[] = "sonar_test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

}  // namespace sonar_test
