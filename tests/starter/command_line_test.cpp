// Splitting a command line into argv by the Windows rules, quoting back, and finding the program.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Process.h"

using ka::platform::joinCommandLine;
using ka::platform::quoteArgument;
using ka::platform::resolveCommandLine;
using ka::platform::splitCommandLine;

namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> argv;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.text; }

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheArguments) {
    EXPECT_EQ(splitCommandLine(GetParam().text), GetParam().argv) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLine,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"   \t ", {}},
        SplitCase{"prog", {"prog"}},
        SplitCase{"  prog   a  \t b  ", {"prog", "a", "b"}},
        // Quotes group and are removed.
        SplitCase{R"("/opt/my apps/prog" "two words" x)", {"/opt/my apps/prog", "two words", "x"}},
        SplitCase{R"(p a"b c"d)", {"p", "ab cd"}},
        SplitCase{R"(p "")", {"p", ""}},
        SplitCase{R"(p "unterminated arg)", {"p", "unterminated arg"}},
        // The program name keeps its backslashes and cannot escape a quote.
        SplitCase{R"(C:\dir\prog.exe x)", {R"(C:\dir\prog.exe)", "x"}},
        SplitCase{R"("C:\my dir\"prog x)", {R"(C:\my dir\prog)", "x"}},
        // Backslashes in arguments: literal unless before a quote.
        SplitCase{R"(p a\\b c\d)", {"p", R"(a\\b)", R"(c\d)"}},
        SplitCase{R"(p a\"b)", {"p", R"(a"b)"}},
        SplitCase{R"(p a\\"b c")", {"p", R"(a\b c)"}},
        SplitCase{R"(p a\\\"b)", {"p", R"(a\"b)"}},
        SplitCase{R"(p "C:\path with\\" next)", {"p", R"(C:\path with\)", "next"}},
        // Two quotes inside a quoted part give one literal quote.
        SplitCase{R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
        SplitCase{R"(p "say ""hi""")", {"p", R"(say "hi")"}},
        // The caller's form of a restart command line.
        SplitCase{R"(/opt/ka/ferlane --storage="/data/my files" --noupdate)",
                  {"/opt/ka/ferlane", "--storage=/data/my files", "--noupdate"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return "Case" + std::to_string(info.index); });

TEST(QuoteArgument, RoundTripsThroughTheSplitter) {
    const std::vector<std::string> argv{"/opt/my apps/prog", "plain", "", "two words", R"(a"b)",
                                        R"(trail\)", R"(trail space\ )", R"(\\"\\)", "tab\there"};
    std::string line = joinCommandLine(argv);
    EXPECT_EQ(splitCommandLine(line), argv) << line;
    EXPECT_EQ(quoteArgument("plain"), "plain");
    EXPECT_EQ(quoteArgument("two words"), "\"two words\"");
    EXPECT_EQ(quoteArgument(""), "\"\"");
}

class ResolveCommandLine : public katest::ProcessFixture {};

TEST_F(ResolveCommandLine, UnquotedPathWithBlanksFindsTheProgram) {
    std::string prog = installDummy("My Apps/the prog");
    auto r = resolveCommandLine(prog + " --noupdate \"x y\"", "");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.program, prog);
    EXPECT_EQ(r.argv, (std::vector<std::string>{prog, "--noupdate", "x y"}));

    // The longest prefix wins over a shorter one that is a program too.
    std::string shorter = installDummy("My");
    r = resolveCommandLine(prog + " a", "");
    EXPECT_EQ(r.program, prog);
    r = resolveCommandLine(shorter + " a", "");
    EXPECT_EQ(r.program, shorter);
    EXPECT_EQ(r.argv, (std::vector<std::string>{shorter, "a"}));
}

TEST_F(ResolveCommandLine, BareNameIsLookedForInTheGivenFolderThenPath) {
    installDummy("only-here");
    auto r = resolveCommandLine("only-here a", dir_ + "/");
    EXPECT_EQ(r.program, path("only-here"));
    EXPECT_EQ(r.argv, (std::vector<std::string>{"only-here", "a"}));

    r = resolveCommandLine("sh -c true", dir_);
    EXPECT_EQ(r.error, 0);
    EXPECT_FALSE(r.program.empty());
    EXPECT_EQ(r.program.front(), '/');
}

TEST_F(ResolveCommandLine, MissingProgramAndCurrentFolderAreNotFound) {
    installDummy("in-cwd");
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    auto r = resolveCommandLine("in-cwd", "");
    std::filesystem::current_path(old);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_TRUE(r.program.empty());

    r = resolveCommandLine(path("missing") + " x", "");
    EXPECT_EQ(r.error, ENOENT);
    r = resolveCommandLine("   ", "");
    EXPECT_EQ(r.error, ENOENT);
}

}  // namespace
