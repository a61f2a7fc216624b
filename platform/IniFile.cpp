#include "platform/IniFile.h"

#include "platform/FileLock.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ka::platform {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The section name of a "[name]" line, or false.
bool sectionOf(const std::string& line, std::string& name) {
    std::string t = trim(line);
    if (t.empty() || t[0] != '[') return false;
    auto close = t.find(']');
    name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// The key and value of a "key=value" line, or false (comments, blank lines, lines without '=').
bool keyOf(const std::string& line, std::string& key, std::string* value = nullptr) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';') return false;
    auto eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim(t.substr(0, eq));
    if (value) *value = trim(t.substr(eq + 1));
    return true;
}

struct SectionRange {
    bool found = false;
    size_t header = 0;  // index of the "[...]" line
    size_t end = 0;     // index after the last line of the section
};

SectionRange findSection(const std::vector<std::string>& lines, const std::string& section) {
    SectionRange r;
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!sectionOf(lines[i], name)) continue;
        if (r.found) {
            r.end = i;
            return r;
        }
        if (sameName(name, section)) {
            r.found = true;
            r.header = i;
        }
    }
    if (r.found) r.end = lines.size();
    return r;
}

// Index of the key's line in the section, or npos.
size_t findKey(const std::vector<std::string>& lines, const SectionRange& r, const std::string& key) {
    if (!r.found) return std::string::npos;
    std::string k;
    for (size_t i = r.header + 1; i < r.end; ++i)
        if (keyOf(lines[i], k) && sameName(k, key)) return i;
    return std::string::npos;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

bool IniFile::load(std::vector<std::string>& lines, bool& crlf) const {
    lines.clear();
    crlf = false;
    std::string text;
    bool missing = false;
    if (!readWholeFile(path_, text, &missing)) {
        if (missing) return true;
        error_ = "cannot read " + path_ + ": " + std::strerror(errno);
        return false;
    }
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (first) crlf = true;
        }
        first = false;
        lines.push_back(std::move(line));
    }
    return true;
}

template <class Change>
bool IniFile::change(Change&& fn) {
    std::string dir = ".", base = path_;
    auto slash = path_.find_last_of('/');
    if (slash != std::string::npos) {
        dir = path_.substr(0, slash);
        base = path_.substr(slash + 1);
        if (dir.empty()) dir = "/";
    }
    FileLock lock(dir + "/." + base + ".lock");
    if (!lock.locked()) {
        error_ = "cannot lock " + path_ + ": " + lock.error();
        return false;
    }
    std::vector<std::string> lines;
    bool crlf = false;
    if (!load(lines, crlf)) return false;
    if (!fn(lines)) return true;  // nothing to change
    std::string text;
    const char* eol = crlf ? "\r\n" : "\n";
    for (const std::string& l : lines) text += l + eol;
    mode_t mode = 0600;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string why;
    if (!replaceFileAtomic(path_, text, mode, &why)) {
        error_ = "cannot write " + path_ + ": " + why;
        return false;
    }
    return true;
}

bool IniFile::readString(const std::string& section, const std::string& key, std::string& out,
                         bool& found) const {
    found = false;
    std::vector<std::string> lines;
    bool crlf;
    if (!load(lines, crlf)) return false;
    SectionRange r = findSection(lines, section);
    size_t i = findKey(lines, r, key);
    if (i == std::string::npos) return true;
    std::string k;
    keyOf(lines[i], k, &out);
    found = true;
    return true;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    std::string v;
    bool found = false;
    if (!readString(section, key, v, found) || !found) return def;
    return v;
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
    std::string v;
    bool found = false;
    return readString(section, key, v, found) && found;
}

bool IniFile::readSectionKeys(const std::string& section, std::vector<std::string>& keys) const {
    keys.clear();
    std::vector<std::string> lines;
    bool crlf;
    if (!load(lines, crlf)) return false;
    SectionRange r = findSection(lines, section);
    if (!r.found) return true;
    std::string k;
    for (size_t i = r.header + 1; i < r.end; ++i) {
        if (!keyOf(lines[i], k)) continue;
        bool seen = false;
        for (auto& have : keys) seen = seen || sameName(have, k);
        if (!seen) keys.push_back(k);
    }
    return true;
}

bool IniFile::readSections(std::vector<std::string>& sections) const {
    sections.clear();
    std::vector<std::string> lines;
    bool crlf;
    if (!load(lines, crlf)) return false;
    std::string name;
    for (const auto& l : lines) {
        if (!sectionOf(l, name)) continue;
        bool seen = false;
        for (auto& have : sections) seen = seen || sameName(have, name);
        if (!seen) sections.push_back(name);
    }
    return true;
}

bool IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) {
    std::string s = trim(section), k = trim(key), v = trim(value);
    if (s.empty() || k.empty() || hasLineBreak(s) || hasLineBreak(k) || hasLineBreak(v) ||
        s.find(']') != std::string::npos || k.find('=') != std::string::npos || k[0] == ';' ||
        k[0] == '[') {
        error_ = "cannot write \"" + key + "\" into " + path_ + ": not a valid section, key or value";
        return false;
    }
    return change([&](std::vector<std::string>& lines) {
        SectionRange r = findSection(lines, s);
        if (!r.found) {
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + s + "]");
            lines.push_back(k + "=" + v);
            return true;
        }
        size_t i = findKey(lines, r, k);
        if (i != std::string::npos) {
            std::string old;
            keyOf(lines[i], old);
            std::string line = old + "=" + v;  // the key keeps the spelling it has in the file
            if (lines[i] == line) return false;
            lines[i] = line;
            return true;
        }
        size_t at = r.end;
        while (at > r.header + 1 && trim(lines[at - 1]).empty()) --at;
        lines.insert(lines.begin() + static_cast<long>(at), k + "=" + v);
        return true;
    });
}

bool IniFile::deleteKey(const std::string& section, const std::string& key) {
    return change([&](std::vector<std::string>& lines) {
        SectionRange r = findSection(lines, trim(section));
        size_t i = findKey(lines, r, trim(key));
        if (i == std::string::npos) return false;
        lines.erase(lines.begin() + static_cast<long>(i));
        return true;
    });
}

bool IniFile::eraseSection(const std::string& section) {
    return change([&](std::vector<std::string>& lines) {
        SectionRange r = findSection(lines, trim(section));
        if (!r.found) return false;
        lines.erase(lines.begin() + static_cast<long>(r.header), lines.begin() + static_cast<long>(r.end));
        return true;
    });
}

}  // namespace ka::platform
