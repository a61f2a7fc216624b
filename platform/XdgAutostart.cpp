#include "platform/XdgAutostart.h"

#include "platform/DesktopEntry.h"
#include "platform/Paths.h"
#include "platform/SystemFacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace ka::platform {

namespace {

std::string entryPath(const std::string& name) { return autostartFolder() + name + ".desktop"; }

bool makeFolders(const std::string& path) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::string autostartFolder() { return includeTrailingSlash(xdgConfigHome() + "/autostart"); }

bool isValidAutostartName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool writeAutostartEntry(const std::string& name, const std::string& command) {
    if (!isValidAutostartName(name)) return false;
    std::string folder = autostartFolder();
    if (!makeFolders(folder.substr(0, folder.size() - 1))) return false;
    std::string text = "[Desktop Entry]\nType=Application\nName=" + desktopEscapeValue(name) + "\nExec=" + desktopEscapeValue(command) +
                       "\nX-GNOME-Autostart-enabled=true\n";
    return writeFileAtomic(entryPath(name), text);
}

bool removeAutostartEntry(const std::string& name) {
    if (!isValidAutostartName(name)) return false;
    return ::unlink(entryPath(name).c_str()) == 0 || errno == ENOENT;
}

std::optional<std::string> readAutostartCommand(const std::string& name) {
    if (!isValidAutostartName(name)) return std::nullopt;
    std::ifstream in(entryPath(name));
    if (!in) return std::nullopt;
    std::string line;
    bool inMain = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (inMain && line.rfind("Exec=", 0) == 0) return desktopUnescapeValue(line.substr(5));
    }
    return std::nullopt;
}

}  // namespace ka::platform
