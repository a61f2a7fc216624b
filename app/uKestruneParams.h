// Command-line access shared by every part of ferlane. Index 0 is the program's own path,
// 1..ParamCount() are the arguments. A switch may be written with two leading dashes, one or none;
// a value follows an equals sign.
#pragma once

#include <string>
#include <vector>

namespace ka {

class TKestruneParams {
public:
    TKestruneParams() = delete;

    // Set once at start from main(); tests set their own.
    static void SetArgs(int argc, const char* const* argv);
    static void SetArgs(std::vector<std::string> args);

    static int ParamCount();
    static std::string ParamText(int i);
    static std::string ParamName(int i);
    static std::string ParamValue(int i);
    // The value of the first argument whose name equals `name` exactly (case-sensitive).
    static std::string ValueOf(const std::string& name);
    // True when any argument's name, lower-cased, equals one of the two names lower-cased.
    static bool HasSwitch(const std::string& name1, const std::string& name2 = std::string());
    // ParamText(i), in double quotes when it holds a blank and i > 0.
    static std::string QuotedParam(int i);
};

}  // namespace ka
