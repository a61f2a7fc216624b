// The first steps of ferlane, before any window exists: register the messages between copies,
// take the "KA Login" mutex, and hand a second start's wish to the running copy.
#pragma once

#include <string>

namespace ka {

inline constexpr const char* kMsgShowExistentWindow = "KA_KESTRUNE_SHOW_EXISTENT_WINDOW";
inline constexpr const char* kMsgStartOnlineApplication = "KA_KESTRUNE_START_ONLINE_APPLICATION";
inline constexpr const char* kMsgUninstall = "KA_KESTRUNE_UNINSTALL";
inline constexpr const char* kMutexName = "KA Login";
inline constexpr const char* kMainWindowClass = "TFormKaKestruneMain";
inline constexpr const char* kApplicationTitle = "KA Login";

// Identifiers of the three registered messages (valid after RegisterMessages()).
extern unsigned WM_SHOW_EXISTENT_WINDOW;
extern unsigned WM_START_ONLINE_APPLICATION;
extern unsigned WM_UNINSTALL;

// Registers the three messages in their fixed order.
void RegisterMessages();

// The wish of this start for a copy that already runs: uninstall wins over autostart, which wins
// over starting the online application. Reads the command line (TKestruneParams).
std::string ChooseWishForRunningCopy();

// "1.2.3.4" from the version built into the program.
std::string ProgramVersion();

}  // namespace ka
