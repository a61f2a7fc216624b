#include "settings/uKestruneEncrypt.h"

#include <utility>

namespace ka {

namespace {

struct Schedule {
    unsigned s = 0;        // sum of the key bytes modulo 256
    const std::string& key;
    explicit Schedule(const std::string& k) : key(k) {
        if (k.empty()) throw std::invalid_argument("TKestruneEncrypt: empty key");
        for (unsigned char c : k) s = (s + c) & 0xFF;
    }
    // K[i] for 1-based i: the key repeated as often as needed.
    unsigned char at(size_t i) const { return static_cast<unsigned char>(key[(i - 1) % key.size()]); }
};

// Partner position j and mask m of step i (1-based) for a text of n bytes.
void step(const Schedule& k, size_t i, size_t n, size_t& j, unsigned char& m) {
    j = (i + k.at(i)) % n;
    if (j == 0) j = 1;
    m = static_cast<unsigned char>(k.at(i) ^ k.at(j) ^ k.s);
}

}  // namespace

std::string TKestruneEncrypt::Encrypt(std::string p, const std::string& key) {
    Schedule k(key);
    const size_t n = p.size();
    for (size_t i = 1; i <= n; ++i) {
        size_t j;
        unsigned char m;
        step(k, i, n, j, m);
        p[i - 1] = static_cast<char>(p[i - 1] ^ m);
        p[j - 1] = static_cast<char>(p[j - 1] ^ m);  // cancels the first when j == i
        std::swap(p[i - 1], p[j - 1]);
    }
    return p;
}

std::string TKestruneEncrypt::Decrypt(std::string p, const std::string& key) {
    Schedule k(key);
    const size_t n = p.size();
    for (size_t i = n; i >= 1; --i) {
        size_t j;
        unsigned char m;
        step(k, i, n, j, m);
        std::swap(p[i - 1], p[j - 1]);
        p[i - 1] = static_cast<char>(p[i - 1] ^ m);
        p[j - 1] = static_cast<char>(p[j - 1] ^ m);
    }
    return p;
}

std::string TKestruneEncrypt::DeriveKey(const std::string& keyConstant) {
    std::string out;
    for (size_t i = 0; i < keyConstant.size(); i += 2)
        if (keyConstant[i] != ' ') out += keyConstant[i];
    return out;
}

std::string FormEncodeBytes(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string FormDecodeBytes(const std::string& text) {
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace ka
