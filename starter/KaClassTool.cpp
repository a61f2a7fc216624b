#include "starter/KaClassTool.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace ka {

bool IsBlank(const std::string& text) {
    // Control characters count as blanks, as a trim removes them too.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool SameText(const std::string& a, const std::string& b, bool ignoreCase) {
    return ignoreCase ? UpperCase(a) == UpperCase(b) : a == b;
}

// ---------------------------------------------------------------------------------------------
// TExecute

TExecute::TExecute(EventLoop* loop) : loop_(loop) {
    if (loop_) {
        timer_ = std::make_unique<Timer>(*loop_, Millis(WaitIntervalMs));
        timer_->OnTimer = [this] { onTimer(); };
    }
}

TExecute::~TExecute() {
    timer_.reset();
    releaseProcess();
}

void TExecute::releaseProcess() {
    if (pid_ > 0 && !reaped_) {
        int code = 0;
        // Not awaited: reap it later so that it does not linger as a zombie.
        if (platform::pollChild(pid_, code) == platform::ChildState::Running) platform::adoptOrphan(pid_);
    }
    reaped_ = true;
}

void TExecute::Execute() {
    exitCode_ = 0;
    Run(false, false);
}

void TExecute::Run(bool wait, bool asynchronous) {
    if (timer_) timer_->setEnabled(false);
    releaseProcess();
    pid_ = 0;
    std::string commandLine = ProgName + " " + ProgPara;
    message_.clear();
    returncode_ = ExecStarted;
    reasoncode_ = 0;

    platform::ResolvedCommand cmd = platform::resolveCommandLine(commandLine, platform::programFolder());
    pid_t pid = 0;
    int err = platform::spawnProcess(cmd, pid);
    if (err != 0) {
        returncode_ = ExecNotStarted;
        reasoncode_ = err;
        std::string text = platform::errorText(err);
        if (text.size() > 256) text.resize(256);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        message_ = (err == 0 || text.empty()) ? "Programm nicht gefunden. Error: " + std::to_string(err) : text;
        return;
    }
    pid_ = pid;
    reaped_ = false;
    if (!wait) return;
    if (asynchronous) {
        if (!timer_) throw std::logic_error("TExecute: the asynchronous wait needs an event loop");
        timer_->setEnabled(true);
    } else {
        WaitForEnd();
    }
}

void TExecute::WaitForEnd() {
    if (pid_ <= 0 || reaped_) return;
    for (;;) {
        if (loop_) loop_->processPending();
        int code = 0;
        if (platform::pollChild(pid_, code) == platform::ChildState::Ended) {
            exitCode_ = code;
            reaped_ = true;
            return;
        }
        // Sleep on the process descriptor instead of spinning; wake now and then for the loop.
        platform::waitChildReadable(pid_, loop_ ? 20 : 200);
    }
}

void TExecute::onTimer() {
    timer_->setEnabled(false);
    if (pid_ <= 0 || reaped_) return;
    int code = 0;
    if (platform::pollChild(pid_, code) == platform::ChildState::Ended) {
        exitCode_ = code;
        reaped_ = true;
        if (OnProcessEnd) OnProcessEnd(*this);
        return;
    }
    bool aBreak = false;
    if (OnProcessWait) OnProcessWait(*this, aBreak);
    if (aBreak) {
        returncode_ = ExecWaitAborted;
        reasoncode_ = 0;
        message_ = "Abbruch durch den Benutzer";
        // The process keeps running; it is reaped when this component lets it go.
        if (OnProcessEnd) OnProcessEnd(*this);
        return;
    }
    timer_->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// TTaskItem / TTaskCollection

void TTaskItem::SetFile(const std::string& file) {
    std::string upper = UpperCase(file);
    size_t slash = upper.rfind('/');
    if (slash == std::string::npos) {
        Path.clear();
        FileName = upper;
    } else {
        Path = upper.substr(0, slash + 1);
        FileName = upper.substr(slash + 1);
    }
}

void TTaskCollection::Refresh() {
    std::vector<platform::ProcessEntry> list = platform::listProcesses();
    items_.clear();
    items_.reserve(list.size());
    for (const platform::ProcessEntry& p : list) {
        TTaskItem& t = Add();
        t.ProcessID = static_cast<std::uint32_t>(p.pid);
        t.ParentProcessID = static_cast<std::uint32_t>(p.parentPid);
        t.CntThreads = p.threads;
        t.pcPriClassBase = p.priority;
        t.UserID = static_cast<std::uint32_t>(p.uid);
        t.ExePath = p.exePath;
        // A process whose program file cannot be read keeps its bare short name.
        t.SetFile(p.exePath.empty() ? p.name : p.exePath);
    }
    // Window titles: this platform offers no way to tell them without a display connection, so
    // every Titel stays empty.
}

int TTaskCollection::FindTask(const std::string& file, const std::string& title) const {
    if (IsBlank(file)) return -1;
    std::string upper = UpperCase(file);
    bool hasFolder = upper.find('/') != std::string::npos;
    for (size_t i = 0; i < items_.size(); ++i) {
        const TTaskItem& t = items_[i];
        bool match = hasFolder ? (t.Path + t.FileName == upper) : (t.FileName == upper);
        if (match && !IsBlank(title)) match = SameText(t.Titel, title, true);
        if (match) return static_cast<int>(i);
    }
    return -1;
}

int TTaskCollection::IndexOfProcess(std::uint32_t id) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].ProcessID == id) return static_cast<int>(i);
    }
    return -1;
}

std::string TTaskCollection::ProcessPath(std::uint32_t id) {
    return platform::processExePath(static_cast<pid_t>(id));
}

TTaskItem& TTaskCollection::Add() {
    items_.emplace_back();
    return items_.back();
}

void TTaskCollection::Assign(const TTaskCollection& other) {
    items_.clear();
    for (const TTaskItem& o : other.items_) {
        TTaskItem& t = Add();
        t.CntUsage = o.CntUsage;
        t.ProcessID = o.ProcessID;
        t.DefaultHeapID = o.DefaultHeapID;
        t.ModuleID = o.ModuleID;
        t.CntThreads = o.CntThreads;
        t.ParentProcessID = o.ParentProcessID;
        t.pcPriClassBase = o.pcPriClassBase;
        t.FileName = o.FileName;
    }
}

}  // namespace ka
