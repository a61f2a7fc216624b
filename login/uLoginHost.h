// What the login controller needs from the program around it, as small interfaces, so that it
// runs and is tested without widgets:
//
// - ILoginHost: the main window (its private messages, its mouse cursor) and the process-wide
//   values the main form keeps (user data storage, network preferences file, base URL, agent
//   text, program folder);
// - ILoginShell: the desktop (open an address or a file with the system's handler, start a
//   browser program with an argument vector, the registered browser command);
// - ILoginDialog: the user/password dialog of "virtual" installations;
// - message dialogs go through IMessageDialogs (ui/IMessageDialogs.h).
//
// The tray and the busy state reach the main window through the controller's events
// (OnTrayStatus, OnBusy, ...), see uKestruneStart.h.
#pragma once

#include <string>
#include <vector>

namespace ka {

class TKestruneUserDataStorage;

// ---- private messages of the main window (first user message number $0400 + n) ----------------
inline constexpr unsigned KA_WM_USER = 0x0400;
// wParam: page (1 start, 2 preferences, 3 info, 4 trace, other: keep), lParam: 1 = waiting label.
inline constexpr unsigned KA_MSG_SHOWFORM = KA_WM_USER + 1;        // $0401
inline constexpr unsigned KA_MSG_HIDEFORM = KA_WM_USER + 2;        // $0402
inline constexpr unsigned KA_MSG_STARTAPP = KA_WM_USER + 3;        // $0403
inline constexpr unsigned KA_MSG_REFRESHCAPTION = KA_WM_USER + 4;  // $0404
inline constexpr unsigned KA_MSG_RETRYLOGIN = KA_WM_USER + 5;      // $0405, wParam: retry number
inline constexpr unsigned KA_MSG_FINDCONNECTION = KA_WM_USER + 6;  // $0406
inline constexpr unsigned KA_MSG_STOPLOGIN = KA_WM_USER + 8;       // $0408
inline constexpr unsigned KA_MSG_FORGETROUTE = KA_WM_USER + 9;     // $0409

enum class TLoginCursor { Default, HourGlass };

// The main window and the process-wide values of the main form.
class ILoginHost {
public:
    virtual ~ILoginHost() = default;

    // PostMessage: queued on the event loop, handled after the caller returned.
    virtual void PostMainMessage(unsigned msg, int wParam, int lParam) = 0;
    // SendMessage: handled before the call returns.
    virtual void SendMainMessage(unsigned msg, int wParam, int lParam) = 0;

    // The main window's mouse cursor.
    virtual TLoginCursor GetCursor() = 0;
    virtual void SetCursor(TLoginCursor cursor) = 0;

    // The user data storage in use (the main form may replace it); null before it is open.
    virtual TKestruneUserDataStorage* Storage() = 0;
    // The network preferences file ("ferlane.ini"), null when it is not open.
    virtual TKestruneUserDataStorage* NetworkPrefs() = 0;

    // The base URL of the process (normally ending with "/"); the job URL_AUTH replaces it.
    virtual std::string BaseUrl() = 0;
    virtual void SetBaseUrl(const std::string& url) = 0;
    // The HTTP user agent text.
    virtual std::string AgentText() = 0;
    // The program folder with a trailing separator (the Citrix file lives there).
    virtual std::string ProgramFolder() = 0;
};

// The desktop. Every program is started with an argument vector, never through a shell.
class ILoginShell {
public:
    virtual ~ILoginShell() = default;
    // Lets the system open a web address with its handler; verb "" (default) or "opennew".
    // False when the handler could not be started.
    virtual bool OpenUrl(const std::string& url, const std::string& verb) = 0;
    // Lets the system open a local file with the program registered for its type.
    virtual bool OpenDocument(const std::string& path) = 0;
    // Starts argv[0] (a path, or a name looked up in PATH) with exactly these arguments.
    // Raises std::runtime_error when it cannot be started.
    virtual void StartProgram(const std::vector<std::string>& argv) = 0;
    // The command the system has registered for the web scheme ("" when none), e.g.
    // "\"/usr/bin/browser\" %1".
    virtual std::string RegisteredBrowserCommand() = 0;
};

// The user/password dialog of "virtual" installations (the form TFormPassword).
enum class TLoginDialogResult { Ok, NewAccount, Cancel };

class ILoginDialog {
public:
    virtual ~ILoginDialog() = default;
    // Shows the dialog modally with the three edits pre-filled; the customer edit is enabled
    // only when customerEnabled. On Ok the edits' texts are written back (as typed).
    virtual TLoginDialogResult ShowLoginDialog(std::string& customer, std::string& userName,
                                               std::string& password, bool customerEnabled) = 0;
};

}  // namespace ka
