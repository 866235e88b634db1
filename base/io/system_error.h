#pragma once

#include <string>

namespace omba::io {

/// The system's text for the error number `error` with the number after it:
/// "Permission denied (os error 13)". Every failure of a system call that the
/// Davidudu reports reads this way.
std::string system_error_text(int error);

} // namespace omba::io
