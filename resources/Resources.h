// Resources embedded into the program by the build (ka_embed_resource in
// resources/EmbedResource.cmake): language packs, their list, and whatever else a target embeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ka::resources {

// The bytes of the resource of that name (compared without regard to ASCII case), or nothing.
std::optional<std::string_view> find(std::string_view name);

// The names of all embedded resources, in link order.
std::vector<std::string> names();

}  // namespace ka::resources
