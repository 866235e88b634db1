// SHA-256 and HMAC-SHA-256 through OpenSSL's libcrypto (what native builds
// use) next to libsodium (what the browser build uses), timed side by side on
// the sizes the ledger and the tickets hash.
#include <cstdio>
#include <string>

#include "base/crypto/digest_internal.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv, "SHA-256 and HMAC-SHA-256 through OpenSSL beside libsodium."))
        return 0;
#if OMBA_DIGEST_OPENSSL
    using namespace omba::crypto;
    using omba::bench::keep;
    omba::bench::pin_to_one_core();
    // A ledger entry's hashed text is about 470 bytes; a ticket MAC covers
    // well under 100.
    for (size_t size : {64u, 470u, 64u * 1024u}) {
        const std::string text(size, 'x');
        const double mb = static_cast<double>(size) / 1e6;
        omba::bench::compare(
            {.what = "sha256 of " + std::to_string(size) + " bytes", .unit = "MB", .units_per_call = mb},
            {"openssl", [&] { keep(internal::openssl_sha256(text)); }},
            {"libsodium", [&] { keep(internal::sodium_sha256(text)); }});
    }
    const std::string key(32, 'k');
    const std::string message(80, 'm');
    omba::bench::compare({.what = "hmac-sha256 of 80 bytes", .unit = "calls"},
                         {"openssl", [&] { keep(internal::openssl_hmac_sha256(key, message)); }},
                         {"libsodium", [&] { keep(internal::sodium_hmac_sha256(key, message)); }});
#else
    std::printf("built without OpenSSL digests: nothing to compare\n");
#endif
    return 0;
}
