#include "settings/uKestruneUserDataStorage.h"

#include "platform/Format.h"

#include <climits>
#include <cstdlib>

namespace ka {

namespace {

const char* const kTypePrefixes[] = {"i_", "b_", "s_"};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Whether name begins with one of the type prefixes, compared exactly.
bool hasTypePrefix(const std::string& name) {
    for (const char* p : kTypePrefixes)
        if (name.compare(0, 2, p) == 0) return true;
    return false;
}

TKestruneValueType typeOfPrefix(const std::string& name) {
    if (name.compare(0, 2, "i_") == 0) return udtInteger;
    if (name.compare(0, 2, "b_") == 0) return udtBoolean;
    if (name.compare(0, 2, "s_") == 0) return udtString;
    return udtUnknown;
}

std::string trimAll(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// A 32-bit integer in decimal, or hexadecimal after "0x" or "$"; false for anything else.
bool parseInt32(const std::string& text, std::int32_t& out, bool allowHex) {
    std::string t = trimAll(text);
    if (t.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (t[i] == '-' || t[i] == '+') {
        negative = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (allowHex && t.compare(i, 2, "0x") == 0) {
        base = 16;
        i += 2;
    } else if (allowHex && t.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (allowHex && i < t.size() && t[i] == '$') {
        base = 16;
        i += 1;
    }
    if (i >= t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFLL) return false;
    }
    if (negative) v = -v;
    if (base == 10 && (v < INT32_MIN || v > INT32_MAX)) return false;
    if (base == 16 && !negative && v > INT32_MAX) v -= 0x100000000LL;  // "0xFFFFFFFF" is -1
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

// ---- base -------------------------------------------------------------------------------------

void TKestruneUserDataStorage::DoError(const std::string& text) {
    if (!OnError) return;
    try {
        OnError(*this, text);
    } catch (...) {
        // The storage never raises, not even through its error handler.
    }
}

void TKestruneUserDataStorage::ReportRead(const std::string& name) {
    DoError(format("Failed to read key \"%s\".", name));
}
void TKestruneUserDataStorage::ReportWrite(const std::string& name) {
    DoError(format("Failed to write key \"%s\".", name));
}
void TKestruneUserDataStorage::ReportDelete(const std::string& name) {
    DoError(format("Failed to delete key \"%s\".", name));
}
void TKestruneUserDataStorage::ReportRename(const std::string& oldName, const std::string& newName) {
    DoError(format("Failed to rename key \"%s\" to \"%s\".", oldName, newName));
}

bool TKestruneUserDataStorage::TestWrite(const std::string& name) {
    if (!WriteString(name, "TEST")) return false;
    DeleteValue(name);
    return true;
}

TKestruneValueType TKestruneUserDataStorage::GetDataType(const std::string&) { return udtUnknown; }

void TKestruneUserDataStorage::Clear() {
    std::vector<std::string> names;
    if (GetValueNames(names) == 0) return;
    for (const std::string& n : names) DeleteValue(n);
}

void TKestruneUserDataStorage::CopyFrom(TKestruneUserDataStorage& source, bool overwrite) {
    std::vector<std::string> names;
    source.GetValueNames(names);
    for (const std::string& name : names) {
        if (!overwrite && ValueExists(name)) continue;
        if (name.compare(0, 2, "__") == 0) continue;
        switch (source.GetDataType(name)) {
            case udtInteger: WriteInteger(name, source.ReadInteger(name, 0)); break;
            case udtBoolean: WriteBool(name, source.ReadBool(name, false)); break;
            default: WriteString(name, source.ReadString(name, "")); break;
        }
    }
}

std::string TKestruneUserDataStorage::GetStorageName() const { return "TKestruneUserDataStorage"; }

void TKestruneUserDataStorage::MoveFrom(TKestruneUserDataStorage& source, bool overwrite) {
    CopyFrom(source, overwrite);
    source.Clear();
}

// ---- registry ---------------------------------------------------------------------------------

TKestruneUserDataStorageReg::TKestruneUserDataStorageReg(const std::string& keyPath,
                                                         platform::RegRoot root)
    : reg_(std::make_unique<platform::Registry>(root)), keyPath_(keyPath) {
    reg_->openKey(keyPath, true);
}

bool TKestruneUserDataStorageReg::ValueExists(const std::string& name) {
    return reg_->hasOpenKey() && reg_->valueExists(name);
}

TKestruneValueType TKestruneUserDataStorageReg::GetDataType(const std::string& name) {
    if (!reg_->hasOpenKey()) return udtUnknown;
    switch (reg_->valueType(name)) {
        case platform::RegType::String:
        case platform::RegType::ExpandString: return udtString;
        case platform::RegType::DWord: return udtInteger;
        case platform::RegType::Binary: return udtBinary;
        default: return udtUnknown;
    }
}

int TKestruneUserDataStorageReg::GetValueNames(std::vector<std::string>& list) {
    list = reg_->hasOpenKey() ? reg_->valueNames() : std::vector<std::string>{};
    return static_cast<int>(list.size());
}

bool TKestruneUserDataStorageReg::ReadBool(const std::string& name, bool def) {
    std::int32_t v = 0;
    if (!ValueExists(name)) return def;
    if (!reg_->readInteger(name, v)) {
        ReportRead(name);
        return def;
    }
    return v != 0;
}

std::string TKestruneUserDataStorageReg::ReadString(const std::string& name, const std::string& def) {
    std::string v;
    if (!ValueExists(name)) return def;
    if (!reg_->readString(name, v)) {
        ReportRead(name);
        return def;
    }
    return v;
}

std::int32_t TKestruneUserDataStorageReg::ReadInteger(const std::string& name, std::int32_t def) {
    std::int32_t v = 0;
    if (!ValueExists(name)) return def;
    if (!reg_->readInteger(name, v)) {
        ReportRead(name);
        return def;
    }
    return v;
}

bool TKestruneUserDataStorageReg::WriteBool(const std::string& name, bool value) {
    return WriteInteger(name, value ? 1 : 0);
}

bool TKestruneUserDataStorageReg::WriteString(const std::string& name, const std::string& value) {
    if (reg_->writeString(name, value)) return true;
    ReportWrite(name);
    return false;
}

bool TKestruneUserDataStorageReg::WriteInteger(const std::string& name, std::int32_t value) {
    if (reg_->writeInteger(name, value)) return true;
    ReportWrite(name);
    return false;
}

void TKestruneUserDataStorageReg::DeleteValue(const std::string& name) {
    if (reg_->hasOpenKey()) reg_->deleteValue(name);
}

void TKestruneUserDataStorageReg::Clear() {
    TKestruneUserDataStorage::Clear();
    bool wasOpen = reg_->hasOpenKey();
    reg_->closeKey();
    if (wasOpen && !reg_->deleteKey(keyPath_)) ReportDelete(keyPath_);
}

void TKestruneUserDataStorageReg::RenameValue(const std::string& oldName, const std::string& newName) {
    if (!ValueExists(oldName)) return;
    // The platform leaves both values alone when the new name is taken; so do we, quietly.
    if (!sameName(oldName, newName) && reg_->valueExists(newName)) return;
    if (!reg_->renameValue(oldName, newName)) ReportRename(oldName, newName);
}

std::string TKestruneUserDataStorageReg::GetStorageName() const { return "REG"; }

TKestruneUserDataStorageMachine::TKestruneUserDataStorageMachine(const std::string& keyPath,
                                                                 platform::RegRoot root)
    : TKestruneUserDataStorageReg(keyPath, root) {}

std::string TKestruneUserDataStorageMachine::GetStorageName() const { return "REG:MACHINE"; }

// ---- INI file ---------------------------------------------------------------------------------

TKestruneUserDataStorageIni::TKestruneUserDataStorageIni(const std::string& fileName)
    : ini_(std::make_unique<platform::IniFile>(fileName)), fileName_(fileName) {}

bool TKestruneUserDataStorageIni::keyExists(const std::string& key, bool& readFailed) {
    std::string v;
    bool found = false;
    readFailed = !ini_->readString(section_, key, v, found);
    return found;
}

TKestruneValueType TKestruneUserDataStorageIni::GetDataType(const std::string& name) {
    bool failed = false;
    if (keyExists("i_" + name, failed)) return udtInteger;
    if (keyExists("b_" + name, failed)) return udtBoolean;
    if (keyExists("s_" + name, failed)) return udtString;
    // A name that carries its prefix already ("s_CUSTOMER_NUMBER") names its key itself.
    TKestruneValueType own = typeOfPrefix(name);
    if (own != udtUnknown && keyExists(name, failed)) return own;
    return udtUnknown;
}

bool TKestruneUserDataStorageIni::ValueExists(const std::string& name) {
    return GetDataType(name) != udtUnknown;
}

int TKestruneUserDataStorageIni::GetValueNames(std::vector<std::string>& list) {
    list.clear();
    std::vector<std::string> keys;
    if (!ini_->readSectionKeys(section_, keys)) return 0;
    for (const std::string& k : keys) list.push_back(hasTypePrefix(k) ? k.substr(2) : k);
    return static_cast<int>(keys.size());
}

bool TKestruneUserDataStorageIni::readRaw(const std::string& prefix, const std::string& name,
                                          std::string& out, bool& found) {
    if (!ini_->readString(section_, prefix + name, out, found)) return false;
    if (found) return true;
    return ini_->readString(section_, name, out, found);
}

bool TKestruneUserDataStorageIni::ReadBool(const std::string& name, bool def) {
    std::string text;
    bool found = false;
    if (!readRaw("b_", name, text, found)) {
        ReportRead(name);
        return def;
    }
    std::int32_t v;
    if (!found || !parseInt32(text, v, true)) return def;
    return v != 0;
}

std::string TKestruneUserDataStorageIni::ReadString(const std::string& name, const std::string& def) {
    std::string text;
    bool found = false;
    if (!readRaw("s_", name, text, found)) {
        ReportRead(name);
        return def;
    }
    return found ? text : def;
}

std::int32_t TKestruneUserDataStorageIni::ReadInteger(const std::string& name, std::int32_t def) {
    std::string text;
    bool found = false;
    if (!readRaw("i_", name, text, found)) {
        ReportRead(name);
        return def;
    }
    std::int32_t v;
    if (!found || !parseInt32(text, v, true)) return def;
    return v;
}

bool TKestruneUserDataStorageIni::write(const std::string& prefix, const std::string& name,
                                        const std::string& text) {
    std::string key = name.find(prefix) == std::string::npos ? prefix + name : name;
    if (ini_->writeString(section_, key, text)) return true;
    ReportWrite(key);
    return false;
}

bool TKestruneUserDataStorageIni::WriteBool(const std::string& name, bool value) {
    return write("b_", name, value ? "1" : "0");
}

bool TKestruneUserDataStorageIni::WriteString(const std::string& name, const std::string& value) {
    return write("s_", name, value);
}

bool TKestruneUserDataStorageIni::WriteInteger(const std::string& name, std::int32_t value) {
    return write("i_", name, std::to_string(value));
}

void TKestruneUserDataStorageIni::DeleteValue(const std::string& name) {
    bool ok = ini_->deleteKey(section_, name);
    for (const char* p : kTypePrefixes) ok = ini_->deleteKey(section_, p + name) && ok;
    if (!ok) ReportDelete(name);
}

void TKestruneUserDataStorageIni::RenameValue(const std::string& oldName, const std::string& newName) {
    std::string from, to;
    bool failed = false;
    if (keyExists(oldName, failed)) {
        from = oldName;
        to = newName;
    } else {
        for (const char* p : kTypePrefixes) {
            if (keyExists(p + oldName, failed)) {
                from = p + oldName;
                to = newName.compare(0, 2, p) == 0 ? newName : p + newName;
                break;
            }
        }
    }
    if (failed) {
        ReportRename(oldName, newName);
        return;
    }
    if (from.empty()) return;  // nothing to move; the new name keeps what it has
    std::string text;
    bool found = false;
    if (!ini_->readString(section_, from, text, found) || !ini_->deleteKey(section_, from) ||
        !ini_->writeString(section_, to, text))
        ReportRename(oldName, newName);
}

std::string TKestruneUserDataStorageIni::GetStorageName() const { return fileName_; }

// ---- memory -----------------------------------------------------------------------------------

int TKestruneUserDataStorageMem::indexOf(const std::string& name) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& l = lines_[i];
        auto eq = l.find('=');
        if (sameName(eq == std::string::npos ? l : l.substr(0, eq), name)) return static_cast<int>(i);
    }
    return -1;
}

std::string TKestruneUserDataStorageMem::valueAt(int index) const {
    const std::string& l = lines_[static_cast<size_t>(index)];
    auto eq = l.find('=');
    return eq == std::string::npos ? std::string() : l.substr(eq + 1);
}

bool TKestruneUserDataStorageMem::lookup(const std::string& prefix, const std::string& name,
                                         std::string& out) const {
    int i = indexOf(prefix + name);
    if (i < 0) i = indexOf(name);
    if (i < 0) return false;
    out = valueAt(i);
    return true;
}

void TKestruneUserDataStorageMem::set(const std::string& name, const std::string& value) {
    int i = indexOf(name);
    if (value.empty()) {
        if (i >= 0) lines_.erase(lines_.begin() + i);
        return;
    }
    if (i >= 0)
        lines_[static_cast<size_t>(i)] = name + "=" + value;
    else
        lines_.push_back(name + "=" + value);
}

bool TKestruneUserDataStorageMem::ValueExists(const std::string& name) { return indexOf(name) >= 0; }

TKestruneValueType TKestruneUserDataStorageMem::GetDataType(const std::string& name) {
    if (indexOf("i_" + name) >= 0) return udtInteger;
    if (indexOf("b_" + name) >= 0) return udtBoolean;
    if (indexOf("s_" + name) >= 0) return udtString;
    return udtUnknown;
}

int TKestruneUserDataStorageMem::GetValueNames(std::vector<std::string>& list) {
    list.clear();
    for (const std::string& l : lines_) {
        auto eq = l.find('=');
        std::string n = eq == std::string::npos ? l : l.substr(0, eq);
        if (hasTypePrefix(n)) n = n.substr(2);
        bool seen = false;
        for (const std::string& have : list) seen = seen || sameName(have, n);
        if (!seen) list.push_back(n);
    }
    return static_cast<int>(list.size());
}

bool TKestruneUserDataStorageMem::ReadBool(const std::string& name, bool def) {
    std::string text;
    if (!lookup("b_", name, text)) return def;
    std::int32_t v;
    if (parseInt32(text, v, false)) return v != 0;
    std::string t = trimAll(text);
    if (sameName(t, "true")) return true;
    if (sameName(t, "false")) return false;
    return def;
}

std::string TKestruneUserDataStorageMem::ReadString(const std::string& name, const std::string& def) {
    std::string text;
    return lookup("s_", name, text) ? text : def;
}

std::int32_t TKestruneUserDataStorageMem::ReadInteger(const std::string& name, std::int32_t def) {
    std::string text;
    std::int32_t v;
    if (lookup("i_", name, text) && parseInt32(text, v, false)) return v;
    return def;
}

bool TKestruneUserDataStorageMem::WriteBool(const std::string& name, bool value) {
    set(name, value ? "-1" : "0");
    return true;
}

bool TKestruneUserDataStorageMem::WriteString(const std::string& name, const std::string& value) {
    set(name, value);
    return true;
}

bool TKestruneUserDataStorageMem::WriteInteger(const std::string& name, std::int32_t value) {
    set(name, std::to_string(value));
    return true;
}

void TKestruneUserDataStorageMem::DeleteValue(const std::string& name) {
    std::erase_if(lines_, [&](const std::string& l) {
        auto eq = l.find('=');
        std::string n = eq == std::string::npos ? l : l.substr(0, eq);
        if (sameName(n, name)) return true;
        for (const char* p : kTypePrefixes)
            if (sameName(n, p + name)) return true;
        return false;
    });
}

void TKestruneUserDataStorageMem::RenameValue(const std::string& oldName, const std::string& newName) {
    std::string text;
    if (!lookup("s_", oldName, text)) return;  // nothing to move; the new name keeps what it has
    DeleteValue(oldName);
    WriteString(newName, text);
}

std::string TKestruneUserDataStorageMem::GetStorageName() const { return "MEM"; }

}  // namespace ka
