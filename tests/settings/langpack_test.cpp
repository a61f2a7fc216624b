#include "settings/uLangPack.h"

#include <gtest/gtest.h>

#include <map>

using namespace ka;

namespace {

// Encodes UTF-8 test text as UTF-16 with a byte-order mark.
std::string utf16(const std::string& utf8, bool bigEndian = true) {
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (cp >> 10));
            units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// Resources of the tests, found without regard to case like the embedded ones.
class FixtureResources {
public:
    void add(const std::string& name, const std::string& bytes) { map_[upper(name)] = bytes; }
    TKestruneLangPack::ResourceSource source() {
        return [this](const std::string& name) -> std::optional<std::string> {
            auto it = map_.find(upper(name));
            if (it == map_.end()) return std::nullopt;
            return it->second;
        };
    }

private:
    static std::string upper(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
    std::map<std::string, std::string> map_;
};

// A pack over small fixture packs that records its message boxes and notifications.
struct PackWorld {
    PackWorld() {
        res.add("TXT_LANG_LIST", utf16("GB=Great Britain\r\nDE=Deutschland\r\nRS=Србија\r\n"));
        res.add("TXT_LANG_GB", utf16("1.2.1.24\r\nMAIN_QUIT=Quit\r\nBTN_NEXT=Next\r\nONLY_GB=English only\r\n"));
        res.add("TXT_LANG_DE", utf16("1.2.1.24\r\nMAIN_QUIT=Beenden\r\nBTN_NEXT=Weiter\r\nONLY_GB=Nur Deutsch\r\n", false));
        res.add("TXT_LANG_RS", utf16("1.2.1.24\r\nMAIN_QUIT=Крај\r\n"));
        res.add("TXT_LANG_EMPTY", "");
        pack = std::make_unique<TKestruneLangPack>(res.source());
        pack->OnMessageBox = [this](const std::string& text) { boxes.push_back(text); };
        pack->AddLangListener(TNotifyLangChanged{this, &notifiedTag, [this](TKestruneLangPack& p) {
                                                     notified.push_back(p.Lang());
                                                 }});
    }
    FixtureResources res;
    std::unique_ptr<TKestruneLangPack> pack;
    std::vector<std::string> boxes, notified;
    static constexpr char notifiedTag = 0;
};

class LangPackTest : public ::testing::Test, public PackWorld {};

TEST_F(LangPackTest, StartsWithEnglish) {
    EXPECT_EQ(pack->Lang(), "GB");
    EXPECT_EQ(pack->Version(), "1.2.1.24");
    EXPECT_EQ(pack->GetText("MAIN_QUIT"), "Quit");
    EXPECT_EQ(pack->GetText("NO_SUCH_KEY"), "ERR_LANG:NO_SUCH_KEY");
    EXPECT_EQ(pack->GetText("main_quit"), "ERR_LANG:main_quit");  // keys keep their case
    EXPECT_EQ(pack->Langs().Count(), 3);
    EXPECT_EQ(pack->Langs().Values("RS"), "Србија");
}

TEST_F(LangPackTest, AssigningLanguages) {
    struct Case {
        const char* value;
        const char* lang;     // Lang afterwards
        const char* quit;     // text of MAIN_QUIT afterwards
        bool fails;
    } cases[] = {
        {"  de ", "de", "Beenden", false},  // trimmed, case kept, pack found without case
        {"YU", "RS", "Крај", false},
        {"CS", "RS", "Крај", false},
        {"yu", "GB", "Quit", true},  // the mapping is case-sensitive: there is no pack "yu"
        {"XX", "GB", "Quit", true},
        {"", "GB", "Quit", false},
        {"   ", "GB", "Quit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        PackWorld fresh;
        if (c.fails)
            EXPECT_THROW(fresh.pack->SetLang(c.value), ELangPackError);
        else
            EXPECT_NO_THROW(fresh.pack->SetLang(c.value));
        EXPECT_EQ(fresh.pack->Lang(), c.lang);
        EXPECT_EQ(fresh.pack->GetText("MAIN_QUIT"), c.quit);
        EXPECT_EQ(fresh.boxes, c.fails ? std::vector<std::string>{"Cannot change language"}
                                       : std::vector<std::string>{});
        bool changed = !c.fails && std::string(c.value).find_first_not_of(' ') != std::string::npos;
        EXPECT_EQ(fresh.notified, changed ? std::vector<std::string>{c.lang} : std::vector<std::string>{});
    }
}

TEST_F(LangPackTest, PackLackingKeysKeepsTheEarlierTexts) {
    pack->SetLang("DE");
    pack->SetLang("RS");
    EXPECT_EQ(pack->GetText("MAIN_QUIT"), "Крај");
    EXPECT_EQ(pack->GetText("BTN_NEXT"), "Weiter");
    pack->SetLang("EMPTY");  // an empty pack changes nothing and is no failure
    EXPECT_EQ(pack->Lang(), "EMPTY");
    EXPECT_EQ(pack->GetText("MAIN_QUIT"), "Крај");
    EXPECT_EQ(pack->Version(), "1.2.1.24");
}

TEST(LangPackLines, Parsing) {
    struct Case {
        const char* line;
        bool entry;
        const char* key;
        const char* text;
    } cases[] = {
        {"  KEY  =  a text \t", true, "  KEY  ", "a text"},
        {"K=a=b", true, "K", "a=b"},
        {"K=", true, "K", ""},
        {"=x", true, "", "x"},
        {"  // A=B", false, "", ""},
        {"\t# A=B", false, "", ""},
        {"NOEQUALS", false, "", ""},
        {"", false, "", ""},
        {"K=\x01text\x1F", true, "K", "text"},
    };
    for (const Case& c : cases) {
        LangPackLine l = ParseLangPackLine(c.line);
        EXPECT_EQ(l.isEntry, c.entry) << c.line;
        if (!c.entry) continue;
        EXPECT_EQ(l.key, c.key) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
    }
}

TEST(LangPackLines, BlanksAroundKeyAndLaterLinesWin) {
    FixtureResources res;
    res.add("TXT_LANG_GB", utf16("1.2.1.24\r\n KEY = spaced \r\nA=first\r\n# A=comment\r\nA=second\n"));
    TKestruneLangPack pack(res.source());
    EXPECT_EQ(pack.GetText(" KEY "), "spaced");
    EXPECT_EQ(pack.GetText("KEY"), "ERR_LANG:KEY");
    EXPECT_EQ(pack.GetText("A"), "second");
    EXPECT_EQ(pack.Texts().Count(), 2);
}

TEST(LangPackDecoding, ByteOrdersAndBrokenText) {
    const std::string text = "Aä€😀";
    EXPECT_EQ(DecodeUnicodeText(utf16(text, true)), text);
    EXPECT_EQ(DecodeUnicodeText(utf16(text, false)), text);
    EXPECT_EQ(DecodeUnicodeText(std::string("\xFE\xFF\xD8\x00\x00\x41", 6)), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(DecodeUnicodeText(std::string("\xFE\xFF\x00\x41\x00", 5)), "A");  // odd byte dropped
    EXPECT_EQ(DecodeUnicodeText("\xEF\xBB\xBFplain"), "plain");
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(LangPackConstruction, FallbackListAndNoEnglishPack) {
    FixtureResources none;
    std::unique_ptr<TKestruneLangPack> pack;
    ASSERT_NO_THROW(pack = std::make_unique<TKestruneLangPack>(none.source()));
    EXPECT_EQ(pack->GetText("MAIN_QUIT"), "ERR_LANG:MAIN_QUIT");
    ASSERT_EQ(pack->Langs().Count(), 24);
    EXPECT_EQ(pack->Langs().Strings(0), "BG=Bulgaria");
    EXPECT_EQ(pack->Langs().Strings(20), "RS=Srbija");
    EXPECT_EQ(pack->Langs().Values("TR"), "Türkiye");
    EXPECT_EQ(pack->Langs().Values("XX"), "");
}

// ---- listeners ---------------------------------------------------------------------------------

struct Panel {
    std::vector<std::string>* log;
    std::string name;
    void LangChanged(TKestruneLangPack&) { log->push_back(name + ".LangChanged"); }
    void Other(TKestruneLangPack&) { log->push_back(name + ".Other"); }
};

TEST(LangListeners, RemovalComparesTheMethodCodeOnly) {
    FixtureResources res;
    res.add("TXT_LANG_GB", utf16("1\r\n"));
    TKestruneLangPack pack(res.source());
    std::vector<std::string> log;
    Panel a{&log, "a"}, b{&log, "b"};
    pack.AddLangListener<&Panel::LangChanged>(&a);
    pack.AddLangListener<&Panel::Other>(&a);
    pack.AddLangListener<&Panel::LangChanged>(&b);
    pack.NotifyLangChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"a.LangChanged", "a.Other", "b.LangChanged"}));

    // b asks to leave, but the first link with its method code is a's.
    pack.RemoveLangListener<&Panel::LangChanged>(&b);
    log.clear();
    pack.NotifyLangChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"a.Other", "b.LangChanged"}));
    EXPECT_EQ(pack.ListenerCount(), 2);
    pack.RemoveLangListener(TNotifyLangChanged{});  // an unset method removes nothing
    EXPECT_EQ(pack.ListenerCount(), 2);
}

TEST(LangListeners, FailuresAndRemovalDuringNotification) {
    FixtureResources res;
    res.add("TXT_LANG_GB", utf16("1\r\n"));
    res.add("TXT_LANG_DE", utf16("1\r\n"));
    TKestruneLangPack pack(res.source());
    std::vector<std::string> log;
    static constexpr char failing = 0, leaving = 0, last = 0;
    pack.AddLangListener({nullptr, &failing, [&](TKestruneLangPack&) {
                              log.push_back("failing");
                              throw std::runtime_error("listener broke");
                          }});
    TNotifyLangChanged lastListener{nullptr, &last, [&](TKestruneLangPack&) { log.push_back("last"); }};
    pack.AddLangListener({nullptr, &leaving, [&](TKestruneLangPack& p) {
                              log.push_back("leaving");
                              p.RemoveLangListener(lastListener);  // a panel closing another
                              p.AddLangListener({nullptr, &leaving, [&](TKestruneLangPack&) {
                                                     log.push_back("added");
                                                 }});
                          }});
    pack.AddLangListener(lastListener);
    EXPECT_NO_THROW(pack.SetLang("DE"));
    EXPECT_EQ(log, (std::vector<std::string>{"failing", "leaving"}));
    EXPECT_EQ(pack.ListenerCount(), 3);
}

TEST(LangPackText, EscapeAmpersandsAndPlaceholders) {
    EXPECT_EQ(TKestruneLangPack::EscapeAmpersands("A & B && C"), "A && B &&&& C");
    struct Case {
        const char* text;
        std::vector<std::string> placeholders;
    } cases[] = {
        {"%s.%s: Cannot find the icon #%d.", {"%s", "%s", "%d"}},
        {"100%% sure %s", {"%s"}},
        {"%1:s and %0:s, %-5d, %.2f", {"%1:s", "%0:s", "%-5d", "%.2f"}},
        {"50% off", {}},
        {"ends with %", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceholdersOf(c.text), c.placeholders) << c.text;
}

}  // namespace
