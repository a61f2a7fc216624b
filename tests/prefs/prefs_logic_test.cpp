// Port text, autostart command, moving the settings between the registry keys, proxy detection
// and the route text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Registry.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "ui/uPrefsLogic.h"

namespace ka {
namespace {

TEST(PrefsLogic, PortText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> number;
    } cases[] = {{"8080", 8080}, {" 3128 ", 3128}, {"abc", std::nullopt}, {"", std::nullopt},
                 {"80a", std::nullopt}, {"-1", -1}, {"99999999999", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(ParsePortNumber(c.text), c.number) << c.text;
    EXPECT_EQ(ProxyPortOf("abc"), 0);
    EXPECT_EQ(ProxyPortOf("65535"), 65535);
    EXPECT_THROW(ProxyPortOf("65536"), EProxyConfigError);
    EXPECT_THROW(ProxyPortOf("-1"), EProxyConfigError);
}

TEST(PrefsLogic, AutostartCommand) {
    struct Case {
        std::vector<std::string> args;
        const char* command;
    } cases[] = {
        {{}, "/opt/KA/ferlane  --autostart "},
        {{"--noupdate"}, "/opt/KA/ferlane  --autostart  --noupdate"},
        {{"--storage=/home/a b"}, "/opt/KA/ferlane  --autostart  \"--storage=/home/a b\""},
        {{"--autostart", "--noupdate"}, "/opt/KA/ferlane  --autostart --noupdate"},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildAutostartCommand("/opt/KA/ferlane", c.args), c.command);
}

// Registry roots in a private folder, through the environment as a deployment would set them.
class RegistryRoots : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-prefs-reg-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        for (auto [var, sub] : {std::pair{"KA_REGISTRY_USER_ROOT", "/user"}, std::pair{"KA_REGISTRY_MACHINE_ROOT", "/machine"},
                                std::pair{"KA_REGISTRY_CLASSES_ROOT", "/classes"}}) {
            const char* old = std::getenv(var);
            saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(var, (dir_ + sub).c_str(), 1);
        }
    }
    void TearDown() override {
        for (auto& [var, old] : saved_) {
            if (old)
                ::setenv(var.c_str(), old->c_str(), 1);
            else
                ::unsetenv(var.c_str());
        }
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string kPath(kUserDataKeyPath);

TEST_F(RegistryRoots, MovesToTheMachineKeyAndBack) {
    auto user = std::make_unique<TKestruneUserDataStorageReg>(kPath);
    user->WriteString("PROXYHOST", "gate");
    user->WriteInteger("PROXYPORT", 3128);
    user->WriteBool("USEPROXY", true);
    int errors = 0;
    user->OnError = [&](TKestruneUserDataStorage&, const std::string&) { ++errors; };

    EXPECT_EQ(MoveStorageIfNeeded(*user, false, kPath), nullptr);  // already where it should be
    std::unique_ptr<TKestruneUserDataStorage> machine = MoveStorageIfNeeded(*user, true, kPath);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(StoragePlaceOf(*machine), TStoragePlace::MachineRegistry);
    EXPECT_EQ(machine->ReadString("PROXYHOST", ""), "gate");
    EXPECT_EQ(machine->ReadInteger("PROXYPORT", 0), 3128);
    EXPECT_TRUE(machine->ReadBool("USEPROXY", false));
    EXPECT_FALSE(machine->ValueExists("ACCESS_CHECK"));
    EXPECT_FALSE(platform::Registry(platform::RegRoot::CurrentUser).keyExists(kPath));  // the user's key is gone
    ASSERT_TRUE(machine->OnError);  // the error event came along
    user.reset();

    std::unique_ptr<TKestruneUserDataStorage> back = MoveStorageIfNeeded(*machine, false, kPath);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(StoragePlaceOf(*back), TStoragePlace::CurrentUserRegistry);
    EXPECT_EQ(back->ReadString("PROXYHOST", ""), "gate");
    EXPECT_FALSE(platform::Registry(platform::RegRoot::LocalMachine).keyExists(kPath));
    EXPECT_EQ(errors, 0);
}

TEST_F(RegistryRoots, AMachineKeyThatCannotBeWrittenLosesNothing) {
    // The machine root is a file: nothing can be created below it (as without admin rights).
    std::ofstream(dir_ + "/machine") << "not a folder";
    TKestruneUserDataStorageReg user(kPath);
    user.WriteString("PROXYHOST", "gate");
    EXPECT_THROW(MoveStorageIfNeeded(user, true, kPath), EStorageMoveError);
    EXPECT_EQ(user.ReadString("PROXYHOST", ""), "gate");
}

TEST_F(RegistryRoots, IniAndMemoryStoragesNeverMove) {
    TKestruneUserDataStorageIni ini(dir_ + "/ferlane.dat");
    ini.WriteString("PROXYHOST", "gate");
    TKestruneUserDataStorageMem mem;
    EXPECT_EQ(StoragePlaceOf(ini), TStoragePlace::Other);
    EXPECT_EQ(MoveStorageIfNeeded(ini, true, kPath), nullptr);
    EXPECT_EQ(MoveStorageIfNeeded(mem, true, kPath), nullptr);
    EXPECT_EQ(ini.ReadString("PROXYHOST", ""), "gate");
}

TEST(PrefsLogic, ProxyDetectionTraces) {
    struct Case {
        TProxySettings found;
        std::vector<std::string> lines;
    } cases[] = {
        {{true, "gate", 3128, ""}, {"DETERMINE PROXY:", "  FOUND:", "    PROXY ENABLED", "    HOST: gate:3128"}},
        {{false, "", 0, ""}, {"DETERMINE PROXY:", "  FOUND:", "    PROXY DISABLED"}},
        {{true, "", 0, ""}, {"DETERMINE PROXY:", "  FOUND:", "    PROXY ENABLED", "    HOST IS UNDEFINED!"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines, types;
        auto found = DetectProxySettings([&](const std::string& t, const std::string& ty, bool) {
            lines.push_back(t);
            types.push_back(ty);
        }, [&] { return c.found; });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->server, c.found.server);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(types.back(), c.found.enabled && c.found.server.empty() ? "FEHLER" : "");
    }
    std::vector<std::string> lines;
    auto none = DetectProxySettings([&](const std::string& t, const std::string&, bool) { lines.push_back(t); },
                                    []() -> TProxySettings { throw EProxySettingsError("no settings"); });
    EXPECT_FALSE(none);
    EXPECT_EQ(lines.back(), "  FAILED: no settings");
}

TEST(PrefsLogic, RouteText) {
    EXPECT_EQ(FormatRouteHops({"10.0.0.1;3;OK", "127.0.0.1;12;DONE"}),
              "\r\n10.0.0.1 \t3 ms \t OK\r\n127.0.0.1 \t12 ms \t DONE");
    EXPECT_EQ(FormatRouteHops({}), "");
}

}  // namespace
}  // namespace ka
