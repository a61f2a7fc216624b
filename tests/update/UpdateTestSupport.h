// Test doubles of the update tests: a loader whose answers the test hands in, a private temporary
// folder, small file helpers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/KaStream.h"
#include "net/uKestruneCustomHttp.h"

namespace ka::test {

// A loader that records requests; the test answers them with deliver*().
class FakeLoader : public TKestruneCustomHTTP {
public:
    struct Request {
        std::string method, url;
    };
    std::vector<Request> requests;
    std::unique_ptr<Stream> target;  // the stream of the last GetToStream
    int aborts = 0;
    bool busy = false;
    bool useIE = false;

    void Get(const std::string& Url, std::string& Text) override {
        requests.push_back({"GET", Url});
        Text.clear();
        busy = true;
    }
    void Post(const std::string& Url, const std::string&, std::string&) override {
        requests.push_back({"POST", Url});
        busy = true;
    }
    void GetToStream(const std::string& Url, std::unique_ptr<Stream> aStream) override {
        requests.push_back({"STREAM", Url});
        target = std::move(aStream);
        busy = true;
    }
    bool Abort() override {
        ++aborts;
        busy = false;
        return true;
    }
    bool IsBusy() override { return busy; }

    // The answer of a Get as text.
    void deliverText(const std::string& text) {
        busy = false;
        if (OnTextReceived) OnTextReceived(this, text);
    }
    // The answer of a GetToStream: the body written into the caller's stream.
    void deliverBody(const std::string& body, bool withProgress = true) {
        busy = false;
        if (withProgress && OnProgress) OnProgress(this, static_cast<std::int64_t>(body.size()), static_cast<std::int64_t>(body.size()));
        std::unique_ptr<Stream> s = std::move(target);
        if (!s) s = std::make_unique<MemoryStream>();
        s->writeAll(body.data(), body.size());
        s->seek(0, Stream::Origin::Begin);
        if (OnStreamReceived) OnStreamReceived(this, s.get());
    }
    void deliverNoStream() {
        busy = false;
        target.reset();
        if (OnStreamReceived) OnStreamReceived(this, nullptr);
    }
    void deliverError(int code, const std::string& text) {
        busy = false;
        target.reset();
        if (OnErrorReceived) OnErrorReceived(this, code, text);
    }
};

// A fresh folder below the build's temporary area, removed at the end. Ends with '/'.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ka-update-test-XXXXXX").string();
        char* p = ::mkdtemp(tmpl.data());
        if (!p) throw std::runtime_error("mkdtemp failed");
        path_ = std::string(p) + "/";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Every file below folder (relative names) with its contents, for "left exactly as it was".
inline std::vector<std::pair<std::string, std::string>> snapshot(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        out.emplace_back(std::filesystem::relative(e.path(), folder).string(), readFile(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Upper-case MD5 of a text, by writing it to a file and hashing that.
std::string md5Hex(const std::string& data);

struct TraceLine {
    std::string text, type;
    bool block;
};

// Collects trace lines; contains() looks for a line that contains the text.
struct TraceSink {
    std::vector<TraceLine> lines;
    TNotifyTrace handler() {
        return [this](const std::string& t, const std::string& ty, bool b) { lines.push_back({t, ty, b}); };
    }
    bool contains(const std::string& text, const std::string& type = "*") const {
        for (auto& l : lines)
            if (l.text.find(text) != std::string::npos && (type == "*" || l.type == type)) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (auto& l : lines) s += "[" + l.type + "] " + l.text + "\n";
        return s;
    }
};

}  // namespace ka::test
