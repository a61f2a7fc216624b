// Per-user autostart entries: ~/.config/autostart/<name>.desktop (XDG autostart).
#pragma once

#include <optional>
#include <string>

namespace ka::platform {

// The autostart folder with a trailing '/'.
std::string autostartFolder();

// False for names that cannot be a plain file name (empty, '/', "..", control characters).
bool isValidAutostartName(const std::string& name);

// Writes (replaces) the entry atomically. The command is stored as the Exec line, escaped so
// that no line break or backslash in it can add lines to the file.
bool writeAutostartEntry(const std::string& name, const std::string& command);

// Removes the entry; an absent entry is no error.
bool removeAutostartEntry(const std::string& name);

// The command of an existing entry (unescaped); nullopt when there is none or no Exec line.
std::optional<std::string> readAutostartCommand(const std::string& name);

}  // namespace ka::platform
