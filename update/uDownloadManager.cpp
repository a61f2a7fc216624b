#include "update/uDownloadManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "net/KaStream.h"
#include "platform/Paths.h"
#include "sysinfo/uKestruneSystem.h"

namespace ka {

namespace {

const char* const kTypeNote = "HINWEIS";
const char* const kTypeWarning = "WARNUNG";
const char* const kTypeError = "FEHLER";

std::string errnoText(int e) { return std::strerror(e); }

bool sameTextIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Writes all bytes to fd; false on a short write.
bool writeAllFd(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string siblingTempName(const std::string& dst) {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%08llx.part", static_cast<unsigned long long>(rng() & 0xffffffffULL));
    return folderOf(dst) + "." + ExtractFileName(dst) + buf;
}

}  // namespace

// ---- file helpers ---------------------------------------------------------------------------------

std::string ExtractFileName(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool IsSafeUpdateFile(const std::string& file, std::string* reason) {
    auto refuse = [reason](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (file.empty()) return refuse("no file name");
    if (file[0] == '/' || file[0] == '\\') return refuse("absolute path");
    for (unsigned char c : file)
        if (c < 0x20 || c == 0x7f) return refuse("control character in the name");
    if (file.find(':') != std::string::npos) return refuse("drive or stream name");
    size_t start = 0;
    for (;;) {
        size_t sep = file.find_first_of("/\\", start);
        std::string part = file.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (part == "..") return refuse("climbs out of the update folder");
        if (part == ".") return refuse("names a folder");
        if (sep == std::string::npos) {
            if (part.empty()) return refuse("names a folder");
            break;
        }
        start = sep + 1;
    }
    return true;
}

std::vector<std::string> ListFiles(const std::string& folder, bool recursive) {
    std::vector<std::string> result;
    const std::string base = platform::includeTrailingSlash(folder);
    DIR* dir = ::opendir(base.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return result;
        throw std::runtime_error("cannot read the folder \"" + base + "\": " + errnoText(errno));
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = base + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (recursive) {
                auto sub = ListFiles(path, true);
                result.insert(result.end(), sub.begin(), sub.end());
            }
        } else {
            result.push_back(path);
        }
    }
    return result;
}

bool ForceDirectories(const std::string& folder) {
    if (folder.empty()) return false;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(path);
    if (!parent.empty() && parent != path && !ForceDirectories(parent)) return false;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsurePrivateFolder(const std::string& folder, std::string* err) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto fail = [err](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(errnoText(errno));
        const std::string parent = folderOf(path);
        if (!parent.empty() && !ForceDirectories(parent)) return fail("cannot create " + parent);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(errnoText(errno));
        if (::lstat(path.c_str(), &st) != 0) return fail(errnoText(errno));
    }
    if (S_ISLNK(st.st_mode)) return fail("it is a link");
    if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
    if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return fail(errnoText(errno));
    return true;
}

bool CopyFileReplace(const std::string& src, const std::string& dst, std::string* err) {
    auto fail = [err](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("cannot open " + src + ": " + errnoText(errno));
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(src + " is not a file");
    }
    const std::string tmp = siblingTempName(dst);
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return fail("cannot create " + tmp + ": " + errnoText(e));
    }
    char buf[65536];
    bool ok = true;
    int e = 0;
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            e = errno;
            break;
        }
        if (r == 0) break;
        if (!writeAllFd(out, buf, static_cast<size_t>(r))) {
            ok = false;
            e = errno;
            break;
        }
    }
    ::close(in);
    if (ok) ::fchmod(out, st.st_mode & 07777);
    if (ok && ::fsync(out) != 0) {
        ok = false;
        e = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.c_str(), dst.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail("cannot copy " + src + " to " + dst + ": " + errnoText(e));
    }
    return true;
}

bool MoveFileReplace(const std::string& src, const std::string& dst, std::string* err) {
    if (::rename(src.c_str(), dst.c_str()) == 0) return true;
    if (errno != EXDEV) {
        if (err) *err = "cannot move " + src + " to " + dst + ": " + errnoText(errno);
        return false;
    }
    if (!CopyFileReplace(src, dst, err)) return false;
    if (::unlink(src.c_str()) != 0) {
        // The copy is in place; the source stays behind.
        if (err) *err = "moved by copy, but " + src + " could not be removed: " + errnoText(errno);
    }
    return true;
}

// ---- TKestruneDownloadManager ---------------------------------------------------------------------

TKestruneDownloadManager::TKestruneDownloadManager() : ProgramFolder(platform::programFolder()) {}

TKestruneDownloadManager::~TKestruneDownloadManager() {
    if (loader_) {
        loader_->OnStreamReceived = nullptr;
        loader_->OnErrorReceived = savedOnError_;
    }
}

void TKestruneDownloadManager::SetHttpLoader(TKestruneCustomHTTP* loader) {
    if (loader_ == loader) return;
    if (loader_) {
        loader_->OnStreamReceived = nullptr;
        loader_->OnErrorReceived = savedOnError_;
    }
    loader_ = loader;
    savedOnError_ = nullptr;
    if (!loader_) return;
    loader_->OnStreamReceived = [this](TKestruneCustomHTTP* s, Stream* st) { StreamReceived(s, st); };
    savedOnError_ = loader_->OnErrorReceived;
    loader_->OnErrorReceived = [this](TKestruneCustomHTTP* s, int code, const std::string& text) {
        ErrorReceived(s, code, text);
    };
}

void TKestruneDownloadManager::trace(const std::string& text, const std::string& type, bool block) {
    if (OnTrace) OnTrace(text, type, block);
}

void TKestruneDownloadManager::refresh() {
    if (OnRefreshView) OnRefreshView();
}

void TKestruneDownloadManager::failItem(TUpdateItem& item) {
    errorOnUpdates_ = true;
    item.LoadState = lsFailed;
}

int TKestruneDownloadManager::StartDownload(const std::string& baseUrl, TKestruneUpdateList* list,
                                            const std::string& backupFolder, const std::string& tempFolder) {
    if (current_) return 0;
    index_ = -1;
    current_ = nullptr;
    Files = list;
    baseUrl_ = baseUrl;
    backupFolder_ = platform::includeTrailingSlash(backupFolder);
    tempFolder_ = platform::includeTrailingSlash(tempFolder);
    int result = dmOk;
    std::string why;
    if (!EnsurePrivateFolder(tempFolder_, &why)) {
        // Never empty or write into a folder that another user can steer.
        trace("TEMP DIR IS NOT SAFE: \"" + tempFolder_ + "\" (" + why + ")", kTypeError);
        result = dmTempNotSafe;
    } else if (ClearFolder(tempFolder_) != 0) {
        result = dmTempNotCleared;
    }
    DownloadNext();
    return result;
}

bool TKestruneDownloadManager::DownloadNext() {
    try {
        for (;;) {
            ++index_;
            const int count = Files ? Files->Count() : 0;
            if (index_ >= count) {
                if (OnDownloadCompleted) OnDownloadCompleted(index_, "", true);
                return false;
            }
            TUpdateItem* item = Files->Item(index_);
            if (!item || item->State != usNewer || item->LoadState != lsPending) continue;

            current_ = item;
            item->LoadState = lsLoading;
            std::string why;
            if (!IsSafeUpdateFile(item->File, &why)) {
                // The list names where the file goes: a name that leaves the update folder is refused.
                item->TempPath.clear();
                trace("REFUSED FILE NAME OF THE UPDATE LIST: \"" + item->File + "\" (" + why + ")", kTypeError);
                failItem(*item);
                refresh();
                continue;
            }
            std::string tempFile = item->File;
            std::replace(tempFile.begin(), tempFile.end(), '\\', '/');
            item->TempPath = platform::includeTrailingSlash(tempFolder_) + tempFile;
            trace("LOADING INTO: " + item->TempPath, "", true);
            if (!EnsurePrivateFolder(tempFolder_, &why)) {
                trace("TEMP DIR IS NOT SAFE: \"" + tempFolder_ + "\" (" + why + ")", kTypeError);
                failItem(*item);
                refresh();
                continue;
            }
            const std::string folder = folderOf(item->TempPath);
            if (!ForceDirectories(folder)) throw std::runtime_error("Cannot create folder \"" + folder + "\"");

            if (!loader_) throw std::runtime_error("No loader");
            loader_->SetTimeOut(DownloadTimeOut);
            refresh();
            loader_->GetToStream(baseUrl_ + item->File, std::make_unique<MemoryStream>());
            return true;
        }
    } catch (const std::exception& e) {
        trace(std::string("  FAILED:") + "\r\n" + e.what(), kTypeError, false);
        return false;
    }
}

bool TKestruneDownloadManager::StopDownload() {
    if (loader_) loader_->Abort();
    index_ = -1;
    current_ = nullptr;
    if (Files) Files->SetAllPending();
    return true;
}

void TKestruneDownloadManager::ResetDownload() {
    index_ = -1;
    current_ = nullptr;
}

bool TKestruneDownloadManager::AllDone() const {
    if (!Files) return true;
    for (int i = 0; i < Files->Count(); ++i) {
        const TUpdateItem* it = Files->Item(i);
        if (it->State == usNewer && it->LoadState == lsPending) return false;
    }
    return true;
}

bool TKestruneDownloadManager::HasFailures() const {
    if (!Files) return false;
    for (int i = 0; i < Files->Count(); ++i) {
        const TUpdateItem* it = Files->Item(i);
        if (it->State == usNewer && (it->LoadState == lsLoaderError || it->LoadState == lsFailed)) return true;
    }
    return false;
}

int TKestruneDownloadManager::ClearFolder(const std::string& folder) {
    try {
        int left = 0;
        for (const std::string& f : ListFiles(folder, true))
            if (::unlink(f.c_str()) != 0) ++left;
        return left;
    } catch (const std::exception&) {
        return -1;
    }
}

bool TKestruneDownloadManager::CheckFile(const std::string& path) {
    bool ok = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd <= 0) {
        trace("CANNOT OPEN FILE FOR READING. CODE: " + std::to_string(fd));
        if (fd == 0) ::close(fd);
    } else {
        trace("FILE IS OPEN FOR READING.");
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) n = 0;
        trace("READ " + std::to_string(n) + " BYTE(S): \"" + (n == 1 ? std::string(1, c) : std::string()) + "\"");
        ::close(fd);
        ok = n == 1;
    }
    if (!ok) {
        trace("PRIMARY CHECK FAILED. FILE DOES NOT EXIST.", kTypeWarning);
        if (fileExists(path)) {
            trace("SECONDARY FILE CHECK SUCCEED. FILE FOUND BY \"FileExists\"", kTypeNote);
            ok = true;
        } else {
            trace("SECONDARY CHECK FAILED. FILE DOES STILL NOT EXIST!", kTypeError);
        }
    }
    return ok;
}

bool TKestruneDownloadManager::CheckDigest(TUpdateItem& item) {
    if (item.Digest.empty() || item.Digest == "-1") return true;
    item.FoundDigest = TKestruneSysInfo::GetFileHash(item.TempPath);
    return item.FoundDigest == item.Digest;
}

void TKestruneDownloadManager::StreamReceived(TKestruneCustomHTTP* Sender, Stream* aStream) {
    TUpdateItem* item = current_;
    if (item) {
        item->LoadState = lsDone;
        bool written = false;
        int fd = ::open(item->TempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            written = aStream != nullptr;
            if (aStream) {
                aStream->seek(0, Stream::Origin::Begin);
                char buf[65536];
                for (;;) {
                    size_t n = aStream->read(buf, sizeof buf);
                    if (n == 0) break;
                    if (!writeAllFd(fd, buf, n)) {
                        written = false;
                        break;
                    }
                }
            }
            if (::close(fd) != 0) written = false;
        }
        trace("WAIT ONE SECOND, TO LET THE SYSTEM REACT.");
        if (SettleDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(SettleDelayMs));
        if (!written) {
            trace("FILE IS UNWRITABLE: \"" + item->TempPath + "\"", kTypeWarning);
            // A file that could not be written whole is never taken as received.
            failItem(*item);
        }

        trace("CHECKING FILE.");
        bool exists = false, digestOk = false;
        try {
            exists = CheckFile(item->TempPath);
            digestOk = CheckDigest(*item);
        } catch (const std::exception& e) {
            trace(std::string("FILE CHECK FAILED: \"") + e.what() + "\"", kTypeError);
            exists = digestOk = false;
        }
        if (!exists) {
            trace("FILE IS MISSING: \"" + item->TempPath + "\"", kTypeWarning);
            failItem(*item);
        } else if (!digestOk) {
            trace("HASH IS CORRUPT. ACCEPTED: \"" + item->Digest + "\", FOUND: \"" + item->FoundDigest + "\"",
                  kTypeWarning);
            failItem(*item);
        }
    }
    refresh();
    if (!item) return;
    try {
        if (!aStream) throw ExceptionMissingStream("Stream is undefined. Maybe file not found");
        if (aStream->size() == 0) throw ExceptionFilesize("Stream is empty");
    } catch (const std::exception& e) {
        trace("FAILED TO GET FILE: \"" + item->TempPath + "\" (" + e.what() + ")", kTypeError);
        item->LoadState = lsFailed;
    }
    if (OnDownloadCompleted) OnDownloadCompleted(index_, item->Name, item->LoadState == lsDone);
}

void TKestruneDownloadManager::ErrorReceived(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText) {
    if (current_) {
        current_->LoadState = lsLoaderError;
        index_ = -1;
        current_ = nullptr;
    }
    refresh();
    if (savedOnError_) savedOnError_(Sender, aCode, aText);
}

int TKestruneDownloadManager::InstallUpdate() {
    const std::string programFolder = platform::includeTrailingSlash(ProgramFolder);
    // 1. An empty backup folder.
    if (ClearFolder(backupFolder_) != 0) {
        trace("CANNOT CLEAR BACKUP DIR: \"" + backupFolder_ + "\"", kTypeError);
        return dmBackupNotCleared;
    }
    auto checkedItemOf = [this](const std::string& name) -> TUpdateItem* {
        if (!Files) return nullptr;
        for (int i = 0; i < Files->Count(); ++i) {
            TUpdateItem* it = Files->Item(i);
            if (it->LoadState == lsDone && sameTextIgnoreCase(it->File, name)) return it;
        }
        return nullptr;
    };
    // 2. Backup: the files to be replaced are moved, all others copied.
    try {
        if (!ForceDirectories(backupFolder_)) {
            trace("CANNOT CREATE BACKUP DIR: \"" + backupFolder_ + "\"", kTypeError);
            return dmBackupFailed;
        }
        for (const std::string& path : ListFiles(programFolder, false)) {
            const std::string name = ExtractFileName(path);
            if (name.empty() || name[0] == '_') continue;
            std::string err;
            const bool replaced = checkedItemOf(name) != nullptr;
            const bool ok = replaced ? MoveFileReplace(path, backupFolder_ + name, &err)
                                     : CopyFileReplace(path, backupFolder_ + name, &err);
            if (!ok) {
                trace("BACKUP FAILED: " + err, kTypeError);
                return dmBackupFailed;
            }
        }
    } catch (const std::exception& e) {
        trace(std::string("BACKUP FAILED: ") + e.what(), kTypeError);
        return dmBackupFailed;
    }
    // 3. Install the files that arrived in this run and passed their checks.
    try {
        for (const std::string& path : ListFiles(tempFolder_, false)) {
            const std::string name = ExtractFileName(path);
            if (name.empty() || name[0] == '_') continue;
            TUpdateItem* item = checkedItemOf(name);
            if (!item) {
                trace("NOT PART OF THIS UPDATE, NOT INSTALLED: \"" + path + "\"", kTypeWarning);
                continue;
            }
            const std::string target = programFolder + name;
            const std::string backup = backupFolder_ + name;
            struct stat old {};
            const bool hadOld = ::stat(backup.c_str(), &old) == 0 && S_ISREG(old.st_mode);
            std::string err;
            if (!MoveFileReplace(path, target, &err)) {
                trace("CANNOT INSTALL: " + err, kTypeError);
                // Put the replaced file back, so that the program folder stays usable.
                if (hadOld && !fileExists(target)) {
                    std::string err2;
                    if (CopyFileReplace(backup, target, &err2))
                        trace("  RESTORED: \"" + target + "\"", kTypeWarning);
                    else
                        trace("  CANNOT RESTORE: " + err2, kTypeError);
                }
                continue;
            }
            // The new file keeps the permissions of the one it replaces (a program stays runnable).
            if (hadOld) ::chmod(target.c_str(), old.st_mode & 07777);
            trace("INSTALLED: \"" + target + "\"");
        }
    } catch (const std::exception& e) {
        trace(std::string("INSTALL FAILED: ") + e.what(), kTypeError);
        return dmInstallNewFailed;
    }
    return dmOk;
}

}  // namespace ka
