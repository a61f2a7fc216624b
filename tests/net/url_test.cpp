#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "net/KaHTTPBody.h"
#include "net/KaHTTPUrl.h"

using namespace ka;

namespace {
TURLRec U(std::string proto, std::string user, std::string pass, std::string host, std::string port,
          std::string path, std::string doc, std::string query, std::string frag) {
    TURLRec u;
    u.Protocol = proto;
    u.User = user;
    u.Password = pass;
    u.Host = host;
    u.Port = port;
    u.Path = path;
    u.Document = doc;
    u.Query = query;
    u.Fragment = frag;
    return u;
}
}  // namespace

TEST(ParseUrl, SplitsIntoTheNineFields) {
    struct Case {
        const char* text;
        TURLRec want;
    } cases[] = {
        {"http://user:pw@www.example.com:8080/a/b/page.cfm?x=1&y=2#top",
         U("http", "user", "pw", "www.example.com", "8080", "a/b/", "page.cfm", "x=1&y=2", "top")},
        {"http://www.example.com/", U("http", "", "", "www.example.com", "", "/", "", "", "")},
        {"http://www.example.com", U("http", "", "", "www.example.com", "", "", "", "", "")},
        {"www.example.com/login/auth.cfm", U("", "", "", "www.example.com", "", "login/", "auth.cfm", "", "")},
        {"localhost/x/y", U("", "", "", "localhost", "", "x/", "y", "", "")},
        {"/update/index.cfm", U("", "", "", "", "", "update/", "index.cfm", "", "")},
        {"dir/page", U("", "", "", "dir", "", "/", "page", "", "")},  // read as a host named like the directory
        {"page.html", U("", "", "", "page.html", "", "", "", "", "")},
        {"host:81//a///b//c?q", U("", "", "", "host", "81", "a/b/", "c", "q", "")},
        {"http://h/p#", U("http", "", "", "h", "", "/", "p#", "", "")},  // "#" at the end is no fragment
        {"http://me@h/", U("http", "me", "", "h", "", "/", "", "", "")},
        {"", U("", "", "", "", "", "", "", "", "")},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseUrl(c.text), c.want) << c.text;
}

TEST(BuildUrl, WritesBackWhatParseUrlRead) {
    for (const char* text : {"http://user:pw@www.example.com:8080/a/b/page.cfm?x=1&y=2#top", "http://www.example.com/",
                             "https://h/doc", "http://h:81/a/?q=1"})
        EXPECT_EQ(BuildUrl(ParseUrl(text)), text);
}

TEST(BuildUrl, TargetWithoutProtocolAndHost) {
    TURLRec u = ParseUrl("http://www.example.com/");
    u.Protocol = u.Host = u.Port = u.User = u.Password = "";
    EXPECT_EQ(BuildUrl(u), "/");
    u = ParseUrl("http://www.example.com/login/auth.cfm?a=1");
    u.Protocol = u.Host = "";
    EXPECT_EQ(BuildUrl(u), "/login/auth.cfm?a=1");
}

TEST(BuildUrl, CollapsesSlashRunsEvenInTheQuery) {
    EXPECT_EQ(BuildUrl(ParseUrl("http://h/p?u=http://x")), "http://h/p?u=http:/x");
}

TEST(BuildLink, TakesMissingPartsFromTheBase) {
    const char* base = "http://www.example.com:8080/update/index.cfm?v=1";
    EXPECT_EQ(BuildLink(base, "/update/list.cfm"), "http://www.example.com:8080/update/list.cfm?v=1");
    EXPECT_EQ(BuildLink(base, "/update/list.cfm?v=2"), "http://www.example.com:8080/update/list.cfm?v=2");
    EXPECT_EQ(BuildLink(base, "http://other.org/"), "http://other.org:8080/index.cfm?v=1");
    EXPECT_EQ(BuildLink(base, "?v=3"), "http://www.example.com:8080/update/index.cfm?v=3");
    EXPECT_EQ(BuildLink("http://h/a/b/page.htm", "/a/b/other.htm"), "http://h/a/b/other.htm");
}

TEST(ContentType, ByExtension) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {{"report.PDF", "text/plain"}, {"photo.jpeg", "image/jpeg"}, {"a.JPG", "image/jpeg"},
                 {"setup.exe", "application/octet-stream"}, {"x.tar", "application/x-tar"},
                 {"page.cfm", "text/html"}, {"noext", "text/plain"}, {"dir.d/file", "text/plain"},
                 {"img. png ", "image/png"}, {"a.ai", "application/postscript"}, {"x.ppm", "image/x-portable-bitmap"},
                 {"weird.#", "text/plain"}};
    for (const auto& c : cases) EXPECT_EQ(GetContentType(c.name), c.type) << c.name;
}

TEST(RequestBody, FormText) {
    THTTPNutzHeader nutz;
    std::unique_ptr<Stream> out = std::make_unique<MemoryStream>("old");
    SetHTMLText(nutz, out, "P=a%3D1&");
    ASSERT_TRUE(out);
    EXPECT_EQ(StreamToString(*out), "P=a%3D1&");
    EXPECT_EQ(nutz.Content_Length, 8);
    EXPECT_TRUE(nutz.HasBody);
    EXPECT_EQ(nutz.Content_Type, "text/plain");
    EXPECT_NE(nutz.Last_Modified, 0);
    SetHTMLText(nutz, out, "");
    EXPECT_FALSE(nutz.HasBody);
    EXPECT_EQ(nutz.Content_Length, 0);
}

TEST(RequestBody, FileAndMissingFile) {
    char path[] = "/tmp/ka_body_XXXXXX.gif";
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "GIF89a", 6), 6);
    close(fd);

    THTTPNutzHeader nutz;
    std::unique_ptr<Stream> out;
    std::vector<std::string> traces;
    TraceFn trace = [&](const std::string& t, int) { traces.push_back(t); };
    ASSERT_TRUE(SetContentFile(nutz, out, path, trace));
    EXPECT_EQ(StreamToString(*out), "GIF89a");
    EXPECT_EQ(nutz.Content_Length, 6);
    EXPECT_TRUE(nutz.HasBody);
    EXPECT_EQ(nutz.Content_Type, "image/gif");
    EXPECT_NE(nutz.Last_Modified, 0);
    unlink(path);

    EXPECT_FALSE(SetContentFile(nutz, out, path, trace));
    EXPECT_FALSE(out);
    EXPECT_FALSE(nutz.HasBody);
    EXPECT_EQ(nutz.Content_Length, 0);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], std::string("TTCHTTPServUser.SetContentFile: File not found(") + path + ")!");
}

TEST(RequestBody, MultipartBoundary) {
    // 12 stamp digits plus 1..3 millisecond digits: 8..10 dashes, always 23 characters.
    for (int ms : {0, 7, 45, 999}) {
        std::string b = MultipartBoundary(EncodeDateTime(2003, 4, 5, 6, 7, 8, ms));
        EXPECT_EQ(b.size(), 23u);
        EXPECT_EQ(b.substr(b.find_first_not_of('-')), "040503060708" + std::to_string(ms));
        EXPECT_GE(b.find_first_not_of('-'), 8u);
    }
    THTTPNutzHeader nutz;
    std::unique_ptr<Stream> out;
    std::string boundary = SetMultipartBody(nutz, out);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 0);
    EXPECT_EQ(nutz.Content_Type, "multipart/form-data; boundary=" + boundary);
}
