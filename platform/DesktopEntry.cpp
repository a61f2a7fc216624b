#include "platform/DesktopEntry.h"

#include "platform/Paths.h"

#include <sys/stat.h>

#include <fstream>
#include <string_view>

namespace ka::platform {

namespace {

// Characters that make an Exec argument need double quotes.
bool isReserved(char c) {
    static constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#()`";
    return reserved.find(c) != std::string_view::npos;
}

std::string doublePercent(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

std::string desktopExecQuote(const std::string& arg) {
    bool quote = arg.empty();
    for (char c : arg) quote = quote || isReserved(c);
    if (!quote) return doublePercent(arg);
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    out += '"';
    return out;
}

std::string desktopExecLine(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& a : argv) {
        if (!out.empty()) out += ' ';
        out += desktopExecQuote(a);
    }
    return out;
}

std::optional<std::vector<std::string>> desktopExecSplit(const std::string& exec) {
    std::vector<std::string> out;
    std::string cur;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                cur += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                cur += '%';
                ++i;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArg) out.push_back(cur);
            cur.clear();
            inArg = false;
            continue;
        }
        inArg = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            cur += '%';
            ++i;
        } else {
            cur += c;
        }
    }
    if (quoted) return std::nullopt;
    if (inArg) out.push_back(cur);
    return out;
}

std::string desktopEscapeValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string desktopUnescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char n = value[++i];
        switch (n) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 's': out += ' '; break;
            default: out += n;
        }
    }
    return out;
}

bool writeDesktopEntry(const std::string& path, const DesktopEntryFields& fields, unsigned mode) {
    std::string text = "[Desktop Entry]\n";
    for (const auto& [key, value] : fields) {
        // A key is the program's own constant; refuse anything that could break the line.
        if (key.empty() || key.find_first_of("=\n\r[") != std::string::npos) return false;
        text += key + "=" + desktopEscapeValue(value) + "\n";
    }
    if (!writeFileAtomic(path, text)) return false;
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::optional<DesktopEntryFields> readDesktopEntry(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    DesktopEntryFields out;
    bool inMain = false, seen = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            seen = seen || inMain;
            continue;
        }
        if (!inMain || line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        size_t v = eq + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        out.emplace_back(key, desktopUnescapeValue(line.substr(v)));
    }
    if (!seen) return std::nullopt;
    return out;
}

std::optional<std::string> desktopField(const DesktopEntryFields& fields, const std::string& key) {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace ka::platform
