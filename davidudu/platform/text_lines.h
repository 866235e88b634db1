#pragma once

// Splitting a tool's answer into lines (used inside this folder only).

#include <string_view>
#include <vector>

namespace omba::platform {

/// The lines of `text` without their line feeds and a trailing carriage
/// return; a final line feed does not start an empty line.
std::vector<std::string_view> lines_of(std::string_view text);

} // namespace omba::platform
