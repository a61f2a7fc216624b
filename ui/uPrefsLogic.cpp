#include "ui/uPrefsLogic.h"

#include <cctype>
#include <exception>

#include "net/uKestruneCustomHttp.h"
#include "settings/uKestruneUserDataStorage.h"

namespace ka {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

std::vector<std::string>& programArgs() {
    static std::vector<std::string> args;
    return args;
}

}  // namespace

std::optional<std::int64_t> ParsePortNumber(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        value = value * 10 + (t[i] - '0');
        if (value > 0x7FFFFFFF) return std::nullopt;  // no 32-bit number
    }
    return negative ? -value : value;
}

std::uint16_t ProxyPortOf(const std::string& text) {
    std::optional<std::int64_t> n = ParsePortNumber(text);
    if (!n) return 0;
    if (*n < 0 || *n > 65535) throw EProxyConfigError("proxy port out of range: " + trim(text));
    return static_cast<std::uint16_t>(*n);
}

void ConfigureLoader(TKestruneCustomHTTP& loader, const TNetFields& fields,
                     const std::function<void(TKestruneCustomHTTP&, bool)>& setUseIE) {
    const std::uint16_t port = ProxyPortOf(fields.portText);
    if (setUseIE) setUseIE(loader, fields.useIE);
    loader.Proxy = fields.proxy;
    loader.SetProxyHost(fields.host);
    loader.SetProxyPort(port);
    loader.SetProxyUser(fields.user);
    loader.SetProxyPass(fields.pass);
    loader.ApplyProxy();
}

std::string BuildAutostartCommand(const std::string& programPath, const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        if (a.find(' ') != std::string::npos)
            text += " \"" + a + "\"";
        else
            text += " " + a;
    }
    if (text.find("--autostart") == std::string::npos) text = " --autostart " + text;
    // The path keeps its case: file names on this system are case-sensitive.
    return programPath + " " + text;
}

TStoragePlace StoragePlaceOf(const TKestruneUserDataStorage& storage) {
    if (dynamic_cast<const TKestruneUserDataStorageMachine*>(&storage)) return TStoragePlace::MachineRegistry;
    if (dynamic_cast<const TKestruneUserDataStorageReg*>(&storage)) return TStoragePlace::CurrentUserRegistry;
    return TStoragePlace::Other;
}

std::unique_ptr<TKestruneUserDataStorage> MoveStorageIfNeeded(TKestruneUserDataStorage& current, bool allUsers,
                                                              const std::string& keyPath) {
    const TStoragePlace place = StoragePlaceOf(current);
    std::unique_ptr<TKestruneUserDataStorageReg> next;
    if (place == TStoragePlace::CurrentUserRegistry && allUsers)
        next = std::make_unique<TKestruneUserDataStorageMachine>(keyPath);
    else if (place == TStoragePlace::MachineRegistry && !allUsers)
        next = std::make_unique<TKestruneUserDataStorageReg>(keyPath);
    if (!next) return nullptr;

    // Collect the new storage's complaints instead of letting them reach the user one by one.
    std::string firstError;
    next->OnError = [&firstError](TKestruneUserDataStorage&, const std::string& text) {
        if (firstError.empty()) firstError = text;
    };
    if (!next->KeyOpen() || !next->TestWrite("ACCESS_CHECK")) {
        throw EStorageMoveError("cannot write " + next->GetStorageName() + "\\" + keyPath +
                                (firstError.empty() ? std::string() : ": " + firstError));
    }
    next->CopyFrom(current, true);
    std::vector<std::string> names;
    current.GetValueNames(names);
    for (const std::string& name : names) {
        if (name.compare(0, 2, "__") == 0) continue;
        if (!next->ValueExists(name)) {
            // Nothing is lost: the old place keeps everything, the half-filled new one is emptied.
            next->Clear();
            throw EStorageMoveError("value " + name + " could not be copied" +
                                    (firstError.empty() ? std::string() : ": " + firstError));
        }
    }
    current.Clear();
    next->OnError = current.OnError;
    return next;
}

std::optional<TProxySettings> DetectProxySettings(const TNotifyTrace& trace, const std::function<TProxySettings()>& get) {
    auto t = [&](const std::string& text, const std::string& type, bool block) {
        if (trace) trace(text, type, block);
    };
    t("DETERMINE PROXY:", kTracePlain, true);
    try {
        TProxySettings s = get ? get() : GetIEProxySettings();
        t("  FOUND:", kTracePlain, true);
        t(s.enabled ? "    PROXY ENABLED" : "    PROXY DISABLED", kTracePlain, true);
        if (!s.server.empty())
            t("    HOST: " + s.server + ":" + std::to_string(s.port), kTracePlain, true);
        else if (s.enabled)
            t("    HOST IS UNDEFINED!", kTraceError, true);
        return s;
    } catch (const std::exception& e) {
        t("  FAILED: " + std::string(e.what()), kTraceError, true);
        return std::nullopt;
    }
}

std::string FormatRouteHops(const std::vector<std::string>& hops) {
    std::string text;
    for (std::string line : hops) {
        std::size_t p = line.find(';');
        if (p != std::string::npos) {
            line.replace(p, 1, " \t");
            p = line.find(';', p + 2);
            if (p != std::string::npos) line.replace(p, 1, " ms \t ");
        }
        text += "\r\n" + line;
    }
    return text;
}

void SetProgramArguments(std::vector<std::string> args) { programArgs() = std::move(args); }
const std::vector<std::string>& ProgramArguments() { return programArgs(); }

}  // namespace ka
