// The toolkit-free start-up steps: storage choice and access check, the storage dump, the old
// identity values, the failure text of a step.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/uFormStartup.h"
#include "app/uTraceList.h"
#include "platform/Registry.h"
#include "settings/uKestruneOptions.h"

namespace fs = std::filesystem;
using namespace ka;

namespace {

class StartupSteps : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-startup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        for (auto [root, name] : {std::pair{platform::RegRoot::CurrentUser, "user"},
                                  std::pair{platform::RegRoot::LocalMachine, "machine"},
                                  std::pair{platform::RegRoot::ClassesRoot, "classes"}}) {
            fs::create_directories(dir_ + name);
            platform::setRegistryRootFolder(root, dir_ + name);
        }
        TraceList->Clear();
        TraceList->FileName.clear();
    }
    void TearDown() override {
        for (auto root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine, platform::RegRoot::ClassesRoot})
            platform::setRegistryRootFolder(root, "");
        fs::remove_all(dir_);
    }
    std::string log() const {
        std::string s;
        for (const auto& l : TraceList->Lines()) s += l + "\n";
        return s;
    }
    std::string dir_;
};

TEST_F(StartupSteps, StorageKindFollowsSwitchThenMachineKeyThenUser) {
    struct Case {
        const char* what;
        bool storageSwitch;
        bool machineKey;
        std::string expectedName;  // "" = the INI file
        const char* traced;
    };
    const Case cases[] = {
        {"storage switch wins over a machine key", true, true, "", "  FILE"},
        {"machine key present", false, true, "REG:MACHINE", "  REGISTRY:MACHINE"},
        {"neither", false, false, "REG", "  REGISTRY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ + "machine");
        fs::create_directories(dir_ + "machine");
        if (c.machineKey) platform::Registry(platform::RegRoot::LocalMachine).createKey(std::string(kUserDataKeyPath));
        TraceList->Clear();
        TStorageRequest r;
        r.storageSwitch = c.storageSwitch;
        r.storageFolder = dir_ + "st/";
        auto s = OpenUserDataStorage(r);
        ASSERT_TRUE(s);
        std::string expected = c.expectedName.empty() ? dir_ + "st/ferlane.dat" : c.expectedName;
        EXPECT_EQ(s->GetStorageName(), expected);
        EXPECT_NE(log().find(std::string(c.traced) + "\n"), std::string::npos) << log();
        // The access check leaves nothing behind.
        EXPECT_FALSE(s->ValueExists("ACCESS_CHECK"));
    }
}

TEST_F(StartupSteps, MissingStorageFolderIsCreatedWithItsParents) {
    TStorageRequest r;
    r.storageSwitch = true;
    r.storageFolder = dir_ + "a/b/c/";
    auto s = OpenUserDataStorage(r);
    EXPECT_TRUE(fs::is_directory(dir_ + "a/b/c"));
    EXPECT_NE(log().find("WARNUNG |     PATH DOES NOT EXIST: \"" + dir_ + "a/b/c/\". TRY TO CREATE."), std::string::npos)
        << log();
    EXPECT_TRUE(s->WriteString("X", "1"));
}

TEST_F(StartupSteps, StorageThatCannotBeUsedRaisesWithTheLoggedText) {
    std::ofstream(dir_ + "plainfile") << "x";
    TStorageRequest r;
    r.storageSwitch = true;
    r.storageFolder = dir_ + "plainfile/sub/";
    try {
        OpenUserDataStorage(r);
        FAIL() << "no error";
    } catch (const EStorageAccess& e) {
        EXPECT_EQ(std::string(e.what()), "User storage path \"" + dir_ + "plainfile/sub/\" does not exist!");
    }

    // A folder that exists but cannot be written.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    fs::create_directories(dir_ + "ro");
    ::chmod((dir_ + "ro").c_str(), 0500);
    r.storageFolder = dir_ + "ro/";
    std::vector<std::string> errors;
    r.onStorageError = [&](const std::string& t) { errors.push_back(t); };
    EXPECT_THROW(
        {
            try {
                OpenUserDataStorage(r);
            } catch (const EStorageAccess& e) {
                EXPECT_STREQ(e.what(), "CANNOT WRITE TO FILE. PERHAPS NO WRITE ACCESS OR INVALID PATH.");
                throw;
            }
        },
        EStorageAccess);
    EXPECT_FALSE(errors.empty()) << "the failed write reaches the error event";
    ::chmod((dir_ + "ro").c_str(), 0700);
}

TEST_F(StartupSteps, StorageDumpIsSortedTypedAndHidesTheProxyPassword) {
    TKestruneUserDataStorageIni ini(dir_ + "d.dat");
    ini.WriteString("ZAEHLER", "7");
    ini.WriteInteger("PROXYPORT", 8080);
    ini.WriteBool("USEPROXY", true);
    ini.WriteString("PROXYPASS", EncodeStoredPassword("geheim"));
    ini.WriteString("BID", "B-1");
    EXPECT_EQ(StorageDump(ini),
              "BID = B-1\r\nPROXYPASS = *****\r\nPROXYPORT = 8080\r\nUSEPROXY = true\r\nZAEHLER = 7");

    // The stored form of "no password" is shown as it is; any other text is hidden.
    const std::string empty = StoredFormOfEmptyPassword();
    const std::pair<std::string, std::string> cases[] = {{empty, empty}, {"abc", "*****"}, {EncodeStoredPassword("x"), "*****"}};
    for (const auto& [stored, shown] : cases) {
        TKestruneUserDataStorageMem mem;
        mem.WriteString("ProxyPass", stored);  // names are compared without regard to case
        EXPECT_EQ(StorageDump(mem), "ProxyPass = " + shown);
    }
}

TEST_F(StartupSteps, StorageDumpShowsBinaryRegistryValues) {
    TKestruneUserDataStorageReg reg{std::string(kUserDataKeyPath)};
    reg.Registry().writeBinary("UNINS_DATE", std::string(8, '\0'));
    reg.WriteString("OLD_BID", "O");
    reg.WriteInteger("HIDETOTRAY", 1);
    EXPECT_EQ(StorageDump(reg), "HIDETOTRAY = 1\r\nOLD_BID = O\r\nUNINS_DATE = [BINARY]");
}

TEST_F(StartupSteps, OldIdentityValuesAreRenamedDeletedAndFilled) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;
        std::string bid, oldBid;
    };
    const Case cases[] = {
        {"PID becomes BID and fills OLD_BID", {{"PID", "P1"}}, "P1", "P1"},
        {"OLD_BID kept when set", {{"PID", "P1"}, {"OLD_BID", "O9"}}, "P1", "O9"},
        {"BID without PID", {{"BID", "B2"}}, "B2", "B2"},
        {"nothing at all", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKestruneUserDataStorageMem mem;
        for (auto& [k, v] : c.before) mem.WriteString(k, v);
        mem.WriteString("NID", "n");
        mem.WriteString("OLD_AID", "a");
        MigrateOldIdentityValues(mem);
        FillOldBid(mem);
        EXPECT_FALSE(mem.ValueExists("PID"));
        EXPECT_FALSE(mem.ValueExists("NID"));
        EXPECT_FALSE(mem.ValueExists("OLD_AID"));
        EXPECT_EQ(mem.ReadString("BID", "?"), c.bid.empty() ? "?" : c.bid);
        EXPECT_EQ(mem.ReadString("OLD_BID", ""), c.oldBid);
    }
}

TEST_F(StartupSteps, ImportKeepsExistingValues) {
    std::ofstream(dir_ + "ferlane.ini") << "[MAIN]\r\ns_LANGUAGE=DE\r\ns_CUSTOMER_NUMBER=4711\r\n";
    TKestruneUserDataStorageMem mem;
    mem.WriteString("LANGUAGE", "FR");
    ImportConfFile(mem, dir_ + "ferlane.ini");
    EXPECT_EQ(mem.ReadString("LANGUAGE", ""), "FR");
    EXPECT_EQ(mem.ReadString("CUSTOMER_NUMBER", ""), "4711");
    EXPECT_NE(log().find("IMPORT CONF FILE FROM: " + dir_ + "ferlane.ini"), std::string::npos);
}

TEST(StartupText, StepFailureCarriesProgressMessageAndLineEnd) {
    EXPECT_EQ(StepFailureText(6.5, "boom"), "STEP 6.50: boom\r\n");
    EXPECT_EQ(StepFailureText(23, "x"), "STEP 23.00: x\r\n");
}

}  // namespace
