#include "governed/vocabulary.h"

#include "base/text/case_mapping.h"
#include "base/text/white_space.h"

namespace omba::governed {

namespace {

// Trim, then lower-case A-Z only, then the exact word.
template <class E> std::optional<E> lenient_word(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    return json::enum_from_word<E>(text::to_ascii_lower(trimmed));
}

} // namespace

std::optional<Firmness> parse_firmness(std::string_view text) {
    return lenient_word<Firmness>(text);
}

std::optional<DataCollection> parse_data_collection(std::string_view text) {
    return lenient_word<DataCollection>(text);
}

} // namespace omba::governed
