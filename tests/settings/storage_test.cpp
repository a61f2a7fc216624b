#include "settings/uKestruneUserDataStorage.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ka;
using ka::platform::RegRoot;

namespace {

const char* kKey = "Software\\Velmora\\Zandrel";

// Collects what a storage reports through OnError.
struct ErrorLog {
    std::vector<std::string> texts;
    void attach(TKestruneUserDataStorage& s) {
        s.OnError = [this](TKestruneUserDataStorage&, const std::string& t) { texts.push_back(t); };
    }
};

class StorageTest : public ::testing::Test {
protected:
    ka::test::RegistryRoots roots;
    std::string iniPath() const { return roots.dir().file("ferlane.dat"); }
    std::string iniText() const { return ka::test::slurp(iniPath()); }
};

// ---- INI backend -------------------------------------------------------------------------------

TEST_F(StorageTest, IniWritesTypedKeysIntoMain) {
    TKestruneUserDataStorageIni ini(iniPath());
    ASSERT_TRUE(ini.WriteBool("USEPROXY", true));
    ASSERT_TRUE(ini.WriteInteger("PROXYPORT", -8080));
    ASSERT_TRUE(ini.WriteString("PROXYHOST", "proxy"));
    EXPECT_EQ(iniText(), "[MAIN]\nb_USEPROXY=1\ni_PROXYPORT=-8080\ns_PROXYHOST=proxy\n");
    EXPECT_TRUE(ini.ReadBool("USEPROXY", false));
    EXPECT_EQ(ini.ReadInteger("PROXYPORT", 0), -8080);
    EXPECT_EQ(ini.ReadString("proxyhost", ""), "proxy");
    EXPECT_EQ(ini.GetDataType("USEPROXY"), udtBoolean);
    EXPECT_EQ(ini.GetDataType("PROXYPORT"), udtInteger);
    EXPECT_EQ(ini.GetDataType("PROXYHOST"), udtString);
    EXPECT_EQ(ini.GetDataType("MISSING"), udtUnknown);
    std::vector<std::string> names;
    EXPECT_EQ(ini.GetValueNames(names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"USEPROXY", "PROXYPORT", "PROXYHOST"}));
}

TEST_F(StorageTest, IniNameThatCarriesItsPrefixGetsNoSecond) {
    TKestruneUserDataStorageIni ini(iniPath());
    ASSERT_TRUE(ini.WriteString("s_LANGUAGE", "DE"));
    EXPECT_EQ(iniText(), "[MAIN]\ns_LANGUAGE=DE\n");
    EXPECT_EQ(ini.ReadString("LANGUAGE", "GB"), "DE");
    EXPECT_EQ(ini.ReadString("s_LANGUAGE", "GB"), "DE");
    ASSERT_TRUE(ini.WriteString("LANGUAGE", "FR"));  // the same key
    EXPECT_EQ(iniText(), "[MAIN]\ns_LANGUAGE=FR\n");
    // A name that already holds its prefix tells whether the value is there.
    EXPECT_TRUE(ini.ValueExists("s_LANGUAGE"));
    EXPECT_EQ(ini.GetDataType("s_LANGUAGE"), udtString);
}

TEST_F(StorageTest, IniPlainKeyWrittenByHand) {
    ka::test::spill(iniPath(), "[MAIN]\nFOO=bar\n");
    TKestruneUserDataStorageIni ini(iniPath());
    EXPECT_FALSE(ini.ValueExists("FOO"));
    EXPECT_EQ(ini.ReadString("FOO", ""), "bar");
    std::vector<std::string> names;
    ini.GetValueNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"FOO"});

    TKestruneUserDataStorageIni target(roots.dir().file("copy.ini"));
    target.CopyFrom(ini, false);
    EXPECT_EQ(ka::test::slurp(roots.dir().file("copy.ini")), "[MAIN]\ns_FOO=bar\n");
}

TEST_F(StorageTest, IniReadsNumbersAndFallsBackToDefaults) {
    ka::test::spill(iniPath(),
                    "[MAIN]\ni_HEX=0x1F\ni_BAD=12abc\nb_WORD=yes\nb_ZERO=0\nb_TWO=2\ni_BIG=99999999999\n");
    TKestruneUserDataStorageIni ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("HEX", 0), 31);
    EXPECT_EQ(ini.ReadInteger("BAD", 4), 4);
    EXPECT_EQ(ini.ReadInteger("BIG", 4), 4);
    EXPECT_TRUE(ini.ReadBool("WORD", true));
    EXPECT_FALSE(ini.ReadBool("WORD", false));
    EXPECT_FALSE(ini.ReadBool("ZERO", true));
    EXPECT_TRUE(ini.ReadBool("TWO", false));
    EXPECT_EQ(ini.ReadString("NOTHING", "dflt"), "dflt");
}

TEST_F(StorageTest, IniDeleteRenameAndClearReachThePrefixedKeys) {
    TKestruneUserDataStorageIni ini(iniPath());
    ini.WriteString("PID", "4711");
    ini.WriteString("NID", "x");
    ini.WriteBool("FLAG", true);
    ASSERT_TRUE(ini.ValueExists("NID"));
    ini.DeleteValue("NID");
    EXPECT_FALSE(ini.ValueExists("NID"));
    ini.RenameValue("PID", "BID");
    EXPECT_FALSE(ini.ValueExists("PID"));
    EXPECT_EQ(ini.ReadString("BID", ""), "4711");
    EXPECT_EQ(ini.GetDataType("BID"), udtString);
    ini.RenameValue("GONE", "FLAG");  // nothing to move: FLAG stays
    EXPECT_TRUE(ini.ReadBool("FLAG", false));
    ini.Clear();
    std::vector<std::string> names;
    EXPECT_EQ(ini.GetValueNames(names), 0);
    EXPECT_EQ(iniText(), "[MAIN]\n");
}

// ---- memory backend ----------------------------------------------------------------------------

TEST(MemStorage, BooleansAreMinusOneAndUntyped) {
    TKestruneUserDataStorageMem mem;
    mem.WriteBool("X", true);
    mem.WriteBool("Y", false);
    EXPECT_EQ(mem.Lines(), (std::vector<std::string>{"X=-1", "Y=0"}));
    EXPECT_EQ(mem.GetDataType("X"), udtUnknown);
    EXPECT_TRUE(mem.ReadBool("X", false));
    EXPECT_FALSE(mem.ReadBool("Y", true));

    TKestruneUserDataStorageMem target;
    target.CopyFrom(mem, true);
    EXPECT_EQ(target.Lines(), (std::vector<std::string>{"X=-1", "Y=0"}));  // copied as strings
}

TEST(MemStorage, EmptyStringRemovesTheLine) {
    TKestruneUserDataStorageMem mem;
    mem.WriteString("X", "a");
    mem.WriteString("Z", "b");
    mem.WriteString("x", "");
    EXPECT_EQ(mem.Lines(), std::vector<std::string>{"Z=b"});
    EXPECT_FALSE(mem.ValueExists("X"));
}

TEST(MemStorage, TypedLineWinsAndNamesAreListedOnce) {
    TKestruneUserDataStorageMem mem;
    mem.WriteString("s_A", "1");
    mem.WriteString("A", "2");
    std::vector<std::string> names;
    EXPECT_EQ(mem.GetValueNames(names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"A"});
    EXPECT_EQ(mem.ReadString("A", ""), "1");
    EXPECT_EQ(mem.GetDataType("A"), udtString);
    mem.Clear();
    EXPECT_TRUE(mem.Lines().empty());
}

TEST(MemStorage, BooleanAndIntegerTexts) {
    struct Case {
        const char* text;
        bool def;
        bool expected;
    } cases[] = {{"-1", false, true}, {"0", true, false}, {"7", false, true},   {"TRUE", false, true},
                 {"false", true, false}, {"yes", true, true}, {"yes", false, false}};
    for (const Case& c : cases) {
        TKestruneUserDataStorageMem mem;
        mem.WriteString("b_V", c.text);
        EXPECT_EQ(mem.ReadBool("V", c.def), c.expected) << c.text;
    }
    TKestruneUserDataStorageMem mem;
    mem.WriteString("i_PORT", "8080");
    mem.WriteString("i_BAD", "0x10");
    EXPECT_EQ(mem.ReadInteger("PORT", 0), 8080);
    EXPECT_EQ(mem.ReadInteger("BAD", 3), 3);
}

TEST(MemStorage, RenameMovesTheText) {
    TKestruneUserDataStorageMem mem;
    mem.WriteString("s_PID", "42");
    mem.WriteString("BID", "keep");
    mem.RenameValue("NOPE", "BID");
    EXPECT_EQ(mem.ReadString("BID", ""), "keep");
    mem.RenameValue("PID", "BID");
    EXPECT_EQ(mem.Lines(), std::vector<std::string>{"BID=42"});
}

// ---- registry backends -------------------------------------------------------------------------

TEST_F(StorageTest, RegistryValueOfTheWrongTypeReadsAsFailure) {
    TKestruneUserDataStorageReg reg(kKey);
    ErrorLog log;
    log.attach(reg);
    ASSERT_TRUE(reg.WriteInteger("PROXYPORT", 3128));
    ASSERT_TRUE(reg.WriteString("PROXYHOST", "proxy"));
    EXPECT_EQ(reg.ReadString("PROXYPORT", "dflt"), "dflt");
    EXPECT_EQ(reg.ReadInteger("PROXYHOST", 5), 5);
    EXPECT_TRUE(reg.ReadBool("PROXYHOST", true));
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Failed to read key \"PROXYPORT\".",
                                                   "Failed to read key \"PROXYHOST\".",
                                                   "Failed to read key \"PROXYHOST\"."}));
    EXPECT_EQ(reg.ReadString("MISSING", "d"), "d");  // absent is no failure
    EXPECT_EQ(log.texts.size(), 3u);
}

TEST_F(StorageTest, RegistryBooleansAreNumbers) {
    TKestruneUserDataStorageReg reg(kKey);
    reg.WriteBool("HIDETOTRAY", true);
    EXPECT_EQ(reg.GetDataType("HIDETOTRAY"), udtInteger);
    EXPECT_EQ(reg.ReadInteger("HIDETOTRAY", 0), 1);
    reg.WriteInteger("WINDOWSSTART", 0);  // as written by hand
    EXPECT_FALSE(reg.ReadBool("WINDOWSSTART", true));
    reg.Registry().writeBinary("UNINS_DATE", std::string(8, '\0'));
    reg.Registry().writeExpandString("PATHX", "x");
    EXPECT_EQ(reg.GetDataType("UNINS_DATE"), udtBinary);
    EXPECT_EQ(reg.GetDataType("PATHX"), udtString);
    EXPECT_EQ(reg.GetDataType("NOPE"), udtUnknown);
}

TEST_F(StorageTest, RegistryRenameLeavesBothWhenTheNewNameExists) {
    TKestruneUserDataStorageReg reg(kKey);
    ErrorLog log;
    log.attach(reg);
    reg.WriteString("PID", "p");
    reg.WriteString("BID", "b");
    reg.RenameValue("PID", "BID");
    EXPECT_EQ(reg.ReadString("PID", ""), "p");
    EXPECT_EQ(reg.ReadString("BID", ""), "b");
    reg.DeleteValue("BID");
    reg.RenameValue("PID", "BID");
    EXPECT_FALSE(reg.ValueExists("PID"));
    EXPECT_EQ(reg.ReadString("BID", ""), "p");
    EXPECT_TRUE(log.texts.empty());
}

TEST_F(StorageTest, KeyThatCannotBeOpenedFailsEveryWriteAndReadsDefaults) {
    // The machine root lies below a plain file: the key can never be created there.
    ka::test::spill(roots.dir().file("blocker"), "x");
    ka::platform::setRegistryRootFolder(RegRoot::LocalMachine, roots.dir().file("blocker/machine"));
    TKestruneUserDataStorageMachine machine(kKey);
    ErrorLog log;
    log.attach(machine);
    EXPECT_FALSE(machine.KeyOpen());
    EXPECT_FALSE(machine.TestWrite("ACCESS_CHECK"));
    EXPECT_EQ(machine.ReadString("LANGUAGE", "GB"), "GB");
    EXPECT_FALSE(machine.WriteBool("USEPROXY", true));
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Failed to write key \"ACCESS_CHECK\".",
                                                   "Failed to write key \"USEPROXY\"."}));
    machine.OnError = nullptr;  // and with nobody listening nothing escapes
    EXPECT_FALSE(machine.WriteString("X", "y"));
    machine.Clear();
}

TEST_F(StorageTest, TestWriteLeavesNothingBehind) {
    TKestruneUserDataStorageReg reg(kKey);
    TKestruneUserDataStorageIni ini(iniPath());
    TKestruneUserDataStorageMem mem;
    for (TKestruneUserDataStorage* s : std::initializer_list<TKestruneUserDataStorage*>{&reg, &ini, &mem}) {
        EXPECT_TRUE(s->TestWrite("ACCESS_CHECK")) << s->GetStorageName();
        EXPECT_FALSE(s->ValueExists("ACCESS_CHECK")) << s->GetStorageName();
        std::vector<std::string> names;
        EXPECT_EQ(s->GetValueNames(names), 0) << s->GetStorageName();
    }
}

TEST_F(StorageTest, StorageNames) {
    TKestruneUserDataStorageReg reg(kKey);
    TKestruneUserDataStorageMachine machine(kKey);
    TKestruneUserDataStorageIni ini("relative/ferlane.dat");
    TKestruneUserDataStorageMem mem;
    EXPECT_EQ(reg.GetStorageName(), "REG");
    EXPECT_EQ(machine.GetStorageName(), "REG:MACHINE");
    EXPECT_EQ(ini.GetStorageName(), "relative/ferlane.dat");
    EXPECT_EQ(mem.GetStorageName(), "MEM");
}

// ---- copying between backends ------------------------------------------------------------------

TEST_F(StorageTest, CopyFromKeepsKindsAndExistingValuesAndDropsTransientNames) {
    TKestruneUserDataStorageMem wizard;
    wizard.WriteString("s_LANGUAGE", "DE");
    wizard.WriteBool("b_USEPROXY", true);
    wizard.WriteInteger("i_PROXYPORT", 3128);
    wizard.WriteString("s_PROXYHOST", "proxy");
    wizard.WriteBool("__EXPERT", true);
    wizard.WriteString("__INSTALLPATH", "/opt/ka/");

    TKestruneUserDataStorageReg reg(kKey);
    reg.WriteString("LANGUAGE", "GB");
    reg.CopyFrom(wizard, false);
    EXPECT_EQ(reg.ReadString("LANGUAGE", ""), "GB");  // kept
    EXPECT_EQ(reg.GetDataType("USEPROXY"), udtInteger);
    EXPECT_TRUE(reg.ReadBool("USEPROXY", false));
    EXPECT_EQ(reg.ReadInteger("PROXYPORT", 0), 3128);
    EXPECT_EQ(reg.ReadString("PROXYHOST", ""), "proxy");
    EXPECT_FALSE(reg.ValueExists("__EXPERT"));
    EXPECT_FALSE(reg.ValueExists("__INSTALLPATH"));

    reg.CopyFrom(wizard, true);
    EXPECT_EQ(reg.ReadString("LANGUAGE", ""), "DE");
    EXPECT_FALSE(reg.ValueExists("__EXPERT"));

    TKestruneUserDataStorageIni ini(iniPath());
    ini.CopyFrom(reg, true);
    EXPECT_EQ(ini.GetDataType("USEPROXY"), udtInteger);  // the registry keeps no Booleans
    EXPECT_EQ(ini.ReadInteger("PROXYPORT", 0), 3128);
    EXPECT_EQ(ini.ReadString("LANGUAGE", ""), "DE");
}

TEST_F(StorageTest, MoveFromRegistryRemovesTheSourceKey) {
    auto source = std::make_unique<TKestruneUserDataStorageReg>(kKey);
    ErrorLog log;
    log.attach(*source);
    source->WriteString("BID", "b-1");
    source->WriteInteger("PROXYPORT", 80);
    source->Registry().createKey(std::string(kKey) + "\\Sub");

    TKestruneUserDataStorageMachine target(kKey);
    target.OnError = [](TKestruneUserDataStorage&, const std::string&) { FAIL(); };
    target.MoveFrom(*source, true);
    EXPECT_EQ(target.ReadString("BID", ""), "b-1");
    EXPECT_EQ(target.ReadInteger("PROXYPORT", 0), 80);

    ka::platform::Registry check(RegRoot::CurrentUser);
    EXPECT_FALSE(check.keyExists(kKey));
    EXPECT_TRUE(check.keyExists("Software\\Velmora"));
    EXPECT_FALSE(source->KeyOpen());
    EXPECT_TRUE(log.texts.empty());
    EXPECT_FALSE(source->WriteString("BID", "again"));  // no key any more
    EXPECT_EQ(log.texts, std::vector<std::string>{"Failed to write key \"BID\"."});
}

TEST_F(StorageTest, ErrorHandlerThatThrowsDoesNotEscape) {
    ka::test::spill(roots.dir().file("blocker"), "x");
    ka::platform::setRegistryRootFolder(RegRoot::CurrentUser, roots.dir().file("blocker/user"));
    TKestruneUserDataStorageReg reg(kKey);
    reg.OnError = [](TKestruneUserDataStorage&, const std::string& t) { throw std::runtime_error(t); };
    EXPECT_NO_THROW(reg.WriteString("A", "b"));
}

}  // namespace
