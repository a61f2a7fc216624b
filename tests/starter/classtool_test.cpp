// TExecute with real processes, and the task list over /proc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/PollEventLoop.h"
#include "starter/KaClassTool.h"

using ka::TExecute;
using ka::TTaskCollection;

namespace {

class Execute : public katest::ProcessFixture {};

TEST_F(Execute, MissingProgramIsReportedNotRaised) {
    TExecute exec;
    exec.ProgName = path("no-such-program");
    ASSERT_NO_THROW(exec.Execute());
    EXPECT_EQ(exec.Returncode(), ka::ExecNotStarted);
    EXPECT_EQ(exec.Reasoncode(), ENOENT);
    EXPECT_EQ(exec.Message(), ka::platform::errorText(ENOENT));
    EXPECT_EQ(exec.Process(), 0);

    // A file that is not executable: the platform's refusal is reported the same way.
    std::string text = path("plain.txt");
    ASSERT_TRUE(ka::platform::writeFileAtomic(text, "x"));
    exec.ProgName = text;
    exec.Execute();
    EXPECT_EQ(exec.Returncode(), ka::ExecNotStarted);
    EXPECT_EQ(exec.Reasoncode(), EACCES);
    EXPECT_FALSE(exec.Message().empty());
}

TEST_F(Execute, SystemProgramWithEmptyParametersStarts) {
    TExecute exec;
    exec.ProgName = "true";
    EXPECT_EQ(exec.CommandLine(), "true ");
    exec.Run(true, false);
    EXPECT_EQ(exec.Returncode(), ka::ExecStarted);
    EXPECT_EQ(exec.Message(), "");
    EXPECT_GT(exec.Process(), 0);
    EXPECT_EQ(exec.ExitCode(), 0);
}

TEST_F(Execute, WaitGivesTheExitCodeAndArguments) {
    std::string prog = installDummy("dummy dir/dummy");
    std::string record = path("record.txt");
    TExecute exec;
    // The caller's quoting: the program path with a blank in quotes, arguments split by the
    // Windows rules.
    exec.ProgName = "\"" + prog + "\" --exit=7";
    exec.ProgPara = "\"--record=" + record + "\" \"two words\" say\\\"hi";
    exec.Run(true, false);
    ASSERT_EQ(exec.Returncode(), ka::ExecStarted) << exec.Message();
    EXPECT_EQ(exec.ExitCode(), 7);
    auto rec = katest::readRecords(record);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0], (std::vector<std::string>{std::to_string(exec.Process()), "--exit=7",
                                                "--record=" + record, "two words", "say\"hi"}));
}

TEST_F(Execute, BareNameIsFoundInTheProgramFolderFirst) {
    // The dummy is built next to this test program.
    TExecute exec;
    exec.ProgName = "ka_sleepy_dummy --exit=3";
    exec.Run(true, false);
    ASSERT_EQ(exec.Returncode(), ka::ExecStarted) << exec.Message();
    EXPECT_EQ(exec.ExitCode(), 3);
}

TEST_F(Execute, AsynchronousWaitReportsTheEndOnTheLoop) {
    ka::PollEventLoop loop(ka::PollEventLoop::ClockMode::Manual);
    TExecute exec(&loop);
    int ends = 0, waits = 0;
    exec.OnProcessEnd = [&](TExecute&) { ++ends; };
    exec.OnProcessWait = [&](TExecute&, bool&) { ++waits; };
    exec.ProgName = installDummy("quick") + " --exit=5";
    exec.Run(true, true);  // returns at once
    ASSERT_EQ(exec.Returncode(), ka::ExecStarted);
    ASSERT_TRUE(katest::waitFor([&] { return ka::platform::waitChildReadable(exec.Process(), 0); }, 10000));
    loop.advance(ka::Millis(TExecute::WaitIntervalMs - 1));
    EXPECT_EQ(ends, 0);  // nothing is checked before the interval
    loop.advance(ka::Millis(1));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(exec.ExitCode(), 5);
    loop.advance(ka::Millis(10 * TExecute::WaitIntervalMs));
    EXPECT_EQ(ends, 1);  // the timer stopped with the end
}

TEST_F(Execute, AsynchronousWaitAskedToBreak) {
    ka::PollEventLoop loop(ka::PollEventLoop::ClockMode::Manual);
    TExecute exec(&loop);
    int ends = 0, waits = 0;
    exec.OnProcessEnd = [&](TExecute&) { ++ends; };
    exec.OnProcessWait = [&](TExecute&, bool& aBreak) { aBreak = ++waits == 2; };
    exec.ProgName = installDummy("sleeper");
    exec.Run(true, true);
    ASSERT_EQ(exec.Returncode(), ka::ExecStarted);
    rememberChild(exec.Process());
    loop.advance(ka::Millis(TExecute::WaitIntervalMs));
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(ends, 0);
    loop.advance(ka::Millis(TExecute::WaitIntervalMs));
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(exec.Returncode(), ka::ExecWaitAborted);
    EXPECT_EQ(exec.Reasoncode(), 0);
    EXPECT_EQ(exec.Message(), "Abbruch durch den Benutzer");
    EXPECT_TRUE(katest::processAlive(exec.Process()));  // the process itself keeps running
    loop.advance(ka::Millis(10 * TExecute::WaitIntervalMs));
    EXPECT_EQ(waits, 2);
}

TEST_F(Execute, StartedProcessHasItsOwnSessionAndNoInheritedDescriptors) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec: must still not reach the child
    struct stat st {};
    ASSERT_EQ(::fstat(fds[0], &st), 0);
    const std::string ourPipe = "pipe:[" + std::to_string(st.st_ino) + "]";
    TExecute exec;
    exec.ProgName = installDummy("sleeper");
    exec.Execute();
    ASSERT_EQ(exec.Returncode(), ka::ExecStarted);
    pid_t pid = exec.Process();
    rememberChild(pid);
    // Wait until the child runs the dummy (its session is set before the program is loaded).
    ASSERT_TRUE(katest::waitFor(
        [&] { return ::getsid(pid) == pid && TTaskCollection::ProcessPath(static_cast<std::uint32_t>(pid)) == exec.ProgName; },
        5000));
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fdDir)) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        EXPECT_NE(target.string(), ourPipe) << "inherited descriptor " << e.path();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

class TaskList : public katest::ProcessFixture {};

TEST_F(TaskList, ListsOwnProcessInUpperCase) {
    TTaskCollection tasks;
    tasks.Refresh();
    int i = tasks.IndexOfProcess(static_cast<std::uint32_t>(::getpid()));
    ASSERT_GE(i, 0);
    std::string self = ka::platform::programPath();
    EXPECT_EQ(tasks[i].Path + tasks[i].FileName, ka::UpperCase(self));
    EXPECT_EQ(tasks[i].Path.back(), '/');
    EXPECT_EQ(tasks[i].ParentProcessID, static_cast<std::uint32_t>(::getppid()));
    EXPECT_EQ(tasks[i].UserID, ::getuid());
    EXPECT_GE(tasks[i].CntThreads, 1u);
    EXPECT_EQ(tasks[i].Titel, "");
    EXPECT_EQ(TTaskCollection::ProcessPath(static_cast<std::uint32_t>(::getpid())), self);
    EXPECT_EQ(tasks.IndexOfProcess(0), -1);
}

TEST_F(TaskList, FindTaskByBareNameOrFullPathInAnyCase) {
    std::string a = installDummy("one/Finder Dummy");
    std::string b = installDummy("two/Finder Dummy");
    pid_t pa = startChild({a});
    pid_t pb = startChild({b});
    TTaskCollection tasks;
    ASSERT_TRUE(katest::waitFor([&] {
        tasks.Refresh();
        return tasks.FindTask(a) >= 0 && tasks.FindTask(b) >= 0;
    }, 5000));
    auto pidAt = [&](int i) { return i < 0 ? 0 : static_cast<pid_t>(tasks[i].ProcessID); };
    EXPECT_EQ(pidAt(tasks.FindTask(a)), pa);
    EXPECT_EQ(pidAt(tasks.FindTask(ka::UpperCase(b))), pb);
    std::string lower = b;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(pidAt(tasks.FindTask(lower)), pb);
    // A bare name matches in any folder.
    int bare = tasks.FindTask("finder dummy");
    ASSERT_GE(bare, 0);
    EXPECT_TRUE(pidAt(bare) == pa || pidAt(bare) == pb);
    EXPECT_EQ(tasks.FindTask(path("three/Finder Dummy")), -1);
    EXPECT_EQ(tasks.FindTask("   "), -1);
    // A title must match too when one is given; these processes have none.
    EXPECT_EQ(tasks.FindTask(a, "Some Window"), -1);
    EXPECT_EQ(tasks.FindTask(a, " "), tasks.FindTask(a));
}

TEST_F(TaskList, ReplacedProgramFileStillGivesItsPath) {
    // An update replaces the program file while the old copy runs.
    std::string prog = installDummy("app/ferlane");
    pid_t pid = startChild({prog});
    ASSERT_TRUE(katest::waitFor([&] { return ka::platform::processExePath(pid) == prog; }, 5000));
    std::string fresh = installDummy("app/ferlane.new");
    std::filesystem::rename(fresh, prog);
    EXPECT_EQ(TTaskCollection::ProcessPath(static_cast<std::uint32_t>(pid)), prog);
    TTaskCollection tasks;
    tasks.Refresh();
    EXPECT_GE(tasks.FindTask(prog), 0);
}

}  // namespace
