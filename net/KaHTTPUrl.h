// Reading and writing of URL records, and link resolution against a base URL.
#pragma once

#include <string>
#include <string_view>

#include "net/KaHTTPVarU.h"

namespace ka {

TURLRec ParseUrl(std::string_view text);
std::string BuildUrl(const TURLRec& url);
// Every field that the link leaves empty is taken from the base.
std::string BuildLink(std::string_view baseUrl, std::string_view link);

}  // namespace ka
