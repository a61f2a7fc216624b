#include "settings/Defaults.h"

#include "platform/FileLock.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace ka::defaults {

namespace {

const std::vector<Entry> kTable = {
    {Key::ProxyPasswordKey, "PROXYPASS_KEY", "E2N9754KQDD36T0UC11IWIJ25M80DHG3ON7YGXCCD2KSXIBWKJ12L2",
     true, "key constant of the stored proxy password (54 upper-case letters and digits)"},
    {Key::RequestKey, "REQUEST_KEY", "42Y8N8AEZKLOS2JXM6ZRA7HLLATO54EQIM3653HBOHHLQI3N0ZFE0P", true,
     "key constant of the login envelope (54 upper-case letters and digits); must equal the server's"},
    {Key::PasswordPrefix, "PASSWORD_PREFIX", "K7QX2M", true,
     "six upper-case letters or digits put before the proxy password before it is encrypted"},
    {Key::CheckTrailer, "CHECK_TRAILER", "418263", true,
     "six digits that close the login envelope after a '|'; must equal the server's"},
    {Key::BaseUrl, "BASE_URL", "http://127.0.0.1:8080/WWW/KAO/", false,
     "base address of the online application when the option URL is absent"},
    {Key::MaintenanceUrl, "MAINTENANCE_URL", "http://127.0.0.1:8081/", false,
     "root address of the maintenance server, recognised in <base href=\"...\"> of an answer"},
    {Key::RouteTraceHost, "ROUTE_TRACE_HOST", "127.0.0.1", false,
     "host that the route trace sent with the login runs to"},
    {Key::HomepageUrl, "HOMEPAGE_URL", "http://www.velmora.example/", false,
     "the maker's public web site"},
    {Key::SupportMailbox, "SUPPORT_MAILBOX", "support@velmora.example", false,
     "mailbox that receives the trace log"},
};

std::mutex g_mutex;
std::map<Key, std::string> g_values;  // overrides in force
bool g_fileRead = false;
std::string g_fileError;

bool isUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool allOf(const std::string& v, bool (*pred)(char)) {
    for (char c : v)
        if (!pred(c)) return false;
    return true;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Checks (and for the base address completes) a value; the reason when it is refused.
bool normalise(Key key, std::string& v, std::string& why) {
    switch (key) {
        case Key::ProxyPasswordKey:
        case Key::RequestKey:
            if (v.size() != 54 || !allOf(v, isUpperOrDigit)) {
                why = "needs 54 upper-case letters or digits";
                return false;
            }
            return true;
        case Key::PasswordPrefix:
            if (v.size() != 6 || !allOf(v, isUpperOrDigit)) {
                why = "needs 6 upper-case letters or digits";
                return false;
            }
            return true;
        case Key::CheckTrailer:
            if (v.size() != 6 || !allOf(v, [](char c) { return c >= '0' && c <= '9'; })) {
                why = "needs 6 digits";
                return false;
            }
            return true;
        case Key::BaseUrl:
        case Key::MaintenanceUrl:
        case Key::HomepageUrl:
            if (v.find("://") == std::string::npos || v.find_first_of(" \t\r\n") != std::string::npos) {
                why = "needs an address with a scheme and no blanks";
                return false;
            }
            if (key == Key::BaseUrl && v.back() != '/') v += '/';
            return true;
        case Key::RouteTraceHost:
            if (v.empty() || v.find_first_of(" \t\r\n/") != std::string::npos) {
                why = "needs a host name or address";
                return false;
            }
            return true;
        case Key::SupportMailbox:
            if (v.find('@') == std::string::npos || v.find_first_of(" \t\r\n") != std::string::npos) {
                why = "needs a mail address";
                return false;
            }
            return true;
    }
    why = "unknown constant";
    return false;
}

bool setLocked(Key key, const std::string& value, std::string* error) {
    std::string v = trim(value), why;
    if (!normalise(key, v, why)) {
        const Entry& e = entry(key);
        if (error) {
            *error = std::string(e.name) + ": " + why;
            if (!e.secret) *error += " (\"" + value + "\")";
        }
        return false;
    }
    g_values[key] = v;
    return true;
}

bool loadFileLocked(const std::string& path, std::string* error) {
    std::string text;
    if (!ka::platform::readWholeFile(path, text)) {
        if (error) *error = "cannot read defaults file " + path;
        return false;
    }
    std::string problems;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        auto eq = line.find('=');
        std::string name = trim(line.substr(0, eq));
        const Entry* found = nullptr;
        for (const Entry& e : kTable)
            if (e.name == name) found = &e;
        std::string why;
        if (eq == std::string::npos || !found) {
            why = "unknown line (no NAME=value with a known name)";
        } else if (!setLocked(found->key, line.substr(eq + 1), &why)) {
            // why filled by setLocked
        } else {
            continue;
        }
        if (!problems.empty()) problems += "; ";
        problems += path + ":" + std::to_string(lineNo) + ": " + why;
    }
    if (!problems.empty()) {
        if (error) *error = problems;
        return false;
    }
    return true;
}

void readFileOnce() {
    if (g_fileRead) return;
    g_fileRead = true;
    const char* path = std::getenv("KA_DEFAULTS_FILE");
    if (path && *path) loadFileLocked(path, &g_fileError);
}

}  // namespace

const std::vector<Entry>& table() { return kTable; }

const Entry& entry(Key key) {
    for (const Entry& e : kTable)
        if (e.key == key) return e;
    return kTable.front();
}

std::string get(Key key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    readFileOnce();
    auto it = g_values.find(key);
    if (it != g_values.end()) return it->second;
    return std::string(entry(key).builtIn);
}

bool set(Key key, const std::string& value, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    readFileOnce();
    return setLocked(key, value, error);
}

void reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_values.clear();
    g_fileRead = false;
    g_fileError.clear();
}

bool loadFile(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    readFileOnce();
    return loadFileLocked(path, error);
}

std::string fileError() {
    std::lock_guard<std::mutex> lock(g_mutex);
    readFileOnce();
    return g_fileError;
}

}  // namespace ka::defaults
