// One QApplication for all widget tests of the executable (offscreen platform set by ctest).
#pragma once

#include <QApplication>
#include <cstdlib>

namespace ka::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_widget_tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication a(argc, argv);
    return a;
}

}  // namespace ka::test
