// Folder and path helpers shared by every layer.
#pragma once

#include <string>

namespace ka::platform {

// The folder for temporary files: $TMPDIR when it names a folder, else /tmp; ends with '/'.
std::string tempFolder();

// A private folder of this user for run-time markers (lock file, local socket): under
// $XDG_RUNTIME_DIR when set, else /tmp/ka-login-<uid>. Created with mode 0700 when missing;
// ends with '/'. Empty when no safe folder could be had (wrong owner or permissions).
std::string runtimeFolder();

// Adds '/' unless the text is empty or already ends with one.
std::string includeTrailingSlash(const std::string& path);

// The full path of the running program file, and its folder with a trailing '/'.
std::string programPath();
std::string programFolder();

// Writes data to path through a sibling file and a rename, so readers see the old or the new
// contents and never half of them. Returns false (and leaves the old file) on any failure.
bool writeFileAtomic(const std::string& path, const std::string& data);

// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& out);

}  // namespace ka::platform
