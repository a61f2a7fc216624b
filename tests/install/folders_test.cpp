// Folder classes, drive classes and the bounded wait for a folder.
#include "app/uInstallFolders.h"

#include "InstallTestSupport.h"
#include "platform/PollEventLoop.h"
#include "sysinfo/uSystemFunctions.h"

#include <gtest/gtest.h>

namespace ka {
namespace {

TEST(ClassifyFolder, Table) {
    const std::string temp = "/var/tmp/ka-t/", desk = "/home/u/Desktop/", progs = "/opt/";
    struct Case {
        std::string path;
        int cls;
    } cases[] = {
        {"/var/tmp/ka-t", fcTemp},
        {"/var/tmp/ka-t/sub/dir/", fcTemp},
        {"/var/tmp/ka-t/../ka-t/x", fcTemp},
        {"/var/tmp/ka-tx", fcOther},  // a sibling with a longer name is not inside
        {"/home/u/Desktop", fcDesktop},
        {"/home/u/Desktop/", fcDesktop},
        {"/home/u/Desktop/sub", fcOther},  // only the desktop itself
        {"/opt/ka", fcPrograms},
        {"/opt/ka/bin/", fcPrograms},
        {"/optional", fcOther},
        {"/home/u/apps", fcOther},
        {"", fcError},
        {"relative/path", fcError},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyFolderIn(c.path, temp, desk, progs), c.cls) << c.path;
    // A folder this system does not have ("/") matches nothing rather than everything.
    EXPECT_EQ(ClassifyFolderIn("/home/u/apps", "/", "/", "/"), fcOther);
}

TEST(ClassifyFolder, ResolvesALinkedTemporaryFolder) {
    char tmpl[] = "/tmp/ka-classify-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    std::filesystem::create_directories(base + "/real/sub");
    std::filesystem::create_directory_symlink(base + "/real", base + "/link");
    EXPECT_EQ(ClassifyFolderIn(base + "/link/sub", base + "/real", "/nowhere/Desktop", "/opt"), fcTemp);
    EXPECT_EQ(ClassifyFolderIn(base + "/real/sub", base + "/link/", "/nowhere/Desktop", "/opt"), fcTemp);
    std::filesystem::remove_all(base);
}

TEST(DriveClass, TypesAndPaths) {
    struct Case {
        std::uint8_t type;
        int cls;
    } cases[] = {
        {kDriveFixed, dcLocal},       {kDriveRemote, dcNetwork}, {kDriveRemovable, dcDynamic},
        {kDriveCdRom, dcDynamic},     {kDriveRamDisk, dcDynamic}, {kDriveUnknown, dcOther},
        {kDriveNoRootDir, dcOther},
    };
    for (const Case& c : cases) EXPECT_EQ(DriveClassOfType(c.type), c.cls) << int(c.type);

    EXPECT_EQ(DriveClass(""), dcError);
    EXPECT_EQ(DriveClass("relative"), dcError);
    // A folder that does not exist yet is judged by the volume of its nearest parent.
    const std::string tmp = GetTempDir();
    EXPECT_EQ(DriveClass(tmp + "ka-not-there/a/b/"), DriveClass(tmp));
    EXPECT_NE(DriveClass("/"), dcError);

    EXPECT_EQ(FolderClassName(fcDesktop), "Desktop");
    EXPECT_EQ(DriveClassName(dcDynamic), "Dynamic");
    EXPECT_EQ(FolderClassName(9), "Error");
}

// The "Please wait" window driven by a hand-made clock: every wait moves the clock.
class FakeSearchDir : public TFormSearchDirView {
public:
    explicit FakeSearchDir(PollEventLoop& loop) : loop_(loop) {}
    std::int64_t NowMs() override { return loop_.nowMs(); }
    void Prepare(const std::string& c, const std::string& p) override {
        caption = c;
        path = p;
    }
    void ShowWindow() override { shown = true; }
    void SetCaption(const std::string& c) override { caption = c; }
    bool WaitMs(int ms) override {
        waits.push_back(ms);
        if (cancelAfterWaits > 0 && static_cast<int>(waits.size()) >= cancelAfterWaits) return false;
        loop_.advance(Millis(ms));
        return true;
    }
    void CloseWindow() override { closed = true; }

    std::string caption, path;
    bool shown = false, closed = false;
    int cancelAfterWaits = 0;
    std::vector<int> waits;

private:
    PollEventLoop& loop_;
};

TEST(WaitForFolder, OutcomesOnAHandDrivenClock) {
    struct Case {
        const char* name;
        int appearsAfterMs;  // -1: never
        int cancelAfterWaits;
        bool ok;
        bool shown;
        size_t waits;
    } cases[] = {
        {"there at once", 0, 0, true, false, 0},
        {"network drive wakes after 3 s", 3000, 0, true, true, 3},
        {"never there: gives up after 10 s", -1, 0, false, true, 10},
        {"cancelled on the second wait", -1, 2, false, true, 2},
        {"appears just before the limit", 9500, 0, true, true, 10},
    };
    for (const Case& c : cases) {
        PollEventLoop loop(PollEventLoop::ClockMode::Manual);
        FakeSearchDir view(loop);
        view.cancelAfterWaits = c.cancelAfterWaits;
        bool there = c.appearsAfterMs == 0;
        std::unique_ptr<Timer> timer;
        if (c.appearsAfterMs > 0) {
            timer = std::make_unique<Timer>(loop, Millis(c.appearsAfterMs));
            timer->OnTimer = [&] { there = true; };
            timer->setEnabled(true);
        }
        const std::int64_t start = loop.nowMs();
        bool ok = WaitForFolder("/net/share/ka", view, [&](const std::string& p) {
            EXPECT_EQ(p, "/net/share/ka");
            return there;
        });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(view.shown, c.shown) << c.name;
        EXPECT_EQ(view.waits.size(), c.waits) << c.name;
        EXPECT_TRUE(view.closed) << c.name;
        EXPECT_EQ(view.path, "/net/share/ka");
        EXPECT_EQ(view.caption, std::string("Please wait") + std::string(view.waits.size(), '.')) << c.name;
        EXPECT_LE(loop.nowMs() - start, kSearchDirLimitMs) << c.name;
    }
}

TEST(WaitForFolder, RealFolderCheck) {
    PollEventLoop loop(PollEventLoop::ClockMode::Manual);
    FakeSearchDir view(loop);
    EXPECT_TRUE(WaitForFolder("/", view));
    EXPECT_FALSE(view.shown);
    FakeSearchDir view2(loop);
    EXPECT_FALSE(WaitForFolder("/ka-surely-not-there/x", view2));
    EXPECT_EQ(view2.waits.size(), 10u);
}

}  // namespace
}  // namespace ka
