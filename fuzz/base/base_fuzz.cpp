// Outside text reaches the base64 decoder (stored keys, tickets) and the text
// helpers (screen text, titles). Arbitrary bytes must never crash them, and
// what they accept must behave: a decoded text encodes back to itself, every
// built text is valid UTF-8, and the UTF-8 check says what the decoder says.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/crypto/crypto.h"
#include "base/text/case_mapping.h"
#include "base/text/chars.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    Result<crypto::Bytes> decoded = crypto::from_base64(input);
    if (decoded.ok() && crypto::to_base64(*decoded) != input)
        std::abort();

    if (text::is_valid_utf8(input) != (text::find_invalid_utf8(input) == std::string_view::npos))
        std::abort();
    for (const std::string& built : {text::to_lower(input), text::to_upper(input), text::cut_chars(input, size % 17)}) {
        if (!text::is_valid_utf8(built))
            std::abort();
    }
    (void)text::count_chars(input);
    (void)text::trim(input);
    (void)text::split_white_space(input);
    (void)text::includes_ci(input, input.substr(0, size / 2));
    return 0;
}
