// The download manager: fetches the files of the items that are newer on the server, one after
// the other, into a temporary folder, writes each to disk, checks that it can be read back and
// that its MD5 digest matches the list, and, once everything arrived intact, installs the update
// (the program folder's files go into a backup folder, the downloaded files into the program
// folder).
//
// A file name of the update list is outside input that chooses a path: a name that is empty,
// absolute, names a drive or climbs out of the update folder ("..") is refused, so an update
// never writes outside the temporary and the program folder. Only files that arrived in this run
// and passed their checks are installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/uKestruneCustomHttp.h"
#include "update/uUpdateManager.h"

namespace ka {

class Stream;

class ExceptionMissingStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ExceptionFilesize : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// (Index, aFile, bSuccess): after each file and once at the end (index past the list, "" , true).
using TNotifyDownloadCompleted = std::function<void(int Index, const std::string& aFile, bool bSuccess)>;

// Results of StartDownload and InstallUpdate.
enum : int {
    dmOk = 0,
    dmInstallNewFailed = -4,    // moving the new files failed with an unexpected error
    dmBackupFailed = -3,        // a file could not be moved or copied into the backup folder
    dmTempNotCleared = -5,      // the temporary folder could not be emptied completely
    dmBackupNotCleared = -6,    // the backup folder could not be emptied
    dmTempNotSafe = -7,         // the temporary folder is not a private folder of this user
};

// Seconds without progress after which a download is given up.
inline constexpr int kDownloadInactivitySeconds = 60;

class TKestruneDownloadManager {
public:
    TKestruneDownloadManager();
    ~TKestruneDownloadManager();
    TKestruneDownloadManager(const TKestruneDownloadManager&) = delete;
    TKestruneDownloadManager& operator=(const TKestruneDownloadManager&) = delete;

    // The loader used for the downloads (not owned). Setting it makes the manager its
    // OnStreamReceived handler and puts the manager's error handler in front of the loader's
    // current OnErrorReceived (which the manager calls after its own work): assign the loader's
    // OnErrorReceived before setting it.
    TKestruneCustomHTTP* HttpLoader() const { return loader_; }
    void SetHttpLoader(TKestruneCustomHTTP* loader);

    TKestruneUpdateList* Files = nullptr;  // not owned
    bool ErrorOnUpdates() const { return errorOnUpdates_; }

    TNotifyDownloadCompleted OnDownloadCompleted;
    std::function<void()> OnRefreshView;
    TNotifyTrace OnTrace;

    // The folder the update installs into, with a trailing '/' (the running program's folder
    // unless set).
    std::string ProgramFolder;
    // Pause after a file was written, to let the file system settle.
    int SettleDelayMs = 200;
    // Seconds a download may go without any progress before the loader gives up with its
    // time-out error. The loader counts from the last progress, so a long download is never cut
    // short; a server that stops sending in the middle ends the run instead of hanging it.
    int DownloadTimeOut = kDownloadInactivitySeconds;

    // Starts a run: 0 while another runs (nothing done); otherwise remembers the list and the
    // folders, empties the temporary folder and starts the first download. -5 when the temporary
    // folder could not be emptied completely (the run starts all the same); -7 when it is not a
    // private folder of this user (nothing is downloaded, every item fails).
    int StartDownload(const std::string& baseUrl, TKestruneUpdateList* list, const std::string& backupFolder,
                      const std::string& tempFolder);
    // Starts the next pending download; false when none was started (the final OnDownloadCompleted
    // has then been raised, or an error was traced).
    bool DownloadNext();
    // Aborts the loader, forgets the current item and puts every item back to pending.
    bool StopDownload();
    void ResetDownload();
    // False while an item that is newer on the server is still pending.
    bool AllDone() const;
    // True when an item that is newer on the server ended with a loader error or failed.
    bool HasFailures() const;
    // Backs up the program folder and moves the new files into it (see the header comment).
    int InstallUpdate();
    // Deletes every file in folder and its sub-folders (folders stay; links are removed, never
    // followed). Returns the number of files left, -1 on an unexpected error.
    int ClearFolder(const std::string& folder);
    // True when the file can be read (one byte) or at least exists; traces each step.
    bool CheckFile(const std::string& path);
    // True when the item has no digest ("" or "-1") or the received file's digest equals it.
    bool CheckDigest(TUpdateItem& item);

    // The loader's events.
    void StreamReceived(TKestruneCustomHTTP* Sender, Stream* aStream);
    void ErrorReceived(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText);

    int Index() const { return index_; }
    TUpdateItem* CurrentItem() const { return current_; }
    const std::string& TempFolder() const { return tempFolder_; }
    const std::string& BackupFolder() const { return backupFolder_; }

private:
    void trace(const std::string& text, const std::string& type = std::string(), bool block = true);
    void refresh();
    void failItem(TUpdateItem& item);

    TKestruneCustomHTTP* loader_ = nullptr;
    std::function<void(TKestruneCustomHTTP*, int, const std::string&)> savedOnError_;
    bool errorOnUpdates_ = false;
    int index_ = -1;
    TUpdateItem* current_ = nullptr;
    std::string baseUrl_, tempFolder_, backupFolder_;
};

// ---- file helpers of the update ----------------------------------------------------------------

// Whether a file name of the update list may be used below the update folder: relative, not
// empty, no "." or ".." part ('/' and '\' both separate), no drive (':'), no control character.
// reason tells why not.
bool IsSafeUpdateFile(const std::string& file, std::string* reason = nullptr);

// Full paths of the files (not folders) in folder, sorted by name; with recursive, also those of
// all sub-folders. Links are listed as files and never followed. Throws std::runtime_error when
// folder exists but cannot be read.
std::vector<std::string> ListFiles(const std::string& folder, bool recursive);

// Creates folder with all missing parents (mode 0755 for new ones). False on failure.
bool ForceDirectories(const std::string& folder);

// Makes sure folder is a private folder of this user: created (0700) when missing; an existing
// one must be a real folder (no link) owned by this user, and is set to 0700. err says why not.
bool EnsurePrivateFolder(const std::string& folder, std::string* err = nullptr);

// Copies src over dst through a sibling file and a rename (readers see the old or the new file),
// with the mode of src. err says why it failed.
bool CopyFileReplace(const std::string& src, const std::string& dst, std::string* err = nullptr);

// Moves src to dst, replacing dst: a rename, or, across file systems, a copy followed by the
// deletion of src.
bool MoveFileReplace(const std::string& src, const std::string& dst, std::string* err = nullptr);

// The name part of a path.
std::string ExtractFileName(const std::string& path);

}  // namespace ka
