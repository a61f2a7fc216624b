#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/uProgramEntry.h"
#include "platform/PollEventLoop.h"
#include "platform/SingleInstance.h"

using namespace std::chrono_literals;
using namespace ka::platform;

namespace {
// Points the private run-time folder at a fresh temporary folder.
class RuntimeDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = getenv("XDG_RUNTIME_DIR");
        saved_ = old ? old : "";
        hadOld_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ka::RegisterMessages();
    }
    void TearDown() override {
        if (hadOld_)
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_, saved_;
    bool hadOld_ = false;
};
}  // namespace

TEST_F(RuntimeDir, RegisteredMessagesKeepTheirIdentifiers) {
    unsigned a = RegisterWindowMessage(ka::kMsgUninstall);
    EXPECT_EQ(a, ka::WM_UNINSTALL);
    EXPECT_EQ(RegisteredMessageName(ka::WM_START_ONLINE_APPLICATION), ka::kMsgStartOnlineApplication);
    EXPECT_NE(ka::WM_SHOW_EXISTENT_WINDOW, ka::WM_UNINSTALL);
    EXPECT_EQ(RegisteredMessageName(1), "");
}

TEST_F(RuntimeDir, MutexIsHeldByOneOwnerAndFreedWithIt) {
    auto first = std::make_unique<NamedMutex>("KA Login");
    EXPECT_TRUE(first->Created());
    {
        NamedMutex second("KA Login");
        EXPECT_FALSE(second.Created());
        EXPECT_TRUE(second.AlreadyExisted());
    }
    first.reset();
    NamedMutex third("KA Login");
    EXPECT_TRUE(third.Created());
}

TEST_F(RuntimeDir, WishArrivesOnTheLoopThreadAndTheSenderWaitsForIt) {
    ka::PollEventLoop loop;
    std::vector<unsigned> got;
    std::thread::id handledOn;
    WindowInbox inbox(loop, ka::kMainWindowClass, [&](unsigned msg) {
        got.push_back(msg);
        handledOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(inbox.Listening());
    std::atomic<int> result{-1};
    std::thread sender([&] { result = static_cast<int>(SendToWindow(ka::kMainWindowClass, ka::kMsgUninstall, 5000)); });
    ASSERT_TRUE(loop.runUntil([&] { return result.load() != -1; }, 10000ms));
    sender.join();
    EXPECT_EQ(result.load(), static_cast<int>(SendResult::Delivered));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], ka::WM_UNINSTALL);
    EXPECT_EQ(handledOn, std::this_thread::get_id());

    // A name that is not a registered message is refused and never reaches the window.
    std::thread bad([&] { result = static_cast<int>(SendToWindow(ka::kMainWindowClass, "RM -RF", 5000)); });
    result = -1;
    ASSERT_TRUE(loop.runUntil([&] { return result.load() != -1; }, 10000ms));
    bad.join();
    EXPECT_EQ(result.load(), static_cast<int>(SendResult::Failed));
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(RuntimeDir, SocketLeftByACrashedCopyIsNoWindowAndIsReplaced) {
    // A bound socket whose owner is gone: connecting to it is refused.
    std::string path = WindowInboxPath(ka::kMainWindowClass);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_EQ(SendToWindow(ka::kMainWindowClass, ka::kMsgShowExistentWindow, 2000), SendResult::NoWindow);

    ka::PollEventLoop loop;
    int count = 0;
    WindowInbox inbox(loop, ka::kMainWindowClass, [&](unsigned) { ++count; });
    EXPECT_TRUE(inbox.Listening());
}
