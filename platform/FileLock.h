// Whole-file locking between processes and atomic replacement of small data files. Used by the
// registry emulation and the INI files, whose readers must never see half a file and whose
// writers must never lose each other's changes.
#pragma once

#include <string>
#include <sys/types.h>

namespace ka::platform {

// Holds an exclusive advisory lock (flock) on a lock file for its lifetime. The lock file is
// created when missing and left in place afterwards, so that every writer locks the same inode.
// Threads of one process exclude each other too: each FileLock opens its own descriptor.
class FileLock {
public:
    explicit FileLock(const std::string& lockPath, mode_t mode = 0600);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }
    // errno text of the failure when not locked.
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// Writes data to a sibling file (mode as given), flushes it to disk and renames it over path, so
// that readers see either the old or the new contents. Returns false and leaves the old file on
// any failure; error (when given) receives the reason.
bool replaceFileAtomic(const std::string& path, const std::string& data, mode_t mode,
                       std::string* error = nullptr);

// Reads a whole file. Returns false when it cannot be read; missing is then true when the file
// (or its folder) does not exist, which callers treat as "empty", not as a failure.
bool readWholeFile(const std::string& path, std::string& out, bool* missing = nullptr);

}  // namespace ka::platform
