#include "net/KaHTTPUrl.h"

#include "net/KaHTTPTools.h"

namespace ka {
namespace {

std::string collapseSlashes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

bool containsNoCase(std::string_view text, std::string_view sub) {
    return FindText(sub, text.data(), text.size()) >= 0;
}

}  // namespace

TURLRec ParseUrl(std::string_view text) {
    TURLRec u;
    std::string rest(text);

    if (auto p = rest.find("://"); p != std::string::npos) {
        u.Protocol = rest.substr(0, p);
        rest.erase(0, p + 3);
    }
    if (auto p = rest.rfind('#'); p != std::string::npos && p + 1 < rest.size()) {
        u.Fragment = rest.substr(p + 1);
        rest.resize(p);
    }
    if (auto p = rest.find('?'); p != std::string::npos) {
        u.Query = rest.substr(p + 1);
        rest.resize(p);
    }

    // Host part: the text before the first "/", unless the text is plainly a relative path.
    std::string hostPart;
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        hostPart = rest;
        rest.clear();
    } else {
        std::string before = rest.substr(0, slash);
        std::size_t dot = rest.find('.');
        bool relative = dot != std::string::npos && dot >= slash && !containsNoCase(before, "localhost") &&
                        before.find(':') == std::string::npos && u.Protocol.empty();
        if (!relative) {
            hostPart = before;
            rest.erase(0, slash);
        }
    }

    if (auto at = hostPart.find('@'); at != std::string::npos) {
        std::string info = hostPart.substr(0, at);
        if (auto c = info.find(':'); c != std::string::npos) {
            u.User = info.substr(0, c);
            u.Password = info.substr(c + 1);
        } else {
            u.User = info;
        }
        hostPart.erase(0, at + 1);
    }
    if (auto c = hostPart.find(':'); c != std::string::npos) {
        u.Host = hostPart.substr(0, c);
        u.Port = hostPart.substr(c + 1);
    } else {
        u.Host = hostPart;
    }

    std::size_t last = rest.rfind('/');
    if (last == std::string::npos) {
        u.Document = rest;
        return u;
    }
    u.Document = rest.substr(last + 1);
    std::string dir = rest.substr(0, last + 1);
    std::size_t lead = 0;
    while (dir.size() - lead > 1 && dir[lead] == '/') ++lead;
    dir.erase(0, lead);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    u.Path = collapseSlashes(dir) + "/";
    return u;
}

std::string BuildUrl(const TURLRec& u) {
    std::string s;
    if (!u.Host.empty()) {
        if (!u.User.empty()) {
            s += u.User;
            if (!u.Password.empty()) s += ":" + u.Password;
            s += "@";
        }
        s += u.Host;
        if (!u.Port.empty()) s += ":" + u.Port;
    }
    s += "/";
    s += u.Path;
    s += "/";
    s += u.Document;
    if (!u.Query.empty()) s += "?" + u.Query;
    if (!u.Fragment.empty()) s += "#" + u.Fragment;
    s = collapseSlashes(s);
    if (!u.Protocol.empty()) {
        if (s.empty() || s[0] != '/') s.insert(0, "/");
        s.insert(0, u.Protocol + ":/");
    }
    return s;
}

std::string BuildLink(std::string_view baseUrl, std::string_view link) {
    TURLRec b = ParseUrl(baseUrl);
    TURLRec l = ParseUrl(link);
    auto take = [](std::string& field, const std::string& from) {
        if (field.empty()) field = from;
    };
    take(l.Protocol, b.Protocol);
    take(l.Password, b.Password);
    take(l.Port, b.Port);
    take(l.Host, b.Host);
    take(l.Path, b.Path);
    take(l.Fragment, b.Fragment);
    take(l.Document, b.Document);
    take(l.Query, b.Query);
    take(l.User, b.User);
    return BuildUrl(l);
}

}  // namespace ka
