#include "platform/Registry.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

using ka::platform::Registry;
using ka::platform::RegRoot;
using ka::platform::RegType;
using ka::platform::RegValue;

namespace {

const char* kKey = "Software\\Velmora\\Zandrel";

class RegistryTest : public ::testing::Test {
protected:
    ka::test::RegistryRoots roots;
};

TEST_F(RegistryTest, TypedValuesSurviveAnotherAccessor) {
    Registry w;
    ASSERT_TRUE(w.openKey(kKey, true)) << w.lastError();
    const std::string awkward("a=b%c\r\nd\x7f\x01 end", 15);
    const std::string bytes("\x00\x01\n\xff%=", 6);
    ASSERT_TRUE(w.writeString("TEXT", awkward));
    ASSERT_TRUE(w.writeExpandString("EXP", "%HOME%/bin"));
    ASSERT_TRUE(w.writeInteger("NUM", -2));
    ASSERT_TRUE(w.writeBinary("BIN", bytes));
    ASSERT_TRUE(w.writeString("name=with%odd", "x"));

    Registry r;
    ASSERT_TRUE(r.openKeyReadOnly("software\\VELMORA\\zandrel"));  // keys ignore case
    std::string s;
    std::int32_t n = 0;
    EXPECT_TRUE(r.readString("text", s));  // so do value names
    EXPECT_EQ(s, awkward);
    EXPECT_TRUE(r.readString("EXP", s));
    EXPECT_EQ(s, "%HOME%/bin");
    EXPECT_TRUE(r.readInteger("NUM", n));
    EXPECT_EQ(n, -2);
    EXPECT_TRUE(r.readBinary("BIN", s));
    EXPECT_EQ(s, bytes);
    EXPECT_TRUE(r.readString("NAME=WITH%ODD", s));
    EXPECT_EQ(r.valueType("TEXT"), RegType::String);
    EXPECT_EQ(r.valueType("EXP"), RegType::ExpandString);
    EXPECT_EQ(r.valueType("NUM"), RegType::DWord);
    EXPECT_EQ(r.valueType("BIN"), RegType::Binary);
    EXPECT_EQ(r.valueType("MISSING"), RegType::None);
    EXPECT_EQ(r.valueNames(), (std::vector<std::string>{"TEXT", "EXP", "NUM", "BIN", "name=with%odd"}));
}

// A values file edited by hand: what cannot be read is skipped on reading and kept on writing.
TEST_F(RegistryTest, UnreadableLinesAreKept) {
    Registry reg;
    ASSERT_TRUE(reg.openKey(kKey, true));
    ASSERT_TRUE(reg.writeString("GOOD", "1"));
    const std::string file = roots.dir().file("user/Software/Velmora/Zandrel/.values");
    std::string text = ka::test::slurp(file);
    ASSERT_NE(text.find("sz:GOOD=1"), std::string::npos) << text;
    ka::test::spill(file, text + "garbage without type\ndword:SHORT=0x12\nsz:BROKEN=%G0\n# note\n");
    EXPECT_EQ(reg.valueNames(), std::vector<std::string>{"GOOD"});
    ASSERT_TRUE(reg.writeInteger("NEW", 1));
    text = ka::test::slurp(file);
    for (const char* kept : {"garbage without type", "dword:SHORT=0x12", "sz:BROKEN=%G0", "# note", "sz:GOOD=1"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

TEST_F(RegistryTest, ReadOfTheWrongTypeFails) {
    Registry reg;
    ASSERT_TRUE(reg.openKey(kKey, true));
    ASSERT_TRUE(reg.writeInteger("NUM", 5));
    ASSERT_TRUE(reg.writeString("TEXT", "5"));
    std::string s = "unchanged";
    std::int32_t n = 7;
    EXPECT_FALSE(reg.readString("NUM", s));
    EXPECT_EQ(s, "unchanged");
    EXPECT_FALSE(reg.readInteger("TEXT", n));
    EXPECT_EQ(n, 7);
    EXPECT_FALSE(reg.readBinary("TEXT", s));
    EXPECT_FALSE(reg.readString("MISSING", s));
}

TEST_F(RegistryTest, WriteReplacesValueOfAnyTypeKeepingItsSpelling) {
    Registry reg;
    ASSERT_TRUE(reg.openKey(kKey, true));
    ASSERT_TRUE(reg.writeString("Lang", "DE"));
    ASSERT_TRUE(reg.writeInteger("LANG", 3));
    EXPECT_EQ(reg.valueNames(), std::vector<std::string>{"Lang"});
    EXPECT_EQ(reg.valueType("lang"), RegType::DWord);
}

TEST_F(RegistryTest, RenameValueRefusesToOverwrite) {
    Registry reg;
    ASSERT_TRUE(reg.openKey(kKey, true));
    ASSERT_TRUE(reg.writeString("PID", "old"));
    ASSERT_TRUE(reg.writeString("BID", "new"));
    EXPECT_FALSE(reg.renameValue("PID", "bid"));
    std::string s;
    EXPECT_TRUE(reg.readString("PID", s));
    EXPECT_EQ(s, "old");
    EXPECT_TRUE(reg.readString("BID", s));
    EXPECT_EQ(s, "new");

    ASSERT_TRUE(reg.deleteValue("BID"));
    ASSERT_TRUE(reg.writeInteger("PID", 9));
    EXPECT_TRUE(reg.renameValue("PID", "BID"));
    EXPECT_FALSE(reg.valueExists("PID"));
    EXPECT_EQ(reg.valueType("BID"), RegType::DWord);  // the type moves with the data
    EXPECT_FALSE(reg.renameValue("PID", "OTHER"));
}

TEST_F(RegistryTest, DeleteKeyTakesItsSubkeys) {
    Registry reg;
    ASSERT_TRUE(reg.createKey("Software\\Velmora\\Zandrel\\Sub\\Deeper"));
    ASSERT_TRUE(reg.openKey(kKey, false));
    ASSERT_TRUE(reg.writeString("A", "1"));
    EXPECT_EQ(reg.subKeyNames(), std::vector<std::string>{"Sub"});

    EXPECT_TRUE(reg.deleteKey("SOFTWARE\\Velmora\\Zandrel"));
    EXPECT_FALSE(reg.hasOpenKey());
    EXPECT_FALSE(reg.keyExists(kKey));
    EXPECT_FALSE(reg.keyExists("Software\\Velmora\\Zandrel\\Sub"));
    EXPECT_TRUE(reg.keyExists("Software\\Velmora"));
    ASSERT_TRUE(reg.openKey("Software\\Velmora", false));
    EXPECT_TRUE(reg.subKeyNames().empty());  // nothing of the deleted key is left in sight
    EXPECT_FALSE(reg.deleteKey("\\"));
    EXPECT_FALSE(reg.deleteKey("Software\\Nothing"));
}

TEST_F(RegistryTest, OpeningRules) {
    Registry reg;
    EXPECT_FALSE(reg.openKey("Software\\Missing", false));
    EXPECT_FALSE(reg.openKeyReadOnly("Software\\Missing"));
    EXPECT_FALSE(reg.writeString("A", "1"));  // no open key
    ASSERT_TRUE(reg.createKey("Software\\Here"));
    ASSERT_TRUE(reg.openKeyReadOnly("Software\\Here"));
    EXPECT_FALSE(reg.writeString("A", "1"));
    EXPECT_FALSE(reg.deleteValue("A"));

    // Keys whose names look like the files of the format stay apart from them.
    ASSERT_TRUE(reg.openKey("Software\\.values\\a/b%c", true));
    ASSERT_TRUE(reg.writeString("X", "1"));
    ASSERT_TRUE(reg.openKey("Software", false));
    auto subs = reg.subKeyNames();
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<std::string>{".values", "Here"}));
    ASSERT_TRUE(reg.openKeyReadOnly("Software\\.VALUES\\A/B%C"));
    EXPECT_TRUE(reg.valueExists("x"));
}

TEST_F(RegistryTest, RootsAreSeparate) {
    Registry user(RegRoot::CurrentUser), machine(RegRoot::LocalMachine);
    ASSERT_TRUE(user.openKey(kKey, true));
    ASSERT_TRUE(user.writeString("WHO", "user"));
    ASSERT_TRUE(machine.openKey(kKey, true));
    EXPECT_FALSE(machine.valueExists("WHO"));
    EXPECT_EQ(ka::platform::registryRootFolder(RegRoot::LocalMachine), roots.dir().file("machine"));
}

TEST(RegistryRootFolders, EnvironmentAndBuiltInRoots) {
    ::setenv("KA_REGISTRY_USER_ROOT", "/tmp/ka-env-user-root", 1);
    EXPECT_EQ(ka::platform::registryRootFolder(RegRoot::CurrentUser), "/tmp/ka-env-user-root");
    ::unsetenv("KA_REGISTRY_USER_ROOT");
    ::unsetenv("KA_REGISTRY_MACHINE_ROOT");
    ::setenv("XDG_CONFIG_HOME", "/tmp/ka-xdg", 1);
    EXPECT_EQ(ka::platform::registryRootFolder(RegRoot::CurrentUser), "/tmp/ka-xdg/ka-login/registry");
    EXPECT_EQ(ka::platform::registryRootFolder(RegRoot::LocalMachine), "/var/lib/ka-login/registry");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(RegistryRootFolders, MachineRootNeedsRootRights) {
    // A system folder as an ordinary user sees it: root's, readable, not writable.
    ka::test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string machine = dir.file("machine");
    ASSERT_EQ(::mkdir(machine.c_str(), 0755), 0);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(machine.c_str(), 0555), 0);
    }
    ka::platform::setRegistryRootFolder(RegRoot::LocalMachine, machine);
    {
        Registry admin(RegRoot::LocalMachine);
        if (::geteuid() == 0) {
            ASSERT_TRUE(admin.openKey(kKey, true));  // root may
        }
    }
    if (::geteuid() != 0) {
        Registry user(RegRoot::LocalMachine);
        EXPECT_FALSE(user.openKey("Software\\Other", true));
    } else {
        // The ordinary user is played by a child that gives up root.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            Registry user(RegRoot::LocalMachine);
            ok = ok && !user.openKey("Software\\Other", true) && !user.openKey(kKey, false) &&
                 user.openKeyReadOnly(kKey);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ka::platform::setRegistryRootFolder(RegRoot::LocalMachine, "");
}

// Two processes write many values into one key at the same time; every value must be there.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kPerWriter = 60;
    {
        Registry reg;
        ASSERT_TRUE(reg.openKey(kKey, true));
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry reg;
        bool ok = reg.openKey(kKey, false);
        for (int i = 0; ok && i < kPerWriter; ++i) ok = reg.writeInteger("CHILD" + std::to_string(i), i);
        ::_exit(ok ? 0 : 1);
    }
    Registry reg;
    ASSERT_TRUE(reg.openKey(kKey, false));
    for (int i = 0; i < kPerWriter; ++i) ASSERT_TRUE(reg.writeString("PARENT" + std::to_string(i), "v"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reg.valueNames().size(), 2u * kPerWriter);
    for (int i = 0; i < kPerWriter; ++i) {
        std::int32_t n = -1;
        EXPECT_TRUE(reg.readInteger("CHILD" + std::to_string(i), n) && n == i) << i;
        EXPECT_TRUE(reg.valueExists("PARENT" + std::to_string(i))) << i;
    }
}

}  // namespace
