// Desktop entry files (.desktop): the links on the desktop and in the application menu.
//
// An entry is written with the two escaping levels of the desktop-entry format:
// - the Exec line is a list of arguments; an argument holding a blank or another reserved
//   character is enclosed in double quotes, and inside them '"', '`', '$' and '\' get a
//   backslash; '%' is doubled everywhere, so no text can become a field code;
// - every value is then escaped as a string value: '\' as "\\", line break as "\n", carriage
//   return as "\r", tab as "\t", so no text can add lines or keys to the file.
// Arguments are always passed one by one; an Exec line is never built from raw text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ka::platform {

// One argument of an Exec line, quoted when needed (see above).
std::string desktopExecQuote(const std::string& arg);
// The Exec line of a program and its arguments.
std::string desktopExecLine(const std::vector<std::string>& argv);
// Splits an Exec line (already unescaped as a string value) back into its arguments; "%%"
// becomes '%'. nullopt when the line is malformed (an unclosed quote).
std::optional<std::vector<std::string>> desktopExecSplit(const std::string& exec);

// String-value escaping of the file level and its inverse.
std::string desktopEscapeValue(const std::string& value);
std::string desktopUnescapeValue(const std::string& value);

// The keys of a [Desktop Entry] group in file order (values not yet escaped).
using DesktopEntryFields = std::vector<std::pair<std::string, std::string>>;

// Writes "[Desktop Entry]" with the fields (each value escaped) through a sibling file and a
// rename, then gives the file the mode. False on any failure (the old file then stays).
bool writeDesktopEntry(const std::string& path, const DesktopEntryFields& fields, unsigned mode = 0644);

// The fields of the [Desktop Entry] group of a file, values unescaped; nullopt when the file
// cannot be read or has no such group.
std::optional<DesktopEntryFields> readDesktopEntry(const std::string& path);

// The value of a key in fields, or nullopt.
std::optional<std::string> desktopField(const DesktopEntryFields& fields, const std::string& key);

}  // namespace ka::platform
