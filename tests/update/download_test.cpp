// The download manager: one file after the other into the temporary folder, digest checks,
// refused file names, loader errors, and the installation with its backup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/uDownloadManager.h"
#include "UpdateTestSupport.h"

namespace ka {
namespace {

using test::FakeLoader;
using test::TempDir;

struct Completion {
    int index;
    std::string file;
    bool ok;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        prog = dir / "prog/";
        temp = dir / "tmp/KAOKestrune_Temp/";
        backup = prog + "KAOKestrune_Backup/";
        std::filesystem::create_directories(prog);
        loader.OnErrorReceived = [this](TKestruneCustomHTTP*, int code, const std::string& text) {
            ownerErrors.push_back(std::to_string(code) + " " + text);
        };
        dm.SettleDelayMs = 0;
        dm.ProgramFolder = prog;
        dm.OnTrace = traces.handler();
        dm.OnDownloadCompleted = [this](int i, const std::string& f, bool ok) { completions.push_back({i, f, ok}); };
        dm.OnRefreshView = [this] { ++refreshes; };
        dm.SetHttpLoader(&loader);
    }
    TUpdateItem& add(const std::string& name, const std::string& file, const std::string& digest,
                     std::uint8_t state = usNewer) {
        auto it = std::make_unique<TUpdateItem>();
        it->Name = name;
        it->File = file;
        it->Digest = digest;
        it->State = state;
        it->LoadState = lsPending;
        TUpdateItem& ref = *it;
        list.Add(std::move(it));
        return ref;
    }
    int start() { return dm.StartDownload("http://srv/update/", &list, backup, temp); }

    TempDir dir;
    std::string prog, temp, backup;
    FakeLoader loader;
    TKestruneDownloadManager dm;
    TKestruneUpdateList list;
    test::TraceSink traces;
    std::vector<Completion> completions;
    std::vector<std::string> ownerErrors;
    int refreshes = 0;
};

TEST_F(DownloadTest, DigestChecks) {
    const std::string body = "new program bytes";
    const std::string good = test::md5Hex(body);
    std::string lower = good;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string digest;
        std::uint8_t load;
        bool hashed;  // the received file was hashed
    } cases[] = {
        {good, lsDone, true},
        {lower, lsFailed, true},  // the list must carry upper-case digits
        {"0123456789ABCDEF0123456789ABCDEF", lsFailed, true},
        {"-1", lsDone, false},
        {"", lsDone, false},
    };
    for (const Case& c : cases) {
        list.Clear();
        completions.clear();
        traces.lines.clear();
        dm.ResetDownload();
        TUpdateItem& item = add("KA Login", "ferlane", c.digest);
        EXPECT_EQ(start(), 0);
        ASSERT_EQ(item.LoadState, lsLoading) << c.digest;
        EXPECT_EQ(loader.requests.back().url, "http://srv/update/ferlane");
        EXPECT_EQ(loader.TimeOut(), kDownloadInactivitySeconds);
        EXPECT_EQ(item.TempPath, temp + "ferlane");
        loader.deliverBody(body);
        EXPECT_EQ(item.LoadState, c.load) << c.digest;
        EXPECT_EQ(item.FoundDigest.empty(), !c.hashed) << c.digest;
        EXPECT_EQ(test::readFile(temp + "ferlane"), body);
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].index, 0);
        EXPECT_EQ(completions[0].file, "KA Login");
        EXPECT_EQ(completions[0].ok, c.load == lsDone);
        if (c.load == lsFailed) {
            EXPECT_TRUE(traces.contains("HASH IS CORRUPT. ACCEPTED: \"" + c.digest + "\", FOUND: \"" + good + "\"",
                                        "WARNUNG"))
                << traces.all();
            EXPECT_TRUE(dm.HasFailures());
            EXPECT_TRUE(dm.ErrorOnUpdates());
        } else {
            EXPECT_FALSE(dm.HasFailures());
        }
        EXPECT_TRUE(dm.AllDone());
        EXPECT_FALSE(dm.DownloadNext());  // past the last item: the final completion
        ASSERT_EQ(completions.size(), 2u);
        EXPECT_EQ(completions[1].index, 1);
        EXPECT_EQ(completions[1].file, "");
        EXPECT_TRUE(completions[1].ok);
    }
}

TEST_F(DownloadTest, EmptyOrMissingAnswerFails) {
    TUpdateItem& item = add("KA Login", "ferlane", test::md5Hex("x"));
    start();
    loader.deliverBody("");
    EXPECT_EQ(item.LoadState, lsFailed);
    EXPECT_TRUE(traces.contains("HASH IS CORRUPT", "WARNUNG"));
    EXPECT_TRUE(traces.contains("FAILED TO GET FILE: \"" + temp + "ferlane\" (Stream is empty)", "FEHLER"));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].ok);

    list.Clear();
    completions.clear();
    dm.ResetDownload();
    TUpdateItem& second = add("KA Login", "ferlane", "-1");
    start();
    loader.deliverNoStream();
    EXPECT_EQ(second.LoadState, lsFailed);
    EXPECT_TRUE(traces.contains("(Stream is undefined. Maybe file not found)", "FEHLER"));
}

TEST(UpdateFileName, SafeAndRefusedNames) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"ferlane", true},         {"data/x.bin", true},      {"sub\\file.dll", true},
        {"", false},               {"/etc/passwd", false},    {"\\\\server\\share\\x", false},
        {"../ferlane", false},     {"a/../../b", false},      {"..\\..\\x", false},
        {"..", false},             {"C:\\Windows\\x", false}, {"a/", false},
        {".", false},              {"a\nb", false},           {"sub/./x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeUpdateFile(c.name), c.ok) << c.name;
}

TEST_F(DownloadTest, RefusedNameIsNeverRequestedOrWritten) {
    TUpdateItem& evil = add("KA Login", "../../escaped", "-1");
    TUpdateItem& fine = add("Extra", "extra.bin", "-1");
    start();
    EXPECT_EQ(evil.LoadState, lsFailed);
    EXPECT_TRUE(traces.contains("REFUSED FILE NAME OF THE UPDATE LIST: \"../../escaped\"", "FEHLER")) << traces.all();
    // The run goes on with the next item; the refused one is never fetched.
    ASSERT_EQ(loader.requests.size(), 1u);
    EXPECT_EQ(loader.requests[0].url, "http://srv/update/extra.bin");
    loader.deliverBody("e");
    EXPECT_EQ(fine.LoadState, lsDone);
    EXPECT_TRUE(dm.HasFailures());
    EXPECT_FALSE(test::exists(dir / "escaped"));
}

TEST_F(DownloadTest, TwoItemsOneAfterTheOther) {
    TUpdateItem& a = add("A", "a.bin", test::md5Hex("aaa"));
    add("Current", "c.bin", "-1", usCurrent);  // not newer: skipped
    TUpdateItem& b = add("B", "sub/b.bin", test::md5Hex("bbb"));
    start();
    ASSERT_EQ(loader.requests.size(), 1u);
    EXPECT_FALSE(dm.AllDone());
    loader.deliverBody("aaa");
    EXPECT_EQ(a.LoadState, lsDone);
    EXPECT_FALSE(dm.AllDone());
    // The manager never advances by itself.
    EXPECT_EQ(loader.requests.size(), 1u);
    EXPECT_TRUE(dm.DownloadNext());
    EXPECT_EQ(loader.requests.back().url, "http://srv/update/sub/b.bin");
    loader.deliverBody("bbb");
    EXPECT_EQ(b.LoadState, lsDone);
    EXPECT_EQ(test::readFile(temp + "sub/b.bin"), "bbb");
    EXPECT_TRUE(dm.AllDone());
    EXPECT_FALSE(dm.HasFailures());
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1].index, 2);
}

TEST_F(DownloadTest, StartWhileRunningChangesNothing) {
    add("A", "a.bin", "-1");
    start();
    TKestruneUpdateList other;
    EXPECT_EQ(dm.StartDownload("http://else/", &other, backup, temp), 0);
    EXPECT_EQ(dm.Files, &list);
    EXPECT_EQ(loader.requests.size(), 1u);
}

TEST_F(DownloadTest, StartEmptiesTheTemporaryFolder) {
    test::writeFile(temp + "old/leftover", "x");
    add("A", "a.bin", "-1");
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(test::exists(temp + "old/leftover"));
    EXPECT_EQ(test::modeOf(temp), 0700u);
}

TEST_F(DownloadTest, LoaderErrorEndsTheRun) {
    TUpdateItem& a = add("A", "a.bin", "-1");
    add("B", "b.bin", "-1");
    start();
    loader.deliverError(408, "TIMEOUT");
    EXPECT_EQ(a.LoadState, lsLoaderError);
    EXPECT_EQ(dm.Index(), -1);
    EXPECT_EQ(dm.CurrentItem(), nullptr);
    EXPECT_TRUE(completions.empty());
    ASSERT_EQ(ownerErrors.size(), 1u);  // the owner's handler runs after the manager's
    EXPECT_EQ(ownerErrors[0], "408 TIMEOUT");
    EXPECT_TRUE(dm.HasFailures());
    EXPECT_TRUE(dm.StopDownload());
    EXPECT_EQ(a.LoadState, lsPending);
    EXPECT_GE(loader.aborts, 1);
}

TEST_F(DownloadTest, UnsafeTemporaryFolderIsNeitherEmptiedNorUsed) {
    // Somebody put a link where the temporary folder goes; its target must stay untouched.
    const std::string victim = dir / "victim/";
    test::writeFile(victim + "precious", "keep me");
    std::filesystem::create_directories(dir / "tmp");
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "tmp/KAOKestrune_Temp").c_str()), 0);
    TUpdateItem& a = add("A", "precious", "-1");
    EXPECT_EQ(start(), dmTempNotSafe);
    EXPECT_EQ(test::readFile(victim + "precious"), "keep me");
    EXPECT_EQ(a.LoadState, lsFailed);
    EXPECT_TRUE(loader.requests.empty());
    EXPECT_TRUE(traces.contains("TEMP DIR IS NOT SAFE", "FEHLER"));
}

TEST_F(DownloadTest, ClearFolderRemovesFilesKeepsFoldersNeverFollowsLinks) {
    const std::string f = dir / "clear/";
    test::writeFile(f + "a", "1");
    test::writeFile(f + "sub/b", "2");
    test::writeFile(dir / "outside", "3");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (f + "link").c_str()), 0);
    EXPECT_EQ(dm.ClearFolder(f), 0);
    EXPECT_TRUE(std::filesystem::is_directory(f + "sub"));
    EXPECT_TRUE(std::filesystem::is_empty(f + "sub"));
    EXPECT_FALSE(test::exists(f + "link"));
    EXPECT_EQ(test::readFile(dir / "outside"), "3");
    EXPECT_EQ(dm.ClearFolder(dir / "missing/"), 0);
}

TEST_F(DownloadTest, CheckFileTraces) {
    test::writeFile(dir / "one", "Z");
    test::writeFile(dir / "empty", "");
    EXPECT_TRUE(dm.CheckFile(dir / "one"));
    EXPECT_TRUE(traces.contains("READ 1 BYTE(S): \"Z\""));
    EXPECT_TRUE(dm.CheckFile(dir / "empty"));  // found by the second check
    EXPECT_TRUE(traces.contains("SECONDARY FILE CHECK SUCCEED. FILE FOUND BY \"FileExists\"", "HINWEIS"));
    EXPECT_FALSE(dm.CheckFile(dir / "none"));
    EXPECT_TRUE(traces.contains("CANNOT OPEN FILE FOR READING. CODE: -1"));
    EXPECT_TRUE(traces.contains("SECONDARY CHECK FAILED. FILE DOES STILL NOT EXIST!", "FEHLER"));
}

TEST_F(DownloadTest, InstallWithBackup) {
    test::writeFile(prog + "ferlane", "old program", 0755);
    test::writeFile(prog + "ferlane.ini", "[MAIN]");
    test::writeFile(prog + "_private", "not backed up");
    test::writeFile(backup + "stale", "from before");
    TUpdateItem& item = add("KA Login", "ferlane", test::md5Hex("new program"));
    start();
    test::writeFile(temp + "_skip", "never installed");
    test::writeFile(temp + "stray", "not checked");  // not part of this run
    loader.deliverBody("new program");
    ASSERT_EQ(item.LoadState, lsDone);
    dm.DownloadNext();
    ASSERT_TRUE(dm.AllDone());

    EXPECT_EQ(dm.InstallUpdate(), dmOk);
    EXPECT_EQ(test::readFile(prog + "ferlane"), "new program");
    EXPECT_EQ(test::modeOf(prog + "ferlane"), 0755u);  // still runnable
    EXPECT_EQ(test::readFile(backup + "ferlane"), "old program");
    EXPECT_EQ(test::readFile(backup + "ferlane.ini"), "[MAIN]");
    EXPECT_EQ(test::readFile(prog + "ferlane.ini"), "[MAIN]");  // copied, not moved
    EXPECT_FALSE(test::exists(backup + "_private"));
    EXPECT_FALSE(test::exists(backup + "stale"));
    EXPECT_FALSE(test::exists(prog + "_skip"));
    EXPECT_FALSE(test::exists(prog + "stray"));
    EXPECT_TRUE(test::exists(temp + "stray"));
    EXPECT_FALSE(test::exists(temp + "ferlane"));
}

TEST(FileMoves, CopyKeepsModeAndReplacesAtomically) {
    TempDir d;
    test::writeFile(d / "src", "payload", 0750);
    test::writeFile(d / "dst", "old");
    std::string err;
    ASSERT_TRUE(CopyFileReplace(d / "src", d / "dst", &err)) << err;
    EXPECT_EQ(test::readFile(d / "dst"), "payload");
    EXPECT_EQ(test::modeOf(d / "dst"), 0750u);
    ASSERT_TRUE(MoveFileReplace(d / "src", d / "moved", &err)) << err;
    EXPECT_FALSE(test::exists(d / "src"));
    EXPECT_FALSE(MoveFileReplace(d / "src", d / "again", &err));
    EXPECT_FALSE(err.empty());
    // No sibling files are left behind.
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(d.path())) (void)e, ++n;
    EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace ka
