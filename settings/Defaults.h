// Built-in constants of the program in one place: the cipher key constants, the six-character
// prefix of the stored proxy password, the digits of the login envelope's check trailer, the
// built-in base address, the maintenance server, the route-trace host, the homepage and the
// support mailbox.
//
// Each has a built-in value. A deployment (or a test) may replace values at run time:
// - the file named by the environment variable KA_DEFAULTS_FILE, read once on first use: lines
//   NAME=value, blanks around both ignored, lines beginning with '#' or ';' and blank lines
//   skipped (see settings/README.md for the names);
// - set() from code.
// Every value is checked for its form; a value of the wrong form is refused and the previous one
// stays. Secret values (keys, prefix, trailer) never appear in an error text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ka::defaults {

enum class Key {
    ProxyPasswordKey,  // 54 upper-case letters/digits; the stored proxy password's cipher key
    RequestKey,        // 54 upper-case letters/digits; the login envelope's cipher key
    PasswordPrefix,    // 6 upper-case letters/digits put before the proxy password
    CheckTrailer,      // 6 digits closing the login envelope (after a '|')
    BaseUrl,           // built-in base address of the online application, ends with '/'
    MaintenanceUrl,    // root address of the maintenance server (its pages carry <base href=...>)
    RouteTraceHost,    // host of the route trace sent with the login
    HomepageUrl,       // the maker's public web site (Homepage/Help, info page fallback)
    SupportMailbox,    // address the trace log is mailed to
};

struct Entry {
    Key key;
    std::string_view name;     // name in the defaults file
    std::string_view builtIn;  // value when nothing overrides it
    bool secret;               // never traced, never shown in an error text
    std::string_view meaning;
};

// Every constant, in the order above.
const std::vector<Entry>& table();
const Entry& entry(Key key);

// The value in force.
std::string get(Key key);

// Replaces a value for this process. False (and error filled, without the value when secret)
// when the value has not the form the constant needs.
bool set(Key key, const std::string& value, std::string* error = nullptr);
// Back to the built-in values; the defaults file is read again on next use.
void reset();
// Reads a defaults file now. Valid lines take effect even when others are refused; false when
// the file cannot be read or any line was refused, error then tells which lines.
bool loadFile(const std::string& path, std::string* error = nullptr);
// The failure of the automatic read of $KA_DEFAULTS_FILE, empty when it went well (or no file).
std::string fileError();

// Short forms.
inline std::string proxyPasswordKeyConstant() { return get(Key::ProxyPasswordKey); }
inline std::string requestKeyConstant() { return get(Key::RequestKey); }
inline std::string passwordPrefix() { return get(Key::PasswordPrefix); }
inline std::string checkTrailerDigits() { return get(Key::CheckTrailer); }
inline std::string baseUrl() { return get(Key::BaseUrl); }
inline std::string maintenanceUrl() { return get(Key::MaintenanceUrl); }
inline std::string routeTraceHost() { return get(Key::RouteTraceHost); }
inline std::string homepageUrl() { return get(Key::HomepageUrl); }
inline std::string supportMailbox() { return get(Key::SupportMailbox); }

}  // namespace ka::defaults
