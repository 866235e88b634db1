// The anchored search of redaction against the first form, which searches
// the whole text: every stage, with the machine-code matcher and with the
// interpreter, must give the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/redaction.h"
#include "engine/redaction_reference.h"

namespace {

void same(const std::string& fast, const std::string& first) {
    if (fast != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba::redaction;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (bool jit : {true, false}) {
        const MatchOptions options{10'000'000, jit};
        const Redactor redactor(options);
        same(redactor.redact(input), reference::redact(input, options));
        same(redactor.redact_pii(input), reference::redact_pii(input, options));
        same(redactor.redact_passwords(input), reference::redact_passwords(input, options));
        same(redactor.redact_sensitive_patterns(input), reference::redact_sensitive_patterns(input, options));
    }
    return 0;
}
