#include "UpdateTestSupport.h"

#include "update/KaMD5.h"

namespace ka::test {

std::string md5Hex(const std::string& data) {
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, data.data(), data.size());
    return MD5DigestToHex(MD5Final(ctx));
}

}  // namespace ka::test
