#pragma once

// Taking a secret out of a text before it is shown, traced or logged: a
// service may quote back the key or token it refused.

#include <string>
#include <string_view>

#include "base/text/white_space.h"

namespace omba::inference::detail {

/// The text with every occurrence of the (trimmed) secret replaced by
/// "[redacted]"; a blank secret changes nothing.
inline std::string without_secret(std::string text, std::string_view secret) {
    secret = text::trim(secret);
    if (secret.empty())
        return text;
    constexpr std::string_view mark = "[redacted]";
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size()))
        text.replace(at, secret.size(), mark);
    return text;
}

} // namespace omba::inference::detail
