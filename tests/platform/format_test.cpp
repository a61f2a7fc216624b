#include <gtest/gtest.h>

#include "platform/Format.h"

TEST(Format, FillsPlaceholdersTheWayTheTextsExpect) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {ka::format("%d.%d.%d.%d", 3, 2, 0, 17), "3.2.0.17"},
        {ka::format("STEP %f: %s%s", 6.5, "boom", "\r\n"), "STEP 6.50: boom\r\n"},
        {ka::format("%.1f / %.1f kb", 1.26, 100.0), "1.3 / 100.0 kb"},
        {ka::format("%s;%d;%s", "10.0.0.1", 3, "DONE"), "10.0.0.1;3;DONE"},
        {ka::format("%x-%.4X", 255, 10), "FF-000A"},
        {ka::format("[%-5s][%5s]", "ab", "cd"), "[ab   ][   cd]"},
        {ka::format("%1:s %0:s", "world", "hello"), "hello world"},
        {ka::format("100%% %s", "sure"), "100% sure"},
        {ka::format("%d", -42), "-42"},
        {ka::format("%s", 7), "7"},
        {ka::format("%.3d", 7), "007"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, BrokenTextsRaiseInsteadOfReadingGarbage) {
    EXPECT_THROW(ka::format("%s and %s", "one"), ka::FormatError);
    EXPECT_THROW(ka::format("%d", "text"), ka::FormatError);
    EXPECT_THROW(ka::format("%q", 1), ka::FormatError);
    EXPECT_THROW(ka::format("trailing %", 1), ka::FormatError);
}

#include "platform/Text.h"

TEST(Text, Windows1252RoundTripAndReplacement) {
    const std::string utf8 = "Stra\xC3\x9F" "e \xE2\x82\xAC 5 \xE2\x80\x9Equote\xE2\x80\x9C";
    const std::string ansi = ka::Utf8ToAnsi(utf8);
    EXPECT_EQ(ansi, "Stra\xDF" "e \x80 5 \x84quote\x93");
    EXPECT_EQ(ka::AnsiToUtf8(ansi), utf8);
    EXPECT_EQ(ka::Utf8ToAnsi("\xD0\x96"), "?");             // Cyrillic is outside the code page
    EXPECT_EQ(ka::Utf8ToAnsi("a\xFF" "b"), "a\xFF" "b");    // malformed bytes pass through
    EXPECT_TRUE(ka::IsValidUtf8(utf8));
    EXPECT_FALSE(ka::IsValidUtf8("\xC0\xAF"));              // overlong
    EXPECT_FALSE(ka::IsValidUtf8("\xED\xA0\x80"));          // surrogate
}
