// The widget tests share one QApplication, made by the test program's own main (widget_main.cpp)
// so that it ends before the program's static objects.
#pragma once

#include <QApplication>

namespace ka::test {

inline QApplication& app() { return *static_cast<QApplication*>(QApplication::instance()); }

}  // namespace ka::test
