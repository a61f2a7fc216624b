#include "platform/IniFile.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using ka::platform::IniFile;

namespace {

TEST(IniFile, MissingFileReadsAsDefaultsAndFirstWriteCreatesIt) {
    ka::test::TempDir dir;
    IniFile ini(dir.file("ferlane.dat"));
    EXPECT_EQ(ini.readString("MAIN", "s_LANGUAGE", "GB"), "GB");
    EXPECT_FALSE(ini.valueExists("MAIN", "s_LANGUAGE"));
    std::vector<std::string> keys{"stale"};
    EXPECT_TRUE(ini.readSectionKeys("MAIN", keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(ini.deleteKey("MAIN", "nothing"));
    ASSERT_TRUE(ini.writeString("MAIN", "s_LANGUAGE", "DE"));
    EXPECT_EQ(ka::test::slurp(dir.file("ferlane.dat")), "[MAIN]\ns_LANGUAGE=DE\n");
}

TEST(IniFile, CaseBlanksCommentsAndWriteThrough) {
    ka::test::TempDir dir;
    const std::string path = dir.file("prefs.ini");
    ka::test::spill(path,
                    "; kept comment\r\n"
                    "[Other]\r\n"
                    "Key=other\r\n"
                    "\r\n"
                    "[ main ]\r\n"
                    "  s_Host  =  proxy.local  \r\n"
                    "; inside comment\r\n"
                    "i_Port=8080\r\n"
                    "\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.readString("MAIN", "S_HOST", ""), "proxy.local");
    EXPECT_EQ(ini.readString("other", "KEY", ""), "other");

    // A second accessor on the same file sees each change at once.
    IniFile other(path);
    ASSERT_TRUE(ini.writeString("Main", "S_HOST", "new.local"));
    EXPECT_EQ(other.readString("MAIN", "s_host", ""), "new.local");
    ASSERT_TRUE(ini.writeString("main", "b_NEW", "1"));
    ASSERT_TRUE(ini.deleteKey("MAIN", "I_PORT"));
    ASSERT_TRUE(ini.writeString("Third", "x", "y"));
    EXPECT_EQ(ka::test::slurp(path),
              "; kept comment\r\n"
              "[Other]\r\n"
              "Key=other\r\n"
              "\r\n"
              "[ main ]\r\n"
              "s_Host=new.local\r\n"
              "; inside comment\r\n"
              "b_NEW=1\r\n"
              "\r\n"
              "[Third]\r\n"
              "x=y\r\n");
    std::vector<std::string> keys;
    ASSERT_TRUE(other.readSectionKeys("MAIN", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"s_Host", "b_NEW"}));
    std::vector<std::string> sections;
    ASSERT_TRUE(other.readSections(sections));
    EXPECT_EQ(sections, (std::vector<std::string>{"Other", "main", "Third"}));
    ASSERT_TRUE(ini.eraseSection("OTHER"));
    EXPECT_FALSE(other.valueExists("Other", "Key"));
}

TEST(IniFile, RefusesWhatWouldBreakTheFile) {
    ka::test::TempDir dir;
    IniFile ini(dir.file("a.ini"));
    EXPECT_FALSE(ini.writeString("MAIN", "KEY", "two\nlines"));
    EXPECT_FALSE(ini.writeString("MAIN", "K=EY", "v"));
    EXPECT_FALSE(ini.writeString("MA]IN", "KEY", "v"));
    EXPECT_FALSE(ini.writeString("MAIN", "", "v"));
    IniFile nowhere(dir.file("missing-folder/a.ini"));
    EXPECT_FALSE(nowhere.writeString("MAIN", "KEY", "v"));
    EXPECT_FALSE(nowhere.lastError().empty());
}

TEST(IniFile, ConcurrentWritersLoseNothing) {
    ka::test::TempDir dir;
    const std::string path = dir.file("shared.ini");
    constexpr int kPerWriter = 60;
    auto writer = [&](const std::string& prefix, bool* ok) {
        IniFile ini(path);  // each thread its own accessor, as two processes would have
        *ok = true;
        for (int i = 0; i < kPerWriter; ++i) *ok = ini.writeString("MAIN", prefix + std::to_string(i), "v") && *ok;
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(writer, "A", &ok1), t2(writer, "B", &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1 && ok2);
    std::vector<std::string> keys;
    ASSERT_TRUE(IniFile(path).readSectionKeys("MAIN", keys));
    EXPECT_EQ(keys.size(), 2u * kPerWriter);
}

}  // namespace
