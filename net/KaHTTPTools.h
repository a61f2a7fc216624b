// Text helpers of the transport: searching and counting in texts, hexadecimal and decimal
// reading, HTTP date writing and reading, base64, form encoding and a few file helpers.
// All texts are 8-bit byte strings. No helper throws: a failure gives the neutral result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/KaDateTime.h"

namespace ka {

// N > 0: 1-based position of the N-th occurrence of sub (0 when there are fewer).
// N <= 0: position from the start of the -N-th occurrence counted from the end
// (length + 1 when there are fewer).
std::int64_t PosN(std::string_view sub, std::string_view text, int n);

// The trimmed text read as hexadecimal; -1 for any other character (or a value too large for
// 63 bits); 0 for an empty text.
std::int64_t HexToInt(std::string_view text);

// The first run of "+", "-" and digits as an integer; 0 when there is none or it is invalid.
std::int64_t ExtractInt(std::string_view text);

// Characters from..to (1-based, inclusive); empty when text is empty or to < from.
std::string CopyRange(std::string_view text, std::int64_t from, std::int64_t to);

// The current directory with a trailing '/'; empty on failure.
std::string CurrentDirSlash();

// Same length: a-z and 0xE0..0xFD upper-cased by subtracting 32; "(" and ")" become "_".
std::string HeaderNameUpper(std::string_view text);

// Case-insensitive search of sub among the first n bytes of buffer: the number of bytes
// before the first match, or -1.
std::int64_t FindText(std::string_view sub, const char* buffer, std::size_t n);
inline std::int64_t FindText(std::string_view sub, std::string_view buffer, std::size_t n) {
    return FindText(sub, buffer.data(), n < buffer.size() ? n : buffer.size());
}

// Decimal digits with "." every three digits from the right (1234567 -> 1.234.567).
std::string FormatThousands(std::int64_t value);

// Kind 850 (RFC 850), 800 (asctime), anything else (RFC 822, the client uses 822).
// The value is written as it is, without time-zone conversion.
std::string FormatHttpDate(int kind, TDateTime value);

// Reads the usual HTTP date layouts and their German variants; 0 for an empty text.
TDateTime ParseHttpDate(std::string_view text);

// Standard base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);

// Blank -> "+", letters and digits unchanged, every other byte "%XX" (upper-case hex).
std::string FormEncode(std::string_view text);
// "%" and two characters -> the byte HexToInt gives them (0xFF when invalid), "+" -> blank.
std::string FormDecode(std::string_view text);

// Deletes every file of folder whose name matches pattern ("*", "?"); errors are ignored.
void DeleteFiles(const std::string& folder, const std::string& pattern);

// Blank-trimmed copy (blanks and control characters up to 0x20, as the protocol texts use).
std::string Trim(std::string_view text);

}  // namespace ka
