// URL reading and writing, and link resolution, on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/KaHTTPUrl.h"

using namespace ka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TURLRec u = ParseUrl(text);
    std::string built = BuildUrl(u);
    // The writer leaves no run of slashes except the two behind the protocol.
    std::size_t from = u.Protocol.empty() ? 0 : u.Protocol.size() + 3;
    if (built.find("//", from) != std::string::npos) std::abort();
    // Written back, the record reads again with the same protocol.
    TURLRec again = ParseUrl(built);
    if (!u.Protocol.empty() && u.Protocol.find("://") == std::string::npos && again.Protocol != u.Protocol) std::abort();
    std::size_t cut = text.find('\n');
    if (cut != std::string::npos) (void)BuildLink(text.substr(0, cut), text.substr(cut + 1));
    return 0;
}
