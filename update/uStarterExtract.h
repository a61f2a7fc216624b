// The restart helper `starter` that the program carries as its resource "EXE_STARTER" and writes
// out next to itself when it has to act on its own program file (restart after an update).
// The resource is linked in by the library ka_updater.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ka {

inline constexpr const char* kStarterResourceName = "EXE_STARTER";
// The helper's file name in the program folder.
inline constexpr const char* kStarterFileName = "starter";

// The bytes of the embedded helper, or nothing when this build does not carry it.
std::optional<std::string_view> StarterResource();

// Writes bytes to path byte for byte, replacing the file, with run permission (0755): through a
// sibling file, flushed and renamed into place, so that a half-written helper is never started.
// err says why it failed.
bool WriteExecutableFile(const std::string& path, std::string_view bytes, std::string* err = nullptr);

// True when ka_updater (with the embedded helper) is linked in.
bool StarterEmbedded();

}  // namespace ka
