#include "sensing/enforcement.h"

#include <algorithm>

#include "native/omba_native.h"

namespace omba::sensing::enforcement {

std::string c_string(std::string_view text) {
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), '\0', ' ');
    return copy;
}

void notify(std::string_view message, std::string_view title) {
    const std::string c_message = c_string(message);
    const std::string c_title = c_string(title);
    omba_notify(c_message.c_str(), c_title.c_str());
}

} // namespace omba::sensing::enforcement
