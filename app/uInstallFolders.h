// Folder and drive checks of the installation (shared with the installation folder panel of the
// setup wizard) and the "Please wait" check for a folder that may take a moment to appear
// (a network drive waking up).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ka {

// Where a folder lies.
enum TFolderClass : int {
    fcPrograms = 0,  // below the system's folder for installed programs
    fcDesktop = 1,   // the desktop folder itself
    fcTemp = 2,      // inside the temporary folder
    fcOther = 3,     // anywhere else
    fcError = 4,     // the check failed
};

// What kind of volume holds a path.
enum TDriveClass : int {
    dcLocal = 0,    // fixed disk
    dcNetwork = 1,  // network file system
    dcDynamic = 2,  // removable medium, optical disc or RAM disk
    dcOther = 3,    // anything else
    dcError = 4,    // the check failed
};

// The class of a folder against the current temporary, desktop and programs folders.
int ClassifyFolder(const std::string& path);
// The same against given folders (each with or without a trailing '/'). Paths are compared
// after resolving "." and ".." and the symbolic links of their existing part, so that
// /tmp/../tmp/x and a linked temporary folder are recognised; an empty or relative path is
// the failed check.
int ClassifyFolderIn(const std::string& path, const std::string& tempFolder, const std::string& desktopFolder,
                     const std::string& programsFolder);

// The drive class of the volume holding path. A path that does not exist yet is judged by its
// nearest existing parent folder (the installation folder is created later).
int DriveClass(const std::string& path);
// The drive class of a volume type of the system functions (kDriveFixed, ...).
int DriveClassOfType(std::uint8_t driveType);

// Words for traces: "Programs", "Desktop", "Temp", "Other", "Error" and "Local", "Network",
// "Dynamic", "Other", "Error"; "Error" for numbers out of range.
std::string FolderClassName(int folderClass);
std::string DriveClassName(int driveClass);

// The "Please wait" window `TFormSearchDir` as the folder check sees it. The program gives a
// real window; tests give a double driven by a hand-made clock.
class TFormSearchDirView {
public:
    virtual ~TFormSearchDirView() = default;
    // Milliseconds of a monotonic clock.
    virtual std::int64_t NowMs() = 0;
    // The window with its caption and the path in its label, not yet visible.
    virtual void Prepare(const std::string& caption, const std::string& path) = 0;
    virtual void ShowWindow() = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // Waits up to ms while the program's messages are processed. False when the user pressed
    // Cancel meanwhile.
    virtual bool WaitMs(int ms) = 0;
    virtual void CloseWindow() = 0;
};

// Waits up to 10 seconds for a folder to exist, showing the window after the first failed
// check and adding a dot to its caption every second. True (OK) when the folder exists at the
// end; false (Abort) otherwise, also after Cancel. folderExists defaults to a check of the file
// system.
bool WaitForFolder(const std::string& path, TFormSearchDirView& view,
                   const std::function<bool(const std::string&)>& folderExists = {});

inline constexpr const char* kSearchDirCaption = "Please wait";
inline constexpr int kSearchDirLimitMs = 10000;
inline constexpr int kSearchDirStepMs = 1000;

}  // namespace ka
