// Toolkit-free pieces of the preferences page, shared with the setup wizard's proxy panel: the
// proxy fields, the port text, the autostart command, the storage place and the detection of
// the browser's proxy settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/uTraceList.h"
#include "sysinfo/uSystemFunctions.h"

namespace ka {

class TKestruneCustomHTTP;
class TKestruneUserDataStorage;

// The private messages of the main window the preferences send or post.
namespace prefmsg {
inline constexpr unsigned kShow = 0x0401;            // (page, label)
inline constexpr unsigned kStartApp = 0x0403;
inline constexpr unsigned kFindConnection = 0x0406;
inline constexpr unsigned kStopLogin = 0x0408;
inline constexpr unsigned kForgetRoute = 0x0409;
inline constexpr unsigned kTestResult = 0x0407;      // the frame's own: (result, retry count)
inline constexpr std::intptr_t kPageStart = 1;
inline constexpr std::intptr_t kPagePrefs = 2;
inline constexpr std::intptr_t kPageTrace = 4;
}  // namespace prefmsg

// What the preferences need of the main window: its private messages. The main window's adapter
// forwards to its PostMessage / SendMessage.
class IPrefsHost {
public:
    virtual ~IPrefsHost() = default;
    // Queued; runs later on the UI thread.
    virtual void PostMainMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
    // Handled now, before the call returns.
    virtual void SendMainMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
};

// The network fields as the user typed them.
struct TNetFields {
    bool useIE = false;
    bool proxy = false;
    std::string host;
    std::string portText;
    std::string user;
    std::string pass;
};

class EProxyConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port text as a number: blanks around it ignored; text that is no number gives nullopt.
std::optional<std::int64_t> ParsePortNumber(const std::string& text);
// The port the loader gets: no number counts 0; a number outside 0..65535 throws
// EProxyConfigError (it would silently become another port).
std::uint16_t ProxyPortOf(const std::string& text);

// Hands the fields to a loader: engine, proxy switch, host, port, user and the password as typed.
// setUseIE switches the loader's engine (may be empty when the loader has only one).
// Throws EProxyConfigError for invalid fields.
void ConfigureLoader(TKestruneCustomHTTP& loader, const TNetFields& fields,
                     const std::function<void(TKestruneCustomHTTP&, bool)>& setUseIE);

// The command written into the autostart entry: the program path, a blank and the program's
// arguments (each after a blank, in double quotes when it holds a blank), with " --autostart "
// put in front of them when they do not ask for it already.
std::string BuildAutostartCommand(const std::string& programPath, const std::vector<std::string>& args);

// Where the user data storage lives.
enum class TStoragePlace { CurrentUserRegistry, MachineRegistry, Other };
TStoragePlace StoragePlaceOf(const TKestruneUserDataStorage& storage);

class EStorageMoveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Moves the settings between the current user's and the machine-wide registry key when the
// wish differs from where they are: the new storage is made on keyPath, every value is copied
// and checked to have arrived, then the old storage is emptied. Returns the new storage (with
// the old one's OnError), or null when nothing had to move (INI and memory storages never move).
// When the new place cannot be written or a value did not arrive, the old storage is left as it
// was and EStorageMoveError is thrown.
std::unique_ptr<TKestruneUserDataStorage> MoveStorageIfNeeded(TKestruneUserDataStorage& current, bool allUsers,
                                                              const std::string& keyPath);

// The browser's proxy settings, with the trace lines "DETERMINE PROXY:", "  FOUND:", ...
// get defaults to GetIEProxySettings. A failure is traced "  FAILED: " + message (FEHLER) and
// gives nullopt.
std::optional<TProxySettings> DetectProxySettings(const TNotifyTrace& trace,
                                                  const std::function<TProxySettings()>& get = {});

// The route trace's hop lines "address;delay;state" as shown in the trace: each line after
// "\r\n", its first ";" as " \t" and its next ";" as " ms \t ".
std::string FormatRouteHops(const std::vector<std::string>& hops);

// The program's own arguments (without the program name), for the autostart command; set by
// the program at start.
void SetProgramArguments(std::vector<std::string> args);
const std::vector<std::string>& ProgramArguments();

}  // namespace ka
