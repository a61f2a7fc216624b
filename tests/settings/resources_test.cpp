#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Resources, FindsEmbeddedFilesWithoutRegardToCase) {
    auto fixture = ka::resources::find("test_fixture");
    ASSERT_TRUE(fixture.has_value());
    EXPECT_EQ(*fixture, std::string_view("fixture bytes\x01\x00" "end\n", 19));
    EXPECT_FALSE(ka::resources::find("TEST_FIXTURE_NOT_THERE").has_value());
    EXPECT_FALSE(ka::resources::find("").has_value());
}

// The language list comes from the static library ka_resources, whose records must survive the
// link although nothing names them.
TEST(Resources, LanguageListIsEmbedded) {
    auto list = ka::resources::find("TXT_LANG_LIST");
    ASSERT_TRUE(list.has_value());
    ASSERT_GE(list->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*list)[0]), 0xFE);
    EXPECT_EQ(static_cast<unsigned char>((*list)[1]), 0xFF);
    auto names = ka::resources::names();
    EXPECT_NE(std::find(names.begin(), names.end(), "TXT_LANG_LIST"), names.end());
}

// A file made by the build, several megabytes long, embedded with a dependency on its maker.
TEST(Resources, GeneratedFileArrivesWhole) {
    auto big = ka::resources::find("TEST_GENERATED");
    ASSERT_TRUE(big.has_value());
    ASSERT_EQ(big->size(), 3u * 1024 * 1024 + 7);
    for (size_t i : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{1234567}, big->size() - 1})
        EXPECT_EQ(static_cast<unsigned char>((*big)[i]), static_cast<unsigned char>((i * 7 + 3) & 0xFF)) << i;
}

TEST(Resources, BuiltProgramIsEmbedded) {
    auto exe = ka::resources::find("test_executable");
    ASSERT_TRUE(exe.has_value());
    ASSERT_GT(exe->size(), 4u);
    EXPECT_EQ(exe->substr(0, 4), "\x7F" "ELF");
}

}  // namespace
