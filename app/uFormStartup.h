// The toolkit-free steps of the main window's start-up: choosing and checking the user data
// storage, importing older settings files, the storage dump for the log, the renaming of old
// identity values, the failure text of a start-up step.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/uTraceList.h"
#include "settings/uKestruneUserDataStorage.h"

namespace ka {

// Raised by OpenUserDataStorage; its text is what the log shows after "  ".
class EStorageAccess : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TStorageRequest {
    bool storageSwitch = false;   // the "storage" switch was given
    std::string storageFolder;    // its value with a trailing '/'
    // The folder check ("Please wait" while a network folder wakes up); default: is a folder.
    std::function<bool(const std::string& folder)> folderExists;
    // Receives the storage's error event (the main window routes it to TraceMessage "FEHLER").
    std::function<void(const std::string& text)> onStorageError;
};

// Traces "OPENING USER STORAGE" and the kind chosen: the INI file "ferlane.dat" in the storage
// folder (created with its parents when missing), else the machine-wide key when it exists, else
// the current user's key. Checks that the storage can be written ("ACCESS_CHECK").
// Throws EStorageAccess with the text to log when it cannot be opened or written.
std::unique_ptr<TKestruneUserDataStorage> OpenUserDataStorage(const TStorageRequest& request);

// Whether the machine-wide settings key exists (read-only check; any error counts as absent).
bool MachineKeyExists();

// "IMPORT CONF FILE FROM: " + path, then copies the INI file's values without replacing any.
void ImportConfFile(TKestruneUserDataStorage& storage, const std::string& path);

// One line "NAME = value" per value, sorted by name, joined by CR LF. The proxy password shows
// as "*****" unless it is the stored form of the empty password.
std::string StorageDump(TKestruneUserDataStorage& storage);

// "PID" becomes "BID"; "NID" and "OLD_AID" are deleted.
void MigrateOldIdentityValues(TKestruneUserDataStorage& storage);
// Traces "BID: ", fills an empty "OLD_BID" from "BID", traces "OLDBID: ".
void FillOldBid(TKestruneUserDataStorage& storage);

// The failure of a start-up step: "STEP %f: %s%s" with the progress, the message and CR LF.
std::string StepFailureText(double progress, const std::string& message);

// The current local time as "yyyy-mm-dd, hh:nn:ss".
std::string InstallDateNow();

}  // namespace ka
