// Installation, uninstallation and clean-up of ferlane: links on the desktop and in the
// application menu, the uninstall entry, the network preferences file, the autostart entry, the
// copy into the installation folder with a restart through the helper program `starter`, the
// removal of a left-over program copy, and the uninstallation.
//
// On this platform a link is a desktop entry file ("<name>.desktop"), the program group is a
// folder of the application menu, the uninstall entry is a key of the machine's registry plus
// the "Uninstall" menu entry, and the autostart entry is an XDG autostart entry. Every link the
// installation writes carries the key X-KaLogin-Link, and the uninstallation removes only links
// that carry it.
//
// Every step traces what it does and catches its own errors; no operation raises to its caller.
// The owner (the main form) sets the storage, the language pack, the dialogs and the events.
#pragma once

#include "app/uInstallFolders.h"
#include "app/uTraceList.h"
#include "platform/Registry.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ka {

class TKestruneUserDataStorage;
class TKestruneLangPack;

inline constexpr const char* kInstProductName = "KA Login";
inline constexpr const char* kInstProgramFile = "ferlane";
inline constexpr const char* kInstStarterFile = "starter";
inline constexpr const char* kInstStarterResource = "EXE_STARTER";
inline constexpr const char* kInstLinkExt = ".desktop";
inline constexpr const char* kInstUninstallLinkName = "KA Login - Uninstall";
// The program group below the application menu folder.
inline constexpr const char* kInstProgramGroup = "Velmora/KA Login/";
inline constexpr const char* kInstUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KA Login";
inline constexpr const char* kInstAutostartName = "KA Login";
// The key that marks a link as one of ours.
inline constexpr const char* kInstLinkMarker = "X-KaLogin-Link";
// The text that stands for a double quote inside the helper's command text.
inline constexpr const char* kEscQuot = "[ESC-QUOT]";

// A message dialog as the installation needs it: a Unicode (UTF-8) text, a kind and a button
// set; returns the button pressed.
enum class TInstallDlgKind { Information, Warning, Error, Confirmation };
enum class TInstallDlgButtons { OK, YesNo };
enum class TInstallDlgResult { None, OK, Cancel, Yes, No };

class IInstallDialogs {
public:
    virtual ~IInstallDialogs() = default;
    virtual TInstallDlgResult MessageDlg(const std::string& text, TInstallDlgKind kind,
                                         TInstallDlgButtons buttons) = 0;
};

// A floating-point date value: days since 1899-12-30, the fraction is the time of day.
double DateTimeValue(const std::tm& local);
// "yyyy-mm-dd, hh:nn:ss"
std::string FormatInstallDate(const std::tm& local);

// The helper's command text of a command line: every double quote as "[ESC-QUOT]", blanks at
// both ends trimmed.
std::string EscapeQuotes(const std::string& commandLine);
// The arguments of the restart: each argument of this process quoted so that the helper's
// splitting gives it back unchanged, joined by blanks, double quotes escaped; "--noupdate"
// appended when the text does not hold it.
std::string RestartArguments(const std::vector<std::string>& args);

class TKestruneInstaller {
public:
    TKestruneInstaller();

    // ---- set by the owner ------------------------------------------------------------------
    TKestruneUserDataStorage* Storage = nullptr;  // the user data storage (not owned)
    TKestruneLangPack* LangPack = nullptr;        // texts of dialogs (not owned)
    IInstallDialogs* Dialogs = nullptr;           // none: dialogs are only traced
    // The main form's TraceMessage; when unset those lines go to Trace as well.
    TNotifyTrace OnTraceMessage;
    // Ends the program (the main form's QuitApplication).
    std::function<void()> OnQuitApplication;

    // The running program file; the process's own file unless set.
    std::string ProgramPath;
    // Arguments of this process (without the program); the command line's unless set.
    std::optional<std::vector<std::string>> Arguments;
    // The embedded helper program; ka::resources "EXE_STARTER" unless set.
    std::function<std::optional<std::string>()> StarterImage;
    // Drive class of a folder; DriveClass unless set.
    std::function<int(const std::string&)> DriveClassOf;
    // Asks the desktop to re-read its links; RefreshDesktop unless set.
    std::function<bool()> RefreshDesktopIcons;
    // Local time now.
    std::function<std::tm()> Now;

    // ---- places ----------------------------------------------------------------------------
    std::string ProgramFolder() const;  // with trailing '/'
    std::string ProgramFileName() const;
    static std::string DesktopFolder();       // with trailing '/'
    static std::string ProgramGroupFolder();  // application menu folder + kInstProgramGroup
    static std::string DesktopLinkPath();
    static std::string ProgramLinkPath();
    static std::string UninstallLinkPath();
    // The folder the helper is written to: the temporary folder when only this user may write
    // it, else a private folder "ka-login-<uid>" inside it; empty when no safe folder exists.
    static std::string StarterFolder();

    // ---- the steps -------------------------------------------------------------------------
    // Installation steps after a confirmed wizard: desktop link, uninstall entry, program
    // links, network preferences file from the answers, autostart entry, INSTALLDATE, and
    // InstallCleanup. Each is traced and guarded on its own. installFolder ends with '/'.
    // True when the program was copied and restarted from there (the caller then closes).
    bool RunInstallSteps(const std::string& installFolder, TKestruneUserDataStorage& answers);

    // Writes folder + name + ".desktop" starting target with the arguments, working folder the
    // target's folder; an existing file of that name is replaced.
    bool CreateShellLink(const std::string& folder, const std::string& name, const std::string& target,
                         const std::vector<std::string>& arguments);
    // The uninstall entry (machine registry): true when it exists or was written.
    bool CreateUninstallInfo(const std::string& folder, const std::string& fileName, bool force);
    // The program group with the program link and the uninstall link.
    bool CreateProgramLinks(const std::string& folder, const std::string& fileName);
    // The network preferences file at path from the wizard's answers.
    bool CreateNetworkPrefsFile(const std::string& path, TKestruneUserDataStorage& answers);
    // Writes the program folder's "ferlane.ini" from the user data storage when it is missing.
    bool EnsureNetworkPrefsFile();
    // Rewrites the autostart entry: removed, and written again when enabled.
    bool SetAutostart(bool enabled);
    // Copies the program into the installation folder and restarts it from there; see above.
    bool InstallCleanup(const std::string& installFolder, const std::string& desktopFolder, bool forceCopy);
    // Writes out the helper and starts it with mode and the command text. False when the helper
    // could not be prepared or started.
    bool RestartViaStarter(const std::string& commandLine, const std::string& mode);
    // Removes the program's own left-over copy named by "FILETODELETE" (empty: nothing to do).
    void CleanupLeftoverFile(const std::string& path);
    // The uninstallation with its question. True when it ran (the user said Yes).
    bool Uninstall();
    // Deletes the program's files and links; returns the paths that could not be deleted.
    std::vector<std::string> DeleteLocalFiles();
    // Empties a registry key except "OLD_BID" and a new "UNINS_DATE".
    bool CleanRegistryKey(platform::RegRoot root, const std::string& key);

    // The text of a language key formatted with the product name (the key itself when no pack).
    std::string LangText(const std::string& key, bool withProduct) const;

private:
    void trace(const std::string& text, const char* type = kTracePlain, bool block = true) const;
    void traceMessage(const std::string& text, const char* type = kTracePlain, bool block = true) const;
    TInstallDlgResult dialog(const std::string& text, TInstallDlgKind kind, TInstallDlgButtons buttons) const;
    std::vector<std::string> arguments() const;
    int driveClass(const std::string& folder) const;
    std::tm now() const;
    // Whether path is a link file this program wrote.
    static bool isOwnLink(const std::string& path);
    bool isRunningProgram(const std::string& path) const;
    // Deletes a link of ours; true when it is gone (or was not there).
    bool deleteOwnLink(const std::string& path);
};

}  // namespace ka
