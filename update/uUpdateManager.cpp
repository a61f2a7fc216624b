#include "update/uUpdateManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

#include "net/uKestruneCustomHttp.h"

namespace ka {

namespace {

bool sameTextIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// A decimal number as a 32-bit integer (an optional sign, digits only); def when it is not one.
std::int32_t strToIntDef(const std::string& s, std::int32_t def) {
    if (s.empty()) return def;
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return def;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return def;
        v = v * 10 + (s[i] - '0');
        if (v > static_cast<std::int64_t>(INT32_MAX) + 1) return def;
    }
    if (neg) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return def;
    return static_cast<std::int32_t>(v);
}

}  // namespace

std::vector<std::string> SplitListLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            continue;
        }
        cur += c;
        ++i;
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// ---- TKestruneUpdateList ------------------------------------------------------------------------

TUpdateItem* TKestruneUpdateList::Item(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

int TKestruneUpdateList::IndexOf(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (sameTextIgnoreCase(items_[static_cast<size_t>(i)]->Name, name)) return i;
    return -1;
}

TUpdateItem* TKestruneUpdateList::Find(const std::string& name) const { return Item(IndexOf(name)); }

void TKestruneUpdateList::SetAllPending() {
    for (auto& item : items_) item->LoadState = lsPending;
}

int TKestruneUpdateList::Add(std::unique_ptr<TUpdateItem> item) {
    if (!item) return -1;
    items_.push_back(std::move(item));
    return Count() - 1;
}

// ---- TKestruneUpdateManager ---------------------------------------------------------------------

TKestruneUpdateManager::~TKestruneUpdateManager() {
    if (loader_) loader_->Abort();
}

void TKestruneUpdateManager::RequestList(const std::string& url, TKestruneUpdateList* list) {
    list_ = list;
    if (!loader_) return;
    std::string text;
    loader_->Get(url, text);
}

bool TKestruneUpdateManager::SplitResponse(const std::string& text, std::string& head, std::string& body) {
    head.clear();
    body.clear();
    const size_t bodyPos = text.find("[BODY]");
    if (bodyPos == std::string::npos) return false;
    // After "[BODY]" and its line break.
    body = bodyPos + 8 < text.size() ? text.substr(bodyPos + 8) : std::string();
    if (text.find("[HEAD]") == std::string::npos) return false;
    // From after "[HEAD]" and its line break (the text is expected to begin with them) up to the
    // line break before "[BODY]". Not interpreted; garbage when "[BODY]" comes first.
    const size_t headStart = 8;
    const size_t headEnd = bodyPos >= 2 ? bodyPos - 2 : 0;
    if (headEnd > headStart) head = text.substr(headStart, headEnd - headStart);
    return true;
}

int TKestruneUpdateManager::MergeList(const std::string& body, TKestruneUpdateList& list) {
    const std::vector<std::string> lines = SplitListLines(body);
    list.SetAllPending();
    int newer = 0;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        std::string withBreaks = line;
        std::replace(withBreaks.begin(), withBreaks.end(), ';', '\n');
        const std::vector<std::string> fields = SplitListLines(withBreaks);
        if (fields.size() < 2) throw EListIndexError("List index out of bounds (1): \"" + line + "\"");
        if (fields[1].empty()) continue;
        TUpdateItem* item = list.Find(fields[0]);
        if (!item) continue;
        if (fields.size() < 6) throw EListIndexError("List index out of bounds (5): \"" + line + "\"");
        item->ServerVersion = fields[1];
        item->File = fields[5];
        if (fields.size() > 7) item->Digest = fields[7];
        if (fields.size() > 6) item->Size = strToIntDef(fields[6], 0);
        item->State = usCurrent;
        if (CompareVersions(item->ServerVersion, item->LocalVersion) > 0) {
            item->State = usNewer;
            ++newer;
        }
    }
    return newer;
}

std::int32_t TKestruneUpdateManager::VersionNumber(const std::string& text) {
    std::uint32_t result = 0;  // wraps like the 32-bit arithmetic it always had
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        result = result * 100u + static_cast<std::uint32_t>(strToIntDef(part, 0));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return static_cast<std::int32_t>(result);
}

std::int32_t TKestruneUpdateManager::CompareVersions(const std::string& a, const std::string& b) {
    // The difference is taken in 64 bits and kept in range, so that two versions far apart never
    // wrap around into the opposite order.
    const std::int64_t d = static_cast<std::int64_t>(VersionNumber(a)) - VersionNumber(b);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX));
}

}  // namespace ka
