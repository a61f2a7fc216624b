// MD5 message digest (RFC 1321): the update list and the program's own identification name files
// by it. Only whole files are hashed; the context functions are public so that a digest can also
// be built up piece by piece.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ka {

struct TMD5Context {
    std::uint32_t state[4];   // A, B, C, D
    std::uint32_t count[2];   // message length in bits, low word first
    std::uint8_t buffer[64];  // bytes of the block not yet transformed
};

using TMD5Digest = std::array<std::uint8_t, 16>;

void MD5Init(TMD5Context& ctx);
void MD5Update(TMD5Context& ctx, const void* data, std::size_t length);
// Pads, returns the digest (state words least significant byte first) and wipes the context.
TMD5Digest MD5Final(TMD5Context& ctx);

// Digest of a whole file, read through a read-only memory mapping in one pass. A file that cannot
// be opened or mapped contributes no bytes: the result is then the digest of empty input.
TMD5Digest MD5File(const std::string& fileName);

// The 16 bytes as 32 upper-case hexadecimal digits, first byte first.
std::string MD5DigestToHex(const TMD5Digest& digest);

}  // namespace ka
