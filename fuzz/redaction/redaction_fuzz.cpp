// Screen text is outside input: redaction must never crash on it and must
// always answer valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "engine/redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string once = omba::redaction::redact(input);
    if (!omba::text::is_valid_utf8(once))
        std::abort();
    (void)omba::redaction::redact_pii(input);
    (void)omba::redaction::redact_passwords(input);
    (void)omba::redaction::redact_sensitive_patterns(input);
    return 0;
}
