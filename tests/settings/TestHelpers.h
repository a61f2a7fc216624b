// Small helpers of the settings tests: a temporary folder and registry roots that point into it.
#pragma once

#include "platform/FileLock.h"
#include "platform/Registry.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = "/tmp/ka-settings-test-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points the three registry roots into a fresh temporary folder for the test's lifetime.
class RegistryRoots {
public:
    RegistryRoots() {
        platform::setRegistryRootFolder(platform::RegRoot::CurrentUser, dir_.file("user"));
        platform::setRegistryRootFolder(platform::RegRoot::LocalMachine, dir_.file("machine"));
        platform::setRegistryRootFolder(platform::RegRoot::ClassesRoot, dir_.file("classes"));
    }
    ~RegistryRoots() {
        platform::setRegistryRootFolder(platform::RegRoot::CurrentUser, "");
        platform::setRegistryRootFolder(platform::RegRoot::LocalMachine, "");
        platform::setRegistryRootFolder(platform::RegRoot::ClassesRoot, "");
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

inline std::string slurp(const std::string& path) {
    std::string s;
    platform::readWholeFile(path, s);
    return s;
}

inline void spill(const std::string& path, const std::string& data) {
    if (!platform::replaceFileAtomic(path, data, 0600)) throw std::runtime_error("cannot write " + path);
}

}  // namespace ka::test
