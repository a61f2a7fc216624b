// The desktop as the login controller uses it, on this platform: xdg-open for addresses and
// files, programs started with an argument vector (posix_spawn, never a shell), and the
// registered browser command from the classes root of the registry emulation, else from the
// desktop's default handler of the web scheme.
#pragma once

#include "login/uLoginHost.h"

#include <string>
#include <vector>

namespace ka {

class TSystemLoginShell : public ILoginShell {
public:
    bool OpenUrl(const std::string& url, const std::string& verb) override;
    bool OpenDocument(const std::string& path) override;
    void StartProgram(const std::vector<std::string>& argv) override;
    std::string RegisteredBrowserCommand() override;

    // The program that opens addresses and files (argv[0]; the address or path follows as the
    // one further argument).
    std::string OpenCommand = "xdg-open";
    // Folders searched for the desktop entry of the default web handler; empty: the XDG data
    // folders ($XDG_DATA_HOME, $XDG_DATA_DIRS), each + "applications/".
    std::vector<std::string> ApplicationFolders;
};

// The "Exec" line of a desktop entry as a browser command: field codes %u %U %f %F become "%1",
// the other field codes are dropped, "%%" stays a percent sign. Empty when the entry has none.
std::string DesktopEntryBrowserCommand(const std::string& desktopEntryText);

}  // namespace ka
