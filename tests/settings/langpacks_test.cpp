// Checks the language packs embedded into the program: every language of the list has a pack in
// the agreed format that holds exactly the keys of kLangPackKeys in their order and keeps the
// printf placeholders of the English text of every key.
#include "EnglishTexts.h"
#include "resources/Resources.h"
#include "settings/LangKeys.h"
#include "settings/uLangPack.h"

#include <gtest/gtest.h>

#include <map>

using namespace ka;

namespace {

const char* const kCodes[] = {"BG", "CZ", "DK", "DE", "ES", "FR", "GB", "GR", "HR", "IT", "LT", "HU",
                              "NL", "NO", "PL", "PT", "RO", "RU", "SI", "SK", "RS", "FI", "SE", "TR"};

struct Pack {
    bool found = false;
    std::string error;                                      // why it cannot be read at all
    std::string version;
    std::vector<std::pair<std::string, std::string>> entries;  // in file order
};

Pack readPack(const std::string& code) {
    Pack p;
    auto bytes = resources::find("TXT_LANG_" + code);
    if (!bytes) {
        p.error = "resource TXT_LANG_" + code + " is missing (resources/lang/TXT_LANG_" + code + ".txt)";
        return p;
    }
    p.found = true;
    if (bytes->size() < 2 || static_cast<unsigned char>((*bytes)[0]) != 0xFE ||
        static_cast<unsigned char>((*bytes)[1]) != 0xFF) {
        p.error = "TXT_LANG_" + code + " does not begin with the UTF-16 big-endian mark FE FF";
        return p;
    }
    if (bytes->size() % 2 != 0) {
        p.error = "TXT_LANG_" + code + " has an odd number of bytes";
        return p;
    }
    std::string text = DecodeUnicodeText(std::string(*bytes));
    if (text.find("\xEF\xBF\xBD") != std::string::npos) {
        p.error = "TXT_LANG_" + code + " holds broken UTF-16 (a lone surrogate)";
        return p;
    }
    std::vector<std::string> lines = SplitLines(text);
    if (lines.empty()) {
        p.error = "TXT_LANG_" + code + " is empty";
        return p;
    }
    p.version = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        LangPackLine l = ParseLangPackLine(lines[i]);
        if (l.isEntry) p.entries.emplace_back(l.key, l.text);
    }
    return p;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s.empty() ? "(none)" : s;
}

TEST(LangPackList, ListsTheTwentyFourLanguagesInOrder) {
    auto bytes = resources::find("TXT_LANG_LIST");
    ASSERT_TRUE(bytes) << "resource TXT_LANG_LIST is missing";
    ASSERT_GE(bytes->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFE);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xFF);
    std::vector<std::string> lines = SplitLines(DecodeUnicodeText(std::string(*bytes)));
    ASSERT_EQ(lines.size(), std::size(kCodes));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 3), std::string(kCodes[i]) + "=") << "line " << i + 1;
        EXPECT_GT(lines[i].size(), 3u) << "line " << i + 1 << " has no display name";
    }
    EXPECT_NE(std::string(*bytes).find(std::string("\0\r\0\n", 4)), std::string::npos) << "lines must end with CR LF";
}

TEST(LangPackEnglish, MessagesHaveTheirAgreedTexts) {
    Pack gb = readPack("GB");
    ASSERT_TRUE(gb.error.empty()) << gb.error;
    std::map<std::string, std::string> texts(gb.entries.begin(), gb.entries.end());
    for (auto [key, text] : ka::test::kEnglishTexts) {
        auto it = texts.find(std::string(key));
        if (it == texts.end()) {
            ADD_FAILURE() << "TXT_LANG_GB: key " << key << " is missing";
            continue;
        }
        EXPECT_EQ(it->second, text) << "TXT_LANG_GB: text of " << key;
    }
}

class LangPackComplete : public ::testing::TestWithParam<const char*> {};

TEST_P(LangPackComplete, HoldsEveryKeyInOrderWithTheEnglishPlaceholders) {
    const std::string code = GetParam();
    Pack pack = readPack(code);
    ASSERT_TRUE(pack.error.empty()) << pack.error;
    EXPECT_EQ(pack.version, "1.2.1.24") << "TXT_LANG_" << code << ": line 1 must be the pack version";

    std::vector<std::string> keys;
    for (auto& e : pack.entries) keys.push_back(e.first);
    // Report the first place where the keys part from the agreed list.
    for (size_t i = 0; i < std::max(keys.size(), kLangPackKeys.size()); ++i) {
        std::string want = i < kLangPackKeys.size() ? std::string(kLangPackKeys[i]) : "(end of pack)";
        std::string have = i < keys.size() ? keys[i] : "(end of pack)";
        if (want != have) {
            ADD_FAILURE() << "TXT_LANG_" << code << ": key #" << i + 1 << " is \"" << have << "\", expected \""
                          << want << "\" (pack holds " << keys.size() << " keys, " << kLangPackKeys.size()
                          << " expected)";
            break;
        }
    }
    for (std::string_view k : kLangPackKeys)
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            ADD_FAILURE() << "TXT_LANG_" << code << ": key " << k << " is missing";

    if (code == "GB") return;
    Pack gb = readPack("GB");
    ASSERT_TRUE(gb.error.empty()) << "cannot compare placeholders: " << gb.error;
    std::map<std::string, std::string> english(gb.entries.begin(), gb.entries.end());
    for (auto& [key, text] : pack.entries) {
        auto it = english.find(key);
        if (it == english.end()) continue;
        std::vector<std::string> want = PlaceholdersOf(it->second), have = PlaceholdersOf(text);
        EXPECT_EQ(have, want) << "TXT_LANG_" << code << ": key " << key << " has placeholders " << join(have)
                              << ", the English text has " << join(want);
    }
}

INSTANTIATE_TEST_SUITE_P(Packs, LangPackComplete, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
