#include "app/uProgramEntry.h"

#include "app/Version.h"
#include "app/uKestruneParams.h"
#include "platform/Format.h"
#include "platform/SingleInstance.h"

namespace ka {

unsigned WM_SHOW_EXISTENT_WINDOW = 0;
unsigned WM_START_ONLINE_APPLICATION = 0;
unsigned WM_UNINSTALL = 0;

void RegisterMessages() {
    WM_SHOW_EXISTENT_WINDOW = platform::RegisterWindowMessage(kMsgShowExistentWindow);
    WM_START_ONLINE_APPLICATION = platform::RegisterWindowMessage(kMsgStartOnlineApplication);
    WM_UNINSTALL = platform::RegisterWindowMessage(kMsgUninstall);
}

std::string ChooseWishForRunningCopy() {
    if (TKestruneParams::HasSwitch("uninstall")) return kMsgUninstall;
    if (TKestruneParams::HasSwitch("autostart")) return kMsgShowExistentWindow;
    return kMsgStartOnlineApplication;
}

std::string ProgramVersion() {
    return format("%d.%d.%d.%d", KA_VERSION_MAJOR, KA_VERSION_MINOR, KA_VERSION_RELEASE, KA_VERSION_BUILD);
}

}  // namespace ka
