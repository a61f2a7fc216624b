#include "platform/Registry.h"

#include "platform/FileLock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::platform {

namespace {

constexpr const char* kValuesFile = "/.values";
constexpr const char* kLockFile = "/.lock";
constexpr const char* kHeader = "# ka-login registry key v1";

std::mutex g_rootsMutex;
std::map<RegRoot, std::string> g_rootOverrides;

std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

std::string configHome() {
    std::string x = envOr("XDG_CONFIG_HOME");
    if (!x.empty()) return x;
    std::string home = envOr("HOME");
    if (home.empty()) home = "/tmp";
    return home + "/.config";
}

bool isMachine(RegRoot r) { return r == RegRoot::LocalMachine; }
mode_t dirMode(RegRoot r) { return isMachine(r) ? 0755 : 0700; }
mode_t fileMode(RegRoot r) { return isMachine(r) ? 0644 : 0600; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

const char kHex[] = "0123456789ABCDEF";

void putEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Escapes the bytes that would break a line (and '=' in names).
std::string escapeText(const std::string& s, bool isName) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '%' || (isName && c == '='))
            putEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool unescapeText(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return false;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Key folder names: '%', '/', NUL and a leading '.' escaped.
std::string encodeKeyName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '%' || c == '/' || c == 0 || (i == 0 && c == '.'))
            putEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Decoded names of the subkey folders of dir (entries beginning with '.' are not keys).
std::vector<std::pair<std::string, std::string>> listSubKeys(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;  // (decoded, on-disk)
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.empty() || n[0] == '.') continue;
        std::string full = dir + "/" + n;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::string decoded;
        if (!unescapeText(n, decoded)) continue;
        out.emplace_back(decoded, n);
    }
    ::closedir(d);
    return out;
}

// The folder of an existing subkey name below dir (any case), or empty.
std::string findSubKey(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + encodeKeyName(name);
    struct stat st;
    if (::lstat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return exact;
    for (auto& [decoded, onDisk] : listSubKeys(dir))
        if (sameName(decoded, name)) return dir + "/" + onDisk;
    return {};
}

bool makeDirs(const std::string& dir, mode_t mode) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(dir.substr(0, slash), mode)) return false;
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
    return true;
}

bool removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        DIR* d = ::opendir(path.c_str());
        if (!d) return false;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        bool ok = true;
        for (auto& n : names) ok = removeTree(path + "/" + n) && ok;
        return ::rmdir(path.c_str()) == 0 && ok;
    }
    return ::unlink(path.c_str()) == 0;
}

// One line of a ".values" file: a value, or a line kept verbatim (comment, unreadable).
struct Entry {
    bool isValue = false;
    std::string name;
    RegValue value;
    std::string raw;
};

const char* typeWord(RegType t) {
    switch (t) {
        case RegType::String: return "sz";
        case RegType::ExpandString: return "expand_sz";
        case RegType::DWord: return "dword";
        case RegType::Binary: return "binary";
        default: return nullptr;
    }
}

bool parseLine(const std::string& line, Entry& e) {
    auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string word = line.substr(0, colon);
    auto eq = line.find('=', colon + 1);
    if (eq == std::string::npos) return false;
    if (!unescapeText(line.substr(colon + 1, eq - colon - 1), e.name)) return false;
    std::string data = line.substr(eq + 1);
    RegValue& v = e.value;
    if (word == "sz" || word == "expand_sz") {
        v.type = word == "sz" ? RegType::String : RegType::ExpandString;
        if (!unescapeText(data, v.data)) return false;
    } else if (word == "dword") {
        if (data.size() != 10 || data[0] != '0' || data[1] != 'x') return false;
        std::uint32_t n = 0;
        for (size_t i = 2; i < data.size(); ++i) {
            int h = hexValue(data[i]);
            if (h < 0) return false;
            n = n * 16 + static_cast<std::uint32_t>(h);
        }
        v.type = RegType::DWord;
        v.dword = n;
    } else if (word == "binary") {
        if (data.size() % 2) return false;
        v.type = RegType::Binary;
        v.data.clear();
        for (size_t i = 0; i < data.size(); i += 2) {
            int hi = hexValue(data[i]), lo = hexValue(data[i + 1]);
            if (hi < 0 || lo < 0) return false;
            v.data += static_cast<char>(hi * 16 + lo);
        }
    } else {
        return false;
    }
    e.isValue = true;
    return true;
}

std::vector<Entry> parseValues(const std::string& text) {
    std::vector<Entry> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line == kHeader) continue;
        Entry e;
        if (line[0] == '#' || !parseLine(line, e)) {
            e = Entry{};
            e.raw = line;  // kept as it is, so a rewrite never drops what we cannot read
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string formatValues(const std::vector<Entry>& entries) {
    std::string out = std::string(kHeader) + "\n";
    for (const Entry& e : entries) {
        if (!e.isValue) {
            out += e.raw + "\n";
            continue;
        }
        out += typeWord(e.value.type);
        out += ':';
        out += escapeText(e.name, true);
        out += '=';
        switch (e.value.type) {
            case RegType::String:
            case RegType::ExpandString: out += escapeText(e.value.data, false); break;
            case RegType::DWord: {
                char buf[16];
                std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(e.value.dword));
                out += buf;
                break;
            }
            case RegType::Binary:
                for (unsigned char c : e.value.data) {
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
                break;
            default: break;
        }
        out += '\n';
    }
    return out;
}

Entry* findEntry(std::vector<Entry>& entries, const std::string& name) {
    for (Entry& e : entries)
        if (e.isValue && sameName(e.name, name)) return &e;
    return nullptr;
}

bool loadEntries(const std::string& keyDir, std::vector<Entry>& entries, std::string& error) {
    std::string text;
    bool missing = false;
    if (!readWholeFile(keyDir + kValuesFile, text, &missing)) {
        if (!missing) {
            error = "cannot read " + keyDir + kValuesFile + ": " + std::strerror(errno);
            return false;
        }
        // A key folder without values, or a key deleted meanwhile: is the folder still there?
        struct stat st;
        if (::stat(keyDir.c_str(), &st) != 0) {
            error = "key does not exist";
            return false;
        }
    }
    entries = parseValues(text);
    return true;
}

}  // namespace

std::string registryRootFolder(RegRoot root) {
    {
        std::lock_guard<std::mutex> lock(g_rootsMutex);
        auto it = g_rootOverrides.find(root);
        if (it != g_rootOverrides.end()) return it->second;
    }
    switch (root) {
        case RegRoot::CurrentUser: {
            std::string e = envOr("KA_REGISTRY_USER_ROOT");
            return e.empty() ? configHome() + "/ka-login/registry" : e;
        }
        case RegRoot::ClassesRoot: {
            std::string e = envOr("KA_REGISTRY_CLASSES_ROOT");
            return e.empty() ? configHome() + "/ka-login/registry-classes" : e;
        }
        case RegRoot::LocalMachine: {
            std::string e = envOr("KA_REGISTRY_MACHINE_ROOT");
            return e.empty() ? std::string("/var/lib/ka-login/registry") : e;
        }
    }
    return {};
}

void setRegistryRootFolder(RegRoot root, const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    if (folder.empty())
        g_rootOverrides.erase(root);
    else
        g_rootOverrides[root] = folder;
}

Registry::Registry(RegRoot root) : root_(root) {}

void Registry::setRoot(RegRoot root) {
    closeKey();
    root_ = root;
}

bool Registry::fail(const std::string& why) const {
    error_ = why;
    return false;
}

void Registry::closeKey() {
    keyDir_.clear();
    keyPath_.clear();
    readOnly_ = false;
}

bool Registry::open(const std::string& path, bool canCreate, bool readOnly) {
    closeKey();
    std::string dir = registryRootFolder(root_);
    if (dir.empty()) return fail("no registry root folder");
    if (canCreate) {
        if (!makeDirs(dir, dirMode(root_)))
            return fail("cannot create " + dir + ": " + std::strerror(errno));
    } else {
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("key does not exist");
    }
    for (const std::string& part : splitPath(path)) {
        std::string sub = findSubKey(dir, part);
        if (sub.empty()) {
            if (!canCreate) return fail("key does not exist: " + path);
            // Creating under the parent's lock keeps two creators from making two spellings.
            FileLock lock(dir + kLockFile, fileMode(root_));
            if (!lock.locked()) return fail("cannot lock " + dir + ": " + lock.error());
            sub = findSubKey(dir, part);
            if (sub.empty()) {
                sub = dir + "/" + encodeKeyName(part);
                if (::mkdir(sub.c_str(), dirMode(root_)) != 0 && errno != EEXIST)
                    return fail("cannot create key " + sub + ": " + std::strerror(errno));
            }
        }
        dir = sub;
    }
    if (!readOnly && ::access(dir.c_str(), W_OK) != 0)
        return fail("no write access to " + dir + ": " + std::strerror(errno));
    keyDir_ = dir;
    keyPath_ = path;
    readOnly_ = readOnly;
    return true;
}

bool Registry::openKey(const std::string& path, bool canCreate) { return open(path, canCreate, false); }

bool Registry::openKeyReadOnly(const std::string& path) { return open(path, false, true); }

bool Registry::createKey(const std::string& path) {
    Registry r(root_);
    if (!r.openKey(path, true)) return fail(r.lastError());
    return true;
}

bool Registry::keyExists(const std::string& path) const {
    Registry r(root_);
    return r.openKeyReadOnly(path);
}

bool Registry::deleteKey(const std::string& path) {
    if (splitPath(path).empty()) return fail("the root key cannot be deleted");
    Registry r(root_);
    if (!r.openKeyReadOnly(path)) return fail(r.lastError());
    std::string dir = r.keyDir_;
    // Move the key out of sight in one step, then remove it at leisure.
    static std::atomic<unsigned> serial{0};
    auto slash = dir.find_last_of('/');
    std::string parent = dir.substr(0, slash);
    std::string hidden = parent + "/.~deleted-" + std::to_string(::getpid()) + "-" +
                         std::to_string(serial++);
    if (::rename(dir.c_str(), hidden.c_str()) != 0)
        return fail("cannot delete key " + path + ": " + std::strerror(errno));
    removeTree(hidden);
    if (hasOpenKey() && (keyDir_ == dir || keyDir_.rfind(dir + "/", 0) == 0)) closeKey();
    return true;
}

std::vector<std::string> Registry::subKeyNames() const {
    std::vector<std::string> out;
    if (!hasOpenKey()) return out;
    for (auto& [decoded, onDisk] : listSubKeys(keyDir_)) out.push_back(decoded);
    return out;
}

bool Registry::valueExists(const std::string& name) const { return valueType(name) != RegType::None; }

RegType Registry::valueType(const std::string& name) const {
    RegValue v;
    return readValue(name, v) ? v.type : RegType::None;
}

std::vector<std::string> Registry::valueNames() const {
    std::vector<std::string> out;
    if (!hasOpenKey()) return out;
    std::vector<Entry> entries;
    if (!loadEntries(keyDir_, entries, error_)) return out;
    for (const Entry& e : entries)
        if (e.isValue) out.push_back(e.name);
    return out;
}

bool Registry::readValue(const std::string& name, RegValue& out) const {
    if (!hasOpenKey()) return fail("no open key");
    std::vector<Entry> entries;
    if (!loadEntries(keyDir_, entries, error_)) return false;
    Entry* e = findEntry(entries, name);
    if (!e) return fail("value \"" + name + "\" does not exist");
    out = e->value;
    return true;
}

bool Registry::readString(const std::string& name, std::string& out) const {
    RegValue v;
    if (!readValue(name, v)) return false;
    if (v.type != RegType::String && v.type != RegType::ExpandString)
        return fail("value \"" + name + "\" is not a string");
    out = v.data;
    return true;
}

bool Registry::readInteger(const std::string& name, std::int32_t& out) const {
    RegValue v;
    if (!readValue(name, v)) return false;
    if (v.type != RegType::DWord) return fail("value \"" + name + "\" is not a number");
    out = static_cast<std::int32_t>(v.dword);
    return true;
}

bool Registry::readBinary(const std::string& name, std::string& out) const {
    RegValue v;
    if (!readValue(name, v)) return false;
    if (v.type != RegType::Binary) return fail("value \"" + name + "\" is not binary data");
    out = v.data;
    return true;
}

bool Registry::writeValue(const std::string& name, const RegValue& value) {
    if (!hasOpenKey()) return fail("no open key");
    if (readOnly_) return fail("key opened read-only");
    if (!typeWord(value.type)) return fail("unknown value type");
    FileLock lock(keyDir_ + kLockFile, fileMode(root_));
    if (!lock.locked()) return fail("cannot lock key: " + lock.error());
    std::vector<Entry> entries;
    if (!loadEntries(keyDir_, entries, error_)) return false;
    if (Entry* e = findEntry(entries, name)) {
        e->value = value;
    } else {
        Entry n;
        n.isValue = true;
        n.name = name;
        n.value = value;
        entries.push_back(std::move(n));
    }
    std::string why;
    if (!replaceFileAtomic(keyDir_ + kValuesFile, formatValues(entries), fileMode(root_), &why))
        return fail("cannot write value \"" + name + "\": " + why);
    return true;
}

bool Registry::writeString(const std::string& name, const std::string& text) {
    return writeValue(name, RegValue{RegType::String, text, 0});
}

bool Registry::writeExpandString(const std::string& name, const std::string& text) {
    return writeValue(name, RegValue{RegType::ExpandString, text, 0});
}

bool Registry::writeInteger(const std::string& name, std::int32_t value) {
    return writeValue(name, RegValue{RegType::DWord, {}, static_cast<std::uint32_t>(value)});
}

bool Registry::writeBinary(const std::string& name, const std::string& bytes) {
    return writeValue(name, RegValue{RegType::Binary, bytes, 0});
}

bool Registry::deleteValue(const std::string& name) {
    if (!hasOpenKey()) return fail("no open key");
    if (readOnly_) return fail("key opened read-only");
    FileLock lock(keyDir_ + kLockFile, fileMode(root_));
    if (!lock.locked()) return fail("cannot lock key: " + lock.error());
    std::vector<Entry> entries;
    if (!loadEntries(keyDir_, entries, error_)) return false;
    size_t before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.isValue && sameName(e.name, name); });
    if (entries.size() == before) return fail("value \"" + name + "\" does not exist");
    std::string why;
    if (!replaceFileAtomic(keyDir_ + kValuesFile, formatValues(entries), fileMode(root_), &why))
        return fail("cannot delete value \"" + name + "\": " + why);
    return true;
}

bool Registry::renameValue(const std::string& oldName, const std::string& newName) {
    if (!hasOpenKey()) return fail("no open key");
    if (readOnly_) return fail("key opened read-only");
    FileLock lock(keyDir_ + kLockFile, fileMode(root_));
    if (!lock.locked()) return fail("cannot lock key: " + lock.error());
    std::vector<Entry> entries;
    if (!loadEntries(keyDir_, entries, error_)) return false;
    Entry* from = findEntry(entries, oldName);
    if (!from) return fail("value \"" + oldName + "\" does not exist");
    Entry* to = findEntry(entries, newName);
    if (to && to != from) return fail("value \"" + newName + "\" exists already");
    from->name = newName;
    std::string why;
    if (!replaceFileAtomic(keyDir_ + kValuesFile, formatValues(entries), fileMode(root_), &why))
        return fail("cannot rename value \"" + oldName + "\": " + why);
    return true;
}

}  // namespace ka::platform
