#include "update/uStarterExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "resources/Resources.h"

namespace ka {

std::optional<std::string_view> StarterResource() { return resources::find(kStarterResourceName); }

bool WriteExecutableFile(const std::string& path, std::string_view bytes, std::string* err) {
    auto fail = [err](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    static std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08llx.part", static_cast<unsigned long long>(rng() & 0xffffffffULL));
    const std::string tmp = path + suffix;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0) return fail("cannot create " + tmp + ": " + std::strerror(errno));
    const char* p = bytes.data();
    size_t left = bytes.size();
    int e = 0;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            e = errno;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (e == 0 && ::fchmod(fd, 0755) != 0) e = errno;  // whatever the umask says
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(tmp.c_str());
        return fail("cannot write " + path + ": " + std::strerror(e));
    }
    return true;
}

bool StarterEmbedded() { return StarterResource().has_value(); }

}  // namespace ka
