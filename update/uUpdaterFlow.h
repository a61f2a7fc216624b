// The updater's whole cycle without any toolkit: the automatic check 5 s after start, the request
// of the update list, the question before installing, the downloads one after the other (each next
// file through a posted message), the installation, and the restart through the helper `starter`.
// The frame of the "Info" page (ui/uFrameUpdater.h) shows its state; tests drive it with a fake
// loader and a hand-driven event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/uKestruneCustomHttp.h"
#include "platform/EventLoop.h"
#include "update/uDownloadManager.h"
#include "update/uUpdateManager.h"

namespace ka {

class TKestruneUserDataStorage;

// The name of the program's own item in the update list.
inline constexpr const char* kUpdateItemName = "KA Login";
inline constexpr const char* kProductName = "KA Login";
inline constexpr const char* kUpdateTempFolderName = "KAOKestrune_Temp";
inline constexpr const char* kUpdateBackupFolderName = "KAOKestrune_Backup";
inline constexpr int kAutoUpdateDelayMs = 5000;

// Status of the updater.
enum : int {
    upIdle = 0,
    upChecking = 1,
    upAnswered = 2,
    upNoUpdates = 3,
    upUpdatesFound = 4,
    upDownloading = 6,
    upConnectFailed = 8,
};

// Pictures of the tray that the updater asks for (OnTrayState): the tray's own numbering.
inline constexpr int kTrayStateNone = -1;    // with an empty hint: back to normal
inline constexpr int kTrayStateError = 1;    // the check failed
inline constexpr int kTrayStateUpdate = 3;   // an update runs

// Pages of the main window's "show" message.
inline constexpr int kShowWindowOnly = 0;
inline constexpr int kShowInfoPage = 3;

enum class TUpdateDialog { Information, Question };

// What the updater needs from the program. Everything but Loop and CreateLoader has a default.
struct TUpdaterEnv {
    EventLoop* Loop = nullptr;
    // A new loader of the given engine (true: the alternative engine of option "USEIE").
    std::function<std::unique_ptr<TKestruneCustomHTTP>(bool useIE)> CreateLoader;
    // The user data storage in force (none: options take their defaults).
    std::function<TKestruneUserDataStorage*()> Storage;
    // A language text by key (none: the key itself).
    std::function<std::string(const std::string& key)> GetText;
    // The code of the interface language, for the loaders' Accept-Language.
    std::function<std::string()> Language;
    // Modal message: an information with OK (result ignored) or a question with Yes/No (true = Yes).
    // None: nothing is shown, a question counts as No.
    std::function<bool(const std::string& text, TUpdateDialog kind)> MessageDlg;
    // The service base address, ending with "/" (none: option "URL" or the built-in address).
    std::function<std::string()> BaseUrl;
    // The program's folder (trailing '/'), its file, and its command line: [0] the program's
    // path, then its arguments as received.
    std::string ProgramFolder;
    std::string ProgramPath;
    std::vector<std::string> CommandLine;
    // The system's temporary folder (trailing '/').
    std::string SystemTempFolder;
    // The bytes of the embedded restart helper (none: the linked-in resource "EXE_STARTER").
    std::function<std::optional<std::string_view>()> StarterBytes;
    // Starts a command line as a new process without waiting; false (with a message) when it
    // could not be started (none: TExecute).
    std::function<bool(const std::string& commandLine, std::string& message)> StartProcess;
};

class TUpdaterFlow {
public:
    // Creation: reads "AUTOUPDATE", creates both loaders and both managers, fills the update list
    // with the program's own item of version `version`, and deletes the leftovers of a former
    // update in the program folder.
    TUpdaterFlow(TUpdaterEnv env, const std::string& version);
    ~TUpdaterFlow();
    TUpdaterFlow(const TUpdaterFlow&) = delete;
    TUpdaterFlow& operator=(const TUpdaterFlow&) = delete;

    // ---- properties ----
    bool Pause = false;         // while true the automatic check waits
    bool ForceUpdates = false;  // install without asking

    // ---- events (set by the owner) ----
    TNotifyTrace OnTrace;
    // (hint, tray picture): kTrayStateNone with an empty hint clears the state.
    std::function<void(const std::string& hint, int index)> OnTrayState;
    // The program is asked to end (after the restart helper was started).
    std::function<void()> OnRequestQuit;
    // Running, status or the activity pictures changed: update the buttons and the transfer panel
    // and show the change at once.
    std::function<void()> OnViewChanged;
    // Item states changed: repaint the list.
    std::function<void()> OnRefreshView;
    // The download loader's progress (bytes).
    std::function<void(std::int64_t aPos, std::int64_t aMax)> OnProgress;
    // Bring the main window to the front, showing a page (kShowInfoPage) or just the window.
    std::function<void(int page)> OnShowWindow;
    // The selection of the list's first entry.
    std::function<void()> OnSelectFirst;

    // ---- operations ----
    // Starts a check; userAsked: the start button, the menu, a forced update (false: automatic).
    void StartUpdate(bool userAsked);
    void StopUpdate();
    // Once after start unless "noupdate": arms the automatic check when "AUTOUPDATE" is set.
    void EnableAutoUpdate();
    // The automatic timer's handler.
    void DoAutoUpdate();
    // Runs a check without a user (an automatic one).
    void Test() { StartUpdate(false); }
    void dumpLoaderConfig(TKestruneCustomHTTP& loader);
    // Rebuilds the update list as at creation (the item starts again without server data).
    void RebuildList();
    // The restart through the helper; folder with a trailing '/'.
    void RestartProgram(const std::string& folder);
    bool ExtractStarter(const std::string& path);

    // The loaders' events (public for tests and for the frame).
    void ListReceived(TKestruneCustomHTTP* Sender, const std::string& aText);
    void ListError(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText);
    void DownloadError(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText);
    void DownloadProgress(TKestruneCustomHTTP* Sender, std::int64_t aPos, std::int64_t aMax);
    void DownloadCompleted(int Index, const std::string& aFile, bool bSuccess);
    // The frame's message 0x401: the next download.
    void NextDownloadMessage();

    // ---- state ----
    bool Running() const { return running_; }
    bool Requesting() const { return requesting_; }
    bool Receiving() const { return receiving_; }
    bool Finished() const { return finished_; }
    bool Aborted() const { return aborted_; }
    int Status() const { return status_; }
    bool AutoUpdate() const { return autoUpdate_; }
    bool AutoTimerEnabled() const { return timer_.enabled(); }
    const std::string& Version() const { return version_; }
    TKestruneUpdateList& List() { return list_; }
    TKestruneCustomHTTP* ListLoader() const { return listLoader_.get(); }
    TKestruneCustomHTTP* DownloadLoader() const { return downloadLoader_.get(); }
    TKestruneUpdateManager& UpdateManager() { return *updateManager_; }
    TKestruneDownloadManager& DownloadManager() { return *downloadManager_; }
    std::string TempFolder() const;
    std::string BackupFolder() const;

private:
    void trace(const std::string& text, const std::string& type = std::string(), bool block = true);
    void trayState(const std::string& hint, int index);
    void setRunning(bool on);
    void setPictures(bool requesting, bool receiving);
    void info(const std::string& text);
    bool ask(const std::string& text);
    std::string text(const std::string& key) const;
    std::string baseUrl() const;
    TKestruneUserDataStorage* storage() const;
    bool readBool(const std::string& name, bool def) const;
    void createLoaders(bool useIE);
    void applyConnectionSettings();
    void deleteLeftovers();
    void startDownloads();
    std::string restartArguments() const;

    TUpdaterEnv env_;
    std::string version_;
    bool autoUpdate_ = false;
    bool useIE_ = false;
    bool running_ = false;
    bool requesting_ = false;
    bool receiving_ = false;
    bool finished_ = false;
    bool aborted_ = false;
    bool userActivity_ = false;
    int status_ = upIdle;
    TKestruneUpdateList list_;
    std::unique_ptr<TKestruneCustomHTTP> listLoader_;
    std::unique_ptr<TKestruneCustomHTTP> downloadLoader_;
    std::unique_ptr<TKestruneUpdateManager> updateManager_;
    std::unique_ptr<TKestruneDownloadManager> downloadManager_;
    Timer timer_;
    // Tells posted messages whether the flow still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The argument text handed to `starter` for a restart: every argument of the command line
// (the program's path first, never quoted; an argument with a blank in double quotes) joined by
// blanks, double quotes written as "[ESC-QUOT]", trimmed, "--noupdate" appended when missing, and
// the whole in double quotes when it holds a blank.
std::string BuildRestartText(const std::vector<std::string>& commandLine);

}  // namespace ka
