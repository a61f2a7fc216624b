#include "net/KaHTTPTools.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <limits>

namespace ka {
namespace {

char upperByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFD)) return static_cast<char>(u - 32);
    return c;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal text with an optional sign, as the platform's string-to-integer conversion takes it.
bool strToInt(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return false;
    std::uint64_t v = 0;
    const std::uint64_t limit = neg ? static_cast<std::uint64_t>(INT64_MAX) + 1 : static_cast<std::uint64_t>(INT64_MAX);
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i])) return false;
        unsigned d = static_cast<unsigned>(s[i] - '0');
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

const char* const kDayLong[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kDayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::int64_t PosN(std::string_view sub, std::string_view text, int n) {
    if (n > 0) {
        if (sub.empty()) return 0;
        std::size_t from = 0;
        for (int k = 1;; ++k) {
            std::size_t p = text.find(sub, from);
            if (p == std::string_view::npos) return 0;
            if (k == n) return static_cast<std::int64_t>(p) + 1;
            from = p + sub.size();
        }
    }
    const std::int64_t notFound = static_cast<std::int64_t>(text.size()) + 1;
    if (sub.empty() || n == 0) return notFound;
    std::size_t end = text.size();
    for (int k = 1;; ++k) {
        if (end < sub.size()) return notFound;
        std::size_t p = text.rfind(sub, end - sub.size());
        if (p == std::string_view::npos) return notFound;
        if (k == -static_cast<std::int64_t>(n)) return static_cast<std::int64_t>(p) + 1;
        end = p;
    }
}

std::int64_t HexToInt(std::string_view text) {
    std::string t = Trim(text);
    if (t.empty()) return 0;
    std::int64_t v = 0;
    for (char c : t) {
        int d = hexValue(c);
        if (d < 0) return -1;
        if (v > (INT64_MAX - d) / 16) return -1;
        v = v * 16 + d;
    }
    return v;
}

std::int64_t ExtractInt(std::string_view text) {
    auto inSet = [](char c) { return isDigit(c) || c == '+' || c == '-'; };
    std::size_t b = 0;
    while (b < text.size() && !inSet(text[b])) ++b;
    std::size_t e = b;
    while (e < text.size() && inSet(text[e])) ++e;
    std::int64_t v = 0;
    if (b == e || !strToInt(text.substr(b, e - b), v)) return 0;
    return v;
}

std::string CopyRange(std::string_view text, std::int64_t from, std::int64_t to) {
    if (text.empty() || to < from) return {};
    if (from < 1) from = 1;
    if (to > static_cast<std::int64_t>(text.size())) to = static_cast<std::int64_t>(text.size());
    if (from > to) return {};
    return std::string(text.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1)));
}

std::string CurrentDirSlash() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return {};
    std::string s(buf);
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::string HeaderNameUpper(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c == '(' || c == ')')
            c = '_';
        else
            c = upperByte(c);
    }
    return s;
}

std::int64_t FindText(std::string_view sub, const char* buffer, std::size_t n) {
    if (sub.size() > n) return -1;
    if (sub.empty()) return 0;
    std::string up;
    up.reserve(sub.size());
    for (char c : sub) up += upperByte(c);
    for (std::size_t i = 0; i + up.size() <= n; ++i) {
        std::size_t k = 0;
        while (k < up.size() && upperByte(buffer[i + k]) == up[k]) ++k;
        if (k == up.size()) return static_cast<std::int64_t>(i);
    }
    return -1;
}

std::string FormatThousands(std::int64_t value) {
    std::uint64_t mag = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(mag);
    std::string out;
    int count = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        out.insert(out.begin(), digits[i]);
        if (++count % 3 == 0 && i > 0) out.insert(out.begin(), '.');
    }
    if (value < 0) out.insert(out.begin(), '-');
    return out;
}

std::string FormatHttpDate(int kind, TDateTime value) {
    DateTimeParts p;
    if (!DecodeDateTime(value, p)) DecodeDateTime(0, p);
    char buf[96];
    const char* mon = kMonth[p.month - 1];
    if (kind == 850)
        std::snprintf(buf, sizeof buf, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", kDayLong[p.dayOfWeek - 1], p.day, mon,
                      p.year % 100, p.hour, p.min, p.sec);
    else if (kind == 800)
        std::snprintf(buf, sizeof buf, "%s %s %d %02d:%02d:%02d %04d", kDayShort[p.dayOfWeek - 1], mon, p.day, p.hour,
                      p.min, p.sec, p.year);
    else
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayShort[p.dayOfWeek - 1], p.day, mon,
                      p.year, p.hour, p.min, p.sec);
    return buf;
}

TDateTime ParseHttpDate(std::string_view text) {
    std::string s = Trim(text);
    if (s.empty()) return 0;
    // Only the part before ";" and after the first "," (the day name) counts.
    if (auto p = s.find(';'); p != std::string::npos) s.resize(p);
    if (auto p = s.find(','); p != std::string::npos) s.erase(0, p + 1);
    s = HeaderNameUpper(Trim(s));
    {
        std::size_t last = s.find_last_of("0123456789");
        s.resize(last == std::string::npos ? 0 : last + 1);
    }

    // Time: eight characters around the first ":" as hh:mm:ss.
    TDateTime time = 0;
    if (auto c = s.find(':'); c != std::string::npos) {
        std::size_t start = c >= 2 ? c - 2 : 0;
        std::string w = s.substr(start, 8);
        std::size_t c1 = w.find(':');
        std::size_t c2 = c1 == std::string::npos ? std::string::npos : w.find(':', c1 + 1);
        std::int64_t hh = ExtractInt(w.substr(0, c1));
        std::int64_t mm = c1 == std::string::npos ? -1 : ExtractInt(w.substr(c1 + 1, 2));
        std::int64_t ss = c2 == std::string::npos ? -1 : ExtractInt(w.substr(c2 + 1, 2));
        if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59 ||
            !TryEncodeTime(static_cast<int>(hh), static_cast<int>(mm), static_cast<int>(ss), 0, time))
            time = 0;
        s.erase(start, 8);
    }

    // Month by name, English or German.
    static const struct {
        const char* name;
        int month;
    } kNames[] = {{"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"MRZ", 3}, {"APR", 4},  {"MAY", 5},  {"MAI", 5},  {"JUN", 6},
                  {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"OKT", 10}, {"NOV", 11}, {"DEC", 12}, {"DEZ", 12}};
    int month = 0;
    for (const auto& n : kNames) {
        std::size_t p = s.find(n.name);
        if (p == std::string::npos) continue;
        month = n.month;
        std::size_t e = p;
        while (e < s.size() && !isDigit(s[e])) ++e;
        s.erase(p, e - p);
        break;
    }
    s = Trim(s);

    // Year: the trailing digits.
    std::size_t ys = s.size();
    while (ys > 0 && isDigit(s[ys - 1])) --ys;
    std::int64_t year = 0;
    if (ys < s.size() && s.size() - ys <= 9) strToInt(std::string_view(s).substr(ys), year);
    if (year < 50)
        year += 2000;
    else if (year < 100)
        year += 1900;

    // Day: two characters from the first digit; without a month name the month follows after
    // three more characters.
    std::int64_t day = 0;
    if (std::size_t fd = s.find_first_of("0123456789"); fd != std::string::npos) {
        day = ExtractInt(s.substr(fd, 2));
        if (month == 0 && fd + 3 < s.size()) month = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(99, ExtractInt(s.substr(fd + 3, 2)))));
    }

    TDateTime date = 0;
    if (year < 1 || year > 9999 || day < 1 || day > 31 ||
        !TryEncodeDate(static_cast<int>(year), month, static_cast<int>(day), date))
        date = Today();
    return date + time;
}

std::string Base64Encode(std::string_view bytes) {
    static const char* kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                          static_cast<unsigned char>(bytes[i + 2]);
        out += kAlpha[(v >> 18) & 63];
        out += kAlpha[(v >> 12) & 63];
        out += kAlpha[(v >> 6) & 63];
        out += kAlpha[v & 63];
    }
    std::size_t left = bytes.size() - i;
    if (left > 0) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlpha[(v >> 18) & 63];
        out += kAlpha[(v >> 12) & 63];
        out += left == 2 ? kAlpha[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string FormEncode(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == ' ')
            out += '+';
        else if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
            out += c;
        else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            std::int64_t v = HexToInt(text.substr(i + 1, 2));
            out += static_cast<char>(v < 0 || v > 255 ? 0xFF : v);
            i += 2;
        } else if (c == '+')
            out += ' ';
        else
            out += c;
    }
    return out;
}

void DeleteFiles(const std::string& folder, const std::string& pattern) {
    std::string dir = folder.empty() ? std::string("./") : folder;
    if (dir.back() != '/') dir += '/';
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
        std::string path = dir + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        ::unlink(path.c_str());
    }
    ::closedir(d);
}

}  // namespace ka
