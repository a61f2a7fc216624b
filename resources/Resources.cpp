#include "resources/Resources.h"

#include <cstddef>

namespace {

// One record per embedded resource, laid down by the generated files in the section "ka_res".
struct Record {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

}  // namespace

// The linker marks the bounds of the section; weak, so that a program without any resource links.
extern "C" {
extern const Record __start_ka_res[] __attribute__((weak, visibility("hidden")));
extern const Record __stop_ka_res[] __attribute__((weak, visibility("hidden")));
}

namespace ka::resources {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

template <class Fn>
void forEach(Fn&& fn) {
    const Record* begin = __start_ka_res;
    const Record* end = __stop_ka_res;
    if (!begin || !end) return;
    for (const Record* r = begin; r < end; ++r)
        if (r->name && fn(*r)) return;
}

}  // namespace

std::optional<std::string_view> find(std::string_view name) {
    std::optional<std::string_view> found;
    forEach([&](const Record& r) {
        if (!sameName(r.name, name)) return false;
        found = std::string_view(reinterpret_cast<const char*>(r.data), r.size);
        return true;
    });
    return found;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    forEach([&](const Record& r) {
        out.emplace_back(r.name);
        return false;
    });
    return out;
}

}  // namespace ka::resources
