#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace omba::domaindb::internal {

/// Domain-to-ASCII as web browsers do it for URLs: UTS #46 non-transitional
/// processing with the bidi and joiner checks, without the STD3 rules, the
/// hyphen checks or the DNS length checks (the host rules check lengths
/// themselves). None when the name does not convert.
std::optional<std::string> idna_to_ascii(std::string_view name);

} // namespace omba::domaindb::internal
