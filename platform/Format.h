// Type-safe filling of printf-style texts (language packs, trace formats, version texts).
// A text from a language pack is never handed to the C printf family; it goes through here.
//
// Understood: %s %d %u %x %X %f %e %g %n %m %p %%, an optional argument index ("%1:s"), the
// left-justify flag "-", a width and a precision (".2"). As on the platform the texts were
// written for, %x prints upper-case digits, %f without precision prints two decimals, and %d
// with a precision pads with zeros to that many digits. A missing argument or one of the wrong
// kind raises FormatError, so a broken translation is caught where it is used.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace ka {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FmtArg {
public:
    enum class Kind { Int, UInt, Float, Text };

    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FmtArg(T v) : kind_(Kind::Int), i_(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FmtArg(T v) : kind_(Kind::UInt), u_(v) {}
    FmtArg(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
    FmtArg(double v) : kind_(Kind::Float), f_(v) {}
    FmtArg(float v) : kind_(Kind::Float), f_(v) {}
    FmtArg(const char* s) : kind_(Kind::Text), s_(s ? s : "") {}
    FmtArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
    FmtArg(const std::string& s) : kind_(Kind::Text), s_(s) {}

    Kind kind() const { return kind_; }
    std::int64_t asInt() const { return i_; }
    std::uint64_t asUInt() const { return u_; }
    double asFloat() const { return f_; }
    std::string_view asText() const { return s_; }

private:
    Kind kind_;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double f_ = 0;
    std::string_view s_;
};

std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    return formatArgs(fmt, {FmtArg(args)...});
}

}  // namespace ka
