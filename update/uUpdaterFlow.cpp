#include "update/uUpdaterFlow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "settings/Defaults.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "starter/KaClassTool.h"
#include "update/uStarterExtract.h"

namespace ka {

namespace {

const char* const kTypeNote = "HINWEIS";
const char* const kTypeError = "FEHLER";

// The fixed text of a failed download; shown in every language.
const char* const kDownloadFailedText = "Der Download des Updates war fehlerhaft. Der Updatevorgang wird abgebrochen.";

std::string trimBlanks(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
    size_t p = 0;
    while ((p = s.find(what, p)) != std::string::npos) {
        s.replace(p, what.size(), with);
        p += with.size();
    }
    return s;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

EventLoop& requireLoop(EventLoop* loop) {
    if (!loop) throw std::invalid_argument("TUpdaterFlow: no event loop");
    return *loop;
}

}  // namespace

std::string BuildRestartText(const std::vector<std::string>& commandLine) {
    std::string text;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const std::string& a = commandLine[i];
        text += ' ';
        text += (i > 0 && a.find(' ') != std::string::npos) ? "\"" + a + "\"" : a;
    }
    text = trimBlanks(replaceAll(text, "\"", "[ESC-QUOT]"));
    if (text.find(std::string("--") + "noupdate") == std::string::npos) text += std::string(" --") + "noupdate";
    if (text.find(' ') != std::string::npos) text = "\"" + text + "\"";
    return text;
}

// ---- creation -------------------------------------------------------------------------------------

TUpdaterFlow::TUpdaterFlow(TUpdaterEnv env, const std::string& version)
    : env_(std::move(env)), version_(version), timer_(requireLoop(env_.Loop), Millis(kAutoUpdateDelayMs)) {
    if (!env_.CreateLoader) throw std::invalid_argument("TUpdaterFlow: no loader factory");
    if (env_.ProgramPath.empty()) env_.ProgramPath = platform::programPath();
    if (env_.ProgramFolder.empty()) env_.ProgramFolder = platform::programFolder();
    env_.ProgramFolder = platform::includeTrailingSlash(env_.ProgramFolder);
    if (env_.SystemTempFolder.empty()) env_.SystemTempFolder = platform::tempFolder();
    env_.SystemTempFolder = platform::includeTrailingSlash(env_.SystemTempFolder);
    if (env_.CommandLine.empty()) env_.CommandLine.push_back(env_.ProgramPath);

    timer_.OnTimer = [this] { DoAutoUpdate(); };
    autoUpdate_ = readBool(std::string(opt::AUTOUPDATE.name), false);
    useIE_ = readBool(std::string(opt::USEIE.name), false);

    updateManager_ = std::make_unique<TKestruneUpdateManager>();
    downloadManager_ = std::make_unique<TKestruneDownloadManager>();
    downloadManager_->ProgramFolder = env_.ProgramFolder;
    downloadManager_->OnDownloadCompleted = [this](int i, const std::string& f, bool ok) { DownloadCompleted(i, f, ok); };
    downloadManager_->OnRefreshView = [this] {
        if (OnRefreshView) OnRefreshView();
    };
    downloadManager_->OnTrace = [this](const std::string& t, const std::string& ty, bool b) { trace(t, ty, b); };
    createLoaders(useIE_);

    list_.Add(std::make_unique<TUpdateItem>());
    RebuildList();
    setRunning(false);
    deleteLeftovers();
}

TUpdaterFlow::~TUpdaterFlow() {
    *alive_ = false;
    timer_.setEnabled(false);
    // The managers let go of the loaders before the loaders go.
    if (downloadLoader_) downloadLoader_->Abort();
    downloadManager_.reset();
    updateManager_.reset();
    listLoader_.reset();
    downloadLoader_.reset();
}

void TUpdaterFlow::createLoaders(bool useIE) {
    // The download manager and the update manager let go of the old loaders first.
    downloadManager_->SetHttpLoader(nullptr);
    updateManager_->SetLoader(nullptr);
    if (listLoader_) listLoader_->Abort();
    if (downloadLoader_) downloadLoader_->Abort();

    const std::string lang = env_.Language ? env_.Language() : std::string();
    listLoader_ = env_.CreateLoader(useIE);
    listLoader_->SetLanguage(lang);
    listLoader_->OnTextReceived = [this](TKestruneCustomHTTP* s, const std::string& t) { ListReceived(s, t); };
    listLoader_->OnErrorReceived = [this](TKestruneCustomHTTP* s, int c, const std::string& t) { ListError(s, c, t); };
    listLoader_->OnTrace = [this](const std::string& t, const std::string& ty, bool b) { trace(t, ty, b); };

    downloadLoader_ = env_.CreateLoader(useIE);
    downloadLoader_->SetLanguage(lang);
    downloadLoader_->OnTrace = [this](const std::string& t, const std::string& ty, bool b) { trace(t, ty, b); };
    downloadLoader_->OnErrorReceived = [this](TKestruneCustomHTTP* s, int c, const std::string& t) {
        DownloadError(s, c, t);
    };
    downloadLoader_->OnProgress = [this](TKestruneCustomHTTP* s, std::int64_t p, std::int64_t m) {
        DownloadProgress(s, p, m);
    };

    updateManager_->SetLoader(listLoader_.get());
    // After the loader's own error handler: the manager's handling runs first, then DownloadError.
    downloadManager_->SetHttpLoader(downloadLoader_.get());
    useIE_ = useIE;
}

void TUpdaterFlow::RebuildList() {
    // The one item is reset in place rather than freed, so that a download in flight never points
    // to a freed item.
    if (list_.Count() == 0) list_.Add(std::make_unique<TUpdateItem>());
    TUpdateItem& item = *list_.Item(0);
    item = TUpdateItem{};
    item.Name = kUpdateItemName;
    item.LocalVersion = version_;
    if (OnRefreshView) OnRefreshView();
}

void TUpdaterFlow::deleteLeftovers() {
    const std::string programFile = ExtractFileName(env_.ProgramPath);
    for (const std::string& path : {env_.ProgramFolder + "x_" + programFile, env_.ProgramFolder + kStarterFileName}) {
        if (!pathExists(path)) continue;
        if (::unlink(path.c_str()) != 0) trace("ERROR: CANNOT DEL FILE " + path, kTypeError);
    }
}

// ---- helpers --------------------------------------------------------------------------------------

void TUpdaterFlow::trace(const std::string& t, const std::string& type, bool block) {
    if (OnTrace) OnTrace(t, type, block);
}

void TUpdaterFlow::trayState(const std::string& hint, int index) {
    if (OnTrayState) OnTrayState(hint, index);
}

void TUpdaterFlow::setRunning(bool on) {
    running_ = on;
    if (OnViewChanged) OnViewChanged();
}

void TUpdaterFlow::setPictures(bool requesting, bool receiving) {
    if (requesting == requesting_ && receiving == receiving_) return;
    requesting_ = requesting;
    receiving_ = receiving;
    // The view repaints at once, so the change is visible while the flow goes on.
    if (OnViewChanged) OnViewChanged();
}

void TUpdaterFlow::info(const std::string& t) {
    if (env_.MessageDlg) env_.MessageDlg(t, TUpdateDialog::Information);
}

bool TUpdaterFlow::ask(const std::string& t) {
    return env_.MessageDlg && env_.MessageDlg(t, TUpdateDialog::Question);
}

std::string TUpdaterFlow::text(const std::string& key) const { return env_.GetText ? env_.GetText(key) : key; }

TKestruneUserDataStorage* TUpdaterFlow::storage() const { return env_.Storage ? env_.Storage() : nullptr; }

bool TUpdaterFlow::readBool(const std::string& name, bool def) const {
    TKestruneUserDataStorage* s = storage();
    return s ? s->ReadBool(name, def) : def;
}

std::string TUpdaterFlow::baseUrl() const {
    if (env_.BaseUrl) return platform::includeTrailingSlash(env_.BaseUrl());
    if (TKestruneUserDataStorage* s = storage()) return ReadBaseUrl(*s);
    return platform::includeTrailingSlash(defaults::get(defaults::Key::BaseUrl));
}

std::string TUpdaterFlow::TempFolder() const { return env_.SystemTempFolder + kUpdateTempFolderName + "/"; }
std::string TUpdaterFlow::BackupFolder() const { return env_.ProgramFolder + kUpdateBackupFolderName + "/"; }

void TUpdaterFlow::applyConnectionSettings() {
    TKestruneUserDataStorage* s = storage();
    const bool useIE = s ? s->ReadBool(std::string(opt::USEIE.name), false) : false;
    if (!downloadLoader_ || !listLoader_ || useIE != useIE_) createLoaders(useIE);
    const std::string lang = env_.Language ? env_.Language() : std::string();
    TKestruneCustomHTTP& d = *downloadLoader_;
    d.SetLanguage(lang);
    if (s) {
        d.Proxy = s->ReadBool(std::string(opt::USEPROXY.name), false);
        d.SetProxyHost(s->ReadString(std::string(opt::PROXYHOST.name), ""));
        const std::int32_t port = s->ReadInteger(std::string(opt::PROXYPORT.name), 0);
        d.SetProxyPort(port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0);
        d.SetProxyUser(s->ReadString(std::string(opt::PROXYUSER.name), ""));
        d.SetProxyPass(ReadProxyPassword(*s));
    }
    TKestruneCustomHTTP& l = *listLoader_;
    l.SetLanguage(lang);
    l.Proxy = d.Proxy;
    l.SetProxyHost(d.ProxyHost());
    l.SetProxyPort(d.ProxyPort());
    l.SetProxyUser(d.ProxyUser());
    l.SetProxyPass(d.ProxyPass());
    dumpLoaderConfig(l);
}

void TUpdaterFlow::dumpLoaderConfig(TKestruneCustomHTTP& loader) {
    trace("NET ACCESS CONFIGURATION (" + std::to_string(loader.ProcessID()) + ")", "", false);
    if (useIE_) {
        trace("  USING IE-ENGINE.", "", false);
    } else if (loader.Proxy) {
        trace("  HOST: " + loader.ProxyHost() + ":" + std::to_string(loader.ProxyPort()), "", false);
        if (!loader.ProxyUser().empty()) trace("  USER: *****", "", false);
        if (!loader.ProxyPass().empty()) trace("  PASS: *****", "", false);
    } else {
        trace("  DIRECT", "", false);
    }
}

// ---- the check ----------------------------------------------------------------------------------

void TUpdaterFlow::EnableAutoUpdate() {
    if (autoUpdate_) timer_.setEnabled(true);
}

void TUpdaterFlow::DoAutoUpdate() {
    if (Pause) return;  // the timer stays on and tries again
    timer_.setEnabled(false);
    trace("START AUTOUPDATE");
    StartUpdate(false);
}

void TUpdaterFlow::StartUpdate(bool userAsked) {
    timer_.setEnabled(false);
    if (!downloadManager_ || running_ || requesting_ || receiving_) return;
    status_ = upChecking;
    setRunning(true);
    applyConnectionSettings();
    userActivity_ = userAsked;
    downloadLoader_->UserActivity = userAsked;
    trayState("DOING UPDATE", kTrayStateUpdate);
    const std::string url = baseUrl() + "update/" + "index.cfm";
    trace("CHECKING " + url);
    finished_ = false;
    aborted_ = false;
    downloadManager_->Files = &list_;
    setPictures(true, false);
    updateManager_->RequestList(url, &list_);
}

void TUpdaterFlow::ListReceived(TKestruneCustomHTTP* Sender, const std::string& aText) {
    status_ = upAnswered;
    trace("GOT RESPONSE (" + std::to_string(listLoader_ ? listLoader_->ProcessID() : 0) + ")");
    std::string head, body;
    if (!TKestruneUpdateManager::SplitResponse(aText, head, body)) {
        trace("  RESPONSE IS INVALID\r\n" + aText, kTypeError);
        trayState("", kTrayStateNone);
        setRunning(false);
        setPictures(false, false);
        info(text("MAIN_ERR_SERVER_CONNECT"));
        return;
    }
    trace("  FOUND UPDATE LIST");
    int n = 0;
    try {
        n = updateManager_->MergeList(body);
    } catch (const std::exception&) {
        trace("ERROR: CANNOT SYNC FILELIST WITH ENVIRONMENT", kTypeError);
        trayState("", kTrayStateError);
        setRunning(false);
        setPictures(false, false);
        return;
    }
    status_ = n > 0 ? upUpdatesFound : upNoUpdates;
    if (OnSelectFirst) OnSelectFirst();
    if (OnRefreshView) OnRefreshView();
    setPictures(false, false);
    trayState("", kTrayStateNone);
    if (n == 0) {
        trace("NO UPDATES FOUND (" + std::to_string(listLoader_ ? listLoader_->ProcessID() : 0) + ")", kTypeNote);
        if (userActivity_) info(text("UPDATE_MSG_NOUPDATES"));
        setRunning(false);
        return;
    }
    try {
        if (OnShowWindow) OnShowWindow(kShowInfoPage);
        if (!ForceUpdates && !ask(text("UPDATE_MSG_INSTUPDATES"))) {
            trayState("", kTrayStateNone);
            setRunning(false);
            return;
        }
        startDownloads();
    } catch (const std::exception& e) {
        trace(std::string("CANNOT FINISH UPDATE-PROCEDURE: ") + e.what(), kTypeError, false);
    }
}

void TUpdaterFlow::ListError(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText) {
    trace("ERROR: UPDATE", kTypeError);
    status_ = upConnectFailed;
    setPictures(false, false);
    setRunning(false);
    trayState(text("UPDATE_ERR_CONNECT"), kTrayStateError);
    trace("ERROR: FAILED TO CONNECT THE UPDATE SERVER", kTypeError);
    trace(aText, kTypeError, false);
    if (userActivity_) info(text("MAIN_ERR_SERVER_CONNECT"));
}

// ---- the downloads --------------------------------------------------------------------------------

void TUpdaterFlow::startDownloads() {
    status_ = upDownloading;
    trace("UPDATE IN PROGRESS");
    trace("PREPARE TEMP DIR");
    deleteLeftovers();
    trace("  TEMP DIR: \"" + TempFolder() + "\"");
    trace("  BACKUP DIR: \"" + BackupFolder() + "\"");
    setPictures(true, true);
    downloadLoader_->Abort();
    downloadManager_->ResetDownload();
    downloadManager_->StartDownload(baseUrl() + "update/", &list_, BackupFolder(), TempFolder());
}

void TUpdaterFlow::DownloadError(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText) {
    trace("ERROR: FILE", kTypeError);
    aborted_ = true;
    info(kDownloadFailedText);
    trace("ERROR: " + std::to_string(aCode), kTypeError);
    trace("  " + aText, kTypeError, false);
    // The run is over: the user was told so, and the start button comes back.
    setPictures(false, false);
    setRunning(false);
    trayState("", kTrayStateNone);
}

void TUpdaterFlow::DownloadProgress(TKestruneCustomHTTP* Sender, std::int64_t aPos, std::int64_t aMax) {
    setPictures(false, true);
    if (OnProgress) OnProgress(aPos, aMax);
}

void TUpdaterFlow::NextDownloadMessage() {
    trace("downloadNext");
    downloadManager_->DownloadNext();
}

void TUpdaterFlow::DownloadCompleted(int Index, const std::string& aFile, bool bSuccess) {
    if (OnRefreshView) OnRefreshView();
    if (aborted_) {
        trace("ERROR: Download stopped.", kTypeError);
        info(kDownloadFailedText);
        return;
    }
    if (TUpdateItem* item = list_.Item(Index)) {
        if (item->State == usNewer && (item->LoadState == lsLoaderError || item->LoadState == lsFailed)) {
            trace("ERROR: \"" + item->Name + "\" IS BROKEN! MAYBE HASH DIFFERS.", kTypeError);
            trace("  UPDATE ABORTED.", kTypeError, false);
        }
    }
    setPictures(true, true);
    if (!downloadManager_->AllDone()) {
        // The next file follows once this handler has returned.
        std::weak_ptr<bool> alive = alive_;
        env_.Loop->post([this, alive] {
            auto a = alive.lock();
            if (a && *a) NextDownloadMessage();
        });
        return;
    }
    setRunning(false);
    setPictures(false, false);
    if (finished_) return;
    finished_ = true;
    downloadLoader_->Abort();
    trace("LOADER STOPPED");

    bool anyChecked = false;
    for (int i = 0; i < list_.Count(); ++i)
        if (list_.Item(i)->State == usNewer && list_.Item(i)->LoadState == lsDone) anyChecked = true;
    if (downloadManager_->HasFailures()) {
        trace("ERROR: DOWNLOAD FAILED. SOME FILES ARE CORRUPT.", kTypeError);
        if (OnShowWindow) OnShowWindow(kShowWindowOnly);
        info(text("UPDATE_MSG_UPDATEFAILED"));
    } else if (!anyChecked) {
        // Nothing arrived that could be installed (the list was reset meanwhile): no restart.
        trace("ERROR: NOTHING TO INSTALL. UPDATE ABORTED.", kTypeError);
    } else {
        const int rc = downloadManager_->InstallUpdate();
        if (rc != dmOk) trace("INSTALLATION RESULT: " + std::to_string(rc), kTypeError);
        RestartProgram(env_.ProgramFolder);
    }
    trayState("", kTrayStateNone);
}

void TUpdaterFlow::StopUpdate() {
    try {
        trace("ABORT THE UPDATE");
        downloadManager_->StopDownload();
        setRunning(false);
        setPictures(false, false);
        if (OnRefreshView) OnRefreshView();
        trace("  STOPPED");
        trayState("", kTrayStateNone);
    } catch (const std::exception& e) {
        trace("  FAILED.", kTypeError, false);
        trace(e.what(), kTypeError, false);
    }
}

// ---- the restart ----------------------------------------------------------------------------------

bool TUpdaterFlow::ExtractStarter(const std::string& path) {
    bool ok = true;
    if (pathExists(path) && ::unlink(path.c_str()) != 0) {
        trace("ERROR: STARTER exist and could not be updated.", kTypeError);
        ok = false;
    }
    std::optional<std::string_view> bytes = env_.StarterBytes ? env_.StarterBytes() : StarterResource();
    std::string err;
    if (!bytes || !WriteExecutableFile(path, *bytes, &err)) {
        trace("ERROR: Extracting \"starter\" helper application failed.", kTypeError);
        if (!err.empty()) trace("  " + err, kTypeError, false);
        ok = false;
    }
    return ok;
}

std::string TUpdaterFlow::restartArguments() const { return BuildRestartText(env_.CommandLine); }

void TUpdaterFlow::RestartProgram(const std::string& folder) {
    trace("RESTARTING APPLICATION");
    const std::string starterPath = platform::includeTrailingSlash(folder) + kStarterFileName;
    bool started = false;
    if (ExtractStarter(starterPath)) {
        // The helper is named by its full path: it is the one just written, never one found
        // elsewhere.
        const std::string commandLine = platform::quoteArgument(starterPath) + " RESTART " + restartArguments();
        trace("  " + commandLine, "", false);
        std::string message;
        if (env_.StartProcess) {
            started = env_.StartProcess(commandLine, message);
        } else {
            TExecute exec(env_.Loop);
            exec.ProgName = commandLine;
            exec.Execute();
            started = exec.Returncode() == ExecStarted;
            message = exec.Message();
        }
        if (!started) trace("ERROR: CANNOT START STARTER: " + message, kTypeError);
    }
    if (!started) info(format(text("UPDATE_MSG_RESTARTFAILED"), kProductName));
    if (OnRequestQuit) OnRequestQuit();
}

}  // namespace ka
