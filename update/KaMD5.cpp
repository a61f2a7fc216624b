#include "update/KaMD5.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace ka {

namespace {

inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The four auxiliary functions, written with one operation less than the textbook form.
#define KA_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define KA_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define KA_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KA_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define KA_MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);            \
    a = rotl(a, s) + b;

// Transforms consecutive 64-byte blocks.
void transform(std::uint32_t state[4], const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    while (blocks--) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load32(p + 4 * i);
        const std::uint32_t sa = a, sb = b, sc = c, sd = d;

        KA_MD5_STEP(KA_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
        KA_MD5_STEP(KA_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
        KA_MD5_STEP(KA_MD5_F, c, d, a, b, x[2], 0x242070db, 17)
        KA_MD5_STEP(KA_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
        KA_MD5_STEP(KA_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
        KA_MD5_STEP(KA_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
        KA_MD5_STEP(KA_MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
        KA_MD5_STEP(KA_MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
        KA_MD5_STEP(KA_MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
        KA_MD5_STEP(KA_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
        KA_MD5_STEP(KA_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
        KA_MD5_STEP(KA_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
        KA_MD5_STEP(KA_MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
        KA_MD5_STEP(KA_MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
        KA_MD5_STEP(KA_MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
        KA_MD5_STEP(KA_MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

        KA_MD5_STEP(KA_MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
        KA_MD5_STEP(KA_MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
        KA_MD5_STEP(KA_MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
        KA_MD5_STEP(KA_MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
        KA_MD5_STEP(KA_MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
        KA_MD5_STEP(KA_MD5_G, d, a, b, c, x[10], 0x02441453, 9)
        KA_MD5_STEP(KA_MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
        KA_MD5_STEP(KA_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
        KA_MD5_STEP(KA_MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
        KA_MD5_STEP(KA_MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
        KA_MD5_STEP(KA_MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
        KA_MD5_STEP(KA_MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
        KA_MD5_STEP(KA_MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
        KA_MD5_STEP(KA_MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
        KA_MD5_STEP(KA_MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
        KA_MD5_STEP(KA_MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

        KA_MD5_STEP(KA_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
        KA_MD5_STEP(KA_MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
        KA_MD5_STEP(KA_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
        KA_MD5_STEP(KA_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
        KA_MD5_STEP(KA_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
        KA_MD5_STEP(KA_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
        KA_MD5_STEP(KA_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
        KA_MD5_STEP(KA_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
        KA_MD5_STEP(KA_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
        KA_MD5_STEP(KA_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
        KA_MD5_STEP(KA_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
        KA_MD5_STEP(KA_MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
        KA_MD5_STEP(KA_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
        KA_MD5_STEP(KA_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
        KA_MD5_STEP(KA_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
        KA_MD5_STEP(KA_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

        KA_MD5_STEP(KA_MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
        KA_MD5_STEP(KA_MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
        KA_MD5_STEP(KA_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
        KA_MD5_STEP(KA_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
        KA_MD5_STEP(KA_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
        KA_MD5_STEP(KA_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
        KA_MD5_STEP(KA_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
        KA_MD5_STEP(KA_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
        KA_MD5_STEP(KA_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
        KA_MD5_STEP(KA_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
        KA_MD5_STEP(KA_MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
        KA_MD5_STEP(KA_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
        KA_MD5_STEP(KA_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
        KA_MD5_STEP(KA_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
        KA_MD5_STEP(KA_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
        KA_MD5_STEP(KA_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

        a += sa;
        b += sb;
        c += sc;
        d += sd;
        p += 64;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef KA_MD5_F
#undef KA_MD5_G
#undef KA_MD5_H
#undef KA_MD5_I
#undef KA_MD5_STEP

}  // namespace

void MD5Init(TMD5Context& ctx) {
    ctx.state[0] = 0x67452301u;
    ctx.state[1] = 0xefcdab89u;
    ctx.state[2] = 0x98badcfeu;
    ctx.state[3] = 0x10325476u;
    ctx.count[0] = ctx.count[1] = 0;
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void MD5Update(TMD5Context& ctx, const void* data, std::size_t length) {
    if (length == 0) return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t used = (ctx.count[0] >> 3) & 63;

    // The bit count is 64 bits wide in two words; carry into the high word.
    const std::uint64_t bits = (std::uint64_t(ctx.count[1]) << 32 | ctx.count[0]) + (std::uint64_t(length) << 3);
    ctx.count[0] = static_cast<std::uint32_t>(bits);
    ctx.count[1] = static_cast<std::uint32_t>(bits >> 32);

    if (used) {
        std::size_t room = 64 - used;
        if (length < room) {
            std::memcpy(ctx.buffer + used, in, length);
            return;
        }
        std::memcpy(ctx.buffer + used, in, room);
        transform(ctx.state, ctx.buffer, 1);
        in += room;
        length -= room;
    }
    if (length >= 64) {
        transform(ctx.state, in, length / 64);
        in += length & ~std::size_t(63);
        length &= 63;
    }
    if (length) std::memcpy(ctx.buffer, in, length);
}

TMD5Digest MD5Final(TMD5Context& ctx) {
    std::uint8_t bitCount[8];
    for (int i = 0; i < 4; ++i) {
        bitCount[i] = static_cast<std::uint8_t>(ctx.count[0] >> (8 * i));
        bitCount[4 + i] = static_cast<std::uint8_t>(ctx.count[1] >> (8 * i));
    }
    static const std::uint8_t padding[64] = {0x80};
    std::size_t used = (ctx.count[0] >> 3) & 63;
    std::size_t padLen = used < 56 ? 56 - used : 120 - used;
    MD5Update(ctx, padding, padLen);
    MD5Update(ctx, bitCount, 8);

    TMD5Digest out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(ctx.state[i] >> (8 * j));
    // Wipe the context so no trace of the message stays in memory.
    volatile std::uint8_t* wipe = reinterpret_cast<volatile std::uint8_t*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i) wipe[i] = 0;
    return out;
}

TMD5Digest MD5File(const std::string& fileName) {
    TMD5Context ctx;
    MD5Init(ctx);
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        // The whole size is used: a file above 4 GB is hashed completely, not cut at 32 bits.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            const auto size = static_cast<std::size_t>(st.st_size);
            void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (view != MAP_FAILED) {
                ::madvise(view, size, MADV_SEQUENTIAL);
                MD5Update(ctx, view, size);
                ::munmap(view, size);
            }
        }
        ::close(fd);
    }
    return MD5Final(ctx);
}

std::string MD5DigestToHex(const TMD5Digest& digest) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(32);
    for (std::uint8_t b : digest) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

}  // namespace ka
