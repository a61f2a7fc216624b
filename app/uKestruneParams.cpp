#include "app/uKestruneParams.h"

#include <algorithm>
#include <cctype>

namespace ka {

namespace {
std::vector<std::string>& args() {
    static std::vector<std::string> a;
    return a;
}

std::string stripDashes(const std::string& s) {
    if (s.rfind("--", 0) == 0) return s.substr(2);
    if (s.rfind("-", 0) == 0) return s.substr(1);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

void TKestruneParams::SetArgs(int argc, const char* const* argv) {
    std::vector<std::string> a;
    for (int i = 0; i < argc; ++i) a.emplace_back(argv[i] ? argv[i] : "");
    SetArgs(std::move(a));
}

void TKestruneParams::SetArgs(std::vector<std::string> a) { args() = std::move(a); }

int TKestruneParams::ParamCount() { return args().empty() ? 0 : static_cast<int>(args().size()) - 1; }

std::string TKestruneParams::ParamText(int i) {
    if (i < 0 || i >= static_cast<int>(args().size())) return {};
    return args()[static_cast<size_t>(i)];
}

std::string TKestruneParams::ParamName(int i) {
    std::string s = stripDashes(ParamText(i));
    auto eq = s.find('=');
    return eq == std::string::npos ? s : s.substr(0, eq);
}

std::string TKestruneParams::ParamValue(int i) {
    std::string s = stripDashes(ParamText(i));
    auto eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

std::string TKestruneParams::ValueOf(const std::string& name) {
    for (int i = 1; i <= ParamCount(); ++i)
        if (ParamName(i) == name) return ParamValue(i);
    return {};
}

bool TKestruneParams::HasSwitch(const std::string& name1, const std::string& name2) {
    const std::string a = lower(name1), b = lower(name2);
    for (int i = 1; i <= ParamCount(); ++i) {
        std::string n = lower(ParamName(i));
        if (n.empty()) continue;
        if ((!a.empty() && n == a) || (!b.empty() && n == b)) return true;
    }
    return false;
}

std::string TKestruneParams::QuotedParam(int i) {
    std::string s = ParamText(i);
    if (i > 0 && s.find(' ') != std::string::npos) return "\"" + s + "\"";
    return s;
}

}  // namespace ka
