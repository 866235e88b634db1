#include "domaindb/idna_internal.h"

#include <unicode/uidna.h>

#include <memory>

namespace omba::domaindb::internal {

namespace {

// The checks the web's URL standard leaves off; the host rules that follow
// the conversion enforce lengths and empty labels in their own way.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* converter() {
    // ICU's UTS #46 object is immutable once opened and safe to share.
    static const std::unique_ptr<UIDNA, IdnaCloser> s_idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return s_idna.get();
}

} // namespace

std::optional<std::string> idna_to_ascii(std::string_view name) {
    const UIDNA* idna = converter();
    if (idna == nullptr || name.size() > INT32_MAX / 4)
        return std::nullopt;
    // Punycode output is ASCII and rarely longer than a few times the input;
    // one retry with the exact size covers the rest.
    std::string out(name.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0)
            return std::nullopt;
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return std::nullopt;
}

} // namespace omba::domaindb::internal
