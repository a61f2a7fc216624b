// What the main window needs from the pieces it owns, and what those pieces may ask of the main
// window, without any toolkit header: the login controller, the preferences frame, the updater
// frame, the tray module, the caption frame, the trace view, the message dialogs, the setup
// wizard, the installation steps, the login dialog and the desktop shell.
//
// The program fills a FormParts registry in main() with one factory per piece. A piece whose
// factory is missing is simply absent: the main window says so in the trace log and goes on
// (for a first start without a setup wizard it says in a dialog that the setup is not available
// in this build and ends).
//
// Frames live on the pages of the main window. The page is handed to the factory as an opaque
// NativeWidget (a QWidget* in the Qt build); the factory creates its widget as a child of that
// page and returns it through Widget(), and the main window lets it fill the page.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/uTraceList.h"
#include "login/uLoginHost.h"

namespace ka {

class EventLoop;
class TKestruneLangPack;
class TKestruneUserDataStorage;

// ---- private messages of the main window ---------------------------------------------------------
// The numbers are the login controller's (login/uLoginHost.h); these names are the window's.

inline constexpr unsigned WM_USER = KA_WM_USER;
inline constexpr unsigned WM_KA_SHOW = KA_MSG_SHOWFORM;               // $0401 (page, label)
inline constexpr unsigned WM_KA_HIDE = KA_MSG_HIDEFORM;               // $0402
inline constexpr unsigned WM_KA_STARTAPP = KA_MSG_STARTAPP;           // $0403
inline constexpr unsigned WM_KA_REFRESHCAPTION = KA_MSG_REFRESHCAPTION;  // $0404
inline constexpr unsigned WM_KA_RETRYLOGIN = KA_MSG_RETRYLOGIN;       // $0405 (retry number)
inline constexpr unsigned WM_KA_FINDCONNECTION = KA_MSG_FINDCONNECTION;  // $0406
inline constexpr unsigned WM_KA_STOPLOGIN = KA_MSG_STOPLOGIN;         // $0408
inline constexpr unsigned WM_KA_FORGETROUTE = KA_MSG_FORGETROUTE;     // $0409

// Pages of $0401's first parameter.
inline constexpr std::intptr_t kPageStart = 1;
inline constexpr std::intptr_t kPagePrefs = 2;
inline constexpr std::intptr_t kPageInfo = 3;
inline constexpr std::intptr_t kPageTrace = 4;

using NativeWidget = void*;  // a QWidget* in the Qt build

// ---- the main window, as the pieces see it --------------------------------------------------------

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    // Queues a private message (PostMessage); it runs later on the UI thread.
    virtual void PostMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
    // Handles a private message now (SendMessage); from another thread it waits until handled.
    virtual void SendMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
    // The trace event handler of the main window (TraceMessage).
    virtual void TraceMessage(const std::string& sText, const std::string& sMsgType, bool bPadBlock) = 0;
    // Ends the program (quit action, updater, end of an uninstallation).
    virtual void QuitApplication() = 0;
    // The native window (a QWidget*), for dialogs that centre on it; may be null.
    virtual NativeWidget Window() = 0;
};

// ---- message dialogs --------------------------------------------------------------------------------

enum class TDlgKind { Warning, Error, Information, Confirmation };
enum class TDlgButtons { Ok, OkCancel, YesNo };
// The button results keep the values the program always had.
enum class TDlgResult { None = 0, Ok = 1, Cancel = 2, Yes = 6, No = 7 };

class IFormDialogs {
public:
    virtual ~IFormDialogs() = default;
    // Shows text (UTF-8) modally and returns the button pressed (None when nothing was shown;
    // closing the dialog counts as the cancelling button of the set).
    virtual TDlgResult MessageDlg(const std::string& text, TDlgKind kind, TDlgButtons buttons) = 0;
};

// A double for tests: records every dialog and answers from a queue (default: the first button
// of the set, OK or Yes).
class TRecordingFormDialogs : public IFormDialogs {
public:
    struct Shown {
        std::string text;
        TDlgKind kind;
        TDlgButtons buttons;
    };
    TDlgResult MessageDlg(const std::string& text, TDlgKind kind, TDlgButtons buttons) override {
        shown.push_back({text, kind, buttons});
        if (!answers.empty()) {
            TDlgResult r = answers.front();
            answers.pop_front();
            return r;
        }
        return buttons == TDlgButtons::YesNo ? TDlgResult::Yes : TDlgResult::Ok;
    }
    std::vector<Shown> shown;
    std::deque<TDlgResult> answers;
};

// ---- what every piece is given -------------------------------------------------------------------------

struct TPartContext {
    EventLoop* loop = nullptr;
    IMainWindow* mainWindow = nullptr;
    TKestruneLangPack* langPack = nullptr;
    IFormDialogs* dialogs = nullptr;
    ILoginDialog* loginDialog = nullptr;  // the login dialog of "virtual" installations
    ILoginShell* shell = nullptr;         // the desktop: addresses, files, browser programs
    // The user data storage in force (it may be replaced while the program runs: read it at the
    // moment of use, never keep the reference).
    std::function<TKestruneUserDataStorage&()> storage;
    // Replaces the user data storage (the preferences frame moves the settings between the
    // current user's and the machine-wide key); the main window routes its error event.
    std::function<void(std::unique_ptr<TKestruneUserDataStorage>)> replaceStorage;
    std::string programVersion;  // "3.2.0.0"
    std::string programFolder;   // with trailing '/'
    std::string programPath;
    std::string baseUrl;         // ends with '/', as read at start-up
    // The base URL in force and its change (the server may move the login to another address).
    std::function<std::string()> currentBaseUrl;
    std::function<void(const std::string&)> changeBaseUrl;
    // The network preferences file ("ferlane.ini" in the program folder); null when absent.
    std::function<TKestruneUserDataStorage*()> networkPrefs;
    std::string agentText;       // HTTP user agent
};

// ---- the pieces ---------------------------------------------------------------------------------------

// The login controller TKestruneStart.
class ILoginController {
public:
    virtual ~ILoginController() = default;

    // Events the main window connects (all optional for the controller to raise).
    TNotifyTrace OnTrace;
    std::function<void(const std::string& hint, int index)> OnTrayStatus;  // index -1: normal icon
    std::function<void(bool busy)> OnBusy;
    std::function<void(const std::string& caption, const std::string& text)> OnHint;
    std::function<void(const std::string& value)> OnIconValue;
    std::function<void()> OnUpdate;           // the server asks for an update
    std::function<void()> OnIdentityChanged;  // identity or counter reloaded

    virtual void SetVersion(const std::string& version) = 0;
    // ValidateSystem and ReloadIdentity; failures are traced by the controller.
    virtual void Initialize() = 0;
    // A fresh start (retry count 0). May throw; the main window traces "CANNOT START APP: ".
    virtual void StartOnlineApplication() = 0;
    // One more attempt, keeping the retry count ($0405).
    virtual void StartMainApp() = 0;
    // The server's counter value, saved as "ZAEHLER" at shutdown.
    virtual std::string Counter() const = 0;
    // The login loader ($0408): whether one exists and is busy, stopping it, its number.
    virtual bool LoaderBusy() const = 0;
    virtual void AbortLoader() = 0;
    virtual int LoaderProcessID() const = 0;
    // Forgets the cached route trace ($0409).
    virtual void ClearRouteInfo() = 0;
};

// The preferences frame TFramePrefs on the "Preferences" page.
class IPrefsFrame {
public:
    virtual ~IPrefsFrame() = default;
    TNotifyTrace OnTrace;
    std::function<void(bool editing)> OnEditingChanged;

    virtual NativeWidget Widget() = 0;
    virtual bool Editing() const = 0;
    // Escape: leave editing mode (as the abort button does).
    virtual void LeaveEditing() = 0;
    // $0406: press btnFindConnection (automatic connection configuration).
    virtual void PressFindConnection() = 0;
    virtual void RefreshTexts() = 0;
};

// The updater frame TFrameUpdater on the "Info" page.
class IUpdaterFrame {
public:
    virtual ~IUpdaterFrame() = default;
    TNotifyTrace OnTrace;
    std::function<void(const std::string& hint, int index)> OnTrayState;
    std::function<void()> OnRequestQuit;
    std::function<void(const std::string& key, const std::string& text)> OnHintNews;

    virtual NativeWidget Widget() = 0;
    virtual void SetForceUpdates(bool on) = 0;
    // Presses the update button (a check the user asked for).
    virtual void PressUpdateButton() = 0;
    virtual void SetUpdateButtonEnabled(bool on) = 0;
    // The login controller reloaded the identity: refresh the registration view.
    virtual void IdentityChanged() = 0;
    // The state after creation (view filled, pictures reset).
    virtual void InitialState() = 0;
    // Once after start unless "noupdate": arms the automatic check when "AUTOUPDATE" is set.
    virtual void EnableAutoUpdate() = 0;
    virtual void RefreshTexts() = 0;
};

// One item of the tray menu, as the main window describes it. Captions and enabled states are
// asked for each time the menu opens (and after a language change), so they are always current.
struct TTrayMenuItem {
    std::string name;  // "menuOeffnen", ..., "-" for a separator
    bool separator = false;
    bool isDefault = false;
    std::function<std::string()> caption;
    std::function<bool()> enabled;
    std::function<void()> onClick;
};

// The tray module TDmTray with its icon.
class ITrayModule {
public:
    virtual ~ITrayModule() = default;
    TNotifyTrace OnTrace;
    // Before the menu opens (the main window updates the enabled states).
    std::function<void()> OnMenuPopup;

    // False when the desktop has no notification area: the window then stays reachable.
    virtual bool TrayAvailable() const = 0;
    virtual void SetDefaultHint(const std::string& text) = 0;
    // A negative index shows the default picture; otherwise picture index with hint (the default
    // tooltip when empty). False when index names no picture (the default picture is shown).
    virtual bool ShowStatus(int index, const std::string& hint) = 0;
    // Appends a separator and the items after the module's own items; a double click on the
    // icon runs the default item.
    virtual void AddMenuItems(const std::vector<TTrayMenuItem>& items) = 0;
    // Captions and enabled states changed (language, busy state).
    virtual void RefreshMenu() = 0;
};

// The caption frame TFrameCaption along the top of the window.
class ICaptionFrame {
public:
    virtual ~ICaptionFrame() = default;
    virtual NativeWidget Widget() = 0;
    virtual void SetCompany(const std::string& text) = 0;
    // The title as a caption in which "&&" stands for one "&".
    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetUserInfo(const std::string& text) = 0;
    virtual void SetVersion(const std::string& text) = 0;
    virtual void RefreshTexts() = 0;
};

// The trace view TFrameTrace on the "Trace" page.
class ITraceView {
public:
    virtual ~ITraceView() = default;
    virtual NativeWidget Widget() = 0;
    // Writes the message through Trace and shows the returned line. Never throws.
    virtual void AddLine(const std::string& sText, const std::string& sMsgType, bool bPadBlock) = 0;
    // Shows the lines of the log (at start-up, after the log file was loaded).
    virtual void LoadLines(const TTraceList& list) = 0;
    virtual void RefreshTexts() {}
};

// The setup wizard of the first start, with its panels (language group, terms of business, setup
// type, installation folder, proxy, final), working on the answers storage it is given.
class ISetupWizard {
public:
    virtual ~ISetupWizard() = default;
    // Shows the wizard modally (600 x 420, centred); true when the user confirmed it.
    virtual bool Execute() = 0;
};

// The installation steps and the uninstallation. Each step may throw; the main window guards
// every call and traces "  FAILED: " + message.
class IInstaller {
public:
    virtual ~IInstaller() = default;
    // The "Please wait" folder check: true when the folder exists (waits up to 10 s for it).
    virtual bool WaitForFolder(const std::string& folder) = 0;
    // The uninstallation with its confirmation; calls QuitApplication when it ran.
    virtual void Uninstall() = 0;
    virtual void CreateDesktopLink(const std::string& installFolder) = 0;
    virtual bool CreateUninstallInfo(const std::string& folder, const std::string& fileName, bool force) = 0;
    virtual void CreateProgramLinks(const std::string& folder, const std::string& fileName) = 0;
    virtual void CreateNetworkPrefsFile(const std::string& path, TKestruneUserDataStorage& answers) = 0;
    virtual void SetAutostart(bool enabled) = 0;
    // True when the program was copied and a restart from the installation folder was started.
    virtual bool InstallCleanup(const std::string& installFolder, bool forceCopy) = 0;
    // "CREATE CONF FILE (2)" when the program folder has no "ferlane.ini".
    virtual void EnsureNetworkPrefsFile() = 0;
    // Removes the file named by "FILETODELETE" (empty: nothing to do).
    virtual void CleanupLeftoverFile(const std::string& path) = 0;
    // The program file name in an installation folder ("ferlane").
    virtual std::string ProgramFileName() const = 0;
};

// ---- the registry of factories -----------------------------------------------------------------------

struct FormParts {
    template <class T>
    using Factory = std::function<std::unique_ptr<T>(const TPartContext&)>;
    template <class T>
    using PageFactory = std::function<std::unique_ptr<T>(const TPartContext&, NativeWidget page)>;

    PageFactory<ICaptionFrame> caption;
    PageFactory<ITraceView> traceView;
    Factory<ILoginController> loginController;
    PageFactory<IPrefsFrame> prefsFrame;
    PageFactory<IUpdaterFrame> updaterFrame;
    Factory<ITrayModule> tray;
    // The wizard on the answers storage.
    std::function<std::unique_ptr<ISetupWizard>(const TPartContext&, TKestruneUserDataStorage& answers)> setupWizard;
    Factory<IInstaller> installer;
    // The login dialog of "virtual" installations (login/uLoginHost.h).
    Factory<ILoginDialog> loginDialog;
    // The desktop shell used by the login and the homepage and help actions.
    Factory<ILoginShell> shell;
    // Not owned; must outlive the main window. None: dialogs are not shown (and traced).
    IFormDialogs* dialogs = nullptr;
};

}  // namespace ka
