// Byte streams used by the transport: the body of a request (KA_OutStream), the body of a
// response (KA_InStream) and the caller's target of a download. Small on purpose: read, write,
// seek, size. A short write means failure (disk full, stream closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ka {

class Stream {
public:
    enum class Origin { Begin, Current, End };

    virtual ~Stream() = default;

    // Reads up to n bytes at the position and moves it on; returns the bytes read (0 at the end).
    virtual std::size_t read(void* buf, std::size_t n) = 0;
    // Writes n bytes at the position and moves it on; returns the bytes written.
    virtual std::size_t write(const void* buf, std::size_t n) = 0;
    // Moves the position; returns the new position or -1 when it cannot be moved there.
    virtual std::int64_t seek(std::int64_t offset, Origin origin) = 0;
    virtual std::int64_t size() const = 0;

    std::int64_t position() { return seek(0, Origin::Current); }
    bool writeAll(const void* buf, std::size_t n) { return write(buf, n) == n; }
    bool writeText(const std::string& s) { return writeAll(s.data(), s.size()); }
};

// A growable stream in memory.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

    std::size_t read(void* buf, std::size_t n) override;
    std::size_t write(const void* buf, std::size_t n) override;
    std::int64_t seek(std::int64_t offset, Origin origin) override;
    std::int64_t size() const override { return static_cast<std::int64_t>(data_.size()); }

    const std::string& data() const { return data_; }
    // Room for n bytes in all, so that a body of known size is not copied while it grows.
    // Large room is backed by huge pages where the system offers them (fewer page faults
    // while a download fills it).
    void reserve(std::size_t n);
    void clear() {
        data_.clear();
        pos_ = 0;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

// A stream on a file. open() returns nullptr when the file cannot be opened.
class FileStream : public Stream {
public:
    enum class Mode {
        Read,    // existing file, read only
        Create,  // new or truncated file, read and write
        Update   // existing file, read and write
    };
    static std::unique_ptr<FileStream> open(const std::string& path, Mode mode);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::size_t read(void* buf, std::size_t n) override;
    std::size_t write(const void* buf, std::size_t n) override;
    std::int64_t seek(std::int64_t offset, Origin origin) override;
    std::int64_t size() const override;

    const std::string& path() const { return path_; }

private:
    FileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// Copies everything from the position of `from` to the end into `to`; false on a short write.
bool CopyStream(Stream& from, Stream& to);

// The whole contents of a stream as bytes; the position is restored afterwards.
std::string StreamToString(Stream& s);

}  // namespace ka
