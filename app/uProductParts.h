// The real pieces of the main window: the user interface's tray, caption band, trace view and
// dialogs, the login controller with its dialog and the desktop shell, and the installation
// steps, each fitted to the window's interfaces.
#pragma once

#include "app/uFormParts.h"

namespace ka {

// Fills the factories of the pieces this build has. Factories already set are kept.
void AddProductParts(FormParts& parts);

}  // namespace ka
