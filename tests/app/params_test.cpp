#include <gtest/gtest.h>

#include "app/uKestruneParams.h"
#include "app/uProgramEntry.h"

using ka::TKestruneParams;

TEST(KestruneParams, NamesValuesAndSwitches) {
    TKestruneParams::SetArgs({"/opt/my apps/ferlane", "-AUTOSTART", "--STORAGE=D:\\x", "--storage=C:\\a=b", "--", "=odd",
                              "noupdate", "with blank"});
    EXPECT_EQ(TKestruneParams::ParamCount(), 7);
    EXPECT_EQ(TKestruneParams::ParamName(1), "AUTOSTART");
    EXPECT_EQ(TKestruneParams::ParamName(3), "storage");
    EXPECT_EQ(TKestruneParams::ParamValue(3), "C:\\a=b");  // split at the first '='
    EXPECT_EQ(TKestruneParams::ParamValue(1), "");
    // Value lookup is exact: STORAGE does not answer for storage.
    EXPECT_EQ(TKestruneParams::ValueOf("storage"), "C:\\a=b");
    EXPECT_EQ(TKestruneParams::ValueOf("STORAGE"), "D:\\x");
    EXPECT_EQ(TKestruneParams::ValueOf("missing"), "");
    // Presence is case-insensitive; either name may be empty; empty names never match.
    EXPECT_TRUE(TKestruneParams::HasSwitch("autostart"));
    EXPECT_TRUE(TKestruneParams::HasSwitch("", "NOUPDATE"));
    EXPECT_FALSE(TKestruneParams::HasSwitch("uninstall", ""));
    EXPECT_FALSE(TKestruneParams::HasSwitch(""));
    // Quotes only for arguments with blanks, never for the program path.
    EXPECT_EQ(TKestruneParams::QuotedParam(0), "/opt/my apps/ferlane");
    EXPECT_EQ(TKestruneParams::QuotedParam(7), "\"with blank\"");
    EXPECT_EQ(TKestruneParams::QuotedParam(6), "noupdate");
    EXPECT_EQ(TKestruneParams::ParamText(99), "");
}

TEST(KestruneParams, WishForARunningCopyFollowsPrecedence) {
    struct Case {
        std::vector<std::string> args;
        const char* want;
    };
    const Case cases[] = {
        {{"ferlane"}, ka::kMsgStartOnlineApplication},
        {{"ferlane", "-autostart"}, ka::kMsgShowExistentWindow},
        {{"ferlane", "--autostart", "uninstall"}, ka::kMsgUninstall},
        {{"ferlane", "--noupdate"}, ka::kMsgStartOnlineApplication},
    };
    for (const auto& c : cases) {
        TKestruneParams::SetArgs(c.args);
        EXPECT_EQ(ka::ChooseWishForRunningCopy(), c.want);
    }
}
