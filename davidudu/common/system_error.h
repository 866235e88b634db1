#pragma once

#include <string>

namespace omba::davidudu {

/// The system's text for `error` with its number: "Permission denied (os error 13)".
std::string system_error_text(int error);

} // namespace omba::davidudu
