// The restart with real processes: the embedded `starter` is written next to the program and
// started with RESTART; it starts the freshly installed program (a small script standing in for
// ferlane), which is seen running with "--noupdate".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/PollEventLoop.h"
#include "update/uStarterExtract.h"
#include "update/uUpdaterFlow.h"
#include "UpdateTestSupport.h"

namespace ka {
namespace {

// Waits (bounded) until the file exists and is not empty.
std::string waitForFile(const std::string& path, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        std::string s = test::readFile(path);
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return test::readFile(path);
}

TEST(EmbeddedStarter, IsTheBuiltHelperByteForByte) {
    auto bytes = StarterResource();
    ASSERT_TRUE(bytes.has_value());
    const std::string built = test::readFile(KA_STARTER_EXE);
    ASSERT_FALSE(built.empty());
    EXPECT_TRUE(*bytes == built);

    test::TempDir dir;
    std::string err;
    test::writeFile(dir / "starter", "an old helper", 0600);
    ASSERT_TRUE(WriteExecutableFile(dir / "starter", *bytes, &err)) << err;
    EXPECT_EQ(test::readFile(dir / "starter"), built);
    EXPECT_EQ(test::modeOf(dir / "starter"), 0755u);
    // It runs.
    FILE* p = ::popen((dir / "starter START").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    std::string out;
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    EXPECT_NE(out.find("No File specified."), std::string::npos) << out;
}

TEST(RestartThroughStarter, StartsTheNewProgramWithNoupdate) {
    test::TempDir dir;
    const std::string prog = dir / "my prog/";  // a folder with a blank
    const std::string marker = prog + "started.txt";
    test::writeFile(prog + "ferlane", "#!/bin/sh\necho old > \"$(dirname \"$0\")/started.txt\"\n", 0755);
    const std::string newProgram = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n";

    PollEventLoop loop(PollEventLoop::ClockMode::Manual);
    TUpdaterEnv env;
    env.Loop = &loop;
    std::vector<test::FakeLoader*> loaders;
    env.CreateLoader = [&loaders](bool) {
        auto l = std::make_unique<test::FakeLoader>();
        loaders.push_back(l.get());
        return l;
    };
    env.BaseUrl = [] { return std::string("http://127.0.0.1:1/"); };
    env.ProgramFolder = prog;
    env.ProgramPath = prog + "ferlane";
    env.CommandLine = {prog + "ferlane", "--storage=" + prog + "data"};
    env.SystemTempFolder = dir / "tmp/";
    TUpdaterFlow flow(std::move(env), "3.2.0.0");
    test::TraceSink traces;
    flow.OnTrace = traces.handler();
    int quits = 0;
    flow.OnRequestQuit = [&quits] { ++quits; };
    flow.ForceUpdates = true;

    flow.StartUpdate(true);
    auto* list = static_cast<test::FakeLoader*>(flow.ListLoader());
    list->deliverText("[HEAD]\r\n\r\n[BODY]\r\nKA Login;3.2.0.1;;;;ferlane;0;" + test::md5Hex(newProgram) + "\r\n");
    static_cast<test::FakeLoader*>(flow.DownloadLoader())->deliverBody(newProgram);

    EXPECT_EQ(quits, 1) << traces.all();
    EXPECT_EQ(test::readFile(prog + "KAOKestrune_Backup/ferlane").substr(0, 9), "#!/bin/sh");
    EXPECT_EQ(test::readFile(prog + "starter"), test::readFile(KA_STARTER_EXE));
    EXPECT_EQ(waitForFile(marker), "--storage=" + prog + "data\n--noupdate\n") << traces.all();
}

}  // namespace
}  // namespace ka
