// The library that carries the restart helper: its CMake step embeds the built `starter` as the
// resource "EXE_STARTER". This unit makes sure the library is never empty of code and gives the
// size of what it carries.
#include <cstddef>

#include "update/uStarterExtract.h"

namespace ka {

std::size_t EmbeddedStarterSize() {
    auto r = StarterResource();
    return r ? r->size() : 0;
}

}  // namespace ka
