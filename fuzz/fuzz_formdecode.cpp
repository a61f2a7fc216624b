// Form decoding of arbitrary text; encoding followed by decoding gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/KaHTTPTools.h"

using namespace ka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string decoded = FormDecode(text);
    if (decoded.size() > text.size()) std::abort();
    if (FormDecode(FormEncode(text)) != text) std::abort();
    std::string enc = FormEncode(decoded);
    for (char c : enc)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '%' || c == '+'))
            std::abort();
    return 0;
}
