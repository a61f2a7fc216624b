// Installation, uninstallation and clean-up against real files in a sandbox: home, desktop,
// menu, autostart, temporary folder and registry roots all lie in one temporary folder.
#include "app/uInstall.h"

#include "InstallTestSupport.h"
#include "platform/DesktopEntry.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

namespace ka {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::Registry;
using test::exists;
using test::readAll;
using test::writeAll;

std::tm fixedNow() {
    std::tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}

std::vector<std::string> execOf(const std::string& entryPath) {
    auto fields = platform::readDesktopEntry(entryPath);
    if (!fields) return {};
    auto exec = platform::desktopField(*fields, "Exec");
    if (!exec) return {};
    return platform::desktopExecSplit(*exec).value_or(std::vector<std::string>{});
}

std::vector<std::string> sortedValueNames(RegRoot root, const std::string& key) {
    Registry reg(root);
    if (!reg.openKeyReadOnly(key)) return {};
    auto names = reg.valueNames();
    std::sort(names.begin(), names.end());
    return names;
}

// Every path below a folder with its contents (or "<dir>"/"-> target"), for "nothing changed".
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string p = it->path().string();
        if (it->is_symlink())
            out[p] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[p] = "<dir>";
        else
            out[p] = readAll(p);
    }
    return out;
}

class Installer : public test::InstallSandbox {
protected:
    void SetUp() override {
        InstallSandbox::SetUp();
        storage = std::make_unique<TKestruneUserDataStorageReg>(std::string(kUserDataKeyPath));
        inst.Storage = storage.get();
        inst.LangPack = &lang;
        inst.Dialogs = &dialogs;
        inst.OnTraceMessage = [this](const std::string& text, const std::string& type, bool) {
            messages.push_back(type + "|" + text);
        };
        inst.OnQuitApplication = [this] { ++quits; };
        inst.DriveClassOf = [this](const std::string&) { return driveClass; };
        inst.RefreshDesktopIcons = [this] {
            ++refreshes;
            return refreshOk;
        };
        inst.Now = fixedNow;
        inst.Arguments = std::vector<std::string>{};
        starterRecord = root + "/starter-args";
        inst.StarterImage = [this]() -> std::optional<std::string> { return test::recorderScript(starterRecord); };
        fs::create_directories(desktop());
    }

    bool messaged(const std::string& typeAndText) const {
        return std::find(messages.begin(), messages.end(), typeAndText) != messages.end();
    }

    // A program file at path (made executable).
    void makeProgram(const std::string& path, const std::string& content = "PROGRAM") {
        writeAll(path, content, 0755);
        inst.ProgramPath = path;
    }

    std::vector<std::string> starterArgs() {
        if (!test::waitForFile(starterRecord)) return {};
        return test::readRecordedArgs(starterRecord);
    }

    TKestruneLangPack lang;
    std::unique_ptr<TKestruneUserDataStorageReg> storage;
    test::TRecordingDialogs dialogs;
    TKestruneInstaller inst;
    std::vector<std::string> messages;
    int quits = 0, refreshes = 0;
    int driveClass = dcLocal;
    bool refreshOk = true;
    std::string starterRecord;
};

// ---- links and autostart ---------------------------------------------------------------------

TEST_F(Installer, LinksStartTheInstalledProgramWithItsFolderAsWorkingFolder) {
    const std::string folder = root + "/My Apps $HOME \"x\"/";
    const std::string program = folder + "ferlane";
    // A stale file of the same name is replaced.
    writeAll(desktop() + "KA Login.desktop", "stale");
    ASSERT_TRUE(inst.CreateShellLink(desktop(), "KA Login", program, {}));
    ASSERT_TRUE(inst.CreateProgramLinks(folder, "ferlane"));

    struct Link {
        std::string path;
        std::vector<std::string> exec;
    } links[] = {
        {desktop() + "KA Login.desktop", {program}},
        {menuGroup() + "KA Login.desktop", {program}},
        {menuGroup() + "KA Login - Uninstall.desktop", {program, "--uninstall"}},
    };
    for (const Link& l : links) {
        EXPECT_EQ(execOf(l.path), l.exec) << l.path;
        auto fields = platform::readDesktopEntry(l.path);
        ASSERT_TRUE(fields.has_value()) << l.path;
        EXPECT_EQ(platform::desktopField(*fields, "Path"), root + "/My Apps $HOME \"x\"");
        EXPECT_EQ(platform::desktopField(*fields, "Type"), "Application");
        EXPECT_EQ(platform::desktopField(*fields, kInstLinkMarker), "true");
        struct stat st {};
        ASSERT_EQ(::stat(l.path.c_str(), &st), 0);
        EXPECT_NE(st.st_mode & 0100, 0u) << "a launcher must be executable";
    }
    EXPECT_EQ(platform::desktopField(*platform::readDesktopEntry(links[2].path), "Name"), "KA Login - Uninstall");

    EXPECT_FALSE(inst.CreateShellLink(desktop(), "../escape", program, {}));
    EXPECT_FALSE(exists(root + "/home/escape.desktop"));
}

TEST_F(Installer, AutostartEntryIsWrittenAndRemoved) {
    storage->WriteString("INSTALLPATH", root + "/Apps/KA Login/");
    ASSERT_TRUE(inst.SetAutostart(true));
    // The path keeps its case: this file system tells upper from lower case.
    EXPECT_EQ(execOf(autostartFile()),
              (std::vector<std::string>{root + "/Apps/KA Login/ferlane", "--autostart"}));
    ASSERT_TRUE(inst.SetAutostart(true));  // rewriting keeps one entry
    EXPECT_EQ(execOf(autostartFile()).size(), 2u);
    ASSERT_TRUE(inst.SetAutostart(false));
    EXPECT_FALSE(exists(autostartFile()));
}

// ---- uninstall entry -------------------------------------------------------------------------

TEST_F(Installer, UninstallEntry) {
    const std::string key = kInstUninstallKey;
    auto value = [&](const std::string& name) {
        Registry reg(RegRoot::LocalMachine);
        std::string v;
        if (reg.openKeyReadOnly(key)) reg.readString(name, v);
        return v;
    };
    ASSERT_TRUE(inst.CreateUninstallInfo(root + "/Apps/", "ferlane", true));
    EXPECT_EQ(value("DisplayName"), "KA Login");
    EXPECT_EQ(value("UninstallString"), root + "/Apps/ferlane --uninstall");

    // Not forced: an existing entry stays as it is.
    ASSERT_TRUE(inst.CreateUninstallInfo(root + "/Other/", "ferlane", false));
    EXPECT_EQ(value("UninstallString"), root + "/Apps/ferlane --uninstall");

    // A path with a blank is quoted so that it splits back into program and switch.
    ASSERT_TRUE(inst.CreateUninstallInfo(root + "/My Apps/", "ferlane", true));
    EXPECT_EQ(value("UninstallString"), "\"" + root + "/My Apps/ferlane\" --uninstall");

    // No machine registry to write to (as without administrator rights).
    writeAll(root + "/not-a-folder", "x");
    test::ScopedEnv machine("KA_REGISTRY_MACHINE_ROOT", root + "/not-a-folder");
    EXPECT_FALSE(inst.CreateUninstallInfo(root + "/Apps/", "ferlane", true));
    EXPECT_TRUE(traced("  FAILED TO CREATE REG-KEY.", kTraceError));
}

// ---- network preferences file ----------------------------------------------------------------

TEST_F(Installer, NetworkPrefsFileFromTheWizardsAnswers) {
    TKestruneUserDataStorageMem answers;
    const std::string stored = EncodeStoredPassword("secret");
    answers.WriteString("s_LANGUAGE", "DE");
    answers.WriteInteger("i_PROXYPORT", 8080);
    answers.WriteBool("b_USEPROXY", true);
    answers.WriteString("s_PROXYPASS", stored);
    answers.WriteString("__INSTALLPATH", "/somewhere/");
    answers.WriteBool("__EXPERT", true);
    answers.WriteString("CUSTOM", "plain");
    fs::create_directories(root + "/inst");
    const std::string path = root + "/inst/ferlane.ini";
    ASSERT_TRUE(inst.CreateNetworkPrefsFile(path, answers));

    platform::IniFile ini(path);
    std::vector<std::string> keys;
    ASSERT_TRUE(ini.readSectionKeys("MAIN", keys));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"CUSTOM", "b_USEPROXY", "i_PROXYPORT", "s_LANGUAGE", "s_PROXYPASS"}));
    EXPECT_EQ(ini.readString("MAIN", "s_LANGUAGE", ""), "DE");
    EXPECT_EQ(ini.readString("MAIN", "i_PROXYPORT", ""), "8080");
    EXPECT_EQ(ini.readString("MAIN", "s_PROXYPASS", ""), stored);
    EXPECT_EQ(ini.readString("MAIN", "CUSTOM", ""), "plain");
    TKestruneUserDataStorageIni back(path);
    EXPECT_TRUE(back.ReadBool("USEPROXY", false));
    EXPECT_EQ(readAll(path).find("secret"), std::string::npos);

    EXPECT_FALSE(inst.CreateNetworkPrefsFile(root + "/no-such-folder/ferlane.ini", answers));
    EXPECT_TRUE(traced("  FAILED: ", kTraceError));
}

TEST_F(Installer, NetworkPrefsFileOfANormalStart) {
    fs::create_directories(root + "/prog");
    makeProgram(root + "/prog/ferlane");
    const std::string stored = EncodeStoredPassword("pw");
    storage->WriteString("LANGUAGE", "FR");
    storage->WriteBool("USEPROXY", true);
    storage->WriteString("PROXYHOST", "proxy.local");
    storage->WriteInteger("PROXYPORT", 3128);
    storage->WriteString("PROXYPASS", stored);
    storage->WriteString("PROXYUSER", "bob");
    const std::string path = root + "/prog/ferlane.ini";

    ASSERT_TRUE(inst.EnsureNetworkPrefsFile());
    EXPECT_TRUE(traced("CREATE CONF FILE (2)"));
    platform::IniFile ini(path);
    std::vector<std::string> keys;
    ASSERT_TRUE(ini.readSectionKeys("MAIN", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"s_LANGUAGE", "s_INSTALLTYPE", "b_USEPROXY", "s_PROXYHOST",
                                              "i_PROXYPORT", "s_PROXYPASS", "s_PROXYUSER"}));
    TKestruneUserDataStorageIni file(path);
    EXPECT_EQ(file.ReadString("LANGUAGE", ""), "FR");
    EXPECT_TRUE(file.ReadBool("USEPROXY", false));
    EXPECT_EQ(file.ReadString("PROXYHOST", ""), "proxy.local");
    EXPECT_EQ(file.ReadInteger("PROXYPORT", 0), 3128);
    EXPECT_EQ(file.ReadString("PROXYPASS", ""), stored);  // the stored form, never the password
    EXPECT_EQ(file.ReadString("PROXYUSER", ""), "bob");

    // An existing file is left alone.
    const std::string before = readAll(path);
    storage->WriteString("LANGUAGE", "IT");
    trace.Clear();
    ASSERT_TRUE(inst.EnsureNetworkPrefsFile());
    EXPECT_EQ(readAll(path), before);
    EXPECT_FALSE(traced("CREATE CONF FILE (2)"));

    // A proxy user that cannot be written is cleared in the storage; the rest is written.
    fs::remove(path);
    storage->WriteString("PROXYUSER", "bob\nInjected=1");
    ASSERT_TRUE(inst.EnsureNetworkPrefsFile());
    EXPECT_TRUE(traced("  WRITING PROXYUSER TO STORAGE: ", kTraceWarning));
    EXPECT_EQ(storage->ReadString("PROXYUSER", "?"), "");
    EXPECT_EQ(file.ReadString("LANGUAGE", ""), "IT");
    EXPECT_EQ(readAll(path).find("Injected"), std::string::npos);

    // Any other failure stops with a trace.
    fs::remove(path);
    storage->WriteString("PROXYHOST", "bad\nhost");
    EXPECT_FALSE(inst.EnsureNetworkPrefsFile());
    EXPECT_TRUE(traced("  FAILED: ", kTraceError));
}

// ---- registry clean-up -----------------------------------------------------------------------

TEST(InstallDates, FloatingPointDateAndInstallDate) {
    struct Case {
        int y, mo, d, h, mi, s;
        double value;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1970, 1, 1, 0, 0, 0, 25569.0},
        {2000, 1, 1, 12, 0, 0, 36526.5},
        {2024, 3, 5, 18, 0, 0, 45356.75},
    };
    for (const Case& c : cases) {
        std::tm t {};
        t.tm_year = c.y - 1900;
        t.tm_mon = c.mo - 1;
        t.tm_mday = c.d;
        t.tm_hour = c.h;
        t.tm_min = c.mi;
        t.tm_sec = c.s;
        EXPECT_DOUBLE_EQ(DateTimeValue(t), c.value) << c.y << "-" << c.mo << "-" << c.d;
    }
    EXPECT_EQ(FormatInstallDate(fixedNow()), "2024-03-05, 07:08:09");
}

TEST_F(Installer, CleanRegistryKeyKeepsOnlyTheOldIdentifierAndTheDate) {
    const std::string key(kUserDataKeyPath);
    storage->WriteString("BID", "B-42");
    storage->WriteString("OLD_BID", "B-41");
    storage->WriteString("LANGUAGE", "DE");
    storage->WriteInteger("PROXYPORT", 8080);
    storage->WriteString("PROXYPASS", EncodeStoredPassword("pw"));
    {
        Registry reg(RegRoot::CurrentUser);
        ASSERT_TRUE(reg.createKey(key + "\\Sub"));
    }
    ASSERT_TRUE(inst.CleanRegistryKey(RegRoot::CurrentUser, key));
    EXPECT_EQ(sortedValueNames(RegRoot::CurrentUser, key), (std::vector<std::string>{"OLD_BID", "UNINS_DATE"}));
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly(key));
    EXPECT_TRUE(reg.subKeyNames().empty());
    std::string oldBid, date;
    EXPECT_TRUE(reg.readString("OLD_BID", oldBid));
    EXPECT_EQ(oldBid, "B-41");
    ASSERT_TRUE(reg.readBinary("UNINS_DATE", date));
    ASSERT_EQ(date.size(), 8u);
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(date[static_cast<size_t>(i)]);
    EXPECT_DOUBLE_EQ(std::bit_cast<double>(bits), DateTimeValue(fixedNow()));
    EXPECT_TRUE(traced("  SUCCESS"));

    // The storage object still works on the re-created key.
    EXPECT_EQ(storage->ReadString("OLD_BID", ""), "B-41");
    EXPECT_EQ(storage->ReadString("BID", "-"), "-");

    // A key that did not exist is created with an empty old identifier.
    ASSERT_TRUE(inst.CleanRegistryKey(RegRoot::CurrentUser, "Software\\Nothing\\Here"));
    EXPECT_EQ(sortedValueNames(RegRoot::CurrentUser, "Software\\Nothing\\Here"),
              (std::vector<std::string>{"OLD_BID", "UNINS_DATE"}));
}

// ---- the helper ------------------------------------------------------------------------------

TEST_F(Installer, RestartViaStarterWritesTheHelperAndHandsItModeAndCommand) {
    writeAll(tmp() + "starter", "an older helper");
    const std::string command = root + "/My Apps/ferlane [ESC-QUOT]--storage=/a b[ESC-QUOT] --noupdate";
    ASSERT_TRUE(inst.RestartViaStarter(command, "RESTART"));
    EXPECT_EQ(starterArgs(), (std::vector<std::string>{"RESTART", command}));
    EXPECT_TRUE(traced("FOUND FILE: " + tmp() + "starter"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp() + "starter").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(readAll(tmp() + "starter"), "an older helper");
}

TEST_F(Installer, RestartViaStarterUsesAPrivateFolderInASharedTemporaryFolder) {
    ::chmod(tmp().c_str(), 01777);
    ASSERT_TRUE(inst.RestartViaStarter("/x/ferlane", "DELETE"));
    EXPECT_EQ(starterArgs(), (std::vector<std::string>{"DELETE", "/x/ferlane"}));
    const std::string own = tmp() + "ka-login-" + std::to_string(::getuid());
    EXPECT_TRUE(exists(own + "/starter"));
    EXPECT_FALSE(exists(tmp() + "starter"));
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Installer, RestartViaStarterFailures) {
    // Not part of the build.
    inst.StarterImage = [] { return std::optional<std::string>(); };
    EXPECT_FALSE(inst.RestartViaStarter("/x/ferlane", "RESTART"));
    EXPECT_TRUE(messaged(std::string(kTraceError) + "|ERROR: Failed extracting helper application: \"starter\"."));
    EXPECT_FALSE(exists(tmp() + "starter"));

    // Written but cannot be started: not reported as success.
    inst.StarterImage = [] { return std::optional<std::string>("\x7f" "ELF not really a program"); };
    EXPECT_FALSE(inst.RestartViaStarter("/x/ferlane", "RESTART"));
    EXPECT_TRUE(traced("  CANNOT START: ", kTraceError));
    EXPECT_FALSE(exists(starterRecord));
}

TEST(RestartArguments, QuotingSurvivesTheHelper) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{}, "--noupdate"},
        {{"--noupdate"}, "--noupdate"},
        {{"--autostart", "-x"}, "--autostart -x --noupdate"},
        {{"--storage=/a b"}, "[ESC-QUOT]--storage=/a b[ESC-QUOT] --noupdate"},
        {{"say \"hi\""}, "[ESC-QUOT]say \\[ESC-QUOT]hi\\[ESC-QUOT][ESC-QUOT] --noupdate"},
        {{"--storage=/x", "--noupdate"}, "--storage=/x --noupdate"},
    };
    for (const Case& c : cases) EXPECT_EQ(RestartArguments(c.args), c.text);
    EXPECT_EQ(EscapeQuotes("  \"a\" b "), "[ESC-QUOT]a[ESC-QUOT] b");
}

// ---- install clean-up ------------------------------------------------------------------------

TEST_F(Installer, InstallCleanupDoesNothingInTheProgramsOwnFolder) {
    makeProgram(root + "/inst/ferlane");
    for (const std::string& folder : {root + "/inst/", root + "/inst", root + "/inst/../inst/", std::string()}) {
        EXPECT_FALSE(inst.InstallCleanup(folder, desktop(), true)) << folder;
    }
    EXPECT_FALSE(traced("STARTING INSTALL CLEANUP"));
    EXPECT_FALSE(exists(tmp() + "starter"));
}

TEST_F(Installer, InstallCleanupFromTheDesktopCopiesRestartsAndMarksTheOldCopy) {
    makeProgram(desktop() + "ferlane", "PROGRAM v2");
    inst.Arguments = std::vector<std::string>{"--storage=/a b"};
    const std::string folder = root + "/My Apps/";
    ASSERT_TRUE(inst.InstallCleanup(folder, desktop(), true));
    EXPECT_EQ(readAll(folder + "ferlane"), "PROGRAM v2");
    struct stat st {};
    ASSERT_EQ(::stat((folder + "ferlane").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u);
    EXPECT_EQ(storage->ReadString("FILETODELETE", ""), desktop() + "ferlane");
    EXPECT_EQ(starterArgs(), (std::vector<std::string>{
                                 "RESTART", folder + "ferlane [ESC-QUOT]--storage=/a b[ESC-QUOT] --noupdate"}));
    for (const char* line : {"STARTING INSTALL CLEANUP", "COPY FILES TO DESTINATION",
                             "PREPARE DESKTOP INSTALLATION CLEANUP", "SAVE PREFERENCES", "RESTART APPLICATION"})
        EXPECT_TRUE(traced(line)) << line;
}

TEST_F(Installer, InstallCleanupCopiesOnlyWhenForcedOrMissing) {
    makeProgram(root + "/src/ferlane", "NEW");
    writeAll(root + "/inst/ferlane", "OLD", 0755);
    ASSERT_TRUE(inst.InstallCleanup(root + "/inst/", desktop(), false));
    EXPECT_EQ(readAll(root + "/inst/ferlane"), "OLD");
    EXPECT_EQ(starterArgs().size(), 2u);
    fs::remove(starterRecord);
    EXPECT_FALSE(storage->ValueExists("FILETODELETE"));  // not started from the desktop
    ASSERT_TRUE(inst.InstallCleanup(root + "/inst/", desktop(), true));
    EXPECT_EQ(readAll(root + "/inst/ferlane"), "NEW");
    EXPECT_EQ(starterArgs().size(), 2u);
}

TEST_F(Installer, InstallCleanupTellsTheUserWhenTheRestartFails) {
    makeProgram(root + "/src/ferlane");
    inst.StarterImage = [] { return std::optional<std::string>(); };
    // The copy is in place; the caller still closes, and the user restarts by hand.
    ASSERT_TRUE(inst.InstallCleanup(root + "/inst/", desktop(), true));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "KA Login will be closed now. Please restart the application manually.");
    EXPECT_TRUE(traced("  FAILED", kTraceError));
}

TEST_F(Installer, InstallCleanupThatCannotCopyLetsTheStartGoOn) {
    makeProgram(root + "/src/ferlane");
    writeAll(root + "/blocked", "a file where the folder should be");
    EXPECT_FALSE(inst.InstallCleanup(root + "/blocked/", desktop(), true));
    EXPECT_TRUE(traced("  FAILED: ", kTraceError));
    EXPECT_FALSE(exists(tmp() + "starter"));
}

// The whole chain with the real helper: the restarted program receives exactly the arguments
// of the first one, blanks, double quotes and backslashes included.
TEST_F(Installer, RestartThroughTheRealHelperKeepsEveryArgument) {
    const std::string record = root + "/restarted-args";
    makeProgram(root + "/src/ferlane", test::recorderScript(record));
    inst.StarterImage = [] { return std::optional<std::string>(readAll(KA_STARTER_EXE)); };
    inst.Arguments = std::vector<std::string>{"--storage=/a b/c", "say \"hi\"", "back\\slash\\", ""};
    ASSERT_TRUE(inst.InstallCleanup(root + "/My Apps/", desktop(), true));
    ASSERT_TRUE(test::waitForFile(record));
    EXPECT_EQ(test::readRecordedArgs(record),
              (std::vector<std::string>{"--storage=/a b/c", "say \"hi\"", "back\\slash\\", "", "--noupdate"}));
}

TEST_F(Installer, RunInstallStepsCreatesEverythingAndRestarts) {
    makeProgram(desktop() + "ferlane");
    const std::string folder = root + "/Apps/";
    fs::create_directories(folder);
    storage->WriteString("INSTALLPATH", folder);
    TKestruneUserDataStorageMem answers;
    answers.WriteString("s_LANGUAGE", "DE");
    answers.WriteString("__INSTALLPATH", folder);
    ASSERT_TRUE(inst.RunInstallSteps(folder, answers));

    EXPECT_EQ(execOf(desktop() + "KA Login.desktop"), (std::vector<std::string>{folder + "ferlane"}));
    EXPECT_TRUE(exists(menuGroup() + "KA Login.desktop"));
    EXPECT_TRUE(exists(menuGroup() + "KA Login - Uninstall.desktop"));
    EXPECT_EQ(sortedValueNames(RegRoot::LocalMachine, kInstUninstallKey),
              (std::vector<std::string>{"DisplayName", "UninstallString"}));
    EXPECT_EQ(platform::IniFile(folder + "ferlane.ini").readString("MAIN", "s_LANGUAGE", ""), "DE");
    EXPECT_EQ(execOf(autostartFile()), (std::vector<std::string>{folder + "ferlane", "--autostart"}));
    EXPECT_EQ(storage->ReadString("INSTALLDATE", ""), "2024-03-05, 07:08:09");
    EXPECT_EQ(readAll(folder + "ferlane"), "PROGRAM");
    EXPECT_EQ(starterArgs(), (std::vector<std::string>{"RESTART", folder + "ferlane --noupdate"}));
    for (const char* step : {"CREATE DESKTOP LINK", "CREATE UNINSTALL LINK", "CREATE PROGRAM LINKS",
                             "CREATE CONF FILE", "SETTING AUTOSTART LINK"})
        EXPECT_TRUE(traced(step)) << step;
}

TEST_F(Installer, RunInstallStepsGoesOnAfterAFailedStep) {
    makeProgram(root + "/src/ferlane");
    fs::remove_all(desktop());  // no desktop: its link fails
    storage->WriteBool("WINDOWSSTART", false);
    const std::string folder = root + "/Apps/";
    fs::create_directories(folder);
    TKestruneUserDataStorageMem answers;
    ASSERT_TRUE(inst.RunInstallSteps(folder, answers));
    EXPECT_TRUE(traced("  CANNOT WRITE LINK: ", kTraceError));
    EXPECT_TRUE(exists(menuGroup() + "KA Login.desktop"));
    EXPECT_FALSE(exists(autostartFile()));
    EXPECT_TRUE(exists(folder + "ferlane"));
}

// ---- left-over copy --------------------------------------------------------------------------

TEST_F(Installer, CleanupLeftoverFileDeletesOnlyTheProgramsOwnEarlierCopy) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // returns the FILETODELETE path
        bool deleted;
        bool optionCleared;
    };
    const std::string precious = root + "/precious";
    const Case cases[] = {
        {"old copy on the desktop", [&] { writeAll(desktop() + "ferlane", "old", 0755); return desktop() + "ferlane"; },
         true, true},
        {"old copy in the temporary folder", [&] { writeAll(tmp() + "ferlane", "old", 0755); return tmp() + "ferlane"; },
         true, true},
        {"a folder named like the program",
         [&] { writeAll(desktop() + "ferlane/inside.txt", "keep"); return desktop() + "ferlane"; }, false, true},
        {"a symbolic link named like the program",
         [&] {
             writeAll(precious, "keep");
             fs::create_symlink(precious, desktop() + "ferlane");
             return desktop() + "ferlane";
         },
         false, true},
        {"another file on the desktop", [&] { writeAll(desktop() + "notes.txt", "keep"); return desktop() + "notes.txt"; },
         false, true},
        {"a copy in another folder",
         [&] { writeAll(root + "/else/ferlane", "keep", 0755); return root + "/else/ferlane"; }, false, false},
        {"out of the desktop with ..",
         [&] { writeAll(root + "/home/secret/ferlane", "keep"); return desktop() + "../secret/ferlane"; }, false,
         false},
        {"the running program itself",
         [&] {
             makeProgram(desktop() + "ferlane");
             return desktop() + "ferlane";
         },
         false, true},
        {"missing file", [&] { return desktop() + "ferlane"; }, false, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(desktop());
        fs::create_directories(desktop());
        fs::remove_all(root + "/else");
        fs::remove_all(root + "/home/secret");
        fs::remove(tmp() + "ferlane");
        fs::remove(precious);
        makeProgram(root + "/inst/ferlane");
        refreshes = 0;
        const std::string path = c.prepare();
        const bool existed = exists(path);
        const bool preciousBefore = exists(precious);
        storage->WriteString("FILETODELETE", path);
        inst.CleanupLeftoverFile(path);
        EXPECT_EQ(existed && !exists(path), c.deleted) << c.name;
        EXPECT_EQ(!storage->ValueExists("FILETODELETE"), c.optionCleared) << c.name;
        EXPECT_EQ(refreshes, c.deleted ? 1 : 0) << c.name;
        EXPECT_EQ(exists(precious), preciousBefore) << c.name;
    }
}

TEST_F(Installer, CleanupLeftoverFileOfAnotherUserStays) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    writeAll(desktop() + "ferlane", "old", 0755);
    ASSERT_EQ(::chown((desktop() + "ferlane").c_str(), 65534, 65534), 0);
    makeProgram(root + "/inst/ferlane");
    inst.CleanupLeftoverFile(desktop() + "ferlane");
    EXPECT_TRUE(exists(desktop() + "ferlane"));
    EXPECT_TRUE(traced("NOT OWNED BY THIS USER", kTraceWarning));
}

TEST_F(Installer, CleanupLeftoverFileReportsADesktopThatCannotRefresh) {
    makeProgram(root + "/inst/ferlane");
    writeAll(desktop() + "ferlane", "old", 0755);
    storage->WriteString("FILETODELETE", desktop() + "ferlane");
    refreshOk = false;
    inst.CleanupLeftoverFile(desktop() + "ferlane");
    EXPECT_FALSE(exists(desktop() + "ferlane"));
    EXPECT_TRUE(traced("CLEANING " + desktop() + "ferlane"));
    EXPECT_TRUE(traced("  TYPE DESKTOP"));
    EXPECT_TRUE(traced("CANNOT REFRESH DESKTOP", kTraceWarning));
    EXPECT_TRUE(messaged(std::string(kTraceWarning) + "|CANNOT REFRESH DESKTOP"));
}

// ---- uninstallation --------------------------------------------------------------------------

class Uninstall : public Installer {
protected:
    void SetUp() override {
        Installer::SetUp();
        prog = root + "/prog/";
        instFolder = root + "/inst/";
        makeProgram(prog + "ferlane");
        writeAll(prog + "ferlane.ini", "[MAIN]\n");
        writeAll(prog + "kestrune.conf", "old");
        writeAll(instFolder + "ferlane", "installed copy", 0755);
        writeAll(instFolder + "ferlane.ini", "[MAIN]\n");
        writeAll(instFolder + "trace.txt", "log");
        writeAll(instFolder + "auth.ini", "auth");
        fs::create_directories(instFolder + "kestrune.auth");  // a folder of that name stays
        writeAll(root + "/precious", "keep");
        fs::create_symlink(root + "/precious", prog + "auth.ini");  // a link of that name stays
        writeAll(tmp() + "trace.txt", "log");
        writeAll(root + "/home/unrelated.txt", "keep");

        storage->WriteString("LANGUAGE", "GB");
        storage->WriteString("INSTALLPATH", instFolder);
        storage->WriteString("BID", "B-7");
        storage->WriteString("OLD_BID", "B-6");
        ASSERT_TRUE(inst.CreateShellLink(desktop(), "KA Login", instFolder + "ferlane", {}));
        ASSERT_TRUE(inst.CreateProgramLinks(instFolder, "ferlane"));
        ASSERT_TRUE(inst.CreateUninstallInfo(instFolder, "ferlane", true));
        ASSERT_TRUE(inst.SetAutostart(true));
    }
    std::string prog, instFolder;
};

TEST_F(Uninstall, AnsweredNoChangesNothing) {
    dialogs.answer = TInstallDlgResult::No;
    const auto before = snapshot(root);
    EXPECT_FALSE(inst.Uninstall());
    EXPECT_EQ(snapshot(root), before);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Are you sure to uninstall KA Login?");
    EXPECT_EQ(dialogs.shown[0].kind, TInstallDlgKind::Confirmation);
    EXPECT_EQ(dialogs.shown[0].buttons, TInstallDlgButtons::YesNo);
    EXPECT_EQ(quits, 0);

    // Without a way to ask, nothing is removed either.
    inst.Dialogs = nullptr;
    EXPECT_FALSE(inst.Uninstall());
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(Uninstall, OnAFixedDiskRemovesFilesLinksAndKeysAndDeletesItselfThroughTheHelper) {
    ASSERT_TRUE(inst.Uninstall());
    EXPECT_EQ(quits, 1);
    for (const std::string& gone :
         {prog + "ferlane.ini", prog + "kestrune.conf", instFolder + "ferlane", instFolder + "ferlane.ini",
          instFolder + "trace.txt", instFolder + "auth.ini", tmp() + "trace.txt", desktop() + "KA Login.desktop",
          menuGroup() + "KA Login.desktop", menuGroup() + "KA Login - Uninstall.desktop"})
        EXPECT_FALSE(exists(gone)) << gone;
    for (const std::string& kept : {prog + "ferlane", instFolder + "kestrune.auth", prog + "auth.ini",
                                    root + "/precious", root + "/home/unrelated.txt"})
        EXPECT_TRUE(exists(kept)) << kept;
    // The running program is left to the helper, which closes it and deletes its file.
    EXPECT_EQ(starterArgs(), (std::vector<std::string>{"DELETE", prog + "ferlane"}));
    EXPECT_EQ(sortedValueNames(RegRoot::CurrentUser, std::string(kUserDataKeyPath)),
              (std::vector<std::string>{"OLD_BID", "UNINS_DATE"}));
    EXPECT_EQ(storage->ReadString("OLD_BID", ""), "B-6");
    EXPECT_EQ(sortedValueNames(RegRoot::LocalMachine, kInstUninstallKey),
              (std::vector<std::string>{"OLD_BID", "UNINS_DATE"}));
    EXPECT_TRUE(messaged("|Delete: " + prog + "ferlane.ini"));
    EXPECT_TRUE(dialogs.shown.size() == 1u);  // only the question: every file could go
    for (const char* step : {"  YES", "DELETE LOCAL FILES", "CLEANUP REGISTRY: CLIENT", "DELETE LINKS",
                             "RESTART AND DELETE SELF", "CLEANUP REGISTRY: UNINSTALL", "BYE BYE"})
        EXPECT_TRUE(traced(step)) << step;
}

TEST_F(Uninstall, OnANetworkDriveLeavesTheProgramFilesButRemovesLinksAndKeys) {
    driveClass = dcNetwork;
    ASSERT_TRUE(inst.Uninstall());
    for (const std::string& kept : {prog + "ferlane", prog + "ferlane.ini", instFolder + "ferlane",
                                    instFolder + "ferlane.ini"})
        EXPECT_TRUE(exists(kept)) << kept;
    for (const std::string& gone : {desktop() + "KA Login.desktop", menuGroup() + "KA Login.desktop"})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_FALSE(exists(tmp() + "starter"));
    EXPECT_EQ(sortedValueNames(RegRoot::CurrentUser, std::string(kUserDataKeyPath)),
              (std::vector<std::string>{"OLD_BID", "UNINS_DATE"}));
    EXPECT_EQ(quits, 1);
}

TEST_F(Uninstall, KeepsLinksItDidNotWrite) {
    // The user's own launcher of the same name is not ours to delete.
    writeAll(desktop() + "KA Login.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/mine\n", 0755);
    ASSERT_TRUE(inst.Uninstall());
    EXPECT_TRUE(exists(desktop() + "KA Login.desktop"));
    EXPECT_TRUE(traced("NOT A LINK OF THIS PROGRAM, KEPT", kTraceNote));
    EXPECT_FALSE(exists(menuGroup() + "KA Login.desktop"));
}

TEST_F(Uninstall, ListsTheFilesThatCannotBeDeleted) {
    if (::getuid() == 0) GTEST_SKIP() << "root may delete in a read-only folder";
    ::chmod(instFolder.c_str(), 0555);
    std::vector<std::string> left = inst.DeleteLocalFiles();
    ::chmod(instFolder.c_str(), 0755);
    EXPECT_EQ(left, (std::vector<std::string>{instFolder + "ferlane.ini", instFolder + "auth.ini",
                                              instFolder + "trace.txt", instFolder + "ferlane"}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Following files cannot be deleted:\r\n" + instFolder + "ferlane.ini\r\n" +
                                         instFolder + "auth.ini\r\n" + instFolder + "trace.txt\r\n" + instFolder +
                                         "ferlane");
}

}  // namespace
}  // namespace ka
