// TKestruneEncrypt: the symmetric byte cipher of stored secrets and of the login envelope.
#pragma once

#include <stdexcept>
#include <string>

namespace ka {

class TKestruneEncrypt {
public:
    // Both keep the length of the text; Decrypt(Encrypt(t, k), k) == t for every non-empty k.
    // An empty key is a programming error and raises std::invalid_argument.
    static std::string Encrypt(std::string text, const std::string& key);
    static std::string Decrypt(std::string text, const std::string& key);

    // The 27-character cipher key of a 54-character key constant: the characters at the odd
    // positions (1st, 3rd, ..., 53rd), blanks dropped.
    static std::string DeriveKey(const std::string& keyConstant);
};

// Form encoding of stored secrets: letters and digits stay, a blank becomes '+', every other byte
// '%' and two upper-case hex digits. Decoding turns '%' with two hex digits back into the byte
// and '+' into a blank and keeps everything else as it is.
std::string FormEncodeBytes(const std::string& bytes);
std::string FormDecodeBytes(const std::string& text);

}  // namespace ka
