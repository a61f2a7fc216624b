#include "settings/uLangPack.h"

#include "resources/Resources.h"

#include <algorithm>

namespace ka {

namespace {

// The built-in language list, used when the list resource cannot be loaded.
const char* const kFallbackLangs[] = {
    "BG=Bulgaria",      "CZ=Ceska Republika", "DK=Danmark",   "DE=Deutschland",
    "ES=Espana",        "FR=France",          "GB=Great Britain", "GR=Griechenland",
    "HR=Hrvatska",      "IT=Italia",          "LT=Lietuva",   "HU=Magyarorszag",
    "NL=Nederland",     "NO=Norge",           "PL=Polska",    "PT=Portugal",
    "RO=Romania",       "RU=Russia",          "SI=Slovenija", "SK=Slovenska Republika",
    "RS=Srbija",        "FI=Suomi",           "SE=Sverige",   "TR=T\xC3\xBCrkiye",
};

std::string trimControls(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> embeddedResource(const std::string& name) {
    auto r = resources::find(name);
    if (!r) return std::nullopt;
    return std::string(*r);
}

}  // namespace

// ---- decoding ---------------------------------------------------------------------------------

std::string DecodeUnicodeText(const std::string& bytes) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    bool be;
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        be = true;
    } else if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        be = false;
    } else {
        if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return bytes.substr(3);
        return bytes;
    }
    std::string out;
    out.reserve(bytes.size());
    const size_t n = (bytes.size() - 2) / 2;  // an odd last byte is no character
    auto unit = [&](size_t k) -> char16_t {
        size_t i = 2 + 2 * k;
        return be ? static_cast<char16_t>(byte(i) << 8 | byte(i + 1))
                  : static_cast<char16_t>(byte(i + 1) << 8 | byte(i));
    };
    for (size_t k = 0; k < n; ++k) {
        char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
            char16_t lo = unit(k + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
                ++k;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            appendUtf8(out, 0xFFFD);
        else
            appendUtf8(out, u);
    }
    return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

LangPackLine ParseLangPackLine(const std::string& line) {
    LangPackLine r;
    std::string t = trimControls(line);
    if (t.empty() || t.rfind("//", 0) == 0 || t[0] == '#') return r;
    auto eq = line.find('=');
    if (eq == std::string::npos) return r;
    r.isEntry = true;
    r.key = line.substr(0, eq);
    r.text = trimControls(line.substr(eq + 1));
    return r;
}

std::vector<std::string> PlaceholdersOf(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        auto digits = [&] {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        };
        size_t save = j;
        digits();
        if (j < text.size() && text[j] == ':') ++j;  // argument index
        else j = save;
        if (j < text.size() && text[j] == '-') ++j;
        digits();
        if (j < text.size() && text[j] == '.') {
            ++j;
            digits();
        }
        if (j < text.size() && std::string_view("sdiuxXfegnmp").find(text[j]) != std::string_view::npos) {
            out.push_back(text.substr(i, j - i + 1));
            i = j;
        }
    }
    return out;
}

// ---- lists ------------------------------------------------------------------------------------

std::string TKestruneLangsList::Names(int i) const {
    const std::string& l = Strings(i);
    auto eq = l.find('=');
    return eq == std::string::npos ? l : l.substr(0, eq);
}

std::string TKestruneLangsList::ValueFromIndex(int i) const {
    const std::string& l = Strings(i);
    auto eq = l.find('=');
    return eq == std::string::npos ? std::string() : l.substr(eq + 1);
}

int TKestruneLangsList::IndexOfName(const std::string& code) const {
    for (int i = 0; i < Count(); ++i)
        if (Names(i) == code) return i;
    return -1;
}

std::string TKestruneLangsList::Values(const std::string& code) const {
    int i = IndexOfName(code);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

int TKestruneLangPackList::IndexOf(const std::string& key) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Key == key) return static_cast<int>(i);
    return -1;
}

void TKestruneLangPackList::SetText(const std::string& key, const std::string& text) {
    int i = IndexOf(key);
    if (i >= 0)
        items_[static_cast<size_t>(i)].Text = text;
    else
        items_.push_back({key, text});
}

std::string TKestruneLangPackList::GetText(const std::string& key) const {
    int i = IndexOf(key);
    return i < 0 ? std::string() : items_[static_cast<size_t>(i)].Text;
}

void TMultiEventHandler::Add(TNotifyLangChanged method) { links_.push_back({std::move(method)}); }

void TMultiEventHandler::Remove(const TNotifyLangChanged& method) {
    for (size_t i = 0; i < links_.size(); ++i) {
        TNotifyLangChanged& l = links_[i].OnLangChanged;
        if (l.Code == nullptr || l.Code != method.Code) continue;
        if (notifying_ > 0) {
            l = TNotifyLangChanged{};  // dropped after the round; never called again
        } else {
            links_.erase(links_.begin() + static_cast<long>(i));
        }
        return;
    }
}

void TMultiEventHandler::Notify(TKestruneLangPack& sender) {
    ++notifying_;
    const size_t count = links_.size();  // listeners added meanwhile wait for the next round
    for (size_t i = 0; i < count && i < links_.size(); ++i) {
        if (!links_[i].OnLangChanged.Assigned()) continue;
        auto call = links_[i].OnLangChanged.Call;  // the link may go while it runs
        try {
            call(sender);
        } catch (...) {
            // One listener's failure does not keep the others from hearing of the change.
        }
    }
    if (--notifying_ == 0)
        std::erase_if(links_, [](const TMultiEventLink& l) { return l.OnLangChanged.Code == nullptr; });
}

int TMultiEventHandler::Count() const {
    return static_cast<int>(std::count_if(links_.begin(), links_.end(),
                                          [](const TMultiEventLink& l) { return l.OnLangChanged.Code != nullptr; }));
}

// ---- the pack ---------------------------------------------------------------------------------

TKestruneLangPack::TKestruneLangPack(ResourceSource source)
    : source_(source ? std::move(source) : ResourceSource(embeddedResource)) {
    LoadLangList();
    try {
        LoadPack();
    } catch (const ELangPackError&) {
        // Without an English pack every look-up shows its key ("ERR_LANG:..."), which tells the
        // user more than a program that does not start.
    }
}

void TKestruneLangPack::LoadLangList() {
    langs_.Clear();
    std::optional<std::string> bytes = source_("TXT_LANG_LIST");
    if (bytes) {
        for (const std::string& line : SplitLines(DecodeUnicodeText(*bytes)))
            if (!trimControls(line).empty()) langs_.Add(trimControls(line));
    }
    if (langs_.Count() == 0)
        for (const char* l : kFallbackLangs) langs_.Add(l);
}

void TKestruneLangPack::LoadPack() {
    std::optional<std::string> bytes = source_("TXT_LANG_" + lang_);
    if (!bytes) throw ELangPackError("no language pack \"TXT_LANG_" + lang_ + "\"");
    std::string text = DecodeUnicodeText(*bytes);
    if (text.empty()) return;
    std::vector<std::string> lines = SplitLines(text);
    if (lines.empty()) return;
    version_ = trimControls(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        LangPackLine l = ParseLangPackLine(lines[i]);
        if (l.isEntry) texts_.SetText(l.key, l.text);
    }
}

void TKestruneLangPack::SetLang(const std::string& value) {
    std::string code = trimControls(value);
    if (code.empty()) return;
    std::string previous = lang_;
    lang_ = (code == "YU" || code == "CS") ? std::string("RS") : code;
    try {
        LoadPack();
        NotifyLangChanged();
    } catch (...) {
        if (OnMessageBox) {
            try {
                OnMessageBox("Cannot change language");
            } catch (...) {
            }
        }
        lang_ = previous;
        throw;
    }
}

std::string TKestruneLangPack::GetText(const std::string& key) const {
    int i = texts_.IndexOf(key);
    return i < 0 ? "ERR_LANG:" + key : texts_.Item(i).Text;
}

std::string TKestruneLangPack::EscapeAmpersands(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace ka
