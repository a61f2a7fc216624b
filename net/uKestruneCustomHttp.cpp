#include "net/uKestruneCustomHttp.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "platform/Text.h"

namespace ka {

namespace {
int drawProcessId() {
    static std::mt19937 gen{std::random_device{}()};
    static std::uniform_int_distribution<int> dist(0, 998);
    return dist(gen);
}
}  // namespace

TKestruneCustomHTTP::TKestruneCustomHTTP() : processId_(drawProcessId()) {}

TKestruneCustomHTTP::~TKestruneCustomHTTP() = default;

void TKestruneCustomHTTP::SetLanguage(const std::string& v) {
    language_ = v;
    std::transform(language_.begin(), language_.end(), language_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

void TKestruneCustomHTTP::DoStreamText(Stream* aStream) {
    if (!OnTextReceived) return;
    std::string text;
    if (aStream) {
        aStream->seek(0, Stream::Origin::Begin);
        std::string raw;
        char buf[8192];
        for (std::size_t n; (n = aStream->read(buf, sizeof buf)) > 0;) raw.append(buf, n);
        aStream->seek(0, Stream::Origin::Begin);
        // Lines end with CR LF, the last one too; bare CR or LF become CR LF.
        std::string joined;
        joined.reserve(raw.size() + 2);
        std::size_t i = 0;
        while (i < raw.size()) {
            std::size_t e = raw.find_first_of("\r\n", i);
            if (e == std::string::npos) {
                joined.append(raw, i, std::string::npos);
                joined += "\r\n";
                break;
            }
            joined.append(raw, i, e - i);
            joined += "\r\n";
            i = e + 1;
            if (raw[e] == '\r' && i < raw.size() && raw[i] == '\n') ++i;
        }
        text = IsValidUtf8(joined) ? joined : AnsiToUtf8(joined);
    }
    DoTextReceived(text);
}

void TKestruneCustomHTTP::DoTextReceived(const std::string& aText) {
    if (OnTextReceived) OnTextReceived(this, aText);
}

void TKestruneCustomHTTP::DoProgress(std::int64_t aPos, std::int64_t aMax) {
    if (OnProgress) OnProgress(this, aPos, aMax);
}

void TKestruneCustomHTTP::DoErrorReceived(int aCode, const std::string& aText) {
    if (OnErrorReceived) OnErrorReceived(this, aCode, aText);
}

void TKestruneCustomHTTP::TraceLine(const std::string& text) {
    if (OnTrace) OnTrace("HTTP (" + std::to_string(processId_) + "): " + text, "", true);
}

}  // namespace ka
