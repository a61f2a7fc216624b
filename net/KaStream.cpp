#include "net/KaStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ka {

std::size_t MemoryStream::read(void* buf, std::size_t n) {
    if (pos_ >= data_.size()) return 0;
    std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
}

std::size_t MemoryStream::write(const void* buf, std::size_t n) {
    if (n == 0) return 0;
    if (pos_ == data_.size()) {
        // Appending: no zero fill before the copy.
        data_.append(static_cast<const char*>(buf), n);
        pos_ += n;
        return n;
    }
    if (pos_ > data_.size()) data_.resize(pos_, '\0');
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    std::memcpy(data_.data() + pos_, buf, n);
    pos_ += n;
    return n;
}

void MemoryStream::reserve(std::size_t n) {
    data_.reserve(n);
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (n < 2 * kHuge) return;
    // Only the part of the buffer that is still untouched, in whole huge pages.
    auto begin = reinterpret_cast<std::uintptr_t>(data_.data()) + data_.size();
    auto end = reinterpret_cast<std::uintptr_t>(data_.data()) + data_.capacity();
    begin = (begin + kHuge - 1) & ~(kHuge - 1);
    end &= ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
#endif
}

std::int64_t MemoryStream::seek(std::int64_t offset, Origin origin) {
    std::int64_t base = origin == Origin::Begin ? 0 : origin == Origin::Current ? static_cast<std::int64_t>(pos_) : size();
    std::int64_t target = base + offset;
    if (target < 0) return -1;
    pos_ = static_cast<std::size_t>(target);
    return target;
}

std::unique_ptr<FileStream> FileStream::open(const std::string& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::Update: flags |= O_RDWR; break;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    return std::unique_ptr<FileStream>(new FileStream(fd, path));
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileStream::read(void* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd_, static_cast<char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::size_t FileStream::write(const void* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd_, static_cast<const char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::int64_t FileStream::seek(std::int64_t offset, Origin origin) {
    int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t FileStream::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool CopyStream(Stream& from, Stream& to) {
    char buf[16384];
    for (;;) {
        std::size_t n = from.read(buf, sizeof buf);
        if (n == 0) return true;
        if (!to.writeAll(buf, n)) return false;
    }
}

std::string StreamToString(Stream& s) {
    std::int64_t pos = s.position();
    std::string out;
    s.seek(0, Stream::Origin::Begin);
    char buf[16384];
    for (;;) {
        std::size_t n = s.read(buf, sizeof buf);
        if (n == 0) break;
        out.append(buf, n);
    }
    s.seek(pos < 0 ? 0 : pos, Stream::Origin::Begin);
    return out;
}

}  // namespace ka
