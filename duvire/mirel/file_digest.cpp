#include "duvire/mirel/file_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/crypto/crypto.h"

namespace omba::mirel {

namespace {

constexpr size_t kPiece = 256 * 1024;

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

Result<std::string> sha256_of(int fd, uint64_t limit, uint64_t& read) {
    // Files of gigabytes are hashed in one pass through a fixed buffer, on
    // libcrypto's hardware path like every other SHA-256 of the native build.
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return Error("SHA-256 is not available");
    std::vector<uint8_t> buffer(kPiece);
    read = 0;
    while (read < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, limit - read));
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error(std::strerror(errno));
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
        read += static_cast<uint64_t>(got);
    }
    crypto::Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return crypto::to_hex(digest);
}

} // namespace omba::mirel
