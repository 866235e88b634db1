#pragma once

#include <functional>
#include <string_view>

namespace omba::config {

/// Where the settings code sends its rare log lines. Lines never carry a
/// secret or a settings value; an empty sink drops them.
using LogSink = std::function<void(std::string_view line)>;

} // namespace omba::config
