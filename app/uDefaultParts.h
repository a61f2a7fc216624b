// The built-in default pieces of the main window, used until the real ones of the user interface
// are registered: a plain trace page, a plain caption label, a tray icon on QSystemTrayIcon with
// the window's menu, and message dialogs on QMessageBox. Each is small on purpose; a factory in
// FormParts replaces it.
#pragma once

#include <functional>

#include "app/uFormParts.h"

namespace ka {

// Fills every factory of parts that is still empty with its default (caption, trace view, tray,
// message dialogs, login dialog). Factories already set are kept.
void AddDefaultParts(FormParts& parts);

// The QMessageBox dialogs (one object for the process).
IFormDialogs& QtFormDialogs();

// Tests replace the question whether the desktop has a notification area (empty: ask Qt).
void SetTrayAreaProbe(std::function<bool()> probe);

}  // namespace ka
