#include "login/uLoginShell.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProgramOutput.h"
#include "platform/Registry.h"

#include <cstdlib>
#include <stdexcept>

namespace ka {

namespace {

bool spawnDetached(const std::vector<std::string>& argv, std::string* why) {
    if (argv.empty() || argv[0].empty()) {
        if (why) *why = "no program";
        return false;
    }
    // Look the program up by its name alone, then run it with exactly our argument vector.
    platform::ResolvedCommand cmd = platform::resolveCommandLine(platform::quoteArgument(argv[0]), "");
    if (cmd.program.empty()) {
        if (why) *why = "program not found: " + argv[0];
        return false;
    }
    cmd.argv = argv;
    pid_t pid = 0;
    int err = platform::spawnProcess(cmd, pid);
    if (err != 0) {
        if (why) *why = "cannot start " + argv[0] + ": " + platform::errorText(err);
        return false;
    }
    platform::adoptOrphan(pid);
    return true;
}

std::string trimLine(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool TSystemLoginShell::OpenUrl(const std::string& url, const std::string& /*verb*/) {
    // The desktop's opener knows no verbs; "opennew" and the default verb both open the address.
    return spawnDetached({OpenCommand, url}, nullptr);
}

bool TSystemLoginShell::OpenDocument(const std::string& path) {
    return spawnDetached({OpenCommand, path}, nullptr);
}

void TSystemLoginShell::StartProgram(const std::vector<std::string>& argv) {
    std::string why;
    if (!spawnDetached(argv, &why)) throw std::runtime_error(why);
}

std::string DesktopEntryBrowserCommand(const std::string& text) {
    bool inEntry = false;
    std::string exec;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = trimLine(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.rfind("Exec", 0) == 0) {
            size_t eq = line.find('=');
            if (eq != std::string::npos && trimLine(line.substr(4, eq - 4)).empty()) {
                exec = trimLine(line.substr(eq + 1));
                break;
            }
        }
    }
    if (exec.empty()) return {};
    std::string out;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 >= exec.size()) {
            out += exec[i];
            continue;
        }
        char code = exec[++i];
        if (code == 'u' || code == 'U' || code == 'f' || code == 'F')
            out += "%1";
        else if (code == '%')
            out += '%';
        // every other field code (%i, %c, %k, ...) is dropped
    }
    return trimLine(out);
}

std::string TSystemLoginShell::RegisteredBrowserCommand() {
    // The classes root of the registry emulation first, as the program always looked there.
    {
        platform::Registry reg(platform::RegRoot::ClassesRoot);
        std::string cmd;
        if (reg.openKeyReadOnly("http\\shell\\open\\command") && reg.readString("", cmd) && !trimLine(cmd).empty())
            return trimLine(cmd);
    }
    // Then the desktop's default handler of the web scheme.
    std::string out;
    if (platform::runProgramOutput({"xdg-mime", "query", "default", "x-scheme-handler/http"}, 3000, out) != 0)
        return {};
    std::string entry = trimLine(out);
    if (entry.empty() || entry.find('/') != std::string::npos || entry.rfind(".desktop") != entry.size() - 8)
        return {};
    std::vector<std::string> folders = ApplicationFolders;
    if (folders.empty()) {
        const char* home = std::getenv("XDG_DATA_HOME");
        const char* homeDir = std::getenv("HOME");
        if (home && *home)
            folders.push_back(platform::includeTrailingSlash(home) + "applications/");
        else if (homeDir && *homeDir)
            folders.push_back(platform::includeTrailingSlash(homeDir) + ".local/share/applications/");
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
        size_t p = 0;
        while (p <= list.size()) {
            size_t c = list.find(':', p);
            std::string d = list.substr(p, c == std::string::npos ? std::string::npos : c - p);
            if (!d.empty() && d[0] == '/') folders.push_back(platform::includeTrailingSlash(d) + "applications/");
            if (c == std::string::npos) break;
            p = c + 1;
        }
    }
    for (const std::string& folder : folders) {
        std::string text;
        if (platform::readFile(platform::includeTrailingSlash(folder) + entry, text)) {
            std::string cmd = DesktopEntryBrowserCommand(text);
            if (!cmd.empty()) return cmd;
        }
    }
    return {};
}

}  // namespace ka
