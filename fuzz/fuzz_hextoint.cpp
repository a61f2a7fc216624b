// Hexadecimal reading of arbitrary text, checked against a plain reference.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/KaHTTPTools.h"

using namespace ka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::int64_t got = HexToInt(text);
    std::string t = Trim(text);
    // Reference: every character a hex digit and the value within 63 bits.
    std::int64_t want = 0;
    unsigned __int128 v = 0;
    for (char c : t) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0 || v > INT64_MAX) {
            want = -1;
            break;
        }
        v = v * 16 + static_cast<unsigned>(d);
    }
    if (want == 0) want = v > INT64_MAX ? -1 : static_cast<std::int64_t>(v);
    if (got != want) std::abort();
    (void)ExtractInt(text);
    return 0;
}
