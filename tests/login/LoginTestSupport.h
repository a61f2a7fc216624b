// Doubles for the login controller's surroundings: a loader that records its requests, a main
// window that records (and optionally dispatches) its private messages, a desktop that records
// what it opens, a login dialog with scripted answers, and a fixture that wires them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "login/uKestruneStart.h"
#include "net/KaHTTPTools.h"
#include "net/KaHTTPUrl.h"
#include "platform/PollEventLoop.h"
#include "settings/Defaults.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/IMessageDialogs.h"

namespace katest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ka-login-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // With a trailing '/'.
    std::string Folder() const { return path_.string() + "/"; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class FakeLoader : public ka::TKestruneCustomHTTP {
public:
    struct Request {
        std::string method, url, data;
    };
    void Get(const std::string& Url, std::string& Text) override {
        Text.clear();
        requests.push_back({"GET", Url, ""});
        busy = true;
    }
    void Post(const std::string& Url, const std::string& Data, std::string&) override {
        if (failPost) throw std::runtime_error("socket says no");
        requests.push_back({"POST", Url, Data});
        busy = true;
    }
    void GetToStream(const std::string& Url, std::unique_ptr<ka::Stream>) override {
        requests.push_back({"GET", Url, ""});
    }
    bool Abort() override {
        ++aborts;
        busy = false;
        return true;
    }
    bool IsBusy() override { return busy; }
    void BuildLink(const std::string& BaseUrl, const std::string& Link, std::string& Result) override {
        Result = ka::BuildLink(BaseUrl, Link);
    }
    void GetHeaderDump(std::string& Text) override { Text = "Antwort: HTTP/1.1 200 OK"; }
    void EncodeParam(const std::string& Text, std::string& Result) override { Result = ka::FormEncode(Text); }
    void DecodeParam(const std::string& Text, std::string& Result) override { Result = ka::FormDecode(Text); }

    // Delivers an answer as the loader does when a response is complete.
    void Answer(const std::string& text) {
        busy = false;
        DoTextReceived(text);
    }
    void Fail(int code) {
        busy = false;
        DoErrorReceived(code, "TIMEOUT");
    }

    std::vector<Request> requests;
    bool busy = false;
    bool failPost = false;
    int aborts = 0;
};

struct Message {
    unsigned msg;
    int w, l;
    bool posted;
    bool operator==(const Message& o) const { return msg == o.msg && w == o.w && l == o.l && posted == o.posted; }
};

class FakeHost : public ka::ILoginHost {
public:
    explicit FakeHost(ka::EventLoop& loop) : loop_(loop) {}

    void PostMainMessage(unsigned msg, int w, int l) override {
        messages.push_back({msg, w, l, true});
        loop_.post([this, msg, w, l] {
            if (OnPosted) OnPosted(msg, w, l);
        });
    }
    void SendMainMessage(unsigned msg, int w, int l) override { messages.push_back({msg, w, l, false}); }
    ka::TLoginCursor GetCursor() override { return cursor; }
    void SetCursor(ka::TLoginCursor c) override { cursor = c; }
    ka::TKestruneUserDataStorage* Storage() override { return &storage; }
    ka::TKestruneUserDataStorage* NetworkPrefs() override { return prefs.get(); }
    std::string BaseUrl() override { return baseUrl; }
    void SetBaseUrl(const std::string& url) override { baseUrl = url; }
    std::string AgentText() override { return "Velmora Soft- und Hardware GmbH - KA Login (v3.2.0.0)"; }
    std::string ProgramFolder() override { return programFolder; }

    int Count(unsigned msg) const {
        int n = 0;
        for (const Message& m : messages) n += m.msg == msg;
        return n;
    }

    ka::TKestruneUserDataStorageMem storage;
    std::unique_ptr<ka::TKestruneUserDataStorage> prefs;
    std::string baseUrl = "http://127.0.0.1:1/WWW/KAO/";
    std::string programFolder;
    ka::TLoginCursor cursor = ka::TLoginCursor::Default;
    std::vector<Message> messages;
    // Called when a posted message is dispatched by the loop.
    std::function<void(unsigned, int, int)> OnPosted;

private:
    ka::EventLoop& loop_;
};

class FakeShell : public ka::ILoginShell {
public:
    bool OpenUrl(const std::string& url, const std::string& verb) override {
        opened.push_back(url);
        verbs.push_back(verb);
        if (!openResults.empty()) {
            bool r = openResults.front();
            openResults.pop_front();
            return r;
        }
        return true;
    }
    bool OpenDocument(const std::string& path) override {
        documents.push_back(path);
        documentTexts.push_back(ReadAll(path));
        return true;
    }
    void StartProgram(const std::vector<std::string>& argv) override {
        if (failStart) throw std::runtime_error("cannot start " + argv.at(0));
        started.push_back(argv);
    }
    std::string RegisteredBrowserCommand() override { return registered; }

    std::vector<std::string> opened, verbs, documents, documentTexts;
    std::deque<bool> openResults;
    std::vector<std::vector<std::string>> started;
    std::string registered;
    bool failStart = false;
};

class FakeLoginDialog : public ka::ILoginDialog {
public:
    struct Shown {
        std::string customer;
        bool customerEnabled;
    };
    ka::TLoginDialogResult ShowLoginDialog(std::string& customer, std::string& user, std::string& password,
                                           bool customerEnabled) override {
        shown.push_back({customer, customerEnabled});
        if (result == ka::TLoginDialogResult::Ok) {
            if (!typedCustomer.empty()) customer = typedCustomer;
            user = typedUser;
            password = typedPassword;
        }
        return result;
    }
    std::vector<Shown> shown;
    ka::TLoginDialogResult result = ka::TLoginDialogResult::Ok;
    std::string typedCustomer, typedUser = "anna", typedPassword = "geheim";
};

struct TraceLine {
    std::string text, type;
    bool block;
};

// The controller with every double wired, on a hand-driven clock.
class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ka::defaults::reset();
        savedTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        hadTmp_ = getenv("TMPDIR") != nullptr;
        setenv("TMPDIR", tmp.Folder().c_str(), 1);
        host.programFolder = programDir.Folder();
        host.storage.WriteBool("PING", false);
        ka::TLoaderFactory factory;
        factory.Create = [this] {
            auto l = std::make_unique<FakeLoader>();
            loader = l.get();
            return l;
        };
        factory.UseIE = [this](ka::TKestruneCustomHTTP&, bool on) { ieSwitches.push_back(on); };
        start = std::make_unique<ka::TKestruneStart>(loop, host, lang, factory);
        start->Shell = &shell;
        start->Dialogs = &dialogs;
        start->LoginDialog = &loginDialog;
        start->Version = "3.2.0.0";
        start->SystemString = "OS=Debian|CPU=x86";
        start->FileHash = std::string(32, 'A');
        start->TimeZoneBias = [this] { return tz; };
        start->TimeZoneState = [this] { return dl; };
        start->LocalTimeStamp = [] { return std::string("20261216093000042"); };
        start->RouteTracer = [this](const std::string&) {
            ++routeTraces;
            return route;
        };
        start->OnTrace = [this](const std::string& t, const std::string& type, bool block) {
            traces.push_back({t, type, block});
        };
        start->OnTrayStatus = [this](ka::TKestruneStart*, const std::string& hint, int index) {
            tray.push_back(index);
        };
        start->OnUpdate = [this](ka::TKestruneStart*) { ++updates; };
        start->OnHint = [this](const std::string& c, const std::string& t) { hints.push_back({c, t}); };
    }
    void TearDown() override {
        start.reset();
        if (hadTmp_)
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        ka::defaults::reset();
    }

    bool Traced(const std::string& text, const std::string& type = "") const {
        for (const TraceLine& l : traces)
            if (l.text == text && (type.empty() || l.type == type)) return true;
        return false;
    }
    int TraceCount(const std::string& text) const {
        int n = 0;
        for (const TraceLine& l : traces) n += l.text == text;
        return n;
    }
    bool TracedContaining(const std::string& part) const {
        for (const TraceLine& l : traces)
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Runs one answer through the controller the way the loader delivers it.
    void Answer(const std::string& text) {
        loop.advance(ka::Millis(1000));  // the busy second is over when the answer arrives
        loader->Answer(text);
        loop.processPending();
    }

    ka::PollEventLoop loop{ka::PollEventLoop::ClockMode::Manual};
    TempDir tmp, programDir;
    FakeHost host{loop};
    FakeShell shell;
    FakeLoginDialog loginDialog;
    ka::TRecordingMessageDialogs dialogs;
    ka::TKestruneLangPack lang;
    FakeLoader* loader = nullptr;
    std::unique_ptr<ka::TKestruneStart> start;
    std::vector<bool> ieSwitches;
    std::vector<TraceLine> traces;
    std::vector<int> tray;
    std::vector<std::pair<std::string, std::string>> hints;
    int updates = 0;
    int routeTraces = 0;
    int tz = -60;
    std::string dl = "normal";
    std::string route = "192.168.1.1;3";

private:
    std::string savedTmp_;
    bool hadTmp_ = false;
};

}  // namespace katest
