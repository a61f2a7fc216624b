#include "app/uInstall.h"

#include "app/uKestruneParams.h"
#include "platform/DesktopEntry.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "resources/Resources.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "starter/KaClassTool.h"
#include "sysinfo/uSystemFunctions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ka {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefsFileName = "ferlane.ini";
// Files of the program (and of its earlier versions) that the uninstallation removes.
constexpr const char* kLocalFiles[] = {"ferlane.ini", "auth.ini", "trace.txt", "kestrune.auth", "kestrune.conf"};

bool pathPresent(const std::string& path, struct stat* out = nullptr) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    if (out) *out = st;
    return true;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fileNameOf(const std::string& path) {
    auto p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string folderOf(const std::string& path) {
    auto p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Canonical form of a folder for comparisons, with a trailing '/'; the text itself when it
// cannot be resolved.
std::string canonicalFolder(const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(folder), ec);
    std::string s = ec ? folder : p.lexically_normal().string();
    return platform::includeTrailingSlash(s);
}

std::string trimBlanks(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Copies the program file through a sibling and a rename: a running program file is replaced,
// never written over.
void copyProgramFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    const std::string tmp = to + ".~copy" + std::to_string(::getpid());
    fs::remove(tmp, ec);
    if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec))
        throw std::runtime_error("CANNOT COPY " + from + " TO " + to + ": " + ec.message());
    ::chmod(tmp.c_str(), 0755);
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        std::string why = std::strerror(errno);
        fs::remove(tmp, ec);
        throw std::runtime_error("CANNOT REPLACE " + to + ": " + why);
    }
}

// Writes an executable file (only this user may use it).
bool writeExecutable(const std::string& path, std::string_view data) {
    if (!platform::writeFileAtomic(path, std::string(data))) return false;
    return ::chmod(path.c_str(), 0700) == 0;
}

std::string littleEndianBytes(double value) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xffu);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- free helpers

double DateTimeValue(const std::tm& local) {
    std::tm t = local;
    // Days since the civil epoch of the local calendar date, without any time zone shift.
    std::time_t asUtc = ::timegm(&t);
    constexpr double kDaysTo1970 = 25569.0;  // 1899-12-30 .. 1970-01-01
    double days = static_cast<double>(asUtc) / 86400.0;
    return days + kDaysTo1970;
}

std::string FormatInstallDate(const std::tm& local) {
    return format("%.4d-%.2d-%.2d, %.2d:%.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
}

std::string EscapeQuotes(const std::string& commandLine) {
    std::string out;
    for (char c : commandLine) {
        if (c == '"')
            out += kEscQuot;
        else
            out += c;
    }
    return trimBlanks(out);
}

std::string RestartArguments(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        if (!text.empty()) text += ' ';
        // Quoted by the rules the helper splits with, so an argument comes back unchanged even
        // when it holds blanks, double quotes or backslashes.
        text += platform::quoteArgument(a);
    }
    text = EscapeQuotes(text);
    if (text.find("--noupdate") == std::string::npos) text += text.empty() ? "--noupdate" : " --noupdate";
    return text;
}

// ---------------------------------------------------------------- the installer

TKestruneInstaller::TKestruneInstaller() : ProgramPath(platform::programPath()) {}

void TKestruneInstaller::trace(const std::string& text, const char* type, bool block) const {
    Trace(text, type, block);
}

void TKestruneInstaller::traceMessage(const std::string& text, const char* type, bool block) const {
    if (OnTraceMessage) {
        try {
            OnTraceMessage(text, type, block);
            return;
        } catch (...) {
        }
    }
    Trace(text, type, block);
}

TInstallDlgResult TKestruneInstaller::dialog(const std::string& text, TInstallDlgKind kind,
                                            TInstallDlgButtons buttons) const {
    if (!Dialogs) {
        trace("  NO DIALOG AVAILABLE: " + text, kTraceNote);
        return TInstallDlgResult::None;
    }
    try {
        return Dialogs->MessageDlg(text, kind, buttons);
    } catch (const std::exception& e) {
        trace("  DIALOG FAILED: " + std::string(e.what()), kTraceError, false);
        return TInstallDlgResult::None;
    }
}

std::string TKestruneInstaller::LangText(const std::string& key, bool withProduct) const {
    std::string text = LangPack ? LangPack->GetText(key) : key;
    if (!withProduct) return text;
    try {
        return format(text, kInstProductName);
    } catch (const FormatError&) {
        // A broken translation still tells the user something.
        return text;
    }
}

std::vector<std::string> TKestruneInstaller::arguments() const {
    if (Arguments) return *Arguments;
    std::vector<std::string> out;
    for (int i = 1; i <= TKestruneParams::ParamCount(); ++i) out.push_back(TKestruneParams::ParamText(i));
    return out;
}

int TKestruneInstaller::driveClass(const std::string& folder) const {
    try {
        return DriveClassOf ? DriveClassOf(folder) : DriveClass(folder);
    } catch (...) {
        return dcError;
    }
}

std::tm TKestruneInstaller::now() const {
    if (Now) return Now();
    std::time_t t = std::time(nullptr);
    std::tm out {};
    ::localtime_r(&t, &out);
    return out;
}

std::string TKestruneInstaller::ProgramFolder() const { return folderOf(ProgramPath); }

std::string TKestruneInstaller::ProgramFileName() const { return fileNameOf(ProgramPath); }

std::string TKestruneInstaller::DesktopFolder() { return platform::includeTrailingSlash(GetSpecialFolder(sfDesktop)); }

std::string TKestruneInstaller::ProgramGroupFolder() {
    return platform::includeTrailingSlash(GetSpecialFolder(sfPrograms)) + kInstProgramGroup;
}

std::string TKestruneInstaller::DesktopLinkPath() {
    return DesktopFolder() + kInstProductName + kInstLinkExt;
}

std::string TKestruneInstaller::ProgramLinkPath() {
    return ProgramGroupFolder() + kInstProductName + kInstLinkExt;
}

std::string TKestruneInstaller::UninstallLinkPath() {
    return ProgramGroupFolder() + kInstUninstallLinkName + kInstLinkExt;
}

std::string TKestruneInstaller::StarterFolder() {
    const std::string temp = platform::tempFolder();
    const uid_t uid = ::getuid();
    struct stat st {};
    // A temporary folder of this user alone may hold the helper directly. In a shared one
    // (/tmp) a stranger could put his own program in its place between writing and starting.
    if (::stat(temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0022) == 0)
        return temp;
    const std::string own = temp + "ka-login-" + std::to_string(uid);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 0077) != 0)
        return {};
    return own + "/";
}

bool TKestruneInstaller::isRunningProgram(const std::string& path) const {
    struct stat a {}, b {};
    if (::stat(path.c_str(), &a) == 0 && ::stat(ProgramPath.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return path == ProgramPath;
}

bool TKestruneInstaller::isOwnLink(const std::string& path) {
    struct stat st {};
    if (!pathPresent(path, &st) || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return false;
    auto fields = platform::readDesktopEntry(path);
    if (!fields) return false;
    auto mark = platform::desktopField(*fields, kInstLinkMarker);
    return mark && *mark == "true";
}

bool TKestruneInstaller::deleteOwnLink(const std::string& path) {
    if (!pathPresent(path)) return true;
    if (!isOwnLink(path)) {
        trace("  NOT A LINK OF THIS PROGRAM, KEPT: " + path, kTraceNote, false);
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        trace("  FAILED: " + path, kTraceError, false);
        return false;
    }
    return true;
}

// ---- installation -------------------------------------------------------------------------

bool TKestruneInstaller::RunInstallSteps(const std::string& installFolder, TKestruneUserDataStorage& answers) {
    const std::string folder = platform::includeTrailingSlash(installFolder);
    const std::string program = folder + kInstProgramFile;
    auto step = [this](const char* title, const std::function<void()>& fn) {
        if (title) trace(title);
        try {
            fn();
        } catch (const std::exception& e) {
            trace("  FAILED: " + std::string(e.what()), kTraceError, false);
        } catch (...) {
            trace("  FAILED: unknown error", kTraceError, false);
        }
    };
    step("CREATE DESKTOP LINK", [&] { CreateShellLink(DesktopFolder(), kInstProductName, program, {}); });
    step("CREATE UNINSTALL LINK", [&] { CreateUninstallInfo(folder, kInstProgramFile, true); });
    step("CREATE PROGRAM LINKS", [&] { CreateProgramLinks(folder, kInstProgramFile); });
    step("CREATE CONF FILE", [&] { CreateNetworkPrefsFile(folder + kPrefsFileName, answers); });
    step("SETTING AUTOSTART LINK", [&] {
        bool on = Storage ? ReadOptionBool(*Storage, opt::WINDOWSSTART) : true;
        SetAutostart(on);
    });
    step(nullptr, [&] {
        if (Storage) Storage->WriteString(std::string(opt::INSTALLDATE.name), FormatInstallDate(now()));
    });
    bool restarted = false;
    step(nullptr, [&] { restarted = InstallCleanup(folder, DesktopFolder(), true); });
    return restarted;
}

bool TKestruneInstaller::CreateShellLink(const std::string& folder, const std::string& name, const std::string& target,
                                         const std::vector<std::string>& arguments) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        trace("  INVALID LINK NAME: " + name, kTraceError, false);
        return false;
    }
    const std::string path = platform::includeTrailingSlash(folder) + name + kInstLinkExt;
    struct stat st {};
    if (pathPresent(path, &st)) {
        if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) {
            trace("  CANNOT REPLACE LINK: " + path, kTraceError, false);
            return false;
        }
    }
    std::vector<std::string> argv{target};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string workDir = folderOf(target);
    if (workDir.size() > 1 && workDir.back() == '/') workDir.pop_back();
    platform::DesktopEntryFields fields{
        {"Type", "Application"},
        {"Version", "1.0"},
        {"Name", name},
        {"Exec", platform::desktopExecLine(argv)},
        {"Path", workDir},
        {"Terminal", "false"},
        {kInstLinkMarker, "true"},
    };
    // Launchers must be executable, or the desktop will not start them.
    if (!platform::writeDesktopEntry(path, fields, 0755)) {
        trace("  CANNOT WRITE LINK: " + path, kTraceError, false);
        return false;
    }
    return true;
}

bool TKestruneInstaller::CreateUninstallInfo(const std::string& folder, const std::string& fileName, bool force) {
    trace("CREATING UNINSTALL INFO");
    try {
        platform::Registry reg(platform::RegRoot::LocalMachine);
        if (!reg.openKey(kInstUninstallKey, true)) {
            trace("  FAILED TO CREATE REG-KEY.", kTraceError, false);
            return false;
        }
        std::string shown;
        if (!force && reg.readString("DisplayName", shown) && !shown.empty()) return true;
        trace("CREATE UNINSTALL-REG: " + folder);
        const std::string program = platform::includeTrailingSlash(folder) + fileName;
        // The program path is quoted when it holds a blank, so the entry splits back correctly.
        if (!reg.writeString("UninstallString", platform::joinCommandLine({program, "--uninstall"})) ||
            !reg.writeString("DisplayName", kInstProductName)) {
            trace("  FAILED! INSUFFICIENT RIGHTS?", kTraceError, false);
            return false;
        }
        return true;
    } catch (...) {
        trace("  FAILED! INSUFFICIENT RIGHTS?", kTraceError, false);
        return false;
    }
}

bool TKestruneInstaller::CreateProgramLinks(const std::string& folder, const std::string& fileName) {
    trace("CREATING PROGRAM-GROUP LINKS");
    const std::string group = ProgramGroupFolder();
    std::error_code ec;
    fs::create_directories(group, ec);
    if (!isFolder(group)) {
        trace("  CANNOT CREATE PROGRAM GROUP: " + group, kTraceError, false);
        return false;
    }
    const std::string program = platform::includeTrailingSlash(folder) + fileName;
    bool a = CreateShellLink(group, kInstProductName, program, {});
    bool b = CreateShellLink(group, kInstUninstallLinkName, program, {"--uninstall"});
    return a && b;
}

bool TKestruneInstaller::CreateNetworkPrefsFile(const std::string& path, TKestruneUserDataStorage& answers) {
    trace("CREATING NETWORK PREFERENCES FILE");
    try {
        TKestruneUserDataStorageIni ini(path);
        std::string lastError;
        ini.OnError = [&](TKestruneUserDataStorage&, const std::string& text) { lastError = text; };
        platform::IniFile raw(path);
        std::vector<std::string> names;
        answers.GetValueNames(names);
        for (const std::string& name : names) {
            if (name.compare(0, 2, "__") == 0) continue;
            bool ok = true;
            switch (answers.GetDataType(name)) {
                case udtString: ok = ini.WriteString(name, answers.ReadString(name, "")); break;
                case udtInteger: ok = ini.WriteInteger(name, answers.ReadInteger(name, 0)); break;
                case udtBoolean: ok = ini.WriteBool(name, answers.ReadBool(name, false)); break;
                default:
                    ok = raw.writeString(ini.Section(), name, answers.ReadString(name, ""));
                    if (!ok) lastError = raw.lastError();
                    break;
            }
            if (!ok) throw std::runtime_error(lastError.empty() ? "cannot write " + name : lastError);
        }
        return true;
    } catch (const std::exception& e) {
        trace("  FAILED: " + std::string(e.what()), kTraceError, false);
        return false;
    }
}

bool TKestruneInstaller::EnsureNetworkPrefsFile() {
    const std::string path = ProgramFolder() + kPrefsFileName;
    if (pathPresent(path)) return true;
    trace("CREATE CONF FILE (2)");
    try {
        if (!Storage) throw std::runtime_error("no user data storage");
        TKestruneUserDataStorage& s = *Storage;
        TKestruneUserDataStorageIni ini(path);
        std::string lastError;
        ini.OnError = [&](TKestruneUserDataStorage&, const std::string& text) { lastError = text; };
        auto check = [&](bool ok, const char* name) {
            if (!ok) throw std::runtime_error(lastError.empty() ? std::string("cannot write ") + name : lastError);
        };
        check(ini.WriteString("LANGUAGE", s.ReadString("LANGUAGE", "GB")), "LANGUAGE");
        check(ini.WriteString("INSTALLTYPE", s.ReadString("INSTALLTYPE", "")), "INSTALLTYPE");
        check(ini.WriteBool("USEPROXY", s.ReadBool("USEPROXY", false)), "USEPROXY");
        check(ini.WriteString("PROXYHOST", s.ReadString("PROXYHOST", "")), "PROXYHOST");
        check(ini.WriteInteger("PROXYPORT", s.ReadInteger("PROXYPORT", 0)), "PROXYPORT");
        // The password in its stored (encrypted) form, unchanged.
        check(ini.WriteString("PROXYPASS", s.ReadString("PROXYPASS", "")), "PROXYPASS");
        lastError.clear();
        if (!ini.WriteString("PROXYUSER", s.ReadString("PROXYUSER", ""))) {
            trace("  WRITING PROXYUSER TO STORAGE: " + (lastError.empty() ? std::string("write failed") : lastError),
                  kTraceWarning);
            s.WriteString("PROXYUSER", "");
        }
        return true;
    } catch (const std::exception& e) {
        trace("  FAILED: " + std::string(e.what()), kTraceError);
        return false;
    }
}

bool TKestruneInstaller::SetAutostart(bool enabled) {
    try {
        std::string folder = ProgramFolder();
        if (Storage) folder = Storage->ReadString(std::string(opt::INSTALLPATH.name), folder);
        const std::string program = platform::includeTrailingSlash(folder) + kInstProgramFile;
        // Exec line of the entry: the program path quoted as desktop entries want it.
        const std::string command = platform::desktopExecLine({program, "--autostart"});
        if (!ka::SetAutostart(kInstAutostartName, command, enabled)) {
            trace("  CANNOT WRITE AUTOSTART ENTRY", kTraceError, false);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        trace("  FAILED: " + std::string(e.what()), kTraceError, false);
        return false;
    }
}

bool TKestruneInstaller::InstallCleanup(const std::string& installFolder, const std::string& desktopFolder,
                                        bool forceCopy) {
    if (installFolder.empty()) return false;
    const std::string folder = platform::includeTrailingSlash(installFolder);
    // Already running from the installation folder: start-up goes on normally.
    if (canonicalFolder(folder) == canonicalFolder(ProgramFolder())) return false;
    try {
        trace("STARTING INSTALL CLEANUP");
        trace("COPY FILES TO DESTINATION");
        const std::string target = folder + kInstProgramFile;
        if (forceCopy || !pathPresent(target)) copyProgramFile(ProgramPath, target);

        if (!desktopFolder.empty() && canonicalFolder(ProgramFolder()) == canonicalFolder(desktopFolder)) {
            trace("PREPARE DESKTOP INSTALLATION CLEANUP");
            if (Storage) Storage->WriteString(std::string(opt::FILETODELETE.name), ProgramPath);
        }

        trace("SAVE PREFERENCES");
        const std::string args = RestartArguments(arguments());

        trace("RESTART APPLICATION");
        if (!RestartViaStarter(target + " " + args, "RESTART")) {
            trace("  FAILED", kTraceError, false);
            dialog(LangText("UPDATE_MSG_RESTARTFAILED", true), TInstallDlgKind::Warning, TInstallDlgButtons::OK);
        }
        return true;
    } catch (const std::exception& e) {
        trace("  FAILED: " + std::string(e.what()), kTraceError, false);
        return false;
    }
}

bool TKestruneInstaller::RestartViaStarter(const std::string& commandLine, const std::string& mode) {
    static const char* const kExtractFailed = "ERROR: Failed extracting helper application: \"starter\".";
    trace("RESTART PROGRAMM: " + commandLine);
    try {
        bool result = true;
        const std::string folder = StarterFolder();
        if (folder.empty()) {
            trace("  NO PRIVATE FOLDER FOR THE HELPER IN " + platform::tempFolder(), kTraceError, false);
            trace("  FAILED", kTraceError, false);
            traceMessage(kExtractFailed, kTraceError, false);
            return false;
        }
        const std::string path = folder + kInstStarterFile;
        if (pathPresent(path)) {
            trace("FOUND FILE: " + path);
            if (::unlink(path.c_str()) != 0) {
                trace("CANNOT DELETE: " + path, kTraceWarning);
                traceMessage("ERROR: STARTER exist and could not be updated.", kTraceWarning);
                result = false;
            }
        }
        trace("CREATE FILE");
        std::optional<std::string> image;
        if (StarterImage) {
            image = StarterImage();
        } else if (auto res = resources::find(kInstStarterResource)) {
            image = std::string(*res);
        }
        if (!image || image->empty()) trace("  THE HELPER IS NOT PART OF THIS BUILD", kTraceError, false);
        if (!image || image->empty() || !writeExecutable(path, *image)) {
            trace("  FAILED", kTraceError, false);
            traceMessage(kExtractFailed, kTraceError, false);
            return false;
        }
        trace("  OK", kTracePlain, false);

        const std::string quoted = platform::quoteArgument(commandLine);
        trace("STARTING");
        trace("  FILE: " + path);
        trace("  PARAM: " + mode);
        trace("  PARAM: " + quoted);
        TExecute exec(nullptr);
        exec.ProgName = platform::joinCommandLine({path, mode, commandLine});
        exec.Execute();
        if (exec.Returncode() != ExecStarted) {
            trace("  CANNOT START: " + exec.Message(), kTraceError, false);
            return false;
        }
        return result;
    } catch (const std::exception& e) {
        trace("  FAILED: " + std::string(e.what()), kTraceError, false);
        return false;
    }
}

// ---- clean-up of a left-over copy ----------------------------------------------------------

void TKestruneInstaller::CleanupLeftoverFile(const std::string& pathIn) {
    try {
        if (pathIn.empty()) return;
        const std::string path = fs::path(pathIn).lexically_normal().string();
        struct stat st {};
        if (!pathPresent(path, &st)) return;
        trace("CLEANUP UNUSED FILES");
        const int cls = ClassifyFolder(folderOf(path));
        if (cls != fcDesktop && cls != fcTemp) {
            trace("  LEFT ALONE (" + FolderClassName(cls) + "): " + path, kTraceNote, false);
            return;
        }
        // The value comes from the storage: remove only a plain file of this user that is an
        // earlier copy of this program, never the program itself, a folder or a link.
        std::string refusal;
        const std::string name = fileNameOf(path);
        if (!S_ISREG(st.st_mode))
            refusal = "NOT A REGULAR FILE";
        else if (st.st_uid != ::getuid())
            refusal = "NOT OWNED BY THIS USER";
        else if (name != kInstProgramFile && name != ProgramFileName())
            refusal = "NOT A COPY OF THIS PROGRAM";
        else if (isRunningProgram(path))
            refusal = "THE RUNNING PROGRAM ITSELF";
        if (!refusal.empty()) {
            trace("  REFUSED TO DELETE " + path + ": " + refusal, kTraceWarning, false);
            if (Storage) Storage->DeleteValue(std::string(opt::FILETODELETE.name));
            return;
        }
        trace("CLEANING " + path);
        trace(std::string("  TYPE ") + (cls == fcDesktop ? "DESKTOP" : "TEMP"));
        if (::unlink(path.c_str()) != 0) {
            trace("  FAILED", kTraceError, false);
            if (cls == fcDesktop)
                dialog(LangText("DELETE_OLD_COPY_MANUALLY", false), TInstallDlgKind::Information,
                       TInstallDlgButtons::OK);
        }
        if (Storage) Storage->DeleteValue(std::string(opt::FILETODELETE.name));
        bool refreshed = RefreshDesktopIcons ? RefreshDesktopIcons() : RefreshDesktop();
        if (!refreshed) {
            trace("CANNOT REFRESH DESKTOP", kTraceWarning);
            traceMessage("CANNOT REFRESH DESKTOP", kTraceWarning);
        }
    } catch (const std::exception& e) {
        trace("  FAILED: " + std::string(e.what()), kTraceError, false);
    }
}

// ---- uninstallation ------------------------------------------------------------------------

bool TKestruneInstaller::Uninstall() {
    if (!Storage) return false;
    if (LangPack) {
        try {
            LangPack->SetLang(Storage->ReadString(std::string(opt::LANGUAGE.name), GetSystemLanguageName()));
        } catch (const std::exception& e) {
            try {
                LangPack->SetLang("GB");
            } catch (...) {
            }
            trace("SET LANGUAGE TO \"GB\" [default]" + std::string(e.what()), kTraceError);
        }
        try {
            if (LangPack->Lang().empty()) LangPack->SetLang("GB");
        } catch (...) {
        }
    }
    if (dialog(LangText("UNINST_EXECUTE", true), TInstallDlgKind::Confirmation, TInstallDlgButtons::YesNo) !=
        TInstallDlgResult::Yes)
        return false;
    trace("  YES", kTracePlain, false);

    auto step = [this](const char* title, const std::function<void()>& fn) {
        trace(title);
        try {
            fn();
        } catch (const std::exception& e) {
            trace("  FAILED: " + std::string(e.what()), kTraceError, false);
        } catch (...) {
            trace("  FAILED: unknown error", kTraceError, false);
        }
    };
    step("DELETE LOCAL FILES", [&] { DeleteLocalFiles(); });
    step("CLEANUP REGISTRY: CLIENT",
         [&] { CleanRegistryKey(platform::RegRoot::CurrentUser, std::string(kUserDataKeyPath)); });
    step("DELETE LINKS", [&] { deleteOwnLink(DesktopLinkPath()); });
    // The autostart entry would otherwise outlive the program it starts.
    step("REMOVE AUTOSTART ENTRY", [&] { SetAutostart(false); });
    step("RESTART AND DELETE SELF", [&] {
        if (driveClass(ProgramFolder()) == dcLocal) RestartViaStarter(ProgramPath, "DELETE");
    });
    step("CLEANUP REGISTRY: UNINSTALL", [&] { CleanRegistryKey(platform::RegRoot::LocalMachine, kInstUninstallKey); });
    trace("BYE BYE");
    if (OnQuitApplication) OnQuitApplication();
    return true;
}

std::vector<std::string> TKestruneInstaller::DeleteLocalFiles() {
    std::vector<std::string> candidates;
    auto add = [&](const std::string& path) {
        if (pathPresent(path)) candidates.push_back(path);
    };
    const std::string programFolder = ProgramFolder();
    if (!programFolder.empty() && driveClass(programFolder) == dcLocal)
        for (const char* n : kLocalFiles) add(programFolder + n);
    std::string installFolder;
    if (Storage) installFolder = Storage->ReadString(std::string(opt::INSTALLPATH.name), "");
    if (!installFolder.empty()) {
        installFolder = platform::includeTrailingSlash(installFolder);
        if (isFolder(installFolder) && driveClass(installFolder) == dcLocal) {
            for (const char* n : kLocalFiles) {
                add(installFolder + n);
                if (std::strcmp(n, "trace.txt") == 0) add(installFolder + kInstProgramFile);
            }
        }
    }
    add(platform::tempFolder() + "trace.txt");
    const std::string links[] = {DesktopLinkPath(), ProgramLinkPath(), UninstallLinkPath()};
    for (const std::string& l : links) add(l);

    std::vector<std::string> remaining;
    for (const std::string& path : candidates) {
        try {
            traceMessage("Delete: " + path);
            const std::string name = fileNameOf(path);
            if (name.empty() || name == "." || name == ".." || isRunningProgram(path)) continue;
            struct stat st {};
            if (!pathPresent(path, &st)) continue;
            bool isLink = false;
            for (const std::string& l : links) isLink = isLink || l == path;
            if (isLink) {
                if (!isOwnLink(path)) {
                    trace("  NOT A LINK OF THIS PROGRAM, KEPT", kTraceNote, false);
                    continue;
                }
            } else if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
                // Only the program's own plain files go; a folder, a symbolic link or another
                // user's file of the same name stays.
                trace("  NOT A FILE OF THIS PROGRAM, KEPT", kTraceNote, false);
                continue;
            }
            if (::unlink(path.c_str()) == 0) continue;
            trace("  FAILED", kTraceError, false);
            remaining.push_back(path);
        } catch (...) {
            // An error in one entry only skips that entry.
        }
    }
    if (!remaining.empty()) {
        std::string text = "Following files cannot be deleted:\r\n";
        for (size_t i = 0; i < remaining.size(); ++i) text += (i ? "\r\n" : "") + remaining[i];
        dialog(text, TInstallDlgKind::Warning, TInstallDlgButtons::OK);
    }
    return remaining;
}

bool TKestruneInstaller::CleanRegistryKey(platform::RegRoot root, const std::string& key) {
    trace("CLEANING UP REGISTRY");
    try {
        platform::Registry reg(root);
        std::string oldBid;
        if (reg.openKey(key, false)) {
            reg.readString(std::string(opt::OLD_BID.name), oldBid);
            reg.closeKey();
        }
        if (reg.keyExists(key) && !reg.deleteKey(key)) {
            trace("  FAILED TO DELETE KEY: " + key, kTraceError, false);
            // The key stays: remove its values one by one, so nothing but the kept two is left.
            if (reg.openKey(key, false)) {
                for (const std::string& n : reg.valueNames()) reg.deleteValue(n);
                reg.closeKey();
            }
        }
        if (!reg.openKey(key, true) || !reg.writeString(std::string(opt::OLD_BID.name), oldBid) ||
            !reg.writeBinary(std::string(opt::UNINS_DATE.name), littleEndianBytes(DateTimeValue(now())))) {
            trace("  FAILED TO CLEAN REGISTRY", kTraceError, false);
            return false;
        }
        trace("  SUCCESS", kTracePlain, false);
        return true;
    } catch (...) {
        trace("  FAILED TO CLEAN REGISTRY", kTraceError, false);
        return false;
    }
}

}  // namespace ka
