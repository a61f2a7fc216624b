// TKestruneLangPack: the texts of the user interface in the chosen language, looked up by key,
// with the list of languages and listeners told when the language changes.
//
// Packs are resources "TXT_LANG_<code>" (UTF-16 with byte-order mark, either byte order), the
// list is "TXT_LANG_LIST". Texts are handed out as UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ka {

class TKestruneLangPack;

// A language-change listener as a method pointer: the object (Data) and the code of the method
// (Code, one address per method). Removal compares the code only.
struct TNotifyLangChanged {
    const void* Data = nullptr;
    const void* Code = nullptr;
    std::function<void(TKestruneLangPack& sender)> Call;

    bool Assigned() const { return Code != nullptr && static_cast<bool>(Call); }
};

namespace detail {
template <auto Method>
struct MethodCode {
    static constexpr char tag = 0;
};
}  // namespace detail

// LangListener<&TMyForm::LangChanged>(this): the listener of a method
// void TMyForm::LangChanged(TKestruneLangPack& sender).
template <auto Method, class T>
TNotifyLangChanged LangListener(T* object) {
    TNotifyLangChanged l;
    l.Data = object;
    l.Code = &detail::MethodCode<Method>::tag;
    l.Call = [object](TKestruneLangPack& sender) { (object->*Method)(sender); };
    return l;
}

// Failure of a language change or of loading a pack.
class ELangPackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The language list: lines "code=display name".
class TKestruneLangsList {
public:
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& Strings(int i) const { return lines_.at(static_cast<size_t>(i)); }
    std::string Names(int i) const;           // the code of line i
    std::string ValueFromIndex(int i) const;  // the display name of line i
    // The display name of a code (exact), empty when the list does not hold it.
    std::string Values(const std::string& code) const;
    int IndexOfName(const std::string& code) const;
    void Add(const std::string& line) { lines_.push_back(line); }
    void Clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
};

struct TKestruneLangPackItem {
    std::string Key;   // 8-bit key, compared exactly
    std::string Text;  // UTF-8
};

// The text table: keys in the order they first arrived.
class TKestruneLangPackList {
public:
    int IndexOf(const std::string& key) const;
    void SetText(const std::string& key, const std::string& text);
    std::string GetText(const std::string& key) const;  // empty when absent
    int Count() const { return static_cast<int>(items_.size()); }
    const TKestruneLangPackItem& Item(int i) const { return items_.at(static_cast<size_t>(i)); }

private:
    std::vector<TKestruneLangPackItem> items_;
};

struct TMultiEventLink {
    TNotifyLangChanged OnLangChanged;
};

// The listener list. Notifying calls the links present when it starts, in order; a link removed
// during the round is not called any more; a listener's failure is swallowed.
class TMultiEventHandler {
public:
    void Add(TNotifyLangChanged method);
    // Removes the first link whose method code equals that of method.
    void Remove(const TNotifyLangChanged& method);
    void Notify(TKestruneLangPack& sender);
    int Count() const;

private:
    std::vector<TMultiEventLink> links_;
    int notifying_ = 0;
};

class TKestruneLangPack {
public:
    // Returns the bytes of a resource (name matched without regard to case) or nothing.
    using ResourceSource = std::function<std::optional<std::string>(const std::string& name)>;
    // Shows an error message box with the text and an OK button (the user interface sets it).
    using MessageBoxHook = std::function<void(const std::string& text)>;

    // Sets Lang to "GB", loads the language list and the pack of "GB". source defaults to the
    // resources embedded in the program. A missing "GB" pack leaves the table empty.
    explicit TKestruneLangPack(ResourceSource source = {});

    const std::string& Lang() const { return lang_; }
    // Trims value; nothing happens when it is empty. "YU" and "CS" mean "RS". Loads the pack and
    // tells the listeners. When that fails: the message box "Cannot change language", Lang back
    // to the code before, and the failure (ELangPackError) reaches the caller.
    void SetLang(const std::string& value);
    const std::string& Version() const { return version_; }
    const TKestruneLangsList& Langs() const { return langs_; }
    const TKestruneLangPackList& Texts() const { return texts_; }

    // The text of key, or "ERR_LANG:" + key.
    std::string GetText(const std::string& key) const;

    void AddLangListener(TNotifyLangChanged method) { listeners_.Add(std::move(method)); }
    void RemoveLangListener(const TNotifyLangChanged& method) { listeners_.Remove(method); }
    template <auto Method, class T>
    void AddLangListener(T* object) { AddLangListener(LangListener<Method>(object)); }
    template <auto Method, class T>
    void RemoveLangListener(T* object) { RemoveLangListener(LangListener<Method>(object)); }
    int ListenerCount() const { return listeners_.Count(); }

    // Every "&" doubled, for captions where a single "&" marks a shortcut key.
    static std::string EscapeAmpersands(const std::string& text);

    // The message box of a failed language change.
    MessageBoxHook OnMessageBox;

    void LoadPack();
    void LoadLangList();
    void NotifyLangChanged() { listeners_.Notify(*this); }

private:
    ResourceSource source_;
    std::string lang_ = "GB";
    std::string version_;
    TKestruneLangsList langs_;
    TKestruneLangPackList texts_;
    TMultiEventHandler listeners_;
};

// Unicode text of a resource as UTF-8: UTF-16 by its byte-order mark (FE FF big-endian, FF FE
// little-endian); without one, the bytes are taken as UTF-8 (a UTF-8 mark is dropped). Broken
// UTF-16 (a lone surrogate) becomes U+FFFD.
std::string DecodeUnicodeText(const std::string& bytes);
// Lines split at CR LF, CR or LF.
std::vector<std::string> SplitLines(const std::string& text);

// One parsed line of a pack: whether it holds a key, and the key and text.
struct LangPackLine {
    bool isEntry = false;
    std::string key;
    std::string text;
};
// Comments (after blanks "//" or "#"), empty lines and lines without "=" hold no key; otherwise
// the key is everything before the first "=", the text everything after it without blanks and
// control characters at either end.
LangPackLine ParseLangPackLine(const std::string& line);

// The printf placeholders of a text in order ("%s", "%d", "%1:s", ...; "%%" is none).
std::vector<std::string> PlaceholdersOf(const std::string& text);

}  // namespace ka
