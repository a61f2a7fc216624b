// A sandbox for the installation tests: home, desktop, menu, autostart, temporary folder and the
// registry roots all point into one temporary folder; the trace goes to a list of its own.
#pragma once

#include "app/uInstall.h"
#include "app/uTraceList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ka::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeAll(const std::string& path, const std::string& data, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << data; }
    ::chmod(path.c_str(), mode);
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits (bounded) until a file exists.
inline bool waitForFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exists(path);
}

// The arguments a recording program wrote (NUL separated).
inline std::vector<std::string> readRecordedArgs(const std::string& path) {
    std::vector<std::string> out;
    std::string data = readAll(path), cur;
    for (char c : data) {
        if (c == '\0') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// A shell script that writes its arguments, NUL separated, to record (atomically).
inline std::string recorderScript(const std::string& record) {
    return "#!/bin/sh\n"
           "out='" + record + "'\n"
           "part=\"$out.$$.part\"\n"
           ": > \"$part\"\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$part\"; done\n"
           "mv \"$part\" \"$out\"\n";
}

class TRecordingDialogs : public IInstallDialogs {
public:
    struct Shown {
        std::string text;
        TInstallDlgKind kind;
        TInstallDlgButtons buttons;
    };
    TInstallDlgResult MessageDlg(const std::string& text, TInstallDlgKind kind, TInstallDlgButtons buttons) override {
        shown.push_back({text, kind, buttons});
        return buttons == TInstallDlgButtons::YesNo ? answer : TInstallDlgResult::OK;
    }
    std::vector<Shown> shown;
    TInstallDlgResult answer = TInstallDlgResult::Yes;
};

class InstallSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-install-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* d : {"/home", "/config", "/data", "/tmp", "/reg-user", "/reg-machine", "/reg-classes"})
            std::filesystem::create_directories(root + d);
        ::chmod((root + "/tmp").c_str(), 0700);
        env_.emplace_back(std::make_unique<ScopedEnv>("HOME", root + "/home"));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", root + "/config"));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", root + "/data"));
        env_.emplace_back(std::make_unique<ScopedEnv>("TMPDIR", root + "/tmp"));
        env_.emplace_back(std::make_unique<ScopedEnv>("KA_REGISTRY_USER_ROOT", root + "/reg-user"));
        env_.emplace_back(std::make_unique<ScopedEnv>("KA_REGISTRY_MACHINE_ROOT", root + "/reg-machine"));
        env_.emplace_back(std::make_unique<ScopedEnv>("KA_REGISTRY_CLASSES_ROOT", root + "/reg-classes"));
        previousTrace_ = TraceList;
        TraceList = &trace;
    }
    void TearDown() override {
        TraceList = previousTrace_;
        env_.clear();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::string desktop() const { return root + "/home/Desktop/"; }
    std::string menuGroup() const { return root + "/data/applications/Velmora/KA Login/"; }
    std::string autostartFile() const { return root + "/config/autostart/KA Login.desktop"; }
    std::string tmp() const { return root + "/tmp/"; }

    // True when a trace line holds text (and, when given, has that message type).
    bool traced(const std::string& text, const std::string& type = "*") const {
        for (const std::string& l : trace.Lines()) {
            if (l.find(text) == std::string::npos) continue;
            if (type == "*") return true;
            // "hh:nn:ss | TYPE    | text"
            if (l.size() > 21 && l.substr(11, 7) == PadRight(type, 7)) return true;
        }
        return false;
    }

    std::string root;
    TTraceList trace;

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    TTraceList* previousTrace_ = nullptr;
};

}  // namespace ka::test
