#include "settings/uKestruneOptions.h"

#include "settings/Defaults.h"
#include "settings/uKestruneEncrypt.h"

namespace ka {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string_view chosen(const OptionDef& o, DefaultChoice which) {
    return which == DefaultChoice::Alternate && !o.altDef.empty() ? o.altDef : o.def;
}

std::string proxyKey() { return TKestruneEncrypt::DeriveKey(defaults::proxyPasswordKeyConstant()); }

}  // namespace

std::string ProxyPasswordCipherKey() { return proxyKey(); }

std::string RequestCipherKey() { return TKestruneEncrypt::DeriveKey(defaults::requestKeyConstant()); }

const std::vector<const OptionDef*>& OptionTable() {
    using namespace opt;
    static const std::vector<const OptionDef*> table = {
        &LANGUAGE, &HIDETOTRAY, &STARTMINIMIZED, &AUTOUPDATE, &USEPROXY, &PROXYHOST, &PROXYPORT,
        &PROXYUSER, &PROXYPASS, &USEIE, &SYSBROWSER, &CUSTOMBROWSER, &BROWSERPARAMS,
        &AUTOREPEATLOGIN, &PING, &WINDOWSSTART, &INSTALLPATH, &INSTALLDATE, &INSTALLTYPE, &URL,
        &BID, &OLD_BID, &CUSTOMER_NUMBER, &CUSTOMER_NAME, &ANWENDER, &USERINFO, &ZAEHLER,
        &FILETODELETE, &ACCESS_CHECK, &PID, &NID, &OLD_AID, &UNINS_DATE};
    return table;
}

const OptionDef* FindOption(std::string_view name) {
    for (const OptionDef* o : OptionTable())
        if (sameName(o->name, name)) return o;
    return nullptr;
}

std::string ReadOptionString(TKestruneUserDataStorage& storage, const OptionDef& o,
                             DefaultChoice which) {
    std::string def = o.from == DefaultFrom::BuiltInBaseUrl ? defaults::baseUrl()
                                                            : std::string(chosen(o, which));
    return storage.ReadString(std::string(o.name), def);
}

std::int32_t ReadOptionInteger(TKestruneUserDataStorage& storage, const OptionDef& o) {
    std::int32_t def = 0;
    std::string_view d = o.def;
    bool negative = !d.empty() && d[0] == '-';
    for (char c : d.substr(negative ? 1 : 0)) def = def * 10 + (c - '0');
    return storage.ReadInteger(std::string(o.name), negative ? -def : def);
}

bool ReadOptionBool(TKestruneUserDataStorage& storage, const OptionDef& o, DefaultChoice which) {
    return storage.ReadBool(std::string(o.name), chosen(o, which) == "true");
}

std::string ReadBaseUrl(TKestruneUserDataStorage& storage) {
    std::string url = ReadOptionString(storage, opt::URL);
    if (url.empty()) url = defaults::baseUrl();
    if (url.back() != '/') url += '/';
    return url;
}

std::string EncodeStoredPassword(const std::string& password) {
    return FormEncodeBytes(TKestruneEncrypt::Encrypt(defaults::passwordPrefix() + password, proxyKey()));
}

std::string DecodeStoredPassword(const std::string& stored) {
    std::string plain = TKestruneEncrypt::Decrypt(FormDecodeBytes(stored), proxyKey());
    return plain.size() <= 6 ? std::string() : plain.substr(6);
}

std::string StoredFormOfEmptyPassword() { return EncodeStoredPassword(""); }

bool IsPasswordStored(const std::string& stored) {
    return !stored.empty() && stored != StoredFormOfEmptyPassword();
}

std::string StoredPasswordForTrace(const std::string& stored) {
    return IsPasswordStored(stored) ? "*****" : "";
}

std::string ReadProxyPassword(TKestruneUserDataStorage& storage, std::string_view name) {
    return DecodeStoredPassword(storage.ReadString(std::string(name), ""));
}

bool WriteProxyPassword(TKestruneUserDataStorage& storage, const std::string& password,
                        std::string_view name) {
    return storage.WriteString(std::string(name), EncodeStoredPassword(password));
}

}  // namespace ka
