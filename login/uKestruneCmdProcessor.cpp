#include "login/uKestruneCmdProcessor.h"

namespace ka {

namespace {

// Blanks and every control character separate tokens.
bool isSeparator(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Blanks and control characters at both ends removed.
std::string trimSeparators(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::vector<std::string> SplitTokens(std::string_view line) {
    std::vector<std::string> tokens;
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && isSeparator(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= n) break;
        std::string token;
        if (line[i] == '"') {
            // Quoted: up to the closing quote; "" inside is one quote; an unclosed quote runs
            // to the end of the line.
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        token += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                token += line[i++];
            }
        } else {
            while (i < n && !isSeparator(static_cast<unsigned char>(line[i]))) token += line[i++];
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::string JoinTokens(const std::vector<std::string>& tokens) {
    if (tokens.size() == 1 && tokens[0].empty()) return "\"\"";
    std::string out;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const std::string& t = tokens[k];
        bool quote = false;
        for (unsigned char c : t)
            if (isSeparator(c) || c == '"') {
                quote = true;
                break;
            }
        if (k) out += ' ';
        if (quote) {
            out += '"';
            for (char c : t) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        } else {
            out += t;
        }
    }
    return out;
}

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    size_t i = 0;
    bool pending = false;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            continue;
        }
        cur += c;
        pending = true;
        ++i;
    }
    if (pending) lines.push_back(cur);
    return lines;
}

bool TCmdProcessor::SplitLine(const std::string& line, std::string& sCmd, std::string& sParams) {
    sCmd.clear();
    sParams.clear();
    std::vector<std::string> tokens = SplitTokens(line);
    if (tokens.empty()) return false;
    sCmd = tokens.front();
    tokens.erase(tokens.begin());
    sParams = trimSeparators(JoinTokens(tokens));
    return true;
}

int TCmdProcessor::Process(const std::string& text) {
    std::vector<std::string> lines = SplitTextLines(text);
    ProcessLines(lines);
    return static_cast<int>(lines.size());
}

void TCmdProcessor::ProcessLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string cmd, params;
        if (!SplitLine(line, cmd, params)) continue;
        bool stop = false;
        if (OnMessage) OnMessage(this, cmd, params, stop);
        if (stop) break;
    }
}

}  // namespace ka
