// Conversions between UTF-8 (text inside the program) and the 8-bit code page the server side
// was built for, Windows-1252. All such conversions live here.
#pragma once

#include <string>

namespace ka {

// UTF-8 to Windows-1252; characters outside the code page become '?'. Invalid sequences are
// taken byte by byte.
std::string Utf8ToAnsi(const std::string& utf8);

// Windows-1252 to UTF-8. The five unassigned bytes map to the C1 control of the same number.
std::string AnsiToUtf8(const std::string& ansi);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& s);

}  // namespace ka
