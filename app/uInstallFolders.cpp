#include "app/uInstallFolders.h"

#include "sysinfo/uSystemFunctions.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace ka {

namespace fs = std::filesystem;

namespace {

// The normalised form of an absolute path, without a trailing '/' (except for the root itself);
// empty when it cannot be resolved.
std::string normalised(const std::string& path) {
    if (path.empty() || path[0] != '/') return {};
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return {};
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A reference folder that names no real place ("/" stands for a folder this system lacks)
// matches nothing.
std::string reference(const std::string& folder) {
    std::string s = normalised(folder);
    return s == "/" ? std::string() : s;
}

bool sameOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int ClassifyFolderIn(const std::string& path, const std::string& tempFolder, const std::string& desktopFolder,
                     const std::string& programsFolder) {
    try {
        const std::string p = normalised(path);
        if (p.empty()) return fcError;
        if (sameOrBelow(p, reference(tempFolder))) return fcTemp;
        const std::string desktop = reference(desktopFolder);
        if (!desktop.empty() && p == desktop) return fcDesktop;
        if (sameOrBelow(p, reference(programsFolder))) return fcPrograms;
        return fcOther;
    } catch (...) {
        return fcError;
    }
}

int ClassifyFolder(const std::string& path) {
    try {
        return ClassifyFolderIn(path, GetTempDir(), GetSpecialFolder(sfDesktop), GetSpecialFolder(sfProgramFiles));
    } catch (...) {
        return fcError;
    }
}

int DriveClassOfType(std::uint8_t driveType) {
    switch (driveType) {
        case kDriveFixed: return dcLocal;
        case kDriveRemote: return dcNetwork;
        case kDriveRemovable:
        case kDriveCdRom:
        case kDriveRamDisk: return dcDynamic;
        default: return dcOther;
    }
}

int DriveClass(const std::string& path) {
    try {
        if (path.empty() || path[0] != '/') return dcError;
        fs::path p = fs::path(path).lexically_normal();
        // The installation folder may not exist yet: its volume is that of its nearest parent.
        while (!isFolder(p.string()) && p.has_relative_path()) p = p.parent_path();
        return DriveClassOfType(GetStorageInfo(p.string(), false).driveType);
    } catch (...) {
        return dcError;
    }
}

std::string FolderClassName(int folderClass) {
    static const char* const names[] = {"Programs", "Desktop", "Temp", "Other", "Error"};
    return folderClass >= 0 && folderClass <= 4 ? names[folderClass] : "Error";
}

std::string DriveClassName(int driveClass) {
    static const char* const names[] = {"Local", "Network", "Dynamic", "Other", "Error"};
    return driveClass >= 0 && driveClass <= 4 ? names[driveClass] : "Error";
}

bool WaitForFolder(const std::string& path, TFormSearchDirView& view,
                   const std::function<bool(const std::string&)>& folderExists) {
    auto exists = [&](const std::string& p) { return folderExists ? folderExists(p) : isFolder(p); };
    std::string caption = kSearchDirCaption;
    view.Prepare(caption, path);
    const std::int64_t start = view.NowMs();
    bool resultSet = false, shown = false;
    while (!resultSet && view.NowMs() - start < kSearchDirLimitMs) {
        if (exists(path)) {
            resultSet = true;
            break;
        }
        if (!shown) {
            view.ShowWindow();
            shown = true;
        }
        // Never wait beyond the overall limit.
        std::int64_t left = kSearchDirLimitMs - (view.NowMs() - start);
        int step = static_cast<int>(left < kSearchDirStepMs ? left : kSearchDirStepMs);
        if (!view.WaitMs(step)) resultSet = true;  // Cancel
        caption += ".";
        view.SetCaption(caption);
    }
    bool ok = exists(path);
    view.CloseWindow();
    return ok;
}

}  // namespace ka
