#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "net/KaHTTPTools.h"
#include "platform/Paths.h"

using namespace ka;

TEST(PosN, CountsFromStartAndFromEnd) {
    struct Case {
        const char* sub;
        const char* text;
        int n;
        std::int64_t want;
    } cases[] = {
        {".", "10.0.0.1", 3, 7}, {".", "10.0.0.1", 1, 3},  {".", "10.0.0.1", 4, 0},  {"/", "a/b/c", -1, 4},
        {"/", "a/b/c", -2, 2},   {"/", "a/b/c", -3, 6},    {"x", "a/b/c", -1, 6},     {"x", "a/b/c", 1, 0},
        {"ab", "xabyab", 2, 5},  {"", "abc", 1, 0},        {".", "", -1, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(PosN(c.sub, c.text, c.n), c.want) << c.sub << " in " << c.text << " n=" << c.n;
}

TEST(HexToInt, ReadsTrimmedHexAndRejectsTheRest) {
    struct Case {
        const char* text;
        std::int64_t want;
    } cases[] = {{"1a3", 419},   {"  ff  ", 255}, {"FF", 255},  {"", 0},         {"   ", 0},
                 {"1a3;x=1", -1}, {"0x10", -1},   {"-1", -1},   {"g", -1},       {"7fffffffffffffff", INT64_MAX},
                 {"8000000000000000", -1},        {"00000000000000000000001", 1}};
    for (const auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.want) << c.text;
}

TEST(ExtractInt, TakesTheFirstRunOfSignsAndDigits) {
    struct Case {
        const char* text;
        std::int64_t want;
    } cases[] = {{"HTTP/1.1", 1}, {"200 OK", 200}, {"no digits", 0}, {"+-", 0},   {"x-5y", -5},
                 {"+12", 12},     {"1-2", 0},      {"99999999999999999999", 0}, {"Content-Length: 42", 0}};
    for (const auto& c : cases) EXPECT_EQ(ExtractInt(c.text), c.want) << c.text;
    // "Content-Length: 42": the first run is the "-" of the name, which is no number.
}

TEST(CopyRange, InclusiveAndClamped) {
    EXPECT_EQ(CopyRange("abcdef", 2, 4), "bcd");
    EXPECT_EQ(CopyRange("abcdef", 4, 3), "");
    EXPECT_EQ(CopyRange("", 1, 3), "");
    EXPECT_EQ(CopyRange("abc", 0, 10), "abc");
    EXPECT_EQ(CopyRange("abc", 5, 10), "");
}

TEST(HeaderNameUpper, UpperCasesAndReplacesBrackets) {
    EXPECT_EQ(HeaderNameUpper("Content-Type"), "CONTENT-TYPE");
    EXPECT_EQ(HeaderNameUpper("x(y)"), "X_Y_");
    EXPECT_EQ(HeaderNameUpper("\xE4\xFD\xFE\xFF"), "\xC4\xDD\xFE\xFF");
}

TEST(FindText, CaseInsensitiveWithinTheFirstBytes) {
    std::string buf = "Hello Transfer-Encoding: chunked";
    EXPECT_EQ(FindText("transfer", buf, buf.size()), 6);
    EXPECT_EQ(FindText("CHUNKED", buf, buf.size()), 25);
    EXPECT_EQ(FindText("chunked", buf, 30), -1);  // not within the first 30 bytes
    EXPECT_EQ(FindText("toolong", "abc", 3), -1);
    EXPECT_EQ(FindText("\xE4", "x\xC4", 2), 1);
}

TEST(FormatThousands, InsertsDots) {
    EXPECT_EQ(FormatThousands(1000), "1.000");
    EXPECT_EQ(FormatThousands(999), "999");
    EXPECT_EQ(FormatThousands(1234567), "1.234.567");
    EXPECT_EQ(FormatThousands(0), "0");
    EXPECT_EQ(FormatThousands(-1234), "-1.234");
    EXPECT_EQ(FormatThousands(INT64_MIN), "-9.223.372.036.854.775.808");
}

TEST(Base64Encode, StandardAlphabetWithPadding) {
    EXPECT_EQ(Base64Encode("abc"), "YWJj");
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
    EXPECT_EQ(Base64Encode("a"), "YQ==");
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
    EXPECT_EQ(Base64Encode(std::string("\xFB\xFF", 2)), "+/8=");
}

TEST(FormEncoding, EncodesAndDecodes) {
    struct Case {
        std::string plain, encoded;
    } cases[] = {{" ", "+"}, {"&", "%26"}, {"-", "%2D"}, {"a=1", "a%3D1"}, {"Az09", "Az09"},
                 {std::string("\xFF\x00", 2), "%FF%00"}, {"100%", "100%25"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormEncode(c.plain), c.encoded);
        EXPECT_EQ(FormDecode(c.encoded), c.plain);
    }
    // Odd inputs of the decoder: an invalid pair gives 0xFF, a cut-off escape stays as it is.
    EXPECT_EQ(FormDecode("%zz"), "\xFF");
    EXPECT_EQ(FormDecode("%4"), "%4");
    EXPECT_EQ(FormDecode("%"), "%");
    EXPECT_EQ(FormDecode("a+b%41"), "a bA");
}

TEST(HttpDate, WritesTheThreeLayouts) {
    TDateTime t = EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);
    EXPECT_EQ(FormatHttpDate(822, t), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(850, t), "Sunday, 06-Nov-94 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(800, t), "Sun Nov 6 08:49:37 1994");
    EXPECT_EQ(FormatHttpDate(0, EncodeDateTime(2024, 2, 29, 23, 59, 59, 999)), "Thu, 29 Feb 2024 23:59:59 GMT");
}

TEST(HttpDate, ReadsEveryLayoutItWrites) {
    TDateTime t = EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);
    for (int kind : {822, 850, 800}) EXPECT_DOUBLE_EQ(ParseHttpDate(FormatHttpDate(kind, t)), t) << kind;
    EXPECT_DOUBLE_EQ(ParseHttpDate("Sonntag, 06 Nov 94 08:49:37 GMT"), t);
    EXPECT_DOUBLE_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT; length=100"), t);
    EXPECT_DOUBLE_EQ(ParseHttpDate("Mo, 03 Mrz 2003 10:00:00 GMT"), EncodeDateTime(2003, 3, 3, 10, 0, 0, 0));
    EXPECT_DOUBLE_EQ(ParseHttpDate("Di, 01 Okt 2002 00:00:01 GMT"), EncodeDateTime(2002, 10, 1, 0, 0, 1, 0));
    EXPECT_DOUBLE_EQ(ParseHttpDate("06.11.1994"), EncodeDateTime(1994, 11, 6, 0, 0, 0, 0));
    EXPECT_EQ(ParseHttpDate("   "), 0);
}

TEST(HttpDate, InvalidDateGivesTodayPlusTheTime) {
    TDateTime before = Today();
    TDateTime got = ParseHttpDate("Sun, 31 Feb 1994 12:00:00 GMT");
    TDateTime after = Today();
    TDateTime noon = 0.5;
    EXPECT_TRUE(got == before + noon || got == after + noon);
    // An impossible time counts as 0.
    EXPECT_DOUBLE_EQ(ParseHttpDate("Sun, 06 Nov 1994 99:49:37 GMT"), EncodeDateTime(1994, 11, 6, 0, 0, 0, 0));
}

TEST(FileHelpers, CurrentDirAndDeleteFiles) {
    std::string cwd = CurrentDirSlash();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ(cwd.back(), '/');

    char tmpl[] = "/tmp/ka_net_delXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = std::string(tmpl) + "/";
    for (const char* name : {"a.tmp", "b.tmp", "keep.txt"}) std::ofstream(dir + name) << "x";
    ::chmod((dir + "b.tmp").c_str(), 0444);  // read-only files go as well
    DeleteFiles(dir, "*.tmp");
    EXPECT_NE(access((dir + "a.tmp").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "b.tmp").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir + "keep.txt").c_str(), F_OK), 0);
    DeleteFiles(dir + "missing/", "*");  // ignored
    DeleteFiles(dir, "*");
    EXPECT_EQ(rmdir(tmpl), 0);
}
