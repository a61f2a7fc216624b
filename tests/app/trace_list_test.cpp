#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/uTraceHeader.h"
#include "app/uTraceList.h"
#include "platform/Paths.h"

using namespace ka;

namespace {

// A fresh global log with a fixed clock (12:34:56) and a private folder for its file.
class TraceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-trace-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        TraceList->Clear();
        TraceList->FileName.clear();
        TraceList->HeaderText.clear();
        TraceList->LogHeader = false;
        TraceList->OnLog = nullptr;
        SetTraceClock([] {
            std::tm tm{};
            tm.tm_hour = 12;
            tm.tm_min = 34;
            tm.tm_sec = 56;
            tm.tm_mday = 16;
            tm.tm_mon = 11;
            tm.tm_year = 126;
            return tm;
        });
    }
    void TearDown() override {
        SetTraceClock(nullptr);
        TraceList->Clear();
        TraceList->FileName.clear();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_;
};

}  // namespace

TEST(TraceHelpers, PadRightAndIndentBlock) {
    EXPECT_EQ(PadRight("ab", 5), "ab   ");
    EXPECT_EQ(PadRight("toolongword", 7), "toolongword");
    EXPECT_EQ(IndentBlock("a\r\nb\n\nc", 2, false), "  a\r\n  b\r\n\r\n  c");
    EXPECT_EQ(IndentBlock("a\r\nb", 3, true), "a\r\n   b");
    // Trailing blanks and empty last lines disappear.
    EXPECT_EQ(IndentBlock("a  \r\nb  \r\n\r\n", 1, true), "a  \r\n b");
}

TEST_F(TraceFixture, LineFormatForTypesAndBlocks) {
    struct Case {
        std::string text, type;
        bool block;
        std::string want;
    };
    const Case cases[] = {
        {"plain", "", true, "12:34:56 |         | plain"},
        {"w", "WARNUNG", true, "12:34:56 | WARNUNG | w"},
        {"long", "VERYLONGTYPE", true, "12:34:56 | VERYLONGTYPE | long"},
        {"first\r\nsecond", "FEHLER", true, "12:34:56 | FEHLER  | first\r\n" + std::string(21, ' ') + "second"},
        {"first\r\nsecond", "FEHLER", false, "12:34:56 | FEHLER  | first\r\nsecond"},
        {"tail  \r\n\r\n", "", true, "12:34:56 |         | tail"},
    };
    for (const auto& c : cases) EXPECT_EQ(Trace(c.text, c.type, c.block), c.want) << c.text;
}

TEST_F(TraceFixture, BoundOf500EntriesDropsOldestOnlyFromTheNextCall) {
    for (int i = 0; i < 500; ++i) TraceList->Add("old " + std::to_string(i));
    Trace("501st");
    ASSERT_EQ(TraceList->Count(), 501u);
    EXPECT_EQ((*TraceList)[0], "old 0");
    Trace("502nd");
    ASSERT_EQ(TraceList->Count(), 501u);
    EXPECT_EQ((*TraceList)[0], "old 1");
    EXPECT_EQ((*TraceList)[500], "12:34:56 |         | 502nd");
}

TEST_F(TraceFixture, EveryLineIsWrittenThroughAndReloadedAtStart) {
    std::vector<std::string> seen;
    TraceList->OnLog = [&](TTraceList*, const std::string& t, const std::string& ty, bool) { seen.push_back(ty + ":" + t); };
    OpenTraceLog(dir_);  // no file yet: an empty log, no error
    EXPECT_EQ(TraceList->FileName, dir_ + "ferlane.log");
    EXPECT_EQ(TraceList->Count(), 0u);
    Trace("one");
    Trace("two\r\nlines", kTraceNote, true);
    std::string file;
    ASSERT_TRUE(platform::readFile(dir_ + "ferlane.log", file));
    EXPECT_EQ(file, "12:34:56 |         | one\r\n12:34:56 | HINWEIS | two\r\n" + std::string(21, ' ') + "lines\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{":one", "HINWEIS:two\r\nlines"}));

    // The next run continues the same file; a multi-line entry comes back as lines.
    TraceList->Clear();
    OpenTraceLog(dir_);
    EXPECT_EQ(TraceList->Count(), 3u);
    EXPECT_EQ((*TraceList)[0], "12:34:56 |         | one");

    // A folder that cannot be written keeps the lines in memory and reports nothing.
    TraceList->FileName = dir_ + "missing/ferlane.log";
    EXPECT_FALSE(Trace("kept").empty());
    EXPECT_EQ(TraceList->Count(), 4u);
}

TEST_F(TraceFixture, BannerAndHeaderAreCapturedForTheSupportMail) {
    OpenTraceLog(dir_);
    WriteStartBanner();
    TraceHeaderFacts f;
    f.version = [] { return std::string("3.2.0.0"); };
    f.fileHash = []() -> std::string { throw std::runtime_error("no such file"); };
    f.path = "/opt/ka/ferlane";
    f.params = {"--noupdate", "--storage=/a b"};
    f.engineName = "KaHTTP-Ctrl v1";
    EXPECT_EQ(WriteTraceHeader(f), "3.2.0.0");
    EXPECT_FALSE(TraceList->LogHeader);
    Trace("after the header");

    const std::vector<std::string> want = {
        std::string(44, '*'),
        "*****     START ONLINE-APPLICATION     *****",
        "*****         16.12.2026 12:34         *****",
        std::string(44, '*'),
        "12:34:56 |         | VERSION: 3.2.0.0",
        "12:34:56 | FEHLER  | FILE-HASH FAILED: no such file",
        "12:34:56 |         | PATH: /opt/ka/ferlane",
        "12:34:56 |         | PARAMS: \r\n  --noupdate\r\n  --storage=/a b",
        "12:34:56 |         | LOG-FILE: " + dir_ + "ferlane.log",
        "12:34:56 |         | HTTP-CTRL: KaHTTP-Ctrl v1",
    };
    ASSERT_EQ(TraceList->Count(), want.size() + 1);
    std::string header;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*TraceList)[i], want[i]);
        header += "\r\n" + want[i];
    }
    EXPECT_EQ(TraceList->HeaderText, header);

    // A version that cannot be read becomes 0.0.0.0.
    TraceList->Clear();
    f.version = []() -> std::string { throw std::runtime_error("no version resource"); };
    EXPECT_EQ(WriteTraceHeader(f), "0.0.0.0");
    EXPECT_EQ((*TraceList)[0], "12:34:56 | FEHLER  | VERSION CHECK FAILED: no version resource");
}
