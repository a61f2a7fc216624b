// The application object of ferlane: a QApplication whose event delivery hands every exception
// that would otherwise leave the event loop to one handler (the main window's AppException).
#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace ka {

class TKaApplication : public QApplication {
public:
    TKaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    // Receives the message of an exception thrown while an event was handled.
    std::function<void(const std::string& message)> OnException;

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ka
