// The starter program itself, run as a process against real dummy programs.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "starter/KaClassTool.h"
#include "starter/uStarter.h"

namespace {

class Starter : public katest::ProcessFixture {
protected:
    katest::RunResult starter(const std::vector<std::string>& args) {
        std::vector<std::string> argv{KA_STARTER_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = katest::runCaptured(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r;
    }
    static std::string commands(const std::vector<std::string>& args) {
        std::vector<std::string> argv{KA_STARTER_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        return "Commands: " + ka::platform::joinCommandLine(argv) + "\n";
    }
    // Waits for a child to end and gives its exit code, or -1 on a time-out.
    static int reap(pid_t pid) {
        int code = -1;
        katest::waitFor([&] { return ka::platform::pollChild(pid, code) == ka::platform::ChildState::Ended; }, 10000);
        return code;
    }
};

TEST_F(Starter, WithoutTextPrintsTheCommandLineOnly) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"START"}, {"restart", ""}}) {
        auto r = starter(args);
        EXPECT_EQ(r.output, commands(args) + "No File specified.\n");
    }
}

TEST_F(Starter, UnknownCommandDoesNothing) {
    std::string file = installDummy("keep me");
    std::vector<std::string> args{"REMOVE", file, "ignored"};
    auto r = starter(args);
    EXPECT_EQ(r.output, commands(args) + "Done.\n");
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(Starter, DeleteOfAProgramThatDoesNotRun) {
    std::string file = installDummy("My Apps/ferlane");
    std::vector<std::string> args{"delete", file};
    auto r = starter(args);
    EXPECT_EQ(r.output, commands(args) + "Termination:\n\nDone.\n");
    EXPECT_FALSE(std::filesystem::exists(file));

    // What cannot be deleted is told; a folder is never removed.
    std::vector<std::string> folder{"DELETE", path("My Apps")};
    r = starter(folder);
    EXPECT_EQ(r.output, commands(folder) +
                            "Termination:\n\n"
                            "File cannot be deleted. May be it is in use or you have insufficient access rights.\n"
                            "Done.\n");
    EXPECT_TRUE(std::filesystem::is_directory(path("My Apps")));
}

TEST_F(Starter, StartRestoresEscapedQuotes) {
    // The caller's form: program path unquoted even with a blank, inner quotes escaped.
    std::string prog = installDummy("Sleepy Dummy/ferlane");
    std::string record = path("record.txt");
    std::string text = prog + " --record=" + record + " [ESC-QUOT]two words[ESC-QUOT] --noupdate";
    auto r = starter({"START", text});
    EXPECT_EQ(r.output, commands({"START", text}) + "Done.\n");
    ASSERT_TRUE(katest::waitFor([&] { return !katest::readRecords(record).empty(); }, 10000));
    auto rec = katest::readRecords(record);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0], (std::vector<std::string>{rec[0][0], "--record=" + record, "two words", "--noupdate"}));
    pid_t pid = std::stoi(rec[0][0]);
    EXPECT_TRUE(katest::processAlive(pid));
    EXPECT_EQ(::getsid(pid), pid);  // its own session: it outlives the starter's terminal
}

TEST_F(Starter, RefusedStartIsTold) {
    std::string missing = path("gone/ferlane");
    auto r = starter({"START", missing + " --noupdate"});
    EXPECT_EQ(r.output, commands({"START", missing + " --noupdate"}) +
                            "Error: Cannot start application, please restart manually: " + missing +
                            " --noupdate\n" + ka::platform::errorText(ENOENT) + "\nDone.\n");
}

TEST_F(Starter, StopWithLowerCasePathClosesTheProgram) {
    std::string prog = installDummy("Sleepy Dummy/Ferlane");
    pid_t pid = startChild({prog});
    ASSERT_TRUE(katest::waitFor([&] { return ka::platform::processExePath(pid) == prog; }, 5000));
    std::string lower = prog;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto r = starter({"stop", lower});
    EXPECT_EQ(reap(pid), 128 + SIGTERM);
    std::string head = commands({"stop", lower}) + "Termination:\nFound  (" + ka::UpperCase(prog) + ")\n.";
    EXPECT_EQ(r.output.substr(0, head.size()), head) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 7), "\nDone.\n") << r.output;
    EXPECT_TRUE(std::filesystem::exists(prog));  // stopped, not deleted
}

TEST_F(Starter, RestartClosesTheRunningProgramAndStartsItAgain) {
    std::string prog = installDummy("Sleepy Dummy/ferlane");
    std::string first = path("first.txt");
    std::string second = path("second.txt");
    pid_t old = startChild({prog, "--record=" + first});
    ASSERT_TRUE(katest::waitFor([&] { return !katest::readRecords(first).empty(); }, 5000));

    std::string text = prog + " --record=" + second + " a [ESC-QUOT]b c[ESC-QUOT]";
    auto r = starter({"RESTART", text});
    EXPECT_EQ(reap(old), 128 + SIGTERM);
    std::string head = commands({"RESTART", text}) + "Termination:\nFound  (" + ka::UpperCase(prog) + ")\n.";
    EXPECT_EQ(r.output.substr(0, head.size()), head) << r.output;

    ASSERT_TRUE(katest::waitFor([&] { return !katest::readRecords(second).empty(); }, 10000));
    auto rec = katest::readRecords(second);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0], (std::vector<std::string>{rec[0][0], "--record=" + second, "a", "b c"}));
    pid_t fresh = std::stoi(rec[0][0]);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(katest::processAlive(fresh));
}

class CloseProgramTest : public Starter {};

TEST_F(CloseProgramTest, ClosesOnlyThatPathAndGivesUpAfterTheLimit) {
    std::string one = installDummy("one/ferlane");
    std::string two = installDummy("two/ferlane");
    std::string deaf = installDummy("deaf/ferlane");
    std::string record = path("record.txt");
    pid_t p1 = startChild({one, "--record=" + record});
    pid_t p2 = startChild({two, "--record=" + record});
    pid_t p3 = startChild({deaf, "--ignore-term", "--record=" + record});
    ASSERT_TRUE(katest::waitFor([&] { return katest::readRecords(record).size() == 3; }, 5000));

    std::ostringstream out;
    EXPECT_EQ(ka::CloseProgram(one, out), 0);
    EXPECT_EQ(reap(p1), 128 + SIGTERM);
    EXPECT_TRUE(katest::processAlive(p2));  // same name, other folder: left alone

    // A program that does not close is asked again on every pass until the limit.
    std::ostringstream slow;
    EXPECT_EQ(ka::CloseProgram(deaf, slow, 1200), 1);
    std::string head = "Termination:\nFound  (" + ka::UpperCase(deaf) + ")\n";
    ASSERT_EQ(slow.str().substr(0, head.size()), head);
    std::string dots = slow.str().substr(head.size());
    // A dot per 500 ms pass: at least two passes within 1.2 s, at most four.
    EXPECT_TRUE(dots == "..\n" || dots == "...\n" || dots == "....\n") << dots;
    EXPECT_TRUE(katest::processAlive(p3));
}

TEST(StarterText, EscapedQuotesAndProgramToClose) {
    EXPECT_EQ(ka::RestoreQuotes("[ESC-QUOT]a b[ESC-QUOT] [ESC-QUOT][ESC-QUOT]"), "\"a b\" \"\"");
    EXPECT_EQ(ka::RestoreQuotes("[esc-quot] [ESC-QUOT"), "[esc-quot] [ESC-QUOT");
    // STOP and DELETE name the file; RESTART names a command line.
    EXPECT_EQ(ka::ProgramToClose("STOP", "/opt/ka/ferlane --noupdate"), "/opt/ka/ferlane --noupdate");
    EXPECT_EQ(ka::ProgramToClose("RESTART", "\"/opt/my ka/ferlane\" --noupdate"), "/opt/my ka/ferlane");
}

}  // namespace
