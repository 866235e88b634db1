#include "base/io/system_error.h"

#include <cstring>

namespace omba::io {

std::string system_error_text(int error) {
    // strerror_r in its GNU form: the text may be a static one rather than the buffer.
    char buffer[256];
    std::string text = ::strerror_r(error, buffer, sizeof buffer);
    text += " (os error ";
    text += std::to_string(error);
    text += ')';
    return text;
}

} // namespace omba::io
