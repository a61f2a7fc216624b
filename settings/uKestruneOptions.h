// Every value name that the program keeps in its user data storage, with kind, default(s) and
// meaning, in one table that every reader and writer uses; the keys of the setup wizard's memory
// storage and of the network preferences file; and the stored form of the proxy password.
#pragma once

#include "settings/uKestruneUserDataStorage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ka {

// Registry key of the user data storage (below the current user's or the machine's root).
inline constexpr std::string_view kUserDataKeyPath = "Software\\Velmora\\Zandrel";
// INI file of the user data storage when the "storage" switch names a folder.
inline constexpr std::string_view kUserDataIniFileName = "ferlane.dat";
// The network preferences file in the program folder.
inline constexpr std::string_view kNetworkPrefsFileName = "ferlane.ini";

enum class OptionKind { String, Integer, Boolean, DateTime };

// Where the default of an option comes from when it is not a fixed text.
enum class DefaultFrom {
    Text,             // the text in def
    None,             // no default (the value is only tested, renamed or deleted)
    SystemLanguage,   // at start: the system's default language (def for other readers)
    ProgramFolder,    // the program's folder
    BuiltInBaseUrl,   // ka::defaults::baseUrl()
};

struct OptionDef {
    std::string_view name;
    OptionKind kind;
    std::string_view def;      // default most readers pass ("true"/"false" for Booleans)
    std::string_view altDef;   // the other default where readers disagree, else empty
    std::string_view altUse;   // who passes altDef
    DefaultFrom from;
    std::string_view meaning;
};

namespace opt {
using K = OptionKind;
using F = DefaultFrom;
// clang-format off
inline constexpr OptionDef LANGUAGE{"LANGUAGE", K::String, "GB", "", "at start: the system's default language", F::SystemLanguage, "code of the interface language"};
inline constexpr OptionDef HIDETOTRAY{"HIDETOTRAY", K::Boolean, "false", "true", "preferences display", F::Text, "closing the main window hides it into the tray instead of ending the program"};
inline constexpr OptionDef STARTMINIMIZED{"STARTMINIMIZED", K::Boolean, "false", "", "", F::Text, "start hidden"};
inline constexpr OptionDef AUTOUPDATE{"AUTOUPDATE", K::Boolean, "false", "true", "preferences display", F::Text, "search for updates automatically"};
inline constexpr OptionDef USEPROXY{"USEPROXY", K::Boolean, "false", "", "", F::Text, "send HTTP through the proxy of PROXYHOST and PROXYPORT"};
inline constexpr OptionDef PROXYHOST{"PROXYHOST", K::String, "", "", "", F::Text, "proxy host name or address"};
inline constexpr OptionDef PROXYPORT{"PROXYPORT", K::Integer, "0", "", "", F::Text, "proxy port"};
inline constexpr OptionDef PROXYUSER{"PROXYUSER", K::String, "", "", "", F::Text, "proxy user name"};
inline constexpr OptionDef PROXYPASS{"PROXYPASS", K::String, "", "", "", F::Text, "proxy password in its stored form (ReadProxyPassword/WriteProxyPassword)"};
inline constexpr OptionDef USEIE{"USEIE", K::Boolean, "false", "", "", F::Text, "use the alternative HTTP engine instead of the own HTTP client"};
inline constexpr OptionDef SYSBROWSER{"SYSBROWSER", K::Boolean, "false", "", "", F::Text, "start a browser program (CUSTOMBROWSER, else the registered one) instead of letting the shell open the address"};
inline constexpr OptionDef CUSTOMBROWSER{"CUSTOMBROWSER", K::String, "", "", "", F::Text, "command of the browser program used when SYSBROWSER is set"};
inline constexpr OptionDef BROWSERPARAMS{"BROWSERPARAMS", K::String, "", "", "", F::Text, "parameters placed before the address when the browser program is started"};
inline constexpr OptionDef AUTOREPEATLOGIN{"AUTOREPEATLOGIN", K::Boolean, "false", "", "", F::Text, "repeat the login automatically"};
inline constexpr OptionDef PING{"PING", K::Boolean, "true", "", "", F::Text, "include a route trace in the system description; when false the trace field reads \"k.a.\""};
inline constexpr OptionDef WINDOWSSTART{"WINDOWSSTART", K::Boolean, "true", "", "", F::Text, "installation registers the program to start with the session"};
inline constexpr OptionDef INSTALLPATH{"INSTALLPATH", K::String, "", "", "", F::ProgramFolder, "installation folder, with a trailing separator"};
inline constexpr OptionDef INSTALLDATE{"INSTALLDATE", K::String, "", "", "", F::Text, "date and time of installation \"yyyy-mm-dd, hh:nn:ss\"; while empty, the start runs the setup wizard"};
inline constexpr OptionDef INSTALLTYPE{"INSTALLTYPE", K::String, "", "", "", F::Text, "kind of the installation folder's drive: empty (local), \"NETWORK\", \"OTHER\", \"ERROR\"; \"virtual\" (any case) makes the login ask for user name and password"};
inline constexpr OptionDef URL{"URL", K::String, "", "", "", F::BuiltInBaseUrl, "base address for login and browser; a \"/\" is appended when missing"};
inline constexpr OptionDef BID{"BID", K::String, "", "-", "the login (request and identity list)", F::Text, "identity of this installation handed out by the server"};
inline constexpr OptionDef OLD_BID{"OLD_BID", K::String, "-", "", "", F::Text, "previous identity, kept when the server switches identities"};
inline constexpr OptionDef CUSTOMER_NUMBER{"CUSTOMER_NUMBER", K::String, "", "", "", F::Text, "customer number (the login shows \"-\" for empty)"};
inline constexpr OptionDef CUSTOMER_NAME{"CUSTOMER_NAME", K::String, "", "", "", F::Text, "customer name"};
inline constexpr OptionDef ANWENDER{"ANWENDER", K::String, "", "", "", F::Text, "user name handed out by the server"};
inline constexpr OptionDef USERINFO{"USERINFO", K::String, "", "", "", F::Text, "user information text handed out by the server"};
inline constexpr OptionDef ZAEHLER{"ZAEHLER", K::String, "0", "", "", F::Text, "counter value handed out by the server, kept across runs"};
inline constexpr OptionDef FILETODELETE{"FILETODELETE", K::String, "", "", "", F::Text, "path of an old program copy to delete at the next start; removed once handled"};
inline constexpr OptionDef ACCESS_CHECK{"ACCESS_CHECK", K::String, "", "", "", F::None, "test value written (\"TEST\") and deleted at start"};
inline constexpr OptionDef PID{"PID", K::String, "", "", "", F::None, "earlier name of BID: renamed to BID at start when present"};
inline constexpr OptionDef NID{"NID", K::String, "", "", "", F::None, "no longer used: deleted at start when present"};
inline constexpr OptionDef OLD_AID{"OLD_AID", K::String, "", "", "", F::None, "no longer used: deleted at start when present"};
inline constexpr OptionDef UNINS_DATE{"UNINS_DATE", K::DateTime, "", "", "", F::None, "time of the last uninstallation, an 8-byte floating-point date written straight into the registry key (binary data to the storage)"};
// clang-format on
}  // namespace opt

// The values of the user data storage, in the order above.
const std::vector<const OptionDef*>& OptionTable();
// The entry of a name (compared without regard to case), or nullptr.
const OptionDef* FindOption(std::string_view name);
// Names removed (NID, OLD_AID) or renamed (PID -> BID) at start.
inline constexpr std::string_view kRemovedAtStart[] = {"NID", "OLD_AID"};

// Keys of the setup wizard's memory storage. "__" keys stay in the wizard; the typed keys reach
// the user data storage through CopyFrom under the plain name.
namespace wiz {
inline constexpr std::string_view EXPERT = "__EXPERT";
inline constexpr std::string_view INSTALLPATH = "__INSTALLPATH";
inline constexpr std::string_view REG_MACHINE = "__REG_MACHINE";
inline constexpr std::string_view REUSEAUTH = "__REUSEAUTH";
inline constexpr std::string_view CHECKCONNECTION = "__CHECKCONNECTION";
inline constexpr std::string_view CONNECTIONAVAILABLE = "__CONNECTIONAVAILABLE";
inline constexpr std::string_view FINISHED = "__FINISHED";
inline constexpr std::string_view LANGUAGE = "s_LANGUAGE";
inline constexpr std::string_view INSTALLTYPE = "s_INSTALLTYPE";
inline constexpr std::string_view USEIE = "b_USEIE";
inline constexpr std::string_view USEPROXY = "b_USEPROXY";
inline constexpr std::string_view PROXYHOST = "s_PROXYHOST";
inline constexpr std::string_view PROXYPORT = "i_PROXYPORT";
inline constexpr std::string_view PROXYUSER = "s_PROXYUSER";
inline constexpr std::string_view PROXYPASS = "s_PROXYPASS";
}  // namespace wiz

// Keys of the network preferences file (section "MAIN"), as written there.
inline constexpr std::string_view kNetworkPrefsKeys[] = {
    "s_LANGUAGE", "s_INSTALLTYPE", "b_USEPROXY", "s_PROXYHOST", "i_PROXYPORT",
    "s_PROXYUSER", "s_PROXYPASS", "s_CUSTOMER_NUMBER", "s_CUSTOMER_NAME"};

// Which default a reader passes.
enum class DefaultChoice { Main, Alternate };

// Reads an option with the default of the table. For DefaultFrom::SystemLanguage and
// ProgramFolder the caller passes its own default through the storage's Read* instead;
// URL is read by ReadBaseUrl.
std::string ReadOptionString(TKestruneUserDataStorage& storage, const OptionDef& o,
                             DefaultChoice which = DefaultChoice::Main);
std::int32_t ReadOptionInteger(TKestruneUserDataStorage& storage, const OptionDef& o);
bool ReadOptionBool(TKestruneUserDataStorage& storage, const OptionDef& o,
                    DefaultChoice which = DefaultChoice::Main);

// Option "URL", else the built-in base address; always ends with "/".
std::string ReadBaseUrl(TKestruneUserDataStorage& storage);

// The 27-character cipher keys derived from the key constants of settings/Defaults.h: the one of
// the stored proxy password and the one of the login envelope.
std::string ProxyPasswordCipherKey();
std::string RequestCipherKey();

// ---- the proxy password ------------------------------------------------------------------------
// Stored form: FormEncode(Encrypt(prefix + password, key)), prefix and key constant from
// settings/Defaults.h.

std::string EncodeStoredPassword(const std::string& password);
// Reverses it; the first six characters are dropped unchecked, so a stored text shorter than
// six characters (and the empty text) gives an empty password.
std::string DecodeStoredPassword(const std::string& stored);
// The stored form of the empty password (the prefix alone, encrypted and encoded).
std::string StoredFormOfEmptyPassword();
// True when stored holds a password (neither empty nor the stored form of the empty one).
bool IsPasswordStored(const std::string& stored);
// What a trace may show for a stored password: empty when none is stored, else "*****".
std::string StoredPasswordForTrace(const std::string& stored);

// Reads/writes "PROXYPASS" (pass wiz::PROXYPASS for the wizard's memory storage).
std::string ReadProxyPassword(TKestruneUserDataStorage& storage,
                              std::string_view name = opt::PROXYPASS.name);
bool WriteProxyPassword(TKestruneUserDataStorage& storage, const std::string& password,
                        std::string_view name = opt::PROXYPASS.name);

}  // namespace ka
