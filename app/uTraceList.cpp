#include "app/uTraceList.h"

#include "platform/Paths.h"

namespace ka {

namespace {
TTraceList g_traceList;
TraceClockFn g_clock;

std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

bool isWhite(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

TTraceList* TraceList = &g_traceList;

void TTraceList::Add(const std::string& s) {
    if (LogHeader) HeaderText += "\r\n" + s;
    lines_.push_back(s);
}

void TTraceList::Delete(std::size_t index) {
    if (index < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string TTraceList::Text() const {
    std::string out;
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.size() + 2;
    out.reserve(n);
    for (const auto& l : lines_) {
        out += l;
        out += "\r\n";
    }
    return out;
}

bool TTraceList::SaveToFile(const std::string& path) const {
    if (path.empty()) return false;
    return platform::writeFileAtomic(path, Text());
}

bool TTraceList::LoadFromFile(const std::string& path) {
    std::string data;
    if (!platform::readFile(path, data)) return false;
    lines_ = splitLines(data);
    return true;
}

std::string PadRight(const std::string& s, std::size_t width) {
    if (s.size() >= width) return s;
    return s + std::string(width - s.size(), ' ');
}

std::string IndentBlock(const std::string& s, std::size_t indent, bool bSkipFirst) {
    std::vector<std::string> lines = splitLines(s);
    const std::string pad(indent, ' ');
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        if (!lines[i].empty() && !(i == 0 && bSkipFirst)) out += pad;
        out += lines[i];
    }
    while (!out.empty() && isWhite(out.back())) out.pop_back();
    return out;
}

void SetTraceClock(TraceClockFn fn) { g_clock = std::move(fn); }

std::tm TraceNow() {
    if (g_clock) return g_clock();
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string Trace(const std::string& sText, const std::string& sMsgType, bool bPadBlock) {
    TTraceList* list = TraceList;
    if (!list) return {};
    std::string line;
    try {
        while (list->Count() > TTraceList::kMaxEntries) list->Delete(0);
        std::tm tm = TraceNow();
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
        const std::string prefix = std::string(stamp) + " | " + PadRight(sMsgType, 7) + " | ";
        line = bPadBlock ? IndentBlock(prefix + sText, prefix.size(), true) : prefix + sText;
        list->Add(line);
        if (list->OnLog) list->OnLog(list, sText, sMsgType, bPadBlock);
    } catch (...) {
        // Logging never takes the program down.
    }
    try {
        list->SaveToFile(list->FileName);
    } catch (...) {
    }
    return line;
}

std::string TraceLineEquals() { return std::string(70, '='); }
std::string TraceLineDashes() { return std::string(70, '-'); }
std::string TraceLineStars() { return std::string(44, '*'); }

}  // namespace ka
