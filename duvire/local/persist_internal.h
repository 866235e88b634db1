#pragma once

// The store behind `persist` with its temporary names given, so tests can
// plant something at the names it will try.

#include <functional>

#include "duvire/local/persist.h"

namespace omba::local::detail {

/// `persist`, taking each temporary name to try from `next_name`.
[[nodiscard]] Status persist_with_names(const std::filesystem::path& folder, const std::string& name,
                                        std::span<const uint8_t> bytes, const std::function<std::string()>& next_name);

} // namespace omba::local::detail
