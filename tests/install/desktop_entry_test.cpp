// Desktop entry files: Exec quoting and value escaping must give back exactly the arguments and
// values that went in, whatever characters a path holds.
#include "platform/DesktopEntry.h"

#include "InstallTestSupport.h"

#include <gtest/gtest.h>

namespace ka::platform {
namespace {

TEST(DesktopExec, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string arg, quoted;
    } cases[] = {
        {"/opt/ka/ferlane", "/opt/ka/ferlane"},
        {"--autostart", "--autostart"},
        {"/home/u/KA Login/ferlane", "\"/home/u/KA Login/ferlane\""},
        {"a$b", "\"a\\$b\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tick`x`", "\"tick\\`x\\`\""},
        {"100%", "100%%"},
        {"50 %u", "\"50 %%u\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(desktopExecQuote(c.arg), c.quoted) << c.arg;
}

TEST(DesktopExec, LineSplitsBackIntoTheSameArguments) {
    const std::vector<std::vector<std::string>> lines = {
        {"/opt/ka/ferlane"},
        {"/home/u/My Apps/ferlane", "--uninstall"},
        {"/x/$(rm -rf ~)/ferlane", "--storage=/a b/c"},
        {"/x/quote\"in/ferlane", "arg;with|shell&chars", "%f"},
        {"/x/new\nline/ferlane", "tab\there", "back\\\\slashes\\"},
    };
    for (const auto& argv : lines) {
        // Through both levels, as a reader of the file sees it.
        std::string stored = desktopEscapeValue(desktopExecLine(argv));
        EXPECT_EQ(stored.find('\n'), std::string::npos);
        auto back = desktopExecSplit(desktopUnescapeValue(stored));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, argv);
    }
    EXPECT_FALSE(desktopExecSplit("\"unclosed").has_value());
}

class DesktopEntryFile : public ka::test::InstallSandbox {};

TEST_F(DesktopEntryFile, ValuesCannotAddLinesOrKeys) {
    const std::string path = root + "/entry.desktop";
    DesktopEntryFields fields{{"Type", "Application"},
                              {"Name", "KA\nExec=/bin/evil\n[Other]"},
                              {"Exec", desktopExecLine({"/opt/ka/ferlane"})}};
    ASSERT_TRUE(writeDesktopEntry(path, fields, 0755));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    auto read = readDesktopEntry(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, fields);
    // Exactly one Exec key, ours.
    int execs = 0;
    for (const auto& [k, v] : *read) execs += k == "Exec";
    EXPECT_EQ(execs, 1);
    EXPECT_EQ(desktopField(*read, "Exec"), "/opt/ka/ferlane");

    EXPECT_FALSE(writeDesktopEntry(path, {{"Bad\nKey", "x"}}));
    EXPECT_FALSE(readDesktopEntry(root + "/missing.desktop").has_value());
}

}  // namespace
}  // namespace ka::platform
