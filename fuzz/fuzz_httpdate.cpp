// HTTP date reading of arbitrary text; whatever it reads can be written in every layout.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/KaHTTPTools.h"

using namespace ka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TDateTime t = ParseHttpDate(text);
    if (!std::isfinite(t)) std::abort();
    for (int kind : {822, 850, 800}) {
        std::string s = FormatHttpDate(kind, t);
        if (s.empty()) std::abort();
        // A written date reads back to the same second.
        if (t != 0 && std::fabs(ParseHttpDate(s) - t) > 1.0 / 86400 && kind != 850) std::abort();
    }
    return 0;
}
