#pragma once

// Texts on their way to the native overlay.

#include <string>
#include <string_view>

namespace omba::sensing::enforcement {

/// A copy for a C call: every NUL byte becomes a space, so no text is cut
/// short at the boundary. `c_str()` of the answer is what crosses.
std::string c_string(std::string_view text);

/// The toast: `title` over `message`.
void notify(std::string_view message, std::string_view title);

} // namespace omba::sensing::enforcement
