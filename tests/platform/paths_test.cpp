#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/Paths.h"

TEST(Paths, TempFolderFollowsTmpdirAndEndsWithSlash) {
    char tmpl[] = "/tmp/ka-paths-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", tmpl, 1);
    EXPECT_EQ(ka::platform::tempFolder(), std::string(tmpl) + "/");
    setenv("TMPDIR", "/no/such/folder", 1);
    EXPECT_EQ(ka::platform::tempFolder(), "/tmp/");
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    rmdir(tmpl);
}

TEST(Paths, AtomicWriteReplacesWholeFileOrNothing) {
    char tmpl[] = "/tmp/ka-paths-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string f = std::string(tmpl) + "/a.txt", got;
    ASSERT_TRUE(ka::platform::writeFileAtomic(f, "first"));
    ASSERT_TRUE(ka::platform::writeFileAtomic(f, "second"));
    ASSERT_TRUE(ka::platform::readFile(f, got));
    EXPECT_EQ(got, "second");
    EXPECT_FALSE(ka::platform::writeFileAtomic(std::string(tmpl) + "/missing/dir/a.txt", "x"));
    unlink(f.c_str());
    rmdir(tmpl);
}
