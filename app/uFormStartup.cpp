#include "app/uFormStartup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Format.h"
#include "platform/Registry.h"
#include "settings/uKestruneOptions.h"

namespace ka {

namespace {

bool sameText(const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool isFolder(const std::string& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace

bool MachineKeyExists() {
    try {
        platform::Registry reg(platform::RegRoot::LocalMachine);
        return reg.keyExists(std::string(kUserDataKeyPath));
    } catch (...) {
        return false;
    }
}

std::unique_ptr<TKestruneUserDataStorage> OpenUserDataStorage(const TStorageRequest& r) {
    Trace("OPENING USER STORAGE", kTracePlain, false);
    std::unique_ptr<TKestruneUserDataStorage> storage;
    if (r.storageSwitch) {
        Trace("  FILE", kTracePlain, true);
        const std::string& folder = r.storageFolder;
        bool exists = r.folderExists ? r.folderExists(folder) : isFolder(folder);
        if (!exists) {
            Trace("    PATH DOES NOT EXIST: \"" + folder + "\". TRY TO CREATE.", kTraceWarning, true);
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (!isFolder(folder)) throw EStorageAccess("User storage path \"" + folder + "\" does not exist!");
        }
        storage = std::make_unique<TKestruneUserDataStorageIni>(folder + std::string(kUserDataIniFileName));
    } else if (MachineKeyExists()) {
        Trace("  REGISTRY:MACHINE", kTracePlain, true);
        storage = std::make_unique<TKestruneUserDataStorageMachine>(std::string(kUserDataKeyPath));
    } else {
        Trace("  REGISTRY", kTracePlain, true);
        storage = std::make_unique<TKestruneUserDataStorageReg>(std::string(kUserDataKeyPath));
    }
    if (r.onStorageError)
        storage->OnError = [cb = r.onStorageError](TKestruneUserDataStorage&, const std::string& text) { cb(text); };
    if (!storage->TestWrite(std::string(opt::ACCESS_CHECK.name)))
        throw EStorageAccess("CANNOT WRITE TO FILE. PERHAPS NO WRITE ACCESS OR INVALID PATH.");
    return storage;
}

void ImportConfFile(TKestruneUserDataStorage& storage, const std::string& path) {
    Trace("IMPORT CONF FILE FROM: " + path, kTracePlain, true);
    TKestruneUserDataStorageIni source(path);
    storage.CopyFrom(source, false);
}

std::string StorageDump(TKestruneUserDataStorage& storage) {
    std::vector<std::string> names;
    storage.GetValueNames(names);
    std::sort(names.begin(), names.end());
    const std::string emptyPassword = StoredFormOfEmptyPassword();
    std::string out;
    for (const std::string& name : names) {
        std::string value;
        try {
            switch (storage.GetDataType(name)) {
                case udtString: value = storage.ReadString(name, ""); break;
                case udtInteger: value = std::to_string(storage.ReadInteger(name, 0)); break;
                case udtBoolean: value = storage.ReadBool(name, false) ? "true" : "false"; break;
                case udtBinary: value = "[BINARY]"; break;
                case udtDate:
                case udtDateTime: value = "[DATETIME]"; break;
                default: value = "[UNKNOWN]"; break;
            }
        } catch (...) {
            value = "[ERROR]";
        }
        // The proxy password never reaches the log; only the stored form of "no password" is
        // shown as it is, so support can tell the two apart.
        if (sameText(name, opt::PROXYPASS.name)) {
            const std::string stored = storage.ReadString(name, "");
            value = stored == emptyPassword ? stored : "*****";
        }
        if (!out.empty()) out += "\r\n";
        out += name + " = " + value;
    }
    return out;
}

void MigrateOldIdentityValues(TKestruneUserDataStorage& storage) {
    if (storage.ValueExists(std::string(opt::PID.name)))
        storage.RenameValue(std::string(opt::PID.name), std::string(opt::BID.name));
    for (std::string_view name : kRemovedAtStart)
        if (storage.ValueExists(std::string(name))) storage.DeleteValue(std::string(name));
}

void FillOldBid(TKestruneUserDataStorage& storage) {
    const std::string bid = storage.ReadString(std::string(opt::BID.name), "");
    Trace("BID: " + bid, kTracePlain, true);
    if (storage.ReadString(std::string(opt::OLD_BID.name), "").empty())
        storage.WriteString(std::string(opt::OLD_BID.name), bid);
    Trace("OLDBID: " + storage.ReadString(std::string(opt::OLD_BID.name), ""), kTracePlain, true);
}

std::string StepFailureText(double progress, const std::string& message) {
    return format("STEP %f: %s%s", progress, message, "\r\n");
}

std::string InstallDateNow() {
    std::tm tm = TraceNow();
    return format("%.4d-%.2d-%.2d, %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
}

}  // namespace ka
