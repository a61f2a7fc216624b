// The server's update list: splitting, merging into the local list, version numbers.
#include <gtest/gtest.h>

#include "update/uUpdateManager.h"
#include "UpdateTestSupport.h"

namespace ka {
namespace {

using M = TKestruneUpdateManager;

TEST(VersionNumber, Table) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"2.1.0.5", 2 * 1000000 + 1 * 10000 + 0 * 100 + 5},
        {"2.1.10", 2 * 10000 + 1 * 100 + 10},
        {"2.1", 201},
        {"", 0},
        {"7", 7},
        {"2.x.3", 2 * 10000 + 0 + 3},       // a part that is not a number counts as 0
        {"1.150", 100 + 150},                // parts of 100 or more spill into the next position
        {" 3.1", 0 * 100 + 1},               // a blank makes the part no number
        {"3.2.0.1", 3020001},
    };
    for (const Case& c : cases) EXPECT_EQ(M::VersionNumber(c.text), c.value) << c.text;
}

TEST(VersionNumber, WrapsLike32BitArithmetic) {
    // 5 parts of 99: 99 * (100^4 + ... + 1) exceeds 32 bits and wraps.
    const std::uint32_t expect = 99u * 100000000u + 99u * 1000000u + 99u * 10000u + 99u * 100u + 99u;
    EXPECT_EQ(M::VersionNumber("99.99.99.99.99"), static_cast<std::int32_t>(expect));
}

TEST(CompareVersions, Table) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"2.1.0.5", "2.1.0.4", 1},
        {"2.1.0.4", "2.1.0.4", 0},
        {"2.1", "2.1.0.4", -1},  // fewer parts count less
        {"3.0.0.0", "2.99.99.99", 1},
        {"21.0.0.0", "1.0.0.0", 1},  // far apart, no wrap into the other order
    };
    for (const Case& c : cases) {
        const int r = M::CompareVersions(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(SplitResponse, Table) {
    struct Case {
        std::string text;
        bool ok;
        std::string head, body;
    } cases[] = {
        {"[HEAD]\r\nSERVICE=test\r\n[BODY]\r\nKA Login;3.2.0.1\r\n", true, "SERVICE=test", "KA Login;3.2.0.1\r\n"},
        {"[HEAD]\r\n[BODY]\r\n", true, "", ""},
        {"[HEAD]\r\nx\r\n", false, "", ""},                // no body marker
        {"[BODY]\r\nKA Login;1\r\n", false, "", "KA Login;1\r\n"},  // no head marker
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string head, body;
        EXPECT_EQ(M::SplitResponse(c.text, head, body), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(head, c.head) << c.text;
            EXPECT_EQ(body, c.body) << c.text;
        }
    }
}

TEST(SplitResponse, BodyBeforeHeadIsAccepted) {
    std::string head, body;
    ASSERT_TRUE(M::SplitResponse("[BODY]\r\nKA Login;2;;;;f\r\n[HEAD]\r\n", head, body));
    EXPECT_EQ(body.substr(0, 16), "KA Login;2;;;;f\r");
}

class MergeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto item = std::make_unique<TUpdateItem>();
        item->Name = "KA Login";
        item->LocalVersion = "2.1.0.4";
        list.Add(std::move(item));
    }
    TUpdateItem& item() { return *list.Item(0); }
    TKestruneUpdateList list;
};

TEST_F(MergeListTest, Records) {
    struct Case {
        std::string body;
        int newer;
        std::uint8_t state;
        std::string server, file, digest;
        std::int32_t size;
    } cases[] = {
        {"KA Login;2.1.0.5;a;b;c;ferlane;1234;0123456789ABCDEF0123456789ABCDEF\r\n", 1, usNewer, "2.1.0.5", "ferlane",
         "0123456789ABCDEF0123456789ABCDEF", 1234},
        {"ka login;2.1.0.5;;;;ferlane;1;-1", 1, usNewer, "2.1.0.5", "ferlane", "-1", 1},  // name ignores case
        {"KA Login;2.1.0.4;;;;ferlane;10;D", 0, usCurrent, "2.1.0.4", "ferlane", "D", 10},
        {"KA Login;2.1;;;;ferlane", 0, usCurrent, "2.1", "ferlane", "", 0},  // 2.1 is older than 2.1.0.4
        {"KA Login;2.1.0.9;;;;f;big;X", 1, usNewer, "2.1.0.9", "f", "X", 0},           // a size that is no number: 0
        {"Other;9.9;;;;o\r\n\r\nKA Login;3.0.0.0;;;;f", 1, usNewer, "3.0.0.0", "f", "", 0},  // other names, empty lines
        {"KA Login;;;;;f", 0, usNotListed, "", "", "", 0},  // empty version: skipped
    };
    for (const Case& c : cases) {
        list.Clear();
        SetUp();
        EXPECT_EQ(M::MergeList(c.body, list), c.newer) << c.body;
        EXPECT_EQ(item().State, c.state) << c.body;
        EXPECT_EQ(item().LoadState, lsPending) << c.body;
        EXPECT_EQ(item().ServerVersion, c.server) << c.body;
        EXPECT_EQ(item().File, c.file) << c.body;
        EXPECT_EQ(item().Digest, c.digest) << c.body;
        EXPECT_EQ(item().Size, c.size) << c.body;
    }
}

TEST_F(MergeListTest, ShortRecordsFail) {
    // A matching record without the file field, and any record with a single field, fail.
    EXPECT_THROW(M::MergeList("KA Login;2.2", list), EListIndexError);
    EXPECT_THROW(M::MergeList("KA Login;2.2;;;;", list), EListIndexError);  // a trailing empty field is no field
    EXPECT_THROW(M::MergeList("lonely", list), EListIndexError);
    // The same short record for an unknown name is skipped.
    EXPECT_EQ(M::MergeList("Unknown;2.2", list), 0);
}

TEST_F(MergeListTest, TwoNewerItems) {
    auto second = std::make_unique<TUpdateItem>();
    second->Name = "Extra";
    second->LocalVersion = "1.0";
    list.Add(std::move(second));
    EXPECT_EQ(M::MergeList("KA Login;3.0.0.0;;;;a\r\nEXTRA;1.1;;;;b\r\n", list), 2);
    EXPECT_EQ(list.Find("extra")->File, "b");
    EXPECT_EQ(list.IndexOf("KA LOGIN"), 0);
    EXPECT_EQ(list.Find("none"), nullptr);
}

TEST(UpdateManager, RequestListAndAbortOnDestruction) {
    test::FakeLoader loader;
    TKestruneUpdateList list;
    {
        M manager(&loader);
        manager.RequestList("http://h/update/index.cfm", &list);
        ASSERT_EQ(loader.requests.size(), 1u);
        EXPECT_EQ(loader.requests[0].url, "http://h/update/index.cfm");
        EXPECT_EQ(manager.List(), &list);
    }
    EXPECT_EQ(loader.aborts, 1);
}

}  // namespace
}  // namespace ka
