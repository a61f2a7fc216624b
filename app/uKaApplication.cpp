#include "app/uKaApplication.h"

#include <exception>

namespace ka {

bool TKaApplication::notify(QObject* receiver, QEvent* event) {
    std::string message;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    if (OnException) {
        try {
            OnException(message);
        } catch (...) {
        }
    }
    return false;
}

}  // namespace ka
