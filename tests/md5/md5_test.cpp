#include "update/KaMD5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ka;

namespace {

std::string digestOf(const std::string& s) {
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, s.data(), s.size());
    return MD5DigestToHex(MD5Final(ctx));
}

// Bytes (i*7+3) mod 256: not all alike, so a mix-up of word order shows.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 255);
    return s;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ka-md5-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& data) const {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

}  // namespace

TEST(MD5, Rfc1321Suite) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [msg, want] : cases) EXPECT_EQ(digestOf(msg), want) << '"' << msg << '"';
}

// Lengths around the padding boundary: 55 leaves room for the length in the same block, 56..63
// need an extra block, 64 and 65 cross a full block.
const std::pair<std::size_t, const char*> kBoundaryCases[] = {
    {55, "52C0E574E1198DE5FE3F8F11440DCB1B"}, {56, "46C9907FC908EE68B1E7B8E71286A518"},
    {57, "1C805DD236C35CAB25FCB1BC73802C51"}, {63, "A62F6D59E837867693F042F5B8F5A236"},
    {64, "7160B8FB5E9E4023D549C3971FBAEEAD"}, {65, "70BD662E7AEFBDA85A0F7244167B7897"},
};

TEST(MD5, PaddingAcrossBlockBoundary) {
    for (const auto& [n, want] : kBoundaryCases) EXPECT_EQ(digestOf(pattern(n)), want) << n << " bytes";
}

TEST(MD5, UnevenPiecesGiveTheSameDigest) {
    const std::string msg = pattern(1000);
    TMD5Context ctx;
    MD5Init(ctx);
    // Pieces of 1, 2, 3, ... bytes, so pieces start at every offset inside a block and some
    // straddle a block boundary while the buffer is partly filled.
    std::size_t off = 0, piece = 1;
    while (off < msg.size()) {
        std::size_t n = std::min(piece++, msg.size() - off);
        MD5Update(ctx, msg.data() + off, n);
        off += n;
    }
    MD5Update(ctx, msg.data(), 0);
    EXPECT_EQ(MD5DigestToHex(MD5Final(ctx)), "10046F077F2082AC19676B8079F1CB1A");
}

TEST(MD5, MillionBytesInOneCall) {
    EXPECT_EQ(digestOf(std::string(1000000, 'a')), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(MD5, FinalWipesTheContext) {
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, "secret", 6);
    MD5Final(ctx);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(MD5, FileMatchesTheDigestOfItsContents) {
    TempDir dir;
    for (const auto& [n, want] : kBoundaryCases) {
        std::string p = dir.write("f" + std::to_string(n), pattern(n));
        EXPECT_EQ(MD5DigestToHex(MD5File(p)), want) << n << " bytes";
    }
    std::string empty = dir.write("empty", "");
    EXPECT_EQ(MD5DigestToHex(MD5File(empty)), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(MD5, UnreadableFileHashesAsEmptyInput) {
    TempDir dir;
    EXPECT_EQ(MD5DigestToHex(MD5File(dir.path() + "/missing")), "D41D8CD98F00B204E9800998ECF8427E");
    // A folder can be opened but not mapped.
    EXPECT_EQ(MD5DigestToHex(MD5File(dir.path())), "D41D8CD98F00B204E9800998ECF8427E");
}
