// Times MD5File on one large file against OpenSSL's MD5 over the same mapped bytes.
//   md5_bench [size in MB, default 256] [rounds, default 3]
// Both digests are compared; the program prints the best time of each and the ratio.
#include "update/KaMD5.h"

#include <fcntl.h>
#include <openssl/md5.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string opensslFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    auto size = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::madvise(view, size, MADV_SEQUENTIAL);
    unsigned char out[MD5_DIGEST_LENGTH];
    MD5(static_cast<const unsigned char*>(view), size, out);
    ::munmap(view, size);
    ::close(fd);
    ka::TMD5Digest d;
    for (int i = 0; i < 16; ++i) d[i] = out[i];
    return ka::MD5DigestToHex(d);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    char path[] = "/tmp/ka-md5-bench-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return 1;
    std::vector<unsigned char> chunk(1 << 20);
    unsigned x = 12345;
    for (auto& c : chunk) c = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
    for (size_t i = 0; i < mb; ++i)
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return 1;
    ::close(fd);

    double bestOwn = 1e9, bestSsl = 1e9;
    std::string own, ssl;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        own = ka::MD5DigestToHex(ka::MD5File(path));
        auto t1 = std::chrono::steady_clock::now();
        ssl = opensslFile(path);
        auto t2 = std::chrono::steady_clock::now();
        bestOwn = std::min(bestOwn, seconds(t0, t1));
        bestSsl = std::min(bestSsl, seconds(t1, t2));
    }
    ::unlink(path);
    std::printf("file: %zu MB, best of %d rounds (file in page cache)\n", mb, rounds);
    std::printf("MD5File : %.3f s  %.0f MB/s  %s\n", bestOwn, mb / bestOwn, own.c_str());
    std::printf("OpenSSL : %.3f s  %.0f MB/s  %s\n", bestSsl, mb / bestSsl, ssl.c_str());
    std::printf("MD5File takes %.1f%% of OpenSSL's time\n", 100.0 * bestOwn / bestSsl);
    return own == ssl ? 0 : 2;
}
