#include "platform/Format.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace ka {

namespace {

std::string pad(std::string s, int width, bool left) {
    if (width > 0 && static_cast<int>(s.size()) < width) {
        std::string fill(static_cast<size_t>(width) - s.size(), ' ');
        s = left ? s + fill : fill + s;
    }
    return s;
}

std::string intText(const FmtArg& a, char conv, int prec) {
    bool neg = false;
    std::uint64_t mag = 0;
    if (a.kind() == FmtArg::Kind::Int) {
        std::int64_t v = a.asInt();
        neg = v < 0;
        mag = neg ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
    } else if (a.kind() == FmtArg::Kind::UInt) {
        mag = a.asUInt();
    } else {
        throw FormatError("format: argument for %" + std::string(1, conv) + " is not a whole number");
    }
    char buf[32];
    if (conv == 'x' || conv == 'X') {
        // Negative values print as their 32-bit (or 64-bit when wider) two's complement.
        std::uint64_t v = neg ? static_cast<std::uint64_t>(a.asInt()) : mag;
        if (neg && a.asInt() >= INT32_MIN) v &= 0xFFFFFFFFull;
        std::snprintf(buf, sizeof buf, "%" PRIX64, v);
        neg = false;
    } else {
        std::snprintf(buf, sizeof buf, "%" PRIu64, mag);
    }
    std::string digits = buf;
    if (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(0, prec - digits.size(), '0');
    return neg ? "-" + digits : digits;
}

std::string floatText(const FmtArg& a, char conv, int prec) {
    double v;
    if (a.kind() == FmtArg::Kind::Float)
        v = a.asFloat();
    else if (a.kind() == FmtArg::Kind::Int)
        v = static_cast<double>(a.asInt());
    else if (a.kind() == FmtArg::Kind::UInt)
        v = static_cast<double>(a.asUInt());
    else
        throw FormatError("format: argument for %" + std::string(1, conv) + " is not a number");
    if (prec < 0) prec = 2;
    if (prec > 18) prec = 18;
    char buf[512];
    switch (conv) {
        case 'e':
            std::snprintf(buf, sizeof buf, "%.*E", prec, v);
            break;
        case 'g':
            std::snprintf(buf, sizeof buf, "%.*G", prec == 2 ? 15 : prec, v);
            break;
        case 'n':
        case 'm': {
            // Thousands separated with ".", as the texts were written for.
            std::snprintf(buf, sizeof buf, "%.*f", prec, v < 0 ? -v : v);
            std::string s = buf;
            size_t dot = s.find('.');
            std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
            std::string grouped;
            for (size_t i = 0; i < whole.size(); ++i) {
                if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
                grouped += whole[i];
            }
            return std::string(v < 0 ? "-" : "") + grouped + (frac.empty() ? "" : "," + frac);
        }
        default:
            std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    }
    return buf;
}

}  // namespace

std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> list) {
    std::vector<FmtArg> args(list);
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        auto readNum = [&](int& v) {
            bool any = false;
            v = 0;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                if (v < 100000) v = v * 10 + (fmt[j] - '0');
                ++j;
                any = true;
            }
            return any;
        };
        int n;
        size_t save = j;
        if (readNum(n) && j < fmt.size() && fmt[j] == ':') {
            next = static_cast<size_t>(n);
            ++j;
        } else {
            j = save;
        }
        bool left = false;
        if (j < fmt.size() && fmt[j] == '-') {
            left = true;
            ++j;
        }
        int width = 0, prec = -1;
        readNum(width);
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            readNum(prec);
        }
        if (j >= fmt.size()) throw FormatError("format: unfinished placeholder in \"" + std::string(fmt) + "\"");
        char conv = fmt[j];
        char lc = static_cast<char>(conv | 0x20);
        if (std::string_view("sduxfegnmp").find(lc) == std::string_view::npos)
            throw FormatError("format: unknown placeholder %" + std::string(1, conv));
        if (next >= args.size()) throw FormatError("format: too few arguments for \"" + std::string(fmt) + "\"");
        const FmtArg& a = args[next++];
        std::string piece;
        switch (lc) {
            case 's':
                if (a.kind() == FmtArg::Kind::Text) {
                    piece = std::string(a.asText());
                    if (prec >= 0 && static_cast<int>(piece.size()) > prec) piece.resize(prec);
                } else if (a.kind() == FmtArg::Kind::Float) {
                    piece = floatText(a, 'g', -1);
                } else {
                    piece = intText(a, 'd', -1);
                }
                break;
            case 'd':
            case 'u':
                piece = intText(a, 'd', prec);
                break;
            case 'x':
                piece = intText(a, 'X', prec);
                break;
            case 'p':
                piece = intText(a, 'X', 8);
                break;
            default:
                piece = floatText(a, lc, prec);
        }
        out += pad(std::move(piece), width, left);
        i = j;
    }
    return out;
}

}  // namespace ka
